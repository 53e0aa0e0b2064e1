// The administrator's directory: the search request with its options, entries stored by
// client id or user id with their strings clipped, marks that survive a new search, edits,
// desktops, deletes asked once and sent last row first, and the window drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/listwin/diradmin.h"
#include "client/listwin/tests/listfixture.h"
#include "testing/console_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

namespace vt = vell::testing;
using listtest::PaneWindow;

struct Entry {
  uint8_t cls = 1;
  uint32_t clientId = 0;
  std::string user, last, first, initial;
  int userLength = -1;
};

std::vector<uint8_t> EntryRecord(const Entry& e, uint16_t kind = kRecDirAdminEntry) {
  std::vector<uint8_t> rec(kDirEntryRecSize, 0);
  rec[kDirEntryClass] = e.cls;
  for (int i = 0; i < 4; ++i) rec[kDirEntryClientId + i] = uint8_t(e.clientId >> (24 - 8 * i));
  listtest::PutString(&rec, kDirEntryUserId, e.user, e.userLength, 28);
  listtest::PutString(&rec, kDirEntryLastName, e.last, -1, 20);
  listtest::PutString(&rec, kDirEntryFirstName, e.first, -1, 21);
  listtest::PutString(&rec, kDirEntryInitial, e.initial, -1, 29);
  return listtest::ObjectDataRecord(kind, 0, rec);
}

class DirAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listtest::SetUpLists();
    window_ = std::make_unique<PaneWindow>(560, 200);
    admin_ = std::make_unique<CDirAdminWindow>(&hooks_, 9);
    pane_ = new CDirAdminPane;
    ASSERT_EQ(pane_->Init(window_->window(), window_->ClientRect(), nullptr, admin_->data(),
                          kTableColumnTitles | kTableHGrid | kTableVGrid),
              0);
    ASSERT_EQ(admin_->Open(pane_), kNoErr);
  }
  void Feed(const std::vector<uint8_t>& r, CDirAdminWindow* w = nullptr) {
    (w != nullptr ? w : admin_.get())->OnObjectData(r.data(), r.size());
  }
  std::string Text(int32_t row, int32_t column) {
    return listtest::CellText(admin_->data(), pane_->GetDSRow(row), column);
  }
  std::vector<uint32_t> ClientIdsSent(int32_t code) {
    std::vector<uint32_t> ids;
    for (const auto& r : hooks_.requests) {
      if (r.code == code) ids.push_back(uint32_t(r.record[8]) << 24 | uint32_t(r.record[9]) << 16 | r.record[10] << 8 | r.record[11]);
    }
    return ids;
  }

  vt::UiTestEnvironment env_;
  listtest::HookRecorder hooks_;
  std::unique_ptr<PaneWindow> window_;
  std::unique_ptr<CDirAdminWindow> admin_;
  CDirAdminPane* pane_ = nullptr;  // a subview of the window
};

TEST_F(DirAdminTest, OpensWithEightColumnsAndSearchesWithTheDefaults) {
  EXPECT_EQ(hooks_.titles, std::vector<std::string>{"List Directory"});
  ASSERT_EQ(pane_->ColumnCount(), kDirAdminColumns);
  const int32_t order[] = {7, 0, 3, 5, 4, 2, 6, 1};
  for (int32_t i = 0; i < kDirAdminColumns; ++i) EXPECT_EQ(pane_->GetColumn(i)->dataSourceCol, order[i]);
  ASSERT_EQ(hooks_.requests.size(), 1u);
  EXPECT_EQ(hooks_.requests[0].code, kReqDirAdminSearch);
  EXPECT_EQ(hooks_.requests[0].record.size(), 48u);
}

TEST_F(DirAdminTest, EntriesAreStoredByClientIdThenUserIdWithTheirStringsClipped) {
  Feed(EntryRecord({1, 501, "ann", "Lee", "Ann", "K"}));
  Feed(EntryRecord({2, 502, "conf", "", "", ""}));
  Entry longUser{1, 503, std::string(40, 'u')};
  longUser.userLength = 200;  // a length byte far past the slot
  Feed(EntryRecord(longUser));
  ASSERT_EQ(pane_->RowCount(), 3);
  EXPECT_EQ(Text(0, 2), "ann");
  EXPECT_EQ(Text(0, 3), "Ann");
  EXPECT_EQ(Text(0, 4), "Lee");
  EXPECT_EQ(Text(0, 5), "K");
  EXPECT_EQ(Text(1, 6), "Conference");
  EXPECT_EQ(Text(2, 2), std::string(28, 'u'));
  // The same client id replaces its row; an unlisted client id with a listed user id too.
  Feed(EntryRecord({1, 501, "ann", "Lee-Smith", "Ann", "K"}));
  Feed(EntryRecord({1, 777, "conf", "Renamed", "", ""}));
  EXPECT_EQ(pane_->RowCount(), 3);
  EXPECT_EQ(Text(0, 4), "Lee-Smith");
  EXPECT_EQ(Text(1, 4), "Renamed");
  vt::ConsoleCapture console;
  EXPECT_EQ(Text(0, 8), "?");
  EXPECT_TRUE(console.Contains("SysMonData::GetCellData row out of range\n"));
  // An entry for every open directory window reaches the others as well.
  CDirAdminWindow other(&hooks_, 10);
  Feed(EntryRecord({1, 900, "zed"}, kRecDirAdminAll));
  EXPECT_EQ(pane_->RowCount(), 4);
  EXPECT_EQ(other.data()->FindEntry(900, reinterpret_cast<const unsigned char*>("\x03zed")), 0);
}

// The progress line runs while entries arrive and ends with the list (value = maximum), so
// that no part of it stays drawn on the frame; a search that finds nothing ends it as well.
TEST_F(DirAdminTest, TheProgressEndsWithTheList) {
  Feed(EntryRecord({1, 501, "ann", "Lee", "Ann", "K"}));
  Feed(EntryRecord({1, 502, "bob", "Ray", "Bob", ""}));
  ASSERT_FALSE(hooks_.progress.empty());
  EXPECT_NE(hooks_.progress.back().first, hooks_.progress.back().second);
  Feed(listtest::ObjectDataRecord(24, 0, {}));
  EXPECT_EQ(hooks_.progress.back(), std::make_pair(2, 2));
  CDirAdminWindow empty(&hooks_, 10);
  Feed(listtest::ObjectDataRecord(24, 0, {}), &empty);
  EXPECT_EQ(hooks_.progress.back(), std::make_pair(0, 0));
}

TEST_F(DirAdminTest, ANewSearchKeepsMarkedEntriesAndCutsThePattern) {
  for (uint32_t id = 1; id <= 4; ++id) Feed(EntryRecord({1, id, "user" + std::to_string(id)}));
  // A click in the mark column marks the row.
  pane_->Click(0, 0, kHitCell, 2, 0, pane_->GetDSRow(2), 7);
  CellValue cell{kCellAny, 0, 0, nullptr};
  ASSERT_EQ(admin_->data()->GetCellData(pane_->GetDSRow(2), 7, &cell), kNoErr);
  EXPECT_EQ(static_cast<int32_t>(cell.value), kDirAdminMarkIcon);
  admin_->options.kind = 2;
  admin_->options.pattern[0] = 45;
  std::memset(admin_->options.pattern + 1, 'p', 45);
  hooks_.requests.clear();
  EXPECT_EQ(admin_->DoCommand(kCmdDirSearch), 1);
  ASSERT_EQ(pane_->RowCount(), 1);
  EXPECT_EQ(Text(0, 2), "user3");
  ASSERT_EQ(hooks_.requests.size(), 1u);
  const std::vector<uint8_t>& r = hooks_.requests[0].record;
  // The link carries the search's words unconverted: they are in the client's own order.
  uint16_t kind = 0;
  std::memcpy(&kind, r.data() + 2, sizeof kind);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(r[6], kDirAdminPatternMax);
  EXPECT_EQ(DirAdminDefaults().kind, 2);  // new windows start from this search
}

TEST_F(DirAdminTest, DeletesAreAskedOnceAndSentLastRowFirst) {
  for (uint32_t id = 1; id <= 4; ++id) Feed(EntryRecord({1, id, "user" + std::to_string(id)}));
  pane_->SetSelection(0, 2, kSelectRange);
  hooks_.requests.clear();
  {
    vt::DialogScript script;
    script.Expect("Delete Directory Entries").Press(1002);  // Cancel
    EXPECT_EQ(admin_->DoCommand(kCmdDirDelete), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_TRUE(hooks_.requests.empty());
  {
    vt::DialogScript script;
    script.Expect("Delete Directory Entries").Press(1001);
    EXPECT_EQ(admin_->DoCommand(kCmdDirDelete), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_EQ(ClientIdsSent(kReqDeleteEntry), (std::vector<uint32_t>{3, 2, 1}));
  const std::vector<uint8_t>& r = hooks_.requests[0].record;
  ASSERT_EQ(r.size(), 36u);
  uint16_t entryKind = 0;
  std::memcpy(&entryKind, r.data(), sizeof entryKind);
  EXPECT_EQ(entryKind, 21);  // a word the link leaves as the client keeps it
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 2, r.begin() + 6), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::string(r.begin() + 13, r.begin() + 18), "user3");
  // The answers: an error is reported, 0 removes the row from every open window.
  uint8_t entry[kDirEntryRecSize];
  ASSERT_TRUE(admin_->data()->Entry(pane_->GetDSRow(1), entry));
  admin_->OnDeleteReply(1017, entry);
  EXPECT_EQ(hooks_.errors, std::vector<int32_t>{1017});
  admin_->OnDeleteReply(0, entry);
  EXPECT_EQ(pane_->RowCount(), 3);
  EXPECT_EQ(Text(1, 2), "user3");
}

TEST_F(DirAdminTest, EditsAndDesktopsActOnTheSelection) {
  Feed(EntryRecord({1, 7, "ann"}));
  Feed(EntryRecord({1, 8, std::string(28, 'b')}));
  pane_->SetSelection(0, 1, kSelectRange);
  hooks_.requests.clear();
  EXPECT_EQ(admin_->DoCommand(3), 1);
  EXPECT_EQ(ClientIdsSent(kReqEditEntry), (std::vector<uint32_t>{7, 8}));
  hooks_.requests.clear();
  EXPECT_EQ(admin_->DoCommand(kCmdDirOpenDesktop), 1);
  ASSERT_EQ(hooks_.requests.size(), 2u);
  EXPECT_EQ(hooks_.requests[0].code, kReqOpenDesktop);
  ASSERT_EQ(hooks_.requests[0].record.size(), 28u);
  EXPECT_EQ(hooks_.requests[0].record[4], 3);
  EXPECT_EQ(hooks_.requests[1].record[4], 23);  // a user id is cut to 23 characters
  EXPECT_EQ(admin_->DoCommand(168), 0);        // the base's own commands
}

TEST_F(DirAdminTest, DrawsItsEntries) {
  Feed(EntryRecord({1, 501, "ann", "Lee", "Ann", "K"}));
  Feed(EntryRecord({2, 502, "staff", "Staff Room", "", ""}));
  Feed(EntryRecord({12, 503, "list", "Everyone", "", ""}));
  ASSERT_TRUE(admin_->data()->ToggleMark(pane_->GetDSRow(0)));
  EXPECT_FALSE(PaneWindow::SavePng(pane_, "diradmin").empty());
  pane_->SetSelection(1, 1, kSelectRange);
  EXPECT_FALSE(PaneWindow::SavePng(pane_, "diradmin-selected").empty());
}

}  // namespace
