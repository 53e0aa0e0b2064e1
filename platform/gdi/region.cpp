/*
 * Builds and combines pixel regions as sorted lists of rectangles. Combining two regions is a
 * double sweep: down the rows where a band of either one starts or ends, then across the span
 * edges of both within each strip. Finished strips go to AppendBand in top to bottom order, as do
 * the rows of the From builders, and its merging gives equal pixel sets equal lists. Code that
 * writes rects_ directly has to keep that order and merging, because the early exits and the
 * equality test rely on them.
 */
#include "platform/gdi/region.h"

#include <algorithm>

namespace vell::gdi {

namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;

// The spans of the band of `rects` that covers row y, moving `cursor` forward (bands are
// visited top to bottom).
void BandAt(const std::vector<RECT>& rects, size_t& cursor, LONG y, Spans& out) {
  out.clear();
  while (cursor < rects.size() && rects[cursor].bottom <= y) ++cursor;
  // Row y may fall in a gap between bands. The cursor then rests on the band below and out stays
  // empty, so a later row can still find that band.
  if (cursor >= rects.size() || rects[cursor].top > y) return;
  const LONG top = rects[cursor].top;
  for (size_t i = cursor; i < rects.size() && rects[i].top == top; ++i) out.emplace_back(rects[i].left, rects[i].right);
}

bool Keep(Region::Op op, bool in_a, bool in_b) {
  switch (op) {
    case Region::Op::kAnd:
      return in_a && in_b;
    case Region::Op::kOr:
      return in_a || in_b;
    case Region::Op::kXor:
      return in_a != in_b;
    case Region::Op::kDiff:
      return in_a && !in_b;
  }
  return false;
}

// Sweeps the edges of both lists from left to right. After i edges of a have been passed, an odd i
// means the sweep is inside a span of a; j does the same for b. With kXor, [0,10) and [5,15) open
// at 0, close at 5, open at 10 and close at 15, giving [0,5) and [10,15).
void CombineSpans(const Spans& a, const Spans& b, Region::Op op, Spans& out) {
  out.clear();
  size_t i = 0, j = 0;
  LONG x = INT32_MIN;
  bool open = false;
  LONG start = 0;
  while (i < a.size() * 2 || j < b.size() * 2) {
    // The next edge of either list: even positions are lefts, odd ones rights.
    const LONG ea = i < a.size() * 2 ? ((i & 1) ? a[i / 2].second : a[i / 2].first) : INT32_MAX;
    // A list that has run out answers INT32_MAX, so the other list's edges are taken from then on.
    const LONG eb = j < b.size() * 2 ? ((j & 1) ? b[j / 2].second : b[j / 2].first) : INT32_MAX;
    x = std::min(ea, eb);
    // Edges at the same x are consumed together before Keep is asked. With kOr, [0,5) and [5,10)
    // therefore never close at 5 and come out as [0,10).
    if (ea == x) ++i;
    if (eb == x) ++j;
    const bool keep = Keep(op, (i & 1) != 0, (j & 1) != 0);
    if (keep && !open) {
      open = true;
      start = x;
    } else if (!keep && open) {
      open = false;
      // Touching spans within one list can close and reopen the result at one x. An empty piece is
      // dropped here, and a piece starting where the last one ended extends it.
      if (x > start) {
        if (!out.empty() && out.back().second == start) out.back().second = x;
        else out.emplace_back(start, x);
      }
    }
  }
}

// Appends a band, merging it into the previous band when that one ends at `top` with the
// same spans.
void AppendBand(std::vector<RECT>& rects, size_t& last_band_start, LONG top, LONG bottom, const Spans& spans) {
  // Nothing is recorded for an empty band. The next band's top then differs from the last bottom,
  // which prevents a merge across the gap.
  if (spans.empty()) return;
  // The rectangles from last_band_start to the end are the previous band, so equal counts are
  // needed before comparing span by span.
  if (!rects.empty() && rects.back().bottom == top && rects.size() - last_band_start == spans.size()) {
    bool same = true;
    for (size_t k = 0; k < spans.size(); ++k) {
      const RECT& r = rects[last_band_start + k];
      if (r.left != spans[k].first || r.right != spans[k].second) {
        same = false;
        break;
      }
    }
    if (same) {
      // Every rectangle of the band must grow, since a band shares one bottom. Rows 3 and 4 that
      // both hold [2,8) become one rectangle from 3 to 5.
      for (size_t k = last_band_start; k < rects.size(); ++k) rects[k].bottom = bottom;
      return;
    }
  }
  last_band_start = rects.size();
  for (const auto& s : spans) rects.push_back(RECT{s.first, top, s.second, bottom});
}

}  // namespace

Region::Region(const RECT& rect) { SetRect(rect); }

void Region::SetRect(const RECT& rect) {
  rects_.clear();
  const RECT r = NormalizeRect(rect);
  // An empty rectangle leaves the list empty, which is what IsEmpty tests.
  if (!RectEmpty(r)) rects_.push_back(r);
}

Region Region::FromRowSpans(int32_t top, const std::vector<Span>& rows) {
  Region region;
  size_t last = 0;
  Spans spans;
  for (size_t i = 0; i < rows.size(); ++i) {
    spans.clear();
    if (rows[i].x1 > rows[i].x0) spans.emplace_back(rows[i].x0, rows[i].x1);
    const LONG y = top + static_cast<LONG>(i);
    AppendBand(region.rects_, last, y, y + 1, spans);
  }
  return region;
}

// Spans are passed on as given, without sorting or joining, so touching spans must already be
// merged or equal regions could get different lists.
Region Region::FromSortedRows(const std::vector<Row>& rows) {
  Region region;
  size_t last = 0;
  Spans spans;
  for (const Row& row : rows) {
    spans.clear();
    for (const Span& s : row.spans)
      if (s.x1 > s.x0) spans.emplace_back(s.x0, s.x1);
    AppendBand(region.rects_, last, row.y, row.y + 1, spans);
  }
  return region;
}

int Region::Complexity() const {
  if (rects_.empty()) return 1;
  return rects_.size() == 1 ? 2 : 3;
}

RECT Region::Bounds() const {
  if (rects_.empty()) return RECT{0, 0, 0, 0};
  // Top and bottom follow from the band order, but the widest band may be anywhere, so left and
  // right need the loop.
  RECT b{rects_.front().left, rects_.front().top, rects_.front().right, rects_.back().bottom};
  for (const RECT& r : rects_) {
    b.left = std::min(b.left, r.left);
    b.right = std::max(b.right, r.right);
  }
  return b;
}

bool Region::Contains(int32_t x, int32_t y) const {
  for (const RECT& r : rects_) {
    // Tops never decrease along the list, so no later rectangle can hold row y.
    if (r.top > y) break;
    if (y < r.bottom && x >= r.left && x < r.right) return true;
  }
  return false;
}

bool Region::Intersects(const RECT& rect) const {
  const RECT n = NormalizeRect(rect);
  if (RectEmpty(n)) return false;
  for (const RECT& r : rects_) {
    if (r.top >= n.bottom) break;
    if (!RectEmpty(IntersectRects(r, n))) return true;
  }
  return false;
}

// Moving all rectangles by the same amount keeps their order and banding, so nothing is rebuilt.
void Region::Offset(int32_t dx, int32_t dy) {
  for (RECT& r : rects_) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
}

Region& Region::Intersect(const RECT& rect) {
  const RECT n = NormalizeRect(rect);
  // One rectangle cut by another is at most one rectangle, so the sweep is skipped. If they do not
  // meet, SetRect receives an empty rectangle and clears the region.
  if (rects_.size() == 1) {
    const RECT r = IntersectRects(rects_[0], n);
    SetRect(r);
    return *this;
  }
  return Intersect(Region(n));
}

Region Region::Combine(const Region& a, const Region& b, Op op) {
  if (op == Op::kAnd && (a.IsEmpty() || b.IsEmpty())) return Region();
  // With b empty, the other three operations all give a unchanged.
  if (b.IsEmpty() && op != Op::kAnd) return a;
  if (a.IsEmpty() && (op == Op::kOr || op == Op::kXor)) return b;
  if (a.IsEmpty()) return Region();

  // Between two neighbouring values of ys, the spans of both regions stay the same. Bands 0 to 10
  // and 5 to 15 give the strips 0-5, 5-10 and 10-15.
  std::vector<LONG> ys;
  ys.reserve((a.rects_.size() + b.rects_.size()) * 2);
  for (const RECT& r : a.rects_) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  for (const RECT& r : b.rects_) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  std::sort(ys.begin(), ys.end());
  // A repeated value would produce a strip of zero height.
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  Region out;
  size_t ca = 0, cb = 0, last = 0;
  Spans sa, sb, so;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    BandAt(a.rects_, ca, ys[k], sa);
    BandAt(b.rects_, cb, ys[k], sb);
    if (sa.empty() && sb.empty()) continue;
    CombineSpans(sa, sb, op, so);
    AppendBand(out.rects_, last, ys[k], ys[k + 1], so);
  }
  return out;
}

// Shrinks a copy by intersecting it with the region shifted by each distance in both directions,
// then subtracts it. A 10 pixel wide row with width 2 keeps [2,8) inside, so the frame gets [0,2)
// and [8,10). Each distance is tested, not just the largest, so that holes narrower than the width
// count as border too.
Region Region::Frame(int32_t width, int32_t height) const {
  if (IsEmpty()) return Region();
  width = std::max(width, 0);
  height = std::max(height, 0);
  Region inner = *this;
  for (int32_t d = 1; d <= width; ++d) {
    Region left = *this, right = *this;
    left.Offset(-d, 0);
    right.Offset(d, 0);
    inner.Intersect(left).Intersect(right);
  }
  for (int32_t d = 1; d <= height; ++d) {
    Region up = *this, down = *this;
    up.Offset(0, -d);
    down.Offset(0, d);
    inner.Intersect(up).Intersect(down);
  }
  return Combine(*this, inner, Op::kDiff);
}

bool Region::operator==(const Region& other) const {
  if (rects_.size() != other.rects_.size()) return false;
  for (size_t i = 0; i < rects_.size(); ++i) {
    const RECT& a = rects_[i];
    const RECT& b = other.rects_[i];
    if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom) return false;
  }
  return true;
}

}  // namespace vell::gdi
