// Check boxes and radio buttons in a form, run by injected clicks and keys: the states they
// cycle through, the change notices the form hears, their values, and what they export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/checkbox.h"
#include "client/forms/form.h"
#include "client/forms/tabgroup.h"
#include "client/forms/tests/formtest_fixture.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/tests/stringsink.h"
#include "runtime/klsys.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::CRecordingForm;
using formtest::FixtureForm;
using formtest::Group;

constexpr uint32_t kEditable = 0x800;
constexpr int32_t kPropLabel = 9, kPropState = 85, kPropStates = 22, kPropValue = 81;

enum : int16_t { kThree = 1, kPlain, kLocked, kGroup = 10, kFirst, kSecond, kThird };

FixtureForm Checkables() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 260, 200};
  f.Add(Box(kClassIdCheckBox, kThree, PropRect{10, 10, 200, 28}, kEditable).Text(kPropLabel, "Three states").Short(kPropStates, 3));
  f.Add(Box(kClassIdCheckBox, kPlain, PropRect{10, 34, 200, 52}, kEditable).Text(kPropLabel, "Plain"));
  f.Add(Box(kClassIdCheckBox, kLocked, PropRect{10, 58, 200, 76}, 0).Text(kPropLabel, "Locked").Short(kPropState, 1));
  f.Add(Group(kClassIdRadioGroup, kGroup, PropRect{10, 84, 200, 170}, kEditable)
            .Text(kPropLabel, "Pick one")
            .Add(Box(kClassIdRadioButton, kFirst, PropRect{8, 16, 180, 34}, kEditable).Text(kPropLabel, "First").Long(kPropValue, 0).Short(kPropState, 1))
            .Add(Box(kClassIdRadioButton, kSecond, PropRect{8, 38, 180, 56}, kEditable).Text(kPropLabel, "Second").Long(kPropValue, 5))
            .Add(Box(kClassIdRadioButton, kThird, PropRect{8, 60, 180, 78}, kEditable).Text(kPropLabel, "Third")));
  return f;
}

class CheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { formtest::SetUpForms(); }
  CRecordingForm* Open() {
    auto* form = new CRecordingForm;
    window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(Checkables()), 1, form);
    EXPECT_EQ(window_->status(), kNoErr);
    return form;
  }
  int32_t LongOf(int16_t id, int32_t sub = 0) {
    int32_t v = -99;
    CBox* box = window_->form()->GetBoxPtr(id, sub, 1);
    if (box == nullptr || !box->GetLong(&v)) return -99;
    return v;
  }

  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<formtest::FormWindow> window_;
};

TEST_F(CheckBoxTest, ACheckBoxCyclesItsStatesAndReportsEachChange) {
  CRecordingForm* form = Open();
  std::vector<int32_t> states;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(window_->ClickBox(kThree));
    states.push_back(LongOf(kThree));
  }
  EXPECT_EQ(states, (std::vector<int32_t>{1, 2, 0, 1}));
  EXPECT_EQ(form->actions, (std::vector<int32_t>(4, kThree)));
  EXPECT_NE(form->GetStateFlag(), 0);
  // Space does what a click does; two states by default.
  form->actions.clear();
  ASSERT_TRUE(window_->ClickBox(kPlain));
  ASSERT_TRUE(window_->Type(" "));
  EXPECT_EQ(LongOf(kPlain), 0);
  EXPECT_EQ(form->actions, (std::vector<int32_t>{kPlain, kPlain}));
  EXPECT_EQ(form->editor, nullptr);  // a check box never opens a text editor in a running form

  // A check box that is not editable ignores clicks and space and shows the arrow.
  form->actions.clear();
  ASSERT_TRUE(window_->ClickBox(kLocked));
  ASSERT_TRUE(window_->Type(" "));
  EXPECT_EQ(LongOf(kLocked), 1);
  EXPECT_TRUE(form->actions.empty());
  window_->Box(kLocked)->AdjustCursor();
  EXPECT_EQ(KLCurrentCursorNumber(), kCursorArrow);
  window_->Box(kPlain)->AdjustCursor();
  EXPECT_EQ(KLCurrentCursorNumber(), kCursorCheckable);
}

TEST_F(CheckBoxTest, ACheckBoxTakesItsValueUnderId11AndExportsAMark) {
  Open();
  CBox* box = window_->Box(kPlain);
  const int16_t on = 1;
  ASSERT_EQ(box->SetProperty(11, &on, 2, kPropTypeShort), kNoErr);
  EXPECT_EQ(LongOf(kPlain), 1);
  int32_t id = 0, type = 0;
  box->GetValueProperty(&id, &type);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(type, kPropTypeShort);
  struct Mark {
    int32_t state;
    const char* text;
  };
  for (const Mark& m : {Mark{0, "[ ] Plain"}, Mark{1, "[x] Plain"}, Mark{2, "[-] Plain"}, Mark{3, "[?] Plain"}}) {
    (void)box->SetLong(m.state);
    CStringSink sink;
    EXPECT_EQ(box->ExportValue(&sink), 0);
    EXPECT_EQ(sink.out, m.text);
  }
  // Key 85 of the side data is the label.
  ASSERT_EQ(box->SetExtraData(kLabelTextKey, "Renamed", 7), kNoErr);
  EXPECT_EQ(static_cast<CCheckBox*>(box)->Text(), "Renamed");
  // A stored state past the number of states is reset when the box is finished.
  auto* fresh = static_cast<CCheckBox*>(NewBoxByClassID(kClassIdCheckBox));
  ASSERT_NE(fresh, nullptr);
  fresh->State = 5;
  (void)fresh->Attach(nullptr, 0);
  EXPECT_EQ(fresh->State, 0);
  CPropertyRoot::Dispose(fresh);
}

TEST_F(CheckBoxTest, RadioButtonsTurnEachOtherOffAndTheGroupReportsTheValue) {
  CRecordingForm* form = Open();
  // A button without a stored value in a current form takes 0, and the group made it unique.
  int32_t third = -1;
  ASSERT_TRUE(window_->Box(kThird)->GetPropLong(kPropValue, 0, &third));
  EXPECT_EQ(third, 0);  // finished while reading: the group renumbers only buttons added later
  EXPECT_EQ(LongOf(kGroup), 0);

  ASSERT_TRUE(window_->ClickBox(kSecond));
  EXPECT_EQ(LongOf(kFirst), 0);
  EXPECT_EQ(LongOf(kSecond), 1);
  EXPECT_EQ(LongOf(kGroup), 5);
  EXPECT_EQ(form->actions, (std::vector<int32_t>{kGroup}));  // a radio button reports its group
  ASSERT_TRUE(window_->ClickBox(kSecond));
  EXPECT_EQ(form->actions.size(), 1u);  // clicking an on button changes nothing
  EXPECT_EQ(LongOf(kSecond), 1);

  // The group's value turns exactly one button on; an unknown value turns all off.
  ASSERT_EQ(window_->form()->SetBoxLong(window_->form()->GetBoxByID(kGroup), 0), 1);
  EXPECT_EQ(LongOf(kFirst), 1);
  EXPECT_EQ(LongOf(kSecond), 0);
  (void)window_->form()->GetBoxByID(kGroup)->SetLong(7);
  int32_t none = 0;
  EXPECT_EQ(window_->form()->GetBoxByID(kGroup)->GetLong(&none), 0);

  // Property 11 turns a button on for any non-zero value.
  CBox* first = window_->Box(kFirst);
  const int32_t seven = 7, zero = 0;
  ASSERT_EQ(first->SetProperty(11, &seven, 4, kPropTypeLong), kNoErr);
  EXPECT_EQ(LongOf(kFirst), 1);
  ASSERT_EQ(first->SetProperty(11, &zero, 4, kPropTypeLong), kNoErr);
  EXPECT_EQ(LongOf(kFirst), 0);
  int32_t id = 0, type = 0;
  first->GetValueProperty(&id, &type);
  EXPECT_EQ(id, 85);
  EXPECT_EQ(type, kPropTypeLong);

  // Space selects the current button.
  form->actions.clear();
  ASSERT_TRUE(window_->ClickBox(kThird));
  EXPECT_EQ(LongOf(kThird), 1);
  EXPECT_EQ(LongOf(kSecond), 0);
  EXPECT_EQ(form->actions, (std::vector<int32_t>{kGroup}));
}

TEST_F(CheckBoxTest, ARadioButtonOfAnOlderFormTakesItsIdAsValue) {
  FixtureForm f;
  f.Add(Group(kClassIdRadioGroup, kGroup, PropRect{10, 10, 200, 80}, kEditable)
            .Add(Box(kClassIdRadioButton, 42, PropRect{8, 16, 180, 34}, kEditable).Text(kPropLabel, "Old")));
  f.values.push_back({89, 0});  // FormVersion 0: written after the fixture's own 2
  const std::vector<uint8_t> bytes = formtest::WriteVersion3(f);
  window_ = std::make_unique<formtest::FormWindow>(bytes);
  ASSERT_EQ(window_->status(), kNoErr);
  int32_t value = -1;
  ASSERT_TRUE(window_->Box(42)->GetPropLong(kPropValue, 0, &value));
  EXPECT_EQ(value, 42);
}

}  // namespace
