/*
 * Checks ImportColourIcon on 16 by 16 icons built by the local Icon function. One test follows
 * chosen pixels through colour table and mask to their final colours; the other damages single
 * header or table bytes and expects kImageBadData each time.
 */
#include <gtest/gtest.h>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

// Pixel i holds i % 3, so the three table entries are all in use, and only pixel 5 is masked out.
// The values argument sets the number each table entry claims for itself.
Bytes Icon(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> pixels(16 * 16), mask(16 * 16, 1);
  for (int i = 0; i < 256; ++i) pixels[size_t(i)] = uint8_t(i % 3);
  mask[5] = 0;
  return imgfix::Cicn(16, 16, 4, values, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, pixels, mask);
}

TEST(ColourIcon, PixelsColoursAndMask) {
  const Bytes icon = Icon({0, 1, 2});
  CDIBitmap bm;
  ASSERT_EQ(ImportColourIcon(icon.data(), icon.size(), &bm), 0);
  const auto img = imgtest::Colours(bm);
  // Three colours from the table and a fourth, index 3, added for masked pixels.
  EXPECT_EQ(bm.colour_count, 4);
  EXPECT_EQ(bm.transparent_index, 3);
  EXPECT_EQ((Bytes{img.rgb[0], img.rgb[1], img.rgb[2]}), (Bytes{255, 0, 0}));
  // Pixel 4 holds 4 % 3 = 1, the green entry.
  EXPECT_EQ((Bytes{img.rgb[4 * 3], img.rgb[4 * 3 + 1]}), (Bytes{0, 255}));
  EXPECT_EQ((Bytes{img.rgb[15], img.rgb[16], img.rgb[17]}), (Bytes{190, 191, 192}));  // masked pixel 5
}

TEST(ColourIcon, EntriesOutsideThePaletteAndShortDataAreRefused) {
  Bytes big_value = Icon({0, 1, 300});
  Bytes short_data = Icon({0, 1, 2});
  short_data.resize(short_data.size() - 1);
  Bytes zero_width = Icon({0, 1, 2});
  // The edges are stored high byte first, so these are the low bytes of left and right. With both
  // zero, right minus left is zero.
  zero_width[9] = 0;
  zero_width[13] = 0;  // left 0, right 0
  Bytes huge_table = Icon({0, 1, 2});
  // The colour table follows the 82-byte header and two one-bit planes of 2 bytes by 16 rows, so
  // it starts at 146.
  const size_t table = 82 + 2 * 2 * 16;
  huge_table[table + 6] = 0x01;  // 257 + entries
  Bytes odd_depth = Icon({0, 1, 2});
  odd_depth[33] = 16;
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {{"value 300", big_value},       {"pixel rows past the end", short_data},
               {"zero width", zero_width},     {"table of 257+ entries", huge_table},
               {"16-bit pixels", odd_depth},   {"header only", Bytes(40, 0)}};
  for (const Case& c : cases) {
    CDIBitmap bm;
    EXPECT_EQ(ImportColourIcon(c.data.data(), c.data.size(), &bm), kImageBadData) << c.what;
  }
}

}  // namespace
