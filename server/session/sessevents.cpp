#include "server/session/sessevents.h"

#include <cstring>

#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klconsole.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/session/notices.h"
#include "server/session/notify.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objformat.h"
#include "server/store/format/profformat.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

SessionEventHook gHook = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
HomeStatusHook gHomeStatus = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
ServiceShutdownHook gServiceShutdown = nullptr;

constexpr uint32_t kEventStatusLine = 1;
constexpr uint8_t kGatewayUserType = 4;  // a directory record's name type of a gateway
constexpr uint32_t kEventLogMemory = 2;
constexpr int16_t kStatsLogout = 1002;  // the statistics event of a session's end

}  // namespace

void PrintSessionStatus(const Session& s) {
  if (s.link == nullptr) return;
  const char* result = "";
  LinkStatusRecord status{};
  uint32_t flags = 0;
  if (LinkGetStatus(s.link, &flags, &status).ok()) result = status.infoText1;
  if (s.peerAddress != 0) {
    const auto* a = reinterpret_cast<const uint8_t*>(&s.peerAddress);
    KLConsolePrintf("Sess %u: Active  State=%d LastResult=%s Remote=%u.%u.%u.%u\n", static_cast<unsigned>(s.number),
                    static_cast<int>(s.link->state), result, a[0], a[1], a[2], a[3]);
  } else {
    KLConsolePrintf("Sess %u: Active  State=%d LastResult=%s\n", static_cast<unsigned>(s.number),
                    static_cast<int>(s.link->state), result);
  }
}

namespace {

// Events 14 and 16: the reply the event carries.
KLErr SendCarriedReply(Session* s, const SessionEvent& event) {
  uint32_t code = 0;
  std::memcpy(&code, event.payload + kReplyEventCode, sizeof code);
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, event.payload + kReplyEventRecord, kQVPRecordSize);
  return SendReply(s, static_cast<int32_t>(code), record);
}

constexpr size_t kServerTextSize = 100;

bool IsAdministratorSession(const Session& s) {
  return AdminLevelOf(s.userName, nullptr) != 0 || s.privilegedUser != 0;
}

KLErr Handle(Session* s, const SessionEvent& event) {
  const bool in = SessionLoggedIn(*s);
  switch (event.kind) {
    case kEventAlive:
      KLConsolePrintf("Session %d is alive\n", static_cast<int>(s->number));
      return 0;
    case kEventStatusLine:
      PrintSessionStatus(*s);
      return 0;
    case kEventLogMemory:
      if (s->memUsed != 0) KLConsolePrintf("Session %d memory used = %ld\n", static_cast<int>(s->number), static_cast<int32_t>(s->memUsed));
      if (s->link != nullptr)
        KLConsolePrintf("Session %d Adaptive Packet size: %d\n", static_cast<int>(s->number),
                   static_cast<int>(LinkGetMaxData(s->link)));
      return 0;
    case kEventServerText: {
      if (!in) return 0;
      uint8_t reply[kQVPRecordSize] = {};
      std::memcpy(reply, event.payload, kServerTextSize);
      return SendReply(s, 39, reply);
    }
    case kEventEndTask:
      s->killRequested = true;
      return 0;
    case kEventEndSession: {
      if (s->state == kSessConnHold || s->state == kSessConnCLUI) {
        SessionDrop(s);
        return 0;
      }
      if (!in) return 0;
      uint32_t includeAdministrators = 0;
      std::memcpy(&includeAdministrators, event.payload, sizeof includeAdministrators);
      if (includeAdministrators == 0 && IsAdministratorSession(*s)) return 0;
      return EndSession(s, true);
    }
    case kEventResetLine:
      if (!in && !s->pooled) s->stopWaiting = true;
      return 0;
    case kEventNotice: {
      if (!in || gHomeStatus == nullptr) return 0;
      uint16_t code = 0;
      std::memcpy(&code, event.payload + kNoticeCode, sizeof code);
      return gHomeStatus(s, code, event.payload + kNoticeText1, event.payload + kNoticeText2);
    }
    case kEventDirectoryReply:
    case kEventUnsolicitedReply:
      return in ? SendCarriedReply(s, event) : KLErr(0);
    case kEventServiceShutdown:
      // Only services (session options in the client flags) are advised.
      return in && (s->clientFlags & 0x0003) != 0 && gServiceShutdown != nullptr ? gServiceShutdown(s) : KLErr(0);
    default:
      if (!in) return 0;
      return gHook != nullptr ? gHook(s, event) : KLErr(0);
  }
}

}  // namespace

void CloseSessionObjects(Session* s) {
  s->mailbox = nullptr;
  while (OCB* b = s->retrievalQueue) (void)ObjClose(b, kCloseFromQueue);
  while (OCB* b = s->openList) (void)ObjClose(b, kCloseFromOpenList);
}

void SessionDrop(Session* session) {
  session->dropRequested = true;
  session->state = kSessIdle;
}

namespace {

// The seconds left of the user's daily allowance once this session's time is counted (its
// profile holds the seconds used today): 0 when the allowance is unlimited (0, a day or more,
// or an administrator), at least 1 when it is used up.
uint32_t DayAllowanceLeft(const Session& session) {
  UserPrivileges privileges;
  (void)privileges.FromBytes(session.effectivePrivileges, kPrivRecordSize);
  const uint32_t allowance = privileges.dailyTime();
  if (allowance == 0 || allowance >= 86400 || IsAdministratorSession(session) || session.profile == nullptr) return 0;
  const uint32_t used = session.profile->profile.U32(UserProfile::kUsedToday);
  return allowance > used ? allowance - used : 1;
}

}  // namespace

KLErr EndSession(Session* session, bool replyWanted) {
  if (!SessionLoggedIn(*session)) {
    SessionDrop(session);
    return 0;
  }
  LogSessionPrintf("Session Ended.");
  // A gateway's mailbox that holds items its peer took is cleaned once the session is gone.
  ObjectId auditBox{};
  bool audit = false;
  if (session->user[CR::kNameType] == kGatewayUserType && session->mailbox != nullptr &&
      session->mailbox->ofr != nullptr) {
    audit = OFRDirHeader(*session->mailbox->ofr).U16(DirHeader::kItemHidden) != 0;
    auditBox = session->mailbox->ofr->id;
  }
  unsigned char userName[sizeof session->userName];
  std::memcpy(userName, session->userName, sizeof userName);
  const uint32_t userId = session->userId;
  const int32_t gatewayIndex = session->gatewayIndex;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const uint32_t seconds = now >= session->loginTime ? now - session->loginTime : 0;
  // What a gateway peer opened and did not confirm is handed back while the profile is held.
  RunSessionEnding(session);
  {
    // The objects close while the user is still logged in on the session: their statistics
    // lines name the user, and what they write back is billed to the session.
    SessionRec* const running = CurrentSession;
    CurrentSession = session;
    CloseSessionObjects(session);
    CurrentSession = running;
  }
  // The registrants of the mailbox hear the session go (and whether mail is still unread).
  NoteSessionLeaving(session);
  // The profile keeps the time of this session against the user's daily allowance.
  AddSessionConnectTime(session, now);
  // A user's session (not one that logged in only to register) counts in the statistics.
  // The logout's totals: a registration's are its seconds and 1; a user's the total connect
  // time and the seconds left of the day's allowance.
  uint32_t firstTotal = seconds, secondTotal = 1;
  if (!session->selfRegistration) {
    SetActivityStatus(kStatsLogout, nullptr);
    if (StatsEventOn(kStatsLogout)) StatsLog(kStatsLogout, "%lu", seconds);
    CountSessionStat(session, kStatConnectSeconds, seconds);
    firstTotal = session->totalConnect + seconds;
    secondTotal = DayAllowanceLeft(*session);
  }
  if (session->profile != nullptr) {
    // The last holder's release writes the profile; others write what this session changed.
    if (session->profile->refCount > 1) {
      const int32_t saved = SaveUserProfile(session->profile);
      if (saved != 0) LogError("Unable to save user profile", saved);
    }
    ReleaseSessionProfile(session);
  }
  // Its subscriptions go now: a session that logged off no longer answers for its user.
  ESCancelSession(session);
  int32_t e = 0;
  if (replyWanted) {
    uint8_t reply[kQVPRecordSize] = {};
    (void)QVPSet32(reply, 2, seconds);
    (void)QVPSet32(reply, 6, firstTotal);
    (void)QVPSet32(reply, 10, secondTotal);
    e = SendReply(session, 5, reply);
  }
  if (audit) AskGatewayAudit(auditBox, userName, userId, gatewayIndex);
  // A peer logged in on the link of this server's own gateway run: its login ends, the run
  // goes on over the link.
  if (session->gatewayRunning != 0 && session->gatewayOut != 0) {
    session->state = kSessGateway;
    return e;
  }
  SessionDrop(session);
  return e;
}

namespace {

// Unlinks the first event the pump acts on: item changes of a logged-in session stay queued
// for the retrieval's idle step, which sends them in their order.
SessionEvent* TakePumpEvent(Session* session) {
  const bool in = SessionLoggedIn(*session);
  for (SessionEvent** at = &session->eventQueue; *at != nullptr; at = &(*at)->next) {
    SessionEvent* e = *at;
    if (in && e->kind == kEventItemChanged) continue;
    *at = e->next;
    e->next = nullptr;
    return e;
  }
  return nullptr;
}

}  // namespace

bool ProcessSessionEvent(Session* session, int32_t* sendResult) {
  SessionEvent* event = TakePumpEvent(session);
  if (event == nullptr) return false;
  const int32_t e = Handle(session, *event);
  DisposeSessionEvent(&event);
  if (sendResult != nullptr) *sendResult = e;
  return true;
}

void DrainSessionEvents(Session* session) {
  while (ProcessSessionEvent(session)) {
  }
  // What is left waited for a session that has ended.
  while (SessionEvent* e = TakeSessionEvent(session)) DisposeSessionEvent(&e);
}

void SetSessionEventHook(SessionEventHook hook) { gHook = hook; }
void SetHomeStatusHook(HomeStatusHook hook) { gHomeStatus = hook; }
void SetServiceShutdownHook(ServiceShutdownHook hook) { gServiceShutdown = hook; }

void ResetSessionEventHooks() {
  gHook = nullptr;
  gHomeStatus = nullptr;
  gServiceShutdown = nullptr;
}

bool PostReplyEvent(Session* session, uint32_t kind, int32_t code, const uint8_t* record) {
  uint8_t payload[kSessionEventPayload] = {};
  const auto c = static_cast<uint32_t>(code);
  std::memcpy(payload + kReplyEventCode, &c, sizeof c);
  std::memcpy(payload + kReplyEventRecord, record, kQVPRecordSize);
  return PostSessionEvent(session, kind, payload);
}
