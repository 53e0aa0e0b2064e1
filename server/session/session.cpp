#include "server/session/session.h"

#include <cstring>
#include <memory>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "server/log/srvlog.h"
#include "server/session/notify.h"
#include "runtime/kldate.h"
#include "runtime/klconsole.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/format/srverrors.h"
#include "server/store/trash/objdelete.h"

namespace {

// The records NewSession made, freed together.
std::vector<std::unique_ptr<Session>>& Owned() {
  static std::vector<std::unique_ptr<Session>> owned;
  return owned;
}

SessionSendFn gSender = nullptr;

}  // namespace

void SetSessionSender(SessionSendFn send) { gSender = send; }
void ResetSessionSender() { gSender = nullptr; }

KLErr NewSession(uint32_t portNumber, Session** out) {
  *out = nullptr;
  if (portNumber == 0) return kSrvErrNotConfigured;
  if (SessionTable.count >= kMaxSessions) return kSrvErrResourceLimit;
  auto session = std::make_unique<Session>();
  session->number = portNumber;
  const int32_t e = SessionTableAdd(session.get());
  if (e != 0) return e;
  *out = session.get();
  Owned().push_back(std::move(session));
  return 0;
}

void ReleaseSessions() {
  // Events still queued and the users' shared profiles go with their sessions.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  for (auto& s : Owned()) {
    while (SessionEvent* e = TakeSessionEvent(s.get())) DisposeSessionEvent(&e);
    AddSessionConnectTime(s.get(), now);
    ReleaseSessionProfile(s.get());
    ESCancelSession(s.get());
  }
  SessionTableClear();
  Owned().clear();
}

void AddSessionConnectTime(Session* session, uint32_t now) {
  if (!SessionLoggedIn(*session) || session->profile == nullptr || session->loginTime == 0) return;
  UserProfile& p = session->profile->profile;
  const uint32_t spent = now > session->loginTime ? now - session->loginTime : 0;
  const uint32_t used = p.U32(UserProfile::kUsedToday);
  p.SetU32(UserProfile::kUsedToday, used > 0xFFFFFFFFu - spent ? 0xFFFFFFFFu : used + spent);
  session->loginTime = 0;
}

namespace {
// Stays global: a hook the object service installs at start, wiring rather than state.
SessionEndingHook gEnding = nullptr;
}  // namespace

namespace {
// Stays global: a hook the listener installs at start, wiring rather than state.
GatewayAuditHook gGatewayAudit = nullptr;
}  // namespace

void SetSessionEndingHook(SessionEndingHook hook) { gEnding = hook; }
void SetGatewayAuditHook(GatewayAuditHook hook) { gGatewayAudit = hook; }

void AskGatewayAudit(const ObjectId& mailbox, const unsigned char* userName, uint32_t clientId, int32_t gatewayIndex) {
  if (gGatewayAudit != nullptr) gGatewayAudit(mailbox, userName, clientId, gatewayIndex);
}

void RunSessionEnding(Session* session) {
  if (gEnding != nullptr && !session->gatewayOpened.empty()) gEnding(session);
}

void ResetSession(Session* session) {
  RunSessionEnding(session);
  // The refused requests before the login that were not logged one by one.
  if (session->refusedBeforeLogin > 1)
    LogErrorPrintf(0, kSrvErrNotLoggedIn, 0, "Session %lu: %lu more requests before login were refused",
                   session->number, session->refusedBeforeLogin - 1);
  const uint32_t number = session->number;
  const bool pooled = session->pooled;
  const uint32_t initFailures = session->initFailures;
  // By now the session's objects are closed and its profile let go: memory still billed to it,
  // or a profile still held, is a leak of the path that ended it.
  if (session->memUsed != 0) LogPrintf("Memory used %ld\n", static_cast<int32_t>(session->memUsed));
  if (session->profile != nullptr) KLConsolePrintf("Session UP not null\n");
  // However the session ended, its count on the mailbox, its subscriptions and its hold on
  // the user's profile go with it; the profile keeps the time it was logged in.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  AddSessionConnectTime(session, now);
  NoteSessionLeaving(session);
  ReleaseSessionProfile(session);
  ESCancelSession(session);
  // Events still queued for the connection that ended (a shut-down broadcast to the session
  // whose run has just ended) go with it.
  while (SessionEvent* e = TakeSessionEvent(session)) DisposeSessionEvent(&e);
  // What the session leaves behind in the open file table shows at once, not at the stop.
  (void)CheckOFT();
  *session = Session{};
  session->number = number;
  session->pooled = pooled;
  session->initFailures = initFailures;
}

KLErr MapReplyResult(int32_t result, int32_t clientVersion, bool* logged) {
  *logged = false;
  if (result < 0 || (result >= 4100 && result <= 4199)) {
    switch (result) {
      case 4105:
        return kSrvErrFileDeleted;
      case 4117:
        return kSrvErrAccessDenied;
      case 4119:
        return kSrvErrVolumeNotAvailable;
      case 4130:
        // A full disk: the user reads that the server ran out of space, the log which file.
        *logged = true;
        return kSrvErrWriteProtected;
      default:
        *logged = true;
        return kSrvErrFileSystem;
    }
  }
  if (result == kSrvErrDiskQuota && clientVersion < 5312) return kSrvErrWriteProtected;
  return result;
}

namespace {

// The words that name object data types in traces: the n-th names data type n.
constexpr const char* kPartNames =
    "0 List Sh Env To Cc Body Att F Sub Dir DF RF Bcc . . . . . CG Form His . . eof . S File X A Sub . Style U Fwd "
    "Th ISD M t m s l DocEd File Item z x alias D crc i ES";

std::string PartName(uint16_t type) {
  const char* at = kPartNames;
  for (uint16_t n = 0; n < type && *at != 0; ++n) {
    while (*at != 0 && *at != ' ') ++at;
    if (*at == ' ') ++at;
  }
  const char* end = at;
  while (*end != 0 && *end != ' ') ++end;
  return std::string(at, end);
}

// At debug level 4 and above each object data reply is traced, item records (data types 1
// and 44, a listing's many rows) excepted.
void TraceObjectData(const uint8_t* block) {
  if (gStoreDebugLevel < 4) return;
  const uint16_t type = QVPRec16(block, QVPObjectData::kDataType);
  if (type == kDataList || type == kDataListStream) return;
  LogPrintf(" objdata [%d,%d] %d %s\n", static_cast<int16_t>(QVPRec16(block, QVPObjectData::kObjectNumber)),
            static_cast<int16_t>(QVPRec16(block, QVPObjectData::kIndex)), static_cast<int>(type), PartName(type).c_str());
}

}  // namespace

KLErr SendReplyLen(Session* session, int32_t code, int32_t length, uint8_t* block) {
  if (session->link == nullptr && gSender == nullptr) return 0;
  if (code == 8) TraceObjectData(block);
  if (code != 8 && code != 39 && code != 54) {  // 54 opens with its notice code, not a result
    const int16_t result = static_cast<int16_t>(QVPRec16(block, 0));
    if (result != 0) {
      if (gStoreDebugLevel >= 5) LogPrintf("Reply [%d] rc = %d\n", code, static_cast<int>(result));
      bool logged = false;
      const int32_t mapped = MapReplyResult(result, session->clientVersion, &logged);
      if (logged) LogErrorF("File Error on Reply %d", code, result);
      (void)QVPSet16(block, 0, static_cast<uint16_t>(mapped));
    }
  }
  if (gSender != nullptr) return gSender(session, code, block, length);
  const KLErr e = length >= kQVPRecordSize ? LinkSendEvent(session->link, code, block, 1)
                                           : LinkSendObjectEvent(session->link, code, block, length, 1);
  return e.code();
}

KLErr SendReply(Session* session, int32_t code, uint8_t* block) {
  return SendReplyLen(session, code, kQVPRecordSize, block);
}

KLErr SendEmptyReply(Session* session, int32_t code, int32_t result) {
  uint8_t block[kQVPRecordSize] = {};
  (void)QVPSet16(block, 0, static_cast<uint16_t>(result));
  return SendReply(session, code, block);
}

void HoldRequest(Session* session, int32_t code, const uint8_t* record, uint32_t until) {
  std::memcpy(session->heldRequest, record, sizeof session->heldRequest);
  session->heldCode = code;
  session->heldUntil = until;
  session->requestHeld = true;
}
