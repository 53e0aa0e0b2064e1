// Worker threads for blocking operations: a task hands a KLIORequest to a worker thread and
// waits for it in KLTaskWaitIO while the other tasks go on. Without workers the operation runs
// on the calling task.
//
// The runtime's KLIORequestSubmit reaches KLTaskRunOnWorker, and its KLTaskStartWorkers,
// KLTaskStopWorkers and KLTaskWorkersRunning reach the KLKernel... functions below, once the
// kernel has registered its hooks. deskserver starts them for the syncs that ask
// (KLIOStartSyncWorkers).
//
// Two ways to hand a request over: as an asynchronous procedure call queued to the worker's
// thread (NT 4.0 and later, QueueUserAPC looked up in "KERNEL32.DLL"), or as message 0x401
// posted to the worker's window.
#pragma once

#include <cstdint>

#include "runtime/kliorequest.h"

struct KLTaskWorkerEntry {
  void* thread;       // thread handle
  uint32_t threadId;
  void* window;       // the worker's window (message mode)
  uint32_t index;     // 0-based
  volatile uint32_t flags;  // kKLWorkerBusy, kKLWorkerQuit
};

inline constexpr uint32_t kKLWorkerBusy = 0x01;
inline constexpr uint32_t kKLWorkerQuit = 0x02;
inline constexpr uint32_t kKLWorkerMessage = 0x401;  // WM_USER + 1

// Performs the request's operation and returns its final status: on a worker when useWorker is
// set, workers run and switching is possible; otherwise here.
uint32_t KLTaskRunOnWorker(KLIORequest* request, KLIORoutine operation, uint32_t useWorker);
// The status becomes the routine's result (4125 without one); then done is set and handed
// cleared.
void KLTaskPerformRequest(KLIORequest* request);

// Starts the workers once per process (later calls return 0): [Debug] "Workers" (trace),
// [ZUDarid] "Workers" (count, default KLTaskSetDefaultWorkers' value) and "WorkerPri" (default
// and at most 15). Returns whether workers run.
uint32_t KLKernelStartWorkers(uint32_t enable);
// Workers off; each worker is woken and told to end.
void KLKernelStopWorkers();
uint32_t KLKernelWorkersRunning();

// A worker thread's body; its result (0 normally, 1 with workers off, 2 when its window cannot
// be made, 3 on a message error).
uint32_t KLTaskWorkerThread(KLTaskWorkerEntry* entry);
// Message mode: the worker's hidden 1 x 1 window of class "KLTaskWorker", titled
// "KLTaskWorker-<index>"; whether it was made.
int KLTaskCreateWorkerWindow(KLTaskWorkerEntry* entry);
// The asynchronous procedure calls: perform the request; do nothing (a wake-up).
void KLTaskWorkerAPC(uintptr_t request);
void KLTaskWakeAPC(uintptr_t unused);

// The first free worker below the usage limit becomes busy; its index, or -1.
int32_t KLTaskAcquireWorker();
// Frees a worker; 0 for -1, else 1.
int KLTaskReleaseWorker(int32_t index);
// Binds a worker to the current task (1: it has one; 0 when only 4 unbound would remain) or
// gives the bound one back (bind 0).
int KLTaskBindWorker(int bind);
// The default number of workers: at most 16 with one processor and 48 with two.
void KLTaskSetDefaultWorkers(uint32_t n);
// Sets the usage limit (65535: all started); logs a change.
void KLTaskSetWorkerUsage(uint32_t n);
void KLTaskGetWorkerCounts(uint16_t* started, uint16_t* limit);

// Requests that waited for a free worker; total waits; most waits of one request; most workers
// busy at once.
struct KLTaskWorkerStats {
  uint32_t waitingRequests;
  uint32_t totalWaits;
  uint32_t mostWaits;
  uint32_t mostBusy;
};
// Copy to out when given; reset zeroes (the most-busy value restarts from the number busy now).
void KLTaskGetWorkerStats(KLTaskWorkerStats* out, int reset);
