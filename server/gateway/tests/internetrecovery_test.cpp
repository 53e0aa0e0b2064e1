// Mail the Internet gateway's service had not taken when the server stopped: while the server
// starts, its account's mailbox counts as unread again, so the service is offered it anew.
#include <gtest/gtest.h>

#include <string>

#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/internet.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/volumes/voltable.h"
#include "server/store/profiles/userprofile.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

const vell::testing::CaseStateReset kReset([] { ResetGatewayState(); });

constexpr int16_t kMailVolume = 1;
constexpr uint32_t kMailbox = 4321;

class InternetRecovery : public gatewaytest::GatewayDirectoryTest {
 protected:
  void SetUp() override {
    GatewayDirectoryTest::SetUp();
    // Volume 1 of the volume table is the fixture's post office.
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
    ASSERT_EQ(Install("Internet", "inet", true), 0);
    // The account's folder holds its profile, which names its mailbox; the mailbox is read up
    // to item 50.
    account_ = env_.MakeFolder("NET");
    GatewayRec* g = GatewayAt(FindGatewayByName("Internet"));
    ASSERT_NE(g, nullptr);
    g->entry.setVolume(kMailVolume);
    g->entry.setDirId(account_);
    UserProfile profile;
    profile.setMailbox(kMailVolume, kMailbox);
    ASSERT_EQ(UserProfileIO(kMailVolume, account_, false, &profile, nullptr, kUserProfileSize), 0);
    UserProfileRef* ref = nullptr;
    ASSERT_EQ(GetUserProfile(kMailVolume, account_, &ref), 0);
    ASSERT_EQ(ResetFolderUnread(ref, kMailVolume, kMailbox, 50), 0);
    ASSERT_EQ(SaveUserProfile(ref), 0);
    ASSERT_EQ(ReleaseUserProfile(&ref), 0);
  }
  void TearDown() override {
    ServerVoltab().entries.clear();
    GatewayDirectoryTest::TearDown();
  }
  uint32_t MailboxBase() const {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(kMailVolume, account_, &ref), 0);
    const uint32_t base = UnreadFolderBase(ref, kMailVolume, kMailbox);
    EXPECT_EQ(ReleaseUserProfile(&ref), 0);
    return base;
  }
  uint32_t account_ = 0;
};

TEST_F(InternetRecovery, OnlyAStartingServerOffersTheMailboxAgain) {
  SetGatewayStartupPhase(false);
  RecoverInternetMail();
  EXPECT_EQ(MailboxBase(), 50u) << "a server already running leaves it";
  SetGatewayStartupPhase(true);
  RecoverInternetMail();
  EXPECT_EQ(MailboxBase(), 0u);
  SetGatewayStartupPhase(false);

  // Without an Internet gateway there is nothing to recover.
  vell::testing::ConsoleCapture console;
  RemoveGateway("Internet");
  RecoverInternetMail();
  EXPECT_TRUE(console.Contains("Warning: No Internet Account defined")) << console.Text();
}

}  // namespace
