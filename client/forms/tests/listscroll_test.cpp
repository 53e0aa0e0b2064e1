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
#include "testing/ui_input.h"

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
  // Holds the button at a pane point for a number of ticks, then releases it; the press
  // comes well after the last one, so it is no double click.
  bool Hold(POINT at, uint32_t ticks) {
    clock_.AdvanceTicks(100);
    return Press(at, ticks);
  }
  bool Press(POINT at, uint32_t ticks) {
    return vell::testing::InputScript().Press(window_->PanePoint(at.x, at.y)).Wait(ticks * 16).Release().Play();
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
  ASSERT_TRUE(Hold(down, 0));
  EXPECT_EQ(list_->topIndex, 1);  // one step at once
  // Held for 29 ticks: no repeat yet; for 33: one at 30.
  ASSERT_TRUE(Hold(down, 29));
  EXPECT_EQ(list_->topIndex, 2);
  ASSERT_TRUE(Hold(down, 33));
  EXPECT_EQ(list_->topIndex, 4);
  // Held for 40 ticks: steps at 0, 30, 34 and 38.
  ASSERT_TRUE(Hold(down, 40));
  EXPECT_EQ(list_->topIndex, 8);
  // A second press within the double-click time scrolls twice: the list takes a double
  // click as a click, and the form then gives it the click too.
  ASSERT_TRUE(Press(down, 0));
  EXPECT_EQ(list_->topIndex, 10);
  // Held long: it stops at the last page; the arrow is released at the end.
  vell::testing::ConsoleCapture console;
  ASSERT_TRUE(Hold(down, 200));
  EXPECT_EQ(list_->topIndex, 15);
  EXPECT_TRUE(console.Contains("IndexOrigin: 15\n"));
  EXPECT_FALSE(console.Contains("IndexOrigin: 16"));
  EXPECT_EQ(list_->downPressed, 0);
}

TEST_F(ListScrollTest, TheScrollBarShowsItsArrowIcons) {
  // The down arrow's icon (its glyph centred in the 11 x 11 arrow) is black at the middle.
  const RECT& k = list_->content;
  EXPECT_EQ(window_->Pixel(k.right - 6, k.bottom - 6), 0x000000u);
  EXPECT_EQ(window_->Pixel(k.right - 6, k.top + 5), 0x000000u);
  EXPECT_FALSE(window_->SavePng("list-scrollbar").empty());
}

TEST_F(ListScrollTest, RepeatsStopWhileThePointerIsOffTheArrow) {
  const POINT down = DownArrow();
  const POINT away{down.x - 60, down.y};
  // Off the arrow from tick 20 to 50: the repeats due at 30 and 34 do not come.
  clock_.AdvanceTicks(100);
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(window_->PanePoint(down.x, down.y))
                  .Wait(20 * 16).MoveTo(window_->PanePoint(away.x, away.y))
                  .Wait(30 * 16).MoveTo(window_->PanePoint(down.x, down.y))
                  .Wait(2 * 16).Release()
                  .Play());
  EXPECT_EQ(list_->topIndex, 2);  // the step at once and one on coming back
}

TEST_F(ListScrollTest, APressBelowTheThumbMovesAPageLessOneRow) {
  const POINT below = BelowThumb();
  ASSERT_TRUE(Hold(below, 0));
  EXPECT_EQ(list_->topIndex, 4);
  // Beside the rows, not on the scroll bar: the last visible row becomes current.
  list_->Click(list_->content.left + 5, list_->content.bottom + 1);
  ASSERT_NE(window_->form()->current, nullptr);
  EXPECT_EQ(window_->form()->current, list_->ChildAt(4 + 5 - 1));
}

}  // namespace
