// Suspending threads over a real-time signal, reading their registers, and real handles for
// the calling thread (see platform/thread_suspend.h for the handshake).
//
// Every thread that is or was a target has a slot in a fixed table, so the signal handler
// finds its slot by an index carried in the signal and never allocates. A slot belongs to one
// kernel thread id at a time; a slot generation tells a duplicated handle when its thread's
// slot was taken over by another.
#include "platform/thread_suspend.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"

namespace vell::platform {
namespace {

// The handshake of one slot (its futex word).
enum Phase : int {
  kRunning = 0,    // not stopped, no stop asked for
  kRequested = 1,  // the signal is on its way
  kStopping = 2,   // the handler is storing the registers
  kStopped = 3,    // registers stored; the handler waits for the resume
};

constexpr int kSlots = 256;
// A target that has not stopped by then has the signal blocked for good (or is wedged in
// its exit): the request is withdrawn and SuspendThread fails.
constexpr auto kGiveUp = std::chrono::seconds(5);

struct Slot {
  std::atomic<int> phase{kRunning};
  std::atomic<bool> ended{false};
  std::atomic<pid_t> tid{0};  // 0: free; read by the handler
  uint32_t generation = 0;   // changes whenever the slot is given to a thread
  uint32_t count = 0;        // the suspend count
  HANDLE via = nullptr;      // the CreateThread handle the thread was suspended through
  CONTEXT context{};         // written by the handler while kStopping
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the phase is a futex word");

Slot gSlots[kSlots];
std::mutex gMutex;  // slots' tid, generation, count and via; the handle registry

struct DuplicatedThread {
  int slot;
  uint32_t generation;
};
std::unordered_map<HANDLE, std::unique_ptr<DuplicatedThread>> gHandles;

HANDLE const kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

long Futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

void OnSuspendSignal(int, siginfo_t* si, void* raw) {
  const int saved_errno = errno;
  const int index = si->si_value.sival_int;
  // Only our own requests, and only on the thread they were meant for (a late signal finds
  // its slot taken over or its request withdrawn and does nothing).
  if (si->si_code == SI_QUEUE && si->si_pid == getpid() && index >= 0 && index < kSlots) {
    Slot& s = gSlots[index];
    int expected = kRequested;
    if (s.tid == Tid() && s.phase.compare_exchange_strong(expected, kStopping)) {
      ContextFromSignal(static_cast<const ucontext_t*>(raw), &s.context);
      s.context.ContextFlags |= CONTEXT_SEGMENTS;
      s.phase.store(kStopped);
      Futex(&s.phase, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
      while (s.phase.load() == kStopped) Futex(&s.phase, FUTEX_WAIT_PRIVATE, kStopped, nullptr);
    }
  }
  errno = saved_errno;
}

void InstallHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnSuspendSignal;
    // On the alternate stack where the thread has one: a task's own stack may be small.
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    // Nothing else runs on a stopped thread; processor faults still reach their handlers.
    sigfillset(&sa.sa_mask);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) sigdelset(&sa.sa_mask, fault);
    sigaction(SuspendSignal(), &sa, nullptr);
  });
}

// This layer's lock, with the stop signal blocked on the holding thread meanwhile.
class Locked {
 public:
  Locked() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SuspendSignal());
    pthread_sigmask(SIG_BLOCK, &block, &saved_);
    gMutex.lock();
  }
  ~Locked() {
    gMutex.unlock();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  sigset_t saved_;
};

// Caller holds the lock. The live slot of a thread id, else a free one given to it; -1 when
// the table is full.
int SlotForTid(pid_t tid) {
  int free_slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = gSlots[i];
    if (s.tid == tid && !s.ended.load()) return i;
    const bool reusable = s.tid == 0 || (s.ended.load() && s.count == 0 && s.phase.load() == kRunning);
    if (free_slot < 0 && reusable) free_slot = i;
  }
  if (free_slot < 0) return -1;
  Slot& s = gSlots[free_slot];
  s.tid.store(tid);
  s.ended.store(false);
  s.count = 0;
  s.via = nullptr;
  ++s.generation;
  return free_slot;
}

// Marks the calling thread's slot ended when the thread ends.
struct EndMark {
  int slot = -1;
  ~EndMark() {
    if (slot >= 0) gSlots[slot].ended.store(true);
  }
};
thread_local EndMark tEndMark;

// Caller holds the lock. The calling thread's slot; -1 when the table is full.
int CurrentSlot() {
  if (tEndMark.slot >= 0 && gSlots[tEndMark.slot].tid == Tid() && !gSlots[tEndMark.slot].ended.load())
    return tEndMark.slot;
  tEndMark.slot = SlotForTid(Tid());
  return tEndMark.slot;
}

// Caller holds the lock. The slot of a handle that names a thread without asking the thread
// layer (whose lock a stopped thread may hold): the calling thread, a duplicated handle, or a
// thread handle something is suspended through. -1 when none; *ended when the handle's
// thread is known to have ended.
int KnownSlot(HANDLE thread, bool* ended) {
  *ended = false;
  if (thread == GetCurrentThread()) return CurrentSlot();
  if (auto it = gHandles.find(thread); it != gHandles.end()) {
    const DuplicatedThread& d = *it->second;
    *ended = gSlots[d.slot].generation != d.generation || gSlots[d.slot].ended.load();
    return *ended ? -1 : d.slot;
  }
  for (int i = 0; i < kSlots; ++i)
    if (gSlots[i].via == thread && gSlots[i].count > 0) return i;
  return -1;
}

bool TargetGone(const Slot& s) {
  return s.ended.load() || (::syscall(SYS_tgkill, getpid(), s.tid.load(), 0) != 0 && errno == ESRCH);
}

// Waits until the target has stored its registers or has been resumed meanwhile. False when
// the target ended first or did not stop in time; the request is then withdrawn.
bool AwaitStop(Slot& s) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  for (;;) {
    const int phase = s.phase.load();
    if (phase == kStopped || phase == kRunning) return true;
    if (phase == kRequested && (TargetGone(s) || std::chrono::steady_clock::now() >= deadline)) {
      int expected = kRequested;
      if (s.phase.compare_exchange_strong(expected, kRunning)) return false;
      continue;  // the handler took it just now
    }
    const timespec tick{0, 1000000};
    Futex(&s.phase, FUTEX_WAIT_PRIVATE, phase, &tick);
  }
}

// Caller holds the lock. Lets a stopped (or stopping) thread go, or withdraws a request
// the thread has not taken yet.
void Release(Slot& s) {
  for (;;) {
    int expected = kRequested;
    if (s.phase.compare_exchange_strong(expected, kRunning)) return;
    if (expected == kRunning) return;
    if (expected == kStopped) {
      s.phase.store(kRunning);
      Futex(&s.phase, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
      return;
    }
    std::this_thread::yield();  // kStopping: the handler is storing the registers
  }
}

bool SendStop(const Slot& s, int index) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SuspendSignal();
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = index;
  return ::syscall(SYS_rt_tgsigqueueinfo, getpid(), s.tid.load(), SuspendSignal(), &info) == 0;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return static_cast<DWORD>(-1);
}

bool CloseDuplicated(HANDLE handle, DWORD* error) {
  Locked lock;
  if (gHandles.erase(handle) == 0) return false;
  *error = 0;
  return true;
}

}  // namespace

int SuspendSignal() { return SIGRTMIN + 6; }

bool ResumeSuspendedThread(HANDLE thread, DWORD* result) {
  Locked lock;
  bool ended = false;
  const int index = KnownSlot(thread, &ended);
  if (index < 0) {
    if (!ended) return false;
    SetLastError(ERROR_ACCESS_DENIED);
    *result = static_cast<DWORD>(-1);
    return true;
  }
  Slot& s = gSlots[index];
  const bool duplicated = gHandles.count(thread) != 0 || thread == GetCurrentThread();
  if (s.count == 0 && !duplicated) return false;  // perhaps held at its start
  *result = s.count;
  if (s.count > 0 && --s.count == 0) {
    s.via = nullptr;
    Release(s);
  }
  return true;
}

size_t OpenDuplicatedThreadCount() {
  Locked lock;
  return gHandles.size();
}

}  // namespace vell::platform

using vell::platform::gSlots;
using vell::platform::Locked;

HANDLE GetCurrentProcess() { return vell::platform::kCurrentProcessPseudo; }

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
  if (source_process != GetCurrentProcess() || target_process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { vell::platform::RegisterHandleCloser(vell::platform::CloseDuplicated); });
  Locked lock;
  int index = -1;
  if (source == GetCurrentThread()) {
    index = vell::platform::CurrentSlot();
    if (index < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  } else if (auto it = vell::platform::gHandles.find(source); it != vell::platform::gHandles.end()) {
    index = it->second->slot;
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto made = std::make_unique<vell::platform::DuplicatedThread>(
      vell::platform::DuplicatedThread{index, gSlots[index].generation});
  HANDLE handle = made.get();
  vell::platform::gHandles.emplace(handle, std::move(made));
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != GetCurrentThread()) vell::platform::gHandles.erase(source);
  *target = handle;
  return TRUE;
}

DWORD SuspendThread(HANDLE thread) {
  using namespace vell::platform;
  InstallHandler();
  // A CreateThread handle is asked of the thread layer before this layer's lock is taken, so
  // a thread stopped holding the thread layer's lock cannot keep a resumer from this one.
  DWORD created_tid = 0;
  bool created = false;
  {
    Locked lock;
    bool ended = false;
    if (KnownSlot(thread, &ended) < 0 && !ended) created = true;
  }
  if (created) {
    if (!ThreadOfHandle(thread, &created_tid)) return Fail(ERROR_INVALID_HANDLE);
    if (created_tid == 0) return Fail(ERROR_ACCESS_DENIED);
  }
  int index;
  DWORD previous;
  {
    Locked lock;
    bool ended = false;
    index = KnownSlot(thread, &ended);
    if (ended) return Fail(ERROR_ACCESS_DENIED);
    if (index < 0) {
      if (created_tid == 0) return Fail(ERROR_INVALID_HANDLE);
      index = SlotForTid(static_cast<pid_t>(created_tid));
      if (index < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
      gSlots[index].via = thread;
    }
    Slot& s = gSlots[index];
    if (s.ended.load()) return Fail(ERROR_ACCESS_DENIED);
    previous = s.count++;
    if (previous > 0) return previous;
    s.phase.store(kRequested);
  }
  Slot& s = gSlots[index];
  const bool self = s.tid == Tid();
  // To itself the signal is delivered before the call returns: the handler stops this thread
  // until another resumes it.
  if (SendStop(s, index) && (self || AwaitStop(s))) return previous;
  Locked lock;
  s.ended.store(true);  // the request failed only because the thread is gone or wedged
  s.count = 0;
  s.via = nullptr;
  Release(s);
  return Fail(ERROR_ACCESS_DENIED);
}

BOOL GetThreadContext(HANDLE thread, CONTEXT* context) {
  using namespace vell::platform;
  int index;
  {
    Locked lock;
    bool ended = false;
    index = KnownSlot(thread, &ended);
    if (index < 0) {
      SetLastError(ended ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (!context || gSlots[index].count == 0 || gSlots[index].tid == Tid()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  // Another suspender may still be waiting for the registers.
  Slot& s = gSlots[index];
  if (!AwaitStop(s) || s.phase.load() != kStopped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const CONTEXT& from = s.context;
  const DWORD flags = context->ContextFlags;
  if ((flags & CONTEXT_CONTROL) == CONTEXT_CONTROL) {
    context->Rip = from.Rip;
    context->Rsp = from.Rsp;
    context->Rbp = from.Rbp;
    context->SegCs = from.SegCs;
    context->SegSs = from.SegSs;
    context->EFlags = from.EFlags;
  }
  if ((flags & CONTEXT_INTEGER) == CONTEXT_INTEGER) {
    for (DWORD64 CONTEXT::*r : {&CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx, &CONTEXT::Rsi,
                                &CONTEXT::Rdi, &CONTEXT::R8, &CONTEXT::R9, &CONTEXT::R10, &CONTEXT::R11,
                                &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15})
      context->*r = from.*r;
  }
  if ((flags & CONTEXT_SEGMENTS) == CONTEXT_SEGMENTS) {
    context->SegDs = from.SegDs;
    context->SegEs = from.SegEs;
    context->SegFs = from.SegFs;
    context->SegGs = from.SegGs;
  }
  return TRUE;
}
