// Dragging a date or a time: a step every 3 pixels inside a 60-pixel band, back to the
// start exactly, a time moving on the quarter-hour grid, no wrap past the range of seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/forms/datedrag.h"

namespace {

constexpr uint32_t kDay = 3'000'000'000u;  // some date, midnight aligned or not
constexpr uint32_t kTenOhSeven = 10 * 3600 + 7 * 60;

struct Move {
  int32_t dx, dy;
  int changed;
  uint32_t value;
};

void Drive(CDateDrag& drag, const std::vector<Move>& moves) {
  for (const Move& m : moves) {
    uint32_t value = 0;
    EXPECT_EQ(drag.Track(m.dx, m.dy, &value), m.changed) << m.dx << "," << m.dy;
    EXPECT_EQ(drag.value(), m.value) << m.dx << "," << m.dy;
  }
}

TEST(DateDragTest, DaysStepEveryThreePixelsWithinTheBand) {
  CDateDrag drag(kDay, kDateDragDayStep, false);
  Drive(drag, {
                {0, 2, 0, kDay},
                {0, 9, 1, kDay + 3 * 86400},  // three days
                {5, 11, 0, kDay + 3 * 86400},
                {0, 0, 1, kDay},               // back to the start exactly
                {0, -4, 1, kDay - 86400},      // toward zero: -4 / 3 is -1
                {31, 9, 1, kDay},              // 31 pixels sideways: no step
                {30, 9, 1, kDay + 3 * 86400},
            });
  EXPECT_TRUE(drag.moved());
  CDateDrag still(kDay, kDateDragDayStep, false);
  Drive(still, {{0, 2, 0, kDay}, {40, 30, 0, kDay}});
  EXPECT_FALSE(still.moved());
}

TEST(DateDragTest, TimeStepsGoOnFromTheSnappedQuarterHour) {
  CDateDrag drag(kTenOhSeven, kDateDragTimeStep, true);
  Drive(drag, {
                {0, 3, 1, 10 * 3600 + 15 * 60},
                {0, 6, 1, 10 * 3600 + 30 * 60},  // 10:30, not 10:37
                {0, 3, 1, 10 * 3600 + 15 * 60},
                {0, 0, 1, kTenOhSeven},
                {0, -3, 1, 10 * 3600},
                {0, -6, 1, 9 * 3600 + 45 * 60},
            });
}

TEST(DateDragTest, AStepThatWouldWrapIsNotTaken) {
  CDateDrag up(0xFFFFFFFFu - 100, kDateDragDayStep, false);
  Drive(up, {{0, 3, 0, 0xFFFFFFFFu - 100}});
  CDateDrag down(100, kDateDragDayStep, false);
  Drive(down, {{0, -3, 0, 100}, {0, 0, 0, 100}});
  EXPECT_TRUE(down.moved());
}

}  // namespace
