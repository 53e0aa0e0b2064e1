// The system's window classes built on the window manager: the controls "Button", "Edit",
// "Static", "ListBox" and "ScrollBar", the dialog class "#32770" and the popup-menu class
// "#32768", and what their procedures share.
#pragma once

#include <string>

#include "platform/win32/dialogs.h"

namespace vell::user {

// Registers the system classes (global classes of a null instance) and installs the menu
// hooks of the window manager. Called once at program start-up; calling it again does
// nothing while the classes exist (a test reset drops them, so tests call it again).
void RegisterSystemClasses();
// RegisterSystemClasses() unless the classes are registered already.
void EnsureSystemClasses();

// Window procedures of the controls.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Ends the calling thread's menu loop, if one runs (EndMenu, WM_CANCELMODE).
void CancelMenuTracking();

// Helpers of the control procedures.
// Sends WM_COMMAND (MAKEWPARAM(id, code), hwnd) to the control's parent.
void NotifyParent(HWND control, UINT code);
// The font a control draws with: the one WM_SETFONT gave it, else the system font.
HFONT ControlFont(HWND control);
// Sends the parent the WM_CTLCOLOR* message for the control and returns the brush it answers
// (a system brush when the parent answers nothing usable). The DC's colours are set.
HBRUSH ControlColor(HWND control, HDC dc, UINT message);
// The window text of a control as a string.
std::string WindowText(HWND hwnd);
// Keeps the font per control (WM_SETFONT / WM_GETFONT of every control class).
void SetControlFont(HWND control, HFONT font);
// The dialog-unit base of a font: average width of the alphabet and the character height.
SIZE FontBaseUnits(HFONT font);

}  // namespace vell::user
