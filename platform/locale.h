// The locale behind GetLocaleInfoA, GetDateFormatA and GetTimeFormatA: a fixed, configurable
// set of names and formats. The default is United States English, so log lines and dates can
// be checked byte for byte on any machine.
#pragma once

#include <array>
#include <string>

#include "platform/win32/types.h"

namespace vell::platform {

struct LocaleConfig {
  DWORD lcid = 0x0409;
  std::string language = "English (United States)";
  std::string english_language = "English";
  std::string abbreviated_language = "ENU";
  std::string country = "United States";
  std::string country_code = "1";
  std::string ansi_code_page = "1252";
  std::string oem_code_page = "437";
  std::string list_separator = ",";
  std::string decimal = ".";
  std::string thousand = ",";
  std::string date_separator = "/";
  std::string time_separator = ":";
  std::string short_date = "M/d/yyyy";
  std::string long_date = "dddd, MMMM d, yyyy";
  std::string time_format = "h:mm:ss tt";
  std::string am = "AM";
  std::string pm = "PM";
  std::string first_day_of_week = "6";  // 0 Monday ... 6 Sunday
  // Index 0 = Sunday.
  std::array<std::string, 7> day_names{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> abbreviated_day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Index 0 = January.
  std::array<std::string, 12> month_names{"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 12> abbreviated_month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};

LocaleConfig CurrentLocale();
void SetLocale(const LocaleConfig& locale);
// Back to United States English.
void ResetLocale();

// A German (Germany) locale, for tests of a 24-hour clock and day-first dates.
LocaleConfig GermanLocale();

// The picture formats of GetDateFormatA / GetTimeFormatA applied to a broken-down time (no
// range checks). `time_flags` are the TIME_* flags.
std::string FormatDatePicture(const LocaleConfig& locale, const SYSTEMTIME& date, const std::string& picture);
std::string FormatTimePicture(const LocaleConfig& locale, const SYSTEMTIME& time, const std::string& picture,
                              DWORD time_flags);

}  // namespace vell::platform
