// Gateway transactions: a gateway's session talks to an extension through one transaction of
// kind -8002 (the monitor's gateway data for gateway client sessions, else the extension named
// like the gateway the session runs), opened with object number -4 and fed part packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

class NameID;
struct Session;

// Opens the session's gateway transaction and its answer object (the open's reply 7). 0; 1081
// when the session runs no gateway; 1069 without the extension; the extension's code.
KLErr OpenGatewayTransaction(Session* session);
// Closes the session's gateway answer object, if any.
void CloseGatewayTransaction(Session* session);
// A part packet (part id at 2, index at 4, length in the low 15 bits and the last-piece flag in
// bit 15 at 8, the data from 10; `size` bytes received) to the session's gateway transaction.
// "DB/GW: No transaction" without one, "DB/GW: Part error %d" when the extension refuses it.
// 0 or the code.
KLErr SendGatewayPart(Session* session, const uint8_t* packet, size_t size);

// The session's gateway as the import copies it: its name record, option bit 6 (loose name
// matching), whether the entry is temporary (made for a calling server that matched no
// entry) and its batch administration mode (field 1198). All 0 (and false) for a session
// that runs no gateway.
struct SessionGatewayInfo {
  bool looseNames = false;
  uint32_t temporary = 0;
  uint16_t batchMode = 0;
};
bool GetSessionGatewayInfo(const Session* session, NameID* name, SessionGatewayInfo* info);
