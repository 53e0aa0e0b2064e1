// The client application's session (CAppSession, client/app) against deskserver started as
// a process: the login opens the desktop, the mailbox opens into a folder window object with
// the mailbox's id and type and its listing, and closing that object sends request 12,
// which the server answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "apps/deskserver/tests/process_fixture.h"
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

class AppSessionOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = vell::testing::FreePort();
    ASSERT_NE(port_, 0);
    server_ = std::make_unique<vell::testing::Server>(
        data_.path(), out_.path() + "/out",
        std::vector<std::string>{"--port", std::to_string(port_), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server_->WaitListening()) << server_->Errors();
    ASSERT_EQ(InitSessions(10).code(), 0);
    ASSERT_TRUE(client_.WriteFile("QVP/Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(port_) + "\r"));
    SetAppServices(&services_);
    listtest::SetUpLists();  // folder windows open on the window layer
  }
  void TearDown() override {
    (void)ShutdownSessions();
    SetAppServices(nullptr);
    ClearCurrentSession();
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }
  bool Pump(const std::function<bool()>& done) {
    return Until([&] {
      (void)IdleSessions(kIdleConnect | kIdlePump);
      return done();
    });
  }

  TempDataFolder data_;
  TempDataFolder out_;
  TempDataFolder client_;
  uint16_t port_ = 0;
  std::unique_ptr<vell::testing::Server> server_;
  RecordingServices services_;
};

TEST_F(AppSessionOverTcp, LogsInOpensTheDesktopAndTheMailboxAndClosesTheMailbox) {
  auto* s = new CAppSession;  // the session layer owns it
  ASSERT_EQ(s->SetClientInfo(5623, 1252, 0, nullptr, nullptr).code(), 0);
  ASSERT_EQ(s->SetConnectionDocument("CONNVIA = \"Server\"\rUSERID = \"" + std::string(vell::testing::kAdmin) +
                                     "\"\rPASSWORD = \"" + vell::testing::kPassword + "\"\r")
                .code(),
            0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn && !services_.results.empty(); }));
  EXPECT_EQ(services_.results.front(), 0);
  EXPECT_TRUE(s->IsAdministrator());

  // The login opened the desktop (type 0) through the object factory.
  ASSERT_TRUE(Pump([&] { return WindowOfType(s, 0) != nullptr; }));
  auto* desktop = static_cast<CFolderObjWindow*>(WindowOfType(s, 0));
  EXPECT_GT(desktop->objectId, 0);
  ASSERT_NE(desktop->window(), nullptr);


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
