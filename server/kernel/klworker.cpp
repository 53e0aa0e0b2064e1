// Worker threads for blocking operations.
#include "server/kernel/klworker.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/activity.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/synch.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/kernel/kltask.h"
#include "server/kernel/kltaskkernel.h"

using klkernel::K;
using klkernel::Kernel;

namespace {

// Runs blocking requests off the kernel's thread. KLKernelStartWorkers picks APC or message mode
// once and fills a table of threads that KLTaskWorkerThread keeps waiting. KLTaskRunOnWorker takes
// a free entry, or the task's bound one, gives its thread the request through HandOver and waits
// as a task; where that is impossible the request runs on the caller. The shared Workers record is
// changed by the main thread, while worker threads touch their entry's flags and window through
// atomics. KLKernelStopWorkers only signals the threads; klkernel::ResetWorkers joins them and
// frees the table.
typedef DWORD (*QueueUserAPCProc)(PAPCFUNC, HANDLE, ULONG_PTR);

constexpr uint32_t kWorkerStack = 32768;
constexpr uint32_t kMaxPriority = 15;
constexpr char kWorkerClass[] = "KLTaskWorker";

struct Workers {
  bool started = false;  // KLKernelStartWorkers has run
  // Gates both new hand-overs and the thread bodies, so it goes up before a thread is resumed and
  // comes down before one is told to quit.
  bool on = false;
  bool apcMode = false;
  bool classRegistered = false;  // the message-mode window class
  int32_t trace = 0;
  uint32_t defaultCount = 8;
  // Stays 0 until the start-up loops are through, then holds the number of threads really created,
  // not the number asked for.
  uint32_t count = 0;  // started
  uint32_t limit = 0;  // usage limit
  // Entries with the busy flag set; a bound worker counts for as long as it is bound, even between
  // requests.
  uint32_t busy = 0;
  uint32_t bound = 0;
  // The threads hold pointers into this array, so it must outlive them and never move while they
  // run.
  std::unique_ptr<KLTaskWorkerEntry[]> table;
  QueueUserAPCProc queueAPC = nullptr;
  HMODULE library = nullptr;
  KLTaskWorkerStats stats{};
  // Unbound workers taken for a task's wait, by task id: given back by the task itself when
  // it resumes, or when it ends (killed in the wait) without resuming.
  std::unordered_map<uint32_t, int32_t> lent;
};

Workers& W() {
  static auto* workers = new Workers;  // worker threads may outlive static destruction
  return *workers;
}

// Set on a worker's own thread: a request its routine makes in turn (a durable write that
// syncs its folder, say) runs right there, since only the kernel's thread may wait as a task.
thread_local bool tOnWorker = false;

// The cast is needed because atomic_ref takes a plain object, while the entry's flags are volatile
// and may be reached through a const pointer.
uint32_t LoadFlags(const volatile uint32_t* flags) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(flags)).load(std::memory_order_acquire);
}

// The busy and quit bits share one word and can be changed from different threads, so a bit is set
// in one atomic step that keeps the other.
void OrFlags(volatile uint32_t* flags, uint32_t bits) {
  std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(flags)).fetch_or(bits, std::memory_order_acq_rel);
}

void AndFlags(volatile uint32_t* flags, uint32_t bits) {
  std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(flags)).fetch_and(bits, std::memory_order_acq_rel);
}

// The load and the store are separate steps, so no other thread may change the flags in between.
// Callers use it only before a hand-over or after a failed one, when the request is theirs alone.
void SetRequestFlags(KLIORequest* request, uint32_t set, uint32_t clear) {
  std::atomic_ref<uint32_t> flags(request->flags);
  flags.store((flags.load(std::memory_order_relaxed) & ~clear) | set, std::memory_order_release);
}

DWORD WorkerMain(LPVOID entry) {
  tOnWorker = true;
  return KLTaskWorkerThread(static_cast<KLTaskWorkerEntry*>(entry));
}

bool IsNT4OrLater() { return KLSysInfo().GetKind() == kKLSysWinNT && KLSysInfo().GetVersion() >= 4000; }

// The acquire load pairs with the release store in KLTaskCreateWorkerWindow. The result is null
// before the window exists and again once the thread's message loop has ended.
HWND WindowOf(const KLTaskWorkerEntry* worker) {
  return std::atomic_ref<void*>(const_cast<KLTaskWorkerEntry*>(worker)->window).load(std::memory_order_acquire)
             ? static_cast<HWND>(worker->window)
             : nullptr;
}

// A failed query counts as ended, so AwaitWindow cannot loop for ever on a bad handle. The thread
// body's results, 0 to 3, cannot be confused with STILL_ACTIVE, which is 259.
bool ThreadEnded(const KLTaskWorkerEntry* worker) {
  DWORD code = 0;
  return !GetExitCodeThread(worker->thread, &code) || code != STILL_ACTIVE;
}

// Message mode: waits until the worker's window exists; null when its thread ended without one.
HWND AwaitWindow(const KLTaskWorkerEntry* worker) {
  for (;;) {
    if (HWND window = WindowOf(worker)) return window;
    if (ThreadEnded(worker)) return nullptr;
    SleepEx(1, TRUE);
  }
}

// Hands the request to a worker's thread; false when the thread cannot take it.
bool HandOver(KLTaskWorkerEntry* worker, KLIORequest* request) {
  Workers& w = W();
  if (w.apcMode) return w.queueAPC(KLTaskWorkerAPC, worker->thread, reinterpret_cast<ULONG_PTR>(request)) != 0;
  HWND window = AwaitWindow(worker);
  // The first message parameter tells a request (1) from the quit message (0) that
  // KLKernelStopWorkers posts.
  return window && PostMessageA(window, kKLWorkerMessage, 1, reinterpret_cast<LPARAM>(request));
}

// A worker's request: the main thread may be resting until something happens, and this has.
void PerformForMainThread(KLIORequest* request) {
  KLTaskPerformRequest(request);
  vell::platform::NoteActivity();
}

bool RegisterWorkerClass() {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = KLGetProgramInstance();
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(2));
  wc.lpszClassName = kWorkerClass;
  return RegisterClassA(&wc) != 0;
}

}  // namespace

void KLTaskPerformRequest(KLIORequest* request) { KLIORequestPerform(request); }

uint32_t KLTaskRunOnWorker(KLIORequest* request, KLIORoutine operation, uint32_t useWorker) {
  Workers& w = W();
  Kernel& k = K();
  // Clears what an earlier use of the same request left behind, so the wait below cannot take an
  // old completion for this one.
  SetRequestFlags(request, 0, kKLIOPerformed | kKLIOCancelled);
  request->status = 997;
  request->routine = operation;

  // Tested before any task state is read, because that state belongs to the kernel's thread.
  if (tOnWorker) {
    KLTaskPerformRequest(request);
    return KLIORequestWait(request);
  }
  KLTaskRec* task = k.onHome ? nullptr : k.current;
  if (useWorker && w.on && k.critical > 0 && task) {
    if (++task->workerCalls > 31) {
      // Every 32nd call lets the others run, so a burst of quick requests cannot hold the server.
      KLKernelYield();
      task->workerCalls = 0;
    }
    // A bound worker is already marked busy for this task, so it is neither acquired nor released
    // here.
    int32_t index = task->boundWorker;
    const bool bound = index >= 0;
    if (!bound) {
      index = KLTaskAcquireWorker();
      uint32_t waits = 0;
      // Polls for a free worker, letting other tasks run between tries. A request that fails three
      // times counts once in waitingRequests and three times in totalWaits, and lifts mostWaits to
      // 3 if it was lower.
      while (index < 0 && k.critical > 0) {
        if (waits == 0) klkernel::Bump(&w.stats.waitingRequests);
        ++waits;
        klkernel::Bump(&w.stats.totalWaits);
        if (waits > w.stats.mostWaits) w.stats.mostWaits = waits;
        task->flags |= kKLTaskFlagDemoted;
        KLKernelYield();
        // Workers may have been stopped, or switching ruled out, during the yield; the index is
        // then still -1 and the request runs on this task.
        if (!w.on || k.critical < 1) break;
        index = KLTaskAcquireWorker();
      }
    }
    if (index >= 0) {
      // Set before the hand-over because the worker may finish the request before HandOver
      // returns; setting it afterwards could overwrite the flags of a completed request.
      SetRequestFlags(request, kKLIOCancelled, 0);
      if (HandOver(&w.table[index], request)) {
        // Recorded before the wait, so that klkernel::DropBoundWorker can free the worker if the
        // task is killed and never gets past the next line.
        if (!bound) w.lent[task->id] = index;
        const uint32_t status = KLTaskWaitIO(request);
        if (!bound) {
          w.lent.erase(task->id);
          (void)KLTaskReleaseWorker(index);
        }
        return status;
      }
      // The worker could not take it: it runs here instead of waiting for ever.
      SetRequestFlags(request, 0, kKLIOCancelled);
      if (!bound) (void)KLTaskReleaseWorker(index);
    }
  }
  KLTaskPerformRequest(request);
  return KLTaskWaitIO(request);
}

uint32_t KLKernelStartWorkers(uint32_t enable) {
  Workers& w = W();
  if (w.started) return 0;
  // Set before anything can fail, so a disabled or failed start also uses up the one attempt until
  // klkernel::ResetWorkers.
  w.started = true;
  w.trace = KLGetProfileInt("Debug", "Workers", 0);

  const bool wanted = enable && KLSysInfo().TestFlags(kKLSysFlagKnown);
  if (wanted && IsNT4OrLater()) {
    w.library = LoadLibraryA("KERNEL32.DLL");
    if (w.library) w.queueAPC = klkernel::BindProc<QueueUserAPCProc>(w.library, "QueueUserAPC");
  }
  // Must be settled before a thread is resumed, since the thread body chooses its kind of wait
  // from it.
  w.apcMode = w.queueAPC != nullptr;

  if (wanted) {
    // Negative settings turn into huge unsigned values: a count of -1 becomes 4294967295 and fails
    // the range test below, giving no workers, while a priority of -1 is cut to 15.
    uint32_t count = static_cast<uint32_t>(KLGetProfileInt("ZUDarid", "Workers", static_cast<int32_t>(w.defaultCount)));
    uint32_t priority = static_cast<uint32_t>(KLGetProfileInt("ZUDarid", "WorkerPri", kMaxPriority));
    if (priority > kMaxPriority) priority = kMaxPriority;
    if (count > 0 && count <= 0xFFFF && (w.apcMode || (w.classRegistered = RegisterWorkerClass()))) {
      w.table.reset(new (std::nothrow) KLTaskWorkerEntry[count]());
      if (w.table) {
        w.on = true;
        for (uint32_t i = 0; i < count; ++i) {
          KLTaskWorkerEntry& e = w.table[i];
          e.index = i;
          DWORD threadId = 0;
          // Created suspended, so the entry's handle, id and priority are in place before the body
          // runs.
          e.thread = CreateThread(nullptr, kWorkerStack, WorkerMain, &e, CREATE_SUSPENDED, &threadId);
          if (!e.thread) {
            KLConsolePrintf("Windows error %lu creating worker thread %lu.\n", GetLastError(), i + 1);
            // Keeps the threads made so far: if the sixth of eight fails, i is 5 and the first
            // five are resumed and used.
            count = i;
            break;
          }
          e.threadId = threadId;
          if (!SetThreadPriority(e.thread, static_cast<int>(priority)))
            KLConsolePrintf("Error: Could not set worker thread %lu priority.\n", i + 1);
        }
        for (uint32_t i = 0; i < count; ++i) {
          ResumeThread(w.table[i].thread);
          // Returns at once if the thread ended without a window, so one failed worker does not
          // block the start.
          if (!w.apcMode) (void)AwaitWindow(&w.table[i]);
        }
        w.count = count;
      }
    }
  }
  w.limit = w.count;
  if (w.count == 0) w.on = false;
  KLConsolePrintf("Created %lu OS worker threads.\n", w.count);
  if (w.trace) KLConsolePrintf("Workers: QueueUserAPC is %savailable.\n", w.apcMode ? "" : "NOT ");
  return w.on ? 1 : 0;
}

// A second call signals nobody, because the first has already cleared the on flag.
void KLKernelStopWorkers() {
  Workers& w = W();
  const bool wasOn = w.on;
  w.on = false;
  if (wasOn) {
    for (uint32_t i = 0; i < w.count; ++i) {
      KLTaskWorkerEntry& e = w.table[i];
      // The quit flag first, so the woken thread ends instead of waiting again.
      OrFlags(&e.flags, kKLWorkerQuit);
      if (w.apcMode)
        (void)w.queueAPC(KLTaskWakeAPC, e.thread, 0);
      else if (HWND window = WindowOf(&e))
        (void)PostMessageA(window, kKLWorkerMessage, 0, 0);
      // The handle stays: the threads end on their own, and KLTaskResetKernel waits for them.
    }
  }
  w.queueAPC = nullptr;
  // Released only after the loop, whose calls go through the pointer looked up in this library.
  if (w.library) FreeLibrary(w.library);
  w.library = nullptr;
}

// The order matters: the threads read the table and their windows use the class, so every thread
// must have ended before the class is unregistered and the table freed. The final assignment also
// clears the started flag, which allows a new start, and puts the default count back to 8.
void klkernel::ResetWorkers() {
  Workers& w = W();
  KLKernelStopWorkers();
  for (uint32_t i = 0; i < w.count; ++i) {
    KLTaskWorkerEntry& e = w.table[i];
    if (!e.thread) continue;
    (void)WaitForSingleObject(e.thread, INFINITE);
    CloseHandle(e.thread);
    e.thread = nullptr;
  }
  if (w.classRegistered) (void)UnregisterClassA(kWorkerClass, KLGetProgramInstance());
  w = Workers{};
}

uint32_t KLKernelWorkersRunning() { return W().on ? 1 : 0; }

uint32_t KLTaskWorkerThread(KLTaskWorkerEntry* entry) {
  Workers& w = W();
  if (!w.on) return 1;
  // Requests run inside the alertable SleepEx, which returns after them so the quit flag is tested
  // again. A wake-up queued between the test and the sleep is not lost: it stays queued and ends
  // that sleep at once.
  if (w.apcMode) {
    while (!(LoadFlags(&entry->flags) & kKLWorkerQuit)) (void)SleepEx(INFINITE, TRUE);
    return 0;
  }
  if (!KLTaskCreateWorkerWindow(entry)) return 2;
  HWND window = static_cast<HWND>(entry->window);
  uint32_t result = 0;
  // In message mode the quit flag is set by the quit request itself, which this loop reads.
  bool quit = false;
  while (!quit) {
    MSG msg{};
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == -1) {
      result = 3;
      break;
    }
    if (got == 0) break;
    if (msg.hwnd == window && msg.message == kKLWorkerMessage) {
      if (msg.wParam) {
        PerformForMainThread(reinterpret_cast<KLIORequest*>(msg.lParam));
      } else if (msg.lParam == 0) {
        (void)PostMessageA(window, WM_CLOSE, 0, 0);
        OrFlags(&entry->flags, kKLWorkerQuit);
        quit = true;
      }
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The thread's window goes with it.
  std::atomic_ref<void*>(entry->window).store(nullptr, std::memory_order_release);
  // A window can be destroyed only by the thread that created it, so this cannot be left to the
  // main thread.
  DestroyWindow(window);
  return result;
}

// Must run on the worker's own thread, because posted messages go to the queue of the thread that
// created the window.
int KLTaskCreateWorkerWindow(KLTaskWorkerEntry* entry) {
  const std::string title = KLStringPrintf("%s-%lu", kWorkerClass, entry->index);
  HWND window = CreateWindowExA(0, kWorkerClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 1, 1,
                                nullptr, nullptr, KLGetProgramInstance(), nullptr);
  std::atomic_ref<void*>(entry->window).store(window, std::memory_order_release);
  return window ? 1 : 0;
}

void KLTaskWorkerAPC(uintptr_t request) { PerformForMainThread(reinterpret_cast<KLIORequest*>(request)); }

// Empty on purpose: its delivery alone makes the worker's SleepEx return.
void KLTaskWakeAPC(uintptr_t) {}

// ---- Handing out workers (main thread only) ----

int32_t KLTaskAcquireWorker() {
  Workers& w = W();
  // The lowest free index wins. With a limit of 4 out of 8 and workers 0 and 1 busy it gives 2;
  // with 0 to 3 busy it gives -1 although 4 to 7 are free.
  for (uint32_t i = 0; i < w.limit && i < w.count; ++i) {
    KLTaskWorkerEntry& e = w.table[i];
    if (!(LoadFlags(&e.flags) & kKLWorkerBusy)) {
      OrFlags(&e.flags, kKLWorkerBusy);
      ++w.busy;
      if (w.busy > w.stats.mostBusy) w.stats.mostBusy = w.busy;
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int KLTaskReleaseWorker(int32_t index) {
  Workers& w = W();
  // Compared with the count and not the usage limit, so a worker taken before the limit was
  // lowered can still be given back.
  if (index < 0 || static_cast<uint32_t>(index) >= w.count) return 0;
  KLTaskWorkerEntry& e = w.table[index];
  // Releasing a free worker changes nothing, which keeps the unsigned busy count from dropping
  // below zero.
  if (LoadFlags(&e.flags) & kKLWorkerBusy) {
    AndFlags(&e.flags, ~kKLWorkerBusy);
    --w.busy;
  }
  return 1;
}

int KLTaskBindWorker(int bind) {
  Workers& w = W();
  KLTaskRec* task = K().current;
  if (!task) return 0;
  if (!bind) {
    if (task->boundWorker >= 0) {
      (void)KLTaskReleaseWorker(task->boundWorker);
      task->boundWorker = -1;
      --w.bound;
    }
    return 1;
  }
  if (task->boundWorker >= 0) return 1;
  // The first comparison keeps the unsigned subtraction from wrapping. With 8 workers four tasks
  // can bind one; the fifth finds 8 - 4 = 4 and is refused. With 4 or fewer, no task can.
  if (w.count <= w.bound || w.count - w.bound <= 4) return 0;
  const int32_t index = KLTaskAcquireWorker();
  if (index < 0) return 0;
  task->boundWorker = index;
  ++w.bound;
  return 1;
}

// A worker bound to an ended task would be lost to every other task.
void klkernel::DropBoundWorker(KLTaskRec* task) {
  Workers& w = W();
  if (auto lent = w.lent.find(task->id); lent != w.lent.end()) {
    (void)KLTaskReleaseWorker(lent->second);
    w.lent.erase(lent);
  }
  if (task->boundWorker < 0) return;
  (void)KLTaskReleaseWorker(task->boundWorker);
  task->boundWorker = -1;
  --W().bound;
}

// Takes effect only if called before the start, and only when the profile gives no count; a count
// from the profile is not capped by processors.
void KLTaskSetDefaultWorkers(uint32_t n) {
  const uint32_t processors = KLSysInfo().GetProcessors();
  if (processors <= 1 && n > 16) n = 16;
  if (processors == 2 && n > 48) n = 48;
  W().defaultCount = n;
}

// With 8 started, 3 sets the limit to 3, 9 is ignored and 65535 restores 8. Lowering it does not
// take back workers already busy.
void KLTaskSetWorkerUsage(uint32_t n) {
  Workers& w = W();
  uint32_t limit = w.limit;
  if (n < 65535) {
    if (n > w.count) return;
    limit = n;
  } else if (n == 65535) {
    limit = w.count;
  } else {
    return;
  }
  if (limit == w.limit) return;
  w.limit = limit;
  KLConsolePrintf("Setting worker usage to %hu of %hu threads.\n", static_cast<uint16_t>(limit),
                  static_cast<uint16_t>(w.count));
}

void KLTaskGetWorkerCounts(uint16_t* started, uint16_t* limit) {
  // The start refuses counts above 0xFFFF, so the narrowing loses nothing.
  if (started) *started = static_cast<uint16_t>(W().count);
  if (limit) *limit = static_cast<uint16_t>(W().limit);
}

void KLTaskGetWorkerStats(KLTaskWorkerStats* out, int reset) {
  Workers& w = W();
  // Copied before the reset, so one call can both read and restart the figures.
  if (out) *out = w.stats;
  if (reset) w.stats = {0, 0, 0, w.busy};
}
