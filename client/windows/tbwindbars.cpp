// The toolbar window's bar commands: showing and hiding the toolbar in every window that uses
// it and the status bar in this one, the menu items that name those commands, the help line,
// and dragging the toolbar to another edge.
#include <cstdio>
#include <cstring>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/globalprefs.h"
#include "client/objects/mouse.h"
#include "client/objects/wind.h"
#include "client/windows/formwind.h"
#include "client/windows/statusbarform.h"
#include "client/windows/toolbarform.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

// The four docking commands are consecutive, 645 to 648 for top, bottom, left and right, so
// subtracting 645 gives the position 0 to 3 that DragToolbar compares with the form's own.
constexpr int32_t kCmdToolbarTop = 645;
constexpr int32_t kCmdToolbarRight = 648;
constexpr int32_t kZoneDepth = 22;
constexpr int32_t kHelpStringBase = 22400;
constexpr int32_t kHelpLineField = 4;
constexpr int32_t kHelpTextMax = 256;
// The bar items' texts when the command texts give none.
constexpr int32_t kStrListBarItems = 1700;

struct ToolbarBroadcast {
  int32_t command;
  int32_t id;
};

// Sends the command, with the toolbar id as its parameter, to every toolbar window.
int32_t SendToWindow(CWin* window, void* data) {
  const auto* b = static_cast<const ToolbarBroadcast*>(data);
  // The command is queued rather than run during the walk. Its fields are passed by value, so the
  // struct on the caller's stack need not outlive the walk.
  if (window->IsKindOf(kClassIdTBWind)) (void)PostObjectCommand(window, b->command, b->id);
  return 0;
}

// Turns menu item `from` into `to` with `to`'s text (the command text of the show form,
// variant 0 or 1, else the list's item) once, and enables it.
void SwapItem(int32_t from, int32_t to, int32_t showCommand, int32_t variant, int32_t listItem) {
  if (gMenuBar == nullptr) return;
  unsigned char present[256] = {};
  gMenuBar->GetItemText(to, present, 255);
  // A text already present for `to` means the swap was done earlier. UpdateMenus can therefore
  // call this repeatedly and the item is rewritten only when the bar's state has changed.
  if (present[0] == 0) {
    unsigned char text[256] = {};
    if (!KLGetMessagePart(text, 255, showCommand, variant, 0) || text[0] == 0)
      (void)KLGetIndString(text, kStrListBarItems, listItem);
    (void)gMenuBar->SetItemText(from, to, text[0] != 0 ? text : nullptr);
  }
  (void)gMenuBar->EnableItem(to);
}

}  // namespace

// A result of 1 means the command was dealt with, even if nothing had to change; 0 leaves it
// unhandled.
int32_t CTBWind::DoBarCommand(int32_t command) {
  const int32_t parameter = CurrentCommandParameter();
  switch (command) {
    case kCmdShowToolbar:
    case kCmdHideToolbar: {
      if (toolbarId == 0) return 1;
      // The choice is stored once under the toolbar's id, 1 for show and 0 for hide. The broadcast
      // then carries that id, and this window receives it like the others.
      if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetLong(toolbarId, 0, command == kCmdShowToolbar);
      ToolbarBroadcast b{command == kCmdShowToolbar ? kCmdShowToolbarOf : kCmdHideToolbarOf, toolbarId};
      (void)ForEachWindow(SendToWindow, &b);
      return 1;
    }
    case kCmdShowToolbarOf:
      // Windows with another toolbar ignore the broadcast, and the null test keeps a repeated show
      // from building a second bar. Hiding is guarded the same way.
      if (parameter == toolbarId && toolbar == nullptr) ShowToolbar(7);
      return 1;
    case kCmdHideToolbarOf:
      if (parameter == toolbarId && toolbar != nullptr) HideToolbar(1);
      return 1;
    case kCmdShowStatusBar:
      if (statusBarId == 0 || statusBar != nullptr) return 0;
      if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetLong(statusBarId, 0, 1);
      ShowStatusBar();
      return 1;
    case kCmdHideStatusBar:
      if (statusBar == nullptr) return 0;
      HideStatusBar(1);
      return 1;
    case kCmdDragToolbar:
      DragToolbar();
      return 1;
    default:
      return 0;
  }
}

void CTBWind::UpdateMenus() {
  // The item offered is the opposite of the present state: a visible toolbar gets the hide item.
  // Without a toolbar id both items are disabled, since there is nothing to toggle.
  if (toolbarId != 0) {
    if (toolbar != nullptr) {
      SwapItem(kCmdShowToolbar, kCmdHideToolbar, kCmdShowToolbar, 1, 2);
    } else {
      SwapItem(kCmdHideToolbar, kCmdShowToolbar, kCmdShowToolbar, 0, 1);
    }
  } else if (gMenuBar != nullptr) {
    (void)gMenuBar->DisableItem(kCmdShowToolbar);
    (void)gMenuBar->DisableItem(kCmdHideToolbar);
  }
  if (statusBarId != 0) {
    if (statusBar != nullptr) {
      SwapItem(kCmdShowStatusBar, kCmdHideStatusBar, kCmdShowStatusBar, 1, 4);
    } else {
      SwapItem(kCmdHideStatusBar, kCmdShowStatusBar, kCmdShowStatusBar, 0, 3);
    }
  }
  CWind::UpdateMenus();
}

LRESULT CTBWind::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MENUSELECT) {
    // For a popup the low word is a submenu index, not a command, so 0 is passed to blank the
    // line. Closing the menu sets the flags to 0xFFFF, which contains MF_POPUP, and blanks it too.
    const bool popup = (HIWORD(wparam) & MF_POPUP) != 0;
    (void)ShowCommandHelp(popup ? 0 : LOWORD(wparam), nullptr);
  }
  return CWind::HandleMessage(message, wparam, lparam);
}

int32_t CTBWind::ShowHelpText(const char* text) {
  // Forgetting the last command makes the next ShowCommandHelp write its text again, even for the
  // command shown before this one.
  lastHelpCommand = -1;
  return SetStatusText(kHelpLineField, text);
}

int32_t CTBWind::ShowCommandHelp(int32_t command, const char* prefix) {
  // Repeated selections of one command skip the string lookup; the result then tells only whether
  // this window has a status bar.
  if (command == lastHelpCommand) return statusBar != nullptr ? 1 : 0;
  lastHelpCommand = command;
  char text[kHelpTextMax + 1] = {};
  if (command != 0 && command != kCmdSeparator) {
    int32_t id = command;
    // These two ids are negative as int32_t and would give a negative list number below, so each
    // is mapped to an ordinary one first.
    if (static_cast<uint32_t>(command) == 0x8000008Du) id = 641;
    if (static_cast<uint32_t>(command) == 0x8000008Eu) id = 642;
    // Help strings lie 16 to a list, with items counted from 1. Command 19 gives 22419, which is
    // list 1401, item 4.
    const int32_t string = id + kHelpStringBase;
    char help[kHelpTextMax + 1] = {};
    (void)KLGetIndCStringMax(help, string / 16, string % 16 + 1, kHelpTextMax);
    std::snprintf(text, sizeof text, "%s%s", prefix != nullptr ? prefix : "", help);
  }
  // When this window cannot show the line, the application gets the text instead; the result is
  // still 0, because it reports on this window only.
  if (SetStatusText(kHelpLineField, text)) return 1;
  if (gApplication != nullptr) gApplication->SetStatusText(kHelpLineField, text);
  return 0;
}

// Top and bottom are tested before left and right, so they own the corners: in an area starting at
// 0,0 the point 5,5 is in the top zone. The middle, and anything outside the area, gives 0.
int32_t CTBWind::ToolbarZoneAt(POINT client) {
  RECT area{};
  GetViewArea(&area);
  if (!PtInRect(&area, client)) return 0;
  if (client.y < area.top + kZoneDepth) return kCmdToolbarTop;
  if (client.y >= area.bottom - kZoneDepth) return kCmdToolbarTop + 1;
  if (client.x < area.left + kZoneDepth) return kCmdToolbarTop + 2;
  if (client.x >= area.right - kZoneDepth) return kCmdToolbarRight;
  return 0;
}

void CTBWind::DragToolbar() {
  if (toolbar == nullptr || toolbar->form == nullptr || hwnd == nullptr) return;
  RECT area{};
  GetViewArea(&area);
  // The side strips stop 22 pixels short of each end, matching the precedence of top and bottom in
  // ToolbarZoneAt.
  auto zoneRect = [&area](int32_t zone) {
    switch (zone) {
      case kCmdToolbarTop: return RECT{area.left, area.top, area.right, area.top + kZoneDepth};
      case kCmdToolbarTop + 1: return RECT{area.left, area.bottom - kZoneDepth, area.right, area.bottom};
      case kCmdToolbarTop + 2:
        return RECT{area.left, area.top + kZoneDepth, area.left + kZoneDepth, area.bottom - kZoneDepth};
      default: return RECT{area.right - kZoneDepth, area.top + kZoneDepth, area.right, area.bottom - kZoneDepth};
    }
  };
  // The outline of the zone under the mouse, inverted in and out.
  auto outline = [this, &zoneRect](int32_t zone) {
    if (zone == 0) return;
    RECT r = zoneRect(zone);
    FocusDraw();
    // Inverting the inner rectangle a second time restores it and leaves a frame 2 pixels wide.
    // Calling the lambda again for the same zone erases that frame, so calls must come in pairs.
    PortInvertRect(&r);
    RECT inner = r;
    InflateRect(&inner, -2, -2);
    PortInvertRect(&inner);
    UnfocusDraw();
  };
  int32_t zone = 0;
  POINT screen{};
  while (PollHeldMouse(&screen)) {
    POINT client = screen;
    ScreenToClient(hwnd, &client);
    const int32_t now = ToolbarZoneAt(client);
    if (now == zone) continue;
    // The old outline is erased before `zone` changes; afterwards its place would be unknown. For
    // zone 0 the call draws nothing.
    outline(zone);
    zone = now;
    outline(zone);
  }
  POINT client = screen;
  ScreenToClient(hwnd, &client);
  outline(zone);
  // The zone is worked out afresh from the last `screen` value, because the poll that ended the
  // loop never reached its body.
  zone = ToolbarZoneAt(client);
  // Dropping on the present edge posts nothing: zone 647 less 645 is 2, which equals the position
  // of a bar already on the left.
  if (zone != 0 && zone - kCmdToolbarTop != toolbar->form->position) (void)PostObjectCommand(this, zone, 0);
}
