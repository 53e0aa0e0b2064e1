/*
 * Exercises CDIBitmap directly: row layout, the pixel reader, palette compaction, reduction to 256
 * colours, built-in palettes, resizing and drawing through GDI. Most tests fill a tiny bitmap with
 * values that tell every position apart, call one operation and check chosen pixels or entries.
 * Indexed bitmaps hold one byte per pixel, 32-bit ones four bytes in blue, green, red order, while
 * the palette is stored red first. The last test covers the codes that ImportBitmap and
 * ExportBitmap refuse.
 */
#include "client/graphics/dibitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

namespace {

TEST(DIBitmap, RowBytesAndRowAccess) {
  struct Case {
    int32_t width;
    uint32_t format;
    uint32_t row_bytes;
  } cases[] = {{1, kDIBIndexed, 4}, {1, kDIBRGB32, 4}, {5, kDIBIndexed, 8}, {5, kDIBRGB32, 20}};
  // Rows are rounded up to four bytes: five indexed pixels take 8 bytes, while five 32-bit pixels
  // take 20 and need no padding.
  for (const Case& c : cases) {
    CDIBitmap bm;
    ASSERT_EQ(bm.Create(c.width, 3, c.format), 1);
    EXPECT_EQ(bm.GetRowBytes(), c.row_bytes) << c.width;
    EXPECT_EQ(bm.data_size, c.row_bytes * 3);
    // A row outside the image gives null, not an address beyond the pixels.
    EXPECT_EQ(bm.GetRow(-1), nullptr);
    EXPECT_EQ(bm.GetRow(3), nullptr);
    EXPECT_EQ(bm.GetRow(2), bm.pixels + 2 * c.row_bytes);
  }
  CDIBitmap bad;
  EXPECT_EQ(bad.Create(0, 5, kDIBIndexed), 0);
  EXPECT_EQ(bad.Create(5, -1, kDIBIndexed), 0);
  EXPECT_EQ(bad.Create(5, 5, 2), 0);
  // One pixel past the largest side is refused even though the other side is only 1.
  EXPECT_EQ(bad.Create(kMaxImageSide + 1, 1, kDIBIndexed), 0);
}

TEST(DIBitmap, ReaderRewindsAfterLastPixel) {
  CDIBitmap bm(2, 2);
  for (int i = 0; i < 4; ++i) bm.GetRow(i / 2)[i % 2] = uint8_t(10 + i);
  uint8_t p = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(bm.ReadNextPixel(&p), 1);
    EXPECT_EQ(p, 10 + i);
  }
  // The end is reported once, and that same call rewinds, so the next read starts again at the
  // first pixel.
  EXPECT_EQ(bm.ReadNextPixel(&p), 0);
  ASSERT_EQ(bm.ReadNextPixel(&p), 1);
  EXPECT_EQ(p, 10);
}

TEST(DIBitmap, CompactionFollowsTheTransparentColour) {
  CDIBitmap bm(3, 1);
  bm.SetPaletteEntry(0, 1, 2, 3);
  bm.SetPaletteEntry(7, 7, 7, 7);
  uint8_t* row = bm.GetRow(0);
  row[0] = 7;
  row[1] = 0;
  row[2] = 7;
  bm.transparent_index = 0;
  // Only entries 7 and 0 are used. They become 0 and 1, and pixels, palette and transparent index
  // must all be renumbered together.
  EXPECT_EQ(bm.CompactPalette(), 2);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 1);
  EXPECT_EQ(bm.transparent_index, 1);
  EXPECT_EQ(bm.palette[1][0], 1);

  // Unused transparent colour: none; one colour: count 1, all pixels 0.
  CDIBitmap one(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) one.GetRow(y)[x] = 9;
  one.transparent_index = 0;
  EXPECT_EQ(one.CompactPalette(), 1);
  // Every pixel is 9, so transparent entry 0 is dropped with the unused colours and the index
  // becomes -1.
  EXPECT_EQ(one.transparent_index, -1);
  EXPECT_EQ(one.GetRow(1)[3], 0);
}

TEST(DIBitmap, QuantiserKeepsFewColoursAndCapsMany) {
  CDIBitmap few;
  ASSERT_EQ(few.Create(16, 16, kDIBRGB32), 1);
  std::set<uint32_t> wanted;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = few.GetRow(y) + 4 * x;
      // Blue follows x and green follows y, so all 256 pixels differ. They fill the palette
      // exactly, and no colour may be merged.
      p[0] = uint8_t(x * 16);
      p[1] = uint8_t(y * 16);
      p[2] = uint8_t((x * 7 + y) & 0xFF);
      wanted.insert(uint32_t(p[2]) << 16 | p[1] << 8 | p[0]);
    }
  ASSERT_EQ(few.QuantiseTo8Bit(), 1);
  EXPECT_EQ(few.pixel_format, kDIBIndexed);
  EXPECT_EQ(size_t(few.colour_count), wanted.size());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t i = few.GetRow(y)[x];
      // The palette is red first, so entry byte 2 is the blue that was written to pixel byte 0.
      EXPECT_EQ(few.palette[i][2], uint8_t(x * 16));
      EXPECT_EQ(few.palette[i][1], uint8_t(y * 16));
    }

  CDIBitmap many;
  ASSERT_EQ(many.Create(64, 64, kDIBRGB32), 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = many.GetRow(y) + 4 * x;
      // 4096 different colours, which cannot all fit. The lower bound below catches a reduction
      // that throws nearly everything together.
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 4);
      p[2] = uint8_t(x ^ y);
    }
  ASSERT_EQ(many.QuantiseTo8Bit(), 1);
  EXPECT_LE(many.colour_count, 256);
  EXPECT_GT(many.colour_count, 16);
  CDIBitmap indexed(2, 2);
  // A bitmap that is already indexed is refused.
  EXPECT_EQ(indexed.QuantiseTo8Bit(), 0);
}

TEST(DIBitmap, PalettesAndCube) {
  CDIBitmap bm;
  bm.SetColourCubePalette();
  EXPECT_EQ(bm.colour_count, 217);
  // The cube is six levels a side, indexed 36 * red + 6 * green + blue. Full red is 5 * 36 = 180
  // and white is 215; entry 216 is an extra grey.
  EXPECT_EQ(bm.palette[180][0], 255);
  EXPECT_EQ(bm.palette[180][1], 0);
  EXPECT_EQ(bm.palette[216][2], 192);
  // The argument is in COLORREF order, with red in the low byte.
  EXPECT_EQ(NearestCubeIndex(0x0000FF), 180);  // pure red
  EXPECT_EQ(NearestCubeIndex(0xFFFFFF), 215);
  bm.SetGreyRampPalette(2);
  EXPECT_EQ(bm.colour_count, 4);
  // Two bits give four greys, 255 / 3 = 85 apart.
  EXPECT_EQ(bm.palette[1][0], 85);
  EXPECT_EQ(bm.palette[3][0], 255);
}

TEST(DIBitmap, ResizeLetterboxes) {
  CDIBitmap bm(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) bm.GetRow(y)[x] = uint8_t(1 + y * 4 + x);
  // Keeping the shape, 4 by 2 grows to 8 by 4. The four spare rows are split in two, so the
  // picture fills rows 2 to 5. Pixels start at 1 so that 0 can only be the band.
  ASSERT_EQ(bm.Resize(8, 8, true), 1);
  EXPECT_EQ(bm.width, 8);
  EXPECT_EQ(bm.height, 8);
  EXPECT_EQ(bm.GetRow(0)[0], 0);  // band above
  EXPECT_EQ(bm.GetRow(2)[0], 1);  // drawn height 4 from row 2
  // Row 5, column 7 comes from the last source pixel, 1 + 4 + 3 = 8.
  EXPECT_EQ(bm.GetRow(5)[7], 8);
  EXPECT_EQ(bm.GetRow(6)[0], 0);  // band below
  ASSERT_EQ(bm.Resize(2, 2, false), 1);
  // This shrinks the letterboxed result, not the first picture, so the corner comes from the band.
  EXPECT_EQ(bm.GetRow(0)[0], 0);
}

TEST(DIBitmap, DrawsAndCapturesThroughGDI) {
  CDIBitmap bm(3, 2);
  bm.colour_count = 0;
  bm.SetPaletteEntry(0, 255, 0, 0);
  bm.SetPaletteEntry(1, 0, 0, 255);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bm.GetRow(y)[x] = uint8_t((x + y) & 1);
  imgtest::Canvas c(8, 8, 0x123456);
  ASSERT_EQ(bm.DrawToDC(c.dc, 2, 3), 1);
  // Drawn at (2,3), the three columns cover 2 to 4 and column 5 keeps the background. Row 1 starts
  // with blue, which shows the image is not upside down.
  EXPECT_EQ(c.At(2, 3), 0xFF0000u);
  EXPECT_EQ(c.At(3, 3), 0x0000FFu);
  EXPECT_EQ(c.At(2, 4), 0x0000FFu);
  EXPECT_EQ(c.At(5, 3), 0x123456u);

  CDIBitmap rgb;
  ASSERT_EQ(rgb.Create(2, 1, kDIBRGB32), 1);
  const uint8_t px[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::memcpy(rgb.GetRow(0), px, 8);
  ASSERT_EQ(rgb.DrawToDC(c.dc, 0, 0), 1);
  // The second pixel is stored 40, 50, 60 as blue, green, red, which reads as 0x3C3228 with red on
  // top.
  EXPECT_EQ(c.At(1, 0), 0x3C3228u);
}

TEST(ImageConvert, UnknownCodes) {
  KLUniqueHandle h(imgtest::ToHandle({1, 2, 3}));
  CDIBitmap bm;
  for (int32_t code : {0, 1, 2, 6, 9}) EXPECT_EQ(ImportBitmap(h.get(), code, &bm), kImageUnknownImport) << code;
  CDIBitmap small(2, 2);
  // Starts with a value that is not zero, to show that a failed export clears it.
  KLHandle out = 123;
  EXPECT_EQ(ExportBitmap(&small, &out, 4), kImageUnknownExport);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(ImportBitmap(0, kImportBMP, &bm), kImageNoMemory);
}

}  // namespace
