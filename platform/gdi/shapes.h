// Pixel geometry of lines and shapes, in device coordinates.
//
// Shapes come out as regions (sets of pixels) so that an outline and an interior never
// share a pixel and exclusive-or drawing stays reversible. Boxes exclude their right and
// bottom edges: a shape in box (0,0)-(10,10) touches columns 0 and 9.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/gdi/region.h"

namespace vell::gdi {

// Collects horizontal spans (in any order, overlapping or not) and builds their union.
class SpanCollector {
 public:
  void Add(int32_t y, int32_t x0, int32_t x1);
  Region Build() const;
  bool empty() const { return rows_.empty(); }

 private:
  std::map<int32_t, std::vector<Region::Span>> rows_;
};

// A convex shape given as one span per row: rows[i] covers row top + i.
struct RowShape {
  int32_t top = 0;
  std::vector<Region::Span> rows;

  Region ToRegion() const { return Region::FromRowSpans(top, rows); }
};

// Shapes are computed only for rows between limit.top - 1 and limit.bottom (one row beyond
// each side, so that outlines are right at the edge of the limit); pass the clip box.
RowShape RectShape(const RECT& box, const RECT& limit);
RowShape EllipseShape(const RECT& box, const RECT& limit);
// Corners are quarter ellipses of the given width and height (clamped to the box).
RowShape RoundRectShape(const RECT& box, int32_t ellipse_width, int32_t ellipse_height, const RECT& limit);

// The one-pixel outline of a convex shape: every pixel of it with a row or column neighbour
// outside it.
Region ShapeOutline(const RowShape& shape);

// The pixels of a line from a to b without b. plot(x, y, i) gets step i counted from a
// (dashed pens use it); only steps that fall inside `limit` are reported.
void LinePixels(POINT a, POINT b, const RECT& limit, const std::function<void(int32_t x, int32_t y, int64_t i)>& plot);
// The pixels a pen of `width` (> 1) covers along a line from a to b with round ends.
void WideLine(POINT a, POINT b, int32_t width, const RECT& limit, SpanCollector& out);

// Fills polygons (points of each polygon listed in turn, `counts` points each) by the
// ALTERNATE (1) or WINDING (2) rule, sampling pixel centres; vertices lie on pixel corners.
void PolygonSpans(const POINT* points, const int* counts, int polygons, int fill_mode, const RECT& limit,
                  SpanCollector& out);

// On/off run lengths of the dashed pen styles (PS_DASH .. PS_DASHDOTDOT); empty for others.
const std::vector<int>& DashPattern(int pen_style);

}  // namespace vell::gdi
