// The synchronisation library's operations on a handheld folder.
#include "platform/sync20/syncmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sync20/pdb.h"
#include "platform/sync20/syncmgr_host.h"
#include "testing/temp_folder.h"

namespace vell::sync20 {
namespace {

// Runs the synchronisation library against a temporary handheld folder, with a fresh session open
// around each test. Tests prepare data through the library's entry points or by saving a database
// file directly, then check both what a conduit reads back and what reaches the disk. Because
// changes are written when a database closes or the session ends, File() shows a test's edits only
// after that point. The session, the features and the log belong to the process rather than to the
// fixture, so TearDown has to reset them for the next test.
class SyncMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(BeginSyncSession(folder_.path(), &why)) << why;
  }
  void TearDown() override {
    EndSyncSession();
    // Features outlive a session, so ending it does not remove them. Left set, they would break
    // the test that expects a feature to be missing at first.
    ClearHandheldFeatures();
    (void)TakeLogLines();
  }

  uint8_t Create(const char* name) {
    DbCreateInfo info{};
    info.creator = 0x61646472;
    info.type = 0x44415441;
    // The block starts zeroed and at most 31 bytes are copied, so the 32-byte name keeps its
    // terminator even when a longer name is cut.
    std::strncpy(info.name, name, sizeof info.name - 1);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. The same holds in Add and File.
    EXPECT_EQ(SyncMgrCreateDatabase(&info), 0);
    return info.dbHandle;
  }
  // Leaves recordId at 0, which asks the library to add a record, and returns the id it writes
  // back into the block. The sizes come from the string; bufferSize has only 16 bits, so keep test
  // data below 65,536 bytes.
  uint32_t Add(uint8_t db, const std::string& bytes, uint8_t attributes = 0, uint16_t category = 0) {
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    RawRecordInfo r{};
    r.dbHandle = db;
    r.attributes = attributes;
    r.category = category;
    r.recordSize = static_cast<uint32_t>(data.size());
    r.bufferSize = static_cast<uint16_t>(data.size());
    r.buffer = data.data();
    EXPECT_EQ(SyncMgrWriteRecord(&r), 0);
    return r.recordId;
  }
  // Loads the file with the database reader instead of a library handle, so it checks the bytes on
  // disk independently of the session. Call it after the close that writes them.
  PdbDatabase File(const std::string& name) {
    PdbDatabase db;
    std::string why;
    EXPECT_TRUE(LoadPdbFile(folder_.Host(name), &db, &why)) << why;
    return db;
  }

  vell::testing::TempDataFolder folder_;
  uint8_t buffer_[64] = {};
};

TEST_F(SyncMgr, CreatedDatabaseIsWrittenOnCloseAndReadsBack) {
  const uint8_t db = Create("AddressDB");
  ASSERT_NE(db, 0);
  const uint32_t a = Add(db, "one", 0, 3);
  const uint32_t b = Add(db, "two", kSyncRecSecret, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(SyncMgrCloseDatabase(db), 0);
  const PdbDatabase file = File("AddressDB.pdb");
  EXPECT_EQ(file.name, "AddressDB");
  EXPECT_EQ(file.creator, 0x61646472u);
  ASSERT_EQ(file.records.size(), 2u);
  // The category sits in the lower half of the byte: flags 0 with category 3 give 0x03, and below
  // kSyncRecSecret with category 0 gives 0x10. Neither write adds the dirty flag.
  EXPECT_EQ(file.records[0].attributes, 0x03);
  EXPECT_EQ(file.records[1].attributes, 0x10);

  uint8_t handle = 0;
  ASSERT_EQ(SyncMgrOpenDatabase("AddressDB", 0, &handle, kSyncModeRead), 0);
  uint16_t count = 0;
  EXPECT_EQ(SyncGetDBRecordCount(handle, &count), 0);
  EXPECT_EQ(count, 2);
  RawRecordInfo r{};
  r.dbHandle = handle;
  r.recordId = b;
  r.bufferSize = sizeof buffer_;
  r.buffer = buffer_;
  ASSERT_EQ(SyncMgrReadRecordById(&r), 0);
  // The unary plus passes a copy. EXPECT_EQ takes references, and in the packed block this 16-bit
  // field lies at odd offset 5, where a reference would be misaligned.
  EXPECT_EQ(+r.index, 1);
  EXPECT_EQ(+r.recordSize, 3u);
  EXPECT_EQ(r.attributes, kSyncRecSecret);
  EXPECT_EQ(std::memcmp(buffer_, "two", 3), 0);
  // recordId still holds b from the read above; the read by index goes by index alone and
  // overwrites it with a.
  r.index = 0;
  ASSERT_EQ(SyncMgrReadRecordByIndex(&r), 0);
  EXPECT_EQ(+r.recordId, a);
  EXPECT_EQ(r.category, 3);
  // Two records have indexes 0 and 1, so 2 is the first one past the end. A conduit can walk by
  // index until it gets this code.
  r.index = 2;
  EXPECT_EQ(SyncMgrReadRecordByIndex(&r), kSyncErrNotFound);
  // Reading only: no write, and nothing changes the file.
  EXPECT_EQ(SyncMgrDeleteAllRecords(handle), kSyncErrReadOnly);
  EXPECT_EQ(SyncMgrCloseDatabase(handle), 0);
  EXPECT_EQ(SyncMgrOpenDatabase("NoSuchDB", 0, &handle, kSyncModeRead), kSyncErrNotFound);
}

// Deleted and archived records as the file keeps them and as a conduit reads them; the end of
// a synchronisation takes both out and leaves every record clean.
TEST_F(SyncMgr, DeletedArchivedAndDirtyRecords) {
  PdbDatabase db;
  db.name = "MemoDB";
  db.records.push_back({0x45, 1, {'a'}});       // dirty, category 5
  db.records.push_back({0x80, 2, {}});          // deleted
  db.records.push_back({0x88 | 0x40, 3, {'c'}});  // deleted, archived, dirty
  std::string why;
  ASSERT_TRUE(SavePdbFile(folder_.Host("MemoDB.pdb"), db, &why)) << why;

  uint8_t handle = 0;
  ASSERT_EQ(SyncMgrOpenDatabase("MemoDB", 0, &handle, kSyncModeRead | kSyncModeWrite), 0);
  const struct {
    uint32_t id;
    uint8_t attributes;
    // Record 3 is stored as 0xC8. Its 0x08 means archived, not category 8, so it reads as 0x48
    // with category 0 and without the deleted flag.
    uint16_t category;
  } expected[] = {{1, kSyncRecDirty, 5}, {2, kSyncRecDeleted, 0}, {3, kSyncRecArchived | kSyncRecDirty, 0}};
  for (const auto& e : expected) {
    RawRecordInfo r{};
    r.dbHandle = handle;
    r.recordId = e.id;
    r.bufferSize = sizeof buffer_;
    r.buffer = buffer_;
    ASSERT_EQ(SyncMgrReadRecordById(&r), 0) << e.id;
    EXPECT_EQ(r.attributes, e.attributes) << e.id;
    EXPECT_EQ(r.category, e.category) << e.id;
  }
  uint8_t ids[16] = {};
  // Asks for four ids, which the 16 bytes can hold, but only three records exist and count comes
  // back as 3. Each id takes four bytes, so the lowest byte of the first is ids[3] and that of the
  // third ids[11].
  PositionXMap map{handle, 0, 4, sizeof ids, ids};
  ASSERT_EQ(SyncReadPositionXMap(&map), 0);
  EXPECT_EQ(+map.count, 3);
  EXPECT_EQ(ids[3], 1);
  EXPECT_EQ(ids[11], 3);  // most significant byte first
  EXPECT_EQ(SyncMgrFinishDatabase(handle), 0);
  EXPECT_EQ(SyncMgrCloseDatabase(handle), 0);
  const PdbDatabase file = File("MemoDB.pdb");
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].id, 1u);
  // 0x45 without the dirty flag 0x40 leaves 0x05: finishing cleans the record but keeps its
  // category.
  EXPECT_EQ(file.records[0].attributes, 0x05);
  EXPECT_EQ(file.modNumber, 1u);
}

TEST_F(SyncMgr, RecordsReplacedDeletedAndTooLargeForTheBuffer) {
  const uint8_t db = Create("ToDoDB");
  const uint32_t id = Add(db, "first");
  std::vector<uint8_t> data = {'x', 'y'};
  RawRecordInfo r{};
  r.dbHandle = db;
  r.recordId = id;
  r.recordSize = 2;
  r.bufferSize = 2;
  r.buffer = data.data();
  ASSERT_EQ(SyncMgrWriteRecord(&r), 0);
  // An id no record has. A non-zero id only ever replaces, so the write fails instead of adding a
  // record under it.
  r.recordId = 0x777777;
  EXPECT_EQ(SyncMgrWriteRecord(&r), kSyncErrNotFound);
  (void)Add(db, std::string(40, 'L'));
  RawRecordInfo small{};
  small.dbHandle = db;
  small.index = 1;
  small.bufferSize = 8;
  small.buffer = buffer_;
  EXPECT_EQ(SyncMgrReadRecordByIndex(&small), kSyncErrBufferTooSmall);
  // The refused read still reports the full size, so a caller can come back with a buffer of 40
  // bytes.
  EXPECT_EQ(+small.recordSize, 40u);
  // Puts back the real id, which the failed write above replaced by 0x777777.
  r.recordId = id;
  EXPECT_EQ(SyncMgrDeleteRecord(&r), 0);
  EXPECT_EQ(SyncMgrDeleteRecord(&r), kSyncErrNotFound);
  EXPECT_EQ(SyncMgrCloseDatabase(db), 0);
  const PdbDatabase file = File("ToDoDB.pdb");
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].data.size(), 40u);
}

TEST_F(SyncMgr, ApplicationInfoByNameOrHandle) {
  PdbDatabase db;
  db.name = "ZUDaridDB";
  db.hasAppInfo = true;
  db.appInfo.assign(201, 'q');
  std::string why;
  // Under another file name, as a copied backup may be: found by the name in its header.
  ASSERT_TRUE(SavePdbFile(folder_.Host("setup-copy.pdb"), db, &why)) << why;
  uint8_t block[300] = {};
  DbGenInfo info{};
  std::strcpy(info.name, "ZUDaridDB");
  info.totalBytes = 100;
  info.buffer = block;
  // Handle 0 names no open database; the lookup goes by info.name, and the database has not been
  // opened yet.
  ASSERT_EQ(SyncMgrReadAppInfo(0, &info), 0);
  EXPECT_EQ(info.bytesRead, 100);  // cut to the buffer
  uint8_t handle = 0;
  ASSERT_EQ(SyncMgrOpenDatabase("ZUDaridDB", 0, &handle, kSyncModeRead), 0);
  // The name stays empty here, which makes the handle decide whose block is read.
  DbGenInfo byHandle{};
  byHandle.totalBytes = sizeof block;
  byHandle.buffer = block;
  ASSERT_EQ(SyncMgrReadAppInfo(handle, &byHandle), 0);
  EXPECT_EQ(byHandle.bytesRead, 201);
  EXPECT_EQ(SyncMgrCloseDatabase(handle), 0);
  // A database made here carries the categories a handheld application gives a new one.
  const uint8_t made = Create("Made");
  ASSERT_EQ(SyncMgrReadAppInfo(made, &byHandle), 0);
  EXPECT_EQ(byHandle.bytesRead, 276);
  // The first category name starts after two leading bytes; the block written further down follows
  // the same layout.
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 2), "Unfiled");
  PdbDatabase bare;
  bare.name = "Bare";
  ASSERT_TRUE(SavePdbFile(folder_.Host("Bare.pdb"), bare, &why)) << why;
  ASSERT_EQ(SyncMgrOpenDatabase("Bare", 0, &handle, kSyncModeRead), 0);
  EXPECT_EQ(SyncMgrReadAppInfo(handle, &byHandle), kSyncErrNotFound);
  // byHandle still held 276 from the previous read, so this shows that a failed read resets the
  // count.
  EXPECT_EQ(byHandle.bytesRead, 0);

  // A block written back replaces the old one in the file; a database read only takes none.
  uint8_t written[10] = {0, 2, 'W', 'o', 'r', 'k'};
  DbGenInfo put{};
  put.totalBytes = sizeof written;
  put.buffer = written;
  // handle is still the read-only Bare, while made was opened for reading and writing by its
  // creation. Bare is left open for TearDown to close.
  EXPECT_EQ(SyncMgrWriteAppInfo(handle, &put), kSyncErrReadOnly);
  ASSERT_EQ(SyncMgrWriteAppInfo(made, &put), 0);
  ASSERT_EQ(SyncMgrCloseDatabase(made), 0);
  // All ten bytes are compared, including the four zeros after the name, so the old 276-byte block
  // must be replaced whole and not patched.
  EXPECT_EQ(File("Made.pdb").appInfo, std::vector<uint8_t>(written, written + sizeof written));
}

TEST_F(SyncMgr, DamagedFileIsRefusedAndLogged) {
  // 60 bytes are fewer than the 78 before the first record entry, so parsing stops at the header's
  // length.
  ASSERT_TRUE(folder_.WriteFile("DatebookDB.pdb", std::string(60, 'x')));
  uint8_t handle = 0;
  EXPECT_EQ(SyncMgrOpenDatabase("DatebookDB", 0, &handle, kSyncModeRead), kSyncErrDamaged);
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("cannot be read: the header is cut short"), std::string::npos) << log[0];
  EXPECT_EQ(folder_.ReadFile("DatebookDB.pdb"), std::string(60, 'x'));  // left as it was
}

TEST_F(SyncMgr, FeaturesLogAndRegistrations) {
  uint32_t value = 0;
  EXPECT_EQ(SyncReadFeature(0x70737973, 11, &value), kSyncErrNotFound);
  SetHandheldFeature(0x70737973, 11, 4);
  EXPECT_EQ(SyncReadFeature(0x70737973, 11, &value), 0);
  EXPECT_EQ(value, 4u);
  int32_t conduit = 0;
  EXPECT_EQ(SyncMgrRegister(&conduit), 0);
  EXPECT_EQ(RegisteredConduitCount(), 1);
  EXPECT_EQ(SyncMgrUnregister(conduit), 0);
  EXPECT_EQ(SyncMgrAddLogLine("Velloridge\xAE"), 0);
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  // Byte 0xAE in code page 1252 is U+00AE, which takes the two bytes C2 AE in UTF-8.
  EXPECT_EQ(LogLineToUtf8(log[0]), "Velloridge\xC2\xAE");
  // '/' is 0x2F and ':' is 0x3A, hence %2F and %3A; a slash in a database name thus cannot act as
  // a path separator.
  EXPECT_EQ(DatabaseFileName("a/b:c"), "a%2Fb%3Ac.pdb");
}

// A database a conduit leaves open is written when the session ends.
TEST_F(SyncMgr, SessionEndWritesWhatWasLeftOpen) {
  const uint8_t db = Create("Left");
  (void)Add(db, "kept");
  EXPECT_EQ(OpenDatabaseCount(), 1);
  EndSyncSession();
  EXPECT_EQ(File("Left.pdb").records.size(), 1u);
  std::string why;
  // Only one session may be open, so this success also shows that the one above has really ended.
  ASSERT_TRUE(BeginSyncSession(folder_.path(), &why)) << why;
}

}  // namespace
}  // namespace vell::sync20
