// The client session over 127.0.0.1 against the test responder: the login opens the
// desktop, the object factory makes a window for each object the server opens, windows
// take their open reply, titles and the server's questions, and closing one sends
// request 12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/app/objfactory.h"
#include "client/app/qvpurl.h"
#include "client/lists/mlitem.h"
#include "client/lists/tests/item_record.h"
#include "protocol/qvp_catalog.h"
#include "client/app/serverobjwindow.h"
#include "client/app/serverprefs.h"
#include "client/app/urlitems.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/formclasses.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/globalprefs.h"
#include "platform/launch.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "client/app/rezretriever.h"
#include "testing/console_capture.h"
#include "testing/ui_dialogs.h"

namespace {


class RecordingServices : public CAppServices {
 public:
  void SessionLoginResult(CAppSession*, int32_t code) override { results.push_back(code); }
  void ObjectWindowClosed(CAppSession*) override { ++closed; }
  std::vector<int32_t> results;
  int closed = 0;
};

class AppSessionTest : public AppSessionFixture {
 protected:
  void SetUp() override { SetUpApp(&services); }
  // An unsolicited open (event 60) of `type` with `formId`: the window the factory made.
  CServerObjWindow* Opened(CAppSession* s, uint8_t type, int16_t id) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(r.data(), QVPOpenReply::kRights, 0x20000);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(id) != nullptr; }));
    return s->FindObjectWindow(id);
  }
  // A logged-in session whose desktop open, sent at the login, was refused (quietly, 1068),
  // so that later replies match in order; null when that did not happen.
  CAppSession* LoggedInWithoutDesktop() {
    CAppSession* s = LoggedInApp();
    if (!Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; })) return nullptr;
    std::vector<uint8_t> refused(kQVPRecordSize, 0);
    (void)QVPSet16(refused.data(), 0, 1068);
    responder.Queue(kQVPOpenListItem, refused);
    return Pump([&] { return s->LastPendingReply() == nullptr; }) ? s : nullptr;
  }
  RecordingServices services;
};

TEST_F(AppSessionTest, TheLoginOpensTheDesktopAndTheMailboxOpensAsItemOneOfObjectOne) {
  CAppSession* s = LoggedInApp();
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; }));
  const auto* desktop = responder.Last(kQVPOpenListItem);
  EXPECT_EQ(desktop->Word(0), QVPRec16(s->LoginRecord(), kLoginHomeObject));
  EXPECT_EQ(desktop->Word(2), 0);
  EXPECT_EQ(services.results, std::vector<int32_t>{0});
  // Until the user's preferences name them, the session is named after its server.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->displayName + 1), s->displayName[0]), "127.0.0.1");

  ASSERT_EQ(s->OpenStandardFolder(kFolderMailbox).code(), 0);
  const size_t before = responder.received().size();
  ASSERT_TRUE(Pump([&] { return responder.received().size() > before; }));
  const auto* mailbox = responder.Last(kQVPOpenListItem);
  EXPECT_EQ(mailbox->Word(0), 1);
  EXPECT_EQ(mailbox->Word(2), 1);
}

// New mail (notice 54 with code 0xFFFE) is announced as the user's preference says: an alert
// naming the subject for "Alert" and "Sound and alert", none for "Sound" and "Nothing"; the
// notice marks the mailbox's entry unread in either case.
TEST_F(AppSessionTest, NewMailIsAnnouncedAsThePreferenceSays) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  CGlobalPrefs global;
  SetGlobalPrefs(&global);
  struct Case {
    int32_t notice;
    bool alert;
  };
  for (const Case& c : {Case{kNewMailSound, false}, Case{kNewMailAlert, true}, Case{kNewMailSoundAndAlert, true},
                        Case{kNewMailNothing, false}}) {
    ASSERT_EQ(GetGlobalPrefs()->SetPrefLong(kPrefNewMailNotice, c.notice), 0);
    KLGetPendingAlert()->pending = 0;
    std::vector<uint8_t> notice(kQVPRecordSize, 0);
    (void)QVPSet16(notice.data(), 0, 0xFFFE);
    notice[68] = 5;
    std::memcpy(&notice[69], "Lunch", 5);
    (void)QVPSet16(notice.data(), 98, 1252);
    responder.Queue(54, notice);
    // A window opened after the notice: once it is there, the notice has been handled.
    ASSERT_NE(Opened(s, 2, static_cast<int16_t>(40 + c.notice)), nullptr);
    EXPECT_EQ(KLGetPendingAlert()->pending != 0, c.alert) << c.notice;
    if (c.alert) {
      const unsigned char* text = KLGetPendingAlert()->text;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]),
                "New mail has arrived in your mailbox: Lunch");
    }
  }
  KLGetPendingAlert()->pending = 0;
  SetGlobalPrefs(nullptr);
}

TEST_F(AppSessionTest, AnItemsAddressNamesItsServerFolderPathAndNameOrIndex) {
  CAppSession* s = LoggedInApp();
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Harbour\"\r").code(), 0);
  MLItem folderItem;
  InitMLItem(&folderItem);
  folderItem.info.kind = 2;
  folderItem.index = 3;
  ASSERT_TRUE(SetMLItemPString(&folderItem, kMLFieldName, "Q1/Q2", 5));
  ASSERT_TRUE(SetMLItemPString(&folderItem, kMLFieldPath, "Projects", 8));
  EXPECT_EQ(BuildQVPURL("Shared", folderItem, s, kQVPURLWithUser), "qvp://jane@Harbour/Shared/Projects/Q1%2FQ2");
  MLItem message;
  InitMLItem(&message);
  message.info.kind = 4;
  message.index = 7;
  const std::string url = BuildQVPURL(nullptr, message, s, 0);
  EXPECT_EQ(url, "qvp://@Harbour/%237");
  QVPURLParts parts;
  ASSERT_EQ(ParseQVPURL(url, &parts), QVPURLResult::kParsed);
  EXPECT_EQ(parts.path, "#7");
  EXPECT_FALSE(parts.noUser);
  // Every kind of container is named, as are items of types 22 and 14; other items go by index.
  for (const auto& [kind, named] : std::vector<std::pair<uint8_t, bool>>{
           {0, true}, {1, true}, {2, true}, {10, true}, {24, true}, {25, true}, {26, true}, {27, true},
           {28, true}, {22, true}, {14, true}, {3, false}, {12, false}, {17, false}, {19, false}}) {
    MLItem item;
    InitMLItem(&item);
    item.info.kind = kind;
    item.index = 9;
    ASSERT_TRUE(SetMLItemPString(&item, kMLFieldName, "Box", 3));
    EXPECT_EQ(BuildQVPURL(nullptr, item, s, 0), named ? "qvp://@Harbour/Box" : "qvp://@Harbour/%239") << int(kind);
  }
}

TEST_F(AppSessionTest, TheUsersServerPreferencesNameTheSession) {
  CAppSession* s = LoggedInApp();
  ASSERT_NE(s->serverPrefsObject, nullptr);
  EXPECT_EQ(s->serverPrefsObject->objectId, kServerPrefsObjectId);
  vell::testing::RecordStreamBuilder prefs;
  auto plain = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  prefs.Short(7001, kKindPlain, plain("Jane")).Short(7003, kKindPlain, plain("Public"));
  prefs.Short(7004, kKindPlain, plain("Riverside")).Short(7100, kKindShort, {0x01, 0x02});
  for (const auto& chunk : vell::testing::StreamChunks(kServerPrefsObjectId, prefs.bytes(), 40))
    responder.Queue(kQVPObjectData, chunk);
  auto* object = static_cast<CServerPrefsObj*>(s->serverPrefsObject);
  ASSERT_TRUE(Pump([&] {
    unsigned char t[256];
    return GetServerPrefText(object, 7004, t) == 1;
  }));
  int32_t number = 0;
  ASSERT_EQ(object->prefs->GetLong(7100, 0, &number), 1);
  EXPECT_EQ(number, 0x0102);
  s->FinishLogin(1003);  // names only: a refused login opens nothing
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->displayName + 1), s->displayName[0]), "Jane Public");
  EXPECT_EQ(s->siteText, "Riverside");
  EXPECT_EQ(s->windowCount, 0) << "the preferences object is no window";
}

TEST_F(AppSessionTest, AServerTooOldIsRefusedBeforeTheStateChanges) {
  responder.serverVersion = 3789;
  auto* s = new CAppSession;
  ASSERT_EQ(s->SetClientInfo(5623, 1252, 0, &vell::testing::DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return !services.results.empty(); }));
  EXPECT_EQ(services.results.front(), 4082);
  EXPECT_NE(s->GetState(), kSessionLoggedIn);
}

TEST_F(AppSessionTest, ARefusalAskingForNewCredentialsKeepsTheLinkAndTheNextLoginGoesOnIt) {
  responder.loginResult = 1003;
  responder.loginOptions = 0x10;
  auto* s = new CAppSession;
  ASSERT_EQ(s->SetClientInfo(5623, 1252, 0, &vell::testing::DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return !services.results.empty(); }));
  EXPECT_EQ(services.results, std::vector<int32_t>{1003});
  EXPECT_EQ(s->GetState(), kSessionAskCredentials);
  EXPECT_NE(s->GetLink(), nullptr) << "the link waits for the new credentials";
  EXPECT_EQ(KLGetPendingAlert()->code2, 1003);
  KLGetPendingAlert()->pending = 0;

  // Too long a password is refused and changes nothing; the user's new ones log in on the
  // same link.
  const unsigned char longPassword[] = "\x0d" "1234567890123";
  EXPECT_EQ(s->ReplaceCredentials(reinterpret_cast<const unsigned char*>("\x03" "ann"), longPassword, 12).code(), 4086);
  responder.loginResult = 0;
  const size_t logins = std::count_if(responder.received().begin(), responder.received().end(),
                                      [](const auto& m) { return m.code == kQVPLogin; });
  ASSERT_EQ(s->ReplaceCredentials(reinterpret_cast<const unsigned char*>("\x03" "ann"),
                                  reinterpret_cast<const unsigned char*>("\x03" "new"), 12)
                .code(),
            0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
  const auto* login = responder.Last(kQVPLogin);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(std::count_if(responder.received().begin(), responder.received().end(),
                          [](const auto& m) { return m.code == kQVPLogin; }),
            static_cast<std::ptrdiff_t>(logins + 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login->record.data() + QVPLoginRequest::kUserId + 1), 3), "ann");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login->record.data() + QVPLoginRequest::kPassword + 1), 3), "new");
}

TEST_F(AppSessionTest, ARefusalWithoutTheQuestionEndsTheConnection) {
  responder.loginResult = 1003;
  auto* s = new CAppSession;
  ASSERT_EQ(s->SetClientInfo(5623, 1252, 0, &vell::testing::DriveResponder, nullptr).code(), 0);
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
  s->Connect(0);
  ASSERT_TRUE(Pump([&] { return s->GetLink() == nullptr && s->GetState() != kSessionLoginSent; }));
  EXPECT_NE(s->GetState(), kSessionLoggedIn);
  EXPECT_NE(s->GetState(), kSessionAskCredentials);
  KLGetPendingAlert()->pending = 0;
}

TEST_F(AppSessionTest, AnUnsolicitedOpenMakesAFolderWindowThatTakesTheReplyAndClosesWithRequest12) {
  CAppSession* s = LoggedInApp();
  const int32_t windowsBefore = s->windowCount;
  CServerObjWindow* w = Opened(s, 24, 77);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectId, 77);
  EXPECT_EQ(w->objectType, 24);
  EXPECT_EQ(w->attributes, 0x20000u);
  EXPECT_EQ(w->wireCodePage, 1252);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&w->objectInfo)[kObjInfoType], 24);
  EXPECT_NE(static_cast<CFolderObjWindow*>(w)->list(), nullptr);
  EXPECT_EQ(s->windowCount, windowsBefore + 1);

  // An object that is none of the session's windows (the preferences a login fetches) closes
  // without the application hearing of a window closing.
  auto* prefs = new CServerPrefsObj(s);
  EXPECT_EQ(s->windowCount, windowsBefore + 1);
  delete prefs;
  EXPECT_EQ(services.closed, 0);

  delete w;  // the object leaves the session's list and closes on the server
  EXPECT_EQ(s->windowCount, windowsBefore);
  EXPECT_EQ(services.closed, 1);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCloseObject) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPCloseObject)->Word(QVPCloseRequest::kObject), 77);
  EXPECT_EQ(responder.Last(kQVPCloseObject)->record[QVPCloseRequest::kDiscard], 0);
}

// An item the server announces with object data of sub-type 44 opens at once (request 7 for
// the item of its container) when its flag word asks for it (bit 15); otherwise nothing is
// asked for.
TEST_F(AppSessionTest, AnAnnouncedItemOpensAtOnceWhenItsFlagAsksForIt) {
  CAppSession* s = LoggedInApp();
  auto announce = [&](int16_t index, uint8_t flagsB) {
    MLItemInfo info{};
    info.kind = 4;
    info.flagsB = flagsB;
    // The record as the wire carries it (its data type is 44), then as the session hands it on.
    const std::vector<uint8_t> wire = lists_test::ItemRecord().Info(info).Str(kMLFieldName, "Notice").Build(index, 31);
    uint8_t host[kQVPRecordSize] = {};
    ASSERT_EQ(DecomposeEvent(kQVPObjectData, wire.data(), static_cast<int32_t>(wire.size()), host, kQVPComposeRevision)
                  .code(),
              0);
    s->OnUnsolicitedObjectData(host);
  };
  const size_t before = responder.received().size();
  ASSERT_NO_FATAL_FAILURE(announce(6, 0));
  (void)IdleSessions(kIdlePump);
  EXPECT_EQ(responder.received().size(), before) << "nothing is opened";
  ASSERT_NO_FATAL_FAILURE(announce(7, kMLStatusBOpenAtOnce));
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenObject) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPOpenObject)->Word(QVPOpenRequest::kContainer), 31);
  EXPECT_EQ(responder.Last(kQVPOpenObject)->Word(QVPOpenRequest::kIndex), 7);
}

TEST_F(AppSessionTest, AFolderWindowDrawsWithItsSessionCurrentAndClosingItLetsGoOfItsObject) {
  CAppSession* a = LoggedInApp();
  auto* w = static_cast<CFolderObjWindow*>(Opened(a, 2, 90));
  ASSERT_NE(w, nullptr);
  CFolderWindow* window = w->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(w->GetDocWindow(), window);
  EXPECT_EQ(window->owner, w);
  // Another session is current: drawing makes the window's own current and puts the other
  // one back afterwards.
  auto* other = new CAppSession;  // the session layer owns it
  SetCurrentAppSession(other);
  window->FocusDraw();
  EXPECT_EQ(CurrentAppSession(), a);
  window->UnfocusDraw();
  EXPECT_EQ(CurrentAppSession(), other);
  SetCurrentAppSession(nullptr);
  // A command the owner does not take reaches the window's own handling (next unread).
  EXPECT_EQ(w->DoCommand(kCmdNextUnread), 0);
  (void)window->DoCommand(kCmdNextUnread);
  // Closing the window releases the object; the session's idle pass deletes it, which
  // closes it on the server.
  CPropertyRoot::Dispose(window);
  EXPECT_TRUE(w->IsDeletePending());
  ASSERT_TRUE(Pump([&] { return a->FindObjectWindow(90) == nullptr; }));
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCloseObject) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPCloseObject)->Word(QVPCloseRequest::kObject), 90);
}

TEST_F(AppSessionTest, TheSummaryPaneShowsSiteAndUserAndTheFoldersEditingOptions) {
  RegisterFormClasses();  // colour icons draw
  // The site is the one the login reply names, whatever the server preferences call the
  // user's state (the server sends "Offline" as preference 7004).
  responder.loginText = "Riverside";
  CAppSession* s = LoggedInApp();
  s->siteText = "Offline,127.0.0.1";
  auto open = [&](uint8_t type, int16_t id, uint16_t optionWord) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kOptionWord, optionWord);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(id) != nullptr; }));
    auto* w = static_cast<CFolderObjWindow*>(s->FindObjectWindow(id));
    w->list()->ShowList();
    return w->window()->summaryPane;
  };
  // No name from the server preferences: the user id stands in.
  CFLSummary* plain = open(2, 91, 0);
  ASSERT_NE(plain, nullptr);
  const std::string user(reinterpret_cast<const char*>(s->UserId() + 1), s->UserId()[0]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->statusText + 1), plain->statusText[0]),
            "Riverside : " + user);
  EXPECT_EQ(plain->optionFlags, 0u);
  int32_t rows[4];
  EXPECT_EQ(plain->ShownOptionRows(rows), 0);
  // The user's name, and all four editing options from the option word's low byte.
  KLPStrSet(s->userName, "Jane Public");
  CFLSummary* options = open(2, 92, 0xFF72);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(options->statusText + 1), options->statusText[0]),
            "Riverside : Jane Public");
  EXPECT_EQ(options->optionFlags, 0x72u);
  ASSERT_EQ(options->ShownOptionRows(rows), 4);
  EXPECT_EQ(rows[0], 1);  // Permissions at the right edge, then leftwards
  EXPECT_EQ(rows[3], 4);
  EXPECT_LE(options->textArea.right, options->OptionCell(3).left) << "the status text ends before the icons";
  EXPECT_FALSE(listtest::PaneWindow::SavePng(s->FindObjectWindow(92)->GetDocWindow(), "summary-status-options").empty());
}

TEST_F(AppSessionTest, StandardFolderCommandsOpenTheirIndexUnderTheirTitle) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* from = Opened(s, 2, 90);
  ASSERT_NE(from, nullptr);
  struct Folder {
    int32_t command;
    uint16_t index;
    const char* title;
  };
  const Folder folders[] = {{332, 2, "Offline Conferences"}, {338, 7, "Address Book"}, {344, 20, "Voice Greetings"},
                            {346, 15, "Home Page"},          {354, 21, "Calendar"},     {363, 16, "Bookmarks"}};
  auto answerOpen = [&](int16_t id) {
    std::vector<uint8_t> reply(kQVPRecordSize, 0);
    reply[QVPOpenReply::kType] = 2;
    (void)QVPSet16(reply.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(reply.data(), QVPOpenReply::kCodePage, 1252);
    responder.Queue(kQVPOpenObject, reply);
    return Pump([&] { return s->FindObjectWindow(id) != nullptr; });
  };
  ASSERT_TRUE(answerOpen(200));  // the desktop's open, sent at the login
  int16_t id = 200;
  for (const Folder& f : folders) {
    const size_t before = responder.received().size();
    EXPECT_EQ(from->DoCommand(f.command), 1) << f.command;
    ASSERT_TRUE(Pump([&] { return responder.received().size() > before; })) << f.command;
    const auto* open = responder.Last(kQVPOpenListItem);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Word(0), 1) << f.command;
    EXPECT_EQ(open->Word(2), f.index) << f.command;
    // The server opens the folder: its window carries the title the command gave.
    ASSERT_TRUE(answerOpen(++id)) << f.command;
    unsigned char title[256];
    s->FindObjectWindow(id)->GetTitle(title);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), f.title) << f.command;
  }
}

TEST_F(AppSessionTest, TheServersQuestionTakesThreeFieldsAndTheAnswerGoesBackAsField8012) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* w = Opened(s, 2, 80);
  ASSERT_NE(w, nullptr);
  vell::testing::DialogScript script;
  script.ExpectMessageBox("Server").Press(IDYES);
  auto text = [](const std::string& t) {
    std::vector<uint8_t> v(2 + t.size() + 1, 0);
    QVPPutHost16(v.data(), 0, kKindPlain);
    std::memcpy(v.data() + 2, t.data(), t.size());
    return v;
  };
  std::vector<uint8_t> message = text("Keep the draft?"), title = text("Server");
  std::vector<uint8_t> buttons(4, 0);
  QVPPutHost16(buttons.data(), 0, kKindShort);
  QVPPutHost16(buttons.data(), 2, 2);
  w->dbMessageBox(8012, 3, message.data(), static_cast<int32_t>(message.size() - 2));
  w->dbMessageBox(8012, 3, title.data(), static_cast<int32_t>(title.size() - 2));
  w->dbMessageBox(8012, 3, buttons.data(), 2);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPUpdateField) != nullptr; }));
  const auto* update = responder.Last(kQVPUpdateField);
  EXPECT_EQ(update->Word(0), 80);
  EXPECT_EQ(update->Word(2), 8012);
  EXPECT_EQ(update->Word(4), 3);
  EXPECT_EQ(update->record[QVPUpdateRequest::kValue + 1], kKLAnswerYes);
  EXPECT_TRUE(script.AllAnswered());
  EXPECT_EQ(w->questionStep, 0);
  // A fourth step that never came in order is logged.
  vell::testing::ConsoleCapture console;
  w->questionStep = 3;
  w->dbMessageBox(8012, 3, buttons.data(), 2);
  EXPECT_NE(console.Text().find("Missing Case in dbMessageBox\n"), std::string::npos);
}

TEST_F(AppSessionTest, FindOpensTheSearchFormAndTheHomeLocationIsTheWindowsAddress) {
  CAppSession* s = LoggedInApp();
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Harbour\"\r").code(), 0);
  CServerObjWindow* w = Opened(s, 2, 81);
  ASSERT_NE(w, nullptr);
  // Find: request 7 for the user's search form (well-known object 9).
  EXPECT_EQ(w->OpenFindWindow().code(), 0);
  ASSERT_TRUE(Pump([&] {
    const auto* open = responder.Last(kQVPOpenObject);
    return open != nullptr && open->Word(QVPOpenRequest::kContainer) == 9;
  }));
  // The window's address becomes the URL opened at start, in the program's preferences and
  // the session's.
  CGlobalPrefs global;
  SetGlobalPrefs(&global);
  if (s->sessionPrefs == nullptr) s->sessionPrefs = new CGlobalPrefs;
  w->SetPath("Mailbox/Projects");
  EXPECT_EQ(w->MakeHomeLocation().code(), 0);
  for (CGlobalPrefs* prefs : {&global, s->sessionPrefs}) {
    char text[256] = {};
    int32_t n = sizeof text - 1;
    ASSERT_TRUE(prefs->GetString(10106, 0, text, &n));
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "qvp://@Harbour/Mailbox/Projects");
  }
  SetGlobalPrefs(nullptr);
}

TEST_F(AppSessionTest, TheFactoryChoosesTheWindowClassByTypeAndFormId) {
  struct Case {
    uint8_t type;
    int16_t formId;
    uint16_t word6;
    bool shift;
    ObjWindowClass expected;
  };
  const Case cases[] = {
      {0, 0, 0, false, ObjWindowClass::kFolder},       {19, 0, 0, false, ObjWindowClass::kFolder},
      {28, 0, 0, false, ObjWindowClass::kFolder},      {3, 0, 0, false, ObjWindowClass::kMessageDoc},
      {5, 0, 0, false, ObjWindowClass::kMessageDoc},   {6, 0, 0, false, ObjWindowClass::kFileXfer},
      {11, 0, 0, false, ObjWindowClass::kAclForm},     {12, 0, 0, false, ObjWindowClass::kFormDoc},
      {12, 5, 0, false, ObjWindowClass::kFormDoc},     {12, 200, 0, false, ObjWindowClass::kMessageDoc},
      {13, 0, 0, false, ObjWindowClass::kListWindow},  {14, 0, 0, false, ObjWindowClass::kChat},
      {14, 0, 3, false, ObjWindowClass::kExtChat},     {15, 0, 0, false, ObjWindowClass::kChatInvite},
      {16, 0, 0, false, ObjWindowClass::kSystemMonitor}, {17, 0, 0, false, ObjWindowClass::kMessageDoc},
      {17, 127, 0, false, ObjWindowClass::kFormDoc},   {17, 7899, 0, false, ObjWindowClass::kMessageDoc},
      {17, 7900, 0, false, ObjWindowClass::kFormDoc},  {22, 0, 0, true, ObjWindowClass::kServerList},
      {22, 1, 0, true, ObjWindowClass::kMessageDoc},   {22, 0, 0, false, ObjWindowClass::kMessageDoc},
      {7, 0, 0, false, ObjWindowClass::kNone},         {23, 0, 0, false, ObjWindowClass::kNone},
      {29, 0, 0, false, ObjWindowClass::kNone},
  };
  for (const Case& c : cases) {
    uint8_t r[kQVPRecordSize] = {};
    r[QVPOpenReply::kType] = c.type;
    (void)QVPSet16(r, QVPOpenReply::kFormId, static_cast<uint16_t>(c.formId));
    (void)QVPSet16(r, QVPOpenReply::kClientRef, c.word6);
    EXPECT_EQ(ObjectWindowClassFor(r, c.shift), c.expected) << "type " << int(c.type) << " form " << c.formId;
  }
}

TEST_F(AppSessionTest, TypesWithoutAWindowClassAreLoggedAndOpenNothing) {
  CAppSession* s = LoggedInApp();
  vell::testing::ConsoleCapture console;
  uint8_t r[kQVPRecordSize] = {};
  r[QVPOpenReply::kType] = 7;
  EXPECT_EQ(CreateObjectWindow(s, r, nullptr), nullptr);
  EXPECT_NE(console.Text().find("Unimplemented ObjType 7\n"), std::string::npos);
  r[QVPOpenReply::kType] = 3;  // message documents: no maker registered in this layer
  EXPECT_EQ(CreateObjectWindow(s, r, nullptr), nullptr);
}

TEST_F(AppSessionTest, TheTablesOfObjectTypesAndIconsRequested) {
  EXPECT_EQ(ObjTypeToIconId(1), 8);
  EXPECT_EQ(ObjTypeToIconId(2), 26093);
  EXPECT_EQ(ObjTypeToIconId(4), 23032);
  EXPECT_EQ(ObjTypeToIconId(7), 9267);
  EXPECT_EQ(ObjTypeToIconId(12), 7014);
  EXPECT_FALSE(IsContainerObjType(19));
  EXPECT_TRUE(IsContainerObjType(28));
  EXPECT_TRUE(IsMessageObjType(12));
  EXPECT_FALSE(IsMessageObjType(5));
  CAppSession* s = LoggedInApp();
  EXPECT_EQ(s->MarkIconRequested(300), 1);
  EXPECT_EQ(s->MarkIconRequested(300), 0);
}

}  // namespace

namespace {

// A dragged item of a folder window's list: its index and a place.
ItemDrop DropOf(CServerObjWindow* from, const MLItem* target, int32_t effect, std::vector<int16_t> indexes) {
  ItemDrop drop;
  drop.source = from;
  drop.target = target;
  drop.effect = effect;
  for (int16_t index : indexes) {
    DroppedItem d;
    InitMLItem(&d.item);
    d.item.index = index;
    d.h = static_cast<int16_t>(41 + 82 * index);
    d.v = 15;
    drop.items.push_back(d);
  }
  return drop;
}

TEST_F(AppSessionTest, ItemsDroppedFromAnotherServersWindowBecomeURLItemsWhereTheyFell) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* target = Opened(s, 2, 83);
  ASSERT_NE(target, nullptr);
  // A window of a session to another server, showing "Projects" there.
  auto* other = new CAppSession;  // the session layer owns it
  ASSERT_EQ(other->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Elsewhere\"\r").code(), 0);
  CServerObjWindow* from = MakeFolderObjWindow(other, nullptr);
  ASSERT_NE(from, nullptr);
  from->SetPath("Projects");
  ItemDrop drop = DropOf(from, nullptr, 2, {5});
  drop.items[0].item.info.kind = 4;
  ASSERT_TRUE(SetMLItemPString(&drop.items[0].item, kMLFieldName, "Plans", 5));
  EXPECT_EQ(target->DropItems(drop), 1) << "copied, as an address";
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  const auto* create = responder.Last(kQVPCreateObject);
  EXPECT_EQ(create->record[QVPCreateRequest::kType], 17);
  EXPECT_EQ(create->Word(QVPCreateRequest::kContainer), 83);
  EXPECT_EQ(create->Word(QVPCreateRequest::kFormId), kFormURLItem);
  EXPECT_EQ(create->Word(QVPCreateRequest::kSecondId), kIconQVPURL);
  EXPECT_EQ(create->Word(QVPCreateRequest::kOptions), 41 + 82 * 5) << "where it fell";
  EXPECT_EQ(create->Word(QVPCreateRequest::kOptions + 2), 15);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&create->record[QVPCreateRequest::kName + 1]),
                        create->record[QVPCreateRequest::kName]),
            "Plans");
  EXPECT_EQ(from->ItemAddress(drop.items[0].item), "qvp://@Elsewhere/Projects/%235");
  delete from;
}

TEST_F(AppSessionTest, BookmarksAreURLItemsMadeInTheUsersBookmarksFolder) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Harbour\"\r").code(), 0);

  CServerObjWindow* w = Opened(s, 2, 84);
  ASSERT_NE(w, nullptr);
  const int32_t windows = s->windowCount;
  w->SetPath("Mailbox/Projects");
  MLItem item;
  InitMLItem(&item);
  item.info.kind = 4;
  item.index = 6;
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldName, "Minutes", 7));
  responder.objectType = 2;
  responder.nextObjectId = 100;
  EXPECT_EQ(w->AddBookmarks({item}).code(), 0);
  // The user's bookmarks folder (special folder 16) is opened...
  ASSERT_TRUE(Pump([&] {
    const auto* open = responder.Last(kQVPOpenObject);
    return open != nullptr && open->Word(QVPOpenRequest::kContainer) == 1 && open->Word(QVPOpenRequest::kIndex) == 16;
  }));
  // (the responder answers it as object 100) and the bookmark is made in it, named after the item, holding its address.
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  const auto* create = responder.Last(kQVPCreateObject);
  EXPECT_EQ(create->record[QVPCreateRequest::kType], 17);
  EXPECT_EQ(create->Word(QVPCreateRequest::kContainer), 100);
  EXPECT_EQ(create->Word(QVPCreateRequest::kSecondId), kIconQVPURL);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&create->record[QVPCreateRequest::kName + 1]),
                        create->record[QVPCreateRequest::kName]),
            "Minutes");
  EXPECT_EQ(w->ItemAddress(item), "qvp://@Harbour/Mailbox/Projects/%236");
  // The folder held open is no window of the session's.
  EXPECT_EQ(s->windowCount, windows);
}

// A refused open (an item gone meanwhile) is reported; the session and its windows stay.
TEST_F(AppSessionTest, ARefusedOpenBesideOpenWindowsLeavesTheSessionOpen) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(Opened(s, 2, 84), nullptr);
  const std::vector<int32_t> before = services.results;
  const int closedBefore = services.closed;

  ASSERT_EQ(s->OpenStandardFolder(kFolderMailbox).code(), 0);
  const auto* asked = responder.Last(kQVPOpenListItem);
  ASSERT_TRUE(Pump([&] { return (asked = responder.Last(kQVPOpenListItem)) != nullptr && s->LastPendingReply() != nullptr; }));
  std::vector<uint8_t> gone(kQVPRecordSize, 0);
  (void)QVPSet16(gone.data(), 0, 1081);
  responder.Queue(kQVPOpenListItem, gone);
  ASSERT_TRUE(Pump([&] { return s->LastPendingReply() == nullptr; }));
  EXPECT_EQ(services.results, before) << "no login result: the login is not what failed";
  EXPECT_EQ(s->GetState(), kSessionLoggedIn);
  EXPECT_NE(s->FindObjectWindow(84), nullptr);
  EXPECT_EQ(services.closed, closedBefore + 1) << "the application is asked, and sees the window still open";
}

// An address the server sends to show (field 8016) leaves the client only for http, https,
// mailto and qvp, and only when the user agrees; any other scheme is refused with 4050.
TEST_F(AppSessionTest, AnAddressTheServerSendsIsOpenedOnlyAfterAskingAndOnlyForKnownSchemes) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  CServerObjWindow* w = Opened(s, 2, 84);
  ASSERT_NE(w, nullptr);
  auto send = [&](const std::string& url) {
    std::vector<uint8_t> value(2, 0);
    value.insert(value.end(), url.begin(), url.end());
    w->dbMessageBox(8016, 0, value.data(), static_cast<int32_t>(url.size()));
  };
  vell::platform::SetLaunchCapture(true);
  {
    vell::testing::DialogScript script;  // declined
    send("https://example.com/news");
    EXPECT_EQ(script.Log().size(), 1u);
  }
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    send("https://example.com/news");
    EXPECT_TRUE(script.AllAnswered());
  }
  const auto launched = vell::platform::TakeLaunches();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].target, "https://example.com/news");
  for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "nntp://example.com/x"}) {
    SCOPED_TRACE(other);
    vell::testing::DialogScript script;
    KLGetPendingAlert()->pending = 0;
    send(other);
    EXPECT_TRUE(script.Log().empty()) << "nobody is asked";
    EXPECT_EQ(KLGetPendingAlert()->code2, 4050);
  }
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  vell::platform::SetLaunchCapture(false);
  KLGetPendingAlert()->pending = 0;
}

// A session that never logged in refuses every request with 1010 and sends nothing.
TEST_F(AppSessionTest, RequestsWhileLoggedOffAnswer1010AndSendNothing) {
  auto* s = new CAppSession;  // the session layer owns it
  ASSERT_EQ(s->SetClientInfo(5623, 1252, 0, &vell::testing::DriveResponder, nullptr).code(), 0);
  const unsigned char name[] = "\x04Plan";
  const int32_t results[] = {
      s->OpenItem(1, 1, 2, name, 0).code(),
      s->OpenStandardFolder(kFolderMailbox).code(),
      s->OpenDocument(5, 0, name, false, 0).code(),
      s->NewFromForm(7950, 3, 0, 0, nullptr, nullptr).code(),
  };
  for (int32_t r : results) EXPECT_EQ(r, 1010);
  EXPECT_TRUE(responder.received().empty());
}

// An open answered with a result: 1062 only beeps, 1068 is dropped silently, 1084 is
// reported and the reply still opens its window, 1010 also marks the session logged off,
// and any other result is reported.
TEST_F(AppSessionTest, OpenRepliesWithAResultAreReportedOrUsedAsTheirCodeSays) {
  struct Case {
    int32_t code;
    bool reported, opens;
    int32_t state;
  } const cases[] = {
      {1062, false, false, kSessionLoggedIn}, {1068, false, false, kSessionLoggedIn},
      {1084, true, true, kSessionLoggedIn},   {1081, true, false, kSessionLoggedIn},
      {1010, true, false, kSessionOff},  // last: the session is logged off after it
  };
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  int16_t id = 85;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    KLGetPendingAlert()->pending = 0;
    ASSERT_EQ(s->OpenStandardFolder(kFolderMailbox).code(), 0);
    ASSERT_TRUE(Pump([&] { return s->LastPendingReply() != nullptr; }));
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPOpenReply::kItemResult, static_cast<uint16_t>(c.code));
    r[QVPOpenReply::kItemRecord + QVPOpenReply::kType] = 2;
    (void)QVPSet16(r.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(r.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kRights, 0x20000);
    responder.Queue(kQVPOpenListItem, r);
    ASSERT_TRUE(Pump([&] { return s->LastPendingReply() == nullptr; }));
    EXPECT_EQ(KLGetPendingAlert()->pending != 0, c.reported);
    if (c.reported) {
      EXPECT_EQ(KLGetPendingAlert()->code2, c.code);
    }
    EXPECT_EQ(s->FindObjectWindow(id) != nullptr, c.opens);
    EXPECT_EQ(s->GetState(), c.state);
    ++id;
  }
  KLGetPendingAlert()->pending = 0;
}

// A background named ".name" is an item of the window's own folder: request 68 asks for it
// in the window's object; the 'PICT' that comes loses its file header and is kept under its
// name. One that is not there is asked for by name in the resources folder as 'PICT'.
TEST_F(AppSessionTest, ABackgroundNamedWithADotIsFetchedFromTheWindowsOwnFolder) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  CServerObjWindow* w = Opened(s, 2, 84);
  ASSERT_NE(w, nullptr);
  auto fieldsOf = [](const vell::testing::ResponderMessage* m) {
    return std::string(reinterpret_cast<const char*>(m->record.data() + 4), m->Word(0));
  };

  const unsigned char name[] = "\x07.bg.pct";
  w->AskForBackground(name);
  const vell::testing::ResponderMessage* asked = nullptr;
  ASSERT_TRUE(Pump([&] { return (asked = responder.Last(kQVPOpenListItem2)) != nullptr; }));
  uint8_t expected[kQVPRecordSize];
  CPictureRetriever::BuildFolderRequest(expected, 84, name);
  EXPECT_EQ(fieldsOf(asked), std::string(reinterpret_cast<const char*>(expected + 4), QVPRec16(expected, 0)));
  // 1000 = 84 (the window's object), 1003 = ".bg.pct", 1010 = 04 00: no resource type, no folder name.
  const std::string fields = fieldsOf(asked);
  EXPECT_NE(fields.find(std::string("\x03\xe8\x00\x04\x00\x07\x00\x54", 8)), std::string::npos);
  EXPECT_NE(fields.find(".bg.pct"), std::string::npos);
  EXPECT_EQ(fields.find("English Resources"), std::string::npos);

  // The item comes: 512 header bytes, then the picture's own bytes.
  std::vector<uint8_t> file(512, 0xEE);
  for (int i = 0; i < 300; ++i) file.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> open(kQVPRecordSize, 0);
  (void)QVPSet16(open.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, 331);
  responder.Queue(kQVPOpenListItem2, open);
  auto data = [](uint16_t kind) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, 331);
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, kind);
    return r;
  };
  for (size_t at = 0; at < file.size(); at += QVPObjectData::kMaxBytes) {
    const size_t n = std::min<size_t>(QVPObjectData::kMaxBytes, file.size() - at);
    std::vector<uint8_t> chunk = data(12);
    QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(n));
    std::memcpy(&chunk[QVPObjectData::kBytes], file.data() + at, n);
    responder.Queue(kQVPObjectData, chunk);
  }
  responder.Queue(kQVPObjectData, data(24));
  KLHandle kept = 0;
  ASSERT_TRUE(Pump([&] { return (kept = KLGetNamedResource(KLFourCC("PICT"), name)) != 0; }));
  EXPECT_EQ(KLGetHandleSize(kept), 300u) << "the file header is not the picture's";
  {
    KLHandleLock lock(kept);
    EXPECT_EQ(lock.bytes()[0], 0);
    EXPECT_EQ(lock.bytes()[299], 43);
  }

  // Not in the folder: asked again by name in the resources folder, as 'PICT'.
  const unsigned char missing[] = "\x07.no.gif";
  w->AskForBackground(missing);
  const vell::testing::ResponderMessage* first = nullptr;
  ASSERT_TRUE(Pump([&] {
    first = responder.Last(kQVPOpenListItem2);
    return first != nullptr && fieldsOf(first).find(".no.gif") != std::string::npos;
  }));
  std::vector<uint8_t> none(kQVPRecordSize, 0);
  (void)QVPSet16(none.data(), QVPOpenReply::kItemResult, 1081);
  responder.Queue(kQVPOpenListItem2, none);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem2) != first; }));
  const std::string again = fieldsOf(responder.Last(kQVPOpenListItem2));
  EXPECT_NE(again.find("English Resources"), std::string::npos);
  EXPECT_NE(again.find("PICT"), std::string::npos);
  EXPECT_NE(again.find(".no.gif"), std::string::npos);
}

// What a server sends is kept only as a resource of the types fetched for display, under the
// type the file's information names: never the program's own setup ('QVSD' 128, the
// connection's settings), and a 'PICT' only with its file header and a picture after it.
TEST_F(AppSessionTest, FetchedResourcesAreKeptOnlyAsPicturesFormsSoundsAndIcons) {
  CAppSession* s = LoggedInWithoutDesktop();
  ASSERT_NE(s, nullptr);
  CServerObjWindow* w = Opened(s, 2, 84);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> picture(512, 0);
  for (uint8_t b : {0, 40, 0, 0, 0, 0, 0, 20, 0, 30, 0x11, 0x01, 0xFF}) picture.push_back(b);
  std::vector<uint8_t> emptyFrame(512, 0);
  for (int i = 0; i < 12; ++i) emptyFrame.push_back(0);
  struct Case {
    const char* name;  // length-prefixed
    KLOSType type;  // as the file's information names it
    std::vector<uint8_t> bytes;
    bool kept;
  } cases[] = {
      {"\x05.a.qv", KLFourCC("QVSD"), std::vector<uint8_t>(64, 7), false},
      {"\x06.b.pct", KLFourCC("PICT"), std::vector<uint8_t>(100, 7), false},
      {"\x06.c.pct", KLFourCC("PICT"), emptyFrame, false},
      {"\x05.d.xx", KLFourCC("TEXT"), std::vector<uint8_t>(64, 7), false},
      {"\x06.e.pct", KLFourCC("PICT"), picture, true},
      {"\x06.f.png", KLFourCC("PNGf"), std::vector<uint8_t>(64, 7), true},
  };
  uint16_t object = 400;
  for (const Case& c : cases) {
    const auto* name = reinterpret_cast<const unsigned char*>(c.name);
    const size_t before = responder.received().size();
    w->AskForBackground(name);
    ASSERT_TRUE(Pump([&] { return responder.received().size() > before; })) << c.name;
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    (void)QVPSet16(open.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, ++object);
    responder.Queue(kQVPOpenListItem2, open);
    auto data = [&](uint16_t kind) {
      std::vector<uint8_t> r(kQVPRecordSize, 0);
      (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, object);
      (void)QVPSet16(r.data(), QVPObjectData::kDataType, kind);
      return r;
    };
    std::vector<uint8_t> info = data(43);
    (void)QVPSet32(info.data(), 94 + QVPFileInfo::kFileType, c.type);
    responder.Queue(kQVPObjectData, info);
    for (size_t at = 0; at < c.bytes.size(); at += QVPObjectData::kMaxBytes) {
      const size_t n = std::min<size_t>(QVPObjectData::kMaxBytes, c.bytes.size() - at);
      std::vector<uint8_t> chunk = data(12);
      QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(n));
      std::memcpy(&chunk[QVPObjectData::kBytes], c.bytes.data() + at, n);
      responder.Queue(kQVPObjectData, chunk);
    }
    responder.Queue(kQVPObjectData, data(24));
  }
  // The last one kept, every one before it has been handled.
  ASSERT_TRUE(Pump([&] { return KLGetNamedResource(KLFourCC("PNGf"), reinterpret_cast<const unsigned char*>("\x06.f.png")) != 0; }));
  for (const Case& c : cases) {
    const auto* name = reinterpret_cast<const unsigned char*>(c.name);
    EXPECT_EQ(KLGetNamedResource(c.type, name) != 0, c.kept) << c.name;
  }
  KLHandle pict = KLGetNamedResource(KLFourCC("PICT"), reinterpret_cast<const unsigned char*>("\x06.e.pct"));
  ASSERT_NE(pict, 0);
  EXPECT_EQ(KLGetHandleSize(pict), 13u) << "the picture without its file header";
  EXPECT_EQ(KLGetNamedResource(KLFourCC("QVSD"), reinterpret_cast<const unsigned char*>("\x05.a.qv")), 0);
}

}  // namespace

TEST_F(AppSessionTest, ItemsDroppedOnAFolderWindowGoToTheServerAsMovesCopiesAndLinks) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* mailbox = Opened(s, 24, 81);
  CServerObjWindow* target = Opened(s, 2, 82);
  ASSERT_NE(mailbox, nullptr);
  ASSERT_NE(target, nullptr);
  auto sentOf = [&](int32_t code) {
    std::vector<const vell::testing::ResponderMessage*> out;
    for (const auto& m : responder.received())
      if (m.code == code) out.push_back(&m);
    return out;
  };
  using R = QVPItemMoveRequest;

  // Two messages moved onto the folder window's background: request 15 each, the target
  // index -1 (the server sends the new entries) and each item's place.
  EXPECT_EQ(target->DropItems(DropOf(mailbox, nullptr, 2, {4, 7})), 2);
  ASSERT_TRUE(Pump([&] { return sentOf(kQVPMoveItem).size() == 2; }));
  const auto moves = sentOf(kQVPMoveItem);
  EXPECT_EQ(moves[0]->Word(R::kSource), 81);
  EXPECT_EQ(moves[0]->Word(R::kIndex), 4);
  EXPECT_EQ(moves[0]->Word(R::kTarget), 82);
  EXPECT_EQ(static_cast<int16_t>(moves[0]->Word(R::kTargetIndex)), -1);
  EXPECT_EQ(moves[0]->Word(R::kAutoPlace), 0);
  EXPECT_EQ(moves[0]->Word(R::kLocation), 15);
  EXPECT_EQ(moves[0]->Word(R::kLocation + 2), 41 + 82 * 4);
  EXPECT_EQ(moves[1]->Word(R::kIndex), 7);

  // A copy onto a folder item of the window: request 16, that item named and the flag set.
  MLItem sub;
  InitMLItem(&sub);
  sub.index = 3;
  sub.info.kind = 2;
  EXPECT_EQ(target->DropItems(DropOf(mailbox, &sub, 1, {5})), 1);
  ASSERT_TRUE(Pump([&] { return sentOf(kQVPCopyItem).size() == 1; }));
  EXPECT_EQ(sentOf(kQVPCopyItem)[0]->Word(R::kTargetIndex), 3);
  EXPECT_EQ(sentOf(kQVPCopyItem)[0]->Word(R::kAutoPlace), 1);

  // A folder that takes no moves, from one whose items may not be deleted: a link.
  target->attributes |= 0x08;
  EXPECT_EQ(target->DropItems(DropOf(mailbox, nullptr, 2, {6})), 2);
  ASSERT_TRUE(Pump([&] { return sentOf(kQVPLinkItem).size() == 1; }));
  EXPECT_EQ(sentOf(kQVPLinkItem)[0]->Word(R::kIndex), 6);

  // Nothing for a target that is no container, nor for a drop from another program.
  MLItem message;
  InitMLItem(&message);
  message.info.kind = 3;
  EXPECT_EQ(target->DropItems(DropOf(mailbox, &message, 1, {5})), 0);
  EXPECT_EQ(target->DropItems(DropOf(nullptr, nullptr, 1, {5})), 0);
  // An icon moved within its own window is the pane's business: nothing is sent.
  EXPECT_EQ(mailbox->DropItems(DropOf(mailbox, nullptr, 2, {2})), 0);
  for (int i = 0; i < 20; ++i) responder.Idle();
  EXPECT_EQ(sentOf(kQVPCopyItem).size() + sentOf(kQVPMoveItem).size() + sentOf(kQVPLinkItem).size(), 4u);
}
