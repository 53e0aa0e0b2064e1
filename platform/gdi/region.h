// Regions: sets of pixels kept as y-x banded rectangles.
//
// A region is a list of non-overlapping rectangles sorted by top then left. Rectangles of
// one band share top and bottom, bands do not overlap, and touching bands with the same
// spans are merged, so two regions holding the same pixels hold the same list (equality is
// list equality). Right and bottom edges are exclusive, as everywhere in the raster.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/geometry.h"

namespace vell::gdi {

// True when the rectangle holds no pixel.
inline bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// The common part; an empty rectangle (all zero) when they do not meet.
inline RECT IntersectRects(const RECT& a, const RECT& b) {
  const RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
               a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  return RectEmpty(r) ? RECT{0, 0, 0, 0} : r;
}
// The smallest rectangle holding both (an empty one does not count).
inline RECT UnionRects(const RECT& a, const RECT& b) {
  if (RectEmpty(a)) return RectEmpty(b) ? RECT{0, 0, 0, 0} : b;
  if (RectEmpty(b)) return a;
  return RECT{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
              a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}
// Swaps edges so that left <= right and top <= bottom.
inline RECT NormalizeRect(const RECT& r) {
  return RECT{r.left < r.right ? r.left : r.right, r.top < r.bottom ? r.top : r.bottom,
              r.left > r.right ? r.left : r.right, r.top > r.bottom ? r.top : r.bottom};
}

class Region {
 public:
  enum class Op { kAnd = 1, kOr = 2, kXor = 3, kDiff = 4 };

  Region() = default;
  explicit Region(const RECT& rect);

  // Builds a region from horizontal spans: span i covers [x0, x1) of row `top + i`. Empty
  // spans (x1 <= x0) are allowed. Used for ellipses, polygons and other shapes.
  struct Span {
    int32_t x0;
    int32_t x1;
  };
  static Region FromRowSpans(int32_t top, const std::vector<Span>& rows);
  // Builds a region from rows given in increasing y, each with sorted, disjoint spans.
  struct Row {
    int32_t y;
    std::vector<Span> spans;
  };
  static Region FromSortedRows(const std::vector<Row>& rows);

  bool IsEmpty() const { return rects_.empty(); }
  // NULLREGION (1), SIMPLEREGION (2) or COMPLEXREGION (3).
  int Complexity() const;
  // The bounding box; all zero for an empty region.
  RECT Bounds() const;
  const std::vector<RECT>& Rects() const { return rects_; }

  bool Contains(int32_t x, int32_t y) const;
  // True when any pixel of the rectangle is in the region.
  bool Intersects(const RECT& rect) const;

  void Offset(int32_t dx, int32_t dy);
  void Clear() { rects_.clear(); }
  void SetRect(const RECT& rect);

  static Region Combine(const Region& a, const Region& b, Op op);
  Region& Intersect(const Region& other) { return *this = Combine(*this, other, Op::kAnd); }
  Region& Unite(const Region& other) { return *this = Combine(*this, other, Op::kOr); }
  Region& Subtract(const Region& other) { return *this = Combine(*this, other, Op::kDiff); }
  Region& Intersect(const RECT& rect);

  // The pixels of the region within `width` (horizontally) / `height` (vertically) of its
  // border: the region minus the region shrunk by those amounts (FrameRgn).
  Region Frame(int32_t width, int32_t height) const;

  bool operator==(const Region& other) const;
  bool operator!=(const Region& other) const { return !(*this == other); }

 private:
  std::vector<RECT> rects_;
};

}  // namespace vell::gdi
