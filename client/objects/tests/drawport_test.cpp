/*
 * Draws through the port functions into small in-memory bitmaps and reads single pixels back to
 * check frames, text, fonts and colours. A Surface owns a bitmap and its DC; a test gives that DC
 * the port focus, draws, and usually releases the focus before it looks at the pixels. Settings,
 * focus and the font table are shared by the port, so the fixture resets them around each test.
 * The tests at the end need no port: they check how rectangles are fitted into bounds and how
 * picture data is validated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/pictformat.h"
#include "platform/gdi/screen.h"
#include "platform/win32/user.h"

namespace {

// The palette test below shows that this colour has an exact palette entry, so an 8-bit surface
// can hold it unchanged and untouched pixels compare equal at both colour depths.
constexpr COLORREF kPrefill = RGB(51, 102, 153);

// A memory DC over a 40x40 DIB section of the given depth, filled with kPrefill (black on
// a 1-bit surface). An 8-bit surface carries the program palette as its colour table.
class Surface {
 public:
  explicit Surface(int bits) {
    // BITMAPINFO declares room for one colour only. The block is sized by hand for the header and
    // 256 entries, and the vector zeroes the fields not set below.
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = 40;
    info->bmiHeader.biHeight = -40;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(bits);
    info->bmiHeader.biCompression = BI_RGB;
    if (bits == 1) {
      info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
      info->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
      info->bmiHeader.biClrUsed = 2;
    } else if (bits == 8) {
      PortPaletteColors(info->bmiColors);
      // Left at 0, this field would tell GDI that an 8-bit bitmap has a full table of 256 colours.
      info->bmiHeader.biClrUsed = 238;
    }
    void* pixels = nullptr;
    bitmap_ = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
    const RECT all{0, 0, 40, 40};
    HBRUSH b = CreateSolidBrush(bits == 1 ? RGB(0, 0, 0) : kPrefill);
    FillRect(dc_, &all, b);
    DeleteObject(b);
  }
  ~Surface() {
    // GDI does not delete a bitmap while a DC holds it, so the old one is selected back first.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  HDC dc() const { return dc_; }
  // The mask leaves the three colour bytes to compare with RGB values. It also turns the
  // CLR_INVALID of a point outside the surface into white, so callers must stay within 0 to 39.
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y) & 0x00FFFFFFu; }
  // Pictures are written only when VELL_TEST_TMP names a folder. The result is dropped, so a
  // failed write does not fail a test.
  void Save(const std::string& name) const {
    if (const char* dir = std::getenv("VELL_TEST_TMP")) (void)vell::gdi::SaveDCPng(dc_, std::string(dir) + "/" + name);
  }

 private:
  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

class DrawPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
  }
  void TearDown() override {
    while (PortFocusDepth() > 0) PortUnfocus(true);
    PortShutdown();
    PortDisposeFontTable();
  }
};

COLORREF Sys(int32_t index) { return PortGetSysColor(index) & 0x00FFFFFFu; }

// Points of the frame of (10, 10, 30, 30) and the system colour each must have: 15 face,
// 16 shadow, 20 highlight, 31 window text, 0 untouched.
struct Golden {
  // Each point of an entry is x, y and the index of the expected system colour.
  int32_t style;
  std::vector<std::array<int32_t, 3>> points;
};

// The rectangle's right and bottom edges are exclusive, so its last row and column are 29. Styles
// 0 and 1 still colour column 30, one pixel outside, and style 0 colours row 30 as well, where
// style 1 leaves the background.
const std::vector<Golden>& Goldens3D() {
  static const std::vector<Golden> g = {
      {0, {{10, 20, 20}, {20, 10, 20}, {11, 11, 20}, {29, 20, 16}, {30, 20, 31}, {20, 30, 15}, {20, 20, 15}}},
      {1, {{10, 20, 20}, {20, 10, 20}, {29, 20, 16}, {30, 20, 31}, {20, 30, 0}, {20, 20, 15}}},
      {2, {{10, 10, 15}, {29, 29, 15}, {20, 20, 15}}},
      {3, {{10, 10, 20}, {29, 10, 20}, {10, 29, 20}, {11, 28, 20}, {12, 28, 16}, {29, 29, 16}, {28, 28, 16}, {20, 20, 15}}},
      {4, {{10, 10, 16}, {11, 20, 16}, {20, 28, 15}, {29, 29, 20}, {29, 15, 20}, {20, 20, 15}}},
      {5, {{10, 10, 16}, {11, 15, 20}, {28, 11, 16}, {20, 28, 16}, {20, 29, 20}, {10, 29, 15}, {20, 20, 15}}},
      {6, {{10, 10, 31}, {29, 29, 31}, {10, 29, 31}, {20, 20, 15}}},
      {7, {{10, 10, 15}, {20, 20, 15}}},
      {8, {{10, 10, 20}, {29, 10, 31}, {10, 29, 31}, {20, 28, 16}, {28, 20, 16}, {20, 20, 15}}},
      {9, {{10, 10, 31}, {10, 29, 31}, {20, 29, 16}, {29, 20, 16}, {20, 11, 16}, {11, 20, 16}, {20, 20, 15}}},
      {10, {{10, 10, 16}, {29, 10, 15}, {29, 29, 20}, {20, 20, 15}}},
      {11, {{10, 10, 20}, {29, 10, 16}, {10, 29, 16}, {20, 20, 15}}},
  };
  return g;
}

TEST_F(DrawPortTest, BevelFramesOnColourSurfaces) {
  // The table tells a wrong edge from a right one only if the colours differ, so a colour scheme
  // where these pairs match stops the test here.
  ASSERT_NE(Sys(15), Sys(16));
  ASSERT_NE(Sys(16), Sys(20));
  ASSERT_NE(Sys(20), Sys(31));
  for (int bits : {8, 24}) {
    for (const Golden& g : Goldens3D()) {
      // Every style gets a fresh surface, otherwise pixels of the previous frame could pass for
      // untouched or correct ones.
      Surface s(bits);
      PortFocus(s.dc());
      EXPECT_GT(PortGetDepth(), 2);
      const RECT r{10, 10, 30, 30};
      DrawBevelFrame(&r, g.style, 0, 1, 0);
      // Text drawn after a frame of styles 3 to 9, or after a filled clear frame, is black.
      if (g.style >= 3 && g.style <= 9) {
        EXPECT_EQ(GetTextColor(s.dc()), Sys(31)) << "style " << g.style;
      }
      PortUnfocus(true);
      for (const auto& p : g.points) {
        // Index 0 is this table's mark for an untouched pixel and must not be looked up as a
        // system colour.
        const COLORREF want = p[2] == 0 ? kPrefill : Sys(p[2]);
        EXPECT_EQ(s.At(p[0], p[1]), want) << bits << "-bit style " << g.style << " at " << p[0] << "," << p[1];
      }
      // The name holds only the style, so saving the 8-bit pass too would have its files
      // overwritten by the 24-bit pass.
      if (bits == 24) s.Save("bevel-" + std::to_string(g.style) + ".png");
    }
  }
}

// The surface starts black, so the white inside shows that the frame was filled. Style 7 has white
// corners too, which means it draws no visible edge at this depth.
TEST_F(DrawPortTest, BevelFramesOnOneBitSurfaceAreFlat) {
  struct Case {
    int32_t style;
    COLORREF corner, inside;
  } cases[] = {{3, 0, 0xFFFFFF}, {6, 0, 0xFFFFFF}, {7, 0xFFFFFF, 0xFFFFFF}, {11, 0, 0xFFFFFF}};
  for (const Case& c : cases) {
    Surface s(1);
    PortFocus(s.dc());
    EXPECT_EQ(PortGetDepth(), 1);
    const RECT r{10, 10, 30, 30};
    DrawBevelFrame(&r, c.style, 0, 1, 0);
    PortUnfocus(true);
    EXPECT_EQ(s.At(10, 10), c.corner) << c.style;
    EXPECT_EQ(s.At(29, 29), c.corner) << c.style;
    EXPECT_EQ(s.At(20, 20), c.inside) << c.style;
    EXPECT_EQ(s.At(5, 5), 0u) << c.style;  // outside: untouched
  }
}

TEST_F(DrawPortTest, BevelFrameRGBShadesByHundred) {
  Surface s(24);
  PortFocus(s.dc());
  const RECT r{10, 10, 30, 30};
  DrawBevelFrameRGB(&r, 3, RGB(200, 50, 0), 0);
  PortUnfocus(true);
  // Each component moves by 100 and is held within 0 to 255. For the light edge 200, 50, 0 gives
  // 300 cut to 255, then 150 and 100; for the dark edge it gives 100, then -50 raised to 0, and 0.
  EXPECT_EQ(s.At(10, 10), RGB(255, 150, 100));
  EXPECT_EQ(s.At(29, 29), RGB(100, 0, 0));
  EXPECT_EQ(s.At(20, 20), RGB(200, 50, 0));
}

// A magnification of zero or less selects 72 dots per inch; otherwise the screen's value is
// scaled, as in 96 * 150 / 100 = 144. The expected heights are one more than the whole part of 10
// * res / 72: 13.3 gives 14 and 20 gives 21. The minus sign asks GDI for character height rather
// than cell height.
TEST_F(DrawPortTest, ResolutionAndFontHeights) {
  struct Case {
    int32_t magnification, dpi, res, height10;
  } cases[] = {{0, 96, 72, -11}, {-5, 96, 72, -11}, {100, 96, 96, -14}, {150, 96, 144, -21}};
  for (const Case& c : cases) {
    PortSettings s;
    s.magnification = c.magnification;
    PortApplySettings(s, c.dpi, c.dpi);
    EXPECT_EQ(PortResolutionV(), c.res) << c.magnification;
    EXPECT_EQ(PortResolutionH(), c.res);
    EXPECT_EQ(PortFontHeight(10), c.height10) << c.magnification;
  }
}

// PortSelectFont clears the changed mark, and a setter raises it again only when its value differs
// from the current one. That is why the same PortTextSize(24) marks the font the first time and
// not the second.
TEST_F(DrawPortTest, TextAttributesMarkTheFontOnlyWhenTheyChange) {
  Surface s(24);
  PortFocus(s.dc());
  PortSelectFont();
  EXPECT_FALSE(PortFontChanged());
  PortTextSize(0);  // the default size, already current
  EXPECT_FALSE(PortFontChanged());
  PortTextSize(24);
  EXPECT_TRUE(PortFontChanged());
  PortSelectFont();
  PortTextSize(24);
  EXPECT_FALSE(PortFontChanged());
  PortTextFace(1 | 8);  // bold wins over light
  EXPECT_EQ(PortFontDescription().lfWeight, FW_BOLD);
  PortTextFace(8);
  EXPECT_EQ(PortFontDescription().lfWeight, FW_THIN);
  PortTextFace(2 | 4);
  EXPECT_EQ(PortFontDescription().lfItalic, 1);
  EXPECT_EQ(PortFontDescription().lfUnderline, 1);
  // An unknown font number falls back to font 1's face.
  char face1[32] = {};
  // The face name is read from the table because the installed fonts, and so the face behind
  // number 1, can differ between machines.
  ASSERT_EQ(PortFontTable()->GetFontByNum(CFontTable::kSideFirst, 1, face1, nullptr, nullptr), 1);
  PortTextFont(9999);
  EXPECT_STREQ(PortFontDescription().lfFaceName, face1);
  PortUnfocus(true);
}

TEST_F(DrawPortTest, TextIsDrawnAndMeasured) {
  Surface s(24);
  PortFocus(s.dc());
  PortTextSize(12);
  const int32_t w = PortTextWidth("MMMM", 4);
  EXPECT_GT(w, 0);
  EXPECT_EQ(PortTextWidth("MMMMMMMM", 8), 2 * w);
  // Half way into the third character: whole characters keep two, otherwise the nearer
  // boundary wins.
  int32_t width = w / 2 + w / 8 + 1;
  EXPECT_EQ(PortPixelToChar("MMMM", 4, 1, &width), 2);
  // The call writes to width as well as reading it, so the value has to be set again before the
  // next one.
  width = w / 2 + w / 8 + 1;
  EXPECT_EQ(PortPixelToChar("MMMM", 4, 0, &width), 3);
  width = w + 5;
  EXPECT_EQ(PortPixelToChar("MMMM", 4, 0, &width), 4);
  // The text ends at w, and the 5 pixels beyond it come back as the remainder.
  EXPECT_EQ(width, 5);
  PortSysColor(31, 0);
  PortMoveTo(2, 30);
  PortDrawText("Hi", 2);
  POINT pen;
  PortGetPen(&pen);
  EXPECT_EQ(pen.x, 2 + PortTextWidth("Hi", 2));
  PortUnfocus(true);
  // Counts every pixel that no longer has the background colour, so the blended edges of smoothed
  // glyphs count too.
  int dark = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) dark += s.At(x, y) != kPrefill;
  EXPECT_GT(dark, 5);
  s.Save("text.png");
}

TEST_F(DrawPortTest, FocusNestsDeeperThanTen) {
  // Held by pointer because a growing vector of Surface objects would copy the raw handles and
  // then destroy the originals, deleting bitmaps still in use.
  std::vector<std::unique_ptr<Surface>> surfaces;
  for (int i = 0; i < 14; ++i) {
    surfaces.push_back(std::make_unique<Surface>(24));
    PortFocus(surfaces.back()->dc());
  }
  EXPECT_EQ(PortFocusDepth(), 14);
  // Each release must bring back the DC focused just before, so the surfaces are checked from last
  // to first until none is left.
  for (int i = 13; i >= 0; --i) {
    EXPECT_EQ(PortGetDC(), surfaces[static_cast<size_t>(i)]->dc());
    PortUnfocus(true);
  }
  EXPECT_EQ(PortGetDC(), nullptr);
}

TEST_F(DrawPortTest, SmallShapesAndPaletteCache) {
  Surface s(24);
  PortFocus(s.dc());
  PortSetForeColor(RGB(255, 0, 0));
  // A zero width and a negative height must both paint nothing, so the corner pixel keeps the
  // background.
  PortPaintRectXYWH(0, 0, 0, 5);
  PortPaintRectXYWH(0, 0, 5, -1);
  EXPECT_EQ(s.At(0, 0), kPrefill);
  PortPaintRectXYWH(0, 0, 2, 2);
  EXPECT_EQ(s.At(1, 1), RGB(255, 0, 0));
  const RECT thin{5, 5, 7, 20};
  PortFrameRectGray(&thin);
  EXPECT_EQ(s.At(5, 5), kPrefill);
  PortUnfocus(true);
  // Colours agreeing in the top four bits of each component share one look-up.
  const int32_t a = PortPaletteIndex(RGB(0x33, 0x66, 0x99));
  // 0x3F, 0x6F and 0x9F have the same upper halves as 0x33, 0x66 and 0x99 (3, 6 and 9), so both
  // colours get the same index.
  EXPECT_EQ(PortPaletteIndex(RGB(0x3F, 0x6F, 0x9F)), a);
  RGBQUAD colors[238];
  PortPaletteColors(colors);
  EXPECT_EQ(colors[a].rgbRed, 0x33);
  EXPECT_EQ(colors[a].rgbGreen, 0x66);
  EXPECT_EQ(colors[a].rgbBlue, 0x99);
}

TEST_F(DrawPortTest, FontTableNumbersSystemFamilies) {
  CFontTable* t = PortFontTable();
  ASSERT_NE(t, nullptr);
  ASSERT_GE(t->Count(), 3);
  int32_t largest = -1;
  bool sawThree = false;
  for (int32_t i = 0; i < t->Count(); ++i) {
    largest = std::max(largest, t->Entry(i)->first);
    sawThree |= t->Entry(i)->first == 3;
    EXPECT_NE(t->Entry(i)->first, 2);
  }
  EXPECT_TRUE(sawThree);
  // Number 2 is skipped, so a largest number equal to the count fits the sequence 0, 1, 3, 4
  // without gaps: three entries would be 0, 1 and 3.
  EXPECT_EQ(largest, t->Count());
  // An unknown font number gives 0, which is also ANSI_CHARSET, so the charset alone does not tell
  // a caller that the font is missing.
  EXPECT_EQ(t->GetCharsetByNum(CFontTable::kSideFirst, 7777), 0);
  EXPECT_EQ(t->GetFontNumByName(CFontTable::kSideFirst, "No Such Face"), -1);
  // SetFont on an existing name in another case renumbers instead of adding.
  char face[32] = {};
  ASSERT_EQ(t->GetFontByNum(CFontTable::kSideFirst, 1, face, nullptr, nullptr), 1);
  // A separate table is used so that the renumbering does not disturb the port's shared one.
  CFontTable local;
  ASSERT_EQ(local.SetFont(face, 12, 1, 0, 0), 1);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // plain char can hold.
  for (char& c : face) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(local.SetFont(face, 13, 1, 0, 0), 1);
  EXPECT_EQ(local.Count(), 1);
  EXPECT_EQ(local.GetFirstNumber(13), 1);
  // The entry was renumbered from 12 to 13, so the old number no longer finds anything.
  EXPECT_EQ(local.GetFirstNumber(12), -1);
}

// The size is kept and only the position moves. In the second case 750 + 100 passes 800, so left
// becomes 700, and 580 + 50 passes 600, so top becomes 550. A rectangle larger than the bounds
// starts at their top left corner and sticks out at the far side.
TEST(FitRectTest, RectanglesAreKeptInsideTheirBounds) {
  const RECT bounds{0, 0, 800, 600};
  struct Case {
    int32_t left, top, w, h;
    RECT want;
  } cases[] = {
      {10, 20, 100, 50, {10, 20, 110, 70}},      // fits: stays
      {750, 580, 100, 50, {700, 550, 800, 600}},  // past the far edges: moved back
      {30, 40, 900, 700, {0, 0, 900, 700}},      // larger than the bounds, near the start
  };
  for (const Case& c : cases) {
    RECT out{};
    FitRectInBounds(&out, c.left, c.top, c.w, c.h, &bounds);
    EXPECT_EQ(out.left, c.want.left);
    EXPECT_EQ(out.top, c.want.top);
    EXPECT_EQ(out.right, c.want.right);
    EXPECT_EQ(out.bottom, c.want.bottom);
  }
}

// Builds the smallest picture these tests need, 13 bytes: a two-byte size, the frame as four
// 16-bit values with the high byte first, the version byte, 0x01 and the end byte 0xFF.
std::vector<uint8_t> Picture(int16_t top, int16_t left, int16_t bottom, int16_t right, uint8_t version) {
  std::vector<uint8_t> p = {0, 0, static_cast<uint8_t>(top >> 8), static_cast<uint8_t>(top),
                            static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(left),
                            static_cast<uint8_t>(bottom >> 8), static_cast<uint8_t>(bottom),
                            static_cast<uint8_t>(right >> 8), static_cast<uint8_t>(right), version, 0x01, 0xFF};
  // The size counts the whole block, including its own two bytes; at 13 it fits in the low byte.
  p[1] = static_cast<uint8_t>(p.size());
  return p;
}

TEST(PictureDataTest, PlausibilityAndFileHeader) {
  const std::vector<uint8_t> good = Picture(0, 0, 20, 30, kPictVersion1);
  EXPECT_EQ(IsValidPictData(good.data(), static_cast<uint32_t>(good.size())), 1);
  RECT frame{};
  ASSERT_EQ(GetPictFrame(good.data(), static_cast<uint32_t>(good.size()), &frame), 1);
  EXPECT_EQ(frame.right, 30);
  EXPECT_EQ(frame.bottom, 20);
  std::vector<uint8_t> badSize = good;
  badSize[1] = 99;
  std::vector<uint8_t> noEnd = good;
  noEnd.back() = 0;
  // Each entry breaks one rule: a size of 99 for 13 bytes, a missing end byte, a bottom above the
  // top, a frame 5000 high, another version byte, and a block too short to hold a frame.
  const std::vector<std::vector<uint8_t>> bad = {badSize, noEnd, Picture(20, 0, 10, 30, 0x11), Picture(0, 0, 5000, 10, 0x11),
                                                 Picture(0, 0, 10, 10, 0x22), {0x00, 0x05, 0, 0, 0}};
  for (const auto& b : bad) EXPECT_EQ(IsValidPictData(b.data(), static_cast<uint32_t>(b.size())), 0);

  // A picture file needs its whole 512-byte header before the picture.
  const uint8_t* pict = nullptr;
  uint32_t n = 0;
  std::vector<uint8_t> file(100, 0);
  EXPECT_EQ(PictureFromData(file.data(), static_cast<uint32_t>(file.size()), kPictType, &pict, &n), -1);
  file.assign(kPictFileHeaderSize, 0);
  // The header alone, with no picture bytes after it, is refused as well.
  EXPECT_EQ(PictureFromData(file.data(), static_cast<uint32_t>(file.size()), kPictType, &pict, &n), -1);
  file.insert(file.end(), good.begin(), good.end());
  ASSERT_EQ(PictureFromData(file.data(), static_cast<uint32_t>(file.size()), kPictType, &pict, &n), 0);
  EXPECT_EQ(n, good.size());
  // With type 0 the data is taken as a bare picture, so no header is skipped and the same 13 bytes
  // are accepted.
  EXPECT_EQ(PictureFromData(good.data(), static_cast<uint32_t>(good.size()), 0, &pict, &n), 0);
}

}  // namespace
