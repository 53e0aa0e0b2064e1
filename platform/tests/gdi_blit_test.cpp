// Blits between surfaces of every depth, monochrome colour rules, and DIB conversion both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/dib.h"
#include "platform/gdi/surface.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

using vell::testing::GdiCanvas;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A BITMAPINFO with room for a full colour table.
struct DibInfo {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

DibInfo MakeInfo(int width, int height, int bits) {
  DibInfo info;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bits);
  info.header.biCompression = BI_RGB;
  return info;
}

TEST(GdiBlit, CopyAndOverlappingScrollWithinOneSurface) {
  GdiCanvas canvas(10, 3);
  for (int x = 0; x < 10; ++x) SetPixel(canvas.dc(), x, 1, RGB(x * 20, 0, 0));
  // Scroll right by 2 inside the same bitmap: the source is read before it is overwritten.
  ASSERT_TRUE(BitBlt(canvas.dc(), 2, 0, 8, 3, canvas.dc(), 0, 0, SRCCOPY));
  for (int x = 2; x < 10; ++x) EXPECT_EQ(canvas.At(x, 1), RGB((x - 2) * 20, 0, 0)) << x;
  ASSERT_TRUE(BitBlt(canvas.dc(), 0, 0, 8, 3, canvas.dc(), 2, 0, SRCCOPY));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(canvas.At(x, 1), RGB(x * 20, 0, 0)) << x;
}

// Plain copies and solid fills move whole rows at once: every pixel of rows of any width
// lands in place, between a bottom-up DIB section and a top-down bitmap, with the source
// partly outside its surface and a clip region cutting the destination.
TEST(GdiBlit, RowCopiesAndFillsKeepEveryPixelInPlace) {
  DibInfo info = MakeInfo(83, 9, 32);  // bottom-up
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(source, dib);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 83; ++x) SetPixel(source, x, y, RGB(x, y * 10, 7));
  GdiCanvas dest(100, 12);
  // From x -3: the three columns outside the source are left alone.
  ASSERT_TRUE(BitBlt(dest.dc(), 5, 1, 86, 9, source, -3, 0, SRCCOPY));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 86; ++x) {
      const COLORREF want = x < 3 ? kWhite : RGB(x - 3, y * 10, 7);
      ASSERT_EQ(dest.At(5 + x, 1 + y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(dest.At(4, 1), kWhite);
  EXPECT_EQ(dest.At(5, 0), kWhite);
  // A solid fill of odd width through a clip region of two parts.
  HRGN clip = CreateRectRgn(0, 0, 37, 12);
  HRGN more = CreateRectRgn(60, 0, 100, 12);
  CombineRgn(clip, clip, more, RGN_OR);
  SelectClipRgn(dest.dc(), clip);
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ oldBrush = SelectObject(dest.dc(), red);
  ASSERT_TRUE(PatBlt(dest.dc(), 1, 2, 97, 3, PATCOPY));
  for (int x = 0; x < 100; ++x) {
    const bool inside = x >= 1 && x < 98 && (x < 37 || x >= 60);
    EXPECT_EQ(dest.At(x, 3) == kRed, inside) << x;
  }
  EXPECT_NE(dest.At(10, 1), kRed);
  EXPECT_NE(dest.At(10, 5), kRed);
  SelectObject(dest.dc(), oldBrush);
  SelectClipRgn(dest.dc(), nullptr);
  DeleteObject(red);
  DeleteObject(more);
  DeleteObject(clip);
  SelectObject(source, old);
  DeleteDC(source);
  DeleteObject(dib);
}

// Plain copies of every row width from one pixel up, at each byte-sized depth: every pixel
// of the rectangle comes from its source pixel and the pixels beside it stay untouched.
TEST(GdiBlit, PlainCopiesOfAnyWidthLandPixelExact) {
  for (int bits : {8, 16, 24, 32}) {
    for (int width : {1, 2, 3, 5, 6, 9, 11, 17, 22, 33, 43, 65, 130, 190}) {
      GdiCanvas source(width, 3, bits), dest(width + 2, 5, bits);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x) SetPixel(source.dc(), x, y, RGB((x * 37) & 255, (x * 11 + y * 80) & 255, 90));
      ASSERT_TRUE(BitBlt(dest.dc(), 1, 1, width, 3, source.dc(), 0, 0, SRCCOPY));
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < width + 2; ++x) {
          const bool inside = x >= 1 && x <= width && y >= 1 && y <= 3;
          ASSERT_EQ(dest.At(x, y), inside ? source.At(x - 1, y - 1) : kWhite)
              << bits << " bits, width " << width << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(GdiBlit, StretchScalesByNearestPixelAndMirrors) {
  GdiCanvas src(2, 1), dest(6, 2);
  SetPixel(src.dc(), 0, 0, kRed);
  SetPixel(src.dc(), 1, 0, kBlue);
  ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 6, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dest.At(x, 1), x < 3 ? kRed : kBlue) << x;
  // A negative destination width mirrors: counted from x = 5 to the left.
  ASSERT_TRUE(StretchBlt(dest.dc(), 5, 0, -6, 1, src.dc(), 0, 0, 2, 1, SRCCOPY));
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dest.At(x, 0), x < 3 ? kBlue : kRed) << x;
}

TEST(GdiBlit, MonochromeSourceTakesDestinationTextAndBackgroundColours) {
  GdiCanvas mono(4, 1, 1), colour(4, 1);
  SetPixel(mono.dc(), 1, 0, kBlack);
  SetPixel(mono.dc(), 3, 0, kBlack);
  SetTextColor(colour.dc(), kRed);  // 0 bits
  SetBkColor(colour.dc(), kBlue);   // 1 bits
  BitBlt(colour.dc(), 0, 0, 4, 1, mono.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(colour.At(0, 0), kBlue);
  EXPECT_EQ(colour.At(1, 0), kRed);

  // Colour into monochrome: the source's background colour becomes white, the rest black.
  SetBkColor(colour.dc(), kRed);
  BitBlt(mono.dc(), 0, 0, 4, 1, colour.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(mono.Row(0), "#.#.");
}

TEST(GdiBlit, TwoMaskTransparencyLeavesTheBackgroundWhereTheImageIsWhite) {
  // The image: red on white. The mask: black where the image is drawn.
  GdiCanvas image(4, 1), mask(4, 1, 1), dest(4, 1);
  SetPixel(image.dc(), 1, 0, kRed);
  SetPixel(image.dc(), 2, 0, kRed);
  SetBkColor(image.dc(), kWhite);
  BitBlt(mask.dc(), 0, 0, 4, 1, image.dc(), 0, 0, SRCCOPY);
  EXPECT_EQ(mask.Row(0), ".##.");
  dest.Clear(kBlue);
  // Image with white made black (via the mask) ...
  BitBlt(image.dc(), 0, 0, 4, 1, mask.dc(), 0, 0, 0x00220326);  // DSna: keeps the image where the mask is 0
  SetTextColor(dest.dc(), kBlack);
  SetBkColor(dest.dc(), kWhite);
  BitBlt(dest.dc(), 0, 0, 4, 1, mask.dc(), 0, 0, SRCAND);
  BitBlt(dest.dc(), 0, 0, 4, 1, image.dc(), 0, 0, SRCPAINT);
  EXPECT_EQ(dest.At(0, 0), kBlue);
  EXPECT_EQ(dest.At(1, 0), kRed);
  EXPECT_EQ(dest.At(2, 0), kRed);
  EXPECT_EQ(dest.At(3, 0), kBlue);
}

TEST(GdiBlit, BlitNeedsAValidSourceOnlyWhenTheOperationReadsOne) {
  GdiCanvas dest(2, 2);
  EXPECT_FALSE(BitBlt(dest.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dest.dc(), 0, 0, 2, 2, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(dest.Count(kBlack), 4);
  EXPECT_FALSE(PatBlt(dest.dc(), 0, 0, 2, 2, SRCCOPY));
  // The null brush paints nothing.
  SelectObject(dest.dc(), GetStockObject(NULL_BRUSH));
  dest.Clear(kWhite);
  EXPECT_TRUE(PatBlt(dest.dc(), 0, 0, 2, 2, PATCOPY));
  EXPECT_EQ(dest.Count(kWhite), 4);
}

// Every depth: a colour DIB written into a bitmap and read back.
TEST(GdiDib, RoundTripAtEveryDepth) {
  const COLORREF colours[4] = {kBlack, kWhite, kRed, kBlue};
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    GdiCanvas canvas(5, 3, bits == 16 ? 32 : bits);
    // A monochrome bitmap cannot hold red or blue: use black and white there.
    const int palette_size = bits == 1 ? 2 : 4;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) SetPixel(canvas.dc(), x, y, colours[(x + y) % palette_size]);
    DibInfo info = MakeInfo(5, 3, bits);
    const int stride = ((5 * bits + 31) / 32) * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * 3);
    HDC screen = CreateCompatibleDC(nullptr);
    ASSERT_EQ(GetDIBits(screen, canvas.bitmap(), 0, 3, pixels.data(), info.get(), DIB_RGB_COLORS), 3) << bits;
    EXPECT_EQ(info.header.biSizeImage, static_cast<DWORD>(stride * 3));
    // Bottom-up: the first stored row is the bottom one.
    GdiCanvas copy(5, 3);
    ASSERT_EQ(SetDIBits(screen, copy.bitmap(), 0, 3, pixels.data(), info.get(), DIB_RGB_COLORS), 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(copy.At(x, y), colours[(x + y) % palette_size]) << bits << " @" << x << "," << y;
    DeleteDC(screen);
  }
}

TEST(GdiDib, HeaderQueryAndTopDownRows) {
  GdiCanvas canvas(7, 2);
  SetPixel(canvas.dc(), 0, 0, kRed);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO query{};
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_NE(GetDIBits(dc, canvas.bitmap(), 0, 0, nullptr, &query, DIB_RGB_COLORS), 0);
  EXPECT_EQ(query.bmiHeader.biWidth, 7);
  EXPECT_EQ(query.bmiHeader.biHeight, 2);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);
  EXPECT_EQ(query.bmiHeader.biSizeImage, 7u * 4 * 2);

  DibInfo info = MakeInfo(7, -2, 24);
  std::vector<uint8_t> pixels(24 * 2);
  ASSERT_EQ(GetDIBits(dc, canvas.bitmap(), 0, 2, pixels.data(), info.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(info.header.biHeight, -2);
  EXPECT_EQ(pixels[2], 255);  // first row stored first: red is B,G,R = 0,0,255
  EXPECT_EQ(pixels[0], 0);
  DeleteDC(dc);
}

TEST(GdiDib, StretchDIBitsCountsSourceRowsFromTheBottom) {
  // A 2x4 bottom-up DIB, one colour per row; stored bottom row first.
  DibInfo info = MakeInfo(2, 4, 32);
  const uint32_t rows[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x000000};  // bottom .. top (0xRRGGBB)
  std::vector<uint32_t> pixels;
  for (uint32_t c : rows) pixels.insert(pixels.end(), {c, c});
  GdiCanvas dest(2, 4);
  // Source rows 1 and 2 counted from the bottom: green (row 1) and red (row 2).
  ASSERT_EQ(StretchDIBits(dest.dc(), 0, 0, 2, 2, 0, 1, 2, 2, pixels.data(), info.get(), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(dest.At(0, 0), kRed);
  EXPECT_EQ(dest.At(0, 1), RGB(0, 255, 0));
  EXPECT_EQ(dest.At(0, 2), kWhite);
  // Doubled in height, the whole image.
  GdiCanvas big(2, 8);
  StretchDIBits(big.dc(), 0, 0, 2, 8, 0, 0, 2, 4, pixels.data(), info.get(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(big.At(1, 0), kBlack);
  EXPECT_EQ(big.At(1, 7), kBlue);
  EXPECT_EQ(big.At(1, 6), kBlue);
}

TEST(GdiDib, SetDIBitsToDeviceDrawsBandsWhereTheyBelong) {
  DibInfo info = MakeInfo(1, 4, 32);
  const uint32_t image[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x000000};  // bottom .. top
  GdiCanvas dest(1, 4);
  // Two bands of two scan lines each, the bottom band first.
  ASSERT_EQ(SetDIBitsToDevice(dest.dc(), 0, 0, 1, 4, 0, 0, 0, 2, image, info.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(dest.At(0, 3), kBlue);
  EXPECT_EQ(dest.At(0, 2), RGB(0, 255, 0));
  EXPECT_EQ(dest.At(0, 1), kWhite);
  ASSERT_EQ(SetDIBitsToDevice(dest.dc(), 0, 0, 1, 4, 0, 0, 2, 2, image + 2, info.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(dest.At(0, 1), kRed);
  EXPECT_EQ(dest.At(0, 0), kBlack);
}

TEST(GdiDib, DibSectionExposesItsPixelsAndPaletteIndexes) {
  DibInfo info = MakeInfo(4, 2, 8);
  info.colors[0] = RGBQUAD{0, 0, 0, 0};
  info.colors[1] = RGBQUAD{0, 0, 255, 0};  // red
  info.header.biClrUsed = 2;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  static_cast<uint8_t*>(bits)[1] = 1;  // bottom row, x = 1
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, section);
  EXPECT_EQ(GetPixel(dc, 1, 1), kRed);
  EXPECT_EQ(GetPixel(dc, 1, 0), kBlack);
  DIBSECTION ds{};
  EXPECT_EQ(GetObjectA(section, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBmih.biBitCount, 8);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(section);

  // Run-length compression is refused, not misread.
  DibInfo rle = MakeInfo(4, 2, 8);
  rle.header.biCompression = BI_RLE8;
  EXPECT_EQ(CreateDIBSection(nullptr, rle.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
}

TEST(GdiSurface, InternalRowsStartOnCacheLinesAnOddNumberOfLinesApart) {
  using vell::gdi::RowLayout;
  struct Case {
    int32_t width;
    int bpp;
    RowLayout layout;
    int64_t pitch;
  };
  const Case cases[] = {
      {512, 32, RowLayout::kInternal, 2112},  // 2 KiB rows would keep meeting in two cache sets
      {512, 32, RowLayout::kDib, 2048},       // a DIB keeps its format's rows
      {100, 24, RowLayout::kInternal, 320},   // 300 bytes: five lines
      {64, 32, RowLayout::kInternal, 320},    // four lines become five
      {10, 32, RowLayout::kInternal, 40},     // short rows are not padded
      {1000, 1, RowLayout::kInternal, 128},   // 128 bytes: short
  };
  for (const Case& c : cases) {
    std::unique_ptr<vell::gdi::Surface> s = vell::gdi::Surface::Create(c.width, 3, c.bpp, false, c.layout);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->stride(), c.pitch) << c.width << "x" << c.bpp;
    if (c.pitch % 64 == 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s->Row(1)) % 64, 0u);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->bits()) % 64, 0u);
    std::unique_ptr<vell::gdi::Surface> copy = s->Clone();
    EXPECT_EQ(copy->stride(), c.pitch);
  }

  // A DIB section's memory is the program's: rows as the format gives them.
  DibInfo info = MakeInfo(512, 2, 32);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectA(section, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 2048);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 64, 0u);
  const uint32_t blue = 0x0000FF;
  std::memcpy(static_cast<uint8_t*>(bits) + 2048 + 7 * 4, &blue, 4);  // second row in memory: the top row
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, section);
  EXPECT_EQ(GetPixel(dc, 7, 0), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(section);
}

TEST(GdiDib, PackedDibIsBoundsChecked) {
  // A 2x2 4-bit DIB: 40-byte header, 16 colours, 2 rows of 4 bytes.
  std::vector<uint8_t> packed(40 + 64 + 8, 0);
  const BITMAPINFOHEADER h{40, 2, 2, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(packed.data(), &h, sizeof(h));
  vell::gdi::DibLayout layout;
  size_t offset = 0;
  ASSERT_TRUE(vell::gdi::ParsePackedDib(packed.data(), packed.size(), &layout, &offset));
  EXPECT_EQ(offset, 104u);
  EXPECT_EQ(layout.colors.size(), 16u);
  // Every truncation is refused.
  for (size_t n = 0; n < packed.size(); ++n)
    EXPECT_FALSE(vell::gdi::ParsePackedDib(packed.data(), n, &layout, &offset)) << n;
  // A colour count beyond the depth is capped, a width of zero refused.
  BITMAPINFOHEADER bad = h;
  bad.biWidth = 0;
  std::memcpy(packed.data(), &bad, sizeof(bad));
  EXPECT_FALSE(vell::gdi::ParsePackedDib(packed.data(), packed.size(), &layout, &offset));
}

}  // namespace
