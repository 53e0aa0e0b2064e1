// The listeners' tables: NetInfo settings, the TCP port handlers with their failure runs,
// and the names of connection types.
#include "server/host/listeners.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/qvp_link.h"
#include "server/session/session.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::ConsoleCapture;

// The search resumes one character past the last hit, so overlapping matches count separately:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(NetInfo, DefaultsThenTheFilesValues) {
  vell::testing::TempDataFolder folder;
  NetInfoSettings info;
  ASSERT_EQ(ReadNetInfo(folder.path() + "/NetInfo", &info), 0);  // missing: the defaults
  EXPECT_EQ(info.tcpguiport, 510);
  EXPECT_EQ(info.tcpcluiport, 0);  // command-line clients only where the file asks
  EXPECT_EQ(info.udpport, 810);
  EXPECT_EQ(info.appletalk, 1);
  // A value may follow its key with or without an equals sign, and UNKNOWN is passed over together
  // with its 5, so IPXNETWORK later on the same line is still read.
  ASSERT_TRUE(folder.WriteFile("NetInfo", "TCPGUIPORT 0\r\nTCPQVPPORT = 2510 UNKNOWN 5 IPXNETWORK \"0123456789AB\"\r\n"));
  ASSERT_EQ(ReadNetInfo(folder.path() + "/NetInfo", &info), 0);
  EXPECT_EQ(info.tcpguiport, 0);
  EXPECT_EQ(info.tcpqvpport, 2510);
  // Byte 0 is the length; of the twelve characters in the file the first eight are kept.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.ipxnetwork + 1), info.ipxnetwork[0]), "01234567");
}

TEST(TcpPorts, DuplicatesAndTheEleventhAreRefusedAndNumberingGoesOn) {
  ConsoleCapture console;
  NetInfoSettings info;
  info.tcpguiport2 = 600;
  info.tcpqvpport = 600;  // the same port under a second key
  info.tcprguiport = 700;
  TcpPortTable table;
  // The own port 510 goes in first, then 600 and 700; the second 600 is turned away, which leaves
  // three entries.
  table.RegisterAll(info, 510);
  EXPECT_EQ(table.consoleLine(), "QVP: TCP/IP Protocol Module v1.2 [Ports: 510 600]\n    ...  700]\n");
  ASSERT_EQ(table.entries().size(), 3u);
  // Entry 1 is port 600 as tcpguiport2 registered it. A tcpqvpport entry is framed, as port 2510
  // shows in the next test, so the first registration wins.
  EXPECT_FALSE(table.entries()[1].framing);
  EXPECT_TRUE(console.Contains("QV/TCP: Port 600 used more than once (duplicate ignored)."));
  EXPECT_FALSE(console.Contains("is not in use"));

  // Three ports are held already, so the seven from 800 to 806 fill the table to ten and 900 is
  // the eleventh.
  for (uint16_t p = 800; p < 807; ++p) EXPECT_TRUE(table.Register(p, false, false));
  EXPECT_FALSE(table.Register(900, false, false));
  EXPECT_EQ(table.entries().size(), TcpPortTable::kMaxPorts);
  EXPECT_TRUE(console.Contains("QV/TCP: Max TCP port handlers exceeded."));
}

TEST(TcpPorts, WithoutPort510AWarningAndWithNoPortsNone) {
  {
    ConsoleCapture console;
    TcpPortTable table;
    table.RegisterAll(NetInfoSettings{}, 2510);
    EXPECT_TRUE(console.Contains("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use."));
  }
  ConsoleCapture console;
  NetInfoSettings info;
  info.tcpcluiport = 23;  // the terminal's, not a session port
  info.tcpqvpport = 2510;
  TcpPortTable table;
  table.RegisterAll(info, 510);
  EXPECT_TRUE(table.standardPort());
  ASSERT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.ownIndex(), 0u);
  EXPECT_TRUE(table.entries()[1].framing);
  EXPECT_FALSE(console.Contains("is not in use"));
}

TEST(TcpPorts, APortFailing150TimesLogsOneDropAndBreaksOnce) {
  ConsoleCapture console;
  TcpPortTable table;
  ASSERT_TRUE(table.Register(510, false, false));
  int listening = 0;
  // Of the 150 calls 99 return true, which fits a port that gives up on its 100th failure in a
  // row; the calls after that must not log again.
  for (int i = 0; i < 150; ++i) listening += table.Failure(0, 1027) ? 1 : 0;
  EXPECT_EQ(listening, 99);
  EXPECT_EQ(Count(console.Text(), "Incoming connection dropped on port 510."), 1u);
  EXPECT_EQ(Count(console.Text(), "QV/TCP: Port 510 is broken."), 1u);
  // An accept starts the run afresh and counts the session until it ends.
  table.Accepted(0);
  EXPECT_EQ(table.entries()[0].failures, 0u);
  EXPECT_EQ(table.entries()[0].accepted, 1u);
  table.Release(510);
  // Only one session was accepted, so this second release has nothing to give back and must not
  // take the unsigned count below zero.
  table.Release(510);
  EXPECT_EQ(table.entries()[0].accepted, 0u);
}

TEST(ConnTypes, NamesWithPortsAndSessionDescriptions) {
  const struct {
    int32_t type;
    uint32_t port;
    const char* name;
  } cases[] = {{0, 0, "Pipe"},     {8, 0, "TCP"},   {8, 510, "TCP-510"}, {9, 2, "TCP-2"}, {15, 7, "Local"},
               {16, 0, "Serial"}, {19, 810, "UDP-810"}, {18, 0, "ISDN-CAPI"}, {20, 0, "??"}, {-1, 0, "??"}};
  for (const auto& c : cases) EXPECT_EQ(ConnTypeName(c.type, c.port), c.name) << c.type;
  Session s;
  s.connType = kConnTCPStream;
  s.listenPort = 510;
  EXPECT_EQ(DescribeSessionLink(s), "TCP-510");
  // Client kind 15 takes precedence over the connection type and port set above.
  s.clientKind = 15;
  EXPECT_EQ(DescribeSessionLink(s), "POP3");
}

}  // namespace
