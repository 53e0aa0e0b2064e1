#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "client/objects/commander.h"
#include "client/objects/periodic.h"
#include "protocol/qvp_globals.h"
#include "platform/win32/synch.h"
#include "platform/win32/user.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"

namespace {

std::set<const CPropertyRoot*> gOpen;

class Recorder : public CCommander {
 public:
  int32_t DoCommand(int32_t command) override {
    seen.push_back({command, CurrentCommandParameter()});
    if (command == 900) (void)PostAppCommand(901, 7);  // posted while the queue drains
    return 1;
  }
  std::vector<std::pair<int32_t, int32_t>> seen;
};

class TestApp : public CApplication {
 public:
  int32_t Idle() override {
    ++idles;
    if (idles == quitAfter) PostQuitMessage(0);
    return CApplication::Idle();
  }
  int32_t PeriodicTask() override {
    ++periodic;
    return CApplication::PeriodicTask();
  }
  int32_t idles = 0;
  int32_t quitAfter = -1;
  int32_t periodic = 0;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandState();
    gOpen.clear();
    SetWindowObjectOpenProc([](const CPropertyRoot* o) -> int32_t { return gOpen.count(o) ? 1 : 0; });
    gApplication = &app;
    gTarget = &target;
    target.SetNextHandler(&app);
  }
  void TearDown() override { ResetCommandState(); }
  TestApp app;
  Recorder target;
};

TEST_F(CommandTest, QueueRunsInOrderAndRefusesTheTwoHundredFiftySixth) {
  vell::testing::ConsoleCapture console;
  for (int32_t i = 0; i < 255; ++i) ASSERT_EQ(PostAppCommand(1000 + i, i), 0);
  EXPECT_EQ(PostAppCommand(2000, 0), -1);
  EXPECT_TRUE(console.Contains("Command queue full"));
  EXPECT_EQ(CommandQueueCount(), 255);
  ProcessCommandQueue();
  ASSERT_EQ(target.seen.size(), 255u);
  EXPECT_EQ(target.seen.front(), std::make_pair(1000, 0));
  EXPECT_EQ(target.seen.back(), std::make_pair(1254, 254));
  EXPECT_EQ(CurrentCommandParameter(), 0);
  // After a drain the ring takes commands again, across the wrap.
  EXPECT_EQ(PostAppCommand(2001, 0), 0);
}

TEST_F(CommandTest, LiveTargetsTakeTheirCommandsDeadOnesGoToTheChain) {
  Recorder other;
  gOpen.insert(&other);
  ASSERT_EQ(PostObjectCommand(&other, 300, 1), 0);
  Recorder closed;
  ASSERT_EQ(PostObjectCommand(&closed, 301, 2), 0);
  ASSERT_EQ(PostAppCommand(900, 3), 0);
  ProcessCommandQueue();
  EXPECT_EQ(other.seen, (std::vector<std::pair<int32_t, int32_t>>{{300, 1}}));
  EXPECT_TRUE(closed.seen.empty());
  // The dead target's command and the one posted during the drain reached the current
  // target in the same drain.
  EXPECT_EQ(target.seen, (std::vector<std::pair<int32_t, int32_t>>{{301, 2}, {900, 3}, {901, 7}}));
}

TEST_F(CommandTest, ATargetThatDiesHandsTheRoleToTheApplication) {
  auto* dying = new Recorder;
  gTarget = dying;
  ASSERT_EQ(PostAppCommand(302, 0), 0);
  delete dying;
  EXPECT_EQ(gTarget, &app);
  ProcessCommandQueue();  // reaches the application, not the dead target
  EXPECT_EQ(CommandQueueCount(), 0);
}

TEST_F(CommandTest, ModifierBitsAreStrippedFromTheCommand) {
  EXPECT_EQ(DispatchCommand(static_cast<int32_t>(0x80000000u | 42)), 1);
  EXPECT_EQ(CurrentCommand(), 42);
  EXPECT_EQ(DispatchCommand(26), 0);  // window arrangement never reaches the target
  ASSERT_EQ(target.seen.size(), 1u);
}

TEST_F(CommandTest, IdleCreditPollsThenBlocks) {
  // The credit is the one the session layer refills while traffic flows (the protocol
  // stack's). With 5 and no messages the loop polls five times, calling Idle each time; the
  // fifth Idle posts the quit message, which the blocking wait then takes.
  app.quitAfter = 5;
  IdleCredit = 5;
  RunMessageLoop(&app);
  EXPECT_EQ(app.idles, 5);
  EXPECT_EQ(IdleCredit, 0);
  // Without credit the loop blocks at once: one message, one Idle after it, then quit.
  app.idles = 0;
  app.quitAfter = 1;
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 0, 0);
  RunMessageLoop(&app);
  EXPECT_EQ(app.idles, 1);
}

class CountingTask : public CPeriodicTask {
 public:
  explicit CountingTask(std::vector<int>* log, int name, uint32_t delay) : log_(log), name_(name), delay_(delay) {}
  uint32_t Run() override {
    log_->push_back(name_);
    if (victim != nullptr) {
      CPeriodicTask* v = victim;
      victim = nullptr;
      delete v;
    }
    if (spawn != nullptr) *spawn = new CountingTask(log_, name_ * 10, 0);
    if (selfDelete) {
      delete this;
      return 0;
    }
    return delay_;
  }
  CPeriodicTask* victim = nullptr;
  CPeriodicTask** spawn = nullptr;
  bool selfDelete = false;

 private:
  std::vector<int>* log_;
  int name_;
  uint32_t delay_;
};

TEST(PeriodicTaskTest, TasksThatDeleteOrCreateOthersKeepThePassSound) {
  vell::testing::ScopedManualClock clock;
  clock.AdvanceTicks(1000);
  std::vector<int> log;
  auto* c = new CountingTask(&log, 3, 100);
  auto* b = new CountingTask(&log, 2, 0);
  auto* a = new CountingTask(&log, 1, 100);  // head: runs first
  a->victim = b;                             // a's run deletes the task that follows it
  CPeriodicTask* spawned = nullptr;
  c->spawn = &spawned;
  RunDueTasks();
  EXPECT_EQ(log, (std::vector<int>{1, 3}));  // b was deleted before its turn and never ran
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(IsTaskAlive(spawned), 1);  // made during the pass: waits for the next
  c->spawn = nullptr;
  log.clear();
  RunDueTasks();
  EXPECT_EQ(log, (std::vector<int>{30}));  // a and c are not due yet; the new task is
  log.clear();
  RunDueTasks();
  EXPECT_EQ(log, (std::vector<int>{30}));  // a delay of 0 runs on every pass
  auto* self = static_cast<CountingTask*>(spawned);
  self->selfDelete = true;
  clock.AdvanceTicks(100);
  log.clear();
  RunDueTasks();
  EXPECT_EQ(log, (std::vector<int>{30, 1, 3}));
  EXPECT_EQ(IsTaskAlive(self), 0);
  delete a;
  delete c;
}

}  // namespace
