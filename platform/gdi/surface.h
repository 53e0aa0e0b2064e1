// Pixel surfaces: the memory every device context draws into.
//
// A surface holds width x height pixels of 1, 4, 8, 16, 24 or 32 bits in the DIB layout:
// rows padded to 32 bits; 1 and 4 bits put the leftmost pixel in the high bits; 16 bits are
// 5-5-5 with blue in the low bits; 24 bits are blue, green, red bytes; 32 bits blue, green,
// red, unused. Rows are top-down in memory unless the surface is bottom-up (a DIB section
// with a positive height); Row(y) hides the difference.
//
// Pixel values are raw: a palette index for 1-8 bits, 0x00RRGGBB for 24 and 32 bits, the
// 5-5-5 word for 16 bits. Colours are 0x00RRGGBB ("rgb" below; COLORREF is converted at the
// facade).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vell::gdi {

inline uint32_t RgbOf(uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
}
inline uint8_t RedOf(uint32_t rgb) { return static_cast<uint8_t>(rgb >> 16); }
inline uint8_t GreenOf(uint32_t rgb) { return static_cast<uint8_t>(rgb >> 8); }
inline uint8_t BlueOf(uint32_t rgb) { return static_cast<uint8_t>(rgb); }

// The index of the palette entry nearest to `rgb` (squared distance; the first of equals).
// 0 for an empty palette.
uint32_t NearestIndex(const std::vector<uint32_t>& palette, uint32_t rgb);

// Standard palettes: black and white; the 16 VGA colours; the 20 static colours of a
// palette device in their 256-entry places (0-9 and 246-255, the rest black); the 256-colour
// halftone palette GetDIBits uses when an 8-bit copy of a deeper surface is asked for.
const std::vector<uint32_t>& MonoPalette();
const std::vector<uint32_t>& Vga16Palette();
const std::vector<uint32_t>& StaticPalette256();
const std::vector<uint32_t>& Halftone256Palette();
// The 20 static colours alone (first ten then last ten), as DEFAULT_PALETTE holds them.
const std::vector<uint32_t>& DefaultPalette20();

bool IsSupportedDepth(int bits_per_pixel);
// Bytes per row for the DIB layout (rows padded to 32 bits); -1 when it overflows.
int64_t DibStride(int64_t width, int bits_per_pixel);

// How a surface's rows lie in memory. Every surface starts on a cache line (64 bytes).
// kDib: rows exactly DibStride apart, as the DIB format lays them out; for memory a program
// reads and writes itself (DIB sections). kInternal: rows of 256 bytes or more each start on
// a cache line and lie an odd number of cache lines apart, so that the rows of a rectangle
// fall into different cache sets (rows a power of two apart, such as the 2 KiB of a 512-pixel
// 32-bit row, keep meeting in a few sets and evict each other).
enum class RowLayout { kInternal, kDib };

// The row pitch of a layout: DibStride for kDib (and for rows under 256 bytes), else the
// row's bytes rounded up to an odd number of cache lines. -1 when it overflows.
int64_t RowPitch(int64_t width, int bits_per_pixel, RowLayout layout);

class Surface {
 public:
  // A zero-filled surface. Indexed depths get a default palette (1: black/white, 4: VGA,
  // 8: the static colours). Null for an unsupported depth, a negative size, or more than
  // 1 GiB of pixels. A 0x0 surface is valid and draws nothing.
  static std::unique_ptr<Surface> Create(int32_t width, int32_t height, int bits_per_pixel,
                                         bool bottom_up = false, RowLayout layout = RowLayout::kInternal);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int bits_per_pixel() const { return bpp_; }
  bool bottom_up() const { return bottom_up_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }
  // Bytes from one row to the next (RowPitch of the layout).
  int64_t stride() const { return stride_; }
  RowLayout layout() const { return layout_; }
  // The pixel memory in storage order (the first row in memory is the bottom row of a
  // bottom-up surface).
  uint8_t* bits() { return data_.get(); }
  const uint8_t* bits() const { return data_.get(); }
  size_t size_bytes() const { return static_cast<size_t>(stride_) * static_cast<size_t>(height_); }

  uint8_t* Row(int32_t y) {
    return data_.get() + stride_ * (bottom_up_ ? height_ - 1 - y : y);
  }
  const uint8_t* Row(int32_t y) const {
    return data_.get() + stride_ * (bottom_up_ ? height_ - 1 - y : y);
  }

  // Palette of an indexed surface (2^bits entries); empty for 16-32 bits.
  std::vector<uint32_t>& palette() { return palette_; }
  const std::vector<uint32_t>& palette() const { return palette_; }
  bool indexed() const { return bpp_ <= 8; }

  // A monochrome device bitmap: drawn from, its 0 bits take the destination's text colour
  // and its 1 bits the background colour; drawn into, colours equal to the source's
  // background colour become 1 and all others 0. 1-bit DIB sections are not monochrome in
  // this sense: they use their palette.
  bool monochrome() const { return monochrome_; }
  void set_monochrome(bool mono) { monochrome_ = mono; }

  // All bits a pixel value can have (1, 0xF, 0xFF, 0x7FFF, 0xFFFFFF).
  uint32_t pixel_mask() const { return mask_; }

  // Raw pixel access; no bounds check (callers clip first).
  uint32_t Get(int32_t x, int32_t y) const;
  void Put(int32_t x, int32_t y, uint32_t value);
  // Reads `count` pixels of row y from x into `out` as raw values.
  void ReadRow(int32_t x, int32_t y, int32_t count, uint32_t* out) const;
  // Writes `count` raw values into row y from x.
  void WriteRow(int32_t x, int32_t y, int32_t count, const uint32_t* values);

  // Colour <-> pixel value. FromRgb picks the nearest palette entry on indexed surfaces.
  uint32_t ToRgb(uint32_t value) const;
  uint32_t FromRgb(uint32_t rgb) const;

  // A copy with the same format, layout, palette and flags; null when out of memory.
  std::unique_ptr<Surface> Clone() const;
  // Fills every pixel with one raw value.
  void Fill(uint32_t value);

 private:
  Surface() = default;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int bpp_ = 32;
  bool bottom_up_ = false;
  bool monochrome_ = false;
  int64_t stride_ = 0;
  RowLayout layout_ = RowLayout::kInternal;
  uint32_t mask_ = 0xFFFFFF;
  struct CacheLineFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], CacheLineFree> data_;
  std::vector<uint32_t> palette_;
};

}  // namespace vell::gdi
