// kernel32-shaped system time, file times, the time zone and the locale's date and time
// formats.
//
// The current time comes from the platform clock (platform/clock.h); local time follows the
// configured time zone (platform/timezone.h, by default the host's); names and formats
// follow the configured locale (platform/locale.h, by default United States English), so
// texts are the same on every machine.
#pragma once

#include "platform/win32/types.h"

typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD LCTYPE;

// ---- System time and file times ----

// FILETIME: 100-nanosecond intervals since 1601-01-01 00:00:00 (UTC for system times, local
// for local file times). SYSTEMTIME: a broken-down time; wDayOfWeek 0 = Sunday.

void GetSystemTime(LPSYSTEMTIME time);  // UTC
void GetLocalTime(LPSYSTEMTIME time);   // in the configured time zone
void GetSystemTimeAsFileTime(LPFILETIME time);

// FALSE with ERROR_INVALID_PARAMETER for a field out of range (month 1-12, day within the
// month, hour < 24, minute < 60, second < 60, milliseconds < 1000, year 1601-30827); the day
// of the week is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
// FALSE with ERROR_INVALID_PARAMETER for a file time of 2^63 or more.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
// UTC to local and back with the zone's bias in effect now (daylight saving included when it
// is in effect at the moment of the call, whatever the date converted), as the system does.
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_file_time, LPFILETIME file_time);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// ---- Time zone ----

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + bias
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;  // when standard time begins (wMonth 0: no daylight saving)
  LONG StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;  // when daylight time begins
  LONG DaylightBias;        // usually -60
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

// The zone and whether standard or daylight time is in effect now (TIME_ZONE_ID_UNKNOWN for a
// zone without daylight saving). Transition dates use the system's rule form: wYear 0, wDay
// the week of the month (1-5, 5 = the last), wDayOfWeek the weekday, wHour/wMinute the local
// time of the change.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);

// ---- Locale ----

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_NOUSEROVERRIDE 0x80000000u

#define LOCALE_ILANGUAGE 0x00000001u
#define LOCALE_SLANGUAGE 0x00000002u
#define LOCALE_SABBREVLANGNAME 0x00000003u
#define LOCALE_ICOUNTRY 0x00000005u
#define LOCALE_SCOUNTRY 0x00000006u
#define LOCALE_IDEFAULTCODEPAGE 0x0000000Bu
#define LOCALE_SLIST 0x0000000Cu
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_SDATE 0x0000001Du
#define LOCALE_STIME 0x0000001Eu
#define LOCALE_SSHORTDATE 0x0000001Fu
#define LOCALE_SLONGDATE 0x00000020u
#define LOCALE_IDATE 0x00000021u
#define LOCALE_ITIME 0x00000023u
#define LOCALE_S1159 0x00000028u
#define LOCALE_S2359 0x00000029u
#define LOCALE_SDAYNAME1 0x0000002Au  // Monday ... LOCALE_SDAYNAME7 (0x30) Sunday
#define LOCALE_SABBREVDAYNAME1 0x00000031u
#define LOCALE_SMONTHNAME1 0x00000038u  // January ... (0x43) December
#define LOCALE_SABBREVMONTHNAME1 0x00000044u
#define LOCALE_STIMEFORMAT 0x00001003u
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004u
#define LOCALE_IFIRSTDAYOFWEEK 0x0000100Cu
#define LOCALE_SENGLANGUAGE 0x00001001u

#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define DATE_USE_ALT_CALENDAR 0x00000004u

#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

#ifndef PRIMARYLANGID
#define PRIMARYLANGID(lang) (static_cast<WORD>(lang) & 0x3FF)
#define SUBLANGID(lang) (static_cast<WORD>(lang) >> 10)
#endif
#ifndef LANGIDFROMLCID
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))
#endif

// The configured locale's id (0x0409 by default) for both.
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();

// Locale ids accepted by the calls below: LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and the
// configured locale's own id (each possibly with LOCALE_NOUSEROVERRIDE). Others fail with
// ERROR_INVALID_PARAMETER.
//
// Each returns the characters written including the terminating zero; with size 0 the size
// needed. 0 with the last error set on failure: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS,
// ERROR_INVALID_PARAMETER (unknown id or type, invalid date or time).
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);
// date null: today (local). format null: the locale's short or long form (by flags);
// with a format the flags must be 0. Pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy,
// text in single quotes ('' is one quote); other characters are copied.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR text, int size);
// time null: now (local). format null: the locale's time format. Pictures: h hh H HH, m mm,
// s ss, t tt, quoted text. TIME_NOSECONDS drops the seconds and the separator before them;
// TIME_NOMINUTESORSECONDS also the minutes; TIME_NOTIMEMARKER the marker; and
// TIME_FORCE24HOURFORMAT writes hours 0-23.
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text, int size);
