// The connection setup object: with session preferences the login waits for it to fill them
// (the desktop opens only after its data has ended); its lists are kept; a setup the server
// refuses lets the login go on; an object opened for editing hands its preferences to the
// session; changed server preferences go back as field updates of their kind; the preferences
// window shows the server's values and lists and sends what the user changes.
#include "client/app/connprefs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/prefsform.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/choicefield.h"
#include "client/forms/form.h"
#include "client/windows/prefsbinding.h"
#include "client/objects/globalprefs.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"

namespace {

using vell::testing::ResponderMessage;

class ConnPrefsTest : public DocumentFixture {
 protected:
  // A session with session preferences, logging in.
  CAppSession* LoggingInWithPrefs() {
    auto* s = new CAppSession;  // the session layer owns it
    s->sessionPrefs = new CGlobalPrefs;
    EXPECT_EQ(s->SetClientInfo(5623, 1252, 0, &DriveAndPump, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
    s->Connect(0);
    return s;
  }
  // The server's users fill list 9 and its value of 1100 stands in the box.
  static void ExpectServersValues(CForm* form) {
    unsigned char name[256] = {};
    ASSERT_TRUE(form->GetBoxPString(form->GetBoxPtr(9, 1, 1), name, 255));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Bob Quay");
    int32_t value = -1;
    ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(1100, 0, 1), &value));
    EXPECT_EQ(value, 5);
  }
  // The setup object's data: a text preference 7001, a number 1100, a user list of two names.
  void SetupData() {
    vell::testing::RecordStreamBuilder b;
    b.Text(7001, "Ann");
    b.Short(1100, kKindShort, {0, 5});
    std::vector<std::vector<uint8_t>> data = vell::testing::StreamChunks(0, b.bytes(), 200, kDataForm, false);
    std::vector<uint8_t> users(kQVPRecordSize, 0);
    (void)QVPSet16(users.data(), QVPObjectData::kDataType, 4);
    (void)QVPSet16(users.data(), QVPObjectData::kLength, 2);
    size_t at = QVPObjectData::kBytes;
    for (auto [id, name] : {std::pair<uint16_t, std::string>{11, "Ann Harbour"}, {12, "Bob Quay"}}) {
      (void)QVPSet16(users.data(), static_cast<int32_t>(at), id);
      users[at + 2] = static_cast<uint8_t>(name.size());
      std::copy(name.begin(), name.end(), users.begin() + static_cast<long>(at) + 3);
      at += 3 + name.size();
    }
    data.push_back(users);
    std::vector<uint8_t> end(kQVPRecordSize, 0);
    (void)QVPSet16(end.data(), QVPObjectData::kDataType, kDataEOF);
    data.push_back(end);
    responder.dataAfterOpen = data;
  }
};

TEST_F(ConnPrefsTest, TheLoginWaitsForTheSetupToFillTheSessionPreferences) {
  responder.objectType = 6;
  SetupData();
  CAppSession* s = LoggingInWithPrefs();
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; })) << "the desktop opens at last";
  // The setup's open went first: object 6, index -1.
  const ResponderMessage* open = responder.Last(kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 6);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 0xFFFF);
  size_t openAt = 0, desktopAt = 0;
  for (size_t i = 0; i < responder.received().size(); ++i) {
    if (responder.received()[i].code == kQVPOpenObject && openAt == 0) openAt = i;
    if (responder.received()[i].code == kQVPOpenListItem) desktopAt = i;
  }
  EXPECT_LT(openAt, desktopAt);
  EXPECT_EQ(s->prefsAtLogin, 0);
  int32_t number = 0;
  ASSERT_TRUE(s->sessionPrefs->GetLong(1100, 0, &number));
  EXPECT_EQ(number, 5);
  char text[64] = {};
  int32_t n = sizeof text;
  ASSERT_TRUE(s->sessionPrefs->GetString(7001, 0, text, &n));
  EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "Ann");
}

// A session made while the program has its preferences starts with a copy of them, so its
// login fetches the user's preferences from the server before the desktop opens.
TEST_F(ConnPrefsTest, ASessionStartsWithACopyOfTheProgramsPreferencesAndFetchesTheSetup) {
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  ASSERT_EQ(GetGlobalPrefs()->SetLong(10103, 0, 0), 1);
  responder.objectType = 6;
  SetupData();
  auto* s = new CAppSession;  // the session layer owns it
  ASSERT_NE(s->sessionPrefs, nullptr);
  EXPECT_NE(s->sessionPrefs, GetGlobalPrefs());
  int32_t keep = -1;
  ASSERT_TRUE(s->sessionPrefs->GetLong(10103, 0, &keep));
  EXPECT_EQ(keep, 0);
  EXPECT_EQ(s->SetClientInfo(5623, 1252, 0, &DriveAndPump, nullptr).code(), 0);
  EXPECT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; }));
  const ResponderMessage* open = responder.Last(kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 6);
  int32_t number = 0;
  ASSERT_TRUE(s->sessionPrefs->GetLong(1100, 0, &number));
  EXPECT_EQ(number, 5);
  DeleteGlobalPrefs();
}

TEST_F(ConnPrefsTest, ARefusedSetupLetsTheLoginGoOn) {
  responder.answerRequests = false;
  CAppSession* s = LoggingInWithPrefs();
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenObject) != nullptr; }));
  std::vector<uint8_t> refused(kQVPRecordSize, 0);
  (void)QVPSet16(refused.data(), QVPReply::kResult, 1017);
  responder.Queue(kQVPOpenObject, refused);
  responder.answerRequests = true;  // the logout at the end is answered
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; }));
  EXPECT_EQ(s->prefsAtLogin, 0);
}

TEST_F(ConnPrefsTest, AnEditedSetupHandsItsPreferencesAndListsToTheSessionAndSendsChanges) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  responder.objectType = 6;
  responder.nextObjectId = 330;
  SetupData();
  ASSERT_TRUE(s->EditConnectionSetup().ok());
  ASSERT_TRUE(Pump([&] { return s->keptSetup != nullptr && s->sessionPrefs != nullptr; }));
  CConnPrefsServObj* setup = s->keptSetup;
  ASSERT_EQ(setup->userList.size(), 2u);
  EXPECT_EQ(setup->userList[1].id, 12);
  EXPECT_EQ(setup->userList[1].name, "Bob Quay");
  int32_t number = 0;
  ASSERT_TRUE(s->sessionPrefs->GetLong(1100, 0, &number));
  EXPECT_EQ(number, 5);
  // A 32-bit preference 1102 goes as kind 6, another as kind 14; a text as kind 0.
  const struct {
    int32_t id, type;
    uint16_t kind;
  } cases[] = {{1102, 3, kKindShort6}, {3000, 3, kKindLong}, {2500, 13, kKindText}, {1500, 2, kKindShort}};
  for (const auto& c : cases) {
    const int32_t value = c.kind == kKindLong ? 100000 : 77;  // a long that fits 16 bits goes as kind 7
    const char* text = "Hi";
    const bool isText = c.type == 13;
    ASSERT_TRUE(setup->OnPrefChanged(c.id, 0, c.type, isText ? static_cast<const void*>(text) : &value,
                                     isText ? 2 : (c.type == 2 ? 2 : 4))
                    .ok());
    ASSERT_TRUE(Pump([&] {
      const ResponderMessage* m = responder.Last(kQVPUpdateField);
      return m != nullptr && m->Word(QVPUpdateRequest::kFieldId) == c.id;
    })) << c.id;
    const ResponderMessage* m = responder.Last(kQVPUpdateField);
    EXPECT_EQ(m->Word(QVPUpdateRequest::kObject), 330);
    EXPECT_EQ(m->record[QVPUpdateRequest::kKind] << 8 | m->record[QVPUpdateRequest::kKind + 1], c.kind) << c.id;
  }
  const size_t sent = responder.received().size();
  EXPECT_TRUE(setup->OnPrefChanged(999, 0, 3, &sent, 4).ok());
  EXPECT_EQ(responder.received().size(), sent) << "ids below 1000 are not sent";
}

TEST_F(ConnPrefsTest, ThePreferencesWindowShowsTheServersValuesAndListsAndSendsWhatTheUserChanges) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  // Made after the login: a session made with the program's preferences fetches the setup
  // at its login (tested above).
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  ASSERT_NE(GetGlobalPrefs(), nullptr);
  responder.objectType = 6;
  responder.nextObjectId = 331;
  SetupData();
  ASSERT_TRUE(s->EditConnectionSetup().ok());
  ASSERT_TRUE(Pump([&] { return s->keptSetup != nullptr && s->sessionPrefs != nullptr; }));
  CConnPrefsServObj* setup = s->keptSetup;

  auto* window = new CPrefsForm(setup);
  ASSERT_EQ(window->Open(0).code(), 0);
  CForm* form = window->form;
  ASSERT_NE(form, nullptr);
  ExpectServersValues(form);
  // The boxes on the pages take what the user clicks and types.
  for (int32_t id : {1101, 1109, 10101, 10102}) {
    CBox* box = form->GetBoxPtr(id, 0, 1);
    ASSERT_NE(box, nullptr) << id;
    EXPECT_TRUE(box->IsEditable()) << id;
  }
  // The Mail page with the list, as the user sees it.
  form->SelectTab(1000, 1);
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, std::string(base != nullptr ? base : "/tmp") + "/prefs-form.png"));

  // The user switches 1101 on and a program preference: Apply sends the first to the server,
  // which keeps it (no delete of the form data follows); the second goes into the program's
  // preferences only.
  ASSERT_TRUE(form->SetBoxLong(form->GetBoxPtr(1101, 0, 1), 1));
  ASSERT_TRUE(form->SetBoxLong(form->GetBoxPtr(10104, 0, 1), 120));
  const size_t before = responder.received().size();
  EXPECT_EQ(window->DoCommand(99), 1);
  ASSERT_TRUE(Pump([&] {
    for (size_t i = before; i < responder.received().size(); ++i) {
      const ResponderMessage& m = responder.received()[i];
      if (m.code == kQVPUpdateField && m.Word(QVPUpdateRequest::kFieldId) == 1101) return true;
    }
    return false;
  }));
  bool sent1101 = false, sent10104 = false;
  for (size_t i = before; i < responder.received().size(); ++i) {
    const ResponderMessage& m = responder.received()[i];
    if (m.code != kQVPUpdateField) continue;
    EXPECT_EQ(m.Word(QVPUpdateRequest::kObject), 331);
    sent1101 = sent1101 || m.Word(QVPUpdateRequest::kFieldId) == 1101;
    sent10104 = sent10104 || m.Word(QVPUpdateRequest::kFieldId) == 10104;
  }
  EXPECT_TRUE(sent1101);
  EXPECT_FALSE(sent10104);
  EXPECT_EQ(responder.Last(11), nullptr);
  int32_t value = -1;
  ASSERT_TRUE(GetGlobalPrefs()->GetLong(10104, 0, &value));
  EXPECT_EQ(value, 120);

  // The window closes the setup object with it.
  CPropertyRoot::Dispose(window);
  ASSERT_TRUE(Pump([&] {
    const ResponderMessage* close = responder.Last(kQVPCloseObject);
    return close != nullptr && close->Word(0) == 331;
  }));
  EXPECT_EQ(s->keptSetup, nullptr);
  DeleteGlobalPrefs();
}

TEST_F(ConnPrefsTest, WithoutASetupThePreferencesWindowShowsTheProgramsPagesOnly) {
  ASSERT_TRUE(folder.WriteFile("Download/kept", ""));
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  CPrefsForm* window = OpenPrefsWindow(0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(OpenPrefsWindow(0), window) << "one window, brought forward";
  CForm* form = window->form;
  // The download folder and the start URL are filled in; the users list is gone.
  unsigned char text[256] = {};
  ASSERT_TRUE(form->GetBoxPString(form->GetBoxPtr(10102, 0, 1), text, 255));
  EXPECT_NE(std::string(reinterpret_cast<char*>(text + 1), text[0]).find("Download"), std::string::npos);
  EXPECT_TRUE(form->GetBoxPtr(9, 0, 1) == nullptr || (form->GetBoxPtr(9, 0, 1)->Attrs & kBoxInactive) != 0);
  CPropertyRoot::Dispose(window);
  DeleteGlobalPrefs();
}

// The session's setup edited from a window (command 149): the preferences window opens at
// once with the server's pages and fills when the setup's data arrives; the Default command
// shows the template in the mode the setup allows and leaves the window changed; the settings
// choice lists the documents of "Settings"; a setup the server refuses leaves the program's
// pages only.
TEST_F(ConnPrefsTest, AnEditedSetupOpensItsWindowAtOnceAndFillsItWhenTheDataArrives) {
  ASSERT_TRUE(folder.WriteFile("Settings/Home Office.qv", ""));
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(CreateGlobalPrefs().code(), 0);
  InstallPrefsFormOpener();
  responder.objectType = 6;
  responder.nextObjectId = 332;
  SetupData();
  responder.answerRequests = false;  // the setup's data comes later
  ASSERT_TRUE(s->EditConnectionSetup().ok());
  CConnPrefsServObj* setup = s->keptSetup;
  ASSERT_NE(setup, nullptr);
  CPrefsForm* window = SessionPrefsWindow(s);
  ASSERT_NE(window, nullptr) << "the window opens before the data";
  CForm* form = window->form;
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->GetBoxPtr(9, 1, 1), nullptr) << "no users yet";
  EXPECT_NE(form->GetStateFlag(), 0) << "an opened window counts as changed";
  CBox* settings = form->GetBoxPtr(10100, 0, 1);
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(settings->IsKindOf(kClassIdFieldWithChoices));
  const KLHandle choices = static_cast<CFieldWithChoices*>(settings)->GetChoicesHandle();
  ASSERT_NE(choices, 0u);
  {
    KLHandleLock lock(choices);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock.bytes()), lock.size()), "Home Office.qv;");
  }

  responder.answerRequests = true;
  ASSERT_TRUE(Pump([&] { return !setup->loading; }));
  ExpectServersValues(form);
  EXPECT_EQ(SessionPrefsWindow(s), window);

  // Default: the template's values, still to be stored. A setup with the administrator's
  // access bit stays editable (it allows more, never less), and the boxes kept for the
  // extended preferences become editable.
  setup->attributes |= 1 << 18;
  form->ClearStateFlag();
  EXPECT_EQ(window->DoCommand(105), 1);
  form = window->form;
  EXPECT_EQ(form->GetRefCon(), 1);
  EXPECT_NE(form->GetStateFlag(), 0);
  CPropertyRoot::Dispose(window);
  ASSERT_TRUE(Pump([&] { return s->keptSetup == nullptr; }));

  // A refused setup: the window keeps the program's pages.
  responder.answerRequests = false;
  ASSERT_TRUE(s->EditConnectionSetup().ok());
  window = SessionPrefsWindow(s);
  ASSERT_NE(window, nullptr);
  std::vector<uint8_t> refused(kQVPRecordSize, 0);
  (void)QVPSet16(refused.data(), QVPReply::kResult, 1017);
  responder.Queue(kQVPOpenObject, refused);
  responder.answerRequests = true;
  ASSERT_TRUE(Pump([&] { return window->setup == nullptr; }));
  CPropertyRoot::Dispose(window);
  SetPrefsFormOpener(nullptr);
  DeleteGlobalPrefs();
}

}  // namespace
