#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/time.h"
#include "platform/tests/timezone_fixture.h"

namespace {

using vell::testing::SystemTimeOf;


std::string DateText(DWORD flags, const SYSTEMTIME& st, const char* format = nullptr) {
  char buffer[128];
  int n = GetDateFormatA(LOCALE_USER_DEFAULT, flags, &st, format, buffer, sizeof buffer);
  return n ? std::string(buffer) : "<failed " + std::to_string(GetLastError()) + ">";
}

std::string TimeText(DWORD flags, const SYSTEMTIME& st, const char* format = nullptr) {
  char buffer[128];
  int n = GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &st, format, buffer, sizeof buffer);
  return n ? std::string(buffer) : "<failed " + std::to_string(GetLastError()) + ">";
}

std::string Info(LCTYPE type) {
  char buffer[128];
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer) ? std::string(buffer) : "<failed>";
}

class LocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { vell::platform::ResetLocale(); }
};

TEST_F(LocaleTest, UnitedStatesDatesAndPictures) {
  SYSTEMTIME st = SystemTimeOf(2026, 1, 5, 13, 5, 9);
  EXPECT_EQ(DateText(DATE_SHORTDATE, st), "1/5/2026");
  EXPECT_EQ(DateText(0, st), "1/5/2026");
  EXPECT_EQ(DateText(DATE_LONGDATE, st), "Monday, January 5, 2026");
  struct {
    const char* picture;
    const char* text;
  } pictures[] = {
      {"dd.MM.yy", "05.01.26"},
      {"ddd MMM d yyyy", "Mon Jan 5 2026"},
      {"'Week of' d MMMM", "Week of 5 January"},
      {"d 'o''clock' ''y''", "5 o'clock '26'"},
      {"yyyyMMdd", "20260105"},
      {"y", "26"},
  };
  for (const auto& p : pictures) EXPECT_EQ(DateText(0, st, p.picture), p.text) << p.picture;
  // The day of the week is computed, not read.
  st.wDayOfWeek = 4;
  EXPECT_EQ(DateText(0, st, "dddd"), "Monday");
}

TEST_F(LocaleTest, UnitedStatesTimesAndFlags) {
  SYSTEMTIME afternoon = SystemTimeOf(2026, 1, 5, 13, 5, 9);
  EXPECT_EQ(TimeText(0, afternoon), "1:05:09 PM");
  EXPECT_EQ(TimeText(TIME_NOSECONDS, afternoon), "1:05 PM");
  EXPECT_EQ(TimeText(TIME_NOMINUTESORSECONDS, afternoon), "1 PM");
  EXPECT_EQ(TimeText(TIME_NOTIMEMARKER, afternoon), "1:05:09");
  EXPECT_EQ(TimeText(TIME_FORCE24HOURFORMAT, afternoon), "13:05:09 PM");
  EXPECT_EQ(TimeText(0, afternoon, "HH'h'mm t"), "13h05 P");
  EXPECT_EQ(TimeText(0, SystemTimeOf(2026, 1, 5, 0, 0, 0)), "12:00:00 AM");
  EXPECT_EQ(TimeText(0, SystemTimeOf(2026, 1, 5, 12, 0, 0), "hh:mm tt"), "12:00 PM");
}

TEST_F(LocaleTest, GermanLocale) {
  vell::platform::SetLocale(vell::platform::GermanLocale());
  SYSTEMTIME st = SystemTimeOf(2026, 3, 2, 7, 8, 9);
  EXPECT_EQ(DateText(DATE_SHORTDATE, st), "02.03.2026");
  EXPECT_EQ(DateText(DATE_LONGDATE, st), "Montag, 2. M\xE4rz 2026");
  EXPECT_EQ(TimeText(0, st), "07:08:09");
  EXPECT_EQ(TimeText(TIME_NOSECONDS, st), "07:08");
  EXPECT_EQ(Info(LOCALE_ITIME), "1");
  EXPECT_EQ(Info(LOCALE_IDATE), "1");
  EXPECT_EQ(Info(LOCALE_ILANGUAGE), "0407");
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
  char buffer[16];
  EXPECT_GT(GetLocaleInfoA(0x0407, LOCALE_SDECIMAL, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLocaleInfoA(0x0409, LOCALE_SDECIMAL, buffer, sizeof buffer), 0);  // not this machine's locale
}

TEST_F(LocaleTest, LocaleInformation) {
  EXPECT_EQ(Info(LOCALE_ILANGUAGE), "0409");
  EXPECT_EQ(Info(LOCALE_SDAYNAME1), "Monday");
  EXPECT_EQ(Info(LOCALE_SDAYNAME1 + 6), "Sunday");
  EXPECT_EQ(Info(LOCALE_SABBREVDAYNAME1 + 2), "Wed");
  EXPECT_EQ(Info(LOCALE_SMONTHNAME1 + 11), "December");
  EXPECT_EQ(Info(LOCALE_SABBREVMONTHNAME1), "Jan");
  EXPECT_EQ(Info(LOCALE_STIMEFORMAT), "h:mm:ss tt");
  EXPECT_EQ(Info(LOCALE_SSHORTDATE | LOCALE_NOUSEROVERRIDE), "M/d/yyyy");
  EXPECT_EQ(Info(LOCALE_ITIME), "0");
  EXPECT_EQ(Info(LOCALE_IDATE), "0");
  EXPECT_EQ(Info(LOCALE_S1159), "AM");
  EXPECT_EQ(Info(LOCALE_IDEFAULTANSICODEPAGE), "1252");
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
}

TEST_F(LocaleTest, SizesAndErrors) {
  SYSTEMTIME st = SystemTimeOf(2026, 1, 5);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, nullptr, 0), 9);  // "1/5/2026" and its zero
  char small[4];
  SetLastError(0);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char buffer[64];
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, "d", buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE | DATE_SHORTDATE, &st, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  SYSTEMTIME feb30 = SystemTimeOf(2026, 2, 30);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &feb30, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SYSTEMTIME late = SystemTimeOf(2026, 1, 1, 24);
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &late, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
