// The application session's tests: the list and window layers up, the application's
// services installed, and a session logged in against the test responder.
#pragma once

#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/documents.h"
#include "client/app/objfactory.h"
#include "client/forms/formclasses.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"

class AppSessionFixture : public vell::testing::SessionTest {
 protected:
  // Each test's own services, installed for the whole test.
  void SetUpApp(CAppServices* services) {
    SessionTest::SetUp();
    listtest::SetUpLists();  // folder windows open on the window layer
    SetAppServices(services);
  }
  void TearDown() override {
    SessionTest::TearDown();
    SetAppServices(nullptr);
    ClearCurrentSession();
  }
  // A session logged in through the responder; `drive` runs while the client waits.
  CAppSession* LoggedInApp(void (*drive)() = &vell::testing::DriveResponder) {
    auto* s = new CAppSession;  // the session layer owns it
    EXPECT_EQ(s->SetClientInfo(5623, 1252, 0, drive, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
    s->Connect(0);
    EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
    return s;
  }
};

// Form and message documents open as windows over the logged-in session.
class DocumentFixture : public AppSessionFixture {
 protected:
  void SetUp() override {
    SetUpApp(&services);
    RegisterFormClasses();
    RegisterMessageDocuments();
  }
  void TearDown() override {
    AppSessionFixture::TearDown();
    SetObjectWindowMaker(ObjWindowClass::kFormDoc, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kMessageDoc, nullptr);
  }
  // Waits inside the client (name look-ups) drive the responder and the session's pump.
  static void DriveAndPump() {
    vell::testing::DriveResponder();
    (void)IdleSessions(kIdleConnect | kIdlePump);
  }
  CAppSession* LoggedInApp() { return AppSessionFixture::LoggedInApp(&DriveAndPump); }
  // The desktop's open, sent at the login, is refused so that later replies match in order.
  void RefuseDesktopOpen(CAppSession* s) {
    ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; }));
    std::vector<uint8_t> refused(kQVPRecordSize, 0);
    (void)QVPSet16(refused.data(), 0, 1068);
    responder.Queue(kQVPOpenListItem, refused);
    ASSERT_TRUE(Pump([&] { return s->LastPendingReply() == nullptr; }));
  }
  CAppServices services;
};
