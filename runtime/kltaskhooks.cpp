// The task interface as a table of hooks, with the client's single-main-line behaviour as
// the default.
#include "runtime/kltaskhooks.h"

#include <atomic>

#include "runtime/klsys.h"

namespace {

// Sends each task operation of the runtime through one process-wide table of function pointers,
// gHooks, which starts as a copy of the client's functions. KLSetTaskHooks swaps entries in one by
// one and puts the client's function where the caller gave null, so the forwarding functions at
// the end call through the table without testing for null. Installing and resetting write plain
// pointers without a lock, so they must not overlap with calls from other threads. The transport
// wake counter is separate from the table and atomic on its own.
void ClientYield() {}
void ClientSleep(uint32_t, uint32_t) {}
uint32_t ClientNoTask() { return 0; }
void ClientPrintInfo(uint32_t, uint32_t) {}
void ClientDump(uint32_t, uint32_t) {}
// Zeroes whichever outputs were given before answering false, so a caller that ignores the result
// reads 0 rather than leftovers.
bool ClientSavedContext(uint32_t, uintptr_t* frame, uintptr_t* stack) {
  if (frame) *frame = 0;
  if (stack) *stack = 0;
  return false;
}
// A plain read and write, enough for a single main line only; words shared between threads need
// the locked pair below.
uint32_t ClientFetchAndIncrement(uint32_t* word) { return (*word)++; }
uint32_t ClientFetchAndDecrement(uint32_t* word) { return (*word)--; }
int32_t ClientLockedIncrement(int32_t* word) { return std::atomic_ref<int32_t>(*word).fetch_add(1); }
int32_t ClientLockedDecrement(int32_t* word) { return std::atomic_ref<int32_t>(*word).fetch_sub(1); }
uint32_t ClientTickCount(uint32_t) { return KLTickCount(); }
// Clears kKLIOPerformed first because a reused request may still carry it from an earlier run. The
// last argument is ignored: the work is done on the calling thread.
uint32_t ClientSubmit(KLIORequest* request, KLIORoutine routine, uint32_t) {
  request->status = 997;
  request->flags &= ~kKLIOPerformed;
  request->routine = routine;
  KLIORequestPerform(request);
  return KLIORequestWait(request);
}
// Answers 1 although no thread starts; workersRunning still gives 0 through ClientNoTask.
uint32_t ClientStartWorkers(uint32_t) { return 1; }
void ClientStopWorkers() {}
void ClientReset() {}

// Filled by position, so the order must match the members of KLTaskHooks. Neighbours such as
// current and previous share a type, and swapping them would still compile.
constexpr KLTaskHooks kClientHooks = {
    ClientYield,           ClientSleep,           ClientNoTask,     ClientNoTask,       ClientPrintInfo,
    ClientDump,            ClientSavedContext,    ClientFetchAndIncrement, ClientFetchAndDecrement,
    ClientLockedIncrement, ClientLockedDecrement, ClientTickCount,  ClientSubmit,       ClientStartWorkers,
    ClientStopWorkers,     ClientNoTask,          ClientReset,
};

KLTaskHooks gHooks = kClientHooks;
std::atomic<uint32_t> gTransportWake{0};

template <class F>
void Take(F& target, F given, F fallback) {
  target = given ? given : fallback;
}

}  // namespace

const KLTaskHooks& KLDefaultTaskHooks() { return kClientHooks; }

// Null falls back to the client's function, not to the one installed before. A hook added to
// KLTaskHooks needs its own line here, or this call leaves its old entry in place.
void KLSetTaskHooks(const KLTaskHooks& h) {
  const KLTaskHooks& d = kClientHooks;
  Take(gHooks.yield, h.yield, d.yield);
  Take(gHooks.sleep, h.sleep, d.sleep);
  Take(gHooks.current, h.current, d.current);
  Take(gHooks.previous, h.previous, d.previous);
  Take(gHooks.printInfo, h.printInfo, d.printInfo);
  Take(gHooks.dump, h.dump, d.dump);
  Take(gHooks.savedContext, h.savedContext, d.savedContext);
  Take(gHooks.fetchAndIncrement, h.fetchAndIncrement, d.fetchAndIncrement);
  Take(gHooks.fetchAndDecrement, h.fetchAndDecrement, d.fetchAndDecrement);
  Take(gHooks.lockedIncrement, h.lockedIncrement, d.lockedIncrement);
  Take(gHooks.lockedDecrement, h.lockedDecrement, d.lockedDecrement);
  Take(gHooks.tickCount, h.tickCount, d.tickCount);
  Take(gHooks.submit, h.submit, d.submit);
  Take(gHooks.startWorkers, h.startWorkers, d.startWorkers);
  Take(gHooks.stopWorkers, h.stopWorkers, d.stopWorkers);
  Take(gHooks.workersRunning, h.workersRunning, d.workersRunning);
  Take(gHooks.reset, h.reset, d.reset);
}

void KLResetTaskHooks() { gHooks = kClientHooks; }

void KLResetTasksForTest() {
  // Must run before the table is replaced; afterwards it would reach the client's empty reset and
  // the kernel would keep its state.
  gHooks.reset();
  gHooks = kClientHooks;
  gTransportWake.store(0);
}

const KLTaskHooks& KLGetTaskHooks() { return gHooks; }

void KLTaskYield() { gHooks.yield(); }
void KLTaskSleep(uint32_t ticks, uint32_t earlyWake) { gHooks.sleep(ticks, earlyWake); }
uint32_t KLTaskCurrent() { return gHooks.current(); }
uint32_t KLTaskPrevious() { return gHooks.previous(); }
void KLTaskPrintInfo(uint32_t task, uint32_t flag) { gHooks.printInfo(task, flag); }
void KLTaskDump(uint32_t task, uint32_t shortForm) { gHooks.dump(task, shortForm); }
bool KLTaskSavedContext(uint32_t task, uintptr_t* framePointer, uintptr_t* stackPointer) {
  return gHooks.savedContext(task, framePointer, stackPointer);
}
uint32_t KLFetchAndIncrement(uint32_t* word) { return gHooks.fetchAndIncrement(word); }
uint32_t KLFetchAndDecrement(uint32_t* word) { return gHooks.fetchAndDecrement(word); }
int32_t KLTaskLockedIncrement(int32_t* word) { return gHooks.lockedIncrement(word); }
int32_t KLTaskLockedDecrement(int32_t* word) { return gHooks.lockedDecrement(word); }
uint32_t KLTaskStartWorkers(uint32_t enable) { return gHooks.startWorkers(enable); }
void KLTaskStopWorkers() { gHooks.stopWorkers(); }
uint32_t KLTaskWorkersRunning() { return gHooks.workersRunning(); }

uint32_t KLTransportWakeCount() { return gTransportWake.load(); }
uint32_t KLRaiseTransportWake() { return gTransportWake.fetch_add(1) + 1; }
// Reads and zeroes in one atomic step, so a raise from another thread is either in the returned
// count or left for the next reading.
uint32_t KLResetTransportWake() { return gTransportWake.exchange(0); }
