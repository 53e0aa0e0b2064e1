/*
 * Adds and removes a notification-area icon for a frame window and answers clicks on it.
 * SetTrayIconFlag has to run first, because ShowTrayIcon refuses both adding and removing while
 * gTrayIcon is 0. Mouse messages reach TrayCallback, which opens the menu through the procedure
 * given to SetTrayMenuProc.
 */
#include "client/objects/trayicon.h"

#include <algorithm>
#include <cstring>

#include "client/objects/windowlist.h"
#include "platform/user/tray.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "runtime/klstrlist.h"

int32_t gTrayIcon = 0;

namespace {

constexpr int32_t kStrListProduct = 161;  // item 1: the product name
constexpr int32_t kProgramIcon = 1;

TrayMenuProc gTrayMenu = nullptr;
bool gTrayMenuOpen = false;  // the menu's own loop must not open another

}  // namespace

void SetTrayIconFlag(int32_t sdiMode) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A failed query zeroes the structure, so the major version is 0 and the flag ends up clear.
  if (!GetVersionExA(&info)) info = OSVERSIONINFOA{};
  // The version word: major, minor, then the build number above them.
  const unsigned long version = (info.dwMajorVersion & 0xFF) | (info.dwMinorVersion & 0xFF) << 8 |
                                (info.dwBuildNumber & 0x7FFF) << 16;
  // Version 5.1 build 2600 is logged as a280105.
  KLConsolePrintf("GetVersion():%lx\n", static_cast<uint32_t>(version));
  gTrayIcon = sdiMode != 0 && info.dwMajorVersion >= 4 ? 1 : 0;
}

bool ShowTrayIcon(HWND frame, bool add) {
  if (gTrayIcon == 0 || frame == nullptr) return false;
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = frame;
  data.uID = kTrayIconId;
  if (!add) return Shell_NotifyIconA(NIM_DELETE, &data) != FALSE;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  data.hIcon = LoadIconA(KLGetProgramInstance(), MAKEINTRESOURCEA(kProgramIcon));
  if (data.hIcon == nullptr) data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);  // a program without its own
  unsigned char name[256] = {};
  if (KLGetIndString(name, kStrListProduct, 1)) {
    // One byte is left free, so the zeroed buffer still ends the tip when a long name is cut.
    const size_t n = std::min<size_t>(name[0], sizeof data.szTip - 1);
    std::memcpy(data.szTip, name + 1, n);
  }
  return Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

// The && means TrayShown is asked only after the icon was added.
bool AddFrameTrayIcon(HWND frame) { return ShowTrayIcon(frame, true) && vell::user::TrayShown(); }

void SetTrayMenuProc(TrayMenuProc proc) { gTrayMenu = proc; }

void TrayCallback(HWND frame, LPARAM mouse) {
  if (mouse == WM_LBUTTONDOWN) {
    (void)RaiseAllWindows();
    return;
  }
  if (mouse != WM_RBUTTONDOWN || gTrayMenuOpen) return;
  gTrayMenuOpen = true;
  // Without the frame in the foreground, a notification-area menu would stay open when the user
  // clicks elsewhere.
  SetForegroundWindow(frame);
  POINT at{};
  GetCursorPos(&at);
  if (gTrayMenu != nullptr) {
    gTrayMenu(frame, at);
  } else {
    KLConsolePrintf("The tray menu is not here\n");
  }
  // The other half of that rule: a message posted once the menu has closed lets the switch to the
  // frame finish, so the next menu does not vanish at once.
  PostMessageA(frame, WM_USER, 0, 0);
  gTrayMenuOpen = false;
}
