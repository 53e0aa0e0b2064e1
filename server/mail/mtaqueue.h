// The message transfer agent's queue: what client sends, unsends and re-queues hand to mail
// delivery. Five priority queues (0 "Special" ... 4 "Junk"), a hold queue (items waiting for
// a gateway's release) and a delayed queue (items waiting for their wake time). Items live
// in memory only; delivery takes them one at a time from the priority queues, first in first
// out within a queue. All calls run on tasks of the cooperative kernel and never yield, so
// no lock is needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/store/format/objectid.h"

// Action codes of a queued item.
enum MTAAction : int32_t {
  kMTASend = 0,
  kMTAUnsend = 1,
  kMTARequeue = 2,
  kMTAAudit = 3,
  kMTASs = 4,
  kMTAReplicate = 5,
  kMTAUpdate = 6,
  kMTADelete = 7,
};

inline constexpr int32_t kMTAPriorities = 5;
inline constexpr uint32_t kMTADefaultCapacity = 100;
inline constexpr uint32_t kMTADelayedFlag = 0x4;
inline constexpr uint32_t kMTACopyToSender = 0x8;

// One queued request (a full copy is what TakeNextQueued hands out).
struct MTAQItem {
  MTAQItem* next = nullptr;
  int32_t action = kMTASend;
  ObjectId item{};
  uint32_t submitTime = 0;
  uint32_t flags = 0;
  uint32_t wakeTime = 0;
  int32_t iconId = 0;
  uint32_t ownerId = 0;
  unsigned char name[24] = {};  // length-prefixed, at most 23 characters
  uint32_t itemWord = 0;
  uint32_t heldMarker = 0;
  uint32_t targetId = 0;
  int32_t priority = 2;
};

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
};

// The MTA trace (the console's MTA switch): submissions are written to the console.
extern bool gMTATrace;

// Empties every queue and counter and sets the capacity. 0.
int32_t MTAQueueInit(uint32_t capacity);
// Queues a request: a wake time puts it in the delayed queue, else a held marker in the hold
// queue, else priority queue `priority`. 0; 1024 when the capacity is reached; 1002 when no
// memory; 0 without queuing for an Audit at priority 0 whose object waits in the Special
// queue already.
int32_t SubmitToQueue(const MTASubmission& submission);
// Takes the head of the first non-empty priority queue from 0 up to `highest` into *out.
// 1 when taken, 0 when those queues are empty.
int32_t TakeNextQueued(MTAQItem* out, int32_t highest);
// Moves delayed items whose wake time has come (all with `all`) to their priority queues.
void ReleaseDelayedItems(bool all);
// Moves held items with the marker (all with `all`) to their priority queues.
void ReleaseHeldItems(bool all, uint32_t marker);
// Takes back every queued item (any queue) with `action` for the object at `object`'s
// location. The number removed.
uint32_t WithdrawQueued(const ObjectId& object, int32_t action);
// True when fewer than 50 places are left.
bool MTAQueueNearlyFull();

struct MTAQueueCounts {
  uint32_t total, active, held, delayed, capacity;
  uint32_t perQueue[kMTAPriorities];
};
MTAQueueCounts GetMTAQueueCounts();

// The queue of a message's 3-bit priority field: 0 Normal (2), 1 Urgent (1), 2 Bulk (3),
// 3 Junk (4), anything else Bulk.
int32_t MapMsgPriority(uint32_t priorityField);
// "Send" ... "delete"; "" for an unknown code.
const char* MTAActionName(int32_t action);
// "Special" ... "Junk"; "" outside 0-4.
const char* MTAQueueName(int32_t priority);
