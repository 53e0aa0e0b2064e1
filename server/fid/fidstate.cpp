// The FID system's module state: the volumes, the record table through which file specs
// name records, unique stamps, the file objects it makes and where its files lie.

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirrorstate.h"
#include "server/kernel/klsem.h"
#include "server/log/srvlog.h"

namespace {

// Keeps the one FIDState that the FID system's sources reach through FIDModule, and a separate
// table that turns records into ids and back. A record gets its id on registration and loses it on
// removal, after which FIDRecordFromRef answers null for the old id. A volume holds records
// allocated singly and records in one loaded block, and FIDFreeRecords releases each kind in its
// own way. File places are built from the post office name below a drive or the program's folder.
// FIDShutdown blocks saving before it deletes volumes and files, then resets the state.
constexpr const char* kSourceName = "fidutil";

FIDState gState;

// The record table. An id is (generation << 24) | (slot + 1): a removed record's slot is
// reused only after every other free slot, with the next generation, so an old id stays
// stale for a long time and is never 0.
// The table outlives FIDShutdown and ResetFidState on purpose: clearing it would hand out
// ids that a record from before the reset still holds, where keeping it keeps those stale.
constexpr uint32_t kSlotBits = 24;
// Also the largest number of slots: the highest slot is kSlotMask - 1, so slot + 1 still fits in
// the low 24 bits.
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

// A free slot has a null record but keeps its generation. The generation is 8 bits wide and wraps,
// so an id's value comes round again after 256 uses of the same slot.
struct RecordSlot {
  FIDRecord* record = nullptr;
  uint8_t generation = 0;
};

std::vector<RecordSlot> gSlots;
std::deque<uint32_t> gFreeSlots;

}  // namespace

FIDState& FIDModule() { return gState; }

void FIDAssertFailed(const char* expression, int line) {
  KLConsolePrintf("Assertion failed: %s, file %s, line %d\n", expression, kSourceName, line);
}

// ---- Record table ----

void FIDRegisterRecord(FIDRecord* record) {
  uint32_t slot;
  if (!gFreeSlots.empty()) {
    slot = gFreeSlots.front();
    gFreeSlots.pop_front();
  } else if (gSlots.size() < kSlotMask) {
    slot = static_cast<uint32_t>(gSlots.size());
    gSlots.emplace_back();
  } else {
    record->ref = 0;  // the table is full: the record cannot be named by a file spec
    return;
  }
  gSlots[slot].record = record;
  // Slot 4 in generation 2 gives 0x02000005. Adding 1 to the slot keeps the id of slot 0 in
  // generation 0 from being 0, which means "no id".
  record->ref = (static_cast<uint32_t>(gSlots[slot].generation) << kSlotBits) | (slot + 1);
}

void FIDUnregisterRecord(FIDRecord* record) {
  if (record == nullptr || record->ref == 0) return;
  const uint32_t slot = (record->ref & kSlotMask) - 1;
  // The slot must still point at this very record, so a record carrying a stale id cannot free a
  // slot that now belongs to another.
  if (slot < gSlots.size() && gSlots[slot].record == record) {
    gSlots[slot].record = nullptr;
    // Ids handed out for the old record stop matching from here on, even before the slot is used
    // again.
    ++gSlots[slot].generation;
    gFreeSlots.push_back(slot);
  }
  record->ref = 0;
}

uint32_t FIDRecordRef(const FIDRecord* record) { return record != nullptr ? record->ref : 0; }

FIDRecord* FIDRecordFromRef(uint32_t ref) {
  const uint32_t index = ref & kSlotMask;
  if (index == 0 || index > gSlots.size()) return nullptr;
  const RecordSlot& s = gSlots[index - 1];
  // The null test is needed besides the generation: a freed slot already carries its next
  // generation, which no record holds yet.
  if (s.record == nullptr || (static_cast<uint32_t>(s.generation) << kSlotBits) != (ref & ~kSlotMask)) return nullptr;
  return s.record;
}

// ---- The FID index ----

const FIDIndexEntry* FIDIndexFind(const std::vector<FIDIndexEntry>& index, uint32_t fid) {
  // FIDs are given out one after another, so the index is nearly dense: a guess from the
  // distance between the ends finds most entries at once. A few guesses, then halving.
  const int64_t key = static_cast<int32_t>(fid);
  // The search range is [lo, hi). FIDs are compared as signed 32-bit values, the order of the
  // index, and widened to 64 bits so that differences and products do not overflow.
  size_t lo = 0;
  size_t hi = index.size();
  for (int guesses = 0; lo < hi; ++guesses) {
    const int64_t first = static_cast<int32_t>(index[lo].fid);
    const int64_t last = static_cast<int32_t>(index[hi - 1].fid);
    // Leaves early for a FID outside the range, and keeps every guess below between lo and hi - 1.
    if (key < first || key > last) return nullptr;
    size_t at = lo + (hi - lo) / 2;
    if (last - first == static_cast<int64_t>(hi - 1 - lo)) {
      at = lo + static_cast<size_t>(key - first);  // no gap in between: the place is known, no division
    } else if (guesses < 4 && last > first) {
      // Interpolates between the ends: for FIDs 1, 2, 4, 5, 6 and key 5 the guess is (5 - 1) * 4 /
      // (6 - 1) = 3, which is the entry itself. After four misses the midpoint is used, so an
      // uneven spread of FIDs cannot make the search linear.
      at = lo + static_cast<size_t>((key - first) * static_cast<int64_t>(hi - 1 - lo) / (last - first));
    }
    const int64_t here = static_cast<int32_t>(index[at].fid);
    if (here == key) return &index[at];
    if (here < key) {
      lo = at + 1;
    } else {
      hi = at;
    }
  }
  return nullptr;
}

// ---- Volumes and records ----

FIDVolume::FIDVolume() = default;

// The records go first because FIDFreeRecords still touches the root. The root is in neither
// record list, so its id is given up here, while its memory goes with the root member.
FIDVolume::~FIDVolume() {
  FIDFreeRecords(this);
  FIDUnregisterRecord(root.get());
  if (file != nullptr) CKLObject::Delete(file);
}

void FIDMakeRoot(FIDVolume* vol) {
  vol->root = std::make_unique<FIDRecord>();
  vol->root->fid = kFIDRoot;
  vol->root->vol = vol;
  FIDRegisterRecord(vol->root.get());
}

// Added records are separate allocations and are deleted one by one; loaded ones share the block
// in vol->loaded and are freed with it. Their ids must be given up before the block is reset,
// since that step reads each record.
void FIDFreeRecords(FIDVolume* vol) {
  for (FIDIndexEntry& e : vol->added) {
    FIDUnregisterRecord(e.record);
    delete e.record;
  }
  vol->added.clear();
  vol->addedCount = 0;
  if (vol->loaded) {
    for (const FIDIndexEntry& e : vol->index) FIDUnregisterRecord(e.record);
  }
  vol->index.clear();
  vol->loaded.reset();
  vol->loadedCount = 0;
  // The root survives, so its child pointer, the post office cache and the changed list must not
  // keep pointing at freed records.
  if (vol->root) vol->root->child = nullptr;
  vol->poFolder = nullptr;
  vol->firstChanged = vol->lastChanged = nullptr;
}

FIDVolume* FIDVolumeList() { return gState.volumes; }

// b needs no terminator, which lets length-prefixed names be compared in place. "Mail" equals the
// first 4 characters of "MAILBOX", but "Mailbox" does not, because the last test wants a to end
// there too.
bool FIDSameName(const char* a, const char* b, size_t bLength) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  size_t i = 0;
  for (; i < bLength; ++i) {
    if (a[i] == 0 || upper(a[i]) != upper(b[i])) return false;
  }
  return a[i] == 0;
}

// Callers with terminated names measure them only up to kFIDNameMax + 1, enough for an overlong
// name to be refused here. The separate codes tell an empty name, a long one and a forbidden one
// apart.
KLErr FIDCheckName(const char* name, size_t length) {
  if (name == nullptr || length == 0) return kKLErrNotADirectory;
  if (length > static_cast<size_t>(kFIDNameMax)) return kKLErrBadPath;
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return kKLErrInvalidData;
  for (size_t i = 0; i < length; ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return kKLErrInvalidData;
  }
  return kNoErr;
}

// ---- State queries ----

bool FIDNotLoaded() { return gState.notLoaded; }
int16_t FIDPrimaryDrive() { return gState.primaryDrive; }
bool FIDMasterChanged() { return gState.masterChanged; }
void FIDMarkMaster() { gState.masterChanged = true; }
int32_t FIDMultiVolume() { return gState.multiVolume; }

void SetMirrorOptions(uint32_t on, uint32_t depthLimit) {
  gState.mirroringOn = on;
  gState.depthLimit = depthLimit;
}
uint32_t GetMirroringOn() { return gState.mirroringOn; }
uint32_t GetMirrorDepthLimit() { return gState.depthLimit; }

void SetMirrorTrace(int32_t level) { gState.mirrorTrace = level; }

int32_t GetMirrorTrace() {
  // -1 means not yet read; a level set through SetMirrorTrace before the first query keeps the
  // profile from being consulted.
  if (gState.mirrorTrace == -1) gState.mirrorTrace = KLGetProfileInt("Debug", "Mirror", 0);
  return gState.mirrorTrace;
}

void FIDSetMirrorHooks(const FIDMirrorHooks& hooks) { gState.mirror = hooks; }

// ---- Debug switches ----

void FIDCheckDebug() {
  // The debug field guards both settings, so fileDebug counts as read once debug is no longer -1.
  if (gState.debug != -1) return;
  gState.debug = KLGetProfileInt("Debug", "FIDS", 0);
  gState.fileDebug = KLGetProfileInt("Debug", "Files", 0);
  if (gState.debug != 0) KLConsolePrintf("FID system debugging: %s\n", "ON");
  switch (gState.fileDebug) {
    case 1:
      KLFileTraceMask = kKLTraceOpenClose | kKLTraceIO;
      KLConsolePrintf("File system debugging: File I/O\n");
      break;
    case 4:
      KLFileTraceMask = kKLTraceDetail;
      KLConsolePrintf("File system debugging: Win32\n");
      break;
    case 5:
      KLFileTraceMask = kKLTraceOpenClose | kKLTraceIO | kKLTraceDetail;
      KLConsolePrintf("File system debugging: ALL\n");
      break;
    default:
      break;
  }
}

int32_t FIDDebugLevel() {
  FIDCheckDebug();
  return gState.debug;
}

int32_t FIDFileDebug() {
  FIDCheckDebug();
  return gState.fileDebug;
}

// ---- Stamps and file objects ----

uint32_t FIDUniqueStamp() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  // The clock counts seconds, so calls within one second, or after it was set back, continue from
  // the last stamp: three calls at second 1000 give 1000, 1001 and 1002.
  if (now <= gState.lastStamp) now = gState.lastStamp + 1;
  gState.lastStamp = now;
  return now;
}

CKLFile* FIDNewFileObject() {
  if (gState.mirroredFiles) return NewFolderFile();
  return KLNewDiskFile();
}

// ---- Places ----

namespace {

// "X:\<post office>" for a drive's root (multiple volumes on) or the program's folder.
KLErr PostOfficeFolder(int16_t drive, bool atRoot, char* folder) {
  folder[0] = 0;
  const char* po = GetPostOfficeName();
  // Without a post office name the result would be the bare drive or program folder, so this
  // counts as not found.
  if (po[0] == 0) return kKLErrFileNotFound;
  if (atRoot) {
    KL_TRY(KLDriveLetterName(drive, folder));
  } else if (KLGetAppPath(folder, kKLPathMax) <= 0) {
    return kKLErrFileNotFound;
  } else {
    KLPathCutToFolder(folder);
  }
  KLPathFixDrive(folder);
  if (KLPathAppend(folder, po) == nullptr) {
    folder[0] = 0;
    return kKLErrBadPath;
  }
  return kNoErr;
}

// With multiple volumes off, just the primary drive can be located and nothing may be created. A
// null pattern leaves the name empty, so the file object points at the folder itself.
KLErr LocateFile(CKLFile* file, int16_t drive, const char* pattern, uint16_t volumeId, bool create) {
  if (file == nullptr) return kKLErrProgram;
  if (!gState.multiVolume && drive != gState.primaryDrive) return kKLErrAccessDenied;
  if (create && !gState.multiVolume) return kKLErrAccessDenied;
  char folder[kKLPathMax + 1];
  KL_TRY(PostOfficeFolder(drive, gState.multiVolume != 0, folder));
  // On another drive the post office folder may not exist yet. One that is already there counts as
  // success, and the helper object is deleted before an error can return.
  if (create && drive != gState.primaryDrive) {
    CDiskFile* dir = KLNewDiskFile();
    if (dir == nullptr) return kKLErrFileMemory;
    KLErr e = FIDPointFile(dir, folder, "");
    if (e.ok()) {
      e = dir->CreateFolder();
      if (e.code() == kKLErrFileExists) e = kNoErr;
    }
    CKLObject::Delete(dir);
    KL_TRY(e);
  }
  char name[kKLNameMax + 1] = "";
  if (pattern != nullptr) {
    if (std::strcmp(pattern, kVolumeFilePattern) == 0) {
      // Volume id 0x2A gives "VOL-002A.FID"; other patterns are taken as the literal file name.
      std::snprintf(name, sizeof name, "VOL-%04X.FID", static_cast<unsigned>(volumeId));
    } else {
      KLStrNCopy(name, pattern, sizeof name - 1);
    }
  }
  return FIDPointFile(file, folder, name);
}

}  // namespace

KLErr FIDLocateFile(CKLFile* file, int16_t drive, const char* pattern, uint16_t volumeId) {
  return LocateFile(file, drive, pattern, volumeId, false);
}

KLErr FIDLocateFileCreate(CKLFile* file, int16_t drive, const char* pattern, uint16_t volumeId) {
  return LocateFile(file, drive, pattern, volumeId, true);
}

KLErr FIDMasterFolder(char* folder) { return PostOfficeFolder(gState.primaryDrive, gState.multiVolume != 0, folder); }

KLErr FIDPointFile(CKLFile* file, const char* folder, const char* name) {
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = name;
  return file->SetSpec(&spec);
}

void FIDFilePath(CKLFile* file, char* path) {
  path[0] = 0;
  // Cleared again on failure, so that callers never see a partly written path.
  if (file == nullptr || !file->GetFullPath(path, kKLPathMax + 1).ok()) path[0] = 0;
}

KLErr FIDReadExact(CKLFile* file, uint32_t offset, void* buffer, uint32_t count) {
  // Goes in as the length wanted and comes back as the length read, so count must fit in a signed
  // 32-bit number.
  int32_t length = static_cast<int32_t>(count);
  const KLErr e = file->ReadAt(buffer, &length, offset, 0);
  // An end of file and a short read become the same code, so a truncated file looks like bad data;
  // other errors pass through unchanged.
  if (e.code() == kKLErrEndOfFile || (e.ok() && static_cast<uint32_t>(length) != count)) return kKLErrInvalidData;
  return e;
}

KLErr FIDWriteExact(CKLFile* file, uint32_t offset, const void* buffer, uint32_t count) {
  return file->WriteAt(buffer, static_cast<int32_t>(count), offset, 0);
}

void FIDLogUnsafeName(const FIDRecord* record, const char* path) {
  char file[kKLPathMax + 1] = "";
  if (path != nullptr && path[0] != 0) {
    KLStrNCopy(file, path, kKLPathMax);
  } else if (record->vol != nullptr && record->vol->file != nullptr) {
    FIDFilePath(record->vol->file, file);
  }
  // The name is outside data: shown with every byte a log line should not hold as '?'.
  char shown[kFIDNameMax + 1];
  size_t n = 0;
  for (; n < sizeof shown - 1 && record->name[n] != 0; ++n) {
    const unsigned char c = static_cast<unsigned char>(record->name[n]);
    shown[n] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  shown[n] = 0;
  KLConsolePrintf("ERROR: FID record #%lX in %s has a name that cannot name a folder (\"%s\"); it is not used.\n",
                  record->fid, LogPath(file).c_str(), shown);
  LogErrorPrintf(0, kKLErrInvalidData, 0,
                 "FID record #%lX in %s has a name that cannot name a folder (\"%s\"); the record and the "
                 "folders below it are kept but not used",
                 static_cast<uint32_t>(record->fid), LogPath(file).c_str(), shown);
}

// ---- The end ----

void FIDShutdown() {
  FIDDisposeLock();
  // Folder files save when they go: nothing is left to save, and nothing may be.
  gState.notLoaded = true;
  gState.saving = true;
  // The list is detached before the first delete, so a volume lookup made meanwhile finds nothing
  // instead of a half-freed volume.
  FIDVolume* list = gState.volumes;
  gState.volumes = nullptr;
  while (list != nullptr) {
    FIDVolume* next = list->next;
    delete list;
    list = next;
  }
  CKLFile* master = gState.masterFile;
  gState.masterFile = nullptr;
  if (master != nullptr) CKLObject::Delete(master);
  // The hooks are carried over the reset, so the mirror layer need not set them again. Everything
  // else returns to its defaults, including debug = -1, which makes the switches be read afresh.
  const FIDMirrorHooks hooks = gState.mirror;
  gState = FIDState();
  gState.mirror = hooks;
  KLFileTraceMask = 0;
}

// ---- The FID lock's semaphore ----

bool FIDNewSemaphore(uint32_t* semaphore) {
  *semaphore = KLTaskNewSemaphore(1);
  // The semaphore starts with a count of 1, so one task at a time can hold it; an id of 0 means
  // none was made.
  return *semaphore != 0;
}

bool FIDTakeSemaphore(uint32_t semaphore) { return KLTaskGetSemaphore(semaphore, 1) != 0; }

void FIDReleaseSemaphore(uint32_t semaphore) { (void)KLTaskRelSemaphore(semaphore, 1); }

void FIDDisposeSemaphore(uint32_t* semaphore) { (void)KLTaskDisposeSemaphore(semaphore); }
