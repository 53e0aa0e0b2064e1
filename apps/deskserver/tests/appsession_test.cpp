// The client application's session (CAppSession, client/app) against deskserver started as
// a process: the login opens the desktop (its listing fills the list's rows), the mailbox
// opens into a folder window object with the mailbox's id and type and its listing, and
// closing that object sends request 12, which the server answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apps/deskserver/tests/session_over_tcp.h"
#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/serverobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;
using vell::testing::Until;

class RecordingServices : public CAppServices {
 public:
  void SessionLoginResult(CAppSession*, int32_t code) override { results.push_back(code); }
  std::vector<int32_t> results;
};

// The session's server-object window of `type`, or null.
CServerObjWindow* WindowOfType(CAppSession* s, int32_t type) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
    CServerObjWindow* w = s->FindObjectWindow(o->objectId);
    if (w == o && w->objectType == type) return w;
  }
  return nullptr;
}

class AppSessionOverTcp : public vell::testing::SessionOverTcp {
 protected:
  void SetUp() override {
    SessionOverTcp::SetUp();
    Start();
    SetAppServices(&services_);
    listtest::SetUpLists();  // folder windows open on the window layer
  }
  void TearDown() override {
    SessionOverTcp::TearDown();
    SetAppServices(nullptr);
    ClearCurrentSession();
  }

  RecordingServices services_;
};

TEST_F(AppSessionOverTcp, LogsInOpensTheDesktopAndTheMailboxAndClosesTheMailbox) {
  auto* s = Connect<CAppSession>(vell::testing::kAdmin, vell::testing::kPassword, 5623);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn && !services_.results.empty(); }));
  EXPECT_EQ(services_.results.front(), 0);
  EXPECT_TRUE(s->IsAdministrator());

  // The login opened the desktop (type 0) through the object factory.
  ASSERT_TRUE(Pump([&] { return WindowOfType(s, 0) != nullptr; }));
  auto* desktop = static_cast<CFolderObjWindow*>(WindowOfType(s, 0));
  EXPECT_GT(desktop->objectId, 0);
  ASSERT_NE(desktop->window(), nullptr);
  // The desktop's listing reaches the list's rows: the administrator's desktop holds items.
  ASSERT_TRUE(Pump([&] {
    return desktop->list() != nullptr && desktop->list()->loading == 0 && desktop->recordsListed > 0;
  }));
  EXPECT_EQ(desktop->list()->recordsDropped, 0);
  EXPECT_GT(desktop->list()->source()->slotCount(), 0);

  ASSERT_EQ(s->OpenStandardFolder(kFolderMailbox).code(), 0);
  ASSERT_TRUE(Pump([&] { return WindowOfType(s, 24) != nullptr; }));
  auto* mailbox = static_cast<CFolderObjWindow*>(WindowOfType(s, 24));
  EXPECT_GT(mailbox->objectId, 0);
  EXPECT_NE(mailbox->objectId, desktop->objectId);
  EXPECT_EQ(s->FindObjectWindow(mailbox->objectId), mailbox);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&mailbox->objectInfo)[kObjInfoType], 24);
  ASSERT_NE(mailbox->list(), nullptr);
  ASSERT_NE(mailbox->window(), nullptr);
  EXPECT_EQ(mailbox->GetDocWindow(), mailbox->window());
  EXPECT_EQ(mailbox->list()->objectType, 24);
  // The listing ends with the end-of-data record.
  ASSERT_TRUE(Pump([&] { return mailbox->recordsListed > 0 && mailbox->list()->loading == 0; }));

  // Closing the object sends request 12; the server's answer leaves the session logged in
  // and a second open of the mailbox gets a new window.
  const int16_t closedId = mailbox->objectId;
  delete mailbox;
  EXPECT_EQ(s->FindObjectWindow(closedId), nullptr);
  EXPECT_TRUE(Pump([&] { return WindowOfType(s, 24) == nullptr; }));
  ASSERT_EQ(s->OpenStandardFolder(kFolderMailbox).code(), 0);
  ASSERT_TRUE(Pump([&] { return WindowOfType(s, 24) != nullptr; }));
  EXPECT_EQ(s->GetState(), kSessionLoggedIn);
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
}

}  // namespace
