// The menu bar's table of command states: two bits per command id 0-10998 (bit 0 enabled,
// bit 1 checked), four commands a byte. Toolbars read it to enable and check their buttons.
// Checking also remembers the checked item of the font range (3999-4998), of the range
// 452-458, and for 56 and 461-469 5000 plus the value of a program setting.
#pragma once

#include <cstdint>

inline constexpr int32_t kCommandStateLast = 10998;
inline constexpr int32_t kCommandStateBytes = 2750;
// The text colour of a selection whose colours differ (and of none reported yet).
inline constexpr uint32_t kMixedTextColour = 0x01010100;

class CCommandStates {
 public:
  // Each answers 1, or 0 for an id outside 0-10998 (nothing changes).
  int32_t EnableCommand(int32_t id);
  int32_t DisableCommand(int32_t id);
  int32_t CheckCommand(int32_t id);
  int32_t UncheckCommand(int32_t id);
  // 1 when set; 0 when clear or outside the table.
  int32_t IsCommandEnabled(int32_t id) const;
  int32_t IsCommandChecked(int32_t id) const;
  // Every bit cleared, and the text size and colour forgotten.
  void ClearCommandStates();

  int32_t checkedFont = 0;     // the checked item of 3999-4998, 0 for none
  int32_t checkedRange452 = 0; // the checked item of 452-458, 0 for none
  int32_t checkedSetting = 0;  // 5000 + the setting's value for 56 and 461-469
  // The program setting that checking 56 or 461-469 remembers (none: 0).
  int32_t (*settingValue)() = nullptr;
  // The current text style the target reported (EnableStdCommands): its size, 0 for none,
  // and its colour (red in the lowest byte), kMixedTextColour for none or mixed. The
  // toolbar's size selector and colour box show them.
  int32_t textSize = 0;
  uint32_t textColour = kMixedTextColour;

 private:
  int32_t SetBit(int32_t id, int32_t bit, bool on);
  uint8_t bits_[kCommandStateBytes] = {};
};

// The program's table (one, held for the menu bar).
CCommandStates* GetCommandStates();

// The application's modal state: non-zero while one of its modal loops runs (a modal dialog
// or message box, a tracked menu, a drag, move or size tracking). Toolbars and the
// application's menus leave their states alone meanwhile.
int32_t AppInModalState();
