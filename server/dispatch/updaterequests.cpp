/*
 * Picks the expiry, file-block or object-change service for a request while CurrentSession names
 * the requesting session, then restores the earlier value.
 */
#include "server/dispatch/updaterequests.h"

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/itemattr.h"
#include "server/service/objupdate.h"
#include "server/service/transfer.h"
#include "server/session/session.h"

namespace {

KLErr HandleDataChange(Session* s, uint8_t* request, int32_t code) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int32_t e = 0;
  if (code == 20) {
    e = DoItemExpiry(s, request, kQVPRecordSize);
  } else if (code == 10 && IsFileBlockRequest(s, request, kQVPRecordSize)) {
    e = DoFileBlock(s, request, kQVPRecordSize);  // a block of a file being uploaded
  } else {
    // A request 10 that IsFileBlockRequest turns down ends here too, as does any other code except
    // 20.
    e = DoObjDataChange(s, request, kQVPRecordSize, code);
  }
  CurrentSession = saved;
  return e;
}

}  // namespace

KLErr HandleDataChangeRequest(Session* s, uint8_t* request, int32_t code) { return HandleDataChange(s, request, code); }
