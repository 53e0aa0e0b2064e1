// The table pane in a window, driven by injected input: title clicks that sort and group,
// the group toggle column, title edges and resizing, type-to-select, fonts, rows without
// height, what Select All redraws, streams, and the table drawn to PNG.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/listwin/satpane.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/mouse.h"
#include "client/objects/propstream.h"
#include "runtime/klsys.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using listtest::PaneWindow;
using listtest::TableSource;
namespace vt = vell::testing;

// Five rows of group key, name and number stand behind a pane with one column for each. The
// fixture owns the window and the source, while the pane is a raw pointer into the window, so
// pane_ is valid only as long as window_ is. Tests read the result of input back through Names(),
// which shows the display order as names.
class SatPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The typed prefix is kept outside the pane, so letters left from an earlier test would
    // otherwise run into this one's.
    ResetTypeSelect();
    window_ = std::make_unique<PaneWindow>(360, 220);
    // Mixed case makes the sort order telling: by byte value "Abe" and "Zed" would come before
    // "ab", while the tests expect capitals and small letters to sort together.
    source_ = std::make_unique<TableSource>(std::vector<TableSource::Row>{
        {"red", "Abe", 5, 0}, {"blue", "abacus", 3, 0}, {"red", "ab", 9, 0}, {"green", "b", 1, 0}, {"blue", "Zed", 7, 0}});
    pane_ = new CSatPane;
    ASSERT_EQ(pane_->Init(window_->window(), window_->ClientRect(), nullptr, source_.get(),
                          kTableColumnTitles | kTableHGrid | kTableVGrid),
              0);
    // The columns must exist before GetColumn can hand them out for titles and flags below.
    ASSERT_EQ(pane_->SetColumnCount(3), kNoErr);
    // Titles are length-prefixed strings: the first byte counts the characters, 5 for "Group".
    const unsigned char* titles[] = {reinterpret_cast<const unsigned char*>("\x05" "Group"),
                                     reinterpret_cast<const unsigned char*>("\x04" "Name"),
                                     reinterpret_cast<const unsigned char*>("\x06" "Number")};
    for (int32_t i = 0; i < 3; ++i) pane_->GetColumn(i)->SetTitle(titles[i]);
    // The first click on this title sorts from high to low, unlike the other two columns.
    pane_->GetColumn(2)->sortDescendingFirst = 1;
    pane_->GetColumn(2)->justification = -1;
    pane_->SetRowCountAndRedraw(source_->GetRowCount());
    ShowWindow(pane_->hwnd, SW_SHOW);
    // The paint caused by showing the pane is handled here, so it does not fall into a test's own
    // measurements.
    vt::PumpPending();
  }
  // Members are destroyed in reverse order, which would free source_ before window_. Resetting the
  // window first takes the pane down while the source it reads is still there.
  void TearDown() override { window_.reset(); }

  // The names down the display rows.
  std::string Names() {
    std::string out;
    // RowCount() covers the rows on display, so members of a collapsed group are missing from the
    // list. GetDSRow turns each display row into the source row that holds its name.
    for (int32_t r = 0; r < pane_->RowCount(); ++r) {
      if (!out.empty()) out += ',';
      out += source_->rows()[static_cast<size_t>(pane_->GetDSRow(r))].name;
    }
    return out;
  }
  // Row -1 stands for the titles. The result is the middle of the title in the coordinates that
  // injected clicks use.
  POINT TitlePoint(int32_t column) {
    RECT r{};
    EXPECT_TRUE(pane_->GetRowRect(-1, column, &r));
    return PaneWindow::PanePoint(pane_, (r.left + r.right) / 2, r.bottom / 2);
  }
  // Control is held just around the click; left down, it would turn later plain clicks into
  // grouping clicks.
  void ClickTitle(int32_t column, bool control = false) {
    if (control) vt::KeyDown(VK_CONTROL);
    vt::ClickAt(TitlePoint(column));
    if (control) vt::KeyUp(VK_CONTROL);
  }

  // Declared first, so it is set up before the window and torn down after it.
  vt::UiTestEnvironment env_;
  std::unique_ptr<PaneWindow> window_;
  std::unique_ptr<TableSource> source_;
  CSatPane* pane_ = nullptr;  // a subview of the window
};

// A click on a new column takes that column's first direction, and a second click on the same
// title reverses it. Number starts descending, so 9, 7, 5, 3, 1 gives ab, Zed, Abe, abacus, b.
TEST_F(SatPaneTest, TitleClicksSortAscendingThenDescending) {
  ClickTitle(1);
  EXPECT_EQ(pane_->SortColumn(), 1);
  EXPECT_FALSE(pane_->SortDescending());
  EXPECT_EQ(Names(), "ab,abacus,Abe,b,Zed");
  ClickTitle(1);
  EXPECT_TRUE(pane_->SortDescending());
  EXPECT_EQ(Names(), "Zed,b,Abe,abacus,ab");
  // A column that sorts descending first.
  ClickTitle(2);
  EXPECT_EQ(pane_->SortColumn(), 2);
  EXPECT_TRUE(pane_->SortDescending());
  EXPECT_EQ(Names(), "ab,Zed,Abe,abacus,b");
}

TEST_F(SatPaneTest, ControlClickGroupsUnderAToggleColumnAndTheToggleTitleCollapses) {
  ClickTitle(1);  // sorted by name
  ClickTitle(0, true);
  // The toggle column goes in at position 0 and pushes Group to position 1, so ClickTitle(0) below
  // hits the toggle title and no longer Group.
  ASSERT_EQ(pane_->ColumnCount(), 4);
  const CSatColumn* toggle = pane_->GetColumn(0);
  EXPECT_EQ(toggle->dataSourceCol, kToggleColumn);
  EXPECT_EQ(toggle->colWidth, kToggleColumnWidth);
  EXPECT_EQ(pane_->GetColumn(1)->dataSourceCol, 0);
  EXPECT_EQ(pane_->groupSortKeyDSCol, 0);
  // Heads in name order, each followed by its members.
  EXPECT_EQ(Names(), "ab,Abe,abacus,Zed,b");
  EXPECT_EQ(pane_->GroupState(0), kGroupExpanded);
  EXPECT_TRUE(pane_->IsMember(1));
  ClickTitle(0);  // the toggle column's title: every group collapses
  // Just the three heads remain, one for each key.
  EXPECT_EQ(Names(), "ab,abacus,b");
  EXPECT_EQ(pane_->GroupState(0), kGroupCollapsed);
  ClickTitle(0);
  EXPECT_EQ(Names(), "ab,Abe,abacus,Zed,b");
  ClickTitle(0, true);  // grouping off, the toggle column gone
  EXPECT_EQ(pane_->ColumnCount(), 3);
  EXPECT_EQ(pane_->groupSortKeyDSCol, -1);
  // The name order chosen before grouping is back, and row 1 is an ordinary row again.
  EXPECT_EQ(Names(), "ab,abacus,Abe,b,Zed");
  EXPECT_FALSE(pane_->IsMember(1));
}

TEST_F(SatPaneTest, TitleEdgesAndResizing) {
  int32_t row = 0, col = 0, dsRow = 0, dsCol = 0;
  RECT cell{};
  const int32_t edge = pane_->GetColumn(0)->colWidth;  // right edge of column 0
  const int32_t y = pane_->titleHeight / 2;
  // The grab zone reaches 2 pixels past the boundary and belongs to the column on its left, so col
  // is 0. One pixel further the hit is a plain cell of column 1.
  EXPECT_EQ(pane_->HitTest(edge + 2, y, &row, &col, &cell, &dsRow, &dsCol), kHitEdge);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(pane_->HitTest(edge + 3, y, &row, &col, &cell, &dsRow, &dsCol), kHitCell);
  EXPECT_EQ(col, 1);
  EXPECT_EQ(pane_->HitTest(edge - 3, y, &row, &col, &cell, &dsRow, &dsCol), kHitCell);
  EXPECT_EQ(pane_->HitTest(edge + 2, pane_->titleHeight + 3, &row, &col, &cell, &dsRow, &dsCol), kHitCell);
  EXPECT_EQ(col, 1);  // below the titles an edge is no edge
  EXPECT_EQ(row, 0);
  EXPECT_EQ(pane_->HitTest(300, y, &row, &col, &cell, &dsRow, &dsCol), kHitNothing);  // past the last column
  pane_->AdjustCursor(POINT{edge + 1, y});
  EXPECT_EQ(KLCurrentCursorNumber(), kCursorColumnEdge);
  pane_->AdjustCursor(POINT{edge + 20, y});
  EXPECT_EQ(KLCurrentCursorNumber(), kCursorTitle);

  // Time is under the test's control, so the waits in the script do not depend on how fast the
  // machine runs.
  vt::ScopedManualClock clock;
  vt::InputScript()
      .Press(PaneWindow::PanePoint(pane_, edge + 1, y))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, edge + 31, y))
      .Wait(50)
      .Release()
      .Play();
  // The width changes by the distance moved, from edge + 1 to edge + 31: 80 + 30 = 110.
  EXPECT_EQ(pane_->GetColumn(0)->colWidth, 110);
  // The edge now lies at 110, so the press at 111 grabs it again. Moving to 2 is a change of -109
  // and leaves 110 - 109 = 1, a column that still has a width.
  vt::InputScript()
      .Press(PaneWindow::PanePoint(pane_, 111, y))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, 2, y))
      .Wait(50)
      .Release()
      .Play();
  EXPECT_EQ(pane_->GetColumn(0)->colWidth, 1);
}

TEST_F(SatPaneTest, DroppingATitleOnItselfKeepsTheOrderAndFurtherMovesIt) {
  vt::ScopedManualClock clock;
  const int32_t y = pane_->titleHeight / 2;
  // Pressed title left downwards inside its span: the column drag; released on itself.
  vt::InputScript()
      .Press(PaneWindow::PanePoint(pane_, 40, y))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, 40, 80))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, 30, 80))
      .Wait(50)
      .Release()
      .Play();
  // Both the press at 40 and the release at 30 lie within column 0, so nothing is reordered.
  EXPECT_EQ(pane_->GetColumn(0)->dataSourceCol, 0);
  EXPECT_EQ(pane_->GetColumn(1)->dataSourceCol, 1);
  // Column 0 dropped over column 2: it goes just before it.
  vt::InputScript()
      .Press(PaneWindow::PanePoint(pane_, 40, y))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, 40, 80))
      .Wait(50)
      .MoveTo(PaneWindow::PanePoint(pane_, 200, 80))
      .Wait(50)
      .Release()
      .Play();
  // The source columns go from 0, 1, 2 to 1, 0, 2; the column dropped on keeps its place at the
  // end.
  EXPECT_EQ(pane_->GetColumn(0)->dataSourceCol, 1);
  EXPECT_EQ(pane_->GetColumn(1)->dataSourceCol, 0);
  EXPECT_EQ(pane_->GetColumn(2)->dataSourceCol, 2);
}

TEST_F(SatPaneTest, TypeToSelect) {
  // Typed letters are looked up in the sort column first, so the names must be the sorted column
  // here.
  pane_->SetSort(1, 0);
  ASSERT_EQ(pane_->Resort(), kNoErr);
  SetFocus(pane_->hwnd);
  vt::TypeText("ab");
  EXPECT_EQ(pane_->GetDSRow(pane_->focusRow), 2);  // "ab" exactly, before "abacus"
  EXPECT_EQ(pane_->CountSelected(), 1);
  pane_->TypeSelect('z', gEventState.time + GetDblTime() + 1);  // after a pause: afresh
  EXPECT_EQ(source_->rows()[static_cast<size_t>(pane_->GetDSRow(pane_->focusRow))].name, "Zed");
  // The 20th character of one burst is ignored: 19 of "x" find nothing, "b" is never looked for.
  ResetTypeSelect();
  // One time stamp for all twenty characters keeps them in a single burst, since a pause longer
  // than GetDblTime() would start a new one.
  const uint32_t t = gEventState.time + 1000;
  for (int i = 0; i < 19; ++i) pane_->TypeSelect('x', t);
  pane_->TypeSelect('b', t);
  EXPECT_EQ(source_->rows()[static_cast<size_t>(pane_->GetDSRow(pane_->focusRow))].name, "Zed");
  // Nothing in the sort column: the other shown columns are tried.
  pane_->TypeSelect('g', t + 1000);
  EXPECT_EQ(source_->rows()[static_cast<size_t>(pane_->GetDSRow(pane_->focusRow))].key, "green");
}

TEST_F(SatPaneTest, ALargerFontGrowsRowsAndTitles) {
  const int16_t before = pane_->rowHeight;
  // A height of 3 could not survive by accident: the expected value is worked out again from the
  // font as ascent + descent + 1.
  pane_->rowHeight = 3;  // stored values give way to the font's
  TextStyleRec style{0, 0, 20, 0};
  pane_->SetTextStyle(0x4, style);
  EXPECT_GT(pane_->rowHeight, before);
  EXPECT_EQ(pane_->rowHeight, pane_->fontInfo.ascent + pane_->fontInfo.descent + 1);
  EXPECT_EQ(pane_->titleHeight, pane_->rowHeight);
}

TEST_F(SatPaneTest, RowsWithoutHeightHoldNoRows) {
  // A zero height cannot be used to divide a y position into rows, so hit testing and the visible
  // count must treat it as a case of its own.
  pane_->rowHeight = 0;
  int32_t row = 0, col = 0, dsRow = 0, dsCol = 0;
  RECT cell{};
  EXPECT_EQ(pane_->HitTest(20, 60, &row, &col, &cell, &dsRow, &dsCol), kHitNothing);
  EXPECT_EQ(pane_->VisibleRows(), 0);
  pane_->AdjustScrollBars();
  int minimum = 0, maximum = 0;
  GetScrollRange(pane_->hwnd, SB_VERT, &minimum, &maximum);
  EXPECT_EQ(maximum, pane_->RowCount());
  // Painting has to come to an end as well, although stepping down by rowHeight would make no
  // progress.
  InvalidateRect(pane_->hwnd, nullptr, TRUE);
  vt::PumpPending();  // draws titles only
}

TEST_F(SatPaneTest, SelectAllOverManyRowsDrawsOnlyTheVisibleRows) {
  std::vector<TableSource::Row> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({"k", "row " + std::to_string(i), i, 0});
  // The source changes first and the pane is told the new count afterwards, so it does not ask for
  // rows that are not there yet.
  source_->rows() = rows;
  pane_->SetRowCountAndRedraw(5000);
  // The repaint for the new count is finished before the counter is read, so the difference below
  // belongs to Select All.
  vt::PumpPending();
  const int64_t before = pane_->rowsDrawn;
  EXPECT_EQ(pane_->DoCommand(kCmdListSelectAll), 1);
  EXPECT_EQ(pane_->CountSelected(), 5000);
  // One more than the visible count is allowed, for a row cut off at the bottom; the next check
  // makes sure that something was drawn at all.
  EXPECT_LE(pane_->rowsDrawn - before, pane_->VisibleRows() + 1);
  EXPECT_GT(pane_->rowsDrawn - before, 0);
}

TEST_F(SatPaneTest, ColumnsTravelInTheStreamAndOtherChildrenAreRefused) {
  CPropStream stream;
  ASSERT_EQ(pane_->WriteToStream(&stream), kNoErr);
  // The stream must be closed with its end mark before it is read back.
  ASSERT_EQ(stream.WriteEnd(), kNoErr);
  CPropertyPtr back(new CSatPane);
  auto* copy = static_cast<CSatPane*>(back.get());
  ASSERT_EQ(stream.ReadObject(copy, 0), kNoErr);
  ASSERT_EQ(copy->ColumnCount(), 3);
  unsigned char title[256];
  copy->GetColumn(1)->GetTitle(title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Name");
  EXPECT_EQ(copy->tableAttrs, pane_->tableAttrs);
  CPropertyRoot* other = new CSatPane;
  // A refused child stays with the caller, which is why it is disposed of here.
  EXPECT_EQ(copy->AdoptChild(&other), KLErr(kPropErrWrongKind));
  CPropertyRoot::Dispose(other);
  // Index 7 is past the three columns, so there is no column to hand back.
  EXPECT_EQ(copy->DeleteColumn(7), nullptr);
}

TEST_F(SatPaneTest, TheTableDrawsTitlesSelectionAndGridToPng) {
  ClickTitle(1);
  vt::ClickAt(PaneWindow::PanePoint(pane_, 120, pane_->titleHeight + pane_->rowHeight + 4));  // row 1
  EXPECT_EQ(pane_->CountSelected(), 1);
  EXPECT_TRUE(pane_->IsSelected(1));
  const std::string png = PaneWindow::SavePng(pane_, "table");
  ASSERT_FALSE(png.empty());
  const RECT area = vt::WindowArea(pane_->hwnd, true);
  // The selected row is in the highlight colour; the row under it is not.
  const uint32_t highlight = static_cast<uint32_t>(GetSysColor(COLOR_HIGHLIGHT));
  // GetSysColor keeps red in the low byte, the captured pixel keeps it in the high one, so red and
  // blue change places: 0x00D77800 becomes 0x0078D7.
  const uint32_t rgb = ((highlight & 0xFF) << 16) | (highlight & 0xFF00) | ((highlight >> 16) & 0xFF);
  // Two pixels below the top of row 1; adding one rowHeight gives the same spot in row 2.
  const int32_t y1 = pane_->titleHeight + pane_->rowHeight + 2;
  EXPECT_EQ(vt::ScreenPixel(area.left + 200, area.top + y1), rgb);
  EXPECT_NE(vt::ScreenPixel(area.left + 200, area.top + y1 + pane_->rowHeight), rgb);
}

}  // namespace
