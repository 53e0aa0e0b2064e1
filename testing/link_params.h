// The answering side of the link parameter exchange, as a server does it, for tests and
// test responders.
#pragma once

#include <cstdint>
#include <cstring>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink.h"

namespace vell::testing {

// Normalises the request into a reply, sends the reply (message 51, plain command byte,
// wire order), then takes the agreed parameters and keeps the request's seed as the peer
// key state. The data link's Send error, else 0.
inline KLErr AnswerLinkParams(CDataLink& link, const uint8_t* request, uint16_t version = 5802) {
  uint8_t reply[kQVPRecordSize] = {};
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  QVPPutHost16(reply, kQVPParamReplyVersion, version);
  QVPPutHost16(reply, kQVPParamReplyPreferred, QVPGetHost16(request, kQVPParamRequestPreferred));
  link.ApplyPeerParams(reply, 0, 0, 0);
  uint8_t agreed[kQVPRecordSize];
  std::memcpy(agreed, reply, sizeof(agreed));
  link.SetEventMark(0);
  KL_TRY(link.Send(kQVPParamCode, static_cast<int32_t>(kQVPParamReplySize), reply, nullptr, 0, 1, 0));
  link.ApplyPeerParams(agreed, 1, 0, 0);
  link.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
  link.SetEventMark(1);
  return kNoErr;
}

}  // namespace vell::testing
