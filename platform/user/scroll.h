// The state of a window's standard scroll bar and the Windows rules for changing it.
#pragma once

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

}  // namespace vell::user
