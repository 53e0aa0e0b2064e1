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
  uint32_t restored = 0;
  for (const MTAJournalEntry& entry : image.live) {
    MTAQItem item = entry.item;
    if (entry.begun) {
      item.resumed = 1;
      item.linkBefore = entry.linkBefore;
    }
    // An item whose delivery had begun goes back to its priority queue, whatever held it.
    if (RestoreQueued(item, entry.released || entry.begun) == 0) ++restored;
  }
  if (restored != 0) {
    char line[96];
    std::snprintf(line, sizeof line, "MTA: %lu queued items recovered", static_cast<unsigned long>(restored));
    LogMessage(line);
  }
  return 0;
}

void MTAQueueStop() {
  MTAJournalClose();
  (void)MTAQueueInit(kMTADefaultCapacity);
}
