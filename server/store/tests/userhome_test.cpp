// Users' homes: the bucket folders, the desktop with its mailbox and profile, a home that
// cannot be finished taken out again, and the deleted-users container.
#include "server/store/postoffice/userhome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::PString;
using vell::testing::U;
using vell::testing::LeAt;
using vell::testing::StoreFilesTest;


// Adds the type flags and the table of open objects to the store files, which must be open first.
// TearDown goes the other way, freeing the table before the base class closes what lies under it.
class UserHomeTest : public StoreFilesTest {
 protected:
  void SetUp() override {
    StoreFilesTest::SetUp();
    InitTypeFlags();
    ASSERT_EQ(InitOFT(1), 0);
  }
  void TearDown() override {
    FreeOFT();
    StoreFilesTest::TearDown();
  }
};

TEST_F(UserHomeTest, AHomeHoldsADesktopWithItsMailboxAndProfile) {
  UserProfile profile;
  int16_t vol = 0;
  int32_t dir = 0;
  OCB* desk = nullptr;
  // The desktop comes back open and belongs to the caller, who must close it. Passing nullptr for
  // the last argument, as later calls do, asks for no open desktop.
  ASSERT_EQ(MakeUserFolder(1, U(PString("1234")), &vol, &dir, &profile, &desk), 0);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(vol, 1);
  EXPECT_EQ(ObjClose(desk, kCloseFromNoList), 0);

  const std::string top = env_.Read("U/0/1234/ENInfo");
  ASSERT_GE(top.size(), DirHeader::kSize + kItemFixedSize);
  EXPECT_EQ(LeAt(top, DirHeader::kType, 2), kObjDeskTop);
  // The mailbox is the desktop's one entry, whichever of the two counts holds it.
  EXPECT_EQ(LeAt(top, DirHeader::kSubCount, 2) + LeAt(top, DirHeader::kItemCount, 2), 1u);
  // The record's position is taken from the header, not assumed to follow it directly.
  const size_t item = LeAt(top, DirHeader::kItemStart, 4);
  EXPECT_EQ(LeAt(top, item + ItemRec::kType, 2), kObjConference);
  EXPECT_EQ(LeAt(top, item + ItemRec::kIconId, 2), 23009u);
  // Eight bytes are compared: the length byte 7 and the seven letters of the name.
  EXPECT_EQ(top.substr(item + ItemRec::kName, 8), PString("MailBox"));
  // The folder number lies two bytes into the location. The desktop's item and the profile each
  // store it, and the two must agree or the user's mail would be looked for in the wrong folder.
  const uint32_t mailDir = LeAt(top, item + ItemRec::kLocation + 2, 4);
  EXPECT_EQ(LeAt(env_.Read("U/0/1234/MailBox/ENInfo"), DirHeader::kType, 2), kObjFolder);
  EXPECT_EQ(profile.mailboxDir(), mailDir);
  EXPECT_EQ(profile.mailboxVolume(), 1);
  EXPECT_NE(profile.profileFlags() & 0x0001, 0);
  EXPECT_FALSE(env_.Read("U/0/1234/ENProf").empty());

  // The same name again in the same bucket is refused and changes nothing.
  EXPECT_EQ(MakeUserFolder(1, U(PString("1234")), &vol, &dir, &profile, nullptr), kSrvErrNameInUse);
  EXPECT_EQ(env_.Read("U/0/1234/ENInfo"), top);
  EXPECT_EQ(MakeUserFolder(9, U(PString("99")), &vol, &dir, &profile, nullptr), kSrvErrVolumeNotAvailable);
}

TEST_F(UserHomeTest, AFullBucketSendsTheNextHomeToTheNext) {
  // Seventy subfolders are enough to fill bucket 0, so the home lands in U/1 and the system
  // profile remembers bucket 1 for later homes.
  for (int i = 0; i < 70; ++i) env_.MakeFolder("U/0/x" + std::to_string(i));
  UserProfile profile;
  int16_t vol = 0;
  int32_t dir = 0;
  ASSERT_EQ(MakeUserFolder(1, U(PString("77")), &vol, &dir, &profile, nullptr), 0);
  EXPECT_FALSE(env_.Read("U/1/77/ENInfo").empty());
  EXPECT_EQ(ServerSysProfile().I16(SysProfile::kUserBucket), 1);
  // The bucket number only grows: a home made later does not go back to bucket 0.
  ASSERT_EQ(std::remove(env_.folder().Host(vell::testing::FidEnv::Po("U/0/x0")).c_str()), 0);
  ASSERT_EQ(MakeUserFolder(1, U(PString("78")), &vol, &dir, &profile, nullptr), 0);
  EXPECT_FALSE(env_.Read("U/1/78/ENInfo").empty());
}

TEST_F(UserHomeTest, TheDeletedUsersContainerIsMadeAgainWhenMissing) {
  // Only the ENInfo file is removed; the folder itself stays. Opening the container writes a new
  // file of exactly one header, that is, an empty list.
  ASSERT_EQ(std::remove(env_.folder().Host(vell::testing::FidEnv::Po("U/DUL.Dir/ENInfo")).c_str()), 0);
  OCB* dul = nullptr;
  ASSERT_EQ(OpenDirListFolder(1, &dul), 0);
  ASSERT_NE(dul, nullptr);
  EXPECT_EQ(ObjClose(dul, kCloseFromNoList), 0);
  EXPECT_EQ(env_.Read("U/DUL.Dir/ENInfo").size(), DirHeader::kSize);
  EXPECT_EQ(OpenDirListFolder(3, &dul), kSrvErrVolumeNotAvailable);
  // The pointer still held the object closed above, so this shows that a failed open clears it and
  // leaves no stale handle.
  EXPECT_EQ(dul, nullptr);
}

// Each write of the profile failing in turn: the error reaches the caller and the home is
// taken out again, so that the user can be made afresh.
TEST(UserHomeFaults, AHomeWhoseProfileCannotBeWrittenIsTakenOut) {
  vell::testing::FidEnv env;
  // The three operations are failed one at a time, each round on a fresh file system in memory, so
  // nothing carries over from the round before.
  for (const vell::testing::FileOp op : {vell::testing::FileOp::kWrite, vell::testing::FileOp::kSync,
                                         vell::testing::FileOp::kMove}) {
    vell::testing::MemFiles mem;
    vell::testing::FaultFiles fault(mem);
    // Installed before the post office is opened, so that all its files are made in memory.
    vell::platform::UseFileSystem(&fault);
    ASSERT_THAT(OpenPostOffice(true, nullptr), vell::testing::IsOk());
    ASSERT_EQ(OpenStoreFiles(), 0);
    InitTypeFlags();
    ASSERT_EQ(InitOFT(1), 0);
    // The fault is armed only after the store is open and only for the profile's path; otherwise
    // the opening itself could use up the single failure.
    fault.OnlyPaths("ENPROF");
    fault.FailNth(op, 1, ERROR_GEN_FAILURE);
    UserProfile profile;
    int16_t vol = 0;
    int32_t dir = 0;
    OCB* desk = nullptr;
    EXPECT_NE(MakeUserFolder(1, U(PString("55")), &vol, &dir, &profile, &desk), 0);
    // After a failure the caller has nothing to close and no folder number to use by mistake.
    EXPECT_EQ(desk, nullptr);
    EXPECT_EQ(dir, 0);
    EXPECT_FALSE(mem.FileExists("C:\\PostOffice\\U\\0\\55\\ENInfo"));
    fault.Reset();
    // The same name must now succeed. Had any part of the first home stayed in the bucket, this
    // could be refused with kSrvErrNameInUse.
    EXPECT_EQ(MakeUserFolder(1, U(PString("55")), &vol, &dir, &profile, nullptr), 0);
    EXPECT_TRUE(mem.FileExists("C:\\PostOffice\\U\\0\\55\\ENProf"));
    // Closed in the reverse order of opening. The file system is unhooked last, because the steps
    // before it may still use it, and before the end of the round, because fault and mem are
    // destroyed there.
    FreeOFT();
    ResetStoreFiles();
    FIDShutdown();
    vell::platform::UseFileSystem(nullptr);
  }
}

}  // namespace
