// Tray-icon records: Shell_NotifyIconA keeps what a program put in the tray so tests can see
// it. While a viewer shows the screen (platform/user/viewer.h) the icons stand in a window of
// their own at the screen's bottom right, where a click on one reaches its window as the
// icon's callback message; headless nothing is shown. A test can make the next additions
// fail (the notifier retries) and click an icon (its window gets the callback message).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user.h"

namespace vell::user {

struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callback = 0;
  HICON icon = nullptr;
  std::string tip;
};

std::vector<TrayIcon> TrayIcons();
void ClearTrayIcons();
// The next `count` NIM_ADD calls fail (ERROR_TIMEOUT).
void FailNextTrayAdds(int count);
// Whether the icons are drawn where a person can click them: while a viewer shows the screen,
// or when a test says so. Otherwise a program that would hide its window in the tray keeps it
// on the screen instead.
bool TrayShown();
void SetTrayShown(bool shown);
// The notification area where a shell draws it, at the bottom right of the screen, for
// `count` icons.
RECT TrayArea(size_t count);
// Draws the notification area on the screen: a sunken band holding each icon that has one
// (16 by 16, in the order added); nothing without icons. Nothing else draws a tray here, so a
// program that shows the screen as a picture (a screenshot without a display) calls it just
// before taking the picture.
void PaintTray();
// Brings the notification area's window up to date with the icons (Shell_NotifyIconA calls it
// after every change, on the caller's thread): shown while a viewer runs and an icon has an
// image, at TrayArea of their number; gone otherwise. Starts the viewer first when the
// environment asks for one, as showing a window would.
void UpdateTrayWindow();
// Posts the icon's callback message (wParam the id, lParam the mouse message). False when the
// icon does not exist or has no callback message.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouse_message);

}  // namespace vell::user
