/*
 * Decodes packed handheld records into plain structs and converts dates and repeat rules between
 * their handheld and server forms. A decoder draws fields in storage order from a bounded reader
 * whose position is the only state, so the order of the reads is the record layout. Calendar
 * checks come after the strings, so a refused record may still leave its fields filled in. The two
 * repeat functions hold the same mapping separately, one as a switch and one as a table, and a
 * change to one needs the other.
 */
#include "conduits/records.h"

#include <algorithm>
#include <cstring>

namespace {

// A bounded big-endian reader over one record.
class Reader {
 public:
  // Null data counts as an empty record, so every read fails before the pointer is touched.
  Reader(const uint8_t* data, uint32_t size) : p_(data), left_(data != nullptr ? size : 0) {}
  bool U8(uint8_t* v) {
    if (left_ < 1) return false;
    *v = *p_++;
    --left_;
    return true;
  }
  bool U16(uint16_t* v) {
    if (left_ < 2) return false;
    *v = static_cast<uint16_t>((p_[0] << 8) | p_[1]);
    p_ += 2;
    left_ -= 2;
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t hi = 0, lo = 0;
    // All four bytes are checked for first, so a failed read consumes nothing.
    if (left_ < 4 || !U16(&hi) || !U16(&lo)) return false;
    *v = (uint32_t{hi} << 16) | lo;
    return true;
  }
  // The string up to its terminator into *s; false when the record ends before one (*s then
  // holds the rest of the record, for naming the record).
  bool String(std::string* s) {
    const void* zero = left_ != 0 ? std::memchr(p_, 0, left_) : nullptr;
    const uint32_t n = zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - p_) : left_;
    s->assign(reinterpret_cast<const char*>(p_), n);
    // The terminator is consumed but not stored. Without one the reader ends up at the record's
    // end, and a further String gives an empty string and false.
    const uint32_t used = zero != nullptr ? n + 1 : n;
    p_ += used;
    left_ -= used;
    return zero != nullptr;
  }

 private:
  const uint8_t* p_;
  uint32_t left_;
};

}  // namespace

bool DecodeAddress(const uint8_t* data, uint32_t size, AddressRecord* out) {
  *out = AddressRecord{};
  Reader r(data, size);
  if (!r.U32(&out->labels) || !r.U32(&out->flags) || !r.U8(&out->companyOffset)) return false;
  bool whole = true;
  // Flags 0x5 read field 0, then field 2. The read stands before "&& whole" so that an earlier
  // failure does not skip it.
  for (int i = 0; i < kAddressFields; ++i)
    if ((out->flags & (1u << i)) != 0) whole = r.String(&out->fields[i]) && whole;
  return whole;
}

bool DecodeDatebook(const uint8_t* data, uint32_t size, DatebookRecord* out) {
  *out = DatebookRecord{};
  Reader r(data, size);
  uint8_t reserved = 0;
  if (!r.U16(&out->start) || !r.U16(&out->end) || !r.U16(&out->date) || !r.U8(&out->flags) || !r.U8(&reserved))
    return false;
  // An optional block whose flag is clear takes no bytes, so these tests must stay in this order.
  if ((out->flags & kDateAlarm) != 0 && (!r.U8(&out->alarmAdvance) || !r.U8(&out->alarmUnit))) return false;
  if ((out->flags & kDateRepeat) != 0) {
    if (!r.U8(&out->repeatType) || !r.U8(&reserved) || !r.U16(&out->repeatEnd) || !r.U8(&out->repeatFrequency) ||
        !r.U8(&out->repeatOn) || !r.U8(&out->repeatStartOfWeek) || !r.U8(&reserved))
      return false;
  }
  if ((out->flags & kDateExceptions) != 0) {
    uint16_t count = 0;
    if (!r.U16(&count)) return false;
    // Nothing is reserved from the count: one larger than the record holds ends at the first
    // failed read.
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t date = 0;
      if (!r.U16(&date)) return false;
      out->exceptions.push_back(date);
    }
  }
  bool whole = true;
  if ((out->flags & kDateDescription) != 0) whole = r.String(&out->description);
  if ((out->flags & kDateNote) != 0) whole = r.String(&out->note) && whole;
  if (!whole) return false;
  if (!IsCalendarDate(out->date) || !IsTimeOfDay(out->start) || !IsTimeOfDay(out->end)) return false;
  // kNoDate must be let through here, since its month bits read as 15 and IsCalendarDate refuses
  // it.
  if ((out->flags & kDateRepeat) != 0 && out->repeatEnd != kNoDate && !IsCalendarDate(out->repeatEnd)) return false;
  return std::all_of(out->exceptions.begin(), out->exceptions.end(), IsCalendarDate);
}

bool DecodeToDo(const uint8_t* data, uint32_t size, ToDoRecord* out) {
  *out = ToDoRecord{};
  Reader r(data, size);
  if (!r.U16(&out->due) || !r.U8(&out->priority)) return false;
  const bool described = r.String(&out->description);
  if (!described || !r.String(&out->note)) return false;
  return out->due == kNoDate || IsCalendarDate(out->due);
}

bool DecodeMemo(const uint8_t* data, uint32_t size, std::string* text) {
  Reader r(data, size);
  return r.String(text);
}

std::string MemoTitle(const std::string& text) { return text.substr(0, text.find('\n')); }

bool IsCalendarDate(uint16_t date) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Seven bits of year, four of month, five of day: 0xC85D is year 100, month 2, day 29, so 29
  // February 2004, accepted as a leap day.
  const int year = 1904 + (date >> 9);
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsTimeOfDay(uint16_t time) { return time == kNoTime || ((time >> 8) < 24 && (time & 0xFF) < 60); }

KLSeconds PackedDateToSeconds(uint16_t date, uint16_t minutes) {
  const int month = (date >> 5) & 15;
  const int day = date & 31;
  // Only month and day bounds are checked here; a day past the month's end is left to
  // KLDateToSeconds, whose zero result also gives 0.
  if (date == kNoDate || month < 1 || month > 12 || day < 1) return 0;
  KLDateTimeRec rec{};
  rec.year = static_cast<int16_t>(1904 + (date >> 9));
  rec.month = static_cast<int16_t>(month);
  rec.day = static_cast<int16_t>(day);
  rec.hour = static_cast<int16_t>(minutes / 60);
  rec.minute = static_cast<int16_t>(minutes % 60);
  KLSeconds seconds = 0;
  return KLDateToSeconds(&rec, &seconds) != 0 ? seconds : 0;
}

// Drops the time of day. The year must lie in 1904-2031, the range seven bits hold.
uint16_t SecondsToPackedDate(KLSeconds seconds) {
  KLDateTimeRec rec{};
  KLSecondsToDate(seconds, &rec);
  return static_cast<uint16_t>(((rec.year - 1904) << 9) | (rec.month << 5) | rec.day);
}

namespace {
struct RepeatRow {
  int32_t kind;
  uint8_t type, mask, frequency;
};
constexpr RepeatRow kRepeats[] = {{1, 1, 0, 1},  {2, 2, 0, 1},  {3, 4, 0, 1}, {4, 5, 0, 1}, {5, 2, 62, 1},
                                  {6, 2, 65, 1}, {7, 2, 0, 2},  {8, 4, 0, 2}, {9, 4, 0, 3}, {10, 3, 0, 1}};
}  // namespace

// Frequency is tested before the mask, so type 2 with frequency 2 and mask 62 gives 7, not 5. Each
// row of kRepeats maps back to its own kind.
int32_t RepeatToServer(uint8_t type, uint8_t frequency, uint8_t mask) {
  switch (type) {
    case 1: return 1;
    case 2:
      if (frequency == 2) return 7;
      if (mask == 62) return 5;
      if (mask == 65) return 6;
      return 2;
    case 3: return 10;
    case 4:
      if (frequency == 2) return 8;
      if (frequency == 3) return 9;
      return 3;
    case 5: return 4;
    default: return 0;
  }
}

// The outputs are left untouched when no row matches.
bool RepeatFromServer(int32_t kind, uint8_t* type, uint8_t* mask, uint8_t* frequency) {
  for (const RepeatRow& r : kRepeats) {
    if (r.kind != kind) continue;
    *type = r.type;
    *mask = r.mask;
    *frequency = r.frequency;
    return true;
  }
  return false;
}
