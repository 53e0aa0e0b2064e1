// The application object over a real window system and a temporary data folder: settings
// documents opened, refused and rewritten, the driver menu, the About box and the recent URLs.
#include "client/desk/clientapp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/prefsform.h"
#include "client/desk/aboutbox.h"
#include "client/desk/changepassword.h"
#include "client/desk/clientmain.h"
#include "client/desk/clientprefs.h"
#include "client/desk/clienturl.h"
#include "client/desk/loginwindow.h"
#include "client/desk/settingsdoc.h"
#include "client/objects/box.h"
#include "client/forms/choicefield.h"
#include "client/desk/settingseditor.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "client/objects/hwndtable.h"
#include "client/objects/win.h"
#include "protocol/qvp_settings.h"
#include "protocol/qvp_tapi.h"
#include "platform/win32/tapi.h"
#include "client/forms/form.h"
#include "platform/win32/module.h"
#include "runtime/kldialog.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klsys.h"
#include "runtime/klmenu.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/qvp_responder.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

class ClientAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandState();
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    app_ = new CClientApp;
    ASSERT_EQ(app_->WindowStartup(), 0);
    app_->currentSettingsFile = KLNewFile();
  }
  void TearDown() override {
    CPropertyRoot::Dispose(app_);
    ResetCommandState();
  }
  // A settings document "Settings\<name>" holding `text`.
  void WriteDocument(const char* name, const std::string& text) {
    CKLFile* f = KLNewFile();
    ASSERT_EQ(SetToSettingsFolder(f), 0);
    ASSERT_EQ(f->SetName(name, 0), 0);
    ASSERT_EQ(WriteSettingsDocument(f, text), 0);
    f->Delete();
  }
  // Drives the responder and the sessions until `done` holds (at most 5000 passes of 1 ms).
  static bool Pump(vell::testing::QvpResponder& responder, const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      responder.Idle();
      (void)IdleSessions(kIdleConnect | kIdlePump);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Messages of these codes the responder has received.
  static int Count(vell::testing::QvpResponder& responder, std::initializer_list<int32_t> codes) {
    int n = 0;
    for (const auto& m : responder.received())
      for (int32_t code : codes) n += m.code == code;
    return n;
  }
  // The sessions set up and `responder` started as the server of the settings document
  // "Harbour.qv" (driver "Server").
  void ServeHarbour(vell::testing::QvpResponder& responder) {
    ASSERT_EQ(InitSessions(10).code(), 0);
    ASSERT_TRUE(responder.Start());
    ASSERT_TRUE(data_.WriteFile("QVP/Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " +
                                                  std::to_string(responder.port()) + "\r"));
    CreateAppSubfolder("Settings");
    WriteDocument("Harbour.qv", "SERVER = \"127.0.0.1\"\rCONNVIA = \"Server\"\r");
  }
  // Harbour served as above; ann logs in through the login window with
  // "qvp://ann:pw@Harbour", and the test goes on once her desktop has been asked for and the
  // session has settled.
  void LogInAtHarbour(vell::testing::QvpResponder& responder, CSession** session) {
    ServeHarbour(responder);
    if (HasFatalFailure()) return;
    ASSERT_EQ(app_->OpenServerURL("qvp://ann:pw@Harbour"), kNoErr);
    CLoginWindow* login = GetLoginWindow(app_);
    ASSERT_NE(login, nullptr);
    login->Login();
    CSession* s = app_->connectingSession;
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Pump(responder, [&] {
      return s->GetState() == kSessionLoggedIn && Count(responder, {kQVPOpenObject, kQVPOpenListItem}) >= 1;
    }));
    int settled = 0;
    (void)Pump(responder, [&] { return ++settled > 200; });
    *session = s;
  }
  std::string DocumentText() {
    KLHandle h = 0;
    EXPECT_EQ(GetSettingsResource(&h, app_->settingsDocument), 0);
    KLUniqueHandle owner(h);
    KLHandleLock lock(h);
    return lock ? std::string(lock.chars()) : std::string();
  }

  vell::testing::TempDataFolder data_;
  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  CClientApp* app_ = nullptr;
};

TEST_F(ClientAppTest, CreatedDocumentOpensAndIsRewrittenWithElevenKeys) {
  CreateAppSubfolder("Settings");
  ASSERT_EQ(app_->OpenOrCreateSettings(1, "Mail Host.qv", 1, "mail.example"), 0);
  ASSERT_NE(app_->settingsDocument, nullptr);
  EXPECT_STREQ(app_->settingsText, "GUEST = 0\rSERVER = \"mail.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  EXPECT_EQ(CommandQueueCount(), 1);  // the login (330)

  EXPECT_EQ(app_->RewriteSettingsText("ann", "secret", 0), 0);
  EXPECT_EQ(DocumentText(),
            "GUEST = 0\rAUTOLOGIN = 0\rRETRYDELAY = 0\rRETRIES = 0\rUSERID = \"ann\"\rPASSWORD = \"secret\"\r"
            "URLPATH = \"\"\rSERVER = \"mail.example\"\rZONE = \"\"\rPHONE = \"\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  // A password over twelve characters, or a value that would add a key, changes nothing.
  EXPECT_EQ(app_->RewriteSettingsText("ann", "1234567890123", 0), 1204);
  EXPECT_EQ(app_->RewriteSettingsText("ann\"x'", "pw", 0), 1204);
  EXPECT_NE(DocumentText().find("PASSWORD = \"secret\""), std::string::npos);
}

TEST_F(ClientAppTest, DocumentsWithoutConnviaOrTextAndNamesOutsideSettings) {
  CreateAppSubfolder("Settings");
  WriteDocument("NoVia.qv", "SERVER = \"x\"\r");
  EXPECT_EQ(app_->OpenOrCreateSettings(0, "NoVia.qv", 1, nullptr), 4042);
  EXPECT_EQ(app_->settingsDocument, nullptr);
  EXPECT_EQ(app_->settingsText, nullptr);

  CKLFile* f = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(f), 0);
  ASSERT_EQ(f->SetName("Bare.qv", 0), 0);
  f->SetFork(kKLResourceFork);
  {
    CRezFmt rez;
    ASSERT_EQ(rez.Create(&f, kSettingsFileType, kSettingsCreator), 0);
  }
  if (f != nullptr) f->Delete();
  const int32_t queued = CommandQueueCount();
  EXPECT_EQ(app_->OpenOrCreateSettings(0, "Bare.qv", 1, nullptr), 0);
  EXPECT_STREQ(app_->settingsText, "CONNVIA = \"TCPIP.QVP\"");
  EXPECT_EQ(CommandQueueCount(), queued + 2);  // the settings editor (193) and the login (330)

  ASSERT_TRUE(data_.WriteFile("Outside.qv", ""));
  EXPECT_EQ(app_->OpenOrCreateSettings(0, "..\\Outside.qv", 1, nullptr), 4105);
  EXPECT_EQ(app_->OpenOrCreateSettings(1, "../Outside.qv", 1, "x"), 4105);
}

TEST_F(ClientAppTest, DriverMenuListsQvpFilesAndStopsAtOneHundred) {
  ASSERT_TRUE(data_.WriteFile("QVP/TCP-IP.QVP", "CONNTYPE = 8\r"));
  ASSERT_TRUE(data_.WriteFile("QVP/Modem.qvp", "CONNTYPE = 4\r"));
  ASSERT_TRUE(data_.WriteFile("QVP/Readme.txt", ""));
  EXPECT_EQ(app_->BuildDriverMenu(), 2);
  KLStr255 text = {};
  gMenuBar->GetItemText(kCmdDriverFirst, text, 255);
  const std::string first = KLPStrToString(text);
  gMenuBar->GetItemText(kCmdDriverFirst + 1, text, 255);
  const std::string second = KLPStrToString(text);
  EXPECT_TRUE((first == "TCP-IP" && second == "Modem") || (first == "Modem" && second == "TCP-IP")) << first << second;
  EXPECT_TRUE(data_.Exists("Settings"));
  EXPECT_TRUE(data_.Exists("Download"));

  for (int i = 0; i < 110; ++i) ASSERT_TRUE(data_.WriteFile("QVP/D" + std::to_string(i) + ".QVP", ""));
  CPropertyRoot::Dispose(app_);
  ResetCommandState();
  app_ = new CClientApp;
  ASSERT_EQ(app_->WindowStartup(), 0);
  EXPECT_EQ(app_->BuildDriverMenu(), kDriverMenuMax);
  gMenuBar->GetItemText(kCmdDriverLast + 1, text, 255);
  EXPECT_EQ(text[0], 0);  // nothing ran past 7099
}

// The driver editor offers the modems, the login scripts and the drivers found beside the
// program as choices, and a choice made is what the document keeps.
TEST_F(ClientAppTest, TheDriverEditorOffersModemsScriptsAndDriversAsChoices) {
  ASSERT_TRUE(data_.WriteFile("QVP/Dial.QVP", "CONNTYPE = 4\rSCRIPT = \"slow.MDM\"\r"));
  ASSERT_TRUE(data_.WriteFile("QVP/TCP-IP.qvp", "CONNTYPE = 8\r"));
  ASSERT_TRUE(data_.WriteFile("Modems/slow.mdm", "MNAME = Slow\r"));
  ASSERT_TRUE(data_.WriteFile("Modems/Fast.MDM", "MNAME = Fast\r"));
  ASSERT_TRUE(data_.WriteFile("Modems/notes.txt", ""));
  ASSERT_TRUE(data_.WriteFile("scripts/login.qvl", ""));
  CKLFile* file = KLNewFile();
  ASSERT_EQ(file->SetToAppFolder(), 0);
  ASSERT_EQ(file->EnterSubfolder("QVP"), 0);
  ASSERT_EQ(file->SetName("Dial.QVP", 0), 0);
  auto* editor = new CSettingsEditor;
  ASSERT_EQ(editor->Open(file, nullptr, 0).code(), 0);
  auto choices = [](CIniFormWind* window, int32_t id) {
    CBox* box = window->form->GetBoxPtr(id, 0, 1);
    if (box == nullptr || !box->IsKindOf(kClassIdFieldWithChoices)) return std::string("<no choice box>");
    KLHandleLock lock(static_cast<CFieldWithChoices*>(box)->GetChoicesHandle());
    return lock ? std::string(lock.chars(), lock.size()) : std::string();
  };
  EXPECT_EQ(choices(editor, kBoxModem), "Fast.MDM;slow.MDM; - =-1");
  EXPECT_EQ(choices(editor, kBoxLoginScript), "login.QVL; - =-1");
  unsigned char shown[256] = {};
  ASSERT_TRUE(editor->form->GetBoxPString(editor->form->GetBoxPtr(kBoxModem, 0, 1), shown, 255));
  EXPECT_EQ(KLPStrToString(shown), "slow.MDM");
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(editor->hwnd, std::string(base != nullptr ? base : "/tmp") + "/driver-editor.png"));
  // A script picked is kept; "none" for the modem takes the key out.
  ASSERT_TRUE(editor->form->SetBoxData(editor->form->GetBoxPtr(kBoxLoginScript, 0, 1), "login.QVL", 9));
  ASSERT_TRUE(editor->form->SetBoxData(editor->form->GetBoxPtr(kBoxModem, 0, 1), " - ", 3));
  ASSERT_EQ(editor->Transfer(0).code(), 0);
  const std::string saved = data_.ReadFile("QVP/Dial.QVP");
  EXPECT_NE(saved.find("SCRIPT2 = \"login.QVL\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("SCRIPT ="), std::string::npos) << saved;
  CPropertyRoot::Dispose(editor);

  // The settings document's editor offers the drivers.
  auto* setup = new CSettingsEditor;
  ASSERT_EQ(static_cast<CIniFormWind*>(setup)->Open(nullptr, kSettingsEditorTemplate, SettingsEditorKeyTables(), "").code(),
            0);
  EXPECT_EQ(choices(setup, kBoxConnectVia), "Dial.QVP;TCP-IP.QVP;");
  CPropertyRoot::Dispose(setup);
}

// A modem driver offers COM1 to COM4 as its ports; its modem document's comments show, and
// command 284 (a port, a modem or the handshake changed) takes the modem's name and the speed
// that fits the handshake.
TEST_F(ClientAppTest, AModemDriverOffersTheSerialPortsAndTakesTheModemsSpeeds) {
  ASSERT_TRUE(data_.WriteFile("QVP/Dial.QVP", "CONNTYPE = 4\rSCRIPT = \"Fast.MDM\"\rHWHS = 0\r"));
  ASSERT_TRUE(data_.WriteFile("Modems/Fast.MDM",
                              "MNAME = \"Fast Modem\"\rMCOMMENTS = \"For the office\"\rMBAUD = 19200\rMHWHSBAUD = 57600\r"
                              "MAUTOSPEED = 0\r"));
  CKLFile* file = KLNewFile();
  ASSERT_EQ(file->SetToAppFolder(), 0);
  ASSERT_EQ(file->EnterSubfolder("QVP"), 0);
  ASSERT_EQ(file->SetName("Dial.QVP", 0), 0);
  auto* editor = new CSettingsEditor;
  ASSERT_EQ(editor->Open(file, nullptr, 0).code(), 0);
  auto text = [&](int32_t id) {
    KLStr255 value = {};
    (void)editor->form->GetBoxPString(editor->form->GetBoxPtr(id, 0, 1), value, 255);
    return KLPStrToString(value);
  };
  CBox* port = editor->form->GetBoxPtr(kBoxSerialPort, 0, 1);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->IsKindOf(kClassIdFieldWithChoices));
  {
    KLHandleLock lock(static_cast<CFieldWithChoices*>(port)->GetChoicesHandle());
    ASSERT_TRUE(lock);
    EXPECT_EQ(std::string(lock.chars(), lock.size()), "COM1;COM2;COM3;COM4");
  }
  EXPECT_EQ(text(1161), "For the office");
  EXPECT_EQ(text(1159), "") << "the name waits for a modem chosen anew";
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(editor->DoCommand(kCmdReloadModem), 1);
  EXPECT_TRUE(console.Contains("New Modem Fast Modem")) << console.Text();
  EXPECT_EQ(text(1159), "Fast Modem");
  EXPECT_EQ(text(1123), "19200") << "no hardware handshake: the plain speed";
  ASSERT_TRUE(editor->form->SetBoxLong(editor->form->GetBoxPtr(1125, 0, 1), 1));
  EXPECT_EQ(editor->DoCommand(kCmdReloadModem), 1);
  EXPECT_EQ(text(1123), "57600");
  CPropertyRoot::Dispose(editor);
}

TEST_F(ClientAppTest, AboutBoxShowsTheVersionAndOpensOnce) {
  (void)app_->DoCommand(kCmdAbout);
  CAboutWindow* about = GetAboutWindow();
  ASSERT_NE(about, nullptr);
  ASSERT_NE(about->form, nullptr);
  KLStr255 text = {};
  (void)about->form->GetBoxPString(about->form->GetBoxPtr(kAboutVersionBox, 0, 1), text, 255);
  EXPECT_EQ(KLPStrToString(text), "Version 0.1") << "the suite's one version, as deskserver --version gives it";
  (void)app_->DoCommand(kCmdAbout);
  EXPECT_EQ(GetAboutWindow(), about);
  CPropertyRoot::Dispose(about);
  EXPECT_EQ(GetAboutWindow(), nullptr);
  (void)app_->DoCommand(kCmdAbout);
  EXPECT_NE(GetAboutWindow(), nullptr);
}

TEST_F(ClientAppTest, RecentURLsKeepNoPassword) {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  ASSERT_NE(prefs, nullptr);
  RememberURL(prefs, "qvp://c@host/C");
  RememberURL(prefs, "qvp://b@host/B");
  RememberURL(prefs, "qvp://a:secret@host/A");
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst), "qvp://a@host/A");
  RememberURL(prefs, "qvp://c@host/C");  // third moves to the top
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst), "qvp://c@host/C");
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst + 1), "qvp://a@host/A");
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst + 2), "qvp://b@host/B");
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst + 3), "");
  ReplaceURL(prefs, "qvp://b:pw@host/B", "qvp://b:pw@host/Z");
  EXPECT_EQ(GetPrefText(prefs, kPrefRecentURLFirst + 2), "qvp://b@host/Z");
  for (const char* url : {"qvp://u:p@h", "qvp://h/x:y@z", "mailto:a@b"})
    EXPECT_EQ(URLWithoutPassword(url).find(":p@"), std::string::npos) << url;
  EXPECT_EQ(URLWithoutPassword("qvp://h/x:y@z"), "qvp://h/x:y@z");
}

std::string BoxText(CForm* form, int32_t id) {
  unsigned char text[256] = {};
  if (CBox* box = form->GetBoxPtr(id, 0, 1)) (void)form->GetBoxPString(box, text, 255);
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

TEST_F(ClientAppTest, AQvpAddressFillsTheLoginWindowAndConnectsOnlyWhenTheUserLogsIn) {
  CreateAppSubfolder("Settings");
  WriteDocument("Harbour.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  // A server with a document: the document is loaded, the address's user id and password
  // stand in the login window and the path waits for the login; nothing connects.
  ASSERT_EQ(app_->OpenServerURL("qvp://ann:pw@Harbour/Mail/Inbox"), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(BoxText(login->form, kBoxLoginServer), "harbour.example");
  EXPECT_EQ(BoxText(login->form, kBoxLoginUserId), "ann");
  EXPECT_EQ(BoxText(login->form, kBoxLoginPassword), "pw");
  EXPECT_EQ(app_->urlPath, "Mail/Inbox");
  EXPECT_EQ(app_->connectingSession, nullptr);
  // A server without one: a text made for it, and no document written.
  ASSERT_EQ(app_->OpenServerURL("qvp://@Other"), kNoErr);
  EXPECT_STREQ(app_->settingsText,
               "GUEST = 0\rRETRYDELAY = 0\rRETRIES = 0\rAUTOLOGIN = 0\rUSERID = \"\"\rSERVER = \"Other\"\r"
               "CONNVIA = \"TCP-IP.QVP\"\r");
  CKLFile* f = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(f), 0);
  ASSERT_EQ(f->SetName("Other.qv", 0), 0);
  EXPECT_FALSE(f->Exists());
  f->Delete();
  // A server name that would add a key, or a password over twelve, is refused.
  EXPECT_EQ(app_->OpenServerURL("qvp://@Evil%22%0DSCRIPT2%3D%22x"), 1204);
  EXPECT_EQ(app_->OpenServerURL("qvp://ann:1234567890123@Harbour"), 1204);
  EXPECT_EQ(app_->OpenServerURL("http://example.com/"), -1);
}

// The start URL of the preferences opens at the program's start only when the preferences ask
// for it; command 372 opens it whatever they say, or the built-in one when none is set.
TEST_F(ClientAppTest, TheStartURLOpensAtTheStartWhenThePreferencesSaySo) {
  CreateAppSubfolder("Settings");
  WriteDocument("Harbour.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  CGlobalPrefs* prefs = app_->globalPrefs;
  ASSERT_NE(prefs, nullptr);
  ASSERT_EQ(prefs->SetPrefText(kPrefAutoOpenURL, "qvp://@Harbour/Projects", 23), 0);
  EXPECT_EQ(app_->AutoOpen(1), 0) << "off unless asked";
  EXPECT_EQ(GetLoginWindow(app_), nullptr);

  ASSERT_EQ(prefs->SetPrefLong(kPrefAutoOpen, 1), 0);
  EXPECT_EQ(app_->AutoOpen(1), 1);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(BoxText(login->form, kBoxLoginServer), "harbour.example");
  EXPECT_EQ(app_->urlPath, "Projects");
  EXPECT_EQ(app_->connectingSession, nullptr) << "the user logs in";

  // Command 372 with no start URL set: the built-in one.
  ASSERT_EQ(prefs->SetPrefLong(kPrefAutoOpen, 0), 0);
  ASSERT_EQ(prefs->SetPrefText(kPrefAutoOpenURL, "", 0), 0);
  EXPECT_EQ(app_->AutoOpen(0), 1);
  EXPECT_EQ(BoxText(GetLoginWindow(app_)->form, kBoxLoginServer), "127.0.0.1");
  EXPECT_EQ(app_->urlPath, "MailBox");
  // A start URL that is no qvp address opens nothing and says so.
  ASSERT_EQ(prefs->SetPrefText(kPrefAutoOpenURL, "ftp://x", 7), 0);
  EXPECT_EQ(app_->AutoOpen(0), 0);
}

TEST_F(ClientAppTest, ARefusalThatAsksAgainBringsTheLoginWindowBackAndTheNewPasswordLogsInOnTheSameLine) {
  vell::testing::QvpResponder responder;
  ServeHarbour(responder);
  ASSERT_FALSE(HasFatalFailure());
  responder.loginResult = 1003;
  responder.loginOptions = 0x10;  // the line stays open for another try
  ASSERT_EQ(app_->OpenServerURL("qvp://ann:old@Harbour"), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  auto pump = [&](const std::function<bool()>& done) { return Pump(responder, done); };
  login->Login();
  CSession* session = app_->connectingSession;
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(pump([&] { return session->GetState() == kSessionNewCredentials; }));
  EXPECT_EQ(GetLoginWindow(app_), login) << "the same window asks";
  EXPECT_EQ(BoxText(login->form, kBoxLoginPassword), "") << "the refused password is gone";
  EXPECT_EQ(app_->connectingSession, session);
  EXPECT_NE(session->GetLink(), nullptr);
  KLGetPendingAlert()->pending = 0;

  // The user types the new password and logs in: on the same line, with the new one.
  responder.loginResult = 0;
  (void)login->form->SetBoxDataByID(kBoxLoginPassword, 0, "new", 3);
  ASSERT_EQ(BoxText(login->form, kBoxLoginPassword), "new");
  login->Login();
  ASSERT_TRUE(pump([&] { return session->GetState() == kSessionLoggedIn; }));
  const auto* sent = responder.Last(kQVPLogin);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent->record.data() + QVPLoginRequest::kUserId + 1), 3), "ann");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent->record.data() + QVPLoginRequest::kPassword + 1), 3), "new");
  KLGetPendingAlert()->pending = 0;
  app_->connectingSession = nullptr;
  // The server goes first: the session's log-off then ends at once (the clock stands still).
  responder.Drop();
  (void)ShutdownSessions();
}

// A session kept after its last window closed serves its settings document again: opening
// the home document (as a mailto address does with no window open) takes the kept session up,
// which opens its desktop on the line it kept, instead of a second login. Past the keep time
// the kept session goes and the home document opens for a new login.
TEST_F(ClientAppTest, TheHomeDocumentTakesUpTheKeptSessionWithinTheKeepTime) {
  vell::testing::QvpResponder responder;
  CSession* session = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogInAtHarbour(responder, &session));
  ASSERT_EQ(app_->globalPrefs->SetPrefText(kPrefDefaultSettings, "Harbour.qv", 10), 0);
  auto pump = [&](const std::function<bool()>& done) { return Pump(responder, done); };
  auto opens = [&] { return Count(responder, {kQVPOpenObject, kQVPOpenListItem, kQVPOpenListItem2}); };
  const int atLogin = opens();
  // Its last window closed: the session is kept.
  app_->keepConnection = 1;
  app_->keptSession = session;
  app_->keptSince = KLTickCount();

  clock_.AdvanceTicks(30 * 60);
  app_->OpenDefaultSettings(1);
  EXPECT_EQ(app_->keptSession, nullptr);
  EXPECT_TRUE(pump([&] { return opens() > atLogin; })) << "the kept session opens its desktop again";
  EXPECT_EQ(session->NextSession(), nullptr);
  EXPECT_EQ(FirstSession(), session) << "no second session";
  EXPECT_EQ(session->GetState(), kSessionLoggedIn);

  // Kept again, past the keep time: no longer taken up.
  app_->keptSession = session;
  app_->keptSince = KLTickCount();
  clock_.AdvanceTicks(static_cast<uint32_t>(app_->keepTime) * 60 + 1);
  EXPECT_EQ(app_->ReuseKeptSession("Harbour.qv"), 0);
  EXPECT_EQ(app_->keptSession, nullptr);
  EXPECT_TRUE(session->IsMarkedForDeletion());
  KLGetPendingAlert()->pending = 0;
  app_->connectingSession = nullptr;
  responder.Drop();
  (void)ShutdownSessions();
}

// A qvp address of a server a session is open to is taken by that session: a logged-in one
// opens the address's path (no second session, no login window); another user, or a guest's
// address, is not its own. A session that is no longer logged in connects again with the
// address's user only when the user typed the address at the login.
TEST_F(ClientAppTest, AnAddressOfAnOpenSessionsServerIsOpenedByThatSession) {
  vell::testing::QvpResponder responder;
  CSession* session = nullptr;
  ASSERT_NO_FATAL_FAILURE(LogInAtHarbour(responder, &session));
  auto pump = [&](const std::function<bool()>& done) { return Pump(responder, done); };
  auto count = [&](int32_t code) { return Count(responder, {code}); };

  // The same server and user: the session opens the path.
  const int paths = count(kQVPOpenListItem2);
  app_->connectingSession = nullptr;
  ASSERT_EQ(app_->FindSessionForURL("Mail/Inbox", 0, "127.0.0.1", false, 0), 0);
  EXPECT_TRUE(pump([&] { return count(kQVPOpenListItem2) > paths; })) << "the path is opened";
  EXPECT_EQ(app_->connectingSession, nullptr);
  EXPECT_EQ(FirstSession(), session);
  EXPECT_EQ(session->NextSession(), nullptr) << "no second session";
  // Another server, another user or a guest's address: no match.
  EXPECT_EQ(app_->FindSessionForURL("", 0, "harbour.example", false, 0), -1);
  KLPStrSet(app_->userId, "bob");
  EXPECT_EQ(app_->FindSessionForURL("", 0, "127.0.0.1", false, 0), -1);
  KLPStrSet(app_->userId, "ANN");
  EXPECT_EQ(app_->FindSessionForURL("", 0, "127.0.0.1", true, 0), -1);
  EXPECT_EQ(app_->FindSessionForURL("", 0, "127.0.0.1", false, 0), 0) << "user ids compare ignoring case";
  // The serial number of the login names the server instead of its name.
  const int32_t serial = static_cast<int32_t>(QVPRec32(session->LoginRecord(), kLoginServerIdentity));
  if (serial >= 1) {
    EXPECT_EQ(app_->FindSessionForURL("", serial, "another.name", false, 0), 0);
    EXPECT_EQ(app_->FindSessionForURL("", serial + 1, "127.0.0.1", false, 0), -1);
  }

  // The session's own preferences (its setup on the server) are open in a window.
  InstallPrefsFormOpener();
  responder.answerRequests = false;  // the setup's data never comes
  auto* appSession = static_cast<CAppSession*>(session);
  ASSERT_TRUE(appSession->EditConnectionSetup().ok());
  CPrefsForm* prefsWindow = SessionPrefsWindow(appSession);
  ASSERT_NE(prefsWindow, nullptr);
  const HWND prefsHwnd = prefsWindow->hwnd;
  responder.answerRequests = true;

  // Logged off: an address from outside does not connect it; one typed at the login does,
  // with the address's user, and closes the session's preferences window first.
  session->Disconnect();
  ASSERT_TRUE(pump([&] { return session->GetState() != kSessionLoggedIn; }));
  const int logins = count(kQVPLogin);
  KLPStrSet(app_->userId, "ann");
  KLPStrSet(app_->password, "pw");
  EXPECT_EQ(app_->FindSessionForURL("", 0, "127.0.0.1", false, 0), -1);
  EXPECT_EQ(count(kQVPLogin), logins);
  ASSERT_EQ(SessionPrefsWindow(appSession), prefsWindow) << "still open while logged off";
  ASSERT_TRUE(IsWindow(prefsHwnd));
  ASSERT_EQ(app_->FindSessionForURL("", 0, "127.0.0.1", false, 1), 0);
  EXPECT_FALSE(IsWindow(prefsHwnd)) << "the session's preferences window is closed";
  EXPECT_EQ(SessionPrefsWindow(appSession), nullptr);
  EXPECT_EQ(app_->connectingSession, session);
  EXPECT_FALSE(session->IsMarkedForDeletion());
  EXPECT_NE(session->GetState(), kSessionOff) << "it connects";
  EXPECT_NE(session->GetLink(), nullptr);
  EXPECT_EQ(FirstSession(), session);
  EXPECT_EQ(session->NextSession(), nullptr) << "no second session";
  session->Disconnect();
  session->MarkForDeletion();
  app_->connectingSession = nullptr;
  RemovePrefsFormOpener();
  // The setup's open, never answered, ended with the link it was sent on.
  if (KLGetPendingAlert()->pending) {
    EXPECT_EQ(KLGetPendingAlert()->code2, kTimeoutError);
  }
  KLGetPendingAlert()->pending = 0;
  responder.Drop();
  (void)ShutdownSessions();
}

// Desk-server mode: a connection the local pipe cannot make starts deskserver once and then
// retries 25 times, 2 seconds apart (the retries count from the launch, not from what the
// connection loaded at its start); with no deskserver installed the failure is reported with
// "not installed properly" (4077) and the session goes.
TEST_F(ClientAppTest, AFailedDeskServerConnectionLaunchesDeskServerAndRetriesOrSaysItIsMissing) {
  ASSERT_EQ(InitSessions(10).code(), 0);
  ASSERT_TRUE(data_.WriteFile("QVP/Local.QVP", "CONNTYPE = 15\r"));
  auto connecting = [&] {
    auto* s = new CAppSession;  // the session layer owns it
    EXPECT_EQ(s->SetConnectionDocument("CONNVIA = \"Local.QVP\"\rSERVER = \"!QVpr\"\r").code(), 0);
    app_->connectingSession = s;
    app_->launchDeskServer = 1;
    app_->deskServerLaunched = 0;
    return s;
  };
  SetDeskServerProgram("/bin/true", "");
  CAppSession* s = connecting();
  app_->OnLinkFailed(s, 1044);
  EXPECT_EQ(s->GetState(), kSessionRedialWait);
  EXPECT_EQ(s->RedialsLeft(), 24);
  EXPECT_EQ(s->redialDelay, 2);
  EXPECT_EQ(app_->deskServerStartedByUs, 1);
  EXPECT_EQ(KLGetPendingAlert()->pending, 0);
  // A further failure in the same attempt retries without a second launch.
  app_->OnLinkFailed(s, 1044);
  EXPECT_EQ(s->RedialsLeft(), 23);
  app_->connectingSession = nullptr;
  s->MarkForDeletion();

  SetDeskServerProgram("/nonexistent/velloridge/deskserver", "");
  s = connecting();
  app_->OnLinkFailed(s, 1044);
  EXPECT_TRUE(s->IsMarkedForDeletion());
  EXPECT_EQ(app_->connectingSession, nullptr);
  ASSERT_EQ(KLGetPendingAlert()->pending, 1);
  EXPECT_EQ(KLGetPendingAlert()->code1, 1044);
  EXPECT_EQ(KLGetPendingAlert()->code2, 4077);
  KLGetPendingAlert()->pending = 0;
  SetDeskServerProgram("", "");
  (void)ShutdownSessions();
}

TEST_F(ClientAppTest, TypedAddressesAreRememberedWithoutPasswordsAndOtherSchemesAsk) {
  CreateAppSubfolder("Settings");
  WriteDocument("Harbour.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  ASSERT_EQ(app_->OpenServerURL("qvp://@Harbour"), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(AddressFromTyped("Harbour"), "qvp://@Harbour");
  EXPECT_EQ(AddressFromTyped(std::string(400, 'x')).size(), 299u);
  EXPECT_EQ(login->ConnectToURL("Harbour"), 0);
  EXPECT_EQ(login->ConnectToURL("qvp://ann:secret@Harbour/Mail"), 0);
  EXPECT_EQ(RecentAddresses(GetGlobalPrefs()), (std::vector<std::string>{"qvp://ann@Harbour/Mail", "qvp://@Harbour"}));
  // Command 21 forgets the address shown.
  login->shownAddress = "qvp://ann@Harbour/Mail";
  (void)login->form->SetBoxDataByID(kBoxLoginAddress, 0, login->shownAddress.data(),
                                    static_cast<int32_t>(login->shownAddress.size()));
  EXPECT_EQ(login->DoCommand(kCmdLoginForgetAddress), 1);
  EXPECT_EQ(RecentAddresses(GetGlobalPrefs()), std::vector<std::string>{"qvp://@Harbour"});
  EXPECT_EQ(BoxText(login->form, kBoxLoginAddress), "qvp://@Harbour");
  // Another scheme is asked about first (declined here), and only http, https, ftp and mailto.
  vell::testing::DialogScript script;
  EXPECT_EQ(OpenOutsideAddress("https://example.com/"), 4109);
  EXPECT_EQ(script.Log().size(), 1u) << "the question was asked";
  for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "nntp://example.com/"})
    EXPECT_EQ(OpenOutsideAddress(other), 4050) << other;
}

// A document another program holds open is read but not written: the login's rewrite
// answers 4079 and the text stays. A file dialog the user cancels ends with 4109, which
// nobody is shown.
TEST_F(ClientAppTest, ALockedDocumentAnswers4079AndACancelledChoice4109) {
  CreateAppSubfolder("Settings");
  WriteDocument("Locked.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  CKLFile* holder = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(holder), 0);
  ASSERT_EQ(holder->SetName("Locked.qv", 0), 0);
  holder->SetFork(kKLResourceFork);
  ASSERT_EQ(holder->Open(kKLRead, kKLShareRead), 0);
  ASSERT_EQ(app_->OpenOrCreateSettings(0, "Locked.qv", 1, nullptr), 0);
  EXPECT_EQ(app_->RewriteSettingsText("ann", "pw", 0), kErrSettingsLocked);
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrSettingsLocked);
  (void)holder->Close();
  holder->Delete();
  EXPECT_EQ(DocumentText(), "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  KLGetPendingAlert()->pending = 0;

  vell::testing::DialogScript script;  // the file dialog is cancelled
  EXPECT_EQ(app_->OpenOrCreateSettings(0, nullptr, 0, nullptr), kKLErrCanceled);
  EXPECT_EQ(script.Log().size(), 1u) << "only the file dialog: a cancelled choice is not reported";
}

// A driver the settings text names that is not in "QVP" (1202) stops the login with alert
// 4050, the code as its kind; nothing connects.
TEST_F(ClientAppTest, AMissingDriverStopsTheLoginWith4050) {
  ASSERT_EQ(InitSessions(10).code(), 0);
  CreateAppSubfolder("Settings");
  WriteDocument("Nowhere.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"Nowhere.QVP\"\r");
  ASSERT_EQ(app_->OpenOrCreateSettings(0, "Nowhere.qv", 1, nullptr), 0);
  ASSERT_EQ(OpenLoginWindow(app_), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  (void)login->form->SetBoxDataByID(kBoxLoginUserId, 0, "ann", 3);
  KLGetPendingAlert()->pending = 0;
  login->Login();
  EXPECT_TRUE(KLGetPendingAlert()->pending);
  EXPECT_EQ(KLGetPendingAlert()->code1, 1202);
  EXPECT_EQ(KLGetPendingAlert()->code2, 4050);
  KLGetPendingAlert()->pending = 0;
  app_->connectingSession = nullptr;
  (void)ShutdownSessions();
}

// New passwords that differ (4015) or run over 12 characters (4086) are said, and the
// dialog stays open for another try; matching ones close it.
TEST_F(ClientAppTest, TheChangePasswordDialogRefusesDifferingAndOverlongPasswords) {
  struct Case {
    const char* newPassword;
    const char* confirm;
    bool said, stays;
  } const cases[] = {
      {"new1", "new2", true, true},
      {"1234567890123", "1234567890123", true, true},
      {"123456789012", "123456789012", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newPassword);
    OpenChangePasswordDialog(nullptr);
    CChangePasswordDialog* dialog = GetChangePasswordDialog();
    ASSERT_NE(dialog, nullptr);
    (void)dialog->form->SetBoxDataByID(1004, 0, "old", 3);
    (void)dialog->form->SetBoxDataByID(1006, 0, c.newPassword, static_cast<int32_t>(std::strlen(c.newPassword)));
    (void)dialog->form->SetBoxDataByID(1008, 0, c.confirm, static_cast<int32_t>(std::strlen(c.confirm)));
    vell::testing::DialogScript script;
    (void)dialog->DoCommand(kCmdFormOK);
    EXPECT_EQ(script.Log().size(), c.said ? 1u : 0u);
    EXPECT_EQ(GetChangePasswordDialog() != nullptr, c.stays);
    CloseChangePasswordDialog(nullptr);
  }
}

// A user id over 15 or a password over 12 characters, typed or stored, is refused with
// 4086 and never cut to fit: nothing connects and the document keeps what it had.
TEST_F(ClientAppTest, OverlongUserIdsAndPasswordsAreRefusedNotCut) {
  CreateAppSubfolder("Settings");
  WriteDocument("Long.qv",
                "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\rUSERID = \"ann\"\rPASSWORD = \"1234567890123\"\r");
  ASSERT_EQ(app_->OpenOrCreateSettings(0, "Long.qv", 1, nullptr), 0);
  KLGetPendingAlert()->pending = 0;
  ASSERT_EQ(OpenLoginWindow(app_), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(BoxText(login->form, kBoxLoginPassword), "") << "a stored password of 13 is not cut to 12";
  EXPECT_EQ(BoxText(login->form, kBoxLoginUserId), "");
  EXPECT_TRUE(KLGetPendingAlert()->pending);
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrCredentialsTooLong);

  const std::string document = DocumentText();
  struct Case {
    const char* user;
    const char* password;
    bool taken;
  } const cases[] = {
      {"ann", "1234567890123", false},
      {"a234567890123456", "pw", false},
      {"ann", "123456789012", true},
      {"a23456789012345", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    (void)login->form->SetBoxDataByID(kBoxLoginUserId, 0, c.user, static_cast<int32_t>(std::strlen(c.user)));
    (void)login->form->SetBoxDataByID(kBoxLoginPassword, 0, c.password, static_cast<int32_t>(std::strlen(c.password)));
    KLGetPendingAlert()->pending = 0;
    KLPStrSet(app_->password, "before");
    EXPECT_EQ(login->ReadCredentials(), c.taken);
    EXPECT_EQ(KLPStrToString(app_->password), c.taken ? c.password : "before");
    if (c.taken) continue;
    EXPECT_EQ(KLGetPendingAlert()->code2, kErrCredentialsTooLong);
    login->SaveSettings();
    EXPECT_EQ(DocumentText(), document) << "the document keeps its text";
    login->Login();
    EXPECT_EQ(app_->connectingSession, nullptr) << "nothing connects";
  }
  KLGetPendingAlert()->pending = 0;
}

// A settings document a download brought opens in a settings editor of its own, showing
// its server; the current settings stay and nothing connects. A resource file goes to the
// resource updater, which wants a session to copy into (4043 without one).
TEST_F(ClientAppTest, ADownloadedSettingsDocumentOpensInTheSettingsEditor) {
  CreateAppSubfolder("Settings");
  WriteDocument("Sent.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\rUSERID = \"ann\"\r");
  CKLFile* file = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(file), 0);
  ASSERT_EQ(file->SetName("Sent.qv", 0), 0);
  ASSERT_EQ(OpenDownloadedResource(nullptr, file, true), 0);
  std::vector<CSettingsEditor*> editors;
  auto collect = [](HWND hwnd, LPARAM list) -> BOOL {
    if (auto* e = dynamic_cast<CSettingsEditor*>(WinFromHandle(hwnd)))
      reinterpret_cast<std::vector<CSettingsEditor*>*>(list)->push_back(e);
    return TRUE;
  };
  // The editor is a document window of the frame.
  ASSERT_NE(gMdiClientWindow, nullptr);
  (void)EnumChildWindows(gMdiClientWindow, collect, reinterpret_cast<LPARAM>(&editors));
  ASSERT_EQ(editors.size(), 1u);
  ASSERT_NE(editors[0]->form, nullptr);
  EXPECT_EQ(BoxText(editors[0]->form, kBoxServer), "harbour.example");
  EXPECT_EQ(app_->settingsEditor, nullptr) << "the current settings are not what opened";
  EXPECT_EQ(app_->connectingSession, nullptr);
  CPropertyRoot::Dispose(editors[0]);

  CKLFile* rez = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(rez), 0);
  ASSERT_EQ(rez->SetName("Forms.rez", 0), 0);
  EXPECT_EQ(OpenDownloadedResource(nullptr, rez, false), 4043);
}

// The settings editor keeps the same limits: a user id over 15 or a password over 12
// characters gets alert 4086 and nothing is written; within them the document is saved.
// A telephony driver offers the exchange's data lines as its ports. The port chosen gives its
// permanent id (box 1710) and, with more than one address, the line choices 1 to n; a port
// of one line offers none. Line Setup (491) and Dialing (492) reach the chosen line's
// dialogs; Modems (493) finds no control panel here and says so.
TEST_F(ClientAppTest, ATelephonyDriverOffersItsLinesAndTheLineChoicesOfThePortChosen) {
  ::setenv("VELL_PROVIDER_PATH", VELL_PROVIDER_DIR, 1);
  KLTapi32::ResetBinding();
  HMODULE tapi = LoadLibraryA("TAPI32.DLL");
  ASSERT_NE(tapi, nullptr) << "the provider library is not on the run path";
  auto reset = reinterpret_cast<LPFN_VELLTAPIRESET>(reinterpret_cast<void (*)()>(GetProcAddress(tapi, "VellTapiReset")));
  auto configure =
      reinterpret_cast<LPFN_VELLTAPICONFIGURE>(reinterpret_cast<void (*)()>(GetProcAddress(tapi, "VellTapiConfigure")));
  ASSERT_TRUE(reset && configure);
  reset();
  ASSERT_EQ(configure("1A,Office line,5551000,addresses=3;1C,Telephone,5553000,voice;1B,Fax line,5552000"), 0);
  ASSERT_TRUE(data_.WriteFile("QVP/Phone.QVP", "CONNTYPE = 16\r"));
  CKLFile* file = KLNewFile();
  ASSERT_EQ(file->SetToAppFolder(), 0);
  ASSERT_EQ(file->EnterSubfolder("QVP"), 0);
  ASSERT_EQ(file->SetName("Phone.QVP", 0), 0);
  auto* editor = new CSettingsEditor;
  ASSERT_EQ(editor->Open(file, nullptr, 0).code(), 0);
  auto choices = [&](int32_t id) {
    CBox* box = editor->form->GetBoxPtr(id, 0, 1);
    if (box == nullptr || !box->IsKindOf(kClassIdFieldWithChoices)) return std::string("<no choice box>");
    KLHandleLock lock(static_cast<CFieldWithChoices*>(box)->GetChoicesHandle());
    return lock ? std::string(lock.chars(), lock.size()) : std::string();
  };
  auto active = [&](int32_t id) {
    CBox* box = editor->form->GetBoxPtr(id, 0, 1);
    return box != nullptr && box->IsActive();
  };
  EXPECT_EQ(choices(1703), "Office line;Fax line") << "a line without a data modem is no port";
  EXPECT_EQ(BoxText(editor->form, 1710), "1A");
  EXPECT_EQ(choices(1709), "1=1;2=2;3=3");
  for (int32_t id : {1709, 1714, 1712, 2002, 2003, 2004}) EXPECT_TRUE(active(id)) << id;
  {
    vell::testing::ConsoleCapture console;
    EXPECT_EQ(editor->DoCommand(491), 1);
    EXPECT_EQ(editor->DoCommand(492), 1);
    EXPECT_FALSE(console.Contains("did not open")) << console.Text();
  }
  // The fax line chosen in the port box: one line, no choices to make.
  CBox* port = editor->form->GetBoxPtr(1703, 0, 1);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(editor->form->SetBoxData(port, "Fax line", 8));
  editor->form->SetCurrentBox(port, 0);
  (void)editor->DoCommand(kCmdBoxChanged);
  EXPECT_EQ(BoxText(editor->form, 1710), "1B");
  for (int32_t id : {1709, 1714, 1712}) EXPECT_FALSE(active(id)) << id;
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDOK);
    EXPECT_EQ(editor->DoCommand(493), 1);
    EXPECT_TRUE(script.AllAnswered()) << "the user hears that no modem panel opened";
  }
  CPropertyRoot::Dispose(editor);
  reset();
}

// Flush Cache asks first ("Flush Cache", list 1103); Cancel keeps everything, Flush keeps only
// the settings text and the settings' string list, on disk as well.
TEST_F(ClientAppTest, FlushCacheKeepsTheSettingsTextAndStringListAndDropsTheRest) {
  CreateAppSubfolder("Settings");
  WriteDocument("Cache.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  ASSERT_EQ(app_->OpenOrCreateSettings(0, "Cache.qv", 1, nullptr), 0);
  CSettingsRez* doc = app_->settingsDocument;
  ASSERT_NE(doc, nullptr);
  auto add = [&](KLOSType type, int32_t id, const std::string& bytes) {
    KLHandle h = 0;
    ASSERT_TRUE(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())).ok());
    ASSERT_EQ(doc->AddResource(h, type, id, nullptr).code(), 0);
  };
  add(kStringListResType, 128, std::string("\0\1\5kept!", 8));
  add(0x50494354, 200, std::string(4000, 'p'));  // 'PICT'
  add(0x51567566, 300, "form");                  // 'QVuf'
  add(kStringListResType, 129, "gone");
  ASSERT_EQ(doc->Compact().code(), 0);
  const std::string text = DocumentText();
  const size_t before = data_.ReadFile("Settings/Cache.qv:AFP_Resource").size();
  ASSERT_EQ(app_->OpenSettingsEditor(), kNoErr);
  auto* editor = static_cast<CSettingsEditor*>(app_->settingsEditor);
  ASSERT_NE(editor, nullptr);
  {
    vell::testing::DialogScript script;
    script.Expect("Flush Cache").Press(1002);  // Cancel
    EXPECT_EQ(editor->DoCommand(367), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_NE(doc->GetResource(0x50494354, 200), 0);
  {
    vell::testing::DialogScript script;
    script.Expect("Flush Cache").Press(1001);  // Flush
    EXPECT_EQ(editor->DoCommand(367), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_EQ(DocumentText(), text);
  EXPECT_NE(doc->GetResource(kStringListResType, 128), 0);
  for (auto [type, id] : {std::pair<KLOSType, int32_t>{0x50494354, 200}, {0x51567566, 300}, {kStringListResType, 129}})
    EXPECT_EQ(doc->GetResource(type, id), 0) << id;
  // The file was written anew without them.
  EXPECT_LT(data_.ReadFile("Settings/Cache.qv:AFP_Resource").size() + 4000, before);
}

TEST_F(ClientAppTest, TheSettingsEditorRefusesOverlongCredentials) {
  CreateAppSubfolder("Settings");
  WriteDocument("Edit.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\rUSERID = \"ann\"\rPASSWORD = \"secret\"\r");
  ASSERT_EQ(app_->OpenOrCreateSettings(0, "Edit.qv", 1, nullptr), 0);
  ASSERT_EQ(app_->OpenSettingsEditor(), kNoErr);
  auto* editor = static_cast<CSettingsEditor*>(app_->settingsEditor);
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->form, nullptr);
  ASSERT_EQ(BoxText(editor->form, 1173), "secret");
  const std::string before = DocumentText();
  const struct {
    const char* user;
    const char* password;
    bool saved;
  } cases[] = {
      {"ann", "1234567890123", false},
      {"a234567890123456", "pw", false},
      {"a23456789012345", "123456789012", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    (void)editor->form->SetBoxDataByID(1171, 0, c.user, static_cast<int32_t>(std::strlen(c.user)));
    (void)editor->form->SetBoxDataByID(1173, 0, c.password, static_cast<int32_t>(std::strlen(c.password)));
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDOK);
    const KLErr e = editor->Transfer(0);
    if (!c.saved) {
      EXPECT_EQ(e.code(), kKLErrFileLimit);
      EXPECT_EQ(script.Log().size(), 1u) << "the user is told";
      EXPECT_EQ(DocumentText(), before) << "nothing is written";
      continue;
    }
    EXPECT_EQ(e.code(), 0);
    EXPECT_TRUE(script.Log().empty());
    EXPECT_NE(DocumentText().find("PASSWORD = \"123456789012\""), std::string::npos) << DocumentText();
  }
}

}  // namespace

namespace {

TEST(ChangePassword, RecordHoldsTwoPasswordsOfTwelveAtMost) {
  std::vector<uint8_t> record;
  ASSERT_TRUE(MakePasswordRequest("old", "123456789012", &record));
  ASSERT_EQ(record.size(), 26u);
  EXPECT_EQ(record[0], 3);
  EXPECT_EQ(std::string(record.begin() + 1, record.begin() + 4), "old");
  EXPECT_EQ(record[13], 12);
  EXPECT_EQ(record[25], '2');
  EXPECT_FALSE(MakePasswordRequest("old", "1234567890123", &record));
  EXPECT_FALSE(MakePasswordRequest("1234567890123", "new", &record));
}

}  // namespace
namespace {

// The login window opens with the user id to type: only that box is the form's current one,
// and no other box (the address the form first focused) keeps a focus mark.
TEST_F(ClientAppTest, TheLoginWindowMarksOnlyTheUserIdBox) {
  CreateAppSubfolder("Settings");
  WriteDocument("Harbour.qv", "SERVER = \"harbour.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  ASSERT_EQ(app_->OpenServerURL("qvp://@Harbour"), kNoErr);
  CLoginWindow* login = GetLoginWindow(app_);
  ASSERT_NE(login, nullptr);
  vell::testing::PumpPending();
  CForm* form = login->form;
  EXPECT_EQ(form->current, form->GetBoxPtr(kBoxLoginUserId, 0, 1));
  EXPECT_NE(form->editor, nullptr);
  for (int32_t id : {kBoxLoginKind, kBoxLoginUserLabel, kBoxLoginPassword, kBoxLoginPasswordLabel, kBoxLoginAddress}) {
    CBox* box = form->GetBoxPtr(id, 0, 1);
    ASSERT_NE(box, nullptr) << id;
    EXPECT_FALSE(box->IsSelected()) << id;
  }
}

}  // namespace
