// Volume choices: the default volume, the volume list, volume modes, host folder counts and
// the file-type map.
#include "server/store/postoffice/volchoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "server/store/volumes/voltable.h"

namespace {

using vell::testing::PString;
using vell::testing::U;
using vell::testing::PoRootId;
using vell::testing::StoreFilesTest;

// The parameter is a five-byte array, so only literals of four characters plus the terminator are
// accepted, and the first character lands in the top byte. Each character passes through uint8_t
// first; without that a negative char would spread its sign bit over the higher bytes.
constexpr KLOSType T(const char (&s)[5]) {
  return static_cast<KLOSType>(static_cast<uint8_t>(s[0])) << 24 | static_cast<KLOSType>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<KLOSType>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}


// The list text of ListVolumes and its count word.
std::string List(int16_t include, uint32_t options, uint16_t* count = nullptr, size_t size = 200) {
  // The buffer is fixed at 200 bytes, so a caller may pass a smaller size to test cutting but not
  // a larger one.
  uint8_t out[200] = {};
  // The returned length includes the two bytes of the count word, which is why the text starts at
  // out + 2 and is used - 2 long.
  const size_t used = ListVolumes(out, size, include, options);
  if (count != nullptr) *count = static_cast<uint16_t>(out[0] | out[1] << 8);
  return std::string(reinterpret_cast<char*>(out + 2), used - 2);
}

// A row with a name goes in with type and creator 0, so the name alone decides; a row without one
// passes a null name. The two "zzzz" rows differ only in creator and give 9875 and 17044, so the
// creator counts as well as the type.
TEST(FileTypeMap, HostFilesMapToIconsAndObjectTypes) {
  struct Case {
    KLOSType type, creator;
    const char* name;  // null: by type and creator
    uint16_t icon, objType;
  };
  const Case cases[] = {
      {T("TEXT"), T("ttxt"), nullptr, 7004, 5},
      {T("abcd"), T("QVvs"), nullptr, 1054, 6},
      {T("APPL"), T("EXTR"), nullptr, 22962, 29},
      {T("zzzz"), T("MACS"), nullptr, 9875, 6},
      {T("zzzz"), T("zzzz"), nullptr, 17044, 6},
      {0, 0, "archive.zip", 7022, 29},
      {0, 0, "note.Txt", 7004, 5},
      {0, 0, "form.qv", 1974, 6},  // ".QV " padded with a blank
      {0, 0, "README", 17044, 6},
      {0, 0, "photo.jpeg", 17044, 6},  // an extension of five characters
      {0, 0, "a.b.wav", 1054, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "by type");
    uint16_t objType = 0;
    const std::string name = c.name != nullptr ? PString(c.name) : "";
    EXPECT_EQ(IconForFile(c.type, c.creator, &objType, c.name != nullptr ? U(name) : nullptr), c.icon);
    EXPECT_EQ(objType, c.objType);
  }
  KLOSType type = 1, creator = 1;
  EXPECT_TRUE(FileTypeFromName(U(PString("voice.WAV")), &type, &creator));
  EXPECT_EQ(type, T("WAVE"));
  EXPECT_EQ(creator, T("QVvs"));
  // A name without an extension fails and also clears the type, which still held WAVE from the
  // call before.
  EXPECT_FALSE(FileTypeFromName(U(PString("voice")), &type, &creator));
  EXPECT_EQ(type, 0u);
}

// The limit is the square root rounded down, but at least 70. 4900 is 70 squared, and the root of
// 4901 still rounds down to 70. 10200 is the last value that gives 100, because 101 squared is
// 10201.
TEST(UserBuckets, SmallPostOfficesUse70AndLargeOnesTheSquareRoot) {
  EXPECT_EQ(UserBucketLimit(0), 70u);
  EXPECT_EQ(UserBucketLimit(4900), 70u);
  EXPECT_EQ(UserBucketLimit(4901), 70u);
  EXPECT_EQ(UserBucketLimit(10000), 100u);
  EXPECT_EQ(UserBucketLimit(10200), 100u);
}

TEST(VolumeList, WithoutVolumesOnlyTheNoneEntry) {
  uint16_t count = 0;
  // The text has five characters but the count word says 4: it leaves out the closing semicolon.
  // An empty list counts 0, not -1.
  EXPECT_EQ(List(0, kListNoneEntry, &count), " -=0;");
  EXPECT_EQ(count, 4);
  EXPECT_EQ(List(0, 0, &count), "");
  EXPECT_EQ(count, 0);
}

// Adds a second volume to the post office of StoreFilesTest. No disk stands behind its reference
// 0x1234, so its name cannot be read and the list shows it as offline.
class VolumeChoiceTest : public StoreFilesTest {
 protected:
  void SetUp() override {
    StoreFilesTest::SetUp();
    char name[40];
    (void)GetVolName(1, name, 39);
    home_ = name;
    // A second disk the table knows: mounted, named "Data", in limited use only.
    VolEntry& e = ServerVoltab().entries[1];
    // Volume numbers start at 1, so entries[1] is the volume that the tests address as 2.
    e.SetPStr(VolEntry::kName, VolEntry::kNameField, U(PString("Data")));
    e.SetI16(VolEntry::kVolRef, 0x1234);
    e.SetState(kVolMounted | kVolLimitedUse);
  }
  std::string home_;  // the home volume's display name
};

// Each call changes the options against the same two volumes: home, in full use, and Data, in
// limited use with an unreadable name. Data therefore needs both the unreadable option and a use
// filter that admits it, unless it is the volume to include.
TEST_F(VolumeChoiceTest, TheListFollowsTheOptions) {
  const std::string home = home_ + "=1;";
  EXPECT_EQ(List(0, 0), home) << "a name that cannot be read needs 0x08";
  EXPECT_EQ(List(0, kListUnreadable), home + "Data <Offline>=2;");
  EXPECT_EQ(List(0, kListFullUse), home);
  EXPECT_EQ(List(0, kListFullUse | kListLimitedUse | kListUnreadable), home + "Data <Offline>=2;");
  EXPECT_EQ(List(0, kListFullUse | kListLimitedUse), home) << "a name that cannot be read needs 0x08";
  EXPECT_EQ(List(2, kListFullUse | kListNoHome), "Data <Offline>=2;") << "the volume to include passes always";
  // With this option the volume reference replaces the volume number after the equals sign. It
  // prints as a signed 16-bit value: 0x8001 reads as -32767.
  EXPECT_EQ(List(0, kListVolRefs | kListFullUse), home_ + "=-32767;");
  ServerVoltab().entries[0].SetStateBits(kVolReadOnly, true);
  EXPECT_EQ(List(0, kListNoReadOnly | kListUnreadable), "Data <Offline>=2;");
  uint16_t count = 0;
  // The size covers the count word, the whole home entry and three more bytes. The none entry
  // needs five, so it is left out completely rather than cut in the middle.
  const std::string cut = List(0, kListNoneEntry, &count, 2 + home.size() + 3);
  EXPECT_EQ(cut, home) << "an entry that does not fit ends the list";
  EXPECT_EQ(count, home.size() - 1);
}

TEST_F(VolumeChoiceTest, ModesDefaultsAndUnmountedVolumes) {
  EXPECT_EQ(SetVolumeMode(1, 5), kSrvErrAccessDenied) << "the home volume takes only mode 10";
  EXPECT_EQ(SetVolumeMode(1, 10), 0);
  EXPECT_EQ(SetVolumeMode(30, 10), 0) << "an invalid number: nothing done";
  // The second disk has no FID volume: placing its FID file fails and its state stays.
  EXPECT_EQ(SetVolumeMode(2, 10), kKLErrNoSuchVolume);
  EXPECT_EQ(ServerVoltab().entries[1].state() & kVolFullUse, 0);
  // Mode 0 succeeds where mode 10 failed just before, and it takes the limited use away.
  EXPECT_EQ(SetVolumeMode(2, 0), 0);
  EXPECT_EQ(ServerVoltab().entries[1].state() & kVolLimitedUse, 0);

  unsigned char name[32];
  EXPECT_EQ(GetDefaultVolume(name), 1);
  EXPECT_EQ(SetDefaultVolume(2, false), -1) << "not in full use";
  // The second argument asks only whether the volume would be accepted; the profile field stays 0
  // until the same call is made with false.
  EXPECT_EQ(SetDefaultVolume(1, true), 0);
  EXPECT_EQ(ServerSysProfile().I16(SysProfile::kUserDataVolume), 0) << "a test stores nothing";
  EXPECT_EQ(SetDefaultVolume(1, false), 0);
  EXPECT_EQ(ServerSysProfile().I16(SysProfile::kUserDataVolume), 1);
  // Writes the profile directly, since SetDefaultVolume has just refused volume 2. This stands for
  // a stored default whose volume has since lost its full use.
  ServerSysProfile().SetI16(SysProfile::kUserDataVolume, 2);
  EXPECT_EQ(GetDefaultVolume(nullptr), 1) << "a default that is not in full use falls back to the home volume";

  // Clearing the state removes the mounted bit but leaves the name, which the warning needs.
  ServerVoltab().entries[1].SetState(0);
  WarnUnmountedVolumes();
  EXPECT_TRUE(env_.console().Contains("Warning: Volume 'Data' is not mounted."));
}

TEST_F(StoreFilesTest, HostFoldersAreCounted) {
  uint32_t count = 99;
  ASSERT_EQ(FolderItemCount(1, PoRootId(), &count), 0);
  // MASTER.FID, VOLUME.FID, ConfMap, Stats, VTMap and six folders.
  EXPECT_EQ(count, 11u);
  // The count still holds 11 from the call above, so the 0 checked next shows that a failed call
  // resets it.
  EXPECT_EQ(FolderItemCount(1, 0x7FFFFF00, &count), kKLErrFileNotFound);
  EXPECT_EQ(count, 0u);
}

}  // namespace

namespace {

// External Folder items of the volume list and of a host folder opened as a MacFolder.
class ExternalFolderTest : public VolumeChoiceTest {
 protected:
  void SetUp() override {
    VolumeChoiceTest::SetUp();
    InitTypeFlags();
    ASSERT_EQ(InitOFT(1), 0);
  }
  // Undoes SetUp in reverse: the open-object table goes first, while the post office files of the
  // base fixture still exist.
  void TearDown() override {
    FreeOFT();
    VolumeChoiceTest::TearDown();
  }
  static ObjSpec Location(const ItemRec& r) { return r.location(); }
};

TEST_F(ExternalFolderTest, VolumesAndHostEntriesBecomeItems) {
  ItemRec item;
  OCB* list = nullptr;
  // A pseudo volume number together with the folder type opens the volume list through the
  // ordinary ObjOpen. Its items are then read by index, just like the entries of a host folder.
  ObjectId volumes{};
  volumes.volume = kVolumeListPseudo;
  volumes.type = kObjMacFolder;
  ASSERT_EQ(ObjOpen(volumes, &list, kAccessRead, false, 0), 0);
  ASSERT_EQ(MacFolderItem(list, 0, &item), 0);
  EXPECT_EQ(item.type(), kObjMacFolder);
  EXPECT_EQ(item.U16(ItemRec::kIconId), 9464) << "the home volume";
  EXPECT_EQ(item.flags(), 0x0040) << "in full use";
  unsigned char subject[42];
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  EXPECT_NE(std::string(reinterpret_cast<char*>(subject + 1), subject[0]).find(" free"), std::string::npos);
  EXPECT_EQ(int32_t{Location(item).dirId}, PoRootId());
  ASSERT_EQ(MacFolderItem(list, 1, &item), 0);
  EXPECT_EQ(item.flags(), 0) << "Data: in limited use, usable on the first list";
  EXPECT_EQ(MacFolderItem(list, 2, &item), kSrvErrOutsideFile);
  EXPECT_EQ(ObjClose(list, kCloseFromNoList), 0);

  env_.MakeFolder("Server/ext/sub");
  ASSERT_TRUE(env_.Write("Server/ext/pack.zip", std::string(1500, 'z')));
  // GetDirID takes the parent folder in dir and replaces it with the folder found, so the two
  // calls walk down from the root to Server and on to ext.
  int32_t dir = PoRootId();
  ASSERT_EQ(GetDirID(1, &dir, U(PString("Server"))), 0);
  ASSERT_EQ(GetDirID(1, &dir, U(PString("ext"))), 0);
  ObjectId ext{};
  ext.volume = 1;
  ext.dirId = dir;
  ext.type = kObjMacFolder;
  OCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(ext, &folder, kAccessRead, false, 0), 0);
  // The loop runs to the first failing index and looks entries up by name, so the test does not
  // depend on the order in which the host lists them.
  bool sawFile = false, sawFolder = false;
  for (int32_t n = 0; MacFolderItem(folder, n, &item) == 0; ++n) {
    unsigned char name[32];
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    const std::string text(reinterpret_cast<char*>(name + 1), name[0]);
    if (text == "pack.zip") {
      sawFile = true;
      EXPECT_EQ(item.type(), kObjFile) << "an archive found by its name is a plain file";
      EXPECT_EQ(item.U16(ItemRec::kIconId), 7022);
      // 1500 bytes are more than one kilobyte and less than two, so the item shows 2.
      EXPECT_EQ(item.I16(ItemRec::kSizeK), 2) << "rounded up to kilobytes";
      EXPECT_EQ(int32_t{Location(item).dirId}, dir);
    } else if (text == "sub") {
      sawFolder = true;
      EXPECT_EQ(item.type(), kObjMacFolder);
      // A file item carries the folder that holds it, whereas a folder item carries its own
      // number, ready to be opened in turn.
      EXPECT_NE(int32_t{Location(item).dirId}, dir);
    }
  }
  EXPECT_TRUE(sawFile);
  EXPECT_TRUE(sawFolder);
  EXPECT_EQ(MacFolderItem(folder, -1, &item), kSrvErrOutsideFile);
  EXPECT_EQ(ObjClose(folder, kCloseFromNoList), 0);
}

}  // namespace
