/*
 * Fills COffscreenBitmap from small DIBs built in memory, then draws it, tiles it or exports it as
 * a DIB, a CDIBitmap or a picture; metafile sizing is checked as well. Gradient pixels carry their
 * own coordinates, red for x and green for y, so one canvas pixel shows which source pixel landed
 * there. Tests that install draw hooks set them back to null at the end, so that later tests run
 * without them.
 */
#include "client/graphics/offscreen.h"

#include <gtest/gtest.h>

#include "client/graphics/bmpformat.h"
#include "client/graphics/drawhooks.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;

namespace {

using imgtest::Canvas;

int g_erased = 0;
// Paints with a blue of 0xEE, which neither the canvas fill nor the gradient contains, so an
// erased pixel can't be mistaken for an untouched or copied one.
void CountErase(HDC dc, const RECT& r) {
  ++g_erased;
  HBRUSH b = CreateSolidBrush(RGB(0, 0, 0xEE));
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// An offscreen bitmap filled from a 24-bit DIB whose pixel (x, y) is (x, y, 7).
void LoadGradient(COffscreenBitmap* off, int w, int h) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    Bytes r;
    // 24-bit DIB pixels are stored blue, green, red. Coordinates are cut to a byte, so they stay
    // distinct only up to a size of 256.
    for (int x = 0; x < w; ++x) r.insert(r.end(), {7, uint8_t(y), uint8_t(x)});
    rows.push_back(r);
  }
  KLUniqueHandle dib(imgtest::ToHandle(imgfix::Bmp(w, h, 24, {}, rows)));
  ASSERT_EQ(off->LoadFromDIB(dib.get()), 0);
}

TEST(Offscreen, DrawCopiesTheFrameAndErasesFourBands) {
  ImageDrawHooks hooks;
  hooks.erase_rect = CountErase;
  SetImageDrawHooks(&hooks);
  COffscreenBitmap off;
  LoadGradient(&off, 100, 100);
  Canvas c(300, 300, 0x112233);
  g_erased = 0;
  // The frame sits in the middle of the 300 by 300 area, leaving one band on each side and so four
  // erase calls.
  const RECT frame{100, 100, 200, 200};
  off.Draw(c.dc, RECT{0, 0, 300, 300}, true, &frame);
  EXPECT_EQ(g_erased, 4);
  EXPECT_EQ(c.At(100, 100), 0x000007u);
  // Canvas (150, 120) less the frame's corner (100, 100) is source pixel (50, 20).
  EXPECT_EQ(c.At(150, 120), uint32_t(50) << 16 | 20 << 8 | 7);
  EXPECT_EQ(c.At(50, 50), 0x0000EEu);
  EXPECT_EQ(c.At(250, 150), 0x0000EEu);
  SetImageDrawHooks(nullptr);
}

TEST(Offscreen, TileStartsLeftOfTheRectangle) {
  COffscreenBitmap off;
  LoadGradient(&off, 10, 10);
  Canvas c(40, 40, 0x112233);
  off.TileRect(c.dc, RECT{0, 0, 40, 40}, RECT{5, 5, 15, 15});
  EXPECT_EQ(c.At(0, 0), uint32_t(5) << 16 | 5 << 8 | 7);  // from the tile starting at -5
  EXPECT_EQ(c.At(5, 5), 0x000007u);
  // Tiles start at 5, 15, 25 and 35, so canvas 39 shows source pixel 39 - 35 = 4 in both
  // directions.
  EXPECT_EQ(c.At(39, 39), uint32_t(4) << 16 | 4 << 8 | 7);
}

TEST(Offscreen, DIBPictureAndBitmapOut) {
  COffscreenBitmap off;
  LoadGradient(&off, 3, 2);
  KLHandle dib = 0;
  ASSERT_EQ(off.GetDIBData(&dib), 0);
  // The exported handle belongs to the caller; this disposes of it even when a later assertion
  // leaves the test.
  KLUniqueHandle owned(dib);
  const Bytes data = imgtest::FromHandle(dib);
  BMPInfo info;
  ASSERT_EQ(ParseBMPHeader(&info, data.data(), data.size()), 0);
  EXPECT_EQ(info.width, 3);
  // The export may use another depth. At 24 bits, 3 pixels take 9 bytes, rounded up to a multiple
  // of 4: 12.
  if (info.bits_per_pixel == 24) {
    EXPECT_EQ(info.stride, 12);
  }
  CDIBitmap from_dib;
  ASSERT_EQ(ImportBMP(data.data(), data.size(), &from_dib), 0);
  // Pixel (1, 1) is number 1 * 3 + 1 = 4, with three bytes per pixel.
  EXPECT_EQ(imgtest::Colours(from_dib).rgb[3 * 4], 1);  // (1, 1): red 1

  std::unique_ptr<CDIBitmap> bm(off.ToDIBitmap());
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->width, 3);

  KLHandle pict = 0;
  ASSERT_EQ(off.GetPICTData(&pict), 0);
  KLUniqueHandle owned_pict(pict);
  CDIBitmap back;
  const Bytes pdata = imgtest::FromHandle(pict);
  EXPECT_EQ(ImportPICT(pdata.data(), pdata.size(), &back), 0);
  EXPECT_EQ(back.width, 3);
}

TEST(Offscreen, MetafilesAndSizes) {
  COffscreenBitmap off;
  EXPECT_EQ(off.LoadFromMetafile(MetafilePict{MM_ANISOTROPIC, 2540, 2540, nullptr}), -1);
  EXPECT_EQ(off.bitmap(), nullptr);
  // 96 pixels per inch: 1024 pixels over 270.93 mm.
  const SIZE s = MetafileSize(MetafilePict{MM_ANISOTROPIC, 2540, 2540, nullptr}, 1024, 768, 271, 203);
  // Extents are in hundredths of a millimetre, so 2540 is one inch: 25.4 * 1024 / 271 is about 96.
  EXPECT_NEAR(s.cx, 96, 1);
  EXPECT_NEAR(s.cy, 96, 1);
  // In MM_TEXT the extents are already pixels and pass through unchanged.
  const SIZE plain = MetafileSize(MetafilePict{MM_TEXT, 40, 30, nullptr}, 1024, 768, 271, 203);
  EXPECT_EQ(plain.cx, 40);
  // Negative extents give only a shape, here 2 to 1, so the test checks the ratio and not a size.
  const SIZE ratio = MetafileSize(MetafilePict{MM_ISOTROPIC, -200, -100, nullptr}, 1024, 768, 271, 203);
  EXPECT_NEAR(ratio.cx, 2 * ratio.cy, 1);
  COffscreenPictBitmap pict;
  EXPECT_EQ(pict.LoadPictResource(30000), -1);
  EXPECT_EQ(off.LoadPictResource(1), -1);
}


// The port hook takes no arguments, so the DC it returns has to travel through this global.
HDC g_port = nullptr;
HDC CurrentPort() { return g_port; }

TEST(Offscreen, APictureOfTheBitmapKeepsItsColoursWhateverThePort) {
  // The current port may be a memory DC holding no bitmap of its own (a port made for
  // measuring, or between offscreen draws): a bitmap "compatible" with it would be one bit
  // deep, and every colour would come back black or white.
  g_port = CreateCompatibleDC(nullptr);
  ImageDrawHooks hooks;
  hooks.port_dc = CurrentPort;
  SetImageDrawHooks(&hooks);
  COffscreenBitmap off;
  std::vector<Bytes> rows(4, Bytes{});
  for (Bytes& r : rows)
    for (int x = 0; x < 6; ++x) r.insert(r.end(), {30, 40, 220});  // blue, green, red
  KLUniqueHandle dib(imgtest::ToHandle(imgfix::Bmp(6, 4, 24, {}, rows)));
  ASSERT_EQ(off.LoadFromDIB(dib.get()), 0);
  KLHandle pict = 0;
  ASSERT_EQ(off.GetPICTData(&pict), 0);
  Bytes p;
  {
    KLHandleLock lock(pict);
    ASSERT_TRUE(lock);
    p.assign(lock.bytes(), lock.bytes() + lock.size());
  }
  KLDispose(&pict);
  CDIBitmap back;
  ASSERT_EQ(ImportPICT(p.data(), p.size(), &back), 0);
  const uint8_t i = back.GetRow(2)[3];
  // The limits leave room for rounding to a palette colour, yet black fails the red check and
  // white fails the other two.
  EXPECT_GT(back.palette[i][0], 150) << "red";
  EXPECT_LT(back.palette[i][1], 100);
  EXPECT_LT(back.palette[i][2], 100);
  // The hook goes before the DC it returns is deleted, so nothing can be handed a dead DC.
  SetImageDrawHooks(nullptr);
  DeleteDC(g_port);
  g_port = nullptr;
}

}  // namespace
