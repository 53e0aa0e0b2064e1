// A message list in its window: the listing fills the panes, splitting sends the list state,
// the window state goes out as one update record, next unread and showing deleted entries,
// and the window drawn to PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "client/listwin/messagelistwin.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/wind.h"
#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "testing/console_capture.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using lists_test::ItemRecord;

// Takes the place of the server object and keeps what the list asks of it in forms that compare
// easily. The calls that return a status report success, so the tests follow the paths where the
// server accepts.
class WindowHooks : public CServerObjHooks {
 public:
  KLErr SendObjectField(int32_t fieldId, const void* data, int32_t length, int32_t kind) override {
    const auto* b = static_cast<const uint8_t*>(data);
    uint32_t v = 0;
    // Folds at most the first four bytes, high byte first: {0, 0, 0, 1} becomes 1. For longer
    // fields the recorded value is just their beginning, so tests look at the kind after the slash
    // instead.
    for (int32_t i = 0; i < length && i < 4; ++i) v = (v << 8) | b[i];
    fields.push_back(std::to_string(fieldId) + "=" + std::to_string(v) + "/" + std::to_string(kind));
    return kNoErr;
  }
  KLErr SendUpdateRecord(const uint8_t* record, size_t length) override {
    records.emplace_back(record, record + length);
    return kNoErr;
  }
  KLErr RequestListing(int32_t flags) override {
    listings.push_back(flags);
    return kNoErr;
  }
  KLErr OpenItem(const MLItem& item) override {
    opened.push_back(item.index);
    return kNoErr;
  }
  KLErr PreviewItem(const MLItem& item, CListPreviewPane*, bool) override {
    previewed.push_back(item.index);
    return kNoErr;
  }
  KLErr CreateItem(int32_t kind, int32_t subtype, const unsigned char* name, int32_t formId, const POINT* at) override {
    // A null name is recorded as "-", which keeps it apart from an empty one.
    const std::string text = name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "-";
    created.push_back(std::to_string(kind) + "/" + std::to_string(subtype) + "/" + std::to_string(formId) + "/" + text);
    // Holds the answer for the latest call alone, unlike the lists, which grow.
    placed = at != nullptr;
    return kNoErr;
  }
  KLErr NewFormDocument(int32_t templateId, int32_t formId, int32_t kind) override {
    created.push_back("form " + std::to_string(templateId) + "/" + std::to_string(formId) + "/" + std::to_string(kind));
    return kNoErr;
  }
  // The clock stands still, so a test of a delay passes its own tick values.
  uint32_t Ticks() override { return 500; }
  KLErr OpenFindWindow() override {
    created.push_back("find");
    return kNoErr;
  }
  KLErr MakeHomeLocation() override {
    created.push_back("home");
    return kNoErr;
  }
  std::vector<int32_t> previewed;
  std::vector<std::string> created;
  bool placed = false;
  std::vector<std::string> fields;
  std::vector<std::vector<uint8_t>> records;
  std::vector<int32_t> listings;
  std::vector<int32_t> opened;
};

// Opens a folder window with a finished listing of four rows for each test. The members' order
// matters: the list keeps a pointer to hooks_, so hooks_ is declared before it, and env_ comes
// first so that it outlives both. The window is disposed of in TearDown, while the list it was
// built on still exists.
class ListWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listtest::SetUpLists();
    ListOpenInfo info;
    info.objectType = 2;
    info.count1 = 4;
    // The view settings sent when the window closes depend on this right.
    info.rights = 0x40;
    ASSERT_EQ(list_.OnOpenReply(7, info, nullptr), kNoErr);
    window_ = new CMessageListWindow(&list_);
    ASSERT_EQ(window_->Open(RECT{40, 40, 480, 340}), 0);
    ShowWindow(window_->hwnd, SW_SHOW);
    // Set before the first record is fed, so the callback is in place when the list comes to build
    // its panes.
    list_.buildPanes = BuildListWindowPanes;
    list_.buildContext = window_;
    // Many tests count on these four rows: row 1 is the one unread entry (0x80), row 2 the one
    // folder (kind 2), and the others are read messages.
    Feed(Item(0, 3, "Ann", "Budget", 0));
    Feed(Item(1, 3, "Bob", "Lunch", 0x80));
    Feed(Item(2, 2, "Projects", "", 0));
    Feed(Item(3, 3, "Cy", "Old news", 0));
    // The end of the listing: record code 7, kind 24, index 0, each as two big-endian bytes.
    Feed({0, 7, 0, 24, 0, 0});
    vell::testing::PumpPending();
  }
  void TearDown() override {
    // A test that closes the window itself must set window_ to null, or it would be disposed of
    // twice.
    if (window_ != nullptr) CPropertyRoot::Dispose(window_);
  }
  static std::vector<uint8_t> Item(int16_t index, uint8_t kind, const std::string& name, const std::string& subject,
                                   uint8_t flagsA) {
    MLItemInfo info{};
    info.kind = kind;
    info.flagsA = flagsA;
    // Dates lie an hour apart, so no two rows share one: row 3 gets 3900010800, which still fits
    // in 32 bits.
    info.date = 3900000000u + static_cast<uint32_t>(index) * 3600u;
    return ItemRecord().Info(info).Str(kMLFieldName, name).Str(kMLFieldSubject, subject).Build(index);
  }
  void Feed(const std::vector<uint8_t>& r) { list_.CopyRec(r.data(), r.size()); }

  vell::testing::UiTestEnvironment env_;
  WindowHooks hooks_;
  CMessageList list_{&hooks_};
  CMessageListWindow* window_ = nullptr;
};

// One command each sets the horizontal, vertical and single layout, and each change is sent as
// field 1101 with value 1, 2 or 0. The second pane is a further view of the same rows with its own
// range of attribute keys.
TEST_F(ListWindowTest, TheListingFillsOnePaneAndSplittingSendsTheListState) {
  ASSERT_NE(window_->listPane1, nullptr);
  EXPECT_EQ(window_->listPane1->RowCount(), 4);
  EXPECT_EQ(window_->listPane2, nullptr);
  EXPECT_EQ(window_->DoCommand(kCmdSplitHorizontal), 1);
  ASSERT_NE(window_->listPane2, nullptr);
  EXPECT_EQ(window_->listPane2->RowCount(), 4);
  EXPECT_EQ(window_->listPane2->attrKeyBase, kViewKeySecond);
  // Exactly one field also shows that opening the window and loading the listing sent none.
  ASSERT_EQ(hooks_.fields.size(), 1u);
  EXPECT_EQ(hooks_.fields[0], "1101=1/14");
  EXPECT_EQ(window_->DoCommand(kCmdSplitVertical), 1);
  EXPECT_EQ(hooks_.fields.back(), "1101=2/14");
  EXPECT_EQ(window_->DoCommand(kCmdNoSplit), 1);
  EXPECT_EQ(window_->listPane2, nullptr);
  EXPECT_EQ(hooks_.fields.back(), "1101=0/14");
}

TEST_F(ListWindowTest, TheWindowStateIsOneUpdateRecord) {
  // The split and the sort are made first so that the record has something other than defaults to
  // carry.
  window_->DoCommand(kCmdSplitHorizontal);
  window_->listPane1->SetSort(kColName, 1);
  window_->SaveWindowState();
  ASSERT_EQ(hooks_.records.size(), 1u);
  const std::vector<uint8_t>& r = hooks_.records[0];
  ASSERT_EQ(r.size(), 412u);
  int16_t kind = 0, view = 0;
  // Copied as a machine word, in contrast to the big-endian bytes of the listing records; memcpy
  // also avoids any demand on alignment.
  std::memcpy(&kind, r.data() + QVPUpdateRequest::kFieldId, 2);
  std::memcpy(&view, r.data() + QVPUpdateRequest::kWords + 8, 2);
  EXPECT_EQ(kind, kWindowStateKind);
  // The mask is needed because the word is signed: with a top nibble of 0xB the shift gives -5,
  // and -5 & 0xF is 11, which is 3 | 8.
  EXPECT_EQ((view >> 12) & 0xF, 3 | 8);  // the upper pane by name, descending
  EXPECT_GT(view & 0xFF, 1);              // the split share
}

TEST_F(ListWindowTest, NextUnreadAndDeletedEntries) {
  // With no focus row, the search has to find the unread entry from the start of the list.
  window_->listPane1->focusRow = -1;
  EXPECT_EQ(window_->DoCommand(kCmdNextUnread), 1);
  // The focus is a row of the display, which sorting may reorder, so it is turned into a data row
  // before comparing.
  EXPECT_EQ(window_->listPane1->GetDSRow(window_->listPane1->focusRow), 1);
  // Showing deleted entries asks for the listing again; hiding them drops exactly those.
  window_->DoCommand(kCmdShowDeleted);
  EXPECT_EQ(hooks_.listings, std::vector<int32_t>{0x14});
  // The server's answer is played by hand: row 3 comes again, now with the deleted bit 0x10. It
  // updates an existing row, so the count stays at 4.
  Feed(Item(3, 3, "Cy", "Old news", 0x10));
  EXPECT_EQ(window_->listPane1->RowCount(), 4);
  window_->DoCommand(kCmdShowDeleted);
  EXPECT_EQ(window_->listPane1->RowCount(), 3);
  // The dropped entry leaves its slot empty, and the rows before it keep their data indexes.
  EXPECT_EQ(list_.source()->ItemAt(3), nullptr);
  EXPECT_NE(list_.source()->ItemAt(0), nullptr);
}

TEST_F(ListWindowTest, TheFolderWindowDrawsToPng) {
  window_->DoCommand(kCmdSplitHorizontal);
  window_->listPane1->SelectRow(1, 1, 1, 1);
  InvalidateRect(window_->hwnd, nullptr, TRUE);
  // Checks that a picture could be written; what it shows is left to whoever looks at the file.
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window_, "folder-window").empty());
}

TEST_F(ListWindowTest, TheIconViewsDrawToPngWithEveryItemInItsOwnCell) {
  for (int32_t command : {181, 188}) {
    (void)window_->listPane1->DoCommand(command);
    InvalidateRect(window_->hwnd, nullptr, TRUE);
    EXPECT_FALSE(listtest::PaneWindow::SavePng(window_, command == 181 ? "folder-large-icons" : "folder-small-icons").empty());
    // The items came with no place: each took a cell of its own.
    std::vector<RECT> cells;
    // Each item is compared with those before it, which covers all six pairs of the four.
    // IntersectRect reports an overlap only when it has an area, so cells that merely share an
    // edge pass.
    for (int32_t ds = 0; ds < 4; ++ds) {
      RECT r{};
      ASSERT_TRUE(window_->listPane1->GetCellRect(ds, kCellWholeItem, &r)) << ds;
      for (const RECT& other : cells) {
        RECT both{};
        EXPECT_FALSE(IntersectRect(&both, &r, &other)) << command << ": item " << ds;
      }
      cells.push_back(r);
    }
  }
}

// How many pixel columns of a pane's cell hold ink (anything darker than light grey).
int32_t InkWidth(CMessageListTable* pane, int32_t dsRow, int32_t dsCol) {
  RECT cell{};
  // A row or column that is not displayed has no cell, and -1 tells that apart from a cell without
  // ink.
  if (!pane->GetRowRect(pane->FindRow(dsRow), pane->DisplayColumnOf(dsCol), &cell)) return -1;
  const POINT corner = listtest::PaneWindow::PanePoint(pane, cell.left, cell.top);
  const int32_t width = cell.right - cell.left, height = cell.bottom - cell.top;
  const std::vector<uint32_t> pixels =
      vell::testing::ScreenPixels(RECT{corner.x, corner.y, corner.x + width, corner.y + height});
  // The loops index by width and height, so a capture of any other size is refused before they
  // run.
  if (pixels.size() != static_cast<size_t>(width * height)) return -1;
  int32_t inked = 0;
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const uint32_t p = pixels[static_cast<size_t>(y * width + x)];
      // The three channels are summed, so their order does not matter: grey 0x80 gives 384 and is
      // not ink, grey 0x7F gives 381 and is.
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x80) {
        ++inked;
        // One dark pixel settles the column, which keeps the count a width and not an area.
        break;
      }
    }
  }
  return inked;
}

TEST_F(ListWindowTest, TheUsersOwnItemsShowToBeforeTheNameAndMarkedSubjectsTheirMarks) {
  MLItemInfo info{};
  info.kind = 3;
  // Name and subject are the same for each row, so any difference in ink width comes from the
  // flags and options. The options field is left out when zero, as for an item that carries none.
  auto item = [&](int16_t index, uint8_t flagsA, uint32_t options) {
    info.flagsA = flagsA;
    ItemRecord r;
    r.Info(info).Str(kMLFieldName, "Dee").Str(kMLFieldSubject, "Report");
    if (options != 0) r.Long(kMLFieldOptions, options);
    return r.Build(index);
  };
  Feed(item(4, 0x08, 0));     // the user's own: "To Dee"
  Feed(item(5, 0, 0));        // "Dee", "Report"
  Feed(item(6, 0, 0x20 | 0x1));  // "Registered: Urgent: Report"
  Feed(item(7, 0, 0x02));     // bit 0x2 alone is no mark
  CMessageListTable* pane = window_->listPane1;
  // The columns are widened so that the longer texts have room; a clipped text would measure as
  // wide as its cell and hide the difference.
  pane->GetColumn(pane->DisplayColumnOf(kColSubject))->colWidth = 220;
  pane->GetColumn(pane->DisplayColumnOf(kColName))->colWidth = 120;
  InvalidateRect(window_->hwnd, nullptr, TRUE);
  // InkWidth reads the screen, so the new rows and widths must be painted before it is called.
  vell::testing::PumpPending();
  const int32_t plainName = InkWidth(pane, 5, kColName), plainSubject = InkWidth(pane, 5, kColSubject);
  // InkWidth returns -1 on failure, and a baseline of -1 would let the comparisons below pass for
  // the wrong reason.
  ASSERT_GT(plainName, 0);
  ASSERT_GT(plainSubject, 0);
  // The margins of 10 and 60 pixels are lower bounds, so the test does not hang on the exact
  // widths of the font's letters.
  EXPECT_GT(InkWidth(pane, 4, kColName), plainName + 10) << "\"To \" goes before the name";
  EXPECT_GT(InkWidth(pane, 6, kColSubject), plainSubject + 60) << "the marks go before the subject";
  EXPECT_EQ(InkWidth(pane, 7, kColSubject), plainSubject);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window_, "folder-window-marks").empty());
}

TEST_F(ListWindowTest, TheSummaryPaneSitsAlongTheBottomAndCountsTheRows) {
  CFLSummary* summary = window_->summaryPane;
  ASSERT_NE(summary, nullptr);
  RECT client{}, strip{}, panes{};
  GetClientRect(window_->hwnd, &client);
  summary->GetFrameRect(&strip);
  window_->listPane1->GetFrameRect(&panes);
  EXPECT_EQ(strip.bottom, client.bottom);
  EXPECT_EQ(strip.left, client.left);
  EXPECT_EQ(strip.right, client.right);
  EXPECT_EQ(panes.bottom, strip.top) << "the list takes the area above it";
  EXPECT_EQ(summary->whichView, kSummaryPaneId);
  // Three messages and one folder; the folder's type picks its icon.
  EXPECT_EQ(summary->count1, 3);
  EXPECT_EQ(summary->count2, 1);
  EXPECT_EQ(summary->kind, 2);
  // Items that come later are counted as they come; split panes keep above it.
  Feed(Item(4, 3, "Di", "Later", 0));
  EXPECT_EQ(summary->count1, 4);
  window_->DoCommand(kCmdSplitHorizontal);
  window_->listPane2->GetFrameRect(&panes);
  // The strip was measured before the split, so this also requires that splitting left the summary
  // where it was.
  EXPECT_EQ(panes.bottom, strip.top);
  // Resizing the window keeps it along the bottom edge.
  SetWindowPos(window_->hwnd, nullptr, 0, 0, 520, 400, SWP_NOMOVE | SWP_NOZORDER);
  vell::testing::PumpPending();
  // Both rectangles are read again, since the earlier ones describe the old size.
  GetClientRect(window_->hwnd, &client);
  summary->GetFrameRect(&strip);
  EXPECT_EQ(strip.bottom, client.bottom);
  EXPECT_EQ(strip.right, client.right);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window_, "folder-window-summary").empty());
}

TEST_F(ListWindowTest, ClosingTheWindowSavesThePanesViewSettingsAsFolderFields) {
  window_->listPane1->SetSort(kColName, 1);
  // Drops what was sent so far, so that the checks see just the fields that closing sends.
  hooks_.fields.clear();
  CPropertyRoot::Dispose(window_);
  // Keeps TearDown from disposing of the window a second time.
  window_ = nullptr;
  // Rights 0x40: the column data (13000, raw bytes) and the attributes (13000 + property id)
  // go to the server; the sort column travels as 13065 with its descending bit.
  auto sent = [&](const std::string& prefix) {
    // A match at position 0 means the text starts with the prefix. The prefix includes the equals
    // sign, so a longer id beginning with the same digits cannot match.
    for (const std::string& f : hooks_.fields)
      if (f.rfind(prefix, 0) == 0) return f;
    return std::string();
  };
  // From the last slash onward stands the kind. The value is skipped because the hook folded just
  // the first bytes of the raw column data into it.
  EXPECT_EQ(sent("13000=").substr(sent("13000=").rfind('/')), "/122");
  const std::string sort = sent("13065=");
  ASSERT_FALSE(sort.empty());
  EXPECT_EQ(sort.substr(sort.rfind('/')), "/14");  // a 32-bit property
  EXPECT_FALSE(sent("13075=").empty()) << "the group column";
}

}  // namespace

namespace {

// A folder window is a document of the main frame: it opens inside the MDI client, below the
// frame's menu bar, and stays on top when the frame is activated (as a click on one of its
// menus does); it is one of the windows Tile and Cascade arrange.
TEST(FolderWindowInFrame, OpensAsAnMdiChildAndStaysOnTopWhenTheFrameIsActivated) {
  // Declared first so that it is destroyed last, after the list and hooks below.
  vell::testing::UiTestEnvironment env;
  listtest::SetUpLists();
  auto* frame = new CMdiFrame;
  RECT area{0, 0, 800, 600};
  // The MDI client must exist before the folder window opens, as it becomes that window's parent.
  ASSERT_EQ(frame->Create("Frame", &area), 0);
  ASSERT_NE(gMdiClientWindow, nullptr);
  ShowWindow(frame->hwnd, SW_SHOW);
  WindowHooks hooks;
  CMessageList list{&hooks};
  ListOpenInfo info;
  info.objectType = 2;
  ASSERT_EQ(list.OnOpenReply(7, info, nullptr), kNoErr);
  auto* window = new CMessageListWindow(&list);
  ASSERT_EQ(window->Open(RECT{0, 0, 300, 200}), 0);
  ShowWindow(window->hwnd, SW_SHOW);
  EXPECT_EQ(GetParent(window->hwnd), gMdiClientWindow);
  RECT placed{}, client{};
  GetWindowRect(window->hwnd, &placed);
  GetClientRect(gMdiClientWindow, &client);
  // A RECT is mapped as two points, its top left and bottom right corners, which brings the client
  // area into the screen coordinates GetWindowRect uses.
  MapWindowPoints(gMdiClientWindow, nullptr, reinterpret_cast<POINT*>(&client), 2);
  EXPECT_GE(placed.top, client.top);
  EXPECT_EQ(SendMessageA(gMdiClientWindow, WM_MDITILE, 0, 0), 1);
  SetActiveWindow(frame->hwnd);
  vell::testing::PumpPending();
  // Tiling may have moved and resized the window, so its place is read again before a point is
  // picked.
  GetWindowRect(window->hwnd, &placed);
  const POINT middle{(placed.left + placed.right) / 2, (placed.top + placed.bottom) / 2};
  HWND seen = WindowFromPoint(middle);
  // The point may fall on a pane inside the window, so a child counts as well as the window
  // itself.
  EXPECT_TRUE(seen == window->hwnd || IsChild(window->hwnd, seen));
  // The child goes before the frame, whose MDI client is its parent.
  CPropertyRoot::Dispose(window);
  CPropertyRoot::Dispose(frame);
}

}  // namespace

namespace {

TEST(ScheduleWindow, Command337MarksTheEntriesInProgressNow) {
  vell::testing::UiTestEnvironment env;
  listtest::SetUpLists();
  WindowHooks hooks;
  CMessageList list{&hooks};
  ListOpenInfo info;
  info.objectType = 2;
  info.subtype = 20;
  info.count1 = 2;
  ASSERT_EQ(list.OnOpenReply(7, info, nullptr), kNoErr);
  auto* window = new CMessageListWindow(&list);
  ASSERT_EQ(window->Open(RECT{40, 40, 480, 340}), 0);
  list.buildPanes = BuildListWindowPanes;
  list.buildContext = window;
  // The entries are placed relative to the present moment, so the outcome does not depend on when
  // the test runs.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const auto feed = [&](int16_t index, const char* name, KLSeconds start) {
    ItemRecord r;
    r.Long(kMLFieldSchedEnabled, 1).Str(kMLFieldSchedName, name).Str(kMLFieldName, name);
    if (start != 0) r.Long(kMLFieldCalStart, start).Long(kMLFieldCalDuration, 3600);
    const std::vector<uint8_t> bytes = r.Build(index);
    list.CopyRec(bytes.data(), bytes.size());
  };
  feed(0, "later", now + 7200);
  // It began 600 before now and lasts 3600, so now lies inside it with 3000 to go. The other entry
  // starts 7200 from now and must stay unmarked.
  feed(1, "running", now - 600);
  const std::vector<uint8_t> end{0, 7, 0, 24, 0, 0};
  list.CopyRec(end.data(), end.size());
  ASSERT_NE(window->listPane1, nullptr);
  EXPECT_EQ(window->DoCommand(kCmdRefreshInProgress), 0);  // then the base's, which takes none
  // The in-progress mark is kept in the item's client flags, so it is read from the source and
  // needs no painting.
  EXPECT_NE(list.source()->ItemAt(1)->clientFlags & kMLFlagInProgress, 0u);
  EXPECT_EQ(list.source()->ItemAt(0)->clientFlags & kMLFlagInProgress, 0u);
  CPropertyRoot::Dispose(window);
}

}  // namespace

namespace {

// Next and previous item from the list's own pane: the focus moves, wrapping at both ends,
// the selection stays, the item opens; hidden items (status 0x2) are passed over unless the
// folder's rights show them; unread only starts at the focus row itself.
TEST_F(ListWindowTest, StepToItemWrapsKeepsTheSelectionAndHonoursHiddenItems) {
  CMessageListTable* pane = window_->listPane1;
  const int32_t last = pane->RowCount() - 1;
  // Starting at the last row means that one step forward has to wrap. StepToItem's first argument
  // asks for unread items only, its second for going forward.
  pane->SelectRow(last, 1, 1, 1);
  ASSERT_TRUE(pane->StepToItem(false, true));
  EXPECT_EQ(pane->focusRow, 0) << "wrapped past the last row";
  // The hook records the item's index in the data, so the display row is translated first.
  EXPECT_EQ(hooks_.opened, std::vector<int32_t>{pane->GetDSRow(0)});
  EXPECT_TRUE(pane->IsSelected(last)) << "the selection stays";
  EXPECT_FALSE(pane->IsSelected(0));
  ASSERT_TRUE(pane->StepToItem(false, false));
  EXPECT_EQ(pane->focusRow, last) << "wrapped past the first row";

  // The only unread item (Bob, row 1 of the data) is found from anywhere, also from itself.
  for (int32_t from : {0, pane->FindRow(1), last}) {
    // The focus is set directly, without a selection or an opened item, so each starting point is
    // tried on its own.
    pane->focusRow = from;
    ASSERT_TRUE(pane->StepToItem(true, true)) << from;
    EXPECT_EQ(pane->GetDSRow(pane->focusRow), 1) << from;
  }
  // Feeding row 1 again replaces its flags: it is still unread (0x80) but now hidden (0x02), which
  // leaves no unread row to find.
  Feed(Item(1, 3, "Bob", "Lunch", 0x80 | 0x02));
  EXPECT_FALSE(pane->StepToItem(true, true)) << "hidden from a user without the right";
  list_.rights |= 0x80;
  EXPECT_TRUE(pane->StepToItem(true, true));
  // From a document, containers are passed over and the document's own row is never taken.
  pane->focusRow = pane->FindRow(1);
  // Earlier steps opened items, so the record is cleared to make an empty list mean that this step
  // opened nothing.
  hooks_.opened.clear();
  EXPECT_FALSE(pane->StepToItem(true, true, true)) << "the only unread item is the document's own";
  EXPECT_TRUE(hooks_.opened.empty());
  EXPECT_TRUE(window_->StepFromDocument(0, false, true));
  EXPECT_NE(hooks_.opened.back(), 2) << "the folder is passed over";
}

TEST_F(ListWindowTest, ThePreviewFollowsTheFocusHalfASecondLater) {
  CMessageListTable* pane = window_->listPane1;
  pane->SelectRow(pane->FindRow(0), 1, 1, 1);
  ASSERT_EQ(window_->DoCommand(kCmdPreviewPane), 1);
  CListPreviewPane* preview = list_.previewPane;
  ASSERT_NE(preview, nullptr);
  // The hook's clock never moves, so this can be true only if no waiting time applies to the first
  // preview.
  EXPECT_TRUE(pane->PreviewDue(hooks_.Ticks())) << "the focus row shows when the pane comes";
  // That first preview has already been recorded, so later checks count from here and not from
  // zero.
  const size_t asked = hooks_.previewed.size();
  pane->SelectRow(pane->FindRow(3), 1, 1, 1);
  // Scheduling with a tick chosen here makes the limit exact: one tick short of kPreviewTicks is
  // too early, the next is due.
  pane->SchedulePreview(1000);
  EXPECT_FALSE(pane->PreviewDue(1000 + kPreviewTicks - 1));
  EXPECT_TRUE(pane->PreviewDue(1000 + kPreviewTicks));
  // PreviewDue does more than answer: the call that returned true also asked for the preview,
  // while the early one asked for nothing.
  ASSERT_EQ(hooks_.previewed.size(), asked + 1);
  EXPECT_EQ(hooks_.previewed.back(), 3);
  EXPECT_FALSE(pane->PreviewDue(2000)) << "once per focus row";
  InvalidateRect(window_->hwnd, nullptr, TRUE);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window_, "folder-preview-empty").empty());
  // A split takes the preview's place; the preview comes back as one pane.
  EXPECT_EQ(window_->DoCommand(kCmdSplitHorizontal), 1);
  EXPECT_EQ(list_.previewPane, nullptr);
  ASSERT_NE(window_->listPane2, nullptr);
  EXPECT_EQ(window_->DoCommand(kCmdPreviewPane), 1);
  EXPECT_EQ(window_->listPane2, nullptr);
  EXPECT_NE(list_.previewPane, nullptr);
  // The same command shows the preview and takes it away, so a second call in a row leaves none.
  EXPECT_EQ(window_->DoCommand(kCmdPreviewPane), 1);
  EXPECT_EQ(list_.previewPane, nullptr);
}

TEST_F(ListWindowTest, TheStandardRectangleHoldsThePanesAndRefusesAnUnknownSplit) {
  RECT one{};
  ASSERT_TRUE(window_->GetStdRect(&one));
  RECT content{};
  window_->listPane1->GetContentBounds(&content);
  // Wide enough for every column of the list beside its scroll bar, not only for what the
  // pane's view spans (which left Last Modified cut off).
  int32_t columns = 0;
  for (int32_t i = 0; i < window_->listPane1->ColumnCount(); ++i) columns += window_->listPane1->GetColumn(i)->colWidth;
  // Makes sure the columns really are wider than the view; otherwise the check below could not
  // tell the two measures apart.
  ASSERT_GT(columns, content.right);
  EXPECT_EQ(one.right - one.left, columns + GetSystemMetrics(SM_CXVSCROLL) + 2);
  EXPECT_GT(one.bottom - one.top, content.bottom) << "and the summary pane";
  ASSERT_EQ(window_->DoCommand(kCmdPreviewPane), 1);
  RECT withPreview{};
  ASSERT_TRUE(window_->GetStdRect(&withPreview));
  EXPECT_GT(withPreview.bottom - withPreview.top, one.bottom - one.top);
  // The split commands set 0, 1 and 2, so 3 is a mode the rectangle has no case for.
  list_.splitMode = 3;
  vell::testing::ConsoleCapture console;
  EXPECT_FALSE(window_->GetStdRect(&one));
  EXPECT_NE(console.Text().find("CMessageList::GetStdRect missing case validation switch"), std::string::npos);
  // Puts back a known mode before TearDown closes the window.
  list_.splitMode = 0;
}

TEST_F(ListWindowTest, NewItemCommandsGoToTheObjectWithTheirKindsAndForms) {
  struct Case {
    int32_t command;
    std::string expected;
  };
  // The expected texts follow the hook's format of kind, subtype, form and name: "1/21/24011/New
  // Group Calendar" is kind 1, subtype 21, form 24011. The gateway command goes through
  // NewFormDocument instead, whose text starts with "form" and gives template, form and kind.
  for (const Case& c : {Case{kCmdNewFolder, "2/0/0/-"}, Case{kCmdNewDocument, "22/0/0/-"},
                        Case{kCmdNewConference, "1/0/0/-"}, Case{kCmdChatFile, "14/0/0/-"},
                        Case{kCmdNewGroupCalendar, "1/21/24011/New Group Calendar"},
                        Case{kCmdNewGroupCalendar + 2, "1/23/24014/New Location Calendar"},
                        Case{kCmdGatewaySettings + 3, "form 23005/118/17"}}) {
    // Cleared for each command, so the size check proves that one command makes exactly one
    // request.
    hooks_.created.clear();
    EXPECT_EQ(window_->DoCommand(c.command), 1) << c.command;
    ASSERT_EQ(hooks_.created.size(), 1u) << c.command;
    EXPECT_EQ(hooks_.created[0], c.expected) << c.command;
  }
  // This reflects the last CreateItem call, the location calendar's, because the form command
  // after it does not touch the flag.
  EXPECT_TRUE(hooks_.placed) << "placed in the pane";
}

TEST_F(ListWindowTest, FindAsksTheSessionAndHomeLocationIsNotForSearchResults) {
  EXPECT_EQ(window_->DoCommand(kCmdFind), 1);
  EXPECT_EQ(window_->DoCommand(kCmdHomeLocation), 1);
  EXPECT_EQ(hooks_.created, (std::vector<std::string>{"find", "home"}));
  hooks_.created.clear();
  list_.objectType = kObjTypeSearchResults;
  // The command still counts as handled for search results, though nothing is asked of the
  // session.
  EXPECT_EQ(window_->DoCommand(kCmdHomeLocation), 1);
  EXPECT_TRUE(hooks_.created.empty());
}

}  // namespace
