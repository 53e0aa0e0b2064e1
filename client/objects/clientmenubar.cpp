/*
 * Mirrors changes of the menu bar into the shared command-state table. The one-item methods write
 * the table first, ignore its answer and return the base bar's result. EnableItemRange lets the
 * base class work on the bar, then EnableMenuItems walks the same menu to set the table's bits.
 */
#include "client/objects/clientmenubar.h"

#include "client/objects/commandstates.h"
#include "client/objects/win.h"
#include "client/objects/windowlist.h"

bool CClientMenuBar::EnableItem(int32_t command) {
  (void)GetCommandStates()->EnableCommand(command);
  return CKLMenuBar::EnableItem(command);
}

bool CClientMenuBar::DisableItem(int32_t command) {
  (void)GetCommandStates()->DisableCommand(command);
  return CKLMenuBar::DisableItem(command);
}

bool CClientMenuBar::CheckItem(int32_t command) {
  (void)GetCommandStates()->CheckCommand(command);
  return CKLMenuBar::CheckItem(command);
}

bool CClientMenuBar::UncheckItem(int32_t command) {
  (void)GetCommandStates()->UncheckCommand(command);
  return CKLMenuBar::UncheckItem(command);
}

void CClientMenuBar::EnableItemRange(int32_t command, int32_t mode) {
  CKLMenuBar::EnableItemRange(command, mode);
  EnableMenuItems(this, GetCommandStates(), command, mode);
}

// The window list comes back only after the base pass, which would otherwise disable it again. The
// owned-window items are enabled through the base class, so this step sets no bits for them in the
// table.
void CClientMenuBar::DisableAll() {
  CKLMenuBar::DisableAll();
  GetCommandStates()->ClearCommandStates();
  // The window menu's list of open windows is the MDI client's: listed again, enabled.
  if (gMdiClientWindow != nullptr) (void)SendMessageA(gMdiClientWindow, WM_MDIREFRESHMENU, 0, 0);
  // So are the plug-ins' viewer windows listed beside them.
  for (int32_t i = 0; i < kOwnedWindowItems; ++i) (void)CKLMenuBar::EnableItem(kFirstOwnedWindowItem + i);
}

void EnableMenuItems(CKLMenuBar* bar, CCommandStates* states, int32_t command, int32_t mode) {
  if (bar == nullptr || states == nullptr) return;
  HMENU holder = nullptr;
  const int32_t at = KLFindMenuItem(bar->GetMenu(), command, &holder);
  if (at < 0 || holder == nullptr) return;
  const int32_t count = GetMenuItemCount(holder);
  // With the command at position 3 of 8 items, mode 0 covers 3 to 7, mode 1 covers 0 to 3 and mode
  // 2 covers 0 to 7.
  const int32_t from = mode == 0 ? at : 0;
  const int32_t to = mode == 1 ? at : count - 1;
  for (int32_t i = from; i <= to && i < count; ++i) {
    const UINT id = GetMenuItemID(holder, i);
    // GetMenuItemID answers -1 for an item that opens a submenu, which has no command of its own.
    if (id != static_cast<UINT>(-1)) (void)states->EnableCommand(static_cast<int32_t>(id));
  }
}
