// The floating windows that hold one detached toolbar each: a small tool window on the
// desktop, sized to its toolbar. CFloatingToolbarWind keeps the toolbar whatever the system
// menu asks (its Close does nothing); CAppToolbarWind holds the application's toolbar, and
// closing it asks the main window to hide that toolbar (command 651 with its id), so the
// choice is kept in the preferences like any other hidden toolbar.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"

// The frame kind of floating toolbar windows: a resizable tool window on the desktop with a
// small caption and a system menu.
inline constexpr int32_t kFloatingToolbarFrame = 1645;
// The smallest size a floating toolbar window is dragged to.
inline constexpr int32_t kFloatingToolbarMinSize = 22;
// What the caption adds to the toolbar's height.
inline constexpr int32_t kFloatingCaptionHeight = 15;

class CFloatingToolbarWind : public CTBWind {
 public:
  // Sets the toolbar id, makes the window (kind 1645) in `rect` titled `title` and, for an id
  // other than 0, loads that toolbar into it and fits the window to it: 0, or the window's
  // error (-1).
  int32_t CreateFloating(const char* title, const RECT& rect, int32_t id);
  // The window takes the toolbar's size plus the frame on each side and the caption; the
  // toolbar moves to the window's top-left corner.
  void FitToToolbar();
  // 645-649 and 656 are taken and do nothing (the toolbar floats; there is no status bar);
  // the rest are the toolbar window's.
  int32_t DoCommand(int32_t command) override;
  // The system menu's Close is refused; the window is never dragged smaller than 22 x 22.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  // Forwarded to the window's status bar: 1, or 0 without one.
  int32_t SetStatus(int32_t kind, const void* data);

 protected:
  // The system menu's Close: the first class ignores it.
  virtual void SystemClose() {}
};

class CAppToolbarWind : public CFloatingToolbarWind {
 public:
  ~CAppToolbarWind() override;
  // 649 is taken; 654 (hide the toolbar of the parameter's id) asks the main window to hide
  // the application's toolbar when this window holds it (651 with the id); the rest are the
  // floating window's, less its own list.
  int32_t DoCommand(int32_t command) override;

 protected:
  // Closing asks the main window to hide the toolbar (651 with its id) instead.
  void SystemClose() override;
};

// The application's floating toolbar window, or null.
CAppToolbarWind* AppToolbarWindow();
// Opens the application's toolbar `id` in its floating window, where the user last left it
// ('QVfl' 1 of the preferences file) or at the top-left of the screen; an open one comes to
// the front. 0, or the window's error.
int32_t OpenAppToolbarWindow(int32_t id, const char* title);
// Closes the application's floating toolbar window, when open.
void CloseAppToolbarWindow();
