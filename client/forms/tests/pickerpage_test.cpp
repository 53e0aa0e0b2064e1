// The date picker's month page: the cells around the month, today's mark, a selected day
// cut to a shorter month, and no page after December 2039.
#include <gtest/gtest.h>

#include "client/forms/datedrag.h"
#include "client/forms/pickerpage.h"

namespace {

KLSeconds Date(int year, int month, int day, int hour = 0) {
  KLDateTimeRec r{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), 0, 0, 0};
  KLSeconds s = 0;
  EXPECT_EQ(KLDateToSeconds(&r, &s), 1);
  return s;
}

TEST(PickerPageTest, CellsRunFromTheSundayBeforeTheFirst) {
  PickerPage page;
  // March 2024 starts on a Friday: five cells of February before it.
  ASSERT_EQ(FillPickerPage(Date(2024, 3, 14, 15), Date(2024, 3, 20), &page), 1);
  EXPECT_EQ(page.year, 2024);
  EXPECT_EQ(page.month, 3);
  EXPECT_EQ(page.firstMonthCell, 1015);
  EXPECT_EQ(page.lastMonthCell, 1045);
  EXPECT_EQ(page.dayOfCell[0], 25);  // 25 February
  EXPECT_EQ(page.dayOfCell[5], 1);
  EXPECT_EQ(page.dayOfCell[41], 6);  // 6 April
  EXPECT_EQ(page.todayCell, 1034);
  EXPECT_EQ(PickerCellDate(page, 1010), Date(2024, 2, 25));
  EXPECT_EQ(PickerCellDate(page, 1051), Date(2024, 4, 6));
  EXPECT_EQ(PickerCellDate(page, 1052), 0u);

  // Today in another month marks nothing; the 31st selected becomes the 30th in April.
  ASSERT_EQ(FillPickerPage(PickerStepMonth(page, 1), Date(2024, 3, 20), &page), 1);
  EXPECT_EQ(page.month, 4);
  EXPECT_EQ(page.todayCell, 0);
  EXPECT_EQ(PickerCellOfDay(page, 31), page.lastMonthCell);
  EXPECT_EQ(page.dayOfCell[page.lastMonthCell - kPickerFirstCell], 30);
}

TEST(PickerPageTest, MonthsStepAcrossYearsButNotPastDecember2039) {
  PickerPage page;
  ASSERT_EQ(FillPickerPage(Date(2023, 1, 10), 0, &page), 1);
  EXPECT_EQ(PickerStepMonth(page, -1), Date(2022, 12, 1));
  ASSERT_EQ(FillPickerPage(Date(2023, 12, 10), 0, &page), 1);
  EXPECT_EQ(PickerStepMonth(page, 1), Date(2024, 1, 1));
  ASSERT_EQ(FillPickerPage(Date(2039, 12, 10), 0, &page), 1);
  EXPECT_EQ(PickerStepMonth(page, 1), 0u);
  // A day of that page past the last date a field holds is there to be chosen, and refused
  // by the field.
  EXPECT_GT(PickerCellDate(page, PickerCellOfDay(page, 23)), kDateFieldMaxSeconds);
  EXPECT_LT(PickerCellDate(page, PickerCellOfDay(page, 22)), kDateFieldMaxSeconds);
}

}  // namespace
