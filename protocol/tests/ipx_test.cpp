// The IPX datagram link over the loopback emulation: a client finds an answering link by
// its SAP registration and carries traffic to it; lookups, bad answers and bad datagrams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_ipx.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

// Drives real IPX links and plain sockets against each other in one process, with a manual clock
// deciding when queries fall due. A listening link registers a name, a calling link looks it up by
// SAP, and then either exchanges parameters with the server or opens directly as an agent client.
// Nothing runs in the background for a link, so tests must keep idling the caller and serve the
// answering side themselves. IpxPair bundles that for two full links, while RawIpx plays strangers
// and forgers. This session number is what the answering side hands out.
constexpr uint16_t kSession = 0x2A17;

// The casts are unchecked, so these two accessors suit only links made with kConnIPX, and the
// references must not be used after LinkClose.
CSessIPX& Ipx(LCB* lcb) { return *static_cast<CSessIPX*>(lcb->dataLink.get()); }
CIPXConnector& Connector(LCB* lcb) { return *static_cast<CIPXConnector*>(lcb->connector.get()); }

// A name no other test process registers.
std::string UniqueName(const char* tag) { return std::string("VT") + tag + std::to_string(::getpid()); }

// A plain IPX socket of the emulation, bound to any socket number (the link keeps WinSock
// started while it lives).
struct RawIpx {
  // The order matters: the library is loaded before a call goes through WinSock(), and startup
  // precedes the socket. The socket number stays zero in the bind, which leaves the choice to the
  // emulation.
  RawIpx() {
    LoadWinSock();
    WSADATA data;
    started = WinSock().WSAStartup(MAKEWORD(1, 1), &data) == 0;
    s = WinSock().socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX);
    ULONG on = 1;
    EXPECT_NE(WinSock().ioctlsocket(s, FIONBIO, &on), SOCKET_ERROR);
    sockaddr_ipx any{};
    any.sa_family = AF_IPX;
    EXPECT_NE(WinSock().bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), SOCKET_ERROR);
  }
  // Undoes the constructor in reverse. Startups are counted, so cleanup runs only if this object's
  // own startup succeeded; otherwise it would take away one that a link still relies on.
  ~RawIpx() {
    WinSock().closesocket(s);
    if (started) WinSock().WSACleanup();
    ReleaseWinSock();
  }
  bool SendTo(const IpxPeer& to, const std::vector<uint8_t>& data) {
    sockaddr_ipx a{};
    a.sa_family = AF_IPX;
    std::memcpy(a.sa_netnum, to.network, 4);
    std::memcpy(a.sa_nodenum, to.node, 6);
    // The socket number travels high byte first whatever the host's order: 0x4000 becomes the
    // bytes 40 00.
    const uint8_t port[2] = {static_cast<uint8_t>(to.socket >> 8), static_cast<uint8_t>(to.socket)};
    std::memcpy(&a.sa_socket, port, 2);
    return WinSock().sendto(s, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                            reinterpret_cast<sockaddr*>(&a), sizeof a) != SOCKET_ERROR;
  }
  SOCKET s = INVALID_SOCKET;
  bool started = false;
};

IpxPeer AddressOf(LCB* lcb) {
  IpxPeer local;
  // A failure here is recorded but does not stop the test, since a fatal assertion cannot be used
  // in a function that returns a value.
  EXPECT_TRUE(Ipx(lcb).LocalAddress(&local));
  return local;
}

// A SAP answer from `name` at `at`, as the SAP service sends it.
std::vector<uint8_t> SapEntry(const std::string& name, const IpxPeer& at, uint16_t type = kIpxServerType) {
  // The zero fill also ends the name, which is copied without a terminator, so a name must be
  // shorter than its field.
  std::vector<uint8_t> entry(kSapEntrySize, 0);
  entry[0] = static_cast<uint8_t>(type >> 8);
  entry[1] = static_cast<uint8_t>(type);
  std::memcpy(entry.data() + kSapOffName, name.data(), name.size());
  std::memcpy(entry.data() + kSapOffNetwork, at.network, 4);
  std::memcpy(entry.data() + kSapOffNode, at.node, 6);
  entry[kSapOffSocket] = static_cast<uint8_t>(at.socket >> 8);
  entry[kSapOffSocket + 1] = static_cast<uint8_t>(at.socket);
  return entry;
}

bool ServeExchange(LCB* answerer, uint16_t refusal = 0) {
  return ServeDatagramExchange(answerer, kSession, refusal);
}

// The constructor brings up just the answering side, and caller stays null until Call. The
// destructor closes both links in its body, before the members go, so they still close under the
// manual clock.
struct IpxPair {
  explicit IpxPair(const char* tag) : name(UniqueName(tag)) {
    const std::string listen = "SERVER " + name + " AGENT 1";
    // The last argument picks the side: 1 makes a link that listens and registers, 0 one that
    // calls.
    EXPECT_THAT(MakeLink(&answerer, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    EXPECT_TRUE(Connector(answerer).registered());
  }
  ~IpxPair() {
    if (caller) (void)LinkClose(caller);
    if (answerer) (void)LinkClose(answerer);
  }
  // Starts a client that looks up `server` (the registered name unless given).
  KLErr Call(const std::string& server = "") {
    const std::string text = "SERVER " + (server.empty() ? name : server);
    return MakeLink(&caller, kConnIPX, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  KLErr Connect(uint16_t refusal = 0) {
    bool served = false;
    KLErr result = KLErr(0);
    // Each round moves time on by 4 ticks, idles the caller, then lets the answerer try to serve.
    // An error from the caller also ends the wait as a success, so that a refusal such as 1045
    // reaches the test as the result and not as a timeout.
    EXPECT_TRUE(UntilPair([&] {
      clock.AdvanceTicks(4);
      result = LinkIdle(caller);
      if (!result.ok()) return true;
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
      // Once the exchange has been served it must not be tried again, because later frames at the
      // answerer belong to the link's normal traffic.
      if (!served) served = ServeExchange(answerer, refusal);
      // Both views have to agree before traffic starts: the status flag from the link and the
      // state kept in the LCB.
      return (flags & kLinkStatusOpen) && caller->state == kLCBOpen;
    }));
    return result;
  }
  ScopedManualClock clock;
  std::string name;
  LCB* caller = nullptr;
  LCB* answerer = nullptr;
};

TEST(LinkPairOverIpx, FindsTheServerBySapAndCarriesMessagesBothWays) {
  IpxPair pair("pair");
  std::string lower = pair.name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_THAT(pair.Call(lower), IsOk());  // the name matches ignoring case
  ASSERT_THAT(pair.Connect(), IsOk());
  CSessIPX& client = Ipx(pair.caller);
  // The client did not choose this number; it took it over from the answerer's reply.
  EXPECT_EQ(client.session(), kSession);
  EXPECT_EQ(std::memcmp(client.syncPair(), &kSession, 2), 0);
  EXPECT_EQ(client.peer().socket, AddressOf(pair.answerer).socket);
  EXPECT_EQ(pair.caller->dataLink->peerVersion(), 5802u);
  ExchangePairTraffic(pair.caller, pair.answerer, 200, [&] { pair.clock.AdvanceTicks(4); });
  EXPECT_EQ(pair.caller->dataLink->statistics()[kLinkStatBadChecks], 0u);
}

TEST(LinkPairOverIpx, ARefusalInTheReplyEndsTheAttempt) {
  IpxPair pair("refuse");
  ASSERT_THAT(pair.Call(), IsOk());
  EXPECT_THAT(pair.Connect(1045), HasCode(1045));
}

TEST(LinkPairOverIpx, ClosingWithdrawsTheRegistration) {
  ScopedManualClock clock;
  const std::string name = UniqueName("gone");
  LCB* answerer = nullptr;
  const std::string listen = "SERVER " + name + " AGENT 1";
  ASSERT_THAT(MakeLink(&answerer, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  (void)LinkClose(answerer);
  LCB* caller = nullptr;
  const std::string text = "SERVER " + name;
  ASSERT_THAT(MakeLink(&caller, kConnIPX, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  // Unanswered, a query goes out every 200 ticks; the 14th unanswered one ends the lookup.
  KLErr result = KLErr(0);
  int expiries = 0;
  while (result.ok() && expiries < 20) {
    // The clock stands still during these five idles, so they must neither expire a query nor end
    // the lookup.
    for (int i = 0; i < 5 && result.ok(); ++i) result = LinkIdle(caller);
    if (!result.ok()) break;
    EXPECT_EQ(Connector(caller).stage(), CIPXConnector::kLookup);
    // One tick past the interval makes the outstanding query expire on the next idle. The pass
    // that returns the error is counted too, so 13 passes succeed, the 14th fails and expiries
    // ends at 14. The limit of 20 only keeps a lookup that never gives up from looping forever.
    clock.AdvanceTicks(kIpxQueryInterval + 1);
    result = LinkIdle(caller);
    ++expiries;
  }
  EXPECT_THAT(result, HasCode(kSrvErrServerNotFound));
  EXPECT_EQ(expiries, 14);
  (void)LinkClose(caller);
}

// Answers that must not be taken: from a socket other than SAP's, of another response type
// or server type, or with a name that fills its field. The client keeps looking and later
// takes the real answer.
TEST(IpxLookup, OnlyAnAnswerFromTheSapServiceIsTaken) {
  ScopedManualClock clock;
  const std::string name = UniqueName("forge");
  LCB* caller = nullptr;
  const std::string text = "SERVER " + name;
  ASSERT_THAT(MakeLink(&caller, kConnIPX, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  RawIpx forger;
  IpxPeer fake;
  // If a forged answer were taken, the client's peer socket would become 0x4000. The check below
  // that it is still SAP's socket shows that none was.
  fake.socket = 0x4000;
  auto answer = [&](uint8_t response, const std::vector<uint8_t>& entry) {
    std::vector<uint8_t> bytes = {0x00, response};
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    return bytes;
  };
  // All three leave from the forger's ordinary socket. The second also has response type 4 in
  // place of 2, and the third names server type 0x0004.
  const std::vector<uint8_t> forged[] = {
      answer(2, SapEntry(name, fake)),
      answer(4, SapEntry(name, fake)),
      answer(2, SapEntry(name, fake, 0x0004)),
  };
  for (const auto& bytes : forged) ASSERT_TRUE(forger.SendTo(AddressOf(caller), bytes));
  for (int i = 0; i < 20; ++i) ASSERT_THAT(LinkIdle(caller), IsOk());
  EXPECT_EQ(Connector(caller).stage(), CIPXConnector::kLookup);
  EXPECT_EQ(Ipx(caller).peer().socket, kIpxSapSocket);

  LCB* answerer = nullptr;
  const std::string listen = "SERVER " + name + " AGENT 1";
  ASSERT_THAT(MakeLink(&answerer, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  // The idles above ran at a fixed time, so no new query was due. Moving past the interval makes
  // the client ask again, now that the name is registered.
  clock.AdvanceTicks(kIpxQueryInterval + 1);
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(caller), IsOk());
    return Connector(caller).stage() == CIPXConnector::kWaitReply;
  }));
  EXPECT_EQ(Ipx(caller).peer().socket, AddressOf(answerer).socket);
  (void)LinkClose(caller);
  (void)LinkClose(answerer);
}

TEST(IpxLookup, ReadsEveryEntryOfAnAnswer) {
  // Three registrations make one answer of three entries; each client takes its own.
  ScopedManualClock clock;
  std::vector<LCB*> servers;
  std::vector<std::string> names = {UniqueName("one"), UniqueName("two"), UniqueName("three")};
  for (const std::string& name : names) {
    LCB* lcb = nullptr;
    const std::string listen = "SERVER " + name + " AGENT 1";
    ASSERT_THAT(MakeLink(&lcb, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    servers.push_back(lcb);
  }
  for (size_t wanted = 0; wanted < names.size(); ++wanted) {
    LCB* caller = nullptr;
    const std::string text = "SERVER " + names[wanted] + " AGENT 1";
    ASSERT_THAT(MakeLink(&caller, kConnIPX, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
    ASSERT_TRUE(UntilPair([&] {
      EXPECT_THAT(LinkIdle(caller), IsOk());
      // With AGENT 1 the client is open as soon as the lookup succeeds. It skips kWaitReply, so no
      // parameter exchange has to be served here.
      return Connector(caller).stage() == CIPXConnector::kOpen;
    }));
    EXPECT_EQ(Ipx(caller).peer().socket, AddressOf(servers[wanted]).socket) << names[wanted];
    (void)LinkClose(caller);
  }
  for (LCB* lcb : servers) (void)LinkClose(lcb);
}

// An agent's link (a notifier's) finds the server by name and then speaks single datagrams
// with its agent link: a registration out, a notice back.
TEST(IpxLookup, AnAgentClientSpeaksDatagramsWithTheServerItFound) {
  ScopedManualClock clock;
  const std::string name = UniqueName("agent");
  LCB* server = nullptr;
  const std::string listen = "SERVER " + name + " AGENT 1";
  ASSERT_THAT(MakeLink(&server, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
  LCB* agent = nullptr;
  // The listener's own text is reused; only the final 0 makes this link the calling side.
  ASSERT_THAT(MakeLink(&agent, kConnIPX, listen.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(agent), IsOk());
    return Connector(agent).stage() == CIPXConnector::kOpen;
  }));
  EXPECT_TRUE(Ipx(agent).agentClient());
  uint8_t record[kQVPRecordSize] = {};
  // The record starts with a length-prefixed string: the count 3, then the three letters.
  record[0] = 3;
  std::memcpy(record + 1, "abc", 3);
  ASSERT_THAT(LinkSendEvent(agent, 56, record, 0), IsOk());
  CSessIPX& answering = Ipx(server);
  uint8_t* frame = nullptr;
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(answering.GetFrame(&frame), IsOk());
    return frame != nullptr;
  }));
  AgentDatagram d;
  ASSERT_TRUE(ReadAgentDatagram(frame, answering.HeldLength(frame), &d));
  EXPECT_EQ(56, d.code);
  EXPECT_EQ(38, d.length);
  NetAddressRecord from;
  // Take the sender's address and everything else needed from the frame before releasing it, as
  // the buffer then goes back to the link. Setting that address as the peer is what directs the
  // notice below to the agent.
  answering.GetFrameAddress(frame, &from);
  answering.ReleaseFrame(frame);
  answering.SetPeerAddress(&from);
  // The first two bytes, FF FE, are read back from the agent's record as 0xFFFE, high byte first.
  uint8_t notice[100] = {0xFF, 0xFE};
  const uint8_t id[2] = {0, 0};
  uint8_t datagram[kAgentMaxDatagram];
  ASSERT_THAT(answering.SendFrame(datagram, static_cast<uint32_t>(WriteAgentDatagram(id, 54, notice, sizeof notice, datagram))),
              IsOk());
  int32_t code = 0, flag = 0;
  ASSERT_TRUE(UntilPair([&] {
    // An idle link answers without error and leaves the code at 0, so a nonzero code is the sign
    // that the notice arrived.
    EXPECT_THAT(LinkGetEvent(agent, &code, record, &flag), IsOk());
    return code != 0;
  }));
  EXPECT_EQ(54, code);
  EXPECT_EQ(0xFFFE, QVPGetHost16(record, 0));
  (void)LinkClose(agent);
  (void)LinkClose(server);
}

// A reply that does not check, or is not the parameters, is released and the client waits on.
TEST(IpxLookup, ABadReplyLeavesTheClientWaiting) {
  IpxPair pair("badreply");
  ASSERT_THAT(pair.Call(), IsOk());
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(pair.caller), IsOk());
    return Connector(pair.caller).stage() == CIPXConnector::kWaitReply;
  }));
  RawIpx server;
  const IpxPeer client = AddressOf(pair.caller);
  std::vector<uint8_t> frame(7 + kQVPParamReplySize, 0);
  frame[kQVPOffCommand] = kQVPParamCode;
  frame[kQVPOffLength] = kQVPParamReplySize;
  frame[7 + kQVPParamWindow + 1] = 4;
  frame[7 + kQVPParamPacket] = 2;
  std::vector<uint8_t> wrongCheck = frame;
  // The check is computed while its own field is still zero, then made wrong by one. Cut to 16
  // bits it still differs, even where the sum wraps to 0.
  QVPFramePut16(wrongCheck.data() + kQVPOffCheck, static_cast<uint16_t>(QVPCheckCS(frame.data(), frame.size()) + 1));
  std::vector<uint8_t> wrongCommand = frame;
  wrongCommand[kQVPOffCommand] = 50;
  // The command is changed before the check is computed, so this frame checks correctly and can be
  // turned down only for its command.
  QVPFramePut16(wrongCommand.data() + kQVPOffCheck, QVPCheckCS(wrongCommand.data(), wrongCommand.size()));
  std::vector<uint8_t> oversized(kIpxDatagramMax + 100, 0);
  oversized[kQVPOffCommand] = kQVPParamCode;
  for (const auto* bad : {&wrongCheck, &wrongCommand}) ASSERT_TRUE(server.SendTo(client, *bad));
  for (int i = 0; i < 20; ++i) ASSERT_THAT(LinkIdle(pair.caller), IsOk());
  EXPECT_EQ(Connector(pair.caller).stage(), CIPXConnector::kWaitReply);
  EXPECT_FALSE(server.SendTo(client, oversized));  // the emulation carries at most 576 bytes
  // Read the error directly after the failed send, before another socket call can replace it.
  EXPECT_EQ(WinSock().WSAGetLastError(), WSAEMSGSIZE);
}

TEST(IpxConnector, SettingsDecideHowItStarts) {
  ScopedManualClock clock;
  // Each case pairs a settings text with the expected network bytes and starting stage. 1A2B is
  // right-aligned to 00 00 1A 2B, XYZ is not hexadecimal and leaves zeros, and SESSION 1 opens at
  // once without a lookup. The network bytes are compared only for the lookup cases.
  struct Case {
    const char* text;
    uint8_t network[4];
    uint32_t stage;
  } cases[] = {
      {"SERVER NOBODY NETWORK 1A2B", {0x00, 0x00, 0x1A, 0x2B}, CIPXConnector::kLookup},
      {"SERVER NOBODY NETWORK XYZ", {0, 0, 0, 0}, CIPXConnector::kLookup},
      {"SERVER NOBODY", {0, 0, 0, 0}, CIPXConnector::kLookup},
      {"SERVER NOBODY SESSION 1", {0, 0, 0, 0}, CIPXConnector::kOpen},
  };
  for (const Case& c : cases) {
    LCB* lcb = nullptr;
    ASSERT_THAT(MakeLink(&lcb, kConnIPX, c.text, nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk()) << c.text;
    EXPECT_EQ(Connector(lcb).stage(), c.stage) << c.text;
    if (c.stage == CIPXConnector::kLookup) {
      EXPECT_EQ(std::memcmp(Ipx(lcb).peer().network, c.network, 4), 0) << c.text;
      EXPECT_EQ(Ipx(lcb).peer().socket, kIpxSapSocket);
      EXPECT_EQ(Ipx(lcb).session(), kIpxFirstSession);
    } else {
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(lcb, &flags, nullptr), IsOk());
      EXPECT_EQ(flags & kLinkStatusOpen, kLinkStatusOpen);
      EXPECT_EQ(Ipx(lcb).transmitErrors(), 0u);
    }
    (void)LinkClose(lcb);
  }
}

TEST(IpxLink, WithEveryBufferHeldTheNextReceiveRecordsNoBuffers) {
  ScopedManualClock clock;
  ConsoleCapture console;
  LCB* link = nullptr;
  ASSERT_THAT(MakeLink(&link, kConnIPX, "SERVER X SESSION 1 DLERRS 1", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  LinkReadDebugKeys(link, "DLERRS 1");
  CSessIPX& ipx = Ipx(link);
  RawIpx sender;
  // One datagram more than there are buffers is sent, so one is still waiting when every buffer is
  // held.
  for (size_t i = 0; i < kIpxReceiveBuffers + 1; ++i) ASSERT_TRUE(sender.SendTo(AddressOf(link), std::vector<uint8_t>(16, 1)));
  std::vector<uint8_t*> held;
  ASSERT_TRUE(UntilPair([&] {
    uint8_t* frame = nullptr;
    EXPECT_THAT(ipx.GetFrame(&frame), IsOk());
    // Frames are kept without being released, which is what uses up the buffers.
    if (frame) held.push_back(frame);
    return held.size() == kIpxReceiveBuffers;
  }));
  const uint32_t before = ipx.receiveErrors();
  uint8_t* frame = nullptr;
  EXPECT_THAT(ipx.GetFrame(&frame), IsOk());
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(ipx.receiveErrors(), before + 1);
  EXPECT_EQ(ipx.lastReceiveError(), 1012u);
  EXPECT_TRUE(console.Contains("QV/IPX: No buffers!\n"));
  // Freeing a single buffer is enough: the next GetFrame succeeds, so running out of buffers did
  // not cost the link its ability to receive.
  ipx.ReleaseFrame(held.back());
  EXPECT_THAT(ipx.GetFrame(&frame), IsOk());
  EXPECT_NE(frame, nullptr);
  (void)LinkClose(link);
}

TEST(IpxLink, ForeignAndShortDatagramsAreDroppedOnceConnected) {
  IpxPair pair("foreign");
  ASSERT_THAT(pair.Call(), IsOk());
  ASSERT_THAT(pair.Connect(), IsOk());
  CSessIPX& client = Ipx(pair.caller);
  RawIpx stranger;
  // The count is taken after connecting, so datagrams dropped earlier do not matter and the
  // stranger's must add exactly one. The traffic that follows shows that the connection survived
  // it.
  const uint32_t before = client.dropped();
  ASSERT_TRUE(stranger.SendTo(AddressOf(pair.caller), std::vector<uint8_t>(20, 0)));
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(pair.caller), IsOk());
    return client.dropped() == before + 1;
  }));
  ExchangePairTraffic(pair.caller, pair.answerer, 20, [&] { pair.clock.AdvanceTicks(4); });
}

TEST(IpxLink, DescribesItsOwnAddress) {
  ScopedManualClock clock;
  LCB* link = nullptr;
  ASSERT_THAT(MakeLink(&link, kConnIPX, "SESSION 1", nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  char text[64] = {};
  Ipx(link).GetDescription(0, text, sizeof text);
  char expected[64];
  // The text is network, node and socket in hexadecimal. The last four node bytes are the IPv4
  // loopback address, while the socket number is asked from the link because it is not fixed in
  // advance.
  std::snprintf(expected, sizeof expected, "00000001.00-00-7F-00-00-01.%04X", AddressOf(link).socket);
  EXPECT_STREQ(text, expected);
  (void)LinkClose(link);
}

}  // namespace
}  // namespace vell::testing
