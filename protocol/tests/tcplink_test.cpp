// Whole links over 127.0.0.1: a type-9 link dialled through the modem pool, logged in by
// its connection script, exchanging link parameters with an answering link and carrying
// messages; a type-8 link through the SOCKS 4 proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/datalink_fixture.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/modem_emulator.h"
#include "testing/socks4_proxy.h"

namespace {

using vell::testing::AnswerLinkParams;
using vell::testing::CounterIntact;
using vell::testing::CounterOf;
using vell::testing::CounterRecord;
using vell::testing::kCounterCode;
using vell::testing::ModemEmulator;
using vell::testing::Socks4Proxy;
using vell::testing::Until;

// The cast holds for links whose connector is a CScriptConnector, as the listening links of both
// tests are. They are made with TCPLOCPORT 0, so the port is known only after MakeLink and has to
// be read back from the device.
uint16_t ListeningPort(LCB* lcb) {
  return vell::testing::LocalPort(*static_cast<CScriptConnector*>(lcb->connector.get())->device());
}

// Drives a calling link and an answering link until both are open; the answering side
// answers the link parameters as a server does. Then moves `count` counter messages each
// way and checks they arrive in order.
void ConnectAndExchange(LCB* caller, LCB* answerer, int count) {
  bool answered = false;
  uint32_t callerFlags = 0, answererFlags = 0;
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(LinkIdle(caller).code(), 0);
    EXPECT_EQ(LinkIdle(answerer).code(), 0);
    EXPECT_EQ(LinkGetStatus(caller, &callerFlags, nullptr).code(), 0);
    EXPECT_EQ(LinkGetStatus(answerer, &answererFlags, nullptr).code(), 0);
    // Events are taken here only until the parameters are answered. After that, whatever arrives
    // stays queued for the counting loop below.
    if ((answererFlags & kLinkStatusOpen) && !answered) {
      int32_t code = 0, eventFlag = 0;
      uint8_t record[kQVPRecordSize];
      EXPECT_EQ(LinkGetEvent(answerer, &code, record, &eventFlag).code(), 0);
      if (code == kQVPParamCode) {
        EXPECT_EQ(AnswerLinkParams(*answerer->dataLink, record).code(), 0);
        answered = true;
      } else {
        EXPECT_EQ(code, 0);
      }
    }
    // callerFlags was read at the top of this pass, before the answer went out, so an opening
    // caused by the answer shows on a later pass.
    return answered && (callerFlags & kLinkStatusOpen);
  }));
  EXPECT_EQ(caller->dataLink->peerVersion(), 5802u);

  // Both arrays are indexed by side. received[side] is also the next counter value expected there:
  // with a count of 50 each side must see 0 to 49 in order, so a lost, repeated or swapped message
  // fails the comparison.
  int sent[2] = {0, 0}, received[2] = {0, 0};
  LCB* ends[2] = {caller, answerer};
  ASSERT_TRUE(Until([&] {
    for (int side = 0; side < 2; ++side) {
      LCB* self = ends[side];
      EXPECT_EQ(LinkIdle(self).code(), 0);
      uint32_t flags = 0;
      EXPECT_EQ(LinkGetStatus(self, &flags, nullptr).code(), 0);
      // Each side sends at most one message per pass, and only while the link reports room, so
      // reading keeps pace with sending.
      if (sent[side] < count && (flags & kLinkStatusTxFree)) {
        auto record = CounterRecord(static_cast<uint16_t>(sent[side]));
        EXPECT_EQ(LinkSendEvent(self, kCounterCode, record.data(), 0).code(), 0);
        ++sent[side];
      }
      int32_t code = 0, eventFlag = 0;
      uint8_t record[kQVPRecordSize];
      EXPECT_EQ(LinkGetEvent(self, &code, record, &eventFlag).code(), 0);
      if (code) {
        EXPECT_EQ(code, kCounterCode);
        EXPECT_TRUE(CounterIntact(record));
        EXPECT_EQ(CounterOf(record), received[side]);
        ++received[side];
      }
    }
    return received[0] == count && received[1] == count;
  })) << received[0] << " " << received[1];
}

// The order of the setup matters: the server must listen before the pool can be given its relay
// port, and the pool needs its dial result, login and relay port before the client starts to dial.
TEST(TcpLink, ModemPoolDialScriptAndParameterExchange) {
  LCB* server = nullptr;
  ASSERT_EQ(MakeLink(&server, kConnTCPSerial, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr, nullptr,
                     nullptr, nullptr, 1)
                .code(),
            0);
  ModemEmulator pool;
  ASSERT_TRUE(pool.Start());
  pool.SetDialResult("5551234", "CONNECT 28800");
  pool.SetLogin({{"\r\nlogin: ", "guest"}, {"Password: ", "s3cret"}});
  pool.SetRelayPort(ListeningPort(server));

  // The client's TCP address is the pool's, not the server's. It reaches the server through the
  // pool's relay once the number is dialled.
  const std::string link = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(pool.port()) + " PHONE 5551234";
  LCB* client = nullptr;
  // The %s of the dial string takes the tone letter and the phone number, so "ATD%s" with T and
  // 5551234 goes out as ATDT5551234. The script's two WAITFOR and SEND pairs answer the two
  // prompts given to SetLogin.
  ASSERT_EQ(MakeLink(&client, kConnTCPSerial, link.c_str(), nullptr,
                     "MDMRESET \"ATZ\\r\" MDMINIT \"AT&F\\r\" MDMDIAL \"ATD%s\\r\" MDMTONE T MDMHUP \"+++ATH0\\r\"",
                     "WAITFOR login:\r\nSEND guest\\r\r\nWAITFOR Password:\r\nSEND s3cret\\r\r\n", nullptr, nullptr,
                     0)
                .code(),
            0);
  ConnectAndExchange(client, server, 50);
  // Checked before LinkClose, so the list holds the reset, init and dial commands and no hang-up
  // string.
  EXPECT_EQ(pool.Commands(), (std::vector<std::string>{"ATZ", "AT&F", "ATDT5551234"}));
  EXPECT_EQ(pool.LoginAnswers(), (std::vector<std::string>{"guest", "s3cret"}));
  EXPECT_EQ(LinkClose(client).code(), 0);
  EXPECT_EQ(LinkClose(server).code(), 0);
}

TEST(TcpLink, StreamLinkThroughTheSocksProxy) {
  LCB* server = nullptr;
  ASSERT_EQ(MakeLink(&server, kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0", nullptr, nullptr, nullptr, nullptr,
                     nullptr, 1)
                .code(),
            0);
  Socks4Proxy proxy;
  ASSERT_TRUE(proxy.Start());
  const uint16_t serverPort = ListeningPort(server);
  const std::string link = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(serverPort);
  const std::string connection = "PROXYADDR 127.0.0.1 PROXYPORT " + std::to_string(proxy.port());
  LCB* client = nullptr;
  ASSERT_EQ(MakeLink(&client, kConnTCPStream, link.c_str(), connection.c_str(), nullptr, nullptr, nullptr, nullptr, 0)
                .code(),
            0);
  ConnectAndExchange(client, server, 200);
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].port, serverPort);

  // An orderly close: the caller drains, hangs up and reports the line closed.
  ASSERT_EQ(LinkStartClose(client).code(), 0);
  // LinkStartClose only begins the close, and LinkIdle carries it on. The server is not idled
  // here, so the client has to finish without its help.
  ASSERT_TRUE(Until([&] {
    EXPECT_EQ(LinkIdle(client).code(), 0);
    uint32_t flags = 0;
    EXPECT_EQ(LinkGetStatus(client, &flags, nullptr).code(), 0);
    return client->state == kLCBClosed && !(flags & kLinkStatusOpen);
  }));
  EXPECT_EQ(LinkClose(client).code(), 0);
  EXPECT_EQ(LinkClose(server).code(), 0);
}

}  // namespace
