// Region arithmetic checked pixel by pixel against plain set logic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/win32/gdi.h"

namespace {

using vell::gdi::Region;

constexpr int kGrid = 24;

// A region made of a few rectangles from a fixed pseudo-random sequence.
Region RandomRegion(uint32_t& seed) {
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % kGrid);
  };
  Region r;
  const int n = 1 + next() % 4;
  for (int i = 0; i < n; ++i) {
    const int a = next(), b = next(), c = next(), d = next();
    r.Unite(Region(RECT{a, b, c, d}));  // corners in any order
  }
  return r;
}

bool Wanted(Region::Op op, bool a, bool b) {
  switch (op) {
    case Region::Op::kAnd: return a && b;
    case Region::Op::kOr: return a || b;
    case Region::Op::kXor: return a != b;
    case Region::Op::kDiff: return a && !b;
  }
  return false;
}

// Banding is canonical: no two rectangles overlap, bands are sorted, and rectangles of one
// band share top and bottom.
void ExpectCanonical(const Region& r) {
  const auto& rects = r.Rects();
  for (size_t i = 0; i < rects.size(); ++i) {
    EXPECT_LT(rects[i].left, rects[i].right);
    EXPECT_LT(rects[i].top, rects[i].bottom);
    if (i == 0) continue;
    const RECT& p = rects[i - 1];
    const RECT& q = rects[i];
    if (p.top == q.top) {
      EXPECT_EQ(p.bottom, q.bottom);
      EXPECT_LT(p.right, q.left);  // touching spans are merged
    } else {
      EXPECT_LE(p.bottom, q.top);
    }
  }
}

TEST(GdiRegion, CombineMatchesSetLogicPixelByPixel) {
  uint32_t seed = 7;
  for (int round = 0; round < 200; ++round) {
    const Region a = RandomRegion(seed), b = RandomRegion(seed);
    for (Region::Op op : {Region::Op::kAnd, Region::Op::kOr, Region::Op::kXor, Region::Op::kDiff}) {
      const Region c = Region::Combine(a, b, op);
      ExpectCanonical(c);
      for (int y = -1; y <= kGrid; ++y)
        for (int x = -1; x <= kGrid; ++x)
          ASSERT_EQ(c.Contains(x, y), Wanted(op, a.Contains(x, y), b.Contains(x, y)))
              << "round " << round << " op " << static_cast<int>(op) << " at " << x << "," << y;
    }
  }
}

TEST(GdiRegion, EqualPixelsGiveEqualRegions) {
  // The same L shape built two ways.
  Region one(RECT{0, 0, 4, 2});
  one.Unite(Region(RECT{0, 2, 2, 6}));
  Region two(RECT{0, 0, 2, 6});
  two.Unite(Region(RECT{2, 0, 4, 2}));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.Complexity(), COMPLEXREGION);
  const RECT b = one.Bounds();
  EXPECT_EQ(b.right, 4);
  EXPECT_EQ(b.bottom, 6);
  // Subtracting everything leaves the empty region.
  EXPECT_EQ(Region::Combine(one, Region(RECT{-1, -1, 10, 10}), Region::Op::kDiff).Complexity(), NULLREGION);
}

TEST(GdiRegion, IntersectsOffsetAndFrame) {
  Region r(RECT{2, 2, 6, 6});
  r.Subtract(Region(RECT{3, 3, 5, 5}));  // a ring
  EXPECT_FALSE(r.Intersects(RECT{3, 3, 5, 5}));
  EXPECT_TRUE(r.Intersects(RECT{4, 4, 10, 10}));
  EXPECT_FALSE(r.Intersects(RECT{5, 5, 5, 9}));  // empty rectangles meet nothing
  r.Offset(10, -2);
  EXPECT_TRUE(r.Contains(12, 0));
  EXPECT_FALSE(r.Contains(13, 1));
  // The frame of a filled square is its one-pixel border.
  const Region frame = Region(RECT{0, 0, 5, 4}).Frame(1, 1);
  int pixels = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) pixels += frame.Contains(x, y);
  EXPECT_EQ(pixels, 14);
  EXPECT_FALSE(frame.Contains(2, 2));
  EXPECT_EQ(Region(RECT{0, 0, 5, 4}).Frame(3, 3), Region(RECT{0, 0, 5, 4}));  // all border
}

TEST(GdiRegion, FacadeCombineAndQueries) {
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), d = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(d, &box);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(d, 7, 7));
  EXPECT_TRUE(PtInRegion(d, 12, 12));
  const RECT inside{6, 6, 9, 9};
  EXPECT_FALSE(RectInRegion(d, &inside));
  EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_TRUE(EqualRgn(d, a));
  EXPECT_EQ(CombineRgn(d, a, b, 99), ERROR);
  EXPECT_TRUE(SetRectRgn(d, 3, 3, 1, 1));  // normalised
  GetRgnBox(d, &box);
  EXPECT_EQ(box.left, 1);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(d);
}

}  // namespace
