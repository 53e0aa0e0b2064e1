// The month page of the date picker: six rows of seven day cells from Sunday, box ids 1010
// to 1051, the first showing the Sunday on or before the 1st, so that the cells around the
// month show the end of the month before and the start of the month after.
#pragma once

#include <cstdint>

#include "runtime/kldate.h"

inline constexpr int32_t kPickerTitleBox = 1002;
inline constexpr int32_t kPickerFirstCell = 1010;
inline constexpr int32_t kPickerCells = 42;
inline constexpr int32_t kPickerLastCell = kPickerFirstCell + kPickerCells - 1;
inline constexpr int32_t kPickerTimeBox = 1054;
inline constexpr int32_t kPickerNoDateBox = 1056;
// The last month the picker pages to.
inline constexpr int32_t kPickerLastYear = 2039;

struct PickerPage {
  int32_t year = 0;
  int32_t month = 0;            // 1-12
  KLSeconds firstCellDay = 0;   // midnight of the day cell 1010 shows
  int32_t firstMonthCell = 0;   // box id of the 1st
  int32_t lastMonthCell = 0;    // box id of the month's last day
  int32_t dayOfCell[kPickerCells] = {};
  int32_t todayCell = 0;        // box id, 0 when today is not on the page
};

// The page of the month holding `day` (any time of it). `today` marks its cell when it lies
// in that month. 1, or 0 when the month's first Sunday cell lies before 1904.
int FillPickerPage(KLSeconds day, KLSeconds today, PickerPage* page);
// The box id of a day of the page's month, cut to the month's length.
int32_t PickerCellOfDay(const PickerPage& page, int32_t day);
// Midnight of the day a cell shows (cells outside the month show the months around it);
// 0 for an id that is no cell.
KLSeconds PickerCellDate(const PickerPage& page, int32_t cell);
// Day 1 of the month before or after the page's (`step` -1 or 1). December 2039 has no
// month after it: 0 then, and for a month before 1904.
KLSeconds PickerStepMonth(const PickerPage& page, int32_t step);
