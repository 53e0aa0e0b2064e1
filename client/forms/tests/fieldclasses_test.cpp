// The field classes in a real form: the stepper's timing, the gauge's bar, typed durations,
// the read-only date, the owner-drawn box's text channel, the titled box, the date limit and
// the natural size of a right-aligned string.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/forms/datefields.h"
#include "client/forms/longfield.h"
#include "client/forms/numericfield.h"
#include "client/forms/stringfields.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/box.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/user.h"
#include "runtime/kldate.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

// Builds small forms in memory, opens each in a real window and checks how the field classes
// store, show and refuse values. Open writes the form and hands it to window_, and the tests then
// fetch boxes by id and cast them to the class named in the template, so the two must agree. Input
// arrives either by direct calls such as SetLong and SetData or as injected clicks and held
// presses. Results are read from the fields, their text, window styles or screen pixels.
constexpr uint32_t kInput = 0x800;

class FieldClassesTest : public ::testing::Test {
 protected:
  void SetUp() override { formtest::SetUpForms(); }
  // Returns nothing because ASSERT_EQ leaves its function with a plain return, which a function
  // with a result could not compile.
  void Open(const FixtureForm& f) {
    window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(f));
    ASSERT_EQ(window_->status(), kNoErr);
  }
  // Sizes the buffer by GetDataSize, then cuts it to the count GetData returns, so no padding
  // zeros reach a comparison. That count must not be negative, as it becomes a size.
  std::string TextOf(CBox* box) {
    std::string s(static_cast<size_t>(box->GetDataSize()), '\0');
    s.resize(static_cast<size_t>(box->GetData(s.data(), static_cast<int32_t>(s.size()))));
    return s;
  }
  // Declared before window_ so that it is destroyed after it: the window closes while the
  // environment still stands.
  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<formtest::FormWindow> window_;
};

// Holding the upper arrow steps at once, then after 20, 19, 18 ... ticks of 16 ms.
TEST_F(FieldClassesTest, TheStepperStepsAtOnceThenAfterShrinkingDelays) {
  FixtureForm f;
  // Starts at 0 with a step of 5 under key 23, so the value divided by 5 counts the steps taken.
  f.Add(Box(kClassIdNumeric, 1, PropRect{10, 10, 110, 30}, kInput | 0x8000).Long(11, 0).Long(23, 5));
  Open(f);
  auto* field = static_cast<CNumeric*>(window_->Box(1));
  // An empty stepper rectangle would give no arrow to press, so the test stops here rather than
  // click somewhere else.
  ASSERT_GT(field->stepper.right, field->stepper.left);
  const POINT up = window_->PanePoint((field->stepper.left + field->stepper.right) / 2, field->stepper.top + 2);
  struct Case {
    uint32_t heldMillis;
    int32_t steps;
  };
  // Steps are due at tick 0, 20, 39, 57.
  const Case kCases[] = {{16 * 19, 1}, {16 * 21, 2}, {16 * 40, 3}, {16 * 58, 4}};
  for (const Case& c : kCases) {
    field->SetLong(0);
    vell::testing::ScopedManualClock clock;
    ASSERT_TRUE(vell::testing::InputScript().Press(up).Wait(c.heldMillis).Release().Play());
    EXPECT_EQ(field->Value, 5 * c.steps) << "held " << c.heldMillis << " ms";
  }
  // Without a range, a step past the largest number stops there rather than wrapping.
  field->SetLong(0x7FFFFFFF - 2);
  {
    vell::testing::ScopedManualClock clock;
    ASSERT_TRUE(vell::testing::InputScript().Press(up).Wait(10).Release().Play());
  }
  EXPECT_GT(field->Value, 0);
}

TEST_F(FieldClassesTest, TheGaugeFillsItsShareOfTheBar) {
  FixtureForm f;
  f.Add(Box(kClassIdGauge, 1, PropRect{10, 10, 210, 30}, 0x20000).Long(11, 50).Long(40, 0x00C00000));
  f.Add(Box(kClassIdGauge, 2, PropRect{10, 40, 210, 60}, 0x20000).Long(11, 0).Long(40, 0x00C00000));
  // Both ends of the scale are 5, which leaves no span to take a share of. With the upper end
  // moved to 105, the value 55 lies halfway.
  f.Add(Box(kClassIdGauge, 3, PropRect{10, 70, 210, 90}, 0).Long(21, 5).Long(22, 5).Long(11, 55));
  Open(f);
  auto* half = static_cast<CGauge*>(window_->Box(1));
  EXPECT_EQ(half->Max, 100);  // a template's 0 to 0x7FFFFFFF... or none: a scale of 0 to 100
  // The template gives this bit to none of the gauges, so it is set on the way from template to
  // open form.
  EXPECT_TRUE(half->Attrs & 0x80);
  EXPECT_FALSE(half->Attrs & 0x800);
  const int32_t y = (half->content.top + half->content.bottom) / 2;
  // At 50 of 100 the bar covers about half of a box 200 wide, so 40 in from the left is filled and
  // 40 in from the right is not.
  const uint32_t bar = window_->Pixel(half->content.left + 40, y);
  const uint32_t rest = window_->Pixel(half->content.right - 40, y);
  EXPECT_NE(bar, rest);
  auto* none = static_cast<CGauge*>(window_->Box(2));
  const int32_t y2 = (none->content.top + none->content.bottom) / 2;
  // The empty gauge is sampled where the half-full one was filled, and must show the unfilled
  // colour. Both templates need the same colour settings for this to hold.
  EXPECT_EQ(window_->Pixel(none->content.left + 40, y2), rest);
  // Max equal to Min is corrected to Min + 100 before drawing.
  (void)window_->SavePng("gauges");
  EXPECT_EQ(static_cast<CGauge*>(window_->Box(3))->Max, 105);
}

TEST_F(FieldClassesTest, TypedDurationsFollowTheDefaultUnit) {
  FixtureForm f;
  f.Add(Box(kClassIdPeriod, 1, PropRect{10, 10, 210, 30}, kInput).Short(97, 3));
  f.Add(Box(kClassIdPeriod, 2, PropRect{10, 40, 210, 60}, kInput));
  Open(f);
  auto* minutes = static_cast<CPeriod*>(window_->Box(1));
  auto* hours = static_cast<CPeriod*>(window_->Box(2));
  struct Case {
    CPeriod* field;
    std::string typed;
    int32_t seconds;
  };
  // Key 97 set to 3 makes a bare number mean minutes, 90 * 60 = 5400. Without the key it means
  // hours, 2 * 3600 = 7200. Empty text is taken as zero.
  const Case kCases[] = {{minutes, "90", 5400}, {hours, "2", 7200}, {hours, "", 0}};
  for (const Case& c : kCases) {
    (void)c.field->SetData(c.typed.data(), static_cast<int32_t>(c.typed.size()));
    EXPECT_EQ(c.field->Value, c.seconds) << c.typed;
  }
  // The empty entry was the last one given to this field; a zero duration reads "0", where a zero
  // date reads as nothing.
  EXPECT_EQ(TextOf(hours), "0");
  // An unreadable duration keeps the value.
  (void)minutes->SetData("soon", 4);
  // The 5400 comes from the first case of the loop, so a later case typed into this field would
  // change what is expected here.
  EXPECT_EQ(minutes->Value, 5400);
}

TEST_F(FieldClassesTest, DatesShowNothingForZeroAndRefuseTheFarFuture) {
  KLDateTimeRec d{2026, 3, 1, 8, 30, 15, 0};
  KLSeconds when = 0;
  ASSERT_EQ(KLDateToSeconds(&d, &when), 1);
  FixtureForm f;
  f.Add(Box(kClassIdDate, 1, PropRect{10, 10, 210, 30}, 0x80));
  f.Add(Box(kClassIdDate, 2, PropRect{10, 40, 210, 60}, 0x80).Long(11, static_cast<int32_t>(when)));
  f.Add(Box(kClassIdDateField, 3, PropRect{10, 70, 210, 90}, kInput).Long(11, static_cast<int32_t>(when)));
  Open(f);
  EXPECT_EQ(TextOf(window_->Box(1)), "");
  const std::string shown = TextOf(window_->Box(2));
  EXPECT_NE(shown.find(' '), std::string::npos) << shown;
  EXPECT_NE(shown.find(":15"), std::string::npos) << shown;  // the time carries its seconds
  auto* field = static_cast<CDateField*>(window_->Box(3));
  // The first refused value: SetLong returns 0 and the old date stays. One second less is
  // accepted. Both are negative as int32_t, so the limit only works if compared unsigned.
  EXPECT_EQ(field->SetLong(static_cast<int32_t>(0xFFC45180u)), 0);
  EXPECT_EQ(static_cast<uint32_t>(field->Value), when);
  EXPECT_EQ(field->SetLong(static_cast<int32_t>(0xFFC4517Fu)), 1);
}

TEST_F(FieldClassesTest, OwnerDrawnAndTitledBoxes) {
  FixtureForm f;
  f.Add(Box(kClassIdOwnerDraw, 1, PropRect{10, 10, 210, 40}, kInput));
  f.Add(Box(kClassIdTitledBox, 2, PropRect{10, 50, 210, 120}, kInput | 0x8000).Text(9, "Title"));
  Open(f);
  CBox* owner = window_->Box(1);
  // SetData and GetDataSize carry nothing for this class; its text goes through SetText and
  // GetText, which return the number of characters.
  EXPECT_EQ(owner->SetData("x", 1), 0);
  EXPECT_EQ(owner->GetDataSize(), 0);
  EXPECT_EQ(owner->SetText("kept", 4), 4);
  char text[8] = {};
  EXPECT_EQ(owner->GetText(text, sizeof text), 4);
  EXPECT_EQ(std::string(text, 4), "kept");
  CBox* titled = window_->Box(2);
  EXPECT_TRUE(titled->Attrs & 0x80);
  // The template asked for both bits, so the class drops them. Refusing the letter key and opening
  // no editor on a click follow the same rule.
  EXPECT_FALSE(titled->Attrs & (0x800 | 0x8000));
  EXPECT_EQ(titled->WantsKey('a', 'A'), 0);
  ASSERT_TRUE(window_->ClickBox(2));
  EXPECT_EQ(window_->form()->editor, nullptr);
}

// A password box hides its text in its editor as in its drawing: what is typed shows as the
// control's password character, and the box still takes the real text.
TEST_F(FieldClassesTest, APasswordBoxsEditorHidesWhatIsTyped) {
  FixtureForm f;
  f.Add(Box(kClassIdStringField, 1, PropRect{10, 10, 210, 30}, kInput | kBoxPassword));
  f.Add(Box(kClassIdStringField, 2, PropRect{10, 40, 210, 60}, kInput));
  Open(f);
  // The plain second field is the counterpart: its editor must show neither sign, so a style given
  // to every editor would fail. The editor is fetched anew each time round, after the click that
  // opens it.
  for (int32_t id : {1, 2}) {
    ASSERT_TRUE(window_->ClickBox(id));
    CPane* editor = window_->form()->editor;
    ASSERT_NE(editor, nullptr) << id;
    const bool hidden = (GetWindowLongA(editor->hwnd, GWL_STYLE) & ES_PASSWORD) != 0;
    EXPECT_EQ(hidden, id == 1) << id;
    // EM_GETPASSWORDCHAR gives 0 when the control shows its text as typed, so this checks the
    // masking itself besides the style bit.
    EXPECT_EQ(SendMessageA(editor->hwnd, EM_GETPASSWORDCHAR, 0, 0) != 0, id == 1) << id;
  }
}

TEST_F(FieldClassesTest, ARightAlignedStringKeepsItsRightEdge) {
  FixtureForm f;
  f.Add(Box(kClassIdStringField, 1, PropRect{10, 10, 210, 30}, 0x80000).Text(9, "abc"));
  f.Add(Box(kClassIdStringField, 2, PropRect{10, 40, 210, 60}, 0x80000 | 0x100000).Text(9, "abc"));
  f.Add(Box(kClassIdStringField, 3, PropRect{10, 70, 210, 90}, 0x40000).Text(9, "abc"));
  Open(f);
  // GetNaturalSize rewrites the rectangle it is given, so each starts as its box's own bounds.
  RECT right{10, 10, 210, 30}, centred{10, 40, 210, 60}, multi{10, 70, 210, 90};
  ASSERT_EQ(window_->Box(1)->GetNaturalSize(&right), 1);
  ASSERT_EQ(window_->Box(2)->GetNaturalSize(&centred), 1);
  // The right edge stays at 210 and grows by 3 to 213, while the left edge moves in towards the
  // text. Its exact place depends on the font, hence the loose bound of 200. With 0x100000 added
  // the left edge is kept instead, 10 - 3 = 7.
  EXPECT_EQ(right.right, 213);  // grown by 3 on every side
  EXPECT_LT(right.left, 200);
  EXPECT_EQ(centred.left, 7);
  // A box with 0x40000 reports no natural size, shown by the result 0.
  EXPECT_EQ(window_->Box(3)->GetNaturalSize(&multi), 0);
}

}  // namespace
