// The queue's start from its journal and its stop.
#include <cstdio>

#include "server/log/srvlog.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"

KLErr MTAQueueStart(const char* folder, uint32_t capacity) {
  (void)MTAQueueInit(capacity);
  MTAJournalImage image;
  const int32_t e = MTAJournalOpen(folder, &image);
  if (e != 0) return e;
  uint32_t restored = 0, held = 0;
  for (const MTAJournalEntry& entry : image.live) {
    MTAQItem item = entry.item;
    if (entry.begun) {
      item.resumed = 1;
      item.linkBefore = entry.linkBefore;
    }
    // Mail the disk held back keeps its wait and its count of tries: it goes out at its wake
    // time (or once released), and is returned when held for too long, as before the restart.
    if (entry.held) {
      item.flags |= kMTAHeldForDisk;
      item.heldMarker = 0;
    }
    const bool waits = entry.held && !entry.released && item.wakeTime != 0;
    // Any other item whose delivery had begun goes back to its priority queue, whatever held it.
    if (RestoreQueued(item, entry.released || (entry.begun && !waits)) == 0) {
      ++restored;
      if (waits) ++held;
    }
  }
  if (restored != 0) {
    char line[128];
    if (held != 0) {
      std::snprintf(line, sizeof line, "MTA: %lu queued items recovered (%lu held back by a disk error)",
                    static_cast<unsigned long>(restored), static_cast<unsigned long>(held));
    } else {
      std::snprintf(line, sizeof line, "MTA: %lu queued items recovered", static_cast<unsigned long>(restored));
    }
    LogMessage(line);
  }
  return 0;
}

void MTAQueueStop() {
  MTAJournalClose();
  (void)MTAQueueInit(kMTADefaultCapacity);
}
