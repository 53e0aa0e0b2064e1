// The client's menu bar: the runtime's menu bar that also keeps the command-state table
// (commandstates.h) in step with every item it enables, disables, checks or unchecks, so the
// toolbars show what the menus offer, also for commands no menu item names.
#pragma once

#include <cstdint>

#include "runtime/klmenu.h"

class CCommandStates;

class CClientMenuBar : public CKLMenuBar {
 public:
  // Each sets the item (when the bar has it) and the table's bit (whether or not it has).
  bool EnableItem(int32_t command) override;
  bool DisableItem(int32_t command) override;
  bool CheckItem(int32_t command) override;
  bool UncheckItem(int32_t command) override;
  // The items of the menu that holds the command, by position as the base does, and the same
  // items in the table.
  void EnableItemRange(int32_t command, int32_t mode) override;
  // Every item disabled and unchecked, and the table cleared.
  void DisableAll() override;
};

// Enables in the table the items of the bar's menu that holds the command: mode 0 from its
// position to the last, 1 from the first to it, any other every item. Nothing when no menu
// holds the command.
void EnableMenuItems(CKLMenuBar* bar, CCommandStates* states, int32_t command, int32_t mode);
