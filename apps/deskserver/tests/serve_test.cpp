// deskserver as a process serving clients: first start with the administrator's account,
// logins over TCP in the three password modes with the login record checked byte for
// byte, refusals, logout, a second server on the same post office, and a stop signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/tcp_wait.h"
#include "runtime/kldate.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
  }
  std::unique_ptr<Server> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    // Failed logins wait a tick and its doubles, not seconds; silent peers a second.
    if (!data.Exists("deskserver.INI")) {
      EXPECT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\n"));
    }
    return std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++), args);
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  int runs = 0;
};

// The login record as the server must fill it for the administrator, with the fields that
// depend on the moment taken from `got` once checked.
void ExpectAdminRecord(const std::vector<uint8_t>& got, uint32_t before, uint32_t after, uint32_t previousLogin) {
  ASSERT_EQ(got.size(), static_cast<size_t>(kQVPRecordSize));
  std::vector<uint8_t> expected(QVPLoginRecord::kSize, 0);
  (void)QVPSet16(expected.data(), 0, 0);                       // result
  (void)QVPSet16(expected.data(), 4, 1);                       // administrator
  (void)QVPSet32(expected.data(), 6, previousLogin);           // previous login
  (void)QVPSet32(expected.data(), 10, 0);                      // total connect time
  (void)QVPSet32(expected.data(), 14, 0x7FFFFFFF);             // no time limit
  (void)QVPSet16(expected.data(), 20, 13);                     // protocol
  (void)QVPSet16(expected.data(), 22, 5802);                   // server version
  (void)QVPSet16(expected.data(), 24, 3 << 11 | 0x80);         // client kind 3 (flag 0x20), pooled, flag bit 7 kept
  expected[26] = got[26];                                      // the server's time zone
  // The administrator's record allows everything; bits 13 and 30 are cleared at login.
  (void)QVPSet16(expected.data(), 28, 0xFFFF & ~0x2000);
  (void)QVPSet16(expected.data(), 30, 0xFFFF & ~0x4000);
  (void)QVPSet16(expected.data(), 32, QVPRec16(got.data(), 32));  // code page, checked below
  const uint32_t clock = QVPRec32(got.data(), 34);
  EXPECT_GE(clock, before);
  EXPECT_LE(clock, after);
  (void)QVPSet32(expected.data(), 34, clock);
  EXPECT_NE(QVPRec16(got.data(), 32), 0);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + QVPLoginRecord::kSize), expected);
  EXPECT_TRUE(std::all_of(got.begin() + QVPLoginRecord::kSize, got.end(), [](uint8_t b) { return b == 0; }));
}

uint32_t NowSeconds() {
  KLSeconds s = 0;
  (void)KLGetDateTime(&s);
  return s;
}

TEST_F(ServeTest, FirstStartLogsInInEveryModeAndStopsOnSignal) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_THAT(server->Output(), ::testing::HasSubstr("made the administrator's account \"_QV_PersAdmin\""));
  EXPECT_THAT(server->Output(), ::testing::HasSubstr("listening on TCP port " + std::to_string(port)));

  uint32_t previous = 0;
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    Client c(port);
    ASSERT_TRUE(c.ok);
    const std::string challenge = "<" + std::to_string(mode) + ".4711@test>";
    if (mode == 1) c.Send(kQVPUpdateField, FormText(kModeText1Field, challenge));
    if (mode == 1) c.Send(kQVPUpdateField, FormText(kModeText2Field, Md5Hex(challenge + kPassword)));
    if (mode == 2) c.Send(kQVPUpdateField, FormText(kModeText1Field, challenge));
    if (mode == 2) c.Send(kQVPUpdateField, FormText(kModeText2Field, HmacHex(kPassword, challenge)));
    const uint32_t before = NowSeconds();
    c.Send(kQVPLogin, LoginRequest(kAdmin, mode == 0 ? "tr0ub4dor" : "", 13, static_cast<uint16_t>(mode)));
    const auto record = c.Await(kQVPLogin);
    ExpectAdminRecord(record, before, NowSeconds(), previous);
    previous = QVPRec32(record.data(), 34);
    // Logged in: an unknown request gets 1011 and the session goes on; logout answers 5.
    c.Send(60, {});
    const auto unknown = c.Await(60);
    ASSERT_FALSE(unknown.empty());
    EXPECT_EQ(QVPRec16(unknown.data(), 0), 1011);
    c.Send(kQVPLogout, {});
    const auto logout = c.Await(kQVPLogout);
    ASSERT_FALSE(logout.empty());
    EXPECT_EQ(QVPRec16(logout.data(), 0), 0);
  }

  // A second server on the same post office stops at the lock.
  auto second = Start();
  EXPECT_FALSE(second->WaitListening());
  EXPECT_EQ(second->exitCode, 1);
  EXPECT_THAT(second->Errors(), ::testing::HasSubstr("another server is running"));
  EXPECT_THAT(second->Errors(), ::testing::HasSubstr("files are in use"));

  EXPECT_EQ(server->Stop(), 0);
  EXPECT_THAT(server->Output(), ::testing::HasSubstr("Server Terminated."));
  EXPECT_THAT(server->Output() + server->Errors(), ::testing::Not(::testing::HasSubstr(kPassword)));

  // The next start finds the account and needs no password.
  auto again = Start();
  ASSERT_TRUE(again->WaitListening()) << again->Errors();
  EXPECT_THAT(again->Output(), ::testing::Not(::testing::HasSubstr("made the administrator")));
}

// The event mark follows the login's flag bit 7, not the link parameters the connect
// exchanged (message 51): a client that asks gets its replies marked, one that does not gets
// them plain.
TEST_F(ServeTest, LoginFlagBit7MarksTheReplies) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  for (const uint16_t flags : {0x0080, 0x0000}) {
    SCOPED_TRACE(flags);
    Client client(port);
    ASSERT_TRUE(client.ok);
    client.Send(kQVPLogin, LoginRequest(kAdmin, kPassword, 13, 0, flags));
    const auto record = client.Await(kQVPLogin);
    ASSERT_FALSE(record.empty()) << server->Errors();
    EXPECT_EQ(client.marked, flags != 0);
  }
}

TEST_F(ServeTest, BadLoginsAreRefusedAlike) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    uint16_t result;
  } cases[] = {
      {"wrong password", LoginRequest(kAdmin, "nope"), 1003},
      {"no such user", LoginRequest("nobody", kPassword), 1003},
      {"guest logins off", LoginRequest(kAdmin, kPassword, 13, 0, 0x2080), 1030},
      {"challenge without the form", LoginRequest(kAdmin, "", 13, 1), 1003},
      {"password cut to 12", LoginRequest(kAdmin, std::string(kPassword) + "xyzw"), 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(port);
    ASSERT_TRUE(client.ok);
    // Before login, requests other than the login are not answered.
    client.Send(kQVPOpenObject, {});
    client.Send(kQVPLogin, c.request);
    const auto record = client.Await(kQVPLogin);
    ASSERT_FALSE(record.empty()) << server->Output() << server->Errors() << client.closed;
    EXPECT_EQ(QVPRec16(record.data(), 0), c.result);
    EXPECT_EQ(QVPRec16(record.data(), 20), 13);
    EXPECT_EQ(QVPRec16(record.data(), 22), 5802);
    EXPECT_EQ(QVPRec16(record.data(), 4), 0) << "nothing of the account";
    EXPECT_EQ(QVPRec32(record.data(), 34), 0u);
    EXPECT_THAT(client.others, ::testing::Not(::testing::Contains(kQVPOpenObject)));
  }
  // A replayed challenge is refused even with the right response.
  for (int i = 0; i < 2; ++i) {
    Client client(port);
    ASSERT_TRUE(client.ok);
    client.Send(kQVPUpdateField, FormText(kModeText1Field, "<replayed>"));
    client.Send(kQVPUpdateField, FormText(kModeText2Field, Md5Hex(std::string("<replayed>") + kPassword)));
    client.Send(kQVPLogin, LoginRequest(kAdmin, "", 13, 1));
    const auto record = client.Await(kQVPLogin);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(QVPRec16(record.data(), 0), i == 0 ? 0 : 1003) << i;
  }
  // Plain text on the protocol port: the connection is dropped.
  {
    LoadWinSock();
    WinSockBinding& ws = WinSock();
    WSADATA wsa;
    (void)ws.WSAStartup(0x0101, &wsa);
    const SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = ws.htons(port);
    a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
    ASSERT_EQ(ws.connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char text[] = "HELO there\r\nUSER admin\r\nPASS x\r\n";
    ASSERT_GT(ws.send(s, text, sizeof text - 1, 0), 0);
    char buf[256];
    int got = 1;
    for (int i = 0; i < 2000 && got > 0; ++i) got = ws.recv(s, buf, sizeof buf, 0);
    EXPECT_LE(got, 0) << "the server closes the connection";
    (void)ws.closesocket(s);
    ReleaseWinSock();
  }
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_THAT(server->Output() + server->Errors(), ::testing::Not(::testing::HasSubstr(kPassword)));
}

// A frame out of sequence on a stream link (a login numbered 0 after the link's parameter
// exchange) is refused with 1004 and the connection stays: the next request in sequence is
// served.
TEST_F(ServeTest, AFrameOutOfSequenceLeavesTheLineOpen) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client client(port);
  ASSERT_TRUE(client.ok);
  std::vector<uint8_t> frame = {0xEA, 0xEA, 0, static_cast<uint8_t>(kQVPLogin), 0, 0, 0, 40};
  frame.resize(8 + 40, 0);
  ASSERT_TRUE(client.link->dataLink->SendFrame(frame.data(), static_cast<uint32_t>(frame.size())).ok());
  EXPECT_EQ(LogIn(client), 0) << server->Output();
  EXPECT_FALSE(client.closed);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ServeTest, FirstStartWithoutAPasswordIsRefused) {
  auto server = Start();
  EXPECT_FALSE(server->WaitListening());
  // 78: the status the service unit does not restart on.
  EXPECT_EQ(server->exitCode, 78);
  EXPECT_THAT(server->Errors(), ::testing::HasSubstr("password (1 to 12 characters)"));
  auto busy = Start({"--admin-password", ""});
  EXPECT_FALSE(busy->WaitListening());
  EXPECT_EQ(busy->exitCode, 78);
}

}  // namespace

namespace {

TEST_F(ServeTest, LoggedInClientOpensItsDesktopAndMailbox) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client c(port);
  ASSERT_TRUE(c.ok);
  c.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  const auto login = c.Await(kQVPLogin);
  ASSERT_FALSE(login.empty());
  ASSERT_EQ(QVPRec16(login.data(), 0), 0);

  // The desktop: reply 7 with number 10, then its one item, the mailbox, and the end of data.
  c.Send(7, OpenRequest(0, 0, 21));
  const auto desk = c.Await(7);
  ASSERT_FALSE(desk.empty());
  EXPECT_EQ(QVPRec16(desk.data(), QVPReply::kResult), 0);
  EXPECT_EQ(desk[QVPOpenReply::kType], 0);  // DeskTop
  EXPECT_EQ(QVPRec16(desk.data(), QVPOpenReply::kObjectNumber), 10);
  EXPECT_EQ(QVPRec16(desk.data(), QVPOpenReply::kClientRef), 21);
  // The mailbox and the privilege groups' folder every post office starts with.
  const auto items = StreamOf(c, 10);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(QVPRec16(items[0].data(), QVPObjectData::kDataType), kDataList);
  // A conference; kind 24 (the user's own mailbox) once the session holds the user's profile.
  EXPECT_TRUE(items[0][8] == 1 || items[0][8] == 24) << static_cast<int>(items[0][8]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&items[0][25]), items[0][24]), "MailBox");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&items[1][25]), items[1][24]), "Privilege Groups");
  EXPECT_EQ(QVPRec16(items[2].data(), QVPObjectData::kDataType), kDataEOF);

  // The mailbox, item 0 of the desktop: empty, so only its end of data follows.
  c.Send(7, OpenRequest(10, 0, 22));
  const auto box = c.Await(7);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(QVPRec16(box.data(), QVPReply::kResult), 0);
  EXPECT_EQ(QVPRec16(box.data(), QVPOpenReply::kObjectNumber), 11);
  EXPECT_EQ(StreamOf(c, 11).size(), 1u);

  // Opened again: 62 with the same number.
  c.Send(7, OpenRequest(10, 0, 23));
  const auto again = c.Await(62);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(QVPRec16(again.data(), QVPOpenReply::kObjectNumber), 11);

  c.Send(kQVPLogout, {});
  const auto logout = c.Await(kQVPLogout);
  ASSERT_FALSE(logout.empty());
  EXPECT_EQ(QVPRec16(logout.data(), 0), 0);
  EXPECT_EQ(server->Stop(), 0);
}

// A file uploaded over the link in blocks into the desktop comes back whole in a download.
TEST_F(ServeTest, AFileUploadedOverTheLinkDownloadsWhole) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client c(port);
  ASSERT_TRUE(c.ok);
  c.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  const auto login = c.Await(kQVPLogin);
  ASSERT_FALSE(login.empty());
  ASSERT_EQ(QVPRec16(login.data(), 0), 0);
  c.Send(7, OpenRequest(0, 0, 21));
  ASSERT_FALSE(c.Await(7).empty());
  ASSERT_EQ(StreamOf(c, 10).size(), 3u);  // the mailbox, "Privilege Groups", the end

  std::string payload(1300, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  std::vector<uint8_t> upload(kQVPRecordSize, 0);
  (void)QVPSet16(upload.data(), 2, 10);  // into the desktop
  (void)QVPSet16(upload.data(), 4, 5);
  (void)QVPSet32(upload.data(), 6, 0x54455854);
  const std::string name = "report.txt";
  upload[16] = static_cast<uint8_t>(name.size());
  std::memcpy(&upload[17], name.data(), name.size());
  (void)QVPSet32(upload.data(), 48, static_cast<uint32_t>(payload.size()));
  c.Send(21, upload);
  const auto made = c.Await(21);
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(QVPRec16(made.data(), 0), 0);
  const uint16_t file = QVPRec16(made.data(), 2);
  const auto item = c.Await(8);  // the new item's record
  ASSERT_FALSE(item.empty());
  const uint16_t index = QVPRec16(item.data(), QVPObjectData::kIndex);

  auto block = [&](uint16_t fork, const std::string& bytes, bool last) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), 0, file);
    (void)QVPSet16(r.data(), 2, fork);
    (void)QVPSet16(r.data(), 6, static_cast<uint16_t>(bytes.size() | (last ? 0x8000 : 0)));
    std::memcpy(&r[8], bytes.data(), bytes.size());
    c.Send(10, r);
  };
  for (size_t at = 0; at < payload.size(); at += 500) block(12, payload.substr(at, 500), at + 500 >= payload.size());
  block(13, "", true);

  std::vector<uint8_t> download(kQVPRecordSize, 0);
  (void)QVPSet16(download.data(), 0, 10);
  (void)QVPSet16(download.data(), 2, index);
  c.Send(22, download);
  const auto reply = c.Await(22);
  ASSERT_FALSE(reply.empty());
  ASSERT_EQ(QVPRec16(reply.data(), 0), 0) << "blocks answered: " << ::testing::PrintToString(c.others);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[19]), reply[18]), name);
  EXPECT_EQ(QVPRec32(reply.data(), 50), payload.size());
  std::string back;
  for (const auto& m : StreamOf(c, QVPRec16(reply.data(), 2))) {
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == 12)
      back.append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]), QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask);
  }
  EXPECT_EQ(back, payload);
  c.Send(kQVPLogout, {});
  ASSERT_FALSE(c.Await(kQVPLogout).empty());
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace

namespace {

// Two clients at once, each on its own session: their requests interleave and each keeps its
// own login and object numbers.
TEST_F(ServeTest, TwoClientsAreServedSideBySide) {
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\n"));
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client a(port), b(port);
  ASSERT_TRUE(a.ok && b.ok);
  a.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  b.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  for (Client* c : {&a, &b}) {
    const auto login = c->Await(kQVPLogin);
    ASSERT_FALSE(login.empty());
    ASSERT_EQ(QVPRec16(login.data(), 0), 0);
  }
  a.Send(7, OpenRequest(0, 0, 21));
  b.Send(7, OpenRequest(0, 0, 21));
  for (Client* c : {&a, &b}) {
    const auto desk = c->Await(7);
    ASSERT_FALSE(desk.empty());
    EXPECT_EQ(QVPRec16(desk.data(), QVPOpenReply::kObjectNumber), 10) << "each session numbers its own objects";
    EXPECT_EQ(StreamOf(*c, 10).size(), 3u);
  }
  b.Send(kQVPLogout, {});
  ASSERT_FALSE(b.Await(kQVPLogout).empty());
  a.Send(7, OpenRequest(10, 0, 22));
  const auto box = a.Await(7);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(QVPRec16(box.data(), QVPReply::kResult), 0) << "the other session's logout leaves this one logged in";
  EXPECT_EQ(QVPRec16(box.data(), QVPOpenReply::kObjectNumber), 11);
  a.Send(kQVPLogout, {});
  ASSERT_FALSE(a.Await(kQVPLogout).empty());
  EXPECT_EQ(server->Stop(), 0);
  // The post office closes after the tasks have ended, with its locks still usable.
  const std::string log = data.ReadFile("deskserver.LOG");
  EXPECT_THAT(log, ::testing::HasSubstr("Server Terminated."));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Could not grab")));
}

TEST_F(ServeTest, DatagramClientsAreServedBesideStreamOnes) {
  const uint16_t udpPort = FreePort(SOCK_DGRAM);
  ASSERT_NE(udpPort, 0);
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\nUDPPORT=" +
                                                   std::to_string(udpPort) + "\r\n"));
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_THAT(server->Output(), ::testing::HasSubstr("listening on UDP port " + std::to_string(udpPort)));
  {
    // Datagrams that are no request for a link are dropped and take no session.
    LoadWinSock();
    WinSockBinding& ws = WinSock();
    ASSERT_TRUE(ws.loaded);
    const SOCKET junk = ws.socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = ws.htons(udpPort);
    to.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
    const char garbage[] = {0x7F, 0x33, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    for (size_t n : {size_t{1}, sizeof garbage})
      (void)ws.sendto(junk, garbage, static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    (void)ws.closesocket(junk);
    ReleaseWinSock();
  }
  Client a(udpPort, kConnUDP), b(udpPort, kConnUDP), t(port);
  ASSERT_TRUE(a.ok && b.ok && t.ok);
  for (Client* c : {&a, &b, &t}) c->Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  for (Client* c : {&a, &b, &t}) {
    const auto login = c->Await(kQVPLogin);
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(QVPRec16(login.data(), 0), 0);
  }
  // A datagram session numbers its own objects and streams the same records.
  for (Client* c : {&a, &b}) {
    c->Send(7, OpenRequest(0, 0, 21));
    const auto desk = c->Await(7);
    ASSERT_FALSE(desk.empty());
    EXPECT_EQ(QVPRec16(desk.data(), QVPOpenReply::kObjectNumber), 10);
    EXPECT_EQ(StreamOf(*c, 10).size(), 3u);
  }
  for (Client* c : {&a, &b, &t}) {
    c->Send(kQVPLogout, {});
    ASSERT_FALSE(c->Await(kQVPLogout).empty());
  }
  EXPECT_EQ(server->Stop(), 0);
}

// Whether a new connection logs in as the administrator (false when it is closed unanswered).
bool LogsIn(uint16_t port) {
  Client c(port);
  std::vector<uint8_t> request = LoginRequest(kAdmin, kPassword);
  // A refused connection may already be closed: sending then fails, and that is no fault.
  if (!c.ok || !LinkSendEvent(c.link, kQVPLogin, request.data(), 0).ok()) return false;
  const auto record = c.Await(kQVPLogin, 2);
  return !record.empty() && QVPRec16(record.data(), 0) == 0;
}

// A TCP connection to 127.0.0.1:port that never logs in (INVALID_SOCKET when none could be
// made). The caller holds a reference on WinSock.
SOCKET Silent(uint16_t port) {
  WinSockBinding& ws = WinSock();
  const SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = ws.htons(port);
  a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
  if (s == INVALID_SOCKET || ws.connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s != INVALID_SOCKET) (void)ws.closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Whether the server closed `s` within `seconds`.
bool ClosedWithin(SOCKET s, long seconds) {
  WinSockBinding& ws = WinSock();
  FD_SET readable;
  WSFdZero(&readable);
  WSFdAdd(s, &readable);
  TIMEVAL wait = {seconds, 0};
  if (ws.select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
  char c;
  return ws.recv(s, &c, 1, 0) <= 0;
}

// Connections that never log in: one address holds at most PRELOGINPERADDRESS of them, the
// rest are closed at once and logged once; a logged-in session no longer counts.
TEST_F(ServeTest, AnAddressHoldsFewConnectionsBeforeLogin) {
  ASSERT_TRUE(data.WriteFile("deskserver.INI",
                             "[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=30\r\nPRELOGINPERADDRESS=3\r\n"));
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client in(port);  // logged in: not counted
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(LogIn(in), 0);
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  WSADATA wsa;
  (void)ws.WSAStartup(0x0101, &wsa);
  std::vector<SOCKET> held;
  for (int i = 0; i < 3; ++i) held.push_back(Silent(port));
  for (SOCKET s : held) ASSERT_NE(s, INVALID_SOCKET);
  for (int i = 0; i < 3; ++i) {
    const SOCKET refused = Silent(port);
    ASSERT_NE(refused, INVALID_SOCKET);
    EXPECT_TRUE(ClosedWithin(refused, 10)) << "refused at once: " << i;
    (void)ws.closesocket(refused);
  }
  for (SOCKET s : held) EXPECT_FALSE(ClosedWithin(s, 0)) << "the first three are kept";
  EXPECT_FALSE(LogsIn(port)) << "a login on a fourth connection is refused too";
  (void)ws.closesocket(held.back());
  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) served = LogsIn(port);
  EXPECT_TRUE(served) << "a place comes free once a connection has gone";
  for (SOCKET s : held) (void)ws.closesocket(s);
  ReleaseWinSock();
  in.Send(kQVPLogout, {});
  EXPECT_FALSE(in.Await(kQVPLogout).empty());
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = data.ReadFile("deskserver.LOG");
  const std::string line = "QV/TCP: 127.0.0.1 holds 3 connections that have not logged in; further ones are refused.";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once for the run of refusals";
}

TEST(ServiceControl, PauseRefusesNewLoginsWhileSessionsGoOnAndContinueResumes) {
  TempDataFolder data;
  TempDataFolder out;
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  Server server(data.path(), out.path() + "/out",
                {"--port", std::to_string(port), "--admin-password", kPassword});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  Client running(port);
  ASSERT_TRUE(running.ok);
  running.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  ASSERT_FALSE(running.Await(kQVPLogin).empty());

  server.Signal(SIGUSR1);
  EXPECT_TRUE(Until([&] { return !LogsIn(port); }));
  EXPECT_FALSE(LogsIn(port));
  running.Send(60, {});
  const auto unknown = running.Await(60);
  ASSERT_FALSE(unknown.empty()) << "a paused server keeps its sessions";
  EXPECT_EQ(QVPRec16(unknown.data(), 0), 1011);

  server.Signal(SIGUSR2);
  EXPECT_TRUE(Until([&] { return LogsIn(port); }));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_THAT(server.Output(), ::testing::HasSubstr("Server Terminated."));
}

}  // namespace

namespace {

// Without any log setting the server keeps deskserver.LOG, each line with its time, and logs
// every login and failed login with the user id and the peer's address.
TEST_F(ServeTest, TheLogIsKeptByDefaultWithLoginsAndTheirAddresses) {
  auto server = Start({"--admin-password", kPassword});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client good(port);
    ASSERT_TRUE(good.ok);
    EXPECT_EQ(LogIn(good), 0);
  }
  {
    Client bad(port);
    ASSERT_TRUE(bad.ok);
    EXPECT_NE(LogIn(bad, kAdmin, "wrong"), 0);
  }
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = data.ReadFile("deskserver.LOG");
  EXPECT_THAT(log, ::testing::ContainsRegex("\n\\[[^]]+\\] Login by user _QV_PersAdmin from 127\\.0\\.0\\.1\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex("\n\\[[^]]+\\] Login by user _QV_PersAdmin from 127\\.0\\.0\\.1 failed Error"));
  EXPECT_THAT(log, ::testing::HasSubstr("] Server Terminated.\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("] Stop asked for (SIGTERM or SIGINT)\n"));
  // The host as it is: its system and its paths.
  EXPECT_THAT(log, ::testing::HasSubstr("] Running Linux "));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Windows")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("C:\\")));
  // A client that goes away is told as what it is, never as a line of nothing but a code;
  // the start-up's lines each stand on their own.
  EXPECT_THAT(log, ::testing::Not(::testing::ContainsRegex("\\]  Error")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Routes [")));
  // Every line carries its time.
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (!line.empty()) {
      EXPECT_EQ(line[0], '[') << line;
    }
    start = end + 1;
  }
}

}  // namespace
