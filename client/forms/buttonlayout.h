// Where a button puts its icon and caption: the caption word-wrapped across the button, the
// icon above it with the pair centred; a caption too long for the room under the icon is
// shortened to end in "...", and one that would keep fewer than 8 characters before it is
// left out for the icon alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi/geometry.h"

// The height of a text word-wrapped into a width, in the button's font.
typedef int32_t (*WrappedHeightProc)(const char* text, int32_t length, int32_t width, void* context);

struct ButtonLayout {
  bool hasIcon = false;
  RECT icon{};
  bool hasCaption = false;
  RECT caption{};
  std::string text;  // the caption as drawn
};

// Shortened captions keep at least this many characters, the last three becoming "...".
inline constexpr int32_t kButtonCaptionMin = 11;

// Lays out a button of rectangle r. An icon of 0 width counts as none.
void LayOutButton(const RECT& r, std::string_view caption, int32_t iconWidth, int32_t iconHeight,
                  WrappedHeightProc measure, void* context, ButtonLayout* out);

// The gap before the next repeat of a held auto-repeat button: 30 ticks at first, then 4
// fewer each time down to 4 (30, 26, 22, 18, 14, 10, 6, 4, 4 ...).
inline constexpr int32_t kAutoRepeatFirst = 30;
inline constexpr int32_t NextAutoRepeatGap(int32_t gap) { return gap > 7 ? gap - 4 : 4; }
// The gap of a numeric field's stepper: 20 ticks at first, one fewer each time down to 1.
inline constexpr int32_t kStepperFirstGap = 20;
inline constexpr int32_t NextStepperGap(int32_t gap) { return gap > 1 ? gap - 1 : 1; }

// Whether the icon chooser lists a colour icon: 12345 never; every id with Ctrl held or from
// 22000 on; otherwise the program's own icons (1, 2, 8-240, 2000-2011, 7000-7999 and a
// few single ids).
int IconChooserShows(int32_t id, int ctrlHeld);
