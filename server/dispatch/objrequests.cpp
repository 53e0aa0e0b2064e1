/*
 * Wraps the object service's open, history, retrieval, streaming and close calls so that each runs
 * with the given session as CurrentSession.
 */
#include "server/dispatch/objrequests.h"

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/runas.h"
#include "server/service/driveret.h"
#include "server/service/histopen.h"
#include "server/service/objopen.h"
#include "server/session/session.h"

namespace {

// The code is passed on because requests 7 and 63 both arrive here and DoObjOpen has to tell them
// apart.
KLErr HandleOpen(Session* s, uint8_t* request, int32_t code) {
  RunAs as(s);
  return DoObjOpen(s, request, kQVPRecordSize, code);
}

KLErr HandleHistory(Session* s, uint8_t* request, int32_t) {
  RunAs as(s);
  return DoOpenHistory(s, request, kQVPRecordSize);
}

KLErr HandleRetrieve(Session* s, uint8_t* request, int32_t) {
  RunAs as(s);
  return DoObjRetrieve(s, request, kQVPRecordSize);
}

KLErr StreamOpenObjects(Session* s) {
  RunAs as(s);
  bool idle = true;
  const int32_t e = DriveRet(s, &idle);
  // Stored even when DriveRet fails; LoggedInIdle may still clear it afterwards if item changes
  // went out in the same step.
  s->idle = idle;
  return e;
}

}  // namespace

void CloseObjectsOfSession(Session* s) {
  // The session being closed need not be the current one, so it is switched in for the close.
  RunAs as(s);
  CloseSessionObjects(s);
}

KLErr HandleOpenRequest(Session* s, uint8_t* request, int32_t code) { return HandleOpen(s, request, code); }
KLErr HandleRetrieveRequest(Session* s, uint8_t* request, int32_t code) { return HandleRetrieve(s, request, code); }
KLErr HandleOpenHistoryRequest(Session* s, uint8_t* request, int32_t code) { return HandleHistory(s, request, code); }
KLErr StreamOpenObjectsStep(Session* s) { return StreamOpenObjects(s); }
