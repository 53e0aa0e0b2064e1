// A button's icon and caption: centred alone or as a pair, a long caption shortened to end in
// "..." with at least eight characters before it, else the icon alone; the repeat gaps of
// held buttons and steppers; the icons the chooser lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/buttonlayout.h"

namespace {

// Ten pixels per character, lines of 12 pixels, wrapped at the width.
int32_t Wrapped(const char* /*text*/, int32_t length, int32_t width, void* /*context*/) {
  const int32_t perLine = width / 10 < 1 ? 1 : width / 10;
  return ((length + perLine - 1) / perLine) * 12;
}

TEST(ButtonLayoutTest, CaptionAloneIsCentredVertically) {
  ButtonLayout l;
  LayOutButton(RECT{0, 0, 100, 40}, "Apply", 0, 0, Wrapped, nullptr, &l);
  EXPECT_FALSE(l.hasIcon);
  ASSERT_TRUE(l.hasCaption);
  EXPECT_EQ(l.caption.top, 14);
  EXPECT_EQ(l.caption.bottom, 26);
  EXPECT_EQ(l.caption.left, 0);
  EXPECT_EQ(l.caption.right, 100);
}

TEST(ButtonLayoutTest, IconSitsAboveTheCaptionAndLongCaptionsShorten) {
  ButtonLayout l;
  LayOutButton(RECT{0, 0, 100, 60}, "Send", 32, 32, Wrapped, nullptr, &l);
  EXPECT_EQ(l.icon.left, 34);
  EXPECT_EQ(l.icon.top, 8);  // (60 - 32 - 12) / 2
  EXPECT_EQ(l.caption.top, 40);
  EXPECT_EQ(l.caption.bottom, 52);
  EXPECT_EQ(l.text, "Send");

  // 14 characters a line in 147 pixels; 20 pixels under the icon hold one line.
  LayOutButton(RECT{0, 0, 150, 52}, "Forward to everyone", 32, 32, Wrapped, nullptr, &l);
  ASSERT_TRUE(l.hasCaption);
  EXPECT_EQ(l.text, "Forward to ...");
  EXPECT_EQ(l.icon.top, 4);  // (52 - 32 - 12) / 2
  EXPECT_EQ(l.caption.bottom, 48);

  // In 100 pixels fewer than 11 characters would be left: the icon alone, centred.
  LayOutButton(RECT{0, 0, 100, 52}, "Forward to everyone", 32, 32, Wrapped, nullptr, &l);
  EXPECT_FALSE(l.hasCaption);
  EXPECT_EQ(l.icon.top, 10);
  EXPECT_EQ(l.icon.left, 34);
  // An icon taller than the button spans its height.
  LayOutButton(RECT{0, 0, 100, 20}, "Forward to everyone", 32, 32, Wrapped, nullptr, &l);
  EXPECT_EQ(l.icon.top, 0);
  EXPECT_EQ(l.icon.bottom, 20);
}

TEST(ButtonLayoutTest, RepeatGapsShrinkToTheirFloor) {
  std::vector<int32_t> gaps{kAutoRepeatFirst};
  while (gaps.size() < 9) gaps.push_back(NextAutoRepeatGap(gaps.back()));
  EXPECT_EQ(gaps, (std::vector<int32_t>{30, 26, 22, 18, 14, 10, 6, 4, 4}));
  std::vector<int32_t> steps{kStepperFirstGap};
  while (steps.size() < 22) steps.push_back(NextStepperGap(steps.back()));
  EXPECT_EQ(steps[1], 19);
  EXPECT_EQ(steps[19], 1);
  EXPECT_EQ(steps[21], 1);
}

TEST(ButtonLayoutTest, IconChooserListsTheProgramsIconsOrAllWithCtrl) {
  struct Case {
    int32_t id;
    int ctrl, shown;
  } cases[] = {
      {1, 0, 1},     {3, 0, 0},     {8, 0, 1},     {240, 0, 1},   {241, 0, 0},  {2011, 0, 1}, {2012, 0, 0},
      {7999, 0, 1},  {1054, 0, 1},  {20439, 0, 1}, {20440, 0, 0}, {3, 1, 1},    {22000, 0, 1}, {12345, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IconChooserShows(c.id, c.ctrl), c.shown) << c.id << " ctrl " << c.ctrl;
}

}  // namespace
