// Installs a ManualClock for the life of the object: ticks and dates move only when the
// test says so.
#pragma once

#include "platform/clock.h"

namespace vell::testing {

class ScopedManualClock {
 public:
  ScopedManualClock() : previous_(platform::SetClock(&clock_)) {}
  ~ScopedManualClock() { platform::SetClock(previous_); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  platform::ManualClock& clock() { return clock_; }
  platform::ManualClock* operator->() { return &clock_; }
  // Advances by a number of 16 ms ticks.
  void AdvanceTicks(uint32_t ticks) { clock_.Advance(static_cast<uint64_t>(ticks) * 16); }

 private:
  platform::ManualClock clock_;
  platform::ClockSource* previous_;
};

}  // namespace vell::testing
