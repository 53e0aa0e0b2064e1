// Box labels: font and size inherited through the enclosing boxes, the text drawn as the
// attribute bits say (alignment, password, underline, colours restored), and extra data
// kept newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/objects/box.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/tests/stringsink.h"

namespace {

// Zero in Font or FontSize means not set, so the search moves out along parentBox until an
// enclosing box has a value. Font and size are searched for separately and may come from different
// boxes, as in the third case: font 3 from the parent, size 12 from the box itself.
TEST(BoxFontTest, FontAndSizeAreInheritedThroughTheEnclosingBoxes) {
  PortSettings settings;
  settings.fontSize = 12;
  PortApplySettings(settings, 96, 96);
  struct Case {
    int16_t rootFont, rootSize, parentFont, parentSize, font, size;
    int32_t wantFont, wantSize;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 1, 12},    // nothing set: font 1 at the FONTSIZE setting
      {0, 0, 0, 0, -1, 0, 0, 10},   // a negative font is font 0, whose default size is 10
      {0, 0, 3, 0, 0, 12, 3, 12},   // font from the parent, size from the box
      {5, 9, 0, 0, 0, 0, 5, 9},     // both from the root
      {5, 9, -2, 0, 0, 0, 0, 9},    // the nearest font setting wins, even a negative one
  };
  for (const Case& c : cases) {
    CBox root, parent, box;
    parent.parentBox = &root;
    box.parentBox = &parent;
    root.Font = c.rootFont;
    root.FontSize = c.rootSize;
    parent.Font = c.parentFont;
    parent.FontSize = c.parentSize;
    box.Font = c.font;
    box.FontSize = c.size;
    // No case expects -7, so an output that ResolveFontAndSize leaves unwritten fails the checks.
    int32_t font = -7, size = -7;
    box.ResolveFontAndSize(&font, &size, true, true);
    EXPECT_EQ(font, c.wantFont) << c.font << "/" << c.parentFont << "/" << c.rootFont;
    EXPECT_EQ(size, c.wantSize) << c.font << "/" << c.parentFont << "/" << c.rootFont;
  }
  // The applied settings outlive this test, so the defaults go back for the tests that run after
  // it.
  PortApplySettings(PortSettings{}, 96, 96);
}

// A 24-bit white 200 x 40 surface focused as the port.
class BoxLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 200;
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    // The bitmap the DC came with is kept for TearDown, because GDI does not delete a bitmap that
    // is still selected into a DC.
    old_ = SelectObject(dc_, bitmap_);
    Clear();
    // DrawLabelText is given no DC; it draws into whichever one has the port focus.
    PortFocus(dc_);
  }
  // Focus is released before the DC goes away, and the bitmap is deselected before it is deleted.
  // The loop also clears focus levels left by a test that stopped early.
  void TearDown() override {
    while (PortFocusDepth() > 0) PortUnfocus(true);
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    PortShutdown();
    PortDisposeFontTable();
  }
  void Clear() {
    const RECT all{0, 0, 200, 40};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The low byte of a COLORREF is red, which is enough to tell black text (0) from the white
  // ground (255). Outside the surface GetPixel returns CLR_INVALID, whose low byte is 0xFF, so
  // such a point counts as not dark.
  bool Dark(int x, int y) const { return (GetPixel(dc_, x, y) & 0xFF) < 128; }
  // The first and last columns with a dark pixel, or -1.
  std::pair<int, int> InkColumns() const {
    // Columns are scanned from the left, and the inner loop stops at the first dark pixel of a
    // column. So first is set once, while last moves on to the rightmost column with ink.
    int first = -1, last = -1;
    for (int x = 0; x < 200; ++x) {
      for (int y = 0; y < 40; ++y) {
        if (!Dark(x, y)) continue;
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
    return {first, last};
  }

  HBITMAP bitmap_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST_F(BoxLabelTest, AlignmentPlacesTheText) {
  const RECT r{0, 0, 200, 30};
  CBox box;
  box.DrawLabelText(r, "Mm", 2);
  const auto left = InkColumns();
  EXPECT_GE(left.first, 1);
  EXPECT_LT(left.first, 6);
  // The left-aligned ink width predicts the centred position: with a width of 20 the ink should
  // start near 100 - 10 = 90. The tolerance of 4 allows for the blank space fonts leave beside
  // their glyphs.
  const int width = left.second - left.first;
  Clear();
  box.Attrs = kBoxAlignRight;
  box.DrawLabelText(r, "Mm", 2);
  EXPECT_GT(InkColumns().second, 190);
  Clear();
  box.Attrs = kBoxAlignCenter;
  box.DrawLabelText(r, "Mm", 2);
  EXPECT_NEAR(InkColumns().first, 100 - width / 2, 4);
  // Text wider than its rectangle is not moved, whatever the alignment.
  Clear();
  // Sixty W's are far wider than the 100-pixel rectangle, so true right alignment would start them
  // well left of column 20. Ink that begins at 21 to 25 shows that the text kept its left-aligned
  // place.
  const std::string wide(60, 'W');
  box.Attrs = kBoxAlignRight;
  box.DrawLabelText(RECT{20, 0, 120, 30}, wide.data(), 60);
  EXPECT_GE(InkColumns().first, 21);
  EXPECT_LT(InkColumns().first, 26);
}

TEST_F(BoxLabelTest, PasswordUnderlineAndCentredBaseline) {
  CBox box;
  box.Attrs = kBoxPassword;
  box.DrawLabelText(RECT{0, 0, 200, 30}, "     ", 5);  // blanks still show five stars
  const auto stars = InkColumns();
  EXPECT_GE(stars.first, 0);
  Clear();
  box.DrawLabelText(RECT{0, 0, 200, 30}, "", 0);
  EXPECT_EQ(InkColumns().first, -1);
  // An underline runs across the whole rectangle, two pixels under the centred baseline.
  Clear();
  box.Attrs = kBoxUnderline;
  const RECT r{10, 0, 150, 20};
  box.DrawLabelText(r, "ab", 2);
  // The rectangle is 20 high. With an ascent of 10 and a descent of 2 the baseline is (20 - 2 +
  // 10) / 2 = 14, and the underline is expected on row 16.
  const int v = (20 - gTextStyle.descent + gTextStyle.ascent) / 2;
  EXPECT_TRUE(Dark(11, v + 2));
  EXPECT_TRUE(Dark(148, v + 2));
  // The right edge of r is exclusive, so 149 is its last column. The line stays one pixel inside
  // both ends, from 11 to 148.
  EXPECT_FALSE(Dark(149, v + 2));
  EXPECT_FALSE(Dark(10, v + 2));
}

TEST_F(BoxLabelTest, ColoursAreRestoredAfterDrawing) {
  CBox box;
  PortSetForeColor(RGB(1, 2, 3));
  box.Attrs = kBoxHighlighted;
  box.DrawLabelText(RECT{0, 0, 200, 30}, "x", 1);
  // PortSetForeColor returns the colour it replaces, so setting the same colour again reads the
  // current one without changing it.
  EXPECT_EQ(PortSetForeColor(RGB(1, 2, 3)), RGB(1, 2, 3));
  // Own colours: text in ForeClr (stored 0xRRGGBB00).
  Clear();
  box.Attrs = kBoxOwnColours;
  // Red sits in the top byte of this layout, so 0xFF000000 is pure red; a plain COLORREF would
  // hold it in the low byte.
  box.ForeClr = static_cast<int32_t>(0xFF000000u);
  box.DrawLabelText(RECT{0, 0, 200, 30}, "HHHH", 4);
  // Smoothed glyph edges can be blends of red and the background, so a single pixel of exact red
  // is enough.
  bool red = false;
  for (int x = 0; x < 60 && !red; ++x) {
    for (int y = 0; y < 30 && !red; ++y) red = GetPixel(dc_, x, y) == RGB(255, 0, 0);
  }
  EXPECT_TRUE(red);
  // Greyed text leaves the window text colour behind.
  box.Attrs = kBoxGreyed;
  box.DrawLabelText(RECT{0, 0, 200, 30}, "x", 1);
  EXPECT_EQ(PortSetForeColor(RGB(1, 2, 3)), PortGetSysColor(kPortColorWindowText));
}

// The node for key 8 lies between the two nodes for key 7, so finding it means the search passes a
// newer node with another key instead of stopping at the first.
TEST(BoxExtraDataTest, NewerNodesHideOlderOnesWithTheSameKey) {
  CBox box;
  auto* older = new CBoxExtraData;
  ASSERT_EQ(older->Set(7, &box, "old", 3), 0);
  auto* other = new CBoxExtraData;
  ASSERT_EQ(other->Set(8, &box, "x", 1), 0);
  auto* newer = new CBoxExtraData;
  ASSERT_EQ(newer->Set(7, &box, "new!", 4), 0);
  EXPECT_EQ(box.FindExtraData(7), newer);
  EXPECT_EQ(box.FindExtraData(8), other);
  EXPECT_EQ(box.FindExtraData(9), nullptr);
  // The node keeps its bytes behind a handle, so they are read through a lock, with the size taken
  // from the lock because the data was stored without a terminator.
  KLHandleLock lock(newer->data);
  ASSERT_TRUE(lock);
  EXPECT_EQ(std::string(lock.chars(), lock.size()), "new!");
  EXPECT_EQ(CKeyedNode().key, 80);
}

}  // namespace

namespace {

// A box whose data is a fixed text.
class CTextBox : public CBox {
 public:
  int32_t GetDataSize() override { return static_cast<int32_t>(text.size()); }
  int32_t GetData(void* buffer, int32_t maximum) override {
    // The copy is cut at maximum and gets no terminating zero, so a caller must go by the returned
    // count.
    const int32_t n = std::min<int32_t>(maximum, static_cast<int32_t>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    return n;
  }
  std::string text;
};

// With own colours, a back colour is filled in only when both are zero; a fore colour of
// 0x11223300 leaves a zero back colour as it is. Without the attribute both colours are cleared.
TEST(BoxBaseTest, AttachKeepsColoursOnlyForOwnColourBoxes) {
  struct Case {
    uint32_t attrs;
    int32_t fore, back;
    int32_t wantFore, wantBack;
  } cases[] = {
      {kBoxOwnColours, 0, 0, 0, 0xA0A000},
      {kBoxOwnColours, 0x11223300, 0, 0x11223300, 0},
      {0, 0x11223300, 0x44556600, 0, 0},
  };
  for (const Case& c : cases) {
    CBox box;
    box.Attrs = c.attrs;
    box.ForeClr = c.fore;
    box.BackClr = c.back;
    ASSERT_EQ(box.Attach(nullptr, 0), kNoErr);
    EXPECT_EQ(box.ForeClr, c.wantFore) << c.attrs;
    EXPECT_EQ(box.BackClr, c.wantBack) << c.attrs;
  }
}

// The two attributes combine in opposite ways: a box is editable only if it and its enclosing
// boxes all have the bit, while one no-focus bit on an enclosing box is enough to apply to it.
TEST(BoxBaseTest, EditableAndNoFocusFollowTheEnclosingBoxes) {
  CBox outer, inner, box;
  inner.parentBox = &outer;
  box.parentBox = &inner;
  box.Attrs = kBoxEditable;
  inner.Attrs = kBoxEditable;
  EXPECT_EQ(box.IsEditable(), 0);  // the outermost box lacks 0x800
  outer.Attrs = kBoxEditable;
  EXPECT_EQ(box.IsEditable(), 1);
  EXPECT_EQ(box.IsNoFocus(), 0);
  inner.Attrs |= kBoxNoFocus;
  EXPECT_EQ(box.IsNoFocus(), 1);
}

TEST(BoxBaseTest, ToggleBoxesTakeSpaceZeroAndOne) {
  CBox box;
  box.Attrs = kBoxToggle;
  EXPECT_EQ(box.KeyChar(' ', 0), 1);
  EXPECT_EQ(box.IsHilited(), 1);
  EXPECT_EQ(box.KeyChar(' ', 0), 1);
  EXPECT_EQ(box.IsHilited(), 0);
  box.KeyChar('1', 0);
  // The second '1' must leave the box on. Had '1' flipped the state as space does, the box would
  // be off here.
  box.KeyChar('1', 0);
  EXPECT_EQ(box.IsHilited(), 1);
  box.KeyChar('0', 0);
  EXPECT_EQ(box.IsHilited(), 0);
  // Without kBoxToggle the key is not taken, which the 0 reports to the caller.
  CBox plain;
  EXPECT_EQ(plain.KeyChar(' ', 0), 0);
}

TEST(BoxBaseTest, PasswordBoxesExportAtMostTenAsterisks) {
  CTextBox box;
  // The 25 characters become ten asterisks, so the export gives away neither the text nor its real
  // length.
  box.text = std::string(25, 'p');
  box.Attrs = kBoxPassword;
  CStringSink sink;
  EXPECT_EQ(box.ExportValue(&sink), 0);
  EXPECT_EQ(sink.out, "**********");
  CTextBox open;
  open.text = std::string(1500, 'x');  // past the stack buffer
  CStringSink all;
  EXPECT_EQ(open.ExportValue(&all), 0);
  EXPECT_EQ(all.out.size(), 1500u);
}

}  // namespace
