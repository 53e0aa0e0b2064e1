// The colour menu: nine colour commands (451-459), their colours and the owner-drawn items
// that show them.
#pragma once

#include <cstdint>

#include "platform/win32/menus.h"

inline constexpr int32_t kCmdFirstColor = 451;
inline constexpr int32_t kCmdLastColor = 459;

// The nine colours, stored big-endian as 0xRRGGBB00, in command order.
extern const uint32_t kColorMenuTable[9];

// The colour (red in the lowest byte) of a colour command; entry 0 for any other command.
COLORREF MenuCommandToColor(int32_t command);
// The first colour command of the colour, or 0 when none has it.
int32_t ColorToMenuCommand(COLORREF colour);
// Draws one colour menu item: its text in its colour (the colours swap when selected),
// greyed when disabled, with the check mark when checked.
void DrawColorMenuItem(const DRAWITEMSTRUCT* item);
