// Extension points of the window manager for the menu and dialog code built on it.
//
// The window manager keeps a top-level window's menu handle and lays out, paints and hit-
// tests the frame; the menu code (platform/win32/menus.h) says how tall a menu bar is,
// draws it, runs the menu loops and loads class menus. Until hooks are installed a menu bar
// is one SM_CYMENU line drawn empty and clicks on it do nothing.
#pragma once

#include "platform/win32/user.h"

namespace vell::user {

struct MenuBarHooks {
  // Height of the bar laid out `width` pixels wide.
  int (*bar_height)(HMENU menu, int width) = nullptr;
  // Draws the bar of `hwnd` into `hdc` (a window DC) within `bar` (window coordinates).
  void (*draw_bar)(HMENU menu, HWND hwnd, HDC hdc, const RECT& bar) = nullptr;
  // Runs the menu loop for WM_SYSCOMMAND SC_MOUSEMENU / SC_KEYMENU (wparam and lparam as
  // DefWindowProc received them), for the bar or, with HTSYSMENU / a space key, the system
  // menu.
  void (*track)(HWND hwnd, WPARAM syscommand, LPARAM lparam) = nullptr;
  // The class menu named in WNDCLASS.lpszMenuName; null when it cannot be loaded.
  HMENU (*load_menu)(HINSTANCE instance, LPCSTR name) = nullptr;
  // Destroys the menu of a window being destroyed.
  void (*destroy_menu)(HMENU menu) = nullptr;
};

// Installs the hooks (copied); null removes them.
void SetMenuBarHooks(const MenuBarHooks* hooks);
const MenuBarHooks* CurrentMenuBarHooks();

// The menu of a top-level window (GetMenu); null for none, a child or a bad handle.
HMENU WindowMenu(HWND hwnd);
// Gives a top-level window its menu and lays out its frame again (SetMenu). The previous
// menu is not destroyed. False for a child window (ERROR_CHILD_WINDOW_MENU-style failure:
// ERROR_INVALID_WINDOW_HANDLE for a bad handle, ERROR_INVALID_PARAMETER for a child).
bool SetWindowMenu(HWND hwnd, HMENU menu);
// Repaints the frame (DrawMenuBar).
bool RedrawFrame(HWND hwnd);

}  // namespace vell::user
