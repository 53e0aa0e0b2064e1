// The scheduler, the waits and the kernel's reports, on fibers and on private stacks.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/activity.h"
#include "platform/fibers.h"
#include "server/kernel/kltask.h"
#include "server/kernel/tests/kltask_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::KernelModeTest;
using vell::testing::KernelTest;

namespace {

std::vector<std::string> gLog;
uintptr_t* gParameterVariable = nullptr;

std::string Letter(const KLTaskRec* t) { return std::string(1, static_cast<char>('A' + t->parameter)); }

constexpr uint32_t kStack = 32768;

// ---- Turns ----

void Yielder(KLTaskRec* t) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*gParameterVariable, t->parameter);
    EXPECT_EQ(KLTaskCurrent(), t->id);
    gLog.push_back(Letter(t) + std::to_string(i));
    KLTaskYield();
    // The task that ran before kept where it stopped, for the crash report.
    if (const uint32_t previous = KLTaskPrevious()) {
      uintptr_t frame = 0, stack = 0;
      EXPECT_TRUE(KLTaskSavedContext(previous, &frame, &stack));
      EXPECT_NE(frame, 0u);
      EXPECT_NE(stack, 0u);
    }
  }
  // Resumed once after each yield; the first start is not a resumption.
  EXPECT_EQ(t->switchIns, 3u);
  EXPECT_EQ(KLTaskGetRunCount(1), 3u);
  EXPECT_EQ(KLTaskGetRunCount(0), 0u);
}

void ReturnsAtOnce(KLTaskRec* t) { gLog.push_back(Letter(t) + "!"); }

TEST_P(KernelModeTest, TasksTakeTurnsAndTheMainThreadGetsControlBack) {
  StartKernel();
  gParameterVariable = &taskParameter_;
  ASSERT_NE(KLTaskCreate(kStack, Yielder, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, ReturnsAtOnce, 1), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Yielder, 2), 0u);
  const size_t fibers = vell::platform::LiveFiberCount();
  Run();
  EXPECT_THAT(gLog, ElementsAre("A0", "B!", "C0", "A1", "C1", "A2", "C2"));
  EXPECT_EQ(KLTaskCurrent(), 0u);
  EXPECT_EQ(taskParameter_, 0u);
  // The ended tasks' fibers were freed; the idle task's stays.
  if (GetParam()) {
    EXPECT_EQ(vell::platform::LiveFiberCount(), fibers - 3);
  }
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  EXPECT_GE(stats.switches, 7u);
  EXPECT_GE(stats.passes, 2u);
}

// The kernel runs again after control came back (more tasks, the same idle task).
TEST_P(KernelModeTest, RunsAgainAfterTheLastTaskEnded) {
  StartKernel();
  gParameterVariable = &taskParameter_;
  ASSERT_NE(KLTaskCreate(kStack, Yielder, 0), 0u);
  Run();
  ASSERT_NE(KLTaskCreate(kStack, Yielder, 1), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("A0", "A1", "A2", "B0", "B1", "B2"));
}

void Spawns(KLTaskRec* t) {
  gLog.push_back("parent");
  // A running task stays the current one; the new task joins the ready tasks.
  EXPECT_NE(KLTaskCreate(kStack, ReturnsAtOnce, 5), 0u);
  EXPECT_EQ(KLTaskCurrent(), t->id);
  KLTaskYield();
  gLog.push_back("parent again");
}

TEST_P(KernelModeTest, ATaskCreatedByARunningTaskRunsInItsTurn) {
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, Spawns, 0), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("parent", "F!", "parent again"));
}

INSTANTIATE_TEST_SUITE_P(Modes, KernelModeTest, ::testing::Bool(), vell::testing::ModeName);

// ---- Sleeps ----

struct Nap {
  uint32_t ticks;
  uint32_t early;
  uint32_t slept;
};
std::vector<Nap> gNaps;

// Ticks of the test's clock, which does not wrap.
uint64_t TestTicks() { return vell::testing::gKernelClock->MonotonicMillis() / 16; }

void Napper(KLTaskRec* t) {
  Nap& nap = gNaps[t->parameter];
  const uint64_t start = TestTicks();
  KLTaskSleep(nap.ticks, nap.early);
  nap.slept = static_cast<uint32_t>(TestTicks() - start);
  gLog.push_back(std::to_string(nap.ticks));
}

TEST_P(KernelModeTest, SleepersWakeWhenTheirTickComesInTickOrder) {
  StartKernel();
  gNaps = {{30, 0, 0}, {10, 0, 0}, {20, 0, 0}, {0, 0, 0}};
  for (uintptr_t i = 0; i < gNaps.size(); ++i) ASSERT_NE(KLTaskCreate(kStack, Napper, i), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("0", "10", "20", "30"));
  for (const Nap& nap : gNaps) {
    EXPECT_GE(nap.slept, nap.ticks);
    EXPECT_LE(nap.slept, nap.ticks + 1);
  }
}

// Sleeps placed from either end of the timed list (near its head, near its tail, between,
// and ties) still wake in tick order, ties in the order they began.
TEST_P(KernelModeTest, MixedSleepsWakeInTickOrder) {
  StartKernel();
  gNaps = {{500, 0, 0}, {3, 0, 0}, {499, 0, 0}, {2, 0, 0}, {250, 0, 0}, {3, 0, 0}, {1, 0, 0}, {501, 0, 0}};
  for (uintptr_t i = 0; i < gNaps.size(); ++i) ASSERT_NE(KLTaskCreate(kStack, Napper, i), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("1", "2", "3", "3", "250", "499", "500", "501"));
  for (const Nap& nap : gNaps) {
    EXPECT_GE(nap.slept, nap.ticks);
    EXPECT_LE(nap.slept, nap.ticks + 1);
  }
}

// Hundreds of sleepers, each sleeping three times for lengths that fall before, between and
// after the others' (many ties; a few sleeps thousands of ticks apart): every sleep ends on
// its tick, none behind a later one.
std::vector<std::vector<uint32_t>> gNapRuns;
std::vector<std::vector<uint32_t>> gSlept;

void NapRunner(KLTaskRec* t) {
  for (uint32_t ticks : gNapRuns[t->parameter]) {
    const uint64_t start = TestTicks();
    KLTaskSleep(ticks, 0);
    gSlept[t->parameter].push_back(static_cast<uint32_t>(TestTicks() - start));
  }
}

TEST_P(KernelModeTest, ManySleepersEachWakeOnTheirTick) {
  constexpr size_t kSleepers = 300;
  constexpr uint32_t kSmallStack = 8192;
  StartKernel(kSleepers * (kSmallStack + 4096) + 2 * 61440);
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 8) % below;
  };
  gNapRuns.assign(kSleepers, {});
  gSlept.assign(kSleepers, {});
  for (size_t i = 0; i < kSleepers; ++i)
    gNapRuns[i] = {next(400), next(40), i % 10 == 0 ? 4000 + next(16000) : next(800)};
  for (uintptr_t i = 0; i < kSleepers; ++i) ASSERT_NE(KLTaskCreate(kSmallStack, NapRunner, i), 0u);
  Run();
  for (size_t i = 0; i < kSleepers; ++i) {
    ASSERT_EQ(gSlept[i].size(), 3u) << i;
    for (size_t n = 0; n < 3; ++n) {
      EXPECT_GE(gSlept[i][n], gNapRuns[i][n]) << i << " " << n;
      EXPECT_LE(gSlept[i][n], gNapRuns[i][n] + 1) << i << " " << n;
    }
  }
}

TEST_F(KernelTest, SleepsOf36000TicksAreRefusedAndLoggedFiveTimes) {
  StartKernel();
  gNaps.assign(7, {36000, 0, 0});
  gNaps.push_back({35999, 0, 0});
  for (uintptr_t i = 0; i < gNaps.size(); ++i) ASSERT_NE(KLTaskCreate(kStack, Napper, i), 0u);
  Run();
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(gNaps[i].slept, 1u) << i;
  EXPECT_GE(gNaps[7].slept, 35999u);
  EXPECT_LE(gNaps[7].slept, 36000u);
  size_t lines = 0;
  for (const std::string& line : console_.Lines())
    if (line == "KLTask: Invalid yield request (36000) by ''.") ++lines;
  EXPECT_EQ(lines, 5u);
}

TEST_F(KernelTest, SleepsAcrossTheTickWrapEnd) {
  StartKernel();
  // 50 ticks before the 32-bit millisecond count wraps (and the tick with it).
  clock_->SetMillisBeforeWrap(50 * 16);
  gNaps = {{20, 0, 0}, {100, 0, 0}};
  for (uintptr_t i = 0; i < gNaps.size(); ++i) ASSERT_NE(KLTaskCreate(kStack, Napper, i), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("20", "100"));
  EXPECT_GE(gNaps[0].slept, 20u);
  EXPECT_LE(gNaps[0].slept, 21u);
  // The tick jumps back to 0 at the wrap: a wake tick beyond it counts as reached then, so the
  // sleeper wakes at the wrap at the latest instead of never.
  EXPECT_GE(gNaps[1].slept, 50u);
  EXPECT_LE(gNaps[1].slept, 101u);
}

TEST_F(KernelTest, AnEarlyWakeSleeperRunsWhenNothingElseIsReady) {
  StartKernel();
  gNaps = {{1000, 1, 0}};
  ASSERT_NE(KLTaskCreate(kStack, Napper, 0), 0u);
  Run();
  EXPECT_LT(gNaps[0].slept, 1000u);
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  EXPECT_EQ(stats.earlyWakes, 1u);
}

// With sleeping allowed, an idle moment rests until something happens or the first sleeper's
// wake tick: a quiet one wakes nobody early (an idle server does not spin through its
// sleepers), input on a socket no task owns wakes every early sleeper at once.
TEST_F(KernelTest, IdleMomentsRestUntilActivityOrTheNextTick) {
  StartKernel();
  KLTaskSetSleepMode(1);
  KLTaskSetIdleHook(nullptr);  // only the rest moves the clock
  (void)vell::platform::WaitForActivity(0);  // nothing pending from before
  gNaps = {{1000, 1, 0}};
  ASSERT_NE(KLTaskCreate(kStack, Napper, 0), 0u);
  KLTaskStats quiet{};
  KLTaskGetStats(&quiet, 0);
  Run();
  KLTaskStats rested{};
  KLTaskGetStats(&rested, 0);
  EXPECT_GE(gNaps[0].slept, 1000u);
  EXPECT_LE(gNaps[0].slept, 1001u);
  EXPECT_EQ(rested.earlyWakes - quiet.earlyWakes, 0u);

  // Input on a socket no task owns.
  gLog.clear();
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
  vell::platform::WatchForActivity(fd[0]);
  (void)vell::platform::WaitForActivity(0);  // its first edge (room to send)
  gNaps = {{1000, 1, 0}, {1000, 1, 0}, {1000, 0, 0}};
  for (uintptr_t i = 0; i < gNaps.size(); ++i) ASSERT_NE(KLTaskCreate(kStack, Napper, i), 0u);
  ASSERT_EQ(write(fd[1], "x", 1), 1);
  KLTaskStats before{};
  KLTaskGetStats(&before, 0);
  Run();
  KLTaskStats after{};
  KLTaskGetStats(&after, 0);
  EXPECT_EQ(gNaps[0].slept, 0u);
  EXPECT_EQ(gNaps[1].slept, 0u);
  EXPECT_GE(gNaps[2].slept, 1000u);
  EXPECT_EQ(after.earlyWakes - before.earlyWakes, 2u);
  close(fd[0]);
  close(fd[1]);
}

TEST_F(KernelTest, InputOnATiedSocketWakesItsTaskAlone) {
  StartKernel();
  KLTaskSetSleepMode(1);
  KLTaskSetIdleHook(nullptr);
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
  gNaps = {{1000, 1, 0}, {1000, 1, 0}};
  const uint32_t tied = KLTaskCreate(kStack, Napper, 0);
  ASSERT_NE(tied, 0u);
  ASSERT_NE(KLTaskCreate(kStack, Napper, 1), 0u);
  KLTaskWatchSocket(tied, static_cast<uintptr_t>(fd[0]));
  EXPECT_TRUE(KLTaskWatchesSocket(tied));
  (void)vell::platform::WaitForActivity(0);  // the new tie's first edge (room to send)
  ASSERT_EQ(write(fd[1], "x", 1), 1);
  KLTaskStats before{};
  KLTaskGetStats(&before, 0);
  Run();
  KLTaskStats after{};
  KLTaskGetStats(&after, 0);
  // The tied task wakes at once; the other sleeps its whole time.
  EXPECT_THAT(gLog, ElementsAre("1000", "1000"));
  EXPECT_EQ(gNaps[0].slept, 0u);
  EXPECT_GE(gNaps[1].slept, 1000u);
  EXPECT_EQ(after.earlyWakes - before.earlyWakes, 1u);
  close(fd[0]);
  close(fd[1]);
}

// Input found by a loop pass while the tied task is busy (it yields meanwhile) is not lost:
// the task's next early-wake sleep does not wait.
int gBusyFd[2];
uint32_t gBusySlept = 0;

void BusyThenSleeps(KLTaskRec*) {
  for (int i = 0; i < 3; ++i) KLTaskYield();
  const uint64_t start = TestTicks();
  KLTaskSleep(1000, 1);
  gBusySlept = static_cast<uint32_t>(TestTicks() - start);
}

void WritesToTheSocket(KLTaskRec*) {
  ASSERT_EQ(write(gBusyFd[1], "x", 1), 1);
  vell::testing::gKernelClock->Advance(1);  // the pass looks at most once a millisecond
  KLTaskYield();
}

TEST_F(KernelTest, InputOnATiedSocketWhileItsTaskIsBusyEndsItsNextSleep) {
  StartKernel();
  KLTaskSetSleepMode(1);
  KLTaskSetIdleHook(nullptr);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gBusyFd), 0);
  const uint32_t tied = KLTaskCreate(kStack, BusyThenSleeps, 0);
  ASSERT_NE(tied, 0u);
  ASSERT_NE(KLTaskCreate(kStack, WritesToTheSocket, 0), 0u);
  KLTaskWatchSocket(tied, static_cast<uintptr_t>(gBusyFd[0]));
  (void)vell::platform::WaitForActivity(0);  // the new tie's first edge (room to send)
  Run();
  EXPECT_EQ(gBusySlept, 0u);
  close(gBusyFd[0]);
  close(gBusyFd[1]);
}

// ---- Events ----

uint32_t gWaiterId = 0;
std::vector<uint32_t> gSeen;

void EventWaiter(KLTaskRec*) {
  gSeen.push_back(KLTaskWaitEvent(0x1));
  // The bits are still set, yet the task waits for the next wake.
  gSeen.push_back(KLTaskGetEvents(0));
  gSeen.push_back(KLTaskWaitEvent(0x1));
  gSeen.push_back(KLTaskGetEvents(1));
  gSeen.push_back(KLTaskGetEvents(0));
}

void EventWaker(KLTaskRec*) {
  KLTaskYield();
  KLTaskWake(gWaiterId, 0x10001);
  for (int i = 0; i < 3; ++i) KLTaskYield();
  gLog.push_back("waiter still waits: " + std::to_string(gSeen.size()));
  KLTaskWake(gWaiterId, 0x2);
}

TEST_P(KernelModeTest, AnEventWaitBlocksUntilAWakeWhichReplacesTheBits) {
  StartKernel();
  gWaiterId = KLTaskCreate(kStack, EventWaiter, 0);
  ASSERT_NE(KLTaskCreate(kStack, EventWaker, 1), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(0x1u, 0x10001u, 0u, 0x2u, 0u));
  EXPECT_THAT(gLog, ElementsAre("waiter still waits: 2"));
}

uint32_t gSleeperId = 0;

void LongSleeper(KLTaskRec*) {
  const uint32_t start = KLTickCount();
  KLTaskSleep(5000, 0);
  gSeen.push_back(KLTickCount() - start < 5000 ? 1u : 0u);
  gSeen.push_back(KLTaskGetEvents(0));
}

void WakesTheSleeper(KLTaskRec*) {
  KLTaskSleep(3, 0);
  KLTaskWake(gSleeperId, 0x40);
}

TEST_F(KernelTest, AWakeEndsASleepEarly) {
  StartKernel();
  gSleeperId = KLTaskCreate(kStack, LongSleeper, 0);
  ASSERT_NE(KLTaskCreate(kStack, WakesTheSleeper, 1), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(1u, 0x40u));
}

// ---- Messages ----

uint32_t gReceiverId = 0;
uint32_t gSenderId = 0;

void Receiver(KLTaskRec*) {
  KLTaskMsg* m = KLTaskGetMsg(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(KLTaskMsgSender(m), gSenderId);
  EXPECT_EQ(KLTaskGetEvents(0) & kKLTaskEventMessage, 0u);
  KLTaskReplyMsg(m, static_cast<KLTaskValueMsg*>(m)->value * 2);

  // A posted message: its sender does not wait, so the reply is dropped.
  KLTaskMsg* posted = KLTaskGetMsg(1);
  ASSERT_NE(posted, nullptr);
  EXPECT_NE(KLTaskGetEvents(0) & kKLTaskEventMessage, 0u);  // one more is queued
  KLTaskReplyMsg(posted, 99);
  EXPECT_EQ(posted->reply, 7u);
  EXPECT_NE(KLTaskGetMsg(0), nullptr);
  EXPECT_EQ(KLTaskGetMsg(0), nullptr);
  EXPECT_EQ(KLTaskGetEvents(0) & kKLTaskEventMessage, 0u);

  // Inside a critical region nothing could arrive: no wait.
  KLTaskBeginCritical(0);
  EXPECT_EQ(KLTaskGetMsg(1), nullptr);
  KLTaskEndCritical(0);
}

KLTaskMsg gPosted{nullptr, 0, 7};
KLTaskMsg gPosted2{nullptr, 0, 0};

void Sender(KLTaskRec* t) {
  uint32_t reply = 0;
  EXPECT_EQ(KLTaskSendValue(gReceiverId, 21, &reply), 1);
  EXPECT_EQ(reply, 42u);
  EXPECT_EQ(KLTaskPostMsg(gReceiverId, &gPosted), 1);
  EXPECT_EQ(KLTaskPostMsg(gReceiverId, &gPosted2), 1);
  // Refused: to itself (it would wait for ever), to no task, inside a critical region.
  EXPECT_EQ(KLTaskSendValue(t->id, 1, &reply), 0);
  EXPECT_EQ(KLTaskSendValue(0, 1, &reply), 0);
  EXPECT_EQ(KLTaskPostMsg(0x7FFF1234, &gPosted), 0);
  KLTaskBeginCritical(0);
  EXPECT_EQ(KLTaskSendValue(gReceiverId, 1, &reply), 0);
  KLTaskEndCritical(0);
}

TEST_P(KernelModeTest, SendAndReplyMeetPostsDoNotWait) {
  StartKernel();
  gReceiverId = KLTaskCreate(kStack, Receiver, 0);
  gSenderId = KLTaskCreate(kStack, Sender, 1);
  Run();
  EXPECT_EQ(KLTaskMsgSender(&gPosted), gSenderId);
}

// ---- I/O waits ----

// A request that looks handed to a worker: it completes when Complete() is called.
struct PendingRequest {
  KLIORequest request{};
  PendingRequest() {
    KLIORequestInit(&request);
    request.flags = kKLIOPerformed | kKLIOCancelled;
  }
  void Complete(uint32_t status) {
    request.status = status;
    std::atomic_ref<uint32_t>(request.flags).fetch_and(~kKLIOCancelled);
  }
};

std::vector<PendingRequest> gRequests;
std::vector<uint32_t> gPassAtResume;

uint32_t Passes() {
  KLTaskLoopStats s{};
  KLTaskGetLoopStats(&s, 0);
  return s.passes;
}

void IOWaiter(KLTaskRec* t) {
  if (t->parameter >= 100) KLTaskSetHotIO(0, 1);
  const size_t i = t->parameter % 100;
  EXPECT_EQ(KLTaskWaitIO(&gRequests[i].request), 10 + i);
  gPassAtResume[i] = Passes();
}

void Completer(KLTaskRec*) {
  KLTaskYield();
  for (size_t i = 0; i < gRequests.size(); ++i) gRequests[i].Complete(static_cast<uint32_t>(10 + i));
}

TEST_P(KernelModeTest, AnIOWaitEndsWithTheRequestsStatus) {
  StartKernel();
  gRequests.resize(2);
  gPassAtResume.assign(2, 0);
  ASSERT_NE(KLTaskCreate(kStack, IOWaiter, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, IOWaiter, 1), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Completer, 2), 0u);
  Run();
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  EXPECT_EQ(stats.ioWaits, 2u);
  EXPECT_EQ(stats.ioBlocks, 2u);
}

// Hot I/O is collected by picks, at most HotIOLimit of them between two loop passes; a limit of 0
// counts as 1 (picks are the only collectors of hot I/O, so 0 would leave them waiting for ever).
struct HotIOCase {
  const char* limit;
  size_t mostPerPass;
};

class HotIOTest : public KernelTest, public ::testing::WithParamInterface<HotIOCase> {};

TEST_P(HotIOTest, CompletionsPerPassStayWithinTheLimit) {
  Ini("ZUDarid", "HotIOLimit", GetParam().limit);
  StartKernel();
  gRequests.resize(5);
  gPassAtResume.assign(5, 0);
  for (uintptr_t i = 0; i < 5; ++i) ASSERT_NE(KLTaskCreate(kStack, IOWaiter, 100 + i), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Completer, 0), 0u);
  Run();
  std::map<uint32_t, size_t> perPass;
  for (uint32_t pass : gPassAtResume) ++perPass[pass];
  EXPECT_EQ(perPass.begin()->second, GetParam().mostPerPass);
  for (const auto& [pass, count] : perPass) EXPECT_LE(count, GetParam().mostPerPass) << pass;
}

INSTANTIATE_TEST_SUITE_P(Limits, HotIOTest,
                         ::testing::Values(HotIOCase{"3", 3}, HotIOCase{"0", 1}, HotIOCase{"-1", 5}),
                         [](const ::testing::TestParamInfo<HotIOCase>& tc) {
                           return tc.param.limit[0] == '-' ? std::string("None") : std::string("Of") + tc.param.limit;
                         });

std::atomic<int> gOthersRan{0};

void CountsRuns(KLTaskRec*) {
  for (int i = 0; i < 5; ++i) {
    ++gOthersRan;
    KLTaskYield();
  }
}

void WaitsInsideARegion(KLTaskRec*) {
  PendingRequest pending;
  KLTaskBeginCritical(0);
  const int before = gOthersRan;
  std::thread worker([&pending] { pending.Complete(5); });
  EXPECT_EQ(KLTaskWaitIO(&pending.request), 5u);
  worker.join();
  EXPECT_EQ(gOthersRan, before);
  KLTaskEndCritical(0);
}

TEST_F(KernelTest, AnIOWaitInsideACriticalRegionPollsWithoutSwitching) {
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, CountsRuns, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, WaitsInsideARegion, 1), 0u);
  Run();
  EXPECT_EQ(gOthersRan, 5);
}

uint32_t RoutineOfNothing(KLIORequest*) { return 997; }

void WaitsForARequestThatStartedNothing(KLTaskRec*) {
  // Performed, "pending", yet no transfer started: it could never complete.
  KLIORequest r{};
  KLIORequestInit(&r);
  KLIORequestSubmit(&r, RoutineOfNothing, 0);
  gSeen.push_back(r.status);
}

TEST_F(KernelTest, ARequestThatCanNeverCompleteIsAProgramError) {
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, WaitsForARequestThatStartedNothing, 0), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(4125u));
}

// ---- Ids, kills, names and words ----

void SleepsLong(KLTaskRec*) {
  KLTaskSleep(10000, 0);
  gLog.push_back("sleeper ran");
}

void KillsOthersAndItself(KLTaskRec* t) {
  KLTaskKill(gSleeperId);
  gLog.push_back("killed");
  EXPECT_EQ(KLTaskFromID(gSleeperId), nullptr);
  KLTaskKill(t->id);
  gLog.push_back("after own kill");
}

TEST_P(KernelModeTest, AKilledTaskNeverRunsAgain) {
  StartKernel();
  const size_t fibers = vell::platform::LiveFiberCount();
  gSleeperId = KLTaskCreate(kStack, SleepsLong, 0);
  ASSERT_NE(KLTaskCreate(kStack, KillsOthersAndItself, 1), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("killed"));
  EXPECT_EQ(vell::platform::LiveFiberCount(), fibers);
}

// A sender killed while it waits for its reply: its message (on its stack) leaves the
// receiver's queue with it.
void SendsAndWaits(KLTaskRec*) {
  uint32_t reply = 0;
  (void)KLTaskSendValue(gReceiverId, 5, &reply);
  gLog.push_back("sender resumed");
}

void SleepsThenReadsItsQueue(KLTaskRec*) {
  KLTaskSleep(2, 0);
  EXPECT_EQ(KLTaskGetMsg(0), &gPosted);  // the later post is first now
  EXPECT_EQ(KLTaskGetMsg(0), nullptr);
  gLog.push_back("queue read");
}

void KillsTheSenderThenPosts(KLTaskRec*) {
  KLTaskKill(gSenderId);
  EXPECT_EQ(KLTaskFromID(gSenderId), nullptr);
  EXPECT_EQ(KLTaskPostMsg(gReceiverId, &gPosted), 1);
}

TEST_P(KernelModeTest, AKilledSendersMessageLeavesTheReceiversQueue) {
  StartKernel();
  gReceiverId = KLTaskCreate(kStack, SleepsThenReadsItsQueue, 0);
  gSenderId = KLTaskCreate(kStack, SendsAndWaits, 1);
  ASSERT_NE(KLTaskCreate(kStack, KillsTheSenderThenPosts, 2), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("queue read"));
}

// A task killed while a worker holds its request stays until the request completes, since the
// worker may still write it; then it is freed without running again.
void WaitsAndLogs(KLTaskRec*) {
  (void)KLTaskWaitIO(&gRequests[0].request);
  gLog.push_back("waiter resumed");
}

void KillsTheWaiterThenCompletes(KLTaskRec*) {
  KLTaskKill(gSleeperId);
  uint32_t state = 0;
  EXPECT_EQ(KLTaskGetState(gSleeperId, &state), 1);
  EXPECT_EQ(state, 7u);
  KLTaskYield();
  EXPECT_NE(KLTaskFromID(gSleeperId), nullptr);  // still held
  gRequests[0].Complete(3);
  KLTaskYield();
  KLTaskYield();
  EXPECT_EQ(KLTaskFromID(gSleeperId), nullptr);
  gLog.push_back("killer done");
}

TEST_P(KernelModeTest, ATaskKilledInAnIOWaitIsFreedWhenItsRequestCompletes) {
  StartKernel();
  const size_t fibers = vell::platform::LiveFiberCount();
  gRequests.resize(1);
  gSleeperId = KLTaskCreate(kStack, WaitsAndLogs, 0);
  ASSERT_NE(KLTaskCreate(kStack, KillsTheWaiterThenCompletes, 1), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("killer done"));
  EXPECT_EQ(vell::platform::LiveFiberCount(), fibers);
}

TEST_F(KernelTest, StaleAndForeignIdsNameNoTask) {
  StartKernel();
  const uint32_t id = KLTaskCreate(kStack, ReturnsAtOnce, 0);
  ASSERT_NE(id, 0u);
  KLTaskRec* t = KLTaskFromID(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KLTaskFromID(0), nullptr);
  EXPECT_EQ(KLTaskFromID(id ^ 0x10000), nullptr);  // another generation of the slot
  EXPECT_EQ(KLTaskFromID(id | 0xFFF0), nullptr);   // a slot never used
  EXPECT_EQ(KLTaskFromID(0xDEADBEEF), nullptr);
  // A record whose check word does not match its id is refused.
  t->checkWord ^= 1;
  EXPECT_EQ(KLTaskFromID(id), nullptr);
  t->checkWord ^= 1;
  EXPECT_EQ(KLTaskFromID(id), t);
  Run();

  // Ended: the id names nothing, and every operation on it does nothing.
  EXPECT_EQ(KLTaskFromID(id), nullptr);
  uint32_t state = 0;
  EXPECT_EQ(KLTaskGetState(id, &state), 0);
  EXPECT_EQ(state, 7u);
  EXPECT_STREQ(KLTaskGetName(id), "");
  EXPECT_EQ(KLTaskGetNumber(id), 0u);
  EXPECT_EQ(KLTaskGetUserWord(id), 0u);
  EXPECT_EQ(KLTaskGetPriority(id), 0);
  EXPECT_EQ(KLTaskIsHot(id), 0);
  KLTaskWake(id, 1);
  KLTaskWakeIO(id, 1);
  KLTaskKill(id);
  KLTaskSetPriority(id, -3);
  EXPECT_EQ(KLTaskPostMsg(id, &gPosted), 0);
  // A new task may take the slot, under another id.
  const uint32_t next = KLTaskCreate(kStack, ReturnsAtOnce, 1);
  EXPECT_NE(next, id);
  EXPECT_EQ(KLTaskFromID(id), nullptr);
}

TEST_F(KernelTest, NamesNumbersAndWords) {
  StartKernel();
  const uint32_t a = KLTaskCreate(kStack, ReturnsAtOnce, 0);
  const uint32_t b = KLTaskCreate(kStack, ReturnsAtOnce, 1);
  EXPECT_EQ(KLTaskGetNumber(a), 2u);  // the idle task is number 1
  EXPECT_EQ(KLTaskGetUserWord(b), 3u);
  // The last created task is current until the kernel runs.
  EXPECT_EQ(KLTaskCurrent(), b);
  KLTaskSetName("A name well over thirty-one characters long");
  EXPECT_STREQ(KLTaskGetName(0), "A name well over thirty-one cha");
  char copy[32] = "old";
  KLTaskCopyName(copy, a);
  EXPECT_STREQ(copy, "");
  KLTaskSetNumber(77);
  KLTaskSetUserWord(78);
  EXPECT_EQ(KLTaskGetNumber(0), 77u);
  EXPECT_EQ(KLTaskGetUserWord(b), 78u);
  Run();
}

// ---- Priorities ----

TEST_F(KernelTest, PriorityLevelsSetTheFlags) {
  StartKernel();
  const uint32_t id = KLTaskCreate(kStack, ReturnsAtOnce, 0);
  KLTaskRec* t = KLTaskFromID(id);
  struct Case {
    uint32_t before;
    int32_t level;
    uint32_t after;
    int32_t reported;
  };
  const uint32_t low = kKLTaskFlagLow, boost = kKLTaskFlagBoost, hot = kKLTaskFlagHot;
  for (const Case& c : {Case{0, -3, hot | boost, -3}, Case{hot | boost, -2, low, -2}, Case{low | hot, -1, 0, 0},
                        Case{boost, 0, 0, 0}, Case{0, 1, boost, 1}, Case{low, 1, low, -2}, Case{boost | hot, 7, hot, -3}}) {
    t->flags = kKLTaskFlagNotStarted | c.before;
    KLTaskSetPriority(id, c.level);
    EXPECT_EQ(t->flags & ~kKLTaskFlagNotStarted, c.after) << c.level;
    EXPECT_EQ(KLTaskGetPriority(id), c.reported) << c.level;
  }
  // Hot: 0x04 clear and 0x02 or 0x08 set, while switching is possible; otherwise only the
  // current task counts as hot.
  t->flags = kKLTaskFlagBoost;
  EXPECT_EQ(KLTaskIsHot(id), 1);  // current, kernel off
  KLTaskEndCritical(0);
  EXPECT_EQ(KLTaskIsHot(id), 1);
  t->flags |= kKLTaskFlagDemoted;
  EXPECT_EQ(KLTaskIsHot(id), 0);
  KLTaskBeginCritical(0);
  EXPECT_EQ(KLTaskIsHot(id), 1);
  t->flags = kKLTaskFlagNotStarted;
  Run();
}

std::vector<uint32_t> gHotPasses;

void HotYielder(KLTaskRec*) {
  KLTaskSetPriority(0, -3);
  for (int i = 0; i < 3; ++i) {
    KLTaskYield();
    gHotPasses.push_back(Passes());
  }
}

TEST_F(KernelTest, HotTasksRunAheadAtMostTheBudgetBetweenPasses) {
  StartKernel();
  for (uintptr_t i = 0; i < 30; ++i) ASSERT_NE(KLTaskCreate(kStack, HotYielder, i), 0u);
  Run();
  std::map<uint32_t, size_t> perPass;
  for (uint32_t pass : gHotPasses) ++perPass[pass];
  size_t most = 0;
  for (const auto& [pass, runs] : perPass) most = std::max(most, runs);
  // 31 tasks: the budget is max(31 / 2, 20) = 20.
  EXPECT_EQ(most, 20u);
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  EXPECT_GE(stats.hotRuns, 60u);
}

// ---- Critical regions and ends ----

void EndsInsideARegion(KLTaskRec*) { KLTaskBeginCritical(0); }

TEST_P(KernelModeTest, ATaskEndedInsideACriticalRegionHandsBackControl) {
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, SleepsLong, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, EndsInsideARegion, 1), 0u);
  Run();
  EXPECT_TRUE(console_.Contains("KLTask: Task terminated while in critical region!\n"));
  // Nothing else could be chosen with switching off: control came back to the main thread.
  EXPECT_EQ(KLTaskCurrent(), 0u);
  EXPECT_EQ(console_.Contains("KLTask: Shutdown leaving 1 orphan tasks!\n"), !GetParam());
  EXPECT_EQ(KLTaskCriticalCount(), -1);
}

TEST_F(KernelTest, YieldsSleepsAndWaitsReturnAtOnceWhileTheKernelIsOff) {
  StartKernel();
  const uint32_t before = Tick();
  KLTaskYield();
  KLTaskSleep(100, 0);
  EXPECT_EQ(KLTaskWaitEvent(0xFFFF), 0u);
  EXPECT_EQ(Tick(), before);
}

// ---- Statistics ----

TEST_F(KernelTest, LoopStatisticsKeepTheLongestAndAverageInterval) {
  StartKernel();
  (void)KLTaskLoop();
  KLTaskGetLoopStats(nullptr, 1);
  for (uint32_t ms : {10u, 20u, 30u, 40u}) {
    clock_->Advance(ms);
    (void)KLTaskLoop();
  }
  KLTaskLoopStats s{};
  KLTaskGetLoopStats(&s, 0);
  EXPECT_EQ(s.passes, 4u);
  EXPECT_EQ(s.longestPass, 40u);
  EXPECT_EQ(s.averagePass, 25u);

  // Set 1 counts alongside; its clock restarts at a reset.
  clock_->Advance(500);
  KLTaskStats one{};
  KLTaskGetStats(&one, 1);
  EXPECT_EQ(one.passes, 5u);
  EXPECT_GE(one.milliseconds, 600u);
  clock_->Advance(30);
  KLTaskGetStats(&one, 0);
  EXPECT_EQ(one.passes, 0u);
  EXPECT_EQ(one.milliseconds, 30u);
  // The reset of set 1 leaves set 2 as it was, and a pass counts in both from there.
  (void)KLTaskLoop();
  KLTaskGetLoopStats(&s, 0);
  KLTaskGetStats(&one, 0);
  EXPECT_EQ(s.passes, 5u);
  EXPECT_EQ(one.passes, 1u);
}

TEST_F(KernelTest, SleepModesChooseTheSleepsOfThePassAndTheIdleTask) {
  Ini("ZUDarid", "Sleep", "5000");
  Ini("ZUDarid", "IdleSleep", "-1");
  StartKernel();
  EXPECT_TRUE(console_.Contains("KLTask: Sleep time (friendliness) set to 1000 ms.\n"));
  EXPECT_TRUE(console_.Contains("KLTask: Idle sleep time set to NEVER.\n"));
  KLTaskSetIdleHook(nullptr);
  struct Case {
    uint32_t mode;
    uint64_t pass;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 1000}}) {
    KLTaskSetSleepMode(c.mode);
    EXPECT_EQ(KLTaskGetSleepMode(), c.mode);
    uint64_t start = clock_->MonotonicMillis();
    (void)KLTaskLoop();
    EXPECT_EQ(clock_->MonotonicMillis() - start, c.pass) << c.mode;
    start = clock_->MonotonicMillis();
    KLTaskIdleSleep();  // IdleSleep -1: never sleeps
    EXPECT_EQ(clock_->MonotonicMillis() - start, 0u) << c.mode;
  }
}

TEST_F(KernelTest, IdleSleepFollowsTheMode) {
  Ini("ZUDarid", "IdleSleep", "7");
  StartKernel();
  KLTaskSetIdleHook(nullptr);
  for (uint32_t mode : {0u, 1u, 2u}) {
    KLTaskSetSleepMode(mode);
    const uint64_t start = clock_->MonotonicMillis();
    KLTaskIdleSleep();
    EXPECT_EQ(clock_->MonotonicMillis() - start, mode ? 7u : 0u) << mode;
  }
}

void Slow(KLTaskRec*) {
  KLTaskYield();
  vell::testing::gKernelClock->Advance(12);
  KLTaskYield();
}

TEST_F(KernelTest, ASwitchLaterThanTheLatencyLimitIsReported) {
  StartKernel();
  KLTaskSetLatencyLimit(5);
  ASSERT_NE(KLTaskCreate(kStack, Slow, 0), 0u);
  Run();
  EXPECT_TRUE(console_.Contains("KLTask: Longest latency was 12 milliseconds.\n"));
}

// ---- Dumps ----

TEST_F(KernelTest, DumpLinesNameTheTaskItsStackAndWhatItWaitsFor) {
  StartKernel(false);
  const uint32_t named = KLTaskCreate(32768, ReturnsAtOnce, 0);
  KLTaskSetName("Worker");
  const uint32_t unnamed = KLTaskCreate(4096, ReturnsAtOnce, 1);
  KLTaskRec* t = KLTaskFromID(unnamed);
  char id[16];
  std::snprintf(id, sizeof id, "%08X", unnamed);

  console_.Clear();
  KLTaskDump(named, 1);
  KLTaskDump(unnamed, 0);
  struct Case {
    uint32_t state;
    uintptr_t object;
    const char* tail;
  };
  for (const Case& c : {Case{1, 0x10000, " [Waiting (mask=00010000h)]\n"}, Case{4, 0x1234, " [TimedWait (time=1234h)]\n"},
                        Case{5, 0x20003, " [SemaWait (00020003,2)]\n"}, Case{6, 0, " [Idle]\n"}}) {
    t->state = c.state;
    t->waitObject = c.object;
    t->waitUnits = 2;
    KLTaskDump(unnamed, 0);
  }
  t->state = 0;
  const std::string stack = " Stack=4096 (4096 free, LWM=4096)";
  EXPECT_EQ(console_.Text(), std::string("    Task 2 (Worker) Stack=32768 (32768 free, LWM=32768) [Ready]\n") +
                                 "  ID=" + id + " [3]" + stack + " [Ready]\n" +                            //
                                 "  ID=" + id + " [3]" + stack + " [Waiting (mask=00010000h)]\n" +        //
                                 "  ID=" + id + " [3]" + stack + " [TimedWait (time=1234h)]\n" +          //
                                 "  ID=" + id + " [3]" + stack + " [SemaWait (00020003,2)]\n" +           //
                                 "  ID=" + id + " [3]" + stack + " [Idle]\n");

  console_.Clear();
  KLTaskDumpLists();
  const std::vector<std::string> lines = console_.Lines();
  EXPECT_THAT(lines, ::testing::Contains("List of Kernel Tasks:"));
  EXPECT_EQ(lines[1], "  Ready(hot) List:");
  EXPECT_EQ(lines[2], "  <empty>");
  EXPECT_EQ(lines[3], "  Ready(current) List:");
  EXPECT_EQ(lines[5], "  Ready(next) List:");
  EXPECT_THAT(lines[6], HasSubstr("[Worker]"));
  EXPECT_EQ(lines.back(), "---- End of list ----");
  Run();
}

}  // namespace

namespace {

// The globals above belong to one case each.
const vell::testing::CaseStateReset kReset([] {
  gLog.clear();
  gParameterVariable = nullptr;
  gNaps.clear();
  gWaiterId = 0;
  gSeen.clear();
  gSleeperId = 0;
  gReceiverId = 0;
  gSenderId = 0;
  gRequests.clear();
  gPassAtResume.clear();
  gOthersRan = 0;
  gHotPasses.clear();
});

}  // namespace
