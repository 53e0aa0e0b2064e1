/*
 * Ties the client together: it opens the start document or address, carries out the application's
 * commands, keeps the menus current and sees sessions through closing and quitting. Idle pumps the
 * sessions and does the one-time opening, while PeriodicTask settles sessions that have ended and
 * finishes a quit that had to wait for them. Work that has to wait is posted as a command and
 * comes back through DoCommand. Sessions live in the list that starts at FirstSession and may
 * vanish between passes, so a remembered session pointer is compared with that list before it is
 * read.
 */
#include "client/desk/clientapp.h"
#include "client/desk/connectionslist.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/newmessage.h"
#include "client/desk/aboutbox.h"
#include "client/desk/clientprefs.h"
#include "client/desk/clienturl.h"
#include "client/desk/screenshot.h"
#include "client/desk/loginwindow.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "client/objects/commandstates.h"
#include "client/objects/placement.h"
#include "client/objects/wind.h"
#include "client/windows/appframe.h"
#include "protocol/qvp_settings.h"
#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

CClientApp* gClientApp = nullptr;
// The connections list is refreshed this often (ticks) while the program runs.
constexpr uint32_t kConnectionsRefreshTicks = 300;

int32_t RaiseVisible(CWin* window, void* /*data*/) {
  if (window->hwnd != nullptr && IsWindowVisible(window->hwnd) && window != gMainFrame) window->Select();
  return 0;
}

int32_t RepaintWindow(CWin* window, void* /*data*/) {
  window->InvalidateAll();
  return 0;
}

void RepaintAllWindows() { (void)ForEachWindow(&RepaintWindow, nullptr); }

}  // namespace

CClientApp* GetClientApp() { return gClientApp; }

// No error and a cancel by the user are both silent, so callers can pass any result straight in.
void ReportSettingsError(int32_t code) {
  if (code == kNoErr || code == kKLErrCanceled) return;
  (void)KLShowMessage(code, nullptr);
}

CClientApp::CClientApp() {
  gClientApp = this;
  startTick = KLTickCount();
  SetAppServices(this);
}

// The order matters: the sessions go first, since their windows stand in the frame that
// WindowShutdown destroys, and gClientApp is cleared last, so GetClientApp still answers while the
// parts are taken down.
CClientApp::~CClientApp() {
  keptSession = nullptr;
  // The sessions close their windows as they go: nothing of the application is asked then.
  if (GetAppServices() == this) SetAppServices(nullptr);
  DeleteAllSessions();
  // Sessions that went without telling the application (deleted above, or by the session
  // layer before it) leave their settings documents' references here.
  for (SessionDocument& d : sessionDocuments) CSettingsRez::Release(&d.document);
  sessionDocuments.clear();
  CloseSettings();
  delete[] settingsText;
  settingsText = nullptr;
  delete[] pendingURLText;
  pendingURLText = nullptr;
  if (currentSettingsFile != nullptr) currentSettingsFile->Delete();
  currentSettingsFile = nullptr;
  delete clientPrefs;
  clientPrefs = nullptr;
  if (CAboutWindow* about = GetAboutWindow()) CPropertyRoot::Dispose(about);
  WindowShutdown();
  if (gClientApp == this) gClientApp = nullptr;
}

namespace {
// OpenDocumentOrURL's kind of a zero-terminated address.
constexpr int32_t kOpenKindURL = 15;
}  // namespace

int32_t CClientApp::Idle() {
  (void)IdleSessions(kIdleConnect | kIdlePump);
  // The start URL, else the default settings document, opens on the first idle pass. The
  // system this program was made for waited 60 ticks here for the shell to name a document
  // after the start; here documents and addresses come only on the command line, read before
  // the message loop runs (it sets auto-open done), so waiting would only delay the login
  // window.
  if (!autoOpenDone) {
    // Set before the opening starts, so an idle pass entered during it would not open a second
    // time.
    autoOpenDone = 1;
    // A 0 means that auto-open is off or that its address failed to open; either way the default
    // settings document takes its place.
    if (AutoOpen(1) == 0) OpenDefaultSettings(0);
  }
  if (!startURL.empty()) {
    // Taken out of the member before it is opened, so the address is used once even if opening it
    // leads back into Idle. The local string keeps the text alive for the call.
    std::string url = std::move(startURL);
    startURL.clear();
    (void)OpenDocumentOrURL(kOpenKindURL, url.data());
  }
  return CApplication::Idle();
}

void CClientApp::ConnectionsChanged() { RefreshClientConnections(); }

int32_t CClientApp::PeriodicTask() {
  // The second half of a quit: the command was given while sessions were still going, and is given
  // again once the list is empty, when it can post the quit message.
  if (quitting && FirstSession() == nullptr) (void)DoCommand(kCmdAppQuit);
  if (closingSession != nullptr) {
    // The session may be gone already (deleted at an idle pass): then only what the app
    // keeps of it is settled, without reading it.
    bool listed = false;
    // Compares pointers without following closingSession, which may already point at a deleted
    // session.
    for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) listed |= s == closingSession;
    if (listed) {
      OnSessionEnded(closingSession);
    } else {
      (void)UncountOpen(closingSession);
      ForgetSessionDocument(closingSession);
      if (keptSession == closingSession) keptSession = nullptr;
      closingSession = nullptr;
    }
  }
  // The same list check for the kept session: one that was deleted elsewhere is forgotten here
  // before anything reads it.
  if (keptSession != nullptr) {
    bool listed = false;
    for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) listed |= s == keptSession;
    if (!listed) keptSession = nullptr;
  }
  KLPendingAlert* alert = KLGetPendingAlert();
  if (alert != nullptr && alert->pending) {
    // Cleared before the box appears, so a periodic task that runs while the box is open does not
    // show the same alert again.
    alert->pending = 0;
    (void)KLMessageBox(alert->code1, alert->code2, alert->text);
  }
  // The connections list shows the times going on.
  if (KLTickCount() - lastTask300 > kConnectionsRefreshTicks) {
    lastTask300 = KLTickCount();
    RefreshClientConnections();
  }
  if (gTarget != nullptr && gTarget != this) (void)gTarget->DoCommand(337);
  // Viewer windows of the plug-ins join the Window menu's list.
  ListOwnedWindows(gMainFrame != nullptr ? gMainFrame->hwnd : nullptr);
  (void)TakeRequestedScreenshot();
  return CDeskAppBase::PeriodicTask();
}

// One logged-in session with the flag set in its login record is enough to hide nothing. Otherwise
// the answer is a count of 1 followed by one id, in an array the caller takes over.
int32_t* CClientApp::GetHiddenToolbars() {
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession())
    if (s->GetState() == kSessionLoggedIn && (s->LoginRecord()[28] & 0x80) != 0) return nullptr;
  auto* block = new int32_t[2];
  block[0] = 1;
  block[1] = 11099;
  return block;
}

void CClientApp::UpdateMenus() {
  if (gMenuBar == nullptr) return;
  for (int32_t c : {int32_t(28), int32_t(11), int32_t(191), int32_t(252), int32_t(253), int32_t(254), int32_t(kCmdAbout)}) (void)gMenuBar->EnableItem(c);
  // The flag is set back to 1 at the end of this method, so a 0 put there holds these two items
  // back for a single update.
  if (mailCommandsEnabled) {
    (void)gMenuBar->EnableItem(168);
    (void)gMenuBar->EnableItem(kCmdNewMessage);
  }
  (void)gMenuBar->EnableItem(kCmdLogin);
  (void)gMenuBar->EnableItem(kCmdAutoOpen);
  if (deskServerPresent) {
    (void)gMenuBar->EnableItem(kCmdDeskServerLogin);
  } else if (launchDeskServer) {
    (void)gMenuBar->EnableItem(kCmdLogin);
    (void)gMenuBar->CheckItem(kCmdDeskServerLogin);
  }
  if (settingsDocument != nullptr) (void)gMenuBar->EnableItem(kCmdSettingsEditor);
  gMenuBar->EnableItemRange(kCmdDriverFirst, 2);
  (void)gMenuBar->EnableItem(kCmdOpenDesktop);
  if (openSessionCount > 0) {
    (void)gMenuBar->EnableItem(162);
    (void)gMenuBar->EnableItem(174);
    gMenuBar->EnableItemRange(kCmdServerFirst, 2);
  }
  // KeptSessionAlive does more than answer: a session past its time is marked for deletion and
  // forgotten, and the server items are then rebuilt without it. In the modal state the question
  // is not asked, so nothing expires then.
  if (keptSession != nullptr && !AppInModalState()) {
    if (KeptSessionAlive()) gMenuBar->EnableItemRange(kCmdServerFirst, 2);
    else BuildServerMenu(0);
  }
  for (int32_t c : {int32_t(kCmdNewSettings), int32_t(kCmdNewSettings2), int32_t(kCmdGlobalPrefs), int32_t(kCmdAppQuit),
                    int32_t(kCmdOpenSettings)})
    (void)gMenuBar->EnableItem(c);
  CDeskAppBase::UpdateMenus();
  mailCommandsEnabled = 1;
}

void CClientApp::BringProgramToFront() {
  if (frame != nullptr && frame->hwnd != nullptr) {
    // A minimised frame needs SW_RESTORE; SW_SHOW alone would leave it minimised.
    ShowWindow(frame->hwnd, IsIconic(frame->hwnd) ? SW_RESTORE : SW_SHOW);
    (void)SetForegroundWindow(frame->hwnd);
  }
  (void)ForEachWindow(&RaiseVisible, nullptr);
}

// Starts a login from whatever state the program is in. A non-zero argument comes from the desk
// server command and keeps launchDeskServer; the plain login command passes 0 and clears it. The
// user id and password of an earlier attempt are zeroed in both cases.
void CClientApp::DoLogin(int32_t fromSecondStep) {
  if (!fromSecondStep) launchDeskServer = 0;
  std::memset(userId, 0, sizeof userId);
  std::memset(password, 0, sizeof password);
  if (sessionEndedWindow != nullptr) {
    CWind* w = sessionEndedWindow;
    // The member is emptied before the disposal, so nothing reaches the window through it while it
    // is being destroyed.
    sessionEndedWindow = nullptr;
    CPropertyRoot::Dispose(w);
  }
  if (loginDialog != nullptr) {
    (void)OpenLoginWindow(this);
    return;
  }
  // Without settings text the login cannot go on in this call. If the document loads, the login
  // command is posted for a second pass; if it is missing or unreadable, the command to open or
  // create one is posted instead.
  if (settingsText == nullptr) {
    const bool exists = currentSettingsFile != nullptr && currentSettingsFile->Exists();
    if (!exists || LoadSettingsDocument() != kNoErr) {
      if (launchDeskServer) clearDeskServerOnClose = 0;
      (void)PostAppCommand(kCmdNewSettings, 0);
    } else {
      (void)PostAppCommand(launchDeskServer ? kCmdDeskServerLogin : kCmdLogin, 0);
    }
    return;
  }
  if (const KLErr e = OpenLoginWindow(this); e != kNoErr) KLSetPendingError(e, nullptr);
}

// The menu item's text is the document's name: an item reading "Modem" opens "Modem.qvp".
void CClientApp::OpenDriverDocument(int32_t command) {
  if (gMenuBar == nullptr) return;
  KLStr255 text = {};
  gMenuBar->GetItemText(command, text, 39);
  const std::string name = KLPStrToString(text) + ".qvp";
  (void)name;  // the driver document editor opens it (settings editor)
  OpenDriverEditor(name.c_str());
}

// An answer of 1 means the command was dealt with here. Single commands are tried first, then the
// driver and server ranges, and what is left goes to the base.
int32_t CClientApp::DoCommand(int32_t command) {
  switch (command) {
    case kCmdAppQuit: {
      // The kept connection is given up first, and stays given up even if the quit is then
      // refused.
      keepConnection = 0;
      keptSession = nullptr;
      quitting = 1;
      // Three outcomes: a refusal cancels the quit; sessions still in the list leave quitting set,
      // so that PeriodicTask repeats the command; an empty list ends the program at once.
      if (!CloseAllSessions()) {
        quitting = 0;
        // A yes given in the window in front holds for this quit only.
        for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession())
          static_cast<CAppSession*>(s)->disconnectConfirmed = 0;
        return 1;
      }
      if (FirstSession() != nullptr) return 1;
      quitting = 0;
      PostQuitMessage(0);
      return 1;
    }
    case kCmdOpenSettings:
    case kCmdNewSettings:
    case kCmdNewSettings2:
      ReportSettingsError(OpenOrCreateSettings(0, nullptr, 1, nullptr));
      return 1;
    case kCmdAbout:
      ShowAboutBox();
      return 1;
    case kCmdGlobalPrefs:
      OpenPreferencesWindow(0);
      return 1;
    case kCmdSettingsEditor:
      if (settingsEditor == nullptr && settingsDocument != nullptr) (void)LoadSettingsDocument();
      {
        const KLErr e = OpenSettingsEditor();
        if (e != kNoErr) (void)KLShowMessage(e, nullptr);
      }
      return 1;
    case kCmdOpenDesktop: {
      CSession* first = FirstSession();
      if (first != nullptr && first->GetState() == kSessionLoggedIn) {
        (void)static_cast<CAppSession*>(first)->OpenStandardFolder(kFolderDesktop);
      } else if (KeptSessionAlive()) {
        ResumeKeptSession();
      } else {
        OpenDefaultSettings(1);
      }
      return 1;
    }
    case 267:
      BuildServerMenu(1);
      return 1;
    case kCmdCloseLogin:
      CloseLoginWindow(this);
      return 1;
    case kCmdReloadSettings:
      if (settingsDocument != nullptr) (void)ReadSettingsText();
      if (loginDialog != nullptr) (void)OpenLoginWindow(this);
      return 1;
    case kCmdDeskServerLogin:
      launchDeskServer = 1;
      DoLogin(1);
      return 1;
    case kCmdLogin:
      DoLogin(0);
      return 1;
    case kCmdDeleteObject:
      if (auto* object = reinterpret_cast<CPropertyRoot*>(static_cast<intptr_t>(CurrentCommandParameter())))
        CPropertyRoot::Dispose(object);
      return 1;
    case kCmdDefaultSettings:
      OpenDefaultSettings(1);
      return 1;
    case kCmdCloseSession: {
      // Looked up afresh from the command's parameter, so a session that went before the command
      // arrived is simply passed over.
      CAppSession* session = FindAppSession(CurrentCommandParameter());
      if (session != nullptr && !session->IsMarkedForDeletion()) (void)CloseSession(session, 0);
      return 1;
    }
    case kCmdDeleteSessions: {
      // Keeping is switched off just for the deletion and the setting is put back afterwards.
      const int32_t keep = keepConnection;
      keepConnection = 0;
      keptSession = nullptr;
      DeleteAllSessions();
      keepConnection = keep;
      return 1;
    }
    case kCmdAutoOpen:
      // With 0 the auto-open preference is not consulted, since here the user asked for the
      // opening.
      if (AutoOpen(0) == 0) OpenDefaultSettings(1);
      return 1;
    case kCmdBringToFront:
      BringProgramToFront();
      if (loginDialog != nullptr) {
        (void)OpenLoginWindow(this);
      } else {
        DoLogin(0);
      }
      return 1;
    case kCmdNewMessage:
    case kCmdNewMessageTo: {
      CSession* first = FirstSession();
      if (first != nullptr && first->GetState() == kSessionLoggedIn)
        (void)OpenNewMessage(static_cast<CAppSession*>(first), nullptr);
      else
        ComposeMail(nullptr);
      return 1;
    }
    case kCmdConnections:
      ShowClientConnections();
      return 1;
    case kCmdDirectory:
    case kCmdWhoIsOn: {
      // From the frame: the first session's name query opens its window.
      CSession* first = FirstSession();
      if (first != nullptr && first->GetState() == kSessionLoggedIn)
        (void)static_cast<CAppSession*>(first)->SendNameQuery(command == kCmdWhoIsOn, nullptr, nullptr, 0, 0, 0);
      return 1;
    }
    case kCmdDisplayStyle:
      displayStyle = !displayStyle;
      if (globalPrefs != nullptr) (void)globalPrefs->SetPrefLong(kPrefDisplayStyle, displayStyle);
      RepaintAllWindows();
      return 1;
    default:
      break;
  }
  if (command >= kCmdDriverFirst && command <= kCmdDriverLast) {
    OpenDriverDocument(command);
    return 1;
  }
  if (command >= kCmdServerFirst && command <= kCmdServerLast) {
    // A logged-in session with the item's server name comes first. Without one, a kept session
    // that is still in time is connected again, and it stops being the kept one before Connect
    // runs.
    if (BringServerToFront(command)) return 1;
    if (KeptSessionAlive()) {
      CSession* s = keptSession;
      keptSession = nullptr;
      s->Connect(1);
    }
    return 1;
  }
  return CDeskAppBase::DoCommand(command);
}

// Starts a mail to the given address, with or without its "mailto:": "MAILTO:desk" and "desk" give
// the same text. It uses the logged-in session of the home document; if there is none, the text is
// stored and the default settings document is opened.
void CClientApp::ComposeMail(const char* url) {
  std::string text;
  if (url != nullptr) {
    text = url;
    if (text.size() >= 7 && strncasecmp(text.c_str(), "mailto:", 7) == 0) text.erase(0, 7);
    if (text.size() > kMailtoMax) text.resize(kMailtoMax);
  }
  // The session of the home document, when it is logged in.
  char home[260] = {};
  // Goes in as the room available and comes back as the length found. 255 leaves space in the
  // 260-byte buffer for the zero written below, and a missing preference counts as length 0.
  int32_t length = 255;
  if (globalPrefs == nullptr || !globalPrefs->GetString(kPrefDefaultSettings, 0, home, &length)) length = 0;
  home[length < 0 ? 0 : length] = 0;
  std::string homeName = home;
  // Session document names are compared with their extension, so a preference of "Home" has to
  // become "Home.qv" to match.
  if (!homeName.empty() && !HasSettingsExtension(homeName)) homeName += ".qv";
  if (!homeName.empty()) {
    for (const SessionDocument& d : sessionDocuments) {
      if (d.session == nullptr || d.document == nullptr || d.session->GetState() != kSessionLoggedIn) continue;
      if (strcasecmp(SessionDocumentName(d.session).c_str(), homeName.c_str()) != 0) continue;
      (void)OpenNewMessage(static_cast<CAppSession*>(d.session), text.c_str());
      return;
    }
  }
  // One text is kept at a time: a second request replaces one still waiting.
  delete[] pendingURLText;
  pendingURLText = new char[text.size() + 1];
  std::memcpy(pendingURLText, text.c_str(), text.size() + 1);
  OpenDefaultSettings(1);
}

// The answer tells the caller whether to fall back on the default document: 0 when auto-open is
// off or the address failed, 1 when it opened. An empty address also gives 1, so nothing is opened
// in its place.
int32_t CClientApp::AutoOpen(int32_t start) {
  int32_t on = 1;
  // Preferences that are missing or cannot be read count as switched off.
  if (start != 0 && (globalPrefs == nullptr || !globalPrefs->GetLong(kPrefAutoOpen, 0, &on))) on = 0;
  if (on == 0) return 0;
  std::string url = globalPrefs != nullptr ? GetPrefText(globalPrefs, kPrefAutoOpenURL) : std::string();
  if (url.empty()) {
    KLStr255 builtIn = {};
    if (KLGetIndString(builtIn, kStrListClient, 10)) url = KLPStrToString(builtIn);
  }
  if (url.empty()) return 1;
  const KLErr e = OpenServerURL(url.c_str());
  if (e == kNoErr) return 1;
  (void)KLConsolePrintf("The start URL did not open (%d)\n", static_cast<int>(e.code()));
  return 0;
}

int32_t CClientApp::OpenDocumentOrURL(int32_t kind, void* datum) {
  // Set for any kind of request, so a document or address that arrives first keeps Idle from
  // auto-opening another one.
  autoOpenDone = 1;
  if (kind == 1) {
    auto* file = static_cast<CKLFile*>(datum);
    KLFileInfo info{};
    if (file->GetInfo(&info, 0) == kNoErr) ReportSettingsError(OpenSettingsFile(file));
    // The file object was handed over with the call, so it is given up here even when GetInfo
    // fails.
    file->Delete();
    return 0;
  }
  if (kind == kOpenKindURL && datum != nullptr) {
    const char* url = static_cast<const char*>(datum);
    if (strncasecmp(url, "mailto:", 7) == 0) {
      ComposeMail(url);
      return 0;
    }
    const KLErr e = OpenServerURL(url);
    // Code -1 alone passes the address on to OpenOutsideAddress. Any other error is reported to
    // the user here and the request still counts as handled.
    if (e.code() == -1) return OpenOutsideAddress(url) == 0 ? 0 : -1;
    if (e != kNoErr) ReportSettingsError(e);
    return 0;
  }
  return -1;
}

// Closes sessions in list order, and logged-in ones may refuse. A refusal stops the loop at once
// with 0, and sessions already marked by then stay marked.
int32_t CClientApp::CloseAllSessions() {
  for (CSession* s = FirstSession(); s != nullptr;) {
    // Read before the session is closed, since closing may take it out of the list.
    CSession* next = s->NextSession();
    if (!s->IsMarkedForDeletion()) {
      if (s->GetState() == kSessionLoggedIn && !CloseSession(s, 1)) return 0;
      s->MarkForDeletion();
    }
    s = next;
  }
  (void)IdleSessions(0);
  return 1;
}

int32_t CClientApp::KeptSessionAlive() {
  if (keptSession == nullptr) return 0;
  // keepTime is multiplied by 60 to give ticks: with 30 the session is alive at 1799 ticks and
  // expired at 1800.
  if (keepConnection && KLTickCount() - keptSince < static_cast<uint32_t>(keepTime) * 60u) return 1;
  keptSession->MarkForDeletion();
  keptSession = nullptr;
  return 0;
}

bool CClientApp::BringServerToFront(int32_t command) {
  if (gMenuBar == nullptr) return false;
  KLStr255 wanted = {};
  gMenuBar->GetItemText(command, wanted, 127);
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) {
    if (s->GetState() != kSessionLoggedIn) continue;
    KLStr255 server = {};
    GetConnDocString("SERVER", s->ConnectionDocument().c_str(), server, 127);
    // The menu text and the server name are both fetched with the limit of 127 that
    // BuildServerMenu uses, so a long name is treated alike on both sides. With two sessions on
    // one server, the first in the list wins.
    if (KLPStrToString(server) != KLPStrToString(wanted)) continue;
    // From the last of its objects to the first: the first ends in front (an object without
    // a window does nothing).
    std::vector<CQVSendReply*> objects;
    // The objects are linked forwards only, so they are gathered first to be gone through from the
    // back.
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) objects.push_back(o);
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->BringToFront();
    return true;
  }
  return false;
}

// Lists the servers of the logged-in sessions under consecutive ids. With flag 0 the old list is
// first cut back to its first item, which then takes the first server's name; the second server is
// inserted as kCmdServerFirst + 1 behind it, the third behind that. Sessions past kCmdServerLast
// get no item.
void CClientApp::BuildServerMenu(int32_t flag) {
  if (gMenuBar == nullptr) return;
  int32_t id = kCmdServerFirst;
  if (flag == 0) (void)gMenuBar->TruncateAfter(kCmdServerFirst);
  for (CSession* s = FirstSession(); s != nullptr && id <= kCmdServerLast; s = s->NextSession()) {
    if (s->GetState() != kSessionLoggedIn) continue;
    KLStr255 server = {};
    GetConnDocString("SERVER", s->ConnectionDocument().c_str(), server, 127);
    if (id == kCmdServerFirst && flag == 0) (void)gMenuBar->SetItemText(kCmdServerFirst, kCmdServerFirst, server);
    else (void)gMenuBar->InsertItem(server, id, id - 1 >= kCmdServerFirst ? id - 1 : kCmdServerFirst);
    ++id;
  }
}

// Lets one connection attempt run at a time: while connecting is set, the caller gets 0 and the
// user hears a beep.
int32_t CClientApp::CanStartConnect() {
  if (!connecting) return 1;
  KLSysBeep();
  return 0;
}
