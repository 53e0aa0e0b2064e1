// Tick snapshots, the cached date, CKLTimer and unsigned 64-bit arithmetic.
#include "runtime/kltimer.h"

#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"

namespace {

// Plain process-wide words, used from the thread that drives the program.
uint32_t gTickSnapshot = 0;
KLSeconds gCachedDate = 0;
uint32_t gCachedDateSnapshot = 0;

}  // namespace

// Every timer reading passes through here, so even a const query such as Expired moves the
// snapshot that KLGetCachedDateTime compares against.
uint32_t KLSnapTickCount(uint32_t refresh) {
  gTickSnapshot = KLGetTaskHooks().tickCount(refresh);
  return gTickSnapshot;
}

// Both conversions round down, so a round trip can lose a tick: 100 ticks give 1666, and 1666
// gives back 99. The product wraps from 42949673 ticks on.
uint32_t KLTicksToMs(uint32_t ticks) { return ticks * 100u / 6u; }
uint32_t KLMsToTicks(uint32_t ms) { return ms * 6u / 100u; }

// The flag is the inverse of refresh: nonzero allows the cached tick, 0 forces a fresh one.
uint32_t KLTimerNow(uint32_t cachedTickFlag) { return KLTicksToMs(KLSnapTickCount(cachedTickFlag == 0 ? 1 : 0)); }
uint32_t KLTimerNowTicks(uint32_t cachedTickFlag) { return KLSnapTickCount(cachedTickFlag == 0 ? 1 : 0); }

KLSeconds KLGetCachedDateTime(KLSeconds* seconds) {
  if (gTickSnapshot == 0) gTickSnapshot = KLTickCount();
  // The unsigned difference also covers a tick count that went back to 0: the small new value
  // minus the large old one is huge, so the date is read again.
  if (gTickSnapshot - gCachedDateSnapshot > 60) {
    (void)KLGetDateTime(&gCachedDate);
    gCachedDateSnapshot = gTickSnapshot;
  }
  if (seconds) *seconds = gCachedDate;
  return gCachedDate;
}

// A start and period both 0 are the mark by which Expired knows a fresh timer. cachedTick_ must be
// set before the body reads the time with it.
CKLTimer::CKLTimer()
    : reference_(0), periodStart_(0), period_(0), periodUnit_(0), cachedTick_(1) {
  reference_ = KLTimerNow(cachedTick_);
}

void CKLTimer::CKLTimerPeriod(uint32_t periodTicks, uint32_t cachedTickFlag) {
  // The clamp keeps ticks x 100 within 32 bits: the largest period converts to 596523233, well
  // below the 2^31 limit in Expired.
  if (periodTicks > kMaxPeriodTicks) periodTicks = kMaxPeriodTicks;
  cachedTick_ = cachedTickFlag;
  periodUnit_ = 1;
  period_ = KLTicksToMs(periodTicks);
  reference_ = KLTimerNow(0);
  periodStart_ = reference_;
}

void CKLTimer::Start(uint32_t periodTicks) {
  periodStart_ = KLTimerNow(0);
  period_ = KLTicksToMs(periodTicks);
  periodUnit_ = 1;
}

// A period equal to kNever is the stopped state, so passing 0xFFFFFFFF here gives a timer that
// does not expire.
void CKLTimer::StartMs(uint32_t periodMs) {
  periodStart_ = KLTimerNow(0);
  period_ = periodMs;
  periodUnit_ = 0;
}

void CKLTimer::Stop() {
  periodStart_ = KLTimerNow(cachedTick_);
  period_ = kNever;
  periodUnit_ = 0;
}

bool CKLTimer::Expired() const {
  if (period_ == kNever) return false;
  if (periodStart_ == 0 && period_ == 0) return true;
  // If the clock falls from 1000 to 10, the unsigned difference is 2^32 - 990, which the next test
  // takes as expired.
  uint32_t d = KLTimerNow(cachedTick_) - periodStart_;
  if (d >= 0x80000000u) return true;
  // Strictly greater: a timer expires only after its period has been passed, not on reaching it.
  return d > period_;
}

void CKLTimer::Restart() { reference_ = KLTimerNow(cachedTick_); }

uint32_t CKLTimer::Elapsed() const { return KLMsToTicks(KLTimerNow(cachedTick_) - reference_); }

uint32_t CKLTimer::ElapsedMs() const { return KLTimerNow(cachedTick_) - reference_; }

// ---- Unsigned 64-bit arithmetic ----

namespace {

uint64_t Join(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

uint64_t KLU64Add(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
  return KLU64AddCarry(aLow, aHigh, bLow, bHigh, nullptr);
}

uint64_t KLU64AddCarry(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh, uint16_t* carry) {
  uint32_t in = carry ? (*carry ? 1u : 0u) : 0u;
  uint32_t low = aLow + bLow + in;
  uint32_t lowCarry = (low < aLow || low < bLow) ? 1u : 0u;
  uint32_t high = aHigh + bHigh + lowCarry;
  if (carry) *carry = (high < aHigh || high < bHigh) ? 1 : 0;
  return Join(low, high);
}

uint64_t KLU64Negate(uint32_t low, uint32_t high) { return 0 - Join(low, high); }

uint64_t KLU64Subtract(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh) {
  // Adds the two's complement, so a smaller a wraps modulo 2^64: 3 - 5 gives 0xFFFFFFFFFFFFFFFE.
  uint64_t nb = KLU64Negate(bLow, bHigh);
  return KLU64Add(aLow, aHigh, static_cast<uint32_t>(nb), static_cast<uint32_t>(nb >> 32));
}

uint64_t KLU64Multiply32x64(uint32_t m, uint32_t aLow, uint32_t aHigh) {
  uint64_t a = Join(aLow, aHigh);
  uint64_t sum = 0;
  // Shift and add: for m = 5 the set bits add a and 4a. Bits shifted past 64 are lost.
  for (; m != 0; m >>= 1, a <<= 1) {
    if (m & 1) sum += a;
  }
  return sum;
}

uint64_t KLU64Multiply32x32(uint32_t a, uint32_t b) { return KLU64Multiply32x64(a, b, 0); }

uint64_t KLU64MultiplyShift(uint32_t aLow, uint32_t aHigh, uint32_t bLow, uint32_t bHigh, uint32_t shift) {
  // Only the low five bits count, so a shift of 32 acts as 0.
  shift &= 31;
  // Partial products of the halves.
  uint64_t ll = KLU64Multiply32x32(aLow, bLow);
  uint64_t lh = KLU64Multiply32x32(aLow, bHigh);
  uint64_t hl = KLU64Multiply32x32(aHigh, bLow);
  uint64_t hh = KLU64Multiply32x32(aHigh, bHigh);
  // Middle column; what it carries past 32 bits goes into the high half.
  uint64_t mid = (ll >> 32) + static_cast<uint32_t>(lh) + static_cast<uint32_t>(hl);
  // The low 32 bits of ll are dropped because no other product reaches that column, so they cannot
  // carry. mid sums three 32-bit values and cannot overflow.
  uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return high >> shift;
}

uint32_t KLU64Divide(uint32_t aLow, uint32_t aHigh, uint32_t d) {
  // A high half of d or more means a quotient of at least 2^32; this test also keeps the division
  // away from 0.
  if (d == 0 || aHigh >= d) return 0xFFFFFFFFu;
  uint64_t a = Join(aLow, aHigh);
  uint64_t q = a / d;
  uint64_t r = a % d;
  if (r >= d - r) ++q;  // halves round up
  // Rounding can still push past 32 bits: 0x1FFFFFFFF / 2 gives 0xFFFFFFFF remainder 1, rounds up
  // to 2^32 and is held at 0xFFFFFFFF.
  return q > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(q);
}
