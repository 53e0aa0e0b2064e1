// The UDP datagram link: a client link against an answering link whose session is set up
// here as a server does it, through a relay on 127.0.0.1 that can lose datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_udp.h"
#include "protocol/tests/linkpair_fixture.h"
#include "protocol/tests/udp_sockets.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

constexpr uint16_t kSession = 0x2A17;

// Valid only for links made with kConnUDP, whose data link is a CSessUDP.
CSessUDP& Udp(LCB* lcb) { return *static_cast<CSessUDP*>(lcb->dataLink.get()); }

// Answers true once the request has been served, so callers repeat it until then. A nonzero
// refusal goes into the reply as the error code.
bool ServeExchange(LCB* answerer, uint16_t refusal = 0) {
  return ServeDatagramExchange(answerer, kSession, refusal);
}

// A caller and an answerer joined by the relay under a hand-driven clock. The answerer is made
// first because the relay needs its bound port, and the caller last because it is pointed at the
// relay's. The destructor body closes both links while the relay and the clock still exist, since
// members are destroyed after it.
struct UdpPair {
  UdpPair() {
    EXPECT_THAT(MakeLink(&answerer, kConnUDP, "TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    relay = std::make_unique<UdpRelay>(Udp(answerer).localPort());
    const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(relay->port());
    EXPECT_THAT(MakeLink(&caller, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  }
  ~UdpPair() {
    if (caller) (void)LinkClose(caller);
    if (answerer) (void)LinkClose(answerer);
  }
  // Without this call no datagram crosses between the two links and the clock stands still, so
  // every wait on the pair has to run it.
  void Step() {
    relay->Pump();
    clock.AdvanceTicks(4);
  }
  // Runs the caller until it is open; the server side answers the first request it sees.
  KLErr Connect(uint16_t refusal = 0) {
    bool served = false;
    KLErr result = KLErr(0);
    EXPECT_TRUE(UntilPair([&] {
      Step();
      result = LinkIdle(caller);
      // An error ends the wait as a success, so a refused attempt comes back as the result instead
      // of running into the time limit.
      if (!result.ok()) return true;
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
      // Once served, the answerer's exchange is not run again, even if the caller needs more
      // passes to open.
      if (!served) served = ServeExchange(answerer, refusal);
      return (flags & kLinkStatusOpen) && caller->state == kLCBOpen;
    }));
    if (result.ok()) {
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(answerer, &flags, nullptr), IsOk());
    }
    return result;
  }
  ScopedManualClock clock;
  LCB* caller = nullptr;
  LCB* answerer = nullptr;
  std::unique_ptr<UdpRelay> relay;
};

TEST(LinkPairOverUdp, CarriesMessagesBothWaysAndFollowsTheReplyToItsPort) {
  UdpPair pair;
  ASSERT_THAT(pair.Connect(), IsOk());
  CSessUDP& client = Udp(pair.caller);
  // The client learns the session number from the reply alone, so finding its two bytes at both
  // ends shows that the exchange was carried through.
  EXPECT_EQ(std::memcmp(client.syncPair(), &kSession, 2), 0);
  EXPECT_EQ(std::memcmp(Udp(pair.answerer).syncPair(), &kSession, 2), 0);
  EXPECT_EQ(pair.caller->dataLink->peerVersion(), 5802u);
  char peer[32] = {};
  ASSERT_THAT(LinkGetInfoText(pair.caller, 3, peer, sizeof peer), IsOk());
  EXPECT_NE(std::string(peer), "127.0.0.1:" + std::to_string(pair.relay->port()));  // the reply's port
  ExchangePairTraffic(pair.caller, pair.answerer, 300, [&] { pair.Step(); });
  EXPECT_EQ(pair.caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
}

TEST(LinkPairOverUdp, LostDatagramsAreRepairedByRetransmission) {
  UdpPair pair;
  ASSERT_THAT(pair.Connect(), IsOk());
  // Losses start after Connect, so the opening exchange runs undisturbed and only the traffic has
  // to be repaired.
  pair.relay->SetDropEvery(10);
  ExchangePairTraffic(pair.caller, pair.answerer, 300, [&] { pair.Step(); });
  EXPECT_GT(pair.relay->dropped(), 0);
  // The two counts are added because the relay's counter spans both directions, and either end may
  // be the one that has to resend.
  EXPECT_GT(pair.caller->dataLink->statistics()[kLinkStatRetransmissions] +
                pair.answerer->dataLink->statistics()[kLinkStatRetransmissions],
            0u);
}

TEST(LinkPairOverUdp, ARefusalInTheReplyEndsTheAttempt) {
  UdpPair pair;
  // 1045 travels through ServeExchange into the reply, makes the caller's LinkIdle fail, and is
  // handed back by Connect.
  EXPECT_THAT(pair.Connect(1045), HasCode(1045));
}

// A reply that checks, sent from another address than the server's: the client neither
// takes it nor moves its peer.
TEST(UdpLink, AForgedReplyFromAnotherAddressIsIgnored) {
  ScopedManualClock clock;
  uint16_t serverPort = 0;
  // A bare socket plays the server here, so the test decides which replies are sent and from which
  // address.
  const int server = UdpBind("127.0.0.1", &serverPort);
  const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(serverPort);
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  uint8_t request[600];
  uint16_t clientPort = 0;
  // The request has to arrive first: its sender port is the only way this test learns where to
  // send the replies.
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(caller), IsOk());  // the request goes out
    return UdpReceive(server, request, sizeof request, &clientPort) > 0;
  }));

  // A good reply frame: 7-byte header, CS check, message 51 accepting.
  uint8_t frame[7 + kQVPParamReplySize] = {};
  frame[kQVPOffCommand] = kQVPParamCode;
  frame[kQVPOffLength] = kQVPParamReplySize;
  frame[7 + kQVPParamWindow + 1] = 4;
  frame[7 + kQVPParamPacket] = 2;
  // The check is computed last, over the finished frame with its own field still zero. A byte
  // changed afterwards would spoil it.
  QVPFramePut16(frame + kQVPOffCheck, QVPCheckCS(frame, sizeof frame));
  // Another loopback address, so the sender's IP differs while the frame stays the same byte for
  // byte.
  const int forger = UdpBind("127.0.0.2", nullptr);
  ASSERT_GE(forger, 0);
  ASSERT_TRUE(UdpSendTo(forger, frame, sizeof frame, "127.0.0.1", clientPort));
  // Twenty passes give the client ample turns to read the datagram before the link is checked to
  // be still closed.
  for (int i = 0; i < 20; ++i) EXPECT_THAT(LinkIdle(caller), IsOk());
  uint32_t flags = 0;
  EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
  EXPECT_EQ(flags & kLinkStatusOpen, 0u);
  char peer[32] = {};
  ASSERT_THAT(LinkGetInfoText(caller, 3, peer, sizeof peer), IsOk());
  EXPECT_EQ(std::string(peer), "127.0.0.1:" + std::to_string(serverPort));

  // The same frame from the server's own address is the reply.
  ASSERT_TRUE(UdpSendTo(server, frame, sizeof frame, "127.0.0.1", clientPort));
  // These are the same bytes as before, so the link opening now shows that the sender's address,
  // not the frame, decided the first outcome.
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(caller), IsOk());
    EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
    return (flags & kLinkStatusOpen) != 0;
  }));
  UdpClose(forger);
  UdpClose(server);
  (void)LinkClose(caller);
}

TEST(LinkPairOverUdp, ForeignShortAndOversizedDatagramsAreDropped) {
  UdpPair pair;
  ASSERT_THAT(pair.Connect(), IsOk());
  CSessUDP& client = Udp(pair.caller);
  // The stranger shares the server's IP address but not its port, and sends straight to the
  // client, past the relay.
  const int stranger = UdpBind("127.0.0.1", nullptr);
  std::vector<uint8_t> big(900, 0xED);
  std::vector<uint8_t> frame(20, 0);
  const std::vector<uint8_t>* sends[] = {&frame, &big};
  for (const auto* bytes : sends)
    ASSERT_TRUE(UdpSendTo(stranger, bytes->data(), bytes->size(), "127.0.0.1", client.localPort()));
  // Read before the client is idled again, so neither datagram has been counted yet and the wait
  // below can look for exactly two more.
  const uint32_t before = client.dropped();
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(pair.caller), IsOk());
    return client.dropped() == before + 2;
  }));
  UdpClose(stranger);
  // Ordinary traffic must still pass afterwards, so the dropped datagrams may not have disturbed
  // the session.
  ExchangePairTraffic(pair.caller, pair.answerer, 20, [&] { pair.Step(); });
}

TEST(UdpLink, WithEveryBufferHeldNoFrameIsTaken) {
  ConsoleCapture console;
  LCB* link = nullptr;
  ASSERT_THAT(MakeLink(&link, kConnUDP, "TCPLOCPORT 0 DLERRS 1", nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              IsOk());
  LinkReadDebugKeys(link, "DLERRS 1");
  CSessUDP& udp = Udp(link);
  const int sender = UdpBind("127.0.0.1", nullptr);
  std::vector<uint8_t> datagram(16, 1);
  // One datagram more than there are buffers: the last has to wait until a buffer is given back.
  for (size_t i = 0; i < kUdpReceiveBuffers + 1; ++i)
    ASSERT_TRUE(UdpSendTo(sender, datagram.data(), datagram.size(), "127.0.0.1", udp.localPort()));
  std::vector<uint8_t*> held;
  // Frames are kept and not released, so each one taken ties up a buffer until none is left.
  ASSERT_TRUE(UntilPair([&] {
    uint8_t* frame = nullptr;
    EXPECT_THAT(udp.GetFrame(&frame), IsOk());
    if (frame) held.push_back(frame);
    return held.size() == kUdpReceiveBuffers;
  }));
  uint8_t* frame = nullptr;
  // Running out of buffers is no error: the call succeeds and hands back a null frame.
  EXPECT_THAT(udp.GetFrame(&frame), IsOk());
  EXPECT_EQ(frame, nullptr);
  EXPECT_TRUE(console.Contains("QV/UDP: No buffers!\n"));
  // Every other datagram is already held, so the frame that now appears is the extra one, which
  // the call without buffers left waiting.
  udp.ReleaseFrame(held.back());
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(udp.GetFrame(&frame), IsOk());
    return frame != nullptr;
  }));
  UdpClose(sender);
  (void)LinkClose(link);
}

TEST(UdpLink, SettingsDecideHowTheConnectorStarts) {
  LCB* link = nullptr;
  // Without SERVER a calling link has no peer, so MakeLink itself fails and there is no link to
  // close before the variable is used again.
  EXPECT_THAT(MakeLink(&link, kConnUDP, "TCPREMPORT 810", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              HasCode(kSrvErrNotConfigured));
  ASSERT_THAT(MakeLink(&link, kConnUDP, "SERVER 127.0.0.1 AGENT 1", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  // A single pass opens the link although nobody answers at the other end.
  EXPECT_THAT(LinkIdle(link), IsOk());
  uint32_t flags = 0;
  EXPECT_THAT(LinkGetStatus(link, &flags, nullptr), IsOk());
  EXPECT_EQ(flags & kLinkStatusOpen, kLinkStatusOpen);  // no exchange for an agent

  uint8_t request[kQVPRecordSize] = {};
  ASSERT_THAT(link->dataLink->FillConnectBlock(request), IsOk());
  EXPECT_EQ(std::vector<uint8_t>(request, request + 8), (std::vector<uint8_t>{1, 0, 0, 127, 0, 0, 0, 0}));
  (void)LinkClose(link);
}

}  // namespace
}  // namespace vell::testing
