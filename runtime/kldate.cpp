// Dates and times: KLSeconds since 1904 (local time), date records, calendar stepping,
// digit forms, locale texts, sizes and durations.
#include "runtime/kldate.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/time.h"
#include "runtime/klformatcheck.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"


namespace {

// Converts between KLSeconds, a count of local-time seconds from 1904-01-01 00:00:00, and Windows
// file times, KLDateTimeRec fields and display or typed text. Conversions go through the Win32
// SYSTEMTIME and FILETIME calls: a count is added to the epoch's file time and split into fields,
// and fields go back the same way. Calendar stepping and period starts build on that pair, while
// day arithmetic works on the count itself, because day 0 starts at midnight. Texts come from the
// user's locale or from string lists, whose entries are checked as formats before any number is
// passed to them. The only state kept between calls is the epoch.
constexpr uint32_t kSecondsPerDay = 86400;
constexpr int kDurationList = 143;
// Follows the fifteen per-unit texts of the same list: five units with three styles each take
// items 1 to 15.
constexpr int kDurationClockItem = 16;
constexpr int kUnitWordList = 609;
constexpr int kUnitWordMax = 9;
constexpr int kParseTextMax = 99;  // a typed duration is read from at most this many characters

// The file time of 1904-01-01 00:00:00, made once; 0 when the system refuses it.
uint64_t Epoch() {
  // A function-local static runs the lambda on the first call only, so later conversions pay
  // nothing for the epoch.
  static const uint64_t epoch = [] {
    SYSTEMTIME st{};
    st.wYear = 1904;
    st.wMonth = 1;
    st.wDay = 1;
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return uint64_t{0};
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  }();
  return epoch;
}

// Item `item` of string list `list`; empty when it does not exist.
std::string ListText(int list, int item) {
  KLStr255 text;
  if (KLGetIndString(text, list, item)) return KLPStrToString(text);
  return {};
}

// Negative fields wrap to large WORD values (-1 becomes 65535), which SystemTimeToFileTime
// refuses, so they fail there instead of giving a wrong date. The weekday stays 0, as that call
// ignores it.
SYSTEMTIME ToSystemTime(const KLDateTimeRec& r) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(r.year);
  st.wMonth = static_cast<WORD>(r.month);
  st.wDay = static_cast<WORD>(r.day);
  st.wHour = static_cast<WORD>(r.hour);
  st.wMinute = static_cast<WORD>(r.minute);
  st.wSecond = static_cast<WORD>(r.second);
  return st;
}

SYSTEMTIME SecondsToSystemTime(KLSeconds seconds) {
  KLDateTimeRec r;
  KLSecondsToDate(seconds, &r);
  SYSTEMTIME st = ToSystemTime(r);
  // KLDateTimeRec counts weekdays from 1 for Sunday, SYSTEMTIME from 0.
  st.wDayOfWeek = static_cast<WORD>(r.dayOfWeek - 1);
  return st;
}

// Appends `width` digits of `value` while the string stays below `room` characters.
void AppendDigits(unsigned char* text, int value, int width, int room) {
  // Byte 0 holds the length, so a text has at most 255 characters. Callers pass room as 256 minus
  // width: a four-digit field starts at length 251 at the latest and ends at 255. A field that
  // does not fit is left out whole.
  if (text[0] >= room) return;
  // Only the lowest `width` digits are kept, with leading zeros: 7 in two digits gives "07", 2004
  // in two gives "04".
  unsigned v = static_cast<uint16_t>(value);
  for (int i = width - 1; i >= 0; --i) {
    text[text[0] + 1 + i] = static_cast<unsigned char>('0' + v % 10);
    v /= 10;
  }
  // The length is raised last, because the loop above uses the old length to place the digits from
  // right to left.
  text[0] = static_cast<unsigned char>(text[0] + width);
}

// Reads `fields` fields (four digits, then two each) into `values`; false when one is missing.
bool ParseDigitFields(const char* text, int fields, int16_t* values) {
  char copy[40];
  size_t n = 0;
  if (text) {
    while (n < sizeof copy - 1 && text[n]) ++n;
    std::memcpy(copy, text, n);
  }
  copy[n] = 0;
  const char* p = copy;
  // Anything that is not a digit may stand before a field, or nothing at all, so "2004-03-05" and
  // "20040305" read alike. Within a field the digits must be complete: "2004-3-05" fails at the
  // month. Ranges are not checked, and text after the last field is ignored.
  for (int f = 0; f < fields; ++f) {
    int width = f == 0 ? 4 : 2;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    int value = 0;
    for (int i = 0; i < width; ++i, ++p) {
      // The terminating zero is not a digit either, so a short text ends here before p can leave
      // the copy.
      if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
      value = value * 10 + (*p - '0');
    }
    values[f] = static_cast<int16_t>(value);
  }
  return true;
}

int ClampMaximum(int maximum) { return maximum < 0 ? 0 : maximum > 255 ? 255 : maximum; }

// A list item usable as a format for `numbers` 32-bit integers: only %d i u x X o conversions
// (flags, width, precision and an 'l' or 'h' allowed) and "%%". The texts come from the
// language resource file, so a damaged one must not pick arguments that were never passed.
int IntegerConversions(const std::string& format) { return KLCountNumberConversions(format); }

bool IntegerFormat(const std::string& format, int numbers) { return IntegerConversions(format) == numbers; }

// A string-list text used as a format: at most `numbers` conversions, each of a number.
bool NumbersFormat(const std::string& format, int numbers) {
  const int seen = IntegerConversions(format);
  // Fewer conversions than numbers are accepted, since surplus arguments are simply not read. A
  // negative count marks a text that is refused.
  return seen >= 0 && seen <= numbers;
}

}  // namespace

// ---- Clock and conversions ----

KLSeconds KLGetDateTime(KLSeconds* seconds) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft;
  // SystemTimeToFileTime does no time zone conversion, so the local clock fields become a local
  // count directly. The count therefore jumps with the clock when daylight saving time starts or
  // ends.
  KLSeconds result = SystemTimeToFileTime(&st, &ft) ? KLFileTimeToSeconds(&ft) : 0;
  if (seconds) *seconds = result;
  return result;
}

// Returns 1 only when the time fits the 32-bit count. Otherwise it returns 0 and still stores a
// usable bound: 0 for null or a time before 1904, kKLSecondsMax for one that is too late.
int KLFileTimeToSecondsChecked(const FILETIME* fileTime, KLSeconds* seconds) {
  KLSeconds dummy;
  if (!seconds) seconds = &dummy;
  const uint64_t epoch = Epoch();
  if (!fileTime) {
    *seconds = 0;
    return 0;
  }
  const uint64_t v = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (v < epoch) {
    *seconds = 0;
    return 0;
  }
  const uint64_t units = KLU64Subtract(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32),
                                       static_cast<uint32_t>(epoch), static_cast<uint32_t>(epoch >> 32));
  // File times count units of 100 nanoseconds; multiplying by the scaled factor and shifting takes
  // the place of a division by 10,000,000.
  const uint64_t count = KLU64MultiplyShift(
      static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32), static_cast<uint32_t>(kKLSecondsFromFileTimeFactor),
      static_cast<uint32_t>(kKLSecondsFromFileTimeFactor >> 32), kKLSecondsFromFileTimeShift);
  // Bits above the low 32 mean a time after 2040-02-06 06:28:15, the last second an unsigned
  // 32-bit count from 1904 can hold.
  if (count >> 32) {
    *seconds = kKLSecondsMax;
    return 0;
  }
  *seconds = static_cast<KLSeconds>(count);
  return 1;
}

KLSeconds KLFileTimeToSeconds(const FILETIME* fileTime) {
  KLSeconds seconds;
  (void)KLFileTimeToSecondsChecked(fileTime, &seconds);
  return seconds;
}

void KLSecondsToFileTime(KLSeconds seconds, FILETIME* fileTime) {
  const uint64_t epoch = Epoch();
  // The largest count times 10,000,000 is about 4.3e16, far below the 64-bit limit, so each
  // KLSeconds value has a file time.
  const uint64_t units = KLU64Multiply32x64(10000000u, seconds, 0);
  const uint64_t v = KLU64Add(static_cast<uint32_t>(epoch), static_cast<uint32_t>(epoch >> 32),
                              static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32));
  fileTime->dwLowDateTime = static_cast<DWORD>(v);
  fileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void KLSecondsToDate(KLSeconds seconds, KLDateTimeRec* date) {
  FILETIME ft;
  KLSecondsToFileTime(seconds, &ft);
  // Cleared first so that a refused conversion gives zero fields instead of stack contents.
  SYSTEMTIME st{};
  (void)FileTimeToSystemTime(&ft, &st);
  date->year = static_cast<int16_t>(st.wYear);
  date->month = static_cast<int16_t>(st.wMonth);
  date->day = static_cast<int16_t>(st.wDay);
  date->hour = static_cast<int16_t>(st.wHour);
  date->minute = static_cast<int16_t>(st.wMinute);
  date->second = static_cast<int16_t>(st.wSecond);
  date->dayOfWeek = static_cast<int16_t>(st.wDayOfWeek + 1);
}

// Fields are tried as they stand and normalised only when Windows refuses them, so a valid date is
// not altered. On failure the result is 0; `seconds` then holds 0, or kKLSecondsMax for a date
// that is valid but too late.
int KLDateToSeconds(const KLDateTimeRec* date, KLSeconds* seconds) {
  KLSeconds dummy;
  if (!seconds) seconds = &dummy;
  *seconds = 0;
  if (!date) return 0;
  SYSTEMTIME st = ToSystemTime(*date);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) {
    // Normalise once: carry seconds, minutes and hours up, months into years, and one month's
    // overflow of days into the next month.
    int year = date->year, month = date->month, day = date->day;
    int hour = date->hour, minute = date->minute, second = date->second;
    // The carries run from the smallest unit up because each may overflow the next. 2003-12-31
    // 25:00:00 becomes hour 1 of day 32, then day 1 of month 13, and finally 2004-01-01 01:00:00.
    if (second > 59) {
      minute += second / 60;
      second %= 60;
    }
    if (minute > 59) {
      hour += minute / 60;
      minute %= 60;
    }
    if (hour > 23) {
      day += hour / 24;
      hour %= 24;
    }
    auto carryMonths = [&] {
      if (month > 12) {
        year += (month - 1) / 12;
        // Months count from 1, hence the shift by one around the division: month 12 stays in its
        // year, month 13 becomes month 1 of the next.
        month = (month - 1) % 12 + 1;
      }
    };
    carryMonths();
    // Only a real month has a length; month 0 or below stays invalid.
    if (month >= 1 && month <= 12 && day > KLDaysInMonth(month, year)) {
      // Just one month's length is taken off. January 70 becomes February 39, which the second
      // SystemTimeToFileTime call refuses.
      day -= KLDaysInMonth(month, year);
      ++month;
      carryMonths();
    }
    KLDateTimeRec fixed{static_cast<int16_t>(year),   static_cast<int16_t>(month),  static_cast<int16_t>(day),
                        static_cast<int16_t>(hour),   static_cast<int16_t>(minute), static_cast<int16_t>(second), 0};
    if (year != fixed.year || day != fixed.day || hour != fixed.hour) return 0;  // did not fit 16 bits
    st = ToSystemTime(fixed);
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
  }
  // A date the calendar accepts can still lie outside the range of KLSeconds, so the range check
  // decides the result.
  return KLFileTimeToSecondsChecked(&ft, seconds);
}

void KLSecondsToTm(KLSeconds seconds, KLTmRec* tm) {
  KLDateTimeRec r;
  KLSecondsToDate(seconds, &r);
  tm->tm_sec = r.second;
  tm->tm_min = r.minute;
  tm->tm_hour = r.hour;
  tm->tm_mday = r.day;
  tm->tm_mon = r.month - 1;
  tm->tm_year = r.year - 1900;
  tm->tm_wday = r.dayOfWeek - 1;
  // The day of the year is not worked out and daylight saving is not looked up; both fields are
  // always 0.
  tm->tm_yday = 0;
  tm->tm_isdst = 0;
}

// ---- Calendar stepping ----

int KLNextMonth(KLDateTimeRec* date) {
  // The day is left alone, so January 31 becomes February 31 in the record. The seconds variant
  // sends this through KLDateToSeconds, which carries it to March 3, or March 2 in a leap year.
  if (++date->month <= 12) return 1;
  date->month = 1;
  // 2039 is the last year that fits completely into KLSeconds. At the limit the month has already
  // wrapped, so December 2039 becomes January 2039 with result 0.
  if (date->year >= 2039) return 0;
  ++date->year;
  return 1;
}

int KLPrevMonth(KLDateTimeRec* date) {
  if (--date->month >= 1) return 1;
  date->month = 12;
  // The mirror of the upper limit: from January 1904 the record becomes December 1904 with result
  // 0, as no earlier year can be counted.
  if (date->year < 1905) return 0;
  --date->year;
  return 1;
}

int KLNextYear(KLDateTimeRec* date) {
  // Here a refused step leaves the record as it was, unlike the month steps. February 29 keeps its
  // day; KLNextYearSeconds turns it into March 1 of a common year.
  if (date->year >= 2039) return 0;
  ++date->year;
  return 1;
}

namespace {

// The record is converted back whatever `step` returned, so `seconds` can change even when the
// result is 0. The result tells whether the step stayed within the years, not whether the
// conversion worked.
int StepSeconds(KLSeconds* seconds, int (*step)(KLDateTimeRec*)) {
  KLDateTimeRec r;
  KLSecondsToDate(*seconds, &r);
  int result = step(&r);
  (void)KLDateToSeconds(&r, seconds);
  return result;
}

}  // namespace

int KLNextMonthSeconds(KLSeconds* seconds) { return StepSeconds(seconds, KLNextMonth); }
int KLPrevMonthSeconds(KLSeconds* seconds) { return StepSeconds(seconds, KLPrevMonth); }
int KLNextYearSeconds(KLSeconds* seconds) { return StepSeconds(seconds, KLNextYear); }

// ---- Periods ----

uint32_t KLSecondsToMidnight(KLSeconds seconds) { return kSecondsPerDay - seconds % kSecondsPerDay; }

// Count 0 is a midnight, so the remainder of a division by 86400 is the time of day.
KLSeconds KLStartOfDay(KLSeconds seconds) { return seconds - seconds % kSecondsPerDay; }

KLSeconds KLStartOfMonth(KLSeconds seconds) {
  KLDateTimeRec r;
  KLSecondsToDate(seconds, &r);
  r.day = 1;
  r.hour = r.minute = r.second = 0;
  KLSeconds start;
  (void)KLDateToSeconds(&r, &start);
  return start;
}

KLSeconds KLStartOfWeek(KLSeconds seconds, int firstWeekday) {
  KLSeconds s = KLStartOfDay(seconds);
  // Both weekdays run from 1 for Sunday. For a Sunday in a week that starts on Monday (2), 1 - 2 =
  // -1 becomes 6, so the start lies six days back.
  int d = KLDayOfWeek(s) - firstWeekday;
  if (d < 0) d += 7;
  uint32_t back = static_cast<uint32_t>(d) * kSecondsPerDay;
  return back > s ? 0 : s - back;  // no count exists before 1904
}

// 1904-01-01 was a Friday (6).
int KLDayOfWeek(KLSeconds seconds) { return static_cast<int>((seconds / kSecondsPerDay + 5) % 7) + 1; }

int KLWeekOfYear(KLSeconds seconds) {
  KLDateTimeRec r;
  KLSecondsToDate(seconds, &r);
  KLDateTimeRec jan1{r.year, 1, 1, 0, 0, 0, 0};
  KLSeconds j;
  (void)KLDateToSeconds(&jan1, &j);
  int w = KLDayOfWeek(j);
  int n = static_cast<int>((seconds - j) / kSecondsPerDay) + 1;
  // Weeks start on Monday, and week 1 is the first with at least four days in the year. The offset
  // is the number of days from that week's Monday to January 1, negative when January 1 falls on
  // Friday, Saturday or Sunday and week 1 starts later.
  int offset = w < 6 ? w - 2 : w - 9;
  // k counts days from the Monday of week 1. January 1, 2004 was a Thursday (5), so the offset is
  // 3; January 5 has n = 5 and k = 7, which is week 2. Days before week 1 have a negative k and
  // give 52.
  int k = n + offset - 1;
  return k >= 0 ? k / 7 + 1 : 52;
}

int KLIsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0; }

int KLDaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 also keeps a bad month from indexing outside the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && KLIsLeapYear(year) ? 29 : kDays[month - 1];
}

int KLCompareDays(KLSeconds a, KLSeconds b) {
  // Dividing first drops the time of day, so two moments of one day compare equal, while 86399 and
  // 86400, one second apart, are different days.
  a /= kSecondsPerDay;
  b /= kSecondsPerDay;
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- Digit forms ----

void KLDateDigits(const KLDateTimeRec* date, unsigned char* text) {
  text[0] = 0;
  AppendDigits(text, date->year, 4, 252);
  AppendDigits(text, date->month, 2, 254);
  AppendDigits(text, date->day, 2, 254);
}

void KLDateTimeDigits(const KLDateTimeRec* date, unsigned char* text) {
  // KLDateDigits resets the text, so the time always follows the eight date digits: 2004-03-05
  // 14:07 gives "200403051407". Seconds are not written.
  KLDateDigits(date, text);
  AppendDigits(text, date->hour, 2, 254);
  AppendDigits(text, date->minute, 2, 254);
}

int KLParseDateDigits(const char* text, KLDateTimeRec* date) {
  *date = KLDateTimeRec{};
  int16_t f[3];
  // The record was cleared above, so a failed parse leaves all fields 0. Null text has no digits
  // and fails too. A month of 13 passes here; KLDateToSeconds is what normalises or refuses it.
  if (!ParseDigitFields(text, 3, f)) return 0;
  date->year = f[0];
  date->month = f[1];
  date->day = f[2];
  return 1;
}

int KLParseDateTimeDigits(const char* text, KLDateTimeRec* date) {
  *date = KLDateTimeRec{};
  int16_t f[5];
  if (!ParseDigitFields(text, 5, f)) return 0;
  date->year = f[0];
  date->month = f[1];
  date->day = f[2];
  date->hour = f[3];
  date->minute = f[4];
  return 1;
}

// ---- Texts ----

namespace {

std::string DateText(KLSeconds seconds, int form) {
  SYSTEMTIME st = SecondsToSystemTime(seconds);
  char buffer[256];
  // Any form other than 1 gives the short date. When Windows refuses the date or the buffer, the
  // text is empty.
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, form == 1 ? DATE_LONGDATE : DATE_SHORTDATE, &st, nullptr, buffer,
                      sizeof buffer)) {
    return {};
  }
  return buffer;
}

std::string TimeText(KLSeconds seconds, int withSeconds) {
  SYSTEMTIME st = SecondsToSystemTime(seconds);
  char buffer[256];
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, withSeconds ? 0 : TIME_NOSECONDS, &st, nullptr, buffer, sizeof buffer)) {
    return {};
  }
  return buffer;
}

}  // namespace

unsigned char* KLDateString(KLSeconds seconds, int form, unsigned char* text) {
  KLPStrSet(text, DateText(seconds, form));
  return text;
}

char* KLDateStringC(KLSeconds seconds, int form, char* text) {
  std::string date = DateText(seconds, form);
  // `text` must have room for 256 bytes: up to 255 characters and the terminating zero.
  size_t n = date.size() < 255 ? date.size() : 255;
  std::memcpy(text, date.data(), n);
  text[n] = 0;
  return text;
}

unsigned char* KLTimeString(KLSeconds seconds, int withSeconds, unsigned char* text) {
  KLPStrSet(text, TimeText(seconds, withSeconds));
  return text;
}

unsigned char* KLDateTimeString(KLSeconds seconds, int form, int withSeconds, unsigned char* text, int maximum) {
  std::string both = DateText(seconds, form) + " " + TimeText(seconds, withSeconds);
  // The limit applies to date, blank and time together. It is clamped to 255 because a Pascal
  // string keeps its length in one byte.
  both.resize(std::min<size_t>(both.size(), static_cast<size_t>(ClampMaximum(maximum))));
  KLPStrSet(text, both);
  return text;
}

int KLFormatListString(unsigned char* text, int list, int item, ...) {
  text[0] = 0;
  std::string format = ListText(list, item);
  // The check allows up to kKLFormatListNumbers conversions whatever the caller passed, so a
  // caller should pass that many 32-bit numbers. A missing or refused text gives 0 and leaves the
  // result empty.
  if (format.empty() || !NumbersFormat(format, kKLFormatListNumbers)) return 0;
  char buffer[513];
  va_list args;
  va_start(args, item);
  KLvsnprintf(buffer, sizeof buffer, format.c_str(), args);
  va_end(args);
  KLPStrSet(text, buffer);
  return 1;
}

int KLFormatListStringC(char* text, size_t size, int list, int item, int32_t a, int32_t b, int32_t c) {
  // With size 0 there is no room even for the terminating zero, so nothing may be written.
  if (size == 0) return 0;
  text[0] = 0;
  std::string format = ListText(list, item);
  if (format.empty() || !NumbersFormat(format, kKLFormatListNumbers)) return 0;
  KLsnprintf(text, size, KLRuntimeFormat(format.c_str()), a, b, c);
  return 1;
}

unsigned char* KLSizeToString(uint32_t value, int kilobytes, unsigned char* text) {
  static const char* const kBytes[4] = {"", "K", "M", "G"};
  static const char* const kKilobytes[4] = {"K", "M", "G", "T"};
  const char* const* units = kilobytes ? kKilobytes : kBytes;
  char buffer[32];
  if (value <= 1000) {
    KLsnprintf(buffer, sizeof buffer, "%lu%s", value, units[0]);
  } else {
    // Units are decimal, and each limit still belongs to the smaller unit: 1,000,000 shows as
    // "1000K", 1,000,001 as "1M".
    int level = value <= 1000000u ? 1 : value <= 1000000000u ? 2 : 3;
    uint32_t divisor = level == 1 ? 1000u : level == 2 ? 1000000u : 1000000000u;
    uint32_t whole = value / divisor;
    // Digits are cut, not rounded, and the tenth appears only below 10 units: 1,999 gives "1.9K",
    // 1,050 gives "1K" and 12,900 gives "12K". With `kilobytes` set, the same figures get the next
    // larger unit.
    uint32_t tenth = value % divisor / (divisor / 10);
    if (whole < 10 && tenth != 0) {
      KLsnprintf(buffer, sizeof buffer, "%lu.%lu%s", whole, tenth, units[level]);
    } else {
      KLsnprintf(buffer, sizeof buffer, "%lu%s", whole, units[level]);
    }
  }
  KLPStrSet(text, buffer);
  return text;
}

namespace {

std::string DurationText(uint32_t t, int style, int units) {
  if (t == 0) return {};
  static constexpr uint32_t kSizes[4] = {604800, 86400, 3600, 60};
  uint32_t parts[5] = {0, 0, 0, 0, 0};  // weeks, days, hours, minutes, seconds
  // Take t apart from the largest unit of the mask down.
  int first = 0;
  while (first < 4 && !(units & (1 << first))) ++first;
  // The mask sets only the largest unit; smaller ones are split off even if their bits are clear.
  // 93,784 seconds give 1 day 2:03:04 when days come first, and 26:03:04 when hours do. With none
  // of the first four bits set, everything stays in seconds.
  for (int u = first; u < 4; ++u) {
    parts[u] = t / kSizes[u];
    t %= kSizes[u];
  }
  parts[4] = t;

  // The formats take signed 32-bit numbers, so a larger count of seconds is capped instead of
  // turning negative.
  auto number = [](uint32_t v) { return static_cast<int32_t>(v > 0x7FFFFFFFu ? 0x7FFFFFFFu : v); };
  if (style == kKLDurationHMS) {
    std::string format = ListText(kDurationList, kDurationClockItem);
    if (!IntegerFormat(format, 3)) return {};
    // Weeks and days have no place in this style. Whatever the mask split off into them does not
    // appear, so the mask should begin at hours or below to show the full time.
    return KLStringPrintf(KLRuntimeFormat(format.c_str()), number(parts[2]), number(parts[3]), number(parts[4]));
  }
  // Item within a unit's three: long 1, short 2, clock 3.
  const int styleItem = style == kKLDurationLong ? 1 : style == kKLDurationClock ? 3 : 2;
  const bool clock = style == kKLDurationClock;
  std::string joined;
  // Weeks and days appear when not zero. The clock style then shows hours, minutes and seconds
  // even at zero; the other styles skip zeros and show seconds only with kKLUnitSeconds, so 45
  // seconds without that bit give an empty text.
  for (int u = 0; u < 5; ++u) {
    bool show;
    if (u < 2) show = parts[u] != 0;
    else if (clock) show = true;
    else if (u == 4) show = (units & kKLUnitSeconds) && parts[u] != 0;
    else show = parts[u] != 0;
    if (!show) continue;
    // Each unit owns three consecutive items: short hours (u = 2) are item 2 * 3 + 2 = 8.
    std::string format = ListText(kDurationList, u * 3 + styleItem);
    // An unusable text drops just this unit; the others are still shown.
    if (!IntegerFormat(format, 1)) continue;
    std::string piece = KLStringPrintf(KLRuntimeFormat(format.c_str()), number(parts[u]));
    // One of a unit drops the plural 's'.
    bool singular = parts[u] == 1 && ((style == kKLDurationLong) || (style == kKLDurationShort && u >= 3));
    // The last character goes whatever it is, so these list texts must end in the plural letter,
    // with no blank after it.
    if (singular && !piece.empty()) piece.pop_back();
    joined += piece;
  }
  // The texts carry their own separating blanks, and the one in front of the first piece is not
  // wanted.
  if (!joined.empty() && joined[0] == ' ') joined.erase(0, 1);
  return joined;
}

}  // namespace

// `text` needs maximum + 1 bytes, because the terminating zero is written after up to `maximum`
// characters. A negative maximum counts as 0.
int KLDurationToString(uint32_t seconds, char* text, int maximum, int style, int units) {
  if (maximum < 0) maximum = 0;
  std::string d = DurationText(seconds, style, units);
  size_t n = std::min<size_t>(d.size(), static_cast<size_t>(maximum));
  std::memcpy(text, d.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

int KLDurationToPString(uint32_t seconds, unsigned char* text, int maximum, int style, int units) {
  std::string d = DurationText(seconds, style, units);
  d.resize(std::min<size_t>(d.size(), static_cast<size_t>(ClampMaximum(maximum))));
  KLPStrSet(text, d);
  return static_cast<int>(d.size());
}

// Adds up an optional clock group such as 1:30:05 and any number of number-and-unit pairs. Empty
// input is 0 seconds; input that cannot be read, or a total above 0x7FFFFFFF, gives -1.
int32_t KLParseDuration(const char* text, int length) {
  if (length == 0) return 0;
  if (!text || length < 0) return -1;
  // Longer texts are cut: nothing past the first kParseTextMax characters is read.
  std::string s(text, static_cast<size_t>(std::min(length, kParseTextMax)));
  s = s.substr(0, s.find('\0'));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  std::string words[5];
  for (int u = 0; u < 5; ++u) {
    // The words come from the string list and are cut to nine characters, so a longer typed word
    // matches no unit.
    words[u] = ListText(kUnitWordList, u + 1).substr(0, kUnitWordMax);
    for (char& c : words[u]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }

  int64_t values[5] = {0, 0, 0, 0, 0};
  int64_t clock[3] = {0, 0, 0};
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

  // The clock group: the run of digits, ':' and '.' around the first ':'.
  size_t colon = s.find(':');
  if (colon != std::string::npos) {
    // A dot separates fields only in a group that also has a colon. "1:30" is 1 hour 30 minutes
    // (5400 seconds), "1:30:05" is 5405, and fields after the third are ignored.
    auto inRun = [&](char c) { return isDigit(c) || c == ':' || c == '.'; };
    size_t begin = colon, end = colon;
    while (begin > 0 && inRun(s[begin - 1])) --begin;
    while (end < s.size() && inRun(s[end])) ++end;
    int field = 0;
    for (size_t i = begin; i < end; ++i) {
      if (s[i] == ':' || s[i] == '.') {
        ++field;
        continue;
      }
      if (field < 3) {
        clock[field] = clock[field] * 10 + (s[i] - '0');
        // Checked after each digit, so the value cannot grow far enough to overflow 64 bits,
        // however many digits are typed.
        if (clock[field] > 0x7FFFFFFF) return -1;
      }
    }
    // The group is taken out so that the loop below sees only numbers and unit words.
    s.erase(begin, end - begin);
  }

  static constexpr int64_t kUnitSeconds[5] = {604800, 86400, 3600, 60, 1};
  size_t i = 0;
  int previous = -1;
  auto skipBlanks = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  for (;;) {
    skipBlanks();
    if (i >= s.size()) break;
    if (!isDigit(s[i])) return -1;
    int64_t number = 0;
    while (i < s.size() && isDigit(s[i])) {
      number = number * 10 + (s[i++] - '0');
      if (number > 0x7FFFFFFF) return -1;
    }
    skipBlanks();
    size_t wordStart = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string word = s.substr(wordStart, i - wordStart);
    int unit = -1;
    if (word.empty()) {
      // No word: the unit after the previous pair's; nothing follows seconds.
      if (previous < 0 || previous >= 4) return -1;
      // After a number of hours, a bare 30 means 30 minutes: 2 hours and 30 make 9000 seconds. A
      // bare number at the start has no unit to follow and is refused.
      unit = previous + 1;
    } else {
      for (int u = 0; u < 5; ++u) {
        // Any beginning of a unit's word is enough, as long as it fits one unit only.
        if (words[u].compare(0, word.size(), word) == 0 && word.size() <= words[u].size()) {
          if (unit >= 0) return -1;  // the word fits two units
          unit = u;
        }
      }
      if (unit < 0) return -1;
    }
    // A unit named twice keeps its last number; only different units and the clock group add up.
    values[unit] = number;
    previous = unit;
  }

  // Each part is at most 0x7FFFFFFF, so even weeks times 604800 stay far inside 64 bits and the
  // range needs checking only once, at the end.
  int64_t total = clock[0] * 3600 + clock[1] * 60 + clock[2];
  for (int u = 0; u < 5; ++u) total += values[u] * kUnitSeconds[u];
  return total > 0x7FFFFFFF ? -1 : static_cast<int32_t>(total);
}

uint32_t KLDelayTicks(uint32_t ticks) {
  const uint32_t end = KLTickCount() + ticks;
  for (;;) {
    uint32_t now = KLTickCount();
    (void)KLFlushTimerMessage();
    // The signed difference stays right when the tick counter wraps: with end at 5 and now at
    // 0xFFFFFFFE it is -7, so the wait goes on. This holds for waits below 2^31 ticks.
    if (static_cast<int32_t>(now - end) >= 0) return now;
    Sleep(1);  // a manual clock moves on instead of waiting
  }
}
