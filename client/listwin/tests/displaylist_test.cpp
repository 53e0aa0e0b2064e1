// The display list's row map: grouping and regrouping, collapsed groups and their toggles,
// deleting heads, selection through every mode and across a regroup, and a regroup that
// runs out of memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/listwin/displaylist.h"
#include "client/listwin/tests/listfixture.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "testing/console_capture.h"

namespace {

using listtest::MakeKeyedSource;
using listtest::TableSource;

// The map as text: one token per display row, "h" head, "m" member, "s" single, then the
// dsRow, "+" expanded / "-" collapsed, "*" selected.
std::string MapText(const CDisplayList& list) {
  std::string out;
  for (int32_t i = 0; i < list.RowCount(); ++i) {
    const DisplayRow* r = list.RowAt(i);
    if (!out.empty()) out += ' ';
    out += r->member ? 'm' : (r->groupState != kGroupNone ? 'h' : 's');
    out += std::to_string(r->dsRow);
    if (r->groupState == kGroupExpanded) out += '+';
    if (r->groupState == kGroupCollapsed) out += '-';
    if (r->selected) out += '*';
  }
  return out;
}

class DisplayListMap : public ::testing::Test {
 protected:
  // Keys: rows 0 "b", 1 "a", 2 "b", 3 "c", 4 "a", 5 "b".
  void SetUp() override { source_.reset(MakeKeyedSource({"b", "a", "b", "c", "a", "b"})); }
  void Group(int16_t attrs = 0) {
    list_.dataSource = source_.get();
    list_.groupSortKeyDSCol = 0;
    list_.displayListAttrs = attrs;
    ASSERT_EQ(list_.SetRowCount(source_->GetRowCount()), kNoErr);
    ASSERT_EQ(list_.Resort(), kNoErr);
  }
  std::unique_ptr<TableSource> source_;
  CDisplayList list_;
};

TEST_F(DisplayListMap, NewRowsMapTheirOwnDataSourceRows) {
  ASSERT_EQ(list_.SetRowCount(3), kNoErr);
  EXPECT_EQ(MapText(list_), "s0 s1 s2");
  EXPECT_EQ(list_.GetDSRow(3), -1);
  EXPECT_EQ(list_.GetDSRow(-1), -1);
  EXPECT_EQ(list_.InsertRow(4, 9, kRedrawNone), KLErr(-1));
  ASSERT_EQ(list_.InsertRow(1, 9, kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "s0 s9 s1 s2");
  EXPECT_EQ(list_.FindRow(2), 3);
  EXPECT_EQ(list_.FindRow(7), -1);
  EXPECT_EQ(list_.DeleteRow(4, kRedrawNone), KLErr(-1));
}

TEST_F(DisplayListMap, GroupsGatherEqualKeysUnderHeads) {
  Group();
  // Members follow their head in the pane's order (here by row); the heads are in that
  // order too; "c" stands alone.
  EXPECT_EQ(MapText(list_), "h0+ m2 m5 h1+ m4 s3");
}

TEST_F(DisplayListMap, CollapsedGroupsMapOnlyTheirHeadsAndToggleOpen) {
  Group(kListAttrCollapsed);
  EXPECT_EQ(MapText(list_), "h0- h1- s3");
  list_.ToggleGroup(0);
  EXPECT_EQ(MapText(list_), "h0+ m2 m5 h1- s3");
  list_.ToggleGroup(0);
  EXPECT_EQ(MapText(list_), "h0- h1- s3");
  list_.ToggleGroup(2);  // a single row has no toggle
  EXPECT_EQ(MapText(list_), "h0- h1- s3");
}

TEST_F(DisplayListMap, OneGroupOfEveryRowCollapsesToOneRow) {
  source_.reset(MakeKeyedSource({"k", "k", "k", "k"}));
  Group(kListAttrCollapsed);
  EXPECT_EQ(MapText(list_), "h0-");
  list_.ToggleGroup(0);
  EXPECT_EQ(MapText(list_), "h0+ m1 m2 m3");
}

TEST_F(DisplayListMap, DeletingAHeadPromotesTheNextRow) {
  Group();
  ASSERT_EQ(list_.DeleteRow(0, kRedrawNone), kNoErr);  // head of "b" with two more members
  EXPECT_EQ(MapText(list_), "h2+ m5 h1+ m4 s3");
  ASSERT_EQ(list_.DeleteRow(2, kRedrawNone), kNoErr);  // head of "a" with one more member
  EXPECT_EQ(MapText(list_), "h2+ m5 s4 s3");
  // A collapsed head opens before it goes, so its members stay.
  Group(kListAttrCollapsed);
  ASSERT_EQ(list_.DeleteRow(0, kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "h2+ m5 h1- s3");
}

TEST_F(DisplayListMap, AddingARowFindsItsGroupAndPlace) {
  source_->rows().push_back({"b", "late", 6, 0});
  Group();
  ASSERT_EQ(list_.DeleteRow(list_.FindRow(6), kRedrawNone), kNoErr);
  ASSERT_EQ(list_.AddRowToGroup(6, kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "h0+ m2 m5 m6 h1+ m4 s3");
  EXPECT_EQ(list_.AddRowToGroup(0, kRedrawNone), KLErr(-1));  // heads its group already
  // A row that sorts first in its group becomes the head; the old head a member.
  ASSERT_EQ(list_.DeleteRow(list_.FindRow(0), kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "h2+ m5 m6 h1+ m4 s3");
  ASSERT_EQ(list_.AddRowToGroup(0, kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "h0+ m2 m5 m6 h1+ m4 s3");
  source_->rows().push_back({"z", "new", 7, 0});
  // A row of no group stands alone where the order puts it, among the heads: here last.
  ASSERT_EQ(list_.AddRowToGroup(7, kRedrawNone), kNoErr);
  EXPECT_EQ(MapText(list_), "h0+ m2 m5 m6 h1+ m4 s3 s7");
}

TEST_F(DisplayListMap, ExpandingAPartGroupMergesEachRowIntoItsPlace) {
  Group();
  ASSERT_EQ(list_.DeleteRow(0, kRedrawNone), kNoErr);
  ASSERT_EQ(list_.DeleteRow(0, kRedrawNone), kNoErr);
  ASSERT_EQ(MapText(list_), "s5 h1+ m4 s3");
  (void)list_.SetSelected(0, 1);
  list_.anchorRow = 0;  // row 5
  list_.focusRow = 2;   // row 4
  // Rows 0 and 2 sort before the shown row 5: row 0 heads the group, 5 keeps its selection.
  list_.ExpandGroup(0);
  EXPECT_EQ(MapText(list_), "h0+ m2 m5* h1+ m4 s3");
  EXPECT_EQ(list_.anchorRow, 2);
  EXPECT_EQ(list_.focusRow, 4);
  // A group of many rows comes out as regrouping orders it.
  source_.reset(MakeKeyedSource(std::vector<std::string>(300, "k")));
  Group(kListAttrCollapsed);
  list_.ExpandGroup(0);
  ASSERT_EQ(list_.RowCount(), 300);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(list_.GetDSRow(i), i);
}

TEST_F(DisplayListMap, SelectionSurvivesRegrouping) {
  ASSERT_EQ(list_.SetRowCount(6), kNoErr);
  list_.dataSource = source_.get();
  list_.SetSelection(2, 3, kSelectRange);
  list_.focusRow = 3;
  list_.groupSortKeyDSCol = 0;
  ASSERT_EQ(list_.Resort(), kNoErr);
  EXPECT_EQ(MapText(list_), "h0+ m2* m5 h1+ m4 s3*");
  EXPECT_EQ(list_.focusRow, 5);  // the focus follows its data-source row
  EXPECT_EQ(list_.anchorRow, 5);
}

TEST_F(DisplayListMap, APlainSortCarriesFlagsWithRows) {
  ASSERT_EQ(list_.SetRowCount(6), kNoErr);
  list_.dataSource = source_.get();
  list_.SetSelected(0, 1);
  // The display list's own order is by data-source row: reversed map, sorted back.
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(list_.DeleteRow(0, kRedrawNone), kNoErr);
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(list_.InsertRow(0, i, kRedrawNone), kNoErr);
  list_.SetSelected(5, 1);
  ASSERT_EQ(list_.Resort(), kNoErr);
  EXPECT_EQ(MapText(list_), "s0* s1 s2 s3 s4 s5");
}

TEST_F(DisplayListMap, SelectionModes) {
  struct Case {
    int32_t mode, from, to;
    const char* before;  // selected flags of rows 0-5
    const char* after;
  };
  // Mode 6 selects the rows whose clicked column equals the clicked row's: row 2 ("b"),
  // column 0.
  const Case cases[] = {
      {kSelectRange, 1, 3, "100000", "111100"},   {kDeselectRange, 3, 1, "111111", "100011"},
      {kToggleRange, 0, 2, "101000", "010000"},   {kSelectExactly, 2, 3, "110001", "001100"},
      {kSelectRange, -5, 1, "000000", "110000"},  {kSelectSameValue, 0, 5, "010000", "101001"},
  };
  ASSERT_EQ(list_.SetRowCount(6), kNoErr);
  list_.dataSource = source_.get();
  list_.lastClickRow = 2;
  list_.lastClickCol = 0;
  for (const Case& c : cases) {
    for (int32_t i = 0; i < 6; ++i) list_.SetSelected(i, c.before[i] == '1');
    list_.SetSelection(c.from, c.to, c.mode);
    std::string got;
    for (int32_t i = 0; i < 6; ++i) got += list_.IsSelected(i) ? '1' : '0';
    EXPECT_EQ(got, c.after) << "mode " << c.mode;
  }
}

TEST_F(DisplayListMap, RectangleModesSelectAndToggleWhatTheyMeet) {
  listtest::IconList icons;
  icons.positions = {{10, 10}, {100, 10}, {10, 100}};
  ASSERT_EQ(icons.SetRowCount(3), kNoErr);
  RECT band{0, 0, 200, 40};
  icons.SetSelection(0, 2, kSelectInRect, &band);
  EXPECT_EQ(icons.CountSelected(), 2);
  EXPECT_FALSE(icons.IsSelected(2));
  RECT left{0, 0, 40, 200};
  icons.SetSelection(0, 2, kToggleInRect, &left);
  EXPECT_FALSE(icons.IsSelected(0));
  EXPECT_TRUE(icons.IsSelected(1));
  EXPECT_TRUE(icons.IsSelected(2));
}

TEST_F(DisplayListMap, AnEmptyMapIgnoresSelection) {
  list_.SetSelection(0, 10, kSelectRange);
  EXPECT_EQ(list_.DoCommand(kCmdListSelectAll), 1);
  EXPECT_EQ(list_.RowCount(), 0);
  char text[256];
  CDisplayList::ItemCountText(0, 0, text);
  EXPECT_STREQ(text, "");
}

TEST_F(DisplayListMap, ARegroupThatRunsOutOfMemoryLeavesTheMapAsItWas) {
  Group();
  const std::string before = MapText(list_);
  list_.displayListAttrs = kListAttrCollapsed;
  // Each of the regroup's blocks in turn: the remembered selection (no change, no error),
  // the work rows, the heads, the new map.
  for (uint32_t n = 1; n <= 4; ++n) {
    KLFailNthAllocation(n);
    const KLErr result = list_.GroupSortRowMap(false);
    KLFailNthAllocation(0);
    EXPECT_EQ(result, n == 1 ? KLErr(kNoErr) : KLErr(kClassLibErrMemory)) << n;
    EXPECT_EQ(MapText(list_), before) << n;
  }
  ASSERT_EQ(list_.GroupSortRowMap(false), kNoErr);
  EXPECT_EQ(MapText(list_), "h0- h1- s3");
}

TEST_F(DisplayListMap, StatusTexts) {
  struct Case {
    int32_t selected, rows;
    const char* text;
  };
  KLInitResourceChain(GetModuleHandleA(nullptr));
  const Case cases[] = {{0, 1, "1 Item."}, {0, 7, "7 Items."}, {1, 7, "1 Item selected."}, {3, 7, "3 Items selected."}};
  for (const Case& c : cases) {
    char text[256];
    CDisplayList::ItemCountText(c.selected, c.rows, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(DisplayListMap, ClassAndProperties) {
  RegisterDisplayListClass();
  CPropertyPtr object(CreateObjectByClassID(kClassIdDisplayList));
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->IsKindOf(kClassIdDisplayList));
  EXPECT_TRUE(object->IsKindOf(kClassIdPane));
  auto* list = static_cast<CDisplayList*>(object.get());
  EXPECT_EQ(list->groupSortKeyDSCol, -1);
  EXPECT_EQ(list->lastClickRow, -2);
  EXPECT_EQ(list->focusRow, -1);
  int32_t key = 3;
  ASSERT_EQ(object->SetProperty(75, &key, 4, kPropTypeLong), kNoErr);
  EXPECT_EQ(list->groupSortKeyDSCol, 3);
}

// The list's menu states are one link of the command chain: the window and the application
// behind it enable theirs after it (the window menu's Tile and Cascade stayed grey while a
// list had the focus).
TEST(DisplayListMenus, TheHandlersBehindTheListEnableTheirCommandsToo) {
  struct Recorder : CCommander {
    void UpdateMenus() override { ++updates; }
    int updates = 0;
  } behind;
  CDisplayList list;
  list.SetNextHandler(&behind);
  list.UpdateMenus();
  EXPECT_EQ(behind.updates, 1);
}

}  // namespace
