// The watched set is one epoll instance with an eventfd in it for NoteActivity.
#include "platform/activity.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/clock.h"

namespace vell::platform {
namespace {

struct ActivitySet {
  int epoll = -1;
  int wake = -1;  // eventfd, tagged kWakeTag in the set; a descriptor is tagged as below
};

constexpr uint64_t kWakeTag = ~uint64_t{0};

// A descriptor below kMarkedFds is tagged with its own number and has an entry in the marks
// (its owner, and the input edges seen); one above it is tagged with its owner and the
// kOwnerTag bit, and is never gated.
constexpr uint64_t kOwnerTag = uint64_t{1} << 63;
constexpr int kMarkPageBits = 12;
constexpr int kMarkPageSize = 1 << kMarkPageBits;
constexpr int kMarkPages = 256;
constexpr int kMarkedFds = kMarkPageSize * kMarkPages;

struct Mark {
  std::atomic<uint64_t> owner{0};
  // Input edges reported for the descriptor, and the count its reader had seen when it last
  // found the socket empty: input may wait while they differ.
  std::atomic<uint32_t> edges{0};
  std::atomic<uint32_t> drained{0};
  std::atomic<bool> gated{false};
};

// Pages of marks, made on first use and kept for the life of the process.
std::atomic<Mark*> gMarkPages[kMarkPages];

Mark* FindMark(int fd, bool make) {
  if (fd < 0 || fd >= kMarkedFds) return nullptr;
  std::atomic<Mark*>& slot = gMarkPages[fd >> kMarkPageBits];
  Mark* page = slot.load(std::memory_order_acquire);
  if (!page) {
    if (!make) return nullptr;
    auto fresh = std::make_unique<Mark[]>(kMarkPageSize);
    if (slot.compare_exchange_strong(page, fresh.get(), std::memory_order_acq_rel))
      page = fresh.release();
  }
  return &page[fd & (kMarkPageSize - 1)];
}

// The owner a descriptor's event is reported with; an input edge (input, a peer's close, an
// error) is counted on its mark first, so its reader asks the socket when it is woken.
uint64_t Reported(const epoll_event& event) {
  const uint64_t tag = event.data.u64;
  if (tag & kOwnerTag) return tag & ~kOwnerTag;
  Mark* mark = FindMark(static_cast<int>(tag), false);
  if (!mark) return 0;
  if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
    mark->edges.fetch_add(1, std::memory_order_acq_rel);
  return mark->owner.load(std::memory_order_acquire);
}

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
      e.data.u64 = kWakeTag;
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

void WatchForActivity(int fd, uint64_t owner) {
  const ActivitySet& s = Set();
  if (s.epoll < 0 || fd < 0) return;
  epoll_event e{};
  e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  if (Mark* mark = FindMark(fd, true)) {
    mark->owner.store(owner, std::memory_order_release);
    mark->gated.store(owner != 0, std::memory_order_release);
    // Whatever arrived before this is unknown: the reader asks once.
    mark->edges.fetch_add(1, std::memory_order_acq_rel);
    e.data.u64 = static_cast<uint64_t>(fd);
  } else {
    e.data.u64 = kOwnerTag | owner;
  }
  // In the set already (a new owner, or a descriptor number reused after a close that another
  // copy kept in the set): changed instead.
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

namespace {

// One epoll_wait: the descriptors' activity to `seen`; the wake's count read off. The number
// of events (descriptors and wake), -1 for an error other than a signal.
int Collect(int timeout, ActivitySeen seen, bool* noted) {
  const ActivitySet& s = Set();
  epoll_event events[64];
  const int n = epoll_wait(s.epoll, events, 64, timeout);
  if (n < 0) return errno == EINTR ? 1 : -1;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeTag) {
      DrainWake(s.wake);
      if (noted) *noted = true;
    } else {
      const uint64_t owner = Reported(events[i]);
      if (seen) seen(owner);
    }
  }
  return n;
}

}  // namespace

bool WaitForActivity(uint32_t millis, ActivitySeen seen) {
  const ActivitySet& s = Set();
  if (ManualClockInUse()) {
    // The descriptors are real: what they had is reported; only the time is the test's.
    bool noted = false;
    const int n = s.epoll < 0 ? 0 : Collect(0, seen, &noted);
    if (gNoted.exchange(false, std::memory_order_acq_rel)) return true;
    if (n > 0 && !(n == 1 && noted)) return true;
    Clock().SleepMillis(millis);
    return false;
  }
  gNoted.store(false, std::memory_order_relaxed);
  if (s.epoll < 0) {
    Clock().SleepMillis(millis);
    return false;
  }
  return Collect(static_cast<int>(millis > 0x7FFFFFFF ? 0x7FFFFFFF : millis), seen, nullptr) != 0;
}

bool PollActivity(ActivitySeen seen) {
  const ActivitySet& s = Set();
  if (s.epoll < 0) return false;
  epoll_event events[64];
  const int n = epoll_wait(s.epoll, events, 64, 0);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    // The wake is left set (it is level-triggered): the next wait ends at once on it.
    if (events[i].data.u64 == kWakeTag) continue;
    any = true;
    const uint64_t owner = Reported(events[i]);
    if (seen) seen(owner);
  }
  return any;
}

InputLook LookForInput(int fd) {
  Mark* mark = FindMark(fd, false);
  if (!mark || !mark->gated.load(std::memory_order_acquire)) return {true, 0};
  const uint32_t edges = mark->edges.load(std::memory_order_acquire);
  return {edges != mark->drained.load(std::memory_order_acquire), edges};
}

void NoteInputDrained(int fd, const InputLook& look) {
  Mark* mark = FindMark(fd, false);
  if (!mark || !mark->gated.load(std::memory_order_acquire)) return;
  // An edge counted since the look keeps the count apart from `drained`: input may wait again.
  mark->drained.store(look.edges, std::memory_order_release);
}

}  // namespace vell::platform
