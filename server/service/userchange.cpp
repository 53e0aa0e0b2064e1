/*
 * Brings live sessions in line with a changed directory record. NotifyUserChanged walks the shared
 * session table, copies the record into the sessions of that user and posts events.
 * RecheckUserAccount later works on one session, looking the account up through the login hooks
 * and ending the session when it is refused.
 */
#include "server/service/userchange.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "server/service/login.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"

namespace {

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
DirectoryChangeEntryFn gEntryHook = nullptr;

constexpr uint32_t kEventUserChanged = 15;
constexpr uint32_t kLoginDirectoryChanges = 0x0001;  // login option: the client follows the directory
constexpr uint16_t kDirectoryObject = 0xFFFC;        // object number -4
constexpr uint16_t kDirectoryEntryData = 47;
constexpr int32_t kObjectDataMessage = 8;

}  // namespace

void SetDirectoryChangeEntryHook(DirectoryChangeEntryFn hook) { gEntryHook = hook; }

KLErr NotifyUserChanged(const CR& record, int32_t value) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s == nullptr || !SessionLoggedIn(*s)) continue;
    // The copy comes before the event is posted, so the handler of the event already finds the new
    // record in the session.
    if (s->userId == record.cid()) {
      std::memcpy(s->user, record.bytes(), kCRSize);
      (void)PostSessionEvent(s, kEventUserChanged, nullptr);
    }
    // Tested apart from the user match above: the changed user's own session can get both events.
    if ((s->loginOptions & kLoginDirectoryChanges) == 0 || gEntryHook == nullptr) continue;
    using D = QVPObjectData;
    uint8_t message[kQVPRecordSize] = {};
    char* text = reinterpret_cast<char*>(message + D::kBytes);
    const size_t room = std::min<size_t>(D::kMaxBytes, D::kLengthMask);
    const size_t n = gEntryHook(s->clientKind, record, value, text, room);
    // The length shares its word with the kLastChunk flag, so it must stay within kLengthMask; a
    // line that fills the room has no place for its zero and is dropped, not cut.
    if (n == 0 || n >= room) continue;
    (void)QVPSet16(message, D::kObjectNumber, kDirectoryObject);
    (void)QVPSet16(message, D::kDataType, kDirectoryEntryData);
    (void)QVPSet16(message, D::kLength, static_cast<uint16_t>(n | D::kLastChunk));
    (void)PostReplyEvent(s, kEventDirectoryReply, kObjectDataMessage, message);
  }
  return 0;
}

KLErr RecheckUserAccount(Session* s) {
  if (!SessionLoggedIn(*s)) return 0;
  const LoginAccountHooks& hooks = LoginAccountHooksInUse();
  LoginAccount account;
  // With no lookup installed the result is 0 and the session is left as it is.
  int32_t e = hooks.find != nullptr ? hooks.find(s->userName, &account) : KLErr(0);
  if (hooks.find != nullptr && e == 0) {
    std::memcpy(s->user, account.user.bytes(), kCRSize);
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    e = ApplyPrivsAndLimits(s, &account, false, now);
  }
  if (e == 0) return 0;
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(e));
  KL_TRY(SendReply(s, 7, reply));
  return EndSession(s, true);
}
