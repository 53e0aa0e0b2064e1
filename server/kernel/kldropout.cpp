// The dropout watch: comparing samples, keeping the time a task stood still, the report.
#include "server/kernel/kldropout.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "runtime/klsym.h"
#include "runtime/klsys.h"

namespace {

// Covers the first 256 bytes from loopStart: for 0x1000 that is 0x1000 to 0x10FF. The lower bound
// is tested first so that the unsigned subtraction cannot wrap; a loopStart of 0 turns the test
// off.
bool InTaskLoop(uintptr_t address, uintptr_t loopStart) {
  return loopStart != 0 && address >= loopStart && address - loopStart < 256;
}

}  // namespace

// Decides whether two samples show one task standing at the same place. Frames are compared by
// position, as many as the first sample holds; one that the second lacks counts as a difference.
bool KLDropoutSamplesMatch(const KLTaskSnapshot& first, const KLTaskSnapshot& second, const KLDropoutRules& rules) {
  if (first.task != second.task) return false;
  uint32_t matches = 0;
  uint32_t diffs = 0;
  const uint32_t count = first.frameCount < kKLCollectMax ? first.frameCount : kKLCollectMax;
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t address = first.frames[i].address;
    // Tested before the innermost frame is skipped, so a sample taken in the task loop itself is
    // ruled out as well.
    if (InTaskLoop(address, rules.loopStart)) return false;
    if (i == 0) continue;  // the innermost frame moves within any loop
    if (i < second.frameCount && second.frames[i].address == address) {
      // With maxDiffs 1 the first difference is let through and the second ends the comparison;
      // with 0 differences are not limited.
      ++matches;
    } else if (++diffs > rules.maxDiffs && rules.maxDiffs != 0) {
      return false;
    }
  }
  return rules.minMatches == 0 || matches >= rules.minMatches;
}

// Makes the first sample the one that Observe compares against. If it was not taken, the slot
// stays and the next sample is written there.
void KLDropoutWatch::Prime(bool taken) {
  if (taken) slot_ ^= 1;
}

bool KLDropoutWatch::Observe(bool taken, uint32_t periodMs, uint32_t thresholdMs) {
  // A failed sample breaks the run of matches. The slot is not switched, so the next sample
  // overwrites it and is compared with the last good one.
  if (!taken) {
    stillMs_ = 0;
    return false;
  }
  const KLTaskSnapshot& before = samples_[slot_ ^ 1];
  bool report = false;
  if (!KLDropoutSamplesMatch(before, samples_[slot_], rules_)) {
    stillMs_ = 0;
  } else {
    // Time is counted in periods: with 10 ms and a threshold of 100, the tenth match in a row
    // reports. The count then starts again, so a task that stays stuck is reported once more after
    // another 100 ms.
    stillMs_ += periodMs;
    if (stillMs_ >= thresholdMs) {
      report = true;
      stillMs_ = 0;
    }
  }
  // The sample just taken becomes the earlier one for the next call, and the older buffer is free
  // to be written.
  slot_ ^= 1;
  return report;
}

void KLDropoutReport(const KLTaskSnapshot& sample, const char* taskName, KLDropoutDescribe describe,
                     void (*context)(), void (*out)(const char* line)) {
  static const char kRule[] = "_____________________________\n";
  // The frames are described before the report starts, so that what describing writes (a
  // symbol engine loading its tables) does not land inside it.
  std::vector<std::string> frames;
  const uint32_t count = sample.frameCount < kKLCollectMax ? sample.frameCount : kKLCollectMax;
  char line[300];
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t address = sample.frames[i].address;
    const char* symbol = describe ? describe(address) : nullptr;
    char hex[24];
    if (!symbol) {
      std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(address));
      symbol = hex;
    }
    // The text is copied at once, so the describer may reuse its buffer for the next frame.
    std::snprintf(line, sizeof line, i == 0 ? "Traceback is %s\n" : " called from %s\n", symbol);
    frames.emplace_back(line);
  }
  out(kRule);
  out("***** Dropout detected. *****\n");
  for (const std::string& frame : frames) out(frame.c_str());
  if (context) context();
  std::snprintf(line, sizeof line, "Current server task: %s\n", taskName ? taskName : "");
  out(line);
  out(kRule);
}

namespace {

struct WatchdogStart {
  KLDropoutHost host;
};

// The symbol engine, made when the watchdog starts; null: addresses print in hex.
std::atomic<KLSym*> gSymbols{nullptr};

const char* Describe(uintptr_t address) {
  KLSym* symbols = gSymbols.load();
  return symbols ? symbols->DescribeAddress(address, TRUE) : nullptr;
}

// Keeps the low 16 bits: 70000 becomes 4464, and -1 becomes 65535.
uint32_t Low16(int32_t value) { return static_cast<uint32_t>(value) & 0xFFFF; }

DWORD WatchdogMain(LPVOID parameter) {
  // The thread owns the start record from here on and frees it when it ends.
  const std::unique_ptr<WatchdogStart> start(static_cast<WatchdogStart*>(parameter));
  const KLDropoutHost host = start->host;
  KLDropoutRules rules;
  rules.maxDiffs = static_cast<uint32_t>(KLGetProfileInt("Debug", "MaxDiffs", 1));
  rules.minMatches = static_cast<uint32_t>(KLGetProfileInt("Debug", "MinMatches", 0));
  rules.loopStart = reinterpret_cast<uintptr_t>(&KLTaskLoop);
  // The samples are large; they live on the heap rather than on the thread's small stack.
  const auto watch = std::make_unique<KLDropoutWatch>(rules);
  while (host.started && !host.started()) Sleep(1);
  watch->Prime(KLTaskSnapshotMainThread(watch->Slot()) == 1);
  for (;;) {
    // The settings are read again on each pass, after the thread has started.
    const int32_t threshold = KLGetProfileInt("Debug", "DropOut", -1);
    const uint32_t period = Low16(KLGetProfileInt("Debug", "DropOutCheck", 50));
    Sleep(period);
    if (!host.goOn || !host.goOn()) break;
    // -1 needs its own test because its low 16 bits would pass for a threshold of 65535 ms. Either
    // value skips sampling but keeps the thread running, so it still sees goOn turn false.
    if (threshold == -1 || Low16(threshold) == 0) continue;
    const bool taken = KLTaskSnapshotMainThread(watch->Slot()) == 1;
    if (watch->Observe(taken, period, Low16(threshold))) {
      const KLTaskSnapshot& sample = watch->Latest();
      KLDropoutReport(sample, sample.taskName, Describe, host.context, [](const char* line) { OutputDebugStringA(line); });
    }
  }
  return 0;
}

}  // namespace

HANDLE KLStartDropoutWatchdog(const KLDropoutHost& host) {
  if (KLGetProfileInt("Debug", "DropOut", -1) == -1) return nullptr;
  // Stored before the thread exists, since Describe reads it there.
  gSymbols.store(KLSymUsableLoader());
  auto* start = new WatchdogStart{host};
  // Created suspended so that its priority is set before it runs.
  HANDLE thread = CreateThread(nullptr, 30000, WatchdogMain, start, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    // No thread took the record over, so it is freed here.
    delete start;
    return nullptr;
  }
  (void)SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
  (void)ResumeThread(thread);
  // The caller owns the handle and has to close it.
  return thread;
}
