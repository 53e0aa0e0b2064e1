// A fixed list's own scroll bar driven by a held mouse button on the test clock: one step at
// once, repeats after 30 ticks and then every 4, never past the last page; a page below the
// thumb; clicks beside every row.
#include <gtest/gtest.h>

#include <vector>

#include "client/forms/fixedlist.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::FormWindow;
using formtest::Group;

class ListScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    formtest::RegisterTestBoxes();
    FixtureForm f;
    f.bounds = PropRect{0, 0, 200, 120};
    // 70 high with a pitch of 14: five of the twenty rows fit.
    formtest::FixtureBox list = Group(kClassIdFixedList, 7, PropRect{10, 10, 110, 80}, 0x800).Short(4, 17);
    for (int i = 0; i < 20; ++i) list.Add(Box(17, 0, PropRect{}, 0x800));
    f.Add(list);
    window_ = std::make_unique<FormWindow>(formtest::WriteVersion3(f));
    list_ = static_cast<CFixedList*>(window_->form()->GetBoxByID(7));
  }
  void TearDown() override {
    window_.reset();
    ClearClassRegistry();
  }
  // The middle of the down arrow, and a point below the thumb, in pane coordinates.
  POINT DownArrow() const { return POINT{list_->content.right - 5, list_->content.bottom - 5}; }
  POINT BelowThumb() const { return POINT{list_->content.right - 5, list_->content.bottom - 14}; }
  // Holds the button; the press comes well after the last one, so it is no double click.
  bool Hold(POINT at, std::vector<FormWindow::HeldStep> steps) {
    clock_.AdvanceTicks(100);
    return window_->PressAndHold(at.x, at.y, steps);
  }

  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  std::unique_ptr<FormWindow> window_;
  CFixedList* list_ = nullptr;
};

TEST_F(ListScrollTest, HoldingAnArrowRepeatsAfterThirtyTicksThenEveryFour) {
  ASSERT_NE(list_, nullptr);
  ASSERT_EQ(list_->HighestTopIndex(), 15);
  const POINT down = DownArrow();
  ASSERT_TRUE(Hold(down, {{0, true, down}}));
  EXPECT_EQ(list_->topIndex, 1);  // one step at once
  // Held for 29 ticks: no repeat yet; for 33: one at 30.
  ASSERT_TRUE(Hold(down, {{29, true, down}}));
  EXPECT_EQ(list_->topIndex, 2);
  ASSERT_TRUE(Hold(down, {{33, true, down}}));
  EXPECT_EQ(list_->topIndex, 4);
  // Held for 40 ticks: steps at 0, 30, 34 and 38.
  ASSERT_TRUE(Hold(down, {{40, true, down}}));
  EXPECT_EQ(list_->topIndex, 8);
  // A second press within the double-click time scrolls twice: the list takes a double
  // click as a click, and the form then gives it the click too.
  ASSERT_TRUE(window_->PressAndHold(down.x, down.y, {{0, true, down}}));
  EXPECT_EQ(list_->topIndex, 10);
  // Held long: it stops at the last page; the arrow is released at the end.
  vell::testing::ConsoleCapture console;
  ASSERT_TRUE(Hold(down, {{200, true, down}}));
  EXPECT_EQ(list_->topIndex, 15);
  EXPECT_TRUE(console.Contains("IndexOrigin: 15\n"));
  EXPECT_FALSE(console.Contains("IndexOrigin: 16"));
  EXPECT_EQ(list_->downPressed, 0);
}

TEST_F(ListScrollTest, RepeatsStopWhileThePointerIsOffTheArrow) {
  const POINT down = DownArrow();
  const POINT away{down.x - 60, down.y};
  // Off the arrow from tick 20 to 50: the repeats due at 30 and 34 do not come.
  ASSERT_TRUE(Hold(down, {{20, false, away}, {50, false, down}, {52, true, down}}));
  EXPECT_EQ(list_->topIndex, 2);  // the step at once and one on coming back
}

TEST_F(ListScrollTest, APressBelowTheThumbMovesAPageLessOneRow) {
  const POINT below = BelowThumb();
  ASSERT_TRUE(Hold(below, {{0, true, below}}));
  EXPECT_EQ(list_->topIndex, 4);
  // Beside the rows, not on the scroll bar: the last visible row becomes current.
  list_->Click(list_->content.left + 5, list_->content.bottom + 1);
  ASSERT_NE(window_->form()->current, nullptr);
  EXPECT_EQ(window_->form()->current, list_->ChildAt(4 + 5 - 1));
}

}  // namespace
