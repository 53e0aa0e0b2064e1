#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "client/objects/hwndtable.h"
#include "client/objects/propertyroot.h"

namespace {

HWND H(uintptr_t v) { return reinterpret_cast<HWND>(v); }
CPropertyRoot* O(uintptr_t v) { return reinterpret_cast<CPropertyRoot*>(v * 16); }

TEST(HwndTableTest, CollidingHandlesSurviveRemovalsAndFillUp) {
  InitHwndTable();
  // Handles that share their low 9 bits probe into each other's slots.
  for (uintptr_t k = 1; k <= 5; ++k) ASSERT_EQ(HwndTableAdd(H(k * 512 + 7), O(k)), 1);
  ASSERT_EQ(HwndTableAdd(H(8), O(99)), 1);  // home slot taken by the run: probes past it
  HwndTableRemove(H(2 * 512 + 7));
  HwndTableRemove(H(12345));  // not there: nothing changes
  EXPECT_EQ(HwndTableCount(), 5);
  EXPECT_EQ(HwndTableLookup(H(2 * 512 + 7)), nullptr);
  for (uintptr_t k : {1u, 3u, 4u, 5u}) EXPECT_EQ(HwndTableLookup(H(k * 512 + 7)), O(k)) << k;
  EXPECT_EQ(HwndTableLookup(H(8)), O(99));
  // Adding a handle again replaces its object instead of making a second entry.
  ASSERT_EQ(HwndTableAdd(H(8), O(98)), 1);
  EXPECT_EQ(HwndTableCount(), 5);
  EXPECT_EQ(HwndTableLookup(H(8)), O(98));

  InitHwndTable();
  for (uintptr_t k = 1; k <= kHwndTableSize; ++k) ASSERT_EQ(HwndTableAdd(H(k * 3), O(k)), 1);
  EXPECT_EQ(HwndTableAdd(H(999999), O(1)), 0);
  EXPECT_EQ(HwndTableCount(), kHwndTableSize);
  EXPECT_EQ(HwndTableLookup(H(999999)), nullptr);
}

TEST(HwndTableTest, RandomChurnMatchesAMap) {
  InitHwndTable();
  std::map<uintptr_t, CPropertyRoot*> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const uintptr_t h = 1 + rng() % 2000;
    if (rng() % 3 != 0 && model.size() < 400) {
      ASSERT_EQ(HwndTableAdd(H(h), O(h)), 1);
      model[h] = O(h);
    } else {
      HwndTableRemove(H(h));
      model.erase(h);
    }
    const uintptr_t probe = 1 + rng() % 2000;
    const auto it = model.find(probe);
    ASSERT_EQ(HwndTableLookup(H(probe)), it == model.end() ? nullptr : it->second) << step;
  }
  EXPECT_EQ(HwndTableCount(), static_cast<int32_t>(model.size()));
}

}  // namespace
