// The mirror table: one entry per mirrored volume with its state, the commands that pause,
// continue, resynchronise and stop mirrors, the status others show, the exclusion list and
// the mirror root path of a volume.

#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klprintf.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorfile.h"
#include "server/fid/mirrorstate.h"
#include "server/log/srvlog.h"

namespace {

// Holds the table, the exclusions, the debug settings and the state callback; other code reaches
// it through MirrorState(). Entries 0 to count - 1 are filled without gaps, and the table owns
// them, so a raw entry pointer is good only until RemoveMirror runs.
MirrorModule gMirror;

// Deferred changes wait until no step and no tree walk of the entry runs.
bool EntryInUse(const MirrorVolState* entry) { return entry->busy != 0 || entry->treeWalks != 0; }

// Called whenever a step or a tree walk ends; the last one to finish carries out the change.
// SetMirrorVolume and RemoveMirror each clear the other's request, so the later one wins.
void ApplyDeferred(MirrorVolState* entry) {
  if (EntryInUse(entry)) return;
  if (entry->deferredRemoval) {
    // Cleared before the call. The entry is no longer in use, so RemoveMirror acts at once and
    // does not defer a second time.
    entry->deferredRemoval = 0;
    entry->deferredMirrorVolume = 0;
    RemoveMirror(entry);  // the entry is gone afterwards
  } else if (entry->deferredMirrorVolume != 0) {
    const uint16_t mirrorVolume = entry->deferredMirrorVolume;
    entry->deferredMirrorVolume = 0;
    SetMirrorVolume(entry, mirrorVolume);
  }
}

KLErr ControlOne(MirrorVolState* entry, uint32_t command) {
  switch (command) {
    case kMirrorPause: {
      // A pause is accepted from the active state alone. Pausing a sync in progress would leave a
      // mirror whose tree is incomplete.
      if (entry->state != kMirrorStateActive) return kKLErrAccessDenied;
      char path[kKLPathMax + 1];
      const KLErr e = MirrorPostOfficePath(entry->volume, path, sizeof path);
      if (!e.ok()) MirrorUnknownPath(path, sizeof path, e.code());
      LogPrintf("Mirror: Pausing mirror for %s", LogPath(path).c_str());
      CloseMirrorCopiesOfVolume(entry->volume);
      SetMirrorState(entry, kMirrorStatePaused, 0);
      return kNoErr;
    }
    case kMirrorContinue:
      if (entry->state == kMirrorStateActive) return kNoErr;
      if (entry->state != kMirrorStatePaused) return kKLErrAccessDenied;
      // Changes the state and no more; the next MirrorStep finds it and works the incremental
      // queue.
      SetMirrorState(entry, kMirrorStateContinuing, 0);
      return kNoErr;
    case kMirrorResync:
      RequestFullSync(entry);
      return kNoErr;
    case kMirrorStop:
      // The test relies on the syncing states lying between kMirrorStateFullSync and
      // kMirrorStateContinuing. In other states there is no sync to stop, and the command succeeds
      // without effect.
      if (entry->state < kMirrorStateFullSync || entry->state > kMirrorStateContinuing) return kNoErr;
      AbortMirrorSync(entry);
      // A running step ends with 4109 and asks for a new sync itself. Between steps the
      // discarded queues would be forgotten: the mirror is no longer known to be in step.
      if (!EntryInUse(entry)) RequestFullSync(entry);
      return kNoErr;
    default:
      return kKLErrNotImplemented;
  }
}

// ---- The FID system's questions ----

KLErr MayRelocate(FIDVolume* vol, int32_t purging) {
  if (vol == nullptr) return kNoErr;
  // A volume that serves as a mirror may not be relocated at all.
  if (FindMirrorByMirrorVolume(vol->volId) != kMirrorNoEntry) return kKLErrAccessDenied;
  // A volume that has a mirror may be relocated but not purged.
  if (purging && FindMirror(vol->volId) != kMirrorNoEntry) return kKLErrAccessDenied;
  return kNoErr;
}

void LoadConfigHook() { (void)LoadMirrors(); }

KLErr MirrorRootHook(FIDVolume* vol, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return kKLErrProgram;
  buffer[0] = 0;
  if (vol == nullptr) return kMirrorErrNotMirrored;
  MirrorStatus status;
  GetMirrorStatus(vol->volId, &status);
  // GetMirrorStatus clears its result first, so a volume without an entry shows mirror volume 0
  // here.
  if (status.mirrorVolume == 0) return kMirrorErrNotMirrored;
  // GetMirrorRootPath takes a 16-bit size. Without the limit a buffer of 70000 bytes would be
  // passed as 4464.
  const uint16_t room = size > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(size);
  return GetMirrorRootPath(vol->volId, status.mirrorVolume, buffer, room);
}

}  // namespace

MirrorModule& MirrorState() { return gMirror; }

// The bounds check also turns kMirrorNoEntry into null, so the result of a search can be passed
// straight in, as MirrorEntryOfVolume does.
MirrorVolState* MirrorEntry(uint32_t index) { return index < gMirror.count ? gMirror.table[index].get() : nullptr; }

uint32_t MirrorIndexOf(const MirrorVolState* entry) {
  for (uint32_t i = 0; i < gMirror.count; ++i) {
    if (gMirror.table[i].get() == entry) return i;
  }
  return kMirrorNoEntry;
}

MirrorVolState* MirrorEntryOfVolume(uint16_t volume) { return MirrorEntry(FindMirror(volume)); }

uint32_t FindMirror(uint16_t volume) {
  for (uint32_t i = 0; i < gMirror.count; ++i) {
    if (gMirror.table[i]->volume == volume) return i;
  }
  return kMirrorNoEntry;
}

uint32_t FindMirrorByMirrorVolume(uint16_t mirrorVolume) {
  // Zero stands for no mirror volume. Without this test it could match an entry whose mirror
  // volume RemoveMirror has just cleared.
  if (mirrorVolume == 0) return kMirrorNoEntry;
  for (uint32_t i = 0; i < gMirror.count; ++i) {
    if (gMirror.table[i]->mirrorVolume == mirrorVolume) return i;
  }
  return kMirrorNoEntry;
}

uint32_t GetMirrorCount() { return gMirror.count; }

void MirrorReadDebug() {
  // The settings are read once per module state; MirrorShutdown resets the mark along with the
  // rest.
  if (gMirror.debugRead) return;
  gMirror.debugRead = true;
  (void)GetMirrorTrace();  // reads [Debug] "Mirror" unless the console has set it
  gMirror.queueDebug = KLGetProfileInt("Debug", "MirrorQueue", 0);
  gMirror.queueLimit = KLGetProfileInt("Debug", "QueueLimit", 100);
  gMirror.dumpMirror = KLGetProfileInt("Debug", "DumpMirror", 0);
}

// ---- States ----

void SetMirrorState(MirrorVolState* entry, uint32_t state, uint32_t subState) {
  // Setting the same state again has no effect: no callback and no new save. RequestFullSync has
  // to work around this for a repeated request.
  if (entry->state == state && entry->subState == subState) return;
  entry->state = state;
  entry->subState = subState;
  gMirror.tableChanged = true;
  if (state == kMirrorStateFullSync && subState == kMirrorSubRequested) {
    // Runs before the callback, so listeners hear of a requested sync only after it has begun. Its
    // failure calls back into this function through FailMirror with the failed state.
    BeginFullSync(entry);
    // A failed beginning has announced its own state.
    if (entry->state != state || entry->subState != subState) return;
  }
  if (gMirror.callback != nullptr) gMirror.callback(entry->volume, state, subState);
}

void RequestFullSync(MirrorVolState* entry) {
  if (entry->state == kMirrorStateFullSync && entry->subState == kMirrorSubRequested) {
    // The state would not change, so SetMirrorState would return early. Calling directly still
    // discards the queues and gives the volume a new pass number.
    BeginFullSync(entry);
  } else {
    SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubRequested);
  }
}

void FailMirror(MirrorVolState* entry) {
  // The entry stays in the table. Steps pass over the failed state until a full sync is requested
  // again.
  SetMirrorState(entry, kMirrorStateFailed, 0);
  DiscardQueues(entry);
  entry->errorCount = 0;
  CloseMirrorCopiesOfVolume(entry->volume);
}

void AbortMirrorSync(MirrorVolState* entry) {
  if (entry->state < kMirrorStateFullSync || entry->state > kMirrorStateContinuing) return;
  // Sets a flag that running work reads at its next check; nothing is interrupted at this point.
  // The state is left as it is, so the caller or the cancelled step has to request what comes
  // next.
  entry->abort = 1;
  DiscardQueues(entry);
  entry->errorCount = 0;
}

uint32_t AddMirror(uint16_t volume, uint16_t mirrorVolume, bool active) {
  if (gMirror.count >= kMirrorTableMax) return kMirrorNoEntry;
  std::unique_ptr<MirrorVolState> entry(new (std::nothrow) MirrorVolState());
  if (!entry) return kMirrorNoEntry;
  entry->volume = volume;
  entry->mirrorVolume = mirrorVolume;
  const uint32_t index = gMirror.count;
  // Needed because the next line moves the ownership into the table.
  MirrorVolState* added = entry.get();
  // The entry is in the table before its state is set, because the state change calls the
  // callback, which may look the volume up.
  gMirror.table[index] = std::move(entry);
  ++gMirror.count;
  gMirror.tableChanged = true;
  if (active) {
    SetMirrorState(added, kMirrorStateActive, 0);
  } else {
    // Begins the sync at once. If that fails, the entry remains in the failed state and the index
    // is still returned.
    SetMirrorState(added, kMirrorStateFullSync, kMirrorSubRequested);
  }
  return index;
}

void SetMirrorVolume(MirrorVolState* entry, uint16_t mirrorVolume) {
  if (entry->mirrorVolume == mirrorVolume) return;
  // A step or walk in progress goes on using the old mirror volume until it stops. ApplyDeferred
  // then calls this function again with the new one.
  if (EntryInUse(entry)) {
    AbortMirrorSync(entry);
    entry->abort = 1;  // also a step of an active or paused mirror stops at its next check
    entry->deferredMirrorVolume = mirrorVolume;
    entry->deferredRemoval = 0;
    return;
  }
  entry->deferredMirrorVolume = 0;
  entry->deferredRemoval = 0;
  entry->abort = 0;
  entry->mirrorVolume = mirrorVolume;
  gMirror.tableChanged = true;
  // The queued items hold paths on the old mirror volume.
  DiscardQueues(entry);
  entry->errorCount = 0;
  RequestFullSync(entry);  // the new mirror needs a pass of its own
}

void RemoveMirror(MirrorVolState* entry) {
  if (EntryInUse(entry)) {
    AbortMirrorSync(entry);
    entry->abort = 1;
    entry->deferredMirrorVolume = 0;
    entry->deferredRemoval = 1;
    return;
  }
  const uint32_t index = MirrorIndexOf(entry);
  if (index == kMirrorNoEntry) return;
  entry->mirrorVolume = 0;
  entry->errorCount = 0;
  // Announced while the entry is still in the table, so a listener can look the volume up.
  SetMirrorState(entry, kMirrorStateNone, 0);
  DiscardQueues(entry);
  // Closes the gap by moving later entries down. Removing index 1 of 3 moves entry 2 into slot 1,
  // which destroys the removed entry there, and slot 2 is then empty. When the last entry is
  // removed the loop does not run and reset destroys it.
  for (uint32_t i = index; i + 1 < gMirror.count; ++i) gMirror.table[i] = std::move(gMirror.table[i + 1]);
  --gMirror.count;
  gMirror.table[gMirror.count].reset();  // frees the entry
  gMirror.tableChanged = true;
}

void MarkMirrorBusy(MirrorVolState* entry) {
  // A stop request is meant for work already running, so a new step starts without it.
  entry->abort = 0;
  entry->busy = 1;
}

void ClearMirrorBusy(MirrorVolState* entry) {
  entry->busy = 0;
  // May free the entry or start a new full sync, so callers must look the volume up again
  // afterwards. If a tree walk is still running, the change waits for EndMirrorTreeWalk.
  ApplyDeferred(entry);
}

void EndMirrorTreeWalk(MirrorVolState* entry) {
  // The entry may be gone after the call that follows, as with ClearMirrorBusy.
  if (entry->treeWalks > 0) --entry->treeWalks;
  ApplyDeferred(entry);
}

// ---- Commands ----

KLErr MirrorControl(uint16_t volume, uint32_t command) {
  if (!GetMirroringOn()) return kKLErrAccessDenied;
  // Volume 0 addresses the whole table.
  if (volume != 0) {
    MirrorVolState* entry = MirrorEntryOfVolume(volume);
    if (entry == nullptr) return kKLErrFileNotFound;
    return ControlOne(entry, command);
  }
  KLErr first = kNoErr;
  for (uint32_t i = 0; i < gMirror.count; ++i) {
    const KLErr e = ControlOne(gMirror.table[i].get(), command);
    // With a command to the whole table, mirrors in an unsuitable state are expected to refuse a
    // pause or continue, so those refusals are not reported. For other commands the first error is
    // kept and the loop still goes on.
    if (!e.ok() && command != kMirrorPause && command != kMirrorContinue && first.ok()) first = e;
  }
  return first;
}

KLErr SetVolumeMirror(uint16_t volume, uint16_t mirrorVolume) {
  if (!GetMirroringOn()) return kKLErrAccessDenied;
  MirrorVolState* entry = MirrorEntryOfVolume(volume);
  if (entry == nullptr) {
    if (mirrorVolume == 0) return kNoErr;  // nothing to remove
    if (AddMirror(volume, mirrorVolume, false) == kMirrorNoEntry) return kKLErrFileLimit;
  } else {
    if (entry->mirrorVolume == mirrorVolume) return kNoErr;
    // A mirror volume of 0 asks for removal. Removal and change are both deferred while the entry
    // is in use, so the old mirror volume may still be set when this function returns.
    if (mirrorVolume == 0) {
      RemoveMirror(entry);
    } else {
      SetMirrorVolume(entry, mirrorVolume);
    }
  }
  CloseMirrorCopiesOfVolume(volume);
  return SaveMirrorConfig();
}

void GetMirrorStatus(uint16_t volume, MirrorStatus* status) {
  if (status == nullptr) return;
  *status = MirrorStatus{};
  status->volume = volume;
  const MirrorVolState* entry = MirrorEntryOfVolume(volume);
  if (entry == nullptr) return;
  status->mirrorVolume = entry->mirrorVolume;
  status->state = entry->state;
  status->subState = entry->subState;
  // Added in 64 bits, since two 32-bit counts could overflow.
  const uint64_t total = uint64_t{entry->full.total} + entry->incremental.total;
  const uint64_t waiting = uint64_t{entry->full.waiting} + entry->incremental.waiting;
  // With 300 full items of which 60 wait and 100 incremental of which 20 wait, (400 - 80) * 100 /
  // 400 gives 80. The guards prevent a division by zero and a negative difference; in those cases
  // the figure stays as cleared above.
  if (total != 0 && waiting <= total) status->percentDone = static_cast<uint16_t>((total - waiting) * 100 / total);
}

uint16_t VolumeForMirrorVolume(uint16_t mirrorVolume) {
  const MirrorVolState* entry = MirrorEntry(FindMirrorByMirrorVolume(mirrorVolume));
  return entry != nullptr ? entry->volume : 0;
}

KLErr GetMirrorRootPath(uint16_t volume, uint16_t mirrorVolume, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrProgram;
  // Emptied first, so the buffer holds a valid string on the error returns that follow.
  buffer[0] = 0;
  if (!GetMirroringOn() || mirrorVolume == 0) return kMirrorErrNotMirrored;
  char path[kKLPathMax + 1];
  if (!FIDToPath(path, sizeof path, mirrorVolume, kFIDRoot, nullptr).ok()) return kKLErrFileNotFound;
  KLPathFixDrive(path);
  const char* po = GetPostOfficeName();
  // The 5 covers four hex digits and the terminating zero. The separator that KLPathAppend may add
  // is covered by the length test after the append.
  if (size < std::strlen(path) + 5 + std::strlen(po)) return kKLErrBadPath;
  char name[kKLPathMax + 1];
  // The volume number keeps the trees of several volumes apart on one mirror volume. Post office
  // MAIN and volume 0x1A give the folder MAIN001A.
  KLsnprintf(name, sizeof name, "%s%04.4lX", po, static_cast<uint32_t>(volume));
  if (KLPathAppend(path, name) == nullptr || std::strlen(path) >= size) return kKLErrFileNotFound;
  std::strcpy(buffer, path);
  return kNoErr;
}

// ---- Exclusions ----

KLErr AddMirrorExclusion(uint16_t volume, uint32_t fid) {
  // A duplicate is refused, so each pair occupies one slot of the fixed array.
  if (IsMirrorExcluded(volume, fid)) return kKLErrFileExists;
  if (gMirror.exclusionCount >= kMirrorExclusionMax) return kKLErrFileLimit;
  gMirror.exclusions[gMirror.exclusionCount++] = MirrorExclusion{volume, fid};
  return kNoErr;
}

bool IsMirrorExcluded(uint16_t volume, uint32_t fid) {
  for (uint32_t i = 0; i < gMirror.exclusionCount; ++i) {
    // Matches the folder itself and not those below it. The subtree stays out because ListFolder
    // turns back at an excluded folder.
    if (gMirror.exclusions[i].volume == volume && gMirror.exclusions[i].fid == fid) return true;
  }
  return false;
}

// ---- Reports ----

void DumpMirrorQueues(uint16_t volume, int full, int incremental) {
  if (!GetMirroringOn()) return;
  MirrorReadDebug();
  if (volume != 0) {
    MirrorVolState* entry = MirrorEntryOfVolume(volume);
    if (entry != nullptr) DumpEntryQueues(entry, full, incremental);
    return;
  }
  for (uint32_t i = 0; i < gMirror.count; ++i) DumpEntryQueues(gMirror.table[i].get(), full, incremental);
}

KLErr MirrorPostOfficePath(uint16_t volume, char* buffer, size_t size) {
  return FIDToPath(buffer, size, volume, kFIDPostOffice, nullptr);
}

void MirrorUnknownPath(char* buffer, size_t size, int32_t code) {
  // Gives log messages a text in place of a path that could not be found, so callers can go on
  // after a failed lookup.
  KLsnprintf(buffer, size, "<Unknown(%u)>", static_cast<uint32_t>(code));
}

void LogMirrors() {
  for (uint32_t i = 0; i < gMirror.count; ++i) {
    const MirrorVolState* entry = gMirror.table[i].get();
    char path[kKLPathMax + 1];
    // A volume whose post-office path is unknown is left out. The check comes before the first
    // print because the line is written in two parts, and the second part ends it.
    if (!MirrorPostOfficePath(entry->volume, path, sizeof path).ok()) continue;
    KLConsolePrintf("Mirroring %s", LogPath(path).c_str());
    char root[kMirrorPathRoom];
    const KLErr e = GetMirrorRootPath(entry->volume, entry->mirrorVolume, root, sizeof root);
    if (e.ok()) {
      KLConsolePrintf(" to %s\n", LogPath(root).c_str());
    } else {
      KLConsolePrintf(" [Error %u getting mirror path.]\n", static_cast<uint32_t>(e.code()));
    }
  }
}

void SetMirrorStateCallback(MirrorStateCallback callback) { gMirror.callback = callback; }

void MirrorInstallHooks() {
  FIDMirrorHooks hooks{};
  hooks.mayRelocate = MayRelocate;
  hooks.loadConfig = LoadConfigHook;
  hooks.mirrorRoot = MirrorRootHook;
  // Gives the FID system these functions to call, so it can ask about mirrors without a direct
  // call into the table.
  FIDSetMirrorHooks(hooks);
}

// Assigning an empty module destroys the entries and also drops the exclusions, the callback and
// the debug settings. Nothing is saved and EntryInUse is not asked, so no step or tree walk may
// still be running.
void MirrorShutdown() { gMirror = MirrorModule{}; }
