// The watched set is one epoll instance with an eventfd in it for NoteActivity.
#include "platform/activity.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/clock.h"

namespace vell::platform {
namespace {

struct ActivitySet {
  int epoll = -1;
  int wake = -1;  // eventfd; its tag in the set is -1, a socket's is its descriptor
};

// Made on first use and kept for the life of the process (descriptors of a dead set would be
// unsafe to close while another thread may still note activity on them).
const ActivitySet& Set() {
  static const ActivitySet set = [] {
    ActivitySet s;
    s.epoll = epoll_create1(EPOLL_CLOEXEC);
    s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.epoll >= 0 && s.wake >= 0) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = -1;
      if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.wake, &e) == 0) return s;
    }
    if (s.epoll >= 0) close(s.epoll);
    if (s.wake >= 0) close(s.wake);
    return ActivitySet{};
  }();
  return set;
}

// A NoteActivity not yet seen by a wait under a manual clock.
std::atomic<bool> gNoted{false};

bool ManualClockInUse() { return dynamic_cast<ManualClock*>(&Clock()) != nullptr; }

void DrainWake(int wake) {
  uint64_t count = 0;
  while (read(wake, &count, sizeof count) > 0) {
  }
}

}  // namespace

void WatchForActivity(int fd) {
  const ActivitySet& s = Set();
  if (s.epoll < 0 || fd < 0) return;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  e.data.fd = fd;
  // A descriptor number reused after a close that another copy kept in the set: take it over.
  if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &e) != 0 && errno == EEXIST)
    (void)epoll_ctl(s.epoll, EPOLL_CTL_MOD, fd, &e);
}

void NoteActivity() {
  gNoted.store(true, std::memory_order_release);
  const ActivitySet& s = Set();
  if (s.wake < 0) return;
  const uint64_t one = 1;
  (void)!write(s.wake, &one, sizeof one);
}

bool WaitForActivity(uint32_t millis) {
  if (ManualClockInUse()) {
    if (gNoted.exchange(false, std::memory_order_acq_rel)) return true;
    Clock().SleepMillis(millis);
    return false;
  }
  gNoted.store(false, std::memory_order_relaxed);
  const ActivitySet& s = Set();
  if (s.epoll < 0) {
    Clock().SleepMillis(millis);
    return false;
  }
  epoll_event events[16];
  const int n = epoll_wait(s.epoll, events, 16, static_cast<int>(millis > 0x7FFFFFFF ? 0x7FFFFFFF : millis));
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i)
    if (events[i].data.fd == -1) DrainWake(s.wake);
  return n > 0;
}

}  // namespace vell::platform
