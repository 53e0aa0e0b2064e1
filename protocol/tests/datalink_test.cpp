// The windowed data link: frame format, checks, scrambling, acknowledgements, resends,
// windows, the parameter exchange and the statistics, through two serial-framed links on
// the in-memory device under a manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/datalink_fixture.h"
#include "testing/bytes.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using SerialPair = LinkPair<CDLSerial>;
using StreamPair = LinkPair<CDLStrm>;

// Takes the characters without their terminating zero, which would otherwise enter the check.
std::vector<uint8_t> Ascii(const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); }

TEST(DataLinkChecks, KnownValues) {
  const std::vector<uint8_t> digits = Ascii("123456789");
  // 0x31C3 is the well-known result for these nine digits of a 16-bit CRC with polynomial 0x1021
  // and a start value of 0.
  EXPECT_EQ(QVPCheckCRC(digits.data(), digits.size()), 0x31C3);
  // CS4 pads a last partial word on the right: 01020304 + 05000000, then high + low half.
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  // The two words add up to 0x06020304, and its halves to 0x0906. Padding on the left would make
  // the last word 0x00000005 and give another result.
  EXPECT_EQ(QVPCheckCS4(five.data(), five.size()), 0x0602 + 0x0304);
  EXPECT_EQ(QVPCheckCS(five.data(), five.size()), 15);
  // CS wraps at 65536; CS4 sums modulo 2^32 before adding the halves.
  const std::vector<uint8_t> ff(300, 0xFF);
  // 300 * 255 = 76500, which leaves 10964 after the wrap at 65536.
  EXPECT_EQ(QVPCheckCS(ff.data(), ff.size()), (300 * 0xFF) & 0xFFFF);
  const std::vector<uint8_t> words = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02};
  // 0xFFFFFFFF + 2 wraps to 1, so the high half is 0 and the low half 1. The carry out of the
  // 32-bit sum is lost, not added back.
  EXPECT_EQ(QVPCheckCS4(words.data(), words.size()), 0x0000 + 0x0001);
}

// The checks and the keystream work several words at a time; they must give what the
// word-by-word definition gives at every length and alignment, and carry the state on.
TEST(DataLinkChecks, WideCheckAndScrambleMatchTheWordByWordDefinition) {
  // 80 bytes with start offsets 0 to 2 cover lengths from 0 up to 80, 79 and 78. That takes in
  // each remainder of a four-byte word and runs of many words.
  std::vector<uint8_t> bytes(3 + 77);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t offset = 0; offset < 3; ++offset) {
    for (size_t length = 0; offset + length <= bytes.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " length " << length);
      const uint8_t* data = bytes.data() + offset;
      uint32_t sum = 0;
      for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        // Builds the word with its first byte highest and fills missing bytes with 0, as the
        // padding rule asks.
        for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < length ? data[i + k] : 0);
        sum += word;
      }
      EXPECT_EQ(QVPCheckCS4(data, length), static_cast<uint16_t>((sum >> 16) + (sum & 0xFFFF)));

      std::vector<uint8_t> expected(data, data + length);
      uint32_t state = 0x12345678u + static_cast<uint32_t>(length);
      for (size_t i = 0; i < length; i += 4) {
        // The keystream gives the highest byte of the state first. A partial last word uses only
        // the bytes it needs.
        for (size_t k = 0; k < 4 && i + k < length; ++k) expected[i + k] ^= static_cast<uint8_t>(state >> (24 - 8 * k));
        // The state moves on once for each word begun, whole or not: 5 bytes take two steps, and
        // length 0 takes none.
        state = state * kQVPScrambleMultiplier + kQVPScrambleAddend;
      }
      std::vector<uint8_t> got(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + length));
      uint32_t key = 0x12345678u + static_cast<uint32_t>(length);
      // The key is changed in place. Comparing it afterwards matters as much as the bytes, because
      // the next message goes on from it.
      QVPScramble(got.data(), got.size(), &key);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(key, state);
    }
  }
}

TEST(DataLinkFrames, ControlFramesByteByByte) {
  ScopedManualClock clock;
  struct Case {
    const char* text;
    bool stream;
    uint8_t type;
    std::vector<uint8_t> expected;
  };
  // The protocol 1 check is the byte sum 0xED + 0xED + 5 + 1 = 0x01E0. The stream link uses CS4 on
  // the same NACK: 0xEAEA0502 plus a zero word, halves added, is 0xEFEC. The serial link puts a
  // CRC there, so the two NACK rows differ in the check alone.
  const Case cases[] = {
      {"QVP2 0", false, kQVPCmdAck, BeBytes().U16(0xEDED).U8(5).U8(1).U16(0x01E0).U8(0).Take()},
      {"QVP2 1", false, kQVPCmdNack, BeBytes().U16(0xEAEA).U8(5).U8(2).U16(0x0D6A).U16(0).Take()},
      {"QVP2 1", true, kQVPCmdNack, BeBytes().U16(0xEAEA).U8(5).U8(2).U16(0xEFEC).U16(0).Take()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.stream) {
      StreamPair pair(c.text);
      ASSERT_THAT(pair.a.SendControl(c.type, 5), IsOk());
      // SendControl writes at once, so the bytes can be read at the other end without an idle
      // step.
      EXPECT_THAT(Drain(*pair.devB), ElementsAreArray(c.expected));
    } else {
      SerialPair pair(c.text);
      ASSERT_THAT(pair.a.SendControl(c.type, 5), IsOk());
      EXPECT_THAT(Drain(*pair.devB), ElementsAreArray(c.expected));
    }
  }
}

TEST(DataLinkFrames, DataFrameProtocol1ByteByByte) {
  ScopedManualClock clock;
  SerialPair pair("QVP2 0 QVPENCRYPT 1");
  ASSERT_THAT(pair.SendCounter(pair.a, 0x1234), IsOk());
  // Sum of the header and data bytes: 0x04AC. Protocol 1 is never scrambled.
  const auto expected = BeBytes().U16(0xEDED).U8(0).U8(24).U16(0x04AC).U8(6).U16(0x1234).U16(0x486E).U16(0xEDCB).Take();
  EXPECT_THAT(Drain(*pair.devB), ElementsAreArray(expected));
}

// A protocol-1 frame says its length in one byte: a longer message is refused, not sent with
// a length that lies (the peer would take its tail for the next frames), and the slot it
// would have used stays free.
TEST(DataLinkFrames, Protocol1RefusesAMessageItsLengthByteCannotSay) {
  ScopedManualClock clock;
  SerialPair pair("QVP2 0");
  std::vector<uint8_t> event(kQVPRecordSize, 0x5A);
  EXPECT_EQ(pair.a.Send(44, 256, event.data(), nullptr, 0, 1, 0).code(), kSrvErrResourceLimit);
  EXPECT_TRUE(Drain(*pair.devB).empty());
  EXPECT_TRUE(pair.a.AllTxFree());
  // 255 is the largest length one byte can hold, and the same link accepts it right after the
  // refusal.
  EXPECT_THAT(pair.a.Send(44, 255, event.data(), nullptr, 0, 1, 0), IsOk());
}

TEST(DataLinkFrames, ScrambledFrameKeepsItsHeaderAndStillArrivesWhole) {
  ScopedManualClock clock;
  for (int scramble = 0; scramble <= 1; ++scramble) {
    SCOPED_TRACE(scramble);
    SerialPair pair(scramble ? "QVPENCRYPT 1" : "QVPENCRYPT 0");
    ASSERT_THAT(pair.SendCounter(pair.a, 0x1234), IsOk());
    std::vector<uint8_t> line = Drain(*pair.devB);
    // 8 header bytes and 6 data bytes; scrambling adds nothing to the length.
    ASSERT_EQ(line.size(), 14u);
    std::vector<uint8_t> data = CounterWire(0x1234);
    if (scramble) {
      // A new link scrambles from the fixed start seed, so the test can compute the expected data
      // with a key of its own.
      uint32_t key = kQVPScrambleStartSeed;
      QVPScramble(data.data(), data.size(), &key);
      EXPECT_NE(line[8], CounterWire(0x1234)[0]);
    }
    // MakeFrame takes its check over the data as given here, already scrambled. The match proves
    // that the sender scrambles first and checks second, so a receiver can verify a frame before
    // it touches its key.
    const std::vector<uint8_t> expected = MakeFrame(true, 0, 24, data);
    EXPECT_THAT(line, ElementsAreArray(expected));

    // The same bytes reach the other end's reader as the record that was sent.
    pair.devA->InjectToPeer(line);
    std::vector<uint16_t> got;
    for (int i = 0; i < 40 && got.empty(); ++i) ASSERT_THAT(pair.Step(nullptr, &got), IsOk());
    EXPECT_THAT(got, ElementsAreArray({0x1234}));
  }
}

TEST(DataLinkFrames, SequenceModulusIsTheLargestMultipleOfTheWindowBelow255) {
  // With a modulus that is a multiple of the window, the sequence modulo the window runs on evenly
  // at the wrap. For window 4, 251 gives 3 and the next number, 0, gives 0. The values are 127 *
  // 2, 63 * 4, 31 * 8 and 15 * 16.
  EXPECT_EQ(QVPSequenceModulus(2), 254u);
  EXPECT_EQ(QVPSequenceModulus(4), 252u);
  EXPECT_EQ(QVPSequenceModulus(8), 248u);
  EXPECT_EQ(QVPSequenceModulus(16), 240u);
  // A window outside 2, 4, 8 and 16 falls back to 4, negative and zero values included.
  for (int w : {0, 1, 3, 5, 32, -4}) EXPECT_EQ(QVPValidWindow(w), 4u) << w;
}

// Sends `count` counters each way with whatever faults the devices carry, and checks that
// every one arrives once and in order. Returns false when the link failed or stalled.
void RunTraffic(SerialPair& pair, ManualClock& clock, int count, std::vector<uint16_t>* atA,
                std::vector<uint16_t>* atB) {
  int sentA = 0;
  int sentB = 0;
  for (int step = 0; step < 400000; ++step) {
    uint32_t flags = 0;
    ASSERT_THAT(pair.a.GetStatus(&flags, nullptr), IsOk());
    // A counter is sent only when the status reports a free slot, so Send does not have to wait
    // for one. The flags are asked anew at each step because acknowledgements free slots between
    // steps.
    if (sentA < count && (flags & kLinkStatusTxFree)) {
      ASSERT_THAT(pair.SendCounter(pair.a, sentA++), IsOk());
    }
    ASSERT_THAT(pair.b.GetStatus(&flags, nullptr), IsOk());
    if (sentB < count && (flags & kLinkStatusTxFree)) {
      // The top bit marks the direction from b to a, so a counter that turned up at the wrong end
      // would be noticed. This holds for counts up to 0x8000.
      ASSERT_THAT(pair.SendCounter(pair.b, 0x8000 | sentB++), IsOk());
    }
    ASSERT_THAT(pair.Step(atA, atB), IsOk());
    // Having all messages is not enough. The slots must be free too, or the last acknowledgements
    // could still be on their way when the caller compares statistics.
    if (static_cast<int>(atA->size()) == count && static_cast<int>(atB->size()) == count && pair.a.AllTxFree() &&
        pair.b.AllTxFree()) {
      return;
    }
    clock.Advance(16);
  }
  FAIL() << "traffic stalled: " << atB->size() << " and " << atA->size() << " of " << count << " delivered";
}

std::vector<uint16_t> Counters(int count, uint16_t mark) {
  std::vector<uint16_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint16_t>(mark | i));
  return v;
}

TEST(DataLinkDelivery, EveryMessageArrivesOnceAndInOrderOverAFaultyLine) {
  ScopedManualClock clock;
  struct Faults {
    const char* name;
    MemLineFaults line;
  };
  // Rates are per thousand, so 50 is one in twenty. The fixed seeds make each run repeat the same
  // faults.
  const Faults faults[] = {
      {"clean", {}},
      {"loss", {.lossPerMille = 50, .seed = 3}},
      {"damage", {.corruptPerMille = 50, .seed = 5}},
      {"duplicates", {.duplicatePerMille = 50, .seed = 7}},
      {"delay", {.delayTicks = 4}},
      {"everything", {.lossPerMille = 30, .corruptPerMille = 30, .duplicatePerMille = 30, .delayTicks = 2, .seed = 11}},
  };
  // 300 is above the largest modulus, 254 for window 2, so the sequence numbers wrap at least once
  // for each window size.
  constexpr int kCount = 300;
  for (int window : {2, 4, 8, 16}) {
    for (const Faults& f : faults) {
      SCOPED_TRACE(std::string(f.name) + " window " + std::to_string(window));
      SerialPair pair("QVPWINSZ " + std::to_string(window));
      // Confirms that the settings text took effect; otherwise all rounds could run with one
      // window unnoticed.
      ASSERT_EQ(pair.a.window(), static_cast<uint32_t>(window));
      pair.devA->SetFaults(f.line);
      MemLineFaults back = f.line;
      // Another seed for the way back, so that the two directions do not fail in step.
      back.seed += 100;
      pair.devB->SetFaults(back);
      std::vector<uint16_t> atA;
      std::vector<uint16_t> atB;
      RunTraffic(pair, clock.clock(), kCount, &atA, &atB);
      // An ASSERT inside RunTraffic leaves only that function. Without this line the comparisons
      // would go on with half-filled lists.
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      EXPECT_EQ(atB, Counters(kCount, 0));
      EXPECT_EQ(atA, Counters(kCount, 0x8000));
      for (CDataLink* link : {static_cast<CDataLink*>(&pair.a), static_cast<CDataLink*>(&pair.b)}) {
        const uint32_t* stats = link->statistics();
        // Acknowledgements and received messages are counted once for each message, however often
        // a frame was repeated on the line.
        EXPECT_EQ(stats[kLinkStatAcks], static_cast<uint32_t>(kCount));
        EXPECT_EQ(stats[kLinkStatReceived], static_cast<uint32_t>(kCount));
        // Neither line loses anything, so no recovery may start. A delay of 4 ticks is far below
        // the 300-tick timeout a new link starts with.
        if (std::string(f.name) == "clean" || std::string(f.name) == "delay") {
          for (int s : {kLinkStatRetransmissions, kLinkStatNacks, kLinkStatBadChecks, kLinkStatOutOfSequence,
                        kLinkStatDuplicates}) {
            EXPECT_EQ(stats[s], 0u) << "statistic " << s;
          }
        }
      }
      if (std::string(f.name) == "damage") {
        // Damage on the way from a to b is counted at b as a bad check and at a as a NACK, hence
        // the two different ends.
        EXPECT_GT(pair.b.statistics()[kLinkStatBadChecks], 0u);
        EXPECT_GT(pair.a.statistics()[kLinkStatNacks], 0u);
      }
      if (std::string(f.name) == "loss") {
        EXPECT_GT(pair.a.statistics()[kLinkStatRetransmissions], 0u);
      }
    }
  }
}

// Sends the values from a to b, each as soon as a transmit slot is free, and runs both
// ends until b has them all and a has every acknowledgement.
void SendAndSettle(SerialPair& pair, ManualClock& clock, const std::vector<uint16_t>& values,
                   std::vector<uint16_t>* got, uint32_t maxTicks = 20000) {
  // `got` may hold values from an earlier call, so the goal is counted from its present size.
  const size_t target = got->size() + values.size();
  size_t next = 0;
  for (uint32_t t = 0; t < maxTicks; ++t) {
    uint32_t flags = 0;
    ASSERT_THAT(pair.a.GetStatus(&flags, nullptr), IsOk());
    if (next < values.size() && (flags & kLinkStatusTxFree)) {
      ASSERT_THAT(pair.SendCounter(pair.a, values[next++]), IsOk());
    }
    ASSERT_THAT(pair.Step(nullptr, got), IsOk());
    // The test for free slots also makes sure that no frame is outstanding on return, so a fault
    // armed next hits the next new frame.
    if (next == values.size() && got->size() >= target && pair.a.AllTxFree()) return;
    clock.Advance(16);
  }
  FAIL() << "not settled";
}

TEST(DataLinkDelivery, StatisticsFollowEachKindOfFault) {
  ScopedManualClock clock;
  struct Expect {
    uint32_t retransmissions, nacks, badChecks, outOfSequence;
  };
  // The last of three frames is hit; the first two pass.
  enum Fault { kLoseData, kDamageData, kLoseAck };
  const struct {
    Fault fault;
    Expect expect;
  } cases[] = {
      {kLoseData, {1, 0, 0, 0}},   // resent after the timeout
      {kDamageData, {0, 1, 1, 0}}, // NACKed and resent at once
      {kLoseAck, {1, 0, 0, 1}},    // resent; the receiver sees it behind its window and acknowledges again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    SerialPair pair;
    std::vector<uint16_t> got;
    SendAndSettle(pair, clock.clock(), {1, 2}, &got);
    // Both earlier frames are settled, so the next write of a is frame 3 and the next write of b
    // is its acknowledgement. Armed before the first call, the fault would hit frame 1.
    if (c.fault == kLoseData) pair.devA->LoseNextWrites(1);
    if (c.fault == kDamageData) pair.devA->CorruptNextWrite(10);
    if (c.fault == kLoseAck) pair.devB->LoseNextWrites(1);
    SendAndSettle(pair, clock.clock(), {3}, &got);
    EXPECT_EQ(got, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(pair.a.statistics()[kLinkStatAcks], 3u);
    EXPECT_EQ(pair.a.statistics()[kLinkStatRetransmissions], c.expect.retransmissions);
    EXPECT_EQ(pair.a.statistics()[kLinkStatNacks], c.expect.nacks);
    EXPECT_EQ(pair.b.statistics()[kLinkStatBadChecks], c.expect.badChecks);
    EXPECT_EQ(pair.b.statistics()[kLinkStatOutOfSequence], c.expect.outOfSequence);
    // The repeat after a lost acknowledgement is not counted here: it lies behind the window and
    // goes to the out-of-sequence count, not to received or duplicates.
    EXPECT_EQ(pair.b.statistics()[kLinkStatReceived], 3u);
    EXPECT_EQ(pair.b.statistics()[kLinkStatDuplicates], 0u);
  }
}

// Injects frames straight into b's input (plain protocol 2, window 4) and runs b's idle step.
class DataLinkReceive : public ::testing::Test {
 protected:
  // Scrambling is off so that frames made by hand carry readable data. Window 4 fixes the sequence
  // modulus at 252, on which the numbers in the tests depend.
  DataLinkReceive() : pair_("QVPWINSZ 4 QVPENCRYPT 0") {}

  // Only b is stepped. Its answers therefore stay unread at a's device until a test drains them.
  // An empty frame simply gives b some idle steps.
  void Feed(const std::vector<uint8_t>& frame, int steps = 40) {
    pair_.devA->InjectToPeer(frame);
    for (int i = 0; i < steps; ++i) {
      ASSERT_THAT(pair_.b.Idle(), IsOk());
      clock_.AdvanceTicks(1);
    }
  }
  // Returns 0 when nothing is waiting, and last_ then keeps its earlier value; check the code
  // before using it.
  int32_t Deliver() {
    uint8_t record[kQVPRecordSize];
    int32_t code = 0;
    int32_t flag = 0;
    EXPECT_THAT(pair_.b.GetEvent(&code, record, &flag), IsOk());
    if (code) last_ = CounterOf(record);
    return code;
  }

  ScopedManualClock clock_;
  SerialPair pair_;
  uint16_t last_ = 0;
};

TEST_F(DataLinkReceive, GoodFrameTwoWindowsBehindIsDiscardedAndAcknowledgedAgain) {
  // b expects sequence 0. With the modulus 252, number 244 is 8 behind, which is two windows of 4.
  // The sender may have missed the first acknowledgement, so it is repeated or the frame would
  // come again.
  Feed(MakeFrame(true, 244, 24, CounterWire(9)));
  EXPECT_EQ(pair_.b.statistics()[kLinkStatOutOfSequence], 1u);
  EXPECT_EQ(pair_.b.statistics()[kLinkStatReceived], 0u);
  EXPECT_EQ(Deliver(), 0);
  EXPECT_THAT(Drain(*pair_.devA), ElementsAreArray(MakeFrame(true, 244, kQVPCmdAck)));
}

TEST_F(DataLinkReceive, DuplicateOfAWaitingFrameIsDroppedWithoutAnAcknowledgement) {
  const auto frame = MakeFrame(true, 0, 24, CounterWire(7));
  Feed(frame);
  Feed(frame);
  EXPECT_EQ(pair_.b.statistics()[kLinkStatDuplicates], 1u);
  EXPECT_EQ(pair_.b.statistics()[kLinkStatReceived], 1u);
  // The acknowledgement goes out after the message has been read, not when its frame arrives.
  // Nothing has been read yet, so the line stays empty after both copies.
  EXPECT_TRUE(Drain(*pair_.devA).empty());
  EXPECT_EQ(Deliver(), 24);
  EXPECT_EQ(last_, 7);
  // Two idle steps after the read let the one acknowledgement out.
  Feed({}, 2);
  EXPECT_THAT(Drain(*pair_.devA), ElementsAreArray(MakeFrame(true, 0, kQVPCmdAck)));
}

TEST_F(DataLinkReceive, DamagedFrameIsNackedAndItsSlotTakesTheResentFrame) {
  auto damaged = MakeFrame(true, 0, 24, CounterWire(5));
  // Byte 9 is the second data byte, after the 8 header bytes. The header stays intact, so b still
  // knows which sequence number to name in its NACK.
  damaged[9] ^= 0x40;
  Feed(damaged);
  EXPECT_EQ(pair_.b.statistics()[kLinkStatBadChecks], 1u);
  EXPECT_EQ(Deliver(), 0);
  EXPECT_THAT(Drain(*pair_.devA), ElementsAreArray(MakeFrame(true, 0, kQVPCmdNack)));
  // The same sequence number must be accepted again: the damaged frame may not leave its slot
  // taken or move the window on.
  Feed(MakeFrame(true, 0, 24, CounterWire(5)));
  EXPECT_EQ(Deliver(), 24);
  EXPECT_EQ(last_, 5);
}

TEST_F(DataLinkReceive, StaleOrDamagedControlFramesChangeNothing) {
  ConsoleCapture console;
  // The trace has to be on, because a damaged control frame moves none of the counters and shows
  // on the console alone.
  std::string text = "DLERRS 1";
  pair_.b.ReadTraceKeys(text.c_str());
  // b has sent nothing, so an ACK or NACK for number 3 matches no frame of its own. It must not
  // free a slot or cause a resend.
  Feed(MakeFrame(true, 3, kQVPCmdAck));
  Feed(MakeFrame(true, 3, kQVPCmdNack));
  auto bad = MakeFrame(true, 0, kQVPCmdAck);
  bad[4] ^= 1;
  Feed(bad);
  for (int s = 0; s < 7; ++s) EXPECT_EQ(pair_.b.statistics()[s], 0u);
  EXPECT_TRUE(pair_.b.AllTxFree());
  EXPECT_TRUE(Drain(*pair_.devA).empty());
  EXPECT_TRUE(console.Contains("Bad ACK/NACK CRC\n"));
}

TEST_F(DataLinkReceive, SyncRestartsBothRingsAtAnyTime) {
  // Fills part of the transmit ring; the received frame below then does the same for the other
  // ring, so one SYNC has both to clear.
  for (uint16_t n : {1, 2, 3}) ASSERT_THAT(pair_.SendCounter(pair_.b, n), IsOk());
  EXPECT_FALSE(pair_.b.AllTxFree());
  Feed(MakeFrame(true, 0, 24, CounterWire(1)), 2);
  Feed(MakeFrame(true, 0, kQVPCmdSync));
  EXPECT_TRUE(pair_.b.AllTxFree());
  EXPECT_EQ(Deliver(), 0);  // the received frame went with the reset
  (void)Drain(*pair_.devA);
  // The drain before this removes the three old frames, so the line now starts with the new one.
  // It has to carry sequence 0, as the peer also begins again there.
  ASSERT_THAT(pair_.SendCounter(pair_.b, 4), IsOk());
  const auto line = Drain(*pair_.devA);
  ASSERT_GE(line.size(), 8u);
  EXPECT_EQ(line[kQVPOffSeq], 0);
}

TEST(DataLinkTimeouts, RetransmissionsRaiseAndAcknowledgementsLowerTheTimeout) {
  ScopedManualClock clock;
  SerialPair pair;
  ASSERT_EQ(pair.a.txTimeout(), 300u);
  ASSERT_EQ(pair.a.maxData(), 128u);
  std::vector<uint16_t> got;
  // The first two writes are the first sending of both frames, so each is resent once. Together
  // the two resends raise the timeout from 300 to 306.
  pair.devA->LoseNextWrites(2);
  SendAndSettle(pair, clock.clock(), {1, 2}, &got);
  EXPECT_EQ(pair.a.statistics()[kLinkStatRetransmissions], 2u);
  EXPECT_EQ(pair.a.txTimeout(), 306u);
  EXPECT_EQ(pair.a.maxData(), 80u);  // one packet level down
  // 38 and the 2 frames delivered above make the 40 acknowledgements that undo both the longer
  // timeout and the smaller packet size.
  std::vector<uint16_t> more(38, 9);
  SendAndSettle(pair, clock.clock(), more, &got);
  EXPECT_EQ(pair.a.txTimeout(), 300u);  // 40 acknowledgements in a row
  EXPECT_EQ(pair.a.maxData(), 128u);
  // A second full run of 40 would lower the timeout again if 300 were not its floor.
  std::vector<uint16_t> again(40, 9);
  SendAndSettle(pair, clock.clock(), again, &got);
  EXPECT_EQ(pair.a.txTimeout(), 300u);  // never below the minimum
}

TEST(DataLinkTimeouts, FrameUndeliveredFor9000TicksKillsTheLink) {
  ScopedManualClock clock;
  SerialPair pair;
  // 1000 per thousand: nothing from a arrives, so no acknowledgement can ever free the frame.
  pair.devA->SetFaults({.lossPerMille = 1000});
  ASSERT_THAT(pair.SendCounter(pair.a, 1), IsOk());
  uint32_t ticks = 0;
  KLErr err = kNoErr;
  while (err.ok() && ticks < 20000) {
    err = pair.a.Idle();
    clock.AdvanceTicks(1);
    ++ticks;
  }
  EXPECT_THAT(err, HasCode(kSrvErrLinkFailed));
  EXPECT_GT(ticks, kQVPDeliverLimit);
  // The limit may be noticed somewhat later than it passes, hence an allowance of two of the
  // longest timeouts.
  EXPECT_LT(ticks, kQVPDeliverLimit + 2 * kQVPMaxTxTimeout);
  uint32_t flags = 0;
  EXPECT_THAT(pair.a.GetStatus(&flags, nullptr), IsOk());
  // The mask compares both bits at once: failed must be set and open must be clear. The status
  // query itself still succeeds on a dead link.
  EXPECT_EQ(flags & (kLinkStatusFailed | kLinkStatusOpen), kLinkStatusFailed);
  EXPECT_THAT(pair.SendCounter(pair.a, 2), HasCode(kSrvErrLinkFailed));
}

// The wait callback is a plain function and receives just one number, so the clock has to reach it
// through a global. It must be set before a Send that may wait.
ManualClock* gWaitClock = nullptr;
KLErr AdvanceWhileWaiting(uintptr_t ticks) {
  gWaitClock->Advance(16 * ticks);
  return kNoErr;
}

TEST(DataLinkTimeouts, SendWithoutAFreeSlotWaitsThenGivesUp) {
  ScopedManualClock clock;
  gWaitClock = &clock.clock();
  SerialPair pair("QVPWINSZ 2");
  pair.devA->SetFaults({.lossPerMille = 1000});
  // Window 2 gives two slots. Both are taken here and stay taken, because the line loses the
  // frames.
  for (uint16_t n : {1, 2}) ASSERT_THAT(pair.SendCounter(pair.a, n), IsOk());
  std::vector<uint8_t> record = CounterRecord(3);
  // With the last argument 1, Send reports the full window at once and the link lives on. With 0
  // it waits, calling back with 50; each call moves the clock by 16 * 50 = 800, until the delivery
  // limit kills the link.
  EXPECT_THAT(pair.a.Send(kCounterCode, -1, record.data(), nullptr, 0, 0, 1), HasCode(kSrvErrNoTransmitBuffers));
  EXPECT_THAT(pair.a.Send(kCounterCode, -1, record.data(), AdvanceWhileWaiting, 50, 0, 0), HasCode(kSrvErrLinkFailed));
  EXPECT_TRUE(pair.a.dead());
}

TEST(DataLinkTimeouts, ImmediateSendWritesOnceAndKeepsNoSlot) {
  ScopedManualClock clock;
  SerialPair pair("QVPENCRYPT 0");
  std::vector<uint8_t> record = CounterRecord(0x42);
  ASSERT_THAT(pair.a.Send(kCounterCode, -1, record.data(), nullptr, 0, 0, 1), IsOk());
  EXPECT_TRUE(pair.a.AllTxFree());
  EXPECT_THAT(Drain(*pair.devB), ElementsAreArray(MakeFrame(true, 0, 24, CounterWire(0x42))));
  // 1000 ticks are more than three times the starting timeout of 300, enough for a kept frame to
  // be resent.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_THAT(pair.a.Idle(), IsOk());
    clock.AdvanceTicks(1);
  }
  EXPECT_TRUE(Drain(*pair.devB).empty());  // never resent
}

TEST(DataLinkExchange, PeerParametersAreNormalised) {
  ScopedManualClock clock;
  struct Case {
    uint16_t window, packet;
    uint16_t expectWindow, expectPacket;
    uint8_t flags = kQVPParamFlagProtocol2;
  };
  // Protocol 1 (flags 0) bounds the packet by its one-byte length.
  const Case cases[] = {
      {0, 0, 4, 232}, {3, 600, 4, 520}, {32, 512, 4, 512}, {16, 100, 8, 100}, {2, 520, 2, 520},
      {4, 512, 4, 255, 0}, {4, 0, 4, 232, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window << " " << c.packet << " flags " << int{c.flags});
    CDLSerial link;
    const LinkParamBlock params{"QVPWINSZ 8", nullptr, nullptr, nullptr, nullptr};
    ASSERT_THAT(link.Open(nullptr, &params, 0), IsOk());
    uint8_t reply[kQVPRecordSize] = {};
    reply[kQVPParamFlags] = c.flags;
    QVPPutHost16(reply, kQVPParamWindow, c.window);
    QVPPutHost16(reply, kQVPParamPacket, c.packet);
    // The first call rewrites the record in place, which the next lines read back. The second
    // call, with 1, gets the corrected values and is the one checked for its effect on the link.
    link.ApplyPeerParams(reply, 0, 0, 0);
    EXPECT_EQ(QVPGetHost16(reply, kQVPParamWindow), c.expectWindow);
    EXPECT_EQ(QVPGetHost16(reply, kQVPParamPacket), c.expectPacket);
    EXPECT_EQ(QVPGetHost32(reply, kQVPParamReplySeed), link.savedSeed());
    link.ApplyPeerParams(reply, 1, 0, 0);
    EXPECT_EQ(link.window(), c.expectWindow);
    EXPECT_EQ(link.packetSize(), c.expectPacket);
  }
  // A smaller own window bounds a missing one.
  CDLSerial small;
  const LinkParamBlock params{"QVPWINSZ 2", nullptr, nullptr, nullptr, nullptr};
  ASSERT_THAT(small.Open(nullptr, &params, 0), IsOk());
  uint8_t reply[kQVPRecordSize] = {};
  // A window of 0 counts as 4, and the smaller of that and the link's own 2 wins.
  small.ApplyPeerParams(reply, 1, 0, 0);
  EXPECT_EQ(small.window(), 2u);
}

TEST(DataLinkExchange, ScrambledAndPlainEndsAgreeOnlyThroughTheExchange) {
  ScopedManualClock clock;
  // Before the exchange an end that scrambles and one that does not garble each other.
  {
    SerialPair pair("QVPENCRYPT 0");
    const LinkParamBlock params{"QVPENCRYPT 1", nullptr, nullptr, nullptr, nullptr};
    // Opening a again changes its settings but keeps its device, so the pair now differs in this
    // key alone.
    ASSERT_THAT(pair.a.Open(nullptr, &params, 0), IsOk());
    ASSERT_THAT(pair.SendCounter(pair.a, 0x1234), IsOk());
    uint8_t record[kQVPRecordSize];
    int32_t code = 0;
    int32_t flag = 0;
    for (int i = 0; i < 40 && code == 0; ++i) {
      ASSERT_THAT(pair.b.GetEvent(&code, record, &flag), IsOk());
      clock.AdvanceTicks(1);
    }
    // The frame is still delivered, because its check covers the scrambled bytes. The check cannot
    // reveal the mismatch; only the content is wrong.
    ASSERT_EQ(code, kCounterCode);
    EXPECT_NE(CounterOf(record), 0x1234);
  }
  // The calling end's QVPENCRYPT decides; window and seeds are agreed; traffic flows.
  for (int scramble = 0; scramble <= 1; ++scramble) {
    SCOPED_TRACE(scramble);
    SerialPair pair("QVPWINSZ 4");
    const LinkParamBlock calling{scramble ? "QVPENCRYPT 1 QVPWINSZ 8" : "QVPENCRYPT 0 QVPWINSZ 8", nullptr, nullptr,
                                 nullptr, nullptr};
    ASSERT_THAT(pair.a.Open(nullptr, &calling, 0), IsOk());
    ASSERT_TRUE(pair.Exchange(clock.clock()));
    // a opened with 8 and b with 4, so both must settle on the smaller one.
    EXPECT_EQ(pair.a.window(), 4u);
    EXPECT_EQ(pair.b.window(), 4u);
    EXPECT_EQ(pair.a.scramblingOn(), static_cast<uint32_t>(scramble));
    EXPECT_EQ(pair.b.scramblingOn(), static_cast<uint32_t>(scramble));
    EXPECT_EQ(pair.a.peerVersion(), 5802u);
    // Each end's sending key has to equal the key the other end uses for receiving, in both
    // directions, or the first scrambled message would be garbled.
    EXPECT_EQ(pair.a.ownKeyState(), pair.b.peerKeyState());
    EXPECT_EQ(pair.b.ownKeyState(), pair.a.peerKeyState());
    std::vector<uint16_t> atA;
    std::vector<uint16_t> atB;
    RunTraffic(pair, clock.clock(), 50, &atA, &atB);
    EXPECT_EQ(atB, Counters(50, 0));
    EXPECT_EQ(atA, Counters(50, 0x8000));
  }
}

TEST(DataLinkExchange, RefusalInTheReplyIsTheCallersError) {
  ScopedManualClock clock;
  SerialPair pair;
  CConnector caller;
  ASSERT_THAT(caller.Attach(&pair.a), IsOk());
  ASSERT_THAT(caller.SendParams(), IsOk());
  uint8_t reply[kQVPRecordSize] = {};
  // A result other than 0 in the reply is a refusal. CheckEvent hands this very number to the
  // caller as its error.
  QVPPutHost16(reply, kQVPParamResult, 1001);
  pair.b.SetEventMark(0);
  ASSERT_THAT(pair.b.Send(kQVPParamCode, kQVPParamReplySize, reply, nullptr, 0, 1, 0), IsOk());
  KLErr err = kNoErr;
  for (int i = 0; i < 200 && err.ok(); ++i) {
    int32_t answer = 0;
    uint8_t record[kQVPRecordSize];
    int32_t code = 0;
    int32_t flag = 0;
    // Reading at b also keeps that link running. The request it may deliver is ignored, because
    // the reply was sent by hand.
    ASSERT_THAT(pair.b.GetEvent(&code, record, &flag), IsOk());
    err = caller.CheckEvent(&answer, 0);
    clock.AdvanceTicks(1);
  }
  EXPECT_THAT(err, HasCode(1001));
}

TEST(DataLinkStatus, RecordShowsTheLinkAndItsStatistics) {
  ScopedManualClock clock;
  SerialPair pair;
  std::vector<uint16_t> got;
  SendAndSettle(pair, clock.clock(), {1, 2, 3}, &got);
  pair.a.SetLineSpeed(4, 2, 0, 0);
  LinkStatusRecord record;
  // The fill pattern exposes fields that the query leaves unwritten, since 0xCC would not match
  // the values expected below.
  std::memset(&record, 0xCC, sizeof(record));
  uint32_t flags = 0;
  ASSERT_THAT(pair.a.GetStatus(&flags, &record), IsOk());
  EXPECT_EQ(flags & (kLinkStatusOpen | kLinkStatusTxFree | kLinkStatusCarrier),
            kLinkStatusOpen | kLinkStatusTxFree | kLinkStatusCarrier);
  EXPECT_EQ(record.first, 0u);
  EXPECT_EQ(record.progress, 18);
  EXPECT_EQ(record.speed, 4);
  EXPECT_EQ(record.freeTxBuffers, 8);
  EXPECT_EQ(record.nominalRate, 960u);
  // Integer arithmetic: 960 * 94 / 100 is 902, with the fraction dropped.
  EXPECT_EQ(record.effectiveRate, 960u * 94 / 100);
  EXPECT_EQ(record.progressText[0], 0);
  EXPECT_EQ(record.statistics[kLinkStatAcks], 3u);
  EXPECT_EQ(record.statisticsValid, 1u);
  EXPECT_STREQ(record.infoText1, "mem0:510");
  EXPECT_STREQ(record.infoText3, "mem1:511");
  // Speed 11 yields the all-ones value in place of a rate, so code that computes with the nominal
  // rate must expect it.
  pair.a.SetLineSpeed(11, 2, 0, 0);
  ASSERT_THAT(pair.a.GetStatus(&flags, &record), IsOk());
  EXPECT_EQ(record.nominalRate, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vell::testing
