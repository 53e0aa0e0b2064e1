/*
 * Lets sessions subscribe to an event class and key, and posts an event to each matching
 * subscriber on notification. Subscriptions sit in hash buckets chosen by a CRC of the key alone,
 * so registering, cancelling and notifying search one bucket, while cancelling a whole session
 * walks them all. ESInit has to run first; until then registration fails and lookups find nothing.
 * User sessions are found through the same table, under a key made from the user id.
 */
#include "server/store/sessions/subscribe.h"

#include <algorithm>

#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klcrc.h"
#include "runtime/klstartup.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/kltask.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

struct Subscription {
  uint32_t state;  // 1 active
  uint32_t eventClass;
  SessionRec* session;  // the subscriber (not owned)
  uint32_t length;
  uint8_t key[kESKeyMax];
};

using Bucket = std::list<Subscription>;

std::vector<Bucket>& Buckets() {
  static std::vector<Bucket> buckets;
  return buckets;
}

// The class is not hashed, so different classes with the same key share a bucket and Matches tells
// them apart. Null means there are no buckets, before ESInit or after ESShutdown.
Bucket* BucketOf(const void* key, uint32_t length) {
  auto& b = Buckets();
  if (b.empty()) return nullptr;
  return &b[KLCrc16(key, length, 0) % b.size()];
}

// A null session stands for any subscriber, as ESNotify and ESFindSubscriber use it. Keys must
// agree in length as well as bytes.
bool Matches(const Subscription& s, const SessionRec* session, uint32_t eventClass, const void* key,
             uint32_t length) {
  return s.state == 1 && (session == nullptr || s.session == session) && s.eventClass == eventClass &&
         s.length == length && (length == 0 || std::memcmp(s.key, key, length) == 0);
}

void Trace(const char* what, const Subscription& s) {
  uint8_t first[4] = {};
  // Keys shorter than four bytes are padded with zeros: the key bytes 01 02 print as 201.
  std::memcpy(first, s.key, s.length < 4 ? s.length : 4);
  const uint32_t word = KLByteReader(first, 4, KLByteOrder::kLittle).U32();
  KLConsolePrintf("%sSess %d (%lX)\n", what, s.session != nullptr ? static_cast<int>(s.session->number) : 0,
                  static_cast<uint32_t>(word));
}

// Removes the matching subscriptions of one bucket; the number removed.
size_t RemoveFrom(Bucket* bucket, const SessionRec* session, bool anyKey, uint32_t eventClass, const void* key,
                  uint32_t length) {
  size_t removed = 0;
  for (auto it = bucket->begin(); it != bucket->end();) {
    // With anyKey only the session is compared, and class and key are ignored.
    const bool hit = anyKey ? it->session == session : Matches(*it, session, eventClass, key, length);
    if (!hit) {
      ++it;
      continue;
    }
    if (KLGetDebugLevel() > 5) Trace("es: cancel ", *it);
    // erase returns the following element, so the iterator is not advanced again after a hit.
    it = bucket->erase(it);
    ++removed;
  }
  return removed;
}

}  // namespace

KLErr ESInit(uint32_t buckets) {
  // Initializing again drops all existing subscriptions.
  ESShutdown();
  try {
    Buckets().resize(buckets == 0 ? 1 : buckets);
  } catch (const std::bad_alloc&) {
    ESShutdown();
    return kSrvErrNoMemory;
  }
  return 0;
}

// Swapping with an empty vector also releases its storage, which clear would not do.
void ESShutdown() { std::vector<Bucket>().swap(Buckets()); }

KLErr ESRegister(SessionRec* session, uint32_t eventClass, const void* key, uint32_t length) {
  if (length > kESKeyMax) return kSrvErrInternal;
  Bucket* bucket = BucketOf(key, length);
  if (bucket == nullptr) return kSrvErrNoMemory;
  for (const Subscription& s : *bucket) {
    // A repeated registration succeeds without adding an entry, so a notification reaches the
    // session once and one cancel is enough.
    if (Matches(s, session, eventClass, key, length)) return 0;
  }
  Subscription s{1, eventClass, session, length, {}};
  if (length != 0) std::memcpy(s.key, key, length);
  try {
    bucket->push_back(s);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  if (KLGetDebugLevel() >= 5) Trace("es: register ", s);
  return 0;
}

void ESCancel(SessionRec* session, uint32_t eventClass, const void* key, uint32_t length) {
  if (length > kESKeyMax) return;
  Bucket* bucket = BucketOf(key, length);
  if (bucket == nullptr) return;
  if (RemoveFrom(bucket, session, false, eventClass, key, length) == 0 && KLGetDebugLevel() > 5) {
    KLConsolePrintf("esCancel: not found\n");
  }
}

// Subscriptions keep a bare SessionRec pointer, so this has to run before the record is freed.
void ESCancelSession(SessionRec* session) {
  for (Bucket& b : Buckets()) (void)RemoveFrom(&b, session, true, 0, nullptr, 0);
}

void ESNotify(uint32_t eventClass, const void* key, uint32_t length, const void* extra, size_t extraLength) {
  if (length > kESKeyMax) return;
  Bucket* bucket = BucketOf(key, length);
  if (bucket == nullptr) return;
  // Layout: class at byte 0, key length at 4, key from 8, extra data at kESPayloadExtra. Unused
  // bytes stay zero, and extra data that does not fit is cut off.
  uint8_t payload[kSessionEventPayload] = {};
  KLByteWriter w(payload, sizeof payload, KLByteOrder::kLittle);
  w.U32(eventClass);
  w.U32(length);
  w.Bytes(key, length);
  if (extra != nullptr) {
    std::memcpy(payload + kESPayloadExtra, extra, std::min(extraLength, sizeof payload - kESPayloadExtra));
  }
  for (const Subscription& s : *bucket) {
    if (Matches(s, nullptr, eventClass, key, length)) (void)PostSessionEvent(s.session, kEventObjectData, payload);
  }
}

SessionRec* ESFindSubscriber(uint32_t eventClass, const void* key, uint32_t length) {
  if (length > kESKeyMax) return nullptr;
  Bucket* bucket = BucketOf(key, length);
  if (bucket == nullptr) return nullptr;
  for (const Subscription& s : *bucket) {
    // Entries are appended, so the earliest registration among several matches wins.
    if (Matches(s, nullptr, eventClass, key, length)) return s.session;
  }
  return nullptr;
}

size_t ESCount() {
  size_t n = 0;
  for (const Bucket& b : Buckets()) n += b.size();
  return n;
}

namespace {

struct UserKey {
  // A fixed byte order makes registration and lookup produce the same key: user id 258 becomes 02
  // 01 00 00.
  explicit UserKey(uint32_t userId) { KLByteWriter(bytes, sizeof bytes, KLByteOrder::kLittle).U32(userId); }
  uint8_t bytes[4];
};

}  // namespace

KLErr RegisterUserSession(SessionRec* session) {
  // The key is taken from userId at this moment, so the id must be set before the call; a later
  // change does not move the subscription.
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
    // Being logged in is not enough: the 16-bit word at offset 2 of the user record must also be
    // nonzero, otherwise the wait goes on.
    if (s != nullptr && KLByteReader(s->user, sizeof s->user, KLByteOrder::kLittle).U16At(2) != 0) return s;
    // Outside a task there is nothing to put to sleep, so the caller gets a single look.
    if (KLTaskCurrent() == 0) return nullptr;
    KLTaskSleep(10, 0);
  }
  return nullptr;
}
