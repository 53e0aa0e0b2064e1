// The agent datagram channel: its datagram format, a client link made with AGENT set (the
// notifier's), and the server's one agent port shared by the sessions it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_udp.h"
#include "protocol/tests/linkpair_fixture.h"
#include "protocol/tests/udp_sockets.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

// Tests agent datagrams at three levels: the bytes as written and read back, a client link with
// AGENT set facing a bare UDP socket, and a listening link that shares its socket with the
// sessions it answers. The fixtures AgentClient and SharedPort own their links and close them,
// while the tests put raw datagrams on one side and look at what reaches the other. Arrival is
// polled for through UntilPair. Sessions are made on the agent link's socket, so they need that
// link first and are closed before it.
CSessUDP& Udp(LCB* lcb) { return *static_cast<CSessUDP*>(lcb->dataLink.get()); }

// The buffer starts at the largest size and is cut to the count WriteAgentDatagram returns, so
// data it refuses with 0 gives an empty vector. Without an id both connection bytes are 0.
std::vector<uint8_t> Datagram(uint8_t code, std::vector<uint8_t> data, const uint8_t id[2] = nullptr) {
  static const uint8_t kZero[2] = {0, 0};
  std::vector<uint8_t> out(kAgentMaxDatagram);
  out.resize(WriteAgentDatagram(id ? id : kZero, code, data.data(), data.size(), out.data()));
  return out;
}

TEST(AgentDatagram, OnlyWholeDatagramsWithTheirChecksumAreRead) {
  const uint8_t id[2] = {0x12, 0x34};
  const std::vector<uint8_t> good = Datagram(56, {1, 2, 3}, id);
  // Seven header bytes come before the three data bytes: connection at 0, code at 3, checksum at 4
  // and 5, length at 6.
  ASSERT_EQ(10u, good.size());
  EXPECT_EQ(0x12, good[0]);
  EXPECT_EQ(56, good[3]);
  EXPECT_EQ(3, good[6]);
  // The checksum is the byte sum with its own two bytes counted as 0.
  EXPECT_EQ(0x12 + 0x34 + 56 + 3 + 1 + 2 + 3, QVPFrameGet16(good.data() + 4));
  AgentDatagram d;
  ASSERT_TRUE(ReadAgentDatagram(good.data(), good.size(), &d));
  EXPECT_EQ(56, d.code);
  EXPECT_EQ(3, d.length);
  EXPECT_EQ(0x34, d.connection[1]);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> badSum = good;
  // The second data byte turns from 2 to 3, so the bytes now add up to 136 against the stored 135.
  badSum[8] ^= 1;
  std::vector<uint8_t> longer = good;
  // The length now claims four data bytes where three follow.
  longer[6] = 4;
  const Case cases[] = {{"nothing", {}}, {"short header", {0, 0, 0, 56, 0, 56}}, {"bad checksum", badSum},
                        {"length past the data", longer}};
  // An empty vector may hand over a null pointer, so the size has to be looked at before the
  // bytes.
  for (const Case& c : cases) EXPECT_FALSE(ReadAgentDatagram(c.bytes.data(), c.bytes.size(), &d)) << c.what;
  // More bytes than the length says: the rest is ignored.
  std::vector<uint8_t> padded = good;
  // The 9 stays out of the checksum as well: counted in, it would make 144 instead of 135.
  padded.push_back(9);
  EXPECT_TRUE(ReadAgentDatagram(padded.data(), padded.size(), &d));
  uint8_t out[kAgentMaxDatagram + 1];
  std::vector<uint8_t> tooLong(256);
  // The length field is one byte, so 256 is the first size it cannot hold; the writer reports that
  // by returning 0.
  EXPECT_EQ(0u, WriteAgentDatagram(id, 56, tooLong.data(), tooLong.size(), out));
}

// The notifier's link: AGENT set, open without an exchange, one datagram per message.
struct AgentClient {
  // The socket is bound first because the link's text has to name the port it got.
  AgentClient() {
    server = UdpBind("127.0.0.1", &serverPort);
    const std::string text = "SERVER \"127.0.0.1\" AGENT 1 TCPREMPORT " + std::to_string(serverPort);
    EXPECT_THAT(MakeLink(&link, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  }
  // The link is null when MakeLink failed, since an EXPECT in a constructor does not stop the
  // test.
  ~AgentClient() {
    if (link) (void)LinkClose(link);
    UdpClose(server);
  }
  // The next datagram the server socket got (its source port in *from).
  std::vector<uint8_t> ServerReceive(uint16_t* from = nullptr) {
    std::vector<uint8_t> bytes(600);
    long n = -1;
    // The count is kept outside the lambda: it still holds the last result after the wait, and a
    // negative one yields an empty vector.
    EXPECT_TRUE(UntilPair([&] { return (n = UdpReceive(server, bytes.data(), bytes.size(), from)) >= 0; }));
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }
  // The next event (code 0 when none came within 30 seconds).
  int32_t NextEvent(uint8_t* record) {
    int32_t code = 0, flag = 0;
    (void)UntilPair([&] {
      // The call that ends the wait is also the one that filled the record, so no further event is
      // taken here.
      EXPECT_THAT(LinkGetEvent(link, &code, record, &flag), IsOk());
      return code != 0;
    });
    return code;
  }
  // Declared first, so the clock is in place before the link is made and goes away after the link
  // is closed.
  ScopedManualClock clock;
  int server = -1;
  uint16_t serverPort = 0;
  LCB* link = nullptr;
};

// Builds the record as it travels: 16-bit fields high byte first, the subject behind a length
// byte. The copy takes the subject's size as given, so the text must be shorter than 256 bytes and
// fit its field.
std::vector<uint8_t> Notice(uint16_t code, const std::string& subject) {
  std::vector<uint8_t> n(kNoticeSize, 0);
  n[0] = static_cast<uint8_t>(code >> 8);
  n[1] = static_cast<uint8_t>(code);
  n[kNoticeSubject] = static_cast<uint8_t>(subject.size());
  std::memcpy(n.data() + kNoticeSubject + 1, subject.data(), subject.size());
  n[kNoticeCodePage] = 0x04;  // 1252, high byte first
  n[kNoticeCodePage + 1] = 0xE4;
  return n;
}

TEST(AgentClientLink, SendsEachMessageOnceAsADatagram) {
  AgentClient c;
  uint32_t flags = 0;
  // One idle pass is enough to open the link, although the server socket has sent nothing.
  ASSERT_THAT(LinkIdle(c.link), IsOk());
  ASSERT_THAT(LinkGetStatus(c.link, &flags, nullptr), IsOk());
  EXPECT_TRUE(flags & kLinkStatusOpen);
  uint8_t record[kQVPRecordSize] = {};
  // Names are a length byte followed by the text, here 4 and "jdoe".
  record[0] = 4;
  std::memcpy(record + 1, "jdoe", 4);
  QVPPutHost16(record, kRegisterCodePage, 1252);
  ASSERT_THAT(LinkSendEvent(c.link, kAgentRegister, record, 0), IsOk());
  const std::vector<uint8_t> sent = c.ServerReceive();
  AgentDatagram d;
  ASSERT_TRUE(ReadAgentDatagram(sent.data(), sent.size(), &d));
  EXPECT_EQ(kAgentRegister, d.code);
  EXPECT_EQ(kRegisterSize, d.length);
  EXPECT_EQ(0, d.connection[0] | d.connection[1]);
  EXPECT_EQ(0, std::memcmp(d.data + 1, "jdoe", 4));
  // The record held 1252 in host order and the link swapped it for sending: 1252 is 4 times 256
  // plus 228, hence 0x04 and 0xE4.
  EXPECT_EQ(0x04, d.data[kRegisterCodePage]);
  EXPECT_EQ(0xE4, d.data[kRegisterCodePage + 1]);
  // Nothing is resent, however long nobody answers.
  for (int i = 0; i < 50; ++i) {
    // Fifty rounds of 600 make 30000 ticks, each round with an idle pass in which a resend could
    // go out.
    c.clock.AdvanceTicks(600);
    ASSERT_THAT(LinkIdle(c.link), IsOk());
  }
  uint8_t more[600];
  EXPECT_LT(UdpReceive(c.server, more, sizeof more, nullptr), 0);
}

TEST(AgentClientLink, TakesGoodNoticesFromTheServerOnly) {
  AgentClient c;
  uint8_t record[kQVPRecordSize] = {};
  // The client's port is known only from the source of a datagram, so the link has to send
  // something first.
  ASSERT_THAT(LinkSendEvent(c.link, kAgentRegister, record, 0), IsOk());
  uint16_t clientPort = 0;
  (void)c.ServerReceive(&clientPort);

  const std::vector<uint8_t> good = Datagram(kAgentNotice, Notice(kNoticeNewMail, "Lunch"));
  std::vector<uint8_t> badSum = good;
  // Byte 20 lies in the data, behind the seven header bytes, so the header stays intact and just
  // the sum is wrong.
  badSum[20] ^= 0x40;
  // One byte short of what its length field promises.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  const int stranger = UdpBind("127.0.0.1", nullptr);
  // These bytes are the good notice itself, so the sender's address is the one thing that can get
  // them refused.
  ASSERT_TRUE(UdpSendTo(stranger, good.data(), good.size(), "127.0.0.1", clientPort));  // not the server
  ASSERT_TRUE(UdpSendTo(c.server, badSum.data(), badSum.size(), "127.0.0.1", clientPort));
  ASSERT_TRUE(UdpSendTo(c.server, cut.data(), cut.size(), "127.0.0.1", clientPort));
  ASSERT_TRUE(UdpSendTo(c.server, good.data(), good.size(), "127.0.0.1", clientPort));
  int32_t code = c.NextEvent(record);
  ASSERT_EQ(kAgentNotice, code);
  EXPECT_EQ(kNoticeNewMail, QVPGetHost16(record, kNoticeCode));
  EXPECT_EQ(1252, QVPGetHost16(record, kNoticeCodePage));
  // The length byte and five letters make six bytes. The hex escape ends at the L, which is not a
  // hex digit.
  EXPECT_EQ(0, std::memcmp(record + kNoticeSubject, "\x05Lunch", 6));
  // A second notice of the same kind comes through too: nothing is sequenced.
  ASSERT_TRUE(UdpSendTo(c.server, good.data(), good.size(), "127.0.0.1", clientPort));
  EXPECT_EQ(kAgentNotice, c.NextEvent(record));
  int32_t none = 0, flag = 0;
  // Five datagrams went to the client and two events came out; an empty queue is a success with
  // code 0.
  EXPECT_THAT(LinkGetEvent(c.link, &none, record, &flag), IsOk());
  EXPECT_EQ(0, none);
  // Refusals are counted in two places: a wrong checksum in the link statistics, a wrong sender or
  // length in the UDP link's own count.
  EXPECT_EQ(1u, c.link->dataLink->statistics()[kLinkStatBadChecks]);
  EXPECT_EQ(2u, Udp(c.link).dropped());  // the stranger's and the cut one
  UdpClose(stranger);
}

// The server's side: one agent link whose socket the sessions share.
struct SharedPort {
  SharedPort() {
    EXPECT_THAT(MakeLink(&agent, kConnUDP, "TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    // Sharing has to be on before the first session is made, because Answer expects each session
    // to join it.
    Udp(agent).ShareSocket();
    port = Udp(agent).localPort();
  }
  ~SharedPort() {
    // The sessions use the agent link's socket, so they go first.
    for (LCB* s : sessions) (void)LinkClose(s);
    if (agent) (void)LinkClose(agent);
  }
  // Answers one connect request waiting on the agent port with a session of its own.
  bool Answer(uint16_t number) {
    CDataLink& link = *agent->dataLink;
    uint8_t* frame = nullptr;
    EXPECT_THAT(link.GetFrame(&frame), IsOk());
    // False means nothing was waiting or the frame was no valid request, so a caller can simply
    // try again on the next poll.
    if (!frame) return false;
    uint8_t request[kQVPRecordSize];
    // The request and the sender's address are copied out before the frame is released, because
    // the buffer belongs to the link again afterwards.
    const bool ok = ReadParamRequestFrame(frame, Udp(agent).HeldLength(frame), request);
    NetAddressRecord peer;
    link.GetFrameAddress(frame, &peer);
    link.ReleaseFrame(frame);
    if (!ok) return false;
    // Naming the agent's socket makes the session join it instead of taking a port of its own.
    const std::string text = "TCPSOCKET " + std::to_string(Udp(agent).socket());
    LCB* session = nullptr;
    EXPECT_THAT(MakeLink(&session, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    EXPECT_TRUE(Udp(session).joinedShare());
    EXPECT_THAT(AnswerParamRequestVia(session, agent, request, peer, number, 0, nullptr), IsOk());
    sessions.push_back(session);
    return true;
  }
  LCB* agent = nullptr;
  uint16_t port = 0;
  std::vector<LCB*> sessions;
};

TEST(SharedAgentPort, TheAnswerComesFromTheAgentPortWithTheRequestersId) {
  SharedPort server;
  uint16_t clientPort = 0;
  const int client = UdpBind("127.0.0.1", &clientPort);
  uint8_t request[kQVPRecordSize] = {};
  request[kQVPParamRequestId] = 0xAB;
  request[kQVPParamRequestId + 1] = 0xCD;
  QVPPutHost16(request, kQVPParamPacket, 232);
  QVPPutHost16(request, kQVPParamWindow, 4);
  QVPPutHost16(request, kQVPParamRequestPreferred, 0x0203);
  // The fields above were put in host order; the swap brings them into wire order and must come
  // after the last of them.
  SwapRequestFields(request, static_cast<QVPEventCode>(kQVPParamCode));
  const std::vector<uint8_t> sent =
      Datagram(kQVPParamCode, std::vector<uint8_t>(request, request + kQVPParamRequestSize));
  ASSERT_TRUE(UdpSendTo(client, sent.data(), sent.size(), "127.0.0.1", server.port));
  ASSERT_TRUE(UntilPair([&] { return server.Answer(7); }));
  std::vector<uint8_t> reply(600);
  uint16_t from = 0;
  long n = -1;
  ASSERT_TRUE(UntilPair([&] { return (n = UdpReceive(client, reply.data(), reply.size(), &from)) >= 0; }));
  AgentDatagram d;
  ASSERT_TRUE(ReadAgentDatagram(reply.data(), static_cast<size_t>(n), &d));
  EXPECT_EQ(server.port, from);  // not a port of its own
  EXPECT_EQ(kQVPParamCode, d.code);
  EXPECT_EQ(kQVPParamReplySize, d.length);
  // The request went out with connection 0, so these bytes come from the id inside its data.
  EXPECT_EQ(0xAB, d.connection[0]);
  EXPECT_EQ(0xCD, d.connection[1]);
  EXPECT_EQ(0, d.data[0] | d.data[1]);             // accepted
  // 5802 is 0x16AA, that is 22 times 256 plus 170.
  EXPECT_EQ(0x16, d.data[14]);                     // version 5802, high byte first
  EXPECT_EQ(0xAA, d.data[15]);
  EXPECT_EQ(0x02, d.data[20]);                     // the request's last word, echoed
  EXPECT_EQ(0x03, d.data[21]);
  UdpClose(client);
}

TEST(SharedAgentPort, EachSessionGetsItsOwnFramesThroughTheOnePort) {
  ScopedManualClock clock;
  SharedPort server;
  const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(server.port);
  LCB* callers[2] = {};
  for (LCB*& caller : callers)
    ASSERT_THAT(MakeLink(&caller, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  // Both ask at once; the server answers in turn.
  ASSERT_TRUE(UntilPair([&] {
    clock.AdvanceTicks(4);
    bool open = true;
    for (LCB* caller : callers) {
      EXPECT_THAT(LinkIdle(caller), IsOk());
      uint32_t flags = 0;
      EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
      // One caller that is not open yet keeps the wait going for both.
      open = open && (flags & kLinkStatusOpen) && caller->state == kLCBOpen;
    }
    // At most one request is answered in a pass, as number 1 and then 2. Stopping at two keeps a
    // repeated request from getting a third session.
    if (server.sessions.size() < 2) (void)server.Answer(static_cast<uint16_t>(server.sessions.size() + 1));
    return open;
  }));
  ASSERT_EQ(2u, server.sessions.size());
  for (LCB* caller : callers) {
    char peer[32] = {};
    ASSERT_THAT(LinkGetInfoText(caller, 3, peer, sizeof peer), IsOk());
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.port), std::string(peer));
  }
  // Traffic on one pair while the other pair's links run too: nothing strays.
  auto other = [&](int i) {
    // The index is captured by value because the parameter is gone once the outer lambda returns;
    // other(0) runs pair 1.
    return [&, i] {
      clock.AdvanceTicks(4);
      (void)LinkIdle(callers[1 - i]);
      (void)LinkIdle(server.sessions[1 - i]);
    };
  };
  // This pairs callers[0] with sessions[0], so it relies on the requests being answered in the
  // order the callers were idled.
  ExchangePairTraffic(callers[0], server.sessions[0], 60, other(0));
  ExchangePairTraffic(callers[1], server.sessions[1], 60, other(1));
  // The agent link sees none of it.
  uint8_t* frame = nullptr;
  ASSERT_THAT(server.agent->dataLink->GetFrame(&frame), IsOk());
  EXPECT_EQ(nullptr, frame);

  // A session ends; the port goes on for the other one.
  (void)LinkClose(server.sessions[0]);
  // Taken out so that the destructor does not close it twice. The session left moves to index 0
  // but still belongs to callers[1].
  server.sessions.erase(server.sessions.begin());
  ExchangePairTraffic(callers[1], server.sessions[0], 20, [&] { clock.AdvanceTicks(4); });
  for (LCB* caller : callers) (void)LinkClose(caller);
}

TEST(SharedAgentPort, ADatagramNamingASessionFromAnotherAddressGoesToTheAgent) {
  SharedPort server;
  uint16_t clientPort = 0;
  const int client = UdpBind("127.0.0.1", &clientPort);
  uint8_t request[kQVPRecordSize] = {};
  SwapRequestFields(request, static_cast<QVPEventCode>(kQVPParamCode));
  const std::vector<uint8_t> ask = Datagram(kQVPParamCode, std::vector<uint8_t>(request, request + kQVPParamRequestSize));
  ASSERT_TRUE(UdpSendTo(client, ask.data(), ask.size(), "127.0.0.1", server.port));
  ASSERT_TRUE(UntilPair([&] { return server.Answer(9); }));
  // A stranger uses the session's number.
  const int stranger = UdpBind("127.0.0.1", nullptr);
  const uint16_t number = 9;
  uint8_t id[2];
  // The id bytes are the number as it lies in memory, not high byte first: 9 and 0 on a
  // little-endian machine.
  std::memcpy(id, &number, 2);
  const std::vector<uint8_t> forged = Datagram(20, {0, 0}, id);
  ASSERT_TRUE(UdpSendTo(stranger, forged.data(), forged.size(), "127.0.0.1", server.port));
  uint8_t* frame = nullptr;
  // The session number alone does not claim a datagram: this one, from an address that is not the
  // session's peer, turns up on the agent link.
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(server.agent->dataLink->GetFrame(&frame), IsOk());
    return frame != nullptr;
  }));
  EXPECT_EQ(20, frame[kQVPOffCommand]);
  server.agent->dataLink->ReleaseFrame(frame);
  UdpClose(stranger);
  UdpClose(client);
}

}  // namespace
}  // namespace vell::testing
