/*
 * Works out how far a scroll bar can travel and applies partial updates to its state, in 64-bit
 * arithmetic so that extreme ranges do not overflow.
 */
#include "platform/user/scroll.h"

#include <algorithm>
#include <cstdint>

#include "platform/win32/user.h"

namespace vell::user {

int ScrollState::MaxPos() const {
  // For max 99 and page 10 the top is 99 - 9 = 90; pages 0 and 1 both leave 99.
  int64_t top = static_cast<int64_t>(max) - std::max<int64_t>(static_cast<int64_t>(page) - 1, 0);
  return static_cast<int>(std::max<int64_t>(top, min));
}

bool ScrollState::Scrollable() const {
  int64_t range = static_cast<int64_t>(max) - min + 1;
  return range > 1 && (page == 0 || page < range);
}

int ApplyScrollInfo(ScrollState& s, unsigned mask, int min_pos, int max_pos, unsigned page, int pos) {
  if (mask & SIF_RANGE) {
    s.min = min_pos;
    s.max = std::max(max_pos, min_pos);
  }
  if (mask & SIF_PAGE) s.page = page;
  int64_t range = static_cast<int64_t>(s.max) - s.min + 1;
  if (static_cast<int64_t>(s.page) > range) s.page = static_cast<unsigned>(range);
  if (mask & SIF_POS) s.pos = pos;
  // Clamped even without SIF_POS, since a new range or page can leave the old position outside.
  s.pos = std::clamp(s.pos, s.min, s.MaxPos());
  return s.pos;
}

}  // namespace vell::user
