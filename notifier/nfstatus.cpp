/*
 * Runs the notifier's user interface: a status dialog, a hidden window that owns the tray icon,
 * and the settings and About dialogs. The status dialog's timer drives everything, since each tick
 * lets the watch work and moves the flashing icon. New alerts go into the list, are shown, and
 * then call for attention by sound, window and icon. `current_` is the index of the alert on show,
 * or -1 for none, and the button commands move it. The window procedures find the object through a
 * pointer stored in the window, and messages that come before it is stored get default handling.
 */
#include "notifier/nfstatus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "notifier/nflang.h"
#include "platform/win32/menus.h"
#include "platform/win32/resource.h"
#include "platform/win32/user.h"
#include "runtime/klalert.h"
#include "runtime/kldate.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

HICON SmallIcon(int32_t id) {
  return static_cast<HICON>(LoadImageA(KLGetProgramInstance(), MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
}

// The program's title, "Velloridge® Notifier" (string 2576).
std::string ProductTitle() {
  char text[256] = {};
  (void)LoadStringA(KLGetProgramInstance(), 2576, text, sizeof text);
  return text;
}

CNotifierStatus* StatusOf(HWND dialog) {
  // Null until WM_INITDIALOG has stored the object; a dialog already receives messages before
  // that.
  return reinterpret_cast<CNotifierStatus*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// A text of a dialog item, at most `maximum` characters.
std::string ItemText(HWND dialog, int32_t id, int maximum) {
  // The room counts the closing zero, so a maximum of 5 characters asks for 6. Longer input is cut
  // without notice.
  char text[256] = {};
  (void)GetDlgItemTextA(dialog, id, text, std::min(maximum + 1, static_cast<int>(sizeof text)));
  return text;
}

}  // namespace

CNotifierStatus::CNotifierStatus(const NotifierSettings& settings, bool incomplete)
    : settings_(settings), incomplete_(incomplete), watch_(settings_, *this) {}

CNotifierStatus::~CNotifierStatus() {
  // The link is closed first, because the watch was given this object and must not report to it
  // while its parts go.
  watch_.CloseLink();
  alerts_.Clear();
  if (tray_ != nullptr && IsWindow(tray_)) DestroyWindow(tray_);
}

// Worked out anew for each text, so a changed setting shows in the next text written.
uint16_t CNotifierStatus::language() const { return NotifierLanguage(settings_.language); }

std::string CNotifierStatus::Text(int32_t base, int32_t item) const { return NotifierText(base, item, language()); }

INT_PTR CNotifierStatus::Run() {
  // Blocks in the dialog's own message loop until kCmdExit ends it. `this` arrives as the
  // parameter of WM_INITDIALOG.
  return DialogBoxParamA(KLGetProgramInstance(), MAKEINTRESOURCEA(kStatusDialog), nullptr, &StatusProc,
                         reinterpret_cast<LPARAM>(this));
}

// ---- Start, ticks and the end -----------------------------------------------------------

void CNotifierStatus::Start(HWND dialog) {
  // Set first, because the methods called below do nothing while `window_` is null.
  window_ = dialog;
  // The hidden window's class, registered once.
  WNDCLASSA existing = {};
  // Registering a class name twice in one process fails, so an existing one is reused.
  if (!GetClassInfoA(KLGetProgramInstance(), kNotifierClass, &existing)) {
    WNDCLASSA c = {};
    c.lpfnWndProc = &TrayProc;
    c.cbWndExtra = sizeof(LONG_PTR);  // the status window object
    c.hInstance = KLGetProgramInstance();
    c.lpszClassName = kNotifierClass;
    (void)RegisterClassA(&c);
  }
  const std::string title = ProductTitle();
  tray_ = CreateWindowExA(0, kNotifierClass, title.c_str(), WS_OVERLAPPED, 0, 0, 100, 10, nullptr, nullptr,
                          KLGetProgramInstance(), nullptr);
  // Messages sent during the creation itself find a null pointer here and go to DefWindowProcA.
  if (tray_ != nullptr) SetWindowLongPtrA(tray_, 0, reinterpret_cast<LONG_PTR>(this));
  NOTIFYICONDATAA icon = {};
  icon.cbSize = sizeof icon;
  icon.hWnd = tray_;
  icon.uID = kTrayIconId;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = kTrayCallback;
  icon.hIcon = SmallIcon(kIconAtRest);
  std::snprintf(icon.szTip, sizeof icon.szTip, "%s", title.c_str());
  // Remembered so that later icon changes and the removal are skipped when the icon was never
  // added.
  trayAdded_ = Shell_NotifyIconA(NIM_ADD, &icon) != FALSE;
  (void)SetTimer(dialog, kTickTimer, kTickMillis, nullptr);
  RefreshStatusWindow();
  // With incomplete settings this opens the settings dialog and does not return until it is
  // closed.
  Connect();
  // The dialog is shown after WM_INITDIALOG returns, so it cannot be hidden yet. Setting the flag
  // after Connect also keeps ticks that arrive during the settings dialog from using it up.
  hideAtFirstTick_ = true;
}

// Runs on WM_DESTROY, while the hidden window still exists: the icon is identified by that window
// and its id. Clearing `window_` at the end turns later calls that need the dialog into no-ops.
void CNotifierStatus::Destroyed() {
  sound_.Stop();
  if (trayAdded_) {
    NOTIFYICONDATAA icon = {};
    icon.cbSize = sizeof icon;
    icon.hWnd = tray_;
    icon.uID = kTrayIconId;
    (void)Shell_NotifyIconA(NIM_DELETE, &icon);
    trayAdded_ = false;
  }
  if (window_ != nullptr) (void)KillTimer(window_, kTickTimer);
  window_ = nullptr;
}

void CNotifierStatus::SetTrayIcon(int32_t id) {
  frame_ = id;
  // With nothing pending, going to rest also rewinds the flashing, so the next alert starts the
  // cycle afresh.
  if (id == kIconAtRest && !pending_) flashFrame_ = kIconFirstFrame;
  if (!trayAdded_) return;
  NOTIFYICONDATAA icon = {};
  icon.cbSize = sizeof icon;
  icon.hWnd = tray_;
  icon.uID = kTrayIconId;
  icon.uFlags = NIF_ICON;
  icon.hIcon = SmallIcon(id);
  (void)Shell_NotifyIconA(NIM_MODIFY, &icon);
}

void CNotifierStatus::Connect() {
  // Cleared before the dialog opens, so it comes up unasked just once. After a cancel, a later
  // Connect goes straight to the watch.
  if (incomplete_) {
    incomplete_ = false;
    ShowSettingsDialog();  // its OK connects
    return;
  }
  watch_.Connect();
}

void CNotifierStatus::NotifierEventLoop() {
  // The watch runs before the icon is drawn, so an alert it raises now already flashes in this
  // tick.
  watch_.NotifierEventLoop();
  if ((settings_.options & kOptionFlashingIcon) && pending_) {
    // 108, 109 ... 114, then 107 again.
    flashFrame_ = flashFrame_ >= kIconLastFrame ? kIconFirstFrame : flashFrame_ + 1;
    SetTrayIcon(flashFrame_);
  }
  // The flag stays set until a tick finds the window visible; later ticks leave a window opened by
  // the user alone.
  if (hideAtFirstTick_ && window_ != nullptr && IsWindowVisible(window_)) {
    hideAtFirstTick_ = false;
    ShowWindow(window_, SW_HIDE);
  }
}

// ---- Alerts -----------------------------------------------------------------------------

void CNotifierStatus::ResetAlerts() {
  if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
  // Must come before SetTrayIcon, which rewinds the flashing only when nothing is pending.
  pending_ = false;
  SetTrayIcon(kIconAtRest);
  current_ = -1;
  alerts_.Clear();
  RefreshStatusWindow();
}

void CNotifierStatus::DeleteAlerts() {
  // The window is not redrawn and may go on showing the old texts, but with -1 the Open, Previous
  // and Next commands do nothing.
  current_ = -1;
  alerts_.Clear();
}

void CNotifierStatus::NewAlert(std::unique_ptr<NotifierAlert> alert) {
  // The newest alert becomes the current one even while the user looks at an older one. This also
  // replaces an index that may have shifted when a full list dropped its oldest.
  current_ = static_cast<int64_t>(alerts_.Add(std::move(alert)));
  // The texts are written before AlertUser, so a window that pops up already shows the new alert.
  ShowAlert(static_cast<size_t>(current_));
  AlertUser();
}

void CNotifierStatus::AlertUser() {
  if (settings_.options & kOptionSound) sound_.PlayAlertSound(window_, kAlertSoundId);
  // Without the popup option the window is raised only if it is in front already.
  if (window_ != nullptr && (GetForegroundWindow() == window_ || (settings_.options & kOptionPopupWindow))) {
    ShowWindow(window_, SW_SHOW);
    (void)SetForegroundWindow(window_);
  }
  // Set whatever the options are, so flashing that is switched on later starts for an alert
  // already waiting.
  pending_ = true;
}

void CNotifierStatus::EnableArrows(size_t index) {
  if (window_ == nullptr) return;
  // With three alerts, index 0 enables just Next, index 1 both and index 2 just Previous. Without
  // a current alert both are off.
  EnableWindow(GetDlgItem(window_, kCmdPrevious), index >= 1 && current_ >= 0);
  EnableWindow(GetDlgItem(window_, kCmdNext), current_ >= 0 && index + 1 < alerts_.Count());
}

// Leaves `current_` alone: callers set it first, and EnableArrows relies on it.
void CNotifierStatus::ShowAlert(size_t index) {
  NotifierAlert* alert = alerts_.At(index);
  if (alert == nullptr || window_ == nullptr) return;
  alert->Display(*this);
  EnableWindow(GetDlgItem(window_, kCmdOpen), TRUE);
  EnableArrows(index);
}

void NotifierAlert::Display(CNotifierStatus& status) {
  HWND w = status.window();
  if (w == nullptr) return;
  // Has to come before the message is written, because for an alert it empties that field.
  status.SetStatusTexts(kind);
  ShowWindow(GetDlgItem(w, kItemAlertIcon), kind == kAlertUnread ? SW_HIDE : SW_SHOW);
  SetDlgItemTextA(w, kItemSubject, subject.c_str());
  SetDlgItemTextA(w, kItemSender, sender.c_str());
  SetDlgItemTextA(w, kItemMessage, message.c_str());
  SetDlgItemTextA(w, kItemMailbox, mailboxText.c_str());
  // Both texts are length-prefixed, and 256 bytes hold the longest of them: one length byte and
  // 255 characters.
  unsigned char date[256], clock[256];
  (void)KLDateString(time, 1, date);
  (void)KLTimeString(time, 1, clock);
  const std::string when = KLPStrToString(date) + " " + KLPStrToString(clock);
  SetDlgItemTextA(w, kItemDate, when.c_str());
}

void NotifierAlert::Open(int32_t) { (void)OpenClientUrl(url); }

void CNotifierStatus::RefreshStatusWindow() {
  if (window_ == nullptr) return;
  // An index without an alert behind it is treated as no alert and set back to -1 below. For a
  // live alert just the labels and buttons are renewed; its own texts stay as ShowAlert wrote
  // them.
  NotifierAlert* alert = current_ >= 0 ? alerts_.At(static_cast<size_t>(current_)) : nullptr;
  int32_t kind = kAlertStatus;
  if (alert == nullptr) {
    current_ = -1;
    SetDlgItemTextA(window_, kItemSubject, "");
    SetDlgItemTextA(window_, kItemSender, "");
    SetDlgItemTextA(window_, kItemMessage, "");
    ShowWindow(GetDlgItem(window_, kItemAlertIcon), SW_HIDE);
  } else {
    kind = alert->kind;
  }
  EnableWindow(GetDlgItem(window_, kCmdOpen), alert != nullptr);
  EnableArrows(current_ >= 0 ? static_cast<size_t>(current_) : 0);
  SetStatusTexts(kind);
}

void CNotifierStatus::SetStatusTexts(int32_t kind) {
  if (window_ == nullptr) return;
  const int32_t list = kind == kAlertNewMail ? kListNewMail : kind == kAlertUnread ? kListUnread : kListStatus;
  // Items 1 to 5 mean the same in all three lists: title, Open button, Cancel button, sender
  // label, subject label. A translated list must keep that order.
  SetWindowTextA(window_, Text(list, 1).c_str());
  SetDlgItemTextA(window_, kCmdOpen, Text(list, 2).c_str());
  SetDlgItemTextA(window_, kCmdCancel, Text(list, 3).c_str());
  SetDlgItemTextA(window_, kItemFromLabel, Text(list, 4).c_str());
  SetDlgItemTextA(window_, kItemSubjectLabel, Text(list, 5).c_str());
  if (kind != kAlertStatus) {
    // Removes the status line, which would otherwise stay beside an alert that has no message.
    SetDlgItemTextA(window_, kItemMessage, "");
    return;
  }
  unsigned char line[256];
  KLPStrSet(line, Text(kListStatus, 6));
  unsigned char user[256], server[256];
  KLPStrSet(user, NotifierPlainUserId(settings_));
  KLPStrSet(server, settings_.server);
  // Puts the plain user id and the server name into the template. The line is expanded in place
  // and limited to 255 characters, which its length byte can still express.
  KLExpandParamText(line, 255, user, server, nullptr, nullptr);
  SetDlgItemTextA(window_, kItemMessage, KLPStrToString(line).c_str());
}

// ---- Commands ---------------------------------------------------------------------------

void CNotifierStatus::OnCommand(int32_t command) {
  switch (command) {
    case kCmdOpen:
      if (NotifierAlert* alert = current_ >= 0 ? alerts_.At(static_cast<size_t>(current_)) : nullptr)
        alert->Open(command);
      break;
    case kCmdCancel:
      // Hides the window without ending the dialog, so ticks and the tray icon go on.
      if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
      break;
    case kCmdPrevious:
      // Stops at the first alert: from index 1 it moves to 0, and from 0 or -1 it does nothing.
      if (current_ >= 1) ShowAlert(static_cast<size_t>(--current_));
      break;
    case kCmdNext:
      // With three alerts, index 1 moves to 2 and index 2 stays. The cast comes after the test for
      // -1, which would otherwise turn into a huge number.
      if (current_ >= 0 && static_cast<size_t>(current_) + 1 < alerts_.Count()) ShowAlert(static_cast<size_t>(++current_));
      break;
    case kCmdExit:
      // Makes Run return. The dialog's WM_DESTROY then leads to Destroyed, which removes the icon
      // and the timer.
      if (window_ != nullptr) EndDialog(window_, kCmdExit);
      break;
    case kCmdSetup:
      ShowSettingsDialog();
      break;
    case kCmdShow:
      if (window_ != nullptr) {
        // Labels and buttons are brought up to date before the window becomes visible.
        RefreshStatusWindow();
        ShowWindow(window_, SW_SHOW);
        (void)SetForegroundWindow(window_);
      }
      break;
    case kCmdAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

void CNotifierStatus::TrayCallback(LPARAM mouse) {
  // The callback's parameter is the mouse message itself. A hidden window is refreshed before it
  // is shown, while a visible one keeps its contents.
  if (mouse == WM_LBUTTONDOWN) {
    if (window_ != nullptr && !IsWindowVisible(window_)) {
      RefreshStatusWindow();
      ShowWindow(window_, SW_SHOW);
    }
    if (tray_ != nullptr) (void)SetForegroundWindow(tray_);
  } else if (mouse == WM_RBUTTONDOWN) {
    TrayMenu();
  }
}

void CNotifierStatus::TrayMenu() {
  // The menu runs its own message loop, in which another right click can arrive; the flag keeps a
  // second menu from opening inside the first.
  if (menuOpen_ || tray_ == nullptr) return;
  menuOpen_ = true;
  HMENU menu = CreatePopupMenu();
  if (menu != nullptr) {
    (void)AppendMenuA(menu, MF_STRING, kCmdShow, Text(kListTrayMenu, 4).c_str());
    (void)AppendMenuA(menu, MF_STRING, kCmdSetup, Text(kListTrayMenu, 3).c_str());
    (void)AppendMenuA(menu, MF_STRING, kCmdAbout, Text(kListTrayMenu, 1).c_str());
    (void)AppendMenuA(menu, MF_STRING, kCmdExit, Text(kListTrayMenu, 2).c_str());
    // The tray window is brought to the front before the menu opens, or a click elsewhere would
    // not close it. The empty message posted afterwards completes that switch.
    POINT at = {};
    (void)GetCursorPos(&at);
    (void)SetForegroundWindow(tray_);
    (void)TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, tray_, nullptr);
    // The chosen command waits in the queue as the WM_COMMAND the menu posted.
    MSG msg;
    // Taken from the queue here because TrayProc acts on kCmdShow alone; Setup, About and Exit
    // would be lost there. `menuOpen_` is still set while the command runs, so a dialog opened by
    // it blocks a second menu.
    if (PeekMessageA(&msg, tray_, WM_COMMAND, WM_COMMAND, PM_REMOVE)) OnCommand(LOWORD(msg.wParam));
    (void)DestroyMenu(menu);
    (void)PostMessageA(tray_, WM_NULL, 0, 0);
  }
  menuOpen_ = false;
}

// ---- Settings and About -----------------------------------------------------------------

void CNotifierStatus::ShowSettingsDialog() {
  // The dialog's message loop still serves the tray and the status window, so the command can
  // arrive again while it is open.
  if (settingsOpen_) return;
  // The dialog shows what is saved.
  NotifierSettings saved;
  NotifierDefaultSettings(&saved);
  // Loading into a separate record leaves `settings_` untouched when the registry fails, and no
  // dialog opens.
  if (NotifierLoadSettings(&saved) != ERROR_SUCCESS) return;
  settings_ = saved;
  settingsOpen_ = true;
  const INT_PTR r = DialogBoxParamA(KLGetProgramInstance(), MAKEINTRESOURCEA(kSettingsDialog), window_,
                                    &SettingsProc, reinterpret_cast<LPARAM>(this));
  settingsOpen_ = false;
  // On Cancel `settings_` keeps the values just loaded, since SettingsOk is what copies the fields
  // over.
  if (r != IDOK) return;
  // SettingsOk has already put the new values into `settings_`, so connecting does not wait for
  // the registry.
  watch_.Connect();
  (void)NotifierSaveSettings(settings_);
}

void CNotifierStatus::SettingsInit(HWND dialog) {
  SetWindowTextA(dialog, Text(kListSettings, 1).c_str());
  SetDlgItemTextA(dialog, IDOK, Text(kListSettings, 2).c_str());
  SetDlgItemTextA(dialog, IDCANCEL, Text(kListSettings, 3).c_str());
  SetDlgItemTextA(dialog, 4, Text(kListSettings, 4).c_str());
  SetDlgItemTextA(dialog, 6, Text(kListSettings, 5).c_str());
  SetDlgItemTextA(dialog, 8, Text(kListSettings, 6).c_str());
  SetDlgItemTextA(dialog, kItemSound, Text(kListSettings, 7).c_str());
  SetDlgItemTextA(dialog, kItemFlashing, Text(kListSettings, 8).c_str());
  SetDlgItemTextA(dialog, kItemPopup, Text(kListSettings, 9).c_str());
  SetDlgItemTextA(dialog, kItemPortLabel, Text(kListSettings, 10).c_str());
  SetDlgItemTextA(dialog, kItemServer, settings_.server);
  // A stored number wider than a port shows its low 16 bits: 66346 appears as 810.
  SetDlgItemTextA(dialog, kItemPort, std::to_string(settings_.port & 0xFFFF).c_str());
  SetDlgItemTextA(dialog, kItemUserId, NotifierPlainUserId(settings_).c_str());
  // Just a digest of the password is kept, so there is nothing to show here.
  SetDlgItemTextA(dialog, kItemPassword, "");
  CheckDlgButton(dialog, kItemSound, (settings_.options & kOptionSound) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kItemFlashing, (settings_.options & kOptionFlashingIcon) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, kItemPopup, (settings_.options & kOptionPopupWindow) ? BST_CHECKED : BST_UNCHECKED);
}

bool CNotifierStatus::SettingsOk(HWND dialog) {
  // The server's agent port: a number from 1 to 65535, else the dialog stays with the field.
  const std::string portText = ItemText(dialog, kItemPort, 5);
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  // The text must be a number to its end: "81a" stops at the "a" and is refused. Empty text needs
  // its own test, because there `end` already points at the closing zero.
  if (portText.empty() || end == nullptr || *end != 0 || port < 1 || port > 65535) {
    (void)MessageBeep(MB_ICONEXCLAMATION);
    (void)SetFocus(GetDlgItem(dialog, kItemPort));
    (void)SendDlgItemMessageA(dialog, kItemPort, EM_SETSEL, 0, -1);
    return false;
  }
  // The port is checked before anything is stored, so a refused entry leaves `settings_`
  // unchanged.
  settings_.port = static_cast<uint32_t>(port);
  const std::string server = ItemText(dialog, kItemServer, static_cast<int>(kNotifierServerMax));
  // Clearing the field first supplies the closing zero, as at most 31 of its 32 bytes are copied.
  std::memset(settings_.server, 0, sizeof settings_.server);
  std::memcpy(settings_.server, server.data(), std::min(server.size(), kNotifierServerMax));
  const std::string user = ItemText(dialog, kItemUserId, static_cast<int>(kNotifierUserIdMax));
  std::string password = ItemText(dialog, kItemPassword, 12);
  NotifierSetCredentials(&settings_, user, password);
  std::fill(password.begin(), password.end(), '\0');
  SetDlgItemTextA(dialog, kItemPassword, "");
  // Bits without a checkbox are carried over: 0x17 with just the sound box checked becomes 0x11.
  uint32_t options = settings_.options & ~(kOptionSound | kOptionFlashingIcon | kOptionPopupWindow);
  if (IsDlgButtonChecked(dialog, kItemSound) == BST_CHECKED) options |= kOptionSound;
  if (IsDlgButtonChecked(dialog, kItemFlashing) == BST_CHECKED) options |= kOptionFlashingIcon;
  if (IsDlgButtonChecked(dialog, kItemPopup) == BST_CHECKED) options |= kOptionPopupWindow;
  settings_.options = options;
  // With flashing off, ticks no longer draw the icon, and it would stay at whatever frame was last
  // shown.
  if (!(options & kOptionFlashingIcon) && window_ != nullptr) SetTrayIcon(kIconAtRest);
  return true;
}

void CNotifierStatus::ShowAbout() {
  (void)DialogBoxParamA(KLGetProgramInstance(), MAKEINTRESOURCEA(kAboutDialog), window_, &AboutProc,
                        reinterpret_cast<LPARAM>(this));
}

// ---- Window procedures ------------------------------------------------------------------

INT_PTR CALLBACK CNotifierStatus::StatusProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // Stored before Start, which may open the settings dialog; its message loop already delivers
    // ticks to this window.
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    reinterpret_cast<CNotifierStatus*>(lparam)->Start(dialog);
    return TRUE;
  }
  CNotifierStatus* self = StatusOf(dialog);
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_TIMER:
      if (wparam == kTickTimer) self->NotifierEventLoop();
      return TRUE;
    case WM_COMMAND:
      self->OnCommand(LOWORD(wparam));
      return TRUE;
    case WM_CLOSE:
      self->OnCommand(kCmdCancel);  // closing only hides it
      return TRUE;
    case MM_WOM_DONE:
      // The sound has played to its end, and the device is given back.
      self->sound_.Stop();
      return TRUE;
    case WM_DESTROY:
      self->Destroyed();
      return FALSE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK CNotifierStatus::SettingsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    reinterpret_cast<CNotifierStatus*>(lparam)->SettingsInit(dialog);
    return TRUE;
  }
  CNotifierStatus* self = StatusOf(dialog);
  if (self == nullptr || message != WM_COMMAND) return FALSE;
  if (LOWORD(wparam) == IDOK) {
    // A refused port keeps the dialog open with the field selected.
    if (self->SettingsOk(dialog)) EndDialog(dialog, IDOK);
    return TRUE;
  }
  if (LOWORD(wparam) == IDCANCEL) {
    SetDlgItemTextA(dialog, kItemPassword, "");
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CNotifierStatus::AboutProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    // The object is needed just to fill in the texts; the messages after that are handled without
    // it.
    const CNotifierStatus* self = reinterpret_cast<CNotifierStatus*>(lparam);
    SetWindowTextA(dialog, self->Text(kListTrayMenu, 1).c_str());
    SetDlgItemTextA(dialog, IDOK, self->Text(kListCommon, 1).c_str());
    SetDlgItemTextA(dialog, 100, self->Text(kListCommon, 2).c_str());
    SetDlgItemTextA(dialog, 101, kNotifierVersion);
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

LRESULT CALLBACK CNotifierStatus::TrayProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until Start has stored the object.
  auto* self = reinterpret_cast<CNotifierStatus*>(GetWindowLongPtrA(window, 0));
  if (self != nullptr) {
    // A second start of the program sends command 1002; nothing else passes.
    if (message == WM_COMMAND && LOWORD(wparam) == kCmdShow) {
      self->OnCommand(kCmdShow);
      return 0;
    }
    if (message == kTrayCallback) {
      self->TrayCallback(lparam);
      return 0;
    }
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
