// deskserver's listeners, end to end: a client on the local pipe, a further TCP port named
// by NetInfo, and a datagram client refused when no session is free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

using namespace vell::testing;

namespace {

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
  }
  std::unique_ptr<Server> Start(const std::string& iniExtra = "") {
    EXPECT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nLOGINTIMEOUT=2\r\n" + iniExtra));
    return std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++),
                                    std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword});
  }
  void LogInAndOut(Client& c) {
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(LogIn(c), 0);
    c.Send(kQVPLogout, {});
    EXPECT_FALSE(c.Await(kQVPLogout).empty());
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  int runs = 0;
};

TEST_F(ListenerTest, ALocalPipeClientLogsIn) {
  // The desktop the server's pipe window is found on is this test's own (the server inherits it).
  UiTestEnvironment env;
  auto server = Start();
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client pipe(0, kConnLocalPipe);
    LogInAndOut(pipe);
  }
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ListenerTest, NetInfoPortsListenBesideTheServersOwn) {
  const uint16_t second = FreePort();
  ASSERT_NE(second, 0);
  // The same port twice is listed once; TCPPOPPORT opens nothing.
  ASSERT_TRUE(data.WriteFile("NetInfo", "TCPGUIPORT2 " + std::to_string(second) + "\r\nTCPRGUIPORT " +
                                            std::to_string(second) + "\r\nTCPPOPPORT 1\r\n"));
  auto server = Start("PIPE=0\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client own(port), further(second);
    LogInAndOut(own);
    LogInAndOut(further);
  }
  EXPECT_EQ(server->Stop(), 0);
}

// Somebody who types plain text on a serially framed port (TCPQVPPORT) while command-line
// logins are off reads the server's banner, and the line is let go.
TEST_F(ListenerTest, PlainTextOnAFramedPortGetsTheBannerAndIsLetGo) {
  const uint16_t framed = FreePort();
  ASSERT_NE(framed, 0);
  ASSERT_TRUE(data.WriteFile("NetInfo", "TCPQVPPORT " + std::to_string(framed) + "\r\n"));
  auto server = Start("PIPE=0\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  const SOCKET sock = ConnectFrom(framed, "127.0.0.2");
  ASSERT_NE(sock, INVALID_SOCKET);
  std::string seen;
  bool closed = false;
  ASSERT_TRUE(Until([&] { return ws.send(sock, "\r\r", 2, 0) == 2; }));
  EXPECT_TRUE(Until([&] {
    char buffer[256];
    const int n = ws.recv(sock, buffer, sizeof buffer, 0);
    if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    closed = n == 0 || (n < 0 && ws.WSAGetLastError() != WSAEWOULDBLOCK);
    return closed;
  }));
  (void)ws.closesocket(sock);
  ReleaseWinSock();
  EXPECT_NE(seen.find("Velloridge Intranet Server"), std::string::npos) << seen;
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_NE(data.ReadFile("deskserver.LOG").find("Command line login attempted while disabled."), std::string::npos);
}

// A client on a serially framed port that logs in without agreeing link parameters (it does
// not originate the exchange) is served with the defaults from its login on: 7-byte headers,
// which its link follows.
TEST_F(ListenerTest, ALoginWithoutLinkParametersTakesTheDefaults) {
  const uint16_t framed = FreePort();
  ASSERT_NE(framed, 0);
  ASSERT_TRUE(data.WriteFile("NetInfo", "TCPQVPPORT " + std::to_string(framed) + "\r\n"));
  auto server = Start("PIPE=0\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client c(0, -1);  // no link of its own: it takes the one made here
    const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(framed) + " ORIG 0 MODEM 0";
    ASSERT_TRUE(MakeLink(&c.link, kConnTCPSerial, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok());
    c.ok = Until([&] {
      uint32_t flags = 0;
      return !LinkIdle(c.link).ok() || !LinkGetStatus(c.link, &flags, nullptr).ok() || (flags & kLinkStatusOpen);
    });
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.link->dataLink->headerSize(), 8u) << "both ends begin with 8-byte headers";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(LogIn(c), 0);
    std::printf("login took %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(c.link->dataLink->headerSize(), 7u);
    c.Send(kQVPLogout, {});
    EXPECT_FALSE(c.Await(kQVPLogout).empty());
  }
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ListenerTest, DatagramClientsAreRefusedWhenNoSessionIsFree) {
  const uint16_t udpPort = FreePort(SOCK_DGRAM);
  ASSERT_NE(udpPort, 0);
  auto server = Start("PIPE=0\r\nNETSESSIONS=1\r\nUDPPORT=" + std::to_string(udpPort) + "\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client first(port);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(LogIn(first), 0);
    // The link's first failing idle step carries the server's answer.
    const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(udpPort) + " MODEM 0";
    LCB* refused = nullptr;
    ASSERT_TRUE(MakeLink(&refused, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok());
    int32_t code = 0;
    uint32_t flags = 0;
    for (int i = 0; i < 2000000 && code == 0 && !(flags & kLinkStatusOpen); ++i) {
      code = LinkIdle(refused).code();
      (void)LinkGetStatus(refused, &flags, nullptr);
    }
    EXPECT_EQ(code, 1018);
    (void)LinkClose(refused);
    first.Send(kQVPLogout, {});
    EXPECT_FALSE(first.Await(kQVPLogout).empty());
  }
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(ListenerTest, AppleTalkAndIpxClientsFindTheServerByName) {
  // A name of this run's own, so that servers of other runs on the emulated networks are not
  // found instead.
  const std::string name = "Vell" + std::to_string(port);
  auto server = Start("PIPE=0\r\nAPPLETALK=1\r\nIPX=1\r\nDEBUG=1\r\nFRIENDLY=" + name + "\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  // Both emulated networks know the server by its name.
  const std::string log = data.ReadFile("deskserver.LOG");
  EXPECT_NE(log.find("IPX - Registering server '" + name + "' ... OK"), std::string::npos) << log;
  EXPECT_NE(log.find("AppleTalk - Registering server '" + name + "' ... OK"), std::string::npos) << log;
  for (const int32_t type : {kConnIPX, kConnAppleTalk}) {
    Client c(0, -1);  // no link of its own: it takes the one made here
    const std::string text = "SERVER " + name;
    ASSERT_TRUE(MakeLink(&c.link, type, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok());
    c.ok = true;
    int32_t error = 0;
    ASSERT_TRUE(Until([&] {
      uint32_t flags = 0;
      error = LinkIdle(c.link).code();
      return error != 0 || (LinkGetStatus(c.link, &flags, nullptr).ok() && (flags & kLinkStatusOpen));
    }));
    ASSERT_EQ(error, 0) << type << data.ReadFile("deskserver.LOG");
    LogInAndOut(c);
  }
  EXPECT_EQ(server->Stop(), 0);
}

std::vector<uint8_t> ControlRequest(int16_t code) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), 0, static_cast<uint16_t>(code));
  return r;
}

TEST_F(ListenerTest, AnAdministratorAuditsAndRestartsTheServerNotTheMachine) {
  auto server = Start("PIPE=0\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client admin(port);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(LogIn(admin), 0);
  // The audit's save writes the conference table again.
  const std::string table = data.path() + "/PostOffice/Server/SysIDTab";
  ASSERT_TRUE(std::filesystem::remove(table));
  admin.Send(53, ControlRequest(0));  // audit
  auto reply = admin.Await(53);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(QVPRec16(reply.data(), 0), 0);
  EXPECT_TRUE(Until([&] { return std::filesystem::exists(table); })) << "the audit writes SysIDTab";
  admin.Send(53, ControlRequest(99));
  reply = admin.Await(53);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(QVPRec16(reply.data(), 0), 1017);
  // A restart stops the server with the status its service manager starts it again on.
  admin.Send(53, ControlRequest(4));
  reply = admin.Await(53);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(QVPRec16(reply.data(), 0), 0);
  EXPECT_EQ(server->Wait(), 75);
  EXPECT_THAT(server->Output(), ::testing::HasSubstr("Server Terminated."));
}

// The server's debug level (DEBUG in [ZUDarid]) traces replies: from 4 each object data
// reply but item records, from 5 also each reply that carries an error, with its code.
TEST_F(ListenerTest, TheDebugLevelTracesFailedRepliesAndObjectData) {
  struct Row {
    int level;
    bool objectData, failedReplies;
  };
  for (const Row& r : {Row{2, false, false}, Row{4, true, false}, Row{5, true, true}}) {
    SCOPED_TRACE("debug level " + std::to_string(r.level));
    auto server = Start("PIPE=0\r\nDEBUG=" + std::to_string(r.level) + "\r\n");
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    {
      Client c(port);
      ASSERT_TRUE(c.ok);
      ASSERT_EQ(LogIn(c), 0);  // followed by the user's information form, object -3, data type 20
      c.Send(47, {});          // answered 1001
      const auto refused = c.Await(47);
      ASSERT_FALSE(refused.empty());
      EXPECT_EQ(QVPRec16(refused.data(), 0), 1001);
      c.Send(kQVPLogout, {});
      EXPECT_FALSE(c.Await(kQVPLogout).empty());
    }
    EXPECT_EQ(server->Stop(), 0);
    const std::string log = data.ReadFile("deskserver.LOG");
    EXPECT_EQ(log.find(" objdata [-3,0] 20 Form") != std::string::npos, r.objectData) << log;
    EXPECT_EQ(log.find("Reply [47] rc = 1001") != std::string::npos, r.failedReplies) << log;
    // Sessions that end as they should leave no memory billed and no profile held.
    EXPECT_EQ(log.find("Memory used"), std::string::npos);
    EXPECT_EQ(log.find("Session UP not null"), std::string::npos);
    std::filesystem::remove(data.path() + "/deskserver.LOG");
  }
}

}  // namespace
