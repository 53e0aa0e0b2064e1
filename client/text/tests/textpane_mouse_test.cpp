// The mouse in a text pane: clicks counted into word and paragraph selections by time and
// distance, Shift extending from the anchor, a click right of a line's end, dragging past
// the view's edge scrolling by the square of the distance, and the cursor over links and
// margins.
#include <gtest/gtest.h>

#include <string>

#include "client/text/tests/pane_fixture.h"
#include "platform/user/input.h"
#include "runtime/klsys.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

// Sends simulated clicks, drags and cursor checks to a text pane and compares the selection, click
// count, scroll position and cursor that result. The fixture supplies the panes and the window
// whose status slots are read, while a manual clock decides how much time passes between events.
// Queued mouse input takes effect once pending messages are pumped, so the drag test pumps before
// it checks tracking or scrolling.
class MouseTest : public PaneTest {
 protected:
  std::pair<int32_t, int32_t> Selection(CTextPane* pane) {
    int32_t s = 0, e = 0;
    pane->GetSelection(&s, &e);
    return {s, e};
  }
  vell::testing::ScopedManualClock clock_;
};

TEST_F(MouseTest, QuickClicksCycleWordParagraphCaret) {
  CCountingPane* pane = NewPane();
  Fill(pane, "first paragraph here\rsecond one");
  const POINT inWord = pane->PointAtOffset(8);  // inside "paragraph"
  const POINT at{inWord.x + 2, inWord.y + 4};
  ClickAt(pane, at);
  EXPECT_EQ(Selection(pane).first, Selection(pane).second);
  clock_.AdvanceTicks(1);
  ClickAt(pane, at);
  EXPECT_EQ(Selection(pane), std::make_pair(6, 15));  // the word
  clock_.AdvanceTicks(1);
  ClickAt(pane, at);
  EXPECT_EQ(Selection(pane), std::make_pair(0, 21));  // the paragraph
  clock_.AdvanceTicks(1);
  ClickAt(pane, at);
  // The count starts at 0 for a caret, so 1 is a word, 2 a paragraph, and the fourth quick click
  // is 0 again.
  EXPECT_EQ(Selection(pane).first, Selection(pane).second);  // the count wrapped
  clock_.AdvanceTicks(1);
  ClickAt(pane, at);
  EXPECT_EQ(Selection(pane), std::make_pair(6, 15));
  // Too late for a double click: a caret again.
  clock_.AdvanceTicks(GetDoubleClickTime() / 16 + 1);
  ClickAt(pane, at);
  EXPECT_EQ(pane->ClickCount(), 0);
}

TEST_F(MouseTest, ADoubleClickMayMoveFourPixelsNotFive) {
  CCountingPane* pane = NewPane();
  Fill(pane, "some words to click on");
  const POINT p = pane->PointAtOffset(6);
  const struct {
    int dx, dy;
    int count;
  } cases[] = {{2, 2, 1}, {3, 2, 0}, {0, 4, 1}, {5, 0, 0}};
  for (const auto& c : cases) {
    clock_.AdvanceTicks(100);  // a fresh first click
    ClickAt(pane, POINT{p.x, p.y + 4});
    clock_.AdvanceTicks(1);
    ClickAt(pane, POINT{p.x + c.dx, p.y + 4 + c.dy});
    EXPECT_EQ(pane->ClickCount(), c.count) << c.dx << "," << c.dy;
  }
}

TEST_F(MouseTest, ShiftClickExtendsFromTheAnchorAndIsNeverADoubleClick) {
  CCountingPane* pane = NewPane();
  Fill(pane, "anchor then extend");
  pane->SetSelection(2, 2);
  const POINT p = pane->PointAtOffset(12);
  ClickAt(pane, POINT{p.x, p.y + 4}, true);
  EXPECT_EQ(Selection(pane), std::make_pair(2, 12));
  // The clock has not moved and the point is the same, so only Shift keeps this from counting as a
  // double click.
  ClickAt(pane, POINT{p.x, p.y + 4}, true);
  EXPECT_EQ(pane->ClickCount(), 0);
}

TEST_F(MouseTest, AClickRightOfALineEndLandsBeforeItsReturn) {
  CCountingPane* pane = NewPane();
  Fill(pane, "short\rnext");
  const POINT p = pane->PointAtOffset(0);
  ClickAt(pane, POINT{300, p.y + 4});
  // Offset 5 is in front of the return; 6 would already be the start of "next".
  EXPECT_EQ(Selection(pane), std::make_pair(5, 5));
}

TEST_F(MouseTest, DraggingAboveTheViewScrollsByTheSquareOfTheDistance) {
  CCountingPane* pane = NewPane(RECT{0, 40, 400, 240});
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\r";
  Fill(pane, lines);
  pane->ScrollToDoc(1000, true);
  const POINT inside = pane->PointAtOffset(pane->OffsetAtPoint(POINT{20, 50}));
  const POINT down = vell::testing::ClientPoint(pane->hwnd, inside.x, inside.y + 2);
  const struct {
    int above, step;
  } cases[] = {{32, 32}, {8, 2}};
  for (const auto& c : cases) {
    // Clears what the last drag selected, since a press on selected text can begin a text drag
    // instead of a selection.
    pane->SetSelection(0, 0);
    ASSERT_TRUE(vell::testing::MouseButton(down, true));
    vell::testing::PumpPending();
    ASSERT_EQ(pane->MouseTracking(), 1);
    const POINT outside = vell::testing::ClientPoint(pane->hwnd, inside.x, -c.above);
    ASSERT_TRUE(vell::testing::MouseMoveTo(outside));
    const int32_t before = pane->ScrollV();
    clock_.AdvanceTicks(4);  // one step of the scroll timer
    vell::testing::PumpPending();
    EXPECT_EQ(before - pane->ScrollV(), c.step) << c.above;
    ASSERT_TRUE(vell::testing::MouseButton(outside, false));
    vell::testing::PumpPending();
    EXPECT_EQ(pane->MouseTracking(), 0);
  }
}

TEST_F(MouseTest, TheCursorShowsLinksInTheStatusBarAndMarginsAsTheirOwn) {
  CCountingPane* pane = NewPane();
  Fill(pane, "see www.example.com for more");
  const POINT link = pane->PointAtOffset(8);
  pane->AdjustCursor(POINT{link.x, link.y + 4});
  EXPECT_EQ(window_->status[2], "www.example.com");
  EXPECT_EQ(KLCurrentCursorNumber(), 132);
  const POINT plain = pane->PointAtOffset(24);
  pane->AdjustCursor(POINT{plain.x, plain.y + 4});
  EXPECT_EQ(window_->status[2], " ");
  EXPECT_EQ(KLCurrentCursorNumber(), 1);
  pane->AdjustCursor(POINT{3, plain.y + 4});
  EXPECT_EQ(KLCurrentCursorNumber(), 143);
}

}  // namespace
