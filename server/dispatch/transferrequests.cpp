/*
 * Routes a file-transfer request to the transfer service with the session installed as
 * CurrentSession, and puts the previous one back before returning the result.
 */
#include "server/dispatch/transferrequests.h"

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/transfer.h"
#include "server/session/session.h"

namespace {

KLErr HandleTransfer(Session* s, uint8_t* request, int32_t code) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int32_t e = 0;
  switch (code) {
    case 21: e = DoUpload(s, request, kQVPRecordSize); break;
    case 22: e = DoDownload(s, request, kQVPRecordSize); break;
    // Takes any code other than 21 and 22, not just 27.
    default: e = DoAttachUpload(s, request, kQVPRecordSize); break;
  }
  CurrentSession = saved;
  return e;
}

}  // namespace

KLErr HandleTransferRequest(Session* s, uint8_t* request, int32_t code) { return HandleTransfer(s, request, code); }
