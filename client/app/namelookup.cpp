#include "client/app/namelookup.h"

#include <algorithm>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/serverobjwindow.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klcodepage.h"

namespace {

constexpr int32_t kRequestNameCheck = 30;
// Mode bytes of request 30: with and without opening the entry found.
constexpr uint8_t kModeResolveOpen = 14;
constexpr uint8_t kModeResolve = 15;
// Names sent to the server keep at most this many characters.
constexpr int32_t kLookupNameMax = 200;

}  // namespace

CNameLookup::CNameLookup(CAppSession* session, int32_t parentId)
    : CQVSendReply(session), parentObjectId(parentId), appSession(session) {
  idleHook = session->IdleHook();
}

void CNameLookup::OnReply(int32_t, uint8_t* reply) {
  answered = true;
  status = kLookupFailed;
  if (QVPRec16(reply, QVPNameCheckReply::kResult) != 0) return;
  if (parentObjectId >= 0 && appSession->FindObjectWindow(parentObjectId) == nullptr) return;
  switch (reply[QVPNameCheckReply::kFlags] & 0x0F) {
    case 0:
      status = kLookupNone;
      return;
    case 1: {
      foundKind = reply[QVPNameCheckReply::kKind];
      const uint8_t length = std::min<uint8_t>(reply[QVPNameCheckReply::kName], 255);
      foundName[0] = length;
      std::memcpy(foundName + 1, reply + QVPNameCheckReply::kName + 1, length);
      status = kLookupFound;
      return;
    }
    case 2:
      status = kLookupSeveral;
      matchList = static_cast<int16_t>(QVPRec16(reply, QVPNameCheckReply::kList));
      return;
    default:
      return;
  }
}

void CNameLookup::OnRequestFailed(int32_t, uint8_t*) {
  answered = true;
  status = kLookupFailed;
}

int32_t ResolveName(CServerObjWindow* window, int32_t objectId, unsigned char* name, int32_t listKind,
                    int32_t position, bool openFlag, int32_t* kind) {
  CAppSession* session = window->appSession();
  if (session->GetState() != kSessionLoggedIn) return kLookupFailed;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPNameCheckRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPNameCheckRequest::kDataType, static_cast<uint16_t>(listKind));
  (void)QVPSet16(record, QVPNameCheckRequest::kIndex, static_cast<uint16_t>(position));
  // The mode byte follows a zero byte; the server reads it as the search's options.
  record[QVPNameCheckRequest::kOptions] = openFlag ? kModeResolveOpen : kModeResolve;
  auto* lookup = new CNameLookup(session, objectId);  // the session's object list holds it
  const uint16_t serverPage = session->ServerCodePage();
  const int32_t n = lookup->ConvertText(name + 1, name[0], static_cast<uint16_t>(KLGetCodePage()),
                                        record + QVPNameCheckRequest::kText + 1, kLookupNameMax, serverPage);
  record[QVPNameCheckRequest::kText] = static_cast<uint8_t>(std::clamp(n, 0, kLookupNameMax));
  lookup->SendNamedRequest(record);
  if (!lookup->answered) (void)lookup->WaitForReply(kLookupWaitTicks);
  const int32_t status = lookup->answered ? lookup->status : kLookupFailed;
  if (status == kLookupFound) {
    name[0] = static_cast<unsigned char>(lookup->ConvertText(lookup->foundName + 1, lookup->foundName[0], serverPage,
                                                             name + 1, 255, static_cast<uint16_t>(KLGetCodePage())));
    if (kind != nullptr) *kind = lookup->foundKind;
  }
  const int32_t matchList = lookup->matchList;
  delete lookup;
  if (status == kLookupSeveral) {
    // The server's list of the matches is not shown here: it goes, and with the open flag the
    // directory opens on the name for this window, whose To (Cc, Bcc) puts the person chosen
    // into the list at the name's place.
    if (matchList > 0 && ::WaitForQVPBuffer(session).code() == 0) {
      uint8_t close[kQVPRecordSize] = {};
      (void)QVPSet16(close, QVPCloseRequest::kObject, static_cast<uint16_t>(matchList));
      (void)session->SendEvent(kQVPCloseObject, close, 0);
    }
    if (openFlag && window->objectId == objectId)
      (void)session->SendNameQuery(false, window, nullptr, static_cast<int16_t>(position), static_cast<int16_t>(listKind),
                                   0, name);
  }
  return status;
}
