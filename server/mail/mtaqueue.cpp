#include "server/mail/mtaqueue.h"

#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "server/kernel/kltask.h"
#include "server/store/format/srverrors.h"

namespace {

struct Queue {
  MTAQItem* head = nullptr;
  MTAQItem* tail = nullptr;
  uint32_t count = 0;
};

constexpr int32_t kHoldQueue = kMTAPriorities;
constexpr int32_t kDelayedQueue = kMTAPriorities + 1;

struct State {
  Queue queues[kMTAPriorities + 2];
  uint32_t total = 0;
  uint32_t active = 0;
  uint32_t capacity = kMTADefaultCapacity;
};
State gQ;

void Append(int32_t q, MTAQItem* item) {
  Queue& queue = gQ.queues[q];
  item->next = nullptr;
  if (queue.tail != nullptr) {
    queue.tail->next = item;
  } else {
    queue.head = item;
  }
  queue.tail = item;
  ++queue.count;
  if (q < kMTAPriorities) ++gQ.active;
}

// Unlinks `item` (whose predecessor is `prev`, null for the head) from queue q.
void Unlink(int32_t q, MTAQItem* prev, MTAQItem* item) {
  Queue& queue = gQ.queues[q];
  if (prev != nullptr) {
    prev->next = item->next;
  } else {
    queue.head = item->next;
  }
  if (queue.tail == item) queue.tail = prev;
  item->next = nullptr;
  --queue.count;
  if (q < kMTAPriorities) --gQ.active;
}

int32_t ClampPriority(int32_t p) { return p < 0 || p >= kMTAPriorities ? 2 : p; }

bool SameLocationExact(const ObjectId& a, const ObjectId& b) {
  return a.volume == b.volume && a.dirId == b.dirId && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0] < 32 ? a.name[0] : 31) == 0;
}

// Moves the items of queue `from` that `due` accepts to their priority queues, keeping the
// order of the rest.
template <typename Due>
void Release(int32_t from, Due due) {
  MTAQItem* prev = nullptr;
  MTAQItem* item = gQ.queues[from].head;
  while (item != nullptr) {
    MTAQItem* next = item->next;
    if (due(*item)) {
      Unlink(from, prev, item);
      item->flags &= ~kMTADelayedFlag;
      Append(ClampPriority(item->priority), item);
    } else {
      prev = item;
    }
    item = next;
  }
}

}  // namespace

bool gMTATrace = false;

int32_t MTAQueueInit(uint32_t capacity) {
  for (Queue& q : gQ.queues) {
    while (MTAQItem* item = q.head) {
      q.head = item->next;
      delete item;
    }
    q = Queue{};
  }
  gQ.total = 0;
  gQ.active = 0;
  gQ.capacity = capacity;
  return 0;
}

int32_t SubmitToQueue(const MTASubmission& s) {
  if (gMTATrace) {
    const char* where = s.wakeTime != 0 ? "delayed" : s.heldMarker != 0 ? "held" : MTAQueueName(s.priority);
    KLConsolePrintf("MTA: Submitting (%s) item (%u,%lu,%#s) as %s.\n", MTAActionName(s.action),
                    static_cast<unsigned>(static_cast<uint16_t>(s.item.volume)),
                    static_cast<unsigned long>(static_cast<uint32_t>(s.item.dirId)), s.item.name, where);
  }
  if (gQ.total >= gQ.capacity) {
    if (gMTATrace) KLConsolePrintf("MTA: Queue submission failed - queue full.\n");
    return kSrvErrDeliveryQueueFull;
  }
  if (s.action == kMTAAudit && s.priority == 0) {
    for (const MTAQItem* i = gQ.queues[0].head; i != nullptr; i = i->next) {
      if (i->action == kMTAAudit && SameLocationExact(i->item, s.item)) {
        if (gMTATrace) KLConsolePrintf("MTA: Duplicate single audit request - skipped.\n");
        return 0;
      }
    }
  }
  MTAQItem* item = new (std::nothrow) MTAQItem;
  if (item == nullptr) {
    if (gMTATrace) KLConsolePrintf("MTA: Queue submission failed - out of memory.\n");
    return kSrvErrNoMemory;
  }
  item->action = s.action;
  item->item = s.item;
  item->submitTime = s.submitTime;
  item->flags = s.copyToSender ? kMTACopyToSender : 0;
  item->wakeTime = s.wakeTime;
  item->iconId = s.iconId;
  item->ownerId = s.ownerId;
  if (s.name != nullptr) {
    const size_t n = s.name[0] > 23 ? 23 : s.name[0];
    item->name[0] = static_cast<unsigned char>(n);
    std::memcpy(item->name + 1, s.name + 1, n);
  }
  item->itemWord = s.itemWord;
  item->heldMarker = s.heldMarker;
  item->targetId = s.targetId;
  item->priority = s.priority;
  if (s.wakeTime != 0) {
    item->flags |= kMTADelayedFlag;
    Append(kDelayedQueue, item);
  } else if (s.heldMarker != 0) {
    Append(kHoldQueue, item);
  } else {
    Append(ClampPriority(s.priority), item);
  }
  ++gQ.total;
  return 0;
}

int32_t TakeNextQueued(MTAQItem* out, int32_t highest) {
  for (int32_t q = 0; q <= highest && q < kMTAPriorities; ++q) {
    MTAQItem* item = gQ.queues[q].head;
    if (item == nullptr) continue;
    Unlink(q, nullptr, item);
    *out = *item;
    out->next = nullptr;
    delete item;
    --gQ.total;
    return 1;
  }
  return 0;
}

void ReleaseDelayedItems(bool all) {
  const uint32_t now = KLTaskGetDateTime(nullptr);
  Release(kDelayedQueue, [&](const MTAQItem& i) { return all || i.wakeTime <= now; });
}

void ReleaseHeldItems(bool all, uint32_t marker) {
  Release(kHoldQueue, [&](const MTAQItem& i) { return all || i.heldMarker == marker; });
}

uint32_t WithdrawQueued(const ObjectId& object, int32_t action) {
  uint32_t removed = 0;
  for (int32_t q = 0; q < kMTAPriorities + 2; ++q) {
    MTAQItem* prev = nullptr;
    MTAQItem* item = gQ.queues[q].head;
    while (item != nullptr) {
      MTAQItem* next = item->next;
      if (item->action == action && SameObject(item->item, object)) {
        Unlink(q, prev, item);
        delete item;
        --gQ.total;
        ++removed;
      } else {
        prev = item;
      }
      item = next;
    }
  }
  return removed;
}

bool MTAQueueNearlyFull() { return gQ.capacity < gQ.total + 50; }

MTAQueueCounts GetMTAQueueCounts() {
  MTAQueueCounts c{};
  c.total = gQ.total;
  c.active = gQ.active;
  c.held = gQ.queues[kHoldQueue].count;
  c.delayed = gQ.queues[kDelayedQueue].count;
  c.capacity = gQ.capacity;
  for (int32_t q = 0; q < kMTAPriorities; ++q) c.perQueue[q] = gQ.queues[q].count;
  return c;
}

int32_t MapMsgPriority(uint32_t field) {
  switch (field) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 3;
    case 3: return 4;
    default: return 3;
  }
}

const char* MTAActionName(int32_t action) {
  static const char* const kNames[] = {"Send", "Unsend", "Requeue", "Audit", "ss", "replicate", "update", "delete"};
  return action >= 0 && action < 8 ? kNames[action] : "";
}

const char* MTAQueueName(int32_t priority) {
  static const char* const kNames[] = {"Special", "Urgent", "Normal", "Bulk", "Junk"};
  return priority >= 0 && priority < kMTAPriorities ? kNames[priority] : "";
}
