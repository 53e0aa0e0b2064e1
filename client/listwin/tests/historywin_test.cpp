// The history window's entries (kinds, names clipped to their slot, rows bounded), its
// title and résumé command, and the connections list's cells and single window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/listwin/historywin.h"
#include "client/listwin/tests/listfixture.h"
#include "runtime/klres.h"
#include "testing/console_capture.h"
#include "testing/ui_env.h"

namespace {

// Lays out one entry record: an 8-byte header with the index in bytes 4 and 5, the kind at byte 8,
// a zero, the time at 10 to 13, the name's length at 14 and the name from 15. With length left at
// -1 the length byte is the name's own size; any other value is sent as it stands, so a test can
// announce more bytes than follow.
std::vector<uint8_t> EntryRecord(int32_t index, int8_t kind, uint32_t when, const std::string& who, int length = -1) {
  // The index is the record's 16-bit word at byte 4; the word after it is not part of it.
  std::vector<uint8_t> r = {0, 5, 0, 21, uint8_t(index >> 8), uint8_t(index), 0, 30};
  r.push_back(static_cast<uint8_t>(kind));
  r.push_back(0);
  // High byte first: 3000000000 is 0xB2D05E00 and goes out as B2 D0 5E 00. It is above 2^31, so it
  // fits only an unsigned 32-bit time.
  for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(when >> s));
  r.push_back(static_cast<uint8_t>(length < 0 ? who.size() : static_cast<size_t>(length)));
  r.insert(r.end(), who.begin(), who.end());
  return r;
}

std::string Cell(CListDataSource* source, int32_t row, int32_t column) { return listtest::CellText(source, row, column); }

// Records go straight into OnObjectData, and the tests read the outcome from the source, the pane
// and what hooks_ recorded. history_ is given the address of hooks_, so hooks_ must stay declared
// before it.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { KLInitResourceChain(GetModuleHandleA(nullptr)); }
  void Feed(const std::vector<uint8_t>& r) { history_.OnObjectData(r.data(), r.size()); }
  listtest::HookRecorder hooks_;
  CHistoryWindow history_{&hooks_, 41};
  CHistoryPane pane_;
};

TEST_F(HistoryTest, EntriesShowWhatHappenedWhenAndByWhom) {
  // A Pascal string: the first byte is the length, 6. The literal is split because B is a hex
  // digit, and "\x06Budget" in one piece would take it into the escape.
  const unsigned char name[] = "\x06" "Budget";
  ASSERT_EQ(history_.Open(name, &pane_), kNoErr);
  EXPECT_EQ(hooks_.titles, std::vector<std::string>{"History: Budget"});
  EXPECT_EQ(pane_.ColumnCount(), 4);
  Feed(EntryRecord(0, 0, 3000000000u, "alice"));
  Feed(EntryRecord(1, 2, 3000000100u, "bob"));
  EXPECT_EQ(pane_.RowCount(), 2);
  EXPECT_EQ(history_.entries, 2);
  CellValue icon{kCellAny, 0, 0, nullptr};
  // Row 1 was fed with kind 2; its picture in column 0 and its word in column 1 both have to
  // follow that kind.
  ASSERT_EQ(history_.source()->GetCellData(1, 0, &icon), kNoErr);
  EXPECT_EQ(static_cast<int32_t>(icon.value), 9242);
  EXPECT_EQ(Cell(history_.source(), 1, 1), "Read");
  EXPECT_EQ(Cell(history_.source(), 0, 1), "Created");
  EXPECT_EQ(Cell(history_.source(), 1, 3), "bob");
  EXPECT_EQ(Cell(history_.source(), 1, 4), "?");
  // Row 7 was not fed. Asking for its text gives a question mark, as the column number 4 does
  // above, so a caller gets something to draw either way.
  EXPECT_EQ(Cell(history_.source(), 7, 1), "?");
  // The progress runs while entries come (maximum 0); the end of the stream and other
  // records go to the base, which ends it.
  ASSERT_FALSE(hooks_.progress.empty());
  EXPECT_EQ(hooks_.progress.back(), std::make_pair(2, 0));
  // The second word is 24 here, not the 21 of an entry. The count of 1 also shows that the two
  // entries before it were not passed on to the base.
  Feed({0, 5, 0, 24, 0, 0, 0, 0});
  EXPECT_EQ(hooks_.baseRecords, 1);
}

TEST_F(HistoryTest, NamesAreClippedAndRowsBounded) {
  ASSERT_EQ(history_.Open(reinterpret_cast<const unsigned char*>("\x01x"), &pane_), kNoErr);
  Feed(EntryRecord(0, 1, 1, std::string(40, 'w'), 200));  // a length byte far past the slot
  // Three lengths compete: 200 announced, 40 arrived, and the slot's kHistoryWhoMax. The smallest
  // wins, here the slot; for the next record it is the 3 bytes that arrived, not the 60 announced.
  EXPECT_EQ(Cell(history_.source(), 0, 3), std::string(kHistoryWhoMax, 'w'));
  Feed(EntryRecord(1, 1, 1, "abc", 60));  // more announced than arrived
  EXPECT_EQ(Cell(history_.source(), 1, 3), "abc");
  vell::testing::ConsoleCapture console;
  // 32767 is the largest index a signed 16-bit word holds, and -1 travels as FF FF. Both are
  // dropped and counted, and the two rows already there stay.
  Feed(EntryRecord(32767, 1, 1, "far"));
  Feed(EntryRecord(-1, 1, 1, "neg"));
  EXPECT_EQ(history_.dropped, 2);
  EXPECT_EQ(pane_.RowCount(), 2);
  // Guards the memory behind the rows: had index 32767 been given a place, the slots would have
  // grown far beyond 300.
  EXPECT_LT(history_.source()->slotCount(), 300);
}

TEST_F(HistoryTest, ResumeOpensEachSelectedUser) {
  ASSERT_EQ(history_.Open(reinterpret_cast<const unsigned char*>("\x01x"), &pane_), kNoErr);
  Feed(EntryRecord(0, 1, 1, "alice"));
  Feed(EntryRecord(1, 2, 1, "bob"));
  Feed(EntryRecord(2, 2, 1, "carol"));
  // Rows 0 and 2 are selected with bob's row 1 between them, so the command has to go by the
  // selection and not by a range. The 41 in the results is the number history_ was constructed
  // with.
  pane_.SetSelected(0, 1);
  pane_.SetSelected(2, 1);
  EXPECT_EQ(history_.DoCommand(kCmdResume), 1);
  EXPECT_EQ(hooks_.opened, (std::vector<std::string>{"alice/41/3", "carol/41/3"}));
  // Command 151 is not one the window handles, so it answers 0 and leaves it to others.
  EXPECT_EQ(history_.DoCommand(151), 0);
}

// A double click on an entry runs command 150 through the pane's window.
TEST_F(HistoryTest, ADoubleClickOnAnEntryAsksForTheResume) {
  struct Recorder : CCommander {
    int32_t DoCommand(int32_t command) override {
      commands.push_back(command);
      return 1;
    }
    std::vector<int32_t> commands;
  } window;
  // The recorder is the pane's next handler, so what it collects is what the pane passes up its
  // command chain; history_ itself is not asked.
  pane_.SetNextHandler(&window);
  ASSERT_EQ(history_.Open(reinterpret_cast<const unsigned char*>("\x01x"), &pane_), kNoErr);
  Feed(EntryRecord(0, 1, 1, "alice"));
  // Row -1 is a double click on no entry: it is refused and sends nothing. The single command
  // expected at the end confirms that, as only the click on row 0 may add one.
  EXPECT_FALSE(pane_.DblClick(0, 0, -1, 0, -1, 0));
  EXPECT_TRUE(pane_.DblClick(0, 0, 0, 3, 0, 3));
  EXPECT_EQ(window.commands, std::vector<int32_t>{kCmdResume});
}

// Sessions held in a plain vector. Count reads its size on each call, so a test changes the list
// by editing infos. Disconnect only notes the row and removes nothing.
class FakeSessions : public CConnectionSessions {
 public:
  int32_t Count() override { return static_cast<int32_t>(infos.size()); }
  bool SessionAt(int32_t row, Info* info) override {
    if (row < 0 || row >= Count()) return false;
    *info = infos[static_cast<size_t>(row)];
    return true;
  }
  void NumberRows() override { ++numbered; }
  void Disconnect(int32_t row) override { disconnected.push_back(row); }
  std::vector<Info> infos;
  std::vector<int32_t> disconnected;
  int32_t numbered = 0;
};

// The user name becomes a Pascal string, its length in byte 0 and no terminator copied. connected
// stays true even when loggedIn is false, so a test can tell which of the two the cells depend on.
CConnectionSessions::Info Session(const char* user, uint32_t connected, uint32_t limit, bool loggedIn = true) {
  CConnectionSessions::Info info;
  info.loggedIn = loggedIn;
  info.connected = true;
  info.state = 2;
  info.userId[0] = static_cast<unsigned char>(std::strlen(user));
  std::memcpy(info.userId + 1, user, info.userId[0]);
  std::memcpy(info.siteName, "\x04Home", 5);
  info.connectedSeconds = connected;
  info.timeLimit = limit;
  info.items = 7;
  return info;
}

TEST(ConnectionsList, CellsCountOnlyLoggedInTime) {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  FakeSessions sessions;
  // ann has used 4000 seconds, 1 hour 6 minutes 40 seconds, of a 3600 limit; ben has a limit of a
  // full day; cy has time on the clock but is not logged in.
  sessions.infos = {Session("ann", 4000, 3600), Session("ben", 60, 86400), Session("cy", 500, 3600, false)};
  CConnectionsSource source(&sessions);
  source.rows = 3;
  EXPECT_EQ(Cell(&source, 0, 2), "ann");
  EXPECT_EQ(Cell(&source, 0, 1), "Home");
  EXPECT_EQ(Cell(&source, 0, 4), "");  // 3600 - 4000 stops at 0, shown empty
  EXPECT_EQ(Cell(&source, 0, 3), "01:06:40");  // fits the 70-pixel column
  EXPECT_EQ(Cell(&source, 1, 3), "00:01:00");
  // 86400 - 60 leaves 86340 seconds, yet the cell shows a dash: a limit of a whole day is not
  // counted down.
  EXPECT_EQ(Cell(&source, 1, 4), "-");
  EXPECT_EQ(Cell(&source, 2, 1), "");  // not logged in: no site, no time
  EXPECT_EQ(Cell(&source, 2, 3), "");
  EXPECT_EQ(Cell(&source, 0, 5), "7");
  CellValue cell{kCellAny, 0, 0, nullptr};
  // Row 5 is past the three sessions, and here the source reports an error instead of giving a
  // text.
  EXPECT_EQ(source.GetCellData(5, 0, &cell), KLErr(-1));
  EXPECT_EQ(source.GetCellData(0, 0, &cell), kNoErr);
  EXPECT_EQ(static_cast<int32_t>(cell.value), 802);
}

TEST(ConnectionsList, OneWindowForTheProgram) {
  vell::testing::UiTestEnvironment ui;
  listtest::SetUpLists();
  FakeSessions sessions;
  sessions.infos = {Session("ann", 4000, 3600), Session("ben", 60, 86400)};
  CConnectionsWindow* first = ShowConnectionsList(&sessions);
  ASSERT_NE(first, nullptr);
  // A second call hands back the open window and does not make another.
  EXPECT_EQ(ShowConnectionsList(&sessions), first);
  char title[64] = {};
  GetWindowTextA(first->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Connections List");
  EXPECT_EQ(first->pane->RowCount(), 2);
  SelectConnectionRow(1);
  // The command takes its row from the selection made just before; without one there would be no
  // row 1 to disconnect.
  EXPECT_EQ(first->DoCommand(kCmdDisconnect), 1);
  EXPECT_EQ(sessions.disconnected, std::vector<int32_t>{1});
  sessions.infos.push_back(Session("cy", 1, 3600));
  RefreshConnectionsList();
  // The fake kept ben after the disconnect, so two sessions and the added one make three.
  EXPECT_EQ(first->pane->RowCount(), 3);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(first->pane, "connections").empty());
  // Disposing the window must also clear the program's pointer to it, or the next
  // ShowConnectionsList would return a dead window.
  CPropertyRoot::Dispose(first);
  EXPECT_EQ(ConnectionsWindow(), nullptr);
}

}  // namespace
