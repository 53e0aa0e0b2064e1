// The menu objects behind platform/win32/menus.h, shared by the menu calls, their layout and
// drawing, the tracking loop and the resource loaders (internal to platform/user).
//
// Menus live in one process-wide table guarded by its own lock. The lock is never held while
// a window procedure runs (WM_MEASUREITEM, WM_DRAWITEM, WM_INITMENUPOPUP ...): code that
// calls out works on a snapshot and looks the menu up again afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/menus.h"

namespace vell::user {

struct MenuItem {
  UINT type = 0;   // MFT_ bits
  UINT state = 0;  // MFS_ bits
  UINT id = 0;
  HMENU submenu = nullptr;
  std::string text;
  ULONG_PTR data = 0;
  HBITMAP bitmap = nullptr;
  HBITMAP checked_bitmap = nullptr;
  HBITMAP unchecked_bitmap = nullptr;
  RECT rect{};  // from the last layout: bar items in window coordinates, popup items in the
                // popup's client coordinates
};

struct Menu {
  uint32_t handle = 0;
  bool popup = false;
  std::vector<MenuItem> items;
  uint32_t system_of = 0;  // the window whose system menu this is
  uint32_t shown_in = 0;   // the popup window showing it while tracked, 0 otherwise
  uint32_t bar_of = 0;     // the window whose bar was last laid out from it
  int width = 0;           // popup size from the last layout (bar: the bar's width)
  int height = 0;
};

struct MenuTable {
  std::mutex mu;
  std::vector<std::shared_ptr<Menu>> menus;  // by handle order; small
  uint32_t next = 0x4A000010;
};
MenuTable& Menus();

inline HMENU HM(uint32_t h) { return reinterpret_cast<HMENU>(static_cast<uintptr_t>(h)); }
inline uint32_t M32(HMENU m) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m)); }

// The menu of a handle (null, with ERROR_INVALID_MENU_HANDLE when `fail`, for none).
std::shared_ptr<Menu> FindMenuLocked(HMENU menu, bool fail = true);
// The item `item` of `menu` by position or by command (depth-first through submenus; the
// holding menu is returned in *holder). -1 when it is not there.
int FindItemLocked(HMENU menu, UINT item, bool by_position, std::shared_ptr<Menu>* holder);
// A new empty menu; null when out of handles.
std::shared_ptr<Menu> NewMenuLocked(bool popup);
// Removes a menu and (when `recursive`) the submenus its items open.
void DestroyMenuLocked(uint32_t handle, bool recursive);

// Makes sure the window manager's menu-bar hooks are installed.
void InstallMenuHooks();

// The font of menu texts (the system's interface font).
HFONT MenuFont();
// Text of an item as drawn: the part before the tab and the shortcut after it, with "&"
// marks removed; `mnemonic` gets the marked character (upper case) or 0.
void SplitMenuText(const std::string& text, std::string* label, std::string* shortcut, char* mnemonic);

// Lays out a popup menu (sending WM_MEASUREITEM to `owner` for owner-drawn items) and
// returns its window size. Item rectangles are stored in the menu.
SIZE LayoutPopup(HMENU menu, HWND owner);
// Lays out a menu bar `width` pixels wide; returns its height. Item rectangles (window
// coordinates, the bar starting at `origin`) are stored in the menu.
int LayoutBar(HMENU menu, HWND owner, int width, POINT origin);
// Draws a popup menu's items into `dc` (client coordinates of its window). Items with
// MF_HILITE are drawn highlighted.
void DrawPopupItems(HMENU menu, HWND owner, HDC dc);
// Draws a menu bar into a window DC within `bar` (window coordinates).
void DrawBarItems(HMENU menu, HWND owner, HDC dc, const RECT& bar);

// The tracking loop of platform/user/menus_track.cpp. `bar_window` is the window whose bar
// is tracked (null for a lone popup); `start` the item to open first (-1: none, keyboard
// selection of the first bar item with `keyboard`). Returns the chosen command (0: none) and
// sets *system when it came from a system menu.
struct TrackRequest {
  HMENU menu = nullptr;
  HWND owner = nullptr;
  HWND bar_window = nullptr;
  POINT at{};
  UINT flags = 0;
  int start = -1;
  bool keyboard = false;
  char mnemonic = 0;         // keyboard start on the bar item with this mnemonic
  bool system_menu = false;  // `menu` is the owner's system menu shown as a popup
};
UINT TrackMenu(const TrackRequest& request, bool* system, bool* tracked);
// The window procedure of the popup menu windows (class "#32768"): window bytes 0 and 8 hold
// the menu and its owner.
WNDPROC MenuPopupProc();

// The window's system menu (made on first use); null for a bad window.
HMENU SystemMenuOf(HWND hwnd);
// Forgets the system menu of a destroyed window.
void DropSystemMenu(uint32_t hwnd);

}  // namespace vell::user
