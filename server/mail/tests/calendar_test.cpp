// Calendar items without a post office: the end of a recurrence, the periods of the views and
// the calendar fields of a list item.
#include "server/mail/calendar.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/mail/alarmq.h"
#include "server/session/formfields.h"

namespace {

// Expected values go through the same conversion as the input dates; a time left out means
// midnight.
KLSeconds At(int year, int month, int day, int hour = 0, int minute = 0) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), static_cast<int16_t>(minute), 0, 0};
  KLSeconds s = 0;
  EXPECT_EQ(KLDateToSeconds(&d, &s), 1);
  return s;
}

// A single event has the end 0 and an endless one kNoAlarm, so the two stay apart. The last day
// counts in full: 27 April at midnight plus 86399 seconds is 23:59:59 of that day. An end of 1
// January lies before the start on 2 March and is treated as no end.
TEST(RecurrenceEnd, SingleEndlessAndEndingEvents) {
  struct Case {
    const char* what;
    uint16_t kind;
    KLSeconds until;
    KLSeconds expected;
  };
  const KLSeconds start = At(2026, 3, 2, 10);
  const Case cases[] = {
      {"single", 0, 0, 0},
      {"weekly without end", 2, 0, kNoAlarm},
      {"weekly to the end of its last day", 2, At(2026, 4, 27), At(2026, 4, 27) + 86399},
      {"an end before the start never ends", 1, At(2026, 1, 1), kNoAlarm},
  };
  for (const Case& c : cases) {
    CalendarEvent event;
    event.SetU32(CalendarEvent::kStart, start);
    event.SetU16(CalendarEvent::kRepeatKind, c.kind);
    event.SetU32(CalendarEvent::kRepeatUntil, c.until);
    EXPECT_EQ(GetRecurrenceEnd(event), c.expected) << c.what;
  }
}

TEST(ViewPeriods, MonthWeekAndDayAroundADate) {
  struct Case {
    const char* what;
    int32_t view;
    int weekStart;
    KLSeconds start;
    KLSeconds end;
  };
  // Wednesday 15 April 2026; 1 April 2026 is a Wednesday too.
  const KLSeconds t = At(2026, 4, 15, 13, 30);
  // Each end is the first moment after the period. The month view covers whole weeks: from Sunday
  // 29 March, the week holding 1 April, to 10 May is 42 days or six weeks. Week starts count from
  // Sunday as 1, so 4 is Wednesday and that week begins on the date itself. The time 13:30 is
  // dropped throughout.
  const Case cases[] = {
      {"month, weeks from Sunday", kViewMonth, 1, At(2026, 3, 29), At(2026, 5, 10)},
      {"month, weeks from Monday", kViewMonth, 2, At(2026, 3, 30), At(2026, 5, 11)},
      {"week from Sunday", kViewWeek, 1, At(2026, 4, 12), At(2026, 4, 19)},
      {"week from Wednesday", kViewWeek, 4, At(2026, 4, 15), At(2026, 4, 22)},
      {"day", kViewDay, 1, At(2026, 4, 15), At(2026, 4, 16)},
  };
  for (const Case& c : cases) {
    KLSeconds start = 0;
    KLSeconds end = 0;
    ASSERT_EQ(ViewPeriodBounds(t, c.view, c.weekStart, &start, &end), 1) << c.what;
    EXPECT_EQ(start, c.start) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
  }
  KLSeconds start = 0;
  KLSeconds end = 0;
  // A view number that is not known gives 0, where the cases above give 1.
  EXPECT_EQ(ViewPeriodBounds(t, 157, 1, &start, &end), 0);
}

TEST(CalendarFields, AnItemsOwnFieldsPackedForItsListItemAndReadBack) {
  struct Case {
    int32_t field;
    bool calendar;
  };
  // The calendar fields are not one unbroken range: 1006 is out although 1005 and 1012 are in. 999
  // and 1019 lie just outside the ends.
  for (const Case& c : {Case{1000, true}, Case{1001, true}, Case{1005, true}, Case{1006, false}, Case{1012, true},
                        Case{1018, true}, Case{1019, false}, Case{999, false}}) {
    EXPECT_EQ(IsCalendarField(c.field), c.calendar) << c.field;
  }
  CalendarEvent event;
  event.SetU32(CalendarEvent::kStart, At(2026, 5, 4, 9));
  event.SetU16(CalendarEvent::kRepeatKind, 10);
  event.SetU32(CalendarEvent::kLeadTime, 600);
  event.SetPStr(CalendarEvent::kLabel, CalendarEvent::kTextField, reinterpret_cast<const unsigned char*>("\x05" "Lunch"));
  event.SetU32(CalendarEvent::kLastReminder, 77);  // the reminders' own stamp stays out
  // A byte already in the vector shows that packing appends and does not start afresh.
  std::vector<uint8_t> packed = {0xAA};
  PackCalendarListFields(event, &packed);
  ASSERT_GT(packed.size(), 1u);
  EXPECT_EQ(packed[0], 0xAA) << "appended after what was there";
  // The field number is stored high byte first: 1001 is the bytes 03 E9.
  EXPECT_EQ(packed[1] << 8 | packed[2], 1001) << "in the map's order";
  CalendarEvent back;
  // Reading starts behind the marker byte, which is no part of the fields.
  ASSERT_EQ(ReadTaggedFields(packed.data() + 1, packed.size() - 1, back.bytes(), kCalendarEventSize,
                             CalendarFieldMap()),
            0);
  // The stamp was not packed, so it is cleared in the original before the two records are compared
  // byte for byte.
  event.SetU32(CalendarEvent::kLastReminder, 0);
  EXPECT_EQ(std::vector<uint8_t>(back.bytes(), back.bytes() + kCalendarEventSize),
            std::vector<uint8_t>(event.bytes(), event.bytes() + kCalendarEventSize));
}

}  // namespace
