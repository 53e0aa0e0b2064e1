// Decoders independent of ours (giflib, libpng's simplified API) and handle helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/graphics/dibitmap.h"
#include "client/graphics/tests/image_fixtures.h"
#include "runtime/klmemory.h"

namespace imgtest {

// A decoded image as red, green, blue per pixel, top row first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  int transparent = -1;  // GIF: the transparent index, when flagged
  std::vector<uint8_t> indices;
  bool ok = false;
};

KLHandle ToHandle(const imgfix::Bytes& bytes);
imgfix::Bytes FromHandle(KLHandle h);
RgbImage DecodeGif(const imgfix::Bytes& gif);
RgbImage DecodePng(const imgfix::Bytes& png);
// Writes an 8-bit RGB (or grey, or 16-bit) PNG with libpng's simplified API.
imgfix::Bytes EncodePngRgb(int width, int height, const std::vector<uint8_t>& rgb);
// Colours of a bitmap, red, green, blue per pixel.
RgbImage Colours(const CDIBitmap& bm);

// A 32-bit top-down DIB section selected into a memory DC, filled with one colour
// (0x00RRGGBB).
class Canvas {
 public:
  Canvas(int w, int h, uint32_t fill);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC dc = nullptr;
  int width = 0;
  int height = 0;
  // 0x00RRGGBB of a pixel.
  uint32_t At(int x, int y) const { return pixels_[y * width + x] & 0xFFFFFF; }
  std::vector<uint8_t> Rgb() const;

 private:
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* pixels_ = nullptr;
};

}  // namespace imgtest
