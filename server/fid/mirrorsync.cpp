// Bringing a volume's mirror into step: the full synchronisation (clean the mirror, list the
// post-office tree into the full queue, copy it a batch per step, catch up the incremental
// queue) and the catching up after a pause, in bounded steps run by RunMirrorSync; the
// handling of a step's errors.
//
// Steps run in the server's cooperative tasks and yield inside every folder walk, so file
// operations of other tasks interleave with them. Recursive walks keep their per-folder
// objects on the heap: a task's stack is small.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorfile.h"
#include "server/fid/mirrorstate.h"
#include "server/log/srvlog.h"

namespace {

// Upper bound for one step's batch, so a long queue is worked over many calls of RunMirrorSync and
// not in one long stretch.
constexpr uint32_t kBatchMax = 32;
constexpr uint32_t kWalkWaitTicks = 30;

using FolderPtr = std::unique_ptr<CFolderFile, KLObjectDeleter>;
using DiskPtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

int32_t Trace() { return GetMirrorTrace(); }
// The walks refuse a depth greater than this value and start counting at 1, so a configured limit
// of 10 lets depths 1 to 12 through and stops at 13.
uint32_t DepthLimit() { return GetMirrorDepthLimit() + 2; }

// Yields before the next entry of a walk; 4109 when the step was asked to stop.
KLErr YieldStep(const MirrorVolState* entry) {
  // The flag is read after the yield because other tasks set it while this one gives way. A walk
  // therefore learns of a stop request before it touches the next entry.
  KLTaskYield();
  return entry->abort ? KLErr(kKLErrCanceled) : KLErr(kNoErr);
}

// Holds the listing back while partial tree walks of the volume run, since they add to the same
// full queue. If the task cannot switch, the loop ends with walks still counted: sleeping could
// not let them finish.
void WaitForTreeWalks(const MirrorVolState* entry) {
  while (entry->treeWalks != 0 && KLTaskCanSwitch()) KLTaskSleep(kWalkWaitTicks, 0);
}

struct DirItem {
  std::string name;
  bool folder;
};

// The entries of a folder (no "." or ".."); 0 also for an empty folder.
KLErr ListEntries(CKLFile* folder, std::vector<DirItem>* out) {
  // The entries are gathered into a vector and the search is closed before the caller acts on
  // them. Callers yield and delete while they go through the list, so it is a snapshot and an
  // entry may be gone by the time its turn comes.
  KLDirEntry entry;
  KLErr e = folder->FindFirst(&entry, 0);
  while (e.ok()) {
    out->push_back(DirItem{entry.name, (entry.attributes & kKLAttrFolder) != 0});
    e = folder->FindNext(&entry);
  }
  (void)folder->FindClose();
  // The loop ends on a code other than success. End of file is the normal end; another code is a
  // real failure, and the vector may then hold part of the folder.
  return e.code() == kKLErrEndOfFile ? KLErr(kNoErr) : e;
}

// A plain disk file on a path of the mirror, marked no-mirror. 4108 when out of memory.
DiskPtr DiskFileAt(const std::string& path, KLErr* e) {
  // When setting the path fails, the object is still returned along with the code in *e. The move
  // in WorkItem depends on this: it looks at the folder of a target that was not found.
  DiskPtr file(KLNewDiskFile());
  if (!file) {
    *e = kKLErrFileMemory;
    return file;
  }
  file->SetNoMirror(1);
  *e = file->SetPathC(path.c_str());
  return file;
}

// Both callers turn the refusal into success after this warning, so a folder that cannot be
// removed does not end the cleaning.
void LogRemoveRefused(const std::string& path) {
  KLLogf(0, 0, "Warning: Could not remove mirror folder:");
  KLLogf(kKLErrAccessDenied, 1, "  %s ", path.c_str());
}

// Deletes everything under a folder of the mirror (depth counted from 1 at the start).
KLErr DeleteTree(const MirrorVolState* entry, const std::string& path, uint32_t depth) {
  // Empties the folder but leaves the folder itself in place; the caller deletes it. Recursion
  // passes depth + 1, so a tree nested too deeply ends with an error and not with an exhausted
  // stack.
  if (depth > DepthLimit()) {
    LogError("Max depth exceeded deleting folders before resync.", kKLErrFileLimit);
    return kKLErrFileLimit;
  }
  KLErr e;
  DiskPtr folder = DiskFileAt(path, &e);
  // A folder that does not exist counts as emptied.
  if (!e.ok()) return e.code() == kKLErrFileNotFound ? KLErr(kNoErr) : e;
  std::vector<DirItem> items;
  KL_TRY(ListEntries(folder.get(), &items));
  for (const DirItem& item : items) {
    KL_TRY(YieldStep(entry));
    const std::string child = path + "\\" + item.name;
    DiskPtr file = DiskFileAt(child, &e);
    if (e.ok() && item.folder) {
      e = DeleteTree(entry, child, depth + 1);
      if (e.ok()) e = file->DeleteFolder();
      // The refusal can come from DeleteFolder or from an entry deeper down that ended the walk of
      // this child. In both cases the child is reported and left, and the walk goes on with its
      // siblings.
      if (e.code() == kKLErrAccessDenied) {
        LogRemoveRefused(child);
        e = kNoErr;
      }
    } else if (e.ok()) {
      e = file->DeleteFile();
    }
    if (e.code() == kKLErrFileNotFound) e = kNoErr;  // gone already
    if (!e.ok()) return e;
  }
  return kNoErr;
}

// ---- Listing ----

// Lists a folder into the full queue: a Sync item for the folder and one per file, unless
// the folder was listed in this pass already; subfolders with recurse.
KLErr ListFolder(uint32_t pass, MirrorVolState* entry, CFolderFile* folder, uint32_t depth, int recurse) {
  if (depth > DepthLimit()) {
    LogError("Max depth exceeded adding mirror sync folder.", kKLErrFileLimit);
    return kKLErrFileLimit;
  }
  // The walk needs FID and pass information, so an object that is not of the folder-file kind is
  // turned away before its calls are used.
  if ((folder->GetKindFlags() & kKindFolderFile) == 0) return kKLErrProgram;
  folder->SetNoMirror(1);
  // The pass stamped on the folder when it was last listed. Comparing it with the current pass
  // tells whether its items are in the queue already.
  const uint32_t folderPass = folder->GetFolderPass();
  char path[kMirrorPathRoom];
  KL_TRY(folder->GetFullPath(path, sizeof path));
  uint16_t volume = 0;
  uint32_t fid = 0;
  KL_TRY(folder->GetFID(&volume, &fid, nullptr));
  // Returning here leaves out the folder, its files and everything below it, because the entries
  // are not read at all. CreateExcludedFolders later makes the bare folder on the mirror.
  if (IsMirrorExcluded(volume, fid)) {
    if (Trace() > 1) KLConsolePrintf("Mirror scan: [EXCLUDE] %s\n", LogPath(path).c_str());
    return kNoErr;
  }
  // Skipping concerns the folder's own item and its files. Subfolders are still visited with
  // recurse, because an earlier walk without recursion may have stamped this folder and not gone
  // below it.
  const bool skip = folderPass == pass;
  if (Trace() > 1) KLConsolePrintf("Mirror scan: [%s] %s\n", skip ? "SKIP" : "ADD", LogPath(path).c_str());
  char mirrorPath[kMirrorPathRoom] = {};
  if (!skip) {
    KL_TRY(folder->ComputeMirrorPath(mirrorPath, sizeof mirrorPath));
    KL_TRY(AddItem(entry, kMirrorOpSync, false, fid, nullptr, nullptr, mirrorPath));
    // The stamp is set before the entry loop, which yields. Another walk that reaches this folder
    // in the meantime sees it as listed and does not queue the same files twice. A failed AddItem
    // leaves the folder unstamped.
    folder->SetFolderPass(pass);
  }
  std::vector<DirItem> items;
  KL_TRY(ListEntries(folder, &items));
  for (const DirItem& item : items) {
    KL_TRY(YieldStep(entry));
    if (item.folder) {
      FolderPtr child(NewFolderFile());
      if (!child) return kKLErrFileMemory;
      KLErr e = child->CopySpecFrom(folder);
      if (e.ok()) e = child->EnterSubfolder(item.name.c_str());
      // The folder went away between the snapshot and this visit; there is nothing to mirror, so
      // the walk goes on.
      if (e.code() == kKLErrFileNotFound) continue;
      if (!e.ok()) return e;
      if (recurse) KL_TRY(ListFolder(pass, entry, child.get(), depth + 1, 1));
    } else if (!skip) {
      // The queue item carries the name as a length-prefixed string, while the path below is built
      // from the C string.
      unsigned char name[32];
      KLCToPStrN(name, item.name.c_str(), kKLNameMax);
      char filePath[kMirrorPathRoom];
      // Counts the backslash and, through >=, the terminating zero. With a room of 256 and a
      // mirror path of 200 characters, a name of 54 fits (255 and the zero) and one of 55 is
      // refused. Refusing avoids a shortened path that would name a different file.
      if (mirrorPath[0] == 0 || std::strlen(mirrorPath) + 1 + item.name.size() >= sizeof filePath) {
        return kKLErrBadPath;
      }
      KLsnprintf(filePath, sizeof filePath, "%s\\%s", mirrorPath, item.name.c_str());
      KL_TRY(AddItem(entry, kMirrorOpSync, false, fid, name, nullptr, filePath));
    }
  }
  return kNoErr;
}

// Ends the climb towards the root. A folder without a record or without a parent counts as top
// too, so the callers do not ask for a parent that cannot be found.
bool IsTopFolder(CFolderFile* folder) {
  const FIDRecord* record = folder->CurrentRecord();
  if (record == nullptr || record->parent == nullptr || record->fid == kFIDRoot) return true;
  // Nothing above the post-office folder is mirrored.
  return record->vol != nullptr && record == FIDPostOfficeFolder(record->vol);
}

// Lists every folder from the post-office folder down to `folder`, without recursion.
KLErr ListParents(uint32_t pass, MirrorVolState* entry, CFolderFile* folder, uint32_t depth) {
  // Here depth counts steps upwards. The recursion comes before the listing, so the highest folder
  // is queued first: for A\B below the post-office folder the order is post office, A, B. Parents
  // already stamped in this pass add nothing.
  if (depth > DepthLimit()) {
    LogError("Max depth exceeded adding mirror sync folder.", kKLErrFileLimit);
    return kKLErrFileLimit;
  }
  if (!IsTopFolder(folder)) {
    FolderPtr parent(NewFolderFile());
    if (!parent) return kKLErrFileMemory;
    KL_TRY(parent->CopySpecFrom(folder));
    parent->SetNoMirror(1);
    KL_TRY(parent->SetToParentFolder());
    KL_TRY(ListParents(pass, entry, parent.get(), depth + 1));
  }
  // Depth starts again at 1 because ListFolder counts downwards, and recurse is 0 so that siblings
  // of the wanted branch stay out of the queue.
  return ListFolder(pass, entry, folder, 1, 0);
}

// ---- Phases of a full sync ----

// Removes the old mirror tree. A mirror volume whose root cannot be found ends the step with
// its code; a failure to remove fails the mirror.
KLErr CleanMirror(MirrorVolState* entry) {
  // The state is set before the work starts. A sync that is cut short here is found in the
  // cleaning stage by the next MirrorStep, which cleans and lists again.
  SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubCleaning);
  CloseMirrorCopiesOfVolume(entry->volume);
  char root[kKLPathMax + 1];
  // The path itself is not used; the call tests whether the mirror volume can be reached. Its
  // error goes back to MirrorStep and counts as a retry, whereas a failed removal below puts the
  // mirror into the failed state and returns success.
  KL_TRY(FIDToPath(root, sizeof root, entry->mirrorVolume, kFIDRoot, nullptr));
  if (!RemoveMirrorTree(entry, false).ok()) FailMirror(entry);
  return kNoErr;
}

void BuildFullList(MirrorVolState* entry) {
  // Walks begun earlier are let finish before the state says that the listing is under way.
  WaitForTreeWalks(entry);
  SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubListing);
  char office[kKLPathMax + 1];
  KLErr e = MirrorPostOfficePath(entry->volume, office, sizeof office);
  FolderPtr folder;
  if (e.ok()) {
    LogPrintf("Mirror: Building full sync list for %s ...", LogPath(office).c_str());
    folder.reset(NewFolderFile());
    if (!folder) e = kKLErrFileMemory;
  }
  if (e.ok()) e = folder->IByFID(entry->volume, kFIDPostOffice, nullptr);
  if (e.ok()) {
    FIDVolume* vol = FIDFindVolume(entry->volume);
    e = ListFolder(vol != nullptr ? vol->volumePass : 0, entry, folder.get(), 1, 1);
  }
  // A partial walk started during the listing may still be adding items to the full queue. Waiting
  // here means the list is not declared complete before those items are in.
  WaitForTreeWalks(entry);
  if (!e.ok()) {
    LogError("Error building mirror resync list.", e.code());
    FailMirror(entry);
  } else if (entry->state == kMirrorStateFullSync && entry->subState == kMirrorSubListing) {
    SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubListed);
  } else {
    FailMirror(entry);  // the sync was changed under the listing
  }
}

// ---- Working the queues ----

void LogResync(const MirrorItem& item, const char* source) {
  // Sync items fall to the default and print nothing, although CopyItem passes them here as well.
  switch (item.kind) {
    case kMirrorOpCopy:
      KLConsolePrintf("Resync: Copy %s\n          to %s\n", LogPath(source).c_str(), LogPath(item.path).c_str());
      break;
    case kMirrorOpCreateDir:
      KLConsolePrintf("Resync: CreateDir %s %s\n", LogPath(item.path).c_str(), LogSafePStr(item.name).c_str());
      break;
    case kMirrorOpDelete:
      KLConsolePrintf("Resync: Delete %s\n", LogPath(item.path).c_str());
      break;
    case kMirrorOpMove:
      KLConsolePrintf("Resync: Move %s\n          to %s\n", LogPath(item.path).c_str(),
                      LogPath(item.newPath).c_str());
      break;
    default:
      break;
  }
}

// Copies the file (or makes the folder) [volume:fid] with a name onto a mirror path.
KLErr CopyItem(const MirrorVolState* entry, const MirrorItem& item, bool incremental, char* source) {
  // The source is looked up by FID when the item is worked and not by a path stored when it was
  // queued, so a folder that has moved since is still found. An item without a name stands for the
  // folder itself.
  FolderPtr file(NewFolderFile());
  if (!file) return kKLErrFileMemory;
  KL_TRY(file->IByFID(entry->volume, item.fid, item.name));
  (void)file->GetFullPath(source, kMirrorPathRoom);
  if (incremental && Trace() > 2) LogResync(item, source);
  file->SetNoMirror(1);
  return file->CopyToMirror(item.path, 1);
}

KLErr WorkItem(const MirrorVolState* entry, const MirrorItem& item, bool incremental, char* source) {
  // Gives the caller a path to report before anything can fail. CopyItem replaces it with the real
  // source path once the file has been found.
  std::strcpy(source, item.path);
  if (item.kind == kMirrorOpSync || item.kind == kMirrorOpCopy) return CopyItem(entry, item, incremental, source);
  if (incremental && Trace() > 2) LogResync(item, source);
  KLErr e;
  switch (item.kind) {
    case kMirrorOpCreateDir: {
      DiskPtr folder = DiskFileAt(item.path, &e);
      if (!e.ok()) return e;
      if (item.name[0] != 0) {
        // With a separate name in the item, the path part has to resolve to a folder; otherwise
        // the new folder's name would overwrite a file name.
        if (folder->name()[0] != 0) return kKLErrProgram;  // the path must be a folder
        KL_TRY(folder->SetNameP(item.name, 0));
      }
      e = folder->CreateFolder();
      // A folder that exists already is what the item asked for, so working the item again does no
      // harm.
      return e.code() == kKLErrFileExists ? KLErr(kNoErr) : e;
    }
    case kMirrorOpDelete: {
      DiskPtr target = DiskFileAt(item.path, &e);
      if (!e.ok()) return e;
      // An empty name means that the path denotes a folder. A target that is missing comes back as
      // not found, which RunMirrorQueue accepts.
      return target->name()[0] == 0 ? target->DeleteFolder() : target->DeleteFile();
    }
    case kMirrorOpMove: {
      DiskPtr from = DiskFileAt(item.path, &e);
      if (!e.ok() || !from->Exists()) return kNoErr;  // nothing to move
      DiskPtr to = DiskFileAt(item.newPath, &e);
      if (e.ok() && to->Exists()) return kNoErr;  // there already
      // A missing target is the normal case for a move. It is enough that the object exists and
      // its folder part was resolved, so the code is cleared and the move goes ahead.
      if (e.code() == kKLErrFileNotFound && to && to->folder()[0] != 0) e = kNoErr;
      if (e.ok()) e = from->Move(to.get(), nullptr);
      return e.code() == kKLErrFileExists ? KLErr(kNoErr) : e;
    }
    default:
      return kKLErrNotImplemented;
  }
}

// Works a batch of a queue: about a hundredth of its items, at least 1, at most 32.
KLErr RunMirrorQueue(MirrorVolState* entry, bool incremental, bool* moreWork) {
  // The reference stays valid while items yield: MirrorStep has marked the entry busy, and removal
  // of a busy entry is deferred.
  MirrorQueue& queue = incremental ? entry->incremental : entry->full;
  // Worked through: 40 items in total give 0, raised to 1; 1200 give 12; 5000 give 50, cut to 32.
  // With 1200 in total but 5 waiting the batch is 5, and an empty queue gives 0, so the loop does
  // not run.
  uint32_t batch = queue.total / 100;
  if (batch < 1) batch = 1;
  if (batch > queue.waiting) batch = queue.waiting;
  if (batch > kBatchMax) batch = kBatchMax;
  for (uint32_t i = 0; i < batch; ++i) {
    // Checked again before each item, since another task may have asked for a stop while the last
    // one was copied.
    if (entry->abort) return kKLErrCanceled;
    // The item has left the queue before it is worked and is not put back on failure. The loss is
    // made good by the new full sync that MirrorHandleError requests.
    std::unique_ptr<MirrorItem> item = TakeItem(entry, incremental);
    if (!item) break;
    char source[kMirrorPathRoom];
    const KLErr e = WorkItem(entry, *item, incremental, source);
    if (e.ok() || e.code() == kKLErrFileNotFound) continue;  // a source that is gone is dropped
    KLLogf(e.code(), 0, "Mirror");
    KLLogf(e.code(), 1, "Mirror file: %s", source);
    return e;
  }
  // The flag is raised but not lowered here, so an earlier reason for more work survives;
  // RunMirrorSync starts it at false.
  if (queue.waiting > 0 && moreWork != nullptr) *moreWork = true;
  return kNoErr;
}

// Makes the folders that ListFolder left out. Failures are passed over one by one, so a missing
// excluded folder does not hold up the sync.
void CreateExcludedFolders(MirrorVolState* entry) {
  const MirrorModule& m = MirrorState();
  for (uint32_t i = 0; i < m.exclusionCount; ++i) {
    if (m.exclusions[i].volume != entry->volume) continue;
    FolderPtr folder(NewFolderFile());
    if (!folder || !folder->IByFID(entry->volume, m.exclusions[i].fid, nullptr).ok()) continue;
    folder->SetNoMirror(1);
    char path[kMirrorPathRoom];
    if (folder->ComputeMirrorPath(path, sizeof path).ok()) (void)folder->CopyToMirror(path, 0);
  }
}

// Shared by the last stage of a full sync and by the continuing after a pause. A call works one
// batch; the mirror becomes active in the call that finds the queue empty after its batch.
KLErr CatchUp(MirrorVolState* entry, bool* moreWork) {
  MirrorQueue& queue = entry->incremental;
  // Both counts agree as long as no item has been taken, so the message marks the start and not
  // each batch.
  if (queue.waiting == queue.total && queue.waiting > 0) {
    LogPrintf("Mirror: Beginning incremental sync of %lu item(s) ...", queue.waiting);
  }
  KL_TRY(RunMirrorQueue(entry, true, moreWork));
  if (queue.waiting != 0) return kNoErr;
  if (queue.total > 0) LogPrintf("Mirror: Incremental sync of %lu item(s) complete.", queue.total);
  // Clearing the totals ends the progress figure of GetMirrorStatus and lets the next catching up
  // be recognised as a new one.
  entry->full.total = 0;
  entry->incremental.total = 0;
  SetMirrorState(entry, kMirrorStateActive, 0);
  // BeginFullSync leaves the count alone, so errors add up over repeated attempts until a sync
  // gets through to this point.
  entry->errorCount = 0;
  LogPrintf("Mirror: Volume %04.4hX sync complete. Mirror active.", static_cast<uint32_t>(entry->volume));
  return kNoErr;
}

KLErr RunFullSync(MirrorVolState* entry, bool* moreWork) {
  MirrorQueue& queue = entry->full;
  // Reached with an empty queue once copying is done. Changes that came in during the copying are
  // in the incremental queue and are worked from here on.
  if (queue.waiting == 0) {
    SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubCatchUp);
    return CatchUp(entry, moreWork);
  }
  char office[kKLPathMax + 1];
  const KLErr known = MirrorPostOfficePath(entry->volume, office, sizeof office);
  if (!known.ok()) MirrorUnknownPath(office, sizeof office, known.code());
  if (queue.waiting == queue.total) {
    char root[kMirrorPathRoom];
    KL_TRY(GetMirrorRootPath(entry->volume, entry->mirrorVolume, root, sizeof root));
    LogPrintf("Mirror: Initializing %s from %s ...", LogPath(root).c_str(), LogPath(office).c_str());
    SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubCopying);
    LogPrintf("Mirror: Synchronizing %lu item(s) from %s ...", queue.total, LogPath(office).c_str());
    const int32_t dump = MirrorState().dumpMirror;
    // The bits are independent: 2 dumps the full queue, 1 the incremental one, and 3 both.
    if (dump != 0) DumpEntryQueues(entry, dump & 2, dump & 1);
  }
  SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubCopying);
  KL_TRY(RunMirrorQueue(entry, false, moreWork));
  if (queue.waiting == 0) {
    // Comes after the last full item and before the catching up.
    CreateExcludedFolders(entry);
    if (moreWork != nullptr) *moreWork = true;  // the catching up comes next
  }
  return kNoErr;
}

KLErr MirrorStep(MirrorVolState* entry, bool* moreWork) {
  // Kept apart from the entry because ClearMirrorBusy may free the entry when a removal was
  // deferred.
  const uint16_t volume = entry->volume;
  // The fourth counted error makes the count 4, and the next step gives up. FailMirror resets the
  // count and leaves a state that neither branch below handles, so the rest of the step does no
  // syncing.
  if (entry->errorCount > 3) {
    LogPrintf("Mirror: Volume %04.4hX mirror has failed.  Retry limit exceeded.", static_cast<uint32_t>(volume));
    FailMirror(entry);
  }
  // From here to ClearMirrorBusy, removal of the entry and a change of its mirror volume are
  // deferred. The call also drops a stop request left over from before the step.
  MarkMirrorBusy(entry);
  KLErr e = kNoErr;
  if (entry->state == kMirrorStateFullSync) {
    // The comparison relies on the stages after the listing having values from kMirrorSubListed
    // upwards. Cleaning is tested by itself, so an interrupted cleaning is not taken for a
    // finished list.
    if (entry->subState >= kMirrorSubListed && entry->subState != kMirrorSubCleaning) {
      e = RunFullSync(entry, moreWork);
    } else {
      // Requested, or a beginning that was cut short: clean and list again.
      e = CleanMirror(entry);
      // CleanMirror also returns success after it has failed the mirror, and its deletions yield
      // to other tasks. The list is therefore built only if the state is still the one set at the
      // start of the cleaning.
      if (e.ok() && entry->state == kMirrorStateFullSync && entry->subState == kMirrorSubCleaning) {
        BuildFullList(entry);
      }
      if (moreWork != nullptr) *moreWork = true;
    }
  } else if (entry->state == kMirrorStateContinuing) {
    if (entry->incremental.waiting == entry->incremental.total) {
      char office[kKLPathMax + 1];
      const KLErr known = MirrorPostOfficePath(volume, office, sizeof office);
      if (!known.ok()) MirrorUnknownPath(office, sizeof office, known.code());
      LogPrintf("Mirror: Continuing mirror for %s", LogPath(office).c_str());
    }
    e = CatchUp(entry, moreWork);
  }
  ClearMirrorBusy(entry);
  // A deferred removal may have taken the entry away.
  MirrorVolState* still = MirrorEntryOfVolume(volume);
  if (still != nullptr) {
    if (!e.ok()) MirrorHandleError(volume, e.code());
    still->abort = 0;
  }
  return e;
}

}  // namespace

void BeginFullSync(MirrorVolState* entry) {
  // Items of an earlier attempt belong to the old pass and would mix with the new list.
  DiscardQueues(entry);
  char office[kKLPathMax + 1];
  char root[kMirrorPathRoom];
  KLErr e = MirrorPostOfficePath(entry->volume, office, sizeof office);
  if (e.ok()) e = GetMirrorRootPath(entry->volume, entry->mirrorVolume, root, sizeof root);
  FIDVolume* vol = e.ok() ? FIDFindVolume(entry->volume) : nullptr;
  if (e.ok() && vol == nullptr) e = kKLErrFileNotFound;
  if (e.ok()) {
    LogPrintf("Mirror: Begin full sync from %s to %s", LogPath(office).c_str(), LogPath(root).c_str());
    // A fresh number makes the stamps of earlier passes stale without visiting the folders. If the
    // last pass was 7, the volume gets 8, and a folder stamped 7 is listed again.
    vol->volumePass = ++MirrorState().lastPass;
    return;
  }
  LogError("Error beginning full mirror resync.", e.code());
  FailMirror(entry);
}

KLErr RemoveMirrorTree(MirrorVolState* entry, bool cleaningUp) {
  char root[kMirrorPathRoom];
  KL_TRY(GetMirrorRootPath(entry->volume, entry->mirrorVolume, root, sizeof root));
  const std::string path = root;
  // No mirror folder exists yet, as on a first sync.
  if (!KLIsFolderPath(path.c_str(), 0)) return kNoErr;  // nothing to remove
  if (cleaningUp) {
    if (Trace() != 0) LogPrintf("  Cleaning up failed mirror under %s ...", LogPath(path).c_str());
  } else {
    LogPrintf("Mirror: Removing existing items under %s ...", LogPath(path).c_str());
  }
  // DeleteTree empties the folder; the folder itself is deleted below through an object of its
  // own.
  KL_TRY(DeleteTree(entry, path, 1));
  KLErr e;
  DiskPtr folder = DiskFileAt(path, &e);
  if (e.ok()) e = folder->DeleteFolder();
  if (e.code() == kKLErrAccessDenied) {
    LogRemoveRefused(path);
    e = kNoErr;
  }
  return e.code() == kKLErrFileNotFound ? KLErr(kNoErr) : e;
}

void MirrorHandleError(uint16_t volume, int32_t code) {
  MirrorVolState* entry = MirrorEntryOfVolume(volume);
  if (entry == nullptr || code == 0 || code == kMirrorErrNotMirrored) return;
  // A full disk is not retried. The mirror is failed first and its partial tree is then removed;
  // the result of that removal does not change the outcome.
  if (code == kKLErrFileWrite || code == kKLErrDiskFull) {
    LogErrorPrintf(0, code, 0, "Disk full error mirroring volume %04.4lX.  Mirror aborted.", static_cast<uint32_t>(volume));
    FailMirror(entry);
    (void)RemoveMirrorTree(entry, true);
    return;
  }
  LogErrorPrintf(0, code, 0, "Error mirroring volume %04.4lX.", static_cast<uint32_t>(volume));
  // A cancelled step comes this way too, which is how a stop during a running step leads to a new
  // full sync.
  ++entry->errorCount;
  DiscardQueues(entry);
  CloseMirrorCopiesOfVolume(volume);
  // A mirror that has already failed stays so: a late error must not start it again.
  if (entry->state != kMirrorStateFailed) RequestFullSync(entry);
}

KLErr PartialTreewalk(CFolderFile* folder, int recurse) {
  if (folder == nullptr) return kKLErrProgram;
  uint16_t volume = 0;
  KL_TRY(folder->GetFID(&volume, nullptr, nullptr));
  MirrorVolState* entry = MirrorEntryOfVolume(volume);
  if (entry == nullptr) return kNoErr;
  // Counted before the first yield, so the entry cannot be removed while the walk uses it. From
  // here on errors are collected in e and not returned at once, because EndMirrorTreeWalk must be
  // reached on every path.
  ++entry->treeWalks;
  char path[kMirrorPathRoom];
  if (Trace() != 0 && folder->GetFullPath(path, sizeof path).ok()) {
    KLConsolePrintf("Mirror: Partial subfolder treewalk for %s ...\n", LogPath(path).c_str());
  }
  const uint32_t pass = folder->GetVolumePass();
  // The walk works on copies: the caller's file keeps its own flags and location.
  FolderPtr self(NewFolderFile());
  KLErr e = self ? self->CopySpecFrom(folder) : KLErr(kKLErrFileMemory);
  if (e.ok() && self->name()[0] != 0) e = self->SetName(nullptr, 0);  // a file: its folder
  // The parents are queued ahead of the folder, so that the branch leading to it is in the list as
  // well. For a top folder there is nothing to add.
  if (e.ok() && !IsTopFolder(self.get())) {
    FolderPtr parent(NewFolderFile());
    e = parent ? parent->CopySpecFrom(self.get()) : KLErr(kKLErrFileMemory);
    if (e.ok()) parent->SetNoMirror(1);
    if (e.ok()) e = parent->SetToParentFolder();
    if (e.ok()) e = ListParents(pass, entry, parent.get(), 1);
  }
  if (e.ok()) e = ListFolder(pass, entry, self.get(), 1, recurse);
  if (!e.ok()) {
    LogError("Error building mirror resync list.", e.code());
    FailMirror(entry);
  }
  // May carry out a deferred removal, so the entry is not used after this call.
  EndMirrorTreeWalk(entry);
  return e;
}

KLErr RunMirrorSync(bool* moreWork) {
  if (!GetMirroringOn()) return kNoErr;
  if (moreWork != nullptr) *moreWork = false;
  MirrorReadDebug();
  // Entries may come and go while steps yield: each volume is looked up again.
  std::vector<uint16_t> volumes;
  // Volume numbers are copied because a removal shifts the table and frees entries; an index or a
  // pointer would not survive a yield.
  for (uint32_t i = 0; i < MirrorState().count; ++i) volumes.push_back(MirrorState().table[i]->volume);
  KLErr first = kNoErr;
  for (const uint16_t volume : volumes) {
    MirrorVolState* entry = MirrorEntryOfVolume(volume);
    if (entry == nullptr) continue;
    bool more = false;
    const KLErr e = MirrorStep(entry, &more);
    if (more && moreWork != nullptr) *moreWork = true;
    // Saved after each volume's step, whether or not it succeeded, so a state changed by an error
    // is offered for saving too.
    const KLErr saved = SaveMirrorConfig();
    // Keeps the earliest error and goes on with the other volumes. For one volume the step's error
    // takes precedence over that of the save.
    if (first.ok()) first = e.ok() ? saved : e;
  }
  return first;
}
