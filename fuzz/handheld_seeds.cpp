// Writes handheld data as seed inputs for fuzz_handheld:
//   fuzz_handheld_seeds <folder>   makes <folder>/handheld/seed-N
// One record of each of the four applications (address, date book entry with an alarm, a
// repeat and exceptions, to-do, memo), each alone and all four in a database file written by
// the sync layer's own writer (whole and cut short), and the server settings block the
// conduits keep, written by their own writer.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "conduits/conduitsetup.h"
#include "conduits/records.h"
#include "platform/sync20/pdb.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Be(Bytes* b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Text(Bytes* b, const std::string& s) {
  b->insert(b->end(), s.begin(), s.end());
  b->push_back(0);
}

int gCount = 0;
void Put(const std::string& folder, const Bytes& bytes) {
  const std::string path = folder + "/seed-" + std::to_string(++gCount);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

Bytes Address() {
  Bytes b;
  Be(&b, 0x00104210u, 4);  // phone labels, e-mail shown
  const int fields[] = {kAddressLastName, kAddressFirstName, kAddressCompany, kAddressFirstPhone, kAddressNote};
  uint32_t flags = 0;
  for (int f : fields) flags |= 1u << f;
  Be(&b, flags, 4);
  Be(&b, 1 + 8 + 5, 1);  // the company text starts 14 bytes into the texts, counted from 1
  for (const char* t : {"Hartley", "Hana", "Hartley & Ng", "555 0100", "Met at the fair"}) Text(&b, t);
  return b;
}

Bytes Datebook() {
  Bytes b;
  Be(&b, 9 * 256 + 30, 2);
  Be(&b, 10 * 256 + 15, 2);
  Be(&b, ((2026 - 1904) << 9) | (12 << 5) | 17, 2);
  Be(&b, kDateAlarm | kDateRepeat | kDateExceptions | kDateDescription | kDateNote, 1);
  Be(&b, 0, 1);
  Be(&b, 10, 1);  // alarm ten minutes before
  Be(&b, 0, 1);
  Be(&b, 2, 1);  // weekly
  Be(&b, 0, 1);
  Be(&b, kNoDate, 2);
  Be(&b, 1, 1);
  Be(&b, 0x22, 1);
  Be(&b, 1, 1);
  Be(&b, 0, 1);
  Be(&b, 2, 2);  // two exceptions
  Be(&b, ((2026 - 1904) << 9) | (12 << 5) | 24, 2);
  Be(&b, ((2026 - 1904) << 9) | (12 << 5) | 31, 2);
  Text(&b, "Team meeting");
  Text(&b, "Room 4");
  return b;
}

Bytes ToDo() {
  Bytes b;
  Be(&b, ((2027 - 1904) << 9) | (1 << 5) | 5, 2);
  Be(&b, kToDoCompleted | 2, 1);
  Text(&b, "Renew the lease");
  Text(&b, "Call the agent first");
  return b;
}

Bytes Memo() {
  Bytes b;
  Text(&b, "Shopping\nbread\nmilk");
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/handheld";
  ::mkdir(argv[1], 0755);
  ::mkdir(folder.c_str(), 0755);

  const Bytes records[] = {Address(), Datebook(), ToDo(), Memo()};
  for (const Bytes& r : records) Put(folder, r);

  vell::sync20::PdbDatabase db;
  db.name = "AddressDB";
  db.type = 0x44415441;     // 'DATA'
  db.creator = 0x61646472;  // 'addr'
  db.version = 1;
  db.hasAppInfo = true;
  db.appInfo = Bytes(32, 0);
  uint32_t id = 0x100;
  for (const Bytes& r : records) db.records.push_back({static_cast<uint8_t>(0x40 | (id & 0xF)), id++, r});
  const Bytes file = vell::sync20::SerializePdb(db);
  Put(folder, file);
  Put(folder, Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)));

  ConduitSetup setup;
  setup.server = "post.example";
  setup.userId = "hana";
  setup.password = "s3cret";
  vell::sync20::PdbDatabase settings;
  settings.name = kSetupDatabaseName;
  settings.type = kSetupType;
  settings.creator = kSetupCreator;
  settings.hasAppInfo = true;
  settings.appInfo.resize(kSetupRecordSize);
  WriteSetupRecord(setup, settings.appInfo.data());
  Put(folder, settings.appInfo);
  Put(folder, vell::sync20::SerializePdb(settings));
  std::printf("%d seeds in %s\n", gCount, folder.c_str());
  return 0;
}
