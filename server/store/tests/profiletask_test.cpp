// The shared profile's lock and the wait for a user's session, between real kernel tasks on a
// manual clock.
#include <gtest/gtest.h>

#include <string>

#include "server/kernel/tests/kltask_fixture.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint32_t kStack = 32768;

// What the test and its two tasks share, reached through gRun because a task function receives
// just its task record. The value -1 in `got` means the waiter never came back from its wait.
struct LockRun {
  UserProfileRef ref = NewUserProfileRef(false);
  uint32_t holdTicks = 0;
  int got = -1;
  uint32_t waited = 0;
  bool holderStillOwns = false;
};
LockRun* gRun = nullptr;

void Holder(KLTaskRec*) {
  KLTaskSetName("Holder");
  ASSERT_EQ(WaitURTTLock(&gRun->ref), 1);
  KLTaskSleep(gRun->holdTicks, 0);
  // Read after the sleep and before the unlock, so it shows whether a waiter that gave up
  // disturbed the owner.
  gRun->holderStillOwns = gRun->ref.lockOwner == KLTaskCurrent();
  UnlockURTT(&gRun->ref);
}

void Waiter(KLTaskRec*) {
  KLTaskSetName("Waiter");
  KLTaskYield();  // the holder takes the lock first
  const uint32_t start = KLTickCount();
  gRun->got = WaitURTTLock(&gRun->ref);
  gRun->waited = KLTickCount() - start;
  // Unlocking after a failed wait would release a lock that belongs to the holder.
  if (gRun->got == 1) UnlockURTT(&gRun->ref);
}

class ProfileTaskTest : public vell::testing::KernelTest {
 protected:
  void TearDown() override {
    gRun = nullptr;
    ESShutdown();
    SessionTableClear();
    KernelTest::TearDown();
  }
};

TEST_F(ProfileTaskTest, ASecondTaskWaitsForTheLockOrGivesUp) {
  LockRun run;
  gRun = &run;
  run.holdTicks = 20;
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, Holder, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Waiter, 0), 0u);
  Run();
  EXPECT_EQ(run.got, 1);
  // The holder sleeps 20 ticks with the lock, so a shorter wait would mean that both tasks had it
  // at once.
  EXPECT_GE(run.waited, 20u);
  EXPECT_EQ(run.ref.lockCount, 0u);
}

TEST_F(ProfileTaskTest, AWaitLongerThanTheLimitFailsAndTheOwnerKeepsTheLock) {
  // The limit of 5 ticks is far below the 50 the lock is held, so the waiter must return between
  // the two.
  Ini("Debug", "MaxURTT", "5");
  LockRun run;
  gRun = &run;
  run.holdTicks = 50;
  StartKernel();
  ASSERT_NE(KLTaskCreate(kStack, Holder, 0), 0u);
  ASSERT_NE(KLTaskCreate(kStack, Waiter, 0), 0u);
  Run();
  EXPECT_EQ(run.got, 0);
  EXPECT_GE(run.waited, 5u);
  EXPECT_LT(run.waited, 50u);
  EXPECT_TRUE(run.holderStillOwns);
  EXPECT_NE(console_.Text().find("WaitURTTLock: Wait timeout (caller=Waiter, lock=Holder)."), std::string::npos);
}

struct LoginRun {
  SessionRec session;
  SessionRec* found = nullptr;
  uint32_t waited = 0;
  uint32_t loginAfter = 0;  // 0: never
};
LoginRun* gLogin = nullptr;

// Makes the session count as logged in while the other task is already waiting for it.
void LogsIn(KLTaskRec*) {
  KLTaskSleep(gLogin->loginAfter, 0);
  gLogin->session.state = kSessLoggedIn;
  gLogin->session.user[2] = 1;
}

void WaitsForUser(KLTaskRec*) {
  const uint32_t start = KLTickCount();
  gLogin->found = WaitUserSession(42);
  gLogin->waited = KLTickCount() - start;
}

TEST_F(ProfileTaskTest, WaitingForAUsersSessionUntilItLogsInOrForAtMost600Ticks) {
  for (uint32_t after : {35u, 0u}) {
    LoginRun run;
    gLogin = &run;
    run.loginAfter = after;
    run.session.state = kSessConnected;
    ASSERT_EQ(ESInit(8), 0);
    uint8_t key[4] = {42, 0, 0, 0};
    // The session is registered under user 42 before either task starts, but merely as connected.
    // Finding it is therefore not enough, and the wait has to watch its state.
    ASSERT_EQ(ESRegister(&run.session, kESClassUser, key, 4), 0);
    StartKernel();
    if (after != 0) {
      ASSERT_NE(KLTaskCreate(kStack, LogsIn, 0), 0u);
    }
    ASSERT_NE(KLTaskCreate(kStack, WaitsForUser, 0), 0u);
    Run();
    if (after != 0) {
      EXPECT_EQ(run.found, &run.session);
      EXPECT_GE(run.waited, after);
      // The waiter must notice the login within 20 ticks.
      EXPECT_LT(run.waited, after + 20);
    } else {
      EXPECT_EQ(run.found, nullptr);
      EXPECT_GE(run.waited, 600u);
    }
    // The kernel is reset for the next pass, and the registration goes before `run`, whose session
    // it refers to, leaves scope.
    KLTaskResetKernel();
    ESShutdown();
    gLogin = nullptr;
  }
}

}  // namespace
