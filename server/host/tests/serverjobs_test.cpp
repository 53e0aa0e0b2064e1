// When the daily audit runs, and the console's status line.
#include "server/host/serverjobs.h"

#include <gtest/gtest.h>

#include "runtime/kldate.h"
#include "server/session/timers.h"

namespace {

// Checks when the daily audit falls due and how the console's status line is worded, both from
// values passed in, with no server started. At turns a clock time in one fixed month into seconds,
// so the audit cases can be read as times of day. A date that does not convert fails the test that
// asked for it.
KLSeconds At(int day, int hour, int minute) {
  KLDateTimeRec d{2026, 3, static_cast<int16_t>(day), static_cast<int16_t>(hour), static_cast<int16_t>(minute), 0, 0};
  KLSeconds s = 0;
  EXPECT_NE(KLDateToSeconds(&d, &s), 0);
  return s;
}

TEST(DailyAudit, RunsOnceInTheHourAfterTheAuditHour) {
  const KLSeconds yesterday = At(9, 3, 10);
  const struct {
    KLSeconds now;
    KLSeconds last;
    bool due;
  } cases[] = {
      {At(10, 2, 59), yesterday, false}, {At(10, 3, 0), yesterday, true},     {At(10, 3, 30), yesterday, true},
      {At(10, 4, 0), yesterday, true},   {At(10, 4, 1), yesterday, false},    {At(10, 23, 0), yesterday, false},
      {At(10, 3, 45), At(10, 3, 30), false},  // already audited today
      {At(10, 3, 1), At(10, 3, 0) + 30, false},  // within a minute of the last
  };
  // With audit hour 3 the window runs from 3:00 to 4:00, both ends included, so 4:01 is too late.
  for (const auto& c : cases) EXPECT_EQ(DailyAuditDue(c.now, c.last, 3), c.due) << c.now << " " << c.last;
}

TEST(StatusLine, FiguresLoadResponseAndPriority) {
  StatusFigures f;
  f.queued = 3;
  f.held = 1;
  f.delayed = 2;
  f.portSessions = 1;
  f.pooledSessions = 4;
  f.responseMicros = 1000;
  f.trashCollection = true;
  f.priority = 2;
  const std::string version = FormatServerVersion(nullptr);
  EXPECT_EQ(FormatStatusLine(f), version + "  Msgs:3+1+2 Sess:1+4 Load:25%(1ms) [TC]  Pri: Low");
  f = StatusFigures{};
  f.priority = 7;
  EXPECT_EQ(FormatStatusLine(f), version + "  Msgs:0+0+0 Sess:0+0 Load:Idle(<1\xB5s) Pri: ???");
}

}  // namespace
