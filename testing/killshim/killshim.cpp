// A library put in front of a program with LD_PRELOAD that kills the program (SIGKILL) right
// after its Nth call that changes the disk under a folder: a write, a length set, a sync, a
// create, rename, link or delete of a file, a folder made or removed. The end-to-end tests
// use it to stop deskserver at every such point of a creation and start it again.
//
//   VELL_KILL_UNDER   the folder (host path) whose files count; unset: the shim does nothing
//   VELL_KILL_AT      N: the call that is the last thing the program does (0 or unset: none)
//   VELL_KILL_ARM     "accept": counting starts once the program has accepted a connection
//                     (so a server's own start is not counted); else from the start
//   VELL_KILL_REPORT  a file to which the number of calls counted is appended when the
//                     program ends without being killed
//   VELL_KILL_SIGNAL  "STOP": the program is stopped (SIGSTOP) there instead, frozen with
//                     its files and connections as they are, for the test to act meanwhile
//
// It also fails chosen calls, as a full or failing disk would, for the tests of what a program
// answers then (the call does nothing and returns -1 with the error):
//
//   VELL_FAULT_UNDER  the folder (host path) whose files count; unset: no call fails
//   VELL_FAULT_OP     the calls counted, one kind or several with commas: "write" (write,
//                     pwrite, ftruncate), "sync" (fsync, fdatasync), "fdatasync", "rename",
//                     "open" (any open), "create" (an open that would make a new file),
//                     "grow" (a write or length set that would make a file longer) or
//                     "mkdir"; each kind is counted on its own. A full disk is "grow,create,
//                     mkdir": what is written within a file's length still goes in
//   VELL_FAULT_AT     N, or one N a kind with commas: the Nth call of the kind fails (default 1)
//   VELL_FAULT_ERRNO  "ENOSPC", "EIO" or a number (default ENOSPC)
//   VELL_FAULT_WHILE  a file: from the Nth on, every call of the kind fails while it exists
//                     (a disk that stays full until the test frees it); with "grow" among
//                     the kinds, statvfs of the folder, of anything in it or of a folder
//                     holding it reports no free space meanwhile
//   VELL_FAULT_ARM    a file: calls are counted only while it exists (so that a test can
//                     aim at one request)
//   VELL_FAULT_ONLY   only paths holding this text (any case) count
//   VELL_FAULT_REPORT a file to which the calls counted are appended at the end, one line of
//                     counts in the order of VELL_FAULT_OP
//   VELL_FAULT_NOSPACE a file: while it exists, statvfs and fstatvfs report no free space on
//                     any file system (what a full disk shows the program's space checks)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

enum FaultOp : unsigned {
  kOpWrite = 1,
  kOpSync = 2,
  kOpDataSync = 4,
  kOpRename = 8,
  kOpOpen = 16,
  kOpMkdir = 32,
  kOpCreate = 64,
  kOpGrow = 128,
};

struct Settings {
  std::string under;
  unsigned long at = 0;
  bool armOnAccept = false;
  std::string report;
  bool active = false;
  bool stop = false;
  // The failing calls: per kind named, its calls and the one that fails.
  static constexpr int kMaxKinds = 6;
  bool faulting = false;
  std::string faultUnder;
  int faultKinds = 0;
  unsigned faultOps[kMaxKinds] = {};
  unsigned long faultAt[kMaxKinds] = {};
  int faultErrno = ENOSPC;
  std::string faultWhile, faultArm, faultOnly, faultReport;
  std::string noSpace;
};

std::string RealFolder(const char* path) {
  char real[PATH_MAX];
  return realpath(path, real) != nullptr ? real : path;
}

// Read once, never destroyed (the report at the program's end still needs them).
const Settings& S() {
  static const Settings& settings = *new Settings([] {
    Settings s;
    if (const char* u = std::getenv("VELL_KILL_UNDER"); u != nullptr && u[0] != 0) {
      s.under = RealFolder(u);
      s.active = true;
    }
    if (const char* a = std::getenv("VELL_KILL_AT")) s.at = std::strtoul(a, nullptr, 10);
    if (const char* a = std::getenv("VELL_KILL_ARM")) s.armOnAccept = std::strcmp(a, "accept") == 0;
    if (const char* r = std::getenv("VELL_KILL_REPORT")) s.report = r;
    if (const char* g = std::getenv("VELL_KILL_SIGNAL")) s.stop = std::strcmp(g, "STOP") == 0;
    if (const char* u = std::getenv("VELL_FAULT_UNDER"); u != nullptr && u[0] != 0) {
      s.faultUnder = RealFolder(u);
      const char* op = std::getenv("VELL_FAULT_OP");
      const char* at = std::getenv("VELL_FAULT_AT");
      std::string ops = op != nullptr ? op : "";
      std::string ats = at != nullptr ? at : "";
      while (!ops.empty() && s.faultKinds < Settings::kMaxKinds) {
        const size_t comma = ops.find(',');
        const std::string name = ops.substr(0, comma);
        ops = comma == std::string::npos ? "" : ops.substr(comma + 1);
        const size_t atComma = ats.find(',');
        const std::string n = ats.substr(0, atComma);
        ats = atComma == std::string::npos ? "" : ats.substr(atComma + 1);
        const unsigned mask = name == "write"       ? unsigned{kOpWrite}
                              : name == "sync"      ? unsigned{kOpSync | kOpDataSync}
                              : name == "fdatasync" ? unsigned{kOpDataSync}
                              : name == "rename"    ? unsigned{kOpRename}
                              : name == "open"      ? unsigned{kOpOpen}
                              : name == "create"    ? unsigned{kOpCreate}
                              : name == "grow"      ? unsigned{kOpGrow}
                              : name == "mkdir"     ? unsigned{kOpMkdir}
                                                    : 0u;
        if (mask == 0) continue;
        s.faultOps[s.faultKinds] = mask;
        s.faultAt[s.faultKinds] = n.empty() ? 1 : std::strtoul(n.c_str(), nullptr, 10);
        ++s.faultKinds;
      }
      s.faulting = s.faultKinds != 0;
    }
    if (const char* e = std::getenv("VELL_FAULT_ERRNO"); e != nullptr && e[0] != 0) {
      s.faultErrno = std::strcmp(e, "ENOSPC") == 0 ? ENOSPC
                     : std::strcmp(e, "EIO") == 0  ? EIO
                                                   : static_cast<int>(std::strtol(e, nullptr, 10));
    }
    if (const char* w = std::getenv("VELL_FAULT_WHILE")) s.faultWhile = w;
    if (const char* a = std::getenv("VELL_FAULT_ARM")) s.faultArm = a;
    if (const char* o = std::getenv("VELL_FAULT_ONLY")) s.faultOnly = o;
    if (const char* r = std::getenv("VELL_FAULT_REPORT")) s.faultReport = r;
    if (const char* n = std::getenv("VELL_FAULT_NOSPACE")) s.noSpace = n;
    return s;
  }());
  return settings;
}

std::atomic<unsigned long> gCount{0};
std::atomic<bool> gArmed{false};
std::atomic<unsigned long> gFaultCount[Settings::kMaxKinds] = {};

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Armed() { return S().active && (!S().armOnAccept || gArmed.load()); }
// Whether any path is worth finding.
bool Watching() { return Armed() || S().faulting; }

// The full path of `path` (relative to `dirfd`); "" when it cannot be had or nothing watches.
std::string FullPath(const char* path, int dirfd = AT_FDCWD) {
  if (path == nullptr || !Watching()) return "";
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == nullptr) return "";
  } else {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    if (n <= 0) return "";
    base[n] = 0;
  }
  return std::string(base) + "/" + path;
}

std::string FdPath(int fd) {
  if (!Watching()) return "";
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = 0;
  return target;
}

bool Within(const std::string& full, const std::string& folder) {
  return !full.empty() && full.compare(0, folder.size(), folder) == 0 &&
         (full.size() == folder.size() || full[folder.size()] == '/');
}

bool PathUnder(const std::string& full) { return Armed() && Within(full, S().under); }

// Counts one change; true when it is the one to die after.
bool Count(bool under) {
  if (!under || !Armed()) return false;
  const unsigned long n = ++gCount;
  return S().at != 0 && n == S().at;
}

void Die() { raise(S().stop ? SIGSTOP : SIGKILL); }

bool HoldsNoCase(const std::string& text, const std::string& part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(part[k])))
      ++k;
    if (k == part.size()) return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The error a call of kind `op` on `full` fails with, 0 when it goes through.
int FaultHit(unsigned op, const std::string& full) {
  const Settings& s = S();
  if (!s.faulting || !Within(full, s.faultUnder) || !HoldsNoCase(full, s.faultOnly)) return 0;
  int err = 0;
  for (int k = 0; k < s.faultKinds; ++k) {
    if ((s.faultOps[k] & op) == 0) continue;
    if (!s.faultArm.empty() && !Exists(s.faultArm)) return 0;
    const unsigned long n = ++gFaultCount[k];
    if (n == s.faultAt[k] || (n > s.faultAt[k] && !s.faultWhile.empty() && Exists(s.faultWhile))) err = s.faultErrno;
  }
  return err;
}

void Append(const std::string& file, const unsigned long* counts, int n) {
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    for (int i = 0; i < n; ++i) std::fprintf(f, i == 0 ? "%lu" : " %lu", counts[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
  }
}

// Appended at the program's end (other programs it starts inherit the shim and append their
// own count, mostly 0).
__attribute__((destructor)) void Report() {
  if (S().active && !S().report.empty()) {
    const unsigned long n = gCount.load();
    Append(S().report, &n, 1);
  }
  if (S().faulting && !S().faultReport.empty()) {
    unsigned long counts[Settings::kMaxKinds];
    for (int k = 0; k < S().faultKinds; ++k) counts[k] = gFaultCount[k].load();
    Append(S().faultReport, counts, S().faultKinds);
  }
}

bool Creates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

// The kinds a write of `count` bytes at `offset` (-1: the file's position) is: a write, and
// one that makes the file longer.
unsigned WriteKinds(int fd, off_t offset, size_t count) {
  if (!S().faulting) return kOpWrite;
  struct stat st;
  if (fstat(fd, &st) != 0) return kOpWrite;
  const off_t at = offset >= 0 ? offset : lseek(fd, 0, SEEK_CUR);
  return kOpWrite | (at + static_cast<off_t>(count) > st.st_size ? unsigned{kOpGrow} : 0u);
}

// The kinds an open is: any open, and one that makes a new file.
unsigned OpenKinds(int flags, const std::string& path) {
  return kOpOpen | ((flags & O_CREAT) != 0 && !path.empty() && !Exists(path) ? unsigned{kOpCreate} : 0u);
}

// The common road of a wrapped call: the fault first (the call then does nothing), else the
// call, and the kill after it when it was the last one.
template <class Call>
auto Wrapped(unsigned op, const std::string& path, bool counts, Call call) -> decltype(call()) {
  if (const int err = FaultHit(op, path)) {
    errno = err;
    return -1;
  }
  const bool last = counts && Count(PathUnder(path));
  const auto r = call();
  if (last) Die();
  return r;
}

// A file system's figures as a full disk shows them, while the no-space file exists.
template <class Figures>
int Space(int r, Figures* out) {
  if (r == 0 && out != nullptr && !S().noSpace.empty() && Exists(S().noSpace)) {
    out->f_bfree = 0;
    out->f_bavail = 0;
  }
  return r;
}

// The mode argument comes only with a creating open.
bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  const std::string full = FullPath(path);
  return Wrapped(OpenKinds(flags, full), full, Creates(flags), [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(const char*, int, ...)>("open64");
  const std::string full = FullPath(path);
  return Wrapped(OpenKinds(flags, full), full, Creates(flags), [&] { return real(path, flags, mode); });
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  const std::string full = FullPath(path, dirfd);
  return Wrapped(OpenKinds(flags, full), full, Creates(flags), [&] { return real(dirfd, path, flags, mode); });
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return Wrapped(WriteKinds(fd, -1, count), FdPath(fd), true, [&] { return real(fd, buffer, count); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Wrapped(WriteKinds(fd, offset, count), FdPath(fd), true, [&] { return real(fd, buffer, count, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  return Wrapped(WriteKinds(fd, offset, count), FdPath(fd), true, [&] { return real(fd, buffer, count, offset); });
}

int ftruncate(int fd, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  return Wrapped(WriteKinds(fd, length, 0), FdPath(fd), true, [&] { return real(fd, length); });
}

int ftruncate64(int fd, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate64");
  return Wrapped(WriteKinds(fd, length, 0), FdPath(fd), true, [&] { return real(fd, length); });
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  return Wrapped(kOpSync, FdPath(fd), true, [&] { return real(fd); });
}

int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  return Wrapped(kOpDataSync, FdPath(fd), true, [&] { return real(fd); });
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  const std::string a = FullPath(from), b = FullPath(to);
  return Wrapped(kOpRename, Within(b, S().faultUnder) ? b : a, false, [&] {
    const bool last = Count(PathUnder(a) || PathUnder(b));
    const int r = real(from, to);
    if (last) Die();
    return r;
  });
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string a = FullPath(from, fromfd), b = FullPath(to, tofd);
  return Wrapped(kOpRename, Within(b, S().faultUnder) ? b : a, false, [&] {
    const bool last = Count(PathUnder(a) || PathUnder(b));
    const int r = real(fromfd, from, tofd, to);
    if (last) Die();
    return r;
  });
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const std::string a = FullPath(from, fromfd), b = FullPath(to, tofd);
  return Wrapped(kOpRename, Within(b, S().faultUnder) ? b : a, false, [&] {
    const bool last = Count(PathUnder(a) || PathUnder(b));
    const int r = real(fromfd, from, tofd, to, flags);
    if (last) Die();
    return r;
  });
}

int link(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("link");
  return Wrapped(0, FullPath(to), true, [&] { return real(from, to); });
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Wrapped(0, FullPath(to, tofd), true, [&] { return real(fromfd, from, tofd, to, flags); });
}

int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  return Wrapped(0, FullPath(path), true, [&] { return real(path); });
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return Wrapped(0, FullPath(path, dirfd), true, [&] { return real(dirfd, path, flags); });
}

int mkdir(const char* path, mode_t mode) {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return Wrapped(kOpMkdir, FullPath(path), true, [&] { return real(path, mode); });
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return Wrapped(kOpMkdir, FullPath(path, dirfd), true, [&] { return real(dirfd, path, mode); });
}

int rmdir(const char* path) {
  static auto real = Real<int (*)(const char*)>("rmdir");
  return Wrapped(0, FullPath(path), true, [&] { return real(path); });
}

// A disk held full (a "grow" fault while the VELL_FAULT_WHILE file exists) has no free blocks.
static bool HeldFull(const char* path) {
  const Settings& s = S();
  if (!s.faulting || s.faultWhile.empty()) return false;
  // The folder's disk: asked of the folder, of anything in it or of a folder holding it.
  const std::string full = FullPath(path);
  if (!Within(full, s.faultUnder) && !Within(s.faultUnder, full)) return false;
  bool grow = false;
  for (int k = 0; k < s.faultKinds; ++k) grow = grow || (s.faultOps[k] & kOpGrow) != 0;
  return grow && Exists(s.faultWhile);
}

int statvfs(const char* path, struct statvfs* out) {
  static auto real = Real<int (*)(const char*, struct statvfs*)>("statvfs");
  const int r = Space(real(path, out), out);
  if (r == 0 && HeldFull(path)) out->f_bavail = out->f_bfree = 0;
  return r;
}

int statvfs64(const char* path, struct statvfs64* out) {
  static auto real = Real<int (*)(const char*, struct statvfs64*)>("statvfs64");
  const int r = Space(real(path, out), out);
  if (r == 0 && HeldFull(path)) out->f_bavail = out->f_bfree = 0;
  return r;
}

int fstatvfs(int fd, struct statvfs* out) {
  static auto real = Real<int (*)(int, struct statvfs*)>("fstatvfs");
  return Space(real(fd, out), out);
}

int fstatvfs64(int fd, struct statvfs64* out) {
  static auto real = Real<int (*)(int, struct statvfs64*)>("fstatvfs64");
  return Space(real(fd, out), out);
}

int accept(int fd, sockaddr* address, socklen_t* length) {
  static auto real = Real<int (*)(int, sockaddr*, socklen_t*)>("accept");
  const int r = real(fd, address, length);
  if (r >= 0) gArmed = true;
  return r;
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  static auto real = Real<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
  const int r = real(fd, address, length, flags);
  if (r >= 0) gArmed = true;
  return r;
}

}  // extern "C"
