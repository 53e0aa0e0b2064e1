// The directory list: entries from object data with names clipped to their slot, the end
// record dropping rows that are gone, the search that waits for typing to pause, mail-to
// and home-page addresses with escaped names, and log-off requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/graphics/datatypes.h"
#include "client/listwin/directorylist.h"
#include "testing/console_capture.h"

namespace {

class DirectoryHooks : public CServerObjHooks {
 public:
  KLErr SendRequest(int32_t code, const uint8_t* record, size_t length) override {
    requests.push_back(code);
    last.assign(record, record + length);
    return kNoErr;
  }
  KLErr OpenAddress(const char* text) override {
    addresses.push_back(text);
    return kNoErr;
  }
  void ReturnEntry(const unsigned char* name, int32_t listObjectId, int32_t index, int32_t mode, int32_t kind) override {
    returned.push_back(std::string(reinterpret_cast<const char*>(name + 1), name[0]) + "/" +
                       std::to_string(listObjectId) + "/" + std::to_string(index) + "/" + std::to_string(mode) + "/" +
                       std::to_string(kind));
  }
  int32_t ServerVersion() override { return version; }
  void ShowProgress(int32_t value, int32_t maximum) override { progress.emplace_back(value, maximum); }
  bool TypeIntoSearch(int32_t character) override {
    typed += static_cast<char>(character);
    return true;
  }
  std::string typed;
  std::vector<int32_t> requests;
  std::vector<uint8_t> last;
  std::vector<std::string> addresses;
  std::vector<std::string> returned;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int32_t version = 5600;
};

// An object-data record of code 10 with an entry: kind, flags, name (length byte as given).
std::vector<uint8_t> EntryRecord(int32_t index, const std::string& name, int nameLength = -1, uint8_t flags = 1,
                                 uint8_t kind = 1) {
  std::vector<uint8_t> r = {0, 3, 0, 10, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0, 0};
  std::vector<uint8_t> entry(kDirEntrySize, 0);
  entry[1] = kind;
  entry[2] = flags;
  entry[3] = static_cast<uint8_t>(nameLength < 0 ? name.size() : static_cast<size_t>(nameLength));
  std::memcpy(entry.data() + 4, name.data(), std::min<size_t>(name.size(), kDirEntrySize - 4));
  r.insert(r.end(), entry.begin(), entry.end());
  return r;
}

class DirectoryListTest : public ::testing::Test {
 protected:
  void SetUp() override { list_.SetPane(&pane_); }
  void Feed(const std::vector<uint8_t>& r) { list_.OnObjectData(r.data(), r.size()); }
  void End() { Feed({0, 3, 0, 24, 0, 0, 0, 0}); }
  std::string Name(int32_t row) {
    unsigned char name[256];
    int32_t kind = 0;
    if (!list_.source()->EntryName(pane_.GetDSRow(row), name, &kind)) return "?";
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
  }
  DirectoryHooks hooks_;
  CDirectoryList list_{&hooks_, 0, 77};
  CSatPane pane_;
};

TEST_F(DirectoryListTest, EntriesFillTheListAndAnEndRecordDropsWhatIsGone) {
  for (int i = 0; i < 10; ++i) Feed(EntryRecord(i, "user" + std::to_string(i)));
  End();
  EXPECT_EQ(pane_.RowCount(), 10);
  for (int i = 0; i < 5; ++i) Feed(EntryRecord(i, "user" + std::to_string(i)));
  End();
  EXPECT_EQ(pane_.RowCount(), 5);
  EXPECT_EQ(Name(4), "user4");
  CellValue cell{kCellAny, 0, 0, nullptr};
  EXPECT_EQ(list_.source()->GetCellData(0, 0, &cell), kNoErr);
  EXPECT_EQ(static_cast<int32_t>(cell.value), kDirIconBase + 1);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(list_.source()->GetCellData(0, 2, &cell), KLErr(7123));
  EXPECT_EQ(list_.source()->GetCellData(7, 1, &cell), KLErr(7123));
  EXPECT_TRUE(console.Text().empty());
}

TEST_F(DirectoryListTest, NamesAreClippedToTheirSlotAndIndexesAreBounded) {
  Feed(EntryRecord(0, std::string(60, 'a'), 200));  // a length byte far past the slot
  EXPECT_EQ(Name(0), std::string(kDirEntryNameMax, 'a'));
  std::vector<uint8_t> shortRecord = EntryRecord(1, "bob", 250);
  shortRecord.resize(8 + 10);  // the record ends inside the name
  Feed(shortRecord);
  EXPECT_EQ(Name(1), std::string("bob") + std::string(3, '\0'));
  vell::testing::ConsoleCapture console;
  Feed(EntryRecord(60000, "far"));
  EXPECT_EQ(list_.source()->slotCount(), 2);
  EXPECT_TRUE(console.Contains("out of range"));
}

TEST_F(DirectoryListTest, TypingSendsOneSearchSixTicksAfterTheLastKey) {
  uint32_t t = 1000;
  EXPECT_FALSE(list_.SearchIdle("s", t));
  EXPECT_FALSE(list_.SearchIdle("sm", t += 2));
  EXPECT_FALSE(list_.SearchIdle("smi", t += 2));
  EXPECT_FALSE(list_.SearchIdle("smi", t += 5));
  EXPECT_TRUE(list_.SearchIdle("smi", t += 1));
  EXPECT_FALSE(list_.SearchIdle("smi", t += 10));
  ASSERT_EQ(hooks_.requests, std::vector<int32_t>{kReqSearchDirectory});
  // The text stands where the server reads a name query's text: its length at 10.
  ASSERT_GE(hooks_.last.size(), 14u);
  EXPECT_EQ(hooks_.last[10], 3);
  EXPECT_EQ(std::string(hooks_.last.begin() + 11, hooks_.last.begin() + 14), "smi");
}

TEST_F(DirectoryListTest, MailToAndHomePagesEscapeNamesAndLogOffSendsOneRequestEach) {
  Feed(EntryRecord(0, "Ann Lee"));
  Feed(EntryRecord(1, "bob&to=eve"));
  Feed(EntryRecord(2, "cy"));
  pane_.SetSelection(0, 2, kSelectRange);
  EXPECT_EQ(list_.MailToText(), "?to=Ann%20Lee&to=bob%26to%3Deve&to=cy");
  EXPECT_EQ(list_.DoCommand(346), 1);
  EXPECT_EQ(hooks_.addresses[0], "~Ann%20Lee");
  EXPECT_EQ(list_.DoCommand(218), 1);
  EXPECT_EQ(hooks_.requests, (std::vector<int32_t>{kReqControl, kReqControl, kReqControl}));
  ASSERT_EQ(hooks_.last.size(), 26u);
  EXPECT_EQ(hooks_.last[1], 5);
}

// Each entry received raises the window's progress count; the end of the listing ends it, and
// the next listing counts from one again.
TEST_F(DirectoryListTest, EachEntryRaisesTheProgressCountUntilTheEnd) {
  using P = std::pair<int32_t, int32_t>;
  for (int i = 0; i < 3; ++i) Feed(EntryRecord(i, "user" + std::to_string(i)));
  End();
  Feed(EntryRecord(0, "user0"));
  EXPECT_EQ(hooks_.progress, (std::vector<P>{{1, 0}, {2, 0}, {3, 0}, {0, 0}, {1, 0}}));
}

// A selected row whose entry cannot be read (its slot went) ends the loop of Home Page, Create
// Mail To and the names handed back there: the rows after it are not acted on.
TEST_F(DirectoryListTest, CommandsOnTheSelectionStopAtARowTheyCannotRead) {
  Feed(EntryRecord(0, "Ann"));
  Feed(EntryRecord(1, "Bo"));
  Feed(EntryRecord(2, "Cy"));
  pane_.SetSelection(0, 2, kSelectRange);
  list_.source()->FreeSlot(pane_.GetDSRow(1));
  EXPECT_EQ(list_.DoCommand(346), 1);
  EXPECT_EQ(hooks_.addresses, std::vector<std::string>{"~Ann"});
  EXPECT_EQ(list_.MailToText(), "?to=Ann");
  EXPECT_EQ(list_.DoCommand(100), 1);
  EXPECT_EQ(hooks_.returned, std::vector<std::string>{"Ann/77/0/-1/1"});
}

// The entries picked go to the window that asked for the directory with the list the user
// chose; a server before 3433 knows no lists.
TEST_F(DirectoryListTest, PickedEntriesReturnWithTheChosenListOrNoneToAnOldServer) {
  Feed(EntryRecord(0, "Ann Lee"));
  Feed(EntryRecord(3, "Bo"));
  pane_.SetSelection(0, 1, kSelectRange);
  EXPECT_EQ(list_.DoCommand(335), 1);
  EXPECT_EQ(hooks_.returned, (std::vector<std::string>{"Ann Lee/77/0/14/1", "Bo/77/3/14/1"}));
  hooks_.returned.clear();
  pane_.SelectOnly(1, 1);
  EXPECT_EQ(list_.DoCommand(100), 1);
  EXPECT_EQ(hooks_.returned, std::vector<std::string>{"Bo/77/3/-1/1"});
  hooks_.returned.clear();
  hooks_.version = 3432;
  EXPECT_EQ(list_.DoCommand(333), 1);
  EXPECT_EQ(hooks_.returned, std::vector<std::string>{"Bo/77/3/-1/1"});
}

// The commands the pane's window runs (the pane's next handler).
class CommandRecorder : public CCommander {
 public:
  int32_t DoCommand(int32_t command) override {
    commands.push_back(command);
    return 1;
  }
  std::vector<int32_t> commands;
};

class DirectoryPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pane_.owner = &list_;
    pane_.defaultCommand = 350;
    pane_.SetNextHandler(&window_);
    list_.SetPane(&pane_);
  }
  void Feed(const std::vector<uint8_t>& r) { list_.OnObjectData(r.data(), r.size()); }
  DirectoryHooks hooks_;
  CDirectoryList list_{&hooks_, 3, 77};
  CDirectoryPane pane_;
  CommandRecorder window_;
};

// Return and Enter run the default command on a selection (nothing without one); other
// printable keys go on to the search form's name box.
TEST_F(DirectoryPaneTest, ReturnAndEnterRunTheDefaultCommandAndLettersGoToTheNameBox) {
  Feed(EntryRecord(0, "Ann Lee"));
  pane_.DeselectAll();
  EXPECT_EQ(pane_.DoKey('\r', 0), 1);
  EXPECT_TRUE(window_.commands.empty());
  pane_.SelectOnly(0, 0);
  EXPECT_EQ(pane_.DoKey('\r', 0), 1);
  EXPECT_EQ(pane_.DoKey(3, 0), 1);
  EXPECT_TRUE(pane_.DblClick(0, 0, 0, 1, 0, 1));
  EXPECT_EQ(window_.commands, (std::vector<int32_t>{350, 350, 350}));
  EXPECT_EQ(pane_.DoKey('a', 0), 1);
  EXPECT_EQ(pane_.DoKey('n', 0), 1);
  EXPECT_EQ(hooks_.typed, "an");
}

// A drag carries one item record of kind 7 per selected entry: the entry's name, its index
// on the server and the directory's object reference.
TEST_F(DirectoryPaneTest, DraggedEntriesAreItemRecordsOfKindSevenNamedByTheEntry) {
  Feed(EntryRecord(0, "Ann Lee"));
  Feed(EntryRecord(4, "Bo"));
  Feed(EntryRecord(5, "Cy"));
  pane_.SelectOnly(0, 0);
  pane_.SetSelected(2, 1);
  const std::vector<DragRecord> records = pane_.BuildDragRecords(5, 5);
  ASSERT_EQ(records.size(), 2u);
  unsigned char name[256] = {};
  ASSERT_TRUE(GetMLItemPString(&records[1].item, kMLFieldName, name));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Cy");
  EXPECT_EQ(records[1].item.info.kind, 7);
  EXPECT_EQ(records[1].item.index, 5);
  EXPECT_EQ(records[1].item.containerRef, 77);
  CItemDragData data(records);
  std::vector<uint8_t> text;
  ASSERT_EQ(data.GetData(0, &text, dtText), 0);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Ann Lee");
}

// Flag bit 7 draws the name bold, bit 6 adds italic, and a search result with entry bit 5 is
// underlined as well.
TEST_F(DirectoryPaneTest, FlagBitSevenGivesTheEntryItsFace) {
  Feed(EntryRecord(0, "plain", -1, 0x01));
  Feed(EntryRecord(1, "bold", -1, 0x81));
  Feed(EntryRecord(2, "both", -1, 0xC1));
  list_.searching = true;
  Feed(EntryRecord(3, "found", -1, 0xA1));
  EXPECT_EQ(list_.source()->EntryFace(0), 0);
  EXPECT_EQ(list_.source()->EntryFace(1), 1);
  EXPECT_EQ(list_.source()->EntryFace(2), 3);
  EXPECT_EQ(list_.source()->EntryFace(3), 5);
}

// The command states follow the first selected entry's kind; mode 3 with rights bit 7 adds
// logging users off.
TEST_F(DirectoryPaneTest, CommandStatesFollowTheFirstSelectedEntrysKind) {
  constexpr uint32_t kSee = 1u << 2, kManage = 1u << 7;
  Feed(EntryRecord(0, "Room 2", -1, 1, 18));
  Feed(EntryRecord(1, "Ann", -1, 1, 1));
  pane_.DeselectAll();
  EXPECT_TRUE(list_.EnabledCommands(kSee).empty());
  pane_.SelectOnly(0, 1);
  EXPECT_EQ(list_.EnabledCommands(kSee), (std::vector<int32_t>{150, 377}));
  pane_.SelectOnly(1, 1);
  EXPECT_EQ(list_.EnabledCommands(kSee | kManage), (std::vector<int32_t>{150, 206, 349, 377, 380, 218}));
}

TEST(DirectoryCommands, TheRightsAndTheEntrysKindDecideTheUserCommands) {
  constexpr uint32_t kSee = 1u << 2, kInfo = 1u << 22, kManage = 1u << 7;
  struct Case {
    uint32_t rights;
    int32_t kind;
    std::vector<int32_t> commands;
  } cases[] = {
      {0, 1, {349}},
      {kSee, 5, {150, 349, 377}},
      {kSee | kInfo | kManage, 8, {150, 206, 349, 377, 378, 380}},
      {kSee, 18, {150, 377}},
      {kManage, 3, {206, 380}},
      {0, 17, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(UserCommandsFor(c.rights, c.kind), c.commands) << c.rights << "/" << c.kind;
}

}  // namespace
