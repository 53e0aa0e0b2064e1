// The application's sessions: starting and closing them, and what the client session tells
// the application (link failures, progress, the login's result, the end).
#include <strings.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "client/app/appsession.h"
#include "client/app/prefsform.h"
#include "client/desk/changepassword.h"
#include "client/desk/clientapp.h"
#include "client/desk/clientmain.h"
#include "client/desk/loginwindow.h"
#include "client/desk/sessionended.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "client/objects/placement.h"
#include "client/objects/wind.h"
#include "platform/win32/kernel.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_settings.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klalert.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr int32_t kConnTypePipe = 15;
// The login's server identity of the desk server, and the client kind flag of a guest.
constexpr uint32_t kDeskServerIdentity = 3;
constexpr uint16_t kClientGuestFlag = 0x2000;
constexpr int16_t kClientFlags = 0x00A3;
constexpr int32_t kDeskServerRetries = 25;
// Request 53 with the value 2: the desk server shuts down.
constexpr int32_t kRequestDeskServerControl = 53;
constexpr uint16_t kDeskServerShutdown = 2;
constexpr int32_t kDeskServerShutdownSize = 532;
constexpr int32_t kDeskServerRetryDelay = 2;

// Runs while a request object waits for its reply (a name look-up, a URL fetch): one timer
// message is dropped and every session's event pump runs, so that the awaited reply can
// arrive (only the pump: nothing is connected or deleted under the waiting caller).
void YieldCallback() {
  MSG msg;
  (void)PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession())
    if (s->GetLink() != nullptr) (void)PollQVP(s);
  Sleep(1);
}

KLErr WaitCallback(uintptr_t /*argument*/) {
  if (KLKeyDown(VK_ESCAPE)) return -1;
  MSG msg;
  (void)PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
  return 0x8000;
}

void LoginStep(CClientApp* app, int32_t step, const unsigned char* text) {
  ShowLoginStep(app, step, text);
}

bool Listed(CSession* session) {
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession())
    if (s == session) return true;
  return false;
}

}  // namespace

CSettingsRez* CClientApp::FindSharedDocument(const char* path) {
  for (const SessionDocument& d : sessionDocuments) {
    char other[512] = {};
    d.document->GetPath(other, sizeof other);
    if (other[0] != 0 && strcasecmp(other, path) == 0) return d.document;
  }
  return nullptr;
}

CSettingsRez* CClientApp::SessionDocumentOf(CSession* session) {
  for (const SessionDocument& d : sessionDocuments)
    if (d.session == session) return d.document;
  return nullptr;
}

std::string CClientApp::SessionDocumentName(CSession* session) {
  CSettingsRez* document = SessionDocumentOf(session);
  if (document == nullptr) return {};
  char path[1024] = {};
  document->GetPath(path, sizeof path);
  const std::string p = path;
  const size_t slash = p.find_last_of("/\\:");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

int32_t CClientApp::ReuseKeptSession(const std::string& name) {
  if (name.empty() || !KeptSessionAlive()) return 0;
  if (strcasecmp(SessionDocumentName(keptSession).c_str(), name.c_str()) != 0) return 0;
  auto* session = static_cast<CAppSession*>(keptSession);
  if (pendingURLText != nullptr) {
    session->SetPendingMailText(pendingURLText);
    delete[] pendingURLText;
    pendingURLText = nullptr;
  }
  ResumeKeptSession();
  return 1;
}

void CClientApp::ResumeKeptSession() {
  auto* session = static_cast<CAppSession*>(keptSession);
  keptSession = nullptr;
  if (session == nullptr) return;
  // Still logged in (the link was kept): it opens its first window as after a login; a
  // session whose link went meanwhile connects anew.
  if (session->GetState() == kSessionLoggedIn && session->GetLink() != nullptr)
    session->OpenFirstWindow();
  else
    session->Connect(1);
}

int32_t CClientApp::FindSessionForURL(const std::string& path, int32_t number, const std::string& server, bool noUser,
                                      int32_t mayConnect) {
  for (CSession* s = FirstSession(); s != nullptr; s = s->NextSession()) {
    auto* session = static_cast<CAppSession*>(s);
    if (!server.empty()) {
      const uint32_t identity = QVPRec32(s->LoginRecord(), kLoginServerIdentity);
      if (number >= 1) {
        if (identity != static_cast<uint32_t>(number)) continue;
      } else {
        if (identity == kDeskServerIdentity && path.empty()) continue;
        if (strcasecmp(session->ServerText().c_str(), server.c_str()) != 0) continue;
      }
      if (((s->ClientKindFlags() & kClientGuestFlag) != 0) != noUser) continue;
      if (userId[0] != 0 && strcasecmp(KLPStrToString(userId).c_str(), KLPStrToString(s->UserId()).c_str()) != 0)
        continue;
    }
    const bool loggedIn = s->GetState() == kSessionLoggedIn;
    // An address from outside never connects by itself: it takes logged-in sessions only.
    if (!loggedIn && mayConnect == 0) continue;
    if (!path.empty()) session->SetPendingPath(path.c_str());
    if (loggedIn) {
      (void)(path.empty() ? session->OpenStandardFolder(kFolderDesktop) : session->OpenPendingPath());
      (void)PostAppCommand(kCmdCloseLogin, 0);
      return 0;
    }
    if (CPrefsForm* prefs = SessionPrefsWindow(session)) prefs->Close();
    s->Disconnect();
    connectingSession = s;
    s->ClearDeletionMark();
    if (s != keptSession) {
      static const unsigned char kNone[1] = {0};
      (void)s->ReplaceCredentials(noUser ? kNone : userId, noUser ? kNone : password, kClientPasswordMax);
    }
    if (s == keptSession) keptSession = nullptr;
    connecting = 1;
    s->Connect(0);
    return 0;
  }
  return -1;
}

void CClientApp::ForgetSessionDocument(CSession* session) {
  for (auto it = sessionDocuments.begin(); it != sessionDocuments.end(); ++it) {
    if (it->session == session) {
      CSettingsRez::Release(&it->document);
      sessionDocuments.erase(it);
      return;
    }
  }
}

KLErr CClientApp::StartSession(char* url, int32_t guest) {
  std::unique_ptr<char[]> path(url);
  if (settingsText == nullptr) {
    if (settingsDocument == nullptr) {
      (void)PostAppCommand(kCmdOpenSettings, 0);
      return kErrNoSettingsFile;
    }
    KL_TRY(ReadSettingsText());
  }
  auto* session = new (std::nothrow) CAppSession;  // the session layer owns it
  if (session == nullptr) return kErrNoMemory;
  const uint16_t flags = static_cast<uint16_t>(kClientFlags | (guest ? kClientGuestFlag : 0));
  KLErr e = session->SetClientInfo(kClientVersion, static_cast<int16_t>(KLGetCodePage()), flags, &YieldCallback,
                                   &WaitCallback);
  session->appMark = 1;
  if (e == kNoErr) {
    LoginStep(this, 1, nullptr);
    // The settings text names the driver (CONNVIA) and carries the user's values; the
    // user id and password of the login replace the document's.
    std::string text = settingsText;
    if (!guest) {
      // Without a user id from the login window the document's own values stand.
      AppendSettingsNumber(&text, "GUEST", 0);
      if (userId[0] != 0) {
        e = AppendSettingsText(&text, "USERID", KLPStrView(userId));
        if (e == kNoErr) e = AppendSettingsText(&text, "PASSWORD", KLPStrView(password));
      }
    } else {
      AppendSettingsNumber(&text, "GUEST", 1);
      text += "USERID = \"\"\rPASSWORD = \"\"\r";
    }
    // In desk-server mode the connection goes over the local pipe to the desk server.
    if (e == kNoErr && launchDeskServer) e = AppendSettingsText(&text, "CONNVIA", kLocalDriverName);
    if (e == kNoErr) e = session->SetConnectionDocument(text);
    std::fill(text.begin(), text.end(), '\0');
  }
  if (e == kNoErr) {
    session->redialCount = static_cast<uint16_t>(retries);
    session->redialDelay = static_cast<uint16_t>(retryDelay);
    if (settingsDocument != nullptr) {
      settingsDocument->AddRef();
      sessionDocuments.push_back({session, settingsDocument});
    }
    connectingSession = session;
    connecting = 1;
    if (launchDeskServer) {
      deskServerLaunched = 0;
    } else if (pendingURLText != nullptr) {
      // A mail address given before the login becomes a new message once it is in.
      session->SetPendingMailText(pendingURLText);
      delete[] pendingURLText;
      pendingURLText = nullptr;
    } else if (path != nullptr) {
      session->SetPendingPath(path.get());
    }
    session->Connect(0);
    return kNoErr;
  }
  ForgetSessionDocument(session);
  if (connectingSession == session) connectingSession = nullptr;
  session->MarkForDeletion();
  return e == kNoErr ? KLErr(kErrNoMemory) : e;
}

int32_t CClientApp::CloseSession(CSession* session, int32_t ask) {
  CloseChangePasswordDialog(session);
  connecting = 0;
  int32_t answer = 1;
  if (session->GetState() == kSessionLoggedIn) {
    RecordAllWindowStates();
    (void)SavePlacements();
    // The session's windows close with it (its idle pass deletes it); asking, the user may
    // keep it connected.
    if (ask && !ConfirmDisconnectAlert(static_cast<CAppSession*>(session))) answer = 0;
    if (answer == 0 || session == keptSession) {
      LoginStep(this, 0, nullptr);
      return answer;
    }
    // Running file transfers ask first: the form's Disconnect ends the session later (and
    // lets a quit that asked go on); until then the session stays.
    auto* appSession = static_cast<CAppSession*>(session);
    if (appSession->transferCount > 0 && appSession->disconnectDialog == nullptr &&
        appSession->ConfirmDisconnect(ask != 0) == 0) {
      LoginStep(this, 0, nullptr);
      return 0;
    }
    // A desk server this program started goes with the session that really closes (not with
    // one kept, or one the user keeps open).
    if (session->ConnectionType() == kConnTypePipe && deskServerStartedByUs) {
      uint8_t block[kDeskServerShutdownSize] = {};
      (void)QVPSet16(block, 0, kDeskServerShutdown);
      (void)session->SendSizedEvent(kRequestDeskServerControl, block, sizeof block, 0);
      deskServerStartedByUs = 0;
    }
  } else {
    if (connectingSession == session) connectingSession = nullptr;
    session->Disconnect();
  }
  session->MarkForDeletion();
  LoginStep(this, 0, nullptr);
  return answer;
}

void CClientApp::OnLinkFailed(CSession* session, int32_t code) {
  int32_t second = 0;
  if (launchDeskServer && (code == 1044 || code == 4006 || code == 4007 || code == 1027)) {
    bool failed = false;
    if (!deskServerLaunched) {
      const KLErr result = LaunchDeskServer();
      (void)KLConsolePrintf("LaunchDSV %d\n", static_cast<int>(result.code()));
      if (result == kNoErr) {
        deskServerStartedByUs = 1;
        deskServerLaunched = 1;
        // The connection has loaded its retries already: the new ones count from now.
        session->SetRedials(kDeskServerRetries, kDeskServerRetryDelay);
        LoginStep(this, 34, nullptr);
        code = 0;
      } else {
        second = result == kKLErrFileNotFound ? 4077 : 4078;
        failed = true;
      }
    }
    if (!failed) {
      (void)KLConsolePrintf("Attempting Retry\n");
      if (session->ScheduleRedial()) return;
    }
  }
  if (code != 0) {
    KLSetPendingAlert(code, second, nullptr);
    if (session == connectingSession) {
      connectingSession = nullptr;
      session->MarkForDeletion();
    } else {
      session->Disconnect();
      // A link lost under a logged-in session ends it as a log-off from the server does:
      // its windows close and the Connection Ended window says so.
      if (std::find(countedSessions.begin(), countedSessions.end(), session) != countedSessions.end())
        OnSessionEnded(session);
    }
    LoginStep(this, 0, nullptr);
  }
}

void CClientApp::OnConnectProgress(int32_t kind, int32_t code, int32_t first, int32_t second,
                                   const unsigned char* text) {
  if (kind == 0) {
    connecting = 0;
    if (code == 1044) LoginStep(this, 0, text);
  } else if (kind == 2) {
    LoginStep(this, code, text);
  } else if (kind == 6) {
    KLStr255 line = {};
    if (!launchDeskServer && KLGetIndStringMax(line, kStrListProgress, 1, 99)) {
      KLStr255 seconds = {}, attempts = {};
      KLPStrSet(seconds, std::to_string(second));
      KLPStrSet(attempts, std::to_string(first));
      KLExpandParamText(line, 99, nullptr, seconds, attempts, nullptr);
    }
    LoginStep(this, launchDeskServer ? 34 : 24, line);
  }
}

void CClientApp::OnLoginResult(CSession* session, int32_t code) {
  connecting = 0;
  deskServerLaunched = 0;
  connectingSession = nullptr;
  launchDeskServer = 0;
  if (code == kNoErr) {
    KLStr255 server = {};
    GetConnDocString("SERVER", session->ConnectionDocument().c_str(), server, 127);
    (void)KLConsolePrintf("Logged in to %s\n", KLPStrToString(server).c_str());
    CountOpen(session);
    BuildServerMenu(0);
    if (loginDialog != nullptr) (void)PostAppCommand(kCmdCloseLogin, 0);
    return;
  }
  if (code == 1003 && QVPRec16(session->LoginRecord(), QVPLoginRecord::kZero18) != 0) {
    (void)PostAppCommand(kCmdCloseLogin, 0);
    return;
  }
  (void)KLConsolePrintf("Login failed %d\n", static_cast<int>(code));
  closingSession = session;
  KLSetPendingError(code, nullptr);
  (void)CloseSession(session, 0);
}

void CClientApp::OnLoggedIn(CSession* session) {
  connecting = 0;
  CountOpen(session);
  closingSession = session;
  connectingSession = nullptr;
  if (loginDialog != nullptr) (void)PostAppCommand(kCmdCloseLogin, 0);
}

void CClientApp::CountOpen(CSession* session) {
  if (std::find(countedSessions.begin(), countedSessions.end(), session) != countedSessions.end()) return;
  countedSessions.push_back(session);
  ++openSessionCount;
}

bool CClientApp::UncountOpen(CSession* session) {
  const auto at = std::find(countedSessions.begin(), countedSessions.end(), session);
  if (at == countedSessions.end()) return false;
  countedSessions.erase(at);
  if (openSessionCount > 0) --openSessionCount;
  BuildServerMenu(0);
  return true;
}

void CClientApp::OnSessionEnded(CSession* session) {
  auto* s = static_cast<CAppSession*>(session);
  if (closingSession == nullptr || closingSession == session) (void)UncountOpen(session);
  ForgetSessionDocument(session);
  if (session == keptSession) {
    if (session != closingSession) return;
    keptSession = nullptr;
  }
  if (session == closingSession) {
    closingSession = nullptr;
    return;
  }
  // A session the program is closing itself (its last window closed, Disconnect, a quit)
  // ends without a word; one that ended under the user closes its windows (the session goes
  // with them at the next idle pass) and the Connection Ended window tells when.
  if (quitting || s->IsBeingDestroyed() || s->IsMarkedForDeletion() || s->IsDisconnecting()) return;
  s->MarkForDeletion();
  if (connectingSession == session) connectingSession = nullptr;
  if (const KLErr e = ShowSessionEnded(s->ServerText(), s->UserId()); e != kNoErr) KLSetPendingError(e, nullptr);
}

void CClientApp::OnServerWarning(CSession* session) {
  KLSysBeep();
  (void)PostAppCommand(kCmdServerWarning, static_cast<CAppSession*>(session)->serial());
}

void CClientApp::OnObjectWindowClosed(CSession* session) {
  auto* s = static_cast<CAppSession*>(session);
  // Only the session's last window decides; a session being closed or deleted has decided.
  if (inWindowClosed || s->IsBeingDestroyed() || s->IsMarkedForDeletion() || s->windowCount > 0) return;
  inWindowClosed = 1;
  if (!(session == connectingSession && session->GetState() != kSessionLoggedIn)) {
    LCB* link = session->GetLink();
    if (keepConnection && link != nullptr && session->GetState() == kSessionLoggedIn) {
      if (keptSession != nullptr && keptSession != session && Listed(keptSession)) keptSession->MarkForDeletion();
      keptSession = session;
      keptSince = KLTickCount();
      closingSession = nullptr;
    } else {
      keptSession = nullptr;
      closingSession = session;
    }
    // Closed from the command queue: the window closing now is still on the stack.
    (void)PostAppCommand(kCmdCloseSession, s->serial());
  }
  inWindowClosed = 0;
}

void CClientApp::OnLastObjectClosed(CSession* session) {
  CSession* saved = closingSession;
  closingSession = session;
  (void)CloseSession(session, 0);
  closingSession = saved == session ? nullptr : saved;
}

// ---- What the client sessions ask ----

void CClientApp::SessionLinkFailed(CAppSession* session, int32_t code) { OnLinkFailed(session, code); }

void CClientApp::SessionLoginResult(CAppSession* session, int32_t code) {
  if (session->GetState() == kSessionAskCredentials) {
    // The server asks for a user id and password again: the session waits for the login
    // window to send them.
    connecting = 0;
    AskLoginCredentials(this);
    return;
  }
  OnLoginResult(session, code);
}

void CClientApp::DuplicateSession(CAppSession* session, CAppSession* /*existing*/) { OnLoggedIn(session); }

void CClientApp::SessionLoggedOff(CAppSession* session) { OnSessionEnded(session); }

void CClientApp::SessionProgress(CAppSession* /*session*/, int32_t state, int32_t progress, int32_t redialsLeft,
                                 int32_t secondsLeft, const unsigned char* text) {
  const int32_t kind = state == kSessionRedialWait ? 6 : state == kSessionOff ? 0 : 2;
  OnConnectProgress(kind, progress, redialsLeft, secondsLeft, text);
}

bool CClientApp::SessionConnecting(CAppSession* session) { return session == connectingSession; }

void CClientApp::ServerWarning(CAppSession* session) { OnServerWarning(session); }

void CClientApp::ObjectWindowClosed(CAppSession* session) { OnObjectWindowClosed(session); }

void CClientApp::OpenSessionPrefs(CAppSession* session) {
  if (CPrefsForm* open = GetPrefsWindow()) {
    open->Select();
    return;
  }
  // The session's own setup already in a window comes forward.
  if (CPrefsForm* shown = SessionPrefsWindow(session)) {
    shown->Select();
    return;
  }
  if (session->sessionPrefs == nullptr) {
    OpenPreferencesWindow(0);
    return;
  }
  const KLErr e = session->EditConnectionSetup();
  if (e != kNoErr) (void)KLShowMessage(e, nullptr);
}

int32_t CClientApp::SessionCommand(CAppSession* session, int32_t command) {
  switch (command) {
    case 148:
      OpenChangePasswordDialog(session);
      return 1;
    case kCmdGlobalPrefs:
      OpenSessionPrefs(session);
      return 1;
    case kCmdSettingsEditor:
      return DoCommand(kCmdSettingsEditor);
    case 331:
      (void)CloseSession(session, 0);
      return 1;
    default:
      return 0;
  }
}
