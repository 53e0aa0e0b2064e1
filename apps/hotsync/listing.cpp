/*
 * Prints handheld databases as indented text. For each kind the database file is found and loaded,
 * then each record gets a head line from its attributes, and its bytes go through the decoder for
 * that kind into a Lines buffer, which is printed under the head. The decoders' callers add lines
 * only after a successful decode, so a damaged record leaves the buffer empty and is reported by
 * its size instead. Packed dates and times are unpacked here, and text passes through
 * LogLineToUtf8 before printing.
 */
#include "apps/hotsync/listing.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "conduits/records.h"
#include "platform/sync20/pdb.h"
#include "platform/sync20/pdb_format.h"
#include "platform/sync20/syncmgr_host.h"

namespace {

namespace sync = vell::sync20;

constexpr size_t kCategoryNames = 2;  // after the block's first word
constexpr size_t kCategoryNameSize = 16;

// The address book's names of its phone labels and of its fields after the phones.
constexpr const char* kPhoneLabels[] = {"Work", "Home", "Fax", "Other", "E-mail", "Main", "Pager", "Mobile"};
// Indexed by field number. The null entries are the phone slots, whose names come from the
// record's own labels, so they must not reach Lines::Add as a label.
constexpr const char* kAddressFieldNames[kAddressFields] = {
    "Last name", "First name", "Company", nullptr,    nullptr,    nullptr,    nullptr,
    nullptr,     "Address",    "City",    "State",    "Zip Code", "Country",  "Title",
    "Custom 1",  "Custom 2",   "Custom 3", "Custom 4", "Note"};
// Indexed by the record's repeatType, so the order matters. The unit is singular; DatebookLines
// adds the "s".
constexpr struct {
  const char* name;
  const char* unit;
} kRepeats[] = {{"none", ""},           {"daily", "day"},           {"weekly", "week"},
                {"monthly by day", "month"}, {"monthly by date", "month"}, {"yearly", "year"}};
constexpr const char* kAlarmUnits[] = {"minutes", "hours", "days"};
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The lines of a record, each printed indented under its head.
class Lines {
 public:
  // `text` (in the handheld's code page) after `label`; its further lines under its first.
  void Add(const std::string& label, const std::string& text) {
    const std::string prefix = label.empty() ? "" : label + ": ";
    size_t from = 0;
    for (;;) {
      const size_t end = text.find('\n', from);
      // Each line is converted separately, after the split. Without a further newline, end is npos
      // and substr takes the rest.
      const std::string line = sync::LogLineToUtf8(text.substr(from, end == std::string::npos ? end : end - from));
      // Later lines are padded to the label's width: after "Note: " they start six spaces in.
      // Empty text still gives one line, holding just the prefix.
      lines_.push_back((from == 0 ? prefix : std::string(prefix.size(), ' ')) + line);
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }
  void Print(FILE* out) const {
    for (const std::string& line : lines_) std::fprintf(out, "    %s\n", line.c_str());
  }

 private:
  std::vector<std::string> lines_;
};

// The top seven bits count years from 1904, the next four are the month and the low five the day:
// 61551 is 120, 3 and 15, printed as 2024-03-15.
std::string DateText(uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", (date >> 9) + 1904, (date >> 5) & 0x0F, date & 0x1F);
  return text;
}

// The hour is the high byte and the minute the low one, so 0x0E1E prints as 14:30. Even 0xFFFF, as
// "255:255", just fits the buffer with its terminator.
std::string TimeText(uint16_t time) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", time >> 8, time & 0xFF);
  return text;
}

bool AddressLines(const std::vector<uint8_t>& data, Lines* lines) {
  AddressRecord a;
  if (!DecodeAddress(data.data(), static_cast<uint32_t>(data.size()), &a)) return false;
  // A field counts only when its flag is set and its text is not empty.
  auto has = [&a](int field) { return (a.flags & (1u << field)) != 0 && !a.fields[field].empty(); };
  std::string name = has(kAddressFirstName) ? a.fields[kAddressFirstName] : "";
  if (has(kAddressLastName)) name += (name.empty() ? "" : " ") + a.fields[kAddressLastName];
  if (!name.empty()) lines->Add("", name);
  for (int field = kAddressCompany; field < kAddressFields; ++field) {
    if (!has(field)) continue;
    // Company lies before the phones and gives a negative slot; fields after the phones give one
    // past the last slot. Both take their fixed names.
    const int slot = field - kAddressFirstPhone;
    if (slot >= 0 && slot < kAddressPhoneSlots) {
      const int label = a.Label(slot);
      // The label number comes from the record, so one beyond the table is shown as a number, such
      // as "Phone 9".
      lines->Add(label < 8 ? kPhoneLabels[label] : "Phone " + std::to_string(label), a.fields[field]);
    } else {
      lines->Add(kAddressFieldNames[field], a.fields[field]);
    }
  }
  return true;
}

bool DatebookLines(const std::vector<uint8_t>& data, Lines* lines) {
  DatebookRecord d;
  if (!DecodeDatebook(data.data(), static_cast<uint32_t>(data.size()), &d)) return false;
  std::string when = DateText(d.date) + " ";
  // kNoTime as the start marks an entry without a time, and its end is then not looked at.
  when += d.start == kNoTime ? "(no time)" : TimeText(d.start) + "-" + TimeText(d.end);
  lines->Add("", when + ((d.flags & kDateDescription) != 0 ? " " + d.description : ""));
  if ((d.flags & kDateAlarm) != 0)
    lines->Add("Alarm", std::to_string(d.alarmAdvance) + " " +
                            (d.alarmUnit < 3 ? kAlarmUnits[d.alarmUnit] : "units of " + std::to_string(d.alarmUnit)) +
                            " before");
  if ((d.flags & kDateRepeat) != 0) {
    // Guards both reads of kRepeats below; an unknown type is shown by its number and gets no
    // interval.
    const bool known = d.repeatType < std::size(kRepeats);
    std::string repeat = known ? kRepeats[d.repeatType].name : "type " + std::to_string(d.repeatType);
    // Type 2 is weekly, where bit 0 of repeatOn is Sunday and bit 6 Saturday: 0x22 prints " on Mon
    // Fri".
    if (d.repeatType == 2 && (d.repeatOn & 0x7F) != 0) {
      repeat += " on";
      for (int day = 0; day < 7; ++day)
        if ((d.repeatOn & (1 << day)) != 0) repeat += std::string(" ") + kWeekDays[day];
    }
    if (known && d.repeatType != 0) {
      const std::string unit = kRepeats[d.repeatType].unit;
      // A weekly repeat with frequency 2 reads ", every 2 weeks"; frequency 1 drops the number and
      // the plural.
      repeat += d.repeatFrequency == 1 ? ", every " + unit : ", every " + std::to_string(d.repeatFrequency) + " " + unit + "s";
    }
    repeat += d.repeatEnd == kNoDate ? ", no end" : ", until " + DateText(d.repeatEnd);
    lines->Add("Repeats", repeat);
  }
  if (!d.exceptions.empty()) {
    std::string days;
    for (const uint16_t day : d.exceptions) days += (days.empty() ? "" : " ") + DateText(day);
    lines->Add("Except", days);
  }
  if ((d.flags & kDateNote) != 0) lines->Add("Note", d.note);
  return true;
}

bool ToDoLines(const std::vector<uint8_t>& data, Lines* lines) {
  ToDoRecord t;
  if (!DecodeToDo(data.data(), static_cast<uint32_t>(data.size()), &t)) return false;
  lines->Add("", t.description);
  // Priority and the completed mark share one field; the low seven bits are the priority, so 0x83
  // prints as priority 3.
  std::string state = "priority " + std::to_string(t.priority & 0x7F);
  state += t.due == kNoDate ? ", no due date" : ", due " + DateText(t.due);
  if ((t.priority & kToDoCompleted) != 0) state += ", completed";
  lines->Add("", state);
  if (!t.note.empty()) lines->Add("Note", t.note);
  return true;
}

// The record's fields; false when it cannot be read.
bool RecordLines(ConduitKind kind, const std::vector<uint8_t>& data, Lines* lines) {
  switch (kind) {
    case ConduitKind::kAddress: return AddressLines(data, lines);
    case ConduitKind::kDatebook: return DatebookLines(data, lines);
    case ConduitKind::kToDo: return ToDoLines(data, lines);
    case ConduitKind::kMemo: {
      std::string text;
      if (!DecodeMemo(data.data(), static_cast<uint32_t>(data.size()), &text)) return false;
      lines->Add("", text);
      return true;
    }
  }
  return false;
}

std::string CategoryName(const sync::PdbDatabase& db, int category) {
  // Names lie in fixed 16-byte slots after the first two bytes: category 3 starts at 50 and needs
  // a block of at least 66 bytes. A shorter block falls back to the number.
  const size_t at = kCategoryNames + static_cast<size_t>(category) * kCategoryNameSize;
  if (db.hasAppInfo && at + kCategoryNameSize <= db.appInfo.size()) {
    const auto* name = reinterpret_cast<const char*>(db.appInfo.data() + at);
    // strnlen stops at the slot's end, since a name filling all 16 bytes has no terminator.
    const std::string text(name, strnlen(name, kCategoryNameSize));
    if (!text.empty()) return sync::LogLineToUtf8(text);
  }
  return "category " + std::to_string(category);
}

// "record 1048577, Unfiled, changed": the head of a record.
std::string RecordHead(const sync::PdbDatabase& db, const sync::PdbRecord& r) {
  std::string head = "record " + std::to_string(r.id);
  // The category is named only for records not deleted; for the others the archive bit decides
  // between the two words.
  if ((r.attributes & sync::kPdbRecDeleted) != 0)
    head += (r.attributes & sync::kPdbRecArchive) != 0 ? ", archived" : ", deleted";
  else
    head += ", " + CategoryName(db, r.attributes & sync::kPdbRecCategory);
  if ((r.attributes & sync::kPdbRecDirty) != 0) head += ", changed";
  if ((r.attributes & sync::kPdbRecSecret) != 0) head += ", private";
  return head;
}

}  // namespace

int ListHandheldRecords(const std::string& folder, const std::vector<ConduitKind>& kinds, FILE* out) {
  int status = 0;
  for (const ConduitKind kind : kinds) {
    const ConduitConstants& c = ConstantsOf(kind);
    const std::string path = sync::FindDatabaseFile(folder, c.databaseName);
    if (path.empty()) {
      std::fprintf(out, "%s: not on the handheld (made at its first synchronisation)\n", c.databaseName);
      // A database not there yet is no failure, so status is left alone.
      continue;
    }
    sync::PdbDatabase db;
    std::string why;
    if (!sync::LoadPdbFile(path, &db, &why)) {
      std::fprintf(out, "%s: %s cannot be read: %s\n", c.databaseName, path.c_str(), why.c_str());
      status = 1;
      continue;
    }
    std::fprintf(out, "%s: %zu record%s\n", c.databaseName, db.records.size(), db.records.size() == 1 ? "" : "s");
    for (const sync::PdbRecord& r : db.records) {
      std::fprintf(out, "  %s\n", RecordHead(db, r).c_str());
      Lines lines;
      // A deleted record may still carry its data, which is then listed; with none, the head is
      // all there is to show.
      if ((r.attributes & sync::kPdbRecDeleted) != 0 && r.data.empty()) continue;
      if (!RecordLines(kind, r.data, &lines))
        std::fprintf(out, "    (%zu bytes that cannot be read)\n", r.data.size());
      lines.Print(out);
    }
  }
  return status;
}
