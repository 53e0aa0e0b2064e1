/*
 * Runs the main frame's application toolbar and status bar and the menu items that toggle them.
 * The toolbar's resource header decides whether it docks in the frame or floats in its own window;
 * for a floating one the frame is made with toolbar id 0, which DoCommand and UpdateBarItems test
 * before they turn to that window. Toolbar commands write the choice to the preferences, and
 * CreateFrameWindow reads it back for a floating toolbar.
 */
#include "client/windows/appframe.h"

#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "client/windows/floatingtoolbar.h"
#include "client/windows/toolbarform.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kStrListBarItems = 1700;  // items 5-8: show/hide application toolbar, status bar
constexpr int32_t kStrListProgramNames = 161;  // item 1: the floating toolbar window's title

// Turns item `from` into `to` named by list 1700 item `text`, and enables it.
void Toggle(int32_t from, int32_t to, int32_t text) {
  if (gMenuBar == nullptr) return;
  unsigned char present[256] = {};
  gMenuBar->GetItemText(to, present, 255);
  // No text for `to` means the menu still holds `from`, so the item is converted; when `to` is
  // already there it is only enabled, and repeated calls change nothing more.
  if (present[0] == 0) {
    unsigned char name[256] = {};
    (void)KLGetIndString(name, kStrListBarItems, text);
    (void)gMenuBar->SetItemText(from, to, name[0] != 0 ? name : nullptr);
  }
  (void)gMenuBar->EnableItem(to);
}

}  // namespace

bool CAppFrame::AppToolbarFloats() {
  int32_t position = kToolbarPositionNotGiven, style = kToolbarStyleNotGiven;
  return ReadToolbarHeader(kAppToolbarId, &position, &style).ok() && position == kToolbarFloating;
}

CAppFrame::~CAppFrame() { CloseAppToolbarWindow(); }

int32_t CAppFrame::CreateFrameWindow(int32_t attrs, const RECT* rect) {
  // A floating application toolbar lives in a window of its own, which the frame opens.
  const bool floats = AppToolbarFloats();
  const int32_t made =
      CreateTBWindow(attrs, rect, gApplication, kViewMainFrame, floats ? 0 : kAppToolbarId, kAppStatusBarId, 0);
  if (made == 0 && floats) {
    // Without preferences the toolbar counts as shown.
    int32_t shown = 1;
    if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->GetLong(kAppToolbarId, 0, &shown);
    // DoCommand takes this command because the toolbar floats, and ShowFloatingToolbar then writes
    // 1 to the preferences again.
    if (shown != 0) (void)PostObjectCommand(this, kCmdFloatToolbar, 0);
  }
  return made;
}

void CAppFrame::ShowFloatingToolbar(bool show) {
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetLong(kAppToolbarId, 0, show ? 1 : 0);
  if (!show) {
    CloseAppToolbarWindow();
    return;
  }
  unsigned char title[256] = {};
  if (!KLGetIndString(title, kStrListProgramNames, 1)) KLPStrSet(title, "Velloridge");
  char text[256] = {};
  KLPToCStr(text, title);
  (void)OpenAppToolbarWindow(kAppToolbarId, text);
}

int32_t CAppFrame::DoCommand(int32_t command) {
  const bool floats = toolbarId == 0 && AppToolbarFloats();
  // The general show and hide commands name their toolbar in the command parameter; those for
  // another toolbar go on to the base class.
  const bool ours = CurrentCommandParameter() == kAppToolbarId;
  if (floats && (command == kCmdFloatToolbar || command == kCmdShowAppToolbar || (command == kCmdShowToolbar && ours))) {
    ShowFloatingToolbar(true);
    return 1;
  }
  if (floats && (command == kCmdHideAppToolbar || (command == kCmdHideToolbar && ours))) {
    ShowFloatingToolbar(false);
    return 1;
  }
  switch (command) {
    case kCmdShowAppToolbar:
    case kCmdHideAppToolbar: {
      // The toolbar neither docks nor floats here: the command still counts as taken, but no
      // preference is written.
      if (toolbarId == 0) return 1;
      const bool show = command == kCmdShowAppToolbar;
      if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetLong(toolbarId, 0, show ? 1 : 0);
      if (show) {
        ShowToolbar(7);
      } else {
        HideToolbar(1);
      }
      return 1;
    }
    case kCmdShowAppStatusBar:
      (void)DoBarCommand(kCmdShowStatusBar);
      return 1;
    case kCmdHideAppStatusBar:
      (void)DoBarCommand(kCmdHideStatusBar);
      return 1;
    case kCmdUpdateAppBarItems:
      UpdateBarItems();
      return 1;
    default:
      return MdiFrameOf<CTBWind>::DoCommand(command);
  }
}

void CAppFrame::UpdateBarItems() {
  if (statusBar != nullptr) {
    // With the status bar present, item 659 turns into 660 with text 8; with only its id set, 660
    // turns back into 659 with text 7.
    Toggle(kCmdShowAppStatusBar, kCmdHideAppStatusBar, 8);
  } else if (statusBarId != 0) {
    Toggle(kCmdHideAppStatusBar, kCmdShowAppStatusBar, 7);
  }
  // A floating application toolbar is not the frame's: it is shown while its own window is open.
  const bool floats = toolbarId == 0 && AppToolbarFloats();
  if (toolbar != nullptr || (floats && AppToolbarWindow() != nullptr)) {
    Toggle(kCmdShowAppToolbar, kCmdHideAppToolbar, 6);
  } else if (toolbarId != 0 || floats) {
    Toggle(kCmdHideAppToolbar, kCmdShowAppToolbar, 5);
  }
}

void CAppFrame::UpdateMenus() {
  UpdateBarItems();
  CWind::UpdateMenus();
}
