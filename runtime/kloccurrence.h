// Calendar occurrences: the occurrences of calendar items (events and to-dos of a calendar
// folder) over a date range, cut into day segments, sorted and marked where they overlap;
// the ranges of the month, week and day views. The client's calendar views and the server's
// calendar lists both build them.
//
// All times are KLSeconds of local time; a day is always 86,400 seconds and a week
// 604,800. The date routines refuse years after 2039, which ends every series there.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/klrecurrence.h"

inline constexpr uint8_t kEntryClassNoOverlap = 10;  // new to-dos; never marked as overlapping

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

// The occurrences of a set of items over the inclusive range [rangeStart, rangeEnd]. A
// compact list (the server's short lists) puts the to-dos that belong to today - done today,
// or overdue - at display time 0 instead of at today's start.
class OccurrenceList {
 public:
  OccurrenceList(KLSeconds rangeStart, KLSeconds rangeEnd, KLSeconds now, bool compact = false);
  virtual ~OccurrenceList() = default;

  const std::vector<OccurrenceEntry>& entries() const { return entries_; }
  size_t count() const { return entries_.size(); }
  KLSeconds rangeStart() const { return rangeStart_; }
  KLSeconds rangeEnd() const { return rangeEnd_; }
  KLSeconds now() const { return now_; }
  KLSeconds todayStart() const { return todayStart_; }
  bool compact() const { return compact_; }
  const KLDateTimeRec& rangeStartDate() const { return rangeStartDate_; }

  // Appends an entry, growing the block by at least 25 entries when full; an entry that cannot be
  // stored is dropped and the list stays as it was.
  void Append(const OccurrenceEntry& entry);
  std::vector<OccurrenceEntry>& mutable_entries() { return entries_; }

 private:
  std::vector<OccurrenceEntry> entries_;
  KLSeconds rangeStart_;
  KLSeconds rangeEnd_;
  KLSeconds now_;
  KLSeconds todayStart_;
  bool compact_;
  KLDateTimeRec rangeStartDate_;
};

// Adds every occurrence of one item that reaches into the list's range, including one that
// began before the range and runs into it. The rank comes from the priority in bits 5-7 of
// rec.flagBytes[0]. Returns 1.
int AddItemOccurrences(OccurrenceList* list, const CalendarRec& rec, uint16_t itemIndex);
// Sorts the entries (events before to-dos, then by display time, rank and item index) and
// marks overlaps.
void SortAndMarkOccurrences(OccurrenceList* list);

// Form ids of the calendar views and item forms.
inline constexpr int kCalendarMonthView = 158;
inline constexpr int kCalendarWeekView = 159;
inline constexpr int kCalendarDayView = 160;
// The range of a view at t: the six weeks around the month, the week or the day. 1, or 0
// for an unknown view (start and end unchanged).
int CalendarViewRange(KLSeconds t, int viewFormID, KLSeconds* start, KLSeconds* end, int firstWeekday);
bool IsCalendarFormID(int formID);
