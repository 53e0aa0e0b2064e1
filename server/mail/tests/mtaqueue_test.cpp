// The mail queue: capacity, placement by wake time and marker, order of taking, release and
// taking back.
#include "server/mail/mtaqueue.h"
#include "server/mail/tests/queue_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

ObjectId Named(const std::string& name) { return vell::testing::QueueObject(name); }

MTASubmission Sub(const std::string& name, int32_t priority, int32_t action = kMTASend) {
  return vell::testing::QueueSubmission(name, priority, action);
}

std::vector<std::string> Drain() {
  std::vector<std::string> out;
  MTAQItem item;
  while (TakeNextQueued(&item, 4) == 1) out.push_back(vell::testing::QueueName(item));
  return out;
}

class MTAQueue : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MTAQueueInit(kMTADefaultCapacity), 0); }
  void TearDown() override { (void)MTAQueueInit(kMTADefaultCapacity); }
};

TEST_F(MTAQueue, CapacityCountsHeldAndDelayedItems) {
  for (int i = 0; i < 100; ++i) {
    MTASubmission s = Sub("m" + std::to_string(i), 2);
    if (i % 3 == 1) s.heldMarker = 5;
    if (i % 3 == 2) s.wakeTime = 0xFFFFFFF0u;
    ASSERT_EQ(SubmitToQueue(s), 0) << i;
  }
  EXPECT_TRUE(MTAQueueNearlyFull());
  EXPECT_EQ(SubmitToQueue(Sub("late", 2)), 1024);
  const MTAQueueCounts c = GetMTAQueueCounts();
  EXPECT_EQ(c.total, 100u);
  EXPECT_EQ(c.total, c.active + c.held + c.delayed);
}

TEST_F(MTAQueue, HigherPrioritiesLeaveFirstAndEachQueueInArrivalOrder) {
  ASSERT_EQ(SubmitToQueue(Sub("junk", 4)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("n1", 2)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("urgent", 1)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("n2", 2)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("special", 0)), 0);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"special", "urgent", "n1", "n2", "junk"}));
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
}

TEST_F(MTAQueue, ReleasingOneHeldItemKeepsTheOthersInOrder) {
  for (uint32_t marker : {1u, 2u, 1u}) {
    MTASubmission s = Sub("h" + std::to_string(marker), 2);
    s.heldMarker = marker;
    ASSERT_EQ(SubmitToQueue(s), 0);
  }
  // An item both delayed and held waits for its time only.
  MTASubmission both = Sub("d", 3);
  both.heldMarker = 9;
  both.wakeTime = 1;
  ASSERT_EQ(SubmitToQueue(both), 0);
  ReleaseHeldItems(false, 2);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"h2"}));
  ReleaseDelayedItems(false);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(GetMTAQueueCounts().held, 2u);
  ReleaseHeldItems(true, 0);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"h1", "h1"}));
}

TEST_F(MTAQueue, DuplicateSpecialAuditIsSkippedAndWithdrawTakesBackSends) {
  ASSERT_EQ(SubmitToQueue(Sub("gw", 0, kMTAAudit)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("gw", 0, kMTAAudit)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("gw", 2, kMTAAudit)), 0);
  EXPECT_EQ(GetMTAQueueCounts().total, 2u);
  ASSERT_EQ(SubmitToQueue(Sub("msg", 2)), 0);
  MTASubmission later = Sub("MSG", 3);
  later.wakeTime = 0xFFFFFFF0u;
  ASSERT_EQ(SubmitToQueue(later), 0);
  EXPECT_EQ(WithdrawQueued(Named("msg"), kMTASend), 2u);
  EXPECT_EQ(WithdrawQueued(Named("msg"), kMTASend), 0u);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"gw", "gw"}));
}

TEST_F(MTAQueue, PriorityFieldMapsToQueues) {
  const int32_t expected[] = {2, 1, 3, 4, 3, 3, 3, 3};
  for (uint32_t f = 0; f < 8; ++f) EXPECT_EQ(MapMsgPriority(f), expected[f]) << f;
  EXPECT_STREQ(MTAActionName(kMTAUnsend), "Unsend");
  EXPECT_STREQ(MTAQueueName(4), "Junk");
}

}  // namespace
