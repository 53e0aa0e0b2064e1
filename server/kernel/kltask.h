// deskserver's cooperative task kernel: task records, the scheduler loop, waits, events,
// messages, sleep and yield, and the kernel's diagnostics and statistics.
//
// The whole server runs as tasks on one operating-system thread. A task loses the processor
// only inside a kernel call (yield, sleep, wait, semaphore); nothing pre-empts it. Semaphores
// and critical regions are in server/kernel/klsem.h, the stacks and context switch in
// server/kernel/klfiber.h, the worker threads in server/kernel/klworker.h.
//
// Task ids are 32-bit values naming a slot of the kernel's task table together with the slot's
// generation, so the id of an ended task never reaches a live record and an invented id is
// refused without being followed.
//
// Several operations are the runtime's (runtime/kltaskhooks.h): KLTaskYield, KLTaskSleep,
// KLTaskCurrent, KLTaskPrevious, KLTaskDump, KLTaskLockedIncrement, KLTaskLockedDecrement,
// KLTaskStartWorkers, KLTaskStopWorkers and KLTaskWorkersRunning. The kernel implements them as
// the KLKernel... functions below and registers them in the runtime's table
// (KLTaskRegisterHooks, done by KLTaskInitFibers and KLTaskInit), so every caller keeps using
// the runtime's names.
//
// Log lines of the kernel begin with "KLTask: ".
#pragma once

#include <cstdint>

#include "platform/fibers.h"
#include "platform/win32/exception.h"
#include "runtime/kldate.h"
#include "runtime/klerr.h"
#include "runtime/klformatcheck.h"
#include "runtime/kliorequest.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltraceback.h"

struct KLTaskRec;
struct KLTaskList;

typedef void (*KLTaskEntry)(KLTaskRec* task);
// Called with the cached tick before every idle sleep.
typedef void (*KLTaskIdleHook)(uint32_t tick);

// ---- Task states, flags and events ----

enum KLTaskState : uint32_t {
  kKLTaskReady = 0,
  kKLTaskWaiting = 1,    // event mask
  kKLTaskReplyWait = 2,  // the message sent
  kKLTaskIOWait = 3,     // the I/O request
  kKLTaskTimedWait = 4,  // wake tick
  kKLTaskSemaWait = 5,   // the semaphore (units in waitUnits)
  kKLTaskIdle = 6,       // the idle task between cycles
  kKLTaskDead = 7,
};

inline constexpr uint32_t kKLTaskFlagLow = 0x01;        // never boosted
inline constexpr uint32_t kKLTaskFlagBoost = 0x02;      // hot for its next run only
inline constexpr uint32_t kKLTaskFlagDemoted = 0x04;    // not hot until resumed (waits for a worker)
inline constexpr uint32_t kKLTaskFlagHot = 0x08;        // always hot
inline constexpr uint32_t kKLTaskFlagNotStarted = 0x10;  // body not entered yet (private stacks)
inline constexpr uint32_t kKLTaskFlagEarlyWake = 0x20;  // timed wait may end at an idle moment
inline constexpr uint32_t kKLTaskFlagHotIO = 0x40;      // I/O waits go on the hot I/O list
inline constexpr uint32_t kKLTaskFlagSocket = 0x80;     // a socket is tied to the task
inline constexpr uint32_t kKLTaskFlagActivity = 0x100;  // its socket had activity while it was not asleep

inline constexpr uint32_t kKLTaskEventMessage = 0x20000;  // set while messages are queued
inline constexpr uint32_t kKLTaskEventSession = 0x10000;  // a session task has work

// Sleeps of this many ticks (576 seconds) or more are refused.
inline constexpr uint32_t kKLTaskMaxSleep = 36000;

// ---- Records ----

// A message, owned by the sender; the kernel never copies or frees it. The sender's data
// follows (derive from it).
struct KLTaskMsg {
  KLTaskMsg* next;  // kept by the kernel
  uint32_t sender;  // id of the task that queued it, 0 for none
  uint32_t reply;   // written by KLTaskReplyMsg
};

// The message of KLTaskSendValue.
struct KLTaskValueMsg : KLTaskMsg {
  uint32_t value;
};

struct KLTaskList {
  KLTaskRec* first;
  KLTaskRec* last;
};

// Aligned to a cache line. What a switch reads and writes comes first and fills the first
// line (a yield touches nothing else of the record); with thousands of tasks each line a
// switch touches is a cache miss.
struct alignas(64) KLTaskRec {
  KLTaskRec* next;   // on the list this task is on
  KLTaskRec* prev;
  KLTaskList* list;  // the list the task is on, or null
  uintptr_t parameter;  // published to the caller's variable whenever the task runs
  void* fiber;          // the task's fiber, or null
  uintptr_t savedStackPointer;  // top of the private stack at creation, then saved at each switch
  uint32_t state;       // KLTaskState
  uint32_t flags;       // kKLTaskFlag...
  uint32_t switchIns;   // times the task was resumed
  uint32_t runCount;    // times resumed since last read with clearing
  // The second line.
  uintptr_t savedFramePointer;
  uint32_t checkWord;  // id ^ kKLTaskCheckMask
  uint32_t id;
  uint32_t events;
  int32_t waitUnits;     // units asked of a semaphore in state 5
  KLTaskMsg* firstMsg;
  KLTaskMsg* lastMsg;
  uintptr_t waitObject;  // event mask, message, request, wake tick or semaphore handle, by state
  uint32_t stackSize;
  int32_t boundWorker;    // worker reserved for this task, -1 for none
  uintptr_t lowestStackPointer;  // low-water mark, kept while stack checking is on
  uintptr_t stackBase;           // lowest address of the private stack; kKLTaskFiberStack with a fiber
  KLTaskEntry entry;
  uint32_t workerCalls;   // operations handed to workers since the last fairness yield
  uint32_t number;        // the task count right after creation; settable
  uint32_t userWord;      // initialised like number; settable
  char name[32];
  vell::platform::StackContext context;  // the saved registers (private-stack mode)
};

inline constexpr uint32_t kKLTaskCheckMask = 0x5A17C3E5;
inline constexpr uintptr_t kKLTaskFiberStack = 0xFFFFFFFF;

// ---- Start, creation and end (the kernel's core) ----

// Starts the kernel's data: reads [Debug] "Tasks" (stack checking) and [ZUDarid] "HotIOLimit"
// (-1: no limit; 0 and other negative values count as 1, since only picks collect hot I/O),
// prepares the context switching (KLTaskInitContexts: `reserve` bytes of private stacks,
// `paramVar` receives the running task's parameter; may be null), creates the idle task and
// starts the statistics clock. 0, or -1 when context switching cannot be prepared or the idle
// task cannot be created. `flag` has no effect.
KLErr KLTaskInit(uint32_t reserve, uintptr_t* paramVar, uint32_t flag);

// Creates a task with `stackSize` bytes of stack (rounded up to 16; at most 65280) that runs
// entry(task). It is appended to Ready(next) and becomes the current task. Its id, or 0 when
// there is no memory, the stack size is too large, no stack space or no fiber is left.
uint32_t KLTaskCreate(uint32_t stackSize, KLTaskEntry entry, uintptr_t parameter);

// Ends the current task (run on the ending task when its body returns): the task is taken off
// its list, its stack and record are released and the task to run next is returned (null
// when none). A task ended inside a critical region is logged and still ended.
KLTaskRec* KLTaskEnd();

// Kills a task: it never runs again. A task that is not running is ended at once (its record
// and stack are released); the running task ends as if its body had returned, so the call does
// not return. Nothing for an id that names no task.
void KLTaskKill(uint32_t id);

// The record of an id; null for 0, for an id whose record's check word does not match and for
// an id that names no live task. Never faults on a bad id.
KLTaskRec* KLTaskFromID(uint32_t id);

// Stores the task's state and returns 1; for an id that names no task stores 7 and returns 0.
int KLTaskGetState(uint32_t id, uint32_t* state);

// The current task's name (at most 31 characters); nothing without a current task.
void KLTaskSetName(const char* name);
// The name of a task (0 = current); "" when there is none. Valid until the task ends.
const char* KLTaskGetName(uint32_t id);
// Copies that name into a buffer of at least 32 bytes (emptied first).
void KLTaskCopyName(char* buffer, uint32_t id);

// Words of a task (0 = current; 0 for an id that names no task) and of the current task.
uint32_t KLTaskGetNumber(uint32_t id);
void KLTaskSetNumber(uint32_t value);
uint32_t KLTaskGetUserWord(uint32_t id);
void KLTaskSetUserWord(uint32_t value);

// Priority levels: -3 hot, -2 low, -1 normal, 0 clear boost, 1 boost (unless low).
void KLTaskSetPriority(uint32_t id, int32_t level);
// -2 when low, else -3 when hot, else 1 when boosted, else 0; 0 for an id that names no task.
int32_t KLTaskGetPriority(uint32_t id);
// While switching is possible: 1 when the task is hot. Otherwise 1 exactly for the current task.
int KLTaskIsHot(uint32_t id);
void KLTaskSetHotIO(uint32_t id, int on);

// The cached tick while it is set, refresh is 0 and switching is possible; otherwise the tick
// read afresh (and cached).
uint32_t KLTaskTickCount(uint32_t refresh);
// The current date and time, cached for 61 ticks while switching is possible; also stored
// through `out` when given.
KLSeconds KLTaskGetDateTime(KLSeconds* out);

// 1 when the critical count is above 0, no task is being ended and no exception is being
// handled; else 0.
int KLTaskCanSwitch();
void KLTaskSetLatencyLimit(uint32_t ms);
// SysMon's once-a-minute hook; does nothing.
void KLTaskPeriodic();

// ---- Waits, events, messages, sleep and yield ----

// The runtime's yield and sleep (KLTaskYield, KLTaskSleep) reach these.
void KLKernelYield();
// Sleeps `ticks` ticks (0: a yield); 36000 or more is refused (logged the first five times) and
// sleeps 1 tick. earlyWake lets an idle moment end the sleep early.
void KLKernelSleep(uint32_t ticks, uint32_t earlyWake);

// Ties a socket to a task: activity on it (input, a close) ends the task's early-wake sleep at
// once, found by the loop pass (at most once a millisecond) or at an idle moment, and wakes no
// other task; activity found while the task is not in such a sleep makes its next early-wake
// sleep a yield. Nothing for an id that names no task.
void KLTaskWatchSocket(uint32_t id, uintptr_t socket);
// Whether a socket is tied to the task; 0 for an id that names no task.
int KLTaskWatchesSocket(uint32_t id);

// Waits until KLTaskWake; returns events & mask (0 at once when switching is not possible).
uint32_t KLTaskWaitEvent(uint32_t mask);
// A task waiting for events or sleeping gets `bits` as its events (replacing them) and is
// made ready. Nothing for other states.
void KLTaskWake(uint32_t id, uint32_t bits);
// The current task's events; cleared when clear is non-zero.
uint32_t KLTaskGetEvents(int clear);

// Waits for a request and returns its final status. Inside a critical region (or without a
// current task) the request is polled until done and no other task runs.
uint32_t KLTaskWaitIO(KLIORequest* request);
// A task waiting for I/O gets `status` in its request and is made ready.
void KLTaskWakeIO(uint32_t id, uint32_t status);

// Queues a message; 1, or 0 for an id that names no task. Works while switching is disabled.
int KLTaskPostMsg(uint32_t id, KLTaskMsg* message);
// Queues and waits for the reply; 1, or 0 when the task does not exist or switching is not
// possible. The reply value is stored through replyOut when given.
int KLTaskSendMsg(uint32_t id, KLTaskMsg* message, uint32_t* replyOut);
int KLTaskSendValue(uint32_t id, uint32_t value, uint32_t* replyOut);
// The first queued message of the current task, or null. With wait set it waits for one; while
// switching is not possible it cannot wait and returns null at once.
KLTaskMsg* KLTaskGetMsg(int wait);
// Stores the reply and readies the sender when it waits for exactly this message; else nothing.
void KLTaskReplyMsg(KLTaskMsg* message, uint32_t value);
// The sender's id, 0 for none.
uint32_t KLTaskMsgSender(const KLTaskMsg* message);

void KLTaskSetSleepMode(uint32_t mode);
uint32_t KLTaskGetSleepMode();
// The idle hook, then an alertable sleep of IdleSleep ms (0 ms in sleep mode 0 or when -1).
void KLTaskIdleSleep();
// Installs the idle hook; returns the previous one.
KLTaskIdleHook KLTaskSetIdleHook(KLTaskIdleHook hook);
// Installs the hook called as a task starts to wait for a worker's request (what it has
// written for its peer goes out before the wait); returns the previous one.
KLTaskIdleHook KLTaskSetIOWaitHook(KLTaskIdleHook hook);

// ---- The scheduler (used by the kernel's own parts) ----

KLTaskList* KLTaskMoveToList(KLTaskRec* task, KLTaskList* list);
void KLTaskMakeReady(KLTaskRec* task);
void KLTaskRequeue(KLTaskRec* task);
KLTaskRec* KLTaskPickNext();
KLTaskRec* KLTaskNext();
KLTaskRec* KLTaskLoop();
void HandleTaskSwitch(KLTaskRec* from, KLTaskRec* to, int doSwitch);
// The idle task's body.
void KLTaskIdleTask(KLTaskRec* task);

// Registers the kernel's operations in the runtime's task-hook table. Again is harmless.
void KLTaskRegisterHooks();

// Returns the kernel to its state before KLTaskInitFibers, for a program that starts it more
// than once (a test program, case after case): every task record and its fiber are freed,
// semaphores disposed, worker threads ended and waited for, the fiber calls and the stack
// region given back, statistics and settings dropped, and the runtime's task hooks put back.
// Call it from the main thread with the kernel stopped (no task running). The runtime's
// KLResetTasksForTest reaches it through ResetKernelState (server/kernel/kernelreset.h).
void KLTaskResetKernel();

// ---- Diagnostics and statistics ----

// Formats into 1024 bytes (longer lines are cut) and writes to the debugger output and the
// console.
void KLTaskLog(KLRuntimeFormat format, ...);
template <class... Args>
void KLTaskLog(KLFormat<Args...> format, Args... args) {
  KLTaskLog(KLRuntimeFormat(format.text), args...);
}
// One dump line of a task: short form "    Task %lu (%s)", long form "  ID=%08lX [%s]".
void KLTaskDumpTask(const KLTaskRec* task, uint32_t shortForm);
// The runtime's KLTaskDump reaches this (0 = current; nothing for an id naming no task).
void KLKernelDump(uint32_t id, uint32_t shortForm);
void KLTaskDumpList(const char* title, const KLTaskList* list);
void KLTaskDumpLists();

// Statistics set 1: ms since reset, loop passes, switches, I/O waits, blocked I/O waits, idle
// cycles, early wakes, blocks, hot runs, longest pass interval (ms).
struct KLTaskStats {
  uint32_t milliseconds;
  uint32_t passes;
  uint32_t switches;
  uint32_t ioWaits;
  uint32_t ioBlocks;
  uint32_t idleCycles;
  uint32_t earlyWakes;
  uint32_t blocks;
  uint32_t hotRuns;
  uint32_t longestPass;
};
// Set 2, counted alongside and reset separately: passes, switches, I/O waits, blocked I/O
// waits, idle cycles, early wakes, blocks, longest and average pass interval (ms), hot runs.
struct KLTaskLoopStats {
  uint32_t passes;
  uint32_t switches;
  uint32_t ioWaits;
  uint32_t ioBlocks;
  uint32_t idleCycles;
  uint32_t earlyWakes;
  uint32_t blocks;
  uint32_t longestPass;
  uint32_t averagePass;
  uint32_t hotRuns;
};
static_assert(sizeof(KLTaskStats) == 40 && sizeof(KLTaskLoopStats) == 40);

// Copy to out when given; reset zeroes afterwards (set 1 also restarts its clock).
void KLTaskGetStats(KLTaskStats* out, int reset);
void KLTaskGetLoopStats(KLTaskLoopStats* out, int reset);

// Semaphore units taken although they were not free: while a task was being ended, inside a
// critical region, and by the semaphore's owner (with checks on). Each overdraws the count.
struct KLTaskOverdrawStats {
  uint32_t inEndTask;
  uint32_t inCritical;
  uint32_t byOwner;
};
void KLTaskGetOverdrawStats(KLTaskOverdrawStats* out, int reset);

// The current task's run count; cleared when clear is non-zero.
uint32_t KLTaskGetRunCount(int clear);

// What the watchdog takes from its own thread while the main thread is suspended: the task
// that was running, the main thread's control registers (ContextFlags CONTEXT_CONTROL) and
// the frames walked from its instruction and frame pointers (frame pointer and return
// address, innermost first, at most kKLCollectMax).
struct KLTaskSnapshot {
  uint32_t task;
  char taskName[32];  // the running task's name, copied while the thread stood still
  CONTEXT context;
  uint32_t frameCount;
  KLFramePair frames[kKLCollectMax];
};

// Keeps a real handle of the calling thread, the kernel's main thread, for the snapshot (one
// kept before is closed). Done by KLTaskInit. False when the handle cannot be made; the
// snapshot then answers 0.
bool KLTaskKeepMainThreadHandle();

// Called from another thread. 0 without a record, without a kept main-thread handle, when the
// main thread cannot be suspended, when no task is current, or when its registers cannot be
// read; else 1 with the record filled. The main thread runs on in every case; meanwhile the
// record is only written, nothing is allocated.
int KLTaskSnapshotMainThread(KLTaskSnapshot* record);
