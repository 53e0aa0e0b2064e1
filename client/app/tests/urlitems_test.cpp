// URL items against the test responder: CQVGetURL reads field 8012 into a buffer or a
// handle (or answers why not), a follower hands the address on only after asking and only
// for the schemes a browser or mailer takes, and a stored address keeps no password.
#include "client/app/urlitems.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/itemcommands.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/graphics/openurl.h"
#include "platform/launch.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "runtime/klmemory.h"
#include "testing/console_capture.h"
#include "testing/ui_dialogs.h"

namespace {

class URLItemTest : public AppSessionFixture {
 protected:
  void SetUp() override { SetUpApp(&services); }
  // The fetch waits inside the client: the responder and the session's pump run meanwhile.
  static void DriveAndPump() {
    vell::testing::DriveResponder();
    (void)IdleSessions(kIdleConnect | kIdlePump);
  }
  CAppSession* LoggedInApp() {
    // The desktop the login opens is in before the tests open their items.
    responder.desktopObjectId = 99;
    CAppSession* s = AppSessionFixture::LoggedInApp(&DriveAndPump);
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(99) != nullptr; }));
    return s;
  }
  // The next object the responder opens is a URL item holding `address` (NUL included).
  void NextOpenHolds(const std::string& address) {
    responder.objectType = 17;
    std::vector<uint8_t> bytes(address.begin(), address.end());
    bytes.push_back(0);
    vell::testing::RecordStreamBuilder b;
    b.Text(8010, "Bookmark").Short(kFieldURL, kFieldURLType, bytes);
    responder.dataAfterOpen = vell::testing::StreamChunks(0, b.bytes(), 60);
  }
  CAppServices services;
};

TEST_F(URLItemTest, TheAddressArrivesIntoABufferOrAHandleAndATooSmallBufferLeaves6001) {
  CAppSession* s = LoggedInApp();
  const std::string address = "http://example.com/a/b";
  NextOpenHolds(address);
  const int32_t windows = s->windowCount;
  {
    CQVGetURL get(s, 40, 3);
    EXPECT_EQ(s->windowCount, windows) << "a fetch is none of the user's windows";
    char buffer[64] = {};
    ASSERT_EQ(get.FetchIntoBuffer(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, address.c_str());
    const auto* open = responder.Last(kQVPOpenObject);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 40);
    EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 3);
  }
  {
    CQVGetURL get(s, 40, 3);
    char small[8] = {};
    EXPECT_EQ(get.FetchIntoBuffer(small, sizeof small), kErrNoURL);
    EXPECT_EQ(small[0], 0) << "nothing is written that does not fit";
  }
  {
    CQVGetURL get(s, 40, 3);
    KLHandle h = KLNewHandle(0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(get.FetchIntoHandle(h), 0);
    EXPECT_EQ(KLGetHandleSize(h), address.size() + 1);
    KLDispose(&h);
  }
  // An item without an address, and an open the server refuses.
  responder.dataAfterOpen = vell::testing::StreamChunks(0, vell::testing::RecordStreamBuilder().Text(8010, "x").bytes(), 60);
  {
    CQVGetURL get(s, 40, 4);
    char buffer[64] = {};
    EXPECT_EQ(get.FetchIntoBuffer(buffer, sizeof buffer), kErrNoURL);
  }
  responder.answerRequests = false;
  std::vector<uint8_t> refused(kQVPRecordSize, 0);
  (void)QVPSet16(refused.data(), QVPReply::kResult, 1062);
  responder.Queue(kQVPOpenObject, refused);
  {
    CQVGetURL get(s, 40, 5);
    char buffer[64] = {};
    EXPECT_EQ(get.FetchIntoBuffer(buffer, sizeof buffer), 1062);
  }
  EXPECT_EQ(s->windowCount, windows) << "the fetches leave the session's count as it was";
}

TEST_F(URLItemTest, OpeningAURLItemAsksBeforeHandingItsAddressOnAndRefusesOtherSchemes) {
  CAppSession* s = LoggedInApp();
  vell::testing::ConsoleCapture console;
  MLItem item;
  InitMLItem(&item);
  item.containerRef = 41;
  item.index = 2;
  item.info.kind = 17;
  item.info.flagsB = static_cast<uint8_t>(kItemIsURL >> 8);
  NextOpenHolds("https://example.com/page");
  {
    vell::testing::DialogScript script;  // the question is declined
    const size_t opens = responder.received().size();
    EXPECT_EQ(PrintItem(item, s, nullptr, true, nullptr, 0), kItemOpened);
    ASSERT_TRUE(Pump([&] { return !script.Log().empty(); }));
    EXPECT_NE(script.Log().front().text.find("https://example.com/page"), std::string::npos);
    EXPECT_GT(responder.received().size(), opens);
    ASSERT_TRUE(Pump([&] { return s->FindObjectWindow(responder.nextObjectId - 1) == nullptr; }))
        << "the follower goes once it has the address";
  }
  EXPECT_EQ(console.Text().find("KLOpenURL"), std::string::npos) << "nothing is opened without a yes";
  // Another scheme is never handed on and nobody is asked.
  for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "https://x.example/\r\nEvil"}) {
    vell::testing::DialogScript script;
    EXPECT_EQ(OpenURLAfterAsking(other, true), kErrURLRefused) << other;
    EXPECT_TRUE(script.Log().empty()) << other;
  }
  EXPECT_EQ(OpenURLAfterAsking("qvp://@Harbour/Mail", false), kErrURLRefused);
  EXPECT_EQ(OpenURLAfterAsking(std::string(1020, 'x').insert(0, "http://"), true), kErrURLRefused);
}

// A yes hands the whole address to the opener; neither the question nor the log shows its
// password.
TEST_F(URLItemTest, TheQuestionAndTheLogLeaveOutTheAddresssPassword) {
  vell::platform::SetLaunchCapture(true);
  vell::testing::ConsoleCapture console;
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    EXPECT_EQ(OpenURLAfterAsking("https://ann:secret@example.com/page", false), 0);
    ASSERT_EQ(script.Log().size(), 1u);
    EXPECT_NE(script.Log().front().text.find("https://ann@example.com/page"), std::string::npos);
    EXPECT_EQ(script.Log().front().text.find("secret"), std::string::npos);
  }
  const auto launched = vell::platform::TakeLaunches();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].target, "https://ann:secret@example.com/page");
  EXPECT_NE(console.Text().find("KLOpenURL, 32bit registry: https://ann@example.com/page"), std::string::npos)
      << console.Text();
  EXPECT_EQ(console.Text().find("secret"), std::string::npos);
  vell::platform::SetLaunchCapture(false);
}

TEST(URLItemText, AStoredAddressKeepsNoPassword) {
  EXPECT_EQ(StorableURL("qvp://ann:secret@Harbour,#12/Mail/Inbox"), "qvp://ann@Harbour,#12/Mail/Inbox");
  EXPECT_EQ(StorableURL("qvp://:secret@Harbour/Mail"), "qvp://@Harbour/Mail");
  EXPECT_EQ(StorableURL("qvp://@Harbour/Mail"), "qvp://@Harbour/Mail");
  EXPECT_EQ(StorableURL("http://user:pw@example.com/"), "http://user@example.com/");
  EXPECT_EQ(StorableURL("http://example.com/a@b:c"), "http://example.com/a@b:c");
  EXPECT_EQ(StorableURL("mailto:ann@example.com"), "mailto:ann@example.com");
  EXPECT_EQ(StorableURL(std::string(1024, 'x')), "");
}

TEST(URLItemText, ABookmarkOfAFolderPathNamesTheFolder) {
  EXPECT_EQ(FolderPathBookmark("qvp://@Harbour/Mail/Projects/"), "qvp://@Harbour/Mail/Projects");
  EXPECT_EQ(FolderPathBookmark("qvp://@Harbour/Mail/Projects"), "qvp://@Harbour/Mail/Projects");
  EXPECT_EQ(FolderPathBookmark("qvp://@Harbour/Mail/%236"), "qvp://@Harbour/Mail/%236");
  EXPECT_EQ(FolderPathBookmark("qvp://@Harbour/"), "qvp://@Harbour/") << "a bare site keeps its slash";
  EXPECT_EQ(FolderPathBookmark("http://example.com/docs/"), "http://example.com/docs/");
  EXPECT_EQ(FolderPathBookmark("/"), "/");
}

}  // namespace
