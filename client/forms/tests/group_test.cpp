// Groups, fixed lists and box arrays without a window: lookups by id and sub-index, the
// keyboard order, growth and layout, walks, row layout and the list's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/boxarray.h"
#include "client/forms/field.h"
#include "client/forms/fixedlist.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "testing/console_capture.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

class CRadioLike : public CGroup {
 public:
  int32_t IsKindOf(int32_t classId) override { return classId == kClassIdRadioGroup ? 1 : CGroup::IsKindOf(classId); }
};

CBox* NewBox(int16_t id, PropRect r, uint32_t attrs = 0) {
  auto* b = new CField;
  b->Init(attrs, id, r);
  return b;
}

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    form_ = new CForm;
  }
  void TearDown() override {
    CPropertyRoot::Dispose(form_);
    ClearClassRegistry();
  }
  KLErr Build(const FixtureForm& f) {
    const std::vector<uint8_t> bytes = formtest::WriteVersion3(f);
    return form_->IByBytes(bytes.data(), bytes.size(), 0);
  }
  CForm* form_ = nullptr;
};

TEST_F(GroupTest, BoxesAreFoundByIdAndSubIndex) {
  auto* group = new CGroup;
  group->Init(0, 5, PropRect{0, 0, 100, 100});
  group->InsertChild(NewBox(6, PropRect{0, 0, 10, 10}), -1);
  group->InsertChild(NewBox(7, PropRect{0, 20, 10, 30}), -1);
  group->InsertChild(NewBox(8, PropRect{0, 40, 10, 50}), -1);
  auto* radio = new CRadioLike;
  radio->Init(0, 9, PropRect{0, 60, 100, 100});
  radio->InsertChild(NewBox(10, PropRect{0, 0, 10, 10}), -1);
  auto* root = new CPaneBox;
  root->Bind(form_, 1);
  root->InsertChild(group, -1);
  root->InsertChild(radio, -1);

  EXPECT_EQ(root->GetBoxPtr(5, 0, 1)->ID, 6);       // an ordinary group's first child
  EXPECT_EQ(root->GetBoxPtr(5, -1, 1)->ID, 8);      // its last child
  EXPECT_EQ(root->GetBoxPtr(5, 2, 1)->ID, 8);
  EXPECT_EQ(root->GetBoxPtr(5, 0x8000, 1), group);  // the group itself
  EXPECT_EQ(root->GetBoxPtr(7, 0, 1)->ID, 7);
  EXPECT_EQ(root->GetBoxPtr(7, 0, 0), nullptr);     // no recursion: not found
  EXPECT_EQ(root->GetBoxPtr(7, 1, 1), nullptr);     // a plain box has sub-index 0 only
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(root->GetBoxPtr(9, 0, 1), radio);
  EXPECT_TRUE(console.Contains("CALLING GETBOXPTR ON TAB OR RADIO WITH SUBINDEX=0\n"));
  EXPECT_EQ(root->GetBoxByID(9, 1), radio);
  EXPECT_EQ(root->GetBoxByID(6, 1), nullptr);  // plain boxes are not groups
  CPropertyRoot::Dispose(root);
}

TEST_F(GroupTest, KeyboardOrderComparesRowsThenColumns) {
  CGroup parent;
  parent.Init(0, 1, PropRect{0, 0, 300, 300});
  CBox* a = NewBox(1, PropRect{100, 10, 120, 20});
  CBox* b = NewBox(2, PropRect{10, 14, 30, 24});   // 4 lower: the same row, further left
  CBox* c = NewBox(3, PropRect{0, 15, 20, 25});    // 5 lower than a: a later row
  parent.InsertChild(a, -1);
  parent.InsertChild(b, -1);
  parent.InsertChild(c, -1);
  EXPECT_GT(CompareKeyOrder(a, b), 0);
  EXPECT_LT(CompareKeyOrder(a, c), 0);
  // A group sorts before the boxes inside it; boxes in different groups by their groups.
  auto* inner = new CGroup;
  inner->Init(0, 4, PropRect{0, 50, 100, 100});
  CBox* d = NewBox(5, PropRect{0, 0, 10, 10});
  inner->InsertChild(d, -1);
  parent.InsertChild(inner, -1);
  EXPECT_LT(CompareKeyOrder(inner, d), 0);
  EXPECT_LT(CompareKeyOrder(c, d), 0);
  EXPECT_GT(CompareKeyOrder(d, a), 0);
}

TEST_F(GroupTest, TemplatesWithoutPositionsAreNumberedInTreeOrder) {
  FixtureForm f;
  f.Add(Box(14, 1, PropRect{10, 10, 50, 20}));
  f.Add(Group(11, 2, PropRect{10, 30, 200, 90}).Add(Box(14, 3, PropRect{0, 0, 40, 10})).Add(Box(14, 4, PropRect{0, 20, 40, 30})));
  f.Add(Group(37, 5, PropRect{10, 100, 200, 170}).Add(Box(14, 0, PropRect{})).Add(Box(14, 0, PropRect{})));
  ASSERT_EQ(Build(f), kNoErr);
  EXPECT_EQ(form_->GetBoxPtr(1, 0)->TabPos, 1);
  EXPECT_EQ(form_->GetBoxPtr(3, 0)->TabPos, 2);
  EXPECT_EQ(form_->GetBoxPtr(4, 0)->TabPos, 3);
  EXPECT_EQ(form_->GetBoxByID(2)->TabPos, 0);  // groups take no place
  CGroup* list = form_->GetBoxByID(5);
  EXPECT_EQ(list->TabPos, 4);                  // lists do
  EXPECT_EQ(list->ChildAt(0)->TabPos, 5);
  EXPECT_EQ(list->ChildAt(1)->TabPos, 6);

  // A template that numbers a box keeps its own order.
  FixtureForm own;
  own.Add(Box(14, 1, PropRect{10, 10, 50, 20}).Short(102, 7));
  own.Add(Box(14, 2, PropRect{10, 30, 50, 40}));
  ASSERT_EQ(Build(own), kNoErr);
  EXPECT_EQ(form_->GetBoxPtr(1, 0)->TabPos, 7);
  EXPECT_EQ(form_->GetBoxPtr(2, 0)->TabPos, 0);
}

TEST_F(GroupTest, InsertedBoxesTakeTheirPlaceInTheKeyboardOrder) {
  FixtureForm f;
  f.Add(Box(14, 1, PropRect{10, 10, 50, 20}));
  f.Add(Box(14, 2, PropRect{10, 50, 50, 60}));
  f.Add(Box(14, 3, PropRect{10, 90, 50, 100}));
  ASSERT_EQ(Build(f), kNoErr);
  // Between 1 and 2 on the page: it takes 2 and the others move up.
  form_->root->InsertChild(NewBox(4, PropRect{10, 30, 50, 40}), -1);
  EXPECT_EQ(form_->GetBoxPtr(1, 0)->TabPos, 1);
  EXPECT_EQ(form_->GetBoxPtr(4, 0)->TabPos, 2);
  EXPECT_EQ(form_->GetBoxPtr(2, 0)->TabPos, 3);
  EXPECT_EQ(form_->GetBoxPtr(3, 0)->TabPos, 4);
  // Above every box: it takes the first box's place.
  form_->root->InsertChild(NewBox(5, PropRect{10, 0, 50, 5}), -1);
  EXPECT_EQ(form_->GetBoxPtr(5, 0)->TabPos, 1);
  EXPECT_EQ(form_->GetBoxPtr(1, 0)->TabPos, 2);
}

TEST_F(GroupTest, RowsAddedInABatchAreNumberedOnceAsOneByOneWould) {
  FixtureForm f;
  f.Add(Box(14, 1, PropRect{10, 10, 50, 20}));
  f.Add(Group(37, 5, PropRect{10, 100, 200, 170}).Add(Box(14, 0, PropRect{})).Add(Box(14, 0, PropRect{})));
  f.Add(Box(14, 6, PropRect{10, 200, 50, 210}));
  // The keyboard order of every box after rows were added: one by one, then in a batch.
  auto orderAfterAdding = [&](bool batched, bool byCount = false) {
    EXPECT_EQ(Build(f), kNoErr);
    CGroup* list = form_->GetBoxByID(5);
    if (byCount) {
      // A row count adds its rows as one batch.
      list->SetChildType(14);
      static_cast<CFixedList*>(list)->SetRowCount(5);
      batched = false;
    }
    if (batched) form_->BeginKeyOrderBatch();
    for (int i = 0; i < 3 && !byCount; ++i) EXPECT_EQ(form_->AddBoxToGroup(list, -1, NewBox(0, PropRect{})), 1);
    if (batched) {
      EXPECT_EQ(list->ChildAt(4)->TabPos, 0) << "numbered only when the batch ends";
      form_->EndKeyOrderBatch();
    }
    std::vector<int> order = {form_->GetBoxPtr(1, 0)->TabPos, list->TabPos, form_->GetBoxPtr(6, 0)->TabPos};
    for (int32_t i = 0; i < list->CountChildren(); ++i) order.push_back(list->ChildAt(i)->TabPos);
    return order;
  };
  const std::vector<int> oneByOne = orderAfterAdding(false);
  EXPECT_EQ(oneByOne, (std::vector<int>{1, 2, 8, 3, 4, 5, 6, 7}));
  EXPECT_EQ(orderAfterAdding(true), oneByOne);
  EXPECT_EQ(orderAfterAdding(false, true), oneByOne);
}

TEST_F(GroupTest, GroupsGrowOnlyRightAndDownAndShrinkToWhatIsActive) {
  CGroup group;
  group.Init(0, 1, PropRect{20, 20, 40, 40});
  group.InsertChild(NewBox(2, PropRect{-10, -10, 50, 30}), -1);
  EXPECT_EQ(group.Bounds.left, 20);
  EXPECT_EQ(group.Bounds.top, 20);
  EXPECT_EQ(group.Bounds.right, 70);
  EXPECT_EQ(group.Bounds.bottom, 50);

  CGroup inactive;
  inactive.Init(kBoxInactive, 1, PropRect{0, 0, 10, 10});
  inactive.InsertChild(NewBox(2, PropRect{0, 0, 50, 50}), -1);
  EXPECT_EQ(inactive.Bounds.right, 10);

  // Layout with every child inactive: the group shrinks to its top-left corner.
  CGroup shrink;
  shrink.Init(0, 1, PropRect{30, 40, 100, 100});
  shrink.InsertChild(NewBox(2, PropRect{0, 0, 50, 50}, kBoxInactive), -1);
  shrink.Layout(0, 0, 0, 0);
  EXPECT_EQ(shrink.Bounds.left, 30);
  EXPECT_EQ(shrink.Bounds.top, 40);
  EXPECT_EQ(shrink.Bounds.right, 30);
  EXPECT_EQ(shrink.Bounds.bottom, 40);
}

TEST_F(GroupTest, WalksFilterByModeAndCallbackAnswers) {
  CGroup root;
  root.Init(0, 0, PropRect{0, 0, 100, 100});
  root.InsertChild(NewBox(1, PropRect{}, kBoxHighlighted), -1);
  auto* inner = new CGroup;
  inner->Init(kBoxInactive | kBoxFormData, 2, PropRect{});
  inner->InsertChild(NewBox(3, PropRect{}, kBoxHighlighted | kBoxFormData), -1);
  inner->InsertChild(NewBox(4, PropRect{}), -1);
  root.InsertChild(inner, -1);
  root.InsertChild(NewBox(5, PropRect{}), -1);
  struct Case {
    int32_t mode;
    int32_t count;
  } cases[] = {
      {kWalkHighlighted, 2}, {kWalkAll, 5}, {kWalkMarked, 2}, {kWalkTopLevel, 3},
      {kWalkMarkedTopLevel, 1}, {kWalkActive, 2},  // the inactive group is neither counted nor entered
  };
  for (const Case& c : cases) EXPECT_EQ(root.ForEachBox(-1, c.mode, nullptr, nullptr), c.count) << c.mode;
  EXPECT_EQ(root.ForEachBox(3, kWalkAll, nullptr, nullptr), 1);
  // 2 keeps the walk out of a group; 1 ends it.
  std::vector<int> seen;
  root.ForEachBox(-1, kWalkAll, [](CBox* b, void* d) -> int32_t {
    static_cast<std::vector<int>*>(d)->push_back(b->ID);
    return b->ID == 2 ? 2 : b->ID == 5 ? 1 : 0;
  }, &seen);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 5}));
}

TEST_F(GroupTest, FixedListsLayRowsAtTheirPitchAndShowAScrollBar) {
  auto* list = new CFixedList;
  list->Init(0x800, 9, PropRect{10, 10, 110, 80});  // 70 high
  list->SetChildType(kClassIdField);
  auto* root = new CPaneBox;
  root->Bind(form_, 1);
  form_->root = root;
  root->InsertChild(list, -1);
  EXPECT_EQ(list->RowsThatFit(), 5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(form_->AddRow(9, -1, nullptr) != nullptr, true);
  EXPECT_FALSE(list->ScrollBarShown());
  EXPECT_EQ(list->ChildAt(4)->Bounds.top, 56);
  EXPECT_EQ(list->ChildAt(4)->Bounds.right, 100);
  form_->AddRow(9, -1, nullptr);
  form_->AddRow(9, -1, nullptr);
  list->LayoutRows(0);
  EXPECT_TRUE(list->ScrollBarShown());
  EXPECT_EQ(list->HighestTopIndex(), 2);
  EXPECT_EQ(list->ChildAt(0)->Bounds.right, 89);  // 11 narrower for the scroll bar
  EXPECT_TRUE(list->ChildAt(5)->Attrs & kBoxInactive);  // beyond what fits
  EXPECT_EQ(list->ScrollToIndex(6), 1);
  EXPECT_EQ(list->topIndex, 2);
  EXPECT_TRUE(list->ChildAt(0)->Attrs & kBoxInactive);
  EXPECT_EQ(list->ChildAt(6)->Bounds.top, 56);
  // Fewer rows than fit: the list scrolls back to its first row.
  list->SetRowCount(3);
  EXPECT_EQ(list->CountChildren(), 3);
  EXPECT_EQ(list->topIndex, 0);
  // Rows are addressed by the list's id and the row index.
  int32_t id = 0, sub = 0;
  list->GetIDAndSubIndex(list->ChildAt(2), &id, &sub);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(sub, 2);
  // Select All and Clear highlight every row and none.
  EXPECT_EQ(list->DoCommand(23), 1);
  EXPECT_TRUE(list->ChildAt(1)->IsHilited());
  EXPECT_EQ(list->DoCommand(15), 1);
  EXPECT_FALSE(list->ChildAt(1)->IsHilited());
  // Past index 16000 nothing is added; the caller keeps the box.
  CBox* far = NewBox(0, PropRect{});
  EXPECT_EQ(list->InsertChild(far, 16001), 0);
  EXPECT_EQ(list->CountChildren(), 3);
  CPropertyRoot::Dispose(far);
  // RemoveRow of a row that is not there.
  EXPECT_EQ(form_->RemoveRow(9, 3), -1);
  EXPECT_EQ(form_->RemoveRow(99, 0), -1);
  EXPECT_EQ(form_->RemoveRow(9, 0), 0);
  EXPECT_EQ(list->CountChildren(), 2);
}

TEST_F(GroupTest, ARowCountPastTheLastIndexStopsAtIt) {
  // A server's row count of millions made a row each; the list addresses rows up to 16000.
  auto* list = new CFixedList;
  list->Init(0x800, 9, PropRect{0, 0, 100, 70});
  list->SetChildType(kClassIdField);
  list->SetRowCount(8388610);
  EXPECT_EQ(list->CountChildren(), kListMaxIndex + 1);
  list->SetRowCount(2);
  EXPECT_EQ(list->CountChildren(), 2);
  CPropertyRoot::Dispose(list);
}

TEST_F(GroupTest, ScrollBarPartsFollowTheListsHeight) {
  const ListScrollGeometry tall = ComputeListScrollBar(RECT{0, 0, 100, 70}, 0, 2, 0);
  EXPECT_EQ(tall.arrow, 11);
  EXPECT_EQ(tall.up.left, 89);
  EXPECT_EQ(tall.thumb.top, 11);
  const ListScrollGeometry end = ComputeListScrollBar(RECT{0, 0, 100, 70}, 0, 2, 2);
  EXPECT_EQ(end.thumb.top, 70 - 22);
  const ListScrollGeometry middle = ComputeListScrollBar(RECT{0, 0, 100, 70}, 0, 2, 1);
  EXPECT_EQ(middle.thumb.top, 11 + 19);  // 1 * 37 / 2, rounded
  // Less than 34 high: arrows a third of the height.
  const ListScrollGeometry small = ComputeListScrollBar(RECT{0, 0, 100, 30}, 0, 2, 0);
  EXPECT_EQ(small.arrow, 10);
  EXPECT_EQ(small.down.top, 20);
}

TEST_F(GroupTest, BoxArraysPlaceRowsOnTheirGridAndMoveWhatFollows) {
  auto* root = new CPaneBox;
  root->Bind(form_, 1);
  form_->root = root;
  auto* group = new CGroup;
  group->Init(0, 1, PropRect{0, 0, 200, 200});
  root->InsertChild(group, -1);
  auto* array = new CBoxArray;
  array->Init(0, 2, PropRect{10, 10, 110, 30});
  array->SetChildType(kClassIdField);
  array->vOffset = 0;  // not the list's default pitch: the cells take the array's size
  group->InsertChild(array, -1);
  CBox* below = NewBox(3, PropRect{10, 50, 60, 60});
  CBox* beside = NewBox(4, PropRect{150, 5, 160, 15});
  group->InsertChild(below, -1);
  group->InsertChild(beside, -1);

  CBox* first = array->NewChild();
  ASSERT_EQ(array->InsertChild(first, -1), 1);
  // An empty array with vOffset 0 and Height 0: the cell is the array's size.
  EXPECT_EQ(array->vOffset, 20);
  EXPECT_EQ(first->Bounds.right, 100);
  EXPECT_EQ(first->Bounds.bottom, 20);
  EXPECT_EQ(array->Bounds.bottom, 30);
  EXPECT_EQ(below->Bounds.top, 70);  // moved down one cell
  EXPECT_EQ(beside->Bounds.top, 5);  // above the array's top: stays
  EXPECT_EQ(array->Bounds.top, 10);

  ASSERT_EQ(array->InsertChild(array->NewChild(), 0), 1);
  EXPECT_EQ(array->ChildAt(1), first);
  EXPECT_EQ(first->Bounds.top, 20);
  EXPECT_EQ(array->Bounds.bottom, 50);
  EXPECT_EQ(below->Bounds.top, 90);

  array->RemoveChild(array->ChildAt(0));
  EXPECT_EQ(first->Bounds.top, 0);
  EXPECT_EQ(array->Bounds.bottom, 30);
  EXPECT_EQ(below->Bounds.top, 70);

  CBox* far = array->NewChild();
  EXPECT_EQ(array->InsertChild(far, 1025), 0);
  CPropertyRoot::Dispose(far);
}

}  // namespace
