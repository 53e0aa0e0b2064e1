#include "platform/gdi/raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vell::gdi {

uint8_t Rop2ToRop3(int rop2) {
  if (rop2 < 1 || rop2 > 16) rop2 = 13;
  const int table = rop2 - 1;  // bit (p<<1 | d) is the result
  uint8_t code = 0;
  for (int m = 0; m < 8; ++m) {
    const int p = (m >> 2) & 1, d = m & 1;
    if ((table >> ((p << 1) | d)) & 1) code = static_cast<uint8_t>(code | (1 << m));
  }
  return code;
}

namespace {

void Damage(const Target& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!t.damage) return;
  *t.damage = UnionRects(*t.damage, RECT{x0, y0, x1, y1});
}

// Sixteen pixels at a time: one 64-byte store where the processor has one, else the
// compiler splits it into the widest it has (the function is built for each).
typedef uint32_t Pixels16 __attribute__((vector_size(64)));

// n 32-bit pixels of one value on each of `rows` rows from `first` (any alignment; `stride`
// bytes from one row to the next, negative for a bottom-up surface).
__attribute__((target_clones("avx512f", "avx2", "default"))) void FillRows32(uint8_t* first, ptrdiff_t stride,
                                                                             int32_t rows, size_t n, uint32_t v) {
  Pixels16 sixteen;
  for (int i = 0; i < 16; ++i) sixteen[i] = v;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = first + y * stride;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(row + i * 4, &sixteen, 64);
    for (; i < n; ++i) std::memcpy(row + i * 4, &v, 4);
  }
}

inline void FillPixels32(uint8_t* row, size_t n, uint32_t v) { FillRows32(row, 0, 1, n, v); }

// Copies `bytes` bytes of each of `rows` rows from `src` to `dst` (strides in bytes, either
// sign; the two never overlap). Short rows are moved with a few wide loads and stores of
// the row's head and tail, which may overlap each other, instead of a library call per row.
template <size_t N>
inline void Move(uint8_t* d, const uint8_t* s) {
  typedef uint8_t Chunk __attribute__((vector_size(N)));
  Chunk c;
  std::memcpy(&c, s, N);
  std::memcpy(d, &c, N);
}

// A row of N to 2N bytes: its first and last N bytes.
template <size_t N>
inline void MoveHeadAndTail(uint8_t* d, const uint8_t* s, size_t bytes) {
  Move<N>(d, s);
  Move<N>(d + bytes - N, s + bytes - N);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void CopyRowBytes(uint8_t* dst, ptrdiff_t dst_stride,
                                                                               const uint8_t* src,
                                                                               ptrdiff_t src_stride, int32_t rows,
                                                                               size_t bytes) {
  for (int32_t y = 0; y < rows; ++y, dst += dst_stride, src += src_stride) {
    if (bytes > 512) {
      std::memcpy(dst, src, bytes);  // long rows: the library's copy is as fast and shorter
    } else if (bytes >= 64) {
      size_t i = 0;
      for (; i + 64 <= bytes; i += 64) Move<64>(dst + i, src + i);
      if (i < bytes) Move<64>(dst + bytes - 64, src + bytes - 64);
    } else if (bytes >= 32) {
      MoveHeadAndTail<32>(dst, src, bytes);
    } else if (bytes >= 16) {
      MoveHeadAndTail<16>(dst, src, bytes);
    } else if (bytes >= 8) {
      MoveHeadAndTail<8>(dst, src, bytes);
    } else if (bytes >= 4) {
      MoveHeadAndTail<4>(dst, src, bytes);
    } else {
      for (size_t i = 0; i < bytes; ++i) dst[i] = src[i];
    }
  }
}

// The span [x0, x1) of row y, already clipped.
void FillClippedSpan(Surface& s, int32_t y, int32_t x0, int32_t x1, const Paint& paint, uint8_t rop) {
  const int32_t n = x1 - x0;
  const uint32_t mask = s.pixel_mask();
  if (paint.solid && (rop == 0xF0 || rop == 0x00 || rop == 0xFF || rop == 0x0F)) {
    const uint32_t v = ApplyRop(rop, paint.value, 0, 0) & mask;
    if (s.bits_per_pixel() == 32) {
      FillPixels32(s.Row(y) + static_cast<size_t>(x0) * 4, static_cast<size_t>(n), v);
      return;
    }
    if (s.bits_per_pixel() == 8) {
      std::memset(s.Row(y) + x0, static_cast<int>(v), static_cast<size_t>(n));
      return;
    }
    for (int32_t x = x0; x < x1; ++x) s.Put(x, y, v);
    return;
  }
  if (s.bits_per_pixel() == 32) {
    uint32_t* row = reinterpret_cast<uint32_t*>(s.Row(y));
    for (int32_t x = x0; x < x1; ++x) row[x] = ApplyRop(rop, paint.At(x, y), 0, row[x] & 0xFFFFFF) & mask;
    return;
  }
  for (int32_t x = x0; x < x1; ++x) s.Put(x, y, ApplyRop(rop, paint.At(x, y), 0, s.Get(x, y)) & mask);
}

}  // namespace

void FillSpan(const Target& t, int32_t y, int32_t x0, int32_t x1, const Paint& paint, uint8_t rop) {
  if (!t.surface || !t.clip || x1 <= x0) return;
  ForEachClippedSpan(*t.clip, y, x0, x1, [&](int32_t a, int32_t b) {
    FillClippedSpan(*t.surface, y, a, b, paint, rop);
    Damage(t, a, y, b, y + 1);
  });
}

void FillRect(const Target& t, const RECT& rect, const Paint& paint, uint8_t rop) {
  if (!t.surface || !t.clip || RectEmpty(rect)) return;
  for (const RECT& c : t.clip->Rects()) {
    if (c.top >= rect.bottom) break;
    const RECT r = IntersectRects(c, rect);
    if (RectEmpty(r)) continue;
    Surface& s = *t.surface;
    // A plain fill of whole bytes: the first row is painted, the others copied from it.
    const bool copy_rows = paint.solid && (rop == 0xF0 || rop == 0x00 || rop == 0xFF || rop == 0x0F) &&
                           s.bits_per_pixel() >= 8;
    if (copy_rows && s.bits_per_pixel() == 32) {
      // Every row stored directly: cheaper than a copy call per row for short spans.
      const uint32_t v = ApplyRop(rop, paint.value, 0, 0) & s.pixel_mask();
      const ptrdiff_t stride = r.bottom - r.top > 1 ? s.Row(r.top + 1) - s.Row(r.top) : 0;
      FillRows32(s.Row(r.top) + static_cast<size_t>(r.left) * 4, stride, r.bottom - r.top,
                 static_cast<size_t>(r.right - r.left), v);
      Damage(t, r.left, r.top, r.right, r.bottom);
      continue;
    }
    FillClippedSpan(s, r.top, r.left, r.right, paint, rop);
    const size_t bytes = static_cast<size_t>(r.right - r.left) * static_cast<size_t>(s.bits_per_pixel() / 8);
    const size_t offset = static_cast<size_t>(r.left) * static_cast<size_t>(s.bits_per_pixel() / 8);
    for (int32_t y = r.top + 1; y < r.bottom; ++y) {
      if (copy_rows) std::memcpy(s.Row(y) + offset, s.Row(r.top) + offset, bytes);
      else FillClippedSpan(s, y, r.left, r.right, paint, rop);
    }
    Damage(t, r.left, r.top, r.right, r.bottom);
  }
}

void FillRegion(const Target& t, const Region& region, const Paint& paint, uint8_t rop) {
  for (const RECT& r : region.Rects()) FillRect(t, r, paint, rop);
}

void PlotPixel(const Target& t, int32_t x, int32_t y, const Paint& paint, uint8_t rop) {
  FillSpan(t, y, x, x + 1, paint, rop);
}

namespace {

// Turns raw source values into raw destination values.
class Converter {
 public:
  Converter(const Surface& src, const Surface& dst, const SourceColors& colors) : src_(src), dst_(dst) {
    if (src.monochrome() && dst.monochrome()) {
      kind_ = Kind::kSame;
    } else if (src.monochrome()) {
      kind_ = Kind::kTable;
      table_ = {colors.mono_zero, colors.mono_one};
    } else if (dst.monochrome()) {
      kind_ = Kind::kToMono;
      bg_ = colors.to_mono_background & 0xFFFFFF;
    } else if (src.bits_per_pixel() == dst.bits_per_pixel() &&
               (!src.indexed() || src.palette() == dst.palette())) {
      kind_ = Kind::kSame;
    } else if (src.indexed()) {
      kind_ = Kind::kTable;
      table_.resize(src.palette().size());
      for (size_t i = 0; i < table_.size(); ++i) table_[i] = dst.FromRgb(src.palette()[i]);
    } else {
      kind_ = Kind::kRgb;
    }
  }
  bool identity() const { return kind_ == Kind::kSame; }

  uint32_t operator()(uint32_t v) {
    switch (kind_) {
      case Kind::kSame:
        return v;
      case Kind::kTable:
        return v < table_.size() ? table_[v] : 0;
      case Kind::kToMono:
        return src_.ToRgb(v) == bg_ ? 1u : 0u;
      case Kind::kRgb: {
        if (have_last_ && v == last_in_) return last_out_;
        const uint32_t out = dst_.FromRgb(src_.ToRgb(v));
        have_last_ = true;
        last_in_ = v;
        last_out_ = out;
        return out;
      }
    }
    return v;
  }

 private:
  enum class Kind { kSame, kTable, kToMono, kRgb };
  const Surface& src_;
  const Surface& dst_;
  Kind kind_ = Kind::kSame;
  std::vector<uint32_t> table_;
  uint32_t bg_ = 0;
  bool have_last_ = false;
  uint32_t last_in_ = 0, last_out_ = 0;
};

// Nearest source coordinate of destination offset i (0-based) for a span of `dn` pixels
// drawn from `sn` source pixels starting at s0; mirrored when `flip`.
inline int32_t MapCoord(int64_t i, int64_t dn, int64_t s0, int64_t sn, bool flip) {
  int64_t k = ((2 * i + 1) * sn) / (2 * dn);
  if (flip) k = sn - 1 - k;
  return static_cast<int32_t>(s0 + k);
}

// A plain copy between surfaces of one format: whole rows moved, the damage noted once.
void CopyRows(const Target& t, Surface& dst, const Surface& src, const RECT& r, const RECT& d, const RECT& s) {
  const int32_t x0 = std::max<int32_t>(r.left, d.left - s.left);
  const int32_t x1 = std::min<int32_t>(r.right, d.left + (src.width() - s.left));
  if (x1 <= x0) return;
  const int32_t y0 = std::max<int32_t>(r.top, d.top - s.top);
  const int32_t y1 = std::min<int32_t>(r.bottom, d.top + (src.height() - s.top));
  if (y1 <= y0) return;
  const size_t bpp_bytes = static_cast<size_t>(dst.bits_per_pixel() / 8);
  const size_t bytes = static_cast<size_t>(x1 - x0) * bpp_bytes;
  const size_t from_x = static_cast<size_t>(s.left + (x0 - d.left)) * bpp_bytes;
  // The two surfaces never overlap (a copy within one surface reads a snapshot).
  const int32_t sy0 = s.top + (y0 - d.top);
  const bool many = y1 - y0 > 1;
  CopyRowBytes(dst.Row(y0) + static_cast<size_t>(x0) * bpp_bytes, many ? dst.Row(y0 + 1) - dst.Row(y0) : 0,
               src.Row(sy0) + from_x, many ? src.Row(sy0 + 1) - src.Row(sy0) : 0, y1 - y0, bytes);
  Damage(t, x0, y0, x1, y1);
}

}  // namespace

void Blit(const Target& t, const RECT& dest_in, const Surface& src_in, const RECT& src_in_rect,
          const SourceColors& colors, const Paint* paint, uint8_t rop) {
  if (!t.surface || !t.clip) return;
  // The common case first: a plain copy of equal extents between two surfaces of one
  // direct-colour format moves rows as they are.
  const LONG w = dest_in.right - dest_in.left, h = dest_in.bottom - dest_in.top;
  if (rop == 0xCC && &src_in != t.surface && w > 0 && h > 0 && src_in_rect.right - src_in_rect.left == w &&
      src_in_rect.bottom - src_in_rect.top == h && src_in.bits_per_pixel() > 8 &&
      src_in.bits_per_pixel() == t.surface->bits_per_pixel()) {
    for (const RECT& c : t.clip->Rects()) {
      if (c.top >= dest_in.bottom) break;
      const RECT r = IntersectRects(c, dest_in);
      if (!RectEmpty(r)) CopyRows(t, *t.surface, src_in, r, dest_in, src_in_rect);
    }
    return;
  }
  // Normalise both rectangles; a negative extent counts from the far edge.
  bool flip_x = false, flip_y = false;
  RECT d = dest_in, s = src_in_rect;
  auto normalise = [](RECT& r, bool& flip_x_out, bool& flip_y_out) {
    if (r.right < r.left) {
      const LONG width = r.left - r.right;
      r.right = r.left + 1;
      r.left = r.right - width;
      flip_x_out = !flip_x_out;
    }
    if (r.bottom < r.top) {
      const LONG height = r.top - r.bottom;
      r.bottom = r.top + 1;
      r.top = r.bottom - height;
      flip_y_out = !flip_y_out;
    }
  };
  normalise(d, flip_x, flip_y);
  normalise(s, flip_x, flip_y);
  if (RectEmpty(d) || RectEmpty(s)) return;

  // A copy within one surface reads a snapshot of the source first.
  std::unique_ptr<Surface> snapshot;
  const Surface* src = &src_in;
  if (src == t.surface) {
    const RECT part = IntersectRects(s, RECT{0, 0, src_in.width(), src_in.height()});
    if (RectEmpty(part)) return;
    snapshot = Surface::Create(part.right - part.left, part.bottom - part.top, src_in.bits_per_pixel());
    if (!snapshot) return;
    snapshot->palette() = src_in.palette();
    snapshot->set_monochrome(src_in.monochrome());
    std::vector<uint32_t> row(static_cast<size_t>(part.right - part.left));
    for (int32_t y = part.top; y < part.bottom; ++y) {
      src_in.ReadRow(part.left, y, part.right - part.left, row.data());
      snapshot->WriteRow(0, y - part.top, part.right - part.left, row.data());
    }
    s.left -= part.left;
    s.right -= part.left;
    s.top -= part.top;
    s.bottom -= part.top;
    src = snapshot.get();
  }

  Surface& dst = *t.surface;
  Converter convert(*src, dst, colors);
  const int64_t dw = d.right - d.left, dh = d.bottom - d.top;
  const int64_t sw = s.right - s.left, sh = s.bottom - s.top;
  const bool stretch = dw != sw || dh != sh || flip_x || flip_y;
  const uint32_t mask = dst.pixel_mask();
  const bool uses_dest = RopUsesDest(rop);
  static const Paint kSolidBlack = Paint::Solid(0);
  const Paint& pat = paint ? *paint : kSolidBlack;
  const bool bytewise = !stretch && rop == 0xCC && convert.identity() && src->bits_per_pixel() >= 8 &&
                        src->bits_per_pixel() == dst.bits_per_pixel();

  std::vector<uint32_t> src_row, dst_row;
  for (const RECT& c : t.clip->Rects()) {
    if (c.top >= d.bottom) break;
    const RECT r = IntersectRects(c, d);
    if (RectEmpty(r)) continue;
    if (bytewise) {
      CopyRows(t, dst, *src, r, d, s);
      continue;
    }
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const int32_t sy = stretch ? MapCoord(y - d.top, dh, s.top, sh, flip_y) : s.top + (y - d.top);
      if (sy < 0 || sy >= src->height()) continue;
      // Columns whose source lies inside the source surface.
      int32_t x0 = r.left, x1 = r.right;
      if (!stretch) {
        x0 = std::max<int32_t>(x0, d.left - s.left);
        x1 = std::min<int32_t>(x1, d.left + (src->width() - s.left));
      }
      if (x1 <= x0) continue;
      const int32_t n = x1 - x0;
      src_row.resize(static_cast<size_t>(n));
      dst_row.resize(static_cast<size_t>(n));
      if (stretch) {
        int32_t written = 0;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t sx = MapCoord(x0 + i - d.left, dw, s.left, sw, flip_x);
          if (sx < 0 || sx >= src->width()) {
            src_row[i] = UINT32_MAX;  // outside the source: left alone below
            continue;
          }
          src_row[i] = convert(src->Get(sx, sy));
          ++written;
        }
        if (!written) continue;
      } else {
        src->ReadRow(s.left + (x0 - d.left), sy, n, src_row.data());
        for (int32_t i = 0; i < n; ++i) src_row[i] = convert(src_row[i]);
      }
      if (uses_dest) dst.ReadRow(x0, y, n, dst_row.data());
      for (int32_t i = 0; i < n; ++i) {
        if (src_row[i] == UINT32_MAX) {
          dst_row[i] = uses_dest ? dst_row[i] : dst.Get(x0 + i, y);
          continue;
        }
        dst_row[i] = ApplyRop(rop, pat.At(x0 + i, y), src_row[i], uses_dest ? dst_row[i] : 0) & mask;
      }
      dst.WriteRow(x0, y, n, dst_row.data());
      Damage(t, x0, y, x1, y + 1);
    }
  }
}

}  // namespace vell::gdi
