// The first occurrence of a series at or after a time, as the reminder queue asks for it: at
// any time of day, not only at midnight as the calendar views do.
#include "runtime/klrecurrence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

KLSeconds At(int year, int month, int day, int hour = 0, int minute = 0) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), static_cast<int16_t>(minute), 0, 0};
  KLSeconds s = 0;
  EXPECT_EQ(KLDateToSeconds(&d, &s), 1);
  return s;
}

// The time is passed twice, as seconds and as date fields; deriving the fields from t keeps both
// at the same moment.
KLSeconds Next(const CalendarRec& rec, KLSeconds t) {
  KLDateTimeRec d;
  KLSecondsToDate(t, &d);
  return NextOccurrence(rec, t, d);
}

// The time of day in start carries over to the later occurrences. An until of 0 means no end.
CalendarRec Series(KLSeconds start, uint8_t kind, KLSeconds until = 0) {
  CalendarRec r{};
  r.start = start;
  r.duration = 3600;
  r.repeatKind = kind;
  r.repeatUntil = until;
  return r;
}

// 2 March 2026 is a Monday; 6 March a Friday, 7 and 8 March the weekend.
TEST(Recurrence, TheNextOccurrenceIsNeverBeforeTheTimeAsked) {
  struct Case {
    const char* what;
    CalendarRec rec;
    KLSeconds t;
    // kNoOccurrence when the series has nothing at or after t.
    KLSeconds next;
  };
  // Weekday until 6 March: at 11:00 that day's 10:00 has passed and the next would be Monday 9
  // March, past the end, so there is none. Weekly: 2 + 7 = 9 March, and 09:45 is still before
  // 10:00. The 31st falls back to the 30th in April. 30 January 2026 is the fifth Friday of its
  // month; February has only the 6th, 13th, 20th and 27th, so the 27th is taken.
  const std::vector<Case> cases = {
      {"weekday, later the same Tuesday: Wednesday", Series(At(2026, 3, 2, 10), kRepeatWeekday), At(2026, 3, 3, 11),
       At(2026, 3, 4, 10)},
      {"weekday, Friday after the time: Monday", Series(At(2026, 3, 2, 10), kRepeatWeekday), At(2026, 3, 6, 10, 1),
       At(2026, 3, 9, 10)},
      {"weekday, Friday before the time: that Friday", Series(At(2026, 3, 2, 10), kRepeatWeekday), At(2026, 3, 6, 9),
       At(2026, 3, 6, 10)},
      {"weekday, a Saturday: Monday", Series(At(2026, 3, 2, 10), kRepeatWeekday), At(2026, 3, 7, 8),
       At(2026, 3, 9, 10)},
      {"weekend, Sunday after the time: next Saturday", Series(At(2026, 3, 7, 9), kRepeatWeekends),
       At(2026, 3, 8, 12), At(2026, 3, 14, 9)},
      {"weekend, Saturday after the time: Sunday", Series(At(2026, 3, 7, 9), kRepeatWeekends), At(2026, 3, 14, 9, 30),
       At(2026, 3, 15, 9)},
      {"weekend, a Wednesday: Saturday", Series(At(2026, 3, 7, 9), kRepeatWeekends), At(2026, 3, 11, 8),
       At(2026, 3, 14, 9)},
      {"weekday past its end day", Series(At(2026, 3, 2, 10), kRepeatWeekday, At(2026, 3, 6)), At(2026, 3, 6, 11),
       kNoOccurrence},
      {"weekly, 15 minutes before: that day", Series(At(2026, 3, 2, 10), kRepeatWeekly), At(2026, 3, 9, 9, 45),
       At(2026, 3, 9, 10)},
      {"monthly on the 31st in April", Series(At(2026, 1, 31, 10), kRepeatMonthly), At(2026, 4, 2), At(2026, 4, 30, 10)},
      {"fifth Friday: the last Friday", Series(At(2026, 1, 30, 10), kRepeatMonthlyWeekday), At(2026, 2, 1),
       At(2026, 2, 27, 10)},
      {"a kind above 10 has only its start", Series(At(2026, 3, 2, 10), 11), At(2026, 3, 2, 11), kNoOccurrence},
  };
  for (const Case& c : cases) EXPECT_EQ(Next(c.rec, c.t), c.next) << c.what;
}

}  // namespace
