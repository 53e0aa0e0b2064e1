// Two links made by MakeLink driven against each other: connect (the answering side
// answers the link parameters as a server does), carry messages both ways in order, close.
// Every transport's pair test runs the same traffic through these.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/tests/datalink_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {

// The port a listening TCP link took.
inline uint16_t ListeningPort(LCB* lcb) {
  auto* connector = static_cast<CScriptConnector*>(lcb->connector.get());
  char text[32] = {};
  EXPECT_THAT(connector->device()->GetAddressText(1, text, sizeof(text)), IsOk());
  const char* colon = std::strrchr(text, ':');
  return colon ? static_cast<uint16_t>(std::atoi(colon + 1)) : 0;
}

// Polls `step` until it answers true; false after 30 seconds of wall time.
template <typename F>
bool UntilPair(F step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (step()) return true;
  }
  return false;
}

// The server's side of a datagram link's exchange, as a server does it: takes the request
// off the answering link, gives the caller `session` and answers with an unsequenced reply
// (result `refusal`). False while no request has come.
inline bool ServeDatagramExchange(LCB* answerer, uint16_t session, uint16_t refusal = 0) {
  CDataLink& link = *answerer->dataLink;
  uint8_t* frame = nullptr;
  EXPECT_THAT(link.GetFrame(&frame), IsOk());
  if (!frame) return false;
  if (frame[kQVPOffCommand] != kQVPParamCode) {
    link.ReleaseFrame(frame);
    return false;
  }
  uint8_t request[kQVPRecordSize] = {};
  std::memcpy(request, frame + kQVPHeaderSize1, frame[kQVPOffLength]);
  SwapRequestFields(request, static_cast<QVPEventCode>(kQVPParamCode), kQVPReading);
  NetAddressRecord address;
  link.GetFrameAddress(frame, &address);
  link.ReleaseFrame(frame);
  EXPECT_THAT(AnswerParamRequest(answerer, request, address, session, refusal), IsOk());
  return true;
}

// The payload of message n: the counter, and on every tenth message a full-size event.
struct PairTraffic {
  int sent = 0;
  int received = 0;
};

inline KLErr SendPairMessage(LCB* lcb, PairTraffic& t) {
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

inline void CheckPairMessage(LCB* lcb, int32_t code, const uint8_t* record, PairTraffic& t) {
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

// Drives both links until the caller is open and the answerer has answered its link
// parameters. `each` runs once per pass (a clock to move, a relay to pump). The answering
// link may be null when the far end is not a link of this process.
inline void ConnectPair(LCB* caller, LCB* answerer, const std::function<void()>& each = {}) {
  bool answered = answerer == nullptr;
  ASSERT_TRUE(UntilPair([&] {
    if (each) each();
    uint32_t callerFlags = 0;
    EXPECT_THAT(LinkIdle(caller), IsOk());
    EXPECT_THAT(LinkGetStatus(caller, &callerFlags, nullptr), IsOk());
    if (answerer) {
      uint32_t answererFlags = 0;
      EXPECT_THAT(LinkIdle(answerer), IsOk());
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
    }
    return answered && (callerFlags & kLinkStatusOpen) && caller->state == kLCBOpen;
  }));
}

// `count` messages each way between two open links, checked in order.
inline void ExchangePairTraffic(LCB* caller, LCB* answerer, int count, const std::function<void()>& each = {}) {
  LCB* ends[2] = {caller, answerer};
  for (LCB* lcb : ends) LinkSetFlag128(lcb, 1);
  PairTraffic traffic[2];  // [i]: what ends[i] sends and what the other end received of it
  ASSERT_TRUE(UntilPair([&] {
    if (each) each();
    for (int side = 0; side < 2; ++side) {
      LCB* self = ends[side];
      EXPECT_THAT(LinkIdle(self), IsOk());
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(self, &flags, nullptr), IsOk());
      if (traffic[side].sent < count && (flags & kLinkStatusTxFree)) {
        EXPECT_THAT(SendPairMessage(self, traffic[side]), IsOk());
      }
      int32_t code = 0;
      int32_t eventFlag = 0;
      uint8_t record[kQVPRecordSize];
      EXPECT_THAT(LinkGetEvent(self, &code, record, &eventFlag), IsOk());
      if (code) CheckPairMessage(self, code, record, traffic[1 - side]);
    }
    return traffic[0].received == count && traffic[1].received == count && caller->dataLink->AllTxFree() &&
           answerer->dataLink->AllTxFree();
  }));
}

// Orderly close of both links (drain, hang up), then frees them.
inline void ClosePair(LCB* caller, LCB* answerer, const std::function<void()>& each = {}) {
  LCB* ends[2] = {caller, answerer};
  for (LCB* lcb : ends) ASSERT_THAT(LinkStartClose(lcb), IsOk());
  ASSERT_TRUE(UntilPair([&] {
    if (each) each();
    bool done = true;
    for (LCB* lcb : ends) {
      (void)LinkIdle(lcb);
      done = done && lcb->state == kLCBClosed;
    }
    return done;
  }));
  for (LCB* lcb : ends) EXPECT_THAT(LinkClose(lcb), IsOk());
}

}  // namespace vell::testing
