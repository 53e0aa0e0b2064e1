// Tab groups and radio groups: pages selected by click and by Control-Tab (never a disabled
// one), tabs that shrink together when they do not fit, the current index written with the
// group, radio values kept unique, and the group's value read from its buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tabgroup.h"
#include "client/forms/tests/formtest_fixture.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "client/objects/propstream.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::FormWindow;
using formtest::Group;

// A radio button stand-in: State (85) and Value (81) as properties, on when State is 1.
class CTestRadio : public CBox {
 public:
  const PropertyEntry* GetDescriptor() override {
    static const std::vector<PropertyEntry> d = MakeBoxDescriptor(
        "CTestRadio", kClassIdRadioButton, {{"State", kPropTypeShort, &State, 85}, {"Value", kPropTypeLong, &Value, 81}});
    return d.data();
  }
  int32_t IsKindOf(int32_t id) override { return id == kClassIdRadioButton ? 1 : CBox::IsKindOf(id); }
  int32_t GetLong(int32_t* v) override {
    *v = State;
    return 1;
  }
  int32_t SetLong(int32_t v) override {
    State = static_cast<int16_t>(v);
    return 1;
  }
  int16_t State = 0;
  int32_t Value = kRadioNoValue;
};

CTestRadio* Radio(int32_t value) {
  auto* r = new CTestRadio;
  r->Init(0, 0, PropRect{0, 0, 10, 10});
  r->Value = value;
  return r;
}

class TabGroupTest : public formtest::FormWindowTest {
 protected:
  static formtest::FixtureBox Page(const std::string& title, uint32_t attrs = 0) {
    return Group(kClassIdSingleTabGroup, 0, PropRect{}, attrs | kBoxEditable).Text(25, title);
  }
};

TEST_F(TabGroupTest, RadioValuesStayUniqueAndGiveTheGroupsValue) {
  CRadioGroup group;
  group.Init(0, 1, PropRect{0, 0, 100, 100});
  CTestRadio* zero = Radio(0);
  CTestRadio* five = Radio(5);
  group.InsertChild(zero, -1);
  group.InsertChild(five, -1);
  CTestRadio* fresh = Radio(kRadioNoValue);
  group.InsertChild(fresh, -1);
  EXPECT_EQ(fresh->Value, 6);
  CTestRadio* twin = Radio(5);
  group.InsertChild(twin, -1);
  EXPECT_EQ(twin->Value, 7);
  CRadioGroup empty;
  empty.Init(0, 2, PropRect{});
  CTestRadio* first = Radio(kRadioNoValue);
  empty.InsertChild(first, -1);
  EXPECT_EQ(first->Value, 0);

  int32_t value = -1;
  EXPECT_EQ(group.GetLong(&value), 0);  // none is on
  EXPECT_EQ(group.SetLong(5), 1);
  EXPECT_EQ(five->State, 1);
  EXPECT_EQ(zero->State, 0);
  EXPECT_EQ(group.GetLong(&value), 1);
  EXPECT_EQ(value, 5);
  group.SetLong(42);  // no such button: all off, no value
  EXPECT_EQ(five->State, 0);
  EXPECT_EQ(group.GetLong(&value), 0);
  int32_t id = 0, type = 0;
  group.GetValueProperty(&id, &type);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(type, kPropTypeLong);
  // The group's data is its title.
  EXPECT_EQ(group.SetData("Colour", 6), 6);
  char title[16] = {};
  EXPECT_EQ(group.GetData(title, 16), 6);
  EXPECT_EQ(std::string(title), "Colour");
}

TEST_F(TabGroupTest, PagesAreChosenByClickAndControlTabButNeverWhenDisabled) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 300, 200};
  f.Add(Group(kClassIdMainTabGroup, 5, PropRect{10, 10, 290, 190}, kBoxEditable)
            .Add(Page("One").Add(Box(17, 11, PropRect{10, 10, 100, 30}, 0x800)))
            .Add(Page("Two", kBoxNoFocus).Add(Box(17, 12, PropRect{10, 10, 100, 30}, 0x800)))
            .Add(Page("Three").Add(Box(17, 13, PropRect{10, 10, 100, 30}, 0x800))));
  CForm* form = Open(f);
  auto* tabs = static_cast<CMainTabGroup*>(form->GetBoxByID(5));
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->CountChildren(), 3);
  EXPECT_EQ(tabs->currentIndex, 0);
  EXPECT_TRUE(tabs->ChildAt(1)->Attrs & kBoxInactive);
  // A page without an icon is 9 pixels wider than its title; tabs lie one pixel apart.
  const std::vector<RECT>& r = tabs->TabRects();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].left, r[0].right + 1);
  // A click on the disabled tab changes nothing; on the third it selects it.
  ASSERT_TRUE(window_->ClickAt((r[1].left + r[1].right) / 2, (r[1].top + r[1].bottom) / 2));
  EXPECT_EQ(tabs->currentIndex, 0);
  ASSERT_TRUE(window_->ClickAt((r[2].left + r[2].right) / 2, (r[2].top + r[2].bottom) / 2));
  EXPECT_EQ(tabs->currentIndex, 2);
  EXPECT_FALSE(tabs->ChildAt(2)->Attrs & kBoxInactive);
  EXPECT_TRUE(tabs->ChildAt(0)->Attrs & kBoxInactive);
  EXPECT_EQ(form->current->ID, 13);  // the page's first box took the focus
  // Control-Tab on the last page wraps to the first, skipping nothing on the way; Control-
  // Shift-Tab from the first skips the disabled page back to the last.
  form->CloseEditPane();
  vell::testing::KeyDown(VK_CONTROL);
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(tabs->currentIndex, 0);
  form->CloseEditPane();
  vell::testing::KeyDown(VK_SHIFT);
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(tabs->currentIndex, 2);
  vell::testing::KeyUp(VK_SHIFT);
  vell::testing::KeyUp(VK_CONTROL);
  vell::testing::PumpPending();
  // Writing the group keeps its current page.
  CPropStream stream;
  ASSERT_EQ(tabs->WriteToStream(&stream), kNoErr);
  EXPECT_EQ(tabs->OriginalTab, 2);
  EXPECT_FALSE(window_->SavePng("tabs").empty());
}

TEST_F(TabGroupTest, DisablingTheCurrentPageMovesToTheNext) {
  FixtureForm f;
  f.Add(Group(kClassIdMainTabGroup, 5, PropRect{10, 10, 290, 190}).Add(Page("A")).Add(Page("B")).Add(Page("C")));
  f.Add(Group(kClassIdMainTabGroup, 6, PropRect{10, 10, 290, 190}).Add(Page("Only")));
  CForm* form = Open(f);
  auto* tabs = static_cast<CMainTabGroup*>(form->GetBoxByID(5));
  form->DisableTab(5, 0);
  EXPECT_EQ(tabs->currentIndex, 1);
  EXPECT_TRUE(tabs->ChildAt(0)->Attrs & kBoxNoFocus);
  form->EnableTab(5, 0);
  EXPECT_FALSE(tabs->ChildAt(0)->Attrs & kBoxNoFocus);
  auto* single = static_cast<CMainTabGroup*>(form->GetBoxByID(6));
  form->DisableTab(6, 0);
  EXPECT_EQ(single->currentIndex, 0);
  EXPECT_TRUE(single->ChildAt(0)->Attrs & kBoxNoFocus);
  // The last page cannot be removed.
  single->RemoveChild(single->ChildAt(0));
  EXPECT_EQ(single->CountChildren(), 1);
}

TEST_F(TabGroupTest, TabsThatDoNotFitShrinkByOnePercentage) {
  FixtureForm f;
  const std::string wide(12, 'W');
  f.Add(Group(kClassIdMainTabGroup, 5, PropRect{10, 10, 160, 100}).Add(Page(wide)).Add(Page(wide)).Add(Page(wide)));
  CForm* form = Open(f);
  auto* tabs = static_cast<CMainTabGroup*>(form->GetBoxByID(5));
  const std::vector<RECT>& r = tabs->TabRects();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_LE(r.back().right, tabs->frame.right);
  EXPECT_EQ(r[0].left, tabs->frame.left + 2);
  EXPECT_EQ(r[1].left, r[0].right + 1);
  EXPECT_EQ(r[2].left, r[1].right + 1);
  // Equal titles shrink to equal widths.
  EXPECT_EQ(r[0].right - r[0].left, r[2].right - r[2].left);
  EXPECT_LT(r[0].right - r[0].left, 60);
}

}  // namespace
