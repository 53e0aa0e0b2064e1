// The stream framing: strict sequence, violations end the link with 1004, slots free once
// the device has written them, frames queued together written at once, scrambling only
// with 8-byte headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/datalink_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

using ::testing::ElementsAre;

using StreamPair = LinkPair<CDLStrm>;

std::vector<uint8_t> StreamFrame(uint8_t sequence, uint8_t command, const std::vector<uint8_t>& data = {}) {
  return MakeFrame(true, sequence, command, data, QVPCheckCS4);
}

class StreamReceive : public ::testing::Test {
 protected:
  StreamReceive() : pair_("QVPWINSZ 4 QVPENCRYPT 0") {}

  KLErr Run(int steps = 100) {
    for (int i = 0; i < steps; ++i) {
      KL_TRY(pair_.Step(nullptr, &got_));
      clock_.AdvanceTicks(1);
    }
    return kNoErr;
  }

  ScopedManualClock clock_;
  StreamPair pair_;
  std::vector<uint16_t> got_;
};

TEST_F(StreamReceive, FramesInSequenceAreDeliveredAndAGapEndsTheLink) {
  ConsoleCapture console;
  for (uint8_t s : {0, 1, 2}) pair_.devA->InjectToPeer(StreamFrame(s, 24, CounterWire(s + 10)));
  ASSERT_THAT(Run(), IsOk());
  EXPECT_THAT(got_, ElementsAre(10, 11, 12));
  pair_.devA->InjectToPeer(StreamFrame(4, 24, CounterWire(14)));
  EXPECT_THAT(Run(), HasCode(kSrvErrNullPacket));
  EXPECT_TRUE(console.Contains("QVP: Packet out of sequence.\n"));
}

TEST_F(StreamReceive, ControlFramesAndBadChecksAreViolations) {
  struct Case {
    std::vector<uint8_t> frame;
    const char* line;
  };
  auto damaged = StreamFrame(0, 24, CounterWire(1));
  damaged[10] ^= 1;
  const Case cases[] = {
      {StreamFrame(0, kQVPCmdAck), "QVP: Illegal packets in Protocol.\n"},
      {StreamFrame(0, kQVPCmdSync), "QVP: Illegal packets in Protocol.\n"},
      {damaged, "Bad CRC [0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StreamPair pair("QVPENCRYPT 0 DLERRS 1");
    pair.b.ReadTraceKeys("DLERRS 1");
    ConsoleCapture console;
    pair.devA->InjectToPeer(c.frame);
    KLErr err = kNoErr;
    for (int i = 0; i < 100 && err.ok(); ++i) err = pair.Step();
    EXPECT_THAT(err, HasCode(kSrvErrNullPacket));
    EXPECT_TRUE(console.Contains(c.line));
    EXPECT_EQ(pair.b.FreeRxBuffers(), kQVPRxBuffers);
  }
}

TEST_F(StreamReceive, AReaderThatFallsBehindStopsTakingFramesAtTheWindow) {
  for (uint8_t s = 0; s < 6; ++s) pair_.devA->InjectToPeer(StreamFrame(s, 24, CounterWire(s)));
  for (int i = 0; i < 200; ++i) {
    ASSERT_THAT(pair_.b.Idle(), IsOk());
    clock_.AdvanceTicks(1);
  }
  EXPECT_EQ(pair_.b.statistics()[kLinkStatReceived], 4u);
  EXPECT_GT(pair_.devB->Readable(), 0u);
  ASSERT_THAT(Run(), IsOk());
  EXPECT_THAT(got_, ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST_F(StreamReceive, FramesQueuedBehindABusyWriteGoOutInOneWrite) {
  pair_.devA->HoldWrites(true);
  for (uint16_t value : {1, 2, 3}) ASSERT_THAT(pair_.SendCounter(pair_.a, value), IsOk());
  for (int i = 0; i < 3; ++i) ASSERT_THAT(pair_.a.Idle(), IsOk());
  pair_.devA->HoldWrites(false);
  ASSERT_THAT(Run(), IsOk());
  EXPECT_THAT(got_, ElementsAre(1, 2, 3));
  EXPECT_EQ(pair_.devA->counters().writes, 2u);  // the held frame, then the two behind it together
  EXPECT_TRUE(pair_.a.AllTxFree());
}

// A whole window queued behind a slow write (a peer that reads slowly, a large download): the
// next write takes each queued frame once, never the ring's slots round again.
TEST_F(StreamReceive, AFullWindowQueuedBehindABusyWriteGoesOutOnce) {
  pair_.devA->HoldWrites(true);
  for (uint16_t value : {1, 2, 3, 4}) ASSERT_THAT(pair_.SendCounter(pair_.a, value), IsOk());
  pair_.devA->HoldWrites(false);
  ASSERT_THAT(pair_.a.Idle(), IsOk());  // the held frame is written; its slot is free
  ASSERT_THAT(pair_.SendCounter(pair_.a, 5), IsOk());  // four frames queued: the whole window
  ASSERT_THAT(Run(), IsOk());
  EXPECT_THAT(got_, ElementsAre(1, 2, 3, 4, 5));
  EXPECT_TRUE(pair_.a.AllTxFree());
}

TEST_F(StreamReceive, SlotIsFreeAsSoonAsTheDeviceHasWrittenIt) {
  ASSERT_THAT(pair_.SendCounter(pair_.a, 1), IsOk());
  EXPECT_TRUE(pair_.a.AllTxFree());  // written at once: freed in the same idle step
  pair_.devA->HoldWrites(true);
  ASSERT_THAT(pair_.SendCounter(pair_.a, 2), IsOk());
  for (int i = 0; i < 5; ++i) ASSERT_THAT(pair_.a.Idle(), IsOk());
  EXPECT_FALSE(pair_.a.AllTxFree());
  pair_.devA->HoldWrites(false);
  ASSERT_THAT(pair_.a.Idle(), IsOk());
  ASSERT_THAT(pair_.a.Idle(), IsOk());
  EXPECT_TRUE(pair_.a.AllTxFree());
  ASSERT_THAT(Run(), IsOk());
  EXPECT_THAT(got_, ElementsAre(1, 2));
  EXPECT_EQ(pair_.a.statistics()[kLinkStatAcks], 0u);  // a stream link sends no control frames
  EXPECT_TRUE(pair_.devA->Readable() == 0);
}

TEST(StreamFraming, TrafficBothWaysInEveryProtocolAndScrambling) {
  // Protocol 1 frames are never scrambled, so a protocol-1 link asking for scrambling
  // still delivers what was sent.
  for (const char* text : {"QVP2 1 QVPENCRYPT 1", "QVP2 1 QVPENCRYPT 0", "QVP2 0 QVPENCRYPT 1", "QVP2 0 QVPENCRYPT 0"}) {
    SCOPED_TRACE(text);
    ScopedManualClock clock;
    StreamPair pair(text);
    std::vector<uint16_t> atA;
    std::vector<uint16_t> atB;
    int sent = 0;
    for (int step = 0; step < 5000 && (atA.size() < 300 || atB.size() < 300); ++step) {
      uint32_t flagsA = 0;
      uint32_t flagsB = 0;
      ASSERT_THAT(pair.a.GetStatus(&flagsA, nullptr), IsOk());
      ASSERT_THAT(pair.b.GetStatus(&flagsB, nullptr), IsOk());
      if (sent < 300 && (flagsA & flagsB & kLinkStatusTxFree)) {
        ASSERT_THAT(pair.SendCounter(pair.a, sent), IsOk());
        ASSERT_THAT(pair.SendCounter(pair.b, 0x8000 | sent), IsOk());
        ++sent;
      }
      ASSERT_THAT(pair.Step(&atA, &atB), IsOk());
      clock.AdvanceTicks(1);
    }
    ASSERT_EQ(atB.size(), 300u);
    ASSERT_EQ(atA.size(), 300u);
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(atB[i], i);
      ASSERT_EQ(atA[i], 0x8000 | i);
    }
    LinkStatusRecord record;
    uint32_t flags = 0;
    ASSERT_THAT(pair.b.GetStatus(&flags, &record), IsOk());
    EXPECT_EQ(record.statisticsValid, 0u);
    EXPECT_EQ(record.statistics[kLinkStatReceived], 300u);
  }
}

}  // namespace
}  // namespace vell::testing
