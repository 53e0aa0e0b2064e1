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
#include "protocol/qvp_tcp.h"
#include "protocol/tests/datalink_fixture.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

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

  ConnectPair(caller, answerer);
  EXPECT_EQ(caller->dataLink->peerVersion(), 5802u);
  EXPECT_EQ(caller->dataLink->scramblingOn(), 1u);
  EXPECT_EQ(answerer->dataLink->window(), caller->dataLink->window());
  // Small frames go out at once on both ends, not after the peer's delayed ACK.
  for (LCB* lcb : {caller, answerer}) {
    auto* tcp = static_cast<CSerWTCP*>(static_cast<CScriptConnector*>(lcb->connector.get())->device());
    int noDelay = 0;
    int size = sizeof noDelay;
    ASSERT_EQ(WinSock().getsockopt(tcp->socket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size),
              0);
    EXPECT_NE(noDelay, 0);
  }

  constexpr int kCount = 1000;
  ExchangePairTraffic(caller, answerer, kCount);
  const uint32_t* stats = caller->dataLink->statistics();
  EXPECT_EQ(stats[kLinkStatReceived], static_cast<uint32_t>(kCount) + 1);  // and the reply to message 51
  EXPECT_EQ(stats[kLinkStatBadChecks], 0u);

  ClosePair(caller, answerer);
}

TEST(LinkPairOverTcp, StreamFramingCarriesAThousandMessagesEachWay) { RunPair(kConnTCPStream); }
TEST(LinkPairOverTcp, SerialFramingCarriesAThousandMessagesEachWay) { RunPair(kConnTCPSerial); }

}  // namespace
}  // namespace vell::testing
