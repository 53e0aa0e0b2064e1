// Calendar recurrence: the rules of repeating calendar items (the first occurrence at or
// after a time, the walk through a series, the occurrence in progress), shared by the
// client's calendar views and the server's reminder queue.
//
// All times are KLSeconds of local time; a day is always 86,400 seconds and a week
// 604,800. The date routines refuse years after 2039, which ends every series there.
#pragma once

#include <cstdint>

#include "runtime/kldate.h"

inline constexpr KLSeconds kNoOccurrence = 0xFFFFFFFFu;

// Repeat rules (repeatKind); the label of kind k is item k + 1 of string list 216.
enum : uint8_t {
  kRepeatNone = 0,
  kRepeatDaily = 1,
  kRepeatWeekly = 2,
  kRepeatMonthly = 3,
  kRepeatYearly = 4,
  kRepeatWeekday = 5,
  kRepeatWeekends = 6,
  kRepeatBiWeekly = 7,
  kRepeatBiMonthly = 8,
  kRepeatQuarterly = 9,
  kRepeatMonthlyWeekday = 10,
};

// The recurrence view of one calendar item (the client fills it from the item's fields, the
// server from the event's form fields).
struct CalendarRec {
  KLSeconds start;
  uint32_t duration;
  uint8_t repeatKind;
  uint8_t entryClass;
  KLSeconds repeatUntil;  // last day of the series; 0 or before start = no end
  uint32_t colour;
  uint8_t longEvent;
  uint8_t longEvent2;
  uint8_t isToDo;
  uint8_t toDoStatus;  // 0 not completed, 1 completed, 2 in progress
  KLSeconds completedAt;
  uint8_t flagBytes[2];
};

bool IsRepeating(uint8_t kind);

// The start of the first occurrence at or after `from` (fromDate is `from` as a record), or
// kNoOccurrence when the series has none before its end or the year limit. Kind 0 and
// kinds that are none of the rules have only their start.
KLSeconds NextOccurrence(const CalendarRec& rec, KLSeconds from, const KLDateTimeRec& fromDate);
// The given weekday (1 = Sunday) of week 1-4 of a month, or of its last week for week < 1,
// at h:m:s; kNoOccurrence when the date cannot be counted (after 2039).
KLSeconds NthWeekdayOfMonth(int year, int month, int week, int weekday, int hour, int minute, int second);
// 1 and the start of the occurrence in progress at t (start <= t < start + duration; a
// series without duration is in progress from its start on), else 0 with *occurrenceStart 0.
int OccurrenceCovering(const CalendarRec& rec, KLSeconds t, KLSeconds* occurrenceStart);

// Walks the occurrences of a repeating series in order, from the first one at or after a
// time (for the weekday rules, from the start of that time's day). The step state of the
// monthly rules comes from the series' own start: the kept day of the month, and the week
// and weekday of the same-weekday rule.
class SeriesCursor {
 public:
  SeriesCursor(const CalendarRec& rec, KLSeconds from);
  // The current occurrence, or kNoOccurrence when the series has ended.
  KLSeconds current() const { return o_; }
  void Next();

 private:
  const CalendarRec& rec_;
  KLSeconds end_ = kNoOccurrence;
  KLSeconds o_ = kNoOccurrence;
  KLDateTimeRec d_{};
  int keptDay_ = 1;
  int week_ = 1;
  int weekday_ = 1;
  int trackedWeekday_ = 1;
};

// ---- Date steps ----

// Sets the day to the month's length when it is larger; returns the month's length.
int ClampDay(KLDateTimeRec* date);
// kNoOccurrence when repeatUntil is before start, else the last second of repeatUntil's day.
KLSeconds SeriesEnd(KLSeconds repeatUntil, KLSeconds start);
// The smallest multiple of step not below n; kNoOccurrence when that passes 32 bits.
uint32_t RoundUpToMultiple(uint32_t n, uint32_t step);
int MonthsBetween(const KLDateTimeRec& a, const KLDateTimeRec& b);
// Adds n months; false (date changed) when the year reaches 2040.
bool AddMonths(KLDateTimeRec* date, int n);
// Set the day, step one month or year (refused after 2039), clamp; the step's answer.
int NextMonthKeepDay(KLDateTimeRec* date, int day);
int NextYearKeepDay(KLDateTimeRec* date, int day);
