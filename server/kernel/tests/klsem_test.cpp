// Semaphores handed between tasks, their checks and refusals, critical regions and the locked
// words.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/synch.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/kernel/tests/kltask_fixture.h"

using ::testing::ElementsAre;
using vell::testing::KernelModeTest;
using vell::testing::KernelTest;

namespace {

// A suite name of its own lets this file instantiate its fiber and private-stack runs separately
// from the KernelModeTest suite in kltask_test.cpp.
class SemaphoreModeTest : public KernelModeTest {};

constexpr uint32_t kStack = 32768;

KLSemaphore gSema = 0;
std::vector<std::string> gLog;
// Task routines are plain functions that receive only their record, so handle and log have to be
// globals; clearing them keeps one case's entries out of the next case's ElementsAre.
const vell::testing::CaseStateReset kReset([] { gSema = 0; gLog.clear(); });

// Task parameter 0 gives "A", 1 gives "B", so log entries follow the numbers passed to
// KLTaskCreate.
std::string Letter(const KLTaskRec* t) { return std::string(1, static_cast<char>('A' + t->parameter)); }

// The result of the query is ignored: a count of 0 can mean an empty semaphore or a refused
// handle, so use this only on a live one.
int32_t Count(KLSemaphore s) {
  int32_t count = 0;
  KLTaskSemaphoreInfo(s, &count, nullptr, nullptr);
  return count;
}

uint32_t Owner(KLSemaphore s) {
  uint32_t owner = 0;
  KLTaskSemaphoreInfo(s, nullptr, nullptr, &owner);
  return owner;
}

void HoldsThenReleases(KLTaskRec* t) {
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 1);
  EXPECT_EQ(Count(gSema), 0);
  gLog.push_back(Letter(t) + " holds");
  // The first yield lets B ask and block. The second offers another turn while the unit is still
  // held, and "B holds" must not appear before the release.
  KLTaskYield();
  KLTaskYield();
  gLog.push_back(Letter(t) + " releases");
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1);
}

void WaitsForIt(KLTaskRec* t) {
  gLog.push_back(Letter(t) + " asks");
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 1);
  gLog.push_back(Letter(t) + " holds");
  // The release made the waiter the owner and left no free unit: the count is still 0 when B
  // resumes.
  EXPECT_EQ(Owner(gSema), t->id);
  EXPECT_EQ(Count(gSema), 0);
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1);
}

TEST_P(SemaphoreModeTest, ASemaphoreOfOnePassesFromTaskToTask) {
  StartKernel();
  gSema = KLTaskNewSemaphore(1);
  ASSERT_NE(gSema, 0u);
  ASSERT_NE(KLTaskCreate(kStack, HoldsThenReleases, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, WaitsForIt, 1), 0u);
  // Switching is off until Run, so the tasks created above start here, in creation order. Run
  // returns once the last has ended, which lets the checks below read final values.
  Run();
  EXPECT_THAT(gLog, ElementsAre("A holds", "B asks", "A releases", "B holds"));
  EXPECT_EQ(Count(gSema), 1);
}

// Bool() yields false for private stacks and true for fibers, and ModeName turns these into the
// test name suffixes.
INSTANTIATE_TEST_SUITE_P(Modes, SemaphoreModeTest, ::testing::Bool(), vell::testing::ModeName);

// Waiters asking 5, 2 and 1 in that order; a release to a count of 3 serves the first that fit.
void Asks(KLTaskRec* t) {
  EXPECT_EQ(KLTaskGetSemaphore(gSema, static_cast<int32_t>(t->parameter)), 1);
  gLog.push_back("got " + std::to_string(t->parameter));
}

void Releases3(KLTaskRec*) {
  KLTaskYield();
  gLog.push_back("release");
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 3), 1);
  // The units are taken for the waiters within the release itself: the count is already 0 although
  // neither waiter has run yet.
  EXPECT_EQ(Count(gSema), 0);
  // Gives the two served tasks their turn to log before the second release.
  KLTaskYield();
  gLog.push_back("release");
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 5), 1);
}

TEST_F(KernelTest, AReleaseServesWaitersFirstFitInTheOrderTheyWaited) {
  StartKernel();
  gSema = KLTaskNewSemaphore(0);
  for (uintptr_t units : {5, 2, 1}) ASSERT_NE(KLTaskCreate(kStack, Asks, units), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Releases3, 0), 0u);
  Run();
  // With 3 units, the request for 5 does not fit and is passed over, 2 fits and leaves 1, then 1
  // fits and leaves 0. The second release brings 5 units, which serve the task that has waited
  // longest.
  EXPECT_THAT(gLog, ElementsAre("release", "got 2", "got 1", "release", "got 5"));
  EXPECT_EQ(Count(gSema), 0);
}

void OwnerAsksAgain(KLTaskRec* t) {
  KLTaskSetSemaphoreChecks(1);
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 1);
  // Owner asking again: taken at once (no self-deadlock), overdrawn.
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 1);
  // One unit minus two takes gives -1; a negative count records how far the semaphore is
  // overdrawn.
  EXPECT_EQ(Count(gSema), -1);
  EXPECT_EQ(Owner(gSema), t->id);
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1);
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1);
  // One more than was taken: counted above the limit.
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1);
  // Three releases from -1 give 2, one above the limit of 1 that the semaphore was created with.
  // The extra release is reported but still counted.
  EXPECT_EQ(Count(gSema), 2);
}

// Runs second, after the first task has turned the checks on. A release by a task that is not the
// owner still returns 1; the console line is what tells it apart.
void ReleasesNotOwned(KLTaskRec*) { EXPECT_EQ(KLTaskRelSemaphore(gSema, 1), 1); }

TEST_F(KernelTest, ChecksReportOwnerBlocksAndUnmatchedOrForeignReleases) {
  StartKernel();
  gSema = KLTaskNewSemaphore(1);
  ASSERT_NE(KLTaskCreate(kStack, OwnerAsksAgain, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, ReleasesNotOwned, 1), 0u);
  Run();
  EXPECT_TRUE(console_.Contains("KLTask: Owner of semaphore blocking on owned semaphore!\n"));
  EXPECT_TRUE(console_.Contains("KLTask: Unmatched KLTaskRelSemaphore detected (count=2, limit=1)!\n"));
  EXPECT_TRUE(console_.Contains("KLTask: Invalid KLTaskRelSemaphore detected (wrong owner)!\n"));
  KLTaskOverdrawStats overdraws{};
  KLTaskGetOverdrawStats(&overdraws, 0);
  EXPECT_EQ(overdraws.byOwner, 1u);
}

// A result of 0 is the waiter's only sign that it was woken without a unit, so callers must test
// it before using what the semaphore guards.
void WaitsForADisposal(KLTaskRec* t) {
  // The semaphore goes away while the task waits: it wakes holding nothing.
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 0);
  gLog.push_back(Letter(t) + " woke");
}

void Disposes(KLTaskRec*) {
  KLTaskYield();
  // Disposing zeroes the variable it is given. Passing a copy keeps the old handle in gSema for
  // the refusal checks made after the run.
  KLSemaphore variable = gSema;
  EXPECT_EQ(KLTaskDisposeSemaphore(&variable), 1);
  EXPECT_EQ(variable, 0u);
}

TEST_F(KernelTest, DisposingReadiesTheWaitersAndKillsTheHandle) {
  StartKernel();
  gSema = KLTaskNewSemaphore(0);
  ASSERT_NE(KLTaskCreate(kStack, WaitsForADisposal, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, WaitsForADisposal, 1), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Disposes, 2), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("A woke", "B woke"));

  // The old handle, 0 and a value never handed out are refused by every operation.
  KLSemaphore stale = gSema;
  // Each value is copied into bad because disposing needs a pointer it may write through, and the
  // elements of the list are const.
  for (KLSemaphore bad : {stale, KLSemaphore{0}, KLSemaphore{0x12345678}}) {
    EXPECT_EQ(KLTaskGetSemaphore(bad, 1), 0);
    EXPECT_EQ(KLTaskRelSemaphore(bad, 1), 0);
    EXPECT_EQ(KLTaskWaitSemaphore(bad, 1), 0);
    EXPECT_EQ(KLTaskDisposeSemaphore(&bad), 0);
    EXPECT_EQ(KLTaskSemaphoreInfo(bad, nullptr, nullptr, nullptr), 0);
  }
  EXPECT_EQ(KLTaskDisposeSemaphore(nullptr), 0);
  // A new semaphore may reuse the slot, never the handle.
  EXPECT_NE(KLTaskNewSemaphore(1), stale);
}

void WaitsWithoutKeeping(KLTaskRec* t) {
  EXPECT_EQ(KLTaskWaitSemaphore(gSema, 2), 1);
  gLog.push_back(Letter(t) + " saw 2");
  // Both units are still there after the wait, where KLTaskGetSemaphore would have left 0.
  EXPECT_EQ(Count(gSema), 2);
}

void GivesTwo(KLTaskRec*) {
  KLTaskYield();
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 2), 1);
}

TEST_F(KernelTest, WaitingForUnitsLeavesThemFree) {
  StartKernel();
  gSema = KLTaskNewSemaphore(0);
  ASSERT_NE(KLTaskCreate(kStack, WaitsWithoutKeeping, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, GivesTwo, 1), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("A saw 2"));
}

void TakesInsideARegion(KLTaskRec*) {
  KLTaskBeginCritical(0);
  // Never waits inside a region: taken anyway, logged and counted.
  EXPECT_EQ(KLTaskGetSemaphore(gSema, 2), 1);
  // Nothing was free, so taking 2 leaves 0 - 2 = -2; the release at the end of the routine brings
  // it back to 0.
  EXPECT_EQ(Count(gSema), -2);
  // Nor do yields, sleeps, event waits or sends switch.
  const uint32_t tick = KLTickCount();
  KLTaskYield();
  KLTaskSleep(50, 0);
  EXPECT_EQ(KLTaskWaitEvent(1), 0u);
  // The manual clock moves only when the idle task runs its hook, so an unchanged tick shows that
  // the sleep of 50 ticks did not wait.
  EXPECT_EQ(KLTickCount(), tick);
  EXPECT_EQ(KLTaskCanSwitch(), 0);
  KLTaskEndCritical(0);
  EXPECT_EQ(KLTaskCanSwitch(), 1);
  EXPECT_EQ(KLTaskRelSemaphore(gSema, 2), 1);
}

void NeverRunsInsideTheRegion(KLTaskRec*) { gLog.push_back("other ran"); }

TEST_F(KernelTest, InsideACriticalRegionSemaphoresAreTakenAnyway) {
  StartKernel();
  gSema = KLTaskNewSemaphore(0);
  ASSERT_NE(KLTaskCreate(kStack, TakesInsideARegion, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, NeverRunsInsideTheRegion, 1), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("other ran"));
  EXPECT_TRUE(console_.Contains("KLTask: Semaphore block ignored while in critical region!\n"));
  KLTaskOverdrawStats overdraws{};
  // A second argument of 1 reads the counters and then clears them, so the next read, with 0,
  // finds none.
  KLTaskGetOverdrawStats(&overdraws, 1);
  EXPECT_EQ(overdraws.inCritical, 1u);
  KLTaskGetOverdrawStats(&overdraws, 0);
  EXPECT_EQ(overdraws.inCritical, 0u);
}

// A semaphore asked for while a task is being ended (here by an asynchronous procedure call that
// runs in the loop pass of the end) is taken anyway, logged and counted.
void TakeDuringTheEnd(ULONG_PTR) { EXPECT_EQ(KLTaskGetSemaphore(gSema, 1), 1); }

// A queued call runs only when its thread waits alertably. Returning right after queuing leaves it
// pending until the end of this task makes such a wait.
void EndsWithACallQueued(KLTaskRec*) { ASSERT_NE(QueueUserAPC(TakeDuringTheEnd, GetCurrentThread(), 0), 0u); }

TEST_F(KernelTest, ASemaphoreAskedForDuringATasksEndIsTakenAnyway) {
  StartKernel();
  gSema = KLTaskNewSemaphore(0);
  ASSERT_NE(KLTaskCreate(kStack, EndsWithACallQueued, 0), 0u);
  Run();
  EXPECT_TRUE(console_.Contains("KLTask: Semaphore block ignored while in EndTask!\n"));
  // The call took one unit from an empty semaphore and nothing gives it back.
  EXPECT_EQ(Count(gSema), -1);
  KLTaskOverdrawStats overdraws{};
  KLTaskGetOverdrawStats(&overdraws, 0);
  EXPECT_EQ(overdraws.inEndTask, 1u);
}

TEST_F(KernelTest, CriticalRegionsNestAndLockedWordsChangeUnderTheLock) {
  StartKernel();
  EXPECT_EQ(KLTaskCriticalCount(), 0);
  KLTaskEndCritical(0);
  KLTaskBeginCritical(1);
  KLTaskBeginCritical(0);
  // The count is 0 while the kernel is off and 1 when switching is allowed. The end above raised
  // it to 1, and the two nested begins lowered it to 0 and then -1; two ends must follow to reach
  // 1 again.
  EXPECT_EQ(KLTaskCriticalCount(), -1);
  KLTaskEndCritical(0);
  KLTaskEndCritical(1);
  EXPECT_EQ(KLTaskCriticalCount(), 1);
  // A lock not held is not left.
  KLTaskEndCritical(1);
  KLTaskBeginCritical(0);
  KLTaskBeginCritical(0);

  int32_t word = 0;
  uint32_t counter = 5;
  std::vector<std::thread> threads;
  // Four threads add 10000 each, so the words must end at 0 + 40000 and 5 + 40000. A single lost
  // update would leave a lower total.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) {
        KLTaskLockedIncrement(&word);
        KLFetchAndIncrement(&counter);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(word, 40000);
  EXPECT_EQ(counter, 40005u);
  // These calls return the value from before the change: 40000 here, while the word drops to
  // 39999, which the exchange below then returns as it stores 7.
  EXPECT_EQ(KLTaskLockedDecrement(&word), 40000);
  EXPECT_EQ(KLFetchAndDecrement(&counter), 40005u);
  EXPECT_EQ(KLTaskLockedExchange(&word, 7), 39999);
  EXPECT_EQ(word, 7);

  int32_t spin = 0;
  // A free spin word is 0 and a held one is 1; releasing stores 0 again.
  EXPECT_EQ(KLTaskSpinAcquire(&spin), 0);
  EXPECT_EQ(spin, 1);
  KLTaskSpinRelease(&spin);
  EXPECT_EQ(spin, 0);
}

}  // namespace
