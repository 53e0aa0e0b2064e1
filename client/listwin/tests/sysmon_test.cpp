// The session monitor: ports' records with their strings clipped to their slots, the
// status icons by bits, rows added by port, log-off requests, mail to the selected users
// and the open-object icons that fit a cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/listwin/sysmon.h"
#include "client/listwin/tests/listfixture.h"
#include "runtime/klres.h"
#include "testing/console_capture.h"

namespace {

// The defaults give a port with id 7 and empty strings, so a test sets just the fields it is
// about. nameLength is handed to PutString for the name alone; the other strings pass -1. Setting
// it to 200 over a 40-character name makes a record whose length byte overstates its text.
struct Port {
  uint8_t kind = 1, action = 0, status = 0, state = 0;
  int16_t id = 7;
  std::string name, user, last, codes;
  int nameLength = -1;
};

// The record starts zeroed, so a field that isn't filled here reads as 0. kind defaults to 26, the
// kind the monitor takes as a port's record; one test passes 24 and 31 to see them kept out of the
// rows.
std::vector<uint8_t> PortRecord(uint16_t port, const Port& p, uint16_t kind = 26) {
  std::vector<uint8_t> rec(kSysMonRecordSize, 0);
  rec[kSysMonKind] = p.kind;
  // The id goes high byte first: 7 is stored as 0, 7.
  rec[kSysMonId] = uint8_t(p.id >> 8);
  rec[kSysMonId + 1] = uint8_t(p.id);
  rec[kSysMonAction] = p.action;
  rec[kSysMonStatus] = p.status;
  rec[kSysMonState] = p.state;
  listtest::PutString(&rec, kSysMonName, p.name, p.nameLength, 23);
  listtest::PutString(&rec, kSysMonUserId, p.user, -1, 15);
  listtest::PutString(&rec, kSysMonLastObject, p.last, -1, 31);
  listtest::PutString(&rec, kSysMonOpenObjects, p.codes, -1, 25);
  return listtest::ObjectDataRecord(kind, port, rec);
}

int32_t Number(SysMonData* data, int32_t row, int32_t column) { return listtest::CellNumber(data, row, column); }
std::string Text(SysMonData* data, int32_t row, int32_t column) { return listtest::CellText(data, row, column); }

class SysMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    // Both arguments carry their length in the first byte: an empty text and the four characters
    // of "Main". A hex escape swallows every hex digit after it, so a name starting with A to F
    // would have to be split from its length byte. A failed ASSERT here keeps the test body from
    // running.
    ASSERT_EQ(monitor_.Open(reinterpret_cast<const unsigned char*>("\x00"), reinterpret_cast<const unsigned char*>("\x04Main"), &pane_),
              kNoErr);
  }
  void Feed(const std::vector<uint8_t>& r) { monitor_.OnObjectData(r.data(), r.size()); }
  // Declared before monitor_, which takes its address: members are destroyed in reverse order, so
  // the recorder outlives the monitor.
  listtest::HookRecorder hooks_;
  CSysMonWindow monitor_{&hooks_, 33};
  CSysMonPane pane_;
};

TEST_F(SysMonTest, OpensTitledWithNineColumns) {
  EXPECT_EQ(hooks_.titles, std::vector<std::string>{"Session Monitor: Main"});
  EXPECT_EQ(pane_.ColumnCount(), kSysMonColumns);
  // Pane columns and data columns are numbered apart: pane column 4 shows data column 5. The cell
  // checks in the other tests use data column numbers.
  EXPECT_EQ(pane_.GetColumn(4)->dataSourceCol, 5);
  EXPECT_EQ(pane_.GetColumn(0)->titleIconID, 9310);
}

TEST_F(SysMonTest, StatusIconsFollowTheBits) {
  struct Case {
    uint8_t status, state;
    std::string user;
    int32_t column2, column3;
  } cases[] = {
      {0xFF, 0x10, "u", 9402, 9332},  // a special state wins whatever byte 8 holds
      {0x60, 0, "", 9331, 9332},      // 0x20 wins over 0x40 in column 3
      {0x80, 0, "", 9330, 0},
      {0x10, 0, "", 9335, 0},
      {0x48, 0, "", 9334, 9333},
      {0x00, 0, "u", 9331, 0},
      {0x00, 0, "", 0, 0},
  };
  // Each case feeds a port of its own, so no icon can be left over from the case before. The port
  // number is also the data row, and after the seven cases it stands at 7 for the checks below.
  uint16_t port = 0;
  for (const Case& c : cases) {
    Port p;
    p.status = c.status;
    p.state = c.state;
    p.user = c.user;
    Feed(PortRecord(port, p));
    EXPECT_EQ(Number(monitor_.data(), port, 2), c.column2) << int(c.status);
    EXPECT_EQ(Number(monitor_.data(), port, 3), c.column3) << int(c.status);
    ++port;
  }
  Port p;
  p.action = 4;
  p.kind = 3;
  Feed(PortRecord(port, p));
  EXPECT_EQ(Text(monitor_.data(), port, 6), "Login");
  EXPECT_EQ(Number(monitor_.data(), port, 0), 9313);
  EXPECT_EQ(Number(monitor_.data(), port, 1), 7);
  // The capture has to exist before the failing call to catch its output. Row 7 is there; column 9
  // is what lies out of range, and it is reported with the row message.
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(Text(monitor_.data(), port, 9), "?");
  EXPECT_NE(console.Text().find("SysMonData::GetCellData row out of range"), std::string::npos);
}

TEST_F(SysMonTest, PortsAddRowsAndStringsKeepToTheirSlots) {
  for (uint16_t port = 0; port < 4; ++port) Feed(PortRecord(port, Port{}));
  Port p;
  p.name = std::string(40, 'n');
  p.nameLength = 200;
  p.user = "admin";
  Feed(PortRecord(12, p));
  EXPECT_EQ(pane_.RowCount(), 5);
  // Pane rows follow the ports that have reported, while data rows are the port numbers: ports 0
  // to 3 take pane rows 0 to 3, and port 12 takes pane row 4.
  EXPECT_EQ(pane_.GetDSRow(4), 12);
  EXPECT_EQ(Text(monitor_.data(), 12, 5), std::string(23, 'n'));
  EXPECT_EQ(Text(monitor_.data(), 12, 4), "admin");
  Feed(PortRecord(12, p));  // an update redraws the row it has
  EXPECT_EQ(pane_.RowCount(), 5);
  vell::testing::ConsoleCapture console;
  // A wild port number must be counted as dropped and must not make the table grow to reach it.
  Feed(PortRecord(60000, p));
  EXPECT_EQ(monitor_.dropped, 1);
  EXPECT_LT(monitor_.data()->slotCount(), 300);
  Feed(PortRecord(1, p, 24));
  Feed(PortRecord(1, p, 31));
  EXPECT_EQ(hooks_.baseRecords, 1);
}

TEST_F(SysMonTest, CommandsActOnTheSelectedSessions) {
  Port a, b;
  a.name = "Ann Lee";
  b.name = "Bob&Co";
  Feed(PortRecord(2, a));
  Feed(PortRecord(5, b));
  pane_.SetSelected(0, 1);
  pane_.SetSelected(1, 1);
  EXPECT_EQ(monitor_.DoCommand(kCmdForceLogoff), 1);
  // ASSERT, because the lines below index the vector and must not run when it is shorter.
  ASSERT_EQ(hooks_.requests.size(), 2u);
  EXPECT_EQ(hooks_.requests[0].code, 53);
  // Numbers go high byte first: 33 is the number the monitor was built with, and 2 is the port of
  // the first selected row.
  const std::vector<uint8_t> expected = {0, 5, 0, 33, 0, 2};
  ASSERT_EQ(hooks_.requests[0].record.size(), 26u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), hooks_.requests[0].record.begin()));
  EXPECT_EQ(monitor_.DoCommand(kCmdMessageToUsers), 1);
  // One address carries both users. The & inside a name must become %26, or it would read as the
  // start of another part.
  EXPECT_EQ(hooks_.addresses, std::vector<std::string>{"?to=Ann%20Lee&to=Bob%26Co"});
  EXPECT_EQ(monitor_.DoCommand(378), 1);
  EXPECT_EQ(hooks_.opened, (std::vector<std::string>{"Ann Lee/2/4", "Bob&Co/5/4"}));
  // With nothing selected the command still returns 1 but opens no address, so the result tells
  // whether the command is known, not whether it did anything.
  pane_.SetSelected(0, 0);
  pane_.SetSelected(1, 0);
  hooks_.addresses.clear();
  EXPECT_EQ(monitor_.DoCommand(kCmdMessageToUsers), 1);
  EXPECT_TRUE(hooks_.addresses.empty());
  EXPECT_EQ(monitor_.DoCommand(999), 0);
}

TEST(SysMonPane, OpenObjectIconsShowWhileTheyFit) {
  EXPECT_EQ(CSysMonPane::IconsThatFit(25, 120), 7);
  EXPECT_EQ(CSysMonPane::IconsThatFit(3, 120), 3);
  EXPECT_EQ(CSysMonPane::IconsThatFit(25, 10), 0);
}

}  // namespace
