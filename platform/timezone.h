// The time zone behind local time: a bias from UTC and an optional daylight-saving rule in
// the system's form (a month, the n-th or last weekday, a local time of day).
//
// By default the zone is taken from the host (its TZ setting) the first time it is needed:
// the offsets and the changes of the current year become a fixed rule. Tests set a zone of
// their own so local times are the same on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace vell::platform {

// One change of the clock: `week` 1-4 for the first to fourth `weekday` of `month`, 5 for the
// last; at local time hour:minute (the time in force before the change).
struct ZoneTransition {
  int month = 0;    // 1-12; 0: no change
  int week = 0;     // 1-5
  int weekday = 0;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
};

struct TimeZoneConfig {
  int32_t bias_minutes = 0;  // UTC = local standard time + bias (west of Greenwich positive)
  std::string standard_name = "Coordinated Universal Time";
  std::string daylight_name;
  bool has_daylight = false;
  int32_t daylight_bias_minutes = -60;  // added to bias while daylight time is in force
  ZoneTransition daylight_start;        // standard -> daylight
  ZoneTransition standard_start;        // daylight -> standard
};

// The zone in use (the host's until SetTimeZone is called).
TimeZoneConfig CurrentTimeZone();
void SetTimeZone(const TimeZoneConfig& zone);
// Goes back to the host's zone (read afresh).
void UseHostTimeZone();

// The zone of the host's TZ setting (TZ, else /etc/localtime) as a rule for `year`.
TimeZoneConfig HostTimeZone(int year);

// A few fixed zones for tests and configuration.
TimeZoneConfig UtcZone();
TimeZoneConfig UsEasternZone();   // UTC-5, daylight from the second Sunday of March to the first Sunday of November
TimeZoneConfig CentralEuropeZone();  // UTC+1, daylight from the last Sunday of March to the last Sunday of October

// Seconds since 1970-01-01 00:00:00 on the local wall clock of `zone` for a UTC instant.
int64_t UtcToLocalSeconds(const TimeZoneConfig& zone, int64_t utc_seconds);
// The UTC instant of a local wall-clock time (a time in the hour skipped by the spring change
// counts as standard time; one in the repeated autumn hour as daylight time).
int64_t LocalToUtcSeconds(const TimeZoneConfig& zone, int64_t local_seconds);
// True when daylight time is in force at the UTC instant.
bool IsDaylightAt(const TimeZoneConfig& zone, int64_t utc_seconds);
// The bias in minutes in force at the UTC instant (bias, plus the daylight bias in daylight
// time).
int32_t BiasAt(const TimeZoneConfig& zone, int64_t utc_seconds);

// value / unit rounded towards minus infinity, with the remainder (0 <= rest < unit) stored
// when `rest` is not null.
int64_t FloorDivide(int64_t value, int64_t unit, int64_t* rest);

// Civil calendar helpers shared by the time layer (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);
// 0 for a month outside 1-12.
int DaysInMonth(int64_t year, unsigned month);
// 0 = Sunday.
unsigned WeekdayFromDays(int64_t days);

}  // namespace vell::platform
