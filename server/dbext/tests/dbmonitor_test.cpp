// The built-in monitor extension at table entry 1: the server monitor's four pages and its
// commands on the manual clock, and gateway monitor data posted by a gateway session and seen
// through a view of form 8900.
#include "server/dbext/dbmonitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/session/formfields.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"

namespace {

// One answer to a fetch. For data larger than the buffer, "last" is false until the piece that
// completes it.
struct Fetched {
  uint16_t id = kDBPartNone;
  std::vector<uint8_t> bytes;
  bool last = false;
};

// The fields of a page: id to value (numbers) or text.
struct Fields {
  std::map<uint16_t, uint32_t> numbers;
  std::map<uint16_t, std::string> texts;
};

// Collects the fields of a page by id. Fields of other wire types, or too short for theirs, are
// left out, so a test that reads them with at() fails with an exception.
Fields Decode(const std::vector<uint8_t>& page) {
  Fields f;
  // NextFormField moves the position itself, so the loop has no step of its own; a result other
  // than 0 ends the walk with the fields found so far.
  for (size_t at = 0; at < page.size();) {
    uint16_t id = 0;
    uint32_t extra = 0, n = 0;
    const uint8_t* v = nullptr;
    if (NextFormField(page.data(), page.size(), at, &id, &extra, &v, &n, &at) != 0) break;
    const uint16_t wire = static_cast<uint16_t>((v[0] << 8) | v[1]);
    // Values are big-endian after the two-byte wire type: the bytes 0x24 0xBB give 0x24BB, which
    // is 9403. Four bytes are needed, two for the type and two for the number.
    if (wire == kWireShort && n >= 4) f.numbers[id] = static_cast<uint32_t>((v[2] << 8) | v[3]);
    if (wire == kWireLong && n >= 6) f.numbers[id] = (uint32_t{v[2]} << 24) | (uint32_t{v[3]} << 16) | (v[4] << 8) | v[5];
    // A text has its length in the third byte and its characters after it.
    if (wire == kWireText && n >= 3) f.texts[id] = std::string(reinterpret_cast<const char*>(v + 3), v[2]);
  }
  return f;
}

// Loads the built-in entries alone and talks to the monitor through the same calls the server
// uses. Monitors, table and current session are process-wide, so each test starts and ends with
// them reset.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMonitors(100);
    // Has to come before the load, which is what puts the entry into the table. The folder does
    // not exist, so the load itself fails and its result is ignored.
    SetBuiltinMonitorEntry(&MonitorEntry);
    (void)LoadDbExtensions("/nonexistent/DBEXT");
    monitor_ = DbExtensionAt(1);
    ASSERT_NE(monitor_, nullptr);
    EXPECT_EQ(monitor_->flags & kDBFlagAPI2, kDBFlagAPI2);
  }
  void TearDown() override {
    // The table is unloaded while the entry is still set, the reverse of the order in SetUp.
    UnloadDbExtensions();
    SetBuiltinMonitorEntry(nullptr);
    ResetMonitors(0);
    CurrentSession = nullptr;
  }
  uint32_t Begin(int16_t kind) {
    uint32_t t = 0;
    EXPECT_EQ(DbBeginTransaction(monitor_, kind, 0, &t), 0);
    return t;
  }
  uint32_t State(uint32_t t) {
    uint32_t state = 0, moved = 0;
    EXPECT_EQ(DbTransactionState(monitor_, t, &state, &moved), 0);
    return state;
  }
  // Selector 13 into a 512-byte buffer, as the server fetches from a DBAPI 2.0 extension.
  Fetched Fetch(uint32_t t) {
    std::vector<uint8_t> buffer(512);
    DBPartBlock b{};
    b.head.context = monitor_->context;
    b.head.transaction = t;
    b.head.selector = kDBFetchPart;
    // Preset to "none", so an answer that leaves the id alone is not taken for a part.
    b.partId = kDBPartNone;
    b.data = buffer.data();
    // The length goes in as the room of the buffer and comes back as the number of bytes written.
    b.length = static_cast<int32_t>(buffer.size());
    CallDbExtension(monitor_, &b.head);
    EXPECT_EQ(b.head.rc, 0);
    Fetched f;
    f.id = b.partId;
    f.last = b.last != 0;
    if (b.length > 0) f.bytes.assign(buffer.begin(), buffer.begin() + b.length);
    return f;
  }
  // The index numbers the chunks of gateway data; commands leave it at 0. Empty data is allowed
  // and is sent with length 0.
  void Put(uint32_t t, uint16_t part, std::vector<uint8_t> data, uint32_t index = 0) {
    EXPECT_EQ(DbSendPart(monitor_, t, part, data.data(), static_cast<int32_t>(data.size()), true, index), 0);
  }
  // A refresh: four pages and the end of data.
  std::vector<Fetched> Refresh(uint32_t t) {
    std::vector<Fetched> parts;
    // Four pages and the closing part make five fetches, and the state must announce each of them,
    // the closing part included.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStatePartReady)) << i;
      parts.push_back(Fetch(t));
    }
    return parts;
  }

  vell::testing::ScopedManualClock clock_;
  DBExtensionRecord* monitor_ = nullptr;
};

TEST_F(MonitorTest, ServerMonitorSendsFourPagesAtOnceThenEachInterval) {
  const uint32_t t = Begin(7900);
  EXPECT_EQ(MonitorsOpen(), 1);
  // The first refresh does not wait for the interval: two ticks after the start are enough.
  clock_.AdvanceTicks(2);
  std::vector<Fetched> parts = Refresh(t);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[static_cast<size_t>(i)].id, 20) << i;
    EXPECT_LE(parts[static_cast<size_t>(i)].bytes.size(), 512u);
  }
  EXPECT_EQ(parts[4].id, 8001);
  const Fields page1 = Decode(parts[0].bytes);
  EXPECT_EQ(page1.numbers.at(1501), 9403u);
  EXPECT_EQ(page1.numbers.at(1902), kIndicatorNormal);
  EXPECT_EQ(page1.numbers.at(1904), kIndicatorOff) << "no gateway data";
  EXPECT_EQ(page1.texts.at(1907), "5.802");
  EXPECT_EQ(page1.numbers.at(1753), 100u) << "the restart time of the file statistics";
  const Fields page2 = Decode(parts[1].bytes);
  EXPECT_FALSE(page2.texts.at(1532).empty()) << "the operating system";
  EXPECT_EQ(page2.numbers.at(1539), 2u);
  const Fields page3 = Decode(parts[2].bytes);
  EXPECT_EQ(page3.numbers.at(1018), kIndicatorNormal);

  // The next refresh waits for the interval: 180 ticks.
  EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStateNothing));
  // The interval is tested from both sides: 179 ticks after the refresh nothing is due, and at 181
  // the pages are ready.
  clock_.AdvanceTicks(179);
  EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStateNothing));
  clock_.AdvanceTicks(2);
  EXPECT_EQ(Refresh(t)[4].id, 8001);

  // Interval 0 changes nothing and does not refresh; 5 makes it 300 ticks and refreshes.
  Put(t, 1300, {6, 0, 0, 0});
  clock_.AdvanceTicks(2);
  EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStateNothing));
  // Commands are little-endian, unlike the page fields: the type 6, then the value 5. One unit is
  // 60 ticks, so 5 gives the 300 ticks that the steps to 299 and 301 check.
  Put(t, 1300, {6, 0, 5, 0});
  clock_.AdvanceTicks(2);
  (void)Refresh(t);
  clock_.AdvanceTicks(299);
  EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStateNothing));
  clock_.AdvanceTicks(2);
  EXPECT_EQ(State(t), static_cast<uint32_t>(kDBStatePartReady));
  // A command of type 117 or without data is ignored.
  Put(t, 1300, {117, 0, 1, 0});
  Put(t, 1300, {});

  // A refresh is still waiting to be fetched at this point; ending the transaction succeeds all
  // the same and takes the monitor off the count.
  EXPECT_EQ(DbEndTransaction(monitor_, t), 0);
  EXPECT_EQ(MonitorsOpen(), 0);
}

// Between full refreshes an indicator may rise but not fall: 85 percent lifts normal to warning,
// and 10 percent leaves an alarm standing. A full refresh lets it fall again, as 50 percent does
// from warning to normal.
TEST_F(MonitorTest, IndicatorsRiseBetweenFullRefreshes) {
  struct Case {
    uint32_t percent;
    uint16_t previous;
    bool full;
    uint16_t expected;
  };
  const Case cases[] = {
      {85, kIndicatorNormal, true, kIndicatorNormal},     {85, kIndicatorNormal, false, kIndicatorWarning},
      {50, kIndicatorWarning, false, kIndicatorWarning},  {50, kIndicatorWarning, true, kIndicatorNormal},
      {100, kIndicatorNormal, true, kIndicatorAlarm},     {10, kIndicatorAlarm, false, kIndicatorAlarm},
      {10, kIndicatorNormal, false, kIndicatorNormal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StickyIndicator(c.percent, c.previous, c.full), c.expected) << c.percent << " " << c.previous;
  // A capacity of 0 is answered with 100 instead of being divided by.
  EXPECT_EQ(ShareOfCapacity(5, 0), 100) << "no capacity";
  EXPECT_EQ(ShareOfCapacity(5, 20), 25);
  uint32_t value = 0;
  uint16_t unit = 0;
  ScaleSize(0x7FFFFFFF, false, &value, &unit);
  // In units of 1024 this size would be 2097151, more than 16 bits hold, so the value stops at
  // 65535.
  EXPECT_EQ(value, 65535u);
  ScaleSize(20 * 1024, false, &value, &unit);
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(unit, 1);
  ScaleSize(0xA00000, true, &value, &unit);
  // With the flag set the size is counted in units of 1048576: 0xA00000 is 10485760, which is 10
  // of them.
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(unit, 2);
}

TEST_F(MonitorTest, GatewayDataReachesItsViewInPiecesOfTheBuffersSize) {
  SessionRec gateway;
  gateway.clientKind = 10;
  // The gateway's transaction must begin while its session is current. The session is cleared
  // again before the view is opened, so the view does not count as the gateway's own.
  CurrentSession = &gateway;
  const uint32_t data = Begin(kDBKindGateway);
  CurrentSession = nullptr;
  const uint32_t view = Begin(8900);
  EXPECT_EQ(State(view), static_cast<uint32_t>(kDBStateNothing)) << "nothing posted yet";

  const std::vector<uint8_t> chunk0(530, 'a'), chunk1(20, 'b');
  Put(data, 20, chunk0, 0);
  Put(data, 20, chunk1, 1);
  {
    vell::testing::ConsoleCapture console;
    // The send still returns 0, as Put checks; the refusal shows on the console, and the view
    // later receives the first two chunks alone.
    Put(data, 20, chunk1, 2);
    EXPECT_NE(console.Text().find("Too much monitor data"), std::string::npos);
  }
  ASSERT_EQ(State(view), static_cast<uint32_t>(kDBStatePartReady));
  // A 530-byte chunk does not fit the 512-byte buffer: it comes in two pieces.
  Fetched f = Fetch(view);
  EXPECT_EQ(f.id, 20);
  EXPECT_EQ(f.bytes.size(), 512u);
  EXPECT_FALSE(f.last);
  f = Fetch(view);
  // 530 bytes less the 512 already delivered leave 18. The next chunk is not added to this piece
  // although there is room, so chunk borders survive.
  EXPECT_EQ(f.bytes.size(), 18u);
  EXPECT_TRUE(f.last);
  f = Fetch(view);
  EXPECT_EQ(f.bytes, chunk1);
  EXPECT_EQ(Fetch(view).id, 8001);
  EXPECT_EQ(State(view), static_cast<uint32_t>(kDBStateNothing)) << "seen";

  // A command from the viewer goes to the gateway.
  Put(view, 1234, {110, 0});
  // The command waits on the gateway's transaction under the part id the viewer used, and is
  // handed over once.
  EXPECT_EQ(State(data), static_cast<uint32_t>(kDBStatePartReady));
  f = Fetch(data);
  EXPECT_EQ(f.id, 1234);
  EXPECT_EQ(State(data), static_cast<uint32_t>(kDBStateNothing));

  // The gateway goes: the view says so once.
  EXPECT_EQ(DbEndTransaction(monitor_, data), 0);
  // Ending the gateway's transaction does not end the view: it gets part 8003, then the closing
  // 8001, and stays open with nothing to fetch.
  ASSERT_EQ(State(view), static_cast<uint32_t>(kDBStatePartReady));
  EXPECT_EQ(Fetch(view).id, 8003);
  EXPECT_EQ(Fetch(view).id, 8001);
  EXPECT_EQ(State(view), static_cast<uint32_t>(kDBStateNothing));

  // Any other form finishes at once.
  const uint32_t other = Begin(8902);
  EXPECT_EQ(State(other), static_cast<uint32_t>(kDBStateFinished));
  DBStatusBlock status{};
  status.head.context = monitor_->context;
  status.head.transaction = other;
  status.head.selector = kDBTransStatus;
  CallDbExtension(monitor_, &status.head);
  // A finished transaction still answers a status call until it is ended, and reports the form it
  // was begun with.
  EXPECT_EQ(status.availability, 1u);
  EXPECT_EQ(status.kind, 8902);
}

}  // namespace
