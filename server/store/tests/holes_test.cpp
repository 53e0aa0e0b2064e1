// Gaps opened and closed in object files, the permission list of a container and the
// back-link list: the bytes that move, the headers that follow, and files left whole when a
// write fails part-way.
#include "server/store/items/holes.h"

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
using vell::testing::Pattern;

// A positive d opens a gap of d bytes at the offset and a negative one removes -d bytes there, so
// {30000, 29984, -16} cuts exactly the last 16 bytes (29984 + 16 = 30000) and {8192, 0, -8192}
// leaves an empty file. An offset equal to the length is accepted and just makes the file longer.
TEST(MakeHole, MovesTheTailAndSetsTheLength) {
  struct Case {
    size_t length;
    uint32_t offset;
    int32_t d;
  };
  // One block, several blocks with a remainder, a gap wider than a block, the last bytes.
  for (const Case& c : {Case{100, 10, 16}, Case{100, 100, 16}, Case{30000, 5, 16}, Case{30000, 100, 9000},
                        Case{30000, 29984, -16}, Case{30000, 3, -16}, Case{30000, 700, -12000}, Case{8192, 0, -8192},
                        Case{100, 50, 0}}) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.offset << " " << c.d);
    ItemFiles files;
    const std::string before = Pattern(c.length);
    auto f = files.Open("obj", before);
    ASSERT_TRUE(f);
    // Starts out true so that the check below proves the call itself cleared it.
    bool damaged = true;
    ASSERT_THAT(MakeHoleInFile(f.get(), c.offset, c.d, &damaged), IsOk());
    EXPECT_FALSE(damaged);
    std::string want = before;
    if (c.d > 0) {
      want.insert(c.offset, std::string(static_cast<size_t>(c.d), '\0'));
      // The gap holds whatever lay there; only the bytes around it are defined.
      std::string got = FileBytes(f.get());
      // This has to stop the test, since substr throws when it starts past the end. With length
      // 100, offset 100 and d 16 the tail starts at 116, which is exactly the expected size, and
      // is empty.
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(got.substr(0, c.offset), want.substr(0, c.offset));
      EXPECT_EQ(got.substr(c.offset + c.d), want.substr(c.offset + c.d));
    } else {
      want.erase(c.offset, static_cast<size_t>(-c.d));
      EXPECT_EQ(FileBytes(f.get()), want);
    }
  }
}

// Offset 101 is one past the last place allowed in 100 bytes, and removing 11 bytes at 90 would
// end at 101. Both calls leave the bytes alone, and the damage flag may be null.
TEST(MakeHole, RefusesRangesOutsideTheFile) {
  ItemFiles files;
  auto f = files.Open("obj", Pattern(100));
  EXPECT_THAT(MakeHoleInFile(f.get(), 101, 16, nullptr), HasCode(kSrvErrOutsideFile));
  EXPECT_THAT(MakeHoleInFile(f.get(), 90, -11, nullptr), HasCode(kSrvErrOutsideFile));
  EXPECT_EQ(FileBytes(f.get()), Pattern(100));
}

// Every write of a move fails in turn: the error reaches the caller and the file is as it was.
TEST(MakeHole, AFailedWriteLeavesTheOldFile) {
  for (const int32_t d : {16, 9000, -16, -9000}) {
    // The loop needs no upper bound: once nth exceeds the number of writes the move makes, no
    // fault fires, the call succeeds and the loop ends.
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "d " << d << " write " << nth);
      ItemFiles files;
      const std::string before = Pattern(40000);
      auto f = files.Open("obj", before);
      ASSERT_TRUE(f);
      // Opening the file already wrote through the same fault layer, so the reset comes after it
      // and nth numbers the move's own writes.
      files.faults().Reset();
      files.faults().FailNth(FileOp::kWrite, nth, ERROR_GEN_FAILURE);
      bool damaged = true;
      const KLErr rc = MakeHoleInFile(f.get(), 333, d, &damaged);
      if (rc.ok()) {
        ASSERT_GT(nth, 2u);  // the loop has seen every write fail
        break;
      }
      EXPECT_NE(rc.code(), 0);
      // A failed move that put the old bytes back reports no damage, so the error code and the
      // flag carry separate answers.
      EXPECT_FALSE(damaged);
      EXPECT_EQ(FileBytes(f.get()), before);
    }
  }
}

TEST(MakeHole, AFullDiskStopsItBeforeAnythingMoves) {
  ItemFiles files;
  const std::string before = Pattern(20000);
  auto f = files.Open("obj", before);
  // Room for 8 bytes is less than the 16 the gap adds, so the file cannot reach its new length.
  files.faults().DiskFullAfter(8);
  EXPECT_FALSE(MakeHoleInFile(f.get(), 10, 16, nullptr).ok());
  files.faults().Reset();
  EXPECT_EQ(FileBytes(f.get()), before);
}

// A container of three permission entries, a 10-byte forms area and two item records.
struct Container {
  DirHeader header = DirHeader::New(kObjConference, 0);
  std::string bytes;
  Container() {
    header.SetU32(DirHeader::kPreIndexBytes, 10);
    header.SetU16(DirHeader::kIndexCount, 3);
    header.SetU16(DirHeader::kItemCount, 2);
    // The item records start behind the forms area and three entries of 16 bytes, hence 10 + 48.
    // These fields have to agree with the bytes appended below.
    header.SetU32(DirHeader::kItemStart, kDirHeaderSize + 10 + 48);
    bytes.assign(reinterpret_cast<const char*>(header.bytes()), kDirHeaderSize);
    bytes += std::string(10, 'f');
    for (char e : {'a', 'b', 'c'}) bytes += std::string(16, e);
    bytes += Pattern(2 * kItemFixedSize);
  }
};

// All bytes are alike, so an entry in the file can be compared with a plain string of 16
// characters.
PermEntry Entry(char fill) {
  PermEntry e;
  std::memset(e.bytes(), fill, PermEntry::kSize);
  return e;
}

TEST(PermEntryOp, InsertAtTheFrontMovesEntriesAndItems) {
  ItemFiles files;
  Container c;
  auto f = files.Open("ENInfo", c.bytes);
  // A negative index inserts at the front, and the place really used is written back: -5 becomes
  // 0.
  int32_t index = -5;
  PermEntry e = Entry('z');
  ASSERT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &e, kEntryInsert, nullptr), IsOk());
  EXPECT_EQ(index, 0);
  EXPECT_EQ(c.header.indexCount(), 4);
  EXPECT_EQ(c.header.itemStart(), kDirHeaderSize + 10 + 64);
  const std::string got = FileBytes(f.get());
  EXPECT_EQ(got.substr(0, kDirHeaderSize), std::string(reinterpret_cast<const char*>(c.header.bytes()), kDirHeaderSize));
  // The new entry goes right behind the forms area; the three old entries and both item records
  // follow unchanged, 16 bytes further on.
  EXPECT_EQ(got.substr(kDirHeaderSize + 10), std::string(16, 'z') + c.bytes.substr(kDirHeaderSize + 10));

  // Reading past the end is refused; inserting past it appends.
  index = 4;
  // Four entries now occupy 0 to 3, so 4 is the first index with nothing to read.
  EXPECT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &e, kEntryRead, nullptr), HasCode(kSrvErrOutsideFile));
  // An insert cuts an index beyond the list down to the count, here 57 to 4.
  index = 57;
  PermEntry last = Entry('y');
  ASSERT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &last, kEntryInsert, nullptr), IsOk());
  EXPECT_EQ(index, 4);
  PermEntry read;
  ASSERT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &read, kEntryRead, nullptr), IsOk());
  EXPECT_EQ(read.U32(0), last.U32(0));

  // Deleting both gives the first file back.
  for (int32_t at : {4, 0}) {
    // The later entry goes first: with the front one gone, the entry at 4 would have slid to 3.
    index = at;
    ASSERT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &read, kEntryDelete, nullptr), IsOk());
  }
  // c.bytes was built in the constructor and does not follow changes to c.header, so this also
  // shows the count and item start on disk are back to their old values.
  EXPECT_EQ(FileBytes(f.get()), c.bytes);
  EXPECT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &read, 4, nullptr), HasCode(kSrvErrNotImplemented));
}

TEST(PermEntryOp, AFailedWriteKeepsHeaderAndFile) {
  for (const int op : {kEntryInsert, kEntryDelete}) {
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "op " << op << " write " << nth);
      ItemFiles files;
      Container c;
      auto f = files.Open("ENInfo", c.bytes);
      files.faults().Reset();
      files.faults().FailNth(FileOp::kWrite, nth, ERROR_GEN_FAILURE);
      int32_t index = 1;
      PermEntry e = Entry('z');
      // The operation works on the live header, so a copy is needed to show that a failed write
      // does not leave the header in memory ahead of the file.
      const DirHeader before = c.header;
      if (PermEntryOpFile(f.get(), &c.header, &index, &e, op, nullptr).ok()) break;
      EXPECT_EQ(std::memcmp(c.header.bytes(), before.bytes(), kDirHeaderSize), 0);
      EXPECT_EQ(FileBytes(f.get()), c.bytes);
    }
  }
}

TEST(PermEntryOp, AListThatDoesNotFitTheFileIsDamage) {
  ItemFiles files;
  Container c;
  // The file ends after the forms area and 10 bytes of the first entry, while the header still
  // counts three.
  auto f = files.Open("ENInfo", c.bytes.substr(0, kDirHeaderSize + 20));
  int32_t index = 0;
  PermEntry e;
  EXPECT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &e, kEntryRead, nullptr), HasCode(kSrvErrObjectDamaged));
  c.header.SetU16(DirHeader::kIndexCount, 60000);  // past the item records
  EXPECT_THAT(PermEntryOpFile(f.get(), &c.header, &index, &e, kEntryRead, nullptr), HasCode(kSrvErrObjectDamaged));
}

BackLinkEntry Link(int32_t dirId, int16_t volume, uint32_t linkId) {
  BackLinkEntry e;
  e.SetI32(BackLinkEntry::kDirId, dirId);
  e.SetI16(BackLinkEntry::kVolume, volume);
  e.SetU32(BackLinkEntry::kLinkId, linkId);
  return e;
}

TEST(BackLinks, EntriesAreFoundByContainerOrByLinkId) {
  ItemFiles files;
  BLHeader header;
  auto f = files.Open("BackLink", std::string(kBLHeaderSize, '\0'));
  for (const BackLinkEntry& e : {Link(100, 1, 7), Link(200, 1, 8), Link(100, 2, 9)}) {
    int32_t index = -1;
    BackLinkEntry copy = e;
    ASSERT_THAT(BackLinkEntryOpFile(f.get(), &header, &index, &copy, kEntryInsert, nullptr), IsOk());
  }
  EXPECT_EQ(header.count(), 3u);
  EXPECT_EQ(FileBytes(f.get()).size(), kBLHeaderSize + 36);
  // Inserted at 0 each time: the last one first.
  BackLinkEntry byPlace = Link(200, 1, 0);
  int32_t index = -1;
  // A link id of 0 searches by container and volume: byPlace brings the key and receives the entry
  // found, which fills in link id 8.
  ASSERT_THAT(FindBackLinkInFile(f.get(), header, &byPlace, &index, 0), IsOk());
  EXPECT_EQ(index, 1);
  EXPECT_EQ(byPlace.U32(BackLinkEntry::kLinkId), 8u);
  BackLinkEntry byId;
  // A nonzero link id is the whole key, so byId can be blank. Entry 7 went in first and was pushed
  // to index 2 by the other two.
  ASSERT_THAT(FindBackLinkInFile(f.get(), header, &byId, &index, 7), IsOk());
  EXPECT_EQ(index, 2);
  EXPECT_EQ(byId.I32(BackLinkEntry::kDirId), 100);
  EXPECT_EQ(byId.I16(BackLinkEntry::kVolume), 1);
  BackLinkEntry missing = Link(100, 3, 0);
  // Container 100 is listed on volumes 1 and 2, so both fields have to match. After a miss the
  // index holds the count.
  EXPECT_THAT(FindBackLinkInFile(f.get(), header, &missing, &index, 0), HasCode(kSrvErrOutsideFile));
  EXPECT_EQ(index, 3);
  // A count larger than the file holds is refused before any read.
  header.SetU32(BLHeader::kCount, 0x40000000);
  // Entries take 12 bytes, so this count needs 0x300000000 bytes. The low 32 bits of that are
  // zero, and a size worked out in 32 bits would seem to fit.
  EXPECT_THAT(FindBackLinkInFile(f.get(), header, &missing, &index, 0), HasCode(kSrvErrObjectDamaged));
}

}  // namespace
