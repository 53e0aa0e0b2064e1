// The shared profile's lock between real kernel tasks on a manual clock.
#include <gtest/gtest.h>

#include <string>

#include "server/kernel/tests/kltask_fixture.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint32_t kStack = 32768;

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
  gRun->holderStillOwns = gRun->ref.lockOwner == KLTaskCurrent();
  UnlockURTT(&gRun->ref);
}

void Waiter(KLTaskRec*) {
  KLTaskSetName("Waiter");
  KLTaskYield();  // the holder takes the lock first
  const uint32_t start = KLTickCount();
  gRun->got = WaitURTTLock(&gRun->ref);
  gRun->waited = KLTickCount() - start;
  if (gRun->got == 1) UnlockURTT(&gRun->ref);
}

class ProfileTaskTest : public vell::testing::KernelTest {
 protected:
  void TearDown() override {
    gRun = nullptr;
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
  EXPECT_GE(run.waited, 20u);
  EXPECT_EQ(run.ref.lockCount, 0u);
}

TEST_F(ProfileTaskTest, AWaitLongerThanTheLimitFailsAndTheOwnerKeepsTheLock) {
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

}  // namespace
