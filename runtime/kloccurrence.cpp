// Calendar occurrences: series expanded into day segments, sorted and marked where they overlap.
//
// Sums of times are made in 64 bits: a step that passes the last count (2040-02-06) ends the
// series instead of wrapping round to 1904.
#include "runtime/kloccurrence.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kWeek = 604800;
constexpr uint64_t kLastCount = 0xFFFFFFFFu;

OccurrenceEntry NewEntry(const CalendarRec& rec, uint16_t itemIndex) {
  static const int16_t kRanks[8] = {2, 1, 3, 4, 0, 0, 0, 0};
  OccurrenceEntry e{};
  e.start = rec.start;
  e.length = rec.duration;
  e.displayTime = rec.start;
  e.occurrenceStart = rec.start;
  e.itemIndex = itemIndex;
  e.rank = kRanks[(rec.flagBytes[0] >> 5) & 7];
  e.entryClass = static_cast<int8_t>(rec.entryClass);
  e.toDo = static_cast<int8_t>(rec.isToDo);
  return e;
}

bool InRange(const OccurrenceList& list, KLSeconds t) { return t >= list.rangeStart() && t <= list.rangeEnd(); }

// Cuts one occurrence at midnights into segments inside the range.
void AddDaySegments(OccurrenceList* list, OccurrenceEntry entry, KLSeconds o, uint32_t length) {
  entry.occurrenceStart = o;
  uint64_t s = o;
  uint64_t left = length;
  if (o < list->rangeStart()) {
    const uint64_t cut = list->rangeStart() - o;
    left = left > cut ? left - cut : 0;
    s = list->rangeStart();
    entry.continued = 1;
  }
  for (bool first = true; first || (left > 0 && s <= list->rangeEnd()); first = false) {
    const uint64_t toMidnight = KLSecondsToMidnight(static_cast<KLSeconds>(s));
    const uint64_t piece = std::min(left, toMidnight);
    entry.start = static_cast<KLSeconds>(s);
    entry.displayTime = entry.start;
    entry.length = static_cast<uint32_t>(piece);
    list->Append(entry);
    left -= piece;
    s += toMidnight;
    if (s > kLastCount) break;
    entry.continued = 1;
  }
}

void AddToDo(OccurrenceList* list, const CalendarRec& rec, OccurrenceEntry entry) {
  if (rec.toDoStatus == 1) {
    entry.rank = static_cast<int16_t>(entry.rank + 8);
    if (list->compact() && KLStartOfDay(rec.completedAt) == list->todayStart()) {
      entry.displayTime = 0;
    } else {
      if (!InRange(*list, rec.completedAt)) return;
      entry.displayTime = rec.completedAt;
    }
    list->Append(entry);
    return;
  }
  const bool hasDue = rec.duration != 0;
  const uint64_t due = uint64_t{rec.start} + rec.duration;
  if (hasDue && list->now() > due) {
    entry.overdue = 1;
    entry.displayTime = list->compact() ? 0 : list->todayStart();
  } else if (list->now() < rec.start) {
    if (!InRange(*list, rec.start)) return;
    entry.displayTime = rec.start;
  } else {
    entry.displayTime = list->todayStart();
  }
  list->Append(entry);
}

bool EntryBefore(const OccurrenceEntry& a, const OccurrenceEntry& b) {
  if ((a.toDo != 0) != (b.toDo != 0)) return a.toDo == 0;
  if (a.displayTime != b.displayTime) return a.displayTime < b.displayTime;
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.itemIndex != b.itemIndex) return a.itemIndex < b.itemIndex;
  return a.start < b.start;
}

}  // namespace

OccurrenceList::OccurrenceList(KLSeconds rangeStart, KLSeconds rangeEnd, KLSeconds now, bool compact)
    : rangeStart_(rangeStart), rangeEnd_(rangeEnd), now_(now), todayStart_(KLStartOfDay(now)), compact_(compact) {
  KLSecondsToDate(rangeStart, &rangeStartDate_);
}

void OccurrenceList::Append(const OccurrenceEntry& entry) {
  try {
    // The block grows by at least 25 entries and by half of what it holds, so a month of
    // many daily items is not copied over again for every 25 entries.
    if (entries_.size() == entries_.capacity()) {
      entries_.reserve(entries_.capacity() + std::max<size_t>(25, entries_.capacity() / 2));
    }
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    // The entry is lost; the list keeps what it had.
  }
}

int AddItemOccurrences(OccurrenceList* list, const CalendarRec& rec, uint16_t itemIndex) {
  const OccurrenceEntry entry = NewEntry(rec, itemIndex);
  if (rec.isToDo != 0) {
    AddToDo(list, rec, entry);
    return 1;
  }
  const uint64_t rangeStart = list->rangeStart();
  if (!IsRepeating(rec.repeatKind)) {
    // A kind outside the rules yields only the first occurrence.
    if (uint64_t{rec.start} + rec.duration > rangeStart && rec.start <= list->rangeEnd()) {
      AddDaySegments(list, entry, rec.start, rec.duration);
    }
    return 1;
  }
  // A series whose last day lies before the range may still have its last occurrence
  // running into the range; the walk below finds it or nothing.
  const KLSeconds end = SeriesEnd(rec.repeatUntil, rec.start);
  if (rec.start > list->rangeEnd() || uint64_t{end} + rec.duration <= rangeStart) return 1;
  // Look from the earliest start whose occurrence still reaches the range.
  const KLSeconds from = rangeStart > rec.duration ? static_cast<KLSeconds>(rangeStart - rec.duration + 1) : 0;
  for (SeriesCursor c(rec, from); c.current() != kNoOccurrence && c.current() <= list->rangeEnd(); c.Next()) {
    const KLSeconds o = c.current();
    if (o < rangeStart && uint64_t{o} + rec.duration <= rangeStart) continue;
    AddDaySegments(list, entry, o, rec.duration);
  }
  return 1;
}

void SortAndMarkOccurrences(OccurrenceList* list) {
  std::vector<OccurrenceEntry>& e = list->mutable_entries();
  std::sort(e.begin(), e.end(), EntryBefore);
  OccurrenceEntry* leader = nullptr;
  uint64_t leaderEnd = 0;
  for (OccurrenceEntry& entry : e) {
    if (entry.entryClass == kEntryClassNoOverlap) continue;
    if (leader != nullptr && entry.start < leaderEnd) {
      if (leader->overlapMark == kOverlapNone) leader->overlapMark = kOverlapLeader;
      entry.overlapMark = kOverlapFollower;
    }
    const uint64_t entryEnd = uint64_t{entry.start} + entry.length;
    if (leader == nullptr || entryEnd > leaderEnd) {
      leader = &entry;
      leaderEnd = entryEnd;
    }
  }
}

int CalendarViewRange(KLSeconds t, int viewFormID, KLSeconds* start, KLSeconds* end, int firstWeekday) {
  uint64_t s, length;
  switch (viewFormID) {
    case kCalendarMonthView:
      s = KLStartOfWeek(KLStartOfMonth(t), firstWeekday);
      length = 42 * kDay;
      break;
    case kCalendarWeekView:
      s = KLStartOfWeek(t, firstWeekday);
      length = kWeek;
      break;
    case kCalendarDayView:
      s = KLStartOfDay(t);
      length = kDay;
      break;
    default:
      return 0;
  }
  *start = static_cast<KLSeconds>(s);
  *end = static_cast<KLSeconds>(std::min(s + length, kLastCount));
  return 1;
}

bool IsCalendarFormID(int formID) { return formID == 161 || formID == 163; }
