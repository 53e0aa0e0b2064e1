// Unique ids and their reserve mark, item records added to a container file, name records
// and history entries.
#include "server/store/items/itemrec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/errors.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/items_fixture.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FileBytes;
using vell::testing::FileOp;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::ItemFiles;
using vell::testing::MarkSaves;
using ::testing::ElementsAre;

// Ids are reserved 100 at a time. The counter starts at the stored mark 100, so the first call
// saves 200 and then hands out 100; ids 101 to 199 need no save, and 200 needs the mark 300. A
// series started again from a saved mark therefore cannot repeat an id, though it may skip some.
TEST(UniqueIds, TheMarkIsSavedBeforeAnIdAtItIsHandedOut) {
  MarkSaves saves(100, 500);
  uint32_t id = 0;
  // Starting at the stored mark: the first id needs a new mark.
  ASSERT_THAT(GetNextUID(&id), IsOk());
  EXPECT_EQ(id, 100u);
  EXPECT_THAT(saves.uidMarks, ElementsAre(200u));
  EXPECT_THAT(saves.serialMarks, ElementsAre(500u));  // the other series' mark is kept
  for (uint32_t want = 101; want <= 199; ++want) {
    ASSERT_THAT(GetNextUID(&id), IsOk());
    ASSERT_EQ(id, want);
  }
  EXPECT_EQ(saves.uidMarks.size(), 1u);
  ASSERT_THAT(GetNextUID(&id), IsOk());
  EXPECT_EQ(id, 200u);
  EXPECT_THAT(saves.uidMarks, ElementsAre(200u, 300u));
}

TEST(UniqueIds, AFailedSaveHandsOutNothingAndKeepsTheMark) {
  MarkSaves saves(200, 0);
  saves.failSaves = true;
  // Preset to a nonzero value to show that a failed call clears it.
  uint32_t id = 7;
  EXPECT_THAT(GetNextUID(&id), HasCode(kKLErrFileWrite));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(UIDMark(), 200u);
  // Mark and counter both stay at 200, so the next successful call hands out the very id that
  // failed and leaves no gap.
  EXPECT_EQ(UIDCounter(), 200u);
  EXPECT_THAT(GetNextSerial(&id), HasCode(kKLErrFileWrite));
  saves.failSaves = false;
  ASSERT_THAT(GetNextUID(&id), IsOk());
  EXPECT_EQ(id, 200u);
  ASSERT_THAT(GetNextSerial(&id), IsOk());
  // Zero is a valid first serial here, and a failed call also leaves zero in an id, so callers
  // have to go by the return code.
  EXPECT_EQ(id, 0u);
  // Each save carries both marks. The id save records 300 and 0, the serial save 300 and 100; the
  // two failed saves recorded nothing.
  EXPECT_THAT(saves.serialMarks, ElementsAre(0u, 100u));
  EXPECT_THAT(saves.uidMarks, ElementsAre(300u, 300u));
}

TEST(UniqueIds, WithoutASaverNoIdIsHandedOut) {
  // With the hooks removed there is nowhere to store a mark, and an id without a stored mark could
  // be handed out twice.
  ResetItemRecHooks();
  uint32_t id = 0;
  EXPECT_THAT(GetNextUID(&id), HasCode(kSrvErrInternal));
}

ItemRec Item(uint16_t type) {
  ItemRec r;
  r.SetU16(ItemRec::kType, type);
  return r;
}

// A container file that holds nothing but its header. The order of the members matters: they are
// destroyed in reverse, so the file is closed before ItemFiles takes its file system out of use.
struct ContainerFile {
  ItemFiles files;
  DirHeader header = DirHeader::New(kObjConference, 0);
  vell::testing::DiskFilePtr file;
  ContainerFile() {
    file = files.Open("ENInfo", std::string(reinterpret_cast<const char*>(header.bytes()), kDirHeaderSize));
  }
};

TEST(AddItemRec, FoldersTakeNoSlotOrIdAndDocumentsTakeBoth) {
  MarkSaves saves(1000, 0);
  // The type table is reset after each case, so it has to be filled again before records are
  // added.
  InitTypeFlags();
  ContainerFile c;
  ItemRec folder = Item(kObjFolder);
  // A uid brought along by a folder is not kept: the call sets it to 0.
  folder.SetU32(ItemRec::kUid, 99);
  int32_t index = -1;
  ASSERT_THAT(AddItemRecToFile(c.file.get(), &c.header, &folder, &index), IsOk());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(folder.uid(), 0u);
  EXPECT_EQ(folder.flagSlot(), 0);
  EXPECT_EQ(c.header.subCount(), 1);

  ItemRec a = Item(kObjMessage), b = Item(kObjMessage);
  // A thread id already set is kept, while the one left at 0 in a becomes its own new uid, 1000.
  b.SetU32(ItemRec::kThreadUid, 5);
  ASSERT_THAT(AddItemRecToFile(c.file.get(), &c.header, &a, &index), IsOk());
  ASSERT_THAT(AddItemRecToFile(c.file.get(), &c.header, &b, &index), IsOk());
  EXPECT_EQ(index, 2);
  EXPECT_EQ(a.uid(), 1000u);
  EXPECT_EQ(b.uid(), 1001u);
  // Slot 0 is a real slot here, although the folder also shows 0, where it stands for none. The
  // header's slot map tells the two apart.
  EXPECT_EQ(a.flagSlot(), 0);
  EXPECT_EQ(b.flagSlot(), 1);
  EXPECT_EQ(a.U32(ItemRec::kOriginUid), 1000u);
  EXPECT_EQ(a.U32(ItemRec::kThreadUid), 1000u);
  EXPECT_EQ(b.U32(ItemRec::kThreadUid), 5u);
  // The value comes from the fixture's server id hook.
  EXPECT_EQ(a.U32(ItemRec::kOriginSite), 0x5EB7E401u);

  // The file holds the header with both counts and the records at their slots.
  const std::string bytes = FileBytes(c.file.get());
  // Folders and documents share one run of records, so the folder is at 0 and the two messages are
  // at 1 and 2.
  ASSERT_EQ(bytes.size(), kDirHeaderSize + 3 * kItemFixedSize);
  DirHeader onDisk;
  ASSERT_TRUE(onDisk.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(onDisk.subCount(), 1);
  EXPECT_EQ(onDisk.itemCount(), 2);
  EXPECT_TRUE(onDisk.SlotUsed(0) && onDisk.SlotUsed(1) && !onDisk.SlotUsed(2));
  EXPECT_EQ(bytes.substr(kDirHeaderSize + 2 * kItemFixedSize),
            std::string(reinterpret_cast<const char*>(b.bytes()), kItemFixedSize));
}

TEST(AddItemRec, AFullContainerIsRefused) {
  MarkSaves saves(1, 0);
  InitTypeFlags();
  ContainerFile c;
  int32_t index = 0;
  // All 1792 flag slots taken: an item with a file is refused, a folder is not.
  for (size_t w = 0; w < kFlagSlots / 32; ++w) c.header.SetU32(DirHeader::kSlotMap + 4 * w, 0xFFFFFFFF);
  // The map is filled as 1792 / 32 = 56 words with all bits set. The item count is still 0, so it
  // is the slots alone that refuse the message.
  ItemRec m = Item(kObjMessage);
  EXPECT_THAT(AddItemRecToFile(c.file.get(), &c.header, &m, &index), HasCode(kSrvErrConferenceFull));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(c.header.itemCount(), 0);
  ItemRec folder = Item(kObjFolder);
  EXPECT_THAT(AddItemRecToFile(c.file.get(), &c.header, &folder, &index), IsOk());
  // 32000 records of any kind.
  c.header.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(kMaxItems - 1));
  // The limit covers both counts: 31999 items and the one folder added above make 32000.
  EXPECT_THAT(AddItemRecToFile(c.file.get(), &c.header, &folder, &index), HasCode(kSrvErrConferenceFull));
  // A header counting more records than its file holds is not extended.
  const std::string before = FileBytes(c.file.get());
  // Five items and one folder make six records, but the file holds only the folder's. Adding at
  // the counted place would leave a hole of undefined records.
  c.header.SetU16(DirHeader::kItemCount, 5);
  EXPECT_THAT(AddItemRecToFile(c.file.get(), &c.header, &folder, &index), HasCode(kSrvErrObjectDamaged));
  EXPECT_EQ(FileBytes(c.file.get()), before);
}

TEST(AddItemRec, AFailedWriteLeavesTheCountsAndSlotsAsTheyWere) {
  MarkSaves saves(1, 0);
  InitTypeFlags();
  // The call must fail on write 1 and on write 2, so adding one record takes at least two writes,
  // and neither failure may show in the header.
  for (uint32_t nth : {1u, 2u}) {
    ContainerFile c;
    const DirHeader before = c.header;
    c.files.faults().Reset();
    c.files.faults().FailNth(FileOp::kWrite, nth, ERROR_GEN_FAILURE);
    ItemRec m = Item(kObjMessage);
    int32_t index = 0;
    EXPECT_FALSE(AddItemRecToFile(c.file.get(), &c.header, &m, &index).ok());
    EXPECT_EQ(index, -1);
    EXPECT_EQ(std::memcmp(c.header.bytes(), before.bytes(), kDirHeaderSize), 0);
    // Only the header is compared: bytes left behind it do not matter, since the counts do not
    // include them.
    EXPECT_EQ(FileBytes(c.file.get()).substr(0, kDirHeaderSize),
              std::string(reinterpret_cast<const char*>(before.bytes()), kDirHeaderSize));
  }
  // A failed id save leaves them too.
  ContainerFile c;
  saves.failSaves = true;
  // Puts the counter back on its mark so that the next id needs a save. Ids left from a block
  // reserved in the loop could be handed out without one, and the failure would not be reached.
  UIDSeriesStart(5, 0);
  ItemRec m = Item(kObjMessage);
  int32_t index = 0;
  EXPECT_THAT(AddItemRecToFile(c.file.get(), &c.header, &m, &index), HasCode(kKLErrFileWrite));
  EXPECT_EQ(c.header.itemCount(), 0);
  EXPECT_FALSE(c.header.SlotUsed(0));
}

TEST(Names, NameRecordsAndHistoryEntries) {
  // The first byte is the length. The literal is split because A is a hex digit, and "\x05A" would
  // be read as a single escape.
  const unsigned char name[] = "\x05" "Alice";
  NameID n;
  MakeNameID(DirEntryName{name, 42, 1, 0x1234, 2, 0x0401}, &n);
  EXPECT_EQ(n.U32(NameID::kId), 42u);
  EXPECT_EQ(n.U8(NameID::kFlags), 0x40);
  EXPECT_EQ(n.U16(NameID::kExtIndex), 0);
  EXPECT_TRUE(IsOwnMailboxName(n, 1, 0x1234));
  EXPECT_FALSE(IsOwnMailboxName(n, 1, 0x1235));

  // The acting user is among the part-14 names by id, or through a conference name whose
  // mailbox is the document's container.
  NameID other;
  MakeNameID(DirEntryName{name, 7, 1, 0x99, 1, 0}, &other);
  const unsigned char longName[] = "\x1E" "abcdefghijklmnopqrstuvwxyz0123";
  struct Case {
    uint32_t user;
    int32_t container;
    uint8_t bit0;
  };
  // User 7 matches the first name by id. User 8 matches no id, but container 0x1234 is the mailbox
  // of the second name; with container 0x55 neither rule applies and the bit stays 0.
  for (const Case& c : {Case{7, 0x55, 1}, Case{8, 0x1234, 1}, Case{8, 0x55, 0}}) {
    History h;
    const NameID names[] = {other, n};
    MakeHistoryRec(3, HistoryUser{longName, c.user}, 1000, 0x25, names, 2, 1, c.container, &h);
    EXPECT_EQ(h.U8(History::kAction), 3);
    // Only the low five bits of the detail are kept, above the flag bit: 0x25 & 0x1F is 5, shifted
    // 10, so the byte is 11 or 10.
    EXPECT_EQ(h.U8(History::kDetail), ((0x25 & 0x1F) << 1) | c.bit0);
    EXPECT_EQ(h.U32(History::kTime), 1000u);
    // The name of 30 characters is cut to 23, and its length byte is changed to match.
    EXPECT_EQ(h.U8(History::kUserName), 23);
  }
}

// A file shorter than a document header is refused. The entry goes behind the header, and the file
// grows by exactly one entry.
TEST(Names, HistoryAppendedToAFileNeverOverwritesTheHeader) {
  ItemFiles files;
  auto shortFile = files.Open("short", std::string(10, 'x'));
  EXPECT_THAT(AppendHistoryToFile(shortFile.get(), History{}), HasCode(kSrvErrObjectDamaged));
  auto doc = files.Open("doc", std::string(kDocHeaderSize, 'd'));
  History h;
  h.SetU8(History::kAction, 9);
  ASSERT_THAT(AppendHistoryToFile(doc.get(), h), IsOk());
  EXPECT_EQ(FileBytes(doc.get()).size(), kDocHeaderSize + kHistorySize);
}

}  // namespace
