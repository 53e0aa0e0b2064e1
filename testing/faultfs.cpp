/*
 * Passes file calls on to an inner file system while failing, shortening or stopping chosen ones.
 * Under one mutex a call is checked against the stopped flag, then counted and matched with the
 * planned faults if its kind has a FileOp, and noted by Changed if it alters the disk; the lock is
 * let go before the inner call. Paths are compared in full upper-case form, and Open remembers
 * that form by handle so that later calls on the handle can be matched too.
 */
#include "testing/faultfs.h"

#include <algorithm>

#include "platform/paths.h"

namespace vell::testing {
namespace {

std::string UpperPath(std::string_view path) {
  std::string full = platform::FullWindowsPath(path);
  // A path that cannot be made full is matched as it was given.
  if (full.empty()) full = std::string(path);
  for (char& c : full) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return full;
}

size_t Index(FileOp op) { return static_cast<size_t>(op); }

}  // namespace

void FaultFiles::FailNth(FileOp op, uint32_t nth, DWORD error) {
  std::lock_guard lock(mutex_);
  // The place is fixed now, as the count so far plus nth: after 4 writes, a fault for the 3rd
  // lands on write 7. The count only rises until Reset, so an entry strikes once, and nth 0 never
  // strikes.
  faults_.push_back({op, counts_[Index(op)] + nth, error, 0, false});
}

void FaultFiles::ShortWriteNth(uint32_t nth, DWORD bytes) {
  std::lock_guard lock(mutex_);
  faults_.push_back({FileOp::kWrite, counts_[Index(FileOp::kWrite)] + nth, 0, bytes, true});
}

void FaultFiles::DiskFullAfter(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  room_ = bytes;
}

void FaultFiles::StopAfterWrites(uint32_t n) {
  std::lock_guard lock(mutex_);
  // 0 takes the limit away but does not lift a stop that has already happened; Reset does that.
  stop_after_ = n == 0 ? 0 : counts_[Index(FileOp::kWrite)] + n;
}

void FaultFiles::StopAfterChanges(uint32_t n) {
  std::lock_guard lock(mutex_);
  stop_changes_ = n == 0 ? 0 : changes_ + n;
}

uint32_t FaultFiles::Changes() {
  std::lock_guard lock(mutex_);
  return changes_;
}

void FaultFiles::Changed(const std::string& subject) {
  if (!Aimed(subject)) return;
  ++changes_;
  // The call being counted has already passed its own stopped check, so it still goes through and
  // the flag catches the ones after it.
  if (stop_changes_ != 0 && changes_ >= stop_changes_) stopped_ = true;
}

void FaultFiles::OnlyPaths(std::string text) {
  std::lock_guard lock(mutex_);
  only_ = UpperPath(text).empty() ? std::string() : text;
  // The text is kept as a fragment, not made a full path, so "mail.dat" becomes "MAIL.DAT" and is
  // found inside any full path that holds it.
  for (char& c : only_) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void FaultFiles::Reset() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  counts_ = {};
  room_ = UINT64_MAX;
  stop_after_ = 0;
  changes_ = 0;
  stop_changes_ = 0;
  stopped_ = false;
  // paths_ is left alone: files still open need their entries, or a later OnlyPaths text would
  // miss them.
  only_.clear();
}

uint32_t FaultFiles::Count(FileOp op) {
  std::lock_guard lock(mutex_);
  return counts_[Index(op)];
}

bool FaultFiles::Stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool FaultFiles::Aimed(const std::string& subject) const {
  return only_.empty() || subject.find(only_) != std::string::npos;
}

const FaultFiles::Fault* FaultFiles::Hit(FileOp op, const std::string& subject) {
  if (!Aimed(subject)) return nullptr;
  // Raised before the search, so the first call is number 1. Calls outside OnlyPaths returned
  // above and do not use up a number.
  const uint32_t n = ++counts_[Index(op)];
  for (const Fault& f : faults_) {
    // With two faults on the same call the one set first wins. The pointer leads into faults_, so
    // it is good only while the lock is held.
    if (f.op == op && f.at == n) return &f;
  }
  return nullptr;
}

std::string FaultFiles::PathOf(HANDLE h) {
  auto it = paths_.find(reinterpret_cast<uintptr_t>(h));
  // An unknown handle gives an empty path, which matches when OnlyPaths is unset and is passed
  // over otherwise.
  return it == paths_.end() ? std::string() : it->second;
}

DWORD FaultFiles::Open(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                       HANDLE* out, bool* existed) {
  std::string subject = UpperPath(path);
  {
    std::lock_guard lock(mutex_);
    *out = INVALID_HANDLE_VALUE;
    if (stopped_) return ERROR_NOT_READY;
    // A planned failure returns before Changed, so the call counts as an open but not as a change
    // to the disk.
    if (const Fault* f = Hit(FileOp::kOpen, subject)) return f->error;
    // Opens that may make or empty a file change the disk.
    if (disposition != OPEN_EXISTING) Changed(subject);
  }
  DWORD e = inner_.Open(path, access, share, disposition, flags, out, existed);
  if (!e) {
    std::lock_guard lock(mutex_);
    // Replaces any entry left under a reused handle value. A later Move does not update it: the
    // handle keeps matching the path it was opened by.
    paths_[reinterpret_cast<uintptr_t>(*out)] = std::move(subject);
  }
  return e;
}

DWORD FaultFiles::Read(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  {
    std::lock_guard lock(mutex_);
    *done = 0;
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kRead, PathOf(file))) return f->error;
  }
  return inner_.Read(file, buffer, count, offset, done);
}

DWORD FaultFiles::Write(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  DWORD allowed = count;
  DWORD fail_with = 0;
  {
    std::lock_guard lock(mutex_);
    *done = 0;
    if (stopped_) return ERROR_NOT_READY;
    const std::string subject = PathOf(file);
    if (const Fault* f = Hit(FileOp::kWrite, subject)) {
      if (!f->short_write) return f->error;
      // No error is set for a short write: a write of 100 cut to 10 succeeds and reports 10, and
      // the caller has to notice the difference.
      allowed = std::min(count, f->short_bytes);
    }
    if (Aimed(subject)) {
      // As the host does: the bytes that fit go in, and the write reports them with the error.
      if (room_ < allowed) {
        // With room for 10 bytes and 25 to write, 10 go in, the room falls to 0 and the disk-full
        // error follows.
        allowed = static_cast<DWORD>(room_);
        fail_with = ERROR_DISK_FULL;
      }
      // UINT64_MAX means no limit and must stay as it is. The room is taken under the lock, before
      // the inner write, so two threads cannot spend the same bytes.
      if (room_ != UINT64_MAX) room_ -= allowed;
      // Hit has already counted this write, so the one that reaches the limit is itself carried
      // out.
      if (stop_after_ != 0 && counts_[Index(FileOp::kWrite)] >= stop_after_) stopped_ = true;
      Changed(subject);
    }
  }
  if (fail_with == 0) return inner_.Write(file, buffer, allowed, offset, done);
  // The part that fits is really stored and *done reports it; if that write fails as well, nothing
  // is claimed. The caller gets the disk-full error either way.
  if (allowed > 0 && inner_.Write(file, buffer, allowed, offset, done) != 0) *done = 0;
  return fail_with;
}

DWORD FaultFiles::Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) {
  // Seeking has no FileOp, so it is neither counted nor failed by a plan; only a stop affects it.
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.Seek(file, distance, method, position);
}

DWORD FaultFiles::SetEnd(HANDLE file) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    // Setting the length has no FileOp either, so FailNth cannot aim at it, yet it counts towards
    // StopAfterChanges.
    Changed(PathOf(file));
  }
  return inner_.SetEnd(file);
}

DWORD FaultFiles::Size(HANDLE file, uint64_t* size) {
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.Size(file, size);
}

DWORD FaultFiles::Sync(HANDLE file) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kSync, PathOf(file))) return f->error;
    Changed(PathOf(file));
  }
  return inner_.Sync(file);
}

DWORD FaultFiles::GetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.GetTimes(file, creation, last_access, last_write);
}

DWORD FaultFiles::SetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                           const FILETIME* last_write) {
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.SetTimes(file, creation, last_access, last_write);
}

DWORD FaultFiles::Close(HANDLE file) {
  DWORD fault = 0;
  {
    std::lock_guard lock(mutex_);
    // The error is kept rather than returned, so that the inner close below still runs and the
    // handle does not leak.
    if (stopped_) fault = ERROR_NOT_READY;
    else if (const Fault* f = Hit(FileOp::kClose, PathOf(file))) fault = f->error;
  }
  const DWORD e = inner_.Close(file);
  // Comes ahead of the planned error, so a handle the inner file system does not know is reported
  // as such even after a stop.
  if (e == ERROR_INVALID_HANDLE) return e;  // not a file of ours: the caller asks elsewhere
  std::lock_guard lock(mutex_);
  paths_.erase(reinterpret_cast<uintptr_t>(file));
  return fault ? fault : e;
}

DWORD FaultFiles::Delete(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kDelete, UpperPath(path))) return f->error;
    // Counted before the inner call, so a delete that the inner file system then refuses is still
    // a change in the count.
    Changed(UpperPath(path));
  }
  return inner_.Delete(path);
}

DWORD FaultFiles::Move(std::string_view from, std::string_view to, bool replace) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    // Both paths form one subject, so an OnlyPaths text can match either end. A Windows file name
    // cannot hold "|", which keeps a plain name from matching across the join.
    if (const Fault* f = Hit(FileOp::kMove, UpperPath(from) + "|" + UpperPath(to))) return f->error;
    Changed(UpperPath(from) + "|" + UpperPath(to));
  }
  return inner_.Move(from, to, replace);
}

DWORD FaultFiles::Link(std::string_view existing, std::string_view to) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kLink, UpperPath(existing) + "|" + UpperPath(to))) return f->error;
    Changed(UpperPath(existing) + "|" + UpperPath(to));
  }
  return inner_.Link(existing, to);
}

DWORD FaultFiles::Copy(std::string_view from, std::string_view to, bool fail_if_exists) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    // A copy is one change however many bytes it moves; it has no FileOp and takes nothing from
    // the DiskFullAfter room.
    Changed(UpperPath(from) + "|" + UpperPath(to));
  }
  return inner_.Copy(from, to, fail_if_exists);
}

DWORD FaultFiles::FolderCreate(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kFolderCreate, UpperPath(path))) return f->error;
    Changed(UpperPath(path));
  }
  return inner_.FolderCreate(path);
}

DWORD FaultFiles::FolderRemove(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    Changed(UpperPath(path));
  }
  return inner_.FolderRemove(path);
}

DWORD FaultFiles::FolderSync(std::string_view path) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    if (const Fault* f = Hit(FileOp::kFolderSync, UpperPath(path))) return f->error;
    Changed(UpperPath(path));
  }
  return inner_.FolderSync(path);
}

DWORD FaultFiles::Attributes(std::string_view path, DWORD* attributes) {
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.Attributes(path, attributes);
}

DWORD FaultFiles::SetAttributes(std::string_view path, DWORD attributes) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return ERROR_NOT_READY;
    Changed(UpperPath(path));
  }
  return inner_.SetAttributes(path, attributes);
}

DWORD FaultFiles::FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) {
  if (Stopped()) {
    *out = INVALID_HANDLE_VALUE;
    return ERROR_NOT_READY;
  }
  return inner_.FindOpen(pattern, folders_only, out, data);
}

DWORD FaultFiles::FindNext(HANDLE find, WIN32_FIND_DATAA* data) {
  if (Stopped()) return ERROR_NOT_READY;
  return inner_.FindNext(find, data);
}

// Goes through even after a stop, so a search opened earlier can still be released.
DWORD FaultFiles::FindEnd(HANDLE find) { return inner_.FindEnd(find); }

}  // namespace vell::testing
