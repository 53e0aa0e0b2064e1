// Drag names safe for a file name, icons dropped back on their pane moved on the grid with
// their positions sent, and the in-place rename: scheduled by a click on a selected name,
// opened after a pause, limited in length and sent when it changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "client/listwin/folderpane.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using lists_test::ItemRecord;

class PartRecorder : public CServerObjHooks {
 public:
  KLErr SendItemPart(const MLItem& item, int32_t part) override {
    unsigned char name[256] = {};
    (void)GetMLItemPString(&item, kMLFieldName, name);
    sent.push_back(std::to_string(item.index) + ":" + std::to_string(part) + ":" + std::to_string(item.info.posH) + "," +
                   std::to_string(item.info.posV) + ":" + std::string(reinterpret_cast<char*>(name + 1), name[0]));
    return kNoErr;
  }
  KLErr OpenItem(const MLItem& item) override {
    opened.push_back(item.index);
    return kNoErr;
  }
  std::vector<std::string> sent;
  std::vector<int32_t> opened;
};

TEST(SafeFileName, StripsWhatCouldEscapeOrBreakAName) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Report 3", "Report 3"},   {"a/b\\c", "abc"},          {"../../etc/passwd", "etcpasswd"},
      {"..", "untitled"},        {std::string("x\0y\ty", 5), "xyy"}, {".hidden", ".hidden"},
      {std::string(100, 'n'), std::string(kSafeNameMax, 'n')},
  };
  for (const Case& c : cases) {
    unsigned char p[256];
    p[0] = static_cast<unsigned char>(c.in.size());
    std::memcpy(p + 1, c.in.data(), c.in.size());
    char out[kSafeNameMax + 1];
    MakeSafeFileName(p, out);
    EXPECT_EQ(std::string(out), c.out);
  }
}

class FolderDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listtest::SetUpLists();
    ListOpenInfo info;
    info.objectType = 2;
    info.rights = 0x20;
    ASSERT_EQ(list_.OnOpenReply(7, info, nullptr), kNoErr);
    list_.ShowList();
    window_ = std::make_unique<listtest::PaneWindow>(400, 260);
    pane_ = new CMessageListTable(&list_, list_.source(), list_.schema());
    ASSERT_EQ(pane_->Init(kFLContainers | kFLOtherItems, 1, window_->window(), window_->ClientRect(), kViewKeyMain), 0);
    ASSERT_EQ(pane_->LoadViewSettings(nullptr), kNoErr);
    list_.AddListener(pane_);
    ShowWindow(pane_->hwnd, SW_SHOW);
    Feed(0, "Plans/2027", 100, 60);
    Feed(1, "Notes", 200, 60);
    pane_->ListLoaded();
    gEventState = EventState{};
  }
  void TearDown() override {
    list_.RemoveListener(pane_);
    window_.reset();
  }
  void Feed(int16_t index, const std::string& name, int16_t h, int16_t v) {
    MLItemInfo info{};
    info.kind = 5;
    info.posH = h;
    info.posV = v;
    const std::vector<uint8_t> r = ItemRecord().Info(info).Str(kMLFieldName, name).Build(index);
    list_.CopyRec(r.data(), r.size());
  }
  vell::testing::UiTestEnvironment env_;
  PartRecorder hooks_;
  CMessageList list_{&hooks_};
  std::unique_ptr<listtest::PaneWindow> window_;
  CMessageListTable* pane_ = nullptr;
};

TEST_F(FolderDragTest, TwoIconsDroppedBackMoveByOneOffsetOnTheGrid) {
  pane_->displayMode = kDisplayLargeIcons;
  pane_->SetSelection(0, 1, kSelectRange);
  const std::vector<DragRecord> records = pane_->BuildDragRecords(110, 70);
  ASSERT_EQ(records.size(), 2u);
  unsigned char name[256];
  ASSERT_TRUE(GetMLItemPString(&records[0].item, kMLFieldName, name));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Plans2027");
  for (const DragRecord& r : records) EXPECT_TRUE(pane_->DropMoveWithin(r, 118, 75));
  // (108, 65) and (208, 65) snapped to h = 41 + 82k, v = 15 + 50k.
  EXPECT_EQ(hooks_.sent, (std::vector<std::string>{"0:2:123,65:Plans/2027", "1:2:205,65:Notes"}));
  DragRecord foreign = records[0];
  foreign.sourcePane = nullptr;
  EXPECT_FALSE(pane_->DropMoveWithin(foreign, 10, 10));
}

TEST_F(FolderDragTest, AClickOnASelectedNameThenAPauseOpensTheEditor) {
  ASSERT_GE(pane_->DisplayColumnOf(kColName), 0);
  RECT cell{};
  const int32_t row = pane_->FindRow(1);
  ASSERT_TRUE(pane_->GetRowRect(row, pane_->DisplayColumnOf(kColName), &cell));
  const POINT at{cell.left + 5, (cell.top + cell.bottom) / 2};
  gEventState.time = 100;
  pane_->CDisplayList::Click(at);  // selects
  EXPECT_EQ(pane_->renameRow, -1);
  gEventState.time = 100 + GetDblTime() + 5;
  pane_->CDisplayList::Click(at);  // selected already: a rename is due
  EXPECT_EQ(pane_->renameRow, 1);
  EXPECT_EQ(pane_->renameColumn, kColName);
  EXPECT_FALSE(pane_->OpenRenameEditor(gEventState.time));  // not before the pause
  ASSERT_TRUE(pane_->OpenRenameEditor(gEventState.time + GetDblTime()));
  ASSERT_NE(pane_->renameEditor, nullptr);
  SetFocus(pane_->renameEditor->hwnd);
  vell::testing::PressKey(VK_END);
  vell::testing::TypeText(std::string(32, 'x'));
  ASSERT_TRUE(pane_->CommitRename());
  ASSERT_FALSE(hooks_.sent.empty());
  const std::string expected = "1:8010:200,60:Notes" + std::string(26, 'x');  // 31 characters in all
  EXPECT_EQ(hooks_.sent.back(), expected);
  EXPECT_EQ(pane_->renameEditor, nullptr);
}

TEST_F(FolderDragTest, ADoubleClickOpensAndNoEditorComes) {
  RECT cell{};
  const int32_t row = pane_->FindRow(0);
  ASSERT_TRUE(pane_->GetRowRect(row, pane_->DisplayColumnOf(kColName), &cell));
  const POINT at{cell.left + 5, (cell.top + cell.bottom) / 2};
  gEventState.time = 100;
  pane_->CDisplayList::Click(at);
  gEventState.time = 101;
  pane_->CDisplayList::Click(at);
  EXPECT_EQ(hooks_.opened, std::vector<int32_t>{0});
  EXPECT_EQ(pane_->renameRow, -1);
}

}  // namespace
