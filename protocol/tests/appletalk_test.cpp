// The AppleTalk datagram link over the loopback emulation: a client finds an answering link
// by its NBP name and carries traffic to it; lookups, registrations, forged replies and
// bad datagrams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

// Runs AppleTalk links against each other in one process: an answering link registers a name, and
// a calling link looks it up while it is being made, sends its request and opens on the reply.
// AtPair owns both ends and the clock; its Connect idles the caller and has the answerer serve the
// request with kSession, the value later looked for in the caller's sync pair. The answerer must
// exist before the call, as the lookup happens in MakeLink. Other tests cover forged replies, held
// receive buffers and the mapping of WinSock errors.
constexpr uint16_t kSession = 0x5A21;

// The cast is unchecked, so it holds only for links made with one of the AppleTalk connection
// types.
CSessAppleTalk& At(LCB* lcb) { return *static_cast<CSessAppleTalk*>(lcb->dataLink.get()); }
CAppleTalkConnector& Connector(LCB* lcb) { return *static_cast<CAppleTalkConnector*>(lcb->connector.get()); }

// A name no other test process registers.
std::string UniqueName(const char* tag) { return std::string("VA") + tag + std::to_string(::getpid()); }

AtPeer AddressOf(LCB* lcb) {
  AtPeer local;
  EXPECT_TRUE(At(lcb).LocalAddress(&local));
  return local;
}

// The constructor makes just the answerer, so its name is registered before Call looks for it. A
// test that closes one of the links itself must set the pointer to null, or the destructor closes
// it again.
struct AtPair {
  explicit AtPair(const char* tag, int32_t kind = kConnAppleTalk) : name(UniqueName(tag)), type(kind) {
    const std::string listen = "SERVER " + name;
    EXPECT_THAT(MakeLink(&answerer, kind, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    EXPECT_TRUE(Connector(answerer).registered());
  }
  ~AtPair() {
    if (caller) (void)LinkClose(caller);
    if (answerer) (void)LinkClose(answerer);
  }
  KLErr Call(const std::string& text) {
    return MakeLink(&caller, type, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // Runs the client until it is open; `before` runs once the request is out and before the
  // server answers it.
  KLErr Connect(const std::function<void()>& before = {}) {
    bool served = false;
    KLErr result = KLErr(0);
    EXPECT_TRUE(UntilPair([&] {
      clock.AdvanceTicks(4);
      result = LinkIdle(caller);
      // An error ends the wait as well, so that it reaches the test as the result and not as a
      // timeout.
      if (!result.ok()) return true;
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
      // In this state the request is out and unanswered. The hook and the answer run in the same
      // pass, the hook first; should serving return false, both run again on the next pass.
      if (!served && Connector(caller).state() == CAppleTalkConnector::kWaitReply) {
        if (before) before();
        served = ServeDatagramExchange(answerer, kSession);
      }
      return (flags & kLinkStatusOpen) && caller->state == kLCBOpen;
    }));
    return result;
  }
  // As the first member it is set up before the links and outlives them.
  ScopedManualClock clock;
  std::string name;
  int32_t type;
  LCB* caller = nullptr;
  LCB* answerer = nullptr;
};

TEST(LinkPairOverAppleTalk, FindsTheServerByNbpAndCarriesMessagesBothWays) {
  for (int32_t type : {kConnAppleTalk, kConnAppleTalk2}) {
    SCOPED_TRACE(type);
    AtPair pair("pair", type);
    std::string lower = pair.name;
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_THAT(pair.Call("SERVER " + lower), IsOk());  // names match ignoring case; no ZONE is "*"
    // No idle pass has run yet: the lookup was finished inside MakeLink.
    EXPECT_EQ(Connector(pair.caller).state(), CAppleTalkConnector::kFound);
    EXPECT_EQ(Connector(pair.caller).server().network, AddressOf(pair.answerer).network);
    ASSERT_THAT(pair.Connect(), IsOk());
    EXPECT_EQ(std::memcmp(At(pair.caller).syncPair(), &kSession, 2), 0);
    EXPECT_EQ(pair.caller->dataLink->peerVersion(), 5802u);
    ExchangePairTraffic(pair.caller, pair.answerer, 200, [&] { pair.clock.AdvanceTicks(4); });
    EXPECT_EQ(pair.caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
    ClosePair(pair.caller, pair.answerer, [&] { pair.clock.AdvanceTicks(4); });
    // ClosePair has ended both links, so the destructor must find nothing left to close.
    pair.caller = pair.answerer = nullptr;
  }
}

TEST(AppleTalkLookup, FindsARegisteredNameInItsZoneOnly) {
  AtPair pair("zone");
  const struct {
    std::string text;
    int32_t result;
  } cases[] = {
      {"SERVER " + pair.name + " ZONE *", 0},
      {"SERVER " + pair.name + " ZONE Loopback", 0},
      {"SERVER " + pair.name + " ZONE Elsewhere", kSrvErrServerNotFound},
      {"SERVER " + pair.name + "x", kSrvErrServerNotFound},
      {"SERVER " + pair.name + " SESSION 7", 0},  // a session given: no lookup
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LCB* caller = nullptr;
    EXPECT_THAT(MakeLink(&caller, kConnAppleTalk, c.text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0),
                HasCode(c.result));
    // A failed lookup leaves the pointer null. A link that was made is closed in its own round,
    // before the next text is tried.
    if (caller) {
      EXPECT_THAT(LinkClose(caller), IsOk());
    }
  }
}

TEST(AppleTalkRegistration, ANameHeldIsRefusedAndClosingWithdrawsIt) {
  AtPair pair("reg");
  LCB* second = nullptr;
  const std::string listen = "SERVER " + pair.name;
  // Registering again from the same connector withdraws the first registration and succeeds.
  EXPECT_THAT(Connector(pair.answerer).RegisterServer(At(pair.answerer).socket(), pair.name.c_str(), 1), IsOk());
  // After the second registration the name still leads to the same answerer.
  ASSERT_THAT(pair.Call("SERVER " + pair.name), IsOk());
  EXPECT_EQ(Connector(pair.caller).server().network, AddressOf(pair.answerer).network);

  // A client may not register.
  EXPECT_THAT(Connector(pair.caller).RegisterServer(At(pair.caller).socket(), "VAclient", 1), HasCode(kSrvErrInternal));

  ASSERT_THAT(LinkClose(pair.answerer), IsOk());
  // Set to null because the link was closed by hand; that close is what withdraws the name for the
  // lookup below.
  pair.answerer = nullptr;
  EXPECT_THAT(MakeLink(&second, kConnAppleTalk, ("SERVER " + pair.name).c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr, 0),
              HasCode(kSrvErrServerNotFound));
  // The name is free again for another server.
  ASSERT_THAT(MakeLink(&second, kConnAppleTalk, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  EXPECT_TRUE(Connector(second).registered());
  EXPECT_THAT(LinkClose(second), IsOk());
}

// A well-formed reply from any address but the server's is not taken.
TEST(AppleTalkLookup, AForgedReplyLeavesTheClientWaiting) {
  // Only the forger's answering link is used, to send a reply from an address that is not the
  // server's.
  AtPair pair("forged");
  AtPair forger("forger");
  ASSERT_THAT(pair.Call("SERVER " + pair.name), IsOk());
  ASSERT_THAT(pair.Connect([&] {
    // The forger answers first, with a reply that checks, to the client's address.
    const AtPeer to = AddressOf(pair.caller);
    NetAddressRecord address{};
    address.length = 9;
    // The network number goes in high byte first, then the node at 2 and the socket at 4; byte 3
    // stays 0.
    address.address[0] = static_cast<uint8_t>(to.network >> 8);
    address.address[1] = static_cast<uint8_t>(to.network);
    address.address[2] = to.node;
    address.address[4] = to.socket;
    // Unlike kSession, so a forged reply that was taken would show in the sync pair checked at the
    // end.
    address.session = 0x1111;
    forger.answerer->dataLink->SetPeerAddress(&address);
    uint8_t reply[kQVPRecordSize] = {};
    QVPPutHost16(reply, kQVPParamPacket, 256);
    QVPPutHost16(reply, kQVPParamWindow, 4);
    reply[kQVPParamSession] = 0x11;
    EXPECT_THAT(LinkSendRaw(forger.answerer, kQVPParamCode, reply, kQVPParamReplySize, 1), IsOk());
    // Ten passes give the caller the chance to read the forged reply while the real server has not
    // yet answered.
    for (int i = 0; i < 10; ++i) EXPECT_THAT(LinkIdle(pair.caller), IsOk());
    EXPECT_EQ(Connector(pair.caller).state(), CAppleTalkConnector::kWaitReply);
  }), IsOk());
  EXPECT_EQ(std::memcmp(At(pair.caller).syncPair(), &kSession, 2), 0);
  EXPECT_EQ(At(pair.caller).peer().network, AddressOf(pair.answerer).network);
}

TEST(AppleTalkLink, WithEveryBufferHeldTheNextReceiveRecordsNoBuffers) {
  ConsoleCapture console;
  LCB* link = nullptr;
  LCB* sender = nullptr;
  // With a session given there is no lookup, so the name need not be registered.
  ASSERT_THAT(MakeLink(&link, kConnAppleTalk, "SERVER X SESSION 1", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  ASSERT_THAT(MakeLink(&sender, kConnAppleTalk, "", nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  LinkReadDebugKeys(link, "DLERRS 1");
  CSessAppleTalk& at = At(link);
  uint8_t* frame = nullptr;
  EXPECT_THAT(at.GetFrame(&frame), IsOk());  // nothing waiting: no frame, nothing counted
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(at.receiveErrors(), 0u);
  At(sender).SetPeer(AddressOf(link));
  const std::vector<uint8_t> datagram(16, 1);
  // One datagram more than there are buffers: the last one is what the receive with no buffer free
  // runs into.
  for (size_t i = 0; i < kAtReceiveBuffers + 1; ++i) ASSERT_THAT(At(sender).SendFrame(datagram.data(), 16), IsOk());
  std::vector<uint8_t*> held;
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(at.GetFrame(&frame), IsOk());
    // Frames are kept instead of released, so each one ties up a buffer until none is left.
    if (frame) held.push_back(frame);
    return held.size() == kAtReceiveBuffers;
  }));
  EXPECT_EQ(at.HeldLength(held[0]), 16u);
  // Running out is not an error of the call: it succeeds without a frame, and the failure shows
  // only in the count, the last error and the console.
  EXPECT_THAT(at.GetFrame(&frame), IsOk());
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(at.receiveErrors(), 1u);
  EXPECT_EQ(at.lastReceiveError(), static_cast<uint32_t>(kSrvErrNoTransmitBuffers));
  EXPECT_TRUE(console.Contains("QVP: AppleTalk - No buffers!\n"));
  // One buffer back is enough for the next call to deliver a frame, so the link recovers without
  // being reopened.
  at.ReleaseFrame(held.back());
  EXPECT_THAT(at.GetFrame(&frame), IsOk());
  EXPECT_NE(frame, nullptr);
  EXPECT_THAT(LinkClose(link), IsOk());
  EXPECT_THAT(LinkClose(sender), IsOk());
}

TEST(AppleTalkLink, DescribesItsOwnAddressAndMapsWinSockErrors) {
  AtPair pair("describe");
  char text[32] = {};
  pair.answerer->dataLink->GetDescription(0, text, sizeof text);
  const AtPeer own = AddressOf(pair.answerer);
  // The description is network, node and socket in decimal, joined by dots.
  EXPECT_EQ(std::string(text), std::to_string(own.network) + "." + std::to_string(own.node) + "." +
                                   std::to_string(own.socket));

  ConsoleCapture console;
  const struct {
    int32_t error;
    int32_t code;
  } cases[] = {{WSAEWOULDBLOCK, kSrvErrNoTransmitBuffers}, {WSAEADDRINUSE, kSrvErrDuplicateServerName},
               {WSAECONNRESET, kSrvErrLinkFailed},        {WSAETIMEDOUT, kSrvErrServerNotFound},
               {WSAEINVAL, kSrvErrNoSocket},              {WSAENOTSOCK, kSrvErrNoSocket}};
  for (const auto& c : cases) EXPECT_EQ(AppleTalkError(c.error, 0), c.code) << c.error;
  // 10022 is WSAEINVAL, which is reported as untranslated and falls back to kSrvErrNoSocket.
  EXPECT_TRUE(console.Contains("QVP/AppleTalk: Untranslated WinSock error 10022\n"));
  // With 1 as the second argument the error is also written to the console with its WinSock
  // number, 10060 for WSAETIMEDOUT; the code returned is the same as with 0.
  EXPECT_EQ(AppleTalkError(WSAETIMEDOUT, 1), kSrvErrServerNotFound);
  EXPECT_TRUE(console.Contains("QV/AppleTalk: Error 1044 (10060)\n"));
}

}  // namespace
}  // namespace vell::testing
