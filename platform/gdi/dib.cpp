/*
 * Turns device-independent bitmap headers into a DibLayout and moves pixel rows between DIB bytes
 * and Surface objects. Both header entry points share one parser, which reads through a cursor,
 * and the layout it fills then steers the row routines. A pixel travels as a raw value: unpacked
 * from the row, turned into rgb through the colour table or the masks, and packed again by nearest
 * table entry or mask. Where both sides share a format, rows or indexes are copied unchanged. No
 * state is kept between calls.
 */
#include "platform/gdi/dib.h"

#include <cstring>
#include <limits>

namespace vell::gdi {

namespace {

// At 32 bits per pixel this caps an image at 16384 * 4 * 16384 bytes, 1 GiB, and keeps x * 4 in
// the row accessors well inside int32_t.
constexpr int32_t kMaxSide = 16384;

// Little-endian reads from a block of known size.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t size) : p_(p), size_(size) {}
  // Subtracting after the offset test avoids a wrapping offset + n: with size_ 12, offset 8 and n
  // 12 it compares 12 with 4 and fails. The readers below test nothing themselves, so Has must
  // come first.
  bool Has(size_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }
  uint32_t U16(size_t o) const { return p_[o] | (uint32_t{p_[o + 1]} << 8); }
  uint32_t U32(size_t o) const { return U16(o) | (U16(o + 2) << 16); }
  int32_t I32(size_t o) const { return static_cast<int32_t>(U32(o)); }
  const uint8_t* At(size_t o) const { return p_ + o; }

 private:
  const uint8_t* p_;
  size_t size_;
};

// Position of the lowest set bit: 0x7E0 gives 5. A zero mask gives 0, because the loop would
// otherwise never end.
int MaskShift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}
// Length of the run of ones that starts at the lowest set bit: 0x7E0 gives 6.
int MaskBits(uint32_t mask) {
  mask >>= MaskShift(mask);
  int n = 0;
  while (mask & 1) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// Scales a channel of any width to 0..255, rounding to nearest: 16 in a 5-bit mask becomes (16 *
// 255 + 15) / 31 = 132. The product is 64-bit because a wide mask would overflow 32 bits.
uint8_t Component(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  const int shift = MaskShift(mask), bits = MaskBits(mask);
  const uint32_t c = (v & mask) >> shift;
  // Shifting a 32-bit value by 32 is undefined, so a full mask gets its maximum directly.
  const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return static_cast<uint8_t>(max ? (uint64_t{c} * 255 + max / 2) / max : 0);
}

// Reverse of Component: 132 in a 5-bit mask becomes (132 * 31 + 127) / 255 = 16 again. Bits that
// belong to no mask stay zero.
uint32_t Encode(uint32_t rgb, const uint32_t masks[3]) {
  uint32_t v = 0;
  const uint8_t comps[3] = {RedOf(rgb), GreenOf(rgb), BlueOf(rgb)};
  for (int i = 0; i < 3; ++i) {
    if (!masks[i]) continue;
    const int shift = MaskShift(masks[i]), bits = MaskBits(masks[i]);
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    const uint32_t c = static_cast<uint32_t>((uint64_t{comps[i]} * max + 127) / 255);
    v |= (c << shift) & masks[i];
  }
  return v;
}

// Matches the masks ParseHeader assigns to BI_RGB, so a bit-field DIB that spells out the same
// layout can be copied without conversion.
bool StandardMasks(const DibLayout& d) {
  if (d.bits_per_pixel == 32) return d.masks[0] == 0xFF0000 && d.masks[1] == 0xFF00 && d.masks[2] == 0xFF;
  if (d.bits_per_pixel == 16) return d.masks[0] == 0x7C00 && d.masks[1] == 0x3E0 && d.masks[2] == 0x1F;
  return true;
}

// Works on a local layout and moves it to `out` only at the end, so a rejected header leaves the
// caller's layout untouched.
bool ParseHeader(const Cursor& c, UINT usage, const std::vector<uint32_t>& dc_palette, DibLayout* out) {
  if (!c.Has(0, 4)) return false;
  const uint32_t size = c.U32(0);
  DibLayout d;
  uint32_t planes, clr_used = 0;
  bool core = false;
  if (size == 12) {
    if (!c.Has(0, 12)) return false;
    core = true;
    // Core headers hold unsigned 16-bit sides, so there is no negative height to mark top-down
    // rows.
    d.width = static_cast<int32_t>(c.U16(4));
    d.height = static_cast<int32_t>(c.U16(6));
    planes = c.U16(8);
    d.bits_per_pixel = static_cast<int>(c.U16(10));
    d.bottom_up = true;
  } else if (size >= 40 && size <= 1024) {
    if (!c.Has(0, size)) return false;
    d.width = c.I32(4);
    const int32_t h = c.I32(8);
    // The minimum value has no positive counterpart, and negating it below would overflow.
    if (h == std::numeric_limits<int32_t>::min()) return false;
    // The sign carries the row order: -480 means 480 rows stored top first. Zero is turned away by
    // the size check below.
    d.bottom_up = h > 0;
    d.height = h < 0 ? -h : h;
    planes = c.U16(12);
    d.bits_per_pixel = static_cast<int>(c.U16(14));
    d.compression = c.U32(16);
    clr_used = c.U32(32);
  } else {
    return false;
  }
  if (planes != 1 || !IsSupportedDepth(d.bits_per_pixel)) return false;
  if (d.width <= 0 || d.height <= 0 || d.width > kMaxSide || d.height > kMaxSide) return false;
  size_t pos = size;
  if (d.compression == BI_BITFIELDS) {
    if (d.bits_per_pixel != 16 && d.bits_per_pixel != 32) return false;
    // Headers of 52 bytes or more contain the masks at offset 40. After a shorter header they
    // follow it, which moves the colour table on by 12 bytes.
    const size_t at = size >= 52 ? 40 : size;
    if (!c.Has(at, 12)) return false;
    for (int i = 0; i < 3; ++i) d.masks[i] = c.U32(at + 4 * static_cast<size_t>(i));
    if (size < 52) pos += 12;
  } else if (d.compression == BI_RGB) {
    if (d.bits_per_pixel == 16) {
      d.masks[0] = 0x7C00;
      d.masks[1] = 0x3E0;
      d.masks[2] = 0x1F;
    } else if (d.bits_per_pixel == 32) {
      d.masks[0] = 0xFF0000;
      d.masks[1] = 0xFF00;
      d.masks[2] = 0xFF;
    }
  } else {
    return false;  // run-length compression is not drawn
  }
  size_t colors = 0;
  if (d.bits_per_pixel <= 8) {
    const size_t full = size_t{1} << d.bits_per_pixel;
    // Zero or an oversized count means a full table: at 4 bits, 0 and 20 both give 16, while 10
    // stays 10.
    colors = clr_used && clr_used < full ? clr_used : full;
  } else if (!core) {
    colors = clr_used <= 256 ? clr_used : 256;  // an optional table that drawing ignores
  }
  const size_t entry = usage == DIB_PAL_COLORS ? 2 : (core ? 3 : 4);
  if (!c.Has(pos, colors * entry)) return false;
  if (d.bits_per_pixel <= 8) {
    for (size_t i = 0; i < colors; ++i) {
      const size_t at = pos + i * entry;
      if (usage == DIB_PAL_COLORS) {
        const uint32_t index = c.U16(at);
        d.colors.push_back(index < dc_palette.size() ? dc_palette[index] : 0);
      } else {
        const uint8_t* q = c.At(at);
        d.colors.push_back(RgbOf(q[2], q[1], q[0]));
      }
    }
    // Pads a short table so each index the depth can express has an entry; ten stored colours at 4
    // bits gain six zeros.
    d.colors.resize(size_t{1} << d.bits_per_pixel, 0);
  }
  d.header_bytes = pos + colors * entry;
  d.stride = DibStride(d.width, d.bits_per_pixel);
  *out = std::move(d);
  return true;
}

uint32_t ReadRaw(const DibLayout& d, const uint8_t* row, int32_t x) {
  switch (d.bits_per_pixel) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0xF) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return row[x * 2] | (uint32_t{row[x * 2 + 1]} << 8);
    case 24: return row[x * 3] | (uint32_t{row[x * 3 + 1]} << 8) | (uint32_t{row[x * 3 + 2]} << 16);
    default:
      return row[x * 4] | (uint32_t{row[x * 4 + 1]} << 8) | (uint32_t{row[x * 4 + 2]} << 16) |
             (uint32_t{row[x * 4 + 3]} << 24);
  }
}

// The 1-bit and 4-bit cases only OR bits in, so the row must be zeroed beforehand, as
// SurfaceRowToDib does.
void WriteRaw(const DibLayout& d, uint8_t* row, int32_t x, uint32_t v) {
  switch (d.bits_per_pixel) {
    case 1:
      if (v & 1) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
      break;
    case 4:
      row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | ((x & 1) ? (v & 0xF) : ((v & 0xF) << 4)));
      break;
    case 8:
      row[x] = static_cast<uint8_t>(v);
      break;
    case 16:
      row[x * 2] = static_cast<uint8_t>(v);
      row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    case 24:
      row[x * 3] = static_cast<uint8_t>(v);
      row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
      break;
    default:
      for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
      break;
  }
}

uint32_t RawToRgb(const DibLayout& d, uint32_t v) {
  if (d.bits_per_pixel <= 8) return v < d.colors.size() ? d.colors[v] : 0;
  if (d.bits_per_pixel == 24) return v & 0xFFFFFF;
  return RgbOf(Component(v, d.masks[0]), Component(v, d.masks[1]), Component(v, d.masks[2]));
}

}  // namespace

bool ReadDibLayout(const BITMAPINFO* info, UINT usage, const std::vector<uint32_t>& dc_palette, DibLayout* out) {
  if (!info || !out) return false;
  // The caller's structure: its own size field says how far it reaches.
  const Cursor c(reinterpret_cast<const uint8_t*>(info), std::numeric_limits<size_t>::max() / 2);
  return ParseHeader(c, usage, dc_palette, out);
}

bool ParsePackedDib(const uint8_t* data, size_t size, DibLayout* out, size_t* bits_offset) {
  if (!data || !out) return false;
  const Cursor c(data, size);
  DibLayout d;
  if (!ParseHeader(c, DIB_RGB_COLORS, {}, &d)) return false;
  // Pixels are taken to start straight after the colour table, so header_bytes doubles as their
  // offset.
  if (!c.Has(d.header_bytes, d.image_bytes())) return false;
  if (bits_offset) *bits_offset = d.header_bytes;
  *out = std::move(d);
  return true;
}

// The caller must keep first and first + count within the image and `bits` long enough, as neither
// is checked here. A negative count is treated as zero rows.
std::unique_ptr<Surface> DibRowsToSurface(const DibLayout& dib, const uint8_t* bits, int32_t first, int32_t count) {
  if (count < 0) count = 0;
  const bool direct = dib.compression == BI_RGB || StandardMasks(dib);
  std::unique_ptr<Surface> s = Surface::Create(dib.width, count, direct ? dib.bits_per_pixel : 32);
  if (!s) return nullptr;
  if (dib.bits_per_pixel <= 8) s->palette() = dib.colors;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* row = bits + dib.RowOffset(first + i);
    if (direct) {
      // Copies the whole stride, padding included, so a surface row must hold at least that many
      // bytes.
      std::memcpy(s->Row(i), row, static_cast<size_t>(dib.stride));
    } else {
      for (int32_t x = 0; x < dib.width; ++x) s->Put(x, i, RawToRgb(dib, ReadRaw(dib, row, x)));
    }
  }
  return s;
}

void SurfaceRowToDib(const Surface& s, int32_t y, const DibLayout& dib, uint8_t* out) {
  // Clears the padding and the pixels beyond a narrower surface, and gives WriteRaw the zeroed
  // bits it needs.
  std::memset(out, 0, static_cast<size_t>(dib.stride));
  const int32_t n = std::min(dib.width, s.width());
  const bool same_indexes =
      dib.bits_per_pixel <= 8 && s.indexed() && s.bits_per_pixel() == dib.bits_per_pixel && s.palette() == dib.colors;
  // Remembers the last lookup so a run of equal pixels searches the table once. The starting value
  // is no 24-bit colour, which forces a search for the first pixel.
  uint32_t last_rgb = 0xFFFFFFFF, last_index = 0;
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t raw = s.Get(x, y);
    uint32_t v;
    if (same_indexes) {
      v = raw;
    } else {
      const uint32_t rgb = s.ToRgb(raw);
      if (dib.bits_per_pixel <= 8) {
        if (rgb != last_rgb) {
          last_rgb = rgb;
          last_index = NearestIndex(dib.colors, rgb);
        }
        v = last_index;
      } else if (dib.bits_per_pixel == 24) {
        v = rgb;
      } else {
        v = Encode(rgb, dib.masks);
      }
    }
    WriteRaw(dib, out, x, v);
  }
}

void DibRowToSurface(const DibLayout& dib, const uint8_t* row, Surface& s, int32_t y) {
  const int32_t n = std::min(dib.width, s.width());
  // Depth alone is not enough to keep indexes: the same number may name different colours in two
  // palettes.
  const bool same_indexes =
      dib.bits_per_pixel <= 8 && s.indexed() && s.bits_per_pixel() == dib.bits_per_pixel && s.palette() == dib.colors;
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t raw = ReadRaw(dib, row, x);
    s.Put(x, y, same_indexes ? raw : s.FromRgb(RawToRgb(dib, raw)));
  }
}

}  // namespace vell::gdi
