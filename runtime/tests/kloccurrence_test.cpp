// Occurrence lists of to-dos: where a compact list puts what belongs to today.
#include "runtime/kloccurrence.h"

#include <gtest/gtest.h>

namespace {

KLSeconds At(int year, int month, int day, int hour = 0) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day),
                  static_cast<int16_t>(hour), 0, 0, 0};
  KLSeconds s = 0;
  EXPECT_EQ(KLDateToSeconds(&d, &s), 1);
  return s;
}

// Status 1 stands for done and goes with a completion time; status 0 is open and leaves that time
// 0.
CalendarRec ToDo(KLSeconds start, uint32_t duration, uint8_t status, KLSeconds completedAt = 0) {
  CalendarRec r{};
  r.start = start;
  r.duration = duration;
  r.isToDo = 1;
  r.toDoStatus = status;
  r.completedAt = completedAt;
  return r;
}

TEST(OccurrenceList, ACompactListPutsTodaysToDosFirst) {
  const KLSeconds now = At(2026, 3, 4, 12);
  struct Case {
    const char* what;
    CalendarRec rec;
    bool compact;
    int count;
    KLSeconds displayTime;
  };
  // Display time 0 puts an entry ahead of real times. The overdue item ended on 1 March at 01:00,
  // before now, so a normal list shows it at today's midnight, 4 March 00:00, and a compact one at
  // 0. An item done today moves from 09:00 to 0 in the same way; one done yesterday keeps its
  // 09:00.
  const Case cases[] = {
      {"done today", ToDo(At(2026, 3, 1), 3600, 1, At(2026, 3, 4, 9)), false, 1, At(2026, 3, 4, 9)},
      {"done today, compact", ToDo(At(2026, 3, 1), 3600, 1, At(2026, 3, 4, 9)), true, 1, 0},
      {"done yesterday, compact: at its time", ToDo(At(2026, 3, 1), 3600, 1, At(2026, 3, 3, 9)), true, 1,
       At(2026, 3, 3, 9)},
      {"done before the range", ToDo(At(2026, 2, 1), 3600, 1, At(2026, 2, 1, 9)), true, 0, 0},
      {"overdue", ToDo(At(2026, 3, 1), 3600, 0), false, 1, At(2026, 3, 4)},
      {"overdue, compact", ToDo(At(2026, 3, 1), 3600, 0), true, 1, 0},
      {"not started, compact: at its start", ToDo(At(2026, 3, 5, 8), 3600, 0), true, 1, At(2026, 3, 5, 8)},
  };
  for (const Case& c : cases) {
    OccurrenceList list(At(2026, 3, 2), At(2026, 3, 8), now, c.compact);
    (void)AddItemOccurrences(&list, c.rec, 0);
    // Must stop the test on a mismatch, because the entry read below exists only if the count is
    // right.
    ASSERT_EQ(static_cast<int>(list.count()), c.count) << c.what;
    if (c.count != 0) {
      EXPECT_EQ(list.entries()[0].displayTime, c.displayTime) << c.what;
    }
  }
}

}  // namespace
