// The volume table: reading and writing "VTMap", matching it with the volumes reported,
// low disk space, names and references.
#include "server/store/volumes/voltable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/sysfiles_fixture.h"

namespace {

using vell::testing::LeAt;
using vell::testing::PoRootId;
using vell::testing::StoreFilesTest;

// The volume reference in the signed 16-bit form that the table routines take; FindVolByRef finds
// it as volume 1 below.
const int16_t kRef = static_cast<int16_t>(kFIDPrimaryVolume);

// Volumes handed to FindVolumesFrom, then the end (or an error).
class ListedVolumes final : public VolumeSource {
 public:
  // The end code is what the scan receives after the last volume. The default means a normal end;
  // passing another code plays a source that fails.
  explicit ListedVolumes(std::vector<FoundVolume> v, KLErr end = KLErr(kKLErrEndOfFile))
      : volumes_(std::move(v)), end_(end) {}
  KLErr Next(FoundVolume* out) override {
    // The position is never set back, so a source serves one scan; used again, it reports the end
    // at once.
    if (next_ == volumes_.size()) return end_;
    *out = volumes_[next_++];
    return kNoErr;
  }

 private:
  std::vector<FoundVolume> volumes_;
  size_t next_ = 0;
  KLErr end_;
};

// The defaults leave half the disk free, far above the low-space limit, so only tests that pass
// freeK get write protection. The name is stored with its length in byte 0 and has to fit the
// field of FoundVolume.
FoundVolume Vol(int16_t ref, const char* name, uint32_t freeK = 500000, uint32_t attributes = 0) {
  FoundVolume v{};
  v.volRef = ref;
  v.attributes = attributes;
  v.totalK = 1000000;
  v.freeK = freeK;
  v.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(v.name + 1, name, v.name[0]);
  return v;
}

// 32 bytes hold the length byte and up to 31 characters; the stored name has no terminator, so the
// string is built from its length.
std::string Name(const VolEntry& e) {
  unsigned char p[32];
  e.GetPStr(VolEntry::kName, VolEntry::kNameField, p);
  return std::string(reinterpret_cast<char*>(p + 1), p[0]);
}

TEST_F(StoreFilesTest, AnEmptyTableFileGivesFreeEntriesThatAScanFillsInOrder) {
  // The fixture has already made a table file; removing it brings up the case of a post office
  // without one.
  ASSERT_EQ(std::remove(env_.folder().Host(vell::testing::FidEnv::Po("VTMap")).c_str()), 0);
  Voltab t;
  ASSERT_EQ(VolTableIO(kRef, PoRootId(), true, &t, false), 0);
  ASSERT_EQ(t.count(), 20);
  EXPECT_TRUE(env_.folder().Exists(vell::testing::FidEnv::Po("VTMap"))) << "a missing table is made empty";
  EXPECT_TRUE(env_.Read("VTMap").empty());
  ListedVolumes scan({Vol(7, "Seven"), Vol(9, "Nine")});
  // The result is 1 because volumes were entered as new; the second scan below meets only a known
  // one and returns 0.
  EXPECT_EQ(FindVolumesFrom(&t, &scan), 1);
  EXPECT_EQ(Name(t.entries[0]), "Seven");
  EXPECT_EQ(Name(t.entries[1]), "Nine");
  EXPECT_EQ(t.entries[1].state() & (kVolNew | kVolMounted), kVolNew | kVolMounted);
  ListedVolumes again({Vol(9, "Nine")});
  // The second sighting takes the new bit off Nine. An entry is matched to its volume again rather
  // than filled a second time.
  EXPECT_EQ(FindVolumesFrom(&t, &again), 0);
  EXPECT_EQ(t.entries[1].state() & (kVolNew | kVolMounted), kVolMounted);
  // Seven is gone: it keeps its entry but is no longer mounted.
  EXPECT_EQ(Name(t.entries[0]), "Seven");
  EXPECT_EQ(t.entries[0].state() & kVolMounted, 0);

  // Neither listed nor in use: both new entries are dropped when the table is written.
  t.entries[1].SetKeepBits(kVolListed, true);
  // Only Nine is marked as listed, so only Nine is written with its data. Seven's place stays as a
  // hole, because volume numbers are positions and Nine must remain number 2. The last argument
  // also empties the table in memory.
  ASSERT_EQ(VolTableIO(kRef, PoRootId(), false, &t, true), 0);
  EXPECT_TRUE(t.entries.empty());
  const std::string file = env_.Read("VTMap");
  // The file ends after the last entry in use: two entries are stored, not the 20 held in memory.
  ASSERT_EQ(file.size(), VolTableFileSize(2));
  EXPECT_EQ(LeAt(file, 0, 2), 2u);
  EXPECT_EQ(file[2], 0) << "the dropped entry is stored as a hole";
  // The count word takes 2 bytes and each entry 40, so the second entry starts at byte 42.
  EXPECT_EQ(LeAt(file, 2 + 40 + VolEntry::kVolRef, 2), 9u);
}

TEST_F(StoreFilesTest, ATableFullOfVolumesRefusesTheNextOne) {
  Voltab t;
  // Two entries without spare ones, so the third volume finds no place.
  t.entries.resize(2);
  ListedVolumes scan({Vol(1, "A"), Vol(2, "B"), Vol(3, "C")});
  EXPECT_EQ(FindVolumesFrom(&t, &scan), 1);
  EXPECT_TRUE(env_.console().Contains("Volume table full. Restart server."));
  EXPECT_NE(t.entries[1].state() & kVolMounted, 0) << "the entries made before stay mounted";

  Voltab none;
  // A table without entries is refused with -1, unlike a full one, which still returns 1 for the
  // two volumes it took.
  EXPECT_EQ(FindVolumesFrom(&none, &scan), -1);
  EXPECT_TRUE(env_.console().Contains("Voltab is NULL\n"));

  // The source fails on its first call. The scan logs this and returns 0, and A loses its mounted
  // bit because no volume was reported.
  ListedVolumes failing({}, KLErr(kKLErrFileIO));
  EXPECT_EQ(FindVolumesFrom(&t, &failing), 0);
  EXPECT_TRUE(env_.console().Contains("FindVolumes"));
  EXPECT_EQ(t.entries[0].state() & kVolMounted, 0);
}

TEST_F(StoreFilesTest, LowDiskSpaceWriteProtectsAListedVolume) {
  // The default minimum of 100000 bytes is 97 kilobytes.
  ASSERT_EQ(ServerSysProfile().U32(SysProfile::kMinFreeSpace), 100000u);
  // The rows sit on both sides of the limit: 100000 / 1024 gives 97 whole kilobytes, so 97 free is
  // enough and 96 is too little.
  struct Case {
    uint32_t freeK;
    uint32_t attributes;
    bool protectedAfter;
    bool logged;
  };
  const Case cases[] = {
      {97, 0, false, false},
      {96, 0, true, true},
      {96, 0x04, true, false},  // a read-only disk: protected without the line and the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freeK);
    Voltab t;
    t.entries.resize(1);
    // The literal is split after the length byte because a hex escape takes in all hex digits that
    // follow, and "D" and "a" are such digits.
    t.entries[0].SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>("\x04" "Data"));
    t.entries[0].SetI16(VolEntry::kVolRef, 5);
    // Name, reference and the listed mark make this a known volume, so the scan returns 0 instead
    // of entering it as new.
    t.entries[0].SetKeep(kVolListed);
    // The rows share one statistics record, so each compares with the count it started from. The
    // console is cleared for the same reason.
    const uint16_t countBefore = ServerStats().U16(StatsRecord::kWriteProtected);
    env_.console().Clear();
    ListedVolumes scan({Vol(5, "Data", c.freeK, c.attributes)});
    EXPECT_EQ(FindVolumesFrom(&t, &scan), 0);
    EXPECT_EQ((t.entries[0].state() & kVolWriteProtected) != 0, c.protectedAfter);
    EXPECT_EQ(env_.console().Contains("Disk space low on 'Data'. Volume write-protected."), c.logged);
    EXPECT_EQ(ServerStats().U16(StatsRecord::kWriteProtected), countBefore + (c.logged ? 1 : 0));
    if (c.protectedAfter) {
      // 500 kilobytes are above the limit again, so the next scan lifts the protection, also in
      // the row with the read-only attribute.
      ListedVolumes freed({Vol(5, "Data", 500, c.attributes)});
      EXPECT_EQ(FindVolumesFrom(&t, &freed), 0);
      EXPECT_EQ(t.entries[0].state() & kVolWriteProtected, 0);
      EXPECT_TRUE(env_.console().Contains("Volume 'Data' writeable."));
    }
  }
}

TEST(VolTableBytes, StoredCountsAreCheckedAgainstTheBytes) {
  // Room for the count word and two entries of 40 bytes. The parser takes the two that are there,
  // not the five claimed, and adds 20 spare ones, which gives the 22 checked below.
  std::vector<uint8_t> bytes(2 + 40 * 2, 0);
  bytes[0] = 5;  // five entries claimed, two there
  bytes[2] = 1;
  bytes[3] = 'A';
  bytes[2 + 32] = 3;        // volume reference 3
  bytes[2 + 34] = 0x08;     // write-protected: cleared on reading
  std::vector<VolEntry> out;
  ASSERT_EQ(ParseVolTable(bytes.data(), bytes.size(), &out), 0);
  ASSERT_EQ(out.size(), 22u);
  EXPECT_EQ(out[0].volRef(), 3);
  EXPECT_EQ(out[0].keep(), kVolListed);
  EXPECT_EQ(out[0].state(), 0);
  EXPECT_EQ(out[1].keep(), 0) << "an unnamed entry is not listed";

  // The high byte makes the count 0x8005, negative as a signed 16-bit number. That is refused as
  // damage, whereas a count that is merely too large is cut down.
  bytes[1] = 0x80;  // a negative count
  out.clear();
  EXPECT_EQ(ParseVolTable(bytes.data(), bytes.size(), &out), kSrvErrObjectDamaged);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(ParseVolTable(bytes.data(), 1, &out), 0);  // one byte: no count
  EXPECT_EQ(out.size(), 20u);
}

TEST_F(StoreFilesTest, NumbersNamesAndReferencesOfTheServersTable) {
  EXPECT_TRUE(IsValidVolNumber(1));
  EXPECT_FALSE(IsValidVolNumber(0));
  EXPECT_FALSE(IsValidVolNumber(22));
  EXPECT_EQ(GetVolRef(0), kNoVolRef);
  EXPECT_EQ(GetVolRef(2), kNoVolRef) << "a free entry is not mounted";
  EXPECT_EQ(FindVolByRef(kRef), 1);
  EXPECT_EQ(FindVolByRef(0), 0);
  // Number 0 names no volume, and the two questions answer differently for it: read-only yes,
  // write-protected no.
  EXPECT_TRUE(IsVolReadOnly(0));
  EXPECT_FALSE(IsVolReadOnly(1));
  EXPECT_FALSE(IsVolWriteProtected(0));
  MarkVolFlush(1);
  EXPECT_NE(ServerVoltab().entries[0].state() & kVolNeedsFlush, 0);

  char name[40];
  EXPECT_EQ(GetVolName(0, name, 39), kKLErrNoSuchVolume);
  EXPECT_STREQ(name, "<Unknown>");
  // The post office's volume reads as its drive and its label (a drive without one shows its
  // letter between dashes), whether the set-up or the volume scan named it.
  EXPECT_EQ(GetVolName(1, name, 39), 0);
  EXPECT_STREQ(name, "C: -C-");
  // Sets the stored name to the bare label. The scan finds the volume by its reference, so it
  // returns 0 and puts the drive name back.
  ServerVoltab().entries[0].SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>("\x03" "-C-"));
  EXPECT_EQ(FindVolumes(&ServerVoltab()), 0);
  EXPECT_EQ(Name(ServerVoltab().entries[0]), "C:");
  // The semicolon, equals sign, slash and control character each become a blank. The first two
  // would otherwise break the "name=number;" entries of the volume list. The seven characters are
  // followed by the blank before the label, hence the eight compared below.
  ServerVoltab().entries[0].SetPStr(VolEntry::kName, VolEntry::kNameField,
                                    reinterpret_cast<const unsigned char*>("\x07" "M;a=i/\x01"));
  EXPECT_EQ(GetVolName(1, name, 39), 0);
  EXPECT_EQ(std::string(name).substr(0, 8), "M a i   ") << name;
  // The limit counts characters without the terminator, which is why a 40-byte buffer goes with
  // 39.
  EXPECT_EQ(GetVolName(1, name, 3), 0);
  EXPECT_STREQ(name, "M a");
  ServerVoltab().entries[1].SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>("\x03" "Off"));
  ServerVoltab().entries[1].SetI16(VolEntry::kVolRef, 0x1234);
  // An unreadable name returns an error but still fills the buffer, so a caller can show the
  // result either way.
  EXPECT_NE(GetVolName(2, name, 39), 0);
  EXPECT_STREQ(name, "Off <Offline>");
}

TEST_F(StoreFilesTest, AReferenceRecordsTheContainerAndItsItem) {
  ItemRec item;
  item.SetU16(ItemRec::kType, 10);
  // The container is passed as volume reference and folder, but it is recorded with the
  // post-office volume number, so kRef comes back as 1 below.
  SetVolReference(1, kVolRefItemLink, 0, &item, kRef, 0xD123);
  const VolEntry& e = ServerVoltab().entries[0];
  EXPECT_NE(e.keep() & kVolReferenced, 0);
  EXPECT_EQ(e.U32(VolEntry::kRefKind), kVolRefItemLink);
  const ObjSpec spec = e.Spec(VolEntry::kRefContainer);
  EXPECT_EQ(spec.volume, 1);
  EXPECT_EQ(int32_t{spec.dirId}, 0xD123);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), "ENInfo");
  // The item record is copied into the entry, so its fields are found at kRefItem plus their own
  // offset.
  EXPECT_EQ(e.U16(size_t{VolEntry::kRefItem} + ItemRec::kType), 10);
  // A second reference replaces the first; an account is recorded by its client id and needs
  // neither item nor container.
  SetVolReference(1, kVolRefAccount, 4711, nullptr, 0, 0);
  EXPECT_EQ(e.U32(VolEntry::kRefClientId), 4711u);
  SetVolReference(30, kVolRefAccount, 1, nullptr, 0, 0);  // out of range: nothing
}

}  // namespace
