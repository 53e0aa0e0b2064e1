// SM blocks, QVPtr blocks and the session memory bill.
#include "server/store/sessions/objmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/sessions/sessionsreset.h"
#include "testing/state_reset.h"

namespace {

// One object at file scope holds the reset: it clears the module's own state and then the session
// table.
const vell::testing::CaseStateReset kReset([] {
  ResetStoreSessionsState();
  SessionTableClear();
});

// Runs each case with its own session 7 as the current one, allowed 1000000 bytes. Billed blocks
// change session_.memUsed, which the cases compare directly.
class ObjMemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.number = 7;
    session_.memLimit = 1000000;
    CurrentSession = &session_;
  }
  // session_ is a member and goes away with the fixture, so the global pointer to it is cleared
  // first.
  void TearDown() override { CurrentSession = nullptr; }

  std::string Contents(const SM& sm) {
    std::string s(sm.length, '\0');
    EXPECT_EQ(smRead(&sm, 0, static_cast<int32_t>(sm.length), s.data()), 0);
    return s;
  }

  SessionRec session_;
};

// The numbers after the block are offset, count and replaced: count new bytes take the place of
// replaced old ones at offset.
TEST_F(ObjMemTest, WriteInsertsReplacesAndDeletes) {
  SM sm{};
  ASSERT_EQ(smNew(0, 16, &sm, true), 0);
  EXPECT_EQ(session_.memUsed, 16);
  ASSERT_EQ(smWrite(&sm, 0, 6, 0, "abcdef"), 0);
  // Nothing is replaced, so "def" moves up two bytes to make room at offset 3.
  ASSERT_EQ(smWrite(&sm, 3, 2, 0, "XY"), 0);  // insert
  EXPECT_EQ(Contents(sm), "abcXYdef");
  // Count equals replaced, so the length stays 8: "bcX" at offsets 1 to 3 becomes "123".
  ASSERT_EQ(smWrite(&sm, 1, 3, 3, "123"), 0);  // replace in place
  EXPECT_EQ(Contents(sm), "a123Ydef");
  // A count of 0 needs no source, hence the null; offsets 2 to 5 ("23Yd") go and "ef" closes up
  // behind "a1".
  ASSERT_EQ(smWrite(&sm, 2, 0, 4, nullptr), 0);  // delete
  EXPECT_EQ(Contents(sm), "a1ef");
  // An offset equal to the length (4) is still valid. One further is refused, as the next case
  // shows.
  ASSERT_EQ(smWrite(&sm, 4, 2, 0, "gh"), 0);  // append at the end
  EXPECT_EQ(Contents(sm), "a1efgh");
  EXPECT_EQ(smDispose(&sm), 0);
  EXPECT_EQ(session_.memUsed, 0);
  EXPECT_EQ(smCheck(&sm), 1);
}

TEST_F(ObjMemTest, BadOffsetsAndCountsAreRefused) {
  SM sm{};
  ASSERT_EQ(smNew(0, 64, &sm, false), 0);
  ASSERT_EQ(smWrite(&sm, 0, 4, 0, "abcd"), 0);
  char b[8];
  struct Case {
    int32_t offset, count, replaced, expected;
  };
  // The block holds 4 bytes. Offset 2 with 3 replaced reaches 5, so it is outside the file; a
  // negative number is a bad parameter instead.
  const Case writes[] = {
      {4, 0, 1, kSrvErrOutsideFile},      // replacing past the end
      {5, 1, 0, kSrvErrOutsideFile},      // offset past the length
      {2, 0, 3, kSrvErrOutsideFile},
      {-1, 1, 0, kSrvErrBadSMParameters},
      {0, -1, 0, kSrvErrBadSMParameters},
      {0, 0, -1, kSrvErrBadSMParameters},
  };
  for (const Case& c : writes) {
    EXPECT_EQ(smWrite(&sm, c.offset, c.count, c.replaced, "x"), c.expected) << c.offset << "," << c.replaced;
  }
  // 2 + 3 passes the length of 4. A read reports this as a bad parameter, where a write reports it
  // as outside the file.
  EXPECT_EQ(smRead(&sm, 2, 3, b), kSrvErrBadSMParameters);
  EXPECT_EQ(smRead(&sm, -1, 1, b), kSrvErrBadSMParameters);
  EXPECT_EQ(smRead(&sm, 0, -1, b), kSrvErrBadSMParameters);
  EXPECT_EQ(Contents(sm), "abcd");  // nothing changed
  ASSERT_EQ(smDispose(&sm), 0);
  // A disposed block is refused by every operation.
  EXPECT_EQ(smDispose(&sm), kSrvErrBadSMParameters);
  EXPECT_EQ(smRead(&sm, 0, 0, b), kSrvErrBadSMParameters);
  EXPECT_EQ(smWrite(&sm, 0, 1, 0, "x"), kSrvErrBadSMParameters);
  EXPECT_EQ(smCheck(nullptr), 1);
}

TEST_F(ObjMemTest, GrowthGoesInStepsAndIsBilled) {
  SM sm{};
  ASSERT_EQ(smNew(0, 4096, &sm, true), 0);
  std::vector<char> bytes(4097, 'z');
  // One byte more than the 4096 allocated takes the allocation to 8192, and the bill follows the
  // allocation, not the length of 4097.
  ASSERT_EQ(smWrite(&sm, 0, 4097, 0, bytes.data()), 0);
  EXPECT_EQ(sm.allocated, 8192);
  EXPECT_EQ(session_.memUsed, 8192);
  // An unbilled copy keeps bytes, length and flags and bills nothing.
  sm.flags = 1;
  SM copy{};
  ASSERT_EQ(smCopy(&sm, &copy, false), 0);
  EXPECT_EQ(copy.length, 4097u);
  EXPECT_EQ(copy.flags, 1u);
  EXPECT_EQ(Contents(copy), std::string(4097, 'z'));
  EXPECT_EQ(session_.memUsed, 8192);
  EXPECT_EQ(smDispose(&copy), 0);
  EXPECT_EQ(smDispose(&sm), 0);
  EXPECT_EQ(session_.memUsed, 0);
}

TEST_F(ObjMemTest, GrowthThatFailsLeavesBlockAndBillAsTheyWere) {
  SM sm{};
  ASSERT_EQ(smNew(0, 4096, &sm, true), 0);
  ASSERT_EQ(smWrite(&sm, 0, 3, 0, "abc"), 0);
  std::vector<char> bytes(5000, 'q');
  // Refused by the allowance.
  session_.memLimit = session_.memUsed + 4096;
  // The write needs 3 + 5000 bytes, so the block would grow from 4096 to 8192. That brings the
  // bill exactly to the limit, which already counts as too much.
  EXPECT_EQ(smWrite(&sm, 3, 5000, 0, bytes.data()), kSrvErrSessionMemoryLimit);
  EXPECT_EQ(session_.memUsed, 4096);
  // The handle cannot grow: the bill for the growth goes back.
  session_.memLimit = 1000000;
  // The limit was raised first so that the allowance lets the growth through and the failure comes
  // from the allocation itself.
  KLFailNthAllocation(1);
  EXPECT_EQ(smWrite(&sm, 3, 5000, 0, bytes.data()), kSrvErrNoMemory);
  KLFailNthAllocation(0);
  EXPECT_EQ(session_.memUsed, 4096);
  EXPECT_EQ(sm.allocated, 4096);
  EXPECT_EQ(Contents(sm), "abc");
  EXPECT_EQ(smDispose(&sm), 0);
}

TEST_F(ObjMemTest, AllowanceIsReachedNotExceeded) {
  session_.memLimit = 100000;
  session_.memUsed = 95000;
  // The bill must stay below the limit: 95000 + 5000 equals 100000 and is refused, while 4999 more
  // gives 99999 and passes.
  EXPECT_EQ(NewQVPtr(5000), nullptr);
  EXPECT_EQ(session_.memUsed, 95000);
  void* p = NewQVPtr(4999);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(session_.memUsed, 99999);
  EXPECT_EQ(QVPtrSize(p), 4999u);
  ReleaseQVPtr(p);
  EXPECT_EQ(session_.memUsed, 95000);
  SM sm{};
  EXPECT_EQ(smNew(0, 5000, &sm, true), kSrvErrSessionMemoryLimit);
  EXPECT_FALSE(SMValid(&sm));
  // System tasks are never billed.
  CurrentSession = nullptr;
  // 1 MiB is far more than the 5000 bytes left to session_, so this would fail if it were still
  // billed there.
  p = NewQVPtr(1 << 20);
  ASSERT_NE(p, nullptr);
  ReleaseQVPtr(p);
  EXPECT_EQ(session_.memUsed, 95000);
}

TEST_F(ObjMemTest, BadQVPtrsAreReportedAndNotFreed) {
  void* p = NewQVPtr(32);
  ASSERT_NE(p, nullptr);
  // This charges the same 32 bytes again without a new block, so the bill is 64. The credit takes
  // back one share and the release the other.
  BillQVPtr(p);  // a second user of the block
  EXPECT_EQ(session_.memUsed, 64);
  CreditQVPtr(p);
  ReleaseQVPtr(p);
  EXPECT_EQ(session_.memUsed, 0);
  EXPECT_EQ(QVPtrLiveCount(), 0u);
  // The second disposal and a pointer never made are reported and change nothing.
  ReleaseQVPtr(p);
  char local[16] = {};
  ReleaseQVPtr(local + 8);
  EXPECT_EQ(QVPtrSize(local + 8), 0u);
  DisposeQVPtr(nullptr, true);
  EXPECT_EQ(session_.memUsed, 0);
}

}  // namespace
