// Drawing a text pane: styled runs, quoted text on its grey, a rule, a page break and a
// selection drawn to a PNG; the caret blinking on the test clock and hidden while text is
// selected; scroll-bar values scaled to the bar's limit; revealing the caret; a selection
// change repainting only what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/text/tests/pane_fixture.h"
#include "platform/sysinfo.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"

namespace {

class DrawTest : public PaneTest {
 protected:
  uint32_t PixelAt(CTextPane* pane, int x, int y) {
    vell::testing::PumpPending();
    POINT p{x, y};
    ClientToScreen(pane->hwnd, &p);
    return vell::testing::ScreenPixel(p.x, p.y);
  }
  std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r";
    return text;
  }
  vell::testing::ScopedManualClock clock_;
};

TEST_F(DrawTest, StyledTextQuotesRulesAndTheSelectionDrawToAPng) {
  CCountingPane* pane = NewPane(RECT{0, 0, 420, 260});
  Type(pane, "Plain text and bold text.\rA quoted line.\r");
  pane->SetSelection(15, 19);
  (void)pane->DoCommand(31);
  pane->SetSelection(26, 40);
  (void)pane->DoCommand(36);
  pane->SetSelection(pane->GetTextLength(), pane->GetTextLength());
  (void)pane->DoCommand(501);
  Type(pane, "After the rule, www.example.com\r");
  (void)pane->DoCommand(555);
  Type(pane, "Next page.");
  pane->SetSelection(0, 5);
  ASSERT_TRUE(vell::testing::SaveWindowPng(window_->hwnd, std::string(getenv("VELL_TEST_TMP") ? getenv("VELL_TEST_TMP") : "/tmp") + "/text-pane.png", true));
  // The selection is highlighted, the quoted line sits on its grey.
  const POINT selected = pane->PointAtOffset(2);
  const uint32_t highlight = PixelAt(pane, selected.x, selected.y + 2);
  EXPECT_NE(highlight, 0xFFFFFFu);
  const POINT quoted = pane->PointAtOffset(30);
  EXPECT_EQ(PixelAt(pane, quoted.x, quoted.y + 1), 0xD0D0CDu);
  // The rule is a bar across most of the line.
  TextPosition rule{};
  InitPosition(&rule);
  const int32_t ruleAt = int32_t(TextOf(pane).find("[Horizontal"));
  ASSERT_EQ(pane->PositionAtOffset(ruleAt, 0, &rule), 1);
  const int ruleMiddle = (rule.top + rule.bottom) / 2 - pane->ScrollV();
  EXPECT_NE(PixelAt(pane, 200, ruleMiddle), 0xFFFFFFu);
}

TEST_F(DrawTest, TheCaretBlinksOnTheClockAndHidesWhileTextIsSelected) {
  CCountingPane* pane = NewPane();
  Type(pane, "blink");
  ASSERT_TRUE(pane->CaretShown());
  clock_.AdvanceTicks(GetCaretBlinkTime() / 16);
  vell::testing::PumpPending();  // the paint after typing ends the no-blink period
  (void)pane->Idle();
  EXPECT_FALSE(pane->CaretShown());
  clock_.AdvanceTicks(GetCaretBlinkTime() / 16);
  (void)pane->Idle();
  EXPECT_TRUE(pane->CaretShown());
  pane->SetSelection(0, 3);
  EXPECT_FALSE(pane->CaretShown());
  clock_.AdvanceTicks(GetCaretBlinkTime() / 16);
  (void)pane->Idle();
  EXPECT_FALSE(pane->CaretShown());
}

TEST_F(DrawTest, ScrollBarValuesAreScaledToTheLimitOffNT) {
  vell::platform::ReportedVersion windows95;
  windows95.platform_id = 1;
  vell::platform::SetReportedVersion(windows95);
  CCountingPane* pane = NewPane();
  Fill(pane, Lines(6500));
  const int32_t height = pane->DocumentHeight();
  ASSERT_GT(height, 32000);
  // Value = position x limit / height; position = value x height / (limit - 1).
  const int32_t position = height / 2;
  EXPECT_EQ(pane->ValueOfPosition(position), int32_t(float(position) * 32000.0f / float(height)));
  EXPECT_EQ(pane->PositionOfValue(16000), int32_t(16000.0f * float(height) / 31999.0f));
  pane->ScrollToDoc(position, true);
  EXPECT_EQ(GetScrollPos(pane->hwnd, SB_VERT), pane->ValueOfPosition(pane->ScrollV()));
}

TEST_F(DrawTest, OnNTTheScrollBarCarriesPositionsUnscaled) {
  CCountingPane* pane = NewPane();
  Fill(pane, Lines(6500));
  ASSERT_GT(pane->DocumentHeight(), 32000);
  EXPECT_EQ(pane->ValueOfPosition(50000), 50000);
  EXPECT_EQ(pane->PositionOfValue(50000), 50000);
}

TEST_F(DrawTest, ShortDocumentsStayAtTheTopAndACaretBelowTheViewIsRevealed) {
  CCountingPane* pane = NewPane(RECT{0, 0, 400, 200});
  Fill(pane, "short");
  pane->ScrollToDoc(50, true);
  EXPECT_EQ(pane->ScrollV(), 0);
  int minimum = 0, maximum = 0;
  GetScrollRange(pane->hwnd, SB_VERT, &minimum, &maximum);
  EXPECT_EQ(maximum, 0);
  Fill(pane, Lines(100));
  pane->SetSelection(pane->GetTextLength() / 2, pane->GetTextLength() / 2);
  pane->RevealSelection();
  TextPosition p{};
  InitPosition(&p);
  ASSERT_EQ(pane->PositionAtOffset(pane->GetTextLength() / 2, 0, &p), 1);
  EXPECT_EQ(p.bottom, pane->ScrollV() + pane->ViewHeight());
}

TEST_F(DrawTest, ASelectionChangeRepaintsOnlyWhatChanged) {
  CCountingPane* pane = NewPane();
  Fill(pane, Lines(20));
  vell::testing::PumpPending();
  pane->SetSelection(0, 3);
  vell::testing::PumpPending();
  // Widening by one character invalidates the band of that character only.
  RECT before{};
  pane->SetSelectionFull(0, 3, 0, 0, false);
  ValidateRect(pane->hwnd, nullptr);
  pane->SetSelection(0, 4);
  (void)GetUpdateRect(pane->hwnd, &before, FALSE);
  const POINT third = pane->PointAtOffset(3), fourth = pane->PointAtOffset(4);
  EXPECT_LE(before.right - before.left, fourth.x - third.x + 4);
}

TEST_F(DrawTest, ScrollingMovesThePixelsAndDrawsTheUncoveredStripAsAFullRedrawWould) {
  CCountingPane* pane = NewPane(RECT{0, 0, 300, 200});
  Fill(pane, Lines(60));
  // A selection far below the view: no caret blinks over the pixels compared.
  pane->SetSelection(pane->GetTextLength() - 3, pane->GetTextLength() - 1);
  pane->ScrollToDoc(0, true);
  vell::testing::PumpPending();
  auto column = [&](int x) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < pane->ViewHeight(); ++y) pixels.push_back(PixelAt(pane, x, y));
    return pixels;
  };
  const int x = 12;  // through the line texts
  const std::vector<uint32_t> before = column(x);
  const int32_t step = 37;
  pane->ScrollToDoc(step, true);
  EXPECT_EQ(pane->ScrollV(), step);
  RECT waiting{};
  EXPECT_FALSE(GetUpdateRect(pane->hwnd, &waiting, FALSE));  // the strip was drawn at once
  const std::vector<uint32_t> after = column(x);
  // What stayed in view moved up by the step...
  for (int y = 0; y + step < pane->ViewHeight(); ++y) ASSERT_EQ(after[size_t(y)], before[size_t(y + step)]) << y;
  // ...and the whole view is what a full redraw at the new place draws.
  InvalidateRect(pane->hwnd, nullptr, TRUE);
  EXPECT_EQ(column(x), after);
}

}  // namespace
