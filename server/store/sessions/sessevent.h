// Session events: news for another session (an item changed in a folder it has open, a log-off
// by the administrator, a chat invitation) queued on that session and followed by a wake-up
// of its task, which handles its queue in order when it next runs.
//
// Events come from the runtime's plain allocator and are billed to no session. The session
// task that takes an event off its queue frees it with DisposeSessionEvent.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "runtime/kldate.h"

struct SessionRec;

inline constexpr size_t kSessionEventPayload = 560;

struct SessionEvent {
  SessionEvent* next;  // the next event of the session's queue; null at the tail
  uint32_t kind;
  uint8_t payload[kSessionEventPayload];
};

// Event kinds the store and the kernel post (the session task acts on all of them).
inline constexpr uint32_t kEventAlive = 0;
inline constexpr uint32_t kEventServerText = 4;   // 100 bytes of text, sent as reply 39
inline constexpr uint32_t kEventEndTask = 5;      // the session's task ends (shutdown)
inline constexpr uint32_t kEventItemChanged = 6;
inline constexpr uint32_t kEventEndSession = 7;
inline constexpr uint32_t kEventResetLine = 8;   // a waiting port session gives up its line
inline constexpr uint32_t kEventChat = 9;
inline constexpr uint32_t kEventChatInvite = 10;
inline constexpr uint32_t kEventItemRemoved = 12;  // an item was deleted elsewhere
inline constexpr uint32_t kEventReapplyPrivileges = 15;
inline constexpr uint32_t kEventObjectData = 17;

// The wake-up event bit of a session task.
inline constexpr uint32_t kSessionWakeBit = 0x10000;

// A new event with a zeroed payload; null when memory is exhausted.
SessionEvent* NewSessionEvent();
// Frees an event and clears the caller's pointer.
void DisposeSessionEvent(SessionEvent** event);
// Appends the event at the tail of the session's queue (its next becomes null).
void QueueSessionEvent(SessionRec* session, SessionEvent* event);
// Takes the head of the session's queue; null when it is empty.
SessionEvent* TakeSessionEvent(SessionRec* session);
// Queues a new event of `kind` on the session, the payload's 560 bytes copied when given, and
// wakes the session's task. Nothing happens when memory is exhausted (false).
bool PostSessionEvent(SessionRec* session, uint32_t kind, const void* payload);
// Posts to every session of the session table, in table order, that passes both tests: not
// loggedInOnly or logged in; userId 0, or the session not logged in, or its user id equal.
// The first allocation failure ends the loop.
void PostEventToSessions(uint32_t kind, const void* payload, uint32_t userId, bool loggedInOnly);
void BroadcastSessionEvent(uint32_t kind, const void* payload, bool loggedInOnly);
// ---- Session activity ----

// The activity times of a session (seconds) that the session layer keeps with its record.
struct SessionActivity {
  KLSeconds lastActivity;
  KLSeconds nextCheck;
  KLSeconds timeLimit;  // the moment the daily time runs out; all ones for none
};

// The session did something: last activity = now, next check = now + 15 seconds; a session in
// the time-warning state (7) whose limit (less the warning lead) is no longer near returns to
// the logged-in state (6).
void TouchSession(SessionRec* session, SessionActivity* activity, KLSeconds now, uint16_t warningLead);
// Whether the session's time limit, less the warning lead (seconds, from the system profile),
// lies before `time`.
bool QuotaBelow(const SessionActivity& activity, KLSeconds time, uint16_t warningLead);
