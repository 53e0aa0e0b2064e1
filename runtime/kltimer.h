// Tick snapshots, the cached date, tick-count timers and the unsigned 64-bit arithmetic the
// date conversions rest on.
//
// Timers count "timer milliseconds": a tick t (16 ms, KLTickCount) is t x 100 / 6 in
// unsigned 32-bit arithmetic, so the value falls back towards 0 each time t x 100 wraps and
// whenever the tick count itself wraps. A running timer meets such a fall at its next reading
// and counts as expired rather than stretching its period.
#pragma once

#include <cstdint>

#include "runtime/kldate.h"

// Reads the tick count and keeps it as the process's tick snapshot. `refresh` 0 lets a
// program with a task kernel answer with the tick of its current loop pass (through the task
// hooks); otherwise, and always in the client, the tick is read afresh.
uint32_t KLSnapTickCount(uint32_t refresh);
// KLTicksToMs(KLSnapTickCount(cachedTickFlag == 0 ? 1 : 0)): the current time of every timer
// reading.
uint32_t KLTimerNow(uint32_t cachedTickFlag);
// The snapshot without conversion (nothing calls it; kept for the task interface).
uint32_t KLTimerNowTicks(uint32_t cachedTickFlag);
uint32_t KLTicksToMs(uint32_t ticks);  // ticks x 100 / 6, 32-bit
uint32_t KLMsToTicks(uint32_t ms);     // ms x 6 / 100, 32-bit

// The current date (KLGetDateTime), read again only once the tick snapshot has moved more
// than 60 ticks past the snapshot of the last reading; it never takes a snapshot itself
// except the very first. Stored through `seconds` when it is not null.
KLSeconds KLGetCachedDateTime(KLSeconds* seconds);

// A tick-count timer: a plain value of five 32-bit fields, held by its user.
class CKLTimer {
 public:
  static constexpr uint32_t kNever = 0xFFFFFFFFu;
  static constexpr uint32_t kMaxPeriodTicks = 35791394u;

  // Expired at once; measures elapsed time from now.
  CKLTimer();
  // Running with `periodTicks` (clamped to kMaxPeriodTicks); the flag lets readings use the
  // cached tick of a task kernel.
  CKLTimer(uint32_t periodTicks, uint32_t cachedTickFlag) { CKLTimerPeriod(periodTicks, cachedTickFlag); }

  void CKLTimerPeriod(uint32_t periodTicks, uint32_t cachedTickFlag);
  // Starts a period in ticks (not clamped) / in timer milliseconds; the reference stays.
  void Start(uint32_t periodTicks);
  void StartMs(uint32_t periodMs);
  // Never expires until started again.
  void Stop();
  // Stopped: false. Fresh from the default constructor: true. Otherwise true once the time
  // since the period start exceeds the period, or when it seems to have run backwards or
  // jumped by 2^31 timer milliseconds or more.
  bool Expired() const;
  // Moves the start of elapsed-time measurement to now.
  void Restart();
  uint32_t Elapsed() const;    // ticks since the reference
  uint32_t ElapsedMs() const;  // timer milliseconds since the reference

  uint32_t reference() const { return reference_; }
  uint32_t periodStart() const { return periodStart_; }
  uint32_t period() const { return period_; }
  uint32_t periodUnit() const { return periodUnit_; }
  uint32_t cachedTickFlag() const { return cachedTick_; }

 private:
  uint32_t reference_;
  uint32_t periodStart_;
  uint32_t period_;
  uint32_t periodUnit_;
  uint32_t cachedTick_;
};
static_assert(sizeof(CKLTimer) == 20);

// ---- Unsigned 64-bit arithmetic on (low, high) halves ----

uint64_t KLU64Add(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
// a + b + *carry; *carry becomes 1 when the sum overflowed 64 bits, else 0. With a null
// carry nothing goes in or out.
uint64_t KLU64AddCarry(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh, uint16_t* carry);
uint64_t KLU64Negate(uint32_t low, uint32_t high);
uint64_t KLU64Subtract(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh);
uint64_t KLU64Multiply32x64(uint32_t m, uint32_t aLow, uint32_t aHigh);
uint64_t KLU64Multiply32x32(uint32_t a, uint32_t b);
// (a x b) >> (64 + shift) of the 128-bit product, shift 0-31.
uint64_t KLU64MultiplyShift(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh, uint32_t shift);
// a / d rounded to nearest, halves up; 0xFFFFFFFF when d is 0 or the quotient would not fit
// 32 bits (the high half is not below d).
uint32_t KLU64Divide(uint32_t aLow, uint32_t aHigh, uint32_t d);

inline constexpr uint64_t kKLSecondsFromFileTimeFactor = 15474250491067253437ull;  // ceil(2^87 / 10^7)
inline constexpr uint32_t kKLSecondsFromFileTimeShift = 23;
