// The time zone, and the kernel32 system-time and file-time calls built on it.
#include "platform/timezone.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/win32/kernel.h"
#include "platform/win32/time.h"

namespace vell::platform {
namespace {

// Converts between UTC and local time with one shared zone rule, and builds the kernel32 time
// calls on that. CurrentTimeZone hands out a copy of the rule, scanning the host's clock changes
// the first time it is needed. IsDaylightAt turns the rule into two UTC instants for the year in
// question, and BiasAt picks the bias that the conversions add or subtract. The kernel32 half
// works in 100-ns ticks since 1970 and adds the 1601 offset when it reads or writes a FILETIME.
constexpr int64_t kSecondsPerDay = 86400;
// 100-ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

// Guards gZone. Callers work on a copy, so date arithmetic runs outside the lock, though the first
// host scan runs inside it.
std::mutex gZoneMutex;
// Empty means the host's zone has still to be read; the next CurrentTimeZone call fills it.
std::optional<TimeZoneConfig> gZone;

// Day number (since 1970-01-01) of the transition's date in `year`.
int64_t TransitionDay(const ZoneTransition& t, int64_t year) {
  int64_t first = DaysFromCivil(year, static_cast<unsigned>(t.month), 1);
  // Days from the 1st to the first wanted weekday; the + 7 keeps the left side of % from going
  // negative. 1 March 2024 is a Friday (5), so for Sunday this is (0 - 5 + 7) % 7 = 2.
  int offset = (t.weekday - static_cast<int>(WeekdayFromDays(first)) + 7) % 7;
  // Week 2 then gives 1 + 2 + 7 = 10 March 2024. Week 5 can run past the month and is pulled back
  // by whole weeks: October 2024 gives 34, then 27.
  int day = 1 + offset + 7 * (std::clamp(t.week, 1, 5) - 1);
  int dim = DaysInMonth(year, static_cast<unsigned>(t.month));
  while (day > dim) day -= 7;
  return first + (day - 1);
}

// Local wall-clock seconds of the transition in `year` (in the time in force before it).
int64_t TransitionLocal(const ZoneTransition& t, int64_t year) {
  return TransitionDay(t, year) * kSecondsPerDay + t.hour * 3600 + t.minute * 60;
}

// The flag alone is not enough: a month of 0 means no change, and the date arithmetic needs months
// 1-12.
bool HasRule(const TimeZoneConfig& zone) {
  return zone.has_daylight && zone.daylight_start.month >= 1 && zone.daylight_start.month <= 12 &&
         zone.standard_start.month >= 1 && zone.standard_start.month <= 12;
}

int64_t YearOfLocal(int64_t local_seconds) {
  int64_t year;
  unsigned month, day;
  // Rounding down puts second -1 on day -1, so it counts as 1969 rather than 1970.
  CivilFromDays(FloorDivide(local_seconds, kSecondsPerDay, nullptr), &year, &month, &day);
  return year;
}

int64_t NowUtcSeconds() { return FloorDivide(Clock().UtcMicros(), 1000000, nullptr); }

// The reverse of TransitionLocal: turns one dated change into a month, week and weekday that can
// be applied to other years. Odd seconds are dropped.
ZoneTransition TransitionFromLocal(int64_t local_seconds) {
  int64_t secs;
  int64_t days = FloorDivide(local_seconds, kSecondsPerDay, &secs);
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  ZoneTransition t;
  t.month = static_cast<int>(month);
  t.weekday = static_cast<int>(WeekdayFromDays(days));
  // A date in the month's last seven days becomes week 5, meaning the last such weekday. 27
  // October gives 34 > 31, so 5; 3 November gives (3 - 1) / 7 + 1 = 1.
  t.week = static_cast<int>(day) + 7 > DaysInMonth(year, month) ? 5 : static_cast<int>((day - 1) / 7 + 1);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs % 3600 / 60);
  return t;
}

struct HostReading {
  long offset;  // seconds east of UTC
  bool dst;
  std::string name;
};

// Relies on the caller having run tzset. A negative tm_isdst (unknown) counts as standard time.
HostReading ReadHost(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

}  // namespace

// Counts years from March, so the leap day comes last and needs no special case. For 2000-03-01
// the era is 5 and doe is 0, giving 5 * 146097 - 719468 = 11017.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 31 for April, 61
  // for May. The unsigned sum with -3 wraps around to the right value.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years and 400-year eras of 146097
// days.
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the final term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = y + (*month <= 2);
}

int64_t FloorDivide(int64_t value, int64_t unit, int64_t* rest) {
  int64_t quotient = value / unit;
  int64_t remainder = value % unit;
  // C++ division rounds towards zero, so a negative remainder is moved up by one unit. -1 / 86400
  // becomes quotient -1, rest 86399. The unit must be positive.
  if (remainder < 0) {
    remainder += unit;
    --quotient;
  }
  if (rest) *rest = remainder;
  return quotient;
}

int DaysInMonth(int64_t year, unsigned month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, since month 0 would wrap to a huge index.
  if (month < 1 || month > 12) return 0;
  if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
  return kDays[month - 1];
}

// Day 0 is a Thursday (4). The second branch keeps earlier days in 0-6: day -5 gives 0 % 7 + 6 =
// 6, a Saturday.
unsigned WeekdayFromDays(int64_t z) { return static_cast<unsigned>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6); }

bool IsDaylightAt(const TimeZoneConfig& zone, int64_t utc_seconds) {
  if (!HasRule(zone)) return false;
  const int64_t standard_offset = static_cast<int64_t>(zone.bias_minutes) * 60;
  const int64_t daylight_offset = static_cast<int64_t>(zone.bias_minutes + zone.daylight_bias_minutes) * 60;
  // The rule is applied to the year as read on the local standard clock, which near New Year can
  // differ from the UTC year.
  const int64_t year = YearOfLocal(utc_seconds - standard_offset);
  // Daylight begins at a local standard time and ends at a local daylight time.
  const int64_t begin = TransitionLocal(zone.daylight_start, year) + standard_offset;
  // For US Eastern, 02:00 daylight time plus 4 hours is 06:00 UTC, while the start at 02:00
  // standard time plus 5 hours is 07:00 UTC.
  const int64_t end = TransitionLocal(zone.standard_start, year) + daylight_offset;
  if (begin < end) return utc_seconds >= begin && utc_seconds < end;
  return utc_seconds >= begin || utc_seconds < end;  // southern hemisphere
}

int32_t BiasAt(const TimeZoneConfig& zone, int64_t utc_seconds) {
  return zone.bias_minutes + (IsDaylightAt(zone, utc_seconds) ? zone.daylight_bias_minutes : 0);
}

int64_t UtcToLocalSeconds(const TimeZoneConfig& zone, int64_t utc_seconds) {
  return utc_seconds - static_cast<int64_t>(BiasAt(zone, utc_seconds)) * 60;
}

// Tries the daylight reading first. US Eastern 01:30 in the repeated hour becomes 05:30 UTC,
// before the 06:00 end, so daylight holds. 02:30 in the skipped hour would be 06:30 UTC, before
// the 07:00 start, so it falls through to standard time, 07:30 UTC.
int64_t LocalToUtcSeconds(const TimeZoneConfig& zone, int64_t local_seconds) {
  if (HasRule(zone)) {
    int64_t as_daylight = local_seconds + static_cast<int64_t>(zone.bias_minutes + zone.daylight_bias_minutes) * 60;
    if (IsDaylightAt(zone, as_daylight)) return as_daylight;
  }
  return local_seconds + static_cast<int64_t>(zone.bias_minutes) * 60;
}

TimeZoneConfig UtcZone() { return TimeZoneConfig{}; }

TimeZoneConfig UsEasternZone() {
  TimeZoneConfig z;
  z.bias_minutes = 300;
  z.standard_name = "Eastern Standard Time";
  z.daylight_name = "Eastern Daylight Time";
  z.has_daylight = true;
  z.daylight_bias_minutes = -60;
  // Fields are month, week, weekday, hour, minute, with the hour on the clock in force before the
  // change.
  z.daylight_start = {3, 2, 0, 2, 0};
  z.standard_start = {11, 1, 0, 2, 0};
  return z;
}

TimeZoneConfig CentralEuropeZone() {
  TimeZoneConfig z;
  z.bias_minutes = -60;
  z.standard_name = "W. Europe Standard Time";
  z.daylight_name = "W. Europe Daylight Time";
  z.has_daylight = true;
  z.daylight_bias_minutes = -60;
  z.daylight_start = {3, 5, 0, 2, 0};
  // 03:00 here is daylight time, so both changes fall at 01:00 UTC.
  z.standard_start = {10, 5, 0, 3, 0};
  return z;
}

TimeZoneConfig HostTimeZone(int year) {
  // localtime_r need not reread TZ by itself, so a changed setting is picked up here.
  tzset();
  const time_t start = static_cast<time_t>(DaysFromCivil(year, 1, 1) * kSecondsPerDay);
  const time_t stop = static_cast<time_t>(DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay);

  // Hourly readings find the changes of the year; a binary search finds their second.
  std::vector<time_t> changes;
  HostReading previous = ReadHost(start);
  // Kept to tell later whether the first change went to a larger or smaller offset.
  HostReading first = previous;
  for (time_t t = start + 3600; t <= stop; t += 3600) {
    HostReading now = ReadHost(t);
    if (now.offset != previous.offset || now.dst != previous.dst) {
      // lo keeps reading like the old state and hi like something else, so the loop ends with hi
      // on the first second after the change.
      time_t lo = t - 3600, hi = t;
      while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        HostReading r = ReadHost(mid);
        if (r.offset == previous.offset && r.dst == previous.dst) lo = mid; else hi = mid;
      }
      changes.push_back(hi);
    }
    previous = now;
  }

  TimeZoneConfig zone;
  if (changes.size() != 2) {
    // No daylight saving (or rules that changed for good this year): the offset at the end.
    HostReading last = ReadHost(stop - 1);
    // tm_gmtoff is positive east of UTC and the bias positive west, hence the sign: -18000 seconds
    // becomes 300 minutes.
    zone.bias_minutes = static_cast<int32_t>(-last.offset / 60);
    zone.standard_name = last.name;
    return zone;
  }
  HostReading a = ReadHost(changes[0]);
  HostReading b = ReadHost(changes[1]);
  // The change into the larger offset begins daylight time.
  bool first_is_daylight = a.offset > first.offset;
  time_t daylight_begin = first_is_daylight ? changes[0] : changes[1];
  time_t standard_begin = first_is_daylight ? changes[1] : changes[0];
  HostReading daylight = first_is_daylight ? a : b;
  HostReading standard = first_is_daylight ? b : a;
  zone.bias_minutes = static_cast<int32_t>(-standard.offset / 60);
  // For US Eastern, -(-14400 + 18000) / 60 = -60.
  zone.daylight_bias_minutes = static_cast<int32_t>(-(daylight.offset - standard.offset) / 60);
  zone.standard_name = standard.name;
  zone.daylight_name = daylight.name;
  zone.has_daylight = true;
  // Each change is written in the offset in force before it, as IsDaylightAt expects. 07:00 UTC on
  // 10 March 2024 with -18000 gives 02:00 on the second Sunday.
  zone.daylight_start = TransitionFromLocal(static_cast<int64_t>(daylight_begin) + standard.offset);
  zone.standard_start = TransitionFromLocal(static_cast<int64_t>(standard_begin) + daylight.offset);
  return zone;
}

TimeZoneConfig CurrentTimeZone() {
  std::lock_guard lock(gZoneMutex);
  // The year is taken from UTC, as no zone is known yet. The rule found then serves for other
  // years too, until the zone is set or reset.
  if (!gZone) gZone = HostTimeZone(static_cast<int>(YearOfLocal(NowUtcSeconds())));
  return *gZone;
}

void SetTimeZone(const TimeZoneConfig& zone) {
  std::lock_guard lock(gZoneMutex);
  gZone = zone;
}

void UseHostTimeZone() {
  std::lock_guard lock(gZoneMutex);
  gZone.reset();
}

}  // namespace vell::platform

// ---- kernel32 calls ----

namespace {

using vell::platform::CivilFromDays;
using vell::platform::DaysFromCivil;
using vell::platform::kFileTimeTicksPerSecond;
using vell::platform::kFileTimeUnixEpoch;

uint64_t ToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void FromU64(uint64_t v, FILETIME* ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

// 100-ns units since 1970 -> SYSTEMTIME (value may be negative, down to 1601).
void UnixTicksToSystemTime(int64_t ticks, SYSTEMTIME* st) {
  int64_t rest;
  // Rounding down leaves rest at 0 or more, so times before 1970 still break into a valid time of
  // day.
  int64_t days = vell::platform::FloorDivide(ticks, 86400 * kFileTimeTicksPerSecond, &rest);
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  st->wDayOfWeek = static_cast<WORD>(vell::platform::WeekdayFromDays(days));
  // 10000 ticks make a millisecond; anything finer is dropped.
  int64_t ms = rest / 10000;
  st->wHour = static_cast<WORD>(ms / 3600000);
  st->wMinute = static_cast<WORD>(ms / 60000 % 60);
  st->wSecond = static_cast<WORD>(ms / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(ms % 1000);
}

int64_t UtcUnixTicksNow() { return vell::platform::Clock().UtcMicros() * 10; }

int64_t BiasTicksNow() {
  auto zone = vell::platform::CurrentTimeZone();
  int64_t now = UtcUnixTicksNow() / kFileTimeTicksPerSecond;
  return static_cast<int64_t>(vell::platform::BiasAt(zone, now)) * 60 * kFileTimeTicksPerSecond;
}

void CopyName(char16_t* out, const std::string& name) {
  // The name fields hold 32 characters, so longer names are cut to 31 to leave room for the
  // terminator.
  size_t n = std::min<size_t>(name.size(), 31);
  // Going through unsigned char keeps bytes above 0x7F from being sign-extended.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(name[i]);
  out[n] = 0;
}

// wYear stays 0, which marks a yearly rule in TIME_ZONE_INFORMATION; wDay then carries the week
// number, not a date.
SYSTEMTIME RuleDate(const vell::platform::ZoneTransition& t) {
  SYSTEMTIME st{};
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.week);
  st.wDayOfWeek = static_cast<WORD>(t.weekday);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  return st;
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME time) {
  if (time) UnixTicksToSystemTime(UtcUnixTicksNow(), time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  auto zone = vell::platform::CurrentTimeZone();
  int64_t ticks = UtcUnixTicksNow();
  int64_t bias = vell::platform::BiasAt(zone, ticks / kFileTimeTicksPerSecond);
  UnixTicksToSystemTime(ticks - bias * 60 * kFileTimeTicksPerSecond, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time) FromU64(static_cast<uint64_t>(UtcUnixTicksNow() + kFileTimeUnixEpoch), time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // The month is tested before DaysInMonth uses it. 30827 is the last full year whose ticks fit in
  // 63 bits. wDayOfWeek is ignored.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > vell::platform::DaysInMonth(st->wYear, st->wMonth) ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  int64_t ms = ((static_cast<int64_t>(st->wHour) * 60 + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
  // 1601-01-01 00:00 is day -134774, whose ticks cancel the epoch offset exactly and give 0.
  int64_t ticks = (days * 86400000 + ms) * 10000 + kFileTimeUnixEpoch;
  FromU64(static_cast<uint64_t>(ticks), ft);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // With the top bit set the value would turn negative as a signed number.
  if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UnixTicksToSystemTime(static_cast<int64_t>(ToU64(*ft)) - kFileTimeUnixEpoch, st);
  return TRUE;
}

namespace {

// out := in + delta (100-ns units); FALSE with ERROR_INVALID_PARAMETER when either side falls
// outside 0 .. 2^63 - 1.
BOOL ShiftFileTime(const FILETIME* in, LPFILETIME out, int64_t delta) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t v = static_cast<int64_t>(ToU64(*in));
  int64_t r = v + delta;
  if (v < 0 || r < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written after the result is complete, so in and out may be the same object, and out stays
  // untouched on failure.
  FromU64(static_cast<uint64_t>(r), out);
  return TRUE;
}

}  // namespace

// Uses the bias in force now, not at the file's date: a January time converted in July is shifted
// by July's bias.
BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) { return ShiftFileTime(ft, local, -BiasTicksNow()); }

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) { return ShiftFileTime(local, ft, BiasTicksNow()); }

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = ToU64(*a), y = ToU64(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  auto zone = vell::platform::CurrentTimeZone();
  // Leaves both dates and the daylight bias at zero for a zone without daylight saving, which
  // returns early below.
  std::memset(info, 0, sizeof(*info));
  info->Bias = zone.bias_minutes;
  CopyName(info->StandardName, zone.standard_name);
  CopyName(info->DaylightName, zone.daylight_name);
  if (!zone.has_daylight) return TIME_ZONE_ID_UNKNOWN;
  info->StandardDate = RuleDate(zone.standard_start);
  info->DaylightDate = RuleDate(zone.daylight_start);
  info->StandardBias = 0;
  info->DaylightBias = zone.daylight_bias_minutes;
  return vell::platform::IsDaylightAt(zone, UtcUnixTicksNow() / kFileTimeTicksPerSecond) ? TIME_ZONE_ID_DAYLIGHT
                                                                                          : TIME_ZONE_ID_STANDARD;
}
