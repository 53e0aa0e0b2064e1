#include "server/mail/recordarray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RecordArray, ElementsAreAppendedReadAndWalkedInOrder) {
  KLHandle a = NewRecordArray(6);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(RecordArrayCount(a), 0);
  for (const char* e : {"alpha", "beta!", "gamma"}) ASSERT_TRUE(RecordArrayAppend(a, e).ok());
  EXPECT_EQ(RecordArrayCount(a), 3);
  char out[6] = {};
  ASSERT_EQ(RecordArrayGet(a, 1, out), 0);
  EXPECT_STREQ(out, "beta!");
  EXPECT_EQ(RecordArrayGet(a, 3, out), -1);
  EXPECT_EQ(RecordArrayGet(a, -1, out), -1);
  std::vector<int32_t> seen;
  RecordArrayForEach(
      a, [](int32_t i, const void*, void* c) { static_cast<std::vector<int32_t>*>(c)->push_back(i); }, &seen);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
  KLDispose(&a);
  EXPECT_EQ(RecordArrayCount(0), 0);
  EXPECT_EQ(NewRecordArray(0), 0u);
}

}  // namespace
