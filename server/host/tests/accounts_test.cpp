// deskserver's users in the organisation directory: made, found, kept over a restart and
// over a rebuild of a damaged directory.
#include "server/host/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/directory/crrecord.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/directory/odmaint.h"
#include "server/host/serverhooks.h"
#include "server/host/startup.h"
#include "server/store/objects/openobj.h"
#include "server/store/trash/trash.h"
#include "server/store/profiles/userprofile.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::IsOk;

const unsigned char kAnn[] = "\x03" "Ann";
const unsigned char kAnnLower[] = "\x03" "aNN";
const unsigned char kLast[] = "\x06" "Archer";
const unsigned char kSecret[] = "\x06" "s3cret";

class DirectoryUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
  }
  void TearDown() override {
    Restart(false);
    FreeOFT();
  }
  void Restart(bool again) {
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    if (!again) return;
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
  }
  vell::testing::FidEnv env_;
};

TEST_F(DirectoryUsers, APersonIsMadeWithItsHomeAndFoundByUserId) {
  CR made;
  ASSERT_EQ(CreateDirectoryUser(kAnn, kLast, kSecret, true, &made), 0);
  EXPECT_EQ(made.nameType(), kNTPerson);
  EXPECT_NE(made.cid(), 0u);

  CR found;
  ASSERT_EQ(FindDirectoryUser(kAnnLower, &found), 0) << "user ids match without regard to case";
  EXPECT_EQ(found.cid(), made.cid());
  EXPECT_EQ(found.volume(), made.volume());
  EXPECT_EQ(found.dirId(), made.dirId());
  UserProfile profile;
  ASSERT_EQ(UserProfileIO(found.volume(), found.dirId(), true, &profile, nullptr, kUserProfileSize), 0)
      << "the record names the home that holds the profile";
  unsigned char stored[kPasswordField] = {};
  profile.GetPStr(UserProfile::kPassword, kPasswordField, stored);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored + 1), stored[0]), "s3cret");
  float version = 0;
  const uint32_t bits = profile.U32(UserProfile::kVersion);
  std::memcpy(&version, &bits, sizeof version);
  EXPECT_FLOAT_EQ(version, 5.802f) << "the format of new profiles";
  EXPECT_EQ(profile.I16(UserProfile::kAddedMark), 1);

  EXPECT_EQ(CreateDirectoryUser(kAnnLower, kLast, kSecret, true, nullptr), 1080);
  const unsigned char nobody[] = "\x06" "nobody";
  EXPECT_EQ(FindDirectoryUser(nobody, &found), 1003);

  struct Bad {
    const char* what;
    std::string id, password;
  } bad[] = {{"empty user id", std::string(1, '\0'), "\x01x"},
             {"user id of 16", "\x10" + std::string(16, 'u'), "\x01x"},
             {"empty password", "\x03" "Bob", std::string(1, '\0')},
             {"password of 13", "\x03" "Bob", "\x0D" + std::string(13, 'p')}};
  for (const Bad& b : bad) {
    EXPECT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>(b.id.data()), kLast,
                                  reinterpret_cast<const unsigned char*>(b.password.data()), true, nullptr),
              1050)
        << b.what;
  }
  const unsigned char bob[] = "\x03" "Bob";
  EXPECT_EQ(FindDirectoryUser(bob, &found), 1003) << "a refused user leaves nothing behind";
}

TEST_F(DirectoryUsers, UsersSurviveARestartAndTheRebuildOfADamagedDirectory) {
  CR made;
  ASSERT_EQ(CreateDirectoryUser(kAnn, kLast, kSecret, true, &made), 0);
  Restart(true);
  CR found;
  ASSERT_EQ(FindDirectoryUser(kAnn, &found), 0);
  EXPECT_EQ(found.cid(), made.cid());

  Restart(false);
  ASSERT_TRUE(env_.Write("OrgDir/NameIdx/Index", "broken"));
  env_.console().Clear();
  ASSERT_THAT(StartPostOffice(), IsOk());
  ASSERT_EQ(OpenServerDirectory(), 0);
  EXPECT_TRUE(env_.console().Contains("QV: Directory rebuild needed."));
  ASSERT_EQ(FindDirectoryUser(kAnn, &found), 0) << "the rebuild keeps the records";
  EXPECT_EQ(found.cid(), made.cid());
  EXPECT_EQ(found.dirId(), made.dirId());
}

TEST_F(DirectoryUsers, TheTrashCollectionWalksEveryUserOnce) {
  std::vector<CR> made(4);
  const char* ids[] = {"\x03" "Dee", "\x03" "Ann", "\x02" "Cy", "\x03" "Bob"};
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(CreateDirectoryUser(reinterpret_cast<const unsigned char*>(ids[i]), kLast, kSecret, false, &made[i]), 0);
  InstallServerHooks();

  auto name = [](const TrashUser& u) { return std::string(reinterpret_cast<const char*>(u.name + 1), u.name[0]); };
  TrashUser u{};
  std::vector<std::string> seen;
  uint32_t index = 0;
  for (; DirectoryUserAt(index, &u) == 0; ++index) seen.push_back(name(u));
  EXPECT_THAT(seen, ::testing::ElementsAre("Dee", "Ann", "Cy", "Bob")) << "in the order the client ids were given";
  EXPECT_EQ(DirectoryUserAt(index, &u), 1) << "past the end stays past the end";

  // An entry removed between two steps is not handed out from the page read before.
  ASSERT_EQ(DirectoryUserAt(0, &u), 0);
  ASSERT_EQ(ODDeleteCR(made[1].cid(), made[1].userId()), 0);
  ASSERT_EQ(DirectoryUserAt(1, &u), 0);
  EXPECT_EQ(name(u), "Cy");
  EXPECT_EQ(u.clientId, made[2].cid());
  EXPECT_EQ(u.dirId, static_cast<int32_t>(made[2].dirId()));
  ASSERT_EQ(DirectoryUserAt(0, &u), 0) << "index 0 starts over";
  EXPECT_EQ(name(u), "Dee");

  TrashStats stats{};
  ASSERT_EQ(TrashCollection(false, false, 0, 0, nullptr, &stats), 0);
  EXPECT_EQ(stats.regularUsers, 3u);
  EXPECT_EQ(stats.usersAudited, 3u);
  RemoveServerHooks();
}

}  // namespace
