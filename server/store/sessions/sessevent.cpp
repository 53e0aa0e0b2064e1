/*
 * Passes news between sessions through a singly linked queue on each session record. Posting
 * allocates an event, copies the payload, appends it at the tail and wakes the session's task;
 * TakeSessionEvent removes from the head, so events come out in the order they were posted. The
 * activity functions at the end decide when a session leaves the time-warning state.
 */
#include "server/store/sessions/sessevent.h"

#include <cstring>

#include "runtime/klmemory.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/kltask.h"
#include "server/store/sessions/sessionrec.h"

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
  // Walks the links rather than the events, so an empty queue needs no special case: the first
  // link is eventQueue itself. The queue holds the event until it is taken.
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
  // Copies all 560 bytes whatever the kind, so the caller's buffer must be at least that large
  // even for a short message.
  if (payload != nullptr) std::memcpy(event->payload, payload, kSessionEventPayload);
  QueueSessionEvent(session, event);
  // Without a task the event still stays queued and the result is true.
  if (session->taskId != 0) KLTaskWake(session->taskId, kSessionWakeBit);
  return true;
}

void PostEventToSessions(uint32_t kind, const void* payload, uint32_t userId, bool loggedInOnly) {
  for (uint32_t i = 0; i < SessionTable.count && i < kMaxSessions; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr) continue;
    const bool in = SessionLoggedIn(*s);
    if (loggedInOnly && !in) continue;
    // The user filter applies to logged-in sessions only; one that has not logged in still gets
    // the event unless loggedInOnly is set.
    if (userId != 0 && in && s->userId != userId) continue;
    if (!PostSessionEvent(s, kind, payload)) return;
  }
}

void BroadcastSessionEvent(uint32_t kind, const void* payload, bool loggedInOnly) {
  PostEventToSessions(kind, payload, 0, loggedInOnly);
}

void TouchSession(SessionRec* session, SessionActivity* activity, KLSeconds now, uint16_t warningLead) {
  activity->lastActivity = now;
  activity->nextCheck = now + 15;
  // With timeLimit 1000 and a lead of 300 the edge is 700: at 650 the warning is withdrawn, at 701
  // it stays.
  if (session->state == kSessLogoutWarn && !QuotaBelow(*activity, now, warningLead)) session->state = kSessLoggedIn;
}

bool QuotaBelow(const SessionActivity& activity, KLSeconds time, uint16_t warningLead) {
  // A limit no larger than the lead gives edge 0 instead of a subtraction that passes below zero.
  const KLSeconds edge = activity.timeLimit > warningLead ? activity.timeLimit - warningLead : 0;
  return edge < time;
}
