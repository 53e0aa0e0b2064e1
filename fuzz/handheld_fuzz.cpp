// Feeds arbitrary bytes to the readers of handheld data: the database file reader and the
// four applications' record decoders. A database that parses must write out and parse back
// to the same records; nothing may be read past the bytes given (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conduits/conduitsetup.h"
#include "conduits/records.h"
#include "platform/sync20/pdb.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each decoder gets an exact copy, so a read past the record's end is caught.
  const std::vector<uint8_t> copy(data, data + size);
  const auto* bytes = copy.empty() ? nullptr : copy.data();
  const auto n = static_cast<uint32_t>(copy.size());

  vell::sync20::PdbDatabase db;
  std::string why;
  if (vell::sync20::ParsePdb(bytes, copy.size(), &db, &why)) {
    const std::vector<uint8_t> again = vell::sync20::SerializePdb(db);
    vell::sync20::PdbDatabase back;
    Check(vell::sync20::ParsePdb(again.data(), again.size(), &back, &why));
    Check(back.records.size() == db.records.size());
    for (size_t i = 0; i < db.records.size(); ++i) {
      Check(back.records[i].id == db.records[i].id && back.records[i].data == db.records[i].data);
      Check(back.records[i].attributes == db.records[i].attributes);
    }
    Check(back.appInfo == db.appInfo);
  } else {
    Check(!why.empty());
  }

  AddressRecord address;
  if (DecodeAddress(bytes, n, &address))
    for (const std::string& field : address.fields) Check(field.size() <= size);
  DatebookRecord date;
  if (DecodeDatebook(bytes, n, &date)) Check(date.description.size() + date.note.size() <= size);
  ToDoRecord todo;
  if (DecodeToDo(bytes, n, &todo)) Check(todo.description.size() + todo.note.size() <= size);
  std::string memo;
  const bool wholeMemo = DecodeMemo(bytes, n, &memo);
  Check(wholeMemo ? memo.size() < size : memo.size() <= size);

  if (size >= kSetupRecordSize) {
    const ConduitSetup setup = ReadSetupRecord(bytes);
    std::string reason;
    if (CheckSetup(setup, &reason)) {
      // An accepted setup gives a script of exactly three quoted lines.
      const std::string script = LoginScript(setup);
      size_t quotes = 0, returns = 0;
      for (char c : script) {
        quotes += c == '"';
        returns += c == '\r';
      }
      Check(quotes == 6 && returns == 3);
    }
  }
  return 0;
}
