/*
 * Checks date arithmetic built on an unsigned 32-bit count of seconds since the start of 1904,
 * along with the texts made from dates, sizes and durations. Most tests walk a table of inputs and
 * expected results, and a failure prints the input. The first test ties the count to literal
 * numbers; later ones build their expected values with Seconds, which itself calls
 * KLDateToSeconds, so a fault there can show up throughout. The duration tests need the program's
 * string lists set up first, and those that read the time replace the clock.
 */
#include "runtime/kldate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/timezone.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"
#include "testing/manual_clock.h"

namespace {

// The last field, the weekday, is left at 0, which is no valid day. Conversion to seconds accepts
// that and works from the date and time.
KLDateTimeRec Rec(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return KLDateTimeRec{static_cast<int16_t>(y), static_cast<int16_t>(mo), static_cast<int16_t>(d),
                       static_cast<int16_t>(h), static_cast<int16_t>(mi), static_cast<int16_t>(s), 0};
}

std::string Text(const unsigned char* s) { return KLPStrToString(s); }

// The fixed layout lets tests cut off what they do not compare: the first 10 characters are the
// date and the first 19 add the time, without the weekday.
std::string Show(const KLDateTimeRec& r) {
  char b[64];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d w%d", r.year, r.month, r.day, r.hour, r.minute, r.second,
           r.dayOfWeek);
  return b;
}

KLSeconds Seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  KLDateTimeRec r = Rec(y, mo, d, h, mi, s);
  // Starts at an arbitrary value so that a conversion that writes nothing does not pass for a
  // count of 0.
  KLSeconds out = 12345;
  EXPECT_EQ(KLDateToSeconds(&r, &out), 1) << Show(r);
  return out;
}

TEST(KLDate, ConversionsAround1904And2000And2040) {
  // Weekdays run from 1 for Sunday to 7 for Saturday. 1904 is a leap year, so its last second is
  // 366 * 86400 - 1. Noon on 29 February 2000 lies 31 + 28 = 59 days and 43200 seconds after New
  // Year. The last row is 2^32 - 1, the largest count that fits.
  struct {
    KLDateTimeRec date;
    KLSeconds seconds;
    int dayOfWeek;
  } cases[] = {
      {Rec(1904, 1, 1), 0, 6},
      {Rec(1904, 12, 31, 23, 59, 59), 366u * 86400 - 1, 7},
      {Rec(1999, 12, 31, 23, 59, 59), 3029529599u, 6},
      {Rec(2000, 1, 1), 3029529600u, 7},
      {Rec(2000, 2, 29, 12), 3029529600u + 59 * 86400 + 43200, 3},
      {Rec(2040, 2, 6, 6, 28, 15), 4294967295u, 2},
  };
  for (const auto& c : cases) {
    KLSeconds s = 1;
    EXPECT_EQ(KLDateToSeconds(&c.date, &s), 1) << Show(c.date);
    EXPECT_EQ(s, c.seconds) << Show(c.date);
    KLDateTimeRec back;
    KLSecondsToDate(c.seconds, &back);
    KLDateTimeRec want = c.date;
    // The input has no weekday, but the conversion back fills one in, so the expected record needs
    // it before the two are compared.
    want.dayOfWeek = static_cast<int16_t>(c.dayOfWeek);
    EXPECT_EQ(Show(back), Show(want));
    EXPECT_EQ(KLDayOfWeek(c.seconds), c.dayOfWeek) << Show(c.date);
    FILETIME ft;
    KLSecondsToFileTime(c.seconds, &ft);
    EXPECT_EQ(KLFileTimeToSeconds(&ft), c.seconds);
  }

  // One second either side of the range has no count.
  KLSeconds s = 7;
  KLDateTimeRec late = Rec(2040, 2, 6, 6, 28, 16);
  // A refused date still writes its output: the nearest end of the range, which is the maximum for
  // a late date and 0 for an early one.
  EXPECT_EQ(KLDateToSeconds(&late, &s), 0);
  EXPECT_EQ(s, kKLSecondsMax);
  KLDateTimeRec early = Rec(1903, 12, 31, 23, 59, 59);
  EXPECT_EQ(KLDateToSeconds(&early, &s), 0);
  EXPECT_EQ(s, 0u);

  FILETIME ft;
  KLSecondsToFileTime(kKLSecondsMax, &ft);
  // A FILETIME counts units of 100 nanoseconds, so 10000000 is one second. The halves are joined
  // first so that a carry out of the low half is not lost.
  uint64_t v = ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) + 10000000;
  FILETIME next{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  EXPECT_EQ(KLFileTimeToSecondsChecked(&next, &s), 0);
  EXPECT_EQ(s, kKLSecondsMax);
  EXPECT_EQ(KLFileTimeToSeconds(&next), kKLSecondsMax);
  // A zero FILETIME stands for the start of 1601, long before the first count.
  FILETIME before{0, 0};
  EXPECT_EQ(KLFileTimeToSecondsChecked(&before, &s), 0);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(KLFileTimeToSeconds(nullptr), 0u);
}

TEST(KLDate, NormalisesARecordOnce) {
  // Overflow is carried into the next larger field: 30 February 1999 is 30 - 28 = 2 March, and 125
  // minutes become 2 hours and 5 minutes. Day 70 is refused because taking off January's 31 leaves
  // 39, more than February holds.
  struct {
    KLDateTimeRec in;
    const char* out;  // empty: refused
  } cases[] = {
      {Rec(1999, 13, 1), "2000-01-01 00:00:00"},
      {Rec(1999, 2, 30), "1999-03-02 00:00:00"},
      {Rec(1999, 1, 1, 25), "1999-01-02 01:00:00"},
      {Rec(1999, 1, 32), "1999-02-01 00:00:00"},
      {Rec(1999, 12, 31, 23, 59, 75), "2000-01-01 00:00:15"},
      {Rec(1999, 1, 31, 0, 125), "1999-01-31 02:05:00"},
      {Rec(1999, 0, 10), ""},   // month 0 has no length to carry
      {Rec(1999, 1, 0), ""},
      {Rec(1999, 1, 1, -1), ""},
      {Rec(1999, 1, 70), ""},   // only one month's overflow is taken up
  };
  for (const auto& c : cases) {
    KLSeconds s = 99;
    int ok = KLDateToSeconds(&c.in, &s);
    if (*c.out == 0) {
      EXPECT_EQ(ok, 0) << Show(c.in);
      EXPECT_EQ(s, 0u) << Show(c.in);
      continue;
    }
    ASSERT_EQ(ok, 1) << Show(c.in);
    KLDateTimeRec r;
    KLSecondsToDate(s, &r);
    EXPECT_EQ(Show(r).substr(0, 19), c.out) << Show(c.in);
  }
}

TEST(KLDate, SteppingStopsAtTheLimits) {
  KLDateTimeRec dec2039 = Rec(2039, 12, 15);
  // A step past the limit returns 0 but still turns the month over and leaves the year alone, so
  // December 2039 becomes January 2039. Stepping ends with 2039, although the count itself reaches
  // into February 2040.
  EXPECT_EQ(KLNextMonth(&dec2039), 0);
  EXPECT_EQ(dec2039.year, 2039);
  EXPECT_EQ(dec2039.month, 1);
  KLDateTimeRec jan1904 = Rec(1904, 1, 15);
  EXPECT_EQ(KLPrevMonth(&jan1904), 0);
  EXPECT_EQ(jan1904.year, 1904);
  EXPECT_EQ(jan1904.month, 12);
  KLDateTimeRec y2039 = Rec(2039, 6, 1);
  EXPECT_EQ(KLNextYear(&y2039), 0);
  EXPECT_EQ(y2039.year, 2039);
  KLDateTimeRec dec1998 = Rec(1998, 12, 1);
  EXPECT_EQ(KLNextMonth(&dec1998), 1);
  EXPECT_EQ(Show(dec1998).substr(0, 10), "1999-01-01");
  KLDateTimeRec jan1999 = Rec(1999, 1, 1);
  EXPECT_EQ(KLPrevMonth(&jan1999), 1);
  EXPECT_EQ(Show(jan1999).substr(0, 10), "1998-12-01");

  // A day the next month lacks rolls on; the step's result is returned either way.
  KLSeconds s = Seconds(1999, 1, 31, 10);
  // 31 January steps to 31 February, which is 31 - 28 = 3 days into March; the time of day is
  // kept. In the same way 29 February 2000 becomes 1 March 2001.
  EXPECT_EQ(KLNextMonthSeconds(&s), 1);
  EXPECT_EQ(s, Seconds(1999, 3, 3, 10));
  s = Seconds(2000, 2, 29);
  EXPECT_EQ(KLNextYearSeconds(&s), 1);
  EXPECT_EQ(s, Seconds(2001, 3, 1));
  s = Seconds(2039, 12, 5);
  // The count is rewritten even when the step is refused, so a caller must look at the result
  // before using it.
  EXPECT_EQ(KLNextMonthSeconds(&s), 0);
  EXPECT_EQ(s, Seconds(2039, 1, 5));
  s = Seconds(1904, 1, 5);
  EXPECT_EQ(KLPrevMonthSeconds(&s), 0);
  EXPECT_EQ(s, Seconds(1904, 12, 5));
}

TEST(KLDate, PeriodsAndWeeks) {
  KLSeconds wed = Seconds(1999, 1, 6, 15, 30, 20);  // a Wednesday
  EXPECT_EQ(KLStartOfDay(wed), Seconds(1999, 1, 6));
  EXPECT_EQ(KLSecondsToMidnight(wed), 86400u - (15 * 3600 + 30 * 60 + 20));
  EXPECT_EQ(KLStartOfMonth(wed), Seconds(1999, 1, 1));
  // The second argument is the weekday a week starts on. From Wednesday 6 January, a Monday start
  // (2) goes back two days, a Wednesday start (4) stays on the same day, and a Thursday start (5)
  // goes back six days into the old year.
  EXPECT_EQ(KLStartOfWeek(wed, 2), Seconds(1999, 1, 4));
  EXPECT_EQ(KLStartOfWeek(wed, 4), Seconds(1999, 1, 6));
  EXPECT_EQ(KLStartOfWeek(wed, 5), Seconds(1998, 12, 31));
  EXPECT_EQ(KLStartOfWeek(Seconds(1904, 1, 2), 1), 0u);  // no count before 1904
  // Whole days are compared and the time is ignored: 15:30 equals midnight of the same day, while
  // one second before that midnight already counts as the day before.
  EXPECT_EQ(KLCompareDays(wed, Seconds(1999, 1, 6)), 0);
  EXPECT_EQ(KLCompareDays(wed, Seconds(1999, 1, 7)), -1);
  EXPECT_EQ(KLCompareDays(wed, Seconds(1999, 1, 5, 23, 59, 59)), 1);

  // Weeks start on Monday. A year that begins on a Friday stays in the old year's week until its
  // first Monday, but one that begins on a Thursday starts with week 1. 31 December 2001 is 364
  // days, or 52 weeks, after a Monday, hence week 53.
  struct {
    KLSeconds date;
    int week;
  } weeks[] = {
      {Seconds(1999, 1, 1), 52},  // a Friday
      {Seconds(1999, 1, 3), 52},
      {Seconds(1999, 1, 4), 1},  // the first Monday
      {Seconds(1999, 1, 11), 2},
      {Seconds(2001, 1, 1), 1},  // a Monday
      {Seconds(2001, 12, 31), 53},
      {Seconds(2004, 1, 1), 1},  // a Thursday
  };
  for (const auto& w : weeks) EXPECT_EQ(KLWeekOfYear(w.date), w.week) << w.date;

  // 1900 divides by 100 but not by 400, so it is no leap year, while 2000 is one. A month that
  // does not exist has 0 days.
  EXPECT_EQ(KLDaysInMonth(2, 1900), 28);
  EXPECT_EQ(KLDaysInMonth(2, 2000), 29);
  EXPECT_EQ(KLDaysInMonth(13, 2000), 0);
  EXPECT_EQ(KLIsLeapYear(2004), 1);

  KLTmRec tm;
  // The C conventions apply here: years count from 1900, months from 0, and weekdays from 0 for
  // Sunday, so this Saturday is 6 where the date record would hold 7.
  KLSecondsToTm(Seconds(2000, 3, 4, 5, 6, 7), &tm);
  EXPECT_EQ(tm.tm_year, 100);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 4);
  EXPECT_EQ(tm.tm_hour, 5);
  EXPECT_EQ(tm.tm_min, 6);
  EXPECT_EQ(tm.tm_sec, 7);
  EXPECT_EQ(tm.tm_wday, 6);
}

TEST(KLDate, DigitForms) {
  KLDateTimeRec r = Rec(1999, 1, 2, 3, 4, 5);
  KLStr255 s;
  KLDateDigits(&r, s);
  EXPECT_EQ(Text(s), "19990102");
  KLDateTimeDigits(&r, s);
  EXPECT_EQ(Text(s), "199901020304");

  // The year needs four digits and the month and day two each, with or without separators. Other
  // text around the date is passed over.
  struct {
    const char* text;
    int ok;
    const char* date;
  } dates[] = {
      {"19990102", 1, "1999-01-02"},
      {"1999-01-02", 1, "1999-01-02"},
      {"on 2001/12/31!", 1, "2001-12-31"},
      {"1999/1/02", 0, nullptr},
      {"199-01-02", 0, nullptr},
      {"", 0, nullptr},
      // Only the first 39 characters are read.
      {"                                  1999-01-02", 0, nullptr},
  };
  for (const auto& d : dates) {
    KLDateTimeRec out;
    EXPECT_EQ(KLParseDateDigits(d.text, &out), d.ok) << d.text;
    if (d.ok) {
      EXPECT_EQ(Show(out).substr(0, 10), d.date) << d.text;
      EXPECT_EQ(out.hour + out.minute + out.second + out.dayOfWeek, 0);
    }
  }
  KLDateTimeRec out;
  EXPECT_EQ(KLParseDateTimeDigits("1999-01-02 13:45", &out), 1);
  EXPECT_EQ(Show(out), "1999-01-02 13:45:00 w0");
  EXPECT_EQ(KLParseDateTimeDigits("1999-01-02 13", &out), 0);
}

TEST(KLDate, LocaleTexts) {
  KLSeconds t = Seconds(2000, 1, 1, 13, 5, 9);
  KLStr255 s;
  EXPECT_EQ(Text(KLDateString(t, 0, s)), "1/1/2000");
  EXPECT_EQ(Text(KLDateString(t, 1, s)), "Saturday, January 1, 2000");
  EXPECT_EQ(Text(KLTimeString(t, 1, s)), "1:05:09 PM");
  EXPECT_EQ(Text(KLTimeString(t, 0, s)), "1:05 PM");
  EXPECT_EQ(Text(KLDateTimeString(t, 0, 1, s, 255)), "1/1/2000 1:05:09 PM");
  // The limit of 8 characters is exactly the length of the date, so the time is left off.
  EXPECT_EQ(Text(KLDateTimeString(t, 0, 1, s, 8)), "1/1/2000");
  char c[256];
  EXPECT_STREQ(KLDateStringC(t, 1, c), "Saturday, January 1, 2000");
}

TEST(KLDate, ClockReadsLocalTime) {
  vell::testing::ScopedManualClock clock;
  vell::platform::SetTimeZone(vell::platform::UsEasternZone());
  // Eastern time is five hours behind UTC in winter, so midnight on New Year's Day reads as 19:00
  // on 31 December.
  clock->SetUtcSeconds(1767225600);  // 2026-01-01 00:00:00 UTC
  KLSeconds now = 0;
  EXPECT_EQ(KLGetDateTime(&now), Seconds(2025, 12, 31, 19));
  EXPECT_EQ(now, Seconds(2025, 12, 31, 19));
  vell::platform::SetTimeZone(vell::platform::UtcZone());
  EXPECT_EQ(KLGetDateTime(nullptr), Seconds(2026, 1, 1));
  // Past the last count the clock reads the largest count.
  clock->SetUtcSeconds(2240611200);  // 2041-01-01
  EXPECT_EQ(KLGetDateTime(&now), kKLSecondsMax);
  // The time zone was set for the whole process, so it is given back to the host's for later
  // tests.
  vell::platform::UseHostTimeZone();
}

TEST(KLDate, SizeTexts) {
  // The flag says that the value already counts thousands, which moves the suffix up one step:
  // 1001 is "1K" without it and "1M" with it. Up to 1000 the number is kept as it is. Decimals are
  // cut, not rounded: 4294967295 thousands are 4.29T and show as "4.2T".
  struct {
    uint32_t value;
    int kilobytes;
    const char* text;
  } cases[] = {
      {999, 0, "999"},       {1000, 0, "1000"},          {1001, 0, "1K"},     {1001, 1, "1M"},
      {1500, 0, "1.5K"},     {25600, 0, "25K"},          {1000001, 0, "1M"},  {2000000000, 0, "2G"},
      {1500000000, 0, "1.5G"}, {500, 1, "500K"},         {4294967295u, 1, "4.2T"}, {0, 0, "0"},
  };
  KLStr255 s;
  for (const auto& c : cases) EXPECT_EQ(Text(KLSizeToString(c.value, c.kilobytes, s)), c.text) << c.value;
}

// Duration texts and unit words come from the program's string lists.
class KLDuration : public ::testing::Test {
 protected:
  // Makes the running executable the place where the string lists are looked up. It must happen
  // before a duration is formatted or parsed.
  void SetUp() override { KLInitResourceChain(GetModuleHandleA(nullptr)); }
};

TEST_F(KLDuration, Texts) {
  // The units are bits: 8 gives minutes, 12 gives hours and minutes, and 31 sets all five. 90061
  // is one day, hour, minute and second together, and 1299661 adds two weeks to it. The clock
  // style writes the day in front, while the HMS row turns it into hours, 24 + 1 = 25.
  struct {
    uint32_t seconds;
    int style;
    int units;
    const char* text;
  } cases[] = {
      {90061, kKLDurationLong, 31, "1 day 1 hour 1 minute 1 second"},
      {3720, kKLDurationClock, 12, "01:02:00"},
      {60, kKLDurationLong, 8, "1 minute"},
      {0, kKLDurationLong, 31, ""},
      {1299661, kKLDurationLong, 31, "2 weeks 1 day 1 hour 1 minute 1 second"},
      {1299661, kKLDurationShort, 31, "2 w 1 d 1 h 1 min 1 sec"},
      {7322, kKLDurationShort, 31, "2 h 2 mins 2 secs"},
      {7322, kKLDurationLong, 12, "2 hours 2 minutes"},  // seconds only with their bit
      {90061, kKLDurationClock, 31, "1 d 01:01:01"},
      {90061, kKLDurationHMS, 4, "25:01:01"},
  };
  char text[256];
  for (const auto& c : cases) {
    int n = KLDurationToString(c.seconds, text, 255, c.style, c.units);
    EXPECT_STREQ(text, c.text) << c.seconds << " style " << c.style;
    EXPECT_EQ(n, static_cast<int>(strlen(c.text)));
  }
  // With a limit of 5 the text stops after "1 day", and the result is the length written, not the
  // length wanted.
  EXPECT_EQ(KLDurationToString(90061, text, 5, kKLDurationLong, 31), 5);
  EXPECT_STREQ(text, "1 day");
  KLStr255 p;
  EXPECT_EQ(KLDurationToPString(3720, p, 255, kKLDurationLong, 12), 16);
  EXPECT_EQ(Text(p), "1 hour 2 minutes");
}

// A list text is a format only when each conversion takes one of the numbers given: a
// replaced text asking for a string, a pointer or a count to store is refused, not run.
TEST_F(KLDuration, ListTextsAreFormatsOnlyForNumbers) {
  struct {
    int item;
    int found;
    const char* text;
  } cases[] = {
      {1, 1, "4 of 9"},   {2, 0, ""}, {3, 0, ""}, {4, 0, ""}, {5, 1, "100%   4"},
      {6, 0, ""},         {7, 0, ""}, {8, 0, ""}, {99, 0, ""},
  };
  for (const auto& c : cases) {
    KLStr255 p;
    // Filled with junk so that an empty result proves that the call wrote it, even when the text
    // is refused.
    std::memset(p, 'x', sizeof p);
    EXPECT_EQ(KLFormatListString(p, 714, c.item, 4, 9, 1), c.found) << c.item;
    EXPECT_EQ(Text(p), c.text) << c.item;
    char text[32];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(KLFormatListStringC(text, sizeof text, 714, c.item, 4, 9, 1), c.found) << c.item;
    EXPECT_STREQ(text, c.text) << c.item;
  }
}

TEST_F(KLDuration, TypedDurations) {
  // After a unit, a bare number takes the next smaller one, so "1 hour 30" is 3600 + 1800 = 5400
  // seconds. Two clock parts are hours and minutes, and a third adds seconds. Units may be
  // shortened, but commas, unknown units and values too large give -1. An empty text is 0, not an
  // error.
  struct {
    const char* text;
    int32_t seconds;
  } cases[] = {
      {"2 weeks 3 d", 1468800},
      {"1 hour 30", 5400},
      {"1:30", 5400},
      {"90 m", 5400},
      {"5 x", -1},
      {"", 0},
      {"1:02:03", 3723},
      {"2 days 1:30", 2 * 86400 + 5400},
      {"10 seconds 5", -1},  // nothing follows seconds
      {"15", -1},            // a number needs a unit the first time
      {"hours", -1},
      {"3 we 1 s", 3 * 604800 + 1},
      {"99999999999 s", -1},
      {"1 d, 2 h", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KLParseDuration(c.text, static_cast<int>(strlen(c.text))), c.seconds) << c.text;
  }
  // Long texts are cut to their first 99 characters, never read further.
  std::string padded = std::string(99, ' ') + "7 days";
  // The 99 blanks use up the whole allowance, so "7 days" is not reached and the result is that of
  // an empty text.
  EXPECT_EQ(KLParseDuration(padded.c_str(), static_cast<int>(padded.size())), 0);
  std::string long_text = "1 hour" + std::string(200, ' ');
  EXPECT_EQ(KLParseDuration(long_text.c_str(), static_cast<int>(long_text.size())), 3600);
  EXPECT_EQ(KLParseDuration("1 hour", 0), 0);
  EXPECT_EQ(KLParseDuration(nullptr, 3), -1);
}

TEST(KLDate, DelayTicksMovesTheClock) {
  vell::testing::ScopedManualClock clock;
  uint32_t start = KLTickCount();
  // On the manual clock the delay moves the time forward by itself, and the result is the tick
  // count at its end.
  uint32_t end = KLDelayTicks(10);
  EXPECT_EQ(end, start + 10);
  EXPECT_EQ(KLTickCount(), end);
}

}  // namespace
