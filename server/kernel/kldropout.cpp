// The dropout watch: comparing samples, keeping the time a task stood still, the report.
#include "server/kernel/kldropout.h"

#include <cstdio>

namespace {

bool InTaskLoop(uintptr_t address, uintptr_t loopStart) {
  return loopStart != 0 && address >= loopStart && address - loopStart < 256;
}

}  // namespace

bool KLDropoutSamplesMatch(const KLTaskSnapshot& first, const KLTaskSnapshot& second, const KLDropoutRules& rules) {
  if (first.task != second.task) return false;
  uint32_t matches = 0;
  uint32_t diffs = 0;
  const uint32_t count = first.frameCount < kKLCollectMax ? first.frameCount : kKLCollectMax;
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t address = first.frames[i].address;
    if (InTaskLoop(address, rules.loopStart)) return false;
    if (i == 0) continue;  // the innermost frame moves within any loop
    if (i < second.frameCount && second.frames[i].address == address) {
      ++matches;
    } else if (++diffs > rules.maxDiffs && rules.maxDiffs != 0) {
      return false;
    }
  }
  return rules.minMatches == 0 || matches >= rules.minMatches;
}

void KLDropoutWatch::Prime(bool taken) {
  if (taken) slot_ ^= 1;
}

bool KLDropoutWatch::Observe(bool taken, uint32_t periodMs, uint32_t thresholdMs) {
  if (!taken) {
    stillMs_ = 0;
    return false;
  }
  const KLTaskSnapshot& before = samples_[slot_ ^ 1];
  bool report = false;
  if (!KLDropoutSamplesMatch(before, samples_[slot_], rules_)) {
    stillMs_ = 0;
  } else {
    stillMs_ += periodMs;
    if (stillMs_ >= thresholdMs) {
      report = true;
      stillMs_ = 0;
    }
  }
  slot_ ^= 1;
  return report;
}

void KLDropoutReport(const KLTaskSnapshot& sample, const char* taskName, KLDropoutDescribe describe,
                     void (*context)(), void (*out)(const char* line)) {
  static const char kRule[] = "_____________________________\n";
  char line[300];
  out(kRule);
  out("***** Dropout detected. *****\n");
  const uint32_t count = sample.frameCount < kKLCollectMax ? sample.frameCount : kKLCollectMax;
  for (uint32_t i = 0; i < count; ++i) {
    const uintptr_t address = sample.frames[i].address;
    const char* symbol = describe ? describe(address) : nullptr;
    char hex[24];
    if (!symbol) {
      std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(address));
      symbol = hex;
    }
    std::snprintf(line, sizeof line, i == 0 ? "Traceback is %s\n" : " called from %s\n", symbol);
    out(line);
  }
  if (context) context();
  std::snprintf(line, sizeof line, "Current server task: %s\n", taskName ? taskName : "");
  out(line);
  out(kRule);
}
