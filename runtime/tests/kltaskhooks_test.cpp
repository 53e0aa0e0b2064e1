/*
 * Checks the task layer first with its built-in behaviour, where a program runs as one main line,
 * and then with a table of hooks installed by the test. The hook table is shared by the whole
 * process, so the test that replaces it resets it before ending. The counter of transport wakes is
 * tested on its own.
 */
#include "runtime/kltaskhooks.h"

#include <gtest/gtest.h>

#include "runtime/klsys.h"
#include "testing/manual_clock.h"

namespace {

TEST(KLTaskHooks, ClientBehavesAsASingleMainLine) {
  vell::testing::ScopedManualClock clock;
  clock.AdvanceTicks(50);
  KLTaskYield();
  KLTaskSleep(600, 0);  // returns at once: the clock has not moved
  EXPECT_EQ(KLTickCount(), 50u);
  EXPECT_EQ(KLTaskCurrent(), 0u);
  EXPECT_EQ(KLTaskPrevious(), 0u);
  // Both start at 1, so the 0 found in frame afterwards must have been written by the failing
  // call.
  uintptr_t frame = 1, stack = 1;
  EXPECT_FALSE(KLTaskSavedContext(3, &frame, &stack));
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(KLTaskStartWorkers(1), 1u);
  EXPECT_EQ(KLTaskWorkersRunning(), 0u);

  uint32_t word = 7;
  EXPECT_EQ(KLFetchAndIncrement(&word), 7u);
  EXPECT_EQ(word, 8u);
  EXPECT_EQ(KLFetchAndDecrement(&word), 8u);
  EXPECT_EQ(word, 7u);
  int32_t busy = 0;
  // The value before the change is returned: 0, 1, then 2 on the way down, which leaves 1.
  EXPECT_EQ(KLTaskLockedIncrement(&busy), 0);
  EXPECT_EQ(KLTaskLockedIncrement(&busy), 1);
  EXPECT_EQ(KLTaskLockedDecrement(&busy), 2);
  EXPECT_EQ(busy, 1);
}

uint32_t gYields = 0;
void CountYield() { ++gYields; }
uint32_t TaskSeven() { return 7; }
uint32_t gDumped = 0;
void RecordDump(uint32_t task, uint32_t) { gDumped = task; }

TEST(KLTaskHooks, AKernelReplacesWhatItRegisters) {
  gYields = 0;
  gDumped = 0;
  // Value-initialised, so the entries not set below are null and fall back to the defaults.
  KLTaskHooks kernel{};
  kernel.yield = CountYield;
  kernel.current = TaskSeven;
  kernel.previous = TaskSeven;
  kernel.dump = RecordDump;
  KLSetTaskHooks(kernel);
  KLTaskYield();
  KLTaskYield();
  EXPECT_EQ(gYields, 2u);
  EXPECT_EQ(KLTaskCurrent(), 7u);
  EXPECT_EQ(KLTaskPrevious(), 7u);
  KLTaskDump(KLTaskPrevious(), 1);
  EXPECT_EQ(gDumped, 7u);
  // Entries it left empty keep the client's behaviour.
  EXPECT_EQ(KLGetTaskHooks().sleep, KLDefaultTaskHooks().sleep);
  EXPECT_EQ(KLTaskStartWorkers(1), 1u);

  KLResetTaskHooks();
  KLTaskYield();
  EXPECT_EQ(gYields, 2u);
  EXPECT_EQ(KLTaskCurrent(), 0u);
}

TEST(KLTaskHooks, TransportWakeCounter) {
  EXPECT_EQ(KLTransportWakeCount(), 0u);
  EXPECT_EQ(KLRaiseTransportWake(), 1u);
  EXPECT_EQ(KLRaiseTransportWake(), 2u);
  EXPECT_EQ(KLTransportWakeCount(), 2u);
  // Returns the count it cleared: 2, then 0.
  EXPECT_EQ(KLResetTransportWake(), 2u);
  EXPECT_EQ(KLTransportWakeCount(), 0u);
  EXPECT_EQ(KLResetTransportWake(), 0u);
}

}  // namespace
