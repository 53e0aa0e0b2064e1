// Pixel rules of lines, shapes, fills, raster operations and clipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/gdi_canvas.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

using vell::testing::GdiCanvas;
using Rows = std::vector<std::string>;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// LineTo lights the larger of the two distances in pixels, because the end point is left out. In
// the shallow case, (0,9) to (8,5), dx is 8 and dy is 4, so 8 pixels are drawn. The last one, at x
// 7, lies halfway between rows 5 and 6 and is expected on row 5.
TEST(GdiLines, EndPointIsNotDrawn) {
  struct Case {
    POINT from, to;
    int pixels;
    POINT first, last;  // first and last pixel drawn
  };
  const Case cases[] = {
      {{1, 1}, {9, 1}, 8, {1, 1}, {8, 1}},    // right
      {{9, 2}, {1, 2}, 8, {9, 2}, {2, 2}},    // left
      {{3, 0}, {3, 7}, 7, {3, 0}, {3, 6}},    // down
      {{0, 0}, {6, 6}, 6, {0, 0}, {5, 5}},    // diagonal
      {{0, 9}, {8, 5}, 8, {0, 9}, {7, 5}},    // shallow, x-major: one pixel per column
      {{5, 5}, {5, 5}, 0, {0, 0}, {0, 0}},    // zero length draws nothing
  };
  for (const Case& c : cases) {
    GdiCanvas canvas(12, 12);
    MoveToEx(canvas.dc(), c.from.x, c.from.y, nullptr);
    ASSERT_TRUE(LineTo(canvas.dc(), c.to.x, c.to.y));
    EXPECT_EQ(canvas.Count(kBlack), c.pixels) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    // This holds for the zero-length case too, where start and end are the same untouched pixel.
    EXPECT_EQ(canvas.At(c.to.x, c.to.y), kWhite);
    // The zero-length case has no drawn pixels, so its first and last points are only fillers and
    // must not be checked.
    if (c.pixels) {
      EXPECT_EQ(canvas.At(c.first.x, c.first.y), kBlack);
      EXPECT_EQ(canvas.At(c.last.x, c.last.y), kBlack);
    }
    // The current position moves to the end point even though that pixel stays blank. The next
    // LineTo therefore starts by drawing it, which lets joined lines meet without a gap or a pixel
    // drawn twice.
    POINT cp;
    GetCurrentPositionEx(canvas.dc(), &cp);
    EXPECT_EQ(cp.x, c.to.x);
    EXPECT_EQ(cp.y, c.to.y);
  }
}

TEST(GdiLines, PolylineJoinsWithoutGapsAndPolygonCloses) {
  GdiCanvas canvas(8, 8);
  const POINT square[] = {{1, 1}, {6, 1}, {6, 6}, {1, 6}};
  SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  // Four points give four sides, because Polygon adds the one from (1,6) back to (1,1). Each side
  // omits its own end, and the following side draws that corner.
  ASSERT_TRUE(Polygon(canvas.dc(), square, 4));
  EXPECT_EQ(canvas.Rows(), (Rows{"........", ".######.", ".#....#.", ".#....#.", ".#....#.", ".#....#.",
                                 ".######.", "........"}));
  // A polyline needs at least two points, so a count of one must fail.
  EXPECT_FALSE(Polyline(canvas.dc(), square, 1));
}

// The dash pattern repeats every 24 pixels: columns 0-17 are pen, 18-23 are gap and 24-29 are pen
// again. The background mode decides whether a gap is painted with the background colour or left
// as it was.
TEST(GdiLines, DashedPenLeavesGapsInTheBackgroundColourWhenOpaque) {
  GdiCanvas canvas(40, 3);
  HPEN dash = CreatePen(PS_DASH, 1, kBlack);
  HGDIOBJ old = SelectObject(canvas.dc(), dash);
  SetBkColor(canvas.dc(), RGB(255, 0, 0));
  SetBkMode(canvas.dc(), OPAQUE);
  MoveToEx(canvas.dc(), 0, 1, nullptr);
  LineTo(canvas.dc(), 30, 1);
  EXPECT_EQ(canvas.At(0, 1), kBlack);
  EXPECT_EQ(canvas.At(17, 1), kBlack);
  EXPECT_EQ(canvas.At(18, 1), RGB(255, 0, 0));  // 18 on, 6 off
  EXPECT_EQ(canvas.At(24, 1), kBlack);
  SetBkMode(canvas.dc(), TRANSPARENT);
  MoveToEx(canvas.dc(), 0, 2, nullptr);
  LineTo(canvas.dc(), 30, 2);
  // Column 20 is in the gap only if the pattern starts afresh with this line. Carried on from the
  // 30 pixels of the previous line, it would be at position 50, which is 2 in the third repeat and
  // so part of a dash.
  EXPECT_EQ(canvas.At(20, 2), kWhite);
  SelectObject(canvas.dc(), old);
  DeleteObject(dash);
}

TEST(GdiShapes, RectangleFramesWithThePenAndFillsInside) {
  GdiCanvas canvas(7, 6);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(canvas.dc(), red);
  ASSERT_TRUE(Rectangle(canvas.dc(), 1, 1, 6, 5));
  // The box (1,1)-(6,5) covers columns 1-5 and rows 1-4. The red inside shows as '?', since Row
  // knows only black and white, so the colour itself is checked separately below.
  EXPECT_EQ(canvas.Rows(), (Rows{".......", ".#####.", ".#???#.", ".#???#.", ".#####.", "......."}));
  EXPECT_EQ(canvas.At(2, 2), RGB(255, 0, 0));

  // Without a pen the rectangle is one pixel smaller on the right and bottom.
  canvas.Clear(kWhite);
  SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  SelectObject(canvas.dc(), GetStockObject(BLACK_BRUSH));
  Rectangle(canvas.dc(), 1, 1, 6, 5);
  EXPECT_EQ(canvas.InkBox().right, 5);
  EXPECT_EQ(canvas.InkBox().bottom, 4);
  SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

// PS_INSIDEFRAME pulls the whole width of the pen into the box. For columns 4-13 and a width of 3,
// the left side takes 4-6 and the right side 11-13, which is the pattern expected of row 9.
TEST(GdiShapes, InsideFramePenStaysInsideTheBox) {
  GdiCanvas canvas(20, 20);
  HPEN thick = CreatePen(PS_INSIDEFRAME, 3, kBlack);
  SelectObject(canvas.dc(), thick);
  SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(canvas.dc(), 4, 5, 14, 15);
  const RECT ink = canvas.InkBox();
  EXPECT_EQ(ink.left, 4);
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 14);
  EXPECT_EQ(ink.bottom, 15);
  EXPECT_EQ(canvas.Row(9), "....###....###......");

  // A centred pen of the same width reaches outside.
  canvas.Clear(kWhite);
  HPEN centred = CreatePen(PS_SOLID, 3, kBlack);
  SelectObject(canvas.dc(), centred);
  Rectangle(canvas.dc(), 4, 5, 14, 15);
  // The pen is centred on column 4, so it covers columns 3 to 5 and the ink starts one pixel left
  // of the box.
  EXPECT_EQ(canvas.InkBox().left, 3);
  // The stock pen goes back in first, so that neither created pen is still selected when it is
  // deleted.
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(thick);
  DeleteObject(centred);
}

// The box leaves two columns free on both sides of the 24, so reversing a whole row is a fair
// mirror test. Vertically the box covers rows 1-14, and row y mirrors row 15 - y, for example 1
// and 14.
TEST(GdiShapes, EllipseTouchesItsBoxAndIsSymmetric) {
  GdiCanvas canvas(24, 16);
  SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  Ellipse(canvas.dc(), 2, 1, 22, 15);
  const RECT ink = canvas.InkBox();
  EXPECT_EQ(ink.left, 2);
  EXPECT_EQ(ink.top, 1);
  EXPECT_EQ(ink.right, 22);
  EXPECT_EQ(ink.bottom, 15);
  for (int y = 1; y < 15; ++y) {
    const std::string row = canvas.Row(y);
    EXPECT_EQ(row, std::string(row.rbegin(), row.rend())) << "row " << y;  // left-right mirror
    EXPECT_EQ(row, canvas.Row(15 - y)) << "row " << y;                      // top-bottom mirror
  }
  // The outline is closed: the centre is white, filled shapes cover it.
  EXPECT_EQ(canvas.At(12, 8), kWhite);
  SelectObject(canvas.dc(), GetStockObject(BLACK_BRUSH));
  Ellipse(canvas.dc(), 2, 1, 22, 15);
  EXPECT_EQ(canvas.At(12, 8), kBlack);
  EXPECT_EQ(canvas.At(2, 1), kWhite);  // corners stay outside
  SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
}

TEST(GdiShapes, RoundRectCornersAreCutAndEdgesStraight) {
  GdiCanvas canvas(20, 12);
  SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  // The last two arguments are the full width and height of the corner ellipse, so a corner takes
  // 4 pixels each way. That leaves columns 4-15 and rows 4-7 straight, and the edge pixels checked
  // below lie there.
  RoundRect(canvas.dc(), 0, 0, 20, 12, 8, 8);
  EXPECT_EQ(canvas.At(0, 0), kWhite);
  EXPECT_EQ(canvas.At(10, 0), kBlack);  // straight top edge
  EXPECT_EQ(canvas.At(0, 6), kBlack);   // straight left edge
  EXPECT_EQ(canvas.At(19, 6), kBlack);
  EXPECT_EQ(canvas.At(10, 11), kBlack);
}

TEST(GdiFills, FillRectFrameRectAndSystemColourBrushes) {
  GdiCanvas canvas(6, 5);
  const RECT r{1, 1, 5, 4};
  // FrameRect draws its border with the brush and does not use the pen. The border is one unit
  // wide and lies inside the rectangle.
  ASSERT_TRUE(FrameRect(canvas.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  EXPECT_EQ(canvas.Rows(), (Rows{"......", ".####.", ".#..#.", ".####.", "......"}));
  // COLOR_WINDOWTEXT (8) + 1 as a brush: black in the classic colours.
  canvas.Clear(kWhite);
  // A system colour index plus one may stand in for a brush handle; the added one keeps index 0
  // distinct from a null handle. The rectangle is 4 by 3 pixels, hence the 12 counted below.
  ASSERT_TRUE(FillRect(canvas.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(8 + 1))));
  EXPECT_EQ(canvas.Count(kBlack), 12);
  EXPECT_EQ(canvas.InkBox().left, 1);
  EXPECT_EQ(canvas.InkBox().right, 5);  // right and bottom excluded
}

TEST(GdiFills, PatternBrushTakesTextAndBackgroundColoursAndFollowsTheOrigin) {
  // Each WORD is one row padded to 16 bits. Its low byte comes first in memory and holds the 8
  // pixels used, with the highest bit leftmost.
  const WORD checker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  HBITMAP pattern = CreateBitmap(8, 8, 1, 1, checker);
  HBRUSH brush = CreatePatternBrush(pattern);
  DeleteObject(pattern);  // the brush keeps its own copy
  GdiCanvas canvas(8, 2);
  SetTextColor(canvas.dc(), RGB(255, 0, 0));  // 0 bits
  SetBkColor(canvas.dc(), RGB(0, 0, 255));    // 1 bits
  const RECT r{0, 0, 8, 2};
  FillRect(canvas.dc(), &r, brush);
  EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 255));  // 0xAA: leftmost bit set
  EXPECT_EQ(canvas.At(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(0, 1), RGB(255, 0, 0));
  SetBrushOrgEx(canvas.dc(), 1, 0, nullptr);
  FillRect(canvas.dc(), &r, brush);
  // With the origin at 1, canvas column 1 takes pattern column 0, whose bit is set. The pixel that
  // was red before the move is now blue.
  EXPECT_EQ(canvas.At(1, 0), RGB(0, 0, 255));
  DeleteObject(brush);
}

// The operation applied to every combination of pattern, source and destination bits.
TEST(GdiRop, TernaryOperationsFollowTheirTruthTables) {
  // The name is used only in failure messages; the expected results are worked out from the code
  // itself.
  struct Case {
    const char* name;
    DWORD rop;
  };
  const Case cases[] = {{"SRCCOPY", SRCCOPY},     {"SRCPAINT", SRCPAINT},   {"SRCAND", SRCAND},
                        {"SRCINVERT", SRCINVERT}, {"SRCERASE", SRCERASE},   {"NOTSRCCOPY", NOTSRCCOPY},
                        {"NOTSRCERASE", NOTSRCERASE}, {"MERGECOPY", MERGECOPY}, {"MERGEPAINT", MERGEPAINT},
                        {"PATCOPY", PATCOPY},     {"PATPAINT", PATPAINT},   {"PATINVERT", PATINVERT},
                        {"DSTINVERT", DSTINVERT}, {"BLACKNESS", BLACKNESS}, {"WHITENESS", WHITENESS}};
  // Columns 0-7 hold every (P, S, D): P from the brush, S from the source, D from the canvas.
  for (const Case& c : cases) {
    GdiCanvas dest(8, 1), src(8, 1);
    // Bits 16-23 of a raster operation are its truth table, indexed by P * 4 + S * 2 + D. SRCAND
    // has 0x88 there, with bits 3 and 7 set, so the result is 1 exactly where S and D are both 1.
    // Column m of the canvases is set up to hold combination m, so bit m of the code predicts it.
    const int code = (c.rop >> 16) & 0xFF;
    for (int m = 0; m < 8; ++m) {
      SetPixel(src.dc(), m, 0, (m & 2) ? kWhite : kBlack);
      SetPixel(dest.dc(), m, 0, (m & 1) ? kWhite : kBlack);
    }
    // A pattern brush whose column m is white when bit 2 of m is set.
    const WORD rows[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
    // 0x0F leaves the left four pixels clear and sets the right four. Clear bits take the text
    // colour and set bits the background colour, so P is black in columns 0-3 and white in 4-7.
    HBITMAP bits = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(bits);
    SelectObject(dest.dc(), brush);
    SetTextColor(dest.dc(), kBlack);
    SetBkColor(dest.dc(), kWhite);
    ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 8, 1, src.dc(), 0, 0, c.rop)) << c.name;
    for (int m = 0; m < 8; ++m) {
      const bool expected = (code >> m) & 1;
      EXPECT_EQ(dest.At(m, 0), expected ? kWhite : kBlack) << c.name << " p,s,d = " << (m >> 2) << ((m >> 1) & 1) << (m & 1);
    }
    // The DC must let go of the brush before it is deleted, and dest outlives these lines until
    // the end of the pass.
    SelectObject(dest.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
    DeleteObject(bits);
  }
}

TEST(GdiRop, BinaryOperationsOfThePen) {
  // R2 code n: bit (p << 1 | d) of n - 1 is the result.
  for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; ++rop2) {
    GdiCanvas canvas(4, 1);
    SetPixel(canvas.dc(), 1, 0, kBlack);
    SetPixel(canvas.dc(), 3, 0, kBlack);  // d: white, black, white, black
    SetROP2(canvas.dc(), rop2);
    MoveToEx(canvas.dc(), 0, 0, nullptr);
    // The line stops before column 2 but leaves the current position there, so the white pen
    // carries on without a second MoveToEx.
    LineTo(canvas.dc(), 2, 0);  // black pen on columns 0-1
    SelectObject(canvas.dc(), GetStockObject(WHITE_PEN));
    LineTo(canvas.dc(), 4, 0);  // white pen on columns 2-3
    for (int x = 0; x < 4; ++x) {
      const int p = x >= 2, d = (x & 1) ? 0 : 1;
      // R2_COPYPEN is 13, and 12 in binary is 1100: bits 2 and 3 are set, so the result is white
      // wherever p is 1, whatever d is.
      const bool expected = ((rop2 - 1) >> ((p << 1) | d)) & 1;
      EXPECT_EQ(canvas.At(x, 0), expected ? kWhite : kBlack) << "R2 " << rop2 << " x " << x;
    }
  }
}

TEST(GdiRop, InvertingTwiceRestoresTheScreen) {
  GdiCanvas canvas(16, 12);
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  const RECT all{0, 0, 16, 12};
  FillRect(canvas.dc(), &all, grey);
  // A pixel with three different channels, inside the areas inverted below, shows up mistakes that
  // an even grey would hide.
  SetPixel(canvas.dc(), 5, 5, RGB(10, 200, 30));
  const std::vector<COLORREF> before = canvas.Snapshot();

  const RECT r{2, 2, 13, 10};
  InvertRect(canvas.dc(), &r);
  EXPECT_EQ(canvas.At(3, 3), RGB(127, 127, 127));
  InvertRect(canvas.dc(), &r);
  EXPECT_EQ(canvas.Snapshot(), before);

  DrawFocusRect(canvas.dc(), &r);
  EXPECT_NE(canvas.Snapshot(), before);
  DrawFocusRect(canvas.dc(), &r);
  EXPECT_EQ(canvas.Snapshot(), before);

  // A grey frame inverted with R2_NOT, as the drag outlines do.
  SetROP2(canvas.dc(), R2_NOT);
  SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
  // Under R2_NOT a pixel is flipped each time a shape touches it. The shapes may cross, but the
  // second pass repeats the first, so each pixel is flipped an even number of times. The null
  // brush keeps the insides out of it.
  for (int pass = 0; pass < 2; ++pass) {
    Rectangle(canvas.dc(), 1, 1, 15, 11);
    RoundRect(canvas.dc(), 3, 3, 12, 9, 4, 4);
    Ellipse(canvas.dc(), 4, 2, 11, 10);
  }
  EXPECT_EQ(canvas.Snapshot(), before);

  HRGN region = CreateRectRgn(0, 0, 8, 8);
  InvertRgn(canvas.dc(), region);
  InvertRgn(canvas.dc(), region);
  EXPECT_EQ(canvas.Snapshot(), before);
  DeleteObject(region);
  DeleteObject(grey);
}

TEST(GdiClip, ClipRegionsLimitDrawingAndAnswerQueries) {
  GdiCanvas canvas(10, 10);
  HRGN clip = CreateRectRgn(2, 2, 8, 8);
  EXPECT_EQ(SelectClipRgn(canvas.dc(), clip), SIMPLEREGION);
  DeleteObject(clip);  // the DC keeps a copy
  // Cutting a hole out of the middle leaves an area that is no longer one rectangle, hence
  // COMPLEXREGION. The clip box still reports the outer bounds, 2 to 8.
  EXPECT_EQ(ExcludeClipRect(canvas.dc(), 4, 4, 6, 6), COMPLEXREGION);
  RECT box;
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 8);
  const RECT hole{4, 4, 6, 6}, edge{0, 0, 3, 3}, outside{8, 0, 10, 2};
  EXPECT_FALSE(RectVisible(canvas.dc(), &hole));
  // This rectangle reaches into the clip by the single pixel (2,2), and that is enough to be
  // visible.
  EXPECT_TRUE(RectVisible(canvas.dc(), &edge));
  EXPECT_FALSE(RectVisible(canvas.dc(), &outside));
  EXPECT_TRUE(PtVisible(canvas.dc(), 2, 2));
  EXPECT_FALSE(PtVisible(canvas.dc(), 5, 5));

  SelectObject(canvas.dc(), GetStockObject(BLACK_BRUSH));
  PatBlt(canvas.dc(), 0, 0, 10, 10, PATCOPY);
  // The clip is 6 by 6 less the 2 by 2 hole. It is still selected while the pixels are counted,
  // and clipped pixels read back as CLR_INVALID, so they do not count as black.
  EXPECT_EQ(canvas.Count(kBlack), 36 - 4);

  // An empty clip region hides everything; removing the clip shows it all again.
  HRGN empty = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(SelectClipRgn(canvas.dc(), empty), NULLREGION);
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), NULLREGION);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 3), CLR_INVALID);
  EXPECT_EQ(SelectClipRgn(canvas.dc(), nullptr), SIMPLEREGION);
  // Zero means the DC has no clip region at all, which is the opposite of having an empty one. The
  // region passed in is only there to receive a copy.
  EXPECT_EQ(GetClipRgn(canvas.dc(), empty), 0);
  DeleteObject(empty);
  EXPECT_EQ(GetClipBox(canvas.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 10);
  SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
}

TEST(GdiMapping, AnisotropicScalesShapesAndClipBoxComesBackLogical) {
  GdiCanvas canvas(40, 40);
  // The mode has to be set before the extents, because MM_TEXT ignores attempts to change them.
  // Together with the origin below, device x is 4x and device y is 2y + 20, so (2,3) becomes
  // (8,26).
  SetMapMode(canvas.dc(), MM_ANISOTROPIC);
  SetWindowExtEx(canvas.dc(), 10, 10, nullptr);
  SetViewportExtEx(canvas.dc(), 40, 20, nullptr);  // x by 4, y by 2
  SetViewportOrgEx(canvas.dc(), 0, 20, nullptr);
  SelectObject(canvas.dc(), GetStockObject(BLACK_BRUSH));
  SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  Rectangle(canvas.dc(), 1, 1, 4, 6);  // device (4,22)-(16,32), one smaller without a pen
  POINT p{2, 3};
  LPtoDP(canvas.dc(), &p, 1);
  EXPECT_EQ(p.x, 8);
  EXPECT_EQ(p.y, 26);
  DPtoLP(canvas.dc(), &p, 1);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 3);
  RECT box;
  GetClipBox(canvas.dc(), &box);
  EXPECT_EQ(box.left, 0);
  // Device rows 0 and 40 convert back as (0 - 20) / 2 = -10 and (40 - 20) / 2 = 10.
  EXPECT_EQ(box.top, -10);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(box.bottom, 10);
  // Read the pixels back in device units.
  SetMapMode(canvas.dc(), MM_TEXT);
  // MM_TEXT resets the scale but not the origin, so this is needed too. GetPixel takes logical
  // coordinates, and InkBox would otherwise read 20 rows too low.
  SetViewportOrgEx(canvas.dc(), 0, 0, nullptr);
  const RECT ink = canvas.InkBox();
  EXPECT_EQ(ink.left, 4);
  EXPECT_EQ(ink.top, 22);
  // The missing pen takes off one device pixel after scaling, 16 to 15 and 32 to 31, not one
  // logical unit.
  EXPECT_EQ(ink.right, 15);
  EXPECT_EQ(ink.bottom, 31);
  SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
}

TEST(GdiMapping, SaveAndRestoreKeepAttributesAndObjects) {
  GdiCanvas canvas(4, 4);
  const int level = SaveDC(canvas.dc());
  EXPECT_EQ(level, 1);
  SetTextColor(canvas.dc(), RGB(1, 2, 3));
  SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  SetMapMode(canvas.dc(), MM_LOMETRIC);
  EXPECT_EQ(SaveDC(canvas.dc()), 2);
  // A positive number names a saved level. Going back to level 1 also discards level 2 above it,
  // so the stack is empty and the relative restore below fails.
  EXPECT_TRUE(RestoreDC(canvas.dc(), 1));
  EXPECT_EQ(GetTextColor(canvas.dc()), kBlack);
  EXPECT_EQ(GetMapMode(canvas.dc()), MM_TEXT);
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_FALSE(RestoreDC(canvas.dc(), -1));  // nothing left to restore
}

TEST(GdiRegions, FrameRgnPaintsTheBorderInside) {
  GdiCanvas canvas(8, 7);
  HRGN a = CreateRectRgn(1, 1, 4, 6), b = CreateRectRgn(3, 2, 7, 5);
  // The result may overwrite one of its sources, so a becomes the union and b is left as it was.
  CombineRgn(a, a, b, RGN_OR);
  ASSERT_TRUE(FrameRgn(canvas.dc(), a, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1));
  // Only pixels with a side neighbour outside the union are painted. Column 3 of row 2 touches the
  // outside just at a corner, so it stays white.
  EXPECT_EQ(canvas.Rows(), (Rows{"........", ".###....", ".#..###.", ".#....#.", ".#..###.", ".###....", "........"}));
  DeleteObject(a);
  DeleteObject(b);
}

}  // namespace
