// Calendar recurrence: series rules, expansion over day, week and month views, overlap
// marks, to-dos and the year limit.
#include "client/lists/calendar.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/lists/tests/item_record.h"

namespace {

using lists_test::At;

// Checks how calendar records are expanded into list entries. A view test builds records with
// Event, opens an OccurrenceList over a time range, adds items with AddItemOccurrences and calls
// SortAndMarkOccurrences before it reads entries by index, because order and overlap marks are
// settled there. Starts shortens this for series tests, where only the start times matter. Other
// tests call the date helpers, OccurrenceCovering and FillCalendarRec directly.
CalendarRec Event(KLSeconds start, uint32_t duration, uint8_t repeat = kRepeatNone, KLSeconds until = 0) {
  CalendarRec r{};
  r.start = start;
  r.duration = duration;
  r.repeatKind = repeat;
  r.repeatUntil = until;
  return r;
}

// Segment starts of one item over a range.
std::vector<KLSeconds> Starts(const CalendarRec& rec, KLSeconds from, KLSeconds to) {
  // The range start also serves as the third argument, where the to-do test passes its current
  // time. Nothing is sorted here, so expected lists follow the order of adding.
  OccurrenceList list(from, to, from);
  (void)AddItemOccurrences(&list, rec, 0);
  std::vector<KLSeconds> out;
  for (const OccurrenceEntry& e : list.entries()) out.push_back(e.start);
  return out;
}

// Wednesday 4 March 2026 (1 March 2026 is a Sunday).
const KLSeconds kDay = At(2026, 3, 4);

TEST(Calendar, DayViewWithOverlapsAndEventFromThePreviousNight) {
  ASSERT_EQ(KLDayOfWeek(kDay), 4);
  KLSeconds start = 0, end = 0;
  ASSERT_EQ(CalendarViewRange(kDay + 5000, kCalendarDayView, &start, &end, 1), 1);
  EXPECT_EQ(start, kDay);
  EXPECT_EQ(end, kDay + 86400);
  OccurrenceList list(start, end, kDay + 3600);
  (void)AddItemOccurrences(&list, Event(kDay + 10 * 3600, 3600), 1);           // 10:00-11:00
  (void)AddItemOccurrences(&list, Event(kDay + 10 * 3600 + 1800, 5400), 2);    // 10:30-12:00
  CalendarRec quiet = Event(kDay + 10 * 3600 + 900, 1800);                      // 10:15-10:45
  // This item overlaps both item 1 and item 2 in time, so a mark on it would show that its class
  // still takes part in the overlap check.
  quiet.entryClass = kEntryClassNoOverlap;
  (void)AddItemOccurrences(&list, quiet, 3);
  (void)AddItemOccurrences(&list, Event(kDay - 2 * 3600, 4 * 3600), 4);        // 22:00 the night before
  (void)AddItemOccurrences(&list, Event(kDay + 86400 + 60, 60), 5);             // tomorrow: not here
  SortAndMarkOccurrences(&list);
  ASSERT_EQ(list.count(), 4u);
  const auto& e = list.entries();
  // Items added as 1, 2, 3, 4 come out by start time as 4, 1, 3, 2. Item 4 ran from 22:00 to
  // 02:00, so two hours, 7200 seconds, fall in this day; the entry starts at midnight and
  // occurrenceStart keeps the true start.
  EXPECT_EQ(e[0].itemIndex, 4);
  EXPECT_EQ(e[0].start, kDay);
  EXPECT_EQ(e[0].length, 7200u);
  EXPECT_EQ(e[0].continued, 1u);
  EXPECT_EQ(e[0].occurrenceStart, kDay - 7200);
  EXPECT_EQ(e[0].overlapMark, kOverlapNone);
  EXPECT_EQ(e[1].itemIndex, 1);
  // Items 1 and 2 overlap from 10:30 to 11:00. The earlier one leads and the later one follows,
  // although item 3 sorts between them.
  EXPECT_EQ(e[1].overlapMark, kOverlapLeader);
  EXPECT_EQ(e[2].itemIndex, 3);
  EXPECT_EQ(e[2].overlapMark, kOverlapNone);
  EXPECT_EQ(e[3].itemIndex, 2);
  EXPECT_EQ(e[3].overlapMark, kOverlapFollower);
}

TEST(Calendar, WeekViewCutsAtMidnights) {
  KLSeconds start = 0, end = 0;
  ASSERT_EQ(CalendarViewRange(kDay, kCalendarWeekView, &start, &end, 1), 1);
  EXPECT_EQ(start, At(2026, 3, 1));
  EXPECT_EQ(end, At(2026, 3, 8));
  OccurrenceList list(start, end, kDay);
  (void)AddItemOccurrences(&list, Event(At(2026, 3, 3, 20), 48 * 3600), 0);   // two days from Tuesday 20:00
  (void)AddItemOccurrences(&list, Event(At(2026, 2, 28, 22), 4 * 3600), 1);   // from before the week
  SortAndMarkOccurrences(&list);
  // Two items give four entries, as an item is cut at each midnight it crosses. The 48 hours from
  // Tuesday 20:00 become 4, 24 and 20 hours; the other item keeps only its two hours after
  // Saturday midnight.
  ASSERT_EQ(list.count(), 4u);
  const auto& e = list.entries();
  EXPECT_EQ(e[0].start, start);
  EXPECT_EQ(e[0].length, 7200u);
  EXPECT_EQ(e[0].continued, 1u);
  EXPECT_EQ(e[1].start, At(2026, 3, 3, 20));
  EXPECT_EQ(e[1].length, 4 * 3600u);
  EXPECT_EQ(e[1].continued, 0u);
  EXPECT_EQ(e[2].start, At(2026, 3, 4));
  EXPECT_EQ(e[2].length, 86400u);
  EXPECT_EQ(e[2].continued, 1u);
  EXPECT_EQ(e[3].start, At(2026, 3, 5));
  EXPECT_EQ(e[3].length, 20 * 3600u);
  EXPECT_EQ(e[3].continued, 1u);
  // Pieces of one item touch end to start, which does not count as an overlap.
  for (const OccurrenceEntry& x : e) EXPECT_EQ(x.overlapMark, kOverlapNone);
}

TEST(Calendar, MonthViewOfADailyItem) {
  KLSeconds start = 0, end = 0;
  ASSERT_EQ(CalendarViewRange(At(2026, 3, 17), kCalendarMonthView, &start, &end, 1), 1);
  EXPECT_EQ(start, At(2026, 3, 1));  // the month starts on the first weekday
  // A month view is six full weeks, so this one runs on through 11 April.
  EXPECT_EQ(end, start + 42 * 86400u);
  OccurrenceList list(start, end, start);
  (void)AddItemOccurrences(&list, Event(At(2026, 2, 20, 9), 3600, kRepeatDaily), 0);
  (void)AddItemOccurrences(&list, Event(At(2026, 2, 20, 9, 30), 3600, kRepeatDaily), 1);
  SortAndMarkOccurrences(&list);
  // Both series began in February, but only the range counts: 42 days times 2 items. Each day
  // holds 9:00-10:00 and 9:30-10:30, so even entries lead and odd ones follow.
  ASSERT_EQ(list.count(), 84u);
  for (size_t i = 0; i < list.count(); i += 2) {
    EXPECT_EQ(list.entries()[i].start, start + static_cast<KLSeconds>(i / 2) * 86400u + 9 * 3600u);
    EXPECT_EQ(list.entries()[i].overlapMark, kOverlapLeader);
    EXPECT_EQ(list.entries()[i + 1].overlapMark, kOverlapFollower);
  }
  EXPECT_EQ(CalendarViewRange(start, 157, &start, &end, 1), 0);
  EXPECT_TRUE(IsCalendarFormID(161));
  EXPECT_FALSE(IsCalendarFormID(162));
}

TEST(Calendar, RepeatingOccurrenceFromBeforeTheRangeIsKept) {
  // Nightly 23:00-01:00 and weekly Tuesday 22:00 for six hours: each reaches into the
  // Wednesday from the evening before.
  const struct {
    CalendarRec rec;
    std::vector<KLSeconds> starts;
  } cases[] = {
      {Event(At(2026, 2, 1, 23), 7200, kRepeatDaily), {kDay, kDay + 23 * 3600}},
      {Event(At(2026, 2, 3, 22), 6 * 3600, kRepeatWeekly), {kDay}},
      {Event(At(2026, 2, 2, 22), 6 * 3600, kRepeatWeekday), {kDay, kDay + 22 * 3600}},
      {Event(At(2026, 2, 3, 22), 2 * 3600, kRepeatWeekly), {}},  // ends at midnight
      {Event(At(2026, 1, 3, 22), 6 * 3600, kRepeatMonthly, At(2026, 2, 3)), {}},  // ended in February
  };
  // The range ends on the last second of Wednesday. Tuesday's nightly event shows from midnight
  // and Wednesday's from 23:00, while an event that ends exactly at midnight leaves nothing.
  for (const auto& c : cases) EXPECT_EQ(Starts(c.rec, kDay, kDay + 86399), c.starts) << int(c.rec.repeatKind);
  // The last occurrence of a series runs past the series' last day into the range.
  EXPECT_EQ(Starts(Event(At(2026, 1, 3, 22), 6 * 3600, kRepeatMonthly, At(2026, 2, 3)), At(2026, 2, 4),
                   At(2026, 2, 4, 23)),
            std::vector<KLSeconds>{At(2026, 2, 4)});
}

// A day the month lacks falls back to the month's last day, yet the original day returns later: 31
// January gives 28 February and then 31 March. The monthly weekday rule depends on the first date:
// 24 March is the fourth of five Tuesdays and stays the fourth, while 24 April is the last of four
// Fridays, so May gives its fifth, the 29th.
TEST(Calendar, MonthlyRulesKeepTheirDayAndWeek) {
  const struct {
    const char* what;
    CalendarRec rec;
    KLSeconds from, to;
    std::vector<KLSeconds> starts;
  } cases[] = {
      {"monthly on the 31st", Event(At(2026, 1, 31, 10), 60, kRepeatMonthly), At(2026, 2, 1), At(2026, 5, 31, 23),
       {At(2026, 2, 28, 10), At(2026, 3, 31, 10), At(2026, 4, 30, 10), At(2026, 5, 31, 10)}},
      {"yearly on 29 February", Event(At(2024, 2, 29, 8), 60, kRepeatYearly), At(2025, 1, 1), At(2028, 12, 31),
       {At(2025, 2, 28, 8), At(2026, 2, 28, 8), At(2027, 2, 28, 8), At(2028, 2, 29, 8)}},
      {"quarterly", Event(At(2026, 1, 31, 8), 60, kRepeatQuarterly), At(2026, 3, 1), At(2026, 12, 31),
       {At(2026, 4, 30, 8), At(2026, 7, 31, 8), At(2026, 10, 31, 8)}},
      // The fourth Tuesday (24 March) stays the fourth, also after a month where the fourth
      // is the last (28 April): June has five Tuesdays.
      {"fourth Tuesday", Event(At(2026, 3, 24, 9), 60, kRepeatMonthlyWeekday), At(2026, 4, 1), At(2026, 6, 30, 23),
       {At(2026, 4, 28, 9), At(2026, 5, 26, 9), At(2026, 6, 23, 9)}},
      // Started on the 24th of a 30-day month: the last Friday.
      {"last Friday", Event(At(2026, 4, 24, 9), 60, kRepeatMonthlyWeekday), At(2026, 5, 1), At(2026, 5, 31),
       {At(2026, 5, 29, 9)}},
      {"weekday from a Friday", Event(At(2026, 3, 6, 9), 60, kRepeatWeekday), At(2026, 3, 6), At(2026, 3, 10, 23),
       {At(2026, 3, 6, 9), At(2026, 3, 9, 9), At(2026, 3, 10, 9)}},
      {"weekends", Event(At(2026, 3, 7, 9), 60, kRepeatWeekends), At(2026, 3, 2), At(2026, 3, 15, 23),
       {At(2026, 3, 7, 9), At(2026, 3, 8, 9), At(2026, 3, 14, 9), At(2026, 3, 15, 9)}},
      {"until before start: no end", Event(At(2026, 3, 1, 9), 60, kRepeatWeekly, At(2020, 1, 1)), At(2027, 3, 1),
       At(2027, 3, 10), {At(2027, 3, 7, 9)}},
      {"until the 8th, inclusive", Event(At(2026, 3, 1, 9), 60, kRepeatWeekly, At(2026, 3, 8)), At(2026, 3, 1),
       At(2026, 3, 31), {At(2026, 3, 1, 9), At(2026, 3, 8, 9)}},
      {"unknown rule: first only", Event(At(2026, 3, 1, 9), 60, 11), At(2026, 3, 1), At(2026, 3, 31),
       {At(2026, 3, 1, 9)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Starts(c.rec, c.from, c.to), c.starts) << c.what;
}

TEST(Calendar, SeriesEndAtTheYearLimit) {
  // A monthly-same-weekday series stops when the month step would pass 2039; a daily
  // series stops at the last count instead of wrapping round to 1904.
  const std::vector<KLSeconds> weekday = Starts(Event(At(2039, 10, 4, 9), 60, kRepeatMonthlyWeekday), At(2039, 10, 1),
                                                0xFFFFFFFFu);
  // October, November and December; the next step would leave 2039.
  EXPECT_EQ(weekday.size(), 3u);
  const std::vector<KLSeconds> daily = Starts(Event(At(2040, 2, 1, 9), 60, kRepeatDaily), At(2040, 1, 1), 0xFFFFFFFFu);
  // The 32-bit count of seconds from 1904 ends on 6 February 2040 at 06:28:15, so 09:00 that day
  // no longer fits and 1 to 5 February remain.
  EXPECT_EQ(daily.size(), 5u);
  const std::vector<KLSeconds> monthly = Starts(Event(At(2039, 11, 30, 9), 60, kRepeatBiMonthly), At(2039, 11, 1),
                                                0xFFFFFFFFu);
  // Two months after 30 November 2039 is already 2040, so just the first occurrence is left.
  EXPECT_EQ(monthly.size(), 1u);
  KLDateTimeRec d{2039, 12, 31, 0, 0, 0, 0};
  EXPECT_EQ(NextMonthKeepDay(&d, 31), 0);
  KLDateTimeRec e{2039, 12, 31, 0, 0, 0, 0};
  EXPECT_FALSE(AddMonths(&e, 1));
  EXPECT_EQ(NthWeekdayOfMonth(2040, 3, 1, 2, 0, 0, 0), kNoOccurrence);
  // The next multiple of 86400 lies above the 32-bit range, so kNoOccurrence comes back in place
  // of a small wrapped number.
  EXPECT_EQ(RoundUpToMultiple(0xFFFFFF00u, 86400), kNoOccurrence);
  EXPECT_EQ(RoundUpToMultiple(86401, 86400), 172800u);
  // An end date counts to its last second, whatever time of day it carries; one before the start
  // means no end.
  EXPECT_EQ(SeriesEnd(At(2026, 3, 8, 12), At(2026, 3, 1)), At(2026, 3, 8, 23, 59, 59));
  EXPECT_EQ(SeriesEnd(At(2026, 2, 8), At(2026, 3, 1)), kNoOccurrence);
}

TEST(Calendar, ToDos) {
  const KLSeconds now = At(2026, 3, 4, 15);
  OccurrenceList list(At(2026, 3, 4), At(2026, 3, 5), now);
  CalendarRec open = Event(At(2026, 2, 25, 9), 0);  // started last week, no due time
  open.isToDo = 1;
  CalendarRec late = Event(At(2026, 2, 25, 9), 3600);  // due last week
  late.isToDo = 1;
  CalendarRec done = Event(At(2026, 2, 25, 9), 0);
  done.isToDo = 1;
  done.toDoStatus = 1;
  done.completedAt = At(2026, 3, 4);
  CalendarRec future = Event(At(2026, 3, 20, 9), 0);  // starts after the range
  future.isToDo = 1;
  (void)AddItemOccurrences(&list, done, 0);
  (void)AddItemOccurrences(&list, open, 1);
  (void)AddItemOccurrences(&list, late, 2);
  (void)AddItemOccurrences(&list, future, 3);
  (void)AddItemOccurrences(&list, Event(At(2026, 3, 4, 16), 60), 4);
  SortAndMarkOccurrences(&list);
  // Five items go in and four come out, since the to-do starting on 20 March is left out. The
  // finished one sorts last although it was added first.
  ASSERT_EQ(list.count(), 4u);
  const auto& e = list.entries();
  EXPECT_EQ(e[0].itemIndex, 4);  // events before to-dos
  EXPECT_EQ(e[1].itemIndex, 1);
  // An open to-do from an earlier day is shown on the day in the range, not on its start date.
  EXPECT_EQ(e[1].displayTime, At(2026, 3, 4));
  EXPECT_EQ(e[1].overdue, 0u);
  EXPECT_EQ(e[2].itemIndex, 2);
  EXPECT_EQ(e[2].overdue, 1u);
  EXPECT_EQ(e[3].itemIndex, 0);
  EXPECT_EQ(e[3].rank, 2 + 8);
}

TEST(Calendar, OccurrenceCovering) {
  const CalendarRec daily = Event(At(2026, 3, 1, 9), 3600, kRepeatDaily);
  KLSeconds o = 1;
  EXPECT_EQ(OccurrenceCovering(daily, At(2026, 3, 3, 9, 30), &o), 1);
  EXPECT_EQ(o, At(2026, 3, 3, 9));
  // 09:00 plus 3600 seconds is 10:00, and that end second is no longer covered. The variable still
  // holds the earlier hit here, so the 0 shows that a miss clears it.
  EXPECT_EQ(OccurrenceCovering(daily, At(2026, 3, 3, 10), &o), 0);
  EXPECT_EQ(o, 0u);
  EXPECT_EQ(OccurrenceCovering(daily, At(2026, 2, 3, 9, 30), &o), 0);
  // Back-to-back whole days: the occurrence that begins at t covers it.
  const CalendarRec allDay = Event(At(2026, 3, 1), 86400, kRepeatDaily);
  EXPECT_EQ(OccurrenceCovering(allDay, At(2026, 3, 5), &o), 1);
  EXPECT_EQ(o, At(2026, 3, 5));
  const CalendarRec weekdays = Event(At(2026, 3, 2, 9), 3600, kRepeatWeekday);
  EXPECT_EQ(OccurrenceCovering(weekdays, At(2026, 3, 6, 9, 59), &o), 1);
  EXPECT_EQ(OccurrenceCovering(weekdays, At(2026, 3, 7, 9, 30), &o), 0);
}

TEST(Calendar, FillFromItemFields) {
  lists_test::ItemRecord r;
  // The low byte of 0x0102 is the repeat kind, 2. The options field is given as raw bytes so that
  // their order in flagBytes can be checked.
  r.Long(kMLFieldCalStart, 5000).Long(kMLFieldCalDuration, 200000).Short(kMLFieldCalRepeat, 0x0102)
      .Long(kMLFieldCalStatus, 1).Field(kMLFieldOptions, 7, {0x60, 0x01});
  // The value 777 comes back as completedAt for this record, whose status field is 1.
  r.Info(MLItemInfo{12, 0, 777, 0, 0, 0, 0, 0, 0});
  MLItem item = lists_test::MakeItem(r, 0);
  CalendarRec rec;
  EXPECT_EQ(FillCalendarRec(&item, &rec), 5000u);
  EXPECT_EQ(rec.duration, 200000u);
  EXPECT_EQ(rec.repeatKind, 2);
  EXPECT_EQ(rec.longEvent, 1);
  EXPECT_EQ(rec.longEvent2, 1);
  EXPECT_EQ(rec.completedAt, 777u);
  EXPECT_EQ(rec.flagBytes[0], 0x60);
  EXPECT_EQ(rec.flagBytes[1], 0x01);
}

}  // namespace
