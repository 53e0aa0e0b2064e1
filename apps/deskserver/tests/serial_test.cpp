// A port session end to end: deskserver answers a modem on a pseudo-terminal. The far end of
// the pty is bridged to the scripted modem of testing/, which rings, answers and relays the
// call's data to the test's client; after the client logs out the server hangs the line up
// and initialises the modem again for the next call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/pty_modem.h"
#include "testing/temp_folder.h"

using namespace vell::testing;

namespace {

constexpr char kModemFile[] =
    "MNAME \"Test modem\"\r"
    "MDMATT +++\r"
    "MDMRESET \"ATZ\\r\"\r"
    "MDMINIT \"AT&F\\r\"\r"
    "MDMHUP \"+++ATH0\\r\"\r"
    "MDMANS \"ATA\\r\"\r";

bool Has(const std::vector<std::string>& commands, const std::string& command, size_t times = 1) {
  return static_cast<size_t>(std::count(commands.begin(), commands.end(), command)) >= times;
}

// The next message of `code` on `link`; empty when none came within 20 seconds.
std::vector<uint8_t> AwaitOn(LCB* link, int32_t code) {
  std::vector<uint8_t> got;
  Until([&] {
    if (!LinkIdle(link).ok()) return true;
    int32_t c = 0, flag = 0;
    uint8_t record[kQVPRecordSize] = {};
    if (!LinkGetEvent(link, &c, record, &flag).ok()) return true;
    if (c == code) got.assign(record, record + kQVPRecordSize);
    return c == code;
  });
  return got;
}

// The post office's port file for `line` (port 100, "Line1") with its modem file.
void AddPortLine(const TempDataFolder& data, const PtyModem& line) {
  const std::filesystem::path po = std::filesystem::path(data.path()) / "PostOffice";
  std::filesystem::create_directories(po / "Ports");
  std::filesystem::create_directories(po / "Modems");
  ASSERT_TRUE(data.WriteFile("PostOffice/Modems/Test", kModemFile));
  ASSERT_TRUE(data.WriteFile("PostOffice/Ports/Line1.ses", "PORTNUM 100 PORTNAME Line1 PORT \"" + line.path() +
                                                               "\" CONFIG 4 CONNTYPE 4 MODEMFILE Test SLDBG 2 MDMDBG 1 DLERRS 1\r\n"));
}

TEST(PortSession, AnswersARingLogsInAndResetsTheLine) {
  TempDataFolder data, out;
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nPIPE=0\r\nNETSESSIONS=2\r\nDEBUG=5\r\n"));
  const std::vector<std::string> args = {"--port", std::to_string(port), "--admin-password", kPassword};
  {
    // The first start makes the post office.
    Server first(data.path(), out.path() + "/first", args);
    ASSERT_TRUE(first.WaitListening()) << first.Errors();
    ASSERT_EQ(first.Stop(), 0) << first.Errors();
  }
  PtyModem line;
  ASSERT_TRUE(line.ok());
  ModemEmulator& modem = line.modem();
  modem.SetAnswerResult("CONNECT 9600");
  AddPortLine(data, line);
  // Neither a name of only the ending nor another ending makes a session.
  ASSERT_TRUE(data.WriteFile("PostOffice/Ports/SES", "PORTNUM 101 PORT \"/dev/null\" CONNTYPE 4\r\n"));
  ASSERT_TRUE(data.WriteFile("PostOffice/Ports/Line2.txt", "PORTNUM 102 PORT \"/dev/null\" CONNTYPE 4\r\n"));

  Server server(data.path(), out.path() + "/second", args);
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  // The server resets and initialises the modem, then waits for a ring.
  ASSERT_TRUE(Until([&] { return Has(modem.Commands(), "AT&F"); })) << server.Errors();
  modem.Ring();
  ASSERT_TRUE(Until([&] { return Has(modem.Commands(), "ATA") && modem.Connected(); }));

  // The caller's side of the call is the test's client.
  const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(line.callPort()) + " MODEM 0";
  LCB* link = nullptr;
  ASSERT_TRUE(MakeLink(&link, kConnTCPSerial, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok());
  int32_t linkError = 0;
  ASSERT_TRUE(Until([&] {
    uint32_t flags = 0;
    linkError = LinkIdle(link).code();
    return linkError != 0 || !LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusOpen);
  }, 10)) << data.ReadFile("deskserver.LOG");
  ASSERT_EQ(linkError, 0) << data.ReadFile("deskserver.LOG");
  std::vector<uint8_t> login = LoginRequest(kAdmin, kPassword);
  ASSERT_TRUE(LinkSendEvent(link, kQVPLogin, login.data(), 0).ok());
  const auto record = AwaitOn(link, kQVPLogin);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(QVPRec16(record.data(), 0), 0);
  std::vector<uint8_t> logout(kQVPRecordSize, 0);
  ASSERT_TRUE(LinkSendEvent(link, kQVPLogout, logout.data(), 0).ok());
  EXPECT_FALSE(AwaitOn(link, kQVPLogout).empty());

  // The line is hung up and the modem made ready for the next call.
  EXPECT_TRUE(Until([&] { return Has(modem.Commands(), "ATZ", 2) && Has(modem.Commands(), "AT&F", 2); }))
      << ::testing::PrintToString(modem.Commands());
  (void)LinkClose(link);

  // An administrator's modem reset makes the waiting line start over.
  Client admin(port);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(LogIn(admin), 0);
  std::vector<uint8_t> reset(kQVPRecordSize, 0);
  (void)QVPSet16(reset.data(), 0, 9);
  admin.Send(53, reset);
  const auto answer = admin.Await(53);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(QVPRec16(answer.data(), 0), 0);
  EXPECT_TRUE(Until([&] { return Has(modem.Commands(), "AT&F", 3); })) << ::testing::PrintToString(modem.Commands());
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// A call the modem cannot take is logged with why ("Connection setup: No answer (...)"), and
// the line is made ready again; a ring that ends without a carrier (nobody there) is no
// failure and logs nothing.
TEST(PortSession, AFailedCallIsLoggedWithWhyItFailed) {
  TempDataFolder data, out;
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nPIPE=0\r\nNETSESSIONS=2\r\n"));
  const std::vector<std::string> args = {"--port", std::to_string(port), "--admin-password", kPassword};
  {
    Server first(data.path(), out.path() + "/first", args);
    ASSERT_TRUE(first.WaitListening()) << first.Errors();
    ASSERT_EQ(first.Stop(), 0) << first.Errors();
  }
  PtyModem line;
  ASSERT_TRUE(line.ok());
  ModemEmulator& modem = line.modem();
  AddPortLine(data, line);
  Server server(data.path(), out.path() + "/second", args);
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  ASSERT_TRUE(Until([&] { return Has(modem.Commands(), "AT&F"); })) << server.Errors();
  modem.SetAnswerResult("NO CARRIER");
  modem.Ring();
  ASSERT_TRUE(Until([&] { return Has(modem.Commands(), "ATA") && Has(modem.Commands(), "AT&F", 2); }))
      << ::testing::PrintToString(modem.Commands());
  modem.SetAnswerResult("NO ANSWER");
  modem.Ring();
  EXPECT_TRUE(Until([&] { return Has(modem.Commands(), "ATA", 2) && Has(modem.Commands(), "AT&F", 3); }, 30))
      << ::testing::PrintToString(modem.Commands());
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
  const std::string log = data.ReadFile("deskserver.LOG");
  EXPECT_NE(log.find("Connection setup: No answer ("), std::string::npos) << log;
  EXPECT_EQ(log.find("Connection setup: ("), std::string::npos) << "no carrier is no failure";
  size_t lines = 0;
  for (size_t at = log.find("Connection setup:"); at != std::string::npos; at = log.find("Connection setup:", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// The daily audit, when its hour comes, first makes every session's line start over: the
// port session waiting for a call gives up its line and initialises the modem again. The
// server's clock is set to run at 03:00:30 of the next day (the default audit hour is 3).
TEST(PortSession, TheDailyAuditMakesAWaitingLineStartOver) {
  TempDataFolder data, out;
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  const std::string ini = "[ZUDarid]\r\nLOGINDELAY=1\r\nPIPE=0\r\nNETSESSIONS=2\r\n";
  ASSERT_TRUE(data.WriteFile("deskserver.INI", ini));
  const std::vector<std::string> args = {"--port", std::to_string(port), "--admin-password", kPassword};
  {
    Server first(data.path(), out.path() + "/first", args);
    ASSERT_TRUE(first.WaitListening()) << first.Errors();
    ASSERT_EQ(first.Stop(), 0) << first.Errors();
  }
  PtyModem line;
  ASSERT_TRUE(line.ok());
  ModemEmulator& modem = line.modem();
  AddPortLine(data, line);
  const time_t now = time(nullptr);
  tm at{};
  localtime_r(&now, &at);
  at.tm_mday += 1;
  at.tm_hour = 3;
  at.tm_min = 0;
  at.tm_sec = 30;
  at.tm_isdst = -1;
  const long offset = static_cast<long>(mktime(&at) - now);
  ASSERT_TRUE(data.WriteFile("deskserver.INI", ini + "[Debug]\r\nClockOffset=" + std::to_string(offset) + "\r\n"));
  Server server(data.path(), out.path() + "/second", args);
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  auto audited = [&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
      if (entry.path().filename() == "Stats.txt") return true;
    return false;
  };
  // The modem is reset at the start and once more when the audit's reset reaches the line
  // (at once after the start, it may cut the first initialisation short), and is made ready
  // again after it.
  EXPECT_TRUE(Until([&] {
    const std::vector<std::string> commands = modem.Commands();
    return audited() && Has(commands, "ATZ", 2) && commands.back() == "AT&F";
  }, 60))
      << ::testing::PrintToString(modem.Commands()) << data.ReadFile("deskserver.LOG");
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

}  // namespace
