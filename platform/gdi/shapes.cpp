/*
 * Turns geometric shapes into pixel rows. Boxes, ellipses and round rectangles become a RowShape
 * with one span per row, polygons and wide lines add spans to a SpanCollector, and thin lines are
 * plotted pixel by pixel. For the filled curves and polygons a pixel is judged by its centre, at
 * +0.5 in both directions. The limit mostly saves work: spans can reach past it, so callers still
 * have to clip, though LinePixels does stay inside it. SpanCollector may be filled in any order,
 * because Build sorts and joins spans before making the region.
 */
#include "platform/gdi/shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vell::gdi {

namespace {

// Slack for rounding, so that a pixel centre lying exactly on an edge is not decided by the last
// bits of a double.
constexpr double kEps = 1e-9;

// Row range [y0, y1) of a box that the limit asks for (one row of margin each side).
std::pair<int32_t, int32_t> RowRange(const RECT& box, const RECT& limit) {
  // The margin is for ShapeOutline, which compares each row with its neighbours. Without it, the
  // first and last rows inside the limit would look like the shape's ends and be drawn solid.
  const int32_t y0 = std::max<int32_t>(box.top, limit.top - 1);
  const int32_t y1 = std::min<int32_t>(box.bottom, limit.bottom + 1);
  // A box that misses the limit gives an empty range, never a negative row count.
  return {y0, std::max(y0, y1)};
}

// Pixels of row y whose centres lie within `half` of cx; at least the one or two pixels
// nearest cx.
Region::Span CentredSpan(double cx, double half) {
  // The first pixel whose centre is at or right of cx - half, up to the last one at or left of cx
  // + half. For cx 5 and half 2 this gives [3,7), with centres 3.5 to 6.5.
  int64_t x0 = static_cast<int64_t>(std::ceil(cx - half - 0.5 - kEps));
  int64_t x1 = static_cast<int64_t>(std::floor(cx + half - 0.5 + kEps)) + 1;
  // Too narrow to reach a centre. With cx 5 and half 0.1, both ends come out as 5, and the
  // fallback gives [4,6), the two pixels beside cx.
  if (x1 <= x0) {
    x0 = static_cast<int64_t>(std::floor(cx - 0.5 + kEps));
    x1 = static_cast<int64_t>(std::ceil(cx + 0.5 - kEps));
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(x1)};
}

// Takes the half width from the ellipse equation at the row's centre. A row that just misses the
// curve gets half width 0 and still yields a pixel or two. b must not be zero.
Region::Span EllipseRow(double cx, double cy, double a, double b, int32_t y) {
  const double dy = (y + 0.5 - cy) / b;
  const double t = 1.0 - dy * dy;
  return CentredSpan(cx, t > 0 ? a * std::sqrt(t) : 0.0);
}

// Direction matters: going down or up decides the sign of the winding.
struct Edge {
  double x0, y0, x1, y1;
};

// Scanline fill: for each row it collects where the edges cross the row's centre line, sorts the
// crossings and fills the stretches between them. Mode 2 fills wherever the winding number is not
// zero, other modes fill alternate stretches. Crossings at 0, 2, 4 and 6 with signs +, +, -, -
// fill 0 to 6 in mode 2, but just 0 to 2 and 4 to 6 otherwise.
void FillEdges(const std::vector<Edge>& edges, int fill_mode, const RECT& limit, SpanCollector& out) {
  if (edges.empty()) return;
  double ymin = edges[0].y0, ymax = edges[0].y0;
  for (const Edge& e : edges) {
    ymin = std::min({ymin, e.y0, e.y1});
    ymax = std::max({ymax, e.y0, e.y1});
  }
  const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(std::floor(ymin)), limit.top);
  const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(ymax)), limit.bottom);
  std::vector<std::pair<double, int>> xs;
  for (int64_t y = r0; y < r1; ++y) {
    const double yc = static_cast<double>(y) + 0.5;
    xs.clear();
    for (const Edge& e : edges) {
      if (e.y0 == e.y1) continue;
      const bool down = e.y1 > e.y0;
      const double lo = down ? e.y0 : e.y1, hi = down ? e.y1 : e.y0;
      // The lower end is excluded, so a vertex on the centre line between two descending edges
      // counts once. Counting it twice would flip inside and outside for the rest of the row.
      if (yc < lo || yc >= hi) continue;
      xs.emplace_back(e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), down ? 1 : -1);
    }
    std::sort(xs.begin(), xs.end());
    int winding = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      // Describes the stretch to the left of this crossing, so it must be read before the
      // crossing's own sign is added.
      const bool was_inside = fill_mode == 2 ? winding != 0 : (i & 1) != 0;
      winding += xs[i].second;
      if (!was_inside || i == 0) continue;
      const double xa = xs[i - 1].first, xb = xs[i].first;
      // Both ends round the same way, so shapes sharing an edge neither overlap nor leave a gap: 2
      // to 5 gives [2,5). Clamping comes before the casts because crossings can lie far outside
      // the limit.
      const double a = std::max<double>(std::ceil(xa - 0.5 - kEps), limit.left - 1.0);
      const double b = std::min<double>(std::ceil(xb - 0.5 - kEps), limit.right + 1.0);
      if (b > a) out.Add(static_cast<int32_t>(y), static_cast<int32_t>(a), static_cast<int32_t>(b));
    }
  }
}

void DiskSpans(double cx, double cy, double radius, const RECT& limit, SpanCollector& out) {
  const int64_t r0 = std::max<int64_t>(static_cast<int64_t>(std::floor(cy - radius)), limit.top);
  const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(cy + radius)), limit.bottom);
  for (int64_t y = r0; y < r1; ++y) {
    const double dy = static_cast<double>(y) + 0.5 - cy;
    const double t = radius * radius - dy * dy;
    // The outermost rows may touch the disk while their centres lie beyond it.
    if (t < 0) continue;
    const Region::Span s = CentredSpan(cx, std::sqrt(t));
    out.Add(static_cast<int32_t>(y), s.x0, s.x1);
  }
}

}  // namespace

void SpanCollector::Add(int32_t y, int32_t x0, int32_t x1) {
  if (x1 > x0) rows_[y].push_back({x0, x1});
}

Region SpanCollector::Build() const {
  std::vector<Region::Row> rows;
  rows.reserve(rows_.size());
  // FromSortedRows needs increasing y, so rows_ must keep its keys in order.
  for (const auto& [y, spans] : rows_) {
    std::vector<Region::Span> sorted = spans;
    std::sort(sorted.begin(), sorted.end(), [](const Region::Span& a, const Region::Span& b) { return a.x0 < b.x0; });
    Region::Row row{y, {}};
    for (const auto& s : sorted) {
      // Touching spans are joined as well as overlapping ones: [2,5) and [5,9) become [2,9). The
      // max matters when a span lies inside the previous one.
      if (!row.spans.empty() && s.x0 <= row.spans.back().x1) row.spans.back().x1 = std::max(row.spans.back().x1, s.x1);
      else row.spans.push_back(s);
    }
    rows.push_back(std::move(row));
  }
  return Region::FromSortedRows(rows);
}

RowShape RectShape(const RECT& box, const RECT& limit) {
  RowShape s;
  if (RectEmpty(box)) return s;
  const auto [y0, y1] = RowRange(box, limit);
  // Rows count from the first row kept, which may be below box.top when the limit cuts the box.
  s.top = y0;
  s.rows.assign(static_cast<size_t>(y1 - y0), Region::Span{box.left, box.right});
  return s;
}

// Centre and radii come from the whole box, so the limit changes which rows are made but not their
// shape. Box (0,0)-(10,4) has radii 5 and 2; its row 0 has half width about 3.3 and gives [2,8).
RowShape EllipseShape(const RECT& box, const RECT& limit) {
  RowShape s;
  if (RectEmpty(box)) return s;
  const double cx = (static_cast<double>(box.left) + box.right) / 2.0;
  const double cy = (static_cast<double>(box.top) + box.bottom) / 2.0;
  const double a = (static_cast<double>(box.right) - box.left) / 2.0;
  const double b = (static_cast<double>(box.bottom) - box.top) / 2.0;
  const auto [y0, y1] = RowRange(box, limit);
  s.top = y0;
  for (int32_t y = y0; y < y1; ++y) s.rows.push_back(EllipseRow(cx, cy, a, b, y));
  return s;
}

RowShape RoundRectShape(const RECT& box, int32_t ew, int32_t eh, const RECT& limit) {
  if (RectEmpty(box)) return RowShape{};
  // The corner ellipse can be no larger than the box; at full size the result has no straight
  // sides.
  ew = std::clamp<int32_t>(std::abs(ew), 0, box.right - box.left);
  eh = std::clamp<int32_t>(std::abs(eh), 0, box.bottom - box.top);
  if (ew < 2 || eh < 2) return RectShape(box, limit);
  RowShape s;
  const auto [y0, y1] = RowRange(box, limit);
  s.top = y0;
  const double a = ew / 2.0, b = eh / 2.0;
  const int32_t band = eh / 2;
  for (int32_t y = y0; y < y1; ++y) {
    int32_t row = -1;
    if (y < box.top + band) row = y - box.top;
    else if (y >= box.bottom - band) row = y - (box.bottom - eh);
    if (row < 0) {
      s.rows.push_back({box.left, box.right});
      continue;
    }
    const Region::Span e = EllipseRow(a, b, a, b, row);
    // The left inset is used on both sides, which keeps the corners symmetric.
    s.rows.push_back({box.left + e.x0, box.right - e.x0});
  }
  return s;
}

Region ShapeOutline(const RowShape& shape) {
  SpanCollector out;
  const size_t n = shape.rows.size();
  for (size_t i = 0; i < n; ++i) {
    const Region::Span s = shape.rows[i];
    if (s.x1 <= s.x0) continue;
    const int32_t y = shape.top + static_cast<int32_t>(i);
    const bool has_up = i > 0 && shape.rows[i - 1].x1 > shape.rows[i - 1].x0;
    const bool has_down = i + 1 < n && shape.rows[i + 1].x1 > shape.rows[i + 1].x0;
    // A row at the top, at the bottom or beside an empty row is border along its whole width.
    if (!has_up || !has_down) {
      out.Add(y, s.x0, s.x1);
      continue;
    }
    // [in0, in1) holds the pixels whose left, right, upper and lower neighbours all belong to the
    // shape. Row [2,8) between [4,6) and [1,9) gives [4,6), so [2,4) and [6,8) are drawn.
    const int32_t in0 = std::max({s.x0 + 1, shape.rows[i - 1].x0, shape.rows[i + 1].x0});
    const int32_t in1 = std::min({s.x1 - 1, shape.rows[i - 1].x1, shape.rows[i + 1].x1});
    if (in1 <= in0) {
      out.Add(y, s.x0, s.x1);
      continue;
    }
    out.Add(y, s.x0, in0);
    out.Add(y, in1, s.x1);
  }
  return out.Build();
}

// Plots from a up to but not including b, so joined segments do not draw their common point twice,
// and a line of no length plots nothing. The third argument of plot is the step number counted
// from a, even when the limit skips the start, so a pattern based on it does not shift with
// clipping.
void LinePixels(POINT a, POINT b, const RECT& limit, const std::function<void(int32_t, int32_t, int64_t)>& plot) {
  // The difference of two 32-bit coordinates may need 33 bits.
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool x_major = adx >= ady;
  const int64_t steps = x_major ? adx : ady;
  if (steps == 0) return;
  // Only steps whose major coordinate lies inside the limit can land in it.
  const int64_t start = x_major ? a.x : a.y;
  const int64_t sgn = x_major ? sx : sy;
  const int64_t lo = x_major ? limit.left : limit.top;
  const int64_t hi = x_major ? limit.right : limit.bottom;  // exclusive
  int64_t i0 = 0, i1 = steps;                             // [i0, i1)
  if (sgn > 0) {
    i0 = std::max<int64_t>(i0, lo - start);
    i1 = std::min<int64_t>(i1, hi - start);
  } else {
    // Going backwards, step i is at start - i. From 10 with limit [0,8), the steps run from 3 (at
    // 7) to 10 (at 0).
    i0 = std::max<int64_t>(i0, start - (hi - 1));
    i1 = std::min<int64_t>(i1, start - lo + 1);
  }
  const int64_t minor = x_major ? ady : adx;
  for (int64_t i = i0; i < i1; ++i) {
    // Computed from i alone rather than carried along, so a clipped line hits the same pixels as
    // the full one. For (0,0) to (4,2), step 1 is (4 + 4) / 8 = 1.
    const int64_t m = (2 * i * minor + steps) / (2 * steps);  // nearest, halves away from a
    const int64_t x = x_major ? a.x + i * sx : a.x + m * sx;
    const int64_t y = x_major ? a.y + m * sy : a.y + i * sy;
    if (x < limit.left || x >= limit.right || y < limit.top || y >= limit.bottom) continue;
    plot(static_cast<int32_t>(x), static_cast<int32_t>(y), i);
  }
}

// Joins a disk at each end with a rectangle between them. The three overlap, which is harmless
// because the collector merges spans.
void WideLine(POINT a, POINT b, int32_t width, const RECT& limit, SpanCollector& out) {
  const double ax = a.x + 0.5, ay = a.y + 0.5, bx = b.x + 0.5, by = b.y + 0.5;
  const double r = width / 2.0;
  DiskSpans(ax, ay, r, limit, out);
  DiskSpans(bx, by, r, limit, out);
  const double dx = bx - ax, dy = by - ay;
  const double len = std::sqrt(dx * dx + dy * dy);
  // Both ends coincide, so the disk is the whole result and there is no direction to divide by.
  if (len < kEps) return;
  // A vector of length r at right angles to the line; the rectangle's corners are the end points
  // plus and minus it.
  const double nx = -dy / len * r, ny = dx / len * r;
  const std::vector<Edge> edges = {
      {ax + nx, ay + ny, bx + nx, by + ny},
      {bx + nx, by + ny, bx - nx, by - ny},
      {bx - nx, by - ny, ax - nx, ay - ny},
      {ax - nx, ay - ny, ax + nx, ay + ny},
  };
  FillEdges(edges, 2, limit, out);
}

void PolygonSpans(const POINT* points, const int* counts, int polygons, int fill_mode, const RECT& limit,
                  SpanCollector& out) {
  std::vector<Edge> edges;
  size_t base = 0;
  for (int p = 0; p < polygons; ++p) {
    const int n = counts[p];
    for (int i = 0; i < n; ++i) {
      const POINT& u = points[base + i];
      // The modulo closes each polygon by joining its last point to its first.
      const POINT& v = points[base + (i + 1) % n];
      edges.push_back({static_cast<double>(u.x), static_cast<double>(u.y), static_cast<double>(v.x),
                       static_cast<double>(v.y)});
    }
    base += static_cast<size_t>(std::max(n, 0));
  }
  // All polygons are filled in one pass, so one lying inside another can cut a hole in it.
  FillEdges(edges, fill_mode, limit, out);
}

// Styles 1 to 4 are PS_DASH to PS_DASHDOTDOT. Any other style gets an empty list, which callers
// must handle before stepping through it. The lists are static, so the reference stays valid after
// the call.
const std::vector<int>& DashPattern(int style) {
  static const std::vector<int> kNone;
  static const std::vector<int> kDash = {18, 6};
  static const std::vector<int> kDot = {3, 3};
  static const std::vector<int> kDashDot = {9, 6, 3, 6};
  static const std::vector<int> kDashDotDot = {9, 3, 3, 3, 3, 3};
  switch (style) {
    case 1: return kDash;
    case 2: return kDot;
    case 3: return kDashDot;
    case 4: return kDashDotDot;
    default: return kNone;
  }
}

}  // namespace vell::gdi
