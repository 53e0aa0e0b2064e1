// The message transfer agent's queue: what client sends, unsends and re-queues hand to mail
// delivery. Five priority queues (0 "Special" ... 4 "Junk"), a hold queue (items waiting for
// a gateway's release) and a delayed queue (items waiting for their wake time). Delivery
// takes items one at a time from the priority queues, first in first out within a queue.
//
// Every item is written to the queue's journal (server/mail/mtajournal.h) when the journal
// is open: a submission returns 0 only once its record is on the disk, so an acknowledged
// message survives a crash; releases, withdrawals and finished deliveries are journalled
// too, and the start rebuilds the queues from the journal. All calls run on tasks of the
// cooperative kernel; only a journalled submission or withdrawal yields (while the journal
// is synced), and no queue is changed across that yield.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "server/mail/mtaitem.h"
#include "server/store/format/objectid.h"

inline constexpr uint32_t kMTADefaultCapacity = 100;

// What a submission carries.
struct MTASubmission {
  ObjectId item{};
  int32_t iconId = 0;
  uint32_t submitTime = 0;
  uint32_t ownerId = 0;
  const unsigned char* name = nullptr;  // length-prefixed or null
  int32_t action = kMTASend;
  uint32_t wakeTime = 0;     // 0: none
  uint32_t itemWord = 0;
  uint32_t heldMarker = 0;   // 0: none
  bool copyToSender = false;
  uint32_t targetId = 0;
  int32_t priority = 2;      // 0-4
  uint32_t senderId = 0;     // client id of the submitting user (0: the server)
  uint32_t attempts = 0;     // a re-queued item's deliveries that found no object
};

// The MTA trace (the console's MTA switch): submissions are written to the console.
extern bool gMTATrace;

// Empties every queue and counter and sets the capacity. 0.
KLErr MTAQueueInit(uint32_t capacity);
// The queue's start on a post office, before any delivery or audit: MTAQueueInit, then the
// journal in `folder` (a Windows path) opened and every live item put back where it was
// (items whose delivery had begun come back marked `resumed`), logged "MTA: %lu queued
// items recovered" when there were any. 0 or the journal's code (the journal is closed).
KLErr MTAQueueStart(const char* folder, uint32_t capacity);
// The end: the journal closed (what is live in it stays for the next start) and the queues
// emptied.
void MTAQueueStop();
// Queues a request: a wake time puts it in the delayed queue, else a held marker in the hold
// queue, else priority queue `priority`. With the journal open, the object's folder is
// synced and the item's record written and synced (one sync shared by the submitters that
// wait together) before the item is queued. 0; 1017 for a priority outside 0-4; 1024 when
// the capacity is reached; 1002 when no memory; the file layer's code when the journal
// cannot be written or synced (nothing queued); 0 without queuing for an Audit at priority
// 0 whose object waits in the Special queue already.
KLErr SubmitToQueue(const MTASubmission& submission);
// Takes the head of the first non-empty priority queue from 0 up to `highest` into *out.
// 1 when taken, 0 when those queues are empty.
int32_t TakeNextQueued(MTAQItem* out, int32_t highest);
// Moves delayed items whose wake time has come (all with `all`) to their priority queues.
void ReleaseDelayedItems(bool all);
// Moves held items with the marker (all with `all`) to their priority queues.
void ReleaseHeldItems(bool all, uint32_t marker);
// Takes back every queued item (any queue) with `action` for the object at `object`'s
// location, for good in the journal (MTAJournalWithdrawDurably). The number removed (0 also
// when the journal cannot take them back: the items are then left queued, and journalled,
// *error (may be null) holding the code).
uint32_t WithdrawQueued(const ObjectId& object, int32_t action, int32_t* error = nullptr);
// Puts an item that was journalled before (the journal's replay at start) back in the queue
// it belongs to: released or without wake time and marker, its priority queue; else the
// delayed or the hold queue. Counted like a submission, but the capacity is not applied: a
// restart keeps every item it finds. 0, 1017 for a priority outside 0-4, 1002.
KLErr RestoreQueued(const MTAQItem& item, bool released);
// True when fewer than 50 places are left.
bool MTAQueueNearlyFull();

struct MTAQueueCounts {
  uint32_t total, active, held, delayed, capacity;
  uint32_t perQueue[kMTAPriorities];
};
MTAQueueCounts GetMTAQueueCounts();
// The queue listing on the console ("MTA queues:" and one line per item).
void DumpMTAQueues();
// One item's line of the listing: "    %2d %-25s %-7s %-7s" and its tail.
void PrintMTAQItem(int number, const MTAQItem& item, const char* status);

// The queue of a message's 3-bit priority field: 0 Normal (2), 1 Urgent (1), 2 Bulk (3),
// 3 Junk (4), anything else Bulk.
int32_t MapMsgPriority(uint32_t priorityField);
// "Send" ... "delete"; "" for an unknown code.
const char* MTAActionName(int32_t action);
// "Special" ... "Junk"; "" outside 0-4.
const char* MTAQueueName(int32_t priority);

// Whether an item submitted under `name` (length-prefixed) waits in any queue (a gateway
// import asks after a restart whether its submission was made).
bool MTAQueueHoldsName(const unsigned char* name);
