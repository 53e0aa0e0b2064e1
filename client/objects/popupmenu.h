// The pop-up menu behind context menus: it stands in for the menu bar while a target says
// which of its commands are enabled, and collects those commands (with the menu bar's texts)
// into a pop-up menu shown at the pointer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/geometry.h"
#include "platform/win32/types.h"
#include "runtime/klmenu.h"

class CCommander;

// Asked of a context menu's target (its next handler cut off): the commands it enables are
// the menu's. A commander's default runs its UpdateMenus.
inline constexpr int32_t kCmdContextMenuStates = 268;
// The program's command strings: string kCommandStringsBase + n names command n in context
// menus (before the menu bar's text for it).
inline constexpr int32_t kCommandStringsBase = 22528;
// Command n's text from the command strings (the first of ';'-separated variants) as a
// length-prefixed text; empty when there is none.
void CommandText(int32_t command, unsigned char* text);

class CPopupMenu : public CKLMenuBar {
 public:
  // An empty pop-up menu that takes its texts from `source` (not owned): the menu, or null
  // (6001) when none can be made.
  static CPopupMenu* Create(CKLMenuBar* source);
  ~CPopupMenu() override;

  // Adds the command (once) with the source's text for it, an empty text making a
  // separator; 0 adds a separator; 260 and 261 open and close a block whose commands are not
  // added. True.
  bool EnableItem(int32_t command) override;
  // Nothing is taken away from a pop-up menu.
  bool DisableItem(int32_t command) override;
  bool IsItemEnabled(int32_t command) override;
  // Ticks a command the menu holds (a state the target reports, such as Unread for unread
  // items); false when the menu does not hold it.
  bool CheckItem(int32_t command) override;
  // Adds a submenu titled as the source's submenu that holds the command, with that
  // submenu's items and states: mode 0 from the command to the end, 1 from the start to
  // the command, 2 all.
  void EnableItemRange(int32_t command, int32_t mode) override;
  void DisableAll() override {}
  void GetItemText(int32_t command, unsigned char* text, int32_t maximum) override;

  // Shows the menu at the screen point for the right button, owned by `owner`: the command
  // chosen, or 0.
  int32_t Track(HWND owner, int32_t x, int32_t y);
  HMENU Popup() const { return popup_; }
  int32_t ItemCount() const;

 private:
  CPopupMenu() = default;
  bool Holds(int32_t command) const;
  void AppendSeparator();

  CKLMenuBar* source_ = nullptr;
  HMENU popup_ = nullptr;
  bool skipping_ = false;
  std::vector<HMENU> copied_;  // the source's submenus copied in already (not owned)
};

// The context menu of a target at a screen point: the menu bar's states are refreshed, the
// target says (with its chain cut) which of its commands are enabled, with the pop-up
// standing in for the menu bar (the application also runs command 267, which adds its
// servers); the chosen command is dispatched. The command, or 0 (nothing chosen, or no menu bar).
int32_t ShowContextMenu(CCommander* target, HWND owner, POINT at);
