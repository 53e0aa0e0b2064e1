// The slot array: storing by row, gaps, freeing, compacting and sorting.
#include "client/lists/slotarray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Records are one int; the row compare orders them by value.
class IntSlots : public CSlotArray {
 public:
  IntSlots() : CSlotArray(1, sizeof(int32_t)) {}
  // The result is dropped, so -1 appears just for rows outside the array. An unused row inside it
  // gives the bytes still lying there, zero in a gap or the old value after a free.
  int32_t At(int32_t row) {
    int32_t v = -1;
    (void)GetSlotData(row, &v);
    return v;
  }
  int compares = 0;

 protected:
  // GetSlotPtr gives null for an unused slot, so this compare relies on the sort passing it used
  // slots.
  int32_t CompareSlotsForSort(int32_t a, int32_t b, int32_t key, int32_t mode) override {
    ++compares;
    EXPECT_EQ(mode, 0);
    int32_t va = 0;  // slots lie 2-aligned in the block
    int32_t vb = 0;
    std::memcpy(&va, GetSlotPtr(a), sizeof va);
    std::memcpy(&vb, GetSlotPtr(b), sizeof vb);
    const int32_t x = key == 1 ? va % 10 : va;  // key 1: last digit only
    const int32_t y = key == 1 ? vb % 10 : vb;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
};

TEST(SlotArray, Strides) {
  // Four bytes are added and the sum is brought to a multiple of four: 30 gives 34, then 36. A
  // record of 1 gets 4, not 8, so this is no plain rounding up.
  const struct {
    int32_t record, stride;
  } cases[] = {{30, 36}, {210, 216}, {2, 8}, {0, 4}, {1, 4}, {448, 452}};
  for (const auto& c : cases) EXPECT_EQ(CSlotArray::StrideFor(c.record), c.stride) << c.record;
}

TEST(SlotArray, FarRowLeavesZeroedGap) {
  IntSlots s;
  const int32_t v = 55;
  ASSERT_EQ(s.SetSlot(5, &v), 0);
  EXPECT_EQ(s.slotCount(), 6);
  for (int32_t row = 0; row < 5; ++row) {
    EXPECT_EQ(s.IsSlotUsed(row), 0);
    int32_t got = -1;
    // The call reports an unused row yet still copies its bytes, which turns the -1 into 0.
    EXPECT_EQ(s.GetSlotData(row, &got), kListErrNoRow);
    EXPECT_EQ(got, 0);
  }
  EXPECT_EQ(s.IsSlotUsed(5), 1);
  EXPECT_EQ(s.At(5), 55);
  // Growing again keeps what was there.
  ASSERT_EQ(s.SetSlot(9, &v), 0);
  EXPECT_EQ(s.At(5), 55);
  EXPECT_EQ(s.slotCount(), 10);
}

TEST(SlotArray, RefusesRowsOutOfRange) {
  IntSlots s;
  const int32_t v = 1;
  EXPECT_EQ(s.SetSlot(-1, &v), kListErrNoRow);
  EXPECT_EQ(s.slotCount(), 0);
  int32_t got = 9;
  EXPECT_EQ(s.GetSlotData(0, &got), kListErrNoRow);
  // Unlike a gap, a row past the end copies nothing.
  EXPECT_EQ(got, 9);
  EXPECT_EQ(s.GetSlotPtr(-3), nullptr);
  // Marking a row that does not exist reports success but stores no mark.
  EXPECT_EQ(s.SetSlotMark(4, 1), 0);
  EXPECT_EQ(s.GetSlotMark(4), 0);
}

TEST(SlotArray, FreeKeepsBytesAndCompactKeepsOrder) {
  IntSlots s;
  for (int32_t row = 0; row < 5; ++row) {
    const int32_t v = 100 + row;
    ASSERT_EQ(s.SetSlot(row, &v), 0);
    EXPECT_EQ(s.SetSlotMark(row, static_cast<uint8_t>(row + 1)), 0);
  }
  s.FreeSlot(2);
  EXPECT_EQ(s.GetSlotPtr(2), nullptr);
  int32_t got = 0;
  EXPECT_EQ(s.GetSlotData(2, &got), kListErrNoRow);
  // Freeing drops the used state and leaves the record's bytes, so the old 102 still comes out
  // along with the error.
  EXPECT_EQ(got, 102);
  EXPECT_EQ(s.CountLeadingUsed(), 2);
  ASSERT_EQ(s.CompactSlots(), 0);
  EXPECT_EQ(s.slotCount(), 4);
  EXPECT_EQ(s.At(0), 100);
  EXPECT_EQ(s.At(1), 101);
  EXPECT_EQ(s.At(2), 103);
  EXPECT_EQ(s.At(3), 104);
  EXPECT_EQ(s.GetSlotMark(2), 3);  // marks stay with their positions
  EXPECT_EQ(s.CountLeadingUsed(), 4);
  s.ClearSlots();
  EXPECT_EQ(s.slotCount(), 0);
  EXPECT_EQ(s.GetSlotPtr(0), nullptr);
}

TEST(SlotArray, SortsUsedRowsEvenWithRowZeroEmpty) {
  IntSlots s;
  // The zeros at 0 and 3 are placeholders; those rows stay unused. Sorting packs the four used
  // rows to the front but, unlike CompactSlots, keeps the slot count at 6.
  const int32_t values[] = {0, 42, 17, 0, 33, 8};
  for (int32_t row = 1; row < 6; ++row) {
    if (row == 3) continue;
    ASSERT_EQ(s.SetSlot(row, &values[row]), 0);
  }
  ASSERT_EQ(s.SortSlots(0, -1, -1), 0);
  EXPECT_EQ(s.At(0), 8);
  EXPECT_EQ(s.At(1), 17);
  EXPECT_EQ(s.At(2), 33);
  EXPECT_EQ(s.At(3), 42);
  EXPECT_EQ(s.IsSlotUsed(4), 0);
  EXPECT_EQ(s.IsSlotUsed(5), 0);
  EXPECT_EQ(s.slotCount(), 6);
}

TEST(SlotArray, SortKeysDecideInTurn) {
  IntSlots s;
  const int32_t values[] = {21, 11, 32, 12, 31};
  for (int32_t row = 0; row < 5; ++row) ASSERT_EQ(s.SetSlot(row, &values[row]), 0);
  ASSERT_EQ(s.SortSlots(1, 0, -1), 0);  // by last digit, then by value
  // 11, 21 and 31 tie on the last digit 1 and are settled by value, as are 12 and 32; the -1
  // stands for no third key.
  const int32_t want[] = {11, 21, 31, 12, 32};
  for (int32_t row = 0; row < 5; ++row) EXPECT_EQ(s.At(row), want[row]) << row;
  EXPECT_GT(s.compares, 0);
}

}  // namespace
