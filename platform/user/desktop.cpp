/*
 * Keeps the state that several processes share as one desktop, in a folder of plain files. Open
 * must succeed first; until then the methods that use the folder return empty or failing results.
 * The atom names and the next free handle each live in one file, changed under an exclusive lock.
 * Each process publishes its windows in a file of its own, which is swapped in whole and so needs
 * no lock. Readers gather the other processes' files, check that each writer still runs and delete
 * the lists of those that have gone.
 */
#include "platform/user/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

namespace vell::user {
namespace {

// Atoms run from 0xC000 to 0xFFFF, and an atom is this base plus the line index of its name: the
// third line is 0xC002.
constexpr uint32_t kFirstAtom = 0xC000;
constexpr uint32_t kAtomCount = 0x4000;
constexpr uint32_t kFirstHandle = 0x00010010;
constexpr uint32_t kLastHandle = 0x3FFF0000;
constexpr const char* kHeader = "VDESK1";

// Turns text into hex so that spaces and line ends in a title cannot break the record format:
// "Edit" becomes 45646974. Empty text becomes "-", which keeps the field from being empty.
std::string HexText(std::string_view s) {
  if (s.empty()) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Reverses HexText and takes capital digits too. On failure, *out may hold the part decoded so
// far.
bool UnhexText(std::string_view s, std::string* out) {
  out->clear();
  if (s == "-") return true;
  if (s.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]);
    int lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Splits on single spaces; empty fields are kept.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Going up to and including the end gives a line that ends in a space its last, empty field, and
  // an empty line one empty field. The views point into the caller's text.
  while (start <= line.size()) {
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) sp = line.size();
    out.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

// An open file held under an exclusive lock for the life of the object.
class LockedFile {
 public:
  // Waits until the lock is free. O_NOFOLLOW refuses a symbolic link at the path. If opening or
  // locking fails, fd_ is -1, so callers must ask ok() before reading or writing.
  explicit LockedFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Closing the file also releases the lock, so a caller's read and the write that depends on it
  // stay together while the object lives.
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and end the lock early.
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  bool ok() const { return fd_ >= 0; }

  bool ReadAll(std::string* out) {
    out->clear();
    if (::lseek(fd_, 0, SEEK_SET) < 0) return false;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) return true;
      out->append(buf, static_cast<size_t>(n));
    }
  }
  // The file is emptied before it is written, so the new content is whole only to those who take
  // the lock.
  bool WriteAll(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return false;
    return WriteAt(bytes);
  }
  bool Append(std::string_view bytes) {
    if (::lseek(fd_, 0, SEEK_END) < 0) return false;
    return WriteAt(bytes);
  }

 private:
  // Writes at the current offset, which the caller has set, and repeats because write may take
  // only part of the bytes.
  bool WriteAt(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
};

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;  // a last line without its end is incomplete
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text stays intact.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the new. The process id in the name keeps two processes from sharing a temporary
// file.
bool ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A write error may show up only at close, so it is checked before the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The process's window list: written into its spare file, which then changes places with the
// published one in one step (a reader sees the old list or the new one). The old list stays
// behind as the next spare, so no file is freed on each change: on a disk that discards
// freed blocks at once, freeing one costs milliseconds, and the list changes with every
// window made, shown or retitled. Where the exchange is not supported the spare is renamed
// over the list.
bool PublishFile(const std::string& path, const std::string& spare, std::string_view bytes) {
  // There is no O_TRUNC here: the spare keeps its blocks and is overwritten from the start.
  int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Cuts what is left of a longer old list: after 600 new bytes over 900 old ones, the last 300
  // must go.
  if (ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(spare.c_str());
    return false;
  }
  // The exchange needs both names to exist, so a process's first list takes the plain rename
  // below.
  if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (::rename(spare.c_str(), path.c_str()) == 0) return true;
  ::unlink(spare.c_str());
  return false;
}

// Reads until read returns 0 and does not ask for the size first, since files under /proc report a
// size of 0. After a failure, *bytes may hold a part.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Writes a header line and then nine fields for each window. A visible "Edit" window without a
// title could give "W 65552 7 0 0 1 5 45646974 -". ParseRecords reads the fields by position, so
// the two must change together.
std::string FormatRecords(int32_t pid, uint64_t start_time, const std::vector<WindowRecord>& windows) {
  std::string out = std::string(kHeader) + " " + std::to_string(pid) + " " + std::to_string(start_time) + "\n";
  for (const WindowRecord& w : windows) {
    out += "W " + std::to_string(w.handle) + " " + std::to_string(w.thread) + " " + std::to_string(w.owner) + " " +
           std::to_string(w.style) + " " + (w.visible ? "1" : "0") + " " + std::to_string(w.zstamp) + " " +
           HexText(w.class_name) + " " + HexText(w.title) + "\n";
  }
  return out;
}

bool ParseRecords(std::string_view text, int32_t* pid, uint64_t* start_time, std::vector<WindowRecord>* windows) {
  windows->clear();
  std::vector<std::string_view> lines = Lines(text);
  if (lines.empty()) return false;
  std::vector<std::string_view> head = Fields(lines[0]);
  // A wrong header rejects the whole text, while a window line that does not parse is just left
  // out.
  if (head.size() != 3 || head[0] != kHeader) return false;
  if (!ParseNumber(head[1], pid) || !ParseNumber(head[2], start_time) || *pid <= 0) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string_view> f = Fields(lines[i]);
    if (f.size() != 9 || f[0] != "W") continue;
    WindowRecord w;
    int visible = 0;
    if (!ParseNumber(f[1], &w.handle) || !ParseNumber(f[2], &w.thread) || !ParseNumber(f[3], &w.owner) ||
        !ParseNumber(f[4], &w.style) || !ParseNumber(f[5], &visible) || !ParseNumber(f[6], &w.zstamp) ||
        !UnhexText(f[7], &w.class_name) || !UnhexText(f[8], &w.title) || w.handle == 0) {
      continue;
    }
    w.visible = visible != 0;
    // The process id and start time stand once in the header and are copied into each record.
    w.pid = *pid;
    w.start_time = *start_time;
    windows->push_back(std::move(w));
  }
  return true;
}

namespace {

// The value of `name` in a NUL-separated environment block; `found` false when absent.
std::string EnvironmentValue(std::string_view block, std::string_view name, bool* found) {
  *found = false;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\0', at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view entry = block.substr(at, end - at);
    // The '=' must follow the name at once, so HOMER=x is no match for HOME. The size test comes
    // first and keeps the index inside the entry.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
      *found = true;
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return std::string();
}

}  // namespace

// Compares DISPLAY and HOME with those of the other process. Linux lets an ordinary user read only
// the environment of their own processes, so one of another user normally fails at the read.
bool Desktop::SameUserAndDisplay(int32_t pid) {
  if (pid <= 0) return false;
  if (pid == CurrentPid()) return true;
  std::string block;
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", &block)) return false;
  for (const char* name : {"DISPLAY", "HOME"}) {
    bool found = false;
    const std::string theirs = EnvironmentValue(block, name, &found);
    const char* ours = std::getenv(name);
    const bool oursSet = ours != nullptr;
    // Unset on both sides counts as equal; set on one side only does not.
    if (found != oursSet || (found && theirs != ours)) return false;
  }
  return true;
}

std::string Desktop::DefaultFolder() {
  if (const char* v = std::getenv("VELLORIDGE_DESKTOP"); v && *v) return v;
  return "/tmp/velloridge-desktop-" + std::to_string(::getuid());
}

// Trailing slashes are dropped so that "/tmp/d/" and "/tmp/d" give the same Id(). A lone "/" is
// kept.
Desktop::Desktop(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

bool Desktop::Open() {
  open_ = false;
  if (folder_.empty()) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
  // test below, as does a folder owned by another user.
  if (::lstat(folder_.c_str(), &st) != 0) {
    if (!platform::MakeHostFolders(folder_)) return false;
    ::chmod(folder_.c_str(), 0700);
    if (::lstat(folder_.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  ::mkdir(Path("clipboard").c_str(), 0700);
  open_ = true;
  return true;
}

// Hashes the folder's path text, wrapping at 64 bits. Processes given the same text get the same
// id without talking to each other; the constants must be the same in all of them.
uint64_t Desktop::Id() const {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : folder_) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Returns the atom of a name, adding the name if it is new, or 0 on failure. The lock is held from
// the read to the append, so two processes cannot give one index to different names.
uint32_t Desktop::Atom(std::string_view name) {
  // Names are stored one to a line, so a line end inside a name would shift the index of every
  // later one.
  if (!open_ || name.empty() || name.size() > 255 || name.find_first_of("\r\n") != std::string_view::npos) return 0;
  LockedFile file(Path("atoms"));
  std::string text;
  if (!file.ok() || !file.ReadAll(&text)) return 0;
  std::vector<std::string_view> names = Lines(text);
  std::string want = LowerAscii(name);
  for (size_t i = 0; i < names.size(); ++i) {
    // Case is ignored, and the spelling that was stored first is the one AtomName returns.
    if (LowerAscii(names[i]) == want) return kFirstAtom + static_cast<uint32_t>(i);
  }
  if (names.size() >= kAtomCount) return 0;
  // An unfinished last line (a writer that died mid-line) is cut before appending.
  size_t complete = text.rfind('\n');
  complete = complete == std::string::npos ? 0 : complete + 1;
  // With "Foo\nBa" in the file, "Ba" is cut. Otherwise the new name would be glued to it, and the
  // atom returned would stand for the wrong text.
  if (complete != text.size()) {
    text.resize(complete);
    if (!file.WriteAll(text)) return 0;
  }
  if (!file.Append(std::string(name) + "\n")) return 0;
  return kFirstAtom + static_cast<uint32_t>(names.size());
}

std::string Desktop::AtomName(uint32_t atom) {
  if (!open_ || atom < kFirstAtom || atom >= kFirstAtom + kAtomCount) return "";
  std::string text;
  if (!ReadWholeFile(Path("atoms"), &text)) return "";
  std::vector<std::string_view> names = Lines(text);
  size_t i = atom - kFirstAtom;
  return i < names.size() ? std::string(names[i]) : "";
}

// Hands out count handles in a row and returns the first, or 0 on failure. From an empty file, a
// request for 256 returns 0x00010010 and stores 65808, so the next caller starts at 0x00010110.
uint32_t Desktop::ReserveHandles(uint32_t count) {
  if (!open_ || count == 0 || count > 0x10000) return 0;
  LockedFile file(Path("handles"));
  std::string text;
  if (!file.ok() || !file.ReadAll(&text)) return 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  uint32_t next = 0;
  // An empty, unreadable or out-of-range number starts the count from the first handle.
  if (!ParseNumber(text, &next) || next < kFirstHandle || next > kLastHandle) next = kFirstHandle;
  uint64_t after = static_cast<uint64_t>(next) + count;
  // A block is not split at the end of the range; it starts again from the first handle.
  if (after > kLastHandle) {
    next = kFirstHandle;
    after = static_cast<uint64_t>(next) + count;
  }
  if (!file.WriteAll(std::to_string(after) + "\n")) return 0;
  return next;
}

int32_t Desktop::CurrentPid() { return static_cast<int32_t>(::getpid()); }

// Returns when a process started, in the kernel's clock ticks, or 0 if that cannot be read.
// Together with the id it tells a process from a later one that was given the same id.
uint64_t Desktop::ProcessStartTime(int32_t pid) {
  if (pid <= 0) return 0;
  std::string stat;
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // The command name is in parentheses and may hold spaces: count fields after the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string_view> f = Fields(std::string_view(stat).substr(close + 2));
  // Field 3 of the file (the state) is f[0]; the start time is field 22, so f[19].
  uint64_t start = 0;
  if (f.size() < 20) return 0;
  std::string_view v = f[19];
  while (!v.empty() && (v.back() == '\n')) v.remove_suffix(1);
  if (!ParseNumber(v, &start)) return 0;
  // 0 is kept for "unknown", so a true start time of 0 is reported as 1.
  return start == 0 ? 1 : start;
}

bool Desktop::ProcessAlive(int32_t pid, uint64_t start_time) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only tests for the process. EPERM means that it exists but belongs
  // to someone else.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  uint64_t now = ProcessStartTime(pid);
  if (now == 0) return false;
  // A start time of 0 accepts whichever process has the id now; otherwise a different time means
  // the id was reused.
  return start_time == 0 || now == start_time;
}

bool Desktop::Publish(const std::vector<WindowRecord>& windows) {
  if (!open_) return false;
  int32_t pid = CurrentPid();
  const std::string path = Path("proc-" + std::to_string(pid));
  // The spare's name starts with the list's own name and adds ".tmp", which is how OtherWindows
  // tells the two apart.
  return PublishFile(path, path + ".tmp" + std::to_string(pid), FormatRecords(pid, ProcessStartTime(pid), windows));
}

void Desktop::Unpublish() {
  if (!open_) return;
  const std::string pid = std::to_string(CurrentPid());
  ::unlink(Path("proc-" + pid).c_str());
  ::unlink(Path("proc-" + pid + ".tmp" + pid).c_str());
}

std::vector<WindowRecord> Desktop::OtherWindows() {
  std::vector<WindowRecord> out;
  if (!open_) return out;
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return out;
  std::vector<std::string> names;
  int32_t self = CurrentPid();
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // rfind with position 0 tests only the start of the name.
    if (name.rfind("proc-", 0) != 0) continue;
    const size_t tmp = name.find(".tmp");
    if (tmp == std::string::npos) {
      names.push_back(name);
      continue;
    }
    // A spare list of a process that has gone is swept.
    int32_t spare_pid = 0;
    // In "proc-123.tmp123" the ".tmp" is at 8, so the three characters from 5 on are the process
    // id.
    if (ParseNumber(std::string_view(name).substr(5, tmp - 5), &spare_pid) && spare_pid != self &&
        !ProcessAlive(spare_pid, 0))
      ::unlink(Path(name).c_str());
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    int32_t file_pid = 0;
    // The caller's own list is left out, as are names whose rest is not a number.
    if (!ParseNumber(std::string_view(name).substr(5), &file_pid) || file_pid == self) continue;
    std::string text;
    if (!ReadWholeFile(Path(name), &text)) continue;
    int32_t pid = 0;
    uint64_t start = 0;
    std::vector<WindowRecord> records;
    if (!ParseRecords(text, &pid, &start, &records) || pid != file_pid || !ProcessAlive(pid, start)) {
      // Swept: the process has gone (or its id now names another process), or the file is
      // not one of ours.
      ::unlink(Path(name).c_str());
      continue;
    }
    out.insert(out.end(), records.begin(), records.end());
  }
  // The highest zstamp comes first. Records with equal stamps keep the order in which they were
  // read.
  std::stable_sort(out.begin(), out.end(),
                   [](const WindowRecord& a, const WindowRecord& b) { return a.zstamp > b.zstamp; });
  return out;
}

}  // namespace vell::user
