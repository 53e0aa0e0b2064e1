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
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings {
  std::string under;
  unsigned long at = 0;
  bool armOnAccept = false;
  std::string report;
  bool active = false;
  bool stop = false;
};

// Read once, never destroyed (the report at the program's end still needs them).
const Settings& S() {
  static const Settings& settings = *new Settings([] {
    Settings s;
    if (const char* u = std::getenv("VELL_KILL_UNDER"); u != nullptr && u[0] != 0) {
      char real[PATH_MAX];
      s.under = realpath(u, real) != nullptr ? real : u;
      s.active = true;
    }
    if (const char* a = std::getenv("VELL_KILL_AT")) s.at = std::strtoul(a, nullptr, 10);
    if (const char* a = std::getenv("VELL_KILL_ARM")) s.armOnAccept = std::strcmp(a, "accept") == 0;
    if (const char* r = std::getenv("VELL_KILL_REPORT")) s.report = r;
    if (const char* g = std::getenv("VELL_KILL_SIGNAL")) s.stop = std::strcmp(g, "STOP") == 0;
    return s;
  }());
  return settings;
}

std::atomic<unsigned long> gCount{0};
std::atomic<bool> gArmed{false};

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool Armed() { return S().active && (!S().armOnAccept || gArmed.load()); }

bool PathUnder(const char* path, int dirfd = AT_FDCWD) {
  if (path == nullptr || !Armed()) return false;
  std::string full;
  if (path[0] == '/') {
    full = path;
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == nullptr) return false;
    } else {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return false;
      base[n] = 0;
    }
    full = std::string(base) + "/" + path;
  }
  const std::string& u = S().under;
  return full.compare(0, u.size(), u) == 0 && (full.size() == u.size() || full[u.size()] == '/');
}

bool FdUnder(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  return PathUnder(target);
}

// Counts one change; true when it is the one to die after.
bool Count(bool under) {
  if (!under || !Armed()) return false;
  const unsigned long n = ++gCount;
  return S().at != 0 && n == S().at;
}

void Die() { raise(S().stop ? SIGSTOP : SIGKILL); }

// Appended at the program's end (other programs it starts inherit the shim and append their
// own count, mostly 0).
__attribute__((destructor)) void Report() {
  if (!S().active || S().report.empty()) return;
  if (FILE* f = std::fopen(S().report.c_str(), "a")) {
    std::fprintf(f, "%lu\n", gCount.load());
    std::fclose(f);
  }
}

bool Creates(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  const bool last = Creates(flags) && Count(PathUnder(path));
  const int r = real(path, flags, mode);
  if (last) Die();
  return r;
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(const char*, int, ...)>("open64");
  const bool last = Creates(flags) && Count(PathUnder(path));
  const int r = real(path, flags, mode);
  if (last) Die();
  return r;
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  const bool last = Creates(flags) && Count(PathUnder(path, dirfd));
  const int r = real(dirfd, path, flags, mode);
  if (last) Die();
  return r;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const bool last = Count(Armed() && FdUnder(fd));
  const ssize_t r = real(fd, buffer, count);
  if (last) Die();
  return r;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const bool last = Count(Armed() && FdUnder(fd));
  const ssize_t r = real(fd, buffer, count, offset);
  if (last) Die();
  return r;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  const bool last = Count(Armed() && FdUnder(fd));
  const ssize_t r = real(fd, buffer, count, offset);
  if (last) Die();
  return r;
}

int ftruncate(int fd, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate");
  const bool last = Count(Armed() && FdUnder(fd));
  const int r = real(fd, length);
  if (last) Die();
  return r;
}

int ftruncate64(int fd, off_t length) {
  static auto real = Real<int (*)(int, off_t)>("ftruncate64");
  const bool last = Count(Armed() && FdUnder(fd));
  const int r = real(fd, length);
  if (last) Die();
  return r;
}

int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  const bool last = Count(Armed() && FdUnder(fd));
  const int r = real(fd);
  if (last) Die();
  return r;
}

int fdatasync(int fd) {
  static auto real = Real<int (*)(int)>("fdatasync");
  const bool last = Count(Armed() && FdUnder(fd));
  const int r = real(fd);
  if (last) Die();
  return r;
}

int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  const bool last = Count(PathUnder(from) || PathUnder(to));
  const int r = real(from, to);
  if (last) Die();
  return r;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  static auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const bool last = Count(PathUnder(from, fromfd) || PathUnder(to, tofd));
  const int r = real(fromfd, from, tofd, to);
  if (last) Die();
  return r;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const bool last = Count(PathUnder(from, fromfd) || PathUnder(to, tofd));
  const int r = real(fromfd, from, tofd, to, flags);
  if (last) Die();
  return r;
}

int link(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("link");
  const bool last = Count(PathUnder(to));
  const int r = real(from, to);
  if (last) Die();
  return r;
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  static auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  const bool last = Count(PathUnder(to, tofd));
  const int r = real(fromfd, from, tofd, to, flags);
  if (last) Die();
  return r;
}

int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  const bool last = Count(PathUnder(path));
  const int r = real(path);
  if (last) Die();
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  const bool last = Count(PathUnder(path, dirfd));
  const int r = real(dirfd, path, flags);
  if (last) Die();
  return r;
}

int mkdir(const char* path, mode_t mode) {
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  const bool last = Count(PathUnder(path));
  const int r = real(path, mode);
  if (last) Die();
  return r;
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  const bool last = Count(PathUnder(path, dirfd));
  const int r = real(dirfd, path, mode);
  if (last) Die();
  return r;
}

int rmdir(const char* path) {
  static auto real = Real<int (*)(const char*)>("rmdir");
  const bool last = Count(PathUnder(path));
  const int r = real(path);
  if (last) Die();
  return r;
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
