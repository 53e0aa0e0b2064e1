// The user's profile file: reading, conversion, repair, durable saving and the unread flags.
#include "server/store/profiles/userprofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/voltable.h"
#include "testing/faultfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FidEnv;
using vell::testing::HoldsValue;

std::string Bytes(const UserProfile& p) { return std::string(reinterpret_cast<const char*>(p.bytes()), p.kSize); }

class UserProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_.CreateAndLoad(), 0);
    dir_ = vell::testing::PoRecord()->fid;
  }
  std::string File() const { return env_.Read("ENProf"); }
  void Put(const std::string& bytes) { ASSERT_TRUE(env_.Write("ENProf", bytes)); }
  int32_t Read(UserProfileRef* ref) { return UserProfileIO(kVol, dir_, true, nullptr, ref, kUserProfileSize); }
  int32_t Save(UserProfileRef* ref) { return UserProfileIO(kVol, dir_, false, nullptr, ref, kUserProfileSize); }
  std::string Console() { return env_.console().Text(); }

  static constexpr int16_t kVol = static_cast<int16_t>(kFIDPrimaryVolume);
  FidEnv env_;
  uint32_t dir_ = 0;
};

TEST_F(UserProfileTest, UnreadFlagsSurviveASaveAndReload) {
  UserProfileRef ref = NewUserProfileRef(true);
  ref.profile.setMailbox(1, 0xD010);
  ref.profile.SetPStr(UserProfile::kPassword, kPasswordField, reinterpret_cast<const unsigned char*>("\6secret"));
  ref.profile.setHasTable(1);
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 0xD010, 5, 0, false, 0), HoldsValue(true));
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 0xD010, 6, 1791, false, 0), HoldsValue(true));
  EXPECT_THAT(SetUnreadFlag(&ref, 2, 0xD020, 9, 40, false, 0), HoldsValue(true));
  ASSERT_EQ(Save(&ref), 0);

  // The file: the record with the save bits, then two pages; readable by its owner only; no
  // password in any log line.
  const std::string file = File();
  ASSERT_EQ(file.size(), kUserProfileSize + 2 * kUnreadPageSize);
  struct stat st {};
  ASSERT_EQ(stat(env_.folder().Host(FidEnv::Po("ENProf")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Console().find("secret"), std::string::npos);
  EXPECT_EQ(env_.Read("ENProf.new"), "");

  UserProfileRef back = NewUserProfileRef(true);
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.pages(), 2);
  EXPECT_EQ(back.profile.profileFlags() & (kProfileSavedBits | kProfileConverted), kProfileSavedBits | kProfileConverted);
  EXPECT_EQ(back.profile.mailboxDir(), 0xD010u);
  // Marked items read as unread; a slot never set and a folder never seen do not.
  EXPECT_THAT(SetUnreadFlag(&back, 1, 0xD010, 5, 0, false, 0), HoldsValue(true));
  EXPECT_THAT(SetUnreadFlag(&back, 1, 0xD010, 6, 1791, false, 0), HoldsValue(true));
  bool was = false;
  ASSERT_EQ(MarkItemRead(&back, 1, 0xD010, 6, 1791, &was), 0);
  EXPECT_TRUE(was);
  EXPECT_THAT(SetUnreadFlag(&back, 1, 0xD010, 6, 1791, false, 0), HoldsValue(false));  // at the base now, bit clear
  EXPECT_THAT(SetUnreadFlag(&back, 1, 0xD010, 6, 0, false, 0), HoldsValue(true));      // the older item keeps its bit
  EXPECT_THAT(SetUnreadFlag(&back, 2, 0xD020, 0, 0, true, 9), HoldsValue(true));
  EXPECT_THAT(SetUnreadFlag(&back, 3, 0xD030, 0, 0, true, 0), HoldsValue(false));
  EXPECT_THAT(SetUnreadFlag(&back, 3, 0xD030, 0, 0, true, 4), HoldsValue(true));
  EXPECT_EQ(SetUnreadFlag(&back, 1, 0xD010, 1, 1792, false, 0).err().code(), kSrvErrObjectDamaged);
}

// A damaged or old profile: the decoder repairs what it can and refuses what it cannot, and
// never reads past the bytes it is given.
TEST_F(UserProfileTest, DamagedProfilesAreRepairedOrRefused) {
  ObjSpec where{};
  auto decode = [&](const std::string& file, size_t length, UserProfile* r, std::vector<uint8_t>* t) {
    return DecodeProfileFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), length, r, t, where);
  };
  UserProfile p;
  p.setHasTable(1);
  p.setProfileFlags(kProfileConverted);

  struct Case {
    const char* what;
    int16_t pages;
    size_t tail;         // bytes after the record
    int16_t hasTable;
    int32_t result;
    int16_t pagesAfter;
    const char* logged;
  } cases[] = {
      {"pages as stored", 2, 512, 1, 0, 2, nullptr},
      {"file ends 300 bytes after the record", 5, 300, 1, 0, 1, "Repairing user profile"},
      {"negative page count", -3, 256, 1, 0, 1, "Repairing user profile"},
      {"profile of an older server", 7, 0, 0, 0, 0, "Converting old user profile"},
  };
  for (const Case& c : cases) {
    env_.console().Clear();
    p.setPages(c.pages);
    p.setHasTable(c.hasTable);
    std::string file = Bytes(p) + std::string(c.tail, '\x5A');
    UserProfile r;
    std::vector<uint8_t> t;
    EXPECT_EQ(decode(file, kUserProfileSize, &r, &t), c.result) << c.what;
    EXPECT_EQ(r.pages(), c.pagesAfter) << c.what;
    EXPECT_EQ(r.hasTable(), 1) << c.what;
    EXPECT_EQ(t.size(), kUnreadHeadSize + c.pagesAfter * kUnreadPageSize) << c.what;
    EXPECT_EQ(t[0] | t[1] << 8, c.pagesAfter) << c.what;
    EXPECT_EQ(t[2] | t[3] << 8, 0xFFFF) << c.what;
    if (c.logged != nullptr) {
      EXPECT_NE(Console().find(c.logged), std::string::npos) << c.what;
    }
  }

  // Shorter than the record: nothing read; a table asked of a part record: 1019.
  UserProfile r;
  std::vector<uint8_t> t = {1, 2, 3};
  EXPECT_EQ(decode(Bytes(p).substr(0, 600), kUserProfileSize, &r, &t), kKLErrEndOfFile);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(decode(Bytes(p), 622, &r, &t), kSrvErrInternal);
  EXPECT_NE(Console().find("Cannot read unread flag table."), std::string::npos);

  // The one-time conversion moves the word at 854 to 874.
  UserProfile old;
  old.SetU32(UserProfile::kMovedFrom, 0x12345678);
  ASSERT_EQ(decode(Bytes(old), kUserProfileSize, &r, nullptr), 0);
  EXPECT_EQ(r.U32(UserProfile::kMovedTo), 0x12345678u);
  EXPECT_EQ(r.U32(UserProfile::kMovedFrom), 0u);
  EXPECT_EQ(r.profileFlags(), kProfileConverted);

  // Through the file: a damaged file reopens repaired, and the repair is saved.
  p.setHasTable(1);
  p.setPages(5);
  Put(Bytes(p) + std::string(300, '\x01'));
  UserProfileRef ref = NewUserProfileRef(true);
  ASSERT_EQ(Read(&ref), 0);
  EXPECT_EQ(ref.profile.pages(), 1);
  ASSERT_EQ(Save(&ref), 0);
  EXPECT_EQ(File().size(), kUserProfileSize + kUnreadPageSize);
  EXPECT_EQ(File().substr(kUserProfileSize), std::string(256, '\x01'));
}

TEST_F(UserProfileTest, SavingWithoutTheTableKeepsTheStoredPages) {
  UserProfile p;
  p.setHasTable(1);
  p.setPages(2);
  Put(Bytes(p) + std::string(512, '\x33'));

  UserProfile changed = p;
  changed.setDiskUse(42);
  changed.setPages(3);  // a stale count must not reach the file
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &changed, nullptr, kUserProfileSize), 0);
  EXPECT_NE(Console().find("Attempt to save profile without unread flags"), std::string::npos);
  const std::string file = File();
  ASSERT_EQ(file.size(), kUserProfileSize + 512);
  EXPECT_EQ(file.substr(kUserProfileSize), std::string(512, '\x33'));
  UserProfile back;
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, &back, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(back.pages(), 2);
  EXPECT_EQ(back.diskUse(), 42u);
  EXPECT_EQ(changed.profileFlags() & kProfileSavedBits, 0);  // the caller's record is not changed

  // A part record is written over the start of the file and the rest stays.
  UserProfile part = back;
  part.setMailbox(3, 0xD033);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &part, nullptr, 622), 0);
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, &back, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(back.mailboxDir(), 0xD033u);
  EXPECT_EQ(File().size(), kUserProfileSize + 512);
}

TEST_F(UserProfileTest, AFailedSaveLeavesTheOldFileWhole) {
  UserProfileRef ref = NewUserProfileRef(true);
  ref.profile.setHasTable(1);
  ref.profile.setDiskUse(1);
  ASSERT_EQ(Save(&ref), 0);
  const std::string before = File();
  ref.profile.setDiskUse(2);
  ASSERT_THAT(SetUnreadFlag(&ref, 1, 0xD010, 5, 3, false, 0), HoldsValue(true));

  for (vell::testing::FileOp op : {vell::testing::FileOp::kWrite, vell::testing::FileOp::kSync,
                                   vell::testing::FileOp::kClose, vell::testing::FileOp::kMove,
                                   vell::testing::FileOp::kFolderSync}) {
    vell::testing::FaultFiles faults(vell::platform::Files());
    faults.OnlyPaths(op == vell::testing::FileOp::kFolderSync ? "" : "ENProf");
    faults.FailNth(op, 1, ERROR_DISK_FULL);
    vell::platform::FileSystem* was = vell::platform::UseFileSystem(&faults);
    const int32_t e = Save(&ref);
    vell::platform::UseFileSystem(was);
    EXPECT_NE(e, 0) << static_cast<int>(op);
    if (op != vell::testing::FileOp::kFolderSync) {
      EXPECT_EQ(File(), before) << static_cast<int>(op);
    }
    UserProfileRef back = NewUserProfileRef(true);
    EXPECT_EQ(Read(&back), 0) << static_cast<int>(op);
  }

  // A lock that another task keeps: nothing is read or written.
  ref.lockCount = 1;
  ref.lockOwner = 0x999;
  EXPECT_EQ(Save(&ref), kSrvErrInternal);
  EXPECT_EQ(Read(&ref), kSrvErrInternal);
  EXPECT_NE(Console().find("WaitURTTLock: Wait timeout"), std::string::npos);
  ref.lockCount = 0;

  // A missing folder or file; a volume number not mounted, then mounted.
  UserProfile r;
  EXPECT_EQ(UserProfileIO(kVol, 0xDEAD, true, &r, nullptr, kUserProfileSize), kKLErrFileNotFound);
  EXPECT_EQ(UserProfileIO(1, dir_, true, &r, nullptr, kUserProfileSize), kSrvErrVolumeNotAvailable);
  ServerVoltab().entries.assign(1, VolEntry());
  ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
  ServerVoltab().entries[0].SetState(kVolMounted);
  EXPECT_EQ(UserProfileIO(1, dir_, true, &r, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(r.diskUse(), 2u);  // the save whose folder sync failed had put its file in place
  EXPECT_EQ(UserProfileIO(2, dir_, true, &r, nullptr, kUserProfileSize), kSrvErrVolumeNotAvailable);
  ServerVoltab().entries.clear();
}

// A save that would write the bytes the file already holds writes nothing (no new file, no
// sync), unless the folder's last save failed: then what the file holds may never have
// reached the disk, and it is written again.
TEST_F(UserProfileTest, ASaveThatChangesNothingWritesNothing) {
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(stat(env_.folder().Host(FidEnv::Po("ENProf")).c_str(), &st), 0);
    return st.st_ino;
  };
  UserProfileRef ref = NewUserProfileRef(true);
  ref.profile.setHasTable(1);
  ref.profile.setDiskUse(1);
  ASSERT_EQ(Save(&ref), 0);
  const auto first = inode();
  ASSERT_EQ(Save(&ref), 0);
  EXPECT_EQ(inode(), first);

  ref.profile.setDiskUse(2);
  ASSERT_EQ(Save(&ref), 0);
  const auto second = inode();
  EXPECT_NE(second, first);

  ref.profile.setDiskUse(3);
  {
    vell::testing::FaultFiles faults(vell::platform::Files());
    faults.FailNth(vell::testing::FileOp::kFolderSync, 1, ERROR_DISK_FULL);
    vell::platform::FileSystem* was = vell::platform::UseFileSystem(&faults);
    EXPECT_NE(Save(&ref), 0);
    vell::platform::UseFileSystem(was);
  }
  const auto unsynced = inode();
  EXPECT_NE(unsynced, second);
  ASSERT_EQ(Save(&ref), 0);  // the same bytes, written and synced again
  const auto synced = inode();
  EXPECT_NE(synced, unsynced);
  ASSERT_EQ(Save(&ref), 0);
  EXPECT_EQ(inode(), synced);
  UserProfileRef back = NewUserProfileRef(true);
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.diskUse(), 3u);
}

// The server keeps the bytes it last read or wrote of a profile, but a file changed, replaced or
// removed behind its back (by a tool, a restore, another part of the server) is read again:
// each read and save sees what the disk holds.
TEST_F(UserProfileTest, AProfileChangedOnTheDiskIsReadAgain) {
  UserProfileRef ref = NewUserProfileRef(true);
  ref.profile.setHasTable(1);
  ref.profile.setDiskUse(1);
  ASSERT_EQ(Save(&ref), 0);
  UserProfileRef back = NewUserProfileRef(true);
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.diskUse(), 1u);

  // The same size, other bytes, written in place.
  std::string changed = File();
  UserProfile other;
  std::memcpy(other.bytes(), changed.data(), other.kSize);
  other.setDiskUse(7);
  changed.replace(0, other.kSize, reinterpret_cast<const char*>(other.bytes()), other.kSize);
  // A save of what the server held before must write it again: the file no longer holds it.
  Put(changed);
  ASSERT_EQ(Save(&ref), 0);
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.diskUse(), 1u);
  Put(changed);
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.diskUse(), 7u);

  // Removed: not found, and a save makes it again.
  ASSERT_EQ(std::remove(env_.folder().Host(FidEnv::Po("ENProf")).c_str()), 0);
  EXPECT_EQ(Read(&back), kKLErrFileNotFound);
  ASSERT_EQ(Save(&ref), 0);
  EXPECT_EQ(File().size(), size_t{kUserProfileSize});
  ASSERT_EQ(Read(&back), 0);
  EXPECT_EQ(back.profile.diskUse(), 1u);
}

// A login time is kept in memory, shown to every read, and written by the next save that
// holds the field or by the flush at shutdown; it never costs a write of its own.
TEST_F(UserProfileTest, ALoginTimeWaitsForTheNextSave) {
  UserProfile p;
  p.SetU32(UserProfile::kLastUse, 100);
  p.setDiskUse(1);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, kUserProfileSize), 0);
  const std::string before = File();
  auto stored = [&] {
    EXPECT_EQ(FlushProfileLastUse(), 0);
    UserProfile r;
    EXPECT_EQ(UserProfileIO(kVol, dir_, true, &r, nullptr, kUserProfileSize), 0);
    return r;
  };

  ASSERT_EQ(NoteProfileLastUse(kVol, dir_, 200), 0);
  EXPECT_EQ(File(), before);
  UserProfile r;
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, &r, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(r.U32(UserProfile::kLastUse), 200u);

  // A save of a record read before the login carries the newer time, then forgets it.
  p.setDiskUse(2);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, kUserProfileSize), 0);
  p.SetU32(UserProfile::kLastUse, 50);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(stored().U32(UserProfile::kLastUse), 50u);

  // A part record without the field leaves the time kept; the flush writes it and keeps the rest.
  ASSERT_EQ(NoteProfileLastUse(kVol, dir_, 400), 0);
  p.setMailbox(3, 0xD033);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, 622), 0);
  const std::string file = File();
  UserProfile raw;
  ASSERT_EQ(DecodeProfileFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), kUserProfileSize, &raw,
                              nullptr, ObjSpec{}),
            0);
  EXPECT_EQ(raw.U32(UserProfile::kLastUse), 50u);
  r = stored();
  EXPECT_EQ(r.U32(UserProfile::kLastUse), 400u);
  EXPECT_EQ(r.diskUse(), 2u);
  EXPECT_EQ(r.mailboxDir(), 0xD033u);
  EXPECT_EQ(stored().U32(UserProfile::kLastUse), 400u);  // nothing left to flush

  // A folder that cannot be named keeps nothing.
  EXPECT_EQ(NoteProfileLastUse(1, dir_, 500), kSrvErrVolumeNotAvailable);
  EXPECT_EQ(stored().U32(UserProfile::kLastUse), 400u);

  // A user who never logged in (0) gets today's time, which lies more than 2^31 seconds on.
  p.SetU32(UserProfile::kLastUse, 0);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, kUserProfileSize), 0);
  ASSERT_EQ(NoteProfileLastUse(kVol, dir_, 0xE7461236), 0);
  p.SetU32(UserProfile::kLastUse, 0);
  ASSERT_EQ(UserProfileIO(kVol, dir_, false, &p, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(stored().U32(UserProfile::kLastUse), 0xE7461236u);
}

TEST_F(UserProfileTest, LockNestsForItsOwner) {
  UserProfileRef ref = NewUserProfileRef(false);
  EXPECT_EQ(WaitURTTLock(&ref), 1);
  EXPECT_EQ(WaitURTTLock(&ref), 1);
  EXPECT_EQ(ref.lockCount, 2u);
  UnlockURTT(&ref);
  EXPECT_EQ(ref.lockOwner, 1u);
  UnlockURTT(&ref);
  EXPECT_EQ(ref.lockOwner, 0u);
  UnlockURTT(&ref);
  EXPECT_NE(Console().find("UnlockURTT: Not locked (key=<mainline>)."), std::string::npos);
}

}  // namespace
