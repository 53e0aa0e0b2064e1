// The help tip on the manual clock: a delayed tip waits for the mouse to rest and shows
// beside the point, times out and stays away in the same rectangle, jumps at once to the next
// rectangle, gives way to another pop-up, and keeps at most 256 bytes of a pending text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/helptip.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

std::string TipPng() {
  const char* base = std::getenv("VELL_TEST_TMP");
  return std::string(base != nullptr ? base : "/tmp") + "/helptip.png";
}

class HelpTipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    owner_ = new CWind;
    RECT r{100, 100, 400, 300};
    ASSERT_EQ(owner_->Create(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 7, 0), 0);
    owner_->Show();
    owner_->active = 1;
    tip_ = new CHelpTipWind;
    ASSERT_EQ(tip_->Create(), 0);
    SetHelpTipWindow(tip_);
    vell::testing::PumpPending();
  }
  void TearDown() override {
    CPropertyRoot::Dispose(tip_);
    CPropertyRoot::Dispose(owner_);
    ResetHelpTipState();
    gTarget = nullptr;
  }
  // Puts the mouse on a point of the owner and asks for the tip of the rectangle.
  void Hover(const RECT& hot, int32_t x, int32_t y, const std::string& text, int32_t delayed) {
    ASSERT_TRUE(vell::testing::MouseMoveTo(ViewLocalToGlobal(owner_, x, y)));
    UpdateHelpTip(owner_, &hot, text.data(), int32_t(text.size()), x, y, delayed);
  }
  void Pass(uint32_t ticks) {
    clock_.AdvanceTicks(ticks);
    RunDueTasks();
  }

  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  CWind* owner_ = nullptr;
  CHelpTipWind* tip_ = nullptr;
  const RECT first_{10, 10, 60, 30};
  const RECT second_{61, 10, 110, 30};
};

TEST_F(HelpTipTest, ADelayedTipWaitsForTheMouseToRestThenShowsBesideItAndTimesOut) {
  Hover(first_, 20, 20, "Font", 1);
  EXPECT_FALSE(IsHelpTipVisible());
  Pass(42);
  EXPECT_FALSE(IsHelpTipVisible());  // not before more than 42 ticks
  Pass(15);                          // the task's next pass
  ASSERT_TRUE(IsHelpTipVisible());
  const POINT at = ViewLocalToGlobal(owner_, 20, 20);
  RECT client{};
  GetClientRect(tip_->hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(tip_->hwnd, &origin);
  EXPECT_EQ(origin.x, at.x + 5);
  EXPECT_EQ(origin.y, at.y + 20);
  EXPECT_GT(client.right, 8);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(tip_->hwnd, TipPng(), false));

  // Moving inside the same rectangle changes nothing; after 300 ticks it goes for good.
  Hover(first_, 25, 22, "Font", 1);
  Pass(290);
  EXPECT_TRUE(IsHelpTipVisible());
  Pass(30);
  EXPECT_FALSE(IsHelpTipVisible());
  EXPECT_EQ(gQuickTip, 1);
  Hover(first_, 30, 20, "Font", 1);
  Pass(50);
  EXPECT_FALSE(IsHelpTipVisible());
  // The next rectangle shows at once.
  Hover(second_, 70, 20, "Size", 1);
  EXPECT_TRUE(IsHelpTipVisible());
  EXPECT_EQ(tip_->shownText, "Size");
}

TEST_F(HelpTipTest, LeavingTheRectangleEndsTheTipAndReturningWaitsAgain) {
  Hover(first_, 20, 20, "Font", 0);
  ASSERT_TRUE(IsHelpTipVisible());
  ASSERT_TRUE(vell::testing::MouseMoveTo(ViewLocalToGlobal(owner_, 200, 150)));
  Pass(16);
  EXPECT_FALSE(IsHelpTipVisible());
  EXPECT_EQ(tip_->task, nullptr);
  EXPECT_EQ(gQuickTip, 0);
  Hover(first_, 20, 20, "Font", 1);
  EXPECT_FALSE(IsHelpTipVisible());
  Pass(60);
  EXPECT_TRUE(IsHelpTipVisible());
}

TEST_F(HelpTipTest, OutsidePointsEmptyTextsAndOtherPopupsShowNothing) {
  Hover(first_, 80, 20, "Font", 0);  // the point is not in the rectangle
  EXPECT_FALSE(IsHelpTipVisible());
  EXPECT_EQ(tip_->task, nullptr);
  Hover(first_, 20, 20, "Font", 0);
  ASSERT_TRUE(IsHelpTipVisible());
  UpdateHelpTip(owner_, &first_, "Font", 0, 20, 20, 0);
  EXPECT_FALSE(IsHelpTipVisible());
  EXPECT_EQ(gQuickTip, 1);
  gPopupShowing = 1;  // a drop-down list is open
  Hover(second_, 70, 20, "Size", 0);
  EXPECT_FALSE(IsHelpTipVisible());
  gPopupShowing = 0;
}

TEST_F(HelpTipTest, APendingTextKeepsItsFirst256Bytes) {
  const std::string text(300, 'x');
  Hover(first_, 20, 20, text, 1);
  ASSERT_NE(tip_->task, nullptr);
  EXPECT_EQ(tip_->task->pendingLength, 256);
  Pass(60);
  EXPECT_EQ(tip_->shownText.size(), 256u);
}

}  // namespace
