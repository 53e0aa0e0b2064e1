// The four record translators: address book, date book, to-do list and memo pad.
#include "conduits/translators.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "conduits/records.h"
#include "platform/sync20/syncmgr.h"
#include "protocol/qvp_records.h"

namespace {

constexpr uint16_t kFieldAddress = 9;       // entries of list 4 (a translator's addresses)
constexpr uint16_t kFieldList5 = 11;
constexpr uint16_t kFieldHeaderName = 5;
constexpr uint16_t kFieldPrivate = 34;
constexpr uint16_t kFieldPriority = 36;
constexpr uint16_t kFieldStart = 1001, kFieldDuration = 1002, kFieldRepeatEnd = 1004, kFieldAlarmLead = 1005,
                   kFieldRepeatKind = 1007, kFieldAlarm = 1008, kFieldLocation = 1009, kFieldDisplayClass = 1010,
                   kFieldTaskKind = 1011, kFieldCompleted = 1012, kFieldCompany = 1027;
constexpr uint16_t kPartForm = 20;
constexpr uint16_t kPartBody = 6;
constexpr uint16_t kStatusOwnDraft = 0x08;
constexpr int32_t kNameMax = 31;
constexpr int32_t kSubjectMax = 81;

// A record being built: the bytes so far, written into the record's buffer at the end.
class Builder {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
  }
  void U32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void Bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  void String(const void* data, size_t n) {
    Bytes(data, n);
    U8(0);
  }
  void String(const std::vector<uint8_t>& text) { String(text.data(), text.size()); }
  // The text of a field, or an empty string when it is absent.
  bool Field(const ConduitItem& item, uint16_t field, uint16_t index) {
    uint32_t n = 0;
    const uint8_t* text = item.values().GetBytes(field, index, &n);
    if (text == nullptr || n == 0) return false;
    String(text, n);
    return true;
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // Into the record: kConduitErrTooLarge when it reaches the buffer's size (nothing written
  // then).
  int32_t Into(HandheldRecord* record) const {
    if (bytes_.size() >= record->room) return kConduitErrTooLarge;
    if (!bytes_.empty()) std::memcpy(record->data, bytes_.data(), bytes_.size());
    record->size = static_cast<uint32_t>(bytes_.size());
    return 0;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A record that cannot be read is left on the handheld as it is, with a line in the log and
// its name under it.
int32_t SkipDamaged(const HandheldRecord& record) {
  AddHotSyncLogText(kRecordTexts, kRecordUnreadable);
  AddHotSyncLog(RecordLabel(CurrentConduitSession()->constants.kind, record).c_str());
  return kConduitErrLeftOut;
}


unsigned char* ToPStr(const std::string& text, unsigned char* out, size_t maximum) {
  const size_t n = std::min(text.size(), maximum);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text.data(), n);
  return out;
}

// ---- Address book ----

// The server field of each phone label; label 4 is an address of list 4.
constexpr uint16_t kPhoneFields[8] = {1007, 1065, 1051, 1048, kFieldAddress, 1066, 1068, 1067};
// Fields 8-16 and 18 (17 is not sent).
constexpr struct {
  int field;
  uint16_t server;
} kAddressFieldMap[] = {{8, 1016},  {9, 1017},  {10, 1018}, {11, 1024}, {12, 1025},
                        {13, 1026}, {14, 1028}, {15, 1038}, {16, 1041}, {18, 1005}};
// The server's phone-like values in the order they fill the slots, with the label each takes.
constexpr struct {
  uint16_t field;
  int label;
} kPhoneOrder[] = {{kFieldAddress, 4}, {1007, 0}, {1065, 1}, {1067, 7}, {1068, 6},
                   {1051, 2},          {1048, 3}, {1066, 5}, {1052, 15}};

class AddressTranslator : public ConduitItem {
 public:
  using ConduitItem::ConduitItem;

  int32_t ToServer(const HandheldRecord& record, int16_t, bool isNew) override {
    AddressRecord a;
    if (!DecodeAddress(record.data, record.size, &a)) return SkipDamaged(record);
    const bool hasFirst = (a.flags & (1u << kAddressFirstName)) != 0 && !a.fields[kAddressFirstName].empty();
    std::string name = a.fields[kAddressLastName].substr(0, kNameMax);
    if (hasFirst) name = (a.fields[kAddressFirstName].substr(0, kNameMax) + " ").substr(0, kNameMax) + name;
    name = name.substr(0, kNameMax);
    unsigned char pname[kNameMax + 1];
    ToPStr(name, pname, kNameMax);
    int32_t e = 0;
    if (isNew) {
      const ConduitConstants& c = conduitSession()->constants;
      e = Create(pname, c.newClass, c.newObjectType, c.newForm, c.newKind, record.id);
    } else {
      e = WaitForItem();
      if (e == 0) e = DeletePart(kPartForm);
      if (e == 0) e = ClearList(4);
      if (e == 0) e = Rename(pname);
    }
    if (e == 0 && (a.flags & (1u << kAddressCompany)) != 0) e = PutString(kFieldCompany, a.fields[kAddressCompany]);
    for (int slot = 0; e == 0 && slot < kAddressPhoneSlots; ++slot) {
      const int field = kAddressFirstPhone + slot;
      if ((a.flags & (1u << field)) == 0) continue;
      const int label = a.Label(slot);
      if (label <= 7) e = PutString(kPhoneFields[label], a.fields[field]);
    }
    for (const auto& m : kAddressFieldMap) {
      if (e != 0) break;
      if ((a.flags & (1u << m.field)) != 0) e = PutString(m.server, a.fields[m.field]);
    }
    return e != 0 ? e : MapRow(record.id);
  }

  int32_t FromServer(HandheldRecord* record, const unsigned char* entryName) override {
    const int32_t waited = WaitForItem();
    if (waited != 0) return waited;
    // The record the buffer still holds, when the item is written over one: the label of the
    // slot it showed, and what the server keeps no field for, come from it.
    AddressRecord old;
    const bool hasOld = record->size >= kAddressFixedSize && DecodeAddress(record->data, record->size, &old);
    int remembered = 0;
    if (hasOld && old.labels != 0) {
      const int shown = static_cast<int>((old.labels >> 20) & 0xF);
      if (shown < kAddressPhoneSlots) remembered = old.Label(shown);
    }
    Builder b;
    b.Bytes("\0\0\0\0\0\0\0\0\0", kAddressFixedSize);
    uint32_t labels = 0, flags = 0;
    uint8_t companyOffset = 0;
    // The entry's name: the part after the first blank is the last name, the part before it
    // the first name; without a blank the whole name is the last name.
    const std::string name = HandheldName(entryName).substr(0, kNameMax);
    const size_t blank = name.find(' ');
    const std::string last = blank == std::string::npos ? name : name.substr(blank + 1);
    const std::string first = blank == std::string::npos ? "" : name.substr(0, blank);
    if (!last.empty()) {
      b.String(last.data(), last.size());
      flags |= 1u << kAddressLastName;
    }
    if (!first.empty()) {
      b.String(first.data(), first.size());
      flags |= 1u << kAddressFirstName;
    }
    const size_t companyAt = b.size();
    if (b.Field(*this, kFieldCompany, 0)) {
      flags |= 1u << kAddressCompany;
      companyOffset = static_cast<uint8_t>(companyAt - kAddressFixedSize + 1);
    }
    int used = 0;
    for (const auto& p : kPhoneOrder) {
      if (used == kAddressPhoneSlots) break;
      if (!b.Field(*this, p.field, 0)) continue;
      flags |= 1u << (kAddressFirstPhone + used);
      labels |= static_cast<uint32_t>(p.label) << (4 * used);
      ++used;
    }
    for (uint16_t index = 1; used < kAddressPhoneSlots; ++index) {
      if (!b.Field(*this, kFieldAddress, index)) break;
      flags |= 1u << (kAddressFirstPhone + used);
      labels |= static_cast<uint32_t>(kLabelEmail) << (4 * used);
      ++used;
    }
    for (const auto& m : kAddressFieldMap) {
      if (m.field == kAddressNote && hasOld && (old.flags & (1u << kAddressCustom4)) != 0) {
        // Custom field 4 has no server field: the handheld's stays.
        b.String(old.fields[kAddressCustom4].data(), old.fields[kAddressCustom4].size());
        flags |= 1u << kAddressCustom4;
      }
      if (b.Field(*this, m.server, 0)) flags |= 1u << m.field;
    }
    // The empty slots take the lowest labels no earlier slot has.
    for (int slot = used; slot < kAddressPhoneSlots; ++slot) {
      for (uint32_t label = 0; label <= 7; ++label) {
        bool taken = false;
        for (int earlier = 0; earlier < slot; ++earlier) taken |= ((labels >> (4 * earlier)) & 0xF) == label;
        if (taken) continue;
        labels |= label << (4 * slot);
        break;
      }
    }
    uint32_t shown = 0;
    for (int slot = 0; slot < kAddressPhoneSlots; ++slot) {
      if (static_cast<int>((labels >> (4 * slot)) & 0xF) == remembered) {
        shown = static_cast<uint32_t>(slot);
        break;
      }
    }
    labels |= shown << 20;
    b.U32At(0, labels);
    b.U32At(4, flags);
    b.bytes()[8] = companyOffset;
    return b.Into(record);
  }
};

// Sets or clears the record's secret bit.
void SetSecret(HandheldRecord* record, bool secret) {
  record->attributes = static_cast<uint8_t>(secret ? record->attributes | kSyncRecSecret
                                                   : record->attributes & ~kSyncRecSecret);
}

// ---- Date book ----

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

uint16_t Minutes(uint16_t time) { return time == kNoTime ? 0 : static_cast<uint16_t>((time >> 8) * 60 + (time & 0xFF)); }

const char* const kSectionMarks[] = {"[Location]", "[Participants]", "[Resources]"};

// The part of a date-book note the server keeps: the whole note, or, when the note holds the
// sections this conduit writes, the text after "[Note]" and its line feed (nothing without
// one). The sections themselves come from the server's own fields.
std::string NoteToServer(const std::string& note) {
  const bool sections =
      std::any_of(std::begin(kSectionMarks), std::end(kSectionMarks), [&](const char* m) { return note.find(m) != std::string::npos; });
  if (!sections) return note;
  const size_t at = note.find("[Note]");
  if (at == std::string::npos) return {};
  size_t from = at + 6;
  if (from < note.size() && note[from] == '\n') ++from;
  return note.substr(from);
}

class DatebookTranslator : public ConduitItem {
 public:
  using ConduitItem::ConduitItem;

  int32_t ToServer(const HandheldRecord& record, int16_t, bool isNew) override {
    DatebookRecord d;
    if (!DecodeDatebook(record.data, record.size, &d)) return SkipDamaged(record);
    int32_t e = isNew ? NewItem(record.id) : Existing();
    if (e == 0) e = PutNextValue(kFieldPrivate, 0, (record.attributes & kSyncRecSecret) != 0 ? 2 : 0);
    const KLSeconds start = PackedDateToSeconds(d.date, Minutes(d.start));
    const KLSeconds end = PackedDateToSeconds(d.date, Minutes(d.end));
    if (e == 0) e = PutNextValue(kFieldStart, 0, static_cast<int32_t>(start));
    if (e == 0) e = PutNextValue(kFieldDuration, 0, static_cast<int32_t>(end - start));
    if (e == 0 && (d.flags & kDateAlarm) != 0) {
      const int32_t unit = d.alarmUnit == 0 ? 60 : d.alarmUnit == 1 ? 3600 : d.alarmUnit == 2 ? 86400 : 0;
      e = PutNextValue(kFieldAlarm, 0, 1);
      if (e == 0) e = PutNextValue(kFieldAlarmLead, 0, d.alarmAdvance * unit);
    }
    if (e == 0 && (d.flags & kDateRepeat) != 0) {
      if (d.repeatEnd != kNoDate)
        e = PutNextValue(kFieldRepeatEnd, 0, static_cast<int32_t>(PackedDateToSeconds(d.repeatEnd, 0)));
      if (e == 0)
        e = PutNextValue(kFieldRepeatKind, 0, RepeatToServer(d.repeatType, d.repeatFrequency, d.repeatOn));
    }
    if (e == 0 && (d.flags & kDateDescription) != 0) e = PutString(kFieldSubject, d.description);
    if (e == 0 && (d.flags & kDateNote) != 0) {
      const std::string body = NoteToServer(d.note);
      if (!body.empty()) e = PutBody(body);
    }
    return e != 0 ? e : MapRow(record.id);
  }

  int32_t FromServer(HandheldRecord* record, const unsigned char*) override {
    const int32_t waited = WaitForItem();
    if (waited != 0) return waited;
    // The record the buffer still holds, when the item is written over one: what the server
    // keeps no field for (a repeat's exceptions, its other week days, the week of a monthly
    // repeat, its start of week) stays as the handheld has it.
    DatebookRecord old;
    const bool hasOld = record->size >= kDatebookFixedSize && DecodeDatebook(record->data, record->size, &old);
    const FieldValueList& v = values();
    SetSecret(record, v.GetLong(kFieldPrivate, 0) != 0);
    const auto start = static_cast<KLSeconds>(v.GetLong(kFieldStart, 0));
    const auto duration = static_cast<KLSeconds>(v.Has(kFieldDuration, 0) ? v.GetLong(kFieldDuration, 0) : 0);
    uint16_t startTime = kNoTime, endTime = kNoTime, date = 0;
    bool untimed = false;
    KLDateTimeRec s{};
    if (start != 0) {
      KLSecondsToDate(start, &s);
      date = SecondsToPackedDate(start);
      untimed = duration == 0 && s.hour == 0 && s.minute == 0;
      if (!untimed) startTime = static_cast<uint16_t>((s.hour << 8) | s.minute);
    }
    if (start + duration != 0 && !untimed) {
      KLDateTimeRec e{};
      KLSecondsToDate(start + duration, &e);
      const bool sameDay = e.year == s.year && e.month == s.month && e.day == s.day;
      endTime = sameDay ? static_cast<uint16_t>((e.hour << 8) | e.minute) : 0x1737;
    }
    uint8_t flags = kDateDescription;
    Builder b;
    b.U16(startTime);
    b.U16(endTime);
    b.U16(date);
    b.U8(0);  // the flags, below
    b.U8(0);
    if (v.GetLong(kFieldAlarm, 0) != 0) {
      flags |= kDateAlarm;
      const int32_t lead = v.Has(kFieldAlarmLead, 0) ? v.GetLong(kFieldAlarmLead, 0) : 0;
      if (lead < 3600) {
        b.U8(static_cast<uint8_t>(lead / 60));
        b.U8(0);
      } else if (lead < 86400) {
        b.U8(static_cast<uint8_t>(lead / 3600));
        b.U8(1);
      } else {
        b.U8(static_cast<uint8_t>(lead / 86400));
        b.U8(2);
      }
    }
    uint8_t type = 0, mask = 0, frequency = 0;
    const int32_t kind = v.GetLong(kFieldRepeatKind, 0);
    if (kind != 0 && RepeatFromServer(kind, &type, &mask, &frequency)) {
      flags |= kDateRepeat;
      const auto until = static_cast<uint32_t>(v.GetLong(kFieldRepeatEnd, 0));
      const uint16_t endDate = until != 0 && until < 0xFFFEAE7Fu ? SecondsToPackedDate(until) : kNoDate;
      const int weekday = (s.dayOfWeek - 1) & 7;  // Sunday 0
      const int week = (s.day - 1) / 7;
      uint8_t on = 0, weekStart = 0;
      // Week days for a weekly repeat; for a monthly one by week day, the week and the day.
      if (type == 2) on = mask != 0 ? mask : static_cast<uint8_t>(1u << weekday);
      if (type == 3) on = static_cast<uint8_t>(week * 7 + weekday);
      const bool same = hasOld && (old.flags & kDateRepeat) != 0 &&
                        RepeatToServer(old.repeatType, old.repeatFrequency, old.repeatOn) == kind;
      if (same) {
        // The server keeps the kind of repeat only: the handheld's own form of it stays, as
        // long as it still fits the start.
        type = old.repeatType;
        frequency = old.repeatFrequency;
        weekStart = old.repeatStartOfWeek;
        const bool lastWeek = s.day + 7 > DaysInMonth(s.year, s.month);
        const bool fits = type == 2   ? (old.repeatOn & (1u << weekday)) != 0
                          : type == 3 ? old.repeatOn % 7 == weekday &&
                                            (old.repeatOn / 7 == week || (old.repeatOn / 7 == 4 && lastWeek))
                                      : true;
        if (fits) on = old.repeatOn;
      }
      b.U8(type);
      b.U8(0);
      b.U16(endDate);
      b.U8(frequency);
      b.U8(on);
      b.U8(weekStart);
      b.U8(0);
      if (same && !old.exceptions.empty()) {
        flags |= kDateExceptions;
        b.U16(static_cast<uint16_t>(old.exceptions.size()));
        for (const uint16_t day : old.exceptions) b.U16(day);
      }
    }
    if (!b.Field(*this, kFieldSubject, 0)) b.U8(0);
    const std::vector<uint8_t> note = Note();
    if (!note.empty()) {
      flags |= kDateNote;
      b.Bytes(note.data(), note.size());
    }
    b.bytes()[6] = flags;
    return b.Into(record);
  }

 private:
  int32_t NewItem(uint32_t recordId) {
    const ConduitConstants& c = conduitSession()->constants;
    return Create(nullptr, c.newClass, c.newObjectType, c.newForm, c.newKind, recordId);
  }
  int32_t Existing() {
    int32_t e = WaitForItem();
    if (e == 0) e = DeletePart(kPartForm);
    if (e == 0) e = DeletePart(kPartBody);
    return e;
  }
  // The note, line by line, with its zero byte; empty when there is nothing to write.
  std::vector<uint8_t> Note() const {
    std::vector<uint8_t> out;
    auto line = [&out](const uint8_t* text, size_t n) {
      out.insert(out.end(), text, text + n);
      out.push_back('\n');
    };
    auto word = [&line](const char* text) { line(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); };
    const FieldValueList& v = values();
    uint32_t n = 0;
    if (const uint8_t* location = v.GetBytes(kFieldLocation, 0, &n); location != nullptr) {
      word("[Location]");
      line(location, std::min<uint32_t>(n, 511));
      line(nullptr, 0);
    }
    bool heading = false;
    auto participant = [&](const uint8_t* text, uint32_t length) {
      if (!heading) word("[Participants]");
      heading = true;
      line(text, length);
    };
    if ((entry.status & kStatusOwnDraft) == 0) {
      if (const uint8_t* host = v.GetBytes(kFieldHeaderName, 0, &n); host != nullptr) participant(host, n);
    }
    for (uint16_t i = 0;; ++i) {
      const uint8_t* name = v.GetBytes(kFieldAddress, i, &n);
      if (name == nullptr) break;
      participant(name, n);
    }
    if (heading) line(nullptr, 0);
    bool resources = false;
    for (uint16_t i = 0;; ++i) {
      const uint8_t* name = v.GetBytes(kFieldList5, i, &n);
      if (name == nullptr) break;
      if (!resources) word("[Resources]");
      resources = true;
      line(name, n);
    }
    if (resources) line(nullptr, 0);
    const std::vector<uint8_t> body = HandheldBody();
    if (!body.empty()) {
      if (!out.empty()) word("[Note]");
      out.insert(out.end(), body.begin(), body.end());
    }
    if (!out.empty()) out.push_back(0);
    return out;
  }
};

// ---- To-do list ----

class ToDoTranslator : public ConduitItem {
 public:
  using ConduitItem::ConduitItem;

  int32_t ToServer(const HandheldRecord& record, int16_t, bool isNew) override {
    ToDoRecord t;
    if (!DecodeToDo(record.data, record.size, &t)) return SkipDamaged(record);
    int32_t e = 0;
    if (isNew) {
      const ConduitConstants& c = conduitSession()->constants;
      e = Create(nullptr, c.newClass, c.newObjectType, c.newForm, c.newKind, record.id);
    } else {
      e = WaitForItem();
      if (e == 0) e = DeletePart(kPartForm);
      if (e == 0) e = DeletePart(kPartBody);
    }
    if (e == 0) e = PutNextValue(kFieldPrivate, 0, (record.attributes & kSyncRecSecret) != 0 ? 2 : 0);
    if (e == 0) e = PutNextValue(kFieldTaskKind, 0, 1);
    if (e == 0) e = PutNextValue(kFieldDisplayClass, 0, 10);
    const KLSeconds due = t.due == kNoDate ? 0 : PackedDateToSeconds(t.due, 0);
    int32_t start = 0;
    if (isNew) {
      if (e == 0) e = PutNextValue(kFieldStart, 0, 0);
    } else {
      start = values().GetLong(kFieldStart, 0);
    }
    if (e == 0) e = PutNextValue(kFieldDuration, 0, static_cast<int32_t>(due) - start);
    if (e == 0 && (t.priority & kToDoCompleted) != 0) e = PutNextValue(kFieldCompleted, 0, 1);
    if (e == 0) e = PutNextValue(kFieldPriority, 0, (t.priority & 0x7F) == 1 ? 1 : 0);
    if (e == 0) e = PutString(kFieldSubject, t.description);
    if (e == 0 && !t.note.empty()) e = PutBody(t.note);
    return e != 0 ? e : MapRow(record.id);
  }

  int32_t FromServer(HandheldRecord* record, const unsigned char*) override {
    const int32_t waited = WaitForItem();
    if (waited != 0) return waited;
    // The record the buffer still holds, when the item is written over one.
    ToDoRecord old;
    const bool hasOld = record->size >= kToDoFixedSize && DecodeToDo(record->data, record->size, &old);
    const FieldValueList& v = values();
    SetSecret(record, v.GetLong(kFieldPrivate, 0) != 0);
    uint16_t due = kNoDate;
    const int32_t duration = v.GetLong(kFieldDuration, 0);
    const int32_t sum = v.GetLong(kFieldStart, 0) + duration;
    if (duration != 0 && sum != 0 && sum != -1) due = SecondsToPackedDate(static_cast<KLSeconds>(sum));
    uint8_t priority = v.GetLong(kFieldCompleted, 0) == 1 ? kToDoCompleted : 0;
    const int32_t p = v.GetLong(kFieldPriority, 0);
    const int kept = old.priority & 0x7F;
    if (p > 3)
      priority |= static_cast<uint8_t>(p & 0x7F);
    else if (p == 1)
      priority |= 1;
    else
      // The server tells the first priority from the others only: the handheld's own stays.
      priority |= hasOld && kept > 1 ? static_cast<uint8_t>(kept) : 2;
    Builder b;
    b.U16(due);
    b.U8(priority);
    if (!b.Field(*this, kFieldSubject, 0)) b.U8(0);
    b.String(HandheldBody());
    return b.Into(record);
  }
};

// ---- Memo pad ----

class MemoTranslator : public ConduitItem {
 public:
  using ConduitItem::ConduitItem;

  int32_t ToServer(const HandheldRecord& record, int16_t, bool isNew) override {
    const uint32_t size = std::min<uint32_t>(record.size, conduitSession()->constants.recordBufferSize);
    std::string text;
    // A memo cut short would take the place of the whole one the server has.
    if (!DecodeMemo(record.data, size, &text)) return SkipDamaged(record);
    int32_t e = 0;
    unsigned char title[kNameMax + 1];
    ToPStr(MemoTitle(text), title, kNameMax);
    if (isNew) {
      const ConduitConstants& c = conduitSession()->constants;
      e = Create(title, c.newClass, c.newObjectType, c.newForm, c.newKind, record.id);
    } else {
      e = WaitForItem();
      if (e == 0) e = DeletePart(kPartBody);
      // A title edited on the handheld renames the item: the listed name comes back as the
      // memo's first line, and an old one would come back as a line of its own.
      const std::string listed = HandheldName(entry.name);
      if (e == 0 && listed != std::string(reinterpret_cast<const char*>(title + 1), title[0])) e = Rename(title);
    }
    if (e == 0 && !text.empty()) e = PutBody(text);
    // The category's name becomes the item's own subject, which comes back when the item is
    // opened (an existing item loses an old one when the record has no named category).
    char category[32];
    const char* name = CategoryName(record.category, category, sizeof category);
    if (e == 0 && (name != nullptr || !isNew)) e = PutString(kFieldSubject, name != nullptr ? name : "");
    return e != 0 ? e : MapRow(record.id);
  }

  int32_t FromServer(HandheldRecord* record, const unsigned char* entryName) override {
    const int32_t waited = WaitForItem();
    if (waited != 0) return waited;
    char subject[kSubjectMax + 1];
    (void)values().CopyCString(kFieldSubject, 0, subject, sizeof subject);
    // A category the handheld lacks is made when it has room for one.
    int32_t category = CategoryIndex(subject);
    if (category == 0) category = MakeCategory(subject);
    if (category != 0) record->category = static_cast<uint16_t>(category);
    const std::vector<uint8_t> body = HandheldBody();
    Builder b;
    const std::string title = HandheldName(entryName).substr(0, record->room);
    if (!title.empty() && body.empty()) {
      b.Bytes(title.data(), title.size());
    } else if (!title.empty()) {
      // The body's first line (the whole body when it has one line only) against the title,
      // over the shorter of the two: a body that starts with its title is the memo already.
      const auto lineEnd = std::find(body.begin(), body.end(), static_cast<uint8_t>('\n'));
      const size_t firstLine = std::min<size_t>(static_cast<size_t>(lineEnd - body.begin()), 79);
      const size_t n = std::min(firstLine, title.size());
      if (std::memcmp(body.data(), title.data(), n) != 0) {
        b.Bytes(title.data(), title.size());
        b.U8('\n');
      }
    }
    b.String(body);
    return b.Into(record);
  }
};

}  // namespace

ConduitItem* NewConduitTranslator(ConduitSession* session, const ConduitMapEntry* entry) {
  switch (session->constants.kind) {
    case ConduitKind::kAddress: return new (std::nothrow) AddressTranslator(session, entry);
    case ConduitKind::kDatebook: return new (std::nothrow) DatebookTranslator(session, entry);
    case ConduitKind::kToDo: return new (std::nothrow) ToDoTranslator(session, entry);
    case ConduitKind::kMemo: return new (std::nothrow) MemoTranslator(session, entry);
  }
  return nullptr;
}

namespace {

// The pieces of a server view, each with its length, so that no two lists of pieces read alike.
class View {
 public:
  View& operator<<(const std::string& text) {
    out_ += std::to_string(text.size()) + ":" + text;
    return *this;
  }
  View& operator<<(int64_t n) { return *this << std::to_string(n); }
  std::string str() const { return out_.empty() ? "-" : out_; }

 private:
  std::string out_;
};

std::string AddressView(const uint8_t* data, uint32_t size) {
  AddressRecord a;
  if (!DecodeAddress(data, size, &a)) return {};
  View v;
  // The name as it goes to the server: first name, a blank, last name.
  std::string name = a.fields[kAddressLastName].substr(0, kNameMax);
  if ((a.flags & (1u << kAddressFirstName)) != 0 && !a.fields[kAddressFirstName].empty())
    name = ((a.fields[kAddressFirstName].substr(0, kNameMax) + " ").substr(0, kNameMax) + name).substr(0, kNameMax);
  v << name;
  auto field = [&a](int i) { return (a.flags & (1u << i)) != 0 ? a.fields[i] : std::string(); };
  v << field(kAddressCompany);
  // The phone values by their server fields, in no particular order (the server orders them).
  std::vector<std::string> phones;
  for (int slot = 0; slot < kAddressPhoneSlots; ++slot) {
    const int i = kAddressFirstPhone + slot;
    if ((a.flags & (1u << i)) != 0 && a.Label(slot) <= 7 && !a.fields[i].empty())
      phones.push_back(std::to_string(kPhoneFields[a.Label(slot)]) + "=" + a.fields[i]);
  }
  std::sort(phones.begin(), phones.end());
  for (const std::string& p : phones) v << p;
  for (const auto& m : kAddressFieldMap) v << field(m.field);
  return v.str();
}

std::string DatebookView(const uint8_t* data, uint32_t size) {
  DatebookRecord d;
  if (!DecodeDatebook(data, size, &d)) return {};
  View v;
  const KLSeconds start = PackedDateToSeconds(d.date, Minutes(d.start));
  v << int64_t{start} << (int64_t{PackedDateToSeconds(d.date, Minutes(d.end))} - int64_t{start});
  if ((d.flags & kDateAlarm) != 0) {
    // The lead as it comes back: in the largest unit below it.
    const int32_t unit = d.alarmUnit == 0 ? 60 : d.alarmUnit == 1 ? 3600 : d.alarmUnit == 2 ? 86400 : 0;
    const int32_t lead = d.alarmAdvance * unit;
    const int32_t back = lead < 3600 ? 60 : lead < 86400 ? 3600 : 86400;
    v << int64_t{lead / back * back};
  } else {
    v << "";
  }
  if ((d.flags & kDateRepeat) != 0) {
    v << int64_t{RepeatToServer(d.repeatType, d.repeatFrequency, d.repeatOn)}
      << int64_t{d.repeatEnd != kNoDate ? PackedDateToSeconds(d.repeatEnd, 0) : 0};
  } else {
    v << "";
  }
  v << ((d.flags & kDateDescription) != 0 ? d.description : std::string());
  v << ((d.flags & kDateNote) != 0 ? NoteToServer(d.note) : std::string());
  return v.str();
}

std::string ToDoView(const uint8_t* data, uint32_t size) {
  ToDoRecord t;
  if (!DecodeToDo(data, size, &t)) return {};
  View v;
  v << int64_t{t.due} << int64_t{(t.priority & kToDoCompleted) != 0} << int64_t{(t.priority & 0x7F) == 1};
  v << t.description << t.note;
  return v.str();
}

}  // namespace

std::string ServerView(ConduitKind kind, const uint8_t* data, uint32_t size) {
  switch (kind) {
    case ConduitKind::kAddress: return AddressView(data, size);
    case ConduitKind::kDatebook: return DatebookView(data, size);
    case ConduitKind::kToDo: return ToDoView(data, size);
    case ConduitKind::kMemo: {
      std::string text;
      return DecodeMemo(data, size, &text) ? (View() << text).str() : std::string();
    }
  }
  return {};
}

bool RecordReadable(ConduitKind kind, const uint8_t* data, uint32_t size) {
  switch (kind) {
    case ConduitKind::kAddress: {
      AddressRecord a;
      return DecodeAddress(data, size, &a);
    }
    case ConduitKind::kDatebook: {
      DatebookRecord d;
      return DecodeDatebook(data, size, &d);
    }
    case ConduitKind::kToDo: {
      ToDoRecord t;
      return DecodeToDo(data, size, &t);
    }
    case ConduitKind::kMemo: {
      std::string text;
      return DecodeMemo(data, size, &text);
    }
  }
  return false;
}

std::string RecordLabel(ConduitKind kind, const HandheldRecord& record) {
  // The decoders fill in what they read before they refuse a record for its dates.
  std::string label;
  switch (kind) {
    case ConduitKind::kAddress: {
      AddressRecord a;
      (void)DecodeAddress(record.data, record.size, &a);
      label = a.fields[kAddressFirstName].empty() ? a.fields[kAddressLastName]
                                                  : a.fields[kAddressFirstName] + " " + a.fields[kAddressLastName];
      if (label.empty()) label = a.fields[kAddressCompany];
      break;
    }
    case ConduitKind::kDatebook: {
      DatebookRecord d;
      (void)DecodeDatebook(record.data, record.size, &d);
      label = d.description;
      break;
    }
    case ConduitKind::kToDo: {
      ToDoRecord t;
      (void)DecodeToDo(record.data, record.size, &t);
      label = t.description;
      break;
    }
    case ConduitKind::kMemo: {
      std::string text;
      (void)DecodeMemo(record.data, record.size, &text);
      label = MemoTitle(text);
      break;
    }
  }
  label = label.substr(0, 80);
  std::replace_if(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  if (label.find_first_not_of(' ') == std::string::npos) label = "record " + std::to_string(record.id);
  return label;
}

bool RecordsEqual(const HandheldRecord& a, const HandheldRecord& b) {
  return a.id == b.id && a.attributes == b.attributes && a.category == b.category && a.size == b.size &&
         (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}
