// The marquee: its text enters 4 pixels inside the right edge, moves 4 pixels left on every
// pass of the scheduler and starts again from the right once it has passed the left edge;
// in design mode it stands still.
#include <gtest/gtest.h>

#include <memory>

#include "client/forms/marqueefield.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/periodic.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

class MarqueeTest : public ::testing::Test {
 protected:
  void SetUp() override { formtest::SetUpForms(); }
  CMarqueeField* Open(const std::string& text) {
    FixtureForm f;
    f.bounds = PropRect{0, 0, 200, 60};
    f.Add(Box(kClassIdMarqueeField, 1, PropRect{10, 10, 110, 30}, 0).Text(9, text).Long(11, 30));
    window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(f));
    EXPECT_EQ(window_->status(), kNoErr);
    return static_cast<CMarqueeField*>(window_->Box(1));
  }
  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<formtest::FormWindow> window_;
};

TEST_F(MarqueeTest, ScrollsLeftAndEntersAgainFromTheRight) {
  CMarqueeField* m = Open("Breaking news");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->SixtiethSeconds, 30);
  EXPECT_FALSE(window_->SavePng("marquee-start").empty());  // the first draw measures
  ASSERT_GT(m->textWidth, 0);
  const int32_t restart = 10 - 110 + 4;
  EXPECT_EQ(m->offset, restart);
  RunDueTasks();
  EXPECT_EQ(m->offset, restart + 4);
  // Run until the whole text has passed the left edge: then it starts again.
  int32_t passes = 1;
  for (; passes < 20; ++passes) RunDueTasks();
  EXPECT_FALSE(window_->SavePng("marquee-moving").empty());
  while (m->offset != restart && passes < 1000) {
    RunDueTasks();
    ++passes;
  }
  EXPECT_EQ(m->offset, restart);
  EXPECT_EQ(passes, (m->textWidth - restart) / 4 + 1);
}

TEST_F(MarqueeTest, StandsStillInDesignModeAndWithoutText) {
  CMarqueeField* m = Open("Still");
  window_->form()->SetMode(2);
  (void)window_->SavePng("marquee-design");
  const int32_t before = m->offset;
  RunDueTasks();
  RunDueTasks();
  EXPECT_EQ(m->offset, before);

  CMarqueeField* empty = Open("");
  (void)window_->SavePng("marquee-empty");
  RunDueTasks();
  EXPECT_EQ(empty->textLength, 0);
  EXPECT_EQ(empty->offset, 0);
}

}  // namespace
