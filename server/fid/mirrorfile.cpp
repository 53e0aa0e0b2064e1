// CMirrorFile: the file operations on the primary file, repeated on the mirror copy (mode 2)
// or recorded in the volume's incremental queue (mode 1); the open-file list with its lock;
// the copy of a whole file to the mirror.

#include "server/fid/mirrorfile.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltraceback.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/fid/mirror.h"
#include "server/log/srvlog.h"

namespace {

constexpr uint32_t kBlockedTicks = 60;        // a wait longer than this is logged
constexpr uint32_t kOpenWaitTicks = 15;
constexpr uint32_t kDeleteWaitTicks = 30;
constexpr uint32_t kDeleteRetryTicks = 3601;  // a delete is retried for less than this
constexpr uint32_t kCopyWaitTicks = 6;
constexpr int kCopyAttempts = 50;

struct MirrorFileModule {
  CMirrorFile* openList = nullptr;  // head of the open-file list
  uint32_t lockCount = 0;           // the OFL lock
  uint32_t lockOwner = 0;
  bool debugRead = false;
  int32_t fileDebug = 0;  // [Debug] "CMirrorFile"
  int32_t pathDebug = 0;  // [Debug] "MirrorPath"
};

MirrorFileModule gFiles;

void ReadDebugOnce() {
  if (gFiles.debugRead) return;
  gFiles.debugRead = true;
  gFiles.fileDebug = KLGetProfileInt("Debug", "CMirrorFile", 0);
  gFiles.pathDebug = KLGetProfileInt("Debug", "MirrorPath", 0);
}

}  // namespace

void ResetMirrorFiles() {
  gFiles.debugRead = false;
  gFiles.fileDebug = 0;
  gFiles.pathDebug = 0;
}

namespace {

bool MirrorLogging() { return GetMirrorTrace() != 0; }
// Lines of the mirror file at a level of [Debug] "CMirrorFile" above `level`.
bool LogAbove(int32_t level) { return MirrorLogging() && gFiles.fileDebug > level; }

void LogBlocked(KLFormat<uint32_t> format, uint32_t started) {
  const uint32_t ticks = KLTickCount() - started;
  if (ticks > kBlockedTicks && MirrorLogging() && gFiles.fileDebug != 0) {
    KLConsolePrintf(format, ticks);
    KLTraceback();
  }
}

// Holds a reference to a mirror file for the life of the object.
class Ref {
 public:
  explicit Ref(CMirrorFile* file) : file_(file) { file_->AddRef(); }
  ~Ref() { file_->Release(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

 private:
  CMirrorFile* file_;
};

// Raises a counter for the life of the object.
class Inner {
 public:
  explicit Inner(uint32_t& count) : count_(count) { ++count_; }
  ~Inner() { --count_; }
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

 private:
  uint32_t& count_;
};

// `path` + separator + `name` into out (kMirrorPathRoom bytes); 4103 when it does not fit.
KLErr JoinPath(char* out, const char* path, const char* name) {
  const size_t a = std::strlen(path);
  const size_t b = std::strlen(name);
  if (a + 1 + b >= kMirrorPathRoom) return kKLErrBadPath;
  std::memcpy(out, path, a);
  size_t at = a;
  if (a > 0 && path[a - 1] != '\\') out[at++] = '\\';
  std::memcpy(out + at, name, b + 1);
  return kNoErr;
}

// A text file that works on the mirror side: marked no-mirror, with the worker flag of the
// file it stands for. Null when out of memory.
CTextFile* NewMirrorSideFile(uint32_t overlapped) {
  CTextFile* file = KLNewTextFile();
  if (file != nullptr) {
    file->SetNoMirror(1);
    file->SetOverlapped(overlapped);
  }
  return file;
}

// A text file pointed at a path on the mirror; its own changes are never mirrored (it is not
// a mirror file). SetPathC's 4105 (folder missing) leaves folder and name set, so a folder or
// file can still be created there when its parent exists.
KLErr PointAt(CTextFile* file, const char* path) {
  const KLErr e = file->SetPathC(path);
  if (e.code() == kKLErrFileNotFound && file->folder()[0] != 0) return kNoErr;
  return e;
}

}  // namespace

// ---- Construction ----

CMirrorFile::CMirrorFile() { ReadDebugOnce(); }

CMirrorFile* NewMirrorFile() { return new (std::nothrow) CMirrorFile(); }

CMirrorFile::~CMirrorFile() {
  uint32_t started = KLTickCount();
  while (open_resync_ && KLTaskCanSwitch()) KLTaskYield();
  LogBlocked("CMirrorFile: Destructor blocked %lu ticks while mbOpenResync.\n", started);
  started = KLTickCount();
  while (ref_count_ > 1 && KLTaskCanSwitch()) KLTaskYield();
  LogBlocked("CMirrorFile: Destructor blocked %lu ticks while mRefCount>1.\n", started);
  open_ = 0;
  open_resync_ = 0;
  if (in_open_list_ || CTextFile::IsOpen()) (void)RealClose(0);
  DestroyMirrorCopy();
}

// ---- Reference count and the open-file list ----

void CMirrorFile::AddRef() { ++ref_count_; }

void CMirrorFile::Release() {
  if (ref_count_ > 0) --ref_count_;
}

void CMirrorFile::AddToOpenList() {
  if (in_open_list_) return;
  LockOFL();
  next_open_ = gFiles.openList;
  prev_open_ = nullptr;
  if (gFiles.openList != nullptr) gFiles.openList->prev_open_ = this;
  gFiles.openList = this;
  in_open_list_ = true;
  UnlockOFL();
}

void CMirrorFile::RemoveFromOpenList() {
  if (!in_open_list_) return;
  LockOFL();
  if (prev_open_ != nullptr) {
    prev_open_->next_open_ = next_open_;
  } else {
    gFiles.openList = next_open_;
  }
  if (next_open_ != nullptr) next_open_->prev_open_ = prev_open_;
  next_open_ = nullptr;
  prev_open_ = nullptr;
  in_open_list_ = false;
  UnlockOFL();
}

void LockOFL() {
  const uint32_t me = KLTaskCurrent();
  if (gFiles.lockCount != 0 && gFiles.lockOwner == me) {
    ++gFiles.lockCount;  // the holder may take it again
    return;
  }
  const uint32_t started = KLTickCount();
  while (gFiles.lockCount != 0 && KLTaskCanSwitch()) KLTaskYield();
  const uint32_t ticks = KLTickCount() - started;
  if (ticks > kBlockedTicks && MirrorLogging() && gFiles.fileDebug != 0) {
    KLConsolePrintf("CMirrorFile: LockOFL took %lu ticks.\n", ticks);
  }
  ++gFiles.lockCount;
  gFiles.lockOwner = me;
}

void UnlockOFL() {
  if (gFiles.lockCount > 0) --gFiles.lockCount;
}

bool CMirrorFile::Matches(CKLFile* other, int addRef) {
  if (!SameFile(other)) return false;
  if (addRef) AddRef();
  return true;
}

CMirrorFile* FindOpenMirrorFile(CKLFile* file, int addRef) {
  if (file == nullptr) return nullptr;
  CMirrorFile* found = nullptr;
  LockOFL();
  for (CMirrorFile* f = gFiles.openList; f != nullptr; f = f->next_open_) {
    if (f->Matches(file, addRef)) {
      found = f;
      break;
    }
  }
  UnlockOFL();
  return found;
}

uint32_t CountOpenMirrorFiles() {
  uint32_t n = 0;
  for (const CMirrorFile* f = gFiles.openList; f != nullptr; f = f->next_open_) ++n;
  return n;
}

void CloseMirrorCopiesOfVolume(uint16_t volume) {
  // Closing may let other tasks run: the objects are held by a reference meanwhile, and the
  // list is not walked while they close.
  std::vector<CMirrorFile*> files;
  LockOFL();
  for (CMirrorFile* f = gFiles.openList; f != nullptr; f = f->next_open_) {
    if (f->MirrorCopy() != nullptr && f->OwnVolume() == volume) {
      f->AddRef();
      files.push_back(f);
    }
  }
  UnlockOFL();
  for (CMirrorFile* f : files) {
    (void)f->CloseMirrorCopy();
    f->Release();
  }
}

// ---- What a plain mirror file answers ----

KLErr CMirrorFile::CheckMirrored() { return kMirrorErrNotMirrored; }
bool CMirrorFile::SameFile(CKLFile*) { return false; }
void CMirrorFile::SetVolumePass(uint32_t) {}
uint32_t CMirrorFile::GetVolumePass() { return 0; }
void CMirrorFile::SetFolderPass(uint32_t) {}
uint32_t CMirrorFile::GetFolderPass() { return 0; }
KLErr CMirrorFile::GetFID(uint16_t*, uint32_t*, unsigned char*) { return kKLErrProgram; }

uint32_t CMirrorFile::GetKindFlags() { return 7; }

KLErr CMirrorFile::OpenExclusive() { return kKLErrNotImplemented; }

uint16_t CMirrorFile::OwnVolume() {
  uint16_t volume = 0;
  return GetFID(&volume, nullptr, nullptr).ok() ? volume : 0;
}

// ---- Mode and paths ----

uint32_t CMirrorFile::MirrorMode() {
  if (!GetMirroringOn() || no_mirror_) return kMirrorModeNone;
  uint16_t volume = 0;
  uint32_t fid = 0;
  if (!GetFID(&volume, &fid, nullptr).ok() || fid == 0) return kMirrorModeNone;
  MirrorStatus status;
  GetMirrorStatus(volume, &status);
  if (status.mirrorVolume == 0 || IsMirrorExcluded(volume, fid)) return kMirrorModeNone;
  switch (status.state) {
    case kMirrorStateFullSync:
    case kMirrorStatePaused:
    case kMirrorStateContinuing:
      return kMirrorModeQueued;
    case kMirrorStateActive:
      return kMirrorModeDirect;
    default:
      return kMirrorModeNone;
  }
}

KLErr CMirrorFile::ComputeMirrorPath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrProgram;
  buffer[0] = 0;
  KL_TRY(CheckMirrored());
  char full[kMirrorPathRoom];
  KL_TRY(GetFullPath(full, sizeof full));
  char office[kMirrorPathRoom];
  KL_TRY(GetPostOfficePath(office, sizeof office));
  const size_t n = std::strlen(office);
  // Inside the post-office folder means the folder itself or below it, not a sibling whose
  // name merely begins the same way.
  if (n == 0 || strncasecmp(full, office, n) != 0 || (full[n] != 0 && full[n] != '\\')) {
    if (LogAbove(2)) KLConsolePrintf("KLFile: file is not mirrored (%s)\n", LogPath(full).c_str());
    return kMirrorErrNotMirrored;
  }
  const char* rest = full + n;
  while (*rest == '\\') ++rest;
  char root[kMirrorPathRoom];
  KL_TRY(GetMirrorPath(root, sizeof root));
  char path[kMirrorPathRoom];
  if (*rest != 0) {
    KL_TRY(JoinPath(path, root, rest));
  } else {
    std::strcpy(path, root);
  }
  if (std::strlen(path) >= size) return kKLErrBadPath;
  std::strcpy(buffer, path);
  return kNoErr;
}

KLErr CMirrorFile::UpdateMirrorPath(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return kKLErrProgram;
  buffer[0] = 0;
  KLErr e = CheckMirrored();
  if (e.ok() && no_mirror_) e = kMirrorErrNotMirrored;
  if (e.ok()) e = ComputeMirrorPath(buffer, size);
  last_mirror_error_ = e.code();
  return e;
}

// ---- The mirror copy ----

void CMirrorFile::DestroyMirrorCopy() {
  if (mirror_copy_ == nullptr) return;
  if (mirror_copy_->IsOpen()) (void)mirror_copy_->Close(0);
  CKLObject::Delete(mirror_copy_);
  mirror_copy_ = nullptr;
  mirror_path_[0] = 0;
}

KLErr CMirrorFile::GetMirrorCopy(int setPath) {
  KLErr e = kNoErr;
  if (mirror_copy_ == nullptr) {
    mirror_copy_ = NewMirrorSideFile(overlapped_);
    if (mirror_copy_ == nullptr) e = kKLErrFileMemory;
  }
  if (e.ok() && setPath) {
    char path[kMirrorPathRoom];
    e = UpdateMirrorPath(path, sizeof path);
    if (e.ok()) {
      if (mirror_path_[0] == 0 || strcasecmp(path, mirror_path_) != 0) {
        (void)CloseMirrorCopy();
        std::strcpy(mirror_path_, path);
      }
      // A closed copy is pointed again: what it names may have become a folder or a file.
      if (!mirror_copy_->IsOpen()) e = PointAt(mirror_copy_, mirror_path_);
    }
  }
  if (e.ok()) {
    if (LogAbove(2)) KLConsolePrintf("KLFile (mirror): file is '%s'\n", LogPath(mirror_path_).c_str());
  } else {
    if (e.code() != kMirrorErrNotMirrored && LogAbove(2)) {
      KLConsolePrintf("KLFile (mirror): mirror object error %lu (path is '%s')\n", static_cast<uint32_t>(e.code()),
                      mirror_path_);
    }
    DestroyMirrorCopy();
  }
  last_mirror_error_ = e.code();
  return e;
}

KLErr CMirrorFile::OpenMirrorCopy() {
  KL_TRY(GetMirrorCopy(1));
  if (mirror_copy_->IsOpen()) return kNoErr;
  if (LogAbove(1)) KLConsolePrintf("KLFile(mirror): Open '%s'.\n", LogPath(mirror_path_).c_str());
  const KLErr e = mirror_copy_->Open(mirror_access_, mirror_share_);
  if (!e.ok() && e.code() != kMirrorErrNotMirrored && MirrorLogging()) {
    KLConsolePrintf("KLFile(mirror): open error %lu\n", static_cast<uint32_t>(e.code()));
  }
  return e;
}

KLErr CMirrorFile::CloseMirrorCopy() {
  if (mirror_copy_ == nullptr || !mirror_copy_->IsOpen()) return kNoErr;
  if (LogAbove(1)) KLConsolePrintf("KLFile(mirror): Close '%s'.\n", LogPath(mirror_path_).c_str());
  const KLErr e = mirror_copy_->Close(0);
  (void)mirror_copy_->ResetState();
  return e;
}

void CMirrorFile::SetUseWorker(uint32_t flag) {
  SetOverlapped(flag);
  if (mirror_copy_ != nullptr) mirror_copy_->SetOverlapped(flag);
}

// ---- Reporting ----

void CMirrorFile::ReportMirrorError(int32_t code, uint16_t volume) {
  if (code == 0 || code == kMirrorErrNotMirrored) return;
  if (volume == 0) volume = OwnVolume();
  last_mirror_error_ = code;
  LogMirrorPathError(code, mirror_path_);
  if (gFiles.pathDebug) {
    if (mirror_copy_ == nullptr) {
      KLConsolePrintf("*** ReportMirrorError: NULL mirror file\n");
    } else {
      char path[kMirrorPathRoom];
      const KLErr got = mirror_copy_->GetFullPath(path, sizeof path);
      if (got.ok()) {
        KLConsolePrintf("*** ReportMirrorError: GetPath returns '%s'\n", LogPath(path).c_str());
      } else {
        KLConsolePrintf("*** ReportMirrorError: GetPath returns error %u\n", static_cast<uint32_t>(got.code()));
      }
      const KLErr fresh = UpdateMirrorPath(path, sizeof path);
      last_mirror_error_ = code;
      if (fresh.ok()) {
        KLConsolePrintf("*** ReportMirrorError: UpdateMirrorPath returns '%s'\n", LogPath(path).c_str());
      } else {
        KLConsolePrintf("*** ReportMirrorError: UpdateMirrorPath returns error %u\n",
                        static_cast<uint32_t>(fresh.code()));
      }
    }
    KLTraceback();
  }
  // The sync's own files report through the step that uses them: handing their errors to the
  // volume as well would count each failure twice.
  if (volume != 0 && !no_mirror_) MirrorHandleError(volume, code);
}

// ---- Queueing ----

// After a change that succeeded on the primary file: in mode 2 `direct` repeats it on the
// mirror, in mode 1 `queued` records it; a failure of either is reported. Changes made by a
// base operation inside a mirrored one are left to that one.
template <class Direct, class Queued>
void CMirrorFile::Repeat(Direct direct, Queued queued) {
  if (inner_) return;
  KLErr m = kNoErr;
  switch (MirrorMode()) {
    case kMirrorModeDirect:
      m = direct();
      break;
    case kMirrorModeQueued:
      m = queued();
      break;
    default:
      break;
  }
  if (!m.ok()) ReportMirrorError(m.code(), 0);
}

// A change of the file's data: repeated in mode 2, copied whole at the next flush or close in
// mode 1.
template <class Direct>
void CMirrorFile::RepeatData(Direct direct) {
  Repeat(direct, [this] {
    pending_copy_ = 1;
    return KLErr(kNoErr);
  });
}


KLErr CMirrorFile::QueueChange(uint32_t kind, const unsigned char* name, const char* source,
                               const char* destination) {
  uint16_t volume = 0;
  uint32_t fid = 0;
  KL_TRY(GetFID(&volume, &fid, nullptr));
  if (kind == kMirrorOpCreateDir || kind == kMirrorOpDelete || kind == kMirrorOpMove) {
    MirrorStatus status;
    GetMirrorStatus(volume, &status);
    // The running listing has still to reach this folder: it will find the change itself.
    if (status.state == kMirrorStateFullSync && GetFolderPass() != GetVolumePass()) return kNoErr;
  }
  return QueueChangeForVolume(kind, volume, fid, name, source, destination);
}

void CMirrorFile::ListChangedFolder(const unsigned char* subfolder, int recurse) {
  MirrorStatus status;
  GetMirrorStatus(OwnVolume(), &status);
  if (status.state != kMirrorStateFullSync) return;
  std::unique_ptr<CFolderFile, KLObjectDeleter> walk(NewFolderFile());
  if (!walk) {
    ReportMirrorError(kKLErrFileMemory, 0);
    return;
  }
  KLErr e = walk->CopySpecFrom(this);
  if (e.ok() && subfolder != nullptr && subfolder[0] != 0) e = walk->EnterSubfolderP(subfolder);
  if (e.ok()) e = PartialTreewalk(walk.get(), recurse);
  // PartialTreewalk reports its own failures to the volume.
  if (!e.ok()) last_mirror_error_ = e.code();
}

void CMirrorFile::FlushPendingCopy() {
  if (!pending_copy_) return;
  pending_copy_ = 0;
  Repeat(
      [this] {
        (void)CloseMirrorCopy();
        return CopyToMirror(nullptr, 0);
      },
      [this] { return QueueOwnCopy(); });
}

// ---- Open and close ----

KLErr CMirrorFile::OpenDisk(uint32_t access, uint32_t share, uint32_t* flag) {
  Ref hold(this);
  opening_ = 1;
  AddToOpenList();
  const KLErr e = CTextFile::Open(access, share);
  if (e.ok()) {
    *flag = 1;
  } else {
    RemoveFromOpenList();
  }
  opening_ = 0;
  return e;
}

KLErr CMirrorFile::Open(uint32_t access, uint32_t share) {
  if (open_) return kKLErrFileAlreadyOpen;
  mirror_access_ = access;
  mirror_share_ = share;
  if (open_resync_) {
    open_ = 1;
    return kNoErr;
  }
  // Another object of this file that is being opened or copied to the mirror goes first.
  const uint32_t started = KLTickCount();
  for (;;) {
    CMirrorFile* other = FindOpenMirrorFile(this, 1);
    if (other == nullptr) break;
    const bool busy = other->IsOpening() || !other->IsOpenForUser();
    other->Release();
    if (!busy || !KLTaskCanSwitch()) break;
    KLTaskSleep(kOpenWaitTicks, 0);
  }
  LogBlocked("CMirrorFile::Open blocked %lu ticks while mirror copy open.\n", started);
  return OpenDisk(access, share, &open_);
}

KLErr CMirrorFile::OpenResync() {
  if (open_resync_) return kKLErrFileAlreadyOpen;
  if (open_) {
    open_resync_ = 1;
    return kNoErr;
  }
  return OpenDisk(kKLReadWrite, kKLShareAll, &open_resync_);
}

KLErr CMirrorFile::RealClose(uint32_t flags) {
  Ref hold(this);
  RemoveFromOpenList();
  const KLErr e = CTextFile::IsOpen() ? CTextFile::Close(flags) : KLErr(kNoErr);
  // An open copy is closed whatever the mode now: it must not outlive its file's open.
  if (mirror_copy_ != nullptr && mirror_copy_->IsOpen()) (void)CloseMirrorCopy();
  return e;
}

KLErr CMirrorFile::Close(uint32_t flags) {
  FlushPendingCopy();
  if (!open_) return kKLErrFileNotOpen;
  open_ = 0;
  if (open_resync_) return kNoErr;  // the copy to the mirror still reads it
  return RealClose(flags);
}

KLErr CMirrorFile::CloseResync() {
  if (!open_resync_) return kKLErrFileNotOpen;
  open_resync_ = 0;
  if (open_) return kNoErr;
  return RealClose(0);
}

// ---- Operations that are not mirrored ----

KLErr CMirrorFile::Read(void* buffer, int32_t* length) {
  Ref hold(this);
  return CTextFile::Read(buffer, length);
}

KLErr CMirrorFile::ReadAt(void* buffer, int32_t* length, uint32_t offset, int32_t mode) {
  Ref hold(this);
  return CTextFile::ReadAt(buffer, length, offset, mode);
}

int32_t CMirrorFile::Seek(int32_t offset, int32_t mode) {
  Ref hold(this);
  return CTextFile::Seek(offset, mode);
}

int32_t CMirrorFile::Sense() {
  Ref hold(this);
  return CTextFile::Sense();
}

uint32_t CMirrorFile::GetSize() {
  Ref hold(this);
  return CTextFile::GetSize();
}

KLErr CMirrorFile::CopyTo(CKLFile* destination) {
  Ref hold(this);
  return CTextFile::CopyTo(destination);
}

// ---- Mirrored changes ----

// Where the next write lands: the open file's position, -1 when it is closed. Read from the
// object rather than through Sense, which traces a line for every write.
int32_t CMirrorFile::Here() { return CTextFile::IsOpen() ? static_cast<int32_t>(position()) : -1; }

KLErr CMirrorFile::Write(const void* buffer, int32_t length) {
  Ref hold(this);
  const int32_t start = Here();
  const KLErr e = CTextFile::Write(buffer, length);
  if (e.ok()) {
    RepeatData([&] {
      KLErr m = start < 0 ? KLErr(kKLErrSeek) : OpenMirrorCopy();
      if (m.ok()) m = mirror_copy_->WriteAt(buffer, length, static_cast<uint32_t>(start), 3);
      return m;
    });
  }
  return e;
}

KLErr CMirrorFile::WriteAt(const void* buffer, int32_t length, uint32_t offset, int32_t mode) {
  Ref hold(this);
  // Where the data lands: mode 1 counts from the current position.
  const int32_t here = mode == 1 ? Here() : 0;
  const KLErr e = CTextFile::WriteAt(buffer, length, offset, mode);
  if (e.ok()) {
    RepeatData([&] {
      KLErr m = here < 0 ? KLErr(kKLErrSeek) : OpenMirrorCopy();
      if (m.ok()) m = mirror_copy_->WriteAt(buffer, length, offset + static_cast<uint32_t>(here), 3);
      return m;
    });
  }
  return e;
}

KLErr CMirrorFile::WriteLine(const char* text, int32_t* length) {
  Ref hold(this);
  const int32_t start = Here();
  const int32_t asked = length != nullptr ? *length : 0;
  KLErr e;
  {
    // The line's own writes are mirrored as one line below.
    Inner inner(inner_);
    e = CTextFile::WriteLine(text, length);
  }
  if (e.ok()) {
    RepeatData([&] {
      KLErr m = start < 0 ? KLErr(kKLErrSeek) : OpenMirrorCopy();
      if (m.ok() && mirror_copy_->Seek(start, 0) < 0) m = kKLErrSeek;
      int32_t n = asked;
      if (m.ok()) m = mirror_copy_->WriteLine(text, &n);
      return m;
    });
  }
  return e;
}

KLErr CMirrorFile::SetEOF(uint32_t length) {
  Ref hold(this);
  const KLErr e = CTextFile::SetEOF(length);
  if (e.ok()) {
    RepeatData([&] {
      KLErr m = OpenMirrorCopy();
      if (m.ok()) m = mirror_copy_->SetEOF(length);
      return m;
    });
  }
  return e;
}

KLErr CMirrorFile::SetInfo(const KLFileInfo* info) {
  Ref hold(this);
  const KLErr e = CTextFile::SetInfo(info);
  if (e.ok()) {
    RepeatData([&] {
      KLErr m = GetMirrorCopy(1);
      if (m.ok()) m = mirror_copy_->SetInfo(info);
      return m;
    });
  }
  return e;
}

KLErr CMirrorFile::Flush() {
  Ref hold(this);
  FlushPendingCopy();
  const KLErr e = CTextFile::IsOpen() ? CTextFile::Flush() : KLErr(kNoErr);
  if (e.ok() && mirror_copy_ != nullptr && mirror_copy_->IsOpen() && MirrorMode() == kMirrorModeDirect) {
    const KLErr m = mirror_copy_->Flush();
    if (!m.ok()) ReportMirrorError(m.code(), 0);
  }
  return e;
}

KLErr CMirrorFile::FlushNoError() {
  Ref hold(this);
  const KLErr e = CTextFile::FlushNoError();
  if (mirror_copy_ != nullptr && mirror_copy_->IsOpen() && MirrorMode() == kMirrorModeDirect) {
    last_mirror_error_ = mirror_copy_->Flush().code();
  }
  return e;
}

// ---- Mirrored creation and removal ----

KLErr CMirrorFile::QueueOwnCopy() {
  unsigned char own[32];
  char path[kMirrorPathRoom];
  KL_TRY(GetName(own));
  KL_TRY(UpdateMirrorPath(path, sizeof path));
  return QueueChange(kMirrorOpCopy, own, nullptr, path);
}

KLErr CMirrorFile::Create() {
  Ref hold(this);
  const KLErr e = CTextFile::Create();
  if (!e.ok()) return e;
  Repeat(
      [&] {
        KLErr m = GetMirrorCopy(1);
        if (m.ok()) m = mirror_copy_->Create();
        return m;
      },
      [this] { return QueueOwnCopy(); });
  return e;
}

KLErr CMirrorFile::CreateFolder() {
  Ref hold(this);
  const KLErr e = CTextFile::CreateFolder();
  if (!e.ok()) return e;
  Repeat(
      [&] {
        KLErr m = GetMirrorCopy(1);
        if (m.ok()) m = mirror_copy_->CreateFolder();
        return m.code() == kKLErrFileExists ? KLErr(kNoErr) : m;  // there already
      },
      [&] {
        unsigned char own[32];
        char path[kMirrorPathRoom];
        KLErr m = GetName(own);
        if (m.ok()) ListChangedFolder(own, 0);
        if (m.ok()) m = UpdateMirrorPath(path, sizeof path);
        if (m.ok()) m = QueueChange(kMirrorOpCreateDir, nullptr, nullptr, path);
        return m;
      });
  return e;
}

KLErr CMirrorFile::CreateUnique(int isFolder, unsigned char* outName) {
  Ref hold(this);
  unsigned char made[32] = {};
  const KLErr e = CTextFile::CreateUnique(isFolder, made);
  if (outName != nullptr) KLPStrCopy(outName, made);
  if (!e.ok()) return e;
  char name[32];
  KLPToCStr(name, made);
  char folder[kMirrorPathRoom];
  char path[kMirrorPathRoom];
  Repeat(
      [&] {
        KLErr m = UpdateMirrorPath(folder, sizeof folder);
        if (m.ok()) m = JoinPath(path, folder, name);
        std::unique_ptr<CTextFile, KLObjectDeleter> copy(m.ok() ? NewMirrorSideFile(overlapped_) : nullptr);
        if (m.ok() && !copy) m = kKLErrFileMemory;
        if (m.ok()) m = PointAt(copy.get(), path);
        if (m.ok()) m = isFolder ? copy->CreateFolder() : copy->Create();
        return m;
      },
      [&] {
        KLErr m = UpdateMirrorPath(folder, sizeof folder);
        if (!m.ok()) return m;
        if (isFolder) {
          ListChangedFolder(made, 0);
          return QueueChange(kMirrorOpCreateDir, made, nullptr, folder);
        }
        KL_TRY(JoinPath(path, folder, name));
        return QueueChange(kMirrorOpCopy, made, nullptr, path);
      });
  return e;
}

KLErr CMirrorFile::DeleteFile() {
  Ref hold(this);
  char old_path[kMirrorPathRoom];
  const bool have_old = UpdateMirrorPath(old_path, sizeof old_path).ok();
  const uint32_t started = KLTickCount();
  KLErr e;
  for (;;) {
    e = CTextFile::DeleteFile();
    if (e.code() != kKLErrAccessDenied || !KLTaskCanSwitch()) break;
    if (KLTickCount() - started >= kDeleteRetryTicks) break;
    // Refused while another object of the file is being copied to the mirror: wait for it.
    CMirrorFile* other = FindOpenMirrorFile(this, 1);
    const bool copying = other != nullptr && other->IsOpenResync();
    if (other != nullptr) other->Release();
    if (!copying) break;
    KLTaskSleep(kDeleteWaitTicks, 0);
  }
  if (!e.ok()) return e;
  Repeat(
      [&] {
        (void)CloseMirrorCopy();
        KLErr m = GetMirrorCopy(1);
        if (m.ok()) m = mirror_copy_->DeleteFile();
        return m.code() == kKLErrFileNotFound ? KLErr(kNoErr) : m;  // gone there already
      },
      [&] { return have_old ? QueueChange(kMirrorOpDelete, nullptr, old_path, nullptr) : KLErr(kNoErr); });
  return e;
}

// Points the mirror copy at a path taken before the primary file left it; 4129 without one.
KLErr CMirrorFile::MirrorCopyAt(bool have, const char* path) {
  (void)CloseMirrorCopy();
  if (!have) return kMirrorErrNotMirrored;
  KL_TRY(GetMirrorCopy(0));
  mirror_path_[0] = 0;  // the copy is pointed anew at its next use
  return PointAt(mirror_copy_, path);
}

KLErr CMirrorFile::DeleteFolder() {
  Ref hold(this);
  char old_path[kMirrorPathRoom];
  const bool have_old = UpdateMirrorPath(old_path, sizeof old_path).ok();
  const KLErr e = CTextFile::DeleteFolder();
  if (!e.ok()) return e;
  Repeat(
      [&] {
        KLErr m = MirrorCopyAt(have_old, old_path);
        if (m.ok()) m = mirror_copy_->DeleteFolder();
        return m.code() == kKLErrFileNotFound ? KLErr(kNoErr) : m;  // gone there already
      },
      [&] { return have_old ? QueueChange(kMirrorOpDelete, nullptr, old_path, nullptr) : KLErr(kNoErr); });
  return e;
}

KLErr CMirrorFile::Rename(const unsigned char* newName) {
  Ref hold(this);
  char old_path[kMirrorPathRoom];
  const bool have_old = UpdateMirrorPath(old_path, sizeof old_path).ok();
  const bool folder = name()[0] == 0;
  const KLErr e = CTextFile::Rename(newName);
  if (!e.ok()) return e;
  Repeat(
      [&] {
        KLErr m = MirrorCopyAt(have_old, old_path);
        if (m.ok()) m = mirror_copy_->Rename(newName);
        return m;
      },
      [&] {
        if (!have_old) return KLErr(kNoErr);
        if (folder) {
          // A folder keeps its contents on the mirror: it is moved there, not copied empty.
          char new_path[kMirrorPathRoom];
          KL_TRY(UpdateMirrorPath(new_path, sizeof new_path));
          return QueueChange(kMirrorOpMove, nullptr, old_path, new_path);
        }
        KL_TRY(QueueChange(kMirrorOpDelete, nullptr, old_path, nullptr));
        return QueueOwnCopy();
      });
  return e;
}

KLErr CMirrorFile::Move(CKLFile* destination, unsigned char* outName) {
  Ref hold(this);
  char old_path[kMirrorPathRoom];
  const bool have_old = UpdateMirrorPath(old_path, sizeof old_path).ok();
  const bool folder = name()[0] == 0;
  const KLErr e = CTextFile::Move(destination, outName);
  if (!e.ok()) return e;
  char new_path[kMirrorPathRoom];
  Repeat(
      [&] {
        (void)CloseMirrorCopy();
        KLErr m = have_old ? UpdateMirrorPath(new_path, sizeof new_path) : KLErr(kMirrorErrNotMirrored);
        std::unique_ptr<CTextFile, KLObjectDeleter> from(m.ok() ? NewMirrorSideFile(overlapped_) : nullptr);
        std::unique_ptr<CTextFile, KLObjectDeleter> to(m.ok() ? NewMirrorSideFile(overlapped_) : nullptr);
        if (m.ok() && (!from || !to)) m = kKLErrFileMemory;
        if (m.ok()) m = from->SetPathC(old_path);
        if (m.ok()) m = PointAt(to.get(), new_path);
        if (m.ok()) m = from->Move(to.get(), nullptr);
        if (m.ok()) m = GetMirrorCopy(1);  // the copy follows the file
        return m;
      },
      [&] {
        if (!have_old) return KLErr(kNoErr);
        KL_TRY(UpdateMirrorPath(new_path, sizeof new_path));
        ListChangedFolder(nullptr, folder ? 1 : 0);
        return QueueChange(kMirrorOpMove, nullptr, old_path, new_path);
      });
  return e;
}

// ---- The copy to the mirror ----

KLErr CMirrorFile::CopyToMirror(const char* destination, int report) {
  unsigned char own[32];
  KLErr e = GetName(own);
  if (e.ok()) {
    if (destination == nullptr) {
      e = GetMirrorCopy(1);
    } else {
      e = GetMirrorCopy(0);
      if (e.ok()) {
        (void)CloseMirrorCopy();
        KLStrNCopy(mirror_path_, destination, sizeof mirror_path_ - 1);
        e = PointAt(mirror_copy_, mirror_path_);
      }
    }
  }
  if (e.ok() && own[0] == 0) {
    // A folder: made on the mirror; one that is there already is what was wanted.
    e = mirror_copy_->CreateFolder();
    if (e.code() == kKLErrAccessDenied && KLIsFolderPath(mirror_path_, overlapped_)) e = kKLErrFileExists;
    if (e.code() == kKLErrFileExists) {
      if (report) {
        KLLogf(0, 0, "Warning: Could not create mirror folder:");
        KLLogf(kKLErrFileExists, 1, "  %s ", mirror_path_);
      }
      e = kNoErr;
    }
  } else if (e.ok()) {
    // A file that is gone has nothing to copy: no empty copy is left on the mirror.
    if (!Exists()) {
      (void)CloseMirrorCopy();
      return kNoErr;
    }
    e = mirror_copy_->Create();
    if (e.code() == kKLErrFileExists) e = kNoErr;
    if (e.ok()) e = mirror_copy_->Open(kKLReadWrite, kKLShareAll);
    if (e.ok() && mirror_copy_->Seek(0, 0) < 0) e = kKLErrSeek;
    bool done = !e.ok();
    for (int attempts = kCopyAttempts; !done; --attempts) {
      if (attempts == 0) {
        e = kKLErrAccessDenied;  // refused or being opened every time
        break;
      }
      CMirrorFile* other = FindOpenMirrorFile(this, 1);
      if (other == nullptr) {
        e = OpenResync();
        if (e.ok()) {
          e = CopyTo(mirror_copy_);
          (void)CloseResync();
          done = true;
        } else if (e.code() == kKLErrFileNotFound) {
          e = kNoErr;  // the file is gone
          done = true;
        } else if (e.code() != kKLErrAccessDenied) {
          done = true;
        }
      } else if (!other->IsOpening()) {
        e = other->OpenResync();
        if (e.ok()) {
          e = other->CopyTo(mirror_copy_);
          (void)other->CloseResync();
          done = true;
        } else if (e.code() != kKLErrFileAlreadyOpen) {
          done = true;  // 4115: another copy reads it now; wait for it
        }
      }
      if (other != nullptr) other->Release();
      if (!done) {
        if (!KLTaskCanSwitch()) {
          e = kKLErrAccessDenied;
          break;
        }
        KLTaskSleep(kCopyWaitTicks, 0);
      }
    }
  }
  (void)CloseMirrorCopy();
  if (!e.ok() && report) ReportMirrorError(e.code(), 0);
  return e;
}
