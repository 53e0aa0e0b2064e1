// The display list as an icon view: clicks with their modifiers, double clicks and second
// clicks, items brought to the front, lining icons up on the grid, keyboard navigation,
// and the view drawn in a window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/listwin/tests/listfixture.h"
#include "client/objects/mouse.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using listtest::IconList;

class IconView : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.reset(listtest::MakeKeyedSource({"a", "b", "c", "d"}));
    list_.dataSource = source_.get();
    list_.columnList = listtest::kIconColumns;
    list_.displayMode = kDisplayLargeIcons;
    list_.positions = {{20, 10}, {120, 10}, {20, 100}, {120, 100}};
    ASSERT_EQ(list_.SetRowCount(4), kNoErr);
    gEventState = EventState{};
  }
  // A click at an item's icon at a tick count with modifiers.
  void ClickItem(int32_t dsRow, uint32_t time, bool control = false, bool shift = false) {
    gEventState.time = time;
    gEventState.control = control;
    gEventState.shift = shift;
    const POINT p = list_.positions[static_cast<size_t>(dsRow)];
    list_.Click(POINT{p.x + 10, p.y + 10});
  }
  std::string Selected() {
    std::string out;
    for (int32_t ds = 0; ds < 4; ++ds) out += list_.IsSelected(list_.FindRow(ds)) ? '1' : '0';
    return out;
  }
  std::unique_ptr<listtest::TableSource> source_;
  IconList list_;
};

TEST_F(IconView, ClicksSelectWithTheirModifiersAndBringTheItemToTheFront) {
  ClickItem(2, 100);
  EXPECT_EQ(list_.GetDSRow(0), 2);  // in front, drawn last
  EXPECT_EQ(Selected(), "0010");
  ClickItem(1, 200, true);  // Ctrl toggles
  EXPECT_EQ(Selected(), "0110");
  ClickItem(3, 300, true);
  EXPECT_EQ(Selected(), "0111");
  ClickItem(3, 400, true);
  EXPECT_EQ(Selected(), "0110");
  // A plain click on one of several selected leaves only it selected when it does not drag.
  ClickItem(1, 500);
  EXPECT_EQ(Selected(), "0100");
  // Shift extends from the anchor over the display rows between.
  ClickItem(0, 600, false, true);
  EXPECT_GE(list_.CountSelected(), 2);
  // Empty space: everything goes.
  gEventState.shift = 0;
  list_.Click(POINT{300, 300});
  EXPECT_EQ(list_.CountSelected(), 0);
  EXPECT_EQ(list_.lastClickRow, -1);
}

TEST_F(IconView, DoubleClicksSecondClicksAndTheRightButton) {
  ClickItem(1, 100);
  ClickItem(1, 100 + GetDblTime() - 1);
  ASSERT_EQ(list_.log.size(), 1u);
  EXPECT_EQ(list_.log[0], "dbl 0");
  list_.log.clear();
  ClickItem(1, 1000);
  ClickItem(1, 1000 + GetDblTime() + 1);  // too late: a second click, no double click
  EXPECT_TRUE(list_.log.empty());
  gEventState.rightButton = 1;
  ClickItem(1, 2000);
  ClickItem(1, 2001);
  EXPECT_TRUE(list_.log.empty());
  // Ctrl on the second click of a double click selects rather than toggling back.
  gEventState.rightButton = 0;
  ClickItem(2, 3000, true);
  ClickItem(2, 3001, true);
  EXPECT_TRUE(list_.IsSelected(list_.FindRow(2)));
}

TEST_F(IconView, LiningUpMovesCollidingItemsOneCellRight) {
  list_.positions = {{30, 60}, {40, 50}, {200, 7}, {3, 3}};
  list_.Arrange(2);
  // (30, 60) and (40, 50) both snap to (4, 54); the later in order (larger h) moves on.
  EXPECT_EQ(list_.positions[0].x, 4);
  EXPECT_EQ(list_.positions[0].y, 54);
  EXPECT_EQ(list_.positions[1].x, 84);
  EXPECT_EQ(list_.positions[1].y, 54);
  EXPECT_EQ(list_.positions[2].x, 164);
  EXPECT_EQ(list_.positions[2].y, 4);
  EXPECT_EQ(list_.positions[3].x, 4);
  EXPECT_EQ(list_.positions[3].y, 4);
}

TEST_F(IconView, HomeEndAndArrowsMoveTheFocus) {
  list_.focusRow = list_.FindRow(3);
  list_.NavigateIcons(36);  // Home: nearest the top-left corner
  EXPECT_EQ(list_.GetDSRow(list_.focusRow), 0);
  EXPECT_EQ(Selected(), "1000");
  list_.NavigateIcons(39);  // Right
  EXPECT_EQ(list_.GetDSRow(list_.focusRow), 1);
  list_.NavigateIcons(40);  // Down
  EXPECT_EQ(list_.GetDSRow(list_.focusRow), 3);
  list_.NavigateIcons(39);  // nothing further right
  EXPECT_EQ(list_.GetDSRow(list_.focusRow), 3);
  list_.NavigateIcons(35);  // End: nearest (32767, 32767)
  EXPECT_EQ(list_.GetDSRow(list_.focusRow), 3);
  gEventState.control = 1;
  list_.DoKey(0, 37);  // Ctrl+Left nudges the selection a pixel
  EXPECT_EQ(list_.positions[3].x, 119);
}

TEST_F(IconView, DrawnInAWindowTheClickedItemStaysOnTop) {
  vell::testing::UiTestEnvironment env;
  listtest::PaneWindow window(300, 200);
  auto* pane = new IconList;
  pane->positions = {{20, 10}, {40, 20}};
  pane->displayMode = kDisplayLargeIcons;
  ASSERT_EQ(pane->Init(window.window(), window.ClientRect(), source_.get(), listtest::kIconColumns), 0);
  ASSERT_EQ(pane->SetRowCount(2), kNoErr);
  ShowWindow(pane->hwnd, SW_SHOW);
  ASSERT_TRUE(vell::testing::ClickAt(listtest::PaneWindow::PanePoint(pane, 60, 30)));  // row 1's icon
  EXPECT_EQ(pane->GetDSRow(0), 1);
  EXPECT_TRUE(pane->IsSelected(0));
  InvalidateRect(pane->hwnd, nullptr, TRUE);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(pane, "icons").empty());
}

}  // namespace
