// Duplication lists, group expanders and the toolbar spacer: rows built from the list's row
// template, added, inserted and deleted with the selection following, fields found by id
// and row; the keyboard walking an expander's grid; the spacer's etched line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/duplication.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/groupexpander.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formtest_fixture.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "client/forms/toolbarspacer.h"
#include "client/objects/drawport.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::FormWindow;
using formtest::Group;

// Drives duplication lists, a group expander and toolbar spacers inside a real form window,
// through their own calls, form commands, Tab keys and screen pixels. OpenList stores a serialized
// row group under key 93 of list 40, and AddRow then grows the list from none, so every row holds
// its own fields 12 and 13. A field is therefore addressed by id plus zero-based row, and that row
// number shifts as rows come and go. Tests reach the list through its form, so OpenList must come
// first.
class DuplicationTest : public formtest::FormWindowTest {
 protected:
  // A form with duplication list 40 whose rows hold fields 12 and 13.
  CDuplicationList* OpenList(int rows) {
    const std::vector<uint8_t> row = formtest::WriteBoxStream(
        Group(kClassIdDuplicationGroup, 0, PropRect{})
            .Add(Box(17, 12, PropRect{0, 0, 60, 16}, 0x800))
            .Add(Box(17, 13, PropRect{70, 0, 130, 16}, 0x800)));
    FixtureForm f;
    f.bounds = PropRect{0, 0, 300, 220};
    f.Add(Group(kClassIdDuplicationList, 40, PropRect{10, 10, 210, 130}).Short(8, 20).Data(93, row));
    CForm* form = Open(f);
    auto* list = static_cast<CDuplicationList*>(form->GetBoxByID(40));
    for (int i = 0; i < rows; ++i) EXPECT_EQ(list->AddRow(-1), 1);
    return list;
  }
  std::string Text(int32_t id, int32_t row) {
    auto* box = static_cast<formtest::CTestText*>(window_->form()->GetBoxPtr(id, row, 1));
    return box != nullptr ? box->Text() : "<none>";
  }
};

TEST_F(DuplicationTest, RowsAreBuiltFromTheTemplateAndFoundByFieldAndRow) {
  CDuplicationList* list = OpenList(3);
  ASSERT_EQ(list->CountChildren(), 3);
  CForm* form = window_->form();
  CBox* field = form->GetBoxPtr(12, 2, 1);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->parentBox, list->ChildAt(2));
  EXPECT_EQ(list->ChildAt(1)->Attrs & 0xA00, 0xA00u);
  // Row 1 starts at 20, the number OpenList stores under key 8, and not at 16, the height of the
  // fields.
  EXPECT_EQ(list->ChildAt(1)->Bounds.top, 20);
  int32_t id = 0, sub = 0;
  // Making a field current is enough to select its row: field 13 of row 1 reports sub 1, and
  // selectedRow follows without a SetHilite call.
  form->SetCurrentBox(form->GetBoxPtr(13, 1, 1), 0);
  form->GetFocusBoxID(&id, &sub);
  EXPECT_EQ(id, 13);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(list->selectedRow, list->ChildAt(1));  // the row of the current field
  // InsertChild past the end appends rows first.
  CBox* extra = list->NewChild();
  ASSERT_NE(extra, nullptr);
  // The list holds rows 0 to 2, so rows 3 and 4 are made first and extra lands at index 5: 3 + 2 +
  // 1 = 6 children.
  EXPECT_EQ(list->InsertChild(extra, 5), 1);
  EXPECT_EQ(list->CountChildren(), 6);
  EXPECT_EQ(list->ChildAt(5), extra);
}

TEST_F(DuplicationTest, InsertDeleteAndTheSelectionThatFollows) {
  CDuplicationList* list = OpenList(3);
  CForm* form = window_->form();
  // Each row's field 12 gets the row's starting index as text, so a row can be recognised after it
  // moves. The length of 1 fits only while indexes have one digit.
  for (int row = 0; row < 3; ++row) {
    form->SetBoxData(form->GetBoxPtr(12, row, 1), std::to_string(row).data(), 1);
  }
  list->ChildAt(1)->SetHilite(1);
  ASSERT_EQ(list->selectedRow, list->ChildAt(1));
  // The blank row goes in at the selected index 1 and pushes the old row 1 to index 2. The texts
  // now read 0, blank, 1, 2, and the selection stays with the row reading 1.
  EXPECT_EQ(list->InsertRow(), 1);
  EXPECT_EQ(list->CountChildren(), 4);
  EXPECT_EQ(Text(12, 1), "");
  EXPECT_EQ(Text(12, 2), "1");
  // Deleting the selected row selects the next one.
  EXPECT_EQ(list->DeleteRow(-1, nullptr, nullptr), 2);
  EXPECT_EQ(Text(12, 2), "2");
  EXPECT_EQ(list->selectedRow, list->ChildAt(2));
  EXPECT_TRUE(list->selectedRow->IsHilited());
  // The selected last row gives way to the one before it.
  std::vector<int> visited;
  // The callback hears each field of the row being deleted, with its id and row. Field 12 in row 2
  // is recorded as 12 * 10 + 2 = 122. The lambda captures nothing, so the vector travels through
  // the void pointer.
  EXPECT_EQ(list->DeleteRow(-1, [](CBox*, int32_t id, int32_t row, void* d) -> int32_t {
    static_cast<std::vector<int>*>(d)->push_back(id * 10 + row);
    return 0;
  }, &visited), 2);
  EXPECT_EQ(visited, (std::vector<int>{122, 132}));
  EXPECT_EQ(list->selectedRow, list->ChildAt(1));
  // Commands 111 and 112 through the form, by the list's id.
  EXPECT_EQ(form->HandleCommand(0), 0);
  // Two rows are left here: the add makes three and the two deletes leave one.
  form->DuplicationCommand(kCmdDuplicationAdd, 40);
  EXPECT_EQ(list->CountChildren(), 3);
  form->DuplicationCommand(kCmdDuplicationDelete, 40);
  form->DuplicationCommand(kCmdDuplicationDelete, 40);
  EXPECT_EQ(list->CountChildren(), 1);
  // The last row stays.
  EXPECT_EQ(list->DeleteRow(0, nullptr, nullptr), -1);
  // RemoveChild is a second way to drop a row, and it keeps the last one just as DeleteRow does.
  list->RemoveChild(list->ChildAt(0));
  EXPECT_EQ(list->CountChildren(), 1);
  form->DuplicationCommand(kCmdDuplicationAdd, 99);  // no such list: nothing
  EXPECT_EQ(list->CountChildren(), 1);
}

TEST_F(DuplicationTest, TabWalksAnExpandersGridRowByRow) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 300, 200};
  // Builds a column of three fields with consecutive ids at tops 0, 30 and 60. Both columns use
  // the same tops, which is what lines their fields up into rows.
  auto column = [](int16_t first, int16_t left) {
    return Group(11, 0, PropRect{left, 0, static_cast<int16_t>(left + 100), 90})
        .Add(Box(17, first, PropRect{0, 0, 90, 20}, 0x800))
        .Add(Box(17, static_cast<int16_t>(first + 1), PropRect{0, 30, 90, 50}, 0x800))
        .Add(Box(17, static_cast<int16_t>(first + 2), PropRect{0, 60, 90, 80}, 0x800));
  };
  f.Add(Group(kClassIdGroupExpander, 9, PropRect{10, 10, 220, 110}).Add(column(1, 0)).Add(column(4, 110)));
  f.Add(Box(17, 20, PropRect{10, 150, 100, 170}, 0x800));
  CForm* form = Open(f);
  form->SetCurrentBox(form->GetBoxPtr(1, 0), 0);
  // Ids run down the columns, 1 to 3 and 4 to 6, so going across each row from 1 gives 4, 2, 5, 3,
  // 6. After the last cell Tab leaves the expander for field 20.
  const int expected[] = {4, 2, 5, 3, 6, 20};
  for (int id : expected) {
    form->CloseEditPane();
    ASSERT_TRUE(window_->Key(VK_TAB));
    EXPECT_EQ(form->current->ID, id);
  }
  // Adding a column does not grow the expander.
  CGroup* expander = form->GetBoxByID(9);
  // Copied by value, because a reference would follow the very change the test looks for.
  const PropRect before = expander->Bounds;
  auto* wide = new CGroup;
  wide->Init(0, 0, PropRect{0, 0, 900, 900});
  expander->InsertChild(wide, -1);
  EXPECT_EQ(expander->Bounds.right, before.right);
}

TEST_F(DuplicationTest, TheSpacerDrawsItsEtchedLineThroughTheMiddle) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 200, 100};
  f.Add(Box(kClassIdToolbarSpacer, 1, PropRect{40, 10, 60, 50}));
  f.Add(Box(kClassIdToolbarSpacer, 2, PropRect{100, 40, 160, 60}).Short(48, 1));
  Open(f);
  // A COLORREF keeps red in its low byte, so the channels are reordered to match what Pixel
  // returns.
  auto rgb = [](int index) {
    const COLORREF c = PortGetSysColor(index);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  };
  // The first spacer spans 40 to 60 across, so its middle is 50: shadow at 49, highlight at 50.
  // The second, with key 48 set to 1, has its line lying flat, at 49 and 50 down.
  EXPECT_EQ(window_->Pixel(40 + 9, 30), rgb(kPortColorShadow));
  EXPECT_EQ(window_->Pixel(40 + 10, 30), rgb(kPortColorHighlight));
  EXPECT_EQ(window_->Pixel(130, 40 + 9), rgb(kPortColorShadow));
  EXPECT_EQ(window_->Pixel(130, 40 + 10), rgb(kPortColorHighlight));
}

}  // namespace
