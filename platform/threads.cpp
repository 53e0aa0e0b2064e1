// Threads, events, waits, alertable sleeps and APCs over POSIX threads.
//
// One process-wide lock and condition variable serve every wait: kernel objects change
// state rarely and waits are few, so simplicity wins over finer locking. Handles are the
// addresses of objects kept in a registry; a value not in it is refused, never followed.
#include "platform/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/thread_suspend.h"
#include "platform/win32/fiber.h"
#include "platform/win32/kernel.h"

namespace vell::platform {
namespace {

// Emulates Win32 threads, events, waits and APCs with one registry of shared objects guarded by
// gMutex. A change that a waiter may be waiting for (a signal, a queued APC, a started thread's
// id, a resume) is made under that lock and announced on gChanged, and the woken threads recheck
// their own conditions. A created thread publishes its id, waits for its suspend count to reach 0,
// runs its start routine, then stores the exit code and signals its object. Object waits and
// alertable sleeps meet in WaitUntil, which runs APCs with the lock released.
struct ThreadState {
  // Function and parameter, run in the order they were queued. Touched only under gMutex.
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;
  // Whether apcs may hold any, readable without the lock: an alertable wait of 0 ms with none
  // queued answers at once (the task kernel makes one on every pass of its loop).
  std::atomic<bool> queued{false};
  // Set under gMutex once the start routine has returned. From then on QueueUserAPC refuses the
  // thread and ThreadOfHandle answers id 0.
  bool ended = false;
};

// The registry, the running thread and waits in progress each hold a shared reference, so closing
// a handle removes the registry entry without freeing an object still in use.
struct KernelObject {
  enum class Kind { kEvent, kThread };
  Kind kind;
  // On a thread this is set once, at its end, and stays set: Consume clears only auto-reset
  // events.
  bool signalled = false;
  // Events.
  bool manual_reset = false;
  // Threads.
  std::shared_ptr<ThreadState> state;
  // 0 until the new thread stores its own kernel id; CreateThread waits for that before it
  // returns.
  DWORD thread_id = 0;
  DWORD exit_code = STILL_ACTIVE;
  // Counts only the hold at the start (CREATE_SUSPENDED). Suspensions by SuspendThread are counted
  // in the slots of platform/thread_suspend.cpp.
  DWORD suspend_count = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

// Not recursive, so it must be released before APCs or start routines run: they may call back into
// this API.
std::mutex gMutex;
// Shared by waiters with unrelated conditions, hence notify_all throughout: notify_one could wake
// a thread that has no use for the change and leave the right one asleep.
std::condition_variable gChanged;
std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> gObjects;
thread_local std::shared_ptr<ThreadState> tState;
thread_local std::shared_ptr<KernelObject> tSelf;  // set on threads made by CreateThread

// Not an object's address and never in gObjects; it means a different thread for each caller.
HANDLE const kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

ThreadState& MyState() {
  if (!tState) tState = std::make_shared<ThreadState>();
  return *tState;
}

// Caller holds gMutex.
std::shared_ptr<KernelObject> Find(HANDLE handle) {
  // Null on a thread not made by CreateThread. QueueUserAPC and GetThreadPriority treat that case
  // themselves; the other callers refuse the handle.
  if (handle == kCurrentThreadPseudo) return tSelf;
  auto it = gObjects.find(handle);
  return it == gObjects.end() ? nullptr : it->second;
}

// False means the handle is not in this registry, and *error is then left untouched.
bool CloseForCloseHandle(HANDLE handle, DWORD* error) {
  if (!CloseSynchHandle(handle)) return false;
  *error = 0;
  return true;
}

// Caller holds gMutex.
HANDLE Register(std::shared_ptr<KernelObject> object) {
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterHandleCloser(CloseForCloseHandle); });
  // Taken before the move below, which leaves `object` empty.
  HANDLE h = object.get();
  gObjects.emplace(h, std::move(object));
  return h;
}

bool IsManualClock() { return dynamic_cast<ManualClock*>(&Clock()) != nullptr; }

// Runs the queued APCs of this thread outside the lock; true when any ran.
bool RunApcs(std::unique_lock<std::mutex>& lock) {
  ThreadState& state = MyState();
  if (state.apcs.empty()) return false;
  // The batch is moved out first, so an APC that queues another one to its own thread does not
  // alter the list being walked. The new one waits for the next look.
  auto apcs = std::move(state.apcs);
  state.apcs.clear();
  state.queued.store(false, std::memory_order_relaxed);
  lock.unlock();
  for (auto& [function, parameter] : apcs) function(parameter);
  lock.lock();
  return true;
}

// Caller holds gMutex. Takes the signal of an auto-reset event.
void Consume(KernelObject& object) {
  if (object.kind == KernelObject::Kind::kEvent && !object.manual_reset) object.signalled = false;
}

// Waits until `ready` (checked under the lock) holds, an APC ran (alertable) or the
// timeout passed. Answers 0 for ready, WAIT_IO_COMPLETION or WAIT_TIMEOUT.
template <class Ready>
DWORD WaitUntil(std::unique_lock<std::mutex>& lock, DWORD millis, bool alertable, Ready ready) {
  const uint64_t start = Clock().MonotonicMillis();
  // The sum is 64 bits wide, so it does not wrap at 32 bits. With start 5000 and millis 200 the
  // deadline is 5200; a thread woken at 5080 with nothing ready waits another 120 ms.
  const uint64_t deadline = start + millis;
  for (;;) {
    // APCs come before the objects: with both an APC queued and an event signalled, the wait
    // answers WAIT_IO_COMPLETION and the event keeps its signal.
    if (alertable && RunApcs(lock)) return WAIT_IO_COMPLETION;
    // `ready` may consume signals when it answers true, so its true answer must end the wait.
    if (ready()) return 0;
    if (millis == 0) return WAIT_TIMEOUT;
    if (millis == INFINITE) {
      gChanged.wait(lock);
      continue;
    }
    const uint64_t now = Clock().MonotonicMillis();
    if (now >= deadline) return WAIT_TIMEOUT;
    if (IsManualClock()) {
      // A manual clock advances instead of waiting; the object gets one last look.
      lock.unlock();
      Clock().SleepMillis(static_cast<uint32_t>(deadline - now));
      lock.lock();
      if (alertable && RunApcs(lock)) return WAIT_IO_COMPLETION;
      return ready() ? 0 : WAIT_TIMEOUT;
    }
    // An early wake-up, a notification for someone else and a timeout all go round the loop again;
    // `ready` is asked once more before the deadline is tested.
    gChanged.wait_for(lock, std::chrono::milliseconds(deadline - now));
  }
}

// Body of each created thread. CreateThread holds gMutex across pthread_create, so the first
// locked block here cannot run until CreateThread waits for the id.
void* ThreadMain(void* argument) {
  // Take over the reference CreateThread handed us.
  auto* handed = static_cast<std::shared_ptr<KernelObject>*>(argument);
  std::shared_ptr<KernelObject> self = std::move(*handed);
  delete handed;
  tSelf = self;
  tState = self->state;
  {
    std::unique_lock lock(gMutex);
    self->thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
    gChanged.notify_all();
    gChanged.wait(lock, [&] { return self->suspend_count == 0; });
  }
  DWORD code = self->start(self->parameter);
  {
    // Exit code and signal change under one lock, so a waiter that sees the signal also reads the
    // final code. APCs still queued are dropped without running.
    std::lock_guard lock(gMutex);
    self->exit_code = code;
    self->signalled = true;
    self->state->ended = true;
    self->state->apcs.clear();
    self->state->queued.store(false, std::memory_order_relaxed);
    gChanged.notify_all();
  }
  tSelf.reset();
  tState.reset();
  return nullptr;
}

}  // namespace

// Drops only the registry's reference: a running thread runs on, and a wait already begun on the
// object continues.
bool CloseSynchHandle(HANDLE handle) {
  std::lock_guard lock(gMutex);
  return gObjects.erase(handle) != 0;
}

bool IsSynchHandle(HANDLE handle) {
  std::lock_guard lock(gMutex);
  return gObjects.count(handle) != 0;
}

// False for anything but a thread; true with *tid 0 for one that has ended. SuspendThread turns
// these into ERROR_INVALID_HANDLE and ERROR_ACCESS_DENIED.
bool ThreadOfHandle(HANDLE handle, DWORD* tid) {
  std::lock_guard lock(gMutex);
  auto object = Find(handle);
  if (!object || object->kind != KernelObject::Kind::kThread) return false;
  *tid = object->state->ended ? 0 : object->thread_id;
  return true;
}

size_t OpenSynchHandleCount() {
  std::lock_guard lock(gMutex);
  return gObjects.size();
}

void RegisterKernel32Library() {
  // Entry points travel in the generic form; callers cast them back to what they are.
  auto entry = [](auto* function) { return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function)); };
  RegisterBuiltinLibrary("KERNEL32.DLL", {
                                             {"QueueUserAPC", 0, entry(&QueueUserAPC)},
                                             {"FindFirstFileExA", 0, entry(&FindFirstFileExA)},
                                             {"ConvertThreadToFiber", 0, entry(&ConvertThreadToFiber)},
                                             {"ConvertFiberToThread", 0, entry(&ConvertFiberToThread)},
                                             {"CreateFiber", 0, entry(&CreateFiber)},
                                             {"DeleteFiber", 0, entry(&DeleteFiber)},
                                             {"SwitchToFiber", 0, entry(&SwitchToFiber)},
                                             {"GetCurrentFiber", 0, entry(&GetCurrentFiber)},
                                             {"GetFiberData", 0, entry(&GetFiberData)},
                                         });
}

}  // namespace vell::platform

using vell::platform::KernelObject;
using vell::platform::gChanged;
using vell::platform::gMutex;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  // Named events are refused rather than created unnamed, which would give two callers of one name
  // separate events.
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::kEvent;
  object->manual_reset = manual_reset != FALSE;
  object->signalled = initial_state != FALSE;
  std::lock_guard lock(gMutex);
  return vell::platform::Register(std::move(object));
}

namespace {

BOOL ChangeEvent(HANDLE event, bool signalled) {
  std::lock_guard lock(gMutex);
  auto object = vell::platform::Find(event);
  if (!object || object->kind != KernelObject::Kind::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->signalled = signalled;
  // Every waiter wakes, but an auto-reset event satisfies just one: the first to get the lock
  // consumes the signal and the rest wait on. Clearing an event needs no wake-up, since no wait is
  // for an unsignalled object.
  if (signalled) gChanged.notify_all();
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

DWORD WaitForSingleObject(HANDLE object, DWORD millis) { return WaitForMultipleObjectsEx(1, &object, FALSE, millis, FALSE); }

DWORD WaitForSingleObjectEx(HANDLE object, DWORD millis, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &object, FALSE, millis, alertable);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD millis) {
  return WaitForMultipleObjectsEx(count, objects, wait_all, millis, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD millis, BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::unique_lock lock(gMutex);
  // These references keep the objects alive if another thread closes their handles during the
  // wait.
  std::vector<std::shared_ptr<KernelObject>> held;
  for (DWORD i = 0; i < count; ++i) {
    auto object = vell::platform::Find(objects[i]);
    // A created thread may not wait on itself: its object is signalled only after its start
    // routine returns.
    if (!object || object == vell::platform::tSelf) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    held.push_back(std::move(object));
  }
  DWORD which = 0;
  auto ready = [&] {
    if (wait_all) {
      // All objects are checked before any is consumed, so an auto-reset event keeps its signal
      // while another object is still missing.
      if (!std::all_of(held.begin(), held.end(), [](auto& o) { return o->signalled; })) return false;
      for (auto& o : held) vell::platform::Consume(*o);
      which = 0;
      return true;
    }
    // The lowest signalled index wins. With objects 1 and 2 signalled, only 1 is consumed and the
    // answer is WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < count; ++i) {
      if (held[i]->signalled) {
        vell::platform::Consume(*held[i]);
        which = i;
        return true;
      }
    }
    return false;
  };
  DWORD result = vell::platform::WaitUntil(lock, millis, alertable != FALSE, ready);
  return result == 0 ? WAIT_OBJECT_0 + which : result;
}

DWORD SleepEx(DWORD millis, BOOL alertable) {
  if (!alertable) {
    Sleep(millis);
    return 0;
  }
  // A look that waits for nothing: with no APC queued there is nothing to run. One queued
  // just now by another thread runs at the next alertable wait, as if it had come after.
  if (millis == 0) {
    const auto& state = vell::platform::tState;
    // No state means no APC: created threads get theirs before they start, and any other thread
    // gets one when it first queues to itself or waits alertably.
    if (!state || !state->queued.load(std::memory_order_acquire)) return 0;
  }
  std::unique_lock lock(gMutex);
  // Never ready, so only an APC or the timeout ends this wait; the timeout is reported as 0.
  DWORD result = vell::platform::WaitUntil(lock, millis, true, [] { return false; });
  return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<KernelObject>();
  object->kind = KernelObject::Kind::kThread;
  object->state = std::make_shared<vell::platform::ThreadState>();
  object->start = start;
  object->parameter = parameter;
  object->suspend_count = (flags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t default_size = 0;
  pthread_attr_getstacksize(&attr, &default_size);
  // The requested size can only raise the default. With a default of 8 MiB, a request for 64 KiB
  // still gets 8 MiB.
  if (stack_size > default_size) pthread_attr_setstacksize(&attr, stack_size);
  // Nobody joins these threads; their end is seen through `signalled` and `exit_code`.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  std::unique_lock lock(gMutex);
  HANDLE handle = vell::platform::Register(object);
  // A heap copy carries a counted reference through the void* argument. ThreadMain deletes it, or
  // the failure path below when no thread was started.
  auto* handed = new std::shared_ptr<KernelObject>(object);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, vell::platform::ThreadMain, handed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handed;
    vell::platform::gObjects.erase(handle);
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : vell::platform::WinErrorFromErrno(rc));
    return nullptr;
  }
  // The id is known once the thread has started.
  gChanged.wait(lock, [&] { return object->thread_id != 0; });
  if (thread_id) *thread_id = object->thread_id;
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  // A thread stopped by SuspendThread first; then one held at its start.
  DWORD resumed = 0;
  // Must come before gMutex is taken: the stopped thread may itself hold gMutex, and waiting for
  // it here would keep it from ever being resumed.
  if (vell::platform::ResumeSuspendedThread(thread, &resumed)) return resumed;
  std::lock_guard lock(gMutex);
  auto object = vell::platform::Find(thread);
  if (!object || object->kind != KernelObject::Kind::kThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  // The answer is the count before the call: 1 means this call lets the thread start, 0 that it
  // was not held and nothing changed.
  DWORD previous = object->suspend_count;
  if (previous > 0) {
    --object->suspend_count;
    gChanged.notify_all();
  }
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard lock(gMutex);
  auto object = vell::platform::Find(thread);
  if (!object || object->kind != KernelObject::Kind::kThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (priority < THREAD_PRIORITY_IDLE || priority > THREAD_PRIORITY_TIME_CRITICAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Recorded for GetThreadPriority; no scheduling call is made here.
  object->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::lock_guard lock(gMutex);
  auto object = vell::platform::Find(thread);
  if (!object) {
    if (thread == vell::platform::kCurrentThreadPseudo) return THREAD_PRIORITY_NORMAL;  // not made by CreateThread
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->kind == KernelObject::Kind::kThread ? object->priority : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  std::lock_guard lock(gMutex);
  auto object = vell::platform::Find(thread);
  if (!object || object->kind != KernelObject::Kind::kThread || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = object->exit_code;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Cached per thread, so the system call is made once on each.
  thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

HANDLE GetCurrentThread() { return vell::platform::kCurrentThreadPseudo; }

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter) {
  std::lock_guard lock(gMutex);
  std::shared_ptr<vell::platform::ThreadState> state;
  if (thread == vell::platform::kCurrentThreadPseudo) {
    // A thread not made by CreateThread has no object, so its state is created here on first use
    // and it can still queue APCs to itself.
    state = vell::platform::tSelf ? vell::platform::tSelf->state : nullptr;
    if (!state) {
      vell::platform::MyState();
      state = vell::platform::tState;
    }
  } else {
    auto object = vell::platform::Find(thread);
    if (!object || object->kind != KernelObject::Kind::kThread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    state = object->state;
  }
  if (!function || state->ended) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  state->apcs.emplace_back(function, parameter);
  // Set after the append, with release order to pair with the acquire load in SleepEx, which reads
  // the flag without the lock.
  state->queued.store(true, std::memory_order_release);
  gChanged.notify_all();
  return 1;
}

// Increment and decrement answer the new value, while the two exchanges below answer the old one.
LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into `comparand`; on a match it already
  // equals the old value. Either way it ends up holding what *target held before: with *target 5
  // and comparand 3, nothing is stored and 5 is returned.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
