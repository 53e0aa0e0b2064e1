// PNG files read for icons, cursors and bitmaps, and the DIBs written from them.
#include <png.h>

#include <cstdio>
#include <memory>

#include "tools/rescomp/ui_resources.h"

namespace vell::rescomp {
namespace {

// Stores the low byte first and drops all bits above 16.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// BITMAPINFOHEADER of a bottom-up DIB without a colour table.
void Header(std::vector<uint8_t>& b, int width, int height, int bpp, uint32_t image_size) {
  // The header states its own size, 40 bytes.
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  // A positive height means that the bottom row comes first, so callers must write their rows in
  // that order.
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bpp));
  Put32(b, 0);  // BI_RGB
  Put32(b, image_size);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
}

}  // namespace

// Fills *out with packed RGBA rows, top row first. *out may already be changed when the final read
// fails, so use it only after a true result.
bool ReadPngFile(const std::string& path, RgbaImage* out, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, f.get())) {
    *error = path + " is not a PNG file (" + image.message + ")";
    return false;
  }
  // The limit also bounds the pixel buffer at 16384 * 16384 * 4 bytes, which is 1 GiB.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    // After a successful begin, libpng holds read state that must be released on a path that never
    // reaches the finishing call.
    png_image_free(&image);
    *error = path + " has a size outside 1..16384 pixels";
    return false;
  }
  // Setting the format between begin and finish makes libpng convert every kind of PNG to four
  // bytes per pixel; images without alpha come out opaque.
  image.format = PNG_FORMAT_RGBA;
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
    *error = path + " is damaged (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}

// Writes 24-bit rows and ignores alpha. DIB rows are padded to a multiple of 4 bytes: a width of 5
// gives 15 bytes, rounded up to 16.
std::vector<uint8_t> BitmapDib(const RgbaImage& img) {
  size_t stride = (static_cast<size_t>(img.width) * 3 + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> b;
  Header(b, img.width, img.height, 24, static_cast<uint32_t>(stride * static_cast<size_t>(img.height)));
  for (int y = img.height - 1; y >= 0; --y) {
    const uint8_t* row = &img.rgba[static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4];
    size_t start = b.size();
    for (int x = 0; x < img.width; ++x) {
      // DIB pixels are stored blue, green, red, the reverse of the RGBA source.
      b.push_back(row[x * 4 + 2]);
      b.push_back(row[x * 4 + 1]);
      b.push_back(row[x * 4 + 0]);
    }
    b.resize(start + stride, 0);
  }
  return b;
}

// Writes the 32-bit colour rows and then a 1-bit mask. Mask rows are padded to 32 bits, so a width
// of 33 needs 8 bytes a row; the colour rows are always a multiple of 4.
std::vector<uint8_t> IconImageDib(const RgbaImage& img) {
  size_t mask_stride = ((static_cast<size_t>(img.width) + 31) / 32) * 4;
  size_t size = static_cast<size_t>(img.width) * 4 * static_cast<size_t>(img.height) + mask_stride * static_cast<size_t>(img.height);
  std::vector<uint8_t> b;
  // The height counts colour and mask rows together, as icon and cursor images require.
  Header(b, img.width, img.height * 2, 32, static_cast<uint32_t>(size));
  // Colour rows: transparent pixels are black, so the mask's AND and the colour's XOR leave
  // the background as it was.
  for (int y = img.height - 1; y >= 0; --y) {
    const uint8_t* row = &img.rgba[static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4];
    for (int x = 0; x < img.width; ++x) {
      bool opaque = row[x * 4 + 3] >= 128;
      b.push_back(opaque ? row[x * 4 + 2] : 0);
      b.push_back(opaque ? row[x * 4 + 1] : 0);
      b.push_back(opaque ? row[x * 4 + 0] : 0);
      b.push_back(0);
    }
  }
  for (int y = img.height - 1; y >= 0; --y) {
    const uint8_t* row = &img.rgba[static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4];
    std::vector<uint8_t> bits(mask_stride, 0);
    for (int x = 0; x < img.width; ++x) {
      // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1. The alpha limit must
      // match the one used for the colour rows, or a masked pixel would keep its colour.
      if (row[x * 4 + 3] < 128) bits[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), bits.begin(), bits.end());
  }
  return b;
}

}  // namespace vell::rescomp
