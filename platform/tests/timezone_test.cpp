/*
 * Checks the conversions between calendar fields, file times and UTC seconds, and the rules that
 * decide when daylight time holds. Zone rules are either built in the test or derived from the TZ
 * variable, and the zone arithmetic is tested on plain seconds before the Win32 calls are tested
 * on top of it. The current zone and TZ are state of the whole process, so tests that touch them
 * use the fixture, which restores both. Where the present time matters, a manual clock supplies
 * it.
 */
#include "platform/timezone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/time.h"
#include "platform/tests/timezone_fixture.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::SystemTimeOf;

using vell::platform::TimeZoneConfig;

// Joins the two halves into the count of 100 ns steps since 1601 that a FILETIME stands for.
uint64_t Value(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }


// Seconds since 1970 for the given fields. The zone tests also use it for local times, which are
// counted as if the wall clock showed UTC: 07:00 local is simply the value for hour 7.
int64_t UtcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return vell::platform::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
         mi * 60 + s;
}

// Restores the zone (and the TZ variable) a test changed.
class TimeZoneTest : public ::testing::Test {
 protected:
  // TZ is put back first and tzset makes the C library read it again, so the host zone is chosen
  // with the original setting in place. A variable that was not set before is removed, not left
  // empty.
  void TearDown() override {
    if (changed_tz_) {
      if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
      else unsetenv("TZ");
      tzset();
    }
    vell::platform::UseHostTimeZone();
  }
  // Only the first call saves the old value. A test may call this several times, and a later call
  // would otherwise save the test's own zone as the one to restore.
  void SetHostTz(const char* tz) {
    if (!changed_tz_) {
      const char* old = std::getenv("TZ");
      if (old) old_tz_ = std::string(old);
      changed_tz_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool changed_tz_ = false;
  std::optional<std::string> old_tz_;
};

TEST_F(TimeZoneTest, SystemTimeAndFileTimeRoundTrip) {
  struct Case {
    SYSTEMTIME st;
    uint64_t file_time;
    int weekday;
  } cases[] = {
      {SystemTimeOf(1601, 1, 1), 0, 1},
      {SystemTimeOf(1904, 1, 1), 95616288000000000ULL, 5},
      {SystemTimeOf(1970, 1, 1), 116444736000000000ULL, 4},
      {SystemTimeOf(2000, 2, 29, 12, 30, 15, 250), 125963010152500000ULL, 2},
      {SystemTimeOf(2040, 2, 6, 6, 28, 15), 138565960950000000ULL, 1},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Value(ft), c.file_time) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    // The input leaves its weekday at 0, so this value must have been worked out from the date.
    EXPECT_EQ(back.wDayOfWeek, c.weekday) << c.st.wYear;
  }
}

TEST_F(TimeZoneTest, RefusesFieldsOutOfRange) {
  // One fault in each entry: 29 February outside a leap year, months 13 and 0, 31 April, hour 24,
  // minute 60, a date before 1601 and day 0.
  const SYSTEMTIME bad[] = {SystemTimeOf(1999, 2, 29), SystemTimeOf(1999, 13, 1), SystemTimeOf(1999, 0, 1),  SystemTimeOf(1999, 4, 31),
                            SystemTimeOf(1999, 1, 1, 24), SystemTimeOf(1999, 1, 1, 0, 60), SystemTimeOf(1600, 12, 31), SystemTimeOf(1999, 1, 0)};
  for (const auto& st : bad) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The fields are low half, then high half, so this sets the top bit of the 64-bit value, which
  // is refused.
  FILETIME huge{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

TEST_F(TimeZoneTest, UsEasternChangesAtTwoInTheMorning) {
  TimeZoneConfig zone = vell::platform::UsEasternZone();
  // 2026: daylight time from 8 March 07:00 UTC to 1 November 06:00 UTC.
  EXPECT_FALSE(IsDaylightAt(zone, UtcSeconds(2026, 3, 8, 6, 59, 59)));
  // The change falls at 02:00 by the clock in force before it: 07:00 UTC with five hours'
  // difference in spring, 06:00 UTC with four in autumn.
  EXPECT_TRUE(IsDaylightAt(zone, UtcSeconds(2026, 3, 8, 7)));
  EXPECT_TRUE(IsDaylightAt(zone, UtcSeconds(2026, 11, 1, 5, 59, 59)));
  EXPECT_FALSE(IsDaylightAt(zone, UtcSeconds(2026, 11, 1, 6)));
  EXPECT_EQ(UtcToLocalSeconds(zone, UtcSeconds(2026, 1, 15, 12)), UtcSeconds(2026, 1, 15, 7));
  EXPECT_EQ(UtcToLocalSeconds(zone, UtcSeconds(2026, 7, 15, 12)), UtcSeconds(2026, 7, 15, 8));
  // 02:30 on the spring day does not exist and counts as standard time; 01:30 on the autumn
  // day happens twice and counts as daylight time.
  EXPECT_EQ(LocalToUtcSeconds(zone, UtcSeconds(2026, 3, 8, 2, 30)), UtcSeconds(2026, 3, 8, 7, 30));
  EXPECT_EQ(LocalToUtcSeconds(zone, UtcSeconds(2026, 11, 1, 1, 30)), UtcSeconds(2026, 11, 1, 5, 30));
  EXPECT_EQ(LocalToUtcSeconds(zone, UtcSeconds(2026, 7, 15, 8)), UtcSeconds(2026, 7, 15, 12));
}

TEST_F(TimeZoneTest, LastSundayAndSouthernRules) {
  TimeZoneConfig europe = vell::platform::CentralEuropeZone();
  // Last Sunday of March 2026 is the 29th, of October the 25th (01:00 UTC both).
  EXPECT_FALSE(IsDaylightAt(europe, UtcSeconds(2026, 3, 29, 0, 59)));
  EXPECT_TRUE(IsDaylightAt(europe, UtcSeconds(2026, 3, 29, 1)));
  EXPECT_FALSE(IsDaylightAt(europe, UtcSeconds(2026, 10, 25, 1)));

  // The bias is what must be added to local time to get UTC, so a zone ten hours ahead has -600.
  // The rules read month, week, weekday, hour, minute: first Sunday of October at 02:00, first
  // Sunday of April at 03:00. Daylight time starts later in the year than it ends, so it spans the
  // new year, and both January and December must count as daylight time.
  TimeZoneConfig sydney;
  sydney.bias_minutes = -600;
  sydney.has_daylight = true;
  sydney.daylight_start = {10, 1, 0, 2, 0};
  sydney.standard_start = {4, 1, 0, 3, 0};
  EXPECT_TRUE(IsDaylightAt(sydney, UtcSeconds(2026, 1, 15)));
  EXPECT_FALSE(IsDaylightAt(sydney, UtcSeconds(2026, 7, 15)));
  EXPECT_TRUE(IsDaylightAt(sydney, UtcSeconds(2026, 12, 15)));
}

TEST_F(TimeZoneTest, HostZoneBecomesARule) {
  // M3.2.0 means the second Sunday of March, M11.1.0 the first Sunday of November. With no time
  // given the change is at 02:00, so the result must match the built-in rule.
  SetHostTz("EST5EDT,M3.2.0,M11.1.0");
  TimeZoneConfig host = vell::platform::HostTimeZone(2026);
  TimeZoneConfig expected = vell::platform::UsEasternZone();
  EXPECT_EQ(host.bias_minutes, 300);
  EXPECT_EQ(host.daylight_bias_minutes, -60);
  ASSERT_TRUE(host.has_daylight);
  EXPECT_EQ(host.standard_name, "EST");
  EXPECT_EQ(host.daylight_name, "EDT");
  for (auto [got, want] : {std::pair{host.daylight_start, expected.daylight_start},
                           std::pair{host.standard_start, expected.standard_start}}) {
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.week, want.week);
    EXPECT_EQ(got.weekday, want.weekday);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
  }

  // TZ counts hours west of Greenwich as positive, so -10 is ahead of UTC. The /3 moves the April
  // change to 03:00.
  SetHostTz("AEST-10AEDT,M10.1.0,M4.1.0/3");
  TimeZoneConfig south = vell::platform::HostTimeZone(2026);
  EXPECT_EQ(south.bias_minutes, -600);
  EXPECT_EQ(south.daylight_start.month, 10);
  EXPECT_EQ(south.standard_start.month, 4);
  EXPECT_EQ(south.standard_start.hour, 3);

  SetHostTz("UTC0");
  TimeZoneConfig utc = vell::platform::HostTimeZone(2026);
  EXPECT_EQ(utc.bias_minutes, 0);
  EXPECT_FALSE(utc.has_daylight);
}

TEST_F(TimeZoneTest, LocalTimeAndZoneInformationFollowTheClock) {
  vell::testing::ScopedManualClock clock;
  vell::platform::SetTimeZone(vell::platform::UsEasternZone());
  // 16:30:05 UTC on a Saturday in July, which is 12:30:05 local with daylight time in force.
  clock->SetUtcSeconds(UtcSeconds(2026, 7, 4, 16, 30, 5));

  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wHour, 16);
  EXPECT_EQ(local.wHour, 12);
  EXPECT_EQ(local.wMinute, 30);
  EXPECT_EQ(local.wSecond, 5);
  EXPECT_EQ(local.wDayOfWeek, 6);

  TIME_ZONE_INFORMATION info;
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(info.Bias, 300);
  EXPECT_EQ(info.DaylightBias, -60);
  EXPECT_EQ(info.DaylightDate.wMonth, 3);
  // In these rule dates wDay holds the week of the month, not a day: 2 is the second such weekday
  // in March.
  EXPECT_EQ(info.DaylightDate.wDay, 2);
  EXPECT_EQ(info.StandardDate.wMonth, 11);
  EXPECT_EQ(info.StandardName[0], u'E');

  // File times are converted with the bias in force now, whatever their date.
  SYSTEMTIME january = SystemTimeOf(2026, 1, 10, 12);
  FILETIME ft, lft, back;
  ASSERT_TRUE(SystemTimeToFileTime(&january, &ft));
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &lft));
  // The clock stands in July, so the January date is shifted by 300 - 60 = 240 minutes, four
  // hours, where the zone's own rule for January would give five. The way back uses the same bias
  // and so restores the value exactly.
  EXPECT_EQ(Value(ft) - Value(lft), 4ULL * 3600 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&lft, &back));
  EXPECT_EQ(Value(back), Value(ft));

  clock->SetUtcSeconds(UtcSeconds(2026, 12, 1));
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_STANDARD);
  vell::platform::SetTimeZone(vell::platform::UtcZone());
  // A zone without daylight time reports UNKNOWN rather than STANDARD.
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
}

}  // namespace
