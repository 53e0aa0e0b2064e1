// The folder pane's item commands: confirmations of many items, delete with its alerts and
// its reverse walk, read state, undelete, print, and the command states of a selection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "client/listwin/folderpane.h"
#include "client/objects/popupmenu.h"
#include "platform/win32/menus.h"
#include "runtime/klres.h"
#include "runtime/klalert.h"
#include "runtime/klstrlist.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

using lists_test::ItemRecord;
namespace vt = vell::testing;

// Each hook appends one line of text to the same log, so a test can check which calls came, with
// what values and in what order.
class ActionRecorder : public CServerObjHooks {
 public:
  int32_t ApplyItemAction(int32_t kind, const MLItem& item, int32_t parameter) override {
    // Kind, item index and parameter, joined by colons. The 3 returned is not what commands
    // report: they answer with the number of items handled.
    log.push_back(std::to_string(kind) + ":" + std::to_string(item.index) + ":" + std::to_string(parameter));
    return 3;
  }
  KLErr OpenItem(const MLItem& item) override {
    log.push_back("open:" + std::to_string(item.index));
    return kNoErr;
  }
  KLErr SendItemPartRecord(int32_t part, int32_t index, int32_t value) override {
    log.push_back("req9:" + std::to_string(part) + ":" + std::to_string(index) + ":" + std::to_string(value));
    return kNoErr;
  }
  // The summary's items and its end go to the log; no window when `summaries` is false.
  std::unique_ptr<CItemSummary> OpenSummary(int32_t total) override {
    // Logged before the check, so a refused summary still leaves its request in the log.
    log.push_back("summary:" + std::to_string(total));
    if (!summaries) return nullptr;
    // Writes through a pointer into the recorder's own log, which keeps items and finish in
    // sequence with the other calls. The recorder therefore has to outlive the summary it hands
    // out.
    struct Summary : CItemSummary {
      explicit Summary(std::vector<std::string>* lines) : log(lines) {}
      int32_t Apply(const MLItem& item) override {
        log->push_back("item:" + std::to_string(item.index));
        return 3;
      }
      void Finish() override { log->push_back("finish"); }
      std::vector<std::string>* log;
    };
    return std::make_unique<Summary>(&log);
  }
  std::vector<std::string> log;
  bool summaries = true;
};

// Items are fed as records into a real list with a pane listening, and commands go to the pane
// directly. Declaration order matters: list_ points at hooks_, and pane_ at list_, so destruction
// in reverse takes the pane first.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    ListOpenInfo info;
    info.objectType = 2;
    ASSERT_EQ(list_.OnOpenReply(7, info, nullptr), kNoErr);
    list_.ShowList();
    pane_ = std::make_unique<CMessageListTable>(&list_, list_.source(), list_.schema());
    pane_->dataSource = list_.source();
    // No end-of-stream record is fed in these tests, so the mark that the first sort is done is
    // set by hand.
    pane_->sortedOnce = 1;
    list_.AddListener(pane_.get());
  }
  // The list holds a plain pointer to the pane and has to let go of it before pane_ is destroyed.
  void TearDown() override { list_.RemoveListener(pane_.get()); }
  // next_ runs on across calls, so a second batch gets new indexes and not those of existing
  // items: AddItems(3) and then AddItems(1) gives 0, 1, 2 and 3.
  void AddItems(int n, uint8_t kind = 3, uint8_t flagsA = 0) {
    for (int i = 0; i < n; ++i) {
      MLItemInfo info{};
      info.kind = kind;
      info.flagsA = flagsA;
      const std::vector<uint8_t> r =
          ItemRecord().Info(info).Str(kMLFieldName, "n" + std::to_string(next_)).Build(static_cast<int16_t>(next_));
      ++next_;
      list_.CopyRec(r.data(), r.size());
    }
  }
  // Returns the command's result and keeps in recognised_ whether the pane took it. The two
  // differ: a command can be recognised and still do nothing, result 0. The start value -1 shows
  // when no result was written.
  int32_t Run(int32_t command) {
    int32_t result = -1;
    recognised_ = pane_->DispatchListCommand(command, &result);
    return result;
  }
  vt::UiTestEnvironment env_;
  ActionRecorder hooks_;
  CMessageList list_{&hooks_};
  std::unique_ptr<CMessageListTable> pane_;
  bool recognised_ = false;
  int next_ = 0;
};

TEST_F(DispatchTest, TenItemsAreConfirmedNineAreNot) {
  AddItems(10);
  // Both ends belong to the range: 0 to 8 is nine rows, one below the limit for asking.
  pane_->SetSelection(0, 8, kSelectRange);
  {
    vt::DialogScript script;
    EXPECT_EQ(Run(3), 9);
    EXPECT_TRUE(script.Unexpected().empty());
  }
  // The nine opens are still in the log; without clearing it the check that No opens nothing would
  // fail.
  hooks_.log.clear();
  pane_->SetSelection(0, 9, kSelectRange);
  {
    vt::DialogScript script;
    script.Expect("Open Many").Press(1002);  // No
    EXPECT_EQ(Run(3), 0);
    EXPECT_TRUE(recognised_);
    EXPECT_TRUE(hooks_.log.empty());
    EXPECT_TRUE(script.AllAnswered());
  }
  {
    vt::DialogScript script;
    script.Expect("Open Many").Press(1001);  // Yes
    // Replying goes through the same question, and Yes lets all ten through.
    EXPECT_EQ(Run(153), 10);                 // reply to ten
    EXPECT_TRUE(script.AllAnswered());
  }
}

TEST_F(DispatchTest, DeleteAsksAndWalksInReverse) {
  AddItems(3);
  pane_->SetSelection(0, 2, kSelectRange);
  SelectionInfo info{};
  pane_->GetSelectionInfo(&info);
  EXPECT_EQ(info.total, 3u);
  EXPECT_EQ(info.plain, 3u);
  EXPECT_EQ(pane_->RowCount(), 3);
  {
    vt::DialogScript script;
    script.Expect("Delete Selected").Press(1001);
    EXPECT_EQ(Run(144), 3);
    EXPECT_TRUE(script.AllAnswered());
  }
  ASSERT_EQ(hooks_.log.size(), 3u);
  // The last item goes first. A deleted row leaves the pane and the rows after it move up, so
  // walking from the end keeps the positions still to be visited valid.
  EXPECT_EQ(hooks_.log[0], std::to_string(kActionDelete) + ":2:0");
  EXPECT_EQ(hooks_.log[2], std::to_string(kActionDelete) + ":0:0");
  // An original folder in the selection: the second alert's Cancel leaves it unrecognised.
  hooks_.log.clear();
  AddItems(1, 2);
  pane_->SetSelection(0, 3, kSelectRange);
  {
    vt::DialogScript script;
    script.Expect("Delete Selected").Press(1001);
    script.Expect("Delete Original").Press(1002);
    // The first alert was answered with Yes, yet the log stays empty even for the three plain
    // items: both questions come before the first delete.
    Run(144);
    EXPECT_FALSE(recognised_);
    EXPECT_TRUE(hooks_.log.empty());
  }
}

TEST_F(DispatchTest, OnlyDeletedItemsDeleteNothingAndUndeleteThem) {
  // Flag 0x10 marks the items as deleted, so there is nothing left to delete. The command is still
  // recognised, answers 0 and shows no alert.
  AddItems(2, 3, 0x10);
  pane_->SetSelection(0, 1, kSelectRange);
  vt::DialogScript script;
  EXPECT_EQ(Run(144), 0);
  EXPECT_TRUE(recognised_);
  EXPECT_TRUE(script.Log().empty());
  EXPECT_EQ(Run(366), 2);
  // Being the first line in a log that was not cleared, this also shows that the delete before it
  // sent nothing.
  EXPECT_EQ(hooks_.log.front(), "req9:48:1:0");  // reverse
}

TEST_F(DispatchTest, UnreadMarksReadWhenAnyIsUnread) {
  AddItems(1, 3, 0x80);
  AddItems(2);
  pane_->SetSelection(0, 2, kSelectRange);
  // The result counts the items changed, not those selected: of three only item 0 carried 0x80, so
  // one record goes out. The next run finds none unread and changes all three.
  EXPECT_EQ(Run(167), 1);  // one was unread: all become read
  EXPECT_EQ(list_.CountUnreadEntries(), 0);
  EXPECT_EQ(hooks_.log, std::vector<std::string>{"req9:15:0:0"});
  EXPECT_EQ(Run(167), 3);  // all read: all unread
  EXPECT_EQ(list_.CountUnreadEntries(), 3);
}

TEST_F(DispatchTest, PrintAsksWindowOrSelections) {
  AddItems(2);
  pane_->SetSelection(0, 1, kSelectRange);
  {
    vt::DialogScript script;
    script.Expect("Print").Press(1001);  // Window
    Run(9);
    // Window is not a job for the item commands, so the pane reports the command as not
    // recognised. Selections is, and it answers with the two items.
    EXPECT_FALSE(recognised_);
  }
  {
    vt::DialogScript script;
    script.Expect("Print").Press(1002);  // Selections
    EXPECT_EQ(Run(9), 2);
    EXPECT_TRUE(recognised_);
  }
}

TEST_F(DispatchTest, SummarizeWritesEachSelectedItemThenFinishesOrDoesNothingWithoutAWindow) {
  AddItems(4);
  // Rows 1 and 2 of four, so the items at both ends must stay out. Unlike delete, the walk goes
  // forward and the summary reads in list order.
  pane_->SetSelection(1, 2, kSelectRange);
  EXPECT_EQ(Run(199), 2);
  EXPECT_TRUE(recognised_);
  EXPECT_EQ(hooks_.log, (std::vector<std::string>{"summary:2", "item:1", "item:2", "finish"}));
  hooks_.log.clear();
  hooks_.summaries = false;
  EXPECT_EQ(Run(199), 0);
  EXPECT_TRUE(recognised_);
  // With no summary to write to, neither an item nor finish follows the request.
  EXPECT_EQ(hooks_.log, std::vector<std::string>{"summary:2"});
}

// A context menu asks the pane for its context states (command 268): over deleted items only
// Undelete; over others the items' commands, named by the program's command strings.
TEST_F(DispatchTest, TheContextMenuOffersWhatTheSelectedItemsAllow) {
  // gMenuBar is global to the program, so it is kept here and put back at the end for the tests
  // that follow.
  CKLMenuBar* before = gMenuBar;
  list_.rights = 0x100;  // the folder allows undelete
  AddItems(2, 3, 0x10);
  pane_->SetSelection(0, 1, kSelectRange);
  CPopupMenu* popup = CPopupMenu::Create(nullptr);
  ASSERT_NE(popup, nullptr);
  // The pane is not handed the popup; it finds it through gMenuBar, which must be set before the
  // command runs.
  gMenuBar = popup;
  EXPECT_EQ(pane_->DoCommand(kCmdContextMenuStates), 1);
  EXPECT_TRUE(popup->IsItemEnabled(366));
  EXPECT_EQ(popup->ItemCount(), 1) << "deleted items: only Undelete";
  delete popup;

  AddItems(1);
  // Only the new item, index 2, is selected, so the two deleted ones no longer decide what is
  // offered. The popup is a fresh one, with no Undelete left over from before.
  pane_->SetSelection(2, 2, kSelectRange);
  popup = CPopupMenu::Create(nullptr);
  gMenuBar = popup;
  EXPECT_EQ(pane_->DoCommand(kCmdContextMenuStates), 1);
  EXPECT_TRUE(popup->IsItemEnabled(3));
  EXPECT_TRUE(popup->IsItemEnabled(143));
  EXPECT_FALSE(popup->IsItemEnabled(276)) << "not in a context menu";
  char text[64] = {};
  // MF_BYCOMMAND makes 3 the command number; by position it would be the fourth item.
  ASSERT_GT(GetMenuStringA(popup->Popup(), 3, text, sizeof text, MF_BYCOMMAND), 0);
  EXPECT_STREQ(text, "&Open Selected...");
  delete popup;
  gMenuBar = before;
}

}  // namespace
