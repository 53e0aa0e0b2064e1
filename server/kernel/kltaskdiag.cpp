// The kernel's reports on itself: its log routine, dumps of tasks and lists, the statistics
// sets and the main-thread snapshot.
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "server/kernel/kltask.h"
#include "server/kernel/kltaskkernel.h"

using klkernel::K;
using klkernel::Kernel;

// Turns the kernel's live state into log text, counter records and a stack snapshot. The dumps
// build a task's line in full, then send it through one log routine that reaches both the debugger
// and the console. The two statistics sets are read as the distance between the running tally and
// a set's mark, so a reset moves the mark and leaves the tally alone. A snapshot needs the main
// thread's handle kept beforehand; it suspends that thread, copies what it was running and resumes
// it.
void KLTaskLog(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  char line[1024];
  va_list args;
  va_start(args, runtime_format);
  KLvsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
  // The finished text is passed as an argument, because a percent sign in it, say from a task
  // name, would otherwise be read as a conversion.
  KLConsolePrintf("%s", line);
}

void KLTaskDumpTask(const KLTaskRec* task, uint32_t shortForm) {
  if (!task) return;
  std::string line;
  if (shortForm)
    line = task->name[0] ? KLStringPrintf("    Task %lu (%s)", task->number, task->name)
                         : KLStringPrintf("    Task %lu", task->number);
  else
    line = task->name[0] ? KLStringPrintf("  ID=%08lX [%s]", task->id, task->name)
                         : KLStringPrintf("  ID=%08lX [%lu]", task->id, task->number);

  if (task->fiber) {
    line += KLStringPrintf(" Fiber=%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(task->fiber)));
  } else {
    // The stack grows down, so a saved pointer 3000 above the base leaves 3000 free.
    const uint32_t free = static_cast<uint32_t>(task->savedStackPointer - task->stackBase);
    const uint32_t lowest = static_cast<uint32_t>(task->lowestStackPointer - task->stackBase);
    // The recorded low mark can lag behind the saved pointer, so the smaller is shown: lowest 5000
    // with 3000 free prints LWM=3000.
    line += KLStringPrintf(" Stack=%lu (%lu free, LWM=%lu)", task->stackSize, free, lowest < free ? lowest : free);
  }

  line += KLStringPrintf(" [%s", klkernel::StateName(task->state));
  // The state decides what this holds: an event mask, the address of a message or request, or the
  // absolute tick to wake at, not the time remaining.
  const auto object = static_cast<unsigned long long>(task->waitObject);
  switch (task->state) {
    case kKLTaskWaiting: line += KLStringPrintf(" (mask=%08lXh)]\n", static_cast<uint32_t>(task->waitObject)); break;
    case kKLTaskReplyWait: line += KLStringPrintf(" (msg=%llXh)]\n", object); break;
    case kKLTaskIOWait: line += KLStringPrintf(" (io=%08llX)]\n", object); break;
    case kKLTaskTimedWait: line += KLStringPrintf(" (time=%lXh)]\n", static_cast<uint32_t>(task->waitObject)); break;
    case kKLTaskSemaWait:
      line += KLStringPrintf(" (%08lX,%ld)]\n", static_cast<uint32_t>(task->waitObject), task->waitUnits);
      break;
    default: line += "]\n"; break;
  }
  KLTaskLog("%s", line.c_str());
}

void KLKernelDump(uint32_t id, uint32_t shortForm) {
  // Id 0 is never issued, so it can stand for the current task.
  const KLTaskRec* t = id ? KLTaskFromID(id) : K().current;
  if (t) KLTaskDumpTask(t, shortForm);
}

void KLTaskDumpList(const char* title, const KLTaskList* list) {
  KLTaskLog("  %s List:\n", title);
  if (!list || !list->first) {
    KLTaskLog("  <empty>\n");
    return;
  }
  for (const KLTaskRec* t = list->first; t; t = t->next) KLTaskDumpTask(t, 0);
}

void KLTaskDumpLists() {
  const Kernel& k = K();
  KLTaskLog("List of Kernel Tasks:\n");
  KLTaskDumpList("Ready(hot)", &k.hot);
  KLTaskDumpList("Ready(current)", k.readyCurrent);
  KLTaskDumpList("Ready(next)", k.readyNext);
  KLTaskDumpList("Wait", &k.wait);
  KLTaskDumpList("I/O", &k.io);
  KLTaskDumpList("Timed", &k.timed);
  KLTaskLog("---- End of list ----\n");
}

namespace {

// The counts of a statistics set: how far the tally has moved since the set's mark.
struct SetCounts {
  uint32_t passes, switches, ioWaits, ioBlocks, idleCycles, earlyWakes, blocks, hotRuns;
};

SetCounts CountsSince(const klkernel::Tally& mark) {
  using klkernel::Tally;
  const Tally& now = K().tally;
  auto since = [&](uint64_t Tally::*count) { return klkernel::Since(now, mark, count); };
  // The values are matched to the fields by position and share one type, so a swapped pair would
  // still compile.
  return {since(&Tally::passes),     since(&Tally::switches),   since(&Tally::ioWaits), since(&Tally::ioBlocks),
          since(&Tally::idleCycles), since(&Tally::earlyWakes), since(&Tally::blocks),  since(&Tally::hotRuns)};
}

}  // namespace

void KLTaskGetStats(KLTaskStats* out, int reset) {
  Kernel& k = K();
  if (out) {
    const SetCounts c = CountsSince(k.set1.mark);
    // Unsigned subtraction survives a clock wrap: from 0xFFFFFF00 to 0x100 gives 512.
    const uint32_t elapsed = klkernel::NowMs() - k.set1StartMs;
    *out = {elapsed > klkernel::kCounterMax ? klkernel::kCounterMax : elapsed,
            c.passes, c.switches, c.ioWaits, c.ioBlocks, c.idleCycles, c.earlyWakes, c.blocks, c.hotRuns,
            k.set1.longestPass};
  }
  // Resetting after the copy lets one call return the finished interval and start the next.
  if (reset) {
    k.set1 = {k.tally, 0, 0};
    k.set1StartMs = klkernel::NowMs();
  }
}

void KLTaskGetLoopStats(KLTaskLoopStats* out, int reset) {
  Kernel& k = K();
  if (out) {
    const SetCounts c = CountsSince(k.set2.mark);
    // Total 100 over 4 passes averages 25; with no passes the total itself is given, avoiding a
    // division by zero.
    const uint32_t total = k.set2.totalPass;
    *out = {c.passes, c.switches, c.ioWaits, c.ioBlocks, c.idleCycles, c.earlyWakes, c.blocks, k.set2.longestPass,
            c.passes ? total / c.passes : total, c.hotRuns};
  }
  if (reset) k.set2 = {k.tally, 0, 0};
}

void KLTaskGetOverdrawStats(KLTaskOverdrawStats* out, int reset) {
  Kernel& k = K();
  if (out) *out = k.overdraws;
  if (reset) k.overdraws = {};
}

uint32_t KLTaskGetRunCount(int clear) {
  KLTaskRec* t = K().current;
  if (!t) return 0;
  const uint32_t runs = t->runCount;
  if (clear) t->runCount = 0;
  return runs;
}

namespace {

// The kernel's main thread, for the watchdog's snapshot.
std::atomic<HANDLE> gMainThread{nullptr};

}  // namespace

bool KLTaskKeepMainThreadHandle() {
  klkernel::ForgetMainThread();
  HANDLE main = nullptr;
  // GetCurrentThread yields a pseudo handle that means whichever thread uses it, so a real one is
  // duplicated. This must therefore run on the main thread.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  gMainThread.store(main);
  return true;
}

void klkernel::ForgetMainThread() {
  // The exchange takes the handle out in one step, so two callers cannot both close it.
  if (HANDLE old = gMainThread.exchange(nullptr)) (void)CloseHandle(old);
}

int KLTaskSnapshotMainThread(KLTaskSnapshot* record) {
  HANDLE main = gMainThread.load();
  if (!record || !main) return 0;
  // The caller must be another thread, or it would suspend itself. Past this point every path has
  // to reach ResumeThread.
  if (SuspendThread(main) == static_cast<DWORD>(-1)) return 0;
  // The kernel's state is read only while the main thread stands still.
  int taken = 0;
  if (const KLTaskRec* current = K().current) {
    record->task = current->id;
    std::memcpy(record->taskName, current->name, sizeof record->taskName);
    record->taskName[sizeof record->taskName - 1] = 0;
    record->context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(main, &record->context)) {
      record->frameCount = KLCollectFrames(static_cast<uintptr_t>(record->context.Rip),
                                           static_cast<uintptr_t>(record->context.Rbp), 0, record->frames);
      taken = 1;
    }
  }
  (void)ResumeThread(main);
  // On 0 the task and name may already be written, so only the result tells whether the record is
  // complete.
  return taken;
}
