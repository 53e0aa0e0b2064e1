/*
 * Checks timers, the cached date and the 64-bit arithmetic helpers. Timers compare readings in
 * timer milliseconds derived from a 32-bit tick count, so the tests move a manual clock and then
 * ask whether the period has ended. The tests near the wrap points install their own tick source
 * through the task hooks, since that lets them set the count directly. The arithmetic tests work
 * on 64-bit values passed as 32-bit halves.
 */
#include "runtime/kltimer.h"

#include <gtest/gtest.h>

#include "platform/timezone.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::ScopedManualClock;

TEST(CKLTimer, DefaultTimerIsExpiredAndMeasuresFromConstruction) {
  ScopedManualClock clock;
  clock.AdvanceTicks(7);
  CKLTimer timer;
  EXPECT_TRUE(timer.Expired());
  clock.AdvanceTicks(30);
  EXPECT_EQ(timer.Elapsed(), 30u);
  // A tick counts as 100/6 timer milliseconds, rounded down: 37 ticks give 616 and 7 give 116, so
  // 500 have passed.
  EXPECT_EQ(timer.ElapsedMs(), KLTicksToMs(37) - KLTicksToMs(7));
  timer.Restart();
  EXPECT_EQ(timer.Elapsed(), 0u);
  EXPECT_TRUE(timer.Expired());
}

TEST(CKLTimer, PeriodEndsOneTickAfterItsLength) {
  ScopedManualClock clock;
  CKLTimer timer;
  // 300 ticks are 5000 timer milliseconds, and the timer expires once more than that has passed:
  // 301 ticks give 5016.
  timer.Start(300);
  EXPECT_FALSE(timer.Expired());
  clock.AdvanceTicks(300);
  EXPECT_FALSE(timer.Expired());
  clock.AdvanceTicks(1);
  EXPECT_TRUE(timer.Expired());
  clock.AdvanceTicks(1000);
  EXPECT_TRUE(timer.Expired());  // stays expired until started again

  // A zero period still needs the clock to reach the next tick.
  timer.Start(0);
  clock->Advance(15);  // still the same 16 ms tick
  EXPECT_FALSE(timer.Expired());
  clock->Advance(1);
  EXPECT_TRUE(timer.Expired());

  timer.StartMs(1000);  // 1000 timer milliseconds: 60 ticks
  clock.AdvanceTicks(60);
  EXPECT_FALSE(timer.Expired());
  clock.AdvanceTicks(1);
  EXPECT_TRUE(timer.Expired());
  EXPECT_EQ(timer.periodUnit(), 0u);
}

TEST(CKLTimer, StoppedTimerNeverExpires) {
  ScopedManualClock clock;
  CKLTimer timer(10, 0);
  timer.Stop();
  // Far beyond the period of 10, even after ticks x 100 has wrapped twice on the way.
  clock.AdvanceTicks(100000000);
  EXPECT_FALSE(timer.Expired());
  timer.Start(5);
  EXPECT_FALSE(timer.Expired());
  clock.AdvanceTicks(6);
  EXPECT_TRUE(timer.Expired());
}

TEST(CKLTimer, ConstructorClampsItsPeriodButStartDoesNot) {
  ScopedManualClock clock;
  CKLTimer clamped(40000000, 0);
  // This equals 35,791,394 ticks x 100 / 6, rounded down. Start, further on, takes the 40,000,000
  // ticks in full and gets 666666666.
  EXPECT_EQ(clamped.period(), 596523233u);
  EXPECT_EQ(clamped.periodUnit(), 1u);
  EXPECT_EQ(clamped.reference(), clamped.periodStart());
  clamped.Start(40000000);
  EXPECT_EQ(clamped.period(), 666666666u);
}

TEST(CKLTimer, ClockRunningBackwardsEndsThePeriod) {
  ScopedManualClock clock;
  clock->SetMillis(16 * 1000);
  CKLTimer timer(600, 0);
  // The clock falls from tick 1000 to 990, which is before the period's start.
  clock->SetMillis(16 * 990);
  EXPECT_TRUE(timer.Expired());
}

// A tick source the test sets, installed through the task hooks.
uint32_t gFakeTick = 0;
uint32_t gLastRefresh = 99;
uint32_t FakeTick(uint32_t refresh) {
  gLastRefresh = refresh;
  return gFakeTick;
}

// Replaces the tick source for the whole process while a test runs. TearDown must put the default
// back, or later tests would read gFakeTick instead of the clock.
class FakeTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KLTaskHooks hooks{};
    hooks.tickCount = FakeTick;
    KLSetTaskHooks(hooks);
  }
  void TearDown() override { KLResetTaskHooks(); }
};

TEST_F(FakeTickTest, TimersAcrossTheTickWraps) {
  // The 32-bit tick count wraps: the timer-millisecond value falls back, and a running
  // timer counts as expired at its next reading rather than waiting 2^31 more.
  gFakeTick = 0xFFFFFF00u;
  CKLTimer timer(1000, 0);
  gFakeTick = 0xFFFFFFFFu;
  EXPECT_FALSE(timer.Expired());
  // In 32-bit arithmetic the start reads 715823616 timer milliseconds and tick 0x10 reads 266; a
  // reading below the start ends the period.
  gFakeTick = 0x10;
  EXPECT_TRUE(timer.Expired());

  // ticks x 100 wraps every 42,949,673 ticks, with the same effect.
  gFakeTick = 42949600;
  timer.Start(300);
  gFakeTick = 42949672;
  EXPECT_FALSE(timer.Expired());
  // 42949700 x 100 leaves 2704 after the wrap, which is 450 timer milliseconds against a start of
  // 715826666. The period ends after 100 of its 300 ticks.
  gFakeTick = 42949700;
  EXPECT_TRUE(timer.Expired());

  // Right after the fall, timers behave normally again.
  timer.Start(300);
  // The start is now 450 and this tick reads 5450, exactly the 5000 of the period; the next tick
  // reads 5467 and passes it.
  gFakeTick = 42949700 + 300;
  EXPECT_FALSE(timer.Expired());
  gFakeTick += 1;
  EXPECT_TRUE(timer.Expired());
}

TEST_F(FakeTickTest, CachedTickFlagAsksTheKernelForItsPassTick) {
  gFakeTick = 500;
  // The flag is inverted on its way to the hook: 0 arrives as refresh 1, and 1 arrives as refresh
  // 0.
  EXPECT_EQ(KLTimerNow(0), KLTicksToMs(500));
  EXPECT_EQ(gLastRefresh, 1u);
  EXPECT_EQ(KLTimerNow(1), KLTicksToMs(500));
  EXPECT_EQ(gLastRefresh, 0u);
  EXPECT_EQ(KLTimerNowTicks(1), 500u);
  EXPECT_EQ(KLSnapTickCount(1), 500u);
}

TEST(KLGetCachedDateTime, MovesOnlyWithSnapshots) {
  ScopedManualClock clock;
  vell::platform::SetTimeZone(vell::platform::UtcZone());
  clock.AdvanceTicks(100);
  (void)KLSnapTickCount(1);
  KLSeconds first = 0;
  KLSeconds now;
  EXPECT_EQ(KLGetCachedDateTime(&first), KLGetDateTime(&now));
  EXPECT_EQ(first, now);

  clock->Advance(10000);  // ten seconds, but no snapshot
  EXPECT_EQ(KLGetCachedDateTime(nullptr), first);
  clock.AdvanceTicks(1);
  (void)KLSnapTickCount(1);  // 626 ticks after the reading
  EXPECT_EQ(KLGetCachedDateTime(nullptr), KLGetDateTime(nullptr));
  KLSeconds second = KLGetCachedDateTime(nullptr);
  EXPECT_GT(second, first);

  clock.AdvanceTicks(60);
  (void)KLSnapTickCount(1);
  EXPECT_EQ(KLGetCachedDateTime(nullptr), second);  // exactly 60 ticks: not re-read
  // A snapshot reads the date again once more than 60 ticks have passed since the last reading. 61
  // ticks of 16 ms are 976 ms, enough at this point to reach the next second.
  clock.AdvanceTicks(1);
  (void)KLSnapTickCount(1);
  EXPECT_EQ(KLGetCachedDateTime(nullptr), second + 1);
  vell::platform::UseHostTimeZone();
}

TEST(KLU64, AddSubtractNegate) {
  // Operands are passed low half first, then high half.
  EXPECT_EQ(KLU64Add(0xFFFFFFFFu, 0, 1, 0), 0x100000000ull);
  EXPECT_EQ(KLU64Add(0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0), 1ull);  // wraps modulo 2^64
  uint16_t carry = 0;
  EXPECT_EQ(KLU64AddCarry(0, 0xFFFFFFFFu, 0, 1, &carry), 0ull);
  EXPECT_EQ(carry, 1);
  carry = 0;
  EXPECT_EQ(KLU64AddCarry(5, 1, 7, 2, &carry), 0x30000000Cull);
  EXPECT_EQ(carry, 0);
  EXPECT_EQ(KLU64Negate(1, 0), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(KLU64Negate(0, 0), 0ull);
  EXPECT_EQ(KLU64Subtract(0, 1, 1, 0), 0xFFFFFFFFull);
  EXPECT_EQ(KLU64Subtract(0, 0, 1, 0), 0xFFFFFFFFFFFFFFFFull);
}

TEST(KLU64, MultiplyAndDivide) {
  EXPECT_EQ(KLU64Multiply32x32(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFE00000001ull);
  EXPECT_EQ(KLU64Multiply32x64(10000000u, 0xFFFFFFFFu, 0), 0xFFFFFFFFull * 10000000u);
  EXPECT_EQ(KLU64Multiply32x64(3, 0, 0x80000000u), 0x8000000000000000ull);  // wraps
  EXPECT_EQ(KLU64MultiplyShift(0, 1, 0, 1, 0), 1ull);  // 2^32 x 2^32 >> 64
  // (2^64 - 1) squared is 2^128 - 2^65 + 1. Dropping the low 64 bits leaves 2^64 - 2, and a
  // further shift by 31 leaves 2^33 - 1.
  EXPECT_EQ(KLU64MultiplyShift(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(KLU64MultiplyShift(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 31), 0x1FFFFFFFFull);

  EXPECT_EQ(KLU64Divide(10, 0, 4), 3u);  // 2.5 rounds up
  EXPECT_EQ(KLU64Divide(9, 0, 4), 2u);   // 2.25 rounds down
  EXPECT_EQ(KLU64Divide(0, 1, 2), 0x80000000u);
  // A zero divisor gives the largest 32-bit value, as does a quotient that needs more than 32
  // bits.
  EXPECT_EQ(KLU64Divide(5, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(KLU64Divide(0, 3, 3), 0xFFFFFFFFu);  // quotient would not fit
}

TEST(KLU64, MultiplyShiftTurnsFileTimeUnitsIntoWholeSeconds) {
  auto seconds = [](uint64_t units) {
    return KLU64MultiplyShift(static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32),
                              static_cast<uint32_t>(kKLSecondsFromFileTimeFactor),
                              static_cast<uint32_t>(kKLSecondsFromFileTimeFactor >> 32), kKLSecondsFromFileTimeShift);
  };
  // Steps of 21,474 plus 0 to 7 sample about 200,000 seconds across the 32-bit range. The first
  // and the last of the 10,000,000 units in a second must both give k, so the factor may round
  // neither up nor down by one.
  for (uint64_t k = 0; k <= 0xFFFFFFFFull; k += 0xFFFFFFFFull / 200003 + (k & 7)) {
    ASSERT_EQ(seconds(k * 10000000), k);
    ASSERT_EQ(seconds(k * 10000000 + 9999999), k);
  }
  EXPECT_EQ(seconds(0xFFFFFFFFull * 10000000), 0xFFFFFFFFull);
  // 2^32 seconds must show up in the upper half, so the result is not cut to 32 bits.
  EXPECT_EQ(seconds(0x100000000ull * 10000000) >> 32, 1ull);
}

}  // namespace
