// deskserver's listeners, end to end: a client on the local pipe, a further TCP port named
// by NetInfo, and a datagram client refused when no session is free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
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

}  // namespace
