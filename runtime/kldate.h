// Dates and times in the Macintosh manner: KLSeconds counts seconds since 1904-01-01
// 00:00:00 local wall-clock time, and KLDateTimeRec is the broken-down form.
//
// No time zone or daylight correction is applied here: every count is local time. The
// largest count, 4,294,967,295, is 2040-02-06 06:28:15; later dates have no count.
// Conversions fail by answering 0 (or 4,294,967,295 for a count that does not fit), never by
// a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

typedef uint32_t KLSeconds;

inline constexpr KLSeconds kKLSecondsMax = 0xFFFFFFFFu;  // 2040-02-06 06:28:15

// Seven signed 16-bit words; dayOfWeek 1-7, 1 = Sunday.
struct KLDateTimeRec {
  int16_t year;
  int16_t month;
  int16_t day;
  int16_t hour;
  int16_t minute;
  int16_t second;
  int16_t dayOfWeek;
};
static_assert(sizeof(KLDateTimeRec) == 14);

// Nine 32-bit numbers in the C library's order: second, minute, hour, day, month - 1,
// year - 1900, day of week 0-6 (0 = Sunday), then two zeros.
struct KLTmRec {
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;
  int32_t tm_year;
  int32_t tm_wday;
  int32_t tm_yday;
  int32_t tm_isdst;
};
static_assert(sizeof(KLTmRec) == 36);

// ---- Clock and conversions ----

// The current local date and time; 0 (also stored) when the clock cannot be read.
KLSeconds KLGetDateTime(KLSeconds* seconds);
// 0 for times before 1904 (and for null); 4,294,967,295 when the count does not fit.
KLSeconds KLFileTimeToSeconds(const FILETIME* fileTime);
// 1 with the count; 0 with *seconds 0 before 1904 (or for null), 4,294,967,295 when too large.
int KLFileTimeToSecondsChecked(const FILETIME* fileTime, KLSeconds* seconds);
// The 1904 epoch's file time + seconds x 10,000,000 (a local file time).
void KLSecondsToFileTime(KLSeconds seconds, FILETIME* fileTime);
// The record, day of week included.
void KLSecondsToDate(KLSeconds seconds, KLDateTimeRec* date);
// The day of week is not read. A record the system refuses is normalised once (seconds,
// minutes and hours carried up, months past 12 into years, one month's overflow of days into
// the next month) and tried again. 1 with the count; 0 with *seconds 0 when it cannot be made
// valid or lies before 1904, 0 with 4,294,967,295 when it lies after 2040-02-06 06:28:15.
int KLDateToSeconds(const KLDateTimeRec* date, KLSeconds* seconds);
void KLSecondsToTm(KLSeconds seconds, KLTmRec* tm);

// ---- Calendar stepping ----

// One month on; after December the year advances, except from 2039 on, which answers 0 and
// leaves January of the same year. 1 otherwise.
int KLNextMonth(KLDateTimeRec* date);
// One month back; before January the year goes back, except before 1905, which answers 0
// and leaves December of the same year.
int KLPrevMonth(KLDateTimeRec* date);
// 0 (record unchanged) from 2039 on, else the year advances and 1.
int KLNextYear(KLDateTimeRec* date);
// The same on a count: convert, step, convert back (also when the step answered 0; a day
// that no longer exists rolls into the next month). Answer the step's result.
int KLNextMonthSeconds(KLSeconds* seconds);
int KLPrevMonthSeconds(KLSeconds* seconds);
int KLNextYearSeconds(KLSeconds* seconds);

// ---- Periods ----

uint32_t KLSecondsToMidnight(KLSeconds seconds);
KLSeconds KLStartOfDay(KLSeconds seconds);
KLSeconds KLStartOfMonth(KLSeconds seconds);
// 00:00:00 of the latest day on or before the date whose day of week is firstWeekday (1-7).
KLSeconds KLStartOfWeek(KLSeconds seconds, int firstWeekday);
int KLDayOfWeek(KLSeconds seconds);  // 1-7, 1 = Sunday
// Weeks start on Monday; week 1 holds 1 January when that is a Monday to Thursday; days
// before the first Monday of a year starting on Friday to Sunday are week 52.
int KLWeekOfYear(KLSeconds seconds);
int KLIsLeapYear(int year);
int KLDaysInMonth(int month, int year);  // 0 for a month outside 1-12
// -1, 0, 1 comparing the days (a div 86,400 with b div 86,400).
int KLCompareDays(KLSeconds a, KLSeconds b);

// ---- Digit forms ----

// YYYYMMDD / YYYYMMDDHHMM into a KLStr255 (replacing its contents).
void KLDateDigits(const KLDateTimeRec* date, unsigned char* text);
void KLDateTimeDigits(const KLDateTimeRec* date, unsigned char* text);
// Reads the fields from a zero-terminated text (at most its first 39 characters): each field
// is the next run of digits (four for the year, two for the others, more digits in a run are
// left for the next field). 1 when all were read; the fields not read and the day of week 0.
int KLParseDateDigits(const char* text, KLDateTimeRec* date);
int KLParseDateTimeDigits(const char* text, KLDateTimeRec* date);

// ---- Texts ----

// The locale's date, long form when form = 1, else short, as a KLStr255; returns it.
unsigned char* KLDateString(KLSeconds seconds, int form, unsigned char* text);
// The same zero-terminated; text must hold 256 bytes.
char* KLDateStringC(KLSeconds seconds, int form, char* text);
// The locale's time of day, with or without seconds.
unsigned char* KLTimeString(KLSeconds seconds, int withSeconds, unsigned char* text);
// Date, one blank, time, at most `maximum` characters.
unsigned char* KLDateTimeString(KLSeconds seconds, int form, int withSeconds, unsigned char* text, int maximum);

// printf-style text whose format is item `item` of string list `list` (formats up to 512
// characters). The arguments are 32-bit numbers, at most kKLFormatListNumbers of them: a
// list text (which a language file may replace) is used only when each of its conversions
// takes one number and it has no more than that. Returns 1 when the item was found and
// used; else the text is empty and 0 returned. The result is cut to 255 characters.
inline constexpr int kKLFormatListNumbers = 3;
int KLFormatListString(unsigned char* text, int list, int item, ...);
// The same with three numbers into a zero-terminated text of `size` bytes (cut to fit); the
// list text is checked the same way.
int KLFormatListStringC(char* text, size_t size, int list, int item, int32_t a, int32_t b, int32_t c);

// Short size texts: "999", "1.5K", "25K", "2G" (kilobytes != 0: the value counts kilobytes).
unsigned char* KLSizeToString(uint32_t value, int kilobytes, unsigned char* text);

// Duration styles and unit bits.
enum : int { kKLDurationShort = 0, kKLDurationLong = 1, kKLDurationClock = 2, kKLDurationHMS = 3 };
enum : int {
  kKLUnitWeeks = 1,
  kKLUnitDays = 2,
  kKLUnitHours = 4,
  kKLUnitMinutes = 8,
  kKLUnitSeconds = 16,
};
// The duration in the units of the mask, texts from string list 143; at most `maximum`
// characters and a zero are written (text holds maximum + 1 bytes). Returns the length.
int KLDurationToString(uint32_t seconds, char* text, int maximum, int style, int units);
int KLDurationToPString(uint32_t seconds, unsigned char* text, int maximum, int style, int units);
// Seconds from a typed duration ("2 weeks 3 d", "1:30", "90 m"), unit words from string list
// 609; -1 when the text cannot be read. Only the first 99 characters are read.
int32_t KLParseDuration(const char* text, int length);

// Waits n ticks, removing one pending timer message each time the tick count is read.
// Returns the tick count at the end.
uint32_t KLDelayTicks(uint32_t ticks);
