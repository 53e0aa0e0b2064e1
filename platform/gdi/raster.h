// The raster core: fills and blits into a surface through a clip region, combining
// pattern (P), source (S) and destination (D) pixel values with a ternary raster operation.
//
// Raster operation codes here are the operation byte of a Windows ROP3 (SRCCOPY 0xCC,
// PATCOPY 0xF0, DSTINVERT 0x55, ...): bit (p<<2 | s<<1 | d) of the byte is the result for
// those input bits, applied to every bit of the raw pixel values. Binary operations of pens
// (R2_*) convert with Rop2ToRop3. Everything works on raw pixel values of the destination
// surface; colours are turned into pixel values before they get here.
#pragma once

#include <cstdint>

#include "platform/gdi/region.h"
#include "platform/gdi/surface.h"

namespace vell::gdi {

// The operation byte of a ROP3 DWORD (bits 16-23).
inline uint8_t Rop3Code(uint32_t rop) { return static_cast<uint8_t>(rop >> 16); }
// R2_BLACK (1) .. R2_WHITE (16) -> operation byte; R2_COPYPEN for values outside 1..16.
uint8_t Rop2ToRop3(int rop2);
inline bool RopUsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }
inline bool RopUsesPattern(uint8_t code) { return (code >> 4) != (code & 0x0F); }
inline bool RopUsesDest(uint8_t code) { return ((code >> 1) & 0x55) != (code & 0x55); }

inline uint32_t ApplyRop(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0xCC: return s;
    case 0xF0: return p;
    case 0xAA: return d;
    case 0x55: return ~d;
    case 0x33: return ~s;
    case 0x0F: return ~p;
    case 0x66: return s ^ d;
    case 0x5A: return p ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0xC0: return p & s;
    case 0xA0: return p & d;
    case 0xFA: return p | d;
    case 0xBB: return ~s | d;
    case 0x44: return s & ~d;
    case 0x11: return ~(s | d);
    case 0xFB: return p | ~s | d;
    case 0xB8: return ((p ^ d) & s) ^ p;
    case 0xE2: return ((p ^ d) & s) ^ d;
    default: break;
  }
  uint32_t r = 0;
  for (int m = 0; m < 8; ++m) {
    if (!((code >> m) & 1)) continue;
    r |= ((m & 4) ? p : ~p) & ((m & 2) ? s : ~s) & ((m & 1) ? d : ~d);
  }
  return r;
}

// The P input: one value, or an 8x8 tile whose pixel (0,0) lies on surface point
// (org_x, org_y) and repeats from there.
struct Paint {
  // A paint whose tile is filled by the caller before it is read (a brush worked out in
  // place); it skips zeroing the tile.
  struct TileLater {};

  Paint() : tile{} {}
  explicit Paint(TileLater) {}

  bool solid = true;
  uint32_t value = 0;
  uint32_t tile[64];
  int32_t org_x = 0;
  int32_t org_y = 0;

  static Paint Solid(uint32_t v) {
    Paint p;
    p.value = v;
    return p;
  }
  uint32_t At(int32_t x, int32_t y) const {
    return solid ? value : tile[((y - org_y) & 7) * 8 + ((x - org_x) & 7)];
  }
};

// Where drawing lands: a surface, the clip region in surface coordinates (already inside
// the surface) and an optional rectangle that grows to cover every pixel written.
struct Target {
  Surface* surface = nullptr;
  const Region* clip = nullptr;
  RECT* damage = nullptr;
};

// Calls fn(x0, x1) for the parts of row y, [x0, x1), inside the clip region.
template <class Fn>
void ForEachClippedSpan(const Region& clip, int32_t y, int32_t x0, int32_t x1, Fn&& fn);

void FillSpan(const Target& t, int32_t y, int32_t x0, int32_t x1, const Paint& paint, uint8_t rop);
void FillRect(const Target& t, const RECT& rect, const Paint& paint, uint8_t rop);
void FillRegion(const Target& t, const Region& region, const Paint& paint, uint8_t rop);
void PlotPixel(const Target& t, int32_t x, int32_t y, const Paint& paint, uint8_t rop);

// How source pixels become destination pixel values.
struct SourceColors {
  // For a monochrome source: the destination values of its 0 bits (the destination DC's
  // text colour) and its 1 bits (its background colour).
  uint32_t mono_zero = 0;
  uint32_t mono_one = 0;
  // For a monochrome destination: the source colour (rgb) that becomes 1 (the source DC's
  // background colour); all others become 0.
  uint32_t to_mono_background = 0xFFFFFF;
};

// Copies src_rect of `src` onto dest_rect of the target with the operation (and the
// pattern for operations that use one). Different sizes stretch by nearest pixel; a
// negative width or height on either side mirrors when the signs differ (the rectangle then
// counts from its right/bottom edge, as StretchBlt does). Source pixels outside the source
// surface are not drawn. Overlapping copies within one surface read the source first.
void Blit(const Target& t, const RECT& dest_rect, const Surface& src, const RECT& src_rect,
          const SourceColors& colors, const Paint* paint, uint8_t rop);

// ---------------------------------------------------------------------------------------

template <class Fn>
void ForEachClippedSpan(const Region& clip, int32_t y, int32_t x0, int32_t x1, Fn&& fn) {
  if (x1 <= x0) return;
  const auto& rects = clip.Rects();
  // Bands are sorted, so bottoms never decrease: find the first rectangle below row y.
  size_t lo = 0, hi = rects.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (rects[mid].bottom <= y) lo = mid + 1;
    else hi = mid;
  }
  for (size_t i = lo; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    if (r.top > y) break;
    if (r.left >= x1) break;
    const int32_t a = x0 > r.left ? x0 : r.left;
    const int32_t b = x1 < r.right ? x1 : r.right;
    if (a < b) fn(a, b);
  }
}

}  // namespace vell::gdi
