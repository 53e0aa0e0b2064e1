// The handheld applications' records as the translators read them: the packed records of the
// address book, the date book, the to-do list and the memo pad, every number big-endian.
// The decoders trust nothing: every read is bounded by the record's size, a string without its
// terminator ends at the record's end, and a record too short for its fixed part or holding a
// day the calendar does not have is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kldate.h"

// ---- Address book ----
inline constexpr int kAddressFields = 19;
inline constexpr int kAddressLastName = 0, kAddressFirstName = 1, kAddressCompany = 2, kAddressFirstPhone = 3,
                     kAddressCustom4 = 17, kAddressNote = 18;
inline constexpr int kAddressPhoneSlots = 5;
inline constexpr uint32_t kAddressFixedSize = 9;  // labels, flags, company offset
inline constexpr int kLabelEmail = 4;

struct AddressRecord {
  uint32_t labels = 0;      // 4 bits a phone slot (bits 0-19), the shown slot in bits 20-23
  uint32_t flags = 0;       // a bit per field
  uint8_t companyOffset = 0;
  std::string fields[kAddressFields];  // those whose flag is set, in bit order
  int Label(int slot) const { return static_cast<int>((labels >> (4 * slot)) & 0xF); }
};
bool DecodeAddress(const uint8_t* data, uint32_t size, AddressRecord* out);

// ---- Date book ----
inline constexpr uint16_t kNoTime = 0xFFFF;
inline constexpr uint16_t kNoDate = 0xFFFF;
inline constexpr uint8_t kDateAlarm = 0x40, kDateRepeat = 0x20, kDateNote = 0x10, kDateExceptions = 0x08,
                         kDateDescription = 0x04;
inline constexpr uint32_t kDatebookFixedSize = 8;

struct DatebookRecord {
  uint16_t start = kNoTime;  // hour * 256 + minute
  uint16_t end = kNoTime;
  uint16_t date = 0;         // (year - 1904) * 512 + month * 32 + day
  uint8_t flags = 0;
  uint8_t alarmAdvance = 0, alarmUnit = 0;  // unit 0 minutes, 1 hours, 2 days
  uint8_t repeatType = 0;
  uint16_t repeatEnd = kNoDate;
  uint8_t repeatFrequency = 0, repeatOn = 0, repeatStartOfWeek = 0;
  std::vector<uint16_t> exceptions;  // dates
  std::string description;
  std::string note;
};
bool DecodeDatebook(const uint8_t* data, uint32_t size, DatebookRecord* out);

// ---- To-do list ----
inline constexpr uint32_t kToDoFixedSize = 3;
inline constexpr uint8_t kToDoCompleted = 0x80;

struct ToDoRecord {
  uint16_t due = kNoDate;
  uint8_t priority = 0;  // bit 7 completed, bits 0-6 the priority
  std::string description;
  std::string note;
};
bool DecodeToDo(const uint8_t* data, uint32_t size, ToDoRecord* out);

// ---- Memo pad ----
// The memo's text up to its terminator into *text; false when the record ends before one (a
// memo cut short: *text then holds what there is of it, for naming the record).
bool DecodeMemo(const uint8_t* data, uint32_t size, std::string* text);
// The memo's first line (up to the first line feed).
std::string MemoTitle(const std::string& text);

// ---- Dates ----
// Whether a packed date is a day of the calendar (month 1-12, a day the month has) and a time
// one of the day (hour 0-23, minute 0-59) or kNoTime. The decoders refuse a record holding
// anything else: the server would get another day than the handheld shows.
bool IsCalendarDate(uint16_t date);
bool IsTimeOfDay(uint16_t time);
// A packed date at `minutes` past midnight, in seconds since 1904; 0 when it is no date.
KLSeconds PackedDateToSeconds(uint16_t date, uint16_t minutes);
uint16_t SecondsToPackedDate(KLSeconds seconds);

// ---- Repeats ----
// A handheld repeat as a server repeat kind (0 when there is none for it).
int32_t RepeatToServer(uint8_t type, uint8_t frequency, uint8_t mask);
// A server repeat kind as the handheld's type, mask (0 when the table names none) and frequency;
// false for a kind outside 1-10.
bool RepeatFromServer(int32_t kind, uint8_t* type, uint8_t* mask, uint8_t* frequency);
