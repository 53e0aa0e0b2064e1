#include "server/store/sessions/sessevent.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "runtime/klmemory.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/kltask.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/sessions/subscribe.h"

SessionEvent* NewSessionEvent() {
  void* block = KLNewPtr(sizeof(SessionEvent));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(SessionEvent));
  return static_cast<SessionEvent*>(block);
}

void DisposeSessionEvent(SessionEvent** event) {
  if (event == nullptr || *event == nullptr) return;
  KLDisposePtr(*event);
  *event = nullptr;
}

void QueueSessionEvent(SessionRec* session, SessionEvent* event) {
  event->next = nullptr;
  SessionEvent** tail = &session->eventQueue;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = event;
}

SessionEvent* TakeSessionEvent(SessionRec* session) {
  SessionEvent* head = session->eventQueue;
  if (head != nullptr) {
    session->eventQueue = head->next;
    head->next = nullptr;
  }
  return head;
}

bool PostSessionEvent(SessionRec* session, uint32_t kind, const void* payload) {
  if (session == nullptr) return false;
  SessionEvent* event = NewSessionEvent();
  if (event == nullptr) return false;
  event->kind = kind;
  if (payload != nullptr) std::memcpy(event->payload, payload, kSessionEventPayload);
  QueueSessionEvent(session, event);
  if (session->taskId != 0) KLTaskWake(session->taskId, kSessionWakeBit);
  return true;
}

void PostEventToSessions(uint32_t kind, const void* payload, uint32_t userId, bool loggedInOnly) {
  for (uint32_t i = 0; i < SessionTable.count && i < kMaxSessions; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr) continue;
    const bool in = SessionLoggedIn(*s);
    if (loggedInOnly && !in) continue;
    if (userId != 0 && in && s->userId != userId) continue;
    if (!PostSessionEvent(s, kind, payload)) return;
  }
}

void BroadcastSessionEvent(uint32_t kind, const void* payload, bool loggedInOnly) {
  PostEventToSessions(kind, payload, 0, loggedInOnly);
}

namespace {

struct UserKey {
  explicit UserKey(uint32_t userId) { KLByteWriter(bytes, sizeof bytes, KLByteOrder::kLittle).U32(userId); }
  uint8_t bytes[4];
};

}  // namespace

KLErr RegisterUserSession(SessionRec* session) {
  const UserKey key(session->userId);
  return ESRegister(session, kESClassUser, key.bytes, sizeof key.bytes);
}

SessionRec* FindUserSession(uint32_t userId) {
  const UserKey key(userId);
  SessionRec* s = ESFindSubscriber(kESClassUser, key.bytes, sizeof key.bytes);
  return s != nullptr && SessionLoggedIn(*s) ? s : nullptr;
}

SessionRec* WaitUserSession(uint32_t userId) {
  // 60 looks 10 ticks apart: 600 ticks in all.
  for (int tries = 0; tries < 60; ++tries) {
    SessionRec* s = FindUserSession(userId);
    if (s != nullptr && KLByteReader(s->user, sizeof s->user, KLByteOrder::kLittle).U16At(2) != 0) return s;
    if (KLTaskCurrent() == 0) return nullptr;
    KLTaskSleep(10, 0);
  }
  return nullptr;
}

void TouchSession(SessionRec* session, SessionActivity* activity, KLSeconds now, uint16_t warningLead) {
  activity->lastActivity = now;
  activity->nextCheck = now + 15;
  if (session->state == kSessLogoutWarn && !QuotaBelow(*activity, now, warningLead)) session->state = kSessLoggedIn;
}

bool QuotaBelow(const SessionActivity& activity, KLSeconds time, uint16_t warningLead) {
  const KLSeconds edge = activity.timeLimit > warningLead ? activity.timeLimit - warningLead : 0;
  return edge < time;
}
