/*
 * Saves a surface, or a clipped part of it, as an RGB PNG and loads PNG files into 32-bit
 * surfaces. Both directions follow the same path: open the file, create the libpng structures, set
 * a jump target, then move pixels between libpng's three-byte form and the surface's values. A
 * libpng error jumps back to that target, after which the shared cleanup runs. A failed write
 * removes the file, and a failed read returns null.
 */
#include "platform/gdi/png.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "platform/gdi/region.h"

namespace vell::gdi {

namespace {

constexpr png_uint_32 kMaxSide = 16384;

// libpng reports through these instead of printing: errors jump back to the caller.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Closes the file on early returns. Code that closes it by hand must set f to null, or it would be
// closed twice.
struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool WritePng(const Surface& surface, const std::string& host_path, const RECT* area) {
  RECT r{0, 0, surface.width(), surface.height()};
  if (area) r = IntersectRects(r, NormalizeRect(*area));
  // Checked before fopen, whose "wb" mode would already have emptied an existing file.
  if (RectEmpty(r)) return false;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;

  File file;
  file.f = std::fopen(host_path.c_str(), "wb");
  if (!file.f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // info is null if either creation failed, so one test covers both.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file.f);
    file.f = nullptr;
    std::remove(host_path.c_str());
    return false;
  }
  // Both buffers are created before setjmp, so an error jump does not skip their destructors.
  std::vector<uint32_t> values(static_cast<size_t>(w));
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  // Set between setjmp and a possible longjmp from libpng and read after it: volatile, so the
  // jump cannot bring back a stale copy from a register.
  volatile bool ok = false;
  // setjmp returns 0 at first; after an error it returns again with 1, and control goes to the
  // cleanup with ok still false.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      // Reading starts at the area's left edge: with left at 10, values[0] is column 10.
      surface.ReadRow(r.left, y, w, values.data());
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t rgb = surface.ToRgb(values[x]);
        row[x * 3] = RedOf(rgb);
        row[x * 3 + 1] = GreenOf(rgb);
        row[x * 3 + 2] = BlueOf(rgb);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose stands first so that it runs even when ok is already false; its own failure also counts
  // as a failed write.
  ok = std::fclose(file.f) == 0 && ok;
  file.f = nullptr;
  if (!ok) std::remove(host_path.c_str());
  return ok;
}

std::unique_ptr<Surface> ReadPng(const std::string& host_path) {
  File file;
  file.f = std::fopen(host_path.c_str(), "rb");
  if (!file.f) return nullptr;
  png_byte signature[8];
  if (std::fread(signature, 1, 8, file.f) != 8 || png_sig_cmp(signature, 0, 8) != 0) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return nullptr;
  }
  // Everything that owns memory lives outside the setjmp scope, so an error jump leaks
  // nothing.
  std::unique_ptr<Surface> surface;
  std::vector<png_byte> image;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file.f);
    // The signature check has already consumed these 8 bytes, so libpng must not expect them
    // again.
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    // These settings bring palette, grey, 16-bit and transparent images to 8-bit RGB. Transparency
    // that expanding turns into an alpha channel is stripped again below.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    // Makes the row size reported below reflect the conversions.
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The buffer assumes three bytes a pixel, 300 for a row of 100; any other layout is refused
    // before memory is reserved.
    if (w && h && w <= kMaxSide && h <= kMaxSide && png_get_rowbytes(png, info) == w * 3) {
      surface = Surface::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32);
      if (surface) {
        // Interlaced images need every row at once.
        image.resize(static_cast<size_t>(w) * 3 * h);
        rows.resize(h);
        // The row pointers aim into image, so it must not be resized after this.
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.data() + static_cast<size_t>(y) * w * 3;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        for (png_uint_32 y = 0; y < h; ++y)
          for (png_uint_32 x = 0; x < w; ++x) {
            const png_byte* p = rows[y] + x * 3;
            surface->Put(static_cast<int32_t>(x), static_cast<int32_t>(y), RgbOf(p[0], p[1], p[2]));
          }
      }
    }
  } else {
    // An error partway through must not hand back a partly filled surface.
    surface.reset();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return surface;
}

}  // namespace vell::gdi
