// CFolderFile: file objects addressed by FID. Every base initialiser the folder file calls
// for itself runs with the nested-operation count raised, so that the base's closing call
// of the resolve hook (SpecChanged) does nothing; every other way of setting a location
// ends in the resolve hook, which walks the path through the FID tree.

#include "server/fid/folderfile.h"

#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstrlist.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/fiderror.h"
#include "server/fid/fidstate.h"
#include "server/log/srvlog.h"

namespace {

// Longest path plus the terminating zero.
constexpr size_t kPathRoom = kKLPathMax + 1;

// Raises a folder file's nested-operation count for the life of the object.
class Nested {
 public:
  // A count and not a flag, because the guards stack up: IByNode calls itself up to the root, and
  // the hook must stay quiet until the outermost guard is gone.
  explicit Nested(uint32_t& count) : count_(count) { ++count_; }
  ~Nested() { --count_; }
  // A copy would lower the count a second time for a single raise.
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  uint32_t& count_;
};

bool FileTraceOn() { return (FIDFileDebug() & 1) != 0; }

// A record without a parent counts as a root whatever its FID, so walks up the tree end there.
bool IsRootRecord(const FIDRecord* r) { return r->fid == kFIDRoot || r->parent == nullptr; }

// The path of a record: "X:\" for a volume root, else the parent's path, a separator and
// the name. 4103 when it does not fit `size`, 4118 for a drive outside A-Z.
KLErr RecordPath(const FIDRecord* record, char* out, size_t size) {
  // The path is built in a local buffer and copied out only when whole, so out is an empty string
  // on failure.
  out[0] = 0;
  // Filled from the record upwards and read backwards. For D:\A\B it holds B, then A; the second
  // loop appends A first and B after it.
  const FIDRecord* chain[kPathRoom];
  size_t depth = 0;
  const FIDRecord* r = record;
  for (; r != nullptr && !IsRootRecord(r); r = r->parent) {
    // The bound also ends the walk should the parent links ever form a loop.
    if (depth == kPathRoom) return kKLErrBadPath;  // no such path fits
    if (r->flags & kFIDUnsafeName) return kKLErrInvalidData;
    chain[depth++] = r;
  }
  if (r == nullptr || r->vol == nullptr || r->vol->drive < 0 || r->vol->drive > 25) return kKLErrInvalidData;
  char path[kPathRoom];
  path[0] = static_cast<char>('A' + r->vol->drive);
  path[1] = ':';
  path[2] = '\\';
  path[3] = 0;
  while (depth > 0) {
    if (KLPathAppend(path, chain[--depth]->name) == nullptr) return kKLErrBadPath;
  }
  // size includes the terminating zero, so the six characters of D:\A\B need a size of at least 7.
  if (std::strlen(path) >= size) return kKLErrBadPath;
  std::strcpy(out, path);
  return kNoErr;
}

void LogFolderError(const char* heading, const FIDRecord* record, const char* name, KLErr code) {
  KLConsolePrintf("%s [%04hX:%08lX, \"%s\"] - (%d) %s\n", heading, record->vol != nullptr ? record->vol->volId : 0,
                  record->fid, LogSafeText(name).c_str(), code.code(), FileErrorName(code));
  // RecordPath leaves an empty string on failure, so the line can be printed even when no path can
  // be built.
  char path[kPathRoom];
  (void)RecordPath(record, path, sizeof path);
  KLConsolePrintf("         Path was %s\n", LogPath(path).c_str());
}

// References that stand for something other than an ordinary folder. IByFID uses this to leave out
// its unknown-folder warning for them.
bool ReservedReference(uint16_t volume, uint32_t fid) {
  return volume == kFIDNoVolume || volume == kFIDVolumeBase || fid == kFIDNone || fid == kFIDPostOffice ||
         fid == kFIDRoot;
}

}  // namespace

// ---- Construction ----

CFolderFile::CFolderFile() = default;

CFolderFile::~CFolderFile() { FIDSaveIfIdle(); }

CFolderFile* NewFolderFile() { return new (std::nothrow) CFolderFile(); }

uint32_t CFolderFile::GetKindFlags() { return 0x0F; }

// The object keeps a reference number, 0 for none, and looks the record up on each use. Callers
// must therefore be ready for a null answer.
FIDRecord* CFolderFile::CurrentRecord() const { return FIDRecordFromRef(current_); }

void CFolderFile::SetCurrent(FIDRecord* record) { current_ = FIDRecordRef(record); }

int CFolderFile::ResetState() {
  // The base can refuse, which callers report as kKLErrFileAlreadyOpen. The record is then kept,
  // so that it still agrees with the location.
  const int done = CFolderFileBase::ResetState();
  if (done) current_ = 0;
  return done;
}

// ---- Initialisers ----

KLErr CFolderFile::IByNode(FIDRecord* record) {
  // Sets the location from the record alone. Without a directory reference it calls itself for the
  // parent and then goes down one step by name, so the calls end at a volume root or at the first
  // ancestor that has such a reference.
  Nested nested(nested_);
  KLErr e = kNoErr;
  if (record == nullptr || record->vol == nullptr) {
    e = kKLErrProgram;
  } else if (record->dirRef != 0) {
    e = CFolderFileBase::ReservedSpecOpB(record->vol->volRef, record->dirRef);
  } else if (IsRootRecord(record)) {
    e = record->vol->volRef != 0 ? CFolderFileBase::ReservedSpecOpA(record->vol->volRef)
                                 : CFolderFileBase::SetToDrive(record->vol->drive);
  } else if (record->flags & kFIDUnsafeName) {
    // A name from the FID file that cannot name a folder is never made a path.
    FIDLogUnsafeName(record, nullptr);
    e = kKLErrInvalidData;
  } else {
    e = IByNode(record->parent);
    // The flag set on the next line comes back here on later walks, so a folder not yet seen is
    // entered with 0 and one already seen with 1.
    if (e.ok()) e = CFolderFileBase::EnterSubfolderEx(record->name, (record->flags & kFIDFoundOnDisk) ? 1 : 0);
    if (e.ok()) record->flags |= kFIDFoundOnDisk;
  }
  // Without a reference number, current_ could not lead back to this record.
  if (e.ok() && record->ref == 0) e = kKLErrFileLimit;  // the record table is full
  // The location and the current record are set together or cleared together, so a failure at any
  // level leaves no half-built path.
  if (e.ok()) {
    SetCurrent(record);
  } else {
    (void)ResetState();
    if (record != nullptr && FileTraceOn()) LogFolderError("Debug: IByNode error", record, "", e);
  }
  return e;
}

KLErr CFolderFile::IByFID(uint16_t volume, uint32_t fid, const unsigned char* name) {
  // An open file cannot be given a new location, so this is settled before an operation is begun.
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  FIDBeginOp();
  FIDRecord* record = nullptr;
  KLErr e = FIDLookup(&record, volume, fid);
  if (e.ok()) e = IByNode(record);
  if (e.ok()) {
    RecordPlatformRefs();
    if (name != nullptr && name[0] != 0) {
      char text[kFIDNameMax + 1];
      KLPToCStrN(text, name, kFIDNameMax);
      // The text was cut at kFIDNameMax, so the length byte has to decide; a longer name would
      // otherwise be taken as its shortened form.
      e = name[0] > kFIDNameMax ? KLErr(kKLErrBadPath) : FIDCheckName(text, std::strlen(text));
      if (e.ok()) {
        // Without the guard, SetName would end in the resolve hook and walk again a path that has
        // just been resolved.
        Nested nested(nested_);
        e = CFolderFileBase::SetName(text, 0);
      }
    }
  }
  if (!e.ok()) {
    if (FIDDebugLevel() != 0) {
      if (record == nullptr) {
        if (!ReservedReference(volume, fid) && FIDDebugLevel() >= 2) {
          KLConsolePrintf("Warning: Unknown folder (FID) reference [%04hX:%08lX]\n", volume, fid);
        }
      } else {
        LogFolderError("Warning: Could not resolve FID ", record, "", e);
      }
    }
    (void)ResetState();
  }
  (void)FIDEndOp();
  return e;
}

KLErr CFolderFile::SetToDrive(int16_t drive) {
  FIDBeginOp();
  KLErr e;
  {
    Nested nested(nested_);
    // The base gets the drive first, and then the drive's root becomes the current record. If
    // either half fails, both are cleared below.
    e = CFolderFileBase::SetToDrive(drive);
  }
  if (e.ok()) {
    FIDRecord* root = nullptr;
    e = FIDRootForDrive(&root, drive);
    if (e.ok()) SetCurrent(root);
  }
  if (!e.ok()) {
    if (FileTraceOn()) KLConsolePrintf("Debug: Error %d on IByDrive [%lu]\n", e.code(), static_cast<uint32_t>(drive));
    (void)ResetState();
  }
  (void)FIDEndOp();
  return e;
}

KLErr CFolderFile::IRelativeName(const char* name, bool pascal) {
  // Taken before the base moves, because the child is looked up beneath the folder the object
  // stood on.
  FIDRecord* start = CurrentRecord();
  if (start == nullptr) return kKLErrProgram;
  if (name == nullptr || name[0] == 0) return kKLErrNotADirectory;
  // Only the Pascal form reads ".." as the parent folder; in the C form it goes to FIDCheckName
  // like any other name.
  if (pascal && std::strcmp(name, "..") == 0) return SetToParentFolder();
  char cut[kFIDNameMax + 1];
  KLStrNCopy(cut, name, sizeof cut - 1);
  FIDBeginOp();
  KLErr e = FIDCheckName(cut, std::strlen(cut));
  {
    Nested nested(nested_);
    // The base enters the folder before the tree is asked for the child, so a name the base
    // refuses does not reach FIDChild.
    if (e.ok()) e = CFolderFileBase::EnterSubfolderEx(cut, 0);
    if (e.ok()) {
      FIDRecord* child = nullptr;
      e = FIDChild(&child, start, cut);
      if (e.ok()) {
        child->flags |= kFIDFoundOnDisk;  // the disk file has just seen it
        SetCurrent(child);
      }
    }
  }
  if (!e.ok()) {
    if (FileTraceOn()) {
      KLConsolePrintf("Debug: Error %d on IRelative(\"%s\") from [%04hX:%08lX, \"%s\"]\n", e.code(),
                      LogSafeText(cut).c_str(), start->vol != nullptr ? start->vol->volId : 0, start->fid,
                      LogSafeText(start->name).c_str());
    }
    (void)ResetState();
  }
  (void)FIDEndOp();
  return e;
}

KLErr CFolderFile::EnterSubfolder(const char* name) { return IRelativeName(name, false); }

KLErr CFolderFile::EnterSubfolderP(const unsigned char* name) {
  // The null is passed on so that IRelativeName picks the error: kKLErrProgram without a current
  // folder, kKLErrNotADirectory with one.
  if (name == nullptr) return IRelativeName(nullptr, true);
  char text[kFIDNameMax + 1];
  KLPToCStrN(text, name, kFIDNameMax);
  return IRelativeName(text, true);
}

KLErr CFolderFile::SetToParentFolder() {
  // Taken before the base moves. The base path and the record each go up one step, and if either
  // fails both are cleared, so they cannot disagree.
  FIDRecord* current = CurrentRecord();
  if (current == nullptr) return kKLErrProgram;
  KLErr e;
  {
    Nested nested(nested_);
    e = CFolderFileBase::SetToParentFolder();
  }
  if (e.ok()) {
    FIDRecord* parent = nullptr;
    e = FIDParent(&parent, current);
    if (e.ok()) SetCurrent(parent);
  }
  if (!e.ok()) (void)ResetState();
  return e;
}

// ---- The resolve hook and specs ----

KLErr CFolderFile::ResolveWithin() {
  // A second folder file walks the path from the drive down, and its result is copied back at the
  // end. It has to be a separate object, because each step changes its location while this
  // object's components are still being read.
  CFolderFile local;
  int16_t drive = 0;
  KL_TRY(CFolderFileBase::GetDrive(&drive));
  KL_TRY(local.SetToDrive(drive));
  local.RecordPlatformRefs();
  char component[kPathRoom];
  // Components count from 1, and kKLErrEndOfFile ends the walk normally. For D:\A\B, local steps
  // from the drive to A and then to B; a path with no folders takes no step.
  for (int32_t index = 1;; ++index) {
    const KLErr c = CFolderFileBase::GetFolderComponent(index, component);
    if (c.code() == kKLErrEndOfFile) break;
    KL_TRY(c);
    KL_TRY(local.EnterSubfolder(component));
    local.RecordPlatformRefs();
  }
  char name[kFIDNameMax + 1];
  // Read before SetSpec replaces the location, and put back afterwards; the walk itself covers
  // only the folders.
  KL_TRY(CFolderFileBase::GetNameC(name));
  KLFileSpec spec{};
  KL_TRY(local.GetSpec(&spec));
  KL_TRY(CFolderFileBase::SetSpec(&spec));
  // GetSpec put the number of local's record into extra, so the record found by the walk outlives
  // local.
  current_ = spec.extra;
  return CFolderFileBase::SetName(name, 0);
}

KLErr CFolderFile::SpecChanged() {
  // Nonzero while the class makes its own base calls. The guard below also covers SetSpec and
  // SetName inside ResolveWithin, which would otherwise call this hook again without end.
  if (nested_ != 0) return kNoErr;
  Nested nested(nested_);
  const KLErr e = ResolveWithin();
  if (!e.ok()) (void)ResetState();
  return e;
}

KLErr CFolderFile::SetSpec(const KLFileSpec* spec) {
  if (spec == nullptr) return kKLErrProgram;
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  const uint32_t ref = spec->extra;
  {
    Nested nested(nested_);
    KL_TRY(CFolderFileBase::SetSpec(spec));
  }
  // A reference that still leads to a record is taken as the folder and saves the walk. Otherwise
  // the path in the spec is resolved through the tree.
  FIDRecord* record = FIDRecordFromRef(ref);
  if (record != nullptr) {
    SetCurrent(record);
    return kNoErr;
  }
  return SpecChanged();
}

KLErr CFolderFile::GetSpec(KLFileSpec* spec) {
  KL_TRY(CFolderFileBase::GetSpec(spec));
  // SetSpec and ResolveWithin read this number back to find the record without a walk.
  spec->extra = FIDRecordRef(CurrentRecord());
  return kNoErr;
}

KLErr CFolderFile::CopySpecFrom(CKLFile* other) {
  Nested nested(nested_);
  return CFolderFileBase::CopySpecFrom(other);
}

// ---- Flushing ----

KLErr CFolderFile::Flush() {
  const KLErr e = CFolderFileBase::Flush();
  // The FID data is saved even if the base flush failed; the base error is the one reported.
  const KLErr saved = FIDSaveAll();
  return e.ok() ? saved : e;
}

KLErr CFolderFile::FlushNoError() {
  (void)CFolderFileBase::FlushNoError();
  (void)FIDSaveAll();
  return kNoErr;
}

// ---- Changes ----

KLErr CFolderFile::Move(CKLFile* destination, unsigned char* outName) {
  // This test is what makes the cast to CFolderFile below valid.
  if (destination == nullptr || !(destination->GetKindFlags() & kKindFolderFile)) return kKLErrProgram;
  // With a name set, the object stands for a file, and moving a file changes no folder record.
  if (name_[0] != 0) return CFolderFileBase::Move(destination, nullptr);
  return MoveFolder(static_cast<CFolderFile*>(destination), outName);
}

KLErr CFolderFile::MoveFolder(CFolderFile* destination, unsigned char* outName) {
  FIDRecord* record = CurrentRecord();
  FIDRecord* target = destination->CurrentRecord();
  if (record == nullptr || target == nullptr) return kKLErrProgram;
  // The disk move runs on a copy with its hook silenced, since the tree still has the folder in
  // its old place at that moment. This object gets its new location from IByNode once the record
  // has moved.
  CFolderFile local;
  KL_TRY(local.CopySpecFrom(this));
  FIDBeginOp();
  KLErr e;
  {
    Nested quiet(local.nested_);
    e = local.CFolderFileBase::Move(destination, outName);
  }
  // Disk first, tree second: if the disk move fails, the record stays under its old parent.
  if (e.ok()) e = FIDMove(&record, target, outName);
  if (e.ok()) e = IByNode(record);
  if (!e.ok()) {
    if (FileTraceOn()) {
      KLConsolePrintf("Debug: Error %d on MoveTo from [%04hX:%08lX, \"%s\"]\n", e.code(), record->vol->volId,
                      record->fid, LogSafeText(record->name).c_str());
    }
    (void)ResetState();
  }
  const KLErr saved = FIDEndOp();
  return e.ok() ? saved : e;
}

KLErr CFolderFile::Rename(const unsigned char* newName) {
  FIDRecord* record = CurrentRecord();
  if (record == nullptr || newName == nullptr || newName[0] == 0) return kKLErrProgram;
  if (newName[0] > kFIDNameMax) return kKLErrBadPath;
  char text[kFIDNameMax + 1];
  KLPToCStrN(text, newName, kFIDNameMax);
  // One name in this folder, never a path elsewhere.
  KL_TRY(FIDCheckName(text, std::strlen(text)));
  // Without a file name the object stands for the folder itself, and only then does a FID record
  // have to change its name too.
  const bool folder = name_[0] == 0;
  if (folder && IsRootRecord(record)) return kKLErrAccessDenied;
  KLErr e;
  {
    Nested nested(nested_);
    e = CFolderFileBase::Rename(newName);
  }
  if (e.ok() && folder) {
    FIDBeginOp();
    // Runs after the rename on disk, so a name the disk refuses never reaches the record.
    e = FIDRename(&record, newName);
    const KLErr saved = FIDEndOp();
    if (e.ok()) e = saved;
  }
  if (e.ok()) {
    SetCurrent(folder ? record : CurrentRecord());
  } else {
    (void)ResetState();
  }
  return e;
}

KLErr CFolderFile::DeleteFolder() {
  FIDRecord* record = CurrentRecord();
  if (record == nullptr) return kKLErrProgram;
  // A volume root stands for the drive itself and cannot be deleted.
  if (IsRootRecord(record)) return kKLErrAccessDenied;
  KLErr e = CFolderFileBase::DeleteFolder();
  if (e.ok()) {
    FIDBeginOp();
    e = FIDDelete(&record);
    // Cleared whatever FIDDelete answers, so the object does not keep the number of a deleted
    // record.
    current_ = 0;
    const KLErr saved = FIDEndOp();
    if (e.ok()) e = saved;
  }
  if (!e.ok()) (void)ResetState();
  return e;
}

// ---- Queries ----

KLErr CFolderFile::GetFID(uint16_t* volume, uint32_t* fid, unsigned char* name) {
  FIDRecord* record = CurrentRecord();
  if (record == nullptr) return kKLErrProgram;
  if (record->vol == nullptr) {
    KLConsolePrintf("Assertion failed: %s, file %s, line %d\n", "pNode->vol != 0", "cffile", 254);
    return kKLErrProgram;
  }
  // Each output may be null and is then skipped. The numbers are written before the name, so they
  // are already filled in if the name fails.
  if (volume != nullptr) *volume = record->vol->volId;
  if (fid != nullptr) *fid = record->fid;
  if (name != nullptr) return CFolderFileBase::GetName(name);
  return kNoErr;
}

KLErr CFolderFile::GetPostOfficePath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrBadPath;
  buffer[0] = 0;
  FIDRecord* record = CurrentRecord();
  if (record == nullptr || record->vol == nullptr) return kKLErrFileNotFound;
  char path[kPathRoom];
  KL_TRY(KLDriveLetterName(record->vol->drive, path));
  KLPathFixDrive(path);
  const char* po = GetPostOfficeName();
  // A first test on the lengths alone. The exact one follows the append and includes any separator
  // that was added.
  if (size < std::strlen(path) + 1 + std::strlen(po)) return kKLErrBadPath;
  if (KLPathAppend(path, po) == nullptr || std::strlen(path) >= size) return kKLErrFileNotFound;
  std::strcpy(buffer, path);
  return kNoErr;
}

KLErr CFolderFile::GetMirrorPath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrBadPath;
  buffer[0] = 0;
  FIDRecord* record = CurrentRecord();
  if (record == nullptr || record->vol == nullptr) return kKLErrFileNotFound;
  const FIDMirrorHooks& hooks = FIDModule().mirror;
  if (hooks.mirrorRoot == nullptr) return kFIDErrNotMirrored;
  const KLErr e = hooks.mirrorRoot(record->vol, buffer, size);
  // Clears whatever the hook may have written before it failed, so the caller finds an empty
  // string with the error.
  if (!e.ok()) buffer[0] = 0;
  return e;
}

KLErr CFolderFile::CheckMirrored() {
  FIDRecord* record = CurrentRecord();
  if (record == nullptr || record->vol == nullptr) return kKLErrFileNotFound;
  char root[kPathRoom];
  const FIDMirrorHooks& hooks = FIDModule().mirror;
  if (hooks.mirrorRoot == nullptr) return kFIDErrNotMirrored;
  // The path is thrown away and any hook error becomes kFIDErrNotMirrored, so a caller cannot tell
  // a missing mirror from one that failed.
  return hooks.mirrorRoot(record->vol, root, sizeof root).ok() ? KLErr(kNoErr) : KLErr(kFIDErrNotMirrored);
}

void CFolderFile::LogMirrorError(int32_t code) {
  // A volume without a mirror is an ordinary state and is not logged.
  if (code == kFIDErrNotMirrored) return;
  KLLogf(code, 0, "Mirror");
}

void CFolderFile::LogMirrorPathError(int32_t code, const char* path) {
  // Tested here as well, because the return inside LogMirrorError would not hold back the path
  // line below.
  if (code == kFIDErrNotMirrored) return;
  LogMirrorError(code);
  KLLogf(code, 1, "Mirror path: %s", LogPath(path != nullptr ? path : "").c_str());
}

bool CFolderFile::SameFile(CKLFile* other) {
  if (other == this) return true;
  if (other == nullptr || !(other->GetKindFlags() & kKindFolderFile)) return false;
  CFolderFile* folder = static_cast<CFolderFile*>(other);
  FIDRecord* mine = CurrentRecord();
  // Two objects without a record are not the same file, though both answer null. With the same
  // record, the names decide.
  if (mine == nullptr || folder->CurrentRecord() != mine) return false;
  const char* a = reinterpret_cast<const char*>(name_);
  const char* b = reinterpret_cast<const char*>(folder->name_);
  return FIDSameName(a, b, std::strlen(b));
}

void CFolderFile::SetVolumePass(uint32_t pass) {
  FIDRecord* record = CurrentRecord();
  // Kept on the volume record and not in this object, so folder files on the same volume share one
  // value.
  if (record != nullptr && record->vol != nullptr) record->vol->volumePass = pass;
}

uint32_t CFolderFile::GetVolumePass() {
  FIDRecord* record = CurrentRecord();
  // 0 is also the answer when there is no volume, so it cannot be told from a stored 0.
  return record != nullptr && record->vol != nullptr ? record->vol->volumePass : 0;
}

void CFolderFile::SetFolderPass(uint32_t pass) {
  // Kept on the folder's record, so objects that stand on the same folder share it. Without a
  // current record the value is dropped.
  if (FIDRecord* record = CurrentRecord()) record->folderPass = pass;
}

uint32_t CFolderFile::GetFolderPass() {
  FIDRecord* record = CurrentRecord();
  return record != nullptr ? record->folderPass : 0;
}

void CFolderFile::RecordPlatformRefs() {
  // The disk file has neither volume nor directory references on this platform (its queries
  // answer 4125), so there is never anything to store.
}

// ---- Paths by FID and the post-office name ----

KLErr FIDToPath(char* buffer, size_t size, uint16_t volume, uint32_t fid, const char* name) {
  if (buffer == nullptr || size == 0) return kKLErrBadPath;
  // Emptied first and filled last, so the caller never finds a partial path after an error.
  buffer[0] = 0;
  FIDBeginOp();
  FIDRecord* record = nullptr;
  KLErr e = FIDLookup(&record, volume, fid);
  char path[kPathRoom];
  if (e.ok()) e = RecordPath(record, path, sizeof path);
  if (e.ok() && name != nullptr && name[0] != 0) {
    if (KLPathAppend(path, name) == nullptr) e = kKLErrBadPath;
  }
  if (e.ok() && std::strlen(path) >= size) e = kKLErrBadPath;
  if (e.ok()) std::strcpy(buffer, path);
  (void)FIDEndOp();
  return e;
}

KLErr FIDToPathP(char* buffer, size_t size, uint16_t volume, uint32_t fid, const unsigned char* name) {
  if (name == nullptr) return FIDToPath(buffer, size, volume, fid, nullptr);
  // Refused because the conversion would cut the name and yield the path of a different file. The
  // buffer is emptied here since FIDToPath is not reached.
  if (name[0] > kFIDNameMax) {
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    return kKLErrBadPath;
  }
  char text[kFIDNameMax + 1];
  KLPToCStrN(text, name, kFIDNameMax);
  return FIDToPath(buffer, size, volume, fid, text);
}

const char* GetPostOfficeName() {
  static char name[kFIDNameMax + 1];
  static bool read = false;
  if (!read) {
    // Set before the read, so a failed read is not repeated and later calls return the empty name.
    // The pointer handed out is to static storage and stays valid.
    read = true;
    if (!KLGetIndCStringMax(name, 0, 2702, kFIDNameMax)) name[0] = 0;
  }
  return name;
}

KLErr GetPostOfficeNameCopy(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrBadPath;
  const char* name = GetPostOfficeName();
  // The added one is for the terminating zero: a name of 8 characters needs a size of 9.
  if (std::strlen(name) + 1 > size) {
    buffer[0] = 0;
    return kKLErrBadPath;
  }
  std::strcpy(buffer, name);
  return kNoErr;
}
