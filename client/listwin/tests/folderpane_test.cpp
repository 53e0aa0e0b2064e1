// The folder list pane with a message list: default columns by list kind, column data saved
// and loaded (locally and as folder fields), corrupt and unknown column data, the filter of
// containers and other items, and items appended while loading and sorted once at the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "client/listwin/folderpane.h"
#include "client/objects/globalprefs.h"
#include "testing/console_capture.h"

namespace {

using lists_test::ItemRecord;

class QuietHooks : public CServerObjHooks {
 public:
  uint32_t Ticks() override { return ticks; }
  uint32_t ticks = 500;
};

class FieldRecorder : public CViewSettingsSink {
 public:
  KLErr SendFolderField(int32_t fieldId, const void*, int32_t length, int32_t kind) override {
    sent.push_back(std::to_string(fieldId) + "/" + std::to_string(kind) + "/" + std::to_string(length));
    return kNoErr;
  }
  KLErr ClearServerViewFields() override {
    ++cleared;
    return kNoErr;
  }
  std::vector<std::string> sent;
  int cleared = 0;
};

std::vector<uint8_t> Item(int16_t index, uint8_t kind, const std::string& name) {
  MLItemInfo info{};
  info.kind = kind;
  return ItemRecord().Info(info).Str(kMLFieldName, name).Str(kMLFieldSubject, "s " + name).Build(index);
}

std::string Columns(const CSatPane& pane) {
  std::string out;
  for (int32_t i = 0; i < pane.ColumnCount(); ++i) {
    if (!out.empty()) out += ' ';
    out += std::to_string(pane.GetColumn(i)->dataSourceCol) + ":" + std::to_string(pane.GetColumn(i)->colWidth);
  }
  return out;
}

class FolderPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGlobalPrefs(&prefs_);
  }
  void TearDown() override { SetGlobalPrefs(nullptr); }
  void Open(int32_t objectType, int32_t subtype, int32_t announced, uint32_t rights = 0) {
    ListOpenInfo info;
    info.objectType = objectType;
    info.subtype = subtype;
    info.count1 = announced;
    info.rights = rights;
    ASSERT_EQ(list_.OnOpenReply(7, info, nullptr), kNoErr);
    list_.ShowList();
  }
  std::unique_ptr<CMessageListTable> MakePane(int32_t keyBase = kViewKeyMain) {
    auto pane = std::make_unique<CMessageListTable>(&list_, list_.source(), list_.schema());
    pane->dataSource = list_.source();
    pane->attrKeyBase = keyBase;
    pane->settingsSink = &sink_;
    list_.AddListener(pane.get());
    return pane;
  }
  void Feed(const std::vector<uint8_t>& r) { list_.CopyRec(r.data(), r.size()); }

  CGlobalPrefs prefs_;
  QuietHooks hooks_;
  CMessageList list_{&hooks_};
  FieldRecorder sink_;
};

TEST_F(FolderPaneTest, DefaultColumnsByListKind) {
  struct Case {
    int32_t type, subtype;
    const char* columns;
  };
  // The defaults' group toggle column (-3) goes again while nothing is grouped.
  const Case cases[] = {
      {2, 0, "5:16 9:12 10:12 7:130 6:40 8:220 2:100"},
      {2, 7, "5:16 7:130 8:220"},
      {24, 24, "5:16 7:130 6:40 8:220"},
      {19, 0, "5:16 9:12 10:12 7:130 6:40 8:220 2:100 15:200"},
  };
  for (const Case& c : cases) {
    QuietHooks hooks;
    CMessageList list(&hooks);
    ListOpenInfo info;
    info.objectType = c.type;
    info.subtype = c.subtype;
    ASSERT_EQ(list.OnOpenReply(7, info, nullptr), kNoErr);
    list.ShowList();
    CMessageListTable pane(&list, list.source(), list.schema());
    ASSERT_EQ(pane.LoadViewSettings(nullptr), kNoErr);
    EXPECT_EQ(Columns(pane), c.columns) << c.type << "/" << c.subtype;
  }
}

TEST_F(FolderPaneTest, AResizedColumnKeepsItsWidthWhenTheFolderReopens) {
  Open(2, 7, 0);
  {
    auto pane = MakePane();
    ASSERT_EQ(pane->LoadViewSettings(nullptr), kNoErr);
    pane->GetColumn(1)->colWidth = 177;
    pane->SetSort(7, 1);
    ASSERT_EQ(pane->SaveViewSettings(false, nullptr), kNoErr);
    list_.RemoveListener(pane.get());
  }
  auto again = MakePane();
  ASSERT_EQ(again->LoadViewSettings(nullptr), kNoErr);
  EXPECT_EQ(Columns(*again), "5:16 7:177 8:220");
  EXPECT_EQ(again->SortColumn(), 7);
  EXPECT_TRUE(again->SortDescending());
  // The second pane of a window keeps its own settings under 13100.
  auto second = MakePane(kViewKeySecond);
  ASSERT_EQ(second->LoadViewSettings(nullptr), kNoErr);
  EXPECT_EQ(Columns(*second), "5:16 7:130 8:220");
}

TEST_F(FolderPaneTest, SettingsKeptOnTheServerTravelAsFolderFields) {
  Open(2, 7, 0, 0x40);
  auto pane = MakePane();
  ASSERT_EQ(pane->LoadViewSettings(list_.listAttributes()), kNoErr);
  EXPECT_EQ(pane->groupSortKeyDSCol, 8);  // nothing stored: grouped by subject
  EXPECT_EQ(Columns(*pane), "5:16 7:130 -3:14 8:220");
  pane->SetSort(7, 0);
  ASSERT_EQ(pane->SaveViewSettings(true, list_.listAttributes()), kNoErr);
  ASSERT_FALSE(sink_.sent.empty());
  EXPECT_EQ(sink_.sent[0], "13000/122/18");  // four columns
  EXPECT_NE(std::find(sink_.sent.begin(), sink_.sent.end(), "13065/14/4"), sink_.sent.end());
  EXPECT_NE(std::find(sink_.sent.begin(), sink_.sent.end(), "13075/14/4"), sink_.sent.end());
  // What the folder holds already is not sent again.
  const uint8_t sort[] = {0, 14, 0, 0, 0, 7};
  list_.HandleFieldData(13065, 0, sort, sizeof sort, 0);
  sink_.sent.clear();
  ASSERT_EQ(pane->SaveViewSettings(true, list_.listAttributes()), kNoErr);
  EXPECT_EQ(std::find(sink_.sent.begin(), sink_.sent.end(), "13065/14/4"), sink_.sent.end());
  pane->ResetViewSettings();
  EXPECT_EQ(sink_.cleared, 1);
}

TEST_F(FolderPaneTest, CorruptAndUnknownColumnData) {
  Open(2, 0, 0);
  vell::testing::ConsoleCapture console;
  CMessageListTable pane(&list_, list_.source(), list_.schema());
  const uint8_t corrupt[] = {0, 5, 0, 7, 0, 100, 0, 8, 0, 50};  // says 5 columns, holds 2
  EXPECT_EQ(pane.LoadColumnData(corrupt, sizeof corrupt), KLErr(4702));
  EXPECT_EQ(pane.ColumnCount(), 0);
  EXPECT_TRUE(console.Contains("LoadColumnData Discarding Corrupt Column Data\n"));
  // 9999 names no column: skipped, the next entry takes the next place.
  const uint8_t unknown[] = {0, 3, 0, 7, 0, 100, 0x27, 0x0F, 0, 50, 0, 8, 0, 60};
  EXPECT_EQ(pane.LoadColumnData(unknown, sizeof unknown), kNoErr);
  EXPECT_EQ(Columns(pane), "7:100 8:60");
  // Locally saved data over 512 bytes is ignored for the defaults.
  std::vector<uint8_t> big(600, 0);
  ASSERT_EQ(prefs_.SetProperty(kViewKeyMain, big.data(), 600, kPropTypeData), kNoErr);
  CMessageListTable fresh(&list_, list_.source(), list_.schema());
  ASSERT_EQ(fresh.LoadViewSettings(nullptr), kNoErr);
  EXPECT_EQ(fresh.ColumnCount(), 7);
}

TEST_F(FolderPaneTest, ItemsAppendWhileLoadingSortOnceAndFollowTheFilter) {
  Open(2, 0, 4);
  auto pane = MakePane();
  pane->SetSort(kColName, 0);
  Feed(Item(0, 3, "delta"));
  Feed(Item(1, 2, "alpha folder"));
  Feed(Item(2, 3, "charlie"));
  Feed(Item(3, 3, "bravo"));
  Feed(std::vector<uint8_t>{0, 7, 0, 24, 0, 0});
  EXPECT_EQ(pane->sortedOnce, 1);
  std::string order;
  for (int32_t r = 0; r < pane->RowCount(); ++r) order += std::to_string(pane->GetDSRow(r));
  EXPECT_EQ(order, "1320");
  // Containers hidden: the folder leaves when it changes.
  pane->flPaneAttrs = kFLOtherItems;
  pane->ItemChanged(1, 0);
  EXPECT_EQ(pane->FindRow(1), -1);
  EXPECT_EQ(pane->RowCount(), 3);
  // A new item after loading finds its place by the sort.
  Feed(Item(4, 3, "baker"));
  EXPECT_EQ(pane->GetDSRow(0), 4);
  // A deleted row leaves the pane.
  list_.OnRowReply(11, 0);
  EXPECT_EQ(pane->FindRow(0), -1);
}

}  // namespace
