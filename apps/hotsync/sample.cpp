/*
 * Builds a small set of handheld databases from literal data and saves each as a file in a folder.
 * The helper functions pack fields into raw record bytes through one chained big-endian writer,
 * and a table groups those records by conduit kind. The writing function walks the table, takes
 * each database's name, creator and type from the conduit's constants, and skips a database whose
 * file is found already.
 */
#include "apps/hotsync/sample.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "conduits/conduitkinds.h"
#include "platform/sync20/pdb.h"
#include "platform/sync20/syncmgr_host.h"

namespace {

namespace sync = vell::sync20;
using Bytes = std::vector<uint8_t>;

// Record fields as the handheld's applications pack them, every number big-endian.
class Packer {
 public:
  Packer& U8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  Packer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  Packer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
  // The terminating zero is written for an empty string too, so a reader can step over an absent
  // text.
  Packer& Str(const char* s) {
    for (; *s != 0; ++s) b_.push_back(static_cast<uint8_t>(*s));
    return U8(0);
  }
  Bytes bytes() const { return b_; }

 private:
  Bytes b_;
};

// Seven bits of years since 1904, four of month, five of day: 12 January 2027 gives 123 * 512 + 32
// + 12 = 0xF62C. Years after 2031 no longer fit the 16 bits.
uint16_t Date(int year, int month, int day) { return static_cast<uint16_t>((year - 1904) * 512 + month * 32 + day); }

// Last name, first name, a work number (slot 0, label 0) and an e-mail address (slot 1,
// label 4); the other slots carry the labels home, fax, other and main; the work number shown.
Bytes Address(const char* last, const char* first, const char* work, const char* email) {
  // Four bits per slot, slot 0 lowest, giving 0x32140; the zero above them picks slot 0 as the one
  // shown.
  const uint32_t labels = 0u | 4u << 4 | 1u << 8 | 2u << 12 | 3u << 16;
  // The flag bits name the strings present, and the strings must follow in bit order.
  return Packer().U32(labels).U32(0x1 | 0x2 | 0x8 | 0x10).U8(0).Str(last).Str(first).Str(work).Str(email).bytes();
}

Bytes Appointment(uint16_t start, uint16_t end, uint16_t date, const char* what) {
  return Packer().U16(start).U16(end).U16(date).U8(0x04).U8(0).Str(what).bytes();
}

// A weekly appointment on the date's week day (`day`: Sunday = bit 0) with an alarm 10 minutes
// ahead.
Bytes WeeklyWithAlarm(uint16_t start, uint16_t end, uint16_t date, uint8_t day, const char* what) {
  // The flags announce alarm, repeat and description, whose blocks must follow in that order.
  return Packer()
      .U16(start)
      .U16(end)
      .U16(date)
      .U8(0x40 | 0x20 | 0x04)
      .U8(0)
      .U8(10)
      .U8(0)                          // alarm: 10 minutes
      .U8(2).U8(0).U16(0xFFFF)        // weekly, no end
      .U8(1).U8(day).U8(0).U8(0)      // every week, on that day, weeks from Sunday
      .Str(what)
      .bytes();
}

Bytes ToDo(uint16_t due, uint8_t priority, const char* what, const char* note) {
  return Packer().U16(due).U8(priority).Str(what).Str(note).bytes();
}

Bytes Memo(const char* text) { return Packer().Str(text).bytes(); }

}  // namespace

bool WriteSampleHandheld(const std::string& folder, std::vector<std::string>* kept, std::string* why) {
  const struct {
    ConduitKind kind;
    std::vector<Bytes> records;
  } kSamples[] = {
      {ConduitKind::kAddress,
       {Address("Lovelace", "Ada", "555-0101", "ada@example.com"),
        Address("Babbage", "Charles", "555-0102", "charles@example.com")}},
      {ConduitKind::kDatebook,
       {Appointment(0x0900, 0x0A00, Date(2027, 1, 12), "Dentist"),
        Appointment(0xFFFF, 0xFFFF, Date(2027, 1, 15), "Holiday"),
        WeeklyWithAlarm(0x0E00, 0x0F00, Date(2027, 1, 11), 0x02, "Team meeting")}},
      {ConduitKind::kToDo,
       {ToDo(0xFFFF, 1, "Call Ann", ""), ToDo(Date(2027, 1, 20), 2, "Pay the bill", "before noon")}},
      {ConduitKind::kMemo, {Memo("Groceries\nmilk, eggs, bread"), Memo("Ideas\na garden by the shed")}},
  };
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = folder + ": " + std::strerror(errno);
    return false;
  }
  const uint32_t now = sync::HandheldNow();
  for (const auto& sample : kSamples) {
    const ConduitConstants& c = ConstantsOf(sample.kind);
    // Checked before anything is built, so a person's own records are never replaced.
    if (!sync::FindDatabaseFile(folder, c.databaseName).empty()) {
      kept->push_back(c.databaseName);
      continue;
    }
    sync::PdbDatabase db;
    db.name = c.databaseName;
    db.creator = c.creator;
    db.type = c.type;
    db.created = db.modified = now;
    db.hasAppInfo = true;
    db.appInfo = sync::NewCategoryBlock();
    uint32_t id = 0x100001;
    for (const Bytes& data : sample.records) db.records.push_back(sync::PdbRecord{0x40, id++, data});  // new: dirty
    // The seed is the first unused id: two records take 0x100001 and 0x100002, leaving 0x100003.
    db.idSeed = id;
    // A failure here leaves the databases saved earlier in place; a repeated call then reports
    // those as kept.
    if (!sync::SavePdbFile(folder + "/" + sync::DatabaseFileName(c.databaseName), db, why)) return false;
  }
  return true;
}
