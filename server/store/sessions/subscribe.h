// Event subscriptions: a session subscribes to a key (at most 40 bytes naming something in
// the post office) under an event class of its choosing; a notification on that class and key
// posts each subscriber session event 17 carrying the class and the key.
//
// The table is a hash table of lists, sized at start-up (twice the number of ports); a key's
// bucket is its CRC-16 (start 0) modulo the bucket count. It is used only on the server's
// thread, and a notification only queues events, so the table never changes while it is
// walked.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

struct SessionRec;

inline constexpr uint32_t kESKeyMax = 40;
inline constexpr uint32_t kESClassUser = 2;  // a logged-in user's session, keyed by user id

// Makes the table of `buckets` empty lists (at least 1). 0, or 1002 with no table.
KLErr ESInit(uint32_t buckets);
// Drops the table and every subscription (server stop, tests).
void ESShutdown();
// Subscribes: 1019 for a key over 40 bytes, 1002 when out of memory (nothing changed), else 0;
// an active subscription of the session with that class and key is not added again.
KLErr ESRegister(SessionRec* session, uint32_t eventClass, const void* key, uint32_t length);
// Removes every matching subscription; nothing for a key over 40 bytes. A null session
// matches every session.
void ESCancel(SessionRec* session, uint32_t eventClass, const void* key, uint32_t length);
// Removes every subscription of the session (its end).
void ESCancelSession(SessionRec* session);
// Posts session event 17 (class u32, key length u32, key bytes in a 40-byte slot, then
// `extra`, cut to the payload's remaining 512 bytes) to every matching subscription's
// session; nothing for a key over 40 bytes.
inline constexpr size_t kESPayloadExtra = 8 + kESKeyMax;
void ESNotify(uint32_t eventClass, const void* key, uint32_t length, const void* extra = nullptr,
              size_t extraLength = 0);
// The session of the first matching subscription in bucket order, or null (also for a key
// over 40 bytes).
SessionRec* ESFindSubscriber(uint32_t eventClass, const void* key, uint32_t length);
// Subscriptions in the table (diagnostics and tests).
size_t ESCount();

// ---- Users' sessions, found through their subscriptions ----

// Subscribes the session under its user id (class 2, the id little-endian) as a login does,
// so other tasks find the user's session. 0, or 1002 when out of memory.
KLErr RegisterUserSession(SessionRec* session);
// The logged-in session subscribed under the user id (the first one registered), or null.
SessionRec* FindUserSession(uint32_t userId);
// The session of a logged-in user: the session subscribed under the user id that is logged in
// with a user record; otherwise sleeps 10 ticks and looks again, for at most 600 ticks. Null
// when none came, and at once outside a task (nothing could log in while it waited).
SessionRec* WaitUserSession(uint32_t userId);
