// Batches of delivery for the SysWork task, and items whose object could not be opened.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klsys.h"
#include "server/directory/odfind.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/delivery.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"
#include "server/service/listings.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/voltable.h"

namespace {

// Deliveries that find no object wait 60 s, then twice as long each time; after this many
// the sender is told and the item dropped (about 4 hours in all).
constexpr uint32_t kVanishDelay = 60;
constexpr uint32_t kVanishLimit = 8;
constexpr int32_t kNoticeSender = 2703;
// Mail the disk holds back is tried again after a minute, then twice as long each time up to
// an hour; after a day (the setting [ZUDarid] MTADiskHoldMinutes) it is returned.
constexpr uint32_t kDiskHoldDelay = 60;
constexpr uint32_t kDiskHoldLongest = 3600;
constexpr int kDiskHoldMinutes = 1440;

// The delivery batch's run: whether one ran, the queue's active count at its start and the
// hot I/O setting: one per server, reached through ServerMTABatch() as the login throttle is.
struct MTABatchRun {
  bool ran = false;
  uint32_t activeAtStart = 0;
  int hotIO = -1;
  bool heldForDisk = false;  // mail is held back by disk trouble (logged once)
  // The volume whose write protection keeps delivery waiting (0: none), and the items
  // held back meanwhile (by journal serial), told once when it ends.
  int16_t protectedVolume = 0;
  std::set<uint32_t> heldWhileProtected;
};
MTABatchRun& ServerMTABatch() {
  static MTABatchRun one;
  return one;
}

void DeliverTimed(const MTAQItem& item) {
  const auto start = std::chrono::steady_clock::now();
  DeliverQueuedItem(item);
  const auto ms = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  NoteDeliveryTime(ms);
}

// Tells the sender (by client id) that the message could not be found to be delivered.
void NotifySenderOfLoss(const MTAQItem& q) {
  if (q.senderId == 0) return;
  int32_t count = 0;
  CR record;
  const int32_t e = ODFindByCID(q.senderId, &count, &record);
  if (e != 0 || count != 1) return;
  NameID to;
  NameIDFromCR(record, &to);
  MsgCB b;
  static const unsigned char kSubject[] = "\x14" "NDN: Message damaged";
  InitMsgCB(&b, to, nullptr, nullptr, SystemSenderName(kNoticeSender), kSubject, 0, 0, 2031);
  AppendNoticeText(&b, 4, 0);
  (void)MsgPrintf(&b, "(%d,%ld,%#s)\r", static_cast<int>(q.item.volume), static_cast<int32_t>(q.item.dirId), q.item.name);
  (void)FastSendMsg(&b);
}

}  // namespace

void RequeueVanished(const MTAQItem& q, int32_t code) {
  if (q.attempts + 1 >= kVanishLimit) {
    LogErrorF("MTA: Message dropped after repeated failures to open it (%#s)", q.item.name, code);
    NotifySenderOfLoss(q);
    (void)MTAJournalDone(q.serial);
    return;
  }
  MTASubmission s;
  s.item = q.item;
  s.iconId = q.iconId;
  s.submitTime = q.submitTime;
  s.ownerId = q.ownerId;
  s.name = q.name;
  s.action = q.action;
  s.wakeTime = KLTaskGetDateTime(nullptr) + (kVanishDelay << q.attempts);
  s.itemWord = q.itemWord;
  s.copyToSender = (q.flags & kMTACopyToSender) != 0;
  s.targetId = q.targetId;
  s.priority = q.priority;
  s.senderId = q.senderId;
  s.attempts = q.attempts + 1;
  const int32_t e = SubmitToQueue(s);
  if (e != 0) {
    // The old record stays live: the next start tries the item again.
    LogError("MTA: Requeue of an undelivered item failed", e);
    return;
  }
  (void)MTAJournalDone(q.serial);
}

bool IsDiskTrouble(int32_t code) {
  switch (code) {
    case kKLErrDiskFull:
    case kKLErrFileWrite:
    case kKLErrFileIO:
    case kKLErrFileSync:
    case kKLErrFileRename:
    case kKLErrFileClose: return true;
    default: return false;
  }
}

namespace {

// Back in the delayed queue, due at once, marked held for the disk; its journal record
// stays live as it stands.
void HoldAgain(const MTAQItem& q) {
  MTAQItem again = q;
  again.next = nullptr;
  again.wakeTime = KLTaskGetDateTime(nullptr);
  again.heldMarker = 0;
  again.flags |= kMTAHeldForDisk;
  const int32_t e = RestoreQueued(again, false);
  // Its record stays live: the next start delivers it.
  if (e != 0) LogError("MTA: Requeue of an undelivered item failed", e);
}

// The volume's display name for a log line.
std::string VolumeText(int16_t volume) {
  char name[40];
  (void)GetVolName(volume, name, sizeof name - 1);
  return name;
}

}  // namespace

void HoldBackForDisk(const MTAQItem& q, int16_t linkBefore, int32_t code) {
  MTABatchRun& run = ServerMTABatch();
  if (!run.heldForDisk) {
    LogErrorF("MTA: Mail held back by a disk error (%#s); it is tried again after a minute, then less often", q.item.name, code);
    run.heldForDisk = true;
  }
  const uint32_t now = KLTaskGetDateTime(nullptr);
  MTAQItem again = q;
  again.next = nullptr;
  again.heldSince = q.heldSince != 0 ? q.heldSince : now;
  again.holds = q.holds + 1;
  again.wakeTime = now + std::min<uint32_t>(kDiskHoldDelay << std::min<uint32_t>(q.holds, 6), kDiskHoldLongest);
  again.heldMarker = 0;
  again.flags |= kMTAHeldForDisk;
  again.resumed = 1;
  again.linkBefore = static_cast<uint32_t>(static_cast<uint16_t>(linkBefore));
  const int32_t e = RestoreQueued(again, false);
  // Its record stays live: the next start delivers it (with its wait, once the Hold is in).
  if (e != 0) LogError("MTA: Requeue of an undelivered item failed", e);
  else (void)MTAJournalHold(again);
}

bool HoldBackWhileWriteProtected(const MTAQItem& q) {
  MTABatchRun& run = ServerMTABatch();
  const int16_t volume = FirstWriteProtectedVolume();
  if (volume == 0) {
    if (run.protectedVolume != 0) {
      LogPrintf("MTA: Volume '%s' is writeable again: %u held messages go out",
                VolumeText(run.protectedVolume).c_str(), static_cast<unsigned>(run.heldWhileProtected.size()));
      run.protectedVolume = 0;
      run.heldWhileProtected.clear();
    }
    return false;
  }
  if (run.protectedVolume == 0) {
    const MTAQueueCounts c = GetMTAQueueCounts();
    LogPrintf("MTA: Volume '%s' is write-protected: delivery waits until it is writeable (%u items queued)",
              VolumeText(volume).c_str(), static_cast<unsigned>(c.total + 1));
  }
  run.protectedVolume = volume;
  run.heldWhileProtected.insert(q.serial);
  // Nothing of it was tried: it comes back as it was.
  HoldAgain(q);
  return true;
}

bool DiskHoldEnds(const MTAQItem& q) {
  if ((q.flags & kMTAHeldForDisk) == 0 || q.heldSince == 0) return false;
  const int minutes = std::max(1, KLGetProfileInt("ZUDarid", "MTADiskHoldMinutes", kDiskHoldMinutes));
  return KLTaskGetDateTime(nullptr) - q.heldSince >= static_cast<uint32_t>(minutes) * 60u;
}

void NoteDeliveredAfterHold(const MTAQItem& q, bool gaveUp) {
  MTABatchRun& run = ServerMTABatch();
  if ((q.flags & kMTAHeldForDisk) == 0) return;
  if (gaveUp) {
    LogErrorF("MTA: Mail held back by a disk error for too long is returned to its sender (%#s)", q.item.name, 0);
  } else if (run.heldForDisk) {
    LogMessage("MTA: Mail held back by a disk error goes out again");
  }
  run.heldForDisk = false;
}

uint32_t MTABatchSize(int mode, uint32_t active) {
  if (mode == 1) return active < 50 ? active : active < 1000 ? 50 : active / 20;
  if (mode == 3) return active;
  return 1;
}

void DeliverQueuedBatch(int mode) {
  MTABatchRun& run = ServerMTABatch();
  if (run.hotIO < 0) run.hotIO = KLGetProfileInt("ZUDarid", "MTAHotIO", 1);
  MTAQueueCounts c = GetMTAQueueCounts();
  if (c.active != 0 && !DeliveryPaused()) {
    const auto start = std::chrono::steady_clock::now();
    if (run.hotIO >= 1) KLTaskSetHotIO(0, 1);
    uint32_t batch = MTABatchSize(mode, c.active);
    if (run.ran && c.active > run.activeAtStart) batch = std::max(batch, c.active - run.activeAtStart);
    const uint32_t threshold = c.capacity * 50 / 100;
    if (c.active > threshold) batch = std::max(batch, c.active - threshold);
    run.ran = true;
    run.activeAtStart = c.active;
    MTAQItem item;
    for (uint32_t n = 0; n < batch && TakeNextQueued(&item, 4) == 1; ++n) DeliverTimed(item);
    if (mode == 2) {
      while (TakeNextQueued(&item, 2) == 1) DeliverTimed(item);
    } else if (mode == 3) {
      while (TakeNextQueued(&item, 4) == 1) DeliverTimed(item);
    }
    (void)MTAJournalMaybeCompact();
    NoteBatchTime(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  }
  KLTaskSetHotIO(0, run.hotIO >= 2 ? 1 : 0);
}

void DeliverAllQueued() {
  // Held and delayed items are not sent early: they stay journalled for the next start.
  // A paused delivery stays paused: its items wait in the journal as well.
  if (GetMTAQueueCounts().active == 0 || DeliveryPaused()) return;
  LogMessage("MTA: Delivering queued items....");
  DeliverQueuedBatch(3);
  LogMessage("MTA: Done");
}

void ResetMTABatch() {
  MTABatchRun& run = ServerMTABatch();
  run.ran = false;
  run.activeAtStart = 0;
  run.hotIO = -1;
  run.heldForDisk = false;
  run.protectedVolume = 0;
  run.heldWhileProtected.clear();
}
