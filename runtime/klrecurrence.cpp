// Calendar recurrence rules: the next occurrence of a series and the walk through its
// occurrences, shared by the client's calendar views and the server's reminder queue.
//
// Sums of times are made in 64 bits: a step that passes the last count (2040-02-06) ends the
// series instead of wrapping round to 1904.
#include "runtime/klrecurrence.h"

#include <algorithm>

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
  // The last seven days count as the last week even where they are also the fourth: in a 30-day
  // month day 24 gives 0 and day 23 gives 4, and in a 28-day February day 22 already gives 0.
  if (d.day >= KLDaysInMonth(d.month, d.year) - 6) return 0;
  return (d.day - 1) / 7 + 1;
}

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

}  // namespace

bool IsRepeating(uint8_t kind) { return kind >= kRepeatDaily && kind <= kRepeatMonthlyWeekday; }

// The walk starts at what NextOccurrence finds for `from`. Under the weekday rules that may lie
// earlier on the same day than `from`, so callers must still test whether each occurrence reaches
// their time.
SeriesCursor::SeriesCursor(const CalendarRec& rec, KLSeconds from) : rec_(rec) {
  end_ = SeriesEnd(rec.repeatUntil, rec.start);
  // The weekday rules walk whole days: the day of `from` counts from its midnight.
  if (rec.repeatKind == kRepeatWeekday || rec.repeatKind == kRepeatWeekends) from = KLStartOfDay(from);
  const KLDateTimeRec fromDate = ToDate(from);
  o_ = NextOccurrence(rec, from, fromDate);
  if (o_ == kNoOccurrence) return;
  d_ = ToDate(o_);
  const KLDateTimeRec s = ToDate(rec.start);
  // Day, week and weekday come from the series' start, not from the occurrence found: a series
  // begun on the 31st and entered at February 28 must return to the 31st in March.
  keptDay_ = s.day;
  week_ = WeekOfMonth(s);
  weekday_ = s.dayOfWeek;
  trackedWeekday_ = d_.dayOfWeek;
}

void SeriesCursor::Next() {
  if (o_ == kNoOccurrence) return;
  // One past the last count, so a step that fails or a kind not handled below ends the series at
  // the final test.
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
      // Weekdays run from 1, Sunday, to 7, Saturday. Friday adds 9 - 6 = 3 days to reach Monday;
      // Saturday, possible when the series itself starts on one, adds 2.
      if (trackedWeekday_ < 6) {
        next = uint64_t{o_} + kDay;
        ++trackedWeekday_;
      } else {
        next = uint64_t{o_} + kDay * static_cast<uint64_t>(9 - trackedWeekday_);
        trackedWeekday_ = 2;
      }
      break;
    case kRepeatWeekends:
      // From Sunday the next Saturday is 6 days on. A start in midweek, say Wednesday, moves 7 - 4
      // = 3 days to Saturday, and Saturday is followed by Sunday.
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

int ClampDay(KLDateTimeRec* date) {
  const int days = KLDaysInMonth(date->month, date->year);
  if (date->day > days) date->day = static_cast<int16_t>(days);
  return days;
}

// The end is the last second of repeatUntil's day, so an occurrence late on that day still belongs
// to the series. A repeatUntil before the start sets no last day and gives kNoOccurrence.
KLSeconds SeriesEnd(KLSeconds repeatUntil, KLSeconds start) {
  if (repeatUntil < start) return kNoOccurrence;
  return static_cast<KLSeconds>(std::min<uint64_t>(uint64_t{KLStartOfDay(repeatUntil)} + 86399, kLastCount));
}

// For n = 10 and step = 7, 16 / 7 is 2 and 2 * 7 is 14; an exact multiple stays as it is.
uint32_t RoundUpToMultiple(uint32_t n, uint32_t step) {
  if (step == 0) return n;
  const uint64_t top = uint64_t{n} + step - 1;
  if (top > kLastCount) return kNoOccurrence;
  return static_cast<uint32_t>(top / step * step);
}

// Counts calendar months and ignores the days: February 2024 against November 2023 is 2 + 12 - 11
// = 3. Negative when `a` is earlier.
int MonthsBetween(const KLDateTimeRec& a, const KLDateTimeRec& b) {
  return a.month + (a.year - b.year) * 12 - b.month;
}

// `n` must not be negative. n % 12 adds at most 11, so one carry is enough: November 2023 plus 14
// gives month 13 of 2024, that is January 2025. The caller clamps the day, and `date` changes even
// when the result is false.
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

// The wanted day is put back before the step because an earlier clamp may have lowered it: in a
// common year January 31 is followed by February 28, then March 31.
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
  // Weeks 1 to 4 begin on days 1, 8, 15 and 22, and the wanted weekday lies 0 to 6 days ahead, so
  // the result stays in the month.
  d.day = static_cast<int16_t>(week * 7 - 6);
  const KLSeconds t = ToSeconds(d);
  if (t == kNoOccurrence) return kNoOccurrence;
  int ahead = weekday - KLDayOfWeek(t);
  if (ahead < 0) ahead += 7;
  const uint64_t r = uint64_t{t} + static_cast<uint64_t>(ahead) * kDay;
  return r >= kLastCount ? kNoOccurrence : static_cast<KLSeconds>(r);
}

// `fromDate` must be the date of `from`. The month and year rules build a candidate from it and,
// if that lies before `from`, move one step on.
KLSeconds NextOccurrence(const CalendarRec& rec, KLSeconds from, const KLDateTimeRec& fromDate) {
  const KLSeconds end = SeriesEnd(rec.repeatUntil, rec.start);
  // Tested first, so below this line `from` is later than the start and their difference is
  // positive. The start is returned whatever its weekday.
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
      // The first day from t's own on whose date the start's time is not before t and whose
      // weekday the rule takes (Monday to Friday, or Saturday and Sunday).
      s.year = fromDate.year;
      s.month = fromDate.month;
      s.day = fromDate.day;
      const KLSeconds first = ToSeconds(s);
      if (first == kNoOccurrence) return kNoOccurrence;
      // The longest wait is from a Sunday whose time has passed to the Saturday six days on, so
      // eight days are enough for both rules.
      for (uint64_t day = 0; day < 8; ++day) {
        const uint64_t candidate = uint64_t{first} + day * kDay;
        if (candidate >= kLastCount) return kNoOccurrence;
        const int wd = KLDayOfWeek(static_cast<KLSeconds>(candidate));
        const bool weekend = wd == 1 || wd == 7;
        if (candidate >= from && weekend == (rec.repeatKind == kRepeatWeekends)) {
          r = candidate;
          break;
        }
      }
      break;
    }
    case kRepeatBiMonthly:
    case kRepeatQuarterly: {
      const int step = MonthCount(rec.repeatKind);
      const int kept = s.day;
      // For a quarterly series from January asked in May, 4 months round up to 6, which is July.
      // The candidate can be too early only when from's month is itself on the rhythm, and then
      // one more step is enough.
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
  // With duration 5 and t = 14, `from` is 10, the earliest start that still covers t. The weekday
  // rules may begin the walk earlier, so the end is tested again inside.
  for (SeriesCursor c(rec, from); c.current() != kNoOccurrence && c.current() <= t; c.Next()) {
    if (uint64_t{c.current()} + rec.duration > t) {
      *occurrenceStart = c.current();
      return 1;
    }
  }
  return 0;
}
