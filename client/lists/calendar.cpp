// Calendar recurrence: series rules, expansion into day segments, sorting and overlaps.
//
// Sums of times are made in 64 bits: a step that passes the last count (2040-02-06) ends the
// series instead of wrapping round to 1904.
#include "client/lists/calendar.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint64_t kDay = 86400;
constexpr uint64_t kWeek = 604800;
constexpr uint64_t kTwoWeeks = 1209600;
constexpr uint64_t kLastCount = 0xFFFFFFFFu;

KLSeconds ToSeconds(const KLDateTimeRec& date) {
  KLSeconds s = 0;
  if (KLDateToSeconds(&date, &s) != 1) return kNoOccurrence;
  return s;
}

KLDateTimeRec ToDate(KLSeconds s) {
  KLDateTimeRec d;
  KLSecondsToDate(s, &d);
  return d;
}

// Week of the month of a date for the same-weekday rule: 1-4, or 0 for the last.
int WeekOfMonth(const KLDateTimeRec& d) {
  if (d.day >= KLDaysInMonth(d.month, d.year) - 6) return 0;
  return (d.day - 1) / 7 + 1;
}

bool IsRepeating(uint8_t kind) { return kind >= kRepeatDaily && kind <= kRepeatMonthlyWeekday; }

uint64_t FixedStep(uint8_t kind) {
  switch (kind) {
    case kRepeatDaily:
      return kDay;
    case kRepeatWeekly:
      return kWeek;
    case kRepeatBiWeekly:
      return kTwoWeeks;
    default:
      return 0;
  }
}

int MonthCount(uint8_t kind) {
  switch (kind) {
    case kRepeatMonthly:
    case kRepeatYearly:
      return 1;
    case kRepeatBiMonthly:
      return 2;
    case kRepeatQuarterly:
      return 3;
    default:
      return 0;
  }
}

// Walks the occurrences of a repeating series in order, from the first one at or after a
// time. The step state of the monthly rules comes from the series' own start: the kept day
// of the month, and the week and weekday of the same-weekday rule.
class SeriesCursor {
 public:
  SeriesCursor(const CalendarRec& rec, KLSeconds from) : rec_(rec) {
    end_ = SeriesEnd(rec.repeatUntil, rec.start);
    if (rec.repeatKind == kRepeatWeekday || rec.repeatKind == kRepeatWeekends) from = KLStartOfDay(from);
    const KLDateTimeRec fromDate = ToDate(from);
    o_ = NextOccurrence(rec, from, fromDate);
    if (o_ == kNoOccurrence) return;
    d_ = ToDate(o_);
    const KLDateTimeRec s = ToDate(rec.start);
    keptDay_ = s.day;
    week_ = WeekOfMonth(s);
    weekday_ = s.dayOfWeek;
    trackedWeekday_ = d_.dayOfWeek;
  }

  // The current occurrence, or kNoOccurrence when the series has ended.
  KLSeconds current() const { return o_; }

  void Next() {
    if (o_ == kNoOccurrence) return;
    uint64_t next = kLastCount + 1;
    switch (rec_.repeatKind) {
      case kRepeatDaily:
      case kRepeatWeekly:
      case kRepeatBiWeekly:
        next = uint64_t{o_} + FixedStep(rec_.repeatKind);
        break;
      case kRepeatMonthly:
      case kRepeatBiMonthly:
      case kRepeatQuarterly:
      case kRepeatYearly: {
        bool ok = true;
        if (rec_.repeatKind == kRepeatYearly) {
          ok = NextYearKeepDay(&d_, keptDay_) != 0;
        } else {
          for (int i = 0; i < MonthCount(rec_.repeatKind) && ok; ++i) ok = NextMonthKeepDay(&d_, keptDay_) != 0;
        }
        if (ok) next = ToSeconds(d_);
        break;
      }
      case kRepeatWeekday:
        if (trackedWeekday_ < 6) {
          next = uint64_t{o_} + kDay;
          ++trackedWeekday_;
        } else {
          next = uint64_t{o_} + kDay * static_cast<uint64_t>(9 - trackedWeekday_);
          trackedWeekday_ = 2;
        }
        break;
      case kRepeatWeekends:
        if (trackedWeekday_ == 1) {
          next = uint64_t{o_} + 6 * kDay;
          trackedWeekday_ = 7;
        } else if (trackedWeekday_ < 7) {
          next = uint64_t{o_} + kDay * static_cast<uint64_t>(7 - trackedWeekday_);
          trackedWeekday_ = 7;
        } else {
          next = uint64_t{o_} + kDay;
          trackedWeekday_ = 1;
        }
        break;
      case kRepeatMonthlyWeekday:
        if (KLNextMonth(&d_) != 0) {
          next = NthWeekdayOfMonth(d_.year, d_.month, week_, weekday_, d_.hour, d_.minute, d_.second);
        }
        break;
      default:
        break;
    }
    o_ = (next >= kLastCount || next > end_) ? kNoOccurrence : static_cast<KLSeconds>(next);
  }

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
    if (!InRange(*list, rec.completedAt)) return;
    entry.displayTime = rec.completedAt;
    list->Append(entry);
    return;
  }
  const bool hasDue = rec.duration != 0;
  const uint64_t due = uint64_t{rec.start} + rec.duration;
  if (hasDue && list->now() > due) {
    entry.overdue = 1;
    entry.displayTime = list->todayStart();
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

OccurrenceList::OccurrenceList(KLSeconds rangeStart, KLSeconds rangeEnd, KLSeconds now)
    : rangeStart_(rangeStart), rangeEnd_(rangeEnd), now_(now), todayStart_(KLStartOfDay(now)) {
  KLSecondsToDate(rangeStart, &rangeStartDate_);
}

void OccurrenceList::Append(const OccurrenceEntry& entry) {
  try {
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.capacity() + 25);
    entries_.push_back(entry);
  } catch (const std::bad_alloc&) {
    // The entry is lost; the list keeps what it had.
  }
}

KLSeconds FillCalendarRec(const MLItem* item, CalendarRec* rec) {
  *rec = CalendarRec{};
  rec->start = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalStart));
  rec->duration = static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalDuration));
  rec->repeatKind = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalRepeat));
  rec->entryClass = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalClass));
  rec->repeatUntil = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalUntil));
  rec->colour = static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalColour));
  rec->isToDo = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalToDo));
  rec->toDoStatus = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalStatus));
  rec->longEvent = rec->isToDo == 0 && rec->duration > kDay ? 1 : 0;
  rec->longEvent2 = rec->longEvent;
  if (rec->toDoStatus == 1) {
    rec->completedAt = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalCompleted));
    if (rec->completedAt == 0) rec->completedAt = item->info.date;
  }
  uint16_t kind = 0;
  (void)GetMLItemData(item, kMLFieldOptions, &kind, rec->flagBytes, sizeof rec->flagBytes);
  return rec->start;
}

int ClampDay(KLDateTimeRec* date) {
  const int days = KLDaysInMonth(date->month, date->year);
  if (date->day > days) date->day = static_cast<int16_t>(days);
  return days;
}

KLSeconds SeriesEnd(KLSeconds repeatUntil, KLSeconds start) {
  if (repeatUntil < start) return kNoOccurrence;
  return static_cast<KLSeconds>(std::min<uint64_t>(uint64_t{KLStartOfDay(repeatUntil)} + 86399, kLastCount));
}

uint32_t RoundUpToMultiple(uint32_t n, uint32_t step) {
  if (step == 0) return n;
  const uint64_t top = uint64_t{n} + step - 1;
  if (top > kLastCount) return kNoOccurrence;
  return static_cast<uint32_t>(top / step * step);
}

int MonthsBetween(const KLDateTimeRec& a, const KLDateTimeRec& b) {
  return a.month + (a.year - b.year) * 12 - b.month;
}

bool AddMonths(KLDateTimeRec* date, int n) {
  int year = date->year + n / 12;
  int month = date->month + n % 12;
  if (month > 12) {
    month -= 12;
    ++year;
  }
  date->year = static_cast<int16_t>(std::min(year, 32767));
  date->month = static_cast<int16_t>(month);
  return year < 2040;
}

int NextMonthKeepDay(KLDateTimeRec* date, int day) {
  date->day = static_cast<int16_t>(day);
  const int ok = KLNextMonth(date);
  ClampDay(date);
  return ok;
}

int NextYearKeepDay(KLDateTimeRec* date, int day) {
  date->day = static_cast<int16_t>(day);
  const int ok = KLNextYear(date);
  ClampDay(date);
  return ok;
}

KLSeconds NthWeekdayOfMonth(int year, int month, int week, int weekday, int hour, int minute, int second) {
  KLDateTimeRec d{static_cast<int16_t>(year), static_cast<int16_t>(month), 1, static_cast<int16_t>(hour),
                  static_cast<int16_t>(minute), static_cast<int16_t>(second), 0};
  if (month < 1 || month > 12) return kNoOccurrence;
  if (week < 1) {
    d.day = static_cast<int16_t>(KLDaysInMonth(month, year));
    const KLSeconds t = ToSeconds(d);
    if (t == kNoOccurrence) return kNoOccurrence;
    int back = KLDayOfWeek(t) - weekday;
    if (back < 0) back += 7;
    return t - static_cast<KLSeconds>(back) * 86400u;
  }
  d.day = static_cast<int16_t>(week * 7 - 6);
  const KLSeconds t = ToSeconds(d);
  if (t == kNoOccurrence) return kNoOccurrence;
  int ahead = weekday - KLDayOfWeek(t);
  if (ahead < 0) ahead += 7;
  const uint64_t r = uint64_t{t} + static_cast<uint64_t>(ahead) * kDay;
  return r >= kLastCount ? kNoOccurrence : static_cast<KLSeconds>(r);
}

KLSeconds NextOccurrence(const CalendarRec& rec, KLSeconds from, const KLDateTimeRec& fromDate) {
  const KLSeconds end = SeriesEnd(rec.repeatUntil, rec.start);
  if (rec.start >= from) return rec.start;
  if (rec.start > end || !IsRepeating(rec.repeatKind)) return kNoOccurrence;
  KLDateTimeRec s = ToDate(rec.start);
  uint64_t r = kLastCount;
  switch (rec.repeatKind) {
    case kRepeatDaily:
    case kRepeatWeekly:
    case kRepeatBiWeekly: {
      const uint32_t n = RoundUpToMultiple(from - rec.start, static_cast<uint32_t>(FixedStep(rec.repeatKind)));
      if (n == kNoOccurrence) return kNoOccurrence;
      r = uint64_t{rec.start} + n;
      break;
    }
    case kRepeatMonthly:
    case kRepeatYearly: {
      const int kept = s.day;
      s.year = fromDate.year;
      if (rec.repeatKind == kRepeatMonthly) s.month = fromDate.month;
      ClampDay(&s);
      r = ToSeconds(s);
      if (r < from) {
        s.day = static_cast<int16_t>(kept);
        const int ok = rec.repeatKind == kRepeatMonthly ? KLNextMonth(&s) : KLNextYear(&s);
        if (ok == 0) return kNoOccurrence;
        ClampDay(&s);
        r = ToSeconds(s);
      }
      break;
    }
    case kRepeatWeekday:
    case kRepeatWeekends: {
      s.year = fromDate.year;
      s.month = fromDate.month;
      s.day = fromDate.day;
      const int wd = fromDate.dayOfWeek;
      if (rec.repeatKind == kRepeatWeekday) {
        if (wd == 1) s.day = static_cast<int16_t>(s.day + 1);
        if (wd == 7) s.day = static_cast<int16_t>(s.day + 2);
      } else if (wd >= 2 && wd <= 6) {
        s.day = static_cast<int16_t>(s.day + 7 - wd);
      }
      r = ToSeconds(s);
      break;
    }
    case kRepeatBiMonthly:
    case kRepeatQuarterly: {
      const int step = MonthCount(rec.repeatKind);
      const int kept = s.day;
      const uint32_t n = RoundUpToMultiple(static_cast<uint32_t>(std::max(MonthsBetween(fromDate, s), 0)),
                                           static_cast<uint32_t>(step));
      if (!AddMonths(&s, static_cast<int>(n))) return kNoOccurrence;
      ClampDay(&s);
      r = ToSeconds(s);
      if (r < from) {
        s.day = static_cast<int16_t>(kept);
        if (!AddMonths(&s, step)) return kNoOccurrence;
        ClampDay(&s);
        r = ToSeconds(s);
      }
      break;
    }
    case kRepeatMonthlyWeekday: {
      const int week = WeekOfMonth(s);
      r = NthWeekdayOfMonth(fromDate.year, fromDate.month, week, s.dayOfWeek, s.hour, s.minute, s.second);
      if (r < from) {
        int year = fromDate.year, month = fromDate.month + 1;
        if (month > 12) {
          month = 1;
          ++year;
        }
        if (year > 2039) return kNoOccurrence;
        r = NthWeekdayOfMonth(year, month, week, s.dayOfWeek, s.hour, s.minute, s.second);
      }
      break;
    }
    default:
      return kNoOccurrence;
  }
  return r <= end && r < kLastCount ? static_cast<KLSeconds>(r) : kNoOccurrence;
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

int OccurrenceCovering(const CalendarRec& rec, KLSeconds t, KLSeconds* occurrenceStart) {
  *occurrenceStart = 0;
  // An item without a start (any item that is not a calendar entry) is never in progress.
  if (rec.start == 0 || t < rec.start) return 0;
  if (rec.duration == 0) {
    *occurrenceStart = rec.start;
    return 1;
  }
  if (!IsRepeating(rec.repeatKind)) {
    if (uint64_t{t} < uint64_t{rec.start} + rec.duration) {
      *occurrenceStart = rec.start;
      return 1;
    }
    return 0;
  }
  // The first occurrence that ends after t; it covers t when it has begun by then.
  const KLSeconds from = t > rec.duration ? t - rec.duration + 1 : 0;
  for (SeriesCursor c(rec, from); c.current() != kNoOccurrence && c.current() <= t; c.Next()) {
    if (uint64_t{c.current()} + rec.duration > t) {
      *occurrenceStart = c.current();
      return 1;
    }
  }
  return 0;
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
