// The form's box index answers every look-up by id exactly as the walk from the root does,
// while the tree changes under it: rows added and removed, ids shared and set anew, boxes
// taken out, and fields inside duplication rows (which answer by row).
#include "client/forms/boxindex.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/forms/duplication.h"
#include "client/forms/form.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formtest_fixture.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

constexpr int32_t kText = 17, kList = 37;

class BoxIndexTest : public formtest::FormWindowTest {
 protected:
  CForm* OpenForm() {
    const std::vector<uint8_t> row = formtest::WriteBoxStream(
        Group(kClassIdDuplicationGroup, 0, PropRect{})
            .Add(Box(kText, 12, PropRect{0, 0, 60, 16}, 0x800))
            .Add(Box(kText, 13, PropRect{70, 0, 130, 16}, 0x800)));
    FixtureForm f;
    f.bounds = PropRect{0, 0, 400, 400};
    for (int16_t id = 1; id <= 5; ++id) f.Add(Box(kText, id, PropRect{10, 10 * id, 100, 10 * id + 8}, 0x800));
    f.Add(Box(kText, 3, PropRect{110, 10, 200, 18}, 0x800));  // a second box 3
    f.Add(Group(kClassIdGroup, 20, PropRect{10, 80, 200, 160})
              .Add(Box(kText, 21, PropRect{0, 0, 60, 16}, 0x800))
              .Add(Group(kClassIdGroup, 22, PropRect{0, 20, 100, 60}).Add(Box(kText, 23, PropRect{0, 0, 60, 16}, 0x800))));
    f.Add(Group(kList, 30, PropRect{10, 170, 200, 250}).Short(4, kText));
    f.Add(Group(kClassIdDuplicationList, 40, PropRect{10, 260, 210, 380}).Short(8, 20).Data(93, row));
    CForm* form = Open(f);
    for (int i = 0; i < 3; ++i) EXPECT_NE(form->AddRow(30, -1, nullptr), nullptr);
    auto* list = static_cast<CDuplicationList*>(form->root->GetBoxByID(40, 1));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(list->AddRow(-1), 1);
    return form;
  }
  // Every id and sub-index asked of the form and of the walk from its root.
  static void ExpectSameAsWalk(CForm* form, const char* step) {
    SCOPED_TRACE(step);
    const std::vector<int32_t> ids{0, 1, 2, 3, 4, 5, 12, 13, 20, 21, 22, 23, 30, 40, 99};
    const std::vector<int32_t> subs{-1, 0, 1, 2, 3, 5, kSubIndexGroup};
    for (int pass = 0; pass < 2; ++pass) {  // the first asks while the index is stale
      for (int32_t id : ids) {
        for (int32_t sub : subs)
          EXPECT_EQ(form->GetBoxPtr(id, sub, 1), form->root->GetBoxPtr(id, sub, 1)) << id << "/" << sub;
        EXPECT_EQ(form->GetBoxByID(id), form->root->GetBoxByID(id, 1)) << id;
      }
    }
  }
};

TEST_F(BoxIndexTest, AnswersAsTheWalkWhileTheTreeChanges) {
  CForm* form = OpenForm();
  ExpectSameAsWalk(form, "opened");
  ASSERT_NE(form->GetBoxPtr(30, 2, 1), nullptr);

  // Rows that enter the index as they come.
  ASSERT_NE(form->AddRow(30, -1, nullptr), nullptr);
  ASSERT_NE(form->AddRow(30, 1, nullptr), nullptr);
  ExpectSameAsWalk(form, "rows added");
  EXPECT_EQ(form->GetBoxPtr(30, 4, 1), form->GetBoxByID(30)->ChildAt(4));

  // A box that comes in with an id another box has: the first in the tree still answers.
  CBox* second = NewBoxByClassID(kText);
  ASSERT_NE(second, nullptr);
  second->Init(0x800, 2, PropRect{0, 20, 60, 36});
  ASSERT_EQ(form->AddBoxToGroup(20, -1, second), 1);
  ExpectSameAsWalk(form, "a second box 2");
  EXPECT_EQ(form->GetBoxPtr(2, 0, 1), form->root->ChildAt(1));

  // An id set anew: 5 becomes a third 3, and 5 is no more.
  CBox* five = form->GetBoxPtr(5, 0, 1);
  ASSERT_NE(five, nullptr);
  const int16_t three = 3;
  ASSERT_EQ(five->SetProperty(1, &three, 2, kPropTypeShort), kNoErr);
  ExpectSameAsWalk(form, "id set");
  EXPECT_EQ(form->GetBoxPtr(5, 0, 1), nullptr);

  // A group taken out of the tree (kept alive) and rows removed.
  auto* group = static_cast<CGroup*>(form->GetBoxByID(20));
  CGroup* inner = form->GetBoxByID(22);
  ASSERT_NE(inner, nullptr);
  group->DetachChild(inner);
  ExpectSameAsWalk(form, "group detached");
  EXPECT_EQ(form->GetBoxPtr(23, 0, 1), nullptr);
  CPropertyRoot::Dispose(inner);
  EXPECT_EQ(form->RemoveRow(30, 0), 0);
  EXPECT_EQ(form->RemoveRow(40, 1), 0);
  ExpectSameAsWalk(form, "rows removed");

  // Duplication rows: a field answers by row, whatever the index holds.
  auto* list = static_cast<CDuplicationList*>(form->GetBoxByID(40));
  EXPECT_EQ(list->AddRow(-1), 1);
  EXPECT_EQ(list->AddRow(-1), 1);
  ExpectSameAsWalk(form, "duplication rows");
  CBox* field = form->GetBoxPtr(13, 2, 1);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->parentBox, list->ChildAt(2));
}

TEST_F(BoxIndexTest, ABuiltAgainFormIsIndexedAfresh) {
  CForm* form = OpenForm();
  ExpectSameAsWalk(form, "first");
  CBox* before = form->GetBoxPtr(21, 0, 1);
  ASSERT_NE(before, nullptr);
  // The same template again: every box is new, and none of the old ones is answered.
  const std::vector<uint8_t> bytes = formtest::WriteVersion3(FixtureForm{}.Add(Box(kText, 21, PropRect{0, 0, 60, 16})));
  ASSERT_EQ(form->IByBytes(bytes.data(), bytes.size(), 0), kNoErr);
  ExpectSameAsWalk(form, "rebuilt");
  EXPECT_EQ(form->GetBoxPtr(21, 0, 1), form->root->ChildAt(0));
  EXPECT_EQ(form->GetBoxPtr(30, 0, 1), nullptr);
}

}  // namespace
