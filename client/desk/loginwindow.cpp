/*
 * Runs the login window: fills its form from the settings text, reads the form back and starts,
 * resumes or stops the connecting session. The shared state lies in the application object, whose
 * userId and password are filled by LoadSettings and ReadCredentials, and whose loginDialog is the
 * link to the open window. An address typed in the form goes to ConnectToURL and, if it is a qvp
 * address, through OpenServerURL back to OpenLoginWindow, which refills this same window.
 */
#include "client/desk/loginwindow.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/desk/clientapp.h"
#include "client/desk/clientprefs.h"
#include "client/desk/clienturl.h"
#include "client/app/qvpurl.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "client/objects/commander.h"
#include "runtime/klfile/klfile.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "protocol/qvp_errors.h"

namespace {

constexpr int32_t kErrURLUnreachable = 4050;

void SetBoxPString(CForm* form, int32_t id, const unsigned char* text) {
  (void)form->SetBoxDataByID(id, 0, text + 1, text[0]);
}

void ReadBox(CForm* form, int32_t id, unsigned char* out, int32_t maximum) {
  // Emptied first, so a box that is not there reads as an empty string.
  out[0] = 0;
  if (CBox* box = form->GetBoxPtr(id, 0, 1)) (void)form->GetBoxPString(box, out, maximum);
}

// The settings text's number for `key`; 0 when missing or empty.
int32_t SettingsNumber(CClientApp* app, const char* key) {
  // Nine characters keep the number inside int32_t: the largest is 999999999.
  KLStr255 text = {};
  app->GetSettingsValue(key, text, 9);
  return static_cast<int32_t>(std::strtol(KLPStrToString(text).c_str(), nullptr, 10));
}

void Wipe(unsigned char* text, size_t size) { std::memset(text, 0, size); }

// The login form: a changed address box (2006) is an address to go to.
class CLoginForm : public CForm {
 public:
  int32_t OnBoxAction(CBox* box) override {
    if (box != nullptr && box->ID == kBoxLoginAddress) {
      KLStr255 text = {};
      (void)GetBoxPString(box, text, 255);
      const std::string typed = KLPStrToString(text);
      CLoginWindow* window = GetLoginWindow(GetClientApp());
      // shownAddress holds the text last put in or taken from the box, so an unchanged box does
      // not connect again. It is set before ConnectToURL because that call may refill the box and
      // store a newer value, which a later assignment would overwrite.
      if (window != nullptr && typed != window->shownAddress) {
        window->shownAddress = typed;
        (void)window->ConnectToURL(typed);
        return 1;
      }
    }
    return CForm::OnBoxAction(box);
  }
};

}  // namespace

CLoginWindow* GetLoginWindow(CClientApp* app) {
  return app != nullptr ? static_cast<CLoginWindow*>(app->loginDialog) : nullptr;
}

CLoginWindow::~CLoginWindow() {
  // A window already unhooked, or replaced by another, must not clear an entry that is no longer
  // its own.
  if (CClientApp* app = GetClientApp(); app != nullptr && app->loginDialog == this) app->loginDialog = nullptr;
}

int32_t CLoginWindow::LoadSettings(bool focus) {
  CClientApp* app = GetClientApp();
  if (app == nullptr || form == nullptr) return 0;
  // A text already in memory is used before the document is read, so a text OpenServerURL made for
  // a server works with no document open. Without either the result is 0, which OpenLoginWindow
  // treats as a failure for a new window.
  if (app->settingsText == nullptr && (app->settingsDocument == nullptr || app->ReadSettingsText() != kNoErr))
    return 0;
  KLStr255 title = {};
  if (!KLGetIndString(title, kStrListClient, workOffline ? 5 : 4)) KLPStrSet(title, workOffline ? "Work Offline" : "Login");
  SetTitle(KLPStrToString(title).c_str());
  // Wiped over the full size, so a shorter password leaves no tail of the old one behind it.
  Wipe(app->userId, sizeof app->userId);
  Wipe(app->password, sizeof app->password);
  KLStr255 server = {};
  app->GetSettingsValue("SERVER", server, 255);
  SetBoxPString(form, kBoxLoginServer, server);
  // A value over its limit is not cut to fit (a cut password only fails at the server): the
  // boxes stay empty for the user to fill, and the user hears why.
  KLStr255 user = {}, secret = {};
  app->GetSettingsValue("USERID", user, 255);
  app->GetSettingsValue("PASSWORD", secret, 255);
  if (user[0] <= kClientUserIdMax && secret[0] <= kClientPasswordMax) {
    // The added byte is the length byte: a user id of 4 characters copies 5 bytes.
    std::memcpy(app->userId, user, user[0] + 1u);
    std::memcpy(app->password, secret, secret[0] + 1u);
  } else {
    KLSetPendingError(kErrCredentialsTooLong, nullptr);
  }
  Wipe(secret, sizeof secret);
  SetBoxPString(form, kBoxLoginUserId, app->userId);
  SetBoxPString(form, kBoxLoginPassword, app->password);
  app->retries = SettingsNumber(app, "RETRIES");
  app->retryDelay = SettingsNumber(app, "RETRYDELAY");
  // The address box shows which settings document the login uses.
  KLStr255 name = {};
  if (app->currentSettingsFile != nullptr) (void)app->currentSettingsFile->GetName(name);
  if (name[0] == 0) {
    // Without a document of its own the box offers the most recent address.
    const std::vector<std::string> recent = RecentAddresses(GetGlobalPrefs());
    if (!recent.empty()) KLPStrSet(name, recent.front().substr(0, 255));
  }
  SetBoxPString(form, kBoxLoginAddress, name);
  // Kept equal to the box, so OnBoxAction does not take the program's own text for a typed
  // address.
  shownAddress = KLPStrToString(name);
  const bool guest = SettingsNumber(app, "GUEST") == 1;
  if (CBox* kind = form->GetBoxPtr(kBoxLoginKind, 0, 1))
    (void)form->SetBoxLong(kind, guest ? kLoginGuest : kLoginRegistered);
  ShowKindChoice();
  if (focus) {
    // Focus goes to the first thing left to fill in: the user id, then the password, else the
    // login button. A guest starts at the kind choice.
    const int32_t box = guest ? kBoxLoginKind
                        : app->userId[0] == 0 ? kBoxLoginUserId
                        : app->password[0] == 0 ? kBoxLoginPassword
                                                : kBoxLoginButton;
    form->FocusBox(box, 0);
  }
  // A session the server asked for new credentials waits for the user, not the document.
  const bool asking = app->connectingSession != nullptr && app->connectingSession->GetState() == kSessionNewCredentials;
  // Holding Control suppresses the automatic login, leaving time to change the form. The command
  // is posted, not called, because OpenLoginWindow still has work to do on the window after this
  // returns.
  if (!asking && SettingsNumber(app, "AUTOLOGIN") != 0 && !KLKeyDown(VK_CONTROL))
    (void)PostObjectCommand(this, workOffline ? kCmdDeskServerLogin : kCmdLogin, 0);
  return 1;
}

// The application's userId and password change only when both values fit; otherwise the earlier
// ones stay, an error is pending and the caller must stop.
bool CLoginWindow::ReadCredentials() {
  CClientApp* app = GetClientApp();
  if (app == nullptr || form == nullptr) return false;
  (void)form->CommitEdit();
  KLStr255 user = {}, secret = {};
  ReadBox(form, kBoxLoginUserId, user, 255);
  ReadBox(form, kBoxLoginPassword, secret, 255);
  // Longer input is refused, never cut.
  const bool fits = user[0] <= kClientUserIdMax && secret[0] <= kClientPasswordMax;
  if (fits) {
    Wipe(app->password, sizeof app->password);
    std::memcpy(app->userId, user, user[0] + 1u);
    std::memcpy(app->password, secret, secret[0] + 1u);
  } else {
    KLSetPendingError(kErrCredentialsTooLong, nullptr);
  }
  Wipe(secret, sizeof secret);
  return fits;
}

bool CLoginWindow::GuestChosen() {
  // Stands as the answer when the form or its box is missing.
  int32_t kind = kLoginRegistered;
  if (form != nullptr)
    if (CBox* box = form->GetBoxPtr(kBoxLoginKind, 0, 1)) (void)form->GetBoxLong(box, &kind);
  return kind == kLoginGuest;
}

// Turns the user id and password boxes and their labels off for a guest. It reads the choice from
// the form, so LoadSettings must set the kind box before calling it.
void CLoginWindow::ShowKindChoice() {
  if (form == nullptr) return;
  const int32_t registered = GuestChosen() ? 0 : 1;
  for (int32_t id : {kBoxLoginUserId, kBoxLoginUserLabel, kBoxLoginPassword, kBoxLoginPasswordLabel})
    form->SetBoxActive(id, registered);
}

void CLoginWindow::ShowStatus(int32_t step, const unsigned char* text) {
  if (form == nullptr) return;
  KLStr255 line = {};
  // The list's strings count from 1, so step 0 shows string 1. A step without a string shows an
  // empty line.
  if (!KLGetIndString(line, kStrListLoginSteps, step + 1)) line[0] = 0;
  SetBoxPString(form, kBoxLoginStep, line);
  KLStr255 detail = {};
  if (text != nullptr) {
    std::memcpy(detail, text, static_cast<size_t>(text[0]) + 1);
    // Shortening the length byte drops a final carriage return: "Dialing" plus the return has
    // length 8 and becomes 7.
    if (detail[0] > 0 && detail[detail[0]] == '\r') --detail[0];
  }
  SetBoxPString(form, kBoxLoginDetail, detail);
  InvalidateAll();
}

// The connecting session's state decides: one waiting for new credentials goes on with those in
// the form, one in any other state but off only causes a beep, and otherwise a new session starts.
void CLoginWindow::Login() {
  CClientApp* app = GetClientApp();
  if (app == nullptr) return;
  if (CSession* s = app->connectingSession; s != nullptr && s->GetState() == kSessionNewCredentials) {
    if (!ReadCredentials()) return;
    const KLErr e = s->ReplaceCredentials(app->userId, app->password, kClientPasswordMax);
    if (e != kNoErr) {
      KLSetPendingError(e.code(), nullptr);
      return;
    }
    // Set before Connect, so whatever that call reports back finds the login under way.
    app->connecting = 1;
    ShowStatus(1, nullptr);
    s->Connect(0);
    return;
  }
  if (CSession* s = app->connectingSession; s != nullptr && s->GetState() != kSessionOff) {
    KLSysBeep();  // a connection is under way
    return;
  }
  if (!app->CanStartConnect()) return;
  if (!ReadCredentials()) return;
  const int32_t guest = GuestChosen() ? 1 : 0;
  if (app->launchDeskServer != workOffline) app->launchDeskServer = workOffline;
  // The path of a qvp address given before opens once logged in.
  char* path = nullptr;
  if (!app->urlPath.empty()) {
    path = new char[app->urlPath.size() + 1];
    std::memcpy(path, app->urlPath.c_str(), app->urlPath.size() + 1);
    // Emptied once copied, so the path serves a single login and a later one does not open it
    // again.
    app->urlPath.clear();
  }
  const KLErr e = app->StartSession(path, guest);
  if (e == kQVPErrQVPFolderMissing || e == kQVPErrModemFolderMissing) {
    KLSetPendingAlert(e.code(), kErrURLUnreachable, nullptr);
  } else if (e != kNoErr) {
    KLSetPendingError(e.code(), nullptr);
  }
}

void CLoginWindow::SaveSettings() {
  CClientApp* app = GetClientApp();
  // ReadCredentials has already set the error for input that is too long.
  if (app == nullptr || !ReadCredentials()) return;
  const std::string user = KLPStrToString(app->userId), password = KLPStrToString(app->password);
  const KLErr e = app->RewriteSettingsText(user.c_str(), password.c_str(), GuestChosen() ? 1 : 0);
  if (e != kNoErr) KLSetPendingError(e.code(), nullptr);
}

// Returns 0 when the address was taken, else the error code. A user who declines to open an
// outside address gets that code returned but no error shown.
int32_t CLoginWindow::ConnectToURL(const std::string& typed) {
  CClientApp* app = GetClientApp();
  if (app == nullptr || typed.empty()) return 0;
  const std::string address = AddressFromTyped(typed);
  if (!IsQVPURL(address)) {
    const int32_t e = OpenOutsideAddress(address);
    if (e != 0 && e != kKLErrCanceled) KLSetPendingError(e, nullptr);
    return e;
  }
  const KLErr e = app->OpenServerURL(address.c_str(), 1);
  if (e != kNoErr) {
    KLSetPendingError(e.code(), nullptr);
    return e.code();
  }
  // The address is remembered as the parts read it (without its password).
  QVPURLParts parts;
  // Parsed again here because OpenServerURL keeps its parts to itself. Only an address it accepted
  // gets this far, so refused ones are not remembered.
  if (ParseQVPURL(address, &parts) == QVPURLResult::kParsed) {
    const std::string remembered = MakeQVPURL(parts);
    if (!remembered.empty()) RememberURL(GetGlobalPrefs(), remembered);
    std::fill(parts.password.begin(), parts.password.end(), '\0');
  }
  return 0;
}

void CLoginWindow::ForgetAddress() {
  if (form == nullptr) return;
  KLStr255 shown = {};
  ReadBox(form, kBoxLoginAddress, shown, 255);
  (void)ForgetRecentAddress(GetGlobalPrefs(), KLPStrToString(shown));
  // Read after the removal, so the first entry is the next address to offer; with none left the
  // box is emptied.
  const std::vector<std::string> recent = RecentAddresses(GetGlobalPrefs());
  KLStr255 next = {};
  if (!recent.empty()) KLPStrSet(next, recent.front().substr(0, 255));
  SetBoxPString(form, kBoxLoginAddress, next);
  shownAddress = KLPStrToString(next);
  InvalidateAll();
}

int32_t CLoginWindow::DoCommand(int32_t command) {
  CClientApp* app = GetClientApp();
  switch (command) {
    case kCmdLoginForgetAddress:
      ForgetAddress();
      return 1;
    case kCmdLoginSave:
      SaveSettings();
      return 1;
    case kCmdFormCancel:
    case kCmdLoginStop:
      // Cancelling while connecting stops the connection and keeps the window.
      if (app != nullptr && app->connectingSession != nullptr && app->connectingSession->GetState() != kSessionOff) {
        (void)app->CloseSession(app->connectingSession, 0);
        return 1;
      }
      return CFormWind::DoCommand(command);
    case kCmdSettingsEditor:
      return app != nullptr ? app->DoCommand(command) : 0;
    case kCmdDeskServerLogin:
    case kCmdLogin:
      workOffline = command == kCmdDeskServerLogin ? 1 : 0;
      Login();
      return 1;
    // Keeps the mode workOffline already has, where the two commands above choose it.
    case kCmdLoginNow:
      Login();
      return 1;
    case 251:
      ShowKindChoice();
      return CFormWind::DoCommand(command);
    default:
      return CFormWind::DoCommand(command);
  }
}

void CLoginWindow::UpdateMenus() {
  CClientApp* app = GetClientApp();
  if (gMenuBar != nullptr) {
    (void)gMenuBar->EnableItem(kCmdLoginSave);
    // The editor item depends on an open document, since a login can also run on a text that has
    // none.
    if (app != nullptr && app->settingsDocument != nullptr) (void)gMenuBar->EnableItem(kCmdSettingsEditor);
  }
  CFormWind::UpdateMenus();
}

// An open window is refilled and brought forward, and the result is kNoErr even if there was
// nothing to load. A new window has to load its settings or it is disposed of again.
KLErr OpenLoginWindow(CClientApp* app) {
  if (CLoginWindow* open = GetLoginWindow(app)) {
    (void)open->LoadSettings(true);
    open->Select();
    return kNoErr;
  }
  auto* window = new CLoginWindow;
  window->form = new CLoginForm;
  // Registered before the form opens, so box actions during opening can find the window through
  // GetLoginWindow.
  app->loginDialog = window;
  const KLErr e = window->OpenForm(kLoginTemplate);
  if (e != kNoErr || window->form == nullptr || !window->LoadSettings(true)) {
    // Unhooked before the disposal, so nothing that runs meanwhile reaches a window being
    // destroyed.
    app->loginDialog = nullptr;
    CPropertyRoot::Dispose(window);
    return e != kNoErr ? e : KLErr(kErrNoSettingsFile);
  }
  window->ShowStatus(0, nullptr);
  window->Select();
  (void)KLConsolePrintf("Login window open\n");
  return kNoErr;
}

void CloseLoginWindow(CClientApp* app) {
  if (CLoginWindow* open = GetLoginWindow(app)) {
    app->loginDialog = nullptr;
    CPropertyRoot::Dispose(open);
  }
}

void ShowLoginStep(CClientApp* app, int32_t step, const unsigned char* text) {
  if (CLoginWindow* open = GetLoginWindow(app)) open->ShowStatus(step, text);
}

// Empties the password box and leaves the user id standing. While the session is in
// kSessionNewCredentials, the next Login resumes it instead of starting another.
void AskLoginCredentials(CClientApp* app) {
  CLoginWindow* window = GetLoginWindow(app);
  if (window == nullptr) {
    if (OpenLoginWindow(app) != kNoErr) return;
    window = GetLoginWindow(app);
  }
  window->ShowStatus(0, nullptr);
  if (window->form != nullptr) {
    (void)window->form->SetBoxDataByID(kBoxLoginPassword, 0, "", 0);
    window->form->FocusBox(window->GuestChosen() ? kBoxLoginKind : kBoxLoginPassword, 0);
  }
  window->Select();
}
