// Object and global locks, item records under the lock, session waits, closing all files.
#include "server/store/objects/objlock.h"

#include <cstring>

#include "runtime/kltaskhooks.h"
#include "runtime/kltimer.h"
#include "runtime/kltraceback.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objreport.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

// Lets tasks share open file records and global lock words by waiting for a word to become 0,
// yielding between tests and giving up when a timer runs out. To change an item record a caller
// takes the record's lock, reads through GetItemRec, edits the copy and passes it to PutItemRec,
// which writes it, releases the lock and tells the installed hook. The session waits sleep in
// short steps so that the link's idle hook keeps running, and end early once this flag is 0.
// Shut-down walks the table of open files and closes what is left.
uint32_t gServerRunning = 1;

namespace {

ObjLockHooks gLockHooks{};

// The caller must have seen lockOwner at 0 with no yield since; with tasks that switch where they
// yield, nobody can slip in between.
void Take(OFR* r) {
  r->lockOwner = 1;
  r->lockTask = KLTaskCurrent();
}

void LinkIdle() {
  if (gLockHooks.linkIdle != nullptr && CurrentSession != nullptr && CurrentSession->link != nullptr) {
    gLockHooks.linkIdle(CurrentSession);
  }
}

}  // namespace

void ObjLockSetHooks(const ObjLockHooks& hooks) { gLockHooks = hooks; }
void ResetObjLockHooks() { gLockHooks = ObjLockHooks{}; }

// ---- Object lock ----

int WaitLock(OFR* record) {
  if (record->lockOwner == 0) {
    Take(record);
    return 1;
  }
  CKLTimer timer(kObjLockTicks, 0);
  for (;;) {
    if (record->lockOwner == 0) {
      Take(record);
      return 1;
    }
    KLTaskYield();
    if (timer.Expired()) break;
  }
  // A lock released during the last yield still counts, even though the time has run out.
  if (record->lockOwner == 0) {
    Take(record);
    return 1;
  }
  ReportBadFID(record->id, "WaitLock has timed out", kSrvErrInternal);
  return 0;
}

bool HoldsLock(const OFR* record) { return record->lockOwner != 0 && record->lockTask == KLTaskCurrent(); }

void UnlockObj(OFR* record) {
  if (record->lockOwner == 0) return;
  // Another task's lock is logged and left in place, since clearing it would let a third task into
  // a change that is still under way.
  if (record->lockTask != KLTaskCurrent()) {
    LogPrintf("UnlockObj: (%d,%ld,%#s) is locked by task %lX, not by task %lX", record->id.volume,
              static_cast<int32_t>(record->id.dirId), record->id.name, static_cast<uint32_t>(record->lockTask),
              static_cast<uint32_t>(KLTaskCurrent()));
    return;
  }
  record->lockOwner = 0;
  record->lockTask = 0;
}

// ---- Global lock words ----

int WaitGlobLock(uint32_t* word, uint32_t ticks) {
  if (*word == 0) {
    *word = 1;
    return 1;
  }
  CKLTimer timer(ticks, 0);
  for (;;) {
    if (timer.Expired()) {
      LogError("WaitGlobLock has timed out", kSrvErrInternal);
      KLTraceback();
      return 0;
    }
    KLTaskYield();
    if (*word == 0) break;
  }
  *word = 1;
  return 1;
}

void UnlockGlob(uint32_t* word) {
  if (*word == 0) LogPrintf("UnlockGlob: Not locked");
  *word = 0;
}

// ---- Item records ----

KLErr GetItemRec(OFR* record, int32_t n, int32_t* offset, ItemRec* out) {
  const DirHeader h = OFRDirHeader(*record);
  const uint64_t stride = static_cast<uint64_t>(kItemFixedSize) + h.itemExtra();
  // The stride decides how many bytes are read into *out, so it is held to kItemRecMax before use.
  if (stride > kItemRecMax || n < 0) return kSrvErrObjectDamaged;
  // With itemStart 1000 and stride 100, item 3 lies at 1300. The caller passes this offset back to
  // PutItemRec.
  const uint64_t at = h.itemStart() + static_cast<uint64_t>(n) * stride;
  if (at > static_cast<uint64_t>(INT32_MAX)) return kSrvErrObjectDamaged;
  *offset = static_cast<int32_t>(at);
  // A caller that holds the lock already keeps it across its read-modify-write.
  const bool held = HoldsLock(record);
  if (!held && WaitLock(record) == 0) return kSrvErrAccessConflict;
  *out = ItemRec();
  const int32_t rc = ReadOFR(record, *offset, static_cast<int32_t>(stride), out->bytes());
  if (!held) UnlockObj(record);
  return rc;
}

KLErr PutItemRec(OFR* record, int32_t offset, const ItemRec& item) {
  // Added in 64 bits so that two large lengths can't wrap and pass the test below.
  const uint64_t variable = static_cast<uint64_t>(item.U32(ItemRec::kVar1Length)) + item.U32(ItemRec::kVar2Length);
  if (variable > OFRDirHeader(*record).itemExtra()) return kSrvErrObjectDamaged;
  // Writes the fixed part and the variable bytes in use; the rest of the item's slot keeps its old
  // contents in the file.
  const int32_t rc = WriteOFR(record, offset, static_cast<int32_t>(kItemFixedSize + variable), item.bytes());
  // The lock is given up whether or not the write worked, and before the hook runs, so the hook is
  // not called under it.
  if (HoldsLock(record)) UnlockObj(record);
  if (rc == 0) NoteItemWritten(record, item);
  return rc;
}

// ---- Waits ----

void SessionDelay(uint32_t seconds) {
  KLSeconds now = 0;
  const KLSeconds end = KLTaskGetDateTime(&now) + seconds;
  while (gServerRunning != 0) {
    KLTaskSleep(6, 0);
    // The clock counts whole seconds, so the test is strict: a delay of 5 begun at 100 ends when
    // the clock shows 106, and is not cut short by a start late in second 100.
    if (KLTaskGetDateTime(&now) > end) break;
    LinkIdle();
  }
}

void SessionWaitTicks(uint32_t ticks) {
  CKLTimer timer(ticks, 0);
  uint32_t left = ticks;
  while (gServerRunning != 0) {
    // For 10 ticks this sleeps three times 3, then yields with 1 left until the timer, which has
    // the final say, expires.
    if (left >= 3) {
      KLTaskSleep(3, 0);
      left -= 3;
    } else {
      KLTaskYield();
    }
    if (timer.Expired()) break;
    LinkIdle();
  }
}

// ---- Shut-down ----

void CloseAllFiles(bool quiet) {
  for (uint32_t slot = 0; slot < OFTSlotCount(); ++slot) {
    OFR* r = OFTSlot(slot);
    if (r == nullptr) continue;
    // A busy file is waited for unless `quiet` is set or tasks can't switch; then it is closed all
    // the same.
    if (r->busy != 0 && !quiet && KLTaskCanSwitch() != 0) {
      KLTaskYield();
      // The table may have changed during the yield. The loop's increment wraps this value to 0.
      slot = static_cast<uint32_t>(-1);  // start the walk again
      continue;
    }
    CloseRetiredFile(r);
    if (r->file == nullptr) continue;
    const KLErr rc = r->file->Close(0);
    if (!quiet) ReportBadFIDF(r->id, rc.code(), "File left open");
    ++gStoreFileCounts.closed;
    CKLObject::Delete(r->file);
    r->file = nullptr;
  }
}

OCB* FindSessionOCBByType(uint32_t type) {
  SessionRec* s = CurrentSession;
  if (s == nullptr) return nullptr;
  // Open objects are searched before the retrieval queue, so an open one wins if both lists hold
  // the type.
  for (OCB* head : {s->openList, s->retrievalQueue}) {
    for (OCB* b = head; b != nullptr; b = b->next) {
      if (b->type == type) return b;
    }
  }
  return nullptr;
}


namespace {
// Stays global: a hook deskserver's mail start installs, wiring rather than a server's state.
ItemWrittenHook gItemWritten = nullptr;
}  // namespace

void SetItemWrittenHook(ItemWrittenHook hook) { gItemWritten = hook; }
void NoteItemWritten(const OFR* container, const ItemRec& item) {
  if (gItemWritten != nullptr) gItemWritten(container, item);
}
