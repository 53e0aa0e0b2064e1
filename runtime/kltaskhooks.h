// The task interface of the runtime, as a table of hooks.
//
// The runtime calls the task operations below (yield in busy loops, the task state in the
// crash report, the worker threads of the I/O layer). A program without a task kernel (the
// client, the notifier, the conduits) keeps the defaults, which behave as a single main line:
// yields and sleeps return at once, the current and previous task are 0, no task is dumped,
// worker threads never start and I/O requests run on the calling thread.
//
// deskserver's cooperative kernel replaces the table at start-up with KLSetTaskHooks,
// handing in functions of its own. The names declared here are the runtime's: the kernel
// must not define them again but registers its implementations.
//
// The transport wake counter lives here too: the byte-stream devices raise it when they
// have data, and the message pump reads and resets it.
#pragma once

#include <cstdint>

#include "runtime/kliorequest.h"

struct KLTaskHooks {
  // Gives the processor to the next ready task.
  void (*yield)();
  // Sleeps `ticks` ticks; earlyWake lets the kernel end the sleep at an idle moment.
  void (*sleep)(uint32_t ticks, uint32_t earlyWake);
  // Ids of the current and the previous task; 0 for the main line.
  uint32_t (*current)();
  uint32_t (*previous)();
  // Console lines describing a task (0 = current).
  void (*printInfo)(uint32_t task, uint32_t flag);
  void (*dump)(uint32_t task, uint32_t shortForm);
  // The frame and stack pointers saved when `task` last gave up the processor; false when
  // there is no such task or nothing was saved.
  bool (*savedContext)(uint32_t task, uintptr_t* framePointer, uintptr_t* stackPointer);
  // Old value returned; the word changed by one under the kernel's lock.
  uint32_t (*fetchAndIncrement)(uint32_t* word);
  uint32_t (*fetchAndDecrement)(uint32_t* word);
  // Old value returned; safe across threads.
  int32_t (*lockedIncrement)(int32_t* word);
  int32_t (*lockedDecrement)(int32_t* word);
  // The tick count; refresh 0 may answer the tick cached for the current loop pass.
  uint32_t (*tickCount)(uint32_t refresh);
  // Performs a request (status 997, routine stored, performed, waited for) and returns its
  // final status; mayUseWorker allows a worker thread. The default performs it here.
  uint32_t (*submit)(KLIORequest* request, KLIORoutine routine, uint32_t mayUseWorker);
  // Starts the worker threads once; answers 1 (the default) or whether they were started.
  uint32_t (*startWorkers)(uint32_t enable);
  void (*stopWorkers)();
  // Nonzero while worker threads run.
  uint32_t (*workersRunning)();
  // Returns the kernel to its never-started state (a program that starts it again, such as a
  // test program case after case); the default has nothing to reset.
  void (*reset)();
};

// The client's table (every entry set).
const KLTaskHooks& KLDefaultTaskHooks();
// Installs a table: null entries take the client's behaviour. Call once at start-up,
// before other threads use the runtime.
void KLSetTaskHooks(const KLTaskHooks& hooks);
// Back to the client's table.
void KLResetTaskHooks();
// The installed table's reset (the kernel forgets everything it started), then the client's
// table again. For test programs, between cases, with no task running.
void KLResetTasksForTest();
// The table in use.
const KLTaskHooks& KLGetTaskHooks();

// ---- The task operations, through the table ----

void KLTaskYield();
void KLTaskSleep(uint32_t ticks, uint32_t earlyWake);
uint32_t KLTaskCurrent();
uint32_t KLTaskPrevious();
void KLTaskPrintInfo(uint32_t task, uint32_t flag);
void KLTaskDump(uint32_t task, uint32_t shortForm);
bool KLTaskSavedContext(uint32_t task, uintptr_t* framePointer, uintptr_t* stackPointer);
uint32_t KLFetchAndIncrement(uint32_t* word);
uint32_t KLFetchAndDecrement(uint32_t* word);
int32_t KLTaskLockedIncrement(int32_t* word);
int32_t KLTaskLockedDecrement(int32_t* word);
uint32_t KLTaskStartWorkers(uint32_t enable);
void KLTaskStopWorkers();
uint32_t KLTaskWorkersRunning();

// ---- The transport wake counter ----

uint32_t KLTransportWakeCount();
// Adds one; returns the new count.
uint32_t KLRaiseTransportWake();
// Sets the count to 0; returns the count it had.
uint32_t KLResetTransportWake();
