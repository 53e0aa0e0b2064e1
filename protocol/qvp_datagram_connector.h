// What the connectors of the datagram links (UDP, IPX, AppleTalk) share: the client's wait
// for the server's reply to its link parameters.
//
// The reply counts only when it is a 7-byte-header message 51 whose check is good and
// whose data the datagram holds, and when the link agrees that it came from the server it
// asked (Link::AdoptReplySource, which then takes the reply's source as its peer). Any
// other datagram is given back unread, so a stray or forged datagram cannot move the peer.
//
// A Link provides: Address, TransmitNow, GetFrame, ReleaseFrame, FrameSource(frame,
// Address*), HeldLength(frame), AdoptReplySource(Address), ApplyPeerParams, and the trace
// lines TraceSource(Address) and TraceAllocated(record).
#pragma once

#include <cstdint>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"

template <class Link>
class CDatagramConnector : public CConnector {
 public:
  // Runs the data link's transmit step and takes one datagram: *answer 1 when it was the
  // reply and it was applied; a refusal in the reply is returned; 1027 when `expired`.
  KLErr CheckEvent(int32_t* answer, int32_t expired) override {
    if (answer) *answer = 0;
    if (expired) return KLErr(kSrvErrLinkFailed);
    Link* link = datagramLink();
    if (!link) return KLErr(kSrvErrNotImplemented);
    KL_TRY(link->TransmitNow());
    uint8_t* frame = nullptr;
    KL_TRY(link->GetFrame(&frame));
    if (!frame) return KLErr(0);
    typename Link::Address source{};
    const bool known = link->FrameSource(frame, &source);
    if (known && debugLevel_) link->TraceSource(source);
    uint8_t record[kQVPRecordSize];
    const bool reply = known && ReadParamReplyFrame(frame, link->HeldLength(frame), record);
    link->ReleaseFrame(frame);
    if (!reply || !link->AdoptReplySource(source)) return KLErr(0);
    const uint16_t refusal = QVPGetHost16(record, kQVPParamResult);
    if (refusal != 0) return KLErr(refusal);
    if (debugLevel_) link->TraceAllocated(record);
    link->ApplyPeerParams(record, 1, 0, debugLevel_);
    if (answer) *answer = 1;
    return KLErr(0);
  }

 protected:
  Link* datagramLink() const { return static_cast<Link*>(dataLink_); }
  // One pass of the wait for the reply: *state becomes `open` once it was applied.
  KLErr AwaitReply(uint32_t* state, uint32_t open) {
    int32_t done = 0;
    KL_TRY(CheckEvent(&done, 0));
    if (done) *state = open;
    return KLErr(0);
  }
};
