// Two links over TCP on 127.0.0.1, built by MakeLink as programs build them: a listening
// link answers, a calling link connects, they exchange link parameters and carry a
// thousand messages each way in order, then close. Connection types 8 (stream framing)
// and 9 (serial framing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/tests/datalink_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

// Polls `step` until it answers true; false after 30 seconds of wall time.
template <typename F>
bool Until(F step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (step()) return true;
  }
  return false;
}

uint16_t ListeningPort(LCB* lcb) {
  auto* connector = static_cast<CScriptConnector*>(lcb->connector.get());
  char text[32] = {};
  EXPECT_THAT(connector->device()->GetAddressText(1, text, sizeof(text)), IsOk());
  const char* colon = std::strrchr(text, ':');
  return colon ? static_cast<uint16_t>(std::atoi(colon + 1)) : 0;
}

// The payload of message n: the counter, and on every tenth message a full-size event.
struct Traffic {
  int sent = 0;
  int received = 0;
};

KLErr SendNext(LCB* lcb, Traffic& t) {
  const uint16_t n = static_cast<uint16_t>(t.sent++);
  if (n % 10 == 9) {
    std::vector<uint8_t> event(kQVPRecordSize, 0);
    const uint32_t size = LinkGetMaxData(lcb);
    for (uint32_t i = 2; i < size; ++i) event[i] = static_cast<uint8_t>(i * 7 + n);
    QVPPutHost16(event.data(), 0, n);
    return LinkSendObjectEvent(lcb, 44, event.data(), static_cast<int32_t>(size), 1);
  }
  std::vector<uint8_t> record = CounterRecord(n);
  return LinkSendEvent(lcb, kCounterCode, record.data(), 0);
}

void CheckReceived(LCB* lcb, int32_t code, const uint8_t* record, Traffic& t) {
  const uint16_t n = static_cast<uint16_t>(t.received++);
  if (code == 44) {
    EXPECT_EQ(n % 10, 9);
    EXPECT_EQ(QVPGetHost16(record, 0), n);
    const uint32_t size = LinkGetMaxData(lcb);
    for (uint32_t i = 2; i < size; ++i) ASSERT_EQ(record[i], static_cast<uint8_t>(i * 7 + n)) << n << " " << i;
  } else {
    ASSERT_EQ(code, kCounterCode);
    EXPECT_TRUE(CounterIntact(record));
    EXPECT_EQ(CounterOf(record), n);
  }
}

void RunPair(int32_t type) {
  LCB* answerer = nullptr;
  ASSERT_THAT(MakeLink(&answerer, type, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr, nullptr, nullptr,
                       nullptr, 1),
              IsOk());
  const uint16_t port = ListeningPort(answerer);
  ASSERT_NE(port, 0);
  const std::string calling = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) + " MODEM 0";
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, type, calling.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());

  // Connect; the answering side answers the link parameters as a server does.
  bool answered = false;
  ASSERT_TRUE(Until([&] {
    uint32_t callerFlags = 0;
    uint32_t answererFlags = 0;
    EXPECT_THAT(LinkIdle(caller), IsOk());
    EXPECT_THAT(LinkIdle(answerer), IsOk());
    EXPECT_THAT(LinkGetStatus(caller, &callerFlags, nullptr), IsOk());
    EXPECT_THAT(LinkGetStatus(answerer, &answererFlags, nullptr), IsOk());
    if ((answererFlags & kLinkStatusOpen) && !answered) {
      int32_t code = 0;
      int32_t eventFlag = 0;
      uint8_t record[kQVPRecordSize];
      EXPECT_THAT(LinkGetEvent(answerer, &code, record, &eventFlag), IsOk());
      if (code == kQVPParamCode) {
        EXPECT_THAT(AnswerLinkParams(*answerer->dataLink, record), IsOk());
        answered = true;
      }
    }
    return answered && (callerFlags & kLinkStatusOpen) && caller->state == kLCBOpen;
  }));
  EXPECT_EQ(caller->dataLink->peerVersion(), 5802u);
  EXPECT_EQ(caller->dataLink->scramblingOn(), 1u);
  EXPECT_EQ(answerer->dataLink->window(), caller->dataLink->window());

  constexpr int kCount = 1000;
  LCB* ends[2] = {caller, answerer};
  for (LCB* lcb : ends) LinkSetEventMark(lcb, 1);
  Traffic traffic[2];  // [i]: what ends[i] sends and what the other end received of it
  ASSERT_TRUE(Until([&] {
    for (int side = 0; side < 2; ++side) {
      LCB* self = ends[side];
      EXPECT_THAT(LinkIdle(self), IsOk());
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(self, &flags, nullptr), IsOk());
      if (traffic[side].sent < kCount && (flags & kLinkStatusTxFree)) {
        EXPECT_THAT(SendNext(self, traffic[side]), IsOk());
      }
      int32_t code = 0;
      int32_t eventFlag = 0;
      uint8_t record[kQVPRecordSize];
      EXPECT_THAT(LinkGetEvent(self, &code, record, &eventFlag), IsOk());
      if (code) {
        CheckReceived(self, code, record, traffic[1 - side]);
      }
    }
    return traffic[0].received == kCount && traffic[1].received == kCount && caller->dataLink->AllTxFree() &&
           answerer->dataLink->AllTxFree();
  }));
  const uint32_t* stats = caller->dataLink->statistics();
  EXPECT_EQ(stats[kLinkStatReceived], static_cast<uint32_t>(kCount) + 1);  // and the reply to message 51
  EXPECT_EQ(stats[kLinkStatBadChecks], 0u);

  // Close both: drain, hang up, free.
  for (LCB* lcb : ends) ASSERT_THAT(LinkStartClose(lcb), IsOk());
  ASSERT_TRUE(Until([&] {
    bool done = true;
    for (LCB* lcb : ends) {
      (void)LinkIdle(lcb);
      done = done && lcb->state == kLCBClosed;
    }
    return done;
  }));
  for (LCB* lcb : ends) EXPECT_THAT(LinkClose(lcb), IsOk());
}

TEST(LinkPairOverTcp, StreamFramingCarriesAThousandMessagesEachWay) { RunPair(kConnTCPStream); }
TEST(LinkPairOverTcp, SerialFramingCarriesAThousandMessagesEachWay) { RunPair(kConnTCPSerial); }

}  // namespace
}  // namespace vell::testing
