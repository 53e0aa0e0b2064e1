/*
 * Draws colour icons onto small canvases of a known background and reads single pixels back, to
 * check placement, scaling, masking and the grey transforms. Icon builds the resource bytes,
 * ToHandle wraps them for the drawing calls, and Canvas supplies the device context. Other tests
 * check that an icon which cannot be converted leaves the canvas alone, and that converting does
 * not alter the icon's bytes.
 */
#include "client/graphics/colouricon.h"

#include <gtest/gtest.h>

#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

using imgtest::Canvas;

// 16x16, 4 bits: left half red, right half blue; pixel (0,0) masked out.
Bytes Icon(uint16_t pixel_size = 4, uint16_t blue_value = 2) {
  std::vector<uint8_t> pixels(256), mask(256, 1);
  // i % 16 is the column, so columns 0 to 7 take entry 1 and the rest entry 2.
  for (int i = 0; i < 256; ++i) pixels[size_t(i)] = i % 16 < 8 ? 1 : 2;
  mask[0] = 0;
  return imgfix::Cicn(16, 16, pixel_size, {0, 1, blue_value}, {{0, 0, 0}, {240, 0, 0}, {0, 0, 240}}, pixels, mask);
}

TEST(ColourIcons, DrawsCentredOrSqueezedWithTheMask) {
  KLUniqueHandle icon(imgtest::ToHandle(Icon()));
  Canvas big(32, 32, 0x102030);
  // The spare 16 pixels are split evenly, so the icon covers 8 to 23 both ways. The checks at 7
  // and 24 lie just outside it.
  ASSERT_NE(PlotColourIcon(RECT{0, 0, 32, 32}, icon.get(), big.dc, 0), 0);
  EXPECT_EQ(big.At(7, 7), 0x102030u);   // outside the centred icon
  EXPECT_EQ(big.At(8, 8), 0x102030u);   // the masked pixel keeps the background
  EXPECT_EQ(big.At(9, 8), 0xF00000u);   // red half
  EXPECT_EQ(big.At(23, 23), 0x0000F0u);  // blue half
  EXPECT_EQ(big.At(24, 24), 0x102030u);

  Canvas small(12, 12, 0x102030);
  // 16 columns go into 12, so column 11 comes from about column 14 of the icon. A cropped icon
  // would still show blue there, but only from column 11.
  ASSERT_NE(PlotColourIcon(RECT{0, 0, 12, 12}, icon.get(), small.dc, 0), 0);
  EXPECT_EQ(small.At(2, 5), 0xF00000u);
  EXPECT_EQ(small.At(11, 11), 0x0000F0u);  // squeezed: the right edge is the icon's

  Canvas grey(16, 16, 0x102030);
  ASSERT_NE(PlotColourIcon(RECT{0, 0, 16, 16}, icon.get(), grey.dc, kIconTransformDisabled), 0);
  // The pixel is pure red, 240, so only the red share counts and the grey is 60.
  const uint8_t g = 240 / 4;  // red / 4 + blue / 8 + green / 2
  EXPECT_EQ(grey.At(1, 1), uint32_t(g) << 16 | g << 8 | g);
  ASSERT_NE(PlotColourIcon(RECT{0, 0, 16, 16}, icon.get(), grey.dc, kIconTransformDisabled | kIconTransformSelected), 0);
  // Selecting darkens the grey to three quarters: 15 + 30 = 45. The canvas is reused, which works
  // because pixel (1,1) is not masked and is painted over.
  const uint8_t dark = g / 4 + g / 2;
  EXPECT_EQ(grey.At(1, 1), uint32_t(dark) << 16 | dark << 8 | dark);
}

TEST(ColourIcons, RefusesWhatCannotBeConverted) {
  Canvas c(16, 16, 0x102030);
  KLUniqueHandle sixteen(imgtest::ToHandle(Icon(16)));
  EXPECT_EQ(PlotColourIcon(RECT{0, 0, 16, 16}, sixteen.get(), c.dc, 0), 0);
  // An entry naming place 16 of a 4-bit (16-entry) table.
  KLUniqueHandle beyond(imgtest::ToHandle(Icon(4, 16)));
  // A 4-bit table has places 0 to 15. The failure must leave no half-made set, so both bitmaps
  // come back null and nothing needs deleting.
  ColourIconBitmaps b = MakeColourIconBitmaps(beyond.get(), c.dc, 0, kIconPartColour | kIconPartMask);
  EXPECT_EQ(b.colour, nullptr);
  EXPECT_EQ(b.mask, nullptr);
  EXPECT_EQ(c.At(0, 0), 0x102030u);
}

TEST(ColourIcons, ConvertingLeavesTheDataAsItWas) {
  const Bytes data = Icon();
  KLUniqueHandle icon(imgtest::ToHandle(data));
  Canvas c(16, 16, 0x102030);
  // The second pass would fail if the first had changed the icon in place or left it unusable.
  for (int i = 0; i < 2; ++i) {
    ColourIconBitmaps b = MakeColourIconBitmaps(icon.get(), c.dc, 0, kIconPartColour | kIconPartMask | kIconPartMono);
    EXPECT_NE(b.colour, nullptr);
    EXPECT_NE(b.mask, nullptr);
    EXPECT_NE(b.mono, nullptr);
    // The caller owns the bitmaps, so each pass frees its own set before the next one.
    DeleteColourIconBitmaps(&b);
    EXPECT_EQ(imgtest::FromHandle(icon.get()), data);
  }
  EXPECT_NE(PlotColourIconMask(RECT{0, 0, 16, 16}, icon.get(), c.dc), 0);
  EXPECT_NE(c.At(5, 5), 0x102030u);
  EXPECT_EQ(IsPowerOfTwo(8), 1);
  EXPECT_EQ(IsPowerOfTwo(12), 0);
  // Zero needs its own check, since the usual n & (n - 1) test alone would accept it.
  EXPECT_EQ(IsPowerOfTwo(0), 0);
}

}  // namespace
