// The program's icon in the notification area (the tray), for a program that runs its
// windows on the desktop (SDI): the main frame puts it there and takes it away, and the
// icon's callback raises the program's windows (left button) or opens the tray menu (right
// button).
#pragma once

#include <cstdint>

#include "platform/gdi/geometry.h"
#include "platform/win32/types.h"

inline constexpr UINT kTrayIconId = 1234;
inline constexpr UINT kTrayCallbackMessage = 2280;

// The tray-icon flag: set at start-up when the program runs SDI on a system whose major
// version is 4 or more.
extern int32_t gTrayIcon;
// Sets the flag from the SDI mode and the system's version (logged as "GetVersion():%lx").
void SetTrayIconFlag(int32_t sdiMode);

// Adds the program's icon 1 (the system's application icon when it has none) with the product name (string 1 of list 161) as its tip, or
// removes it (no icon, no text), for the frame window: true when done, false while the flag
// is clear or the shell refused.
bool ShowTrayIcon(HWND frame, bool add);

// The tray menu at a screen point (the program makes it the application's context menu);
// none by default.
typedef void (*TrayMenuProc)(HWND frame, POINT at);
void SetTrayMenuProc(TrayMenuProc proc);
// The icon's callback message (lParam the mouse message): a left button press raises every
// program window; a right button press brings the frame forward and opens the tray menu at
// the cursor (ignored while one is open), then posts WM_USER to the frame.
void TrayCallback(HWND frame, LPARAM mouse);
