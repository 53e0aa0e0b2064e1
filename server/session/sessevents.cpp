#include "server/session/sessevents.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "server/log/srvlog.h"
#include "server/session/notify.h"
#include "server/session/session.h"
#include "server/store/adminchk.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sharedprofile.h"

namespace {

SessionEventHook gHook = nullptr;

constexpr size_t kServerTextSize = 100;

bool IsAdministratorSession(const Session& s) {
  return AdminLevelOf(s.userName, nullptr) != 0 || s.privilegedUser != 0;
}

int32_t Handle(Session* s, const SessionEvent& event) {
  const bool in = SessionLoggedIn(*s);
  switch (event.kind) {
    case kEventAlive:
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
    default:
      if (!in) return 0;
      return gHook != nullptr ? gHook(s, event) : 0;
  }
}

}  // namespace

void SessionDrop(Session* session) {
  session->dropRequested = true;
  session->state = kSessIdle;
}

int32_t EndSession(Session* session, bool replyWanted) {
  if (!SessionLoggedIn(*session)) {
    SessionDrop(session);
    return 0;
  }
  LogSessionPrintf("Session Ended.");
  // The registrants of the mailbox hear the session go (and whether mail is still unread).
  NoteSessionLeaving(session);
  if (session->profile != nullptr) {
    // The last holder's release writes the profile; others write what this session changed.
    if (session->profile->refCount > 1) {
      const int32_t saved = SaveUserProfile(session->profile);
      if (saved != 0) LogError("Unable to save user profile", saved);
    }
    ReleaseSessionProfile(session);
  }
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const uint32_t seconds = now >= session->loginTime ? now - session->loginTime : 0;
  int32_t e = 0;
  if (replyWanted) {
    uint8_t reply[kQVPRecordSize] = {};
    (void)QVPSet32(reply, 2, seconds);
    (void)QVPSet32(reply, 6, session->totalConnect + seconds);
    (void)QVPSet32(reply, 10, 0);
    e = SendReply(session, 5, reply);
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
