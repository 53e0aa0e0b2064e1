// Regions: set operations and drawing into a memory bitmap.
#include "client/text/region.h"

#include <gtest/gtest.h>

namespace {

TEST(Region, UnionsAndHitTests) {
  CRegion empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.PointIn(1, 1));
  CRegion r(RECT{0, 0, 10, 10});
  EXPECT_TRUE(r.PointIn(5, 5));
  EXPECT_FALSE(r.PointIn(15, 5));
  EXPECT_TRUE(r.UnionRect(RECT{20, 0, 30, 10}));
  EXPECT_TRUE(r.PointIn(25, 5));
  EXPECT_FALSE(r.PointIn(15, 5));
  // RectIn tests overlap, not containment: this rectangle crosses the gap yet touches both
  // squares, at x 8 to 10 and 20 to 22. The next one, x 11 to 19, lies wholly in the gap.
  EXPECT_TRUE(r.RectIn(RECT{8, 8, 22, 9}));
  EXPECT_FALSE(r.RectIn(RECT{11, 0, 19, 10}));

  CRegion copy(r);
  r.Clear();
  EXPECT_TRUE(r.empty());
  // The copy must hold a region of its own, or clearing r would have emptied it too.
  EXPECT_TRUE(copy.PointIn(25, 5));
  CRegion grown;
  EXPECT_TRUE(grown.UnionRegion(copy));
  EXPECT_TRUE(grown.PointIn(5, 5));
  EXPECT_TRUE(grown.UnionRegion(empty));
  EXPECT_TRUE(grown.UnionRect(RECT{40, 40, 50, 50}));
  EXPECT_TRUE(grown.PointIn(45, 45));
  grown = empty;
  EXPECT_TRUE(grown.empty());
}

TEST(Region, DrawsOnlyInside) {
  HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 20, 20);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, 20, 20};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

  CRegion empty;
  EXPECT_FALSE(empty.Paint(dc));
  EXPECT_FALSE(empty.Frame(dc));
  EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0xFFFFFFu);

  CRegion r(RECT{2, 2, 8, 8});
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(r.Paint(dc));
  EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0u);
  // Outside the clip region GetPixel returns CLR_INVALID, which masked to 24 bits is 0xFFFFFF, the
  // same as white. Removing any clip first makes the check read a real pixel.
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 10, 10) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(r.Erase(dc));
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(r.Invert(dc));
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 5, 5) & 0xFFFFFF, 0u);

  // A bitmap cannot be deleted while it is selected into a device context.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  DeleteDC(screen);
}

}  // namespace
