/*
 * Allocates pixel memory, reads and writes raw pixel values at each supported depth, and converts
 * them to and from colours. Create fixes the row pitch, value mask and default palette, and the
 * accessors then work from those fields without checking coordinates. ReadRow and WriteRow take
 * direct paths for some depths and otherwise go pixel by pixel through Get and Put. Colour
 * conversion on indexed surfaces depends on the surface's current palette, which callers can
 * change, so the same raw value may later mean another colour.
 */
#include "platform/gdi/surface.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vell::gdi {

namespace {

constexpr int64_t kMaxSurfaceBytes = int64_t{1} << 30;
constexpr size_t kCacheLine = 64;
constexpr int64_t kPaddedRowBytes = 256;  // shorter rows keep the DIB pitch

std::vector<uint32_t> MakeStatic256() {
  static const uint32_t kFirst[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                      0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
  static const uint32_t kLast[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                     0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  std::vector<uint32_t> p(256, 0);
  // Entries 10 to 245 stay black, duplicating entry 0. NearestIndex keeps the first of equals, so
  // black still maps to 0.
  for (int i = 0; i < 10; ++i) {
    p[i] = kFirst[i];
    p[246 + i] = kLast[i];
  }
  return p;
}

// Repeats the top three bits at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255, where a plain shift would stop at 248.
uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }

}  // namespace

uint32_t NearestIndex(const std::vector<uint32_t>& palette, uint32_t rgb) {
  uint32_t best = 0;
  int64_t best_distance = INT64_MAX;
  const int r = RedOf(rgb), g = GreenOf(rgb), b = BlueOf(rgb);
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = r - RedOf(palette[i]);
    const int dg = g - GreenOf(palette[i]);
    const int db = b - BlueOf(palette[i]);
    const int64_t d = int64_t{dr} * dr + int64_t{dg} * dg + int64_t{db} * db;
    // The strict comparison keeps the lowest index among equally near entries. An exact match ends
    // the search, since no distance is below zero.
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<uint32_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

const std::vector<uint32_t>& MonoPalette() {
  static const std::vector<uint32_t> p = {0x000000, 0xFFFFFF};
  return p;
}

const std::vector<uint32_t>& Vga16Palette() {
  static const std::vector<uint32_t> p = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                          0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                          0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  return p;
}

const std::vector<uint32_t>& StaticPalette256() {
  static const std::vector<uint32_t> p = MakeStatic256();
  return p;
}

const std::vector<uint32_t>& DefaultPalette20() {
  static const std::vector<uint32_t> p = [] {
    const std::vector<uint32_t>& s = StaticPalette256();
    std::vector<uint32_t> out(s.begin(), s.begin() + 10);
    out.insert(out.end(), s.begin() + 246, s.end());
    return out;
  }();
  return p;
}

const std::vector<uint32_t>& Halftone256Palette() {
  static const std::vector<uint32_t> p = [] {
    std::vector<uint32_t> out = MakeStatic256();
    // The 6x6x6 cube fills 10 to 225 with blue varying fastest, so a colour sits at 10 + 36r + 6g
    // + b. Starting from the static palette keeps both ends of ten intact.
    int i = 10;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) out[i++] = RgbOf(static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                                      static_cast<uint8_t>(b * 51));
    // 226..245: greys between the cube's steps.
    for (int k = 0; i < 246; ++k, ++i) {
      // k runs from 0 to 19, so the greys go from 8 to 236 and fit in a byte.
      const auto v = static_cast<uint8_t>(8 + k * 12);
      out[i] = RgbOf(v, v, v);
    }
    return out;
  }();
  return p;
}

bool IsSupportedDepth(int bpp) {
  return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

int64_t DibStride(int64_t width, int bpp) {
  // With this bound the product below is at most 2^31 * 32 = 2^36, well inside 64 bits. Five
  // pixels of 24 bits are 120 bits, which round up to four 32-bit words, or 16 bytes.
  if (width < 0 || width > (int64_t{1} << 31)) return -1;
  return ((width * bpp + 31) / 32) * 4;
}

int64_t RowPitch(int64_t width, int bpp, RowLayout layout) {
  const int64_t dib = DibStride(width, bpp);
  // The -1 of a failed DibStride is also below the threshold, so it passes through here unchanged.
  if (dib < kPaddedRowBytes || layout == RowLayout::kDib) return dib;
  const int64_t line = static_cast<int64_t>(kCacheLine);
  int64_t lines = (dib + line - 1) / line;
  // A 512-pixel row of 32 bits is 2048 bytes, or 32 lines; one more makes 33 lines and a pitch of
  // 2112 bytes.
  if (lines % 2 == 0) ++lines;
  return lines * line;
}

// Memory from the aligned operator new[] must be released with the same alignment, which the
// default array deleter would not pass on.
void Surface::CacheLineFree::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kCacheLine)); }

std::unique_ptr<Surface> Surface::Create(int32_t width, int32_t height, int bpp, bool bottom_up, RowLayout layout) {
  if (!IsSupportedDepth(bpp) || width < 0 || height < 0) return nullptr;
  const int64_t stride = RowPitch(width, bpp, layout);
  if (stride < 0 || stride * height > kMaxSurfaceBytes) return nullptr;
  std::unique_ptr<Surface> s(new (std::nothrow) Surface());
  if (!s) return nullptr;
  s->width_ = width;
  s->height_ = height;
  s->bpp_ = bpp;
  s->bottom_up_ = bottom_up;
  s->stride_ = stride;
  s->layout_ = layout;
  // At least one byte is requested even for a surface without pixels, so a null pointer below
  // means only that allocation failed.
  const size_t bytes = std::max<size_t>(static_cast<size_t>(stride * height), 1);
  s->data_.reset(static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(kCacheLine), std::nothrow)));
  if (!s->data_) return nullptr;
  std::memset(s->data_.get(), 0, bytes);
  switch (bpp) {
    case 1:
      s->mask_ = 0x1;
      s->palette_ = MonoPalette();
      break;
    case 4:
      s->mask_ = 0xF;
      s->palette_ = Vga16Palette();
      break;
    case 8:
      s->mask_ = 0xFF;
      s->palette_ = StaticPalette256();
      break;
    case 16:
      // The top bit of a 5-5-5 word carries no colour, so it is left out of the mask.
      s->mask_ = 0x7FFF;
      break;
    default:
      s->mask_ = 0xFFFFFF;
      break;
  }
  return s;
}

uint32_t Surface::Get(int32_t x, int32_t y) const {
  const uint8_t* row = Row(y);
  switch (bpp_) {
    case 32: {
      uint32_t v;
      // Copying through memcpy avoids an aliased or misaligned load. The fourth byte is then
      // masked off, whatever it holds.
      std::memcpy(&v, row + x * 4, 4);
      return v & 0xFFFFFF;
    }
    case 24: {
      const uint8_t* p = row + x * 3;
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    case 16: {
      const uint8_t* p = row + x * 2;
      return (p[0] | (uint32_t{p[1]} << 8)) & 0x7FFF;
    }
    case 8:
      return row[x];
    case 4:
      // Two pixels share a byte, and the even x is in the high half.
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
      // Pixel 10 is in byte 1 at bit 7 - 2 = 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

void Surface::Put(int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = Row(y);
  switch (bpp_) {
    case 32: {
      const uint32_t w = v & 0xFFFFFF;
      std::memcpy(row + x * 4, &w, 4);
      break;
    }
    case 24: {
      uint8_t* p = row + x * 3;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    case 16: {
      uint8_t* p = row + x * 2;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>((v >> 8) & 0x7F);
      break;
    }
    case 8:
      row[x] = static_cast<uint8_t>(v);
      break;
    case 4: {
      uint8_t& b = row[x >> 1];
      // The other half of the byte belongs to the neighbouring pixel and must be carried over. The
      // 1-bit case below likewise changes a single bit.
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
      break;
    }
    default: {
      uint8_t& b = row[x >> 3];
      const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
      b = (v & 1) ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
      break;
    }
  }
}

void Surface::ReadRow(int32_t x, int32_t y, int32_t count, uint32_t* out) const {
  if (bpp_ == 32) {
    // Looking up the row once saves the per-pixel row and depth selection that Get would repeat.
    const uint8_t* p = Row(y) + x * 4;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      out[i] = v & 0xFFFFFF;
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) out[i] = Get(x + i, y);
}

void Surface::WriteRow(int32_t x, int32_t y, int32_t count, const uint32_t* values) {
  if (bpp_ == 32) {
    // Values are copied whole, including the top byte that Put would clear; Get and ReadRow mask
    // it when reading. The count must not be negative, as it becomes an unsigned size.
    std::memcpy(Row(y) + x * 4, values, static_cast<size_t>(count) * 4);
    return;
  }
  if (bpp_ == 8) {
    uint8_t* p = Row(y) + x;
    for (int32_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(values[i]);
    return;
  }
  for (int32_t i = 0; i < count; ++i) Put(x + i, y, values[i]);
}

uint32_t Surface::ToRgb(uint32_t v) const {
  // An index beyond the palette reads as black, which matters when a caller has shortened the
  // palette.
  if (bpp_ <= 8) return v < palette_.size() ? palette_[v] : 0;
  if (bpp_ == 16) return RgbOf(static_cast<uint8_t>(Expand5((v >> 10) & 31)), static_cast<uint8_t>(Expand5((v >> 5) & 31)),
                               static_cast<uint8_t>(Expand5(v & 31)));
  return v & 0xFFFFFF;
}

uint32_t Surface::FromRgb(uint32_t rgb) const {
  if (bpp_ <= 8) return NearestIndex(palette_, rgb);
  // Drops the low three bits of each channel. 0x808080 becomes 0x4210, which ToRgb turns into
  // 0x848484; a value that started as 5-5-5 survives the trip through ToRgb and back.
  if (bpp_ == 16) return ((RedOf(rgb) >> 3) << 10) | ((GreenOf(rgb) >> 3) << 5) | (BlueOf(rgb) >> 3);
  return rgb & 0xFFFFFF;
}

std::unique_ptr<Surface> Surface::Clone() const {
  auto copy = Create(width_, height_, bpp_, bottom_up_, layout_);
  if (!copy) return nullptr;
  // Create was given the same size, depth and layout, so both pitches match and the block can be
  // copied at once, padding included.
  if (size_bytes()) std::memcpy(copy->data_.get(), data_.get(), size_bytes());
  // Create installed the default palette and left the monochrome flag off, so both must be set
  // afterwards.
  copy->palette_ = palette_;
  copy->monochrome_ = monochrome_;
  return copy;
}

void Surface::Fill(uint32_t value) {
  if (empty()) return;
  // The mask is applied here because WriteRow does not clear the top byte at 32 bits.
  std::vector<uint32_t> row(static_cast<size_t>(width_), value & mask_);
  for (int32_t y = 0; y < height_; ++y) WriteRow(0, y, width_, row.data());
}

}  // namespace vell::gdi
