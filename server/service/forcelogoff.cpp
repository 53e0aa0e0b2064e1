#include "server/service/forcelogoff.h"

#include <cstring>

#include "runtime/klsys.h"
#include "server/service/objopen.h"
#include "server/session/session.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/objtypes.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/format/srverrors.h"

KLErr PostLogoffEvent(SessionRec* session) {
  uint8_t payload[kSessionEventPayload] = {};
  const uint32_t includeAdministrators = 1;
  std::memcpy(payload, &includeAdministrators, sizeof includeAdministrators);
  return PostSessionEvent(session, kEventEndSession, payload) ? 0 : kSrvErrNoMemory;
}

KLErr DoForceLogoff(Session* session, int16_t reference, uint16_t index, const unsigned char* name) {
  if (reference == 0) {
    BroadcastSessionEvent(kEventEndSession, nullptr, false);
    return 0;
  }
  if (reference > 0) {
    const OCB* block = FindOCB(session, static_cast<uint32_t>(reference), nullptr);
    if (block == nullptr) return kSrvErrInvalidObjID;
    if (block->type != kObjSysInfo) return kSrvErrNotImplemented;
    if (index >= SessionTable.count || SessionTable.records[index] == nullptr) return 0;
    return PostLogoffEvent(SessionTable.records[index]);
  }
  int32_t result = kSrvErrUserLoggedOff;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || !SessionLoggedIn(*s)) continue;
    if (name == nullptr || name[0] == 0 || KLPStrCompare(s->userName, name) != 0) continue;
    const int32_t e = PostLogoffEvent(s);
    if (e != 0) return e;
    result = 0;
  }
  return result;
}

int32_t EnoughMemory(int32_t* error) {
  const bool enough = KLFreeMem() >= 30000;
  *error = enough ? 0 : kSrvErrNoMemory;
  return enough ? 1 : 0;
}
