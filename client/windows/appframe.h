// deskclient's main frame: the MDI frame with the application's toolbar (655, docked along an
// edge, or in a floating window of the frame's when its resource floats it) and the
// application's status bar (758), and the menu items that show and hide them (657/658 the
// toolbar, 659/660 the status bar). The application keeps no bar of its own: it hands these
// commands to the frame.
#pragma once

#include "client/objects/wind.h"
#include "client/windows/formwind.h"

inline constexpr int32_t kAppToolbarId = 655;
inline constexpr int32_t kAppStatusBarId = 758;

enum : int32_t {
  kCmdShowAppToolbar = 657,
  kCmdHideAppToolbar = 658,
  kCmdShowAppStatusBar = 659,
  kCmdHideAppStatusBar = 660,
  kCmdUpdateAppBarItems = 675,
};

class CAppFrame : public MdiFrameOf<CTBWind> {
 public:
  // Closes the floating toolbar window with the frame.
  ~CAppFrame() override;
  // 657/658 keep the choice in the preferences under the toolbar's id and show (mode 7) or
  // hide the docked toolbar, or open or close its floating window (as do 649 and, for the
  // toolbar's id, 650/651, which that window's Close sends); 659/660 are the status bar's
  // 655/656; 675 names the toggle items afresh. Everything else as a toolbar window. 1 when
  // taken.
  int32_t DoCommand(int32_t command) override;
  // The toggle items name what choosing them would do (list 1700 items 5-8), then a plain
  // window's items (the frame's own toolbar items are these toggles).
  void UpdateMenus() override;
  // Only the frame's toggle items (the application calls this: the frame is seldom in the
  // target chain).
  void UpdateBarItems();
  // Whether the application's toolbar floats in a window of its own (its resource says so):
  // the frame then docks none.
  static bool AppToolbarFloats();
  // The frame fills the work area: its bars take their room from the MDI client.
  bool BarsKeepFrame() override { return true; }

 protected:
  // A toolbar window with the application's status bar, and its toolbar when that docks; a
  // floating one opens in its window unless the preferences hide it.
  int32_t CreateFrameWindow(int32_t attrs, const RECT* rect) override;

 private:
  // The floating toolbar shown (or hidden), the choice kept in the preferences.
  void ShowFloatingToolbar(bool show);
};
