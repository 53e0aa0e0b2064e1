// The notification registrations against a real post office, over a real UDP agent link on
// 127.0.0.1: the challenge and its answer, notices of new mail as delivery makes them, the
// login count, expiry, wrong answers and their waits, and the datagrams that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_udp.h"
#include "protocol/tests/udp_sockets.h"
#include "runtime/klagentauth.h"
#include "runtime/klscramble.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/mail/delivery.h"
#include "server/mail/mailstart.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/session/notify.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/service/listings.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A notifier as the server sees one: a UDP socket that sends registrations and takes notices.
struct Registrant {
  explicit Registrant(uint16_t serverPort) : server(serverPort) { socket = UdpBind("127.0.0.1", &port); }
  ~Registrant() { UdpClose(socket); }
  // Request 56 for `user` (scrambled as a notifier sends it) with `answer` (empty: none).
  void Register(const std::string& user, const std::vector<uint8_t>& answer = {}, size_t length = kRegisterSize,
                uint8_t userLength = 0) {
    std::vector<uint8_t> r(kRegisterSize, 0);
    r[0] = userLength ? userLength : static_cast<uint8_t>(user.size());
    std::memcpy(r.data() + 1, user.data(), std::min<size_t>(user.size(), 15));
    KLScrambleBytes(r.data() + 1, std::min<size_t>(user.size(), 15));
    r[kRegisterAnswer] = static_cast<uint8_t>(answer.size());
    std::copy_n(answer.begin(), std::min<size_t>(answer.size(), 13), r.begin() + kRegisterAnswer + 1);
    r[kRegisterCodePage] = 0x04;  // 1252
    r[kRegisterCodePage + 1] = 0xE4;
    r.resize(length);
    const uint8_t id[2] = {0, 0};
    uint8_t datagram[kAgentMaxDatagram];
    const size_t n = WriteAgentDatagram(id, kAgentRegister, r.data(), r.size(), datagram);
    EXPECT_TRUE(UdpSendTo(socket, datagram, n, "127.0.0.1", server));
  }
  // The next notice (its data, wire order) within `seconds` of real time; empty when none.
  std::vector<uint8_t> Next(uint8_t* code = nullptr, int seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint8_t bytes[600];
    do {
      uint16_t from = 0;
      const long n = UdpReceive(socket, bytes, sizeof bytes, &from);
      AgentDatagram d;
      if (n >= 0 && ReadAgentDatagram(bytes, static_cast<size_t>(n), &d)) {
        EXPECT_EQ(server, from);
        if (code) *code = d.code;
        return std::vector<uint8_t>(d.data, d.data + d.length);
      }
    } while (std::chrono::steady_clock::now() < end);
    return {};
  }
  bool Quiet() { return Next(nullptr, 0).empty(); }
  // The challenge of a notice, and the answer to it for `user` and `password`.
  static std::vector<uint8_t> Answer(const std::vector<uint8_t>& notice, const std::string& user,
                                     const std::string& password) {
    const std::string challenge(reinterpret_cast<const char*>(notice.data() + kNoticeSubject + 1), notice[kNoticeSubject]);
    uint8_t digest[16], answer[16];
    KLAgentPasswordDigest(U(user), user.size(), U(password), password.size(), digest);
    KLAgentChallengeAnswer(U(challenge), challenge.size(), digest, answer);
    std::vector<uint8_t> out(answer, answer + 12);
    out.push_back(0);
    return out;
  }
  uint16_t server;
  int socket = -1;
  uint16_t port = 0;
};

uint16_t Code(const std::vector<uint8_t>& notice) { return static_cast<uint16_t>(notice[0] << 8 | notice[1]); }
std::string Text(const std::vector<uint8_t>& notice, size_t at) {
  return std::string(reinterpret_cast<const char*>(notice.data() + at + 1), notice[at]);
}

class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    InstallDirectoryUserHooks();
    ASSERT_EQ(MailStart(), 0);
    for (const char* id : {"Ann", "Bob"}) {
      CR record;
      ASSERT_EQ(CreateDirectoryUser(U(P(id)), U(P(std::string(id) + "son")), U(P("pass1")), true, &record), 0) << id;
      NameID n;
      NameIDFromCR(record, &n);
      users_.push_back(n);
    }
    ASSERT_EQ(InitNotifyTable(8), 0);
    ASSERT_THAT(MakeLink(&agent_, kConnUDP, "TCPLOCPORT 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1), IsOk());
    port_ = static_cast<CSessUDP*>(agent_->dataLink.get())->localPort();
    SetAgentLinks(agent_, nullptr, nullptr);
  }
  void TearDown() override {
    SetDeliveryHooks(DeliveryHooks{});
    FreeNotifyTable();
    (void)LinkClose(agent_);
    MailStop();
    ReleaseAllUserProfiles();
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }
  // Takes the next datagram off the agent link as the server's poll does; its result.
  int32_t Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      uint8_t data[kQVPRecordSize];
      int32_t code = 0, length = 0;
      AgentPeer peer;
      EXPECT_EQ(0, ReceiveAgentDatagram(data, &code, &length, &peer));
      if (code == kAgentRegister) return HandleNotifierRegistration(peer, data, length);
      if (code != 0) return -code;
    }
    return -1;
  }
  // Registers `r` as Bob with his password: the challenge, then the answer.
  void RegisterBob(Registrant& r) {
    r.Register("Bob");
    ASSERT_EQ(0, Serve());
    const std::vector<uint8_t> challenge = r.Next();
    ASSERT_EQ(kNoticeChallenge, Code(challenge));
    r.Register("Bob", Registrant::Answer(challenge, "Bob", "PASS1"));
    ASSERT_EQ(0, Serve());
  }
  // Ann sends Bob a message with `subject`; delivery runs.
  void MailToBob(const std::string& subject) {
    MsgCB b;
    InitMsgCB(&b, users_[1], nullptr, nullptr, users_[0], U(P(subject)), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "Hi\r"), 0);
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, 0);
    SetOFRDocHeader(*b.message->ofr, h);
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
    DeliverAllQueued();
  }
  UserProfileRef* BobsProfile() {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
    return ref;
  }

  FidEnv env_;
  ScopedManualClock clock_;
  std::vector<NameID> users_;  // Ann, Bob
  LCB* agent_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(Notify, ChallengeAnswerThenNewMailWithSenderAndSubject) {
  ConsoleCapture log;
  Registrant r(port_);
  r.Register("Bob");
  ASSERT_EQ(0, Serve());
  const std::vector<uint8_t> challenge = r.Next();
  ASSERT_EQ(kNoticeSize, challenge.size());
  ASSERT_EQ(kNoticeChallenge, Code(challenge));
  // A random challenge of 96 bits in hexadecimal: 24 characters.
  const std::string text = Text(challenge, kNoticeSubject);
  EXPECT_EQ(24u, text.size());
  EXPECT_EQ(std::string::npos, text.find_first_not_of("0123456789ABCDEF"));
  const uint16_t page = ServerSysProfile().U16(SysProfile::kServerCodePage);
  EXPECT_EQ(page, static_cast<uint16_t>(challenge[kNoticeCodePage] << 8 | challenge[kNoticeCodePage + 1]));
  NotifyEntryView v;
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_TRUE(v.pending);
  EXPECT_EQ("Bob", v.userId);
  EXPECT_EQ(text, v.challenge);
  // Asking again gives another challenge.
  r.Register("Bob");
  ASSERT_EQ(0, Serve());
  const std::vector<uint8_t> second = r.Next();
  EXPECT_NE(text, Text(second, kNoticeSubject));
  // The answer to the first one no longer counts; to the second it does. Nothing unread yet:
  // nothing is sent.
  const std::vector<uint8_t> answer = Registrant::Answer(second, "Bob", "pass1");
  r.Register("Bob", answer);
  ASSERT_EQ(0, Serve());
  EXPECT_TRUE(r.Quiet());
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_FALSE(v.pending);
  UserProfileRef* bob = BobsProfile();
  EXPECT_EQ(bob->profile.mailboxVolume(), v.volume);
  EXPECT_EQ(static_cast<int32_t>(bob->profile.mailboxDir()), v.folderId);
  (void)ReleaseUserProfile(&bob);

  MailToBob("Budget figures");
  uint8_t code = 0;
  const std::vector<uint8_t> notice = r.Next(&code);
  ASSERT_EQ(kNoticeSize, notice.size());
  EXPECT_EQ(kAgentNotice, code);
  EXPECT_EQ(kNoticeNewMail, Code(notice));
  EXPECT_EQ("Budget figures", Text(notice, kNoticeSubject));
  EXPECT_EQ(0, Text(notice, kNoticeName).find("Ann"));
  EXPECT_NE(0u, static_cast<uint32_t>(notice[kNoticeDate] << 24 | notice[kNoticeDate + 1] << 16));
  // Neither password, digest nor answer reaches the log.
  for (const std::string& secret : {std::string("pass1"), std::string("PASS1"),
                                    std::string(reinterpret_cast<const char*>(answer.data()), 12)})
    EXPECT_FALSE(log.Contains(secret));
  // Registering again while registered refreshes the entry: no new challenge.
  clock_->Advance(1000 * 1000);
  r.Register("Bob");
  ASSERT_EQ(0, Serve());
  EXPECT_TRUE(r.Quiet());
}

TEST_F(Notify, WrongAnswersAreLoggedAndMakeTheNextOnesWait) {
  ConsoleCapture log;
  Registrant r(port_);
  r.Register("Bob");
  ASSERT_EQ(0, Serve());
  std::vector<uint8_t> challenge = r.Next();
  r.Register("Bob", Registrant::Answer(challenge, "Bob", "guess1"));
  ASSERT_EQ(0, Serve());
  EXPECT_TRUE(r.Quiet());
  EXPECT_TRUE(log.Contains("Notify registration on Bob from 127.0.0.1:" + std::to_string(r.port) +
                           " failed - bad password"));
  // Answers of 1 to 11 bytes never match.
  r.Register("Bob", std::vector<uint8_t>(11, 7));
  ASSERT_EQ(0, Serve());
  // Right away even the right answer waits, whether it comes from this address or names this
  // user from another one.
  log.Clear();
  r.Register("Bob", Registrant::Answer(challenge, "Bob", "pass1"));
  ASSERT_EQ(0, Serve());
  EXPECT_TRUE(r.Quiet());
  EXPECT_TRUE(log.Contains("refused - wait after failed answers"));
  NotifyEntryView v;
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_TRUE(v.pending);
  // After the wait it counts (the challenge is still young: 40 seconds).
  clock_->Advance(40 * 1000);
  r.Register("Bob", Registrant::Answer(challenge, "Bob", "pass1"));
  ASSERT_EQ(0, Serve());
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_FALSE(v.pending);
}

TEST_F(Notify, AnAnswerAfterTheChallengesLifeGetsANewChallenge) {
  Registrant r(port_);
  r.Register("Bob");
  ASSERT_EQ(0, Serve());
  const std::vector<uint8_t> challenge = r.Next();
  clock_->Advance(61 * 1000);
  r.Register("Bob", Registrant::Answer(challenge, "Bob", "pass1"));
  ASSERT_EQ(0, Serve());
  const std::vector<uint8_t> again = r.Next();
  ASSERT_EQ(kNoticeChallenge, Code(again));
  EXPECT_NE(Text(challenge, kNoticeSubject), Text(again, kNoticeSubject));
}

// Bob logs out (request 5's path) after reading his mail: each registrant hears that none is
// left (event 67); while it is unread, a logout says nothing.
TEST_F(Notify, ALogoutWithNothingUnreadSends67) {
  Registrant r(port_);
  RegisterBob(r);
  MailToBob("Read me");
  (void)r.Next();  // the notice of the new mail
  for (bool read : {false, true}) {
    Session session;
    session.state = kSessLoggedIn;
    session.profile = BobsProfile();
    UserProfileRef* bob = session.profile;
    const int16_t volume = bob->profile.mailboxVolume();
    const uint32_t box = bob->profile.mailboxDir();
    NoteSessionMailbox(&session, volume, static_cast<int32_t>(box));
    if (read) {
      ASSERT_EQ(ResetFolderUnread(bob, volume, box, bob->profile.U32(UserProfile::kMailboxLastId)), 0);
    }
    EXPECT_EQ(EndSession(&session, false), 0);
    EXPECT_EQ(session.profile, nullptr);
    if (!read) {
      EXPECT_TRUE(r.Quiet()) << "mail is still unread";
      continue;
    }
    uint8_t code = 0;
    const std::vector<uint8_t> n = r.Next(&code);
    EXPECT_EQ(kAgentMailboxNotice, code);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(kNoticeNoUnread, Code(n));
  }
}

TEST_F(Notify, EntriesExpireAndTheLoginCountHoldsBackNotices) {
  Registrant r(port_), other(port_);
  RegisterBob(r);
  RegisterBob(other);  // a second notifier of the same user: an entry of its own
  ASSERT_EQ(2u, NotifyEntryCount());
  // Bob logs in: no notices of new mail while he is.
  Session session;
  UserProfileRef* bob = BobsProfile();
  session.profile = bob;
  NoteSessionMailbox(&session, bob->profile.mailboxVolume(), static_cast<int32_t>(bob->profile.mailboxDir()));
  NotifyEntryView v;
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_EQ(1, v.loginCount);
  MailToBob("While in");
  EXPECT_TRUE(r.Quiet());
  EXPECT_TRUE(other.Quiet());
  // He leaves with the message still unread: the count goes, nothing is said.
  NoteSessionLeaving(&session);
  EXPECT_TRUE(r.Quiet());
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_EQ(0, v.loginCount);
  // A logout with nothing unread tells each registrant: event 67.
  NotifyMailboxState(v.volume, v.folderId, 0, true);
  for (Registrant* x : {&r, &other}) {
    uint8_t code = 0;
    const std::vector<uint8_t> n = x->Next(&code);
    EXPECT_EQ(kAgentMailboxNotice, code);
    EXPECT_EQ(kNoticeNoUnread, Code(n));
  }
  session.profile = nullptr;
  (void)ReleaseUserProfile(&bob);
  // Registered entries live 1800 seconds from their last registration.
  clock_->Advance(1700 * 1000);
  r.Register("Bob");  // refreshes r's entry only
  ASSERT_EQ(0, Serve());
  clock_->Advance(200 * 1000);
  ExpireNotifyEntries();
  ASSERT_EQ(1u, NotifyEntryCount());
  ASSERT_TRUE(NotifyEntryAt(0, &v));
  EXPECT_EQ(r.port, static_cast<uint16_t>(v.peer.address[2] << 8 | v.peer.address[3]));
  // A pending entry lives 60 seconds.
  Registrant late(port_);
  late.Register("Ann");
  ASSERT_EQ(0, Serve());
  EXPECT_EQ(2u, NotifyEntryCount());
  clock_->Advance(61 * 1000);
  ExpireNotifyEntries();
  EXPECT_EQ(1u, NotifyEntryCount());
}

TEST_F(Notify, RefusedRegistrationsAndDatagrams) {
  ConsoleCapture log;
  // A user the directory does not know gets a challenge like anyone (the answer tells nothing
  // either), and the answer 1003; nothing is sent.
  Registrant r(port_);
  r.Register("Nobody");
  ASSERT_EQ(0, Serve());
  const std::vector<uint8_t> challenge = r.Next();
  r.Register("Nobody", Registrant::Answer(challenge, "Nobody", "x"));
  EXPECT_EQ(1003, Serve());
  EXPECT_TRUE(r.Quiet());
  // A registration under 38 bytes is dropped.
  r.Register("Bob", {}, 37);
  EXPECT_EQ(1004, Serve());
  EXPECT_TRUE(r.Quiet());
  // A user id longer than 15 is cut to 15.
  r.Register("Bob", {}, kRegisterSize, 200);
  ASSERT_EQ(0, Serve());
  (void)r.Next();
  NotifyEntryView v;
  bool found = false;
  for (size_t i = 0; NotifyEntryAt(i, &v); ++i) found = found || v.userId.size() == 15;
  EXPECT_TRUE(found);
  // A datagram whose checksum is wrong, or whose length passes its bytes, is dropped.
  const uint8_t id[2] = {0, 0};
  uint8_t datagram[kAgentMaxDatagram];
  std::vector<uint8_t> body(kRegisterSize, 0);
  size_t n = WriteAgentDatagram(id, kAgentRegister, body.data(), body.size(), datagram);
  datagram[9] ^= 1;
  ASSERT_TRUE(UdpSendTo(r.socket, datagram, n, "127.0.0.1", port_));
  n = WriteAgentDatagram(id, kAgentRegister, body.data(), body.size(), datagram);
  ASSERT_TRUE(UdpSendTo(r.socket, datagram, n - 1, "127.0.0.1", port_));
  for (int i = 0; i < 100; ++i) {
    uint8_t data[kQVPRecordSize];
    int32_t code = 0, length = 0;
    AgentPeer peer;
    ASSERT_EQ(0, ReceiveAgentDatagram(data, &code, &length, &peer));
    EXPECT_EQ(0, code);
  }
  // A full table refuses with 1018, logged.
  FreeNotifyTable();
  ASSERT_EQ(InitNotifyTable(1), 0);
  SetAgentLinks(agent_, nullptr, nullptr);
  Registrant a(port_), b(port_);
  a.Register("Bob");
  ASSERT_EQ(0, Serve());
  b.Register("Bob");
  EXPECT_EQ(1018, Serve());
  EXPECT_TRUE(log.Contains("Notify table is full"));
  EXPECT_TRUE(b.Quiet());
}

}  // namespace
}  // namespace vell::testing
