// Calendar recurrence: the occurrences of calendar items (events and to-dos of a calendar
// folder) over a date range, cut into day segments, sorted and marked where they overlap;
// the occurrence in progress at a time; the ranges of the month, week and day views.
//
// All times are KLSeconds of local time; a day is always 86,400 seconds and a week
// 604,800. The date routines refuse years after 2039, which ends every series there.
#pragma once

#include <cstdint>
#include <vector>

#include "client/lists/mlitem.h"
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

inline constexpr uint8_t kEntryClassNoOverlap = 10;  // new to-dos; never marked as overlapping

// The calendar view of one item (filled by FillCalendarRec before each use).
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

// One day segment of one occurrence.
struct OccurrenceEntry {
  KLSeconds start;
  uint32_t length;
  KLSeconds displayTime;
  KLSeconds occurrenceStart;
  uint16_t itemIndex;
  int16_t rank;
  int32_t entryClass;
  uint32_t overlapMark;  // 0, 1 (a later entry overlaps this one), 3 (overlaps an earlier one)
  uint32_t continued;
  uint32_t overdue;
  int32_t toDo;
};
static_assert(sizeof(OccurrenceEntry) == 40);

inline constexpr uint32_t kOverlapNone = 0;
inline constexpr uint32_t kOverlapLeader = 1;
inline constexpr uint32_t kOverlapFollower = 3;

// The occurrences of a set of items over the inclusive range [rangeStart, rangeEnd].
class OccurrenceList {
 public:
  OccurrenceList(KLSeconds rangeStart, KLSeconds rangeEnd, KLSeconds now);
  virtual ~OccurrenceList() = default;

  const std::vector<OccurrenceEntry>& entries() const { return entries_; }
  size_t count() const { return entries_.size(); }
  KLSeconds rangeStart() const { return rangeStart_; }
  KLSeconds rangeEnd() const { return rangeEnd_; }
  KLSeconds now() const { return now_; }
  KLSeconds todayStart() const { return todayStart_; }
  const KLDateTimeRec& rangeStartDate() const { return rangeStartDate_; }

  // Appends an entry, growing the block by 25 entries when full; an entry that cannot be
  // stored is dropped and the list stays as it was.
  void Append(const OccurrenceEntry& entry);
  std::vector<OccurrenceEntry>& mutable_entries() { return entries_; }

 private:
  std::vector<OccurrenceEntry> entries_;
  KLSeconds rangeStart_;
  KLSeconds rangeEnd_;
  KLSeconds now_;
  KLSeconds todayStart_;
  KLDateTimeRec rangeStartDate_;
};

// Fills the calendar view of a list item from fields 1001-1018 and 37; returns the start.
KLSeconds FillCalendarRec(const MLItem* item, CalendarRec* rec);

// Adds every occurrence of one item that reaches into the list's range, including one that
// began before the range and runs into it. Returns 1.
int AddItemOccurrences(OccurrenceList* list, const CalendarRec& rec, uint16_t itemIndex);
// Sorts the entries (events before to-dos, then by display time, rank and item index) and
// marks overlaps.
void SortAndMarkOccurrences(OccurrenceList* list);

// The start of the first occurrence at or after `from` (fromDate is `from` as a record), or
// kNoOccurrence when the series has none before its end or the year limit. For the
// weekday and weekend rules `from` is taken at the start of its day.
KLSeconds NextOccurrence(const CalendarRec& rec, KLSeconds from, const KLDateTimeRec& fromDate);
// The given weekday (1 = Sunday) of week 1-4 of a month, or of its last week for week < 1,
// at h:m:s; kNoOccurrence when the date cannot be counted (after 2039).
KLSeconds NthWeekdayOfMonth(int year, int month, int week, int weekday, int hour, int minute, int second);
// 1 and the start of the occurrence in progress at t (start <= t < start + duration; a
// series without duration is in progress from its start on), else 0 with *occurrenceStart 0.
int OccurrenceCovering(const CalendarRec& rec, KLSeconds t, KLSeconds* occurrenceStart);

// Form ids of the calendar views and item forms.
inline constexpr int kCalendarMonthView = 158;
inline constexpr int kCalendarWeekView = 159;
inline constexpr int kCalendarDayView = 160;
// The range of a view at t: the six weeks around the month, the week or the day. 1, or 0
// for an unknown view (start and end unchanged).
int CalendarViewRange(KLSeconds t, int viewFormID, KLSeconds* start, KLSeconds* end, int firstWeekday);
bool IsCalendarFormID(int formID);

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
