/*
 * Tests ImportPNG and ExportPNG against libpng itself. Images the exporter does not produce are
 * written through libpng's simplified or low-level API and then imported, while exported ones are
 * checked in their header bytes, decoded by the test helper and imported again. The last test
 * feeds the importer truncated and altered data and expects the library error code.
 */
#include <gtest/gtest.h>

#include <png.h>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;

namespace {

// Writes a PNG with libpng's own API for colour types our exporter never writes.
Bytes WritePng(int w, int h, int colour_type, int depth, const std::vector<uint8_t>& raw) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = (colour_type == PNG_COLOR_TYPE_GRAY ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB) |
                 (depth == 16 ? PNG_FORMAT_FLAG_LINEAR : 0);
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size needed. The second call writes the data and
  // sets size to the bytes used, to which the vector is then cut.
  png_image_write_to_memory(&image, nullptr, &size, 0, raw.data(), 0, nullptr);
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, raw.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(PNG, ImportsTrueColourGreyAndSixteenBit) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 12; ++i) rgb.insert(rgb.end(), {uint8_t(i * 20), uint8_t(255 - i), uint8_t(i)});
  Bytes png = imgtest::EncodePngRgb(4, 3, rgb);
  CDIBitmap bm;
  ASSERT_EQ(ImportPNG(png.data(), png.size(), &bm), 0);
  EXPECT_EQ(bm.pixel_format, kDIBRGB32);
  EXPECT_EQ(imgtest::Colours(bm).rgb, rgb);

  const std::vector<uint8_t> grey = {0, 50, 100, 255};
  png = WritePng(2, 2, PNG_COLOR_TYPE_GRAY, 8, grey);
  ASSERT_EQ(ImportPNG(png.data(), png.size(), &bm), 0);
  // Grey arrives as an indexed image in which the index equals the grey level, so the second pixel
  // reads 50.
  EXPECT_EQ(bm.pixel_format, kDIBIndexed);
  EXPECT_EQ(bm.colour_count, 256);
  EXPECT_EQ(bm.GetRow(0)[1], 50);

  std::vector<uint8_t> wide;  // 16-bit samples, host order as the simplified API takes them
  for (uint16_t v : {0x0000, 0xFFFF, 0x8080, 0x1234}) {
    for (int k = 0; k < 3; ++k) {
      wide.push_back(uint8_t(v));
      wide.push_back(uint8_t(v >> 8));
    }
  }
  png = WritePng(2, 2, PNG_COLOR_TYPE_RGB, 16, wide);
  ASSERT_EQ(ImportPNG(png.data(), png.size(), &bm), 0);
  EXPECT_EQ(bm.pixel_format, kDIBRGB32);
  // Bytes 4 to 7 are the second pixel, 0xFFFF in each channel, which must scale down to 255.
  EXPECT_EQ(bm.GetRow(0)[4 + 2], 255);
}

TEST(PNG, ExportDepthFollowsTheColourCountAndRoundTrips) {
  // Pairs of colour count and expected bit depth, set at the limits: 16 colours still fit 4 bits,
  // 17 need 8.
  const int want[][2] = {{2, 1}, {3, 2}, {16, 4}, {17, 8}};
  for (const auto& w : want) {
    CDIBitmap bm(9, 3);
    // The depth must follow the entries set below, not the count a new bitmap starts with.
    bm.colour_count = 0;
    for (int i = 0; i < w[0]; ++i) bm.SetPaletteEntry(i, uint8_t(i * 10), uint8_t(i), uint8_t(200 - i));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) bm.GetRow(y)[x] = uint8_t((x + y) % w[0]);
    KLUniqueHandle h(ExportPNG(&bm));
    ASSERT_TRUE(h);
    const Bytes png = imgtest::FromHandle(h.get());
    // The 8-byte signature, chunk length, chunk type, width and height come first, which puts the
    // depth at byte 24 and the colour type (3, palette) at 25.
    EXPECT_EQ(png[24], w[1]) << w[0];  // IHDR bit depth
    EXPECT_EQ(png[25], 3);
    EXPECT_EQ(imgtest::DecodePng(png).rgb, imgtest::Colours(bm).rgb);
    CDIBitmap back;
    ASSERT_EQ(ImportPNG(png.data(), png.size(), &back), 0);
    EXPECT_EQ(imgtest::Colours(back).rgb, imgtest::Colours(bm).rgb);
  }
}

struct MemoryOut {
  Bytes bytes;
};
// libpng hands over the output in pieces, so each call appends to the MemoryOut registered with
// png_set_write_fn.
void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<MemoryOut*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + n);
}
// Passing null instead would make libpng fall back on its stdio flush, which takes the io pointer
// for a FILE.
void NoFlush(png_structp) {}

// A 4x2 palette image of 3 colours with a background chunk (libpng's low-level writer).
Bytes PalettePngWithBackground() {
  MemoryOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The empty result tells the caller that writing
  // failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, NoFlush);
  png_set_IHDR(png, info, 4, 2, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[3] = {{10, 20, 30}, {200, 0, 0}, {0, 0, 250}};
  png_set_PLTE(png, info, colours, 3);
  png_color_16 background{};
  // In a palette image the background is given by index, here the blue entry. It must be set
  // before png_write_info writes the header chunks.
  background.index = 2;
  png_set_bKGD(png, info, &background);
  png_write_info(png, info);
  png_byte rows[2][4] = {{0, 1, 2, 1}, {2, 2, 0, 0}};
  png_bytep pointers[2] = {rows[0], rows[1]};
  png_write_image(png, pointers);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

TEST(PNG, PaletteImageWithABackgroundChunkStaysIndexed) {
  const Bytes png = PalettePngWithBackground();
  ASSERT_FALSE(png.empty());
  CDIBitmap bm;
  ASSERT_EQ(ImportPNG(png.data(), png.size(), &bm), 0);
  EXPECT_EQ(bm.pixel_format, kDIBIndexed);
  EXPECT_EQ(bm.colour_count, 3);
  EXPECT_EQ(bm.GetRow(0)[1], 1);
  EXPECT_EQ(bm.GetRow(1)[0], 2);
}

TEST(PNG, DamagedDataGivesTheLibraryError) {
  CDIBitmap bm(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) bm.GetRow(y)[x] = uint8_t(x * y);
  bm.colour_count = 256;
  KLUniqueHandle h(ExportPNG(&bm));
  const Bytes png = imgtest::FromHandle(h.get());
  // The cuts leave nothing, the signature alone, part of IHDR, half the file, and all but the
  // 12-byte IEND chunk and one byte before it.
  for (size_t cut : {size_t(0), size_t(8), size_t(30), png.size() / 2, png.size() - 13}) {
    CDIBitmap out;
    EXPECT_EQ(ImportPNG(png.data(), cut, &out), kImagePNGLibraryError) << cut;
  }
  Bytes corrupt = png;
  // IHDR ends at byte 33, so byte 40 is the last letter of the next chunk's type.
  corrupt[40] ^= 0xFF;
  CDIBitmap out;
  EXPECT_EQ(ImportPNG(corrupt.data(), corrupt.size(), &out), kImagePNGLibraryError);
}

}  // namespace
