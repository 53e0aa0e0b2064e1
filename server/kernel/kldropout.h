// The dropout watch: all tasks share one thread, so a task that never yields stops the whole
// server. A watchdog thread samples the main thread (KLTaskSnapshotMainThread) every period;
// when the same task stands at the same place for the threshold, it reports a dropout with a
// traceback of where the task stands.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"
#include "server/kernel/kltask.h"

// How two samples are compared.
struct KLDropoutRules {
  uint32_t maxDiffs = 1;    // [Debug] "MaxDiffs": differing frames allowed (0: any number)
  uint32_t minMatches = 0;  // [Debug] "MinMatches": equal frames needed (0: none)
  // The first bytes of the task loop: a sample with a return address in
  // [loopStart, loopStart + 256) is the thread waiting in the kernel, never stuck.
  uintptr_t loopStart = 0;
};

// Whether `second` stands where `first` stood: the same task, neither waiting in the task
// loop, and from the second frame on the return addresses at the same positions equal, with
// at most maxDiffs differing (unless maxDiffs is 0) and at least minMatches equal (unless
// minMatches is 0). A position the second sample lacks counts as a difference.
bool KLDropoutSamplesMatch(const KLTaskSnapshot& first, const KLTaskSnapshot& second, const KLDropoutRules& rules);

// The watchdog's two samples, filled alternately, and the time the task has stood still.
class KLDropoutWatch {
 public:
  explicit KLDropoutWatch(const KLDropoutRules& rules) : rules_(rules) {}

  // Where the next sample is to be taken.
  KLTaskSnapshot* Slot() { return &samples_[slot_]; }
  // The sample taken last.
  const KLTaskSnapshot& Latest() const { return samples_[slot_ ^ 1]; }

  // The first sample, taken before the watch starts comparing: it only fills the slot.
  void Prime(bool taken);

  // One more sample was taken into Slot() (`taken` false when taking it failed: the time
  // starts again). A match with the sample before adds periodMs; true when the time has
  // reached thresholdMs (the time then starts again): report the dropout from Latest().
  bool Observe(bool taken, uint32_t periodMs, uint32_t thresholdMs);

  uint32_t stillMs() const { return stillMs_; }

 private:
  KLDropoutRules rules_;
  KLTaskSnapshot samples_[2]{};
  uint32_t slot_ = 0;
  uint32_t stillMs_ = 0;
};

// Writes the report of a dropout seen in `sample` to `out` line by line: a line of 29
// underscores, "***** Dropout detected. *****", the frames (the first as "Traceback is %s",
// the others as " called from %s", each its symbol text, or "%08lX" when `describe` is null
// or has none), then `context` (the server's context report, when given), "Current server
// task: %s" with taskName, and the underscores again.
typedef const char* (*KLDropoutDescribe)(uintptr_t address);
void KLDropoutReport(const KLTaskSnapshot& sample, const char* taskName, KLDropoutDescribe describe,
                     void (*context)(), void (*out)(const char* line));

// What the watchdog asks of the server above the kernel.
struct KLDropoutHost {
  bool (*started)() = nullptr;  // start-up is complete (the watch waits for it, 1 ms at a time)
  bool (*goOn)() = nullptr;     // the server runs with live sessions, no exception report under way
  void (*context)() = nullptr;  // writes the server context report (null: none)
};

// Starts the watchdog thread (highest priority, 30000-byte stack) unless [Debug] "DropOut"
// is -1, making the runtime's symbol engine first so that its reports name the functions: every [Debug] "DropOutCheck" milliseconds (default 50) it samples the kernel's main
// thread and writes a dropout report to the debugger output once the same task has stood at
// the same place for "DropOut" milliseconds; both are read before every sample (low 16 bits),
// "MaxDiffs" (default 1) and "MinMatches" (default 0) once. The thread ends when goOn answers
// false. Returns the thread's handle (the caller closes it), or null when none was started.
HANDLE KLStartDropoutWatchdog(const KLDropoutHost& host);
