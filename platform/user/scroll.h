// The state of a window's standard scroll bar and the Windows rules for changing it.
#pragma once

#include <functional>

#include "platform/user/frame.h"
#include "platform/win32/types.h"

namespace vell::user {

struct ScrollState {
  int min = 0;
  int max = 100;  // the range a new window's bars start with
  unsigned page = 0;
  int pos = 0;
  int track = 0;
  unsigned disabled_arrows = 0;  // ESB_DISABLE_* bits

  // The largest position the thumb may take: max - max(page - 1, 0).
  int MaxPos() const;
  // Whether the bar can scroll at all (a range wider than the page).
  bool Scrollable() const;
};

// Applies the SIF_RANGE / SIF_PAGE / SIF_POS parts of `mask`, keeping page within the range and
// the position within [min, MaxPos()]. Returns the new position.
int ApplyScrollInfo(ScrollState& state, unsigned mask, int min_pos, int max_pos, unsigned page, int pos);

// A press on a scroll bar (a window's own bar or a ScrollBar control), followed until the
// button comes up. An arrow or the track sends its line or page step at once, again after
// kScrollFirstRepeatMillis and then every kScrollRepeatMillis while the pointer stays over
// the same part (a page step stops once the thumb reaches the pointer); the thumb is dragged
// with SB_THUMBTRACK and dropped with SB_THUMBPOSITION; SB_ENDSCROLL ends every press. The
// repeat runs on a timer of `hwnd` (kScrollRepeatTimer) inside the tracking loop.
inline constexpr unsigned kScrollFirstRepeatMillis = 250;
inline constexpr unsigned kScrollRepeatMillis = 50;
inline constexpr uintptr_t kScrollRepeatTimer = 0xFFFB;

struct ScrollPress {
  HWND hwnd = nullptr;  // captures the mouse while the press lasts
  bool vertical = true;
  // The bar's parts as they are now (they move as the bar scrolls), in the bar's coordinates.
  std::function<ScrollParts()> layout;
  // The range and position of the bar at the press, for the thumb.
  int min = 0, max = 0;
  unsigned page = 0;
  int pos = 0;
  // A screen point in the bar's coordinates.
  std::function<POINT(POINT)> from_screen;
  // Sends one scroll code with its position.
  std::function<void(int code, int pos)> send;
};

// Follows a press at `start` (the bar's coordinates) as above. The position the thumb was
// dropped at, or -1 when the press was not on the thumb (or hit nothing).
int TrackScrollPress(const ScrollPress& press, POINT start);

}  // namespace vell::user
