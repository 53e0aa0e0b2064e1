// The serial framing's receive machine (sync hunt, header checks, stalls, configured
// lines), carrier watch and packet-size levels, fed through the in-memory device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/datalink_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// b is the link under test; what a's device writes is what b reads.
template <class Link>
class Receiver {
 public:
  // The default text turns scrambling off, so the frames these tests build by hand are read by b
  // as they stand.
  explicit Receiver(const std::string& text = "QVPENCRYPT 0") : pair(text) {}

  // Injecting at a's device goes around a's link, so a test can send damaged, partial or repeated
  // frames without touching a's own sequence numbers.
  void Feed(const std::vector<uint8_t>& bytes) { pair.devA->InjectToPeer(bytes); }
  void Feed(const std::string& text) { pair.devA->InjectToPeer(text); }
  // Runs b's idle step and reader `steps` times, one tick apart; stops at the first error.
  KLErr Run(int steps = 200) {
    for (int i = 0; i < steps; ++i) {
      // KL_TRY hands the first error straight back to the caller, so the clock is not advanced
      // past the step that failed.
      KL_TRY(pair.Step(nullptr, &got));
      clock.AdvanceTicks(1);
    }
    return kNoErr;
  }

  // Members are built in this order: the manual clock must be in place before the links exist, and
  // it outlives them. got keeps growing over successive calls of Run, so expectations list the
  // values received since the start.
  ScopedManualClock clock;
  LinkPair<Link> pair;
  std::vector<uint16_t> got;
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(SerialFraming, FindsFramesBehindGarbageWholeOrByteByByte) {
  // The garbage holds both sync byte values alone and as a mixed pair, and ends in one of them
  // right before the first real frame. The hunt must drop it without losing that frame's own first
  // byte.
  const std::vector<uint8_t> garbage = {0x00, 0xED, 0x41, 0xEA, 0x13, 0xED, 0xEA};
  const auto input = Concat({garbage, MakeFrame(false, 0, 24, CounterWire(1)), MakeFrame(false, 1, 24, CounterWire(2))});
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte);
    Receiver<CDLSerial> r;
    ConsoleCapture console;
    r.pair.b.ReadTraceKeys("DLRCV 1");
    if (byteByByte) {
      for (uint8_t byte : input) {
        r.Feed(std::vector<uint8_t>{byte});
        // Three ticks pass between bytes, far less than the 180 the serial framing allows a
        // stalled frame, so the machine has to keep its place across many short reads.
        ASSERT_THAT(r.Run(3), IsOk());
      }
    } else {
      r.Feed(input);
    }
    ASSERT_THAT(r.Run(), IsOk());
    EXPECT_THAT(r.got, ElementsAre(1, 2));
    // ED EA is no sync pair: the hunt went on and found the protocol-1 pair.
    EXPECT_TRUE(console.Contains("QVP: Sync to QVP1\n"));
    EXPECT_FALSE(console.Contains("QVP: Sync to QVP2\n"));
    EXPECT_EQ(r.pair.b.headerSize(), kQVPHeaderSize1);
    // Bytes skipped during the hunt are not counted as frames with bad checks.
    EXPECT_EQ(r.pair.b.statistics()[kLinkStatBadChecks], 0u);
  }
}

TEST(SerialFraming, ImpossibleHeaderIsDroppedAndTheMachineResynchronises) {
  Receiver<CDLSerial> r;
  ConsoleCapture console;
  r.pair.b.ReadTraceKeys("DLERRS 1");
  // A good frame first brings the link into protocol 2, so the next header is read in sync and
  // sequence 1 is due.
  r.Feed(MakeFrame(true, 0, 24, CounterWire(1)));
  ASSERT_THAT(r.Run(), IsOk());
  // Length 533: one more than any frame carries.
  auto tooLong = MakeFrame(true, 1, 24);
  // The length lies high byte first in header bytes 6 and 7: 0x0215 is 2 * 256 + 21 = 533.
  tooLong[6] = 0x02;
  tooLong[7] = 0x15;
  // The good frame follows the bad header directly. A machine that believed the length would
  // swallow it while waiting for 533 data bytes. Both carry sequence 1, so the dropped header must
  // not use up that number.
  r.Feed(Concat({tooLong, MakeFrame(true, 1, 24, CounterWire(2))}));
  ASSERT_THAT(r.Run(), IsOk());
  EXPECT_THAT(r.got, ElementsAre(1, 2));
  EXPECT_TRUE(console.Contains("* Hdr: Id=EAEA Sq=1 Cm=24"));
  // The trace prints the length in hexadecimal, so 533 shows as 215.
  EXPECT_TRUE(console.Contains("L=215\n"));
  EXPECT_TRUE(console.Contains("* RESYNC\n"));
}

// Pins the stall limit from both sides, for either framing. The header goes in alone, the machine
// must still wait for data shortly before the limit, and must have given up shortly after it.
template <class Link>
void StalledFrameIsAbandonedAfter(uint32_t ticks, QVPVerifyCheck check) {
  Receiver<Link> r;
  r.Feed(MakeFrame(true, 0, 24, CounterWire(1), check));
  ASSERT_THAT(r.Run(), IsOk());
  // The header of frame 1 arrives, its data never do.
  const auto frame = MakeFrame(true, 1, 24, CounterWire(2), check);
  // Eight bytes are the whole protocol 2 header and none of the data, which leaves the machine in
  // kRxData.
  r.Feed(std::vector<uint8_t>(frame.begin(), frame.begin() + 8));
  ASSERT_THAT(r.Run(3), IsOk());
  ASSERT_EQ(r.pair.b.rxState(), kRxData);
  // With the 3 steps above this makes ticks - 2 since the header was fed, and the next 10 make
  // ticks + 8. For 180 the checks fall at 178 and 188.
  ASSERT_THAT(r.Run(static_cast<int>(ticks) - 5), IsOk());
  EXPECT_EQ(r.pair.b.rxState(), kRxData);
  ASSERT_THAT(r.Run(10), IsOk());
  EXPECT_NE(r.pair.b.rxState(), kRxData);
  // The buffer taken for the unfinished frame must come back, or each stall would leave the link
  // one receive buffer short.
  EXPECT_EQ(r.pair.b.FreeRxBuffers(), kQVPRxBuffers);
  // The frame sent whole again is found and delivered.
  r.Feed(frame);
  ASSERT_THAT(r.Run(), IsOk());
  // Frame 1 is accepted on its second arrival, so the abandoned one did not advance the expected
  // sequence. The stream framing would otherwise end the link over the gap.
  EXPECT_THAT(r.got, ElementsAre(1, 2));
}

TEST(SerialFraming, StalledFrameIsAbandonedAfter180Ticks) { StalledFrameIsAbandonedAfter<CDLSerial>(180, QVPCheckCRC); }
TEST(StreamFraming, StalledFrameIsAbandonedAfter3600Ticks) { StalledFrameIsAbandonedAfter<CDLStrm>(3600, QVPCheckCS4); }

TEST(SerialFraming, BannerLineStartsAProtocol1HeaderWithoutSyncBytes) {
  Receiver<CDLSerial> r("QVPENCRYPT 0 L1 WELCOME");
  // A configured banner makes the machine start by matching lines instead of hunting for sync
  // bytes.
  ASSERT_EQ(r.pair.b.rxState(), kRxWaitLines);
  const auto frame = MakeFrame(false, 0, 24, CounterWire(7));
  // Sync-looking bytes before the banner are ignored; so is a false start of it.
  r.Feed(Concat({MakeFrame(false, 5, 24, CounterWire(9)), std::vector<uint8_t>{'W', 'E', 'L', 'W'}}));
  // The W that broke off WEL already counts as the start of a new match, so these six letters
  // complete WELCOME.
  r.Feed(std::string("ELCOME"));
  // The two sync bytes are left out because the header is expected directly after the banner.
  r.Feed(std::vector<uint8_t>(frame.begin() + 2, frame.end()));
  ASSERT_THAT(r.Run(), IsOk());
  EXPECT_THAT(r.got, ElementsAre(7));
}

TEST(SerialFraming, ConfiguredFailureLinesEndTheLink) {
  struct Case {
    const char* arrives;
    int32_t code;
  };
  // The code of the matched line becomes the link's error: L3 and L4 give kQVPLineBanner, L5 and
  // L8 give kQVPLineHangup. In NO NO CARRIER the second N breaks the first attempt and must open
  // the next one.
  const Case cases[] = {{"xxBUSY", kQVPLineBanner},
                        {"NO DIAL", kQVPLineBanner},
                        {"NO NO CARRIER", kQVPLineHangup},
                        {"ERROR", kQVPLineHangup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrives);
    Receiver<CDLSerial> r("L1 CONNECT L3 BUSY L4 \"NO DIAL\" L5 \"NO CARRIER\" L8 ERROR");
    r.Feed(std::string(c.arrives));
    EXPECT_THAT(r.Run(), HasCode(c.code));
  }
}

TEST(SerialFraming, LineMatcherRestartsOnAMismatch) {
  Receiver<CDLSerial> r("L2 abab");
  int32_t result = 0;
  for (char c : std::string("ababab")) {
    result = r.pair.b.MatchLines(static_cast<uint8_t>(c));
    if (result) break;
  }
  EXPECT_EQ(result, kQVPLineProtocol2);
}

TEST(SerialFraming, CarrierLossEndsTheLinkOnlyWhenWatchedAndLasting) {
  for (int cd : {0, 1}) {
    SCOPED_TRACE(cd);
    Receiver<CDLSerial> r(cd ? "CD 1" : "CD 0");
    uint32_t flags = 0;
    r.pair.devB->SetCarrier(false);
    ASSERT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), IsOk());
    EXPECT_EQ(flags & kQVPStatusCarrier, 0u);
    r.clock.AdvanceTicks(100);
    ASSERT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), IsOk());
    r.pair.devB->SetCarrier(true);
    // The link learns of carrier changes when its status is read. Without this call while the
    // carrier is back, the first loss would seem to have lasted throughout.
    ASSERT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), IsOk());
    r.pair.devB->SetCarrier(false);
    ASSERT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), IsOk());
    // The second loss is timed from tick 100, so 120 ticks later is still tolerated and one more
    // is not. Timed from the first loss, it would already stand at 220 here.
    r.clock.AdvanceTicks(120);
    ASSERT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), IsOk());
    r.clock.AdvanceTicks(1);
    EXPECT_THAT(r.pair.b.DeviceStatus(&flags, nullptr), HasCode(cd ? kSrvErrCarrierLost : 0));
  }
}

TEST(SerialFraming, CarrierLossReachesTheIdleStep) {
  Receiver<CDLSerial> r("CD 1");
  r.pair.devB->SetCarrier(false);
  // 400 steps reach well beyond the 120 ticks tolerated, and Run returns as soon as the idle step
  // reports the loss.
  EXPECT_THAT(r.Run(400), HasCode(kSrvErrCarrierLost));
}

TEST(SerialFraming, PacketLevelsFollowLineSpeedPreferenceAndPeer) {
  ScopedManualClock clock;
  struct Case {
    const char* text;
    int32_t speedClass;
    uint32_t maxData;
    uint32_t minTimeout;
  };
  // Without a preference the speed class sets the size. A preference overrides it both ways: 500
  // lifts class 4 from 232 to 512, and 80 holds class 8 down from 512. The timeout still follows
  // the class, so 600 at class 1 keeps 500.
  const Case cases[] = {
      {"", -1, 128, 300},   {"", 0, 128, 1000},  {"", 1, 128, 500},  {"", 2, 128, 300},
      {"", 4, 232, 300},    {"", 5, 512, 300},   {"", 8, 512, 300},  {"QVPLKPSZ 500", 4, 512, 300},
      {"QVPLKPSZ 600", 1, 1024, 500}, {"QVPLKPSZ 80", 8, 80, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " class " + std::to_string(c.speedClass));
    CDLSerial link;
    const LinkParamBlock params{c.text, nullptr, nullptr, nullptr, nullptr};
    ASSERT_THAT(link.Open(nullptr, &params, 0), IsOk());
    link.SetLineSpeed(c.speedClass, -1, 1, 0);
    EXPECT_EQ(link.maxData(), c.maxData);
    EXPECT_EQ(link.minTimeout(), c.minTimeout);
    EXPECT_EQ(link.txTimeout(), c.minTimeout);
  }
  // A peer that agrees on 232 bytes caps the level there.
  CDLSerial link;
  const LinkParamBlock params{"QVPLKPSZ 500", nullptr, nullptr, nullptr, nullptr};
  ASSERT_THAT(link.Open(nullptr, &params, 0), IsOk());
  link.SetLineSpeed(4, 2, 0, 0);
  ASSERT_EQ(link.maxData(), 512u);
  uint8_t reply[kQVPRecordSize] = {};
  QVPPutHost16(reply, kQVPParamWindow, 8);
  QVPPutHost16(reply, kQVPParamPacket, 232);
  link.ApplyPeerParams(reply, 1, 0, 0);
  // Level 2 is the 232-byte level. The peer's answer overrides the local preference of 500, which
  // had given 512.
  EXPECT_EQ(link.maximumLevel(), 2u);
  EXPECT_EQ(link.maxData(), 232u);
}

TEST(SerialFraming, TraceLinesNameTheFrames) {
  ScopedManualClock clock;
  ConsoleCapture console;
  LinkPair<CDLSerial> pair("QVP2 0 DLSEND 1 DLRCV 1 DLERRS 1");
  pair.a.ReadTraceKeys("DLSEND 1 DLRCV 1 DLERRS 1");
  pair.b.ReadTraceKeys("DLSEND 1 DLRCV 1 DLERRS 1");
  pair.a.SetLineSpeed(3, 2, 0, 1);
  ASSERT_THAT(pair.SendCounter(pair.a, 1), IsOk());
  std::vector<uint16_t> got;
  for (int i = 0; i < 50; ++i) {
    ASSERT_THAT(pair.Step(nullptr, &got), IsOk());
    clock.AdvanceTicks(1);
  }
  EXPECT_THAT(console.Text(), HasSubstr("QVP: Adapt CS=3 Pkt=232 TO=300\n"));
  // Both links write to the same console, so one exchange shows both ends: a's send, b's receipt,
  // b's ACK and its arrival at a. The checks look for each line but not for their order.
  EXPECT_THAT(console.Text(), HasSubstr("> Send:    oSeq=0 Cmd=24 CRC=CS Len=6\n"));
  EXPECT_THAT(console.Text(), HasSubstr("< Packet:  oSeq=0 Cmd=24 CRC=CS Len=6\n"));
  EXPECT_THAT(console.Text(), HasSubstr("> Control: ACK [0]\n"));
  EXPECT_THAT(console.Text(), HasSubstr("< ACK:     oSeq=0 Cmd=1 CRC=CS Len=0\n"));
}

}  // namespace
}  // namespace vell::testing
