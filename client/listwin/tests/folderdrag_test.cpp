// Drag names safe for a file name, icons dropped back on their pane moved on the grid with
// their positions sent, and the in-place rename: scheduled by a click on a selected name,
// opened after a pause, limited in length and sent when it changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "client/graphics/dragdrop.h"
#include "client/graphics/pictrender.h"
#include "client/lists/tests/item_record.h"
#include "client/listwin/folderpane.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using lists_test::ItemRecord;

// Stands in for the server behind the list and turns each call into a short string, so a test can
// compare whole traffic logs with one expectation. The overrides answer at once with success or
// the proposed effect, and nothing clears the logs between calls. A test that checks several cases
// in one body therefore empties them itself.
class PartRecorder : public CServerObjHooks {
 public:
  // Logs "index:part:h,v:name". Item 1 moved to (201, 60) reads "1:2:201,60:Notes", while a rename
  // of the same item carries part 8010.
  KLErr SendItemPart(const MLItem& item, int32_t part) override {
    // Names are length-prefixed: byte 0 is the count and the text starts at byte 1. The zeroed
    // buffer makes a lookup that writes nothing log an empty name.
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
  // Logs "target<-items/effect" with a space after each item index, so item 1 dropped on item 2
  // with effect 2 reads "2<-1 /2". A null target is written as "window". Returning the effect
  // unchanged tells the drag that the drop was accepted as proposed.
  int32_t DropItems(const ItemDrop& drop) override {
    std::string d = (drop.target != nullptr ? std::to_string(drop.target->index) : std::string("window")) + "<-";
    for (const DroppedItem& item : drop.items) d += std::to_string(item.item.index) + " ";
    dropped.push_back(d + "/" + std::to_string(drop.effect));
    dropSource = drop.source;
    for (const DroppedItem& item : drop.items) places.push_back(POINT{item.h, item.v});
    return drop.effect;
  }
  // Logs "part:index:value", the form the flag mark test compares, such as "15:0:1".
  KLErr SendItemPartRecord(int32_t part, int32_t index, int32_t value) override {
    records.push_back(std::to_string(part) + ":" + std::to_string(index) + ":" + std::to_string(value));
    return kNoErr;
  }
  uint32_t SessionCapabilities() override { return capabilities; }
  // The name comes with a length byte and need not end in a NUL, so the string is built from
  // pointer and count.
  void AskForBackground(const unsigned char* name) override {
    asked.emplace_back(reinterpret_cast<const char*>(name + 1), name[0]);
  }
  std::vector<std::string> sent, dropped, records, asked;
  // Compared by address and never owned: it shows which hooks object the drag started from.
  CServerObjHooks* dropSource = nullptr;
  std::vector<POINT> places;
  std::vector<int32_t> opened;
  // The flag mark test sets this to 0 to get a session that cannot mark items.
  uint32_t capabilities = 0x200;
};

// Separators and control characters go, an input with nothing usable left becomes "untitled", and
// the result is cut at kSafeNameMax. In "../../etc/passwd" the dots go along with the slashes, yet
// ".hidden" keeps its single leading dot. The "x\0y\ty" case gives its length of 5 explicitly,
// because a plain literal would end at the NUL.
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
    // The length has to fit in one byte, so no case may be longer than 255; the longest here is
    // 100.
    p[0] = static_cast<unsigned char>(c.in.size());
    // Copied by count, as one input has a NUL in its middle.
    std::memcpy(p + 1, c.in.data(), c.in.size());
    // One byte more than the limit, for the terminating NUL.
    char out[kSafeNameMax + 1];
    MakeSafeFileName(p, out);
    EXPECT_EQ(std::string(out), c.out);
  }
}

// Opens a list on the recorder, puts a 400 by 260 pane on it and feeds two items, so data-source
// rows 0 and 1 sit at (100, 60) and (200, 60). Records go in through the list and reach the pane
// as its listener, which is why the pane is registered before the first Feed. Neither stored place
// is on the icon grid, and the drag and line-up tests depend on that.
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
    // The event state is global; resetting it keeps a modifier key or click time of an earlier
    // test out of this one.
    gEventState = EventState{};
  }
  void TearDown() override {
    // The list outlives the window, so the pane must leave the listeners before the window and its
    // subviews go; otherwise the list would keep a pointer to a destroyed pane.
    list_.RemoveListener(pane_);
    window_.reset();
  }
  // Builds a record in the list's own format and hands it to CopyRec, the way in for items from
  // outside. The tests pass kind 2 for a folder and leave the default for plain items.
  void Feed(int16_t index, const std::string& name, int16_t h, int16_t v, uint8_t kind = 5) {
    MLItemInfo info{};
    info.kind = kind;
    info.posH = h;
    info.posV = v;
    const std::vector<uint8_t> r = ItemRecord().Info(info).Str(kMLFieldName, name).Build(index);
    list_.CopyRec(r.data(), r.size());
  }
  vell::testing::UiTestEnvironment env_;
  // Declared before list_, which holds its address: members are destroyed in reverse order, so the
  // list goes first.
  PartRecorder hooks_;
  CMessageList list_{&hooks_};
  std::unique_ptr<listtest::PaneWindow> window_;
  // Created with new and left to the window as its subview; TearDown does not delete it.
  CMessageListTable* pane_ = nullptr;
};

TEST_F(FolderDragTest, CtrlAndAnArrowNudgeTheSelectedIconsUnlessTheyAreFixed) {
  pane_->displayMode = kDisplayLargeIcons;
  pane_->SelectOnly(pane_->FindRow(1), pane_->FindRow(1));
  gEventState.control = 1;
  EXPECT_EQ(pane_->DoKey(0, 39), 1);  // right
  ASSERT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(hooks_.sent[0], "1:2:201,60:Notes") << "moved one pixel, its place sent";
  // The cast is needed because the bitwise operation widens the 16-bit field to int.
  pane_->flPaneAttrs = static_cast<int16_t>(pane_->flPaneAttrs | kFLIconsFixed);
  EXPECT_EQ(pane_->DoKey(0, 40), 1);  // down: swallowed
  // Still the one entry from the first nudge: the key counts as handled although nothing moved.
  EXPECT_EQ(hooks_.sent.size(), 1u);
  EXPECT_EQ(list_.source()->ItemAt(1)->info.posV, 60);
}

TEST_F(FolderDragTest, TwoIconsDroppedBackMoveByOneOffsetOnTheGrid) {
  pane_->displayMode = kDisplayLargeIcons;
  pane_->SetSelection(0, 1, kSelectRange);
  // (110, 70) is the point where the icons are grabbed. Each record keeps enough to apply the same
  // offset later, so the drop at (118, 75) moves both by (8, 5).
  const std::vector<DragRecord> records = pane_->BuildDragRecords(110, 70);
  ASSERT_EQ(records.size(), 2u);
  unsigned char name[256];
  ASSERT_TRUE(GetMLItemPString(&records[0].item, kMLFieldName, name));
  // The drag record carries the name made fit for a file, without its slash, while the list's item
  // keeps "Plans/2027", as the sent entries show.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Plans2027");
  for (const DragRecord& r : records) EXPECT_TRUE(pane_->DropMoveWithin(r, 118, 75));
  // (108, 65) and (208, 65) snapped to h = 41 + 82k, v = 15 + 50k.
  EXPECT_EQ(hooks_.sent, (std::vector<std::string>{"0:2:123,65:Plans/2027", "1:2:205,65:Notes"}));
  DragRecord foreign = records[0];
  // Without a source pane the record cannot be one of this pane's own icons, so the move is turned
  // down.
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
  // The qualified name picks the base class's one-point Click, which does its own hit test, and
  // not the overload with seven arguments that the flag mark test calls.
  pane_->CDisplayList::Click(at);  // selects
  EXPECT_EQ(pane_->renameRow, -1);
  // Just past the double-click time, so this counts as a second single click and not as a double
  // click.
  gEventState.time = 100 + GetDblTime() + 5;
  pane_->CDisplayList::Click(at);  // selected already: a rename is due
  EXPECT_EQ(pane_->renameRow, 1);
  EXPECT_EQ(pane_->renameColumn, kColName);
  // Asked at the very time of the click, the pane refuses; one full double-click time later it
  // agrees. The wait leaves room for a second click that would open the item instead.
  EXPECT_FALSE(pane_->OpenRenameEditor(gEventState.time));  // not before the pause
  ASSERT_TRUE(pane_->OpenRenameEditor(gEventState.time + GetDblTime()));
  ASSERT_NE(pane_->renameEditor, nullptr);
  SetFocus(pane_->renameEditor->hwnd);
  // The editor starts with the whole name selected, so typing at once would replace "Notes"; End
  // drops the selection and puts the caret behind it.
  vell::testing::PressKey(VK_END);
  vell::testing::TypeText(std::string(32, 'x'));
  // Return ends the edit: the pane stores and sends the name.
  vell::testing::PressKey(VK_RETURN);
  ASSERT_FALSE(hooks_.sent.empty());
  // "Notes" has 5 characters and the limit is 31, so 26 of the 32 typed ones fit and the last 6
  // are dropped.
  const std::string expected = "1:8010:200,60:Notes" + std::string(26, 'x');  // 31 characters in all
  EXPECT_EQ(hooks_.sent.back(), expected);
  EXPECT_EQ(pane_->renameEditor, nullptr);
}

// Escape drops an edit in progress, and a name cleared or blanked is refused with a message:
// nothing is sent, the item keeps its name and the key that ended the edit opens nothing.
TEST_F(FolderDragTest, EscapeDropsTheEditAndAnEmptyNameIsRefused) {
  struct Case {
    const char* what;
    std::string typed;  // replaces the selected name
    int endKey;
    bool refused;
  };
  const Case cases[] = {
      {"escape", "Renamed", VK_ESCAPE, false},
      {"cleared", "", VK_RETURN, true},
      {"blanks", "   ", VK_TAB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder is shared by all three cases, so what an earlier one logged must not count
    // here.
    hooks_.sent.clear();
    pane_->SelectOnly(pane_->FindRow(1), pane_->FindRow(1));
    // Schedules directly with a made-up click time of 100, so no clicks are needed and the editor
    // may open at 100 plus the double-click time.
    pane_->ScheduleRename(1, kColName, 100);
    ASSERT_TRUE(pane_->OpenRenameEditor(100 + GetDblTime()));
    SetFocus(pane_->renameEditor->hwnd);
    if (c.typed.empty()) {
      vell::testing::PressKey(VK_DELETE);  // the whole name is selected
    } else {
      vell::testing::TypeText(c.typed);
    }
    // The script has to be in place before the key is pressed, because the refusal message comes
    // up while that key is being handled. With nothing expected, as for Escape, any dialog lands
    // in Unexpected.
    vell::testing::DialogScript script;
    if (c.refused) script.Expect("Rename").Press(1001);
    vell::testing::PressKey(c.endKey);
    EXPECT_TRUE(script.AllAnswered());
    EXPECT_TRUE(script.Unexpected().empty());
    EXPECT_EQ(pane_->renameEditor, nullptr);
    EXPECT_EQ(pane_->renameRow, -1);
    // The streamed text is evaluated on failure alone, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(hooks_.sent.empty()) << hooks_.sent.front();
    EXPECT_TRUE(hooks_.opened.empty());
    unsigned char name[256];
    ASSERT_TRUE(GetMLItemPString(list_.source()->ItemAt(1), kMLFieldName, name));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Notes");
  }
}

TEST_F(FolderDragTest, ADoubleClickOpensAndNoEditorComes) {
  RECT cell{};
  const int32_t row = pane_->FindRow(0);
  ASSERT_TRUE(pane_->GetRowRect(row, pane_->DisplayColumnOf(kColName), &cell));
  const POINT at{cell.left + 5, (cell.top + cell.bottom) / 2};
  gEventState.time = 100;
  pane_->CDisplayList::Click(at);
  // One tick after the first click, well within the double-click time. The name is already
  // selected by then, so this click would schedule a rename if it were taken as a single one.
  gEventState.time = 101;
  pane_->CDisplayList::Click(at);
  EXPECT_EQ(hooks_.opened, std::vector<int32_t>{0});
  EXPECT_EQ(pane_->renameRow, -1);
}

// The screen point in the middle of an item's icon in the icon view.
POINT IconPoint(CMessageListTable* pane, int32_t dsRow) {
  // Takes a data-source row and needs an icon mode, as list rows have no icon rectangle.
  RECT icon{};
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
  // POINT cannot do.
  EXPECT_TRUE(pane->GetCellRect(dsRow, kColIcon, &icon));
  return listtest::PaneWindow::PanePoint(pane, (icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
}

// Presses at `from`, moves to each point after its wait (milliseconds on the test clock),
// and lets go `release` later where the mouse is.
bool DragThrough(POINT from, const std::vector<std::pair<POINT, uint32_t>>& path, uint32_t release = 50) {
  // The waits run on the test clock, so callers put a ScopedManualClock in place first. The result
  // tells whether the whole script was played.
  vell::testing::InputScript script;
  script.Press(from);
  for (const auto& [point, wait] : path) script.Wait(wait).MoveTo(point);
  return script.Wait(release).Release().Play();
}

TEST_F(FolderDragTest, IconsDraggedWithTheMouseMoveOnTheGridAndSendTheirPlaces) {
  vell::testing::ScopedManualClock clock;
  pane_->displayMode = kDisplayLargeIcons;
  pane_->SetSelection(0, 1, kSelectRange);
  const POINT from = IconPoint(pane_, 1);
  // The mouse input is real window input, so the test window is made active before the drag
  // starts.
  SetActiveWindow(window_->window()->hwnd);
  ASSERT_TRUE(DragThrough(from, {{POINT{from.x + 12, from.y + 4}, 50}, {POINT{from.x + 20, from.y + 12}, 50}}));
  // Both moved by (20, 12), each snapped to h = 41 + 82k, v = 15 + 50k, and sent.
  std::vector<std::string> sent = hooks_.sent;
  // Sorted so that the order in which the two icons are sent does not matter. (120, 72) goes to
  // (123, 65) and (220, 72) to (205, 65), the nearest grid points.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"0:2:123,65:Plans/2027", "1:2:205,65:Notes"}));
  EXPECT_TRUE(hooks_.dropped.empty()) << "a drop back on the pane is no drop into a folder";
  EXPECT_EQ(pane_->dropHighlight, -1);
}

TEST_F(FolderDragTest, AFolderRestedOnOpensAndTakesTheDrop) {
  vell::testing::ScopedManualClock clock;
  Feed(2, "Archive", 100, 160, 2);
  pane_->displayMode = kDisplayLargeIcons;
  // Item 1 is pressed without being selected beforehand, and the drop log shows that it is dragged
  // alone.
  const POINT from = IconPoint(pane_, 1);
  const POINT folder = IconPoint(pane_, 2);
  SetActiveWindow(window_->window()->hwnd);
  // Over the folder the mouse rests (small moves keep the drag informed), then lets go.
  ASSERT_TRUE(DragThrough(
      from, {{POINT{from.x, from.y + 12}, 50}, {folder, 50}, {POINT{folder.x + 1, folder.y}, 600}, {folder, 600}}));
  EXPECT_EQ(hooks_.opened, std::vector<int32_t>{2}) << "the folder springs open once";
  EXPECT_EQ(hooks_.dropped, std::vector<std::string>{"2<-1 /2"});
  EXPECT_EQ(hooks_.dropSource, &hooks_) << "the drop names the window the drag came from";
  ASSERT_EQ(hooks_.places.size(), 1u);
  // Subtracting the grid's offset leaves a multiple of the cell size exactly when the place is a
  // grid point.
  EXPECT_EQ((hooks_.places[0].x - kDragGridOffsetH) % kDragGridH, 0) << "its place is on the grid";
  EXPECT_EQ((hooks_.places[0].y - kDragGridOffsetV) % kDragGridV, 0);
  EXPECT_TRUE(hooks_.sent.empty()) << "nothing moved inside the pane";
  EXPECT_FALSE(pane_->IsSelected(pane_->FindRow(2))) << "the highlight went with the drop";

  // A dragged folder hovering over itself neither lights up nor opens.
  hooks_.opened.clear();
  hooks_.dropped.clear();
  // The folder is now the dragged item itself, and the mouse rests on it for two waits of 600, as
  // long as it took to spring it open above.
  pane_->SelectOnly(pane_->FindRow(2), pane_->FindRow(2));
  const POINT self = IconPoint(pane_, 2);
  ASSERT_TRUE(DragThrough(self, {{POINT{self.x + 10, self.y + 3}, 50}, {POINT{self.x + 11, self.y + 3}, 600}}, 600));
  EXPECT_TRUE(hooks_.opened.empty());
  EXPECT_TRUE(hooks_.dropped.empty());
}

// Over a folder a move is the default, Ctrl turns it into a copy, and with dropMoves off a
// permitted link is chosen. Off the folder, dropOnBackground decides between a move and nothing.
TEST_F(FolderDragTest, DragEffectsOverRowsAndTheBackground) {
  Feed(2, "Archive", 100, 160, 2);
  pane_->displayMode = kDisplayLargeIcons;
  CItemDragData data({DragRecord{RowItem(list_.source()->ItemAt(0)), 0, 0, nullptr}});
  RECT folder{};
  ASSERT_TRUE(pane_->GetCellRect(2, kColIcon, &folder));
  const int32_t fx = (folder.left + folder.right) / 2, fy = (folder.top + folder.bottom) / 2;
  struct Case {
    int32_t flags;
    bool overFolder, background, moves;
    int32_t effect;
  } cases[] = {
      {kDragAllowMove | kDragAllowCopy, true, true, true, kDragMove},
      {kDragAllowMove | kDragAllowCopy | kDragCtrl, true, true, true, kDragCopy},
      {kDragAllowMove | kDragAllowCopy | kDragAllowLink, true, true, false, kDragLink},
      {kDragAllowMove, false, false, true, kDragNone},
      {kDragAllowMove, false, true, true, kDragMove},
  };
  for (const Case& c : cases) {
    pane_->dropOnBackground = c.background;
    pane_->dropMoves = c.moves;
    // (380, 250) is near the bottom right corner of the 400 by 260 pane, clear of the three icons.
    const int32_t x = c.overFolder ? fx : 380, y = c.overFolder ? fy : 250;
    EXPECT_EQ(pane_->DragAction(0, c.flags, x, y, &data), c.effect) << c.flags << " " << c.overFolder;
    EXPECT_EQ(pane_->dropHighlight, c.overFolder ? 2 : -1);
    // First argument 2 ends the hover: the answer is kDragNone and the highlight goes, so the next
    // case starts with none.
    EXPECT_EQ(pane_->DragAction(2, c.flags, x, y, &data), kDragNone);
    EXPECT_EQ(pane_->dropHighlight, -1);
  }
}

TEST_F(FolderDragTest, ViewCommandsSwitchTheModeAndFixedIconsStayWhereTheyAre) {
  EXPECT_EQ(pane_->DoCommand(181), 1);
  EXPECT_EQ(pane_->displayMode, kDisplayLargeIcons);
  RECT icon{};
  EXPECT_TRUE(pane_->GetCellRect(0, kColIcon, &icon));
  // The icon sits above the anchor (h + 16, v + 29) of its stored place (100, 60).
  EXPECT_EQ(icon.left, 100);
  EXPECT_EQ(icon.bottom, 89);
  EXPECT_EQ(pane_->DoCommand(188), 1);
  EXPECT_EQ(pane_->displayMode, kDisplaySmallIcons);
  EXPECT_TRUE(pane_->GetCellRect(0, kColIcon, &icon));
  // The small icon starts at the anchor's h instead, 8 above its v: 89 - 8 = 81.
  EXPECT_EQ(icon.left, 116);
  EXPECT_EQ(icon.top, 81);
  // Icons that stay where they are ignore Line Up Icons; otherwise they move to the grid.
  pane_->displayMode = kDisplayLargeIcons;
  pane_->flPaneAttrs = static_cast<int16_t>(pane_->flPaneAttrs | kFLIconsFixed);
  EXPECT_EQ(pane_->DoCommand(kCmdLineUpIcons), 1);
  EXPECT_TRUE(hooks_.sent.empty());
  EXPECT_EQ(list_.source()->ItemAt(0)->info.posH, 100);
  pane_->flPaneAttrs = static_cast<int16_t>(pane_->flPaneAttrs & ~kFLIconsFixed);
  EXPECT_EQ(pane_->DoCommand(kCmdLineUpIcons), 1);
  // Both places are off the grid, (100, 60) and (200, 60), so both icons move and each is sent.
  EXPECT_EQ(hooks_.sent.size(), 2u) << "each moved icon's place goes to the server";
  EXPECT_EQ(pane_->DoCommand(183), 1);
  EXPECT_EQ(pane_->displayMode, kDisplayList);
  EXPECT_FALSE(pane_->GetCellRect(0, kColIcon, &icon)) << "list rows have no icon geometry";
}

TEST_F(FolderDragTest, CtrlAndAClickOnTheFlagMarkFlipsUnreadOrUndeletes) {
  // Clicks the flag column with Ctrl held, from a fresh event state. The time grows by 100 for
  // each entry logged, so the first three clicks carry 1000, 1100 and 1200.
  auto flagClick = [&](int32_t dsRow) {
    gEventState = EventState{};
    gEventState.control = true;
    gEventState.time = static_cast<uint32_t>(1000 + 100 * hooks_.records.size());
    pane_->Click(0, 0, kHitCell, pane_->FindRow(dsRow), 0, dsRow, kColFlag);
  };
  flagClick(0);
  EXPECT_TRUE(list_.source()->ItemAt(0)->info.flagsA & kMLStatusAUnread) << "shown at once";
  flagClick(0);
  EXPECT_FALSE(list_.source()->ItemAt(0)->info.flagsA & kMLStatusAUnread);
  EXPECT_EQ(hooks_.records, (std::vector<std::string>{"15:0:1", "15:0:0"}));
  // A deleted item is undeleted instead.
  MLItem gone = RowItem(list_.source()->ItemAt(1));
  gone.info.flagsA = kMLStatusADeleted;
  list_.AddOrUpdateItem(gone);
  flagClick(1);
  EXPECT_EQ(hooks_.records.back(), "48:1:0");
  EXPECT_FALSE(list_.source()->ItemAt(1)->info.flagsA & kMLStatusADeleted);
  // Flagged items, and sessions that cannot mark items, change nothing.
  hooks_.records.clear();
  MLItem flagged = RowItem(list_.source()->ItemAt(1));
  flagged.info.flagsA = kMLStatusAFlagged;
  list_.AddOrUpdateItem(flagged);
  flagClick(1);
  hooks_.capabilities = 0;
  // Item 0 is neither deleted nor flagged and flipped twice above, so the missing capability is
  // what stops it now.
  flagClick(0);
  EXPECT_TRUE(hooks_.records.empty());
}

TEST_F(FolderDragTest, ItemsWithNoPlaceTakeTheFreeGridCellsAndNothingIsSent) {
  // Items 0 and 1 hold cells (1, 1) and (2, 1); five more come with no place (0, 0).
  for (int16_t i = 2; i <= 6; ++i) Feed(i, "New " + std::to_string(i), 0, 0);
  pane_->displayMode = kDisplayLargeIcons;
  RECT r{};
  // Nothing has placed the new items before this call, so it must come before their positions are
  // read.
  ASSERT_TRUE(pane_->GetCellRect(2, kColIcon, &r));  // the first drawing places them
  std::vector<std::pair<int, int>> places;
  for (int32_t ds = 0; ds <= 6; ++ds) {
    const MLItem* item = list_.source()->ItemAt(ds);
    ASSERT_NE(item, nullptr);
    places.emplace_back(item->info.posH, item->info.posV);
  }
  // Four cells fit across the 400-pixel pane: row 0 fills, then the free cell of row 1.
  const std::vector<std::pair<int, int>> expected = {{100, 60}, {200, 60}, {41, 15}, {123, 15},
                                                     {205, 15}, {287, 15}, {41, 65}};
  EXPECT_EQ(places, expected);
  EXPECT_TRUE(hooks_.sent.empty()) << "places the client chose are not written to the folder";
  // No two icons overlap.
  for (int32_t a = 0; a <= 6; ++a)
    for (int32_t b = a + 1; b <= 6; ++b) {
      RECT ra{}, rb{}, both{};
      ASSERT_TRUE(pane_->GetCellRect(a, kColIcon, &ra));
      ASSERT_TRUE(pane_->GetCellRect(b, kColIcon, &rb));
      // IntersectRect returns zero when the common area is empty, so icons that merely touch would
      // pass. All 21 pairs of the 7 items are checked.
      EXPECT_FALSE(IntersectRect(&both, &ra, &rb)) << a << " and " << b;
    }
}

TEST_F(FolderDragTest, AMissingBackgroundIsAskedForOnceAndAPictureTilesBehindTheRows) {
  // A named picture the client does not hold: asked of the server once, whatever reloads.
  pane_->flPaneAttrs |= kFLNamedBackground;
  // The handle holds the three letters alone, with no length byte and no NUL.
  ASSERT_EQ(KLPtrToHand("Sky", &pane_->hBackgroundName, 3).code(), 0);
  (void)pane_->Idle();
  EXPECT_EQ(hooks_.asked, std::vector<std::string>{"Sky"});
  EXPECT_EQ(pane_->background, nullptr);
  EXPECT_EQ(pane_->DoCommand(403), 1);
  (void)pane_->Idle();
  EXPECT_EQ(pane_->DoCommand(287), 1);
  EXPECT_EQ(hooks_.asked.size(), 1u);
  // Search results show none.
  list_.objectType = 19;
  // Cleared so that the list's type, and not the earlier request, is what keeps the pane from
  // asking again.
  pane_->backgroundRequested = false;
  pane_->LoadBackground();
  EXPECT_EQ(hooks_.asked.size(), 1u);

  // A picture the pane holds tiles from the content's origin behind the rows.
  const std::vector<uint8_t> stripes = listtest::StripedPicture(48, 30);
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(stripes.data(), &h, static_cast<uint32_t>(stripes.size())).code(), 0);
  pane_->background = std::make_unique<COffscreenPicture>();
  ASSERT_EQ(pane_->background->LoadFromHandle(h), 0);
  // Freed before anything is drawn, so the picture may not depend on the handle once it has
  // loaded.
  KLDispose(&h);
  pane_->backgroundStale = false;
  InvalidateRect(pane_->hwnd, nullptr, TRUE);
  const std::string png = listtest::PaneWindow::SavePng(pane_, "folder-background");
  ASSERT_FALSE(png.empty());
  // The bottom right corner, far below the rows, shows the stripes' colours.
  RECT client{};
  GetClientRect(pane_->hwnd, &client);
  const POINT corner = listtest::PaneWindow::PanePoint(pane_, client.right - 60, client.bottom - 60);
  const std::vector<uint32_t> pixels = vell::testing::ScreenPixels(RECT{corner.x, corner.y, corner.x + 40, corner.y + 40});
  int32_t blue = 0, yellow = 0;
  for (uint32_t p : pixels) {
    // Each comparison adds 0 or 1, and the mask leaves the top byte out, so just the colour
    // counts.
    blue += (p & 0xFFFFFF) == 0x2878C8;
    yellow += (p & 0xFFFFFF) == 0xFAC83C;
  }
  // The sample is 40 by 40, or 1600 pixels. Asking for over 100 of both colours rules out a plain
  // fill with either one.
  EXPECT_GT(blue, 100);
  EXPECT_GT(yellow, 100);
}

}  // namespace
