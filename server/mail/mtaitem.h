// One item of the message transfer agent's queue (server/mail/mtaqueue.h), as the queue
// and its journal (server/mail/mtajournal.h) both hold it: its action, flags and fields.
#pragma once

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
inline constexpr uint32_t kMTADelayedFlag = 0x4;
inline constexpr uint32_t kMTACopyToSender = 0x8;
inline constexpr uint32_t kMTAHeldForDisk = 0x10;  // held back by disk trouble (journalled as a Hold)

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
  // Kept with the item in memory and in the journal, not part of the queue's own record:
  uint32_t serial = 0;      // the journal's name for the item (0: not journalled)
  uint32_t senderId = 0;    // client id of the user who submitted it (0: the server)
  uint32_t attempts = 0;    // deliveries that found no object so far
  uint32_t resumed = 0;     // 1: its delivery started before a restart (recipients that
                            // already hold the message are passed over)
  uint32_t linkBefore = 0;  // with resumed: the message's link count before that delivery
  // Journalled in the item's Hold record (a restart keeps the wait and the count):
  uint32_t heldSince = 0;   // when the disk first held it back (seconds; 0: never)
  uint32_t holds = 0;       // the passes the disk held it back so far
};
