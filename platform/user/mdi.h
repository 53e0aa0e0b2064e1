// The MDI client: a child window of a frame that holds document windows (MDI children),
// keeps which one is active, places new ones in a cascade, and arranges them on request.
// The frame and child default procedures and the window-menu commands are built on it.
#pragma once

#include <vector>

#include "platform/win32/user.h"

namespace vell::user {

// The state of one "MDIClient" window, kept at its window byte 0.
struct MdiClient {
  HWND self = nullptr;
  HMENU window_menu = nullptr;
  UINT first_child_id = 0;
  bool list_separator = false;  // the window menu has a separator above the list
  HWND active = nullptr;
  bool maximized = false;         // the active child is maximised
  std::vector<HWND> children;     // in creation order; ids are first_child_id + index

  // The client of an "MDIClient" window, or null for any other window.
  static MdiClient* Of(HWND client);

  // Creates a child from WM_MDICREATE's record: the handle, or null when creation failed.
  HWND Create(const MDICREATESTRUCTA& record);
  // Destroys a child and activates the next one.
  void Destroy(HWND child);
  // Makes a child the active one (caption, z-order, focus, WM_MDIACTIVATE to both).
  void Activate(HWND child);
  // The next (or previous) child after the active one in z-order.
  HWND Next(HWND from, bool previous) const;
  // Where a child asked at CW_USEDEFAULT goes: the n-th cascade step.
  RECT DefaultRect(int index) const;
  // Arranges the visible children; the number arranged.
  int Cascade();
  int Tile(UINT how);
  // Frees a destroyed child's slot and renumbers the rest.
  void Forget(HWND child);
  // The child whose menu id this is, or null.
  HWND ChildById(UINT id) const;
  // The visible, not minimised children from the bottom of the z-order to the top.
  std::vector<HWND> Arrangeable() const;
  // Refreshes the window menu: a separator, then one item per child at ids first_child_id + n
  // (the first nine), the active one checked.
  void RefreshWindowMenu();
};

// The client class's procedure (registered with the system classes).
LRESULT CALLBACK MdiClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace vell::user
