// The clock behind every tick count and date of the system.
//
// Programs read the real clock; tests install a ManualClock and move it by hand, so
// timeouts and tick wraps are tested without sleeping.
#pragma once

#include <cstdint>

namespace vell::platform {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Milliseconds from an arbitrary start; the system tick count is its low 32 bits.
  virtual uint64_t MonotonicMillis() = 0;
  // Microseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t UtcMicros() = 0;
  // Called by waits that would block for `millis` (Sleep and the like). The real clock
  // sleeps; a manual clock advances itself instead, so tests never wait.
  virtual void SleepMillis(uint32_t millis) = 0;
};

// The clock in use: the real one unless a test installed another.
ClockSource& Clock();

// Installs `clock` (not owned; nullptr restores the real clock). Returns the previous one.
ClockSource* SetClock(ClockSource* clock);

// A clock that only moves when told to. Both readings advance together.
class ManualClock final : public ClockSource {
 public:
  // Defaults: tick count 0, wall clock 2026-01-01 00:00:00 UTC.
  ManualClock();
  uint64_t MonotonicMillis() override { return millis_; }
  int64_t UtcMicros() override { return utc_micros_; }
  void SleepMillis(uint32_t millis) override { Advance(millis); }

  void Advance(uint64_t millis) {
    millis_ += millis;
    utc_micros_ += static_cast<int64_t>(millis) * 1000;
  }
  void SetMillis(uint64_t millis) { millis_ = millis; }
  // Puts the 32-bit millisecond count `before` milliseconds short of its wrap.
  void SetMillisBeforeWrap(uint32_t before) { millis_ = 0x100000000ULL - before; }
  void SetUtcMicros(int64_t micros) { utc_micros_ = micros; }
  void SetUtcSeconds(int64_t seconds) { utc_micros_ = seconds * 1000000; }

 private:
  uint64_t millis_;
  int64_t utc_micros_;
};

}  // namespace vell::platform
