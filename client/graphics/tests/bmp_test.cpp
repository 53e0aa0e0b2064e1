/*
 * Builds BMP files in memory, runs them through ImportBMP and compares the colours, palette
 * indices or return code with values worked out by hand. Images that should load go through
 * Import, which flattens the bitmap to packed RGB, while damaged ones call ImportBMP directly and
 * must give kImageBadData. The last test treats ImportMonoIcon the same way, with raw image and
 * mask bits as input.
 */
#include <gtest/gtest.h>

#include "client/graphics/bmpformat.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

const std::vector<Rgb> kFour = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// The index moves on by one each row, so row 1 starts 1, 2, 3, 0. With five rows, rows 0 and 4 are
// alike and a vertical flip shows only in rows 1 and 3.
std::vector<Bytes> Rows8(int w, int h) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    Bytes r;
    for (int x = 0; x < w; ++x) r.push_back(uint8_t((x + y) % 4));
    rows.push_back(r);
  }
  return rows;
}

imgtest::RgbImage Import(const Bytes& b, int32_t* rc) {
  CDIBitmap bm;
  *rc = ImportBMP(b.data(), b.size(), &bm);
  // The colours are taken even when the import fails, so callers must check rc before they use the
  // result.
  return imgtest::Colours(bm);
}

TEST(BMP, HeaderAndRowOrderDoNotChangeTheImage) {
  const auto rows = Rows8(7, 5);
  int32_t rc = 0;
  const auto base = Import(imgfix::Bmp(7, 5, 8, kFour, rows), &rc);
  ASSERT_EQ(rc, 0);
  for (bool file_header : {true, false})
    for (bool top_down : {true, false}) {
      const auto other = Import(imgfix::Bmp(7, 5, 8, kFour, rows, file_header, top_down), &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(other.rgb, base.rgb) << file_header << top_down;
    }
  EXPECT_EQ(base.rgb[0 * 3], 0);
  EXPECT_EQ(base.rgb[1 * 3], 255);  // (1,0) is index 1, red
}

TEST(BMP, DepthsUnpack) {
  int32_t rc = 0;
  // One bit, width 10: all ten pixels of every row.
  const auto mono = Import(imgfix::Bmp(10, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {{0xAA, 0xC0}, {0x55, 0x40}}), &rc);
  ASSERT_EQ(rc, 0);
  // 0xAA gives pixels 0 to 7 from the high bit down. The top two bits of 0xC0 give pixels 8 and 9.
  const int expect_row0[10] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 1};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(mono.indices[size_t(x)], expect_row0[x]) << x;
  // Indices are packed without row padding, so 19 is row 1, pixel 9: the second bit of 0x40.
  EXPECT_EQ(mono.indices[19], 1);
  // 24 bits, width 3: rows of 9 bytes, stride 12.
  const auto rgb = Import(imgfix::Bmp(3, 2, 24, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}), &rc);
  ASSERT_EQ(rc, 0);
  // Each pixel is stored blue, green, red, so 1, 2, 3 comes out as 3, 2, 1.
  EXPECT_EQ(rgb.rgb, (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
  // 16 bits: 5-5-5 by default, 5-6-5 with masks.
  const Bytes px = {0x00, 0x7C, 0xE0, 0x03};  // 555 red, 555 green
  const auto c555 = Import(imgfix::Bmp(2, 1, 16, {}, {px}), &rc);
  ASSERT_EQ(rc, 0);
  // Red is 31 in 0x7C00, and 31 << 3 is 248: the low bits stay zero instead of stretching to 255.
  EXPECT_EQ(c555.rgb, (Bytes{248, 0, 0, 0, 248, 0}));
  const Bytes px565 = {0x00, 0xF8, 0xE0, 0x07};
  const auto c565 = Import(imgfix::Bmp(2, 1, 16, {}, {px565}, true, false, 3, {0xF800, 0x07E0, 0x001F}), &rc);
  ASSERT_EQ(rc, 0);
  // Green has six bits here, so its largest value is 63 << 2, or 252.
  EXPECT_EQ(c565.rgb, (Bytes{248, 0, 0, 0, 252, 0}));
}

TEST(BMP, BadDataIsRefused) {
  const Bytes good = imgfix::Bmp(4, 4, 8, kFour, Rows8(4, 4));
  Bytes two_bit = imgfix::Bmp(4, 4, 2, kFour, Rows8(1, 4));
  // Even cut down to 256 entries the table would need 1024 bytes, far more than this small block
  // holds.
  Bytes huge_table = imgfix::Bmp(4, 4, 8, kFour, Rows8(4, 4), false, false, 0, {}, 0xFFFFFFF0u);
  Bytes zero_width = good;
  // The width is four bytes, low byte first, at 18: 14 bytes of file header, then 4 into the info
  // header. Byte 21 therefore carries its sign.
  zero_width[18] = zero_width[19] = zero_width[20] = zero_width[21] = 0;
  Bytes negative_width = good;
  negative_width[21] = 0x80;
  Bytes short_rows = good;
  // Rows of four 8-bit pixels need no padding, so the byte cut off is a pixel.
  short_rows.resize(good.size() - 1);
  Bytes unknown_header = good;
  unknown_header[14] = 108;
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"under 54 bytes", Bytes(good.begin(), good.begin() + 53)},
      {"two bits per pixel", two_bit},
      {"colours used past the data", huge_table},
      {"zero width", zero_width},
      {"negative width", negative_width},
      {"rows past the end", short_rows},
      {"unknown header size", unknown_header},
  };
  for (const Case& c : cases) {
    CDIBitmap bm;
    EXPECT_EQ(ImportBMP(c.data.data(), c.data.size(), &bm), kImageBadData) << c.what;
  }
}

TEST(BMP, ColoursUsedIsCappedByDepth) {
  // Claims 200 colours for a 1-bit image and carries only two entries in place of the
  // claimed table: the count is capped at 2, so the bits offset stays right.
  const Bytes b = imgfix::Bmp(8, 4, 1, {{0, 0, 0}, {255, 255, 255}}, {{0xF0}, {0}, {0}, {0}}, false, false, 0, {}, 200);
  BMPInfo info;
  ASSERT_EQ(ParseBMPHeader(&info, b.data(), b.size()), 0);
  EXPECT_EQ(info.colour_count, 2u);
  // A 40-byte header and two 4-byte entries. With the claimed 200 entries the bits would start at
  // 840.
  EXPECT_EQ(info.bits, 40u + 8u);
  int32_t rc = 0;
  const auto img = Import(b, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(img.indices[0], 1);
  EXPECT_EQ(img.indices[7], 0);
}

TEST(MonoIcon, ImageAndMask) {
  Bytes icon(66, 0);
  icon[0] = 0xC0;   // row 0: pixels 0,1 black in the image
  icon[32] = 0x80;  // mask keeps pixel 0 only
  CDIBitmap bm;
  ASSERT_EQ(ImportMonoIcon(icon.data(), icon.size(), &bm), 0);
  // Pixel 0 is black and kept, so it has index 1. Pixel 1 is black too but masked out, so it falls
  // to index 0, the transparent one.
  EXPECT_EQ(bm.GetRow(0)[0], 1);
  EXPECT_EQ(bm.GetRow(0)[1], 0);
  EXPECT_EQ(bm.transparent_index, 0);
  EXPECT_EQ(bm.palette[0][0], 192);
  // One byte short of the two 32-byte planes, image and mask.
  EXPECT_EQ(ImportMonoIcon(icon.data(), 63, &bm), kImageBadData);
}

}  // namespace
