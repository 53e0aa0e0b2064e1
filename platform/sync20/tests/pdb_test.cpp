// The handheld's database files: read from bytes laid out by hand, written and read back, and
// refused when damaged.
#include "platform/sync20/pdb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/sync20/pdb_format.h"
#include "testing/bytes.h"
#include "testing/temp_folder.h"

namespace vell::sync20 {
namespace {

using vell::testing::BeBytes;

// A database of two records and an application-information block, offsets given by hand:
// list at 78 (2 entries), gap, app info at 96 (4 bytes), records at 100 (3 bytes) and 103
// (2 bytes).
std::vector<uint8_t> TwoRecords() {
  BeBytes b;
  b.Str("MemoDB").Zeros(32 - 6);
  b.U16(0x0008).U16(1).U32(100).U32(200).U32(300).U32(7).U32(96).U32(0).OSType("DATA").OSType("memo").U32(9).U32(0).U16(2);
  b.U32(100).U8(0x43).U8(0).U8(0).U8(5);   // dirty, category 3, id 5
  b.U32(103).U8(0x88).U8(0).U8(1).U8(0);   // deleted and archived, id 256
  b.U16(0);
  b.U32(0xA1B2C3D4);
  b.Str("ab").U8(0);
  b.Str("z").U8(0);
  return b.Take();
}

TEST(Pdb, ReadsHeaderBlocksAndRecords) {
  const std::vector<uint8_t> bytes = TwoRecords();
  PdbDatabase db;
  std::string why;
  ASSERT_TRUE(ParsePdb(bytes.data(), bytes.size(), &db, &why)) << why;
  EXPECT_EQ(db.name, "MemoDB");
  EXPECT_EQ(db.attributes, 0x0008);
  EXPECT_EQ(db.created, 100u);
  EXPECT_EQ(db.modNumber, 7u);
  EXPECT_EQ(db.type, 0x44415441u);
  EXPECT_EQ(db.creator, 0x6D656D6Fu);
  EXPECT_EQ(db.idSeed, 9u);
  ASSERT_TRUE(db.hasAppInfo);
  EXPECT_EQ(db.appInfo, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  ASSERT_EQ(db.records.size(), 2u);
  EXPECT_EQ(db.records[0].attributes, 0x43);
  EXPECT_EQ(db.records[0].id, 5u);
  EXPECT_EQ(std::string(db.records[0].data.begin(), db.records[0].data.end()), std::string("ab\0", 3));
  EXPECT_EQ(db.records[1].id, 256u);
  EXPECT_EQ(db.records[1].data.size(), 2u);

  // Written again it reads back the same, and the file has the layout a handheld writes.
  const std::vector<uint8_t> again = SerializePdb(db);
  EXPECT_EQ(again, bytes);
}

TEST(Pdb, NewIdsSkipIdsInUseAndZero) {
  PdbDatabase db;
  db.idSeed = 0xFFFFFE;
  db.records.push_back({0, 0xFFFFFF, {}});
  db.records.push_back({0, 1, {}});
  EXPECT_EQ(db.NewId(), 2u);  // 0xFFFFFF taken, then 0 skipped and 1 taken
}

// Damage at known places: each refused with its reason, never read past the end.
TEST(Pdb, RefusesDamagedFiles) {
  struct Case {
    const char* what;
    size_t at;          // offset patched, or the size cut to when `cut`
    std::vector<uint8_t> bytes;
    bool cut;
    const char* reason;
  };
  const Case cases[] = {
      {"header cut", 77, {}, true, "header is cut short"},
      {"name without terminator", 0, std::vector<uint8_t>(32, 'A'), false, "not terminated"},
      {"resource database", 32, {0x00, 0x01}, false, "resource database"},
      {"list longer than the file", 76, {0x01, 0x00}, false, "record list is longer"},
      {"record past the end", 86, {0x00, 0x00, 0x10, 0x00}, false, "outside the file"},
      {"record inside the list", 78, {0x00, 0x00, 0x00, 0x10}, false, "outside the file"},
      {"overlapping records", 86, {0x00, 0x00, 0x00, 0x63}, false, "overlaps"},
      {"app info past the end", 52, {0x00, 0x00, 0x10, 0x00}, false, "application-information"},
      {"app info over the records", 52, {0x00, 0x00, 0x00, 0x66}, false, "overlaps the records"},
      {"duplicate ids", 91, {0x00, 0x00, 0x05}, false, "two records"},
      {"zero id", 83, {0x00, 0x00, 0x00}, false, "no unique id"},
      {"chained list", 72, {0x00, 0x00, 0x00, 0x01}, false, "continues"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = TwoRecords();
    if (c.cut) {
      bytes.resize(c.at);
    } else {
      std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
    }
    PdbDatabase db;
    std::string why;
    EXPECT_FALSE(ParsePdb(bytes.data(), bytes.size(), &db, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

// Every cut of a sound file is read or refused, never read beyond the bytes given (the
// address sanitizer build checks the reads).
TEST(Pdb, EveryCutIsReadOrRefused) {
  const std::vector<uint8_t> bytes = TwoRecords();
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    PdbDatabase db;
    std::string why;
    if (ParsePdb(cut.data(), cut.size(), &db, &why)) {
      // Only a cut within the last record leaves a sound file (with a shorter last record).
      EXPECT_GE(n, 103u);
      ASSERT_EQ(db.records.size(), 2u);
      EXPECT_EQ(db.records[1].data.size(), n - 103);
    }
  }
}

TEST(Pdb, FilesAreWrittenWholeAndReadableByTheOwnerAlone) {
  vell::testing::TempDataFolder folder;
  PdbDatabase db;
  db.name = "ToDoDB";
  db.type = 0x44415441;
  db.creator = 0x746F646F;
  db.hasAppInfo = true;
  db.appInfo = {1, 2, 3};
  db.records.push_back({0x40, 12, {9, 8, 7}});
  db.records.push_back({0x00, 13, {}});
  const std::string path = folder.Host("ToDoDB.pdb");
  std::string why;
  ASSERT_TRUE(SavePdbFile(path, db, &why)) << why;
  EXPECT_FALSE(folder.Exists("ToDoDB.pdb.new"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PdbDatabase back;
  ASSERT_TRUE(LoadPdbFile(path, &back, &why)) << why;
  EXPECT_EQ(back.name, "ToDoDB");
  EXPECT_EQ(back.appInfo, db.appInfo);
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[0].data, db.records[0].data);
  EXPECT_TRUE(back.records[1].data.empty());
  EXPECT_FALSE(LoadPdbFile(folder.Host("missing.pdb"), &back, &why));
}

}  // namespace
}  // namespace vell::sync20
