/*
 * Keeps one process-wide clock pointer that starts at a real clock built on std::chrono and can be
 * swapped atomically for another.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vell::platform {
namespace {

class RealClock final : public ClockSource {
 public:
  uint64_t MonotonicMillis() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  int64_t UtcMicros() override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  }
  void SleepMillis(uint32_t millis) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  }
};

RealClock gRealClock;
std::atomic<ClockSource*> gClock{&gRealClock};

}  // namespace

ClockSource& Clock() { return *gClock.load(std::memory_order_acquire); }

ClockSource* SetClock(ClockSource* clock) {
  // Null is replaced by the real clock, so the stored pointer is never null and Clock() needs no
  // check. An installed clock must outlive its use, because only its address is kept.
  return gClock.exchange(clock ? clock : &gRealClock, std::memory_order_acq_rel);
}

// 2026-01-01 00:00:00 UTC
ManualClock::ManualClock() : millis_(0), utc_micros_(1767225600LL * 1000000) {}

}  // namespace vell::platform
