/*
 * Reads the address out of a URL item on the server, either for a caller that waits or to open it
 * for the user. CQVGetURL blocks in its own loop, running the session's idle hook until the
 * address field, a refusal, the end of data or a timeout settles the result. CURLItemFollower
 * works from replies alone: it takes the first address that arrives, opens it within the session
 * if it belongs to the connected server, and otherwise asks the user. Both recognise the address
 * by its field id and the type word in front of it.
 */
#include "client/app/urlitems.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/qvpurl.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"
#include "runtime/klurlesc.h"
#include "platform/win32/user.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr int kCursorWait = 4;
constexpr int kCursorArrow = 137;

// A qvp address read in the server's code page, in the client's: unescaped, converted and
// escaped again. Empty when it does not fit.
std::string QVPToLocal(const std::string& address, uint16_t from, uint16_t to) {
  // Unescaping comes first so that the conversion sees real characters: "%20" is three characters
  // in the address but one byte to convert.
  std::vector<char> plain(kQVPURLMax + 1, 0);
  const uint32_t n = KLUrlUnescape(address.c_str(), plain.data(), kQVPURLMax);
  std::vector<uint8_t> converted(kQVPURLMax + 1, 0);
  uint16_t length = static_cast<uint16_t>(kQVPURLMax);
  (void)KLConvertText(plain.data(), static_cast<uint16_t>(n), from, converted.data(), &length, to, 5);
  // If the conversion yields nothing, the unescaped bytes are used as they are.
  if (length == 0 && n != 0) {
    length = static_cast<uint16_t>(n);
    std::memcpy(converted.data(), plain.data(), n);
  }
  converted[length] = 0;
  std::vector<char> escaped(kQVPURLMax + 1, 0);
  if (KLUrlEscape(reinterpret_cast<const char*>(converted.data()), escaped.data(), kQVPURLMax + 1) != 0) return {};
  return escaped.data();
}

}  // namespace

std::string URLFieldText(const uint8_t* bytes, int32_t length) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  // The search stops at `length`, since the field need not hold a NUL. The bytes a, b, NUL, c give
  // "ab"; without a NUL all of them are taken.
  const auto* end = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(length)));
  return std::string(begin, end != nullptr ? end : begin + length);
}

std::string StorableURL(std::string_view address) {
  // The limit applies to the address with its password still in it, and an address over the limit
  // becomes empty instead of being cut short.
  return address.size() > kQVPURLMax ? std::string() : URLWithoutPassword(address);
}

CURLRequest::CURLRequest(CAppSession* session) : CServerObjWindow(session) {
  LeaveWindowCount();  // not one of the session's windows
  idleHook = session->IdleHook();
}

// ---- CQVGetURL ----

CQVGetURL::CQVGetURL(CAppSession* session, int16_t folderId, uint16_t index)
    : CURLRequest(session), folderId_(folderId), index_(index) {
  // Fetch reads result_ after the request has finished, so the object must outlive its own
  // completion.
  deleteWhenDone = 0;
}

int32_t CQVGetURL::FetchIntoHandle(KLHandle handle) {
  handle_ = handle;
  buffer_ = nullptr;
  capacity_ = 0;
  return Fetch();
}

int32_t CQVGetURL::FetchIntoBuffer(char* buffer, int32_t capacity) {
  // SetFieldData tests the handle first, so it has to be zero for the buffer to be used.
  handle_ = 0;
  buffer_ = buffer;
  capacity_ = capacity;
  return Fetch();
}

int32_t CQVGetURL::Fetch() {
  // The error stands until an address is delivered, so a timeout or an item without one reports it
  // too. Both fields are reset here because the object can fetch more than once.
  result_ = kErrNoURL;
  done_ = false;
  const int previous = KLCurrentCursorNumber();
  (void)KLSetCursor(kCursorWait);
  SendOpenRequest(folderId_, static_cast<int16_t>(index_), 0);
  CKLTimer timer(kURLFetchTicks, 0);
  // Without an idle hook the loop does not run at all, and the result is whatever sending the
  // request left.
  while (!done_ && idleHook != nullptr && !timer.Expired()) {
    idleHook();
    MSG msg;
    // Timer messages are taken off the queue and not dispatched, so this loop runs no window's
    // timer handler.
    while (PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
  }
  (void)KLSetCursor(previous != 0 ? previous : kCursorArrow);
  return result_;
}

void CQVGetURL::OnReply(int32_t code, uint8_t* reply) {
  // An unexpected reply is logged and dropped without ending the wait.
  if (code != kQVPOpenObject && code != kQVPObjectData) {
    KLConsolePrintf("CQVGetURL: QVP Reply %d out of sequence\n", static_cast<int>(code));
    return;
  }
  if (code == kQVPOpenObject && QVPRec16(reply, QVPReply::kResult) != 0) {
    result_ = QVPRec16(reply, QVPReply::kResult);
    done_ = true;
    return;
  }
  CServerObjWindow::OnReply(code, reply);
}

void CQVGetURL::OnRequestFailed(int32_t, uint8_t* record) {
  result_ = QVPRec16(record, QVPReply::kResult);
  // A failure whose record carries result 0 must not look like success to the caller.
  if (result_ == 0) result_ = kErrNoURL;
  done_ = true;
}

void CQVGetURL::OnObjectData(uint8_t* record) {
  CServerObjWindow::OnObjectData(record);
  if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) done_ = true;
}

void CQVGetURL::SetFieldData(int32_t fieldId, int32_t, uint8_t* data, int32_t length, int32_t) {
  // Only the address counts: the same field id is a server's question on other objects.
  if (fieldId != kFieldURL || data == nullptr || length < 0 || QVPGetHost16(data, 0) != kFieldURLType) return;
  const uint8_t* bytes = data + 2;
  if (handle_ != 0) {
    result_ = KLPtrAndHand(bytes, handle_, static_cast<uint32_t>(length)).code();
    return;
  }
  if (buffer_ == nullptr) return;
  const bool terminated = length > 0 && bytes[length - 1] == 0;
  // Room is needed for a NUL if the field has none: 10 bytes ending in NUL need 10, otherwise 11.
  // With a capacity of 10 the second case copies nothing and Fetch returns its initial error.
  const int32_t needed = terminated ? length : length + 1;
  if (needed > capacity_) return;  // the result stays as it was
  std::memcpy(buffer_, bytes, static_cast<size_t>(length));
  if (!terminated) buffer_[length] = 0;
  result_ = 0;
}

// ---- CURLItemFollower ----

CURLItemFollower::CURLItemFollower(CAppSession* session, int16_t folderId, uint16_t index) : CURLRequest(session) {
  SendOpenRequest(folderId, static_cast<int16_t>(index), 0);
}

void CURLItemFollower::OnRequestFailed(int32_t code, uint8_t* record) {
  CServerObjWindow::OnRequestFailed(code, record);
  FinishWhenFree();
}

void CURLItemFollower::OnObjectData(uint8_t* record) {
  CServerObjWindow::OnObjectData(record);
  if (QVPRec16(record, QVPObjectData::kDataType) != kDataEOF) return;
  // followed_ is still false here when no field of the item passed the address test.
  if (!followed_) KLConsolePrintf("URL item %d holds no address\n", static_cast<int>(objectId));
  FinishWhenFree();
}

// The question to the user runs its own message loop, in which the rest of the item (its end
// of data) and the session's clean-up of finished objects go on: the follower must not be
// scheduled for deletion until that question has been answered (SetFieldData does it then).
void CURLItemFollower::FinishWhenFree() {
  if (!asking_) ScheduleDelete();
}

// Returns true when the address was handled here, with the outcome in `error`; false means that it
// is not for this session and the caller must deal with it.
bool OpenOnOwnServer(CAppSession* session, std::string_view address, int32_t* error) {
  *error = 0;
  QVPURLParts parts;
  if (ParseQVPURL(address, &parts) != QVPURLResult::kParsed || parts.emptyUser) return false;
  if (session == nullptr || !session->IsConnected()) return false;
  // A server number decides alone when there is one, and the site name is then not compared.
  // Otherwise the site, or the address when the site is empty, must equal the session's server
  // text, ignoring case.
  if (parts.number >= 1) {
    if (QVPRec32(session->LoginRecord(), kLoginServerIdentity) != static_cast<uint32_t>(parts.number)) return false;
  } else {
    const std::string server = parts.site.empty() ? parts.address : parts.site;
    if (server.empty() || strcasecmp(server.c_str(), session->ServerText().c_str()) != 0) return false;
  }
  // Another user's address is that user's to open, at a login of their own.
  if (!parts.user.empty() && strcasecmp(parts.user.c_str(), KLPStrToString(session->UserId()).c_str()) != 0)
    return false;
  KLErr e = kNoErr;
  // An address that names just the server leads to the desktop folder.
  if (parts.path.empty()) {
    e = session->OpenStandardFolder(kFolderDesktop);
  } else {
    session->SetPendingPath(parts.path.c_str());
    e = session->OpenPendingPath();
  }
  *error = e.code();
  return true;
}

void CURLItemFollower::SetFieldData(int32_t fieldId, int32_t, uint8_t* data, int32_t length, int32_t) {
  if (followed_ || fieldId != kFieldURL || data == nullptr || length < 0 || QVPGetHost16(data, 0) != kFieldURLType)
    return;
  // Set before anything is opened or asked, because more fields can arrive while the question is
  // up and must not start a second one.
  followed_ = true;
  address_ = URLFieldText(data + 2, length);
  if (IsQVPURL(address_)) {
    // Converted before the comparison, so that user and path are in the client's code page like
    // the session's own texts.
    address_ = QVPToLocal(address_, static_cast<uint16_t>(wireCodePage), static_cast<uint16_t>(hostCodePage));
    // An address of this very server is this program's own: it opens here, never asked about.
    int32_t e = 0;
    if (OpenOnOwnServer(appSession(), address_, &e)) {
      if (e != 0) ReportError(0, e, nullptr);
      FinishWhenFree();
      return;
    }
  }
  asking_ = true;
  const int32_t e = OpenURLAfterAsking(address_, true);
  asking_ = false;
  // A user who cancels gets no error message.
  if (e != 0 && e != kKLErrCanceled) ReportError(0, e, nullptr);
  // Called directly, since an end of data that arrived during the question was passed over by
  // FinishWhenFree.
  ScheduleDelete();
}
