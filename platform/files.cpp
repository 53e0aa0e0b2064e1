/*
 * Carries out Windows file, folder, listing and volume calls with Linux system calls. A facade
 * call such as CreateFileA goes to the FileSystem in use, by default gHostFiles, which forwards to
 * the File*, Folder* and Find* functions; these resolve the Windows path to a host location, do
 * the work and return 0 or a Windows error, which the facade passes on through SetLastError.
 * Handles are tagged numbers that index one mutex-guarded slot table, and a lookup hands out a
 * shared pointer, so an object outlives a close during a call. Share modes live as locks on the
 * host file itself.
 */
#include "platform/files.h"
#include "platform/comm_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/drives.h"
#include "platform/filesystem.h"
#include "platform/errno_map.h"
#include "platform/foldernames.h"
#include "platform/paths.h"
#include "platform/win32/kernel.h"

namespace vell::platform {
namespace {

// The side streams that follow a file: copy, move, delete and the open checks loop over this
// array, so a kind missing here would be left behind.
constexpr StreamKind kStreams[] = {StreamKind::kResource, StreamKind::kAfpInfo};
// Holds the creation time as 8 bytes, low byte first, because Linux has no call that sets a file's
// birth time.
constexpr const char* kCreationAttr = "user.vell.created";

// Modes of what is created here (less the umask); see SetHostCreationModes.
std::atomic<unsigned> gFileMode{0666};
std::atomic<unsigned> gFolderMode{0777};
// Relaxed order is enough: the mode is a lone number that guards no other data.
mode_t FileMode() { return static_cast<mode_t>(gFileMode.load(std::memory_order_relaxed)); }

// ---- Handles --------------------------------------------------------------------------

struct FileObject {
  // -1 means closed or not yet opened. The destructor and CloseNow both test for it, so a
  // descriptor is closed once.
  int fd = -1;
  // The rights asked for at open. FileRead and FileWrite check these and not the descriptor, which
  // FileOpen opens for reading too when only writing was asked for.
  DWORD access = 0;
  // Transfers on such a handle must bring their own offset, and they leave the descriptor's
  // position where it is.
  bool overlapped = false;
  // Set for a folder opened with backup semantics: reads and writes are refused and the size reads
  // as 0.
  bool folder = false;
  FileObject() = default;
  // A copy would own the same descriptor, and the second close could hit a number already given to
  // another file.
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  // Runs when the last shared pointer goes, which may be in a thread still reading while another
  // one closed the handle.
  ~FileObject() {
    if (fd >= 0) ::close(fd);
  }
  // Closes the descriptor now: 0, or the Windows error of a close that failed (data a
  // file system could not write back shows here).
  DWORD CloseNow() {
    if (fd < 0) return 0;
    const int r = ::close(fd);
    // Cleared whatever close returned, so that the destructor does not close the number again
    // after another thread may have received it.
    fd = -1;
    // After EINTR the descriptor is gone on Linux; only a real error counts.
    return r != 0 && errno != EINTR ? WinErrorFromErrno(errno) : 0;
  }
};

// A listing taken whole by FindOpen. Later changes in the folder do not show in it.
struct FindObject {
  std::vector<WIN32_FIND_DATAA> entries;
  // Index of the entry FindNextEntry gives out next. FindOpen sets it to 1, having returned entry
  // 0 itself.
  size_t next = 0;
};

// One place in the handle table, holding a file or a listing. With both pointers null it is free,
// and AddHandle may use it again.
struct Slot {
  // Kept when the slot is emptied and raised when it is filled again, so an old handle does not
  // reach the new object.
  uint32_t generation = 0;
  std::shared_ptr<FileObject> file;
  std::shared_ptr<FindObject> find;
  bool used() const { return file || find; }
};

// Handle values lie outside every address a pointer can hold (bits 44-63 carry a tag),
// so they never collide with the handles of other areas, which are addresses.
constexpr uintptr_t kHandleTag = 0x0F11E00000000000ULL;
// Layout of a handle: tag in bits 44-63, generation in bits 24-43, slot index in bits 0-23. The
// three masks must stay in step with the shift by 24.
constexpr uintptr_t kHandleTagMask = 0xFFFFF00000000000ULL;
// The slot counts in 32 bits but a handle carries only 20, so both sides are masked before they
// are compared.
constexpr uint32_t kGenerationMask = 0xFFFFF;
// Allows 16,777,216 slots; AddHandle refuses to go beyond that.
constexpr uint32_t kIndexMask = 0xFFFFFF;

// Guards Slots(). It is held for look-ups and changes of the table, not while data is read or
// written, so a slow transfer does not hold up other handles.
std::mutex gTableMutex;
// A static inside the function is built at the first call, whatever the order in which other
// global objects are set up.
std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

// Guards only the list of closers. It is separate from the table's mutex, and no closer is called
// while it is held.
std::mutex gCloserMutex;
std::vector<HandleCloser>& Closers() {
  static std::vector<HandleCloser> closers;
  return closers;
}

// Slot 2 in generation 1 gives 0x0F11E00001000002: the tag, then 1 shifted left by 24, then 2.
// SlotOfLocked takes the value apart again.
HANDLE MakeHandle(uint32_t index, uint32_t generation) {
  return reinterpret_cast<HANDLE>(kHandleTag | (static_cast<uintptr_t>(generation & kGenerationMask) << 24) |
                                  (index & kIndexMask));
}

// The slot of a handle value, or -1 when the value is not a live handle of this table.
int SlotOfLocked(HANDLE h) {
  // The caller must hold gTableMutex, and the index returned means something only as long as it
  // does.
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if ((v & kHandleTagMask) != kHandleTag) return -1;
  uint32_t index = static_cast<uint32_t>(v & kIndexMask);
  uint32_t generation = static_cast<uint32_t>((v >> 24) & kGenerationMask);
  auto& slots = Slots();
  // The range test comes first, since a caller can pass a number that has the right tag and a wild
  // index.
  if (index >= slots.size() || !slots[index].used()) return -1;
  // If a handle was made in generation 1 and its slot has been filled again as generation 2, the
  // old value fails here instead of reaching the newer file.
  if ((slots[index].generation & kGenerationMask) != generation) return -1;
  return static_cast<int>(index);
}

// Puts the object in the lowest free slot. Pass one of the two pointers, as a slot with neither
// counts as free. When the table is full the result is INVALID_HANDLE_VALUE, and the object dies
// with the parameter, which closes its descriptor.
HANDLE AddHandle(std::shared_ptr<FileObject> file, std::shared_ptr<FindObject> find) {
  std::lock_guard lock(gTableMutex);
  auto& slots = Slots();
  size_t index = 0;
  while (index < slots.size() && slots[index].used()) ++index;
  if (index == slots.size()) {
    // A larger index would lose its top bits in MakeHandle and name another slot.
    if (index > kIndexMask) return INVALID_HANDLE_VALUE;
    slots.emplace_back();
  }
  // Taken after emplace_back, which may move the whole vector and leave earlier references
  // dangling.
  Slot& s = slots[index];
  // Raised before the handle is made, so the first handle of a slot carries 1 and a later one
  // differs from those before it.
  ++s.generation;
  s.file = std::move(file);
  s.find = std::move(find);
  return MakeHandle(static_cast<uint32_t>(index), s.generation);
}

// The shared pointer returned keeps the descriptor open until the caller lets go, even if another
// thread closes the handle meanwhile. Null for a dead handle and for a listing's handle.
std::shared_ptr<FileObject> LookupFile(HANDLE h) {
  std::lock_guard lock(gTableMutex);
  int i = SlotOfLocked(h);
  return i < 0 ? nullptr : Slots()[i].file;
}

// As LookupFile, for listings; a file's handle gives null here.
std::shared_ptr<FindObject> LookupFind(HANDLE h) {
  std::lock_guard lock(gTableMutex);
  int i = SlotOfLocked(h);
  return i < 0 ? nullptr : Slots()[i].find;
}

// Takes the object out of the table; it is destroyed when its last user lets go.
template <class T>
bool RemoveHandle(HANDLE h, std::shared_ptr<T> Slot::*member) {
  // Declared before the lock and so destroyed after it: the object's destructor runs with the
  // mutex released.
  std::shared_ptr<T> gone;
  std::lock_guard lock(gTableMutex);
  int i = SlotOfLocked(h);
  // A live handle of the other sort has a null member here, so it is refused and stays open.
  if (i < 0 || !(Slots()[i].*member)) return false;
  // The move leaves the member null, and that is what frees the slot.
  gone = std::move(Slots()[i].*member);
  return true;
}

// Takes a file out of the table and closes it; another user still inside a call keeps the
// descriptor until it lets go (then its close result is lost). 0, ERROR_INVALID_HANDLE,
// or the error of the close.
DWORD RemoveFileHandle(HANDLE h) {
  // Lives outside the locked block, because closing may wait for data to be written back and would
  // hold up the whole table.
  std::shared_ptr<FileObject> gone;
  {
    std::lock_guard lock(gTableMutex);
    int i = SlotOfLocked(h);
    if (i < 0 || !Slots()[i].file) return ERROR_INVALID_HANDLE;
    gone = std::move(Slots()[i].file);
  }
  // The object has left the table, so no new user can appear. A count of 1 means this call is the
  // last user and can report the result of the close; otherwise the last user's destructor closes
  // it.
  return gone.use_count() == 1 ? gone->CloseNow() : 0;
}

// ---- Share modes ------------------------------------------------------------------------

enum Marker { kReadRight = 0, kWriteRight, kDenyRead, kDenyWrite, kOpenMark };
// Each Marker is one byte near the largest file offset, locked but never written, so the file's
// size and data are untouched. A lock on it tells other opens that a right is in use, or is denied
// to them. The room of 16 is enough for the five markers.
constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 16;

// Asks whether a write lock on the marker byte would be granted. A read lock held through another
// open stands in the way, while this open's own locks do not. A query that fails counts as not
// held.
bool MarkerHeldElsewhere(int fd, Marker m) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  // These locks belong to the open file description, so two opens inside one process see each
  // other. Ordinary fcntl locks belong to the process and would not show this.
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Takes a read lock, so that many opens can hold the same marker at once. Nothing releases it by
// hand: the kernel drops it when the open ends, also when the process dies.
bool TakeMarker(int fd, Marker m) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Checks the request against every other open of the file and, when it fits, records
// it. `fd` must be open for reading (shared locks need it).
DWORD AcquireShare(int fd, DWORD access, DWORD share) {
  // The exclusive flock makes the check and the recording one step. Without it two openers could
  // both find the markers free before either had set its own. It is released at the end, while the
  // markers stay.
  if (::flock(fd, LOCK_EX) != 0) return 0;  // no locks on this file system: nothing to enforce
  const bool read = access & GENERIC_READ;
  const bool write = access & GENERIC_WRITE;
  const bool data = read || write;
  DWORD error = 0;
  // An open without data access (times, attributes) neither checks nor refuses sharing.
  if (data && ((read && MarkerHeldElsewhere(fd, kDenyRead)) || (write && MarkerHeldElsewhere(fd, kDenyWrite)) ||
               (!(share & FILE_SHARE_READ) && MarkerHeldElsewhere(fd, kReadRight)) ||
               (!(share & FILE_SHARE_WRITE) && MarkerHeldElsewhere(fd, kWriteRight)))) {
    // Say one open reads and shares only reading: it holds kReadRight and kDenyWrite. A second
    // open for writing finds kDenyWrite held and ends here; a second reader that also shares
    // reading passes.
    error = ERROR_SHARING_VIOLATION;
  } else {
    // Taken also by an open without data access, since HeldOpen looks at this marker alone before
    // a delete or rename.
    TakeMarker(fd, kOpenMark);
    if (data) {
      if (read) TakeMarker(fd, kReadRight);
      if (write) TakeMarker(fd, kWriteRight);
      // What is recorded is the missing share flag: a share of 0 takes both deny markers, and a
      // share of read and write takes neither.
      if (!(share & FILE_SHARE_READ)) TakeMarker(fd, kDenyRead);
      if (!(share & FILE_SHARE_WRITE)) TakeMarker(fd, kDenyWrite);
    }
  }
  ::flock(fd, LOCK_UN);
  return error;
}

// True when some open of the host file exists (no open here shares delete, so delete
// and rename must wait for it to close).
bool HeldOpen(const std::string& host_path) {
  // A missing file gives false, which lets AnyOpen ask about side files that may not exist.
  // O_NONBLOCK keeps the open from waiting on a FIFO.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // The probe is an open of its own, so handles of this very process show up too. Closing it does
  // not drop their locks, as it would with locks owned by the process.
  bool held = MarkerHeldElsewhere(fd, kOpenMark);
  ::close(fd);
  return held;
}

// ---- Times and attributes ---------------------------------------------------------------

constexpr int64_t kUnixToFileTimeSeconds = 11644473600LL;

// The nanoseconds come out between 0 and 999,999,900 even for dates before 1970, which is the
// range futimens accepts.
timespec TimespecOf(const FILETIME& ft) {
  int64_t s = 0, ns = 0;
  UnixFromFileTime(ft, &s, &ns);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = static_cast<long>(ns);
  return ts;
}

// Uses the path only when fd is negative. Gives false when the attribute is missing or is not
// exactly 8 bytes long, and the caller then falls back to other times.
bool ReadCreationAttr(int fd, const char* path, FILETIME* out) {
  uint8_t b[8];
  ssize_t n = fd >= 0 ? ::fgetxattr(fd, kCreationAttr, b, sizeof b) : ::getxattr(path, kCreationAttr, b, sizeof b);
  if (n != 8) return false;
  uint64_t v = 0;
  // Byte 7 is the highest, the reverse of the loop in FileSetTimes, so the host's byte order plays
  // no part. The bytes 1, 2 and six zeros give 0x201.
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  out->dwLowDateTime = static_cast<DWORD>(v);
  out->dwHighDateTime = static_cast<DWORD>(v >> 32);
  return true;
}

// What the attribute, time and listing calls need to know of an item, collected by one call of
// Examine.
struct HostFacts {
  bool folder = false;
  bool read_only = false;
  uint64_t size = 0;
  FILETIME creation{}, last_access{}, last_write{};
};

// Facts of an open host file (fd >= 0) or of a path (fd < 0). False when the item
// cannot be examined (errno set).
bool Examine(int fd, const std::string& path, HostFacts* out) {
  struct statx sx {};
  // With an empty path and AT_EMPTY_PATH statx reports on the descriptor itself. The path form
  // follows links, so a link shows the facts of its target.
  int r = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                  : ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (r != 0) return false;
  out->folder = S_ISDIR(sx.stx_mode);
  // Only the owner's write bit decides, and SetPathAttributes sets that same bit to make a file
  // writable again.
  out->read_only = !(sx.stx_mode & S_IWUSR);
  out->size = sx.stx_size;
  out->last_access = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  out->last_write = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  // The stored attribute wins, because it is what a caller set with FileSetTimes. Next comes the
  // birth time, and last the time of the last write.
  if (!ReadCreationAttr(fd, path.c_str(), &out->creation)) {
    // The returned mask tells whether the file system supplied a birth time at all; without this
    // test a zero would pass for a date.
    if (sx.stx_mask & STATX_BTIME) {
      out->creation = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    } else {
      out->creation = out->last_write;
    }
  }
  return true;
}

// A writable "a.txt" gives 0x20 (archive); a read-only ".a" gives 0x23 (archive, hidden and
// read-only). Hidden is derived from the leading dot alone and is not stored.
DWORD AttributesOf(const HostFacts& f, std::string_view name) {
  DWORD a = 0;
  if (f.folder) a |= FILE_ATTRIBUTE_DIRECTORY;
  else a |= FILE_ATTRIBUTE_ARCHIVE;
  if (f.read_only) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// ---- Side files -------------------------------------------------------------------------

std::string SidePath(const std::string& folder, const std::string& name, StreamKind kind) {
  // Side files lie in the same folder as their file. Renaming the folder takes them along, but
  // renaming the file means moving them one by one.
  return folder + "/" + SideFileName(name, kind);
}

bool HostExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link that leads nowhere still counts as present, and
  // FileMove does not take its name for free.
  return ::lstat(path.c_str(), &st) == 0;
}

// Streams left behind by a file of the same name that is gone (another program removed
// it) must not reappear on a new file.
void RemoveOrphanSides(const std::string& folder, const std::string& name) {
  // The results are ignored: in most cases there is no such file to remove.
  for (StreamKind k : kStreams) ::unlink(SidePath(folder, name, k).c_str());
}

bool AnyOpen(const HostLocation& loc) {
  if (HeldOpen(loc.path)) return true;
  // A stream opened through its own handle carries its markers on the side file, so the main file
  // alone would not show it.
  for (StreamKind k : kStreams) {
    if (HeldOpen(SidePath(loc.folder, loc.name, k))) return true;
  }
  return false;
}

// Copies the bytes of one host file to another (created or truncated), with its
// permissions and modification time. 0 or a Windows error.
DWORD CopyHostData(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return WinErrorFromErrno(errno);
  // Taken before the first read, so that the access time put on the copy is the one from before
  // the copying.
  struct stat st {};
  ::fstat(in, &st);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FileMode());
  if (out < 0) {
    // The error is fetched before the close below, which may change errno.
    DWORD e = WinErrorFromErrno(errno);
    ::close(in);
    return e;
  }
  std::vector<char> buffer(64 * 1024);
  DWORD error = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    // A signal came before a byte was read; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = WinErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than offered. If 65,536 were read and 40,000 taken, the next
    // round offers the remaining 25,536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes counts as a full disk; going round again could loop forever.
      if (w <= 0) {
        error = w < 0 ? WinErrorFromErrno(errno) : ERROR_DISK_FULL;
        break;
      }
      done += w;
    }
    // The break inside the write loop leaves only that loop, so the error is tested again here.
    if (error) break;
  }
  if (!error) {
    // Set after the last write, which would otherwise renew the modification time. fchmod then
    // gives the exact permissions, which the mode passed to open could not because of the umask.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
  }
  ::close(out);
  ::close(in);
  return error;
}

// Carries the streams of `from` over to `to`: present ones copied, absent ones removed.
DWORD CopySides(const std::string& from_folder, const std::string& from_name, const std::string& to_folder,
                const std::string& to_name) {
  // Stops at the first failure, with the streams before it already copied; the callers clean up
  // the target.
  for (StreamKind k : kStreams) {
    std::string s = SidePath(from_folder, from_name, k);
    std::string d = SidePath(to_folder, to_name, k);
    if (HostExists(s)) {
      if (DWORD e = CopyHostData(s, d)) return e;
    } else {
      ::unlink(d.c_str());
    }
  }
  return 0;
}

// ---- Listing ----------------------------------------------------------------------------

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Walks both texts once and goes back only to the latest '*': star is its place in the pattern,
// mark the point in the name up to which it has swallowed. For "a*c" and "abcc" the '*' first
// takes nothing, then "b", then "bc", after which the last "c" fits.
bool GlobNoCase(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || Fold(p[pi]) == Fold(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      // The '*' starts by standing for nothing, and the same name character is tried against what
      // follows it.
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // A mismatch after a '*': let it swallow one character more and try the rest of the pattern
      // again from there.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The name is used up and trailing stars have been skipped, so "ab*" matches "ab" while "ab*c"
  // does not.
  return pi == p.size();
}

// Windows matching: "*" and "*.*" match every name; a pattern ending in "." after a
// wildcard matches names without an extension.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.size() > 1 && pattern.back() == '.' && pattern.find_first_of("*?") != std::string_view::npos) {
    // For "*." the name "readme" passes and "a.b" is refused. The dot is then cut off, as no name
    // without an extension would match it.
    if (name.find('.') != std::string_view::npos) return false;
    pattern.remove_suffix(1);
  }
  return GlobNoCase(pattern, name);
}

bool LessNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so that bytes above 127 sort after the ASCII letters and not before
    // them.
    unsigned char x = static_cast<unsigned char>(Fold(a[i])), y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names that differ only in case still get a fixed order, so equal folders list in the same
  // order each time.
  return a < b;
}

void FillFindData(const HostFacts& f, const std::string& name, WIN32_FIND_DATAA* d) {
  std::memset(d, 0, sizeof *d);
  // The two dot entries begin with a dot, and AttributesOf would mark them hidden.
  d->dwFileAttributes = (name == "." || name == "..") ? FILE_ATTRIBUTE_DIRECTORY : AttributesOf(f, name);
  d->ftCreationTime = f.creation;
  d->ftLastAccessTime = f.last_access;
  d->ftLastWriteTime = f.last_write;
  if (!f.folder) {
    // The size is split into two halves: 5 GiB (0x140000000) gives 1 high and 0x40000000 low. A
    // folder keeps the zeros from memset.
    d->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(f.size);
  }
  // Cuts a name that is too long for the field and still ends it with a null byte.
  std::snprintf(d->cFileName, sizeof d->cFileName, "%s", name.c_str());
}

// ---- Drives -----------------------------------------------------------------------------

// The drive letter of a root text ("X:\", "X:", "X:/"); 0 when it is not one. A null
// root means the current drive, C:.
char LetterOfRoot(std::string_view root) {
  // "c:" and "C:/" give 'C'; "C:\a" is longer than a bare root and gives 0.
  if (root.size() < 2 || root.size() > 3 || root[1] != ':') return 0;
  if (root.size() == 3 && root[2] != '\\' && root[2] != '/') return 0;
  char c = Fold(root[0]);
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

// A configured drive can have lost its host folder, for instance an unmounted disk; the volume
// calls then answer ERROR_NOT_READY.
bool RootPresent(const DriveConfig& d) {
  struct stat st {};
  return ::stat(d.host_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The 32-bit FNV-1a hash; unsigned arithmetic wraps as the method needs. The same text gives the
// same number in every run, so a volume serial made from it is stable.
DWORD Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// ---- System message texts ------------------------------------------------------------

struct MessageText {
  DWORD error;
  const char* text;
};
// Searched from the top by SystemMessageText, which adds the line end. A code that is not listed
// makes FormatMessageA fail.
constexpr MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object."},
    {ERROR_FILE_NOT_FOUND, "The file could not be found."},
    {ERROR_PATH_NOT_FOUND, "The path could not be found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access was denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory for this operation."},
    {ERROR_INVALID_DRIVE, "The drive could not be found."},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another disk drive."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The medium is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not working."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another program and cannot be accessed."},
    {ERROR_LOCK_VIOLATION, "A part of the file is locked by another program."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path could not be found."},
    {ERROR_FILE_EXISTS, "The file already exists."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_DISK_FULL, "The disk is full."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area given to the call is too small."},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label syntax is not valid."},
    {ERROR_NEGATIVE_SEEK, "The file pointer cannot be set before the start of the file."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_BAD_PATHNAME, "The path is not valid."},
    {ERROR_BUSY, "The resource is in use."},
    {ERROR_ALREADY_EXISTS, "The file cannot be created because it already exists."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or path is too long."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_DIRECTORY, "The folder name is not valid."},
    {ERROR_OPERATION_ABORTED, "The operation was aborted."},
    {ERROR_IO_INCOMPLETE, "The overlapped operation has not completed."},
    {ERROR_IO_PENDING, "The overlapped operation is in progress."},
    {ERROR_NOACCESS, "A memory location given to the call is not valid."},
    {ERROR_INTERNAL_ERROR, "An internal error occurred."},
    {ERROR_FILE_CORRUPT, "The file is damaged and cannot be read."},
    {ERROR_DISK_CORRUPT, "The disk structure is damaged and cannot be read."},
    {ERROR_NOT_CONNECTED, "The network connection does not exist."},
};

}  // namespace

// ---- Times ------------------------------------------------------------------------------

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Counts 100 ns ticks from 1601. Unix time 0 becomes 116444736000000000, and 1 s with 250 ns
  // becomes 116444736010000002, the odd 50 ns being dropped.
  int64_t ticks = (seconds + kUnixToFileTimeSeconds) * 10000000LL + nanoseconds / 100;
  // A moment before 1601 has no FILETIME and becomes 0; cast to unsigned it would turn into a date
  // far in the future.
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

void UnixFromFileTime(const FILETIME& time, int64_t* seconds, int64_t* nanoseconds) {
  // The ticks are divided first and moved to 1970 afterwards, so the remainder is not negative.
  // One tick before 1970 gives -1 s and 999,999,900 ns.
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  *seconds = static_cast<int64_t>(ticks / 10000000ULL) - kUnixToFileTimeSeconds;
  *nanoseconds = static_cast<int64_t>(ticks % 10000000ULL) * 100;
}

// ---- Files ------------------------------------------------------------------------------

DWORD FileOpen(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags, HANDLE* out,
               bool* existed) {
  *out = INVALID_HANDLE_VALUE;
  if (existed) *existed = false;
  // The five dispositions are consecutive numbers, so two comparisons cover them.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  const bool write = access & GENERIC_WRITE;
  if (disposition == TRUNCATE_EXISTING && !write) return ERROR_INVALID_PARAMETER;

  // The order of the steps matters: resolve the path, handle folders apart, check the disposition,
  // open the host file, claim the share mode and only then truncate. An open that is refused
  // therefore leaves the data of an existing file as it was.
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  const bool stream = loc.stream != StreamKind::kNone;
  // For a stream it is the stream itself that must or must not exist, whatever the state of its
  // file.
  const bool exists = stream ? loc.stream_exists : loc.exists;

  if (!stream && loc.exists && loc.is_folder) {
    // A folder opens only for its times and attributes, with backup semantics.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
    // The other dispositions would create or empty the item, which has no meaning for an existing
    // folder.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return ERROR_ACCESS_DENIED;
    int fd = ::open(loc.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return WinErrorFromErrno(errno);
    auto obj = std::make_shared<FileObject>();
    obj->fd = fd;
    obj->access = access;
    obj->folder = true;
    HANDLE h = AddHandle(std::move(obj), nullptr);
    // The object was moved into AddHandle, so its descriptor is already closed at this point.
    if (h == INVALID_HANDLE_VALUE) return ERROR_TOO_MANY_OPEN_FILES;
    *out = h;
    if (existed) *existed = true;
    return 0;
  }

  switch (disposition) {
    case CREATE_NEW:
      if (exists) return ERROR_FILE_EXISTS;
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!exists) return ERROR_FILE_NOT_FOUND;
      break;
    // CREATE_ALWAYS and OPEN_ALWAYS accept both cases; create below tells them apart.
    default:
      break;
  }
  const bool create = !exists;

  if (exists && write) {
    // Windows refuses to write a read-only file even to its owner (and to root).
    HostFacts facts;
    // Looks at the file itself even when a stream is opened, so a read-only file protects its
    // streams too.
    if (Examine(-1, loc.path, &facts) && facts.read_only) return ERROR_ACCESS_DENIED;
  }

  // Creating a stream of a file that does not exist creates the file, empty.
  bool created_base = false;
  if (stream && create && !loc.exists) {
    // O_EXCL makes this fail if another program created the file since the path was resolved, so
    // created_base is true only for a file made here.
    int bfd = ::open(loc.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FileMode());
    if (bfd < 0) return WinErrorFromErrno(errno);
    ::close(bfd);
    created_base = true;
    // The file is new, so a side file of another kind must come from an earlier file of that name.
    for (StreamKind k : kStreams) {
      if (k != loc.stream) ::unlink(SidePath(loc.folder, loc.name, k).c_str());
    }
  }

  const std::string& target = loc.data_path();
  // Never wait on a FIFO or a device someone placed under the root.
  int oflags = O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0);
  int fd = -1;
  bool readable = true;
  if (write) {
    // Opened for reading as well, although only writing may have been asked for: the share markers
    // are read locks and need a readable descriptor.
    fd = ::open(target.c_str(), oflags | O_RDWR, FileMode());
    // A file that may be written but not read is opened for writing alone, and then goes without
    // share markers.
    if (fd < 0 && errno == EACCES && !create) {
      fd = ::open(target.c_str(), oflags | O_WRONLY, FileMode());
      readable = false;
    }
  } else {
    fd = ::open(target.c_str(), oflags | O_RDONLY, FileMode());
  }
  if (fd < 0) {
    // The error is fixed before the unlink below can change errno. EEXIST means that someone
    // created the name after the path was resolved.
    DWORD e = (errno == EEXIST) ? ERROR_FILE_EXISTS : WinErrorFromErrno(errno);
    if (created_base) ::unlink(loc.path.c_str());
    return e;
  }
  struct stat st {};
  // Checked on the open descriptor and not on the path, so the thing examined is the thing that
  // will be used.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;  // only plain files are files here
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (readable) {
    if (DWORD e = AcquireShare(fd, access, share)) {
      ::close(fd);
      // The file did not exist before this call, so a refused open takes it away again.
      if (create) ::unlink(target.c_str());
      if (created_base) ::unlink(loc.path.c_str());
      return e;
    }
  }
  // Done only now, not with O_TRUNC in the open, which would empty a file that another open holds
  // before its share mode was checked.
  if (!create && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (::ftruncate(fd, 0) != 0) {
      DWORD e = WinErrorFromErrno(errno);
      ::close(fd);
      return e;
    }
  }
  if (create && !stream) RemoveOrphanSides(loc.folder, loc.name);

  auto obj = std::make_shared<FileObject>();
  obj->fd = fd;
  obj->access = access;
  obj->overlapped = flags & FILE_FLAG_OVERLAPPED;
  HANDLE h = AddHandle(std::move(obj), nullptr);
  if (h == INVALID_HANDLE_VALUE) return ERROR_TOO_MANY_OPEN_FILES;
  *out = h;
  // CreateFileA turns this into ERROR_ALREADY_EXISTS, and FileCopy uses it to decide whether a
  // failed target may be deleted.
  if (existed) *existed = exists;
  return 0;
}

DWORD FileRead(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  *done = 0;
  // f is held until the return, so a close from another thread cannot take the descriptor away in
  // mid-transfer.
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->folder) return ERROR_INVALID_FUNCTION;
  if (!(f->access & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  if (f->overlapped && !offset) return ERROR_INVALID_PARAMETER;
  // off_t is signed; a larger offset would turn negative in the cast below.
  if (offset && *offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return ERROR_INVALID_PARAMETER;
  if (count && !buffer) return ERROR_NOACCESS;
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  // Goes on until the count is reached or the file ends. Asked for 100 bytes with 40 left, it
  // reads 40, then 0, and reports 40.
  while (total < count) {
    ssize_t n = offset ? ::pread(f->fd, p + total, count - total, static_cast<off_t>(*offset + total))
                       : ::read(f->fd, p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // Bytes read before the error are not reported: done stays 0, unlike in FileWrite.
    if (n < 0) return WinErrorFromErrno(errno);
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  // pread does not move the position. A handle that is not overlapped must stand behind the bytes
  // just read, as after a plain read.
  if (offset && !f->overlapped) ::lseek(f->fd, static_cast<off_t>(*offset + total), SEEK_SET);
  // Only an overlapped read that finds nothing reports the end as an error. Other handles get
  // success with 0 bytes, and a partly filled overlapped read succeeds too.
  if (f->overlapped && count > 0 && total == 0) return ERROR_HANDLE_EOF;
  *done = static_cast<DWORD>(total);
  return 0;
}

DWORD FileWrite(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) {
  *done = 0;
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->folder) return ERROR_INVALID_FUNCTION;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (f->overlapped && !offset) return ERROR_INVALID_PARAMETER;
  if (offset && *offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return ERROR_INVALID_PARAMETER;
  if (count && !buffer) return ERROR_NOACCESS;
  const char* p = static_cast<const char*>(buffer);
  size_t total = 0;
  DWORD error = 0;
  while (total < count) {
    ssize_t n = offset ? ::pwrite(f->fd, p + total, count - total, static_cast<off_t>(*offset + total))
                       : ::write(f->fd, p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    // Writing zero bytes would repeat without end, so it is taken as a full disk.
    if (n <= 0) {
      error = n < 0 ? WinErrorFromErrno(errno) : ERROR_DISK_FULL;
      break;
    }
    total += static_cast<size_t>(n);
  }
  // Runs after an error as well: the position then stands behind the bytes that did go in.
  if (offset && !f->overlapped) ::lseek(f->fd, static_cast<off_t>(*offset + total), SEEK_SET);
  // A transfer cut short by an error (the disk filled up after some bytes) reports the bytes
  // that went in and the error, so that the caller tells a full disk from a failing one.
  *done = static_cast<DWORD>(total);
  return error;
}

DWORD FileSeek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  int64_t base = 0;
  switch (method) {
    case FILE_BEGIN: break;
    // A seek by 0 only reports the position. A failure gives -1, which is caught after the switch
    // while errno still holds the cause.
    case FILE_CURRENT: base = ::lseek(f->fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st {};
      if (::fstat(f->fd, &st) != 0) return WinErrorFromErrno(errno);
      base = st.st_size;
      break;
    }
    default: return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return WinErrorFromErrno(errno);
  int64_t target = base + distance;
  // With a size of 100, FILE_END and -30 lead to 70, while -130 stops here with the position
  // unmoved. A target past the end is allowed and does not grow the file by itself.
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return WinErrorFromErrno(errno);
  if (position) *position = static_cast<uint64_t>(target);
  return 0;
}

DWORD FileSetEnd(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->folder || !(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  // The new size is the current position, so the caller seeks first. A position past the end
  // extends the file, and the added part reads as zeros.
  off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(f->fd, at) != 0) return WinErrorFromErrno(errno);
  return 0;
}

DWORD FileSize(HANDLE file, uint64_t* size) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return WinErrorFromErrno(errno);
  *size = f->folder ? 0 : static_cast<uint64_t>(st.st_size);
  return 0;
}

DWORD FileFlush(HANDLE file) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  // The data and what is needed to reach it (the size); times may follow later.
  if (::fdatasync(f->fd) != 0) return WinErrorFromErrno(errno);
  return 0;
}

DWORD FileGetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  HostFacts facts;
  // The empty path is not used, because the descriptor is open.
  if (!Examine(f->fd, "", &facts)) return WinErrorFromErrno(errno);
  if (creation) *creation = facts.creation;
  if (last_access) *last_access = facts.last_access;
  if (last_write) *last_write = facts.last_write;
  return 0;
}

DWORD FileSetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  auto f = LookupFile(file);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!(f->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (creation) {
    uint64_t v = (static_cast<uint64_t>(creation->dwHighDateTime) << 32) | creation->dwLowDateTime;
    uint8_t b[8];
    // Lowest byte first, as ReadCreationAttr expects it.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    // A host file system without user attributes cannot keep a creation time; the
    // other times are still set.
    if (::fsetxattr(f->fd, kCreationAttr, b, sizeof b, 0) != 0 && errno != ENOTSUP) {
      return WinErrorFromErrno(errno);
    }
  }
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  // UTIME_OMIT tells futimens to leave that time as it is, so a null argument changes nothing.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (last_access) times[0] = TimespecOf(*last_access);
  if (last_write) times[1] = TimespecOf(*last_write);
  if ((last_access || last_write) && ::futimens(f->fd, times) != 0) return WinErrorFromErrno(errno);
  return 0;
}

DWORD FileClose(HANDLE file) { return RemoveFileHandle(file); }

// ---- Whole files and folders ------------------------------------------------------------

DWORD FileDelete(std::string_view path) {
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  // Deleting a stream removes only its side file; the file it belongs to stays.
  if (loc.stream != StreamKind::kNone) {
    if (!loc.stream_exists) return ERROR_FILE_NOT_FOUND;
    if (HeldOpen(loc.stream_path)) return ERROR_SHARING_VIOLATION;
    return ::unlink(loc.stream_path.c_str()) == 0 ? 0 : WinErrorFromErrno(errno);
  }
  if (!loc.exists) return ERROR_FILE_NOT_FOUND;
  if (loc.is_folder) return ERROR_ACCESS_DENIED;
  HostFacts facts;
  if (Examine(-1, loc.path, &facts) && facts.read_only) return ERROR_ACCESS_DENIED;
  if (AnyOpen(loc)) return ERROR_SHARING_VIOLATION;
  if (::unlink(loc.path.c_str()) != 0) return WinErrorFromErrno(errno);
  // The streams go after the file: if the unlink above fails, the file still has them.
  RemoveOrphanSides(loc.folder, loc.name);
  return 0;
}

DWORD FileMove(std::string_view from, std::string_view to, bool replace) {
  HostLocation src;
  if (DWORD e = ResolveWindowsPath(from, &src)) return e;
  if (src.stream != StreamKind::kNone) return ERROR_INVALID_PARAMETER;
  if (!src.exists) return ERROR_FILE_NOT_FOUND;
  if (src.name.empty()) return ERROR_ACCESS_DENIED;  // a drive's root

  WindowsPath dwp;
  // The target is parsed apart from being resolved, because dwp keeps the name as the caller
  // spelled it while dst may carry the case stored on the host.
  if (DWORD e = ParseWindowsPath(to, &dwp)) return e;
  if (dwp.stream != StreamKind::kNone) return ERROR_INVALID_NAME;
  if (dwp.components.empty()) return ERROR_ALREADY_EXISTS;
  HostLocation dst;
  if (DWORD e = ResolveParsedPath(dwp, &dst)) return e;

  bool same = false;
  bool over = false;  // an existing file is replaced
  if (dst.exists) {
    struct stat a {}, b {};
    // Device and inode show that both names lead to one item, as when "a.txt" is renamed to
    // "A.TXT". This is then a change of case and not a replacement.
    same = ::stat(src.path.c_str(), &a) == 0 && ::stat(dst.path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
    if (!same) {
      if (!replace) return ERROR_ALREADY_EXISTS;
      if (src.is_folder || dst.is_folder) return ERROR_ACCESS_DENIED;
      HostFacts facts;
      if (Examine(-1, dst.path, &facts) && facts.read_only) return ERROR_ACCESS_DENIED;
      if (AnyOpen(dst)) return ERROR_SHARING_VIOLATION;
      over = true;
    }
  }
  // The name as given: a rename that only changes case must take the new case.
  const std::string new_name = dwp.components.back();
  const std::string target = dst.folder + "/" + new_name;
  if (same && target == src.path) return 0;
  // A folder's handle carries no markers, so there is nothing to look for.
  if (!src.is_folder && AnyOpen(src)) return ERROR_SHARING_VIOLATION;

  // A replacement goes onto the stored host name, so the old file is swapped in one step. For a
  // free name RENAME_NOREPLACE makes the call fail if something has appeared there since. With
  // "Data.txt" stored and "DATA.TXT" given, the second rename below brings the new case.
  int r = ::renameat2(AT_FDCWD, src.path.c_str(), AT_FDCWD, (over ? dst.path : target).c_str(),
                      same || over ? 0 : RENAME_NOREPLACE);
  if (r == 0 && over && dst.path != target) {
    // The replaced file's stored case differs from the name given: take the new case.
    r = ::rename(dst.path.c_str(), target.c_str());
  }
  // EINVAL or ENOSYS means that the flag is not supported here, so the check and the rename are
  // done as two steps.
  if (r != 0 && (errno == EINVAL || errno == ENOSYS) && !same && !over) {
    if (HostExists(target)) return ERROR_ALREADY_EXISTS;
    r = ::rename(src.path.c_str(), target.c_str());
  }
  if (r != 0 && errno == EXDEV) {
    // Another host file system: a file is copied and removed, a folder cannot move.
    if (src.is_folder || over) return ERROR_NOT_SAME_DEVICE;
    // The source is removed only after the data and the streams have arrived, so a failure leaves
    // it complete.
    if (DWORD e = CopyHostData(src.path, target)) {
      ::unlink(target.c_str());
      return e;
    }
    if (DWORD e = CopySides(src.folder, src.name, dst.folder, new_name)) {
      ::unlink(target.c_str());
      RemoveOrphanSides(dst.folder, new_name);
      return e;
    }
    ::unlink(src.path.c_str());
    RemoveOrphanSides(src.folder, src.name);
    return 0;
  }
  if (r != 0) return (errno == EEXIST) ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(errno);

  // The streams follow their file. A stream at the target with no counterpart at the source
  // belonged to the replaced file and is removed.
  for (StreamKind k : kStreams) {
    std::string s = SidePath(src.folder, src.name, k);
    std::string d = SidePath(dst.folder, new_name, k);
    if (HostExists(s)) {
      ::rename(s.c_str(), d.c_str());
    } else if (!same) {
      ::unlink(d.c_str());
    }
  }
  // The streams of the replaced file went by its stored name: with "Data.txt" replaced as
  // "DATA.TXT", the loop above touched only those of "DATA.TXT".
  if (over && dst.name != new_name) RemoveOrphanSides(dst.folder, dst.name);
  return 0;
}

DWORD FileLink(std::string_view existing, std::string_view to) {
  HostLocation src;
  if (DWORD e = ResolveWindowsPath(existing, &src)) return e;
  if (src.stream != StreamKind::kNone) return ERROR_INVALID_PARAMETER;
  if (!src.exists) return ERROR_FILE_NOT_FOUND;
  if (src.is_folder) return ERROR_ACCESS_DENIED;
  WindowsPath dwp;
  if (DWORD e = ParseWindowsPath(to, &dwp)) return e;
  // The new name must be a file's own name; neither a stream nor a drive's root can be a link.
  if (dwp.stream != StreamKind::kNone || dwp.components.empty()) return ERROR_INVALID_NAME;
  HostLocation dst;
  if (DWORD e = ResolveParsedPath(dwp, &dst)) return e;
  if (dst.exists) return ERROR_ALREADY_EXISTS;
  const std::string target = dst.folder + "/" + dwp.components.back();
  if (::link(src.path.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    // These mean that a link cannot be made here at all, which the caller may answer by copying
    // instead.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) return ERROR_NOT_SUPPORTED;
    return WinErrorFromErrno(errno);
  }
  // Side files go by name and not by inode, so the new link starts without streams, and leftovers
  // under its name must go.
  RemoveOrphanSides(dst.folder, dwp.components.back());
  return 0;
}

DWORD FolderSync(std::string_view path) {
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  if (loc.stream != StreamKind::kNone) return ERROR_INVALID_NAME;
  if (!loc.exists) return ERROR_PATH_NOT_FOUND;
  if (!loc.is_folder) return ERROR_DIRECTORY;
  // Opens the folder itself: fsync on it makes its entries durable, such as a name just moved into
  // it. MoveFileExA relies on this for write-through.
  int fd = ::open(loc.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return WinErrorFromErrno(errno);
  DWORD e = ::fsync(fd) == 0 ? 0 : WinErrorFromErrno(errno);
  // A failed close is reported only when the sync succeeded, so the first error wins.
  if (::close(fd) != 0 && !e) e = WinErrorFromErrno(errno);
  return e;
}

DWORD FileCopy(std::string_view from, std::string_view to, bool fail_if_exists) {
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
  // Goes through FileOpen like other opens, so streams, share modes and read-only rules apply.
  // Others may read the source during the copy but not write it, and the target is shared with
  // nobody.
  if (DWORD e = FileOpen(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, &in, nullptr)) return e;
  bool existed = false;
  DWORD error = FileOpen(to, GENERIC_WRITE, 0, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0, &out, &existed);
  if (error) {
    (void)FileClose(in);
    return error;
  }
  // Fetched for the bare descriptors, which the calls on times and permissions below need.
  auto fi = LookupFile(in);
  auto fo = LookupFile(out);
  std::vector<char> buffer(64 * 1024);
  // One offset serves both files and grows by the bytes copied.
  uint64_t at = 0;
  for (;;) {
    DWORD n = 0, w = 0;
    error = FileRead(in, buffer.data(), static_cast<DWORD>(buffer.size()), &at, &n);
    if (error || n == 0) break;
    error = FileWrite(out, buffer.data(), n, &at, &w);
    if (!error && w < n) error = ERROR_DISK_FULL;
    if (error) break;
    at += n;
  }
  // Resolved after the data has been copied, so the target exists and d can name it as it is
  // stored.
  HostLocation s, d;
  if (!error) error = ResolveWindowsPath(from, &s);
  if (!error) error = ResolveWindowsPath(to, &d);
  if (!error) {
    struct stat st {};
    if (::fstat(fi->fd, &st) == 0) {
      // Set after the last write, which would otherwise replace the modification time.
      timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(fo->fd, times);
      ::fchmod(fo->fd, st.st_mode & 07777);
    }
    // Streams come along only when a whole file is copied to a whole file.
    if (s.stream == StreamKind::kNone && d.stream == StreamKind::kNone) {
      error = CopySides(s.folder, s.name, d.folder, d.name);
    }
  }
  (void)FileClose(in);
  // The close of the target counts, because a failed write-back may show only there.
  const DWORD closed = FileClose(out);
  if (!error) error = closed;
  // Only a target that this call created is removed. One that existed before stays, although it
  // has been emptied or partly filled.
  if (error && !existed && ResolveWindowsPath(to, &d) == 0) {
    ::unlink(d.data_path().c_str());
    if (d.stream == StreamKind::kNone) RemoveOrphanSides(d.folder, d.name);
  }
  return error;
}

DWORD FolderCreate(std::string_view path) {
  WindowsPath wp;
  if (DWORD e = ParseWindowsPath(path, &wp)) return e;
  if (wp.stream != StreamKind::kNone) return ERROR_INVALID_NAME;
  HostLocation loc;
  if (DWORD e = ResolveParsedPath(wp, &loc)) return e;
  if (loc.exists) return ERROR_ALREADY_EXISTS;
  if (::mkdir(loc.path.c_str(), static_cast<mode_t>(gFolderMode.load(std::memory_order_relaxed))) != 0) return errno == EEXIST ? ERROR_ALREADY_EXISTS : WinErrorFromErrno(errno);
  // A file that once had this name may have left streams, which must not attach to the new folder.
  RemoveOrphanSides(loc.folder, loc.name);
  return 0;
}

DWORD FolderRemove(std::string_view path) {
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  if (loc.stream != StreamKind::kNone) return ERROR_INVALID_NAME;
  if (!loc.exists) return ERROR_FILE_NOT_FOUND;
  if (loc.name.empty()) return ERROR_ACCESS_DENIED;  // a drive's root
  if (!loc.is_folder) return ERROR_DIRECTORY;
  // Streams whose file has gone do not keep a folder from being removed; anything else
  // does.
  std::vector<std::string> orphans;
  {
    // The unique_ptr closes the directory on each of the early returns below.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(loc.path.c_str()), &::closedir);
    if (!d) return WinErrorFromErrno(errno);
    while (dirent* e = ::readdir(d.get())) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      size_t colon = n.rfind(':');
      bool side = colon != std::string_view::npos &&
                  (n.substr(colon + 1) == StreamName(StreamKind::kResource) ||
                   n.substr(colon + 1) == StreamName(StreamKind::kAfpInfo));
      // Returns before anything is deleted, so a folder that is not empty loses nothing. A side
      // file whose own file still exists also ends up here, because that file is not a side file.
      if (!side) return ERROR_DIR_NOT_EMPTY;
      // Names are gathered first and removed afterwards, so the folder does not change while it is
      // being read.
      orphans.emplace_back(n);
    }
  }
  for (const auto& o : orphans) ::unlink((loc.path + "/" + o).c_str());
  // Fails if something was added since the listing, as rmdir removes only an empty folder.
  if (::rmdir(loc.path.c_str()) != 0) return WinErrorFromErrno(errno);
  RemoveOrphanSides(loc.folder, loc.name);
  return 0;
}

DWORD PathAttributes(std::string_view path, DWORD* attributes) {
  *attributes = INVALID_FILE_ATTRIBUTES;
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  // For a stream the stream must exist; its file alone is not enough.
  bool exists = loc.stream != StreamKind::kNone ? loc.stream_exists : loc.exists;
  if (!exists) return ERROR_FILE_NOT_FOUND;
  HostFacts facts;
  if (!Examine(-1, loc.data_path(), &facts)) return WinErrorFromErrno(errno);
  *attributes = AttributesOf(facts, loc.name);
  return 0;
}

DWORD SetPathAttributes(std::string_view path, DWORD attributes) {
  DWORD current = 0;
  // Also settles that the item exists; current then shows whether the caller wants hidden changed.
  if (DWORD e = PathAttributes(path, &current)) return e;
  // Hidden follows the name (a leading dot) and system does not exist here.
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != (current & FILE_ATTRIBUTE_HIDDEN) || (attributes & FILE_ATTRIBUTE_SYSTEM)) {
    return ERROR_NOT_SUPPORTED;
  }
  HostLocation loc;
  if (DWORD e = ResolveWindowsPath(path, &loc)) return e;
  struct stat st {};
  if (::stat(loc.data_path().c_str(), &st) != 0) return WinErrorFromErrno(errno);
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // Read-only takes the write bit from everyone, and clearing it gives back only the owner's:
    // 0664 becomes 0444 and then 0644. Other bits, such as archive, are accepted without effect.
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(loc.data_path().c_str(), mode) != 0) return WinErrorFromErrno(errno);
  return 0;
}

// ---- Listings ---------------------------------------------------------------------------

DWORD FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) {
  *out = INVALID_HANDLE_VALUE;
  // A trailing separator names a folder and leaves no last part to match.
  if (!pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/')) return ERROR_FILE_NOT_FOUND;
  WindowsPath wp;
  if (DWORD e = ParseWindowsPath(pattern, &wp, /*wildcards_in_last=*/true)) return e;
  if (wp.stream != StreamKind::kNone) return ERROR_INVALID_NAME;
  if (wp.components.empty()) return ERROR_FILE_NOT_FOUND;
  // The last part is the pattern and the rest names the folder, so wildcards work only in the last
  // part.
  const std::string spec = wp.components.back();
  wp.components.pop_back();
  const bool at_root = wp.components.empty();
  HostLocation folder;
  if (DWORD e = ResolveParsedPath(wp, &folder)) return e;
  if (!folder.exists || !folder.is_folder) return ERROR_PATH_NOT_FOUND;

  auto find = std::make_shared<FindObject>();
  std::vector<std::string> names;
  if (spec.find_first_of("*?") == std::string::npos) {
    // One name without wildcards (an existence check, a look-up before a create): the
    // folder's index of names answers without reading the whole folder.
    struct stat st {};
    if (::stat(folder.path.c_str(), &st) != 0) return WinErrorFromErrno(errno);
    names = FindNamesNoCase(folder.path, FolderId{st.st_dev, st.st_ino}, spec);
  } else {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(folder.path.c_str()), &::closedir);
    if (!d) return WinErrorFromErrno(errno);
    while (dirent* e = ::readdir(d.get())) {
      std::string_view n = e->d_name;
      if (IsListableHostName(n) && MatchesPattern(spec, n)) names.emplace_back(n);
    }
  }
  // The host returns entries in no fixed order; sorting gives callers a stable one.
  std::sort(names.begin(), names.end(), LessNoCase);
  // Put in after the sort so that they come first. A drive's root has no such entries, and a
  // narrower pattern does not ask for them.
  if (!at_root && (spec == "*" || spec == "*.*")) {
    names.insert(names.begin(), {".", ".."});
  }
  for (const std::string& n : names) {
    HostFacts facts;
    std::string host = (n == ".") ? folder.path : (n == "..") ? folder.folder : folder.path + "/" + n;
    if (!Examine(-1, host, &facts)) continue;  // gone meanwhile, or a link that leads nowhere
    if (!LinkStaysUnder(host, folder.root)) continue;
    // Tested here and not while reading names, because only Examine tells whether a link leads to
    // a folder.
    if (folders_only && !facts.folder) continue;
    WIN32_FIND_DATAA fd;
    FillFindData(facts, n, &fd);
    find->entries.push_back(fd);
  }
  if (find->entries.empty()) return ERROR_FILE_NOT_FOUND;
  *data = find->entries[0];
  // Entry 0 goes back together with the handle, so the next call starts at 1.
  find->next = 1;
  HANDLE h = AddHandle(nullptr, std::move(find));
  if (h == INVALID_HANDLE_VALUE) return ERROR_TOO_MANY_OPEN_FILES;
  *out = h;
  return 0;
}

DWORD FindNextEntry(HANDLE find, WIN32_FIND_DATAA* data) {
  auto f = LookupFind(find);
  if (!f) return ERROR_INVALID_HANDLE;
  // next stays at the end, so further calls keep giving ERROR_NO_MORE_FILES until the listing is
  // closed.
  if (f->next >= f->entries.size()) return ERROR_NO_MORE_FILES;
  *data = f->entries[f->next++];
  return 0;
}

// Given a file's handle, this fails and leaves the file open.
DWORD FindEnd(HANDLE find) { return RemoveHandle(find, &Slot::find) ? 0 : ERROR_INVALID_HANDLE; }

// ---- Drives and volumes -----------------------------------------------------------------

UINT DriveTypeOfRoot(std::string_view root) {
  // The data pointer is tested and not the length: a null root means drive C, while an empty text
  // is not a root and gives DRIVE_NO_ROOT_DIR.
  char letter = root.data() ? LetterOfRoot(root) : 'C';
  if (!letter) return DRIVE_NO_ROOT_DIR;
  auto d = FindDrive(letter);
  if (!d || !RootPresent(*d)) return DRIVE_NO_ROOT_DIR;
  // The enum's number goes out as it is, so its values must equal the DRIVE_* constants.
  return static_cast<UINT>(d->type);
}

DWORD VolumeOfRoot(std::string_view root, VolumeFacts* out) {
  *out = VolumeFacts{};
  char letter = root.data() ? LetterOfRoot(root) : 'C';
  // Three failures are told apart: a text that is no root, a letter without a drive, and a drive
  // whose host folder is not there.
  if (!letter) return ERROR_INVALID_NAME;
  auto d = FindDrive(letter);
  if (!d) return ERROR_PATH_NOT_FOUND;
  if (!RootPresent(*d)) return ERROR_NOT_READY;
  struct statvfs vs {};
  if (::statvfs(d->host_root.c_str(), &vs) != 0) return WinErrorFromErrno(errno);
  out->label = d->label.substr(0, 32);
  // A configured serial wins, and 0 stands for none. Otherwise the host file system's id is folded
  // to 32 bits and mixed with the hash of the root path, so two drives on one host disk can
  // differ.
  out->serial = d->serial ? d->serial
                          : static_cast<DWORD>(vs.f_fsid) ^ static_cast<DWORD>(static_cast<uint64_t>(vs.f_fsid) >> 32) ^
                                Fnv1a(d->host_root);
  out->max_component = 255;
  out->flags = FILE_CASE_PRESERVED_NAMES | FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS;
  out->file_system = d->file_system;
  return 0;
}

DWORD SpaceOfRoot(std::string_view root, SpaceFacts* out) {
  *out = SpaceFacts{};
  char letter = root.data() ? LetterOfRoot(root) : 'C';
  if (!letter) return ERROR_INVALID_NAME;
  auto d = FindDrive(letter);
  if (!d) return ERROR_PATH_NOT_FOUND;
  if (!RootPresent(*d)) return ERROR_NOT_READY;
  uint64_t cluster = 4096, total = 0, free = 0;
  struct statvfs vs {};
  // The host is asked only if a figure is not configured. With both configured the cluster stays
  // at 4096 bytes.
  if (!d->total_bytes || !d->free_bytes) {
    if (::statvfs(d->host_root.c_str(), &vs) != 0) return WinErrorFromErrno(errno);
    // A smaller block would make the sectors per cluster come out as 0.
    if (vs.f_frsize >= 512) cluster = vs.f_frsize;
    total = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
    // Counts the blocks open to ordinary users, without the part reserved for root.
    free = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  }
  if (d->total_bytes) total = *d->total_bytes;
  if (d->free_bytes) free = *d->free_bytes;
  out->bytes_per_sector = 512;
  out->sectors_per_cluster = static_cast<DWORD>(cluster / 512);
  // Capped because the result has 32 bits; with 4096-byte clusters that happens from 16 TiB on. A
  // disk of 1 TiB gives 268,435,456 clusters of 8 sectors.
  out->total_clusters = static_cast<DWORD>(std::min<uint64_t>(total / cluster, 0xFFFFFFFFULL));
  out->free_clusters = static_cast<DWORD>(std::min<uint64_t>(free / cluster, 0xFFFFFFFFULL));
  return 0;
}

std::string SystemMessageText(DWORD error) {
  for (const auto& m : kMessages) {
    if (m.error == error) return std::string(m.text) + "\r\n";
  }
  return {};
}

void RegisterHandleCloser(HandleCloser closer) {
  std::lock_guard lock(gCloserMutex);
  auto& closers = Closers();
  // A closer registered twice is kept once. CloseAnyHandle asks them in the order of registration.
  if (std::find(closers.begin(), closers.end(), closer) == closers.end()) closers.push_back(closer);
}

size_t OpenFileHandleCount() {
  std::lock_guard lock(gTableMutex);
  size_t n = 0;
  // Listings count as well as files.
  for (const auto& s : Slots()) n += s.used() ? 1 : 0;
  return n;
}

namespace {

// Holds no state of its own: each method passes on to the function of the same job, and the open
// handles live in the slot table.
class HostFiles final : public FileSystem {
 public:
  DWORD Open(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags, HANDLE* out,
             bool* existed) override {
    return FileOpen(path, access, share, disposition, flags, out, existed);
  }
  DWORD Read(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) override {
    return FileRead(file, buffer, count, offset, done);
  }
  DWORD Write(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) override {
    return FileWrite(file, buffer, count, offset, done);
  }
  DWORD Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) override {
    return FileSeek(file, distance, method, position);
  }
  DWORD SetEnd(HANDLE file) override { return FileSetEnd(file); }
  DWORD Size(HANDLE file, uint64_t* size) override { return FileSize(file, size); }
  DWORD Sync(HANDLE file) override { return FileFlush(file); }
  DWORD GetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) override {
    return FileGetTimes(file, creation, last_access, last_write);
  }
  DWORD SetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write) override {
    return FileSetTimes(file, creation, last_access, last_write);
  }
  DWORD Close(HANDLE file) override { return FileClose(file); }
  DWORD Delete(std::string_view path) override { return FileDelete(path); }
  DWORD Move(std::string_view from, std::string_view to, bool replace) override { return FileMove(from, to, replace); }
  DWORD Link(std::string_view existing, std::string_view to) override { return FileLink(existing, to); }
  DWORD Copy(std::string_view from, std::string_view to, bool fail_if_exists) override {
    return FileCopy(from, to, fail_if_exists);
  }
  // The full name is needed: inside the class the short one would find this method and call itself
  // without end.
  DWORD FolderCreate(std::string_view path) override { return vell::platform::FolderCreate(path); }
  DWORD FolderRemove(std::string_view path) override { return vell::platform::FolderRemove(path); }
  DWORD FolderSync(std::string_view path) override { return vell::platform::FolderSync(path); }
  DWORD Attributes(std::string_view path, DWORD* attributes) override { return PathAttributes(path, attributes); }
  DWORD SetAttributes(std::string_view path, DWORD attributes) override { return SetPathAttributes(path, attributes); }
  DWORD FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) override {
    return vell::platform::FindOpen(pattern, folders_only, out, data);
  }
  DWORD FindNext(HANDLE find, WIN32_FIND_DATAA* data) override { return FindNextEntry(find, data); }
  DWORD FindEnd(HANDLE find) override { return vell::platform::FindEnd(find); }
};

HostFiles gHostFiles;
// Not null at any time, as UseFileSystem puts gHostFiles in place of a null. The facade reads it
// anew for each call.
std::atomic<FileSystem*> gFilesInUse{&gHostFiles};

}  // namespace

FileSystem& HostFileSystem() { return gHostFiles; }
// The acquire pairs with the release in UseFileSystem, so a thread that sees a new pointer also
// sees the object behind it fully built.
FileSystem& Files() { return *gFilesInUse.load(std::memory_order_acquire); }
FileSystem* UseFileSystem(FileSystem* files) {
  // The pointer is kept but not owned, so the object must live as long as it is in use. Handles
  // already open are not carried over: later calls take them to the new file system.
  FileSystem* was = gFilesInUse.exchange(files ? files : &gHostFiles, std::memory_order_acq_rel);
  return was == &gHostFiles && files == nullptr ? nullptr : was;
}

void SetHostCreationModes(unsigned file_mode, unsigned folder_mode) {
  // Only the nine permission bits are kept; set-user-id and the like cannot get in.
  gFileMode.store(file_mode & 0777, std::memory_order_relaxed);
  gFolderMode.store(folder_mode & 0777, std::memory_order_relaxed);
}

void GetHostCreationModes(unsigned* file_mode, unsigned* folder_mode) {
  if (file_mode != nullptr) *file_mode = gFileMode.load(std::memory_order_relaxed);
  if (folder_mode != nullptr) *folder_mode = gFolderMode.load(std::memory_order_relaxed);
}

bool MatchesFindPattern(std::string_view pattern, std::string_view name) { return MatchesPattern(pattern, name); }

namespace {

DWORD CloseAnyHandle(HANDLE h) {
  const DWORD closed = Files().Close(h);
  // A result other than ERROR_INVALID_HANDLE means the file system knew the handle, so even a
  // failed close ends the search here.
  if (closed != ERROR_INVALID_HANDLE) return closed;
  // The list is copied so that closers run without the lock; one that registered another closer
  // would otherwise wait for itself.
  std::vector<HandleCloser> closers;
  {
    std::lock_guard lock(gCloserMutex);
    closers = Closers();
  }
  for (HandleCloser c : closers) {
    DWORD error = 0;
    // A closer returns true when the handle was its own, and error then holds the outcome, with 0
    // for success.
    if (c(h, &error)) return error;
  }
  return ERROR_INVALID_HANDLE;
}

}  // namespace
}  // namespace vell::platform

// ---- The win32 facade --------------------------------------------------------------------

namespace vp = vell::platform;

namespace {

// A null pointer becomes a view whose data() is null, which the drive functions take for the
// current drive. An empty text keeps a pointer and is told apart.
std::string_view ViewOf(LPCSTR s) { return s ? std::string_view(s) : std::string_view(); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Success leaves the last error as it was; calls that must clear it do so themselves.
BOOL Done(DWORD error) { return error ? Fail(error) : TRUE; }

// An OffsetHigh of 1 with an Offset of 0 is the position 4 GiB.
uint64_t OffsetOf(const OVERLAPPED* o) { return (static_cast<uint64_t>(o->OffsetHigh) << 32) | o->Offset; }

}  // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags_and_attributes, HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  bool existed = false;
  DWORD e = vp::Files().Open(path, access, share, disposition, flags_and_attributes, &h, &existed);
  if (e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // Set on success too, because the caller learns only from this whether the file was there
  // before: ERROR_ALREADY_EXISTS for the two dispositions that accept both cases, and 0 otherwise.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  // Comm handles do not live in the file table and fill in the overlapped record by their own
  // rules.
  if (vp::IsCommHandle(file)) return Done(vp::CommRead(file, buffer, count, read, overlapped));
  DWORD done = 0;
  // An overlapped record supplies the offset even when the handle was not opened as overlapped;
  // without a record the file's own position is used.
  uint64_t offset = overlapped ? OffsetOf(overlapped) : 0;
  DWORD e = vp::Files().Read(file, buffer, count, overlapped ? &offset : nullptr, &done);
  if (read) *read = done;
  if (overlapped) {
    // The transfer is already finished. Its outcome is stored so that GetOverlappedResult can give
    // it back later.
    overlapped->Internal = e;
    overlapped->InternalHigh = done;
  }
  return Done(e);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  if (vp::IsCommHandle(file)) return Done(vp::CommWrite(file, buffer, count, written, overlapped));
  DWORD done = 0;
  uint64_t offset = overlapped ? OffsetOf(overlapped) : 0;
  DWORD e = vp::Files().Write(file, buffer, count, overlapped ? &offset : nullptr, &done);
  // Written on failure as well: a write cut short tells how many bytes went in.
  if (written) *written = done;
  if (overlapped) {
    overlapped->Internal = e;
    overlapped->InternalHigh = done;
  }
  return Done(e);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL) {
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  // A comm handle finishes its transfers here, without waiting.
  if (vp::IsCommHandle(file)) return Done(vp::CommOverlappedResult(file, overlapped, transferred));
  // Transfers here finish inside ReadFile/WriteFile; one still pending belongs to a
  // device that has not finished, and waiting for it is not offered.
  if (overlapped->Internal == STATUS_PENDING) return Fail(ERROR_IO_INCOMPLETE);
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  return Done(static_cast<DWORD>(overlapped->Internal));
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  // The two halves form one signed 64-bit number: high -1 and low 0xFFFFFFF6 make -10. The low
  // half goes through uint32_t, as its sign would otherwise overwrite the high half. Without a
  // high half the distance is a plain signed 32-bit value.
  int64_t d = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                   static_cast<uint32_t>(distance))
                            : distance;
  uint64_t position = 0;
  DWORD e = vp::Files().Seek(file, d, method, &position);
  // 0xFFFFFFFF is the error value, so without a high half 0xFFFFFFFE is the largest position that
  // can be returned.
  if (!e && !distance_high && position > 0xFFFFFFFEULL) e = ERROR_INVALID_PARAMETER;
  if (e) {
    SetLastError(e);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = static_cast<LONG>(position >> 32);
  // With a high half, a valid low half may equal INVALID_SET_FILE_POINTER; a last error of 0 tells
  // the caller that it is no failure.
  SetLastError(0);
  return static_cast<DWORD>(position);
}

BOOL SetEndOfFile(HANDLE file) { return Done(vp::Files().SetEnd(file)); }

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  uint64_t size = 0;
  if (DWORD e = vp::Files().Size(file, &size)) {
    SetLastError(e);
    return INVALID_FILE_SIZE;
  }
  if (size_high) *size_high = static_cast<DWORD>(size >> 32);
  // A size whose low half is 0xFFFFFFFF looks like INVALID_FILE_SIZE, and only the cleared last
  // error marks it as valid.
  SetLastError(0);
  return static_cast<DWORD>(size);
}

BOOL FlushFileBuffers(HANDLE file) { return Done(vp::Files().Sync(file)); }

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  return Done(vp::Files().GetTimes(file, creation, last_access, last_write));
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) {
  return Done(vp::Files().SetTimes(file, creation, last_access, last_write));
}

// Serves all kinds of handles, as the registered closers are asked after the file system.
BOOL CloseHandle(HANDLE object) { return Done(vp::CloseAnyHandle(object)); }

BOOL DeleteFileA(LPCSTR path) { return path ? Done(vp::Files().Delete(path)) : Fail(ERROR_INVALID_PARAMETER); }

BOOL MoveFileA(LPCSTR existing, LPCSTR new_path) {
  if (!existing || !new_path) return Fail(ERROR_INVALID_PARAMETER);
  return Done(vp::Files().Move(existing, new_path, false));
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR new_path, DWORD flags) {
  if (!existing || !new_path) return Fail(ERROR_INVALID_PARAMETER);
  // Other flags are refused and not ignored, so a caller does not count on something that was not
  // done.
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD e = vp::Files().Move(existing, new_path, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  // Write-through: the move is durable when the call returns.
  if (!e && (flags & MOVEFILE_WRITE_THROUGH)) {
    std::string folder = vp::FullWindowsPath(new_path);
    const size_t cut = folder.rfind('\\');
    // Leaves the folder of the new name: "C:\dir\a.txt" is cut at 6 to "C:\dir". For "C:\a.txt"
    // the cut is at 2, and three characters are kept so that the root keeps its separator.
    if (cut != std::string::npos) folder.resize(cut == 2 ? 3 : cut);
    e = vp::Files().FolderSync(folder);
  }
  return Done(e);
}

BOOL CreateHardLinkA(LPCSTR new_path, LPCSTR existing, LPSECURITY_ATTRIBUTES) {
  if (!existing || !new_path) return Fail(ERROR_INVALID_PARAMETER);
  // The arguments change places: this call takes the new name first, Link the existing one.
  return Done(vp::Files().Link(existing, new_path));
}

BOOL CopyFileA(LPCSTR existing, LPCSTR new_path, BOOL fail_if_exists) {
  if (!existing || !new_path) return Fail(ERROR_INVALID_PARAMETER);
  return Done(vp::Files().Copy(existing, new_path, fail_if_exists != FALSE));
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  return path ? Done(vp::Files().FolderCreate(path)) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL RemoveDirectoryA(LPCSTR path) { return path ? Done(vp::Files().FolderRemove(path)) : Fail(ERROR_INVALID_PARAMETER); }

DWORD GetFileAttributesA(LPCSTR path) {
  DWORD a = INVALID_FILE_ATTRIBUTES;
  DWORD e = path ? vp::Files().Attributes(path, &a) : ERROR_INVALID_PARAMETER;
  if (e) SetLastError(e);
  return e ? INVALID_FILE_ATTRIBUTES : a;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  return path ? Done(vp::Files().SetAttributes(path, attributes)) : Fail(ERROR_INVALID_PARAMETER);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  return FindFirstFileExA(pattern, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}

HANDLE FindFirstFileExA(LPCSTR pattern, FINDEX_INFO_LEVELS, LPVOID data, FINDEX_SEARCH_OPS search, LPVOID,
                        DWORD) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  // Of the search options only the limit to folders has an effect. The record is filled as
  // WIN32_FIND_DATAA whatever information level is asked for.
  DWORD e = vp::Files().FindOpen(pattern, search == FindExSearchLimitToDirectories, &h, static_cast<WIN32_FIND_DATAA*>(data));
  if (e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  return data ? Done(vp::Files().FindNext(find, data)) : Fail(ERROR_INVALID_PARAMETER);
}

BOOL FindClose(HANDLE find) { return Done(vp::Files().FindEnd(find)); }

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* file_part) {
  std::string full = path ? vp::FullWindowsPath(path) : std::string();
  if (full.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  // A trailing separator stays, as the system keeps it ("C:\a\" names the folder).
  const size_t n = std::strlen(path);
  // The test of the last character keeps a root such as "C:\" from getting a second separator.
  if (n > 0 && (path[n - 1] == '\\' || path[n - 1] == '/') && full.back() != '\\') full += '\\';
  // Too small a buffer returns the size needed with the null byte, success the length without it:
  // for "C:\a.txt" a buffer of 8 gives 9, and a buffer of 9 gives 8.
  if (!buffer || size <= full.size()) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  if (file_part) {
    // A path that ends in a separator has no file part, and the pointer becomes null.
    char* slash = std::strrchr(buffer, '\\');
    *file_part = (slash && slash[1]) ? slash + 1 : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

DWORD GetShortPathNameA(LPCSTR, LPSTR, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

UINT GetDriveTypeA(LPCSTR root) { return vp::DriveTypeOfRoot(ViewOf(root)); }

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  char root[] = "A:\\";
  for (int i = 0; i < 26; ++i) {
    root[0] = static_cast<char>('A' + i);
    // Bit 0 stands for A, so drives C and D alone give 0xC. A drive whose host folder is missing
    // does not count.
    if (vp::DriveTypeOfRoot(root) != DRIVE_NO_ROOT_DIR) mask |= 1u << i;
  }
  return mask;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size, LPDWORD serial,
                           LPDWORD max_component_length, LPDWORD file_system_flags, LPSTR file_system_name,
                           DWORD file_system_name_size) {
  vp::VolumeFacts v;
  if (DWORD e = vp::VolumeOfRoot(ViewOf(root), &v)) return Fail(e);
  // Both buffers are checked before either is filled, so this error leaves the outputs untouched.
  // An equal size is too small, as the null byte needs room.
  if (volume_name && volume_name_size <= v.label.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (file_system_name && file_system_name_size <= v.file_system.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (volume_name) std::memcpy(volume_name, v.label.c_str(), v.label.size() + 1);
  if (file_system_name) std::memcpy(file_system_name, v.file_system.c_str(), v.file_system.size() + 1);
  if (serial) *serial = v.serial;
  if (max_component_length) *max_component_length = v.max_component;
  if (file_system_flags) *file_system_flags = v.flags;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector, LPDWORD free_clusters,
                       LPDWORD total_clusters) {
  vp::SpaceFacts s;
  if (DWORD e = vp::SpaceOfRoot(ViewOf(root), &s)) return Fail(e);
  if (sectors_per_cluster) *sectors_per_cluster = s.sectors_per_cluster;
  if (bytes_per_sector) *bytes_per_sector = s.bytes_per_sector;
  if (free_clusters) *free_clusters = s.free_clusters;
  if (total_clusters) *total_clusters = s.total_clusters;
  return TRUE;
}

DWORD WNetGetConnectionA(LPCSTR local_name, LPSTR remote_name, LPDWORD length) {
  std::string_view local = ViewOf(local_name);
  // The cast is needed because isalpha is not defined for negative char values.
  if (local.size() != 2 || local[1] != ':' || !std::isalpha(static_cast<unsigned char>(local[0]))) {
    return ERROR_BAD_DEVICE;
  }
  if (!length) return ERROR_INVALID_PARAMETER;
  auto d = vp::FindDrive(local[0]);
  if (!d || d->type != vp::DriveType::kRemote || d->remote_name.empty()) return ERROR_NOT_CONNECTED;
  DWORD needed = static_cast<DWORD>(d->remote_name.size() + 1);
  // A caller can ask with no buffer first: length then receives the size needed, null byte
  // included. Errors are returned directly here and not through SetLastError.
  if (!remote_name || *length < needed) {
    *length = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(remote_name, d->remote_name.c_str(), needed);
  return NO_ERROR;
}

namespace {
// Kept only so that SetErrorMode can return the previous mode; no code here acts on it.
std::atomic<UINT> gErrorMode{0};
}

UINT SetErrorMode(UINT mode) { return gErrorMode.exchange(mode); }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*) {
  // Only system texts are offered, and buffer must be given in both modes. The source, language
  // and insert arguments are ignored.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text = vp::SystemMessageText(message_id);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // In this mode buffer is really the address of a pointer, which receives the new memory. The
  // caller owns it and gives it back with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = copy;
    return static_cast<DWORD>(text.size());
  }
  // An equal size fails too, since the null byte needs a place; the length returned does not count
  // it.
  if (size <= text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

HGLOBAL LocalFree(HGLOBAL memory) {
  // Matches the malloc in FormatMessageA, so it must be given only memory that came from malloc.
  // Null is allowed and does nothing.
  std::free(memory);
  return nullptr;
}
