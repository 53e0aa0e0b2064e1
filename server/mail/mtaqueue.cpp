/*
 * Keeps queued mail items in singly linked lists inside one shared state, gQ, and uses each list's
 * position in the array to tell deliverable items from waiting ones. A submission is checked,
 * copied to the heap, journalled if the journal is open, and only then linked into a list; an item
 * restored at start skips the checks on capacity and duplicates. Waiting items move to a priority
 * list by release, and delivery takes list heads as copies. The lists own their items, so whatever
 * unlinks an item must either append it elsewhere or delete it and lower the total.
 */
#include "server/mail/mtaqueue.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/mtajournal.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/sessionrec.h"

namespace {

// An empty queue has head and tail both null and count 0; Append and Unlink keep the three in
// step.
struct Queue {
  MTAQItem* head = nullptr;
  MTAQItem* tail = nullptr;
  uint32_t count = 0;
};

// These indexes follow the priorities (0-4), so the test q < kMTAPriorities separates deliverable
// queues from waiting ones.
constexpr int32_t kHoldQueue = kMTAPriorities;
constexpr int32_t kDelayedQueue = kMTAPriorities + 1;

// total covers all seven lists and active only the priority lists. Append and Unlink adjust active
// but not total, so moving an item between lists leaves total right; code that adds or deletes an
// item must change total itself.
struct State {
  Queue queues[kMTAPriorities + 2];
  uint32_t total = 0;
  uint32_t active = 0;
  uint32_t reserved = 0;  // places held by submissions waiting for the journal's sync
  uint32_t capacity = kMTADefaultCapacity;
};
State gQ;

// Overwrites item->next, so a caller walking a list must have read the successor first.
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
  // When the only item goes, prev is null and head has just become null, which leaves a proper
  // empty queue.
  if (queue.tail == item) queue.tail = prev;
  item->next = nullptr;
  --queue.count;
  if (q < kMTAPriorities) --gQ.active;
}

// The result indexes gQ.queues, where an unchecked 5 would put a released item in the hold queue.
int32_t ClampPriority(int32_t p) { return p < 0 || p >= kMTAPriorities ? 2 : p; }

// Names are compared byte for byte, so case counts, and at most 31 bytes are read after the length
// byte, whatever length it claims. The object type is not compared.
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
    // Read before the move, because Append clears item->next and the walk would otherwise stop at
    // the first released item.
    MTAQItem* next = item->next;
    if (due(*item)) {
      Unlink(from, prev, item);
      // wakeTime keeps its value after the release; this flag alone tells the listing that the
      // item is still delayed.
      item->flags &= ~kMTADelayedFlag;
      // Not synced: a release lost in a crash is made again by its gateway or clock.
      if (item->serial != 0) (void)MTAJournalRelease(item->serial);
      Append(ClampPriority(item->priority), item);
    } else {
      // prev advances only past items that stay, so it is the true predecessor for the next
      // Unlink.
      prev = item;
    }
    item = next;
  }
}

}  // namespace

bool gMTATrace = false;

// Frees the items in memory without writing to the journal. Call it only while no submission waits
// for the journal: that submission lowers reserved afterwards, and from 0 the unsigned count would
// wrap.
KLErr MTAQueueInit(uint32_t capacity) {
  for (Queue& q : gQ.queues) {
    while (MTAQItem* item = q.head) {
      q.head = item->next;
      delete item;
    }
    q = Queue{};
  }
  gQ.total = 0;
  gQ.active = 0;
  gQ.reserved = 0;
  gQ.capacity = capacity;
  return 0;
}

namespace {

// A wake time wins over a held marker: an item with both waits in the delayed queue and, once due,
// goes straight to its priority queue, not to the hold queue. The priority is used as an index
// unclamped, so callers check its range first.
void Place(MTAQItem* item, bool released) {
  if (!released && item->wakeTime != 0) {
    item->flags |= kMTADelayedFlag;
    Append(kDelayedQueue, item);
  } else if (!released && item->heldMarker != 0) {
    Append(kHoldQueue, item);
  } else {
    item->flags &= ~kMTADelayedFlag;
    Append(item->priority, item);
  }
  ++gQ.total;
}

// The folder of the item's object is synced, so that the object's file is found after a
// crash once the item's record is.
KLErr SyncObjectFolder(const ObjectId& id) {
  static const unsigned char kFolderItself[1] = {0};
  char path[kKLPathMax + 1];
  ObjPathText(id.volume, id.dirId, kFolderItself, path, kKLPathMax);
  if (path[0] == 0) return 0;  // no folder to name: delivery will find no object and say so
  return KLSyncFolder(path).code();
}

}  // namespace

KLErr SubmitToQueue(const MTASubmission& s) {
  if (gMTATrace) {
    const char* where = s.wakeTime != 0 ? "delayed" : s.heldMarker != 0 ? "held" : MTAQueueName(s.priority);
    KLConsolePrintf("MTA: Submitting (%s) item (%u,%lu,%s) as %s.\n", MTAActionName(s.action),
                    static_cast<unsigned>(static_cast<uint16_t>(s.item.volume)),
                    static_cast<uint32_t>(static_cast<uint32_t>(s.item.dirId)), LogSafePStr(s.item.name).c_str(),
                    where);
  }
  if (s.priority < 0 || s.priority >= kMTAPriorities) return kSrvErrNotImplemented;
  // Counting reserved places stops submissions made during another's sync from overshooting the
  // capacity: with capacity 100, 98 queued and 2 waiting, the next one is refused.
  if (gQ.total + gQ.reserved >= gQ.capacity) {
    if (gMTATrace) KLConsolePrintf("MTA: Queue submission failed - queue full.\n");
    return kSrvErrDeliveryQueueFull;
  }
  // The capacity test comes first, so a full queue refuses even a duplicate audit. The loop checks
  // the action again because other actions can share priority 0.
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
    // The field holds a length byte and 23 characters, so a 30-byte name is stored as its first 23
    // with the length set to match.
    const size_t n = s.name[0] > 23 ? 23 : s.name[0];
    item->name[0] = static_cast<unsigned char>(n);
    std::memcpy(item->name + 1, s.name + 1, n);
  }
  item->itemWord = s.itemWord;
  item->heldMarker = s.heldMarker;
  item->targetId = s.targetId;
  item->priority = s.priority;
  item->senderId = s.senderId;
  item->attempts = s.attempts;
  if (MTAJournalIsOpen()) {
    // The place is held while the journal is synced (other tasks may submit meanwhile).
    ++gQ.reserved;
    item->serial = MTAJournalNextSerial();
    int32_t e = SyncObjectFolder(s.item);
    // If the folder sync or this append fails, no record was kept, so the withdrawal below is
    // needed only after a failed commit.
    if (e == 0) e = MTAJournalSubmit(*item);
    if (e == 0) {
      e = MTAJournalCommit();
      // The record was written and may come back at the next start: it is taken back for
      // good before the submitter hears an error (on a disk that takes nothing, the answer
      // waits for it). Only a disk that takes no write for ten minutes leaves it behind; the
      // submitter still hears the error (its record was never synced, and 0 is answered
      // only for what is on the disk), and the log says what may follow.
      if (e != 0 && MTAJournalWithdrawDurably(&item->serial, 1) != 0) {
        // A failed withdrawal leaves the item live in the journal's view, though it is deleted
        // below; forgetting it makes the next rewrite leave it out.
        MTAJournalForget(item->serial);
        LogError("MTA: A failed submission could not be taken back; a restart may deliver it", e);
      }
    }
    // Given up on success and failure alike. On success nothing yields before Place raises total,
    // so no other task can take the place in between.
    --gQ.reserved;
    if (e != 0) {
      if (gMTATrace) KLConsolePrintf("MTA: Queue submission failed - journal error %d.\n", e);
      delete item;
      return e;
    }
  }
  // Set after journalling, so the item handed to MTAJournalSubmit lacks the flag; at a restart
  // Place derives it again from wakeTime.
  if (s.wakeTime != 0) item->flags |= kMTADelayedFlag;
  Place(item, false);
  CountSessionStat(CurrentSession, kStatSubmits);
  return 0;
}

// The copy keeps its serial, so later records still name the same journalled item, and nothing is
// journalled here. If 120 items return to a capacity of 100, new submissions are refused until
// total falls below 100.
KLErr RestoreQueued(const MTAQItem& from, bool released) {
  if (from.priority < 0 || from.priority >= kMTAPriorities) return kSrvErrNotImplemented;
  MTAQItem* item = new (std::nothrow) MTAQItem(from);
  if (item == nullptr) return kSrvErrNoMemory;
  item->next = nullptr;
  Place(item, released);
  return 0;
}

// Each call scans again from queue 0, so an item in queue 4 is taken only when queues 0-3 are
// empty. No journal record is written: the item stays live there, and *out carries the serial that
// later records need.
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
  // Read once, so the whole pass judges by the same moment; an item whose wake time equals it is
  // released.
  const uint32_t now = KLTaskGetDateTime(nullptr);
  Release(kDelayedQueue, [&](const MTAQItem& i) { return all || i.wakeTime <= now; });
}

void ReleaseHeldItems(bool all, uint32_t marker) {
  Release(kHoldQueue, [&](const MTAQItem& i) { return all || i.heldMarker == marker; });
}

// Items with serial 0 have no record to withdraw and are matched only in the second pass, yet a
// journal error keeps them queued too. A result of 0 with *error 0 means that nothing matched.
uint32_t WithdrawQueued(const ObjectId& object, int32_t action, int32_t* error) {
  if (error != nullptr) *error = 0;
  // The matching items' records first; the items leave their queues only once those are
  // durable (no queue changes across the commit's yield: the items are found again after it).
  std::vector<uint32_t> serials;
  for (int32_t q = 0; q < kMTAPriorities + 2; ++q) {
    for (MTAQItem* item = gQ.queues[q].head; item != nullptr; item = item->next) {
      if (item->action == action && SameObject(item->item, object) && item->serial != 0)
        serials.push_back(item->serial);
    }
  }
  if (!serials.empty()) {
    const int32_t e = MTAJournalWithdrawDurably(serials.data(), serials.size());
    if (e != 0) {
      if (error != nullptr) *error = e;
      return 0;
    }
  }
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

// Written as a sum because restored items can push total above capacity, where capacity - total
// would wrap. With capacity 100, a total of 50 gives false and 51 gives true.
bool MTAQueueNearlyFull() { return gQ.capacity < gQ.total + 50; }

// total equals active + held + delayed, and perQueue adds up to active; reserved places appear in
// none of them.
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

// No field value maps to queue 0.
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
  // The bound 8 below is this table's length; change them together.
  static const char* const kNames[] = {"Send", "Unsend", "Requeue", "Audit", "ss", "replicate", "update", "delete"};
  return action >= 0 && action < 8 ? kNames[action] : "";
}

const char* MTAQueueName(int32_t priority) {
  static const char* const kNames[] = {"Special", "Urgent", "Normal", "Bulk", "Junk"};
  return priority >= 0 && priority < kMTAPriorities ? kNames[priority] : "";
}

// The tail shows the first case that applies. Release clears the delayed flag but not heldMarker,
// so an item released from the hold queue still shows its marker.
void PrintMTAQItem(int number, const MTAQItem& item, const char* status) {
  char id[80];
  std::snprintf(id, sizeof id, "%d,%ld,%.*s", static_cast<int>(item.item.volume), static_cast<long>(item.item.dirId),
                static_cast<int>(item.item.name[0] > 31 ? 31 : item.item.name[0]),
                reinterpret_cast<const char*>(item.item.name + 1));
  KLConsolePrintf("    %2d %-25s %-7s %-7s", number, id, MTAActionName(item.action), status);
  if ((item.flags & kMTADelayedFlag) != 0) {
    unsigned char date[256];
    unsigned char time[256];
    KLDateString(item.wakeTime, 0, date);
    KLTimeString(item.wakeTime, 0, time);
    KLConsolePrintf(" (%#s %#s)\n", date, time);
  } else if (item.heldMarker != 0) {
    KLConsolePrintf(" (%lu)\n", static_cast<uint32_t>(item.heldMarker));
  } else if (item.action == kMTAAudit) {
    KLConsolePrintf(" (%s)\n", LogSafePStr(item.name).c_str());
  } else {
    KLConsolePrintf("\n");
  }
}

namespace {
// Numbers restart at 1 for each queue, and 1 is the head, the next item to leave a priority queue.
void DumpList(int32_t q, const char* status) {
  if (gQ.queues[q].head == nullptr) {
    KLConsolePrintf("    This queue is empty.\n");
    return;
  }
  int n = 1;
  for (const MTAQItem* i = gQ.queues[q].head; i != nullptr; i = i->next) PrintMTAQItem(n++, *i, status);
}
}  // namespace

void DumpMTAQueues() {
  KLConsolePrintf("MTA queues:\n");
  for (int32_t q = 0; q < kMTAPriorities; ++q) {
    KLConsolePrintf("  %s Queue\n", MTAQueueName(q));
    DumpList(q, "Queued");
  }
  KLConsolePrintf("  Hold Queue:\n");
  DumpList(kHoldQueue, "Hold");
  KLConsolePrintf("  Delayed Queue:\n");
  DumpList(kDelayedQueue, "Delayed");
  KLConsolePrintf("  %lu items (%lu active, %lu held, %lu delayed)\n", static_cast<uint32_t>(gQ.total),
                  static_cast<uint32_t>(gQ.active), static_cast<uint32_t>(gQ.queues[kHoldQueue].count),
                  static_cast<uint32_t>(gQ.queues[kDelayedQueue].count));
}

// Lengths are compared first, so memcmp runs only on names of equal length. SubmitToQueue keeps at
// most 23 characters, so a name must fit in that to be found; items already taken for delivery are
// not seen.
bool MTAQueueHoldsName(const unsigned char* name) {
  for (const Queue& queue : gQ.queues)
    for (const MTAQItem* i = queue.head; i != nullptr; i = i->next)
      if (i->name[0] == name[0] && std::memcmp(i->name + 1, name + 1, name[0]) == 0) return true;
  return false;
}
