// Worker threads: requests handed to them by asynchronous procedure calls while the other tasks
// go on, binding, the usage limit, and the settings read at their start.
#include <atomic>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/sysinfo.h"
#include "platform/win32/synch.h"
#include "platform/win32/user.h"
#include "runtime/kliorequest.h"
#include "server/kernel/klworker.h"
#include "server/kernel/kltask.h"
#include "server/kernel/tests/kltask_fixture.h"
#include "testing/ui_env.h"

using ::testing::ElementsAre;
using vell::testing::KernelTest;

namespace {

constexpr uint32_t kStack = 32768;

DWORD gMainThread = 0;
std::atomic<bool> gRelease{false};
std::atomic<int> gOthersRan{0};
std::vector<uint32_t> gSeen;

// Runs on whichever thread performs it: notes that thread and, for a1 = 1, waits for the test.
uint32_t NotesItsThread(KLIORequest* r) {
  r->a2 = GetCurrentThreadId();
  r->a3 = static_cast<uint32_t>(GetThreadPriority(GetCurrentThread()));
  while (r->a1 == 1 && !gRelease) std::this_thread::yield();
  return 42;
}

uint32_t Submit(uint32_t holds, uint32_t* thread = nullptr, uint32_t* priority = nullptr) {
  KLIORequest r{};
  KLIORequestInit(&r);
  r.a1 = holds;
  const uint32_t status = KLIORequestSubmit(&r, NotesItsThread, 1);
  if (thread) *thread = r.a2;
  if (priority) *priority = r.a3;
  return status;
}

uint32_t gSubmitterId = 0;

void SubmitsAndWaits(KLTaskRec*) {
  uint32_t thread = 0;
  EXPECT_EQ(Submit(1, &thread), 42u);
  EXPECT_NE(thread, gMainThread);
  gSeen.push_back(static_cast<uint32_t>(gOthersRan));
}

void RunsWhileTheWorkerWorks(KLTaskRec*) {
  uint32_t state = 0;
  while (KLTaskGetState(gSubmitterId, &state) && state != kKLTaskIOWait) KLTaskYield();
  for (int i = 0; i < 3; ++i) {
    ++gOthersRan;
    KLTaskYield();
  }
  gRelease = true;
}

class WorkerTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    gMainThread = GetCurrentThreadId();
  }
};

TEST_F(WorkerTest, ARequestRoundTripsThroughAWorkerWhileOtherTasksRun) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  EXPECT_EQ(KLTaskWorkersRunning(), 1u);
  EXPECT_TRUE(console_.Contains("Created 8 OS worker threads.\n"));
  EXPECT_EQ(KLTaskStartWorkers(1), 0u);  // once per process
  gSubmitterId = KLTaskCreate(kStack, SubmitsAndWaits, 0);
  ASSERT_NE(KLTaskCreate(kStack, RunsWhileTheWorkerWorks, 1), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(3u));
  KLTaskWorkerStats stats{};
  KLTaskGetWorkerStats(&stats, 0);
  EXPECT_EQ(stats.mostBusy, 1u);
  EXPECT_EQ(stats.waitingRequests, 0u);
  KLTaskStopWorkers();
  EXPECT_EQ(KLTaskWorkersRunning(), 0u);
}

// A routine that makes a request of its own (as a durable write syncs its folder): the inner
// one runs on the same worker thread, never as a wait of the kernel's task there.
uint32_t SubmitsInTurn(KLIORequest* r) {
  uint32_t inner = 0;
  r->a2 = GetCurrentThreadId();
  r->a3 = Submit(0, &inner);
  r->a1 = inner;
  return 0;
}

void SubmitsANestedRequest(KLTaskRec*) {
  KLIORequest r{};
  KLIORequestInit(&r);
  EXPECT_EQ(KLIORequestSubmit(&r, SubmitsInTurn, 1), 0u);
  EXPECT_NE(r.a2, gMainThread);
  EXPECT_EQ(r.a1, r.a2);
  EXPECT_EQ(r.a3, 42u);
  gSeen.push_back(1);
}

TEST_F(WorkerTest, ARequestMadeOnAWorkerRunsThere) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  ASSERT_NE(KLTaskCreate(kStack, SubmitsANestedRequest, 0), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(1u));
  KLTaskStopWorkers();
}

void SubmitsWithoutWorkers(KLTaskRec*) {
  uint32_t thread = 0;
  EXPECT_EQ(Submit(0, &thread), 42u);
  EXPECT_EQ(thread, gMainThread);
  KLIORequest r{};
  KLIORequestInit(&r);
  EXPECT_EQ(KLIORequestSubmit(&r, nullptr, 1), 4125u);
  gSeen.push_back(1);
}

TEST_F(WorkerTest, WithoutWorkersTheOperationRunsOnTheTask) {
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, SubmitsWithoutWorkers, 0), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(1u));
  // The main thread with the kernel off, too.
  uint32_t thread = 0;
  EXPECT_EQ(Submit(0, &thread), 42u);
  EXPECT_EQ(thread, gMainThread);
}

std::vector<uint32_t> gBoundThreads;

void Binds(KLTaskRec* t) {
  const int bound = KLTaskBindWorker(1);
  gSeen.push_back(static_cast<uint32_t>(bound));
  KLTaskYield();  // every task asks before any gives its worker back
  if (!bound) return;
  EXPECT_EQ(KLTaskBindWorker(1), 1);  // already has one
  uint32_t first = 0, second = 0;
  EXPECT_EQ(Submit(0, &first), 42u);
  EXPECT_EQ(Submit(0, &second), 42u);
  EXPECT_EQ(first, second);  // always its own worker
  EXPECT_NE(first, gMainThread);
  if (t->parameter == 0) {
    EXPECT_EQ(KLTaskBindWorker(0), 1);
  }
}

TEST_F(WorkerTest, AtLeastFourWorkersStayUnbound) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  for (uintptr_t i = 0; i < 5; ++i) ASSERT_NE(KLTaskCreate(kStack, Binds, i), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(1u, 1u, 1u, 1u, 0u));
  // Workers bound to tasks that ended are free again.
  std::vector<int32_t> taken;
  for (int i = 0; i < 8; ++i) taken.push_back(KLTaskAcquireWorker());
  EXPECT_EQ(KLTaskAcquireWorker(), -1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(taken[i], i);
  for (int32_t index : taken) EXPECT_EQ(KLTaskReleaseWorker(index), 1);
  EXPECT_EQ(KLTaskReleaseWorker(-1), 0);
  KLTaskStopWorkers();
}

void HoldsAWorker(KLTaskRec*) { EXPECT_EQ(Submit(1), 42u); }

void WaitsForAFreeWorker(KLTaskRec*) {
  EXPECT_EQ(Submit(0), 42u);
  gSeen.push_back(2);
}

void ReleasesTheHolder(KLTaskRec*) {
  for (int i = 0; i < 5; ++i) KLTaskYield();
  gRelease = true;
}

TEST_F(WorkerTest, TheUsageLimitMakesRequestsWaitForAFreeWorker) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  KLTaskSetWorkerUsage(1);
  EXPECT_TRUE(console_.Contains("Setting worker usage to 1 of 8 threads.\n"));
  uint16_t started = 0, limit = 0;
  KLTaskGetWorkerCounts(&started, &limit);
  EXPECT_EQ(started, 8u);
  EXPECT_EQ(limit, 1u);
  ASSERT_NE(KLTaskCreate(kStack, HoldsAWorker, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, WaitsForAFreeWorker, 1), 0u);
  ASSERT_NE(KLTaskCreate(kStack, ReleasesTheHolder, 2), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(2u));
  KLTaskWorkerStats stats{};
  KLTaskGetWorkerStats(&stats, 1);
  EXPECT_EQ(stats.waitingRequests, 1u);
  EXPECT_GE(stats.totalWaits, 1u);
  EXPECT_EQ(stats.mostWaits, stats.totalWaits);
  EXPECT_EQ(stats.mostBusy, 1u);
  KLTaskGetWorkerStats(&stats, 0);
  EXPECT_EQ(stats.totalWaits, 0u);

  console_.Clear();
  KLTaskSetWorkerUsage(9);  // more than started: ignored
  KLTaskSetWorkerUsage(65535);
  KLTaskGetWorkerCounts(nullptr, &limit);
  EXPECT_EQ(limit, 8u);
  EXPECT_EQ(console_.Text(), "Setting worker usage to 8 of 8 threads.\n");
  KLTaskStopWorkers();
}

// A task killed while it waits on a worker gives the worker back once the worker is done.
void KillsTheSubmitterAndTakesItsWorker(KLTaskRec*) {
  uint32_t state = 0;
  while (KLTaskGetState(gSubmitterId, &state) && state != kKLTaskIOWait) KLTaskYield();
  EXPECT_EQ(KLTaskAcquireWorker(), -1);  // the only usable worker is taken
  KLTaskKill(gSubmitterId);
  gRelease = true;
  while (KLTaskFromID(gSubmitterId)) KLTaskYield();
  const int32_t index = KLTaskAcquireWorker();
  EXPECT_EQ(index, 0);
  EXPECT_EQ(KLTaskReleaseWorker(index), 1);
  gSeen.push_back(1);
}

TEST_F(WorkerTest, AWorkerLentToAKilledTaskComesBack) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  KLTaskSetWorkerUsage(1);
  gSubmitterId = KLTaskCreate(kStack, SubmitsAndWaits, 0);
  ASSERT_NE(KLTaskCreate(kStack, KillsTheSubmitterAndTakesItsWorker, 1), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(1u));  // the submitter never resumed
  KLTaskStopWorkers();
}

void ManyQuickCalls(KLTaskRec*) {
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Submit(0), 42u);
  gSeen.push_back(static_cast<uint32_t>(gOthersRan));
}

void CountsItsTurns(KLTaskRec*) {
  for (int i = 0; i < 100; ++i) {
    ++gOthersRan;
    KLTaskYield();
  }
}

TEST_F(WorkerTest, ABurstOfRequestsLetsOtherTasksRun) {
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  ASSERT_NE(KLTaskCreate(kStack, ManyQuickCalls, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, CountsItsTurns, 1), 0u);
  Run();
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_GT(gSeen[0], 0u);
  KLTaskStopWorkers();
}

// Without asynchronous procedure calls (QueueUserAPC missing, or a system before NT 4.0) each
// worker takes requests as message 0x401 posted to its hidden window.
class MessageModeTest : public WorkerTest, public ::testing::WithParamInterface<bool> {
 protected:
  vell::testing::UiTestEnvironment ui_;
};

TEST_P(MessageModeTest, RequestsRoundTripThroughTheWorkersWindows) {
  Ini("Debug", "Workers", "1");
  Ini("ZUDarid", "Workers", "2");
  if (GetParam()) {
    vell::platform::HideProcedure("KERNEL32.DLL", "QueueUserAPC");
  } else {
    vell::platform::ReportedVersion old;
    old.major = 3;
    old.minor = 51;
    vell::platform::SetReportedVersion(old);
    KLRebuildSysInfo();
  }
  StartKernel();
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  EXPECT_TRUE(console_.Contains("Created 2 OS worker threads.\nWorkers: QueueUserAPC is NOT available.\n"));
  HWND window = FindWindowA("KLTaskWorker", "KLTaskWorker-1");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));

  gSubmitterId = KLTaskCreate(kStack, SubmitsAndWaits, 0);
  ASSERT_NE(KLTaskCreate(kStack, RunsWhileTheWorkerWorks, 1), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(3u));

  // The quit request ends each worker and its window.
  KLTaskStopWorkers();
  // The worker thread ends on its own time: a loaded machine may not run it for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (IsWindow(window) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(IsWindow(window));
  vell::platform::ClearHiddenModules();
  vell::platform::ResetReportedVersion();
}

INSTANTIATE_TEST_SUITE_P(Ways, MessageModeTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& tc) {
  return tc.param ? std::string("QueueUserAPCMissing") : std::string("BeforeNT4");
});

TEST_F(WorkerTest, NoWorkersWhenNotAskedFor) {
  StartKernel();
  EXPECT_EQ(KLTaskStartWorkers(0), 0u);
  EXPECT_EQ(KLTaskWorkersRunning(), 0u);
}

// Settings read when the workers start (once per process, so one case per test).
struct StartCase {
  uint32_t processors;
  uint32_t defaultWorkers;
  const char* priority;
  uint16_t started;
  uint32_t threadPriority;
};

class WorkerStartTest : public WorkerTest, public ::testing::WithParamInterface<StartCase> {};

void ReportsPriority(KLTaskRec*) {
  uint32_t priority = 0;
  EXPECT_EQ(Submit(0, nullptr, &priority), 42u);
  gSeen.push_back(priority);
}

TEST_P(WorkerStartTest, DefaultCountAndPriority) {
  const StartCase& c = GetParam();
  vell::platform::SetReportedProcessors(c.processors);
  KLRebuildSysInfo();
  if (c.priority) Ini("ZUDarid", "WorkerPri", c.priority);
  StartKernel();
  KLTaskSetDefaultWorkers(c.defaultWorkers);
  ASSERT_EQ(KLTaskStartWorkers(1), 1u);
  uint16_t started = 0;
  KLTaskGetWorkerCounts(&started, nullptr);
  EXPECT_EQ(started, c.started);
  ASSERT_NE(KLTaskCreate(kStack, ReportsPriority, 0), 0u);
  Run();
  EXPECT_THAT(gSeen, ElementsAre(c.threadPriority));
  EXPECT_FALSE(console_.Contains("Could not set worker thread"));
  KLTaskStopWorkers();
  vell::platform::SetReportedProcessors(0);
}

INSTANTIATE_TEST_SUITE_P(Settings, WorkerStartTest,
                         ::testing::Values(StartCase{1, 100, nullptr, 16, 15}, StartCase{2, 100, "-1", 48, 15},
                                           StartCase{4, 20, "16", 20, 15}, StartCase{2, 4, "3", 4, 3}),
                         [](const ::testing::TestParamInfo<StartCase>& tc) {
                           return "Processors" + std::to_string(tc.param.processors) + "Asked" +
                                  std::to_string(tc.param.defaultWorkers);
                         });

}  // namespace

namespace {

// The globals above belong to one case each.
const vell::testing::CaseStateReset kReset([] {
  gMainThread = 0;
  gRelease = false;
  gOthersRan = 0;
  gSeen.clear();
  gBoundThreads.clear();
  gSubmitterId = 0;
});

}  // namespace
