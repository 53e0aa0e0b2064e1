// Serial ports over termios (the kernel's termios2 interface, so any baud rate can be set)
// and pseudo-terminals with emulated modem lines.
//
// This file talks to the kernel's terminal headers directly: <termios.h> and
// <sys/ioctl.h> would clash with them, so ioctl is declared here.
#include "platform/serial_port.h"

#include <asm/termios.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/errno_map.h"

// Opens, configures and drives serial lines by file descriptor, keeping a small process-wide table
// beside the kernel's own state. SerialOpen checks and locks a device, then records its
// descriptor; SerialClose drops the record. The modem-line calls consult that table first: a
// descriptor recorded as a pseudo-terminal is answered from stored values, others go to ioctl.
// Reads, writes and purges go straight to the kernel. A descriptor must come from SerialOpen for
// the emulation to apply, and must end in SerialClose or its record stays behind.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace vell::platform {
namespace {

struct PortRecord {
  std::string path;
  bool pty = false;
  bool dtr = true;
};

// lock guards both maps. It is not recursive, so a function holding it must not call Emulated,
// which takes it too.
struct PortRegistry {
  std::mutex lock;
  std::map<int, PortRecord> ports;       // open descriptors
  std::map<std::string, bool> carrier;  // emulated carrier by pty path
};

PortRegistry& Registry() {
  static PortRegistry* registry = new PortRegistry;  // lives to the end of the process
  return *registry;
}

bool IsPtyPath(const std::string& path) { return path.rfind("/dev/pts/", 0) == 0; }

// Copies the record out under the lock, so the caller works on its own copy even if another thread
// closes the port. A descriptor not in the table counts as real.
bool Emulated(int fd, PortRecord* out) {
  PortRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.ports.find(fd);
  if (it == r.ports.end() || !it->second.pty) return false;
  if (out) *out = it->second;
  return true;
}

}  // namespace

std::string SerialPortPath(const char* name, std::string (*lookup)(const char* key)) {
  if (!name || !*name) return {};
  std::string text = name;
  if (text[0] == '/') return text;
  if (text.rfind("\\\\.\\", 0) == 0) text = text.substr(4);
  // After the prefix is cut, what is left must be a bare key: "\\.\" alone leaves nothing and
  // "a/b" holds a separator, and both give an empty path.
  if (text.empty() || text.find_first_of("\\/") != std::string::npos || !lookup) return {};
  return lookup(text.c_str());
}

int SerialOpen(const char* path, DWORD* error) {
  DWORD local = 0;
  if (!error) error = &local;
  if (!path || !*path) {
    *error = 2;
    return -1;
  }
  // O_NONBLOCK also keeps the open itself from waiting for carrier on a real line, and O_NOCTTY
  // keeps the port from becoming the process's controlling terminal, where a hang-up would signal
  // it.
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR:
        *error = 2;
        break;
      case EACCES:
      case EPERM:
        *error = 5;
        break;
      case EBUSY:
        *error = 2404;
        break;
      case ENOMEM:
        *error = 8;
        break;
      default:
        *error = WinErrorFromErrno(errno);
        break;
    }
    return -1;
  }
  if (!isatty(fd)) {
    ::close(fd);
    *error = 2;
    return -1;
  }
  // A Windows COM port is opened without sharing: the lock makes a second opener fail.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    *error = 2404;
    return -1;
  }
  PortRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Recorded only once the checks have passed, so the failure paths above have no table entry to
  // undo.
  PortRecord record;
  record.path = path;
  record.pty = IsPtyPath(record.path);
  r.ports[fd] = record;
  return fd;
}

void SerialClose(int fd) {
  if (fd < 0) return;
  {
    PortRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Erased before the close: once the number is free, another thread's SerialOpen may get it,
    // and a late erase would remove that port's new record.
    r.ports.erase(fd);
  }
  ::close(fd);
}

bool SerialConfigure(int fd, const SerialLineSettings& settings) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CBAUD is cleared so that BOTHER can take its place in the same bits; the kernel then reads the
  // rate as a plain number from c_ispeed and c_ospeed, so 31250 goes in as 31250.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | BOTHER;
  if (settings.ctsFlow) t.c_cflag |= CRTSCTS;
  if (settings.xonXoff) t.c_iflag |= IXON | IXOFF;
  // With both at 0 a read returns at once with whatever is there, even nothing; SerialRead has to
  // tell that 0 from a hang-up.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  t.c_ispeed = settings.baud;
  t.c_ospeed = settings.baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool SerialGetModemStatus(int fd, uint32_t* status) {
  PortRecord record;
  if (Emulated(fd, &record)) {
    bool carrier = true;
    {
      PortRegistry& r = Registry();
      std::lock_guard<std::mutex> guard(r.lock);
      auto it = r.carrier.find(record.path);
      if (it != r.carrier.end()) carrier = it->second;
    }
    // The far end closing its side of the pair is a hang-up.
    struct pollfd p = {fd, 0, 0};
    // No events are asked for because poll reports POLLHUP regardless; a hang-up overrides a
    // stored carrier of true.
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) carrier = false;
    *status = kModemCtsOn | kModemDsrOn | (carrier ? kModemRlsdOn : 0);
    return true;
  }
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
  uint32_t s = 0;
  if (lines & TIOCM_CTS) s |= kModemCtsOn;
  if (lines & TIOCM_DSR) s |= kModemDsrOn;
  if (lines & TIOCM_RI) s |= kModemRingOn;
  if (lines & TIOCM_CD) s |= kModemRlsdOn;
  *status = s;
  return true;
}

bool SerialSetDtr(int fd, bool on) {
  {
    PortRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.ports.find(fd);
    if (it != r.ports.end() && it->second.pty) {
      it->second.dtr = on;
      return true;
    }
  }
  int bit = TIOCM_DTR;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialGetDtr(int fd, bool* on) {
  PortRecord record;
  if (Emulated(fd, &record)) {
    *on = record.dtr;
    return true;
  }
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
  *on = (lines & TIOCM_DTR) != 0;
  return true;
}

bool SerialPurge(int fd, bool input, bool output) {
  if (!input && !output) return true;
  const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
  return ioctl(fd, TCFLSH, which) == 0;
}

long SerialRead(int fd, void* buffer, size_t size) {
  const ssize_t n = ::read(fd, buffer, size);
  if (n >= 0) {
    if (n == 0 && size > 0) {
      // Raw mode answers 0 both when nothing waits and after a hang-up; the hang-up
      // shows in poll.
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
        errno = EIO;
        return -1;
      }
    }
    return static_cast<long>(n);
  }
  // An interrupted call counts as nothing moved, so the caller simply tries again later.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

long SerialWrite(int fd, const void* buffer, size_t size) {
  const ssize_t n = ::write(fd, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

bool SerialBytesWaiting(int fd, uint32_t* count) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return false;
  *count = n < 0 ? 0 : static_cast<uint32_t>(n);
  return true;
}

void SerialEmulateCarrier(const char* path, bool present) {
  PortRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Kept by path, not descriptor, so it can be set before the port is opened and outlives
  // SerialClose.
  r.carrier[path ? path : ""] = present;
}

int SerialOpenPtyPair(std::string* slavePath) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  char name[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    ::close(master);
    return -1;
  }
  const int flags = fcntl(master, F_GETFL);
  (void)fcntl(master, F_SETFL, flags | O_NONBLOCK);
  // Raw on the master side too, so bytes pass unchanged both ways.
  struct termios2 t;
  if (ioctl(master, TCGETS2, &t) == 0) {
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    (void)ioctl(master, TCSETS2, &t);
  }
  if (slavePath) *slavePath = name;
  return master;
}

}  // namespace vell::platform
