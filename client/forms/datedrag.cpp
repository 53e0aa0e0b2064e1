#include "client/forms/datedrag.h"

int CDateDrag::Track(int32_t dx, int32_t dy, uint32_t* value) {
  const bool inBand = dx >= -kDateDragBand && dx <= kDateDragBand;
  const int32_t n = inBand ? dy / kDateDragPixelsPerStep : 0;
  if (n == steps_) return 0;
  steps_ = n;
  if (n != 0) moved_ = true;
  int64_t next = start_;
  if (n != 0 && snap_ && step_ != 0) {
    // On the grid: the first step up is the next multiple above the start, the first step
    // down the multiple at or below it; later steps go on from there.
    const int64_t below = static_cast<int64_t>(start_) - start_ % step_;
    next = n > 0 ? below + static_cast<int64_t>(n) * step_ : below + static_cast<int64_t>(n + 1) * step_;
  } else if (n != 0) {
    next = static_cast<int64_t>(start_) + static_cast<int64_t>(n) * step_;
  }
  if (next < 0 || next > UINT32_MAX) return 0;
  if (static_cast<uint32_t>(next) == value_) return 0;
  value_ = static_cast<uint32_t>(next);
  *value = value_;
  return 1;
}
