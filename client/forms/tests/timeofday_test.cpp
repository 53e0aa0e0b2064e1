// Times of day typed by the user, read and written again by a 12-hour and a 24-hour clock.
#include <gtest/gtest.h>

#include <string>

#include "client/forms/timeofday.h"
#include "platform/locale.h"
#include "runtime/klstring.h"

namespace {

// One typed text with the expected outcome. For refused rows hour and minute are placeholders that
// Check doesn't compare.
struct Case {
  const char* typed;
  int rewrite;
  int answer;
  int32_t hour, minute;
  const char* text;  // the text afterwards
};

// The last argument of -1 selects reading the text instead of writing a time from seconds. The
// text is compared after a refusal as well, since it must then still hold what was typed, apart
// from upper-casing.
void Check(const Case& c) {
  KLStr255 text;
  KLPStrSet(text, c.typed);
  int32_t hour = -1, minute = -1;
  const int answer = TimeOfDayText(text, &hour, &minute, c.rewrite, -1);
  EXPECT_EQ(answer, c.answer) << c.typed;
  if (answer != kTimeRefused) {
    EXPECT_EQ(hour, c.hour) << c.typed;
    EXPECT_EQ(minute, c.minute) << c.typed;
  }
  EXPECT_EQ(KLPStrToString(text), c.text) << c.typed;
}

TEST(TimeOfDayTest, TwelveHourClock) {
  // The rows below hold for a 12-hour locale only, so the test stops here under any other.
  ASSERT_EQ(UsesTwentyFourHourClock(), 0);
  // The rewrite flag alone doesn't give kTimeRewritten: "10:15 PM" is already in the final form
  // and is just accepted, while "8:30" lacks its half of the day and is rewritten.
  const Case cases[] = {
      {"7:30", 1, kTimeRewritten, 19, 30, "7:30 PM"},  // a bare 1-7 is afternoon
      {"8:30", 1, kTimeRewritten, 8, 30, "8:30 AM"},
      {"8:30", 0, kTimeAccepted, 8, 30, "8:30"},
      {"3", 1, kTimeRewritten, 15, 0, "3:00 PM"},
      {"9.05 a", 1, kTimeRewritten, 9, 5, "9:05 AM"},  // one letter: changed, upper-cased
      {"10:15 PM", 1, kTimeAccepted, 22, 15, "10:15 PM"},
      {"13:00 PM", 1, kTimeRewritten, 13, 0, "1:00 PM"},
      {"12:00 AM", 1, kTimeAccepted, 0, 0, "12:00 AM"},
      {"12:00", 1, kTimeRewritten, 12, 0, "12:00 PM"},
      {"0:30 AM", 1, kTimeRewritten, 0, 30, "12:30 AM"},
      {"0:30", 1, kTimeRewritten, 0, 30, "12:30 AM"},
      {"0:00", 1, kTimeRefused, 0, 0, "0:00"},
      {"13:00 AM", 1, kTimeRefused, 0, 0, "13:00 AM"},
      {"24:00", 1, kTimeRefused, 0, 0, "24:00"},
      {"9:60", 1, kTimeRefused, 0, 0, "9:60"},
      {"9:00 PX", 1, kTimeRefused, 0, 0, "9:00 PX"},
      {"9:00 PMX", 1, kTimeRefused, 0, 0, "9:00 PMX"},
      {"1234567890123456789", 1, kTimeRefused, 0, 0, "1234567890123456789"},  // a 19-digit hour
      {"9999999999:99999999", 1, kTimeRefused, 0, 0, "9999999999:99999999"},
      {"", 1, kTimeRefused, 0, 0, ""},
  };
  for (const Case& c : cases) Check(c);
  int32_t hour = 0, minute = 0;
  // A null text has its own answer, distinct from a refusal.
  EXPECT_EQ(TimeOfDayText(nullptr, &hour, &minute, 1, -1), kTimeNoText);
}

TEST(TimeOfDayTest, TwentyFourHourClockRewritesInTheLocaleForm) {
  vell::platform::SetLocale(vell::platform::GermanLocale());
  ASSERT_EQ(UsesTwentyFourHourClock(), 1);
  // On this clock a readable time is rewritten whenever rewrite is set, changed or not. "12 a" is
  // hour 12 turned into 0, and "1 p" is 1 + 12 = 13; "7.5" means five minutes past seven, not half
  // past.
  const Case cases[] = {
      {"12 a", 1, kTimeRewritten, 0, 0, "00:00"},
      {"1 p", 1, kTimeRewritten, 13, 0, "13:00"},
      {"0:00", 1, kTimeRewritten, 0, 0, "00:00"},  // midnight is a time on this clock
      {"7.5", 0, kTimeAccepted, 7, 5, "7.5"},
      {"25", 1, kTimeRefused, 0, 0, "25"},
  };
  for (const Case& c : cases) Check(c);
}

// The text buffer may start uninitialized, because with seconds of 0 or more it is written and not
// read.
TEST(TimeOfDayTest, WritesATimeGivenInSeconds) {
  KLStr255 text;
  int32_t hour = 0, minute = 0;
  // The 59 leftover seconds are dropped, not rounded up: 47159 seconds is 13:05.
  EXPECT_EQ(TimeOfDayText(text, &hour, &minute, 1, 13 * 3600 + 5 * 60 + 59), kTimeRewritten);
  EXPECT_EQ(KLPStrToString(text), "1:05 PM");
  // 1800 seconds is hour 0, which a 12-hour clock shows as 12.
  EXPECT_EQ(TimeOfDayText(text, &hour, &minute, 1, 30 * 60), kTimeRewritten);
  EXPECT_EQ(KLPStrToString(text), "12:30 AM");
  // The locale is looked up on each call, so the switch affects the very next one.
  vell::platform::SetLocale(vell::platform::GermanLocale());
  EXPECT_EQ(TimeOfDayText(text, &hour, &minute, 1, 13 * 3600 + 5 * 60), kTimeRewritten);
  EXPECT_EQ(KLPStrToString(text), "13:05");
  EXPECT_EQ(hour, 13);
  EXPECT_EQ(minute, 5);
}

}  // namespace
