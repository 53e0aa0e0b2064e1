// The shared profiles of the users in use: one per user folder, counted by its holders and
// written back with its unread flags when the last one lets go.
#include "server/store/profiles/sharedprofile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/fid/fid.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/store/sessions/sessionrec.h"
#include "runtime/klfile/klfile.h"
#include "server/store/format/srverrors.h"
#include "platform/filesystem.h"
#include "testing/faultfs.h"

namespace {

using vell::testing::FidEnv;

class SharedProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_.CreateAndLoad(), 0);
    dir_ = vell::testing::PoRecord()->fid;
    UserProfileRef fresh = NewUserProfileRef(true);
    fresh.profile.setMailbox(1, kBox);
    ASSERT_EQ(UserProfileIO(kVol, dir_, false, nullptr, &fresh, kUserProfileSize), 0);
  }
  void TearDown() override {
    ReleaseAllUserProfiles();
    SessionTableClear();
  }
  std::string File() const { return env_.Read("ENProf"); }
  // Whether item `uid` in slot `slot` of the mailbox reads as unread, as a listing asks.
  // 1 or 0, or the code of a failure.
  static int32_t Unread(UserProfileRef* ref, uint32_t uid, int32_t slot) {
    const KLResult<bool> r = SetUnreadFlag(ref, 1, kBox, uid, slot, false, 0);
    return r.ok() ? (*r ? 1 : 0) : r.err().code();
  }

  static constexpr int16_t kVol = static_cast<int16_t>(kFIDPrimaryVolume);
  static constexpr uint32_t kBox = 0xD010;
  FidEnv env_;
  uint32_t dir_ = 0;
};

TEST_F(SharedProfileTest, OneProfilePerFolderWrittenWhenTheLastHolderGoes) {
  UserProfileRef* a = nullptr;
  UserProfileRef* b = nullptr;
  ASSERT_EQ(GetUserProfile(kVol, dir_, &a), 0);
  ASSERT_EQ(GetUserProfile(kVol, dir_, &b), 0);
  ASSERT_EQ(a, b);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 2u);
  EXPECT_EQ(a->profile.mailboxDir(), kBox);

  // Items 5 and 6 listed (unread), item 5 read by one holder: the other sees it read.
  EXPECT_EQ(Unread(a, 5, 0), 1);
  EXPECT_EQ(Unread(a, 6, 1), 1);
  bool was = false;
  ASSERT_EQ(MarkItemRead(a, 1, kBox, 5, 0, &was), 0);
  EXPECT_TRUE(was);
  EXPECT_EQ(Unread(b, 5, 0), 0);

  const std::string before = File();
  EXPECT_EQ(ReleaseUserProfile(&a), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 1u);
  EXPECT_EQ(File(), before) << "another holder remains";
  EXPECT_EQ(ReleaseUserProfile(&b), 0);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 0u);
  EXPECT_EQ(File().size(), kUserProfileSize + kUnreadPageSize);

  // Read again with its table: item 5 read, item 6 still unread.
  UserProfileRef* again = nullptr;
  ASSERT_EQ(GetUserProfile(kVol, dir_, &again), 0);
  EXPECT_EQ(Unread(again, 5, 0), 0);
  EXPECT_EQ(Unread(again, 6, 1), 1);
  // A save point writes at once and the holder keeps it.
  ASSERT_EQ(MarkItemRead(again, 1, kBox, 6, 1, nullptr), 0);
  ASSERT_EQ(SaveUserProfile(again), 0);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 1u);
  UserProfileRef copy = NewUserProfileRef(true);
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, nullptr, &copy, kUserProfileSize), 0);
  EXPECT_EQ(Unread(&copy, 6, 1), 0);
  EXPECT_EQ(ReleaseUserProfile(&again), 0);
}

TEST_F(SharedProfileTest, FailuresLeaveNothingHeld) {
  UserProfileRef* ref = reinterpret_cast<UserProfileRef*>(this);
  ASSERT_EQ(std::remove(env_.folder().Host(FidEnv::Po("ENProf")).c_str()), 0);
  EXPECT_EQ(GetUserProfile(kVol, dir_, &ref), kKLErrFileNotFound) << "a folder without a profile";
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 0u);
  EXPECT_EQ(GetUserProfile(1, dir_, &ref), kSrvErrVolumeNotAvailable) << "no volume table";
  EXPECT_EQ(ReleaseUserProfile(&ref), 0) << "nothing held";

  UserProfileRef own = NewUserProfileRef(true);
  EXPECT_EQ(SaveUserProfile(&own), kSrvErrInternal) << "not one of the shared profiles";
}

// A change the full disk refuses (a delivery's save, then the last holder's release) is kept
// in memory, not lost: the next holder sees it, and once the disk takes writes again the
// minute's write puts it in the file and lets the profile go.
TEST_F(SharedProfileTest, AProfileTheFullDiskRefusesIsKeptUntilItIsWritten) {
  const std::string before = File();
  vell::testing::FaultFiles fault(vell::platform::HostFileSystem());
  vell::platform::UseFileSystem(&fault);
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(kVol, dir_, &ref), 0);
  ref->profile.SetU32(UserProfile::kMailboxLastId, 77);
  fault.DiskFullAfter(0);
  EXPECT_EQ(SaveUserProfile(ref), kKLErrDiskFull);
  EXPECT_EQ(ReleaseUserProfile(&ref), 0) << "kept, not lost";
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 0u);
  EXPECT_EQ(WriteOwedUserProfiles(), 0u) << "the disk is still full";
  ASSERT_EQ(GetUserProfile(kVol, dir_, &ref), 0);
  EXPECT_EQ(ref->profile.U32(UserProfile::kMailboxLastId), 77u) << "the change held in memory";
  EXPECT_EQ(ReleaseUserProfile(&ref), 0);
  fault.Reset();
  vell::platform::UseFileSystem(nullptr);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(WriteOwedUserProfiles(), 1u);
  EXPECT_EQ(WriteOwedUserProfiles(), 0u) << "written once";
  UserProfileRef copy = NewUserProfileRef(true);
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, nullptr, &copy, kUserProfileSize), 0);
  EXPECT_EQ(copy.profile.U32(UserProfile::kMailboxLastId), 77u);
  UserProfile held;
  EXPECT_FALSE(CopyHeldUserProfile(kVol, dir_, &held)) << "nobody holds it once written";
}

TEST_F(SharedProfileTest, SessionsHoldOneEachAndAreFoundByTheirUser) {
  SessionRec s1, s2;
  for (SessionRec* s : {&s1, &s2}) {
    s->state = kSessLoggedIn;
    s->userId = 7;
    ASSERT_EQ(SessionTableAdd(s), 0);
  }
  EXPECT_EQ(FindSessionUserProfile(7), nullptr);
  ASSERT_EQ(AttachSessionProfile(&s1, kVol, dir_), 0);
  ASSERT_EQ(AttachSessionProfile(&s1, kVol, dir_), 0) << "attached again: still one holding";
  ASSERT_EQ(AttachSessionProfile(&s2, kVol, dir_), 0);
  EXPECT_EQ(s1.profile, s2.profile);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 2u);

  UserProfileRef* found = FindSessionUserProfile(7);
  EXPECT_EQ(found, s1.profile);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 3u);
  EXPECT_EQ(ReleaseUserProfile(&found), 0);
  EXPECT_EQ(FindSessionUserProfile(8), nullptr);

  ReleaseSessionProfile(&s1);
  EXPECT_EQ(s1.profile, nullptr);
  ReleaseSessionProfile(&s2);
  EXPECT_EQ(UserProfileHolders(kVol, dir_), 0u);
}

// A profile in use is copied from memory, as a read of the file would show it: its unsaved
// changes and the login time kept for the next save are there; with none in use, nothing.
TEST_F(SharedProfileTest, AProfileInUseIsCopiedAsAReadWouldShowIt) {
  UserProfile copy;
  copy.setDiskUse(77);
  EXPECT_FALSE(CopyHeldUserProfile(kVol, dir_, &copy));
  EXPECT_EQ(copy.diskUse(), 77u);

  UserProfileRef* held = nullptr;
  ASSERT_EQ(GetUserProfile(kVol, dir_, &held), 0);
  held->profile.setDiskUse(9);  // not saved yet
  ASSERT_EQ(NoteProfileLastUse(kVol, dir_, 1234), 0);
  const std::string file = File();
  ASSERT_TRUE(CopyHeldUserProfile(kVol, dir_, &copy));
  EXPECT_EQ(copy.diskUse(), 9u);
  EXPECT_EQ(copy.mailboxDir(), kBox);
  EXPECT_EQ(copy.U32(UserProfile::kLastUse), 1234u);
  EXPECT_EQ(File(), file);  // nothing read or written
  UserProfile read;
  ASSERT_EQ(UserProfileIO(kVol, dir_, true, &read, nullptr, kUserProfileSize), 0);
  EXPECT_EQ(read.U32(UserProfile::kLastUse), 1234u);
  EXPECT_EQ(ReleaseUserProfile(&held), 0);
  EXPECT_EQ(FlushProfileLastUse(), 0);
}

}  // namespace
