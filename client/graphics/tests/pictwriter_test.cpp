/*
 * Tests how HBITMAPToPict turns palette bitmaps into PICT data. Small DIB sections drawn from a
 * per-pixel function are converted to bytes, which are then either checked at fixed offsets or
 * read back through ImportPICT and compared by colour. The tests own the bitmaps and delete them,
 * while the picture handle lives only until its bytes are copied out.
 */
#include "client/graphics/pictwriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;

namespace {

// BITMAPINFO declares room for a single colour; this has room for the 256 of an 8-bit image.
struct DibInfo256 {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// A top-down DIB section of the given depth whose colour i is (i, 255 - i, i * 3).
HBITMAP MakeDib(int width, int height, int bits, const std::function<int(int, int)>& pixel) {
  auto info = std::make_unique<DibInfo256>();
  std::memset(info.get(), 0, sizeof *info);
  info->header.biSize = sizeof(BITMAPINFOHEADER);
  info->header.biWidth = width;
  info->header.biHeight = -height;
  info->header.biPlanes = 1;
  info->header.biBitCount = WORD(bits);
  for (int i = 0; i < (1 << bits); ++i) info->colours[i] = RGBQUAD{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i), 0};
  void* bits_out = nullptr;
  HBITMAP bm = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.get()), DIB_RGB_COLORS, &bits_out,
                                nullptr, 0);
  if (bm == nullptr) return nullptr;
  // DIB rows are padded to 32 bits: 9 pixels of 8 bits give (72 + 31) / 32 = 3 units, so 12 bytes.
  const int stride = ((width * bits + 31) / 32) * 4;
  auto* p = static_cast<uint8_t*>(bits_out);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = pixel(x, y);
      uint8_t* at = p + y * stride;
      if (bits == 8) at[x] = uint8_t(v);
      if (bits == 4) at[x / 2] = uint8_t(x % 2 ? (at[x / 2] & 0xF0) | v : (at[x / 2] & 0x0F) | v << 4);
      if (bits == 1 && v) at[x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return bm;
}

Bytes Picture(HBITMAP bm) {
  KLUniqueHandle h(HBITMAPToPict(bm, nullptr));
  return imgtest::FromHandle(h.get());
}

TEST(PictWriter, LayoutByDepth) {
  HBITMAP mono = MakeDib(20, 3, 1, [](int x, int) { return x & 1; });
  Bytes p = Picture(mono);
  ASSERT_GT(p.size(), 130u);
  EXPECT_EQ(p[52] << 8 | p[53], 0x0090);
  // The top bit of the row-bytes word is a flag and is masked off. 20 one-bit pixels need 3 bytes,
  // stored as 4.
  EXPECT_EQ((p[54] << 8 | p[55]) & 0x7FFF, 4);
  EXPECT_EQ(p.size() % 2, 0u);
  EXPECT_EQ(p[p.size() - 2] << 8 | p[p.size() - 1], 0x00FF);
  EXPECT_EQ(size_t(p[0] << 8 | p[1]), p.size() & 0xFFFF);
  DeleteObject(mono);

  HBITMAP four = MakeDib(20, 3, 4, [](int x, int) { return x % 16; });
  p = Picture(four);
  EXPECT_EQ(p[52] << 8 | p[53], 0x0098);
  EXPECT_EQ((p[54] << 8 | p[55]) & 0x7FFF, 12);
  DeleteObject(four);

  HBITMAP two_colours = MakeDib(9, 2, 8, [](int x, int) { return x < 4 ? 3 : 200; });
  p = Picture(two_colours);
  // The word holds the entry count less one. Entries are 8 bytes each, so entry 0 starts at 108
  // and entry 1 at 116.
  EXPECT_EQ(p[106] << 8 | p[107], 1);  // two entries
  EXPECT_EQ(p[108 + 3], 0);            // entry 0 is old index 200: red high byte 200
  EXPECT_EQ(p[108 + 2], 200);
  EXPECT_EQ(p[116 + 2], 3);  // entry 1 is old index 3
  DeleteObject(two_colours);
}

TEST(PictWriter, WrittenPicturesReadBackToTheSamePixels) {
  // Rows of 300 bytes pass the 250-byte limit above which packed PICT rows carry a two-byte count.
  struct Case {
    int width, height, bits;
    std::function<int(int, int)> pixel;
  } cases[] = {
      {20, 7, 1, [](int x, int y) { return (x + y) % 3 == 0; }},
      {33, 5, 4, [](int x, int y) { return (x * y) % 16; }},
      {300, 4, 8, [](int x, int y) { return x < 150 ? 7 : (x + y) % 251; }},
  };
  for (const Case& c : cases) {
    HBITMAP bm = MakeDib(c.width, c.height, c.bits, c.pixel);
    ASSERT_NE(bm, nullptr);
    const Bytes p = Picture(bm);
    CDIBitmap back;
    ASSERT_EQ(ImportPICT(p.data(), p.size(), &back), 0) << c.bits;
    ASSERT_EQ(back.width, c.width);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int v = c.pixel(x, y);
        const uint8_t i = back.GetRow(y)[x];
        // The writer may renumber indices, so the colour is compared instead: MakeDib gave entry v
        // a red of v.
        ASSERT_EQ(back.palette[i][0], v) << c.bits << " at " << x << "," << y;
      }
    DeleteObject(bm);
  }
}

}  // namespace
