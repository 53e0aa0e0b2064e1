/*
 * Works out the dates behind a month calendar's 42 cells and maps between days, cell ids and
 * months. FillPickerPage has to run first, because the other functions only read the page it
 * filled. A cell's date is the first cell's midnight plus whole days in seconds.
 */
#include "client/forms/pickerpage.h"

namespace {

constexpr KLSeconds kDay = 86400;

KLSeconds FirstOfMonth(int32_t year, int32_t month) {
  KLDateTimeRec r{static_cast<int16_t>(year), static_cast<int16_t>(month), 1, 0, 0, 0, 0};
  KLSeconds s = 0;
  return KLDateToSeconds(&r, &s) ? s : 0;
}

}  // namespace

int FillPickerPage(KLSeconds day, KLSeconds today, PickerPage* page) {
  KLDateTimeRec d;
  KLSecondsToDate(day, &d);
  page->year = d.year;
  page->month = d.month;
  const KLSeconds first = FirstOfMonth(d.year, d.month);
  // KLDayOfWeek counts Sunday as 1. A month that starts on a Wednesday gives 4 - 1 = 3, so its 1st
  // sits in cell 1013.
  const int32_t offset = KLDayOfWeek(first) - 1;  // Sunday cells before the 1st
  // Compared before subtracting, so the first cell's time cannot fall below zero.
  if (first < static_cast<KLSeconds>(offset) * kDay) return 0;
  page->firstCellDay = first - static_cast<KLSeconds>(offset) * kDay;
  const int32_t length = KLDaysInMonth(d.month, d.year);
  page->firstMonthCell = kPickerFirstCell + offset;
  page->lastMonthCell = page->firstMonthCell + length - 1;
  for (int32_t i = 0; i < kPickerCells; ++i) {
    KLDateTimeRec c;
    KLSecondsToDate(page->firstCellDay + static_cast<KLSeconds>(i) * kDay, &c);
    page->dayOfCell[i] = c.day;
  }
  page->todayCell = 0;
  if (today != 0) {
    KLDateTimeRec t;
    KLSecondsToDate(today, &t);
    if (t.year == d.year && t.month == d.month) page->todayCell = page->firstMonthCell + t.day - 1;
  }
  return 1;
}

int32_t PickerCellOfDay(const PickerPage& page, int32_t day) {
  const int32_t length = page.lastMonthCell - page.firstMonthCell + 1;
  // Day 31 carried into a 30-day month lands on the 30th.
  if (day > length) day = length;
  if (day < 1) day = 1;
  return page.firstMonthCell + day - 1;
}

KLSeconds PickerCellDate(const PickerPage& page, int32_t cell) {
  if (cell < kPickerFirstCell || cell > kPickerLastCell) return 0;
  return page.firstCellDay + static_cast<KLSeconds>(cell - kPickerFirstCell) * kDay;
}

KLSeconds PickerStepMonth(const PickerPage& page, int32_t step) {
  int32_t year = page.year;
  // A negative step goes back one month; any other value goes forward one.
  int32_t month = page.month + (step < 0 ? -1 : 1);
  if (month == 13) {
    if (year >= kPickerLastYear) return 0;
    month = 1;
    ++year;
  } else if (month == 0) {
    month = 12;
    --year;
  }
  return FirstOfMonth(year, month);
}
