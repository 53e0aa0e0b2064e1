/*
 * Exercises the growing array and the read-only handle stream through their return values. Array
 * edits answer 1 when done and 0 when refused, and a refused edit must leave the count alone. A
 * refused seek answers -1, sets the status and keeps the old position.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "client/objects/fixedarray.h"

namespace {

TEST(FixedArrayTest, CapacityGrowsAndShrinksInStepsOfTen) {
  int32_t err = -1;
  CFixedArray a(4, &err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(a.Capacity(), 10);
  for (int32_t i = 0; i < 11; ++i) ASSERT_EQ(a.InsertAt(a.Count(), &i), 1);
  EXPECT_EQ(a.Capacity(), 20);
  // Removals while 10 or more are in use keep capacity 20.
  while (a.Count() > 10) ASSERT_EQ(a.RemoveAt(0), 1);
  EXPECT_EQ(a.Capacity(), 20);
  ASSERT_EQ(a.RemoveAt(0), 1);  // 10 in use before the removal: no shrink
  EXPECT_EQ(a.Capacity(), 20);
  ASSERT_EQ(a.RemoveAt(0), 1);  // 9 in use: shrink to 10, 8 remain
  EXPECT_EQ(a.Capacity(), 10);
  EXPECT_EQ(a.Count(), 8);
  // Three removals from the front took 0, 1 and 2 out of 0 to 10, so index 0 holds 3 and index 7,
  // the last, holds 10.
  int32_t v = 0;
  ASSERT_EQ(a.Get(0, &v), 1);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(a.Get(7, &v), 1);
  EXPECT_EQ(v, 10);
  while (a.Count() > 0) ASSERT_EQ(a.RemoveAt(a.Count() - 1), 1);
  EXPECT_EQ(a.Capacity(), 10);  // never below 10
}

TEST(FixedArrayTest, OutOfRangeIndexesChangeNothing) {
  int32_t err = -1;
  CFixedArray4 a(&err);
  const int32_t x = 42;
  EXPECT_EQ(a.Find(&x), -1);
  EXPECT_EQ(a.RemoveAt(0), 0);
  EXPECT_EQ(a.RemoveAt(-1), 0);
  // An insertion index may equal the count but not pass it, so 1 is refused while the array is
  // empty.
  EXPECT_EQ(a.InsertAt(1, &x), 0);
  ASSERT_EQ(a.InsertAt(0, &x), 1);
  ASSERT_EQ(a.InsertAt(0, &x), 1);
  const int32_t y = 7;
  ASSERT_EQ(a.InsertAt(1, &y), 1);
  int32_t out = 0;
  EXPECT_EQ(a.Get(3, &out), 0);
  EXPECT_EQ(a.Set(3, &y), 0);
  EXPECT_EQ(a.Set(-1, &y), 0);
  EXPECT_EQ(a.RemoveAt(3), 0);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a.Find(&x), 0);  // two equal elements: the lower index
  EXPECT_EQ(a.Find(&y), 1);
}

TEST(HandleStreamTest, ReadsCopyAndPositions) {
  const char text[] = "0123456789abcdef";
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(text, &h, 16), 0);
  CHandleStream s;
  ASSERT_EQ(s.SetData(h), 0);
  KLDispose(&h);  // the stream keeps its own copy
  EXPECT_EQ(s.GetSize(), 16);
  EXPECT_EQ(s.SetPos(12, 0), 12);
  char buf[10] = {};
  int32_t len = 10;
  EXPECT_EQ(s.Read(buf, &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(std::memcmp(buf, "cdef", 4), 0);
  EXPECT_EQ(s.GetPos(), 16);
  // Read replaced len with the 4 bytes it delivered, so the request is set again; reading at the
  // end gives 0 bytes and no error.
  len = 10;
  EXPECT_EQ(s.Read(buf, &len), 0);
  EXPECT_EQ(len, 0);

  // Mode 0 counts from the start, 1 from the current position and 2 from the end, so -4 gives 16 -
  // 4 = 12. Mode 9 lands where mode 0 would.
  struct Case {
    int32_t start, offset, mode, want, posAfter;
  } cases[] = {
      {0, 16, 0, 16, 16},  {0, 17, 0, -1, 0},  {0, -4, 2, 12, 12}, {5, 3, 1, 8, 8},
      {5, -6, 1, -1, 5},   {5, 1, 2, -1, 5},   {5, 2, 9, 2, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(s.SetPos(c.start, 0), c.start);
    EXPECT_EQ(s.SetPos(c.offset, c.mode), c.want) << c.offset << "/" << c.mode;
    EXPECT_EQ(s.GetPos(), c.posAfter);
    EXPECT_EQ(s.Status(), c.want < 0 ? kStreamErrPosition : 0);
  }
  len = 1;
  EXPECT_EQ(s.Write(buf, &len), kStreamErrReadOnly);
}

}  // namespace
