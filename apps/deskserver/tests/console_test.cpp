// deskserver as a process: killed and started again it logs "Server Recovered"; its terminal
// on TCPCLUIPORT takes commands only after the administrator's password, which never shows in
// a reply, its output or its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/mixed_load.h"
#include "apps/deskserver/tests/process_fixture.h"
#include "platform/user/desktop.h"
#include "protocol/tests/tcp_wait.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"
#include "testing/xevents.h"
#include "testing/xvfb.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vell::testing::FreePort;
using vell::testing::kPassword;
using vell::testing::Server;
using vell::testing::Terminal;
using vell::testing::TempDataFolder;

class DeskserverProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
  }
  std::unique_ptr<Server> Start(const std::string& ini, std::vector<std::string> extra = {}, bool loopback = true) {
    if (!data.Exists("deskserver.INI")) {
      EXPECT_TRUE(data.WriteFile("deskserver.INI", ini));
    }
    std::vector<std::string> args = {"--port", std::to_string(port), "--admin-password", kPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Server>(data.path(), out.path() + "/out" + std::to_string(runs++), args,
                                    std::vector<std::string>{}, loopback);
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
  int runs = 0;
};

// How many times `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The statistics log's files, by name, in the data folder's "Stats" (C:\Stats to the server).
std::vector<std::string> StatsFiles(const TempDataFolder& data) {
  std::vector<std::string> names;
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(data.path() + "/Stats", e))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The daily maintenance (here asked for by an administrator's control request 0) closes
// the statistics log and opens it again under the day's name: a file an operator moved away
// meanwhile is made again, and the login lines after the maintenance go there.
TEST_F(DeskserverProcess, TheStatisticsLogStartsAgainAtTheDailySave) {
  // The statistics set-up (form 117 in "Statistics & Billing": C:\Stats, a file a day,
  // logins counted), made by a batch script at the second start and read at the third.
  auto made = Start("[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(made->WaitListening()) << made->Errors();
  ASSERT_EQ(made->Stop(), 0);
  ASSERT_TRUE(data.WriteFile("PostOffice/Server/Batch/stats.BA",
                             "NEW \"\" \"Statistics & Billing\" \"\" Folder\r\n"
                             "NEW \"Statistics & Billing:\" Settings \"\" FormDoc 0 0 0 117\r\n"
                             "PUT \"Statistics & Billing:Settings\" 1006 0 \"C:\\Stats\" 1023 7 1 1004 7 1\r\n"));
  ASSERT_TRUE(data.WriteFile("Stats/.keep", ""));
  auto first = Start("");
  ASSERT_TRUE(first->WaitListening()) << first->Errors();
  ASSERT_EQ(first->Stop(), 0);
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  auto login = [&] {
    vell::testing::Client c(port);
    return c.ok && vell::testing::LogIn(c) == 0;
  };
  ASSERT_TRUE(login());
  std::string day;
  ASSERT_TRUE(vell::testing::Until([&] {
    for (const std::string& n : StatsFiles(data))
      if (n != ".keep") day = n;
    return !day.empty();
  })) << data.ReadFile("deskserver.LOG");
  std::filesystem::rename(data.path() + "/Stats/" + day, data.path() + "/Stats/moved.txt");
  // The volume table, taken away meanwhile, is written again by the maintenance.
  const std::string volumes = data.ReadFile("PostOffice/VTMap");
  ASSERT_FALSE(volumes.empty());
  std::filesystem::rename(data.path() + "/PostOffice/VTMap", data.path() + "/VTMap.before");

  vell::testing::Client admin(port);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(vell::testing::LogIn(admin), 0);
  std::vector<uint8_t> audit = vell::testing::BlankRecord();  // control code 0: the maintenance
  admin.Send(53, audit);
  const auto answered = admin.Await(53);
  ASSERT_FALSE(answered.empty());
  ASSERT_EQ(QVPRec16(answered.data(), 0), 0);
  // Logins after the maintenance land in a file of the day's name again.
  ASSERT_TRUE(vell::testing::Until([&] {
    (void)login();
    const std::vector<std::string> now = StatsFiles(data);
    // The file is made again at the maintenance; a login after it writes its line there.
    return std::find(now.begin(), now.end(), day) != now.end() &&
           data.ReadFile("Stats/" + day).find("Login") != std::string::npos;
  }, 60)) << data.ReadFile("deskserver.LOG");
  // (The volumes' free space in it moves with the disk.)
  EXPECT_EQ(data.ReadFile("PostOffice/VTMap").size(), volumes.size());
  EXPECT_EQ(server->Stop(), 0);
  // Each login is a line of its own, before and after the maintenance.
  for (const std::string& file : {std::string("moved.txt"), day}) {
    const std::string lines = data.ReadFile("Stats/" + file);
    EXPECT_NE(lines.find("Login"), std::string::npos) << file << ": " << lines;
    EXPECT_NE(lines.find("TCP/IP"), std::string::npos) << file << ": " << lines;
  }
  // The maintenance's report counts the logins before it among the network sessions'.
  std::string report;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
    if (entry.path().filename() == "Stats.txt") report = data.ReadFile(std::filesystem::relative(entry.path(), data.path()));
  const size_t network = report.find("Network statistics:");
  ASSERT_NE(network, std::string::npos) << report;
  const std::string logins = " Total Logins       = ";
  const size_t line = report.find(logins, network);
  ASSERT_NE(line, std::string::npos) << report;
  EXPECT_GE(std::atoi(report.c_str() + line + logins.size()), 2) << report;
}

// The files of the folder `sub` of the data folder, by name, leaving out `skip`.
std::vector<std::string> FilesIn(const TempDataFolder& data, const std::string& sub, const std::string& skip) {
  std::vector<std::string> names;
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(data.path() + "/" + sub, e))
    if (entry.path().filename() != skip) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A gateway service's line for the gateway log: an insert (request 10) of part 3000 into its
// open gateway transaction `object`, the text length-prefixed after a type word of 0.
std::vector<uint8_t> GatewayLogLine(uint16_t object, const std::string& text) {
  std::vector<uint8_t> r = vell::testing::BlankRecord();
  (void)QVPSet16(r.data(), QVPInsertRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPInsertRequest::kDataType, 3000);
  const size_t n = 3 + text.size();
  (void)QVPSet16(r.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(n));
  r[QVPInsertRequest::kBytes + 2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), r.begin() + QVPInsertRequest::kBytes + 3);
  return r;
}

// The gateway log kept as files (form 84: destination 2007, a file a day in C:\GWLogs): a
// gateway service's line reaches the file while the server runs, and the daily maintenance
// starts the day's file again (one an operator moved away is made anew).
TEST_F(DeskserverProcess, TheGatewayLogFileIsWrittenAsItGoesAndStartsAgainAtTheDailySave) {
  auto made = Start("[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(made->WaitListening()) << made->Errors();
  ASSERT_EQ(made->Stop(), 0);
  ASSERT_TRUE(data.WriteFile("PostOffice/Server/Batch/gwlog.BA",
                             "NEW \"\" \"Gateway log\" \"\" FormDoc 0 0 0 84\r\n"
                             "PUT \"Gateway log\" 2004 7 2007 2009 0 \"C:\\GWLogs\" 2010 7 1\r\n"));
  ASSERT_TRUE(data.WriteFile("GWLogs/.keep", ""));
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();

  // A service client (kind 10) with its gateway transaction open.
  vell::testing::Client service(port);
  ASSERT_TRUE(service.ok);
  service.Send(kQVPLogin, vell::testing::LoginRequest(vell::testing::kAdmin, kPassword, 13, 0, 0x0080 | 10));
  const auto login = service.Await(kQVPLogin);
  ASSERT_FALSE(login.empty());
  ASSERT_EQ(QVPRec16(login.data(), 0), 0);
  service.Send(7, vell::testing::OpenRequest(-4, 0, 77));
  const auto opened = service.Await(7);
  ASSERT_FALSE(opened.empty());
  ASSERT_EQ(QVPRec16(opened.data(), 0), 0) << data.ReadFile("deskserver.LOG");
  const uint16_t transaction = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);

  auto lineIn = [&](const std::string& text, std::string* file) {
    return vell::testing::Until([&] {
      for (const std::string& n : FilesIn(data, "GWLogs", ".keep"))
        if (data.ReadFile("GWLogs/" + n).find(text) != std::string::npos) {
          *file = n;
          return true;
        }
      return false;
    }, 30);
  };
  service.Send(10, GatewayLogLine(transaction, "Mail run one"));
  std::string day;
  ASSERT_TRUE(lineIn("Mail run one", &day)) << data.ReadFile("deskserver.LOG");
  std::filesystem::rename(data.path() + "/GWLogs/" + day, data.path() + "/GWLogs/moved.txt");

  vell::testing::Client admin(port);
  ASSERT_EQ(vell::testing::LogIn(admin), 0);
  ASSERT_EQ(vell::testing::Ask(admin, 53, vell::testing::BlankRecord()), 0);  // control code 0: the audit
  ASSERT_TRUE(vell::testing::Until([&] {
    const std::vector<std::string> now = FilesIn(data, "GWLogs", ".keep");
    return std::find(now.begin(), now.end(), day) != now.end();
  }, 60)) << data.ReadFile("deskserver.LOG");
  service.Send(10, GatewayLogLine(transaction, "Mail run two"));
  std::string after;
  ASSERT_TRUE(lineIn("Mail run two", &after)) << data.ReadFile("deskserver.LOG");
  EXPECT_EQ(after, day);
  EXPECT_EQ(data.ReadFile("GWLogs/moved.txt").find("Mail run two"), std::string::npos);
  EXPECT_EQ(server->Stop(), 0);
}

// The figures of the daily report ("Stats.txt") count what the network sessions did: objects
// opened, closed and made, the bytes of a file uploaded and sent back, the connect seconds of
// a logout, and a session whose line failed under it.
TEST_F(DeskserverProcess, TheAuditReportCountsWhatSessionsDid) {
  auto server = Start("[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    vell::testing::Client c(port);
    ASSERT_EQ(vell::testing::LogIn(c), 0);
    uint16_t desk = 0, box = 0, index = 0;
    std::vector<std::vector<uint8_t>> items;
    ASSERT_EQ(vell::testing::OpenItem(c, 0, 0, &desk), 0);
    ASSERT_TRUE(vell::testing::ListAll(c, desk, &items));
    ASSERT_EQ(vell::testing::OpenItem(c, desk, 0, &box), 0);
    ASSERT_TRUE(vell::testing::ListAll(c, box, &items));
    ASSERT_EQ(vell::testing::UploadAndFetch(c, box, "Counted", "0123456789", ""), "");
    ASSERT_EQ(vell::testing::CreateInMailbox(c, 4, "Counted note", &index), 0);
    ASSERT_EQ(vell::testing::Ask(c, 12, vell::testing::ObjectRecord(box)), 0);
    ASSERT_EQ(vell::testing::Ask(c, 12, vell::testing::ObjectRecord(desk)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a connect time of a second at least
    c.Send(5, {});
    ASSERT_FALSE(c.Await(5).empty());
  }
  {
    // Logged in, then gone without a logout.
    vell::testing::Client gone(port);
    ASSERT_EQ(vell::testing::LogIn(gone), 0);
  }
  vell::testing::Client admin(port);
  ASSERT_EQ(vell::testing::LogIn(admin), 0);
  ASSERT_EQ(vell::testing::Ask(admin, 53, vell::testing::BlankRecord()), 0);  // control code 0: the audit
  std::string report;
  ASSERT_TRUE(vell::testing::Until([&] {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
      if (entry.path().filename() == "Stats.txt") report = data.ReadFile(std::filesystem::relative(entry.path(), data.path()));
    return report.find("Network statistics:") != std::string::npos;
  }, 60)) << report;
  EXPECT_EQ(server->Stop(), 0);
  const size_t from = report.find("Network statistics:");
  const std::string network = report.substr(from, report.find("CLUI statistics:") - from);
  auto figure = [&](const std::string& line) {
    const size_t at = network.find(line);
    return at == std::string::npos ? -1L : std::atol(network.c_str() + at + line.size());
  };
  EXPECT_GE(figure(" Total Opens        = "), 4) << report;    // desktop, mailbox, upload, download
  EXPECT_GE(figure(" Total Closes       = "), 2) << report;    // the mailbox and the desktop
  EXPECT_GE(figure(" Total Creates      = "), 1) << report;
  EXPECT_EQ(figure(" Bytes Uploaded     = "), 10) << report;
  EXPECT_GE(figure(" Bytes Downloaded   = "), 10) << report;
  EXPECT_GE(figure(" Total Failed UIs   = "), 1) << report;
  EXPECT_EQ(network.find(" Total Connect      = 0 hours 0 minutes 0 seconds"), std::string::npos) << report;
}

// The statistics report the maintenance leaves in the post office ("Stats.txt"), or empty.
std::string StatsReport(const TempDataFolder& data) {
  std::string report;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
    if (entry.path().filename() == "Stats.txt") report = data.ReadFile(std::filesystem::relative(entry.path(), data.path()));
  return report;
}

// The administrator's shut-down (control request 2) lets the mail task run the maintenance
// once more as it ends: the collection runs and the day's report is written. A stop asked for
// by a signal (a fast shut-down) ends without it.
TEST_F(DeskserverProcess, TheAdministratorsShutdownRunsTheMaintenanceOnceMore) {
  struct Case {
    const char* how;
    bool polite;
  };
  for (const Case c : {Case{"SIGTERM", false}, Case{"control request 2", true}}) {
    SCOPED_TRACE(c.how);
    auto server = Start("[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\n");
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    const size_t logged = data.ReadFile("deskserver.LOG").size();
    if (c.polite) {
      vell::testing::Client admin(port);
      ASSERT_EQ(vell::testing::LogIn(admin), 0);
      std::vector<uint8_t> control = vell::testing::BlankRecord();
      (void)QVPSet16(control.data(), 0, 2);  // PoliteShutDown
      EXPECT_EQ(vell::testing::Ask(admin, 53, control), 0);
    } else {
      server->Signal(SIGTERM);
    }
    auto ended = std::async(std::launch::async, [&] { return server->Wait(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0) << server->Errors();
    const std::string log = data.ReadFile("deskserver.LOG").substr(logged);
    EXPECT_EQ(log.find("Trash collection ended") != std::string::npos, c.polite) << log;
    EXPECT_EQ(StatsReport(data).find("Network statistics:") != std::string::npos, c.polite);
  }
}

// Each statistics line is written under its own switch of the set-up form, and only then:
// the control request's line under Control's (form field 1079), not under OpenDeskTop's just
// before it (1075); a name check's Directory line under Directory's (1063); an open under the
// switch of what is opened: the user's own mailbox (1012) apart from an item in it (1014); a
// message made under 1026, a whole upload under 1018, a person's résumé asked for under 1065;
// a close is counted when its open or its making was. The two runs turn the switches the other
// way round; the logins' and logouts' lines (1004) show the log runs meanwhile.
TEST_F(DeskserverProcess, EachStatisticsLineFollowsItsOwnSwitch) {
  auto made = Start("[ZUDarid]\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(made->WaitListening()) << made->Errors();
  ASSERT_EQ(made->Stop(), 0);
  ASSERT_TRUE(data.WriteFile("Stats/.keep", ""));
  struct Run {
    const char* switches;  // the set-up form's switch fields, as a batch PUT writes them
    bool control, directory, mailboxOpen, itemOpen, create, upload, resume;
  };
  const Run settings[] = {
      {"1004 7 1 1075 7 1 1079 7 0 1063 7 1 1012 7 1 1014 7 0 1026 7 1 1018 7 0 1065 7 1", false, true, true, false,
       true, false, true},
      {"1004 7 1 1075 7 0 1079 7 1 1063 7 0 1012 7 0 1014 7 1 1026 7 0 1018 7 1 1065 7 0", true, false, false, true,
       false, true, false}};
  bool first = true;
  for (const Run& run : settings) {
    SCOPED_TRACE(run.switches);
    std::string script = first ? "NEW \"\" \"Statistics & Billing\" \"\" Folder\r\n"
                                 "NEW \"Statistics & Billing:\" Settings \"\" FormDoc 0 0 0 117\r\n"
                               : "";
    script += std::string("PUT \"Statistics & Billing:Settings\" 1006 0 \"C:\\Stats\" 1023 7 1 ") + run.switches + "\r\n";
    first = false;
    ASSERT_TRUE(data.WriteFile("PostOffice/Server/Batch/stats.BA", script));
    auto batch = Start("");
    ASSERT_TRUE(batch->WaitListening()) << batch->Errors();
    ASSERT_EQ(batch->Stop(), 0);
    std::error_code gone;
    for (const std::string& n : StatsFiles(data))
      if (n != ".keep") std::filesystem::remove(data.path() + "/Stats/" + n, gone);

    auto server = Start("");
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    {
      vell::testing::Client admin(port);
      ASSERT_TRUE(admin.ok);
      ASSERT_EQ(vell::testing::LogIn(admin), 0);
      std::vector<uint8_t> control = vell::testing::BlankRecord();
      (void)QVPSet16(control.data(), 0, 3);  // ReadSystemProfile
      admin.Send(53, control);
      const auto answered = admin.Await(53);
      ASSERT_FALSE(answered.empty());
      EXPECT_EQ(QVPRec16(answered.data(), 0), 0);
      std::vector<uint8_t> check = vell::testing::BlankRecord();
      (void)QVPSet16(check.data(), QVPNameCheckRequest::kObject, 0xFFFF);
      vell::testing::PutPStr(&check, QVPNameCheckRequest::kText, "Administrator");
      admin.Send(30, check);
      ASSERT_FALSE(admin.Await(30).empty());
      // The mailbox opened from the desktop, a message made in it and opened, a file uploaded.
      uint16_t desk = 0, box = 0, index = 0, note = 0;
      std::vector<std::vector<uint8_t>> items;
      ASSERT_EQ(vell::testing::OpenItem(admin, 0, 0, &desk), 0);
      ASSERT_TRUE(vell::testing::ListAll(admin, desk, &items));
      ASSERT_EQ(vell::testing::OpenItem(admin, desk, 0, &box), 0);
      ASSERT_TRUE(vell::testing::ListAll(admin, box, &items));
      ASSERT_EQ(vell::testing::CreateInMailbox(admin, 4, "StatsNote", &index), 0);
      ASSERT_EQ(vell::testing::OpenItem(admin, box, index, &note), 0);
      EXPECT_EQ(vell::testing::Ask(admin, 12, vell::testing::ObjectRecord(note)), 0);
      EXPECT_EQ(vell::testing::UploadAndFetch(admin, box, "stats.txt", "0123456789", "rs"), "");
      // The user's own résumé (source 3, object 0).
      std::vector<uint8_t> person = vell::testing::BlankRecord();
      (void)QVPSet16(person.data(), QVPOpenPersonRequest::kSource, 3);
      admin.Send(52, person);
      admin.Send(kQVPLogout, vell::testing::BlankRecord());
      ASSERT_FALSE(admin.Await(kQVPLogout).empty());
    }
    // A second login's line comes after whatever the first session wrote.
    vell::testing::Client later(port);
    ASSERT_TRUE(later.ok);
    ASSERT_EQ(vell::testing::LogIn(later), 0);
    // The lines of the day, by event name (without a delimiter in the form, a blank ends it).
    std::string lines;
    auto matching = [&](const std::string& event, const std::string& text) {
      size_t n = 0;
      for (size_t at = 0; at < lines.size();) {
        const size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        if (line.compare(0, event.size() + 1, event + " ") == 0 && line.find(text) != std::string::npos) ++n;
        at = end + 1;
      }
      return n;
    };
    auto count = [&](const std::string& event) { return matching(event, ""); };
    ASSERT_TRUE(vell::testing::Until([&] {
      lines.clear();
      for (const std::string& n : StatsFiles(data))
        if (n != ".keep") lines += data.ReadFile("Stats/" + n);
      return count("Login") >= 2;
    })) << lines;
    EXPECT_EQ(count("Control"), run.control ? 1u : 0u) << lines;
    EXPECT_EQ(count("Directory"), run.directory ? 1u : 0u) << lines;
    // The first session's end (the second has not ended).
    EXPECT_EQ(count("Logout"), 1u) << lines;
    // Opens by type, name and place: the mailbox, or the message in it.
    EXPECT_EQ(count("Open"), run.mailboxOpen || run.itemOpen ? 1u : 0u) << lines;
    EXPECT_EQ(matching("Open", " Conference MailBox ["), run.mailboxOpen ? 1u : 0u) << lines;
    EXPECT_EQ(matching("Open", " Message StatsNote ["), run.itemOpen ? 1u : 0u) << lines;
    // A message made: its type, its container, its place and its own name.
    EXPECT_EQ(matching("Create", " Message MailBox ["), run.create ? 1u : 0u) << lines;
    EXPECT_EQ(matching("Create", "] StatsNote"), run.create ? 1u : 0u) << lines;
    // Made and closed at once, or opened and closed: one of the two is counted in each run.
    EXPECT_EQ(matching("Close", " Message StatsNote ["), 1u) << lines;
    // Both forks' bytes and the folder it went into.
    EXPECT_EQ(matching("Upload", " stats.txt 12 ["), run.upload ? 1u : 0u) << lines;
    EXPECT_EQ(matching("Resume", " Resume "), run.resume ? 1u : 0u) << lines;
    EXPECT_EQ(server->Stop(), 0);
  }
}

// A session ends the same way whether its user logs out or the client just goes: the
// objects it left open close while the user is still logged in (their Close lines name the
// user), and the session's Logout line is written.
TEST_F(DeskserverProcess, ASessionEndsWithItsLogoutLineHoweverTheClientLeaves) {
  auto made = Start("[ZUDarid]\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(made->WaitListening()) << made->Errors();
  ASSERT_EQ(made->Stop(), 0);
  ASSERT_TRUE(data.WriteFile("Stats/.keep", ""));
  ASSERT_TRUE(data.WriteFile("PostOffice/Server/Batch/stats.BA",
                             "NEW \"\" \"Statistics & Billing\" \"\" Folder\r\n"
                             "NEW \"Statistics & Billing:\" Settings \"\" FormDoc 0 0 0 117\r\n"
                             "PUT \"Statistics & Billing:Settings\" 1006 0 \"C:\\Stats\" 1023 7 1 1004 7 1 1012 7 1\r\n"));
  auto batch = Start("");
  ASSERT_TRUE(batch->WaitListening()) << batch->Errors();
  ASSERT_EQ(batch->Stop(), 0);
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  const std::string user = vell::testing::kAdmin;
  for (const bool logsOut : {true, false}) {
    SCOPED_TRACE(logsOut ? "logout request" : "connection closed");
    auto all = [&] {
      std::string text;
      for (const std::string& n : StatsFiles(data))
        if (n != ".keep") text += data.ReadFile("Stats/" + n);
      return text;
    };
    const size_t before = all().size();  // the lines of the case before
    {
      vell::testing::Client c(port);
      ASSERT_TRUE(c.ok);
      ASSERT_EQ(vell::testing::LogIn(c), 0);
      // The mailbox opened from the desktop, and left open.
      uint16_t desk = 0, box = 0;
      std::vector<std::vector<uint8_t>> items;
      ASSERT_EQ(vell::testing::OpenItem(c, 0, 0, &desk), 0);
      ASSERT_TRUE(vell::testing::ListAll(c, desk, &items));
      ASSERT_EQ(vell::testing::OpenItem(c, desk, 0, &box), 0);
      ASSERT_TRUE(vell::testing::ListAll(c, box, &items));
      if (logsOut) {
        c.Send(kQVPLogout, vell::testing::BlankRecord());
        ASSERT_FALSE(c.Await(kQVPLogout).empty());
      }
    }  // without the logout the client's connection just closes here
    std::string lines;
    auto starting = [&](const std::string& head) {
      std::vector<std::string> found;
      for (size_t at = 0; at < lines.size();) {
        const size_t end = std::min(lines.find('\n', at), lines.size());
        if (lines.compare(at, head.size(), head) == 0) found.push_back(lines.substr(at, end - at));
        at = end + 1;
      }
      return found;
    };
    EXPECT_TRUE(vell::testing::Until([&] {
      lines = all();
      lines.erase(0, std::min(before, lines.size()));
      return !starting("Logout ").empty();
    })) << lines;
    EXPECT_EQ(starting("Logout " + user + " ").size(), 1u) << lines;
    // Every Close line (the mailbox's among them) names the user.
    EXPECT_FALSE(starting("Close ").empty()) << lines;
    EXPECT_EQ(starting("Close ").size(), starting("Close " + user + " ").size()) << lines;
  }
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(DeskserverProcess, AServerKilledOutrightLogsServerRecoveredAtItsNextStart) {
  auto first = Start("[ZUDarid]\r\nDEBUG=1\r\n");
  ASSERT_TRUE(first->WaitListening()) << first->Errors();
  first->Signal(SIGKILL);
  first->Wait();
  EXPECT_THAT(first->Errors(), Not(HasSubstr("Server Recovered")));

  auto second = Start("");
  ASSERT_TRUE(second->WaitListening()) << second->Errors();
  EXPECT_THAT(second->Errors(), HasSubstr("] Server Recovered\n"));
  EXPECT_EQ(second->Stop(), 0);
  EXPECT_THAT(second->Output(), HasSubstr("Server Terminated."));

  auto third = Start("");
  ASSERT_TRUE(third->WaitListening()) << third->Errors();
  EXPECT_THAT(third->Errors(), Not(HasSubstr("Server Recovered"))) << "a clean stop leaves no running mark";
  EXPECT_EQ(third->Stop(), 0);
}

TEST_F(DeskserverProcess, TheTerminalWantsTheAdministratorsPasswordBeforeItTakesCommands) {
  const uint16_t terminalPort = FreePort();
  auto server = Start("[ZUDarid]\r\nDEBUG=1\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_THAT(server->Output(), HasSubstr("terminal on TCP port " + std::to_string(terminalPort)));

  Terminal t(terminalPort);
  ASSERT_TRUE(t.ok);
  // The client is told that the server echoes (so it does not), and the server echoes nothing.
  EXPECT_THAT(t.Until("Password: "), HasSubstr("\xFF\xFB\x01Password: "));
  t.Type("10106\r\n");  // a command is no password
  EXPECT_THAT(t.Until("Password: "), HasSubstr("Password incorrect.\r\n"));
  t.Type("\xFF\xFD\x01" "nottheone\r\n");  // a telnet client's answer (DO ECHO) goes before it
  EXPECT_THAT(t.Until("Password: "), HasSubstr("Password incorrect.\r\n"));
  t.Type("\xFF\xFD\x01" + std::string(kPassword) + "\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr("Type help for the commands."));

  t.Type("10106\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr(" Sessions:\r\n"));
  t.Type("help\r\n");  // longer than one formatted line: it arrives whole
  EXPECT_THAT(t.Until("> "), HasSubstr("10393/10394 mirror queues, in short/in full\r\n"));
  t.Type("10102\r\n");  // Collect Trash Now: SysWork runs it on its next pass
  EXPECT_THAT(t.Until("> "), HasSubstr("OK"));
  // Two lines typed ahead in one packet, the first ended by a bare CR: both are carried out.
  t.Type("10106\r4242\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr(" Sessions:\r\n"));
  EXPECT_THAT(t.Until("> "), HasSubstr("Unknown command."));
  t.Type("10100\r\n");  // Fast Quit
  EXPECT_TRUE(t.Closed());
  EXPECT_EQ(server->Wait(), 0);

  const std::string log = data.ReadFile("deskserver.LOG");
  EXPECT_THAT(log, HasSubstr("] CLUI: wrong password"));
  EXPECT_THAT(log, HasSubstr("] CLUI: administrator logged in"));
  EXPECT_THAT(log, HasSubstr("] Trash collection started"));
  EXPECT_THAT(log, HasSubstr("] Fast Shutdown Requested"));
  EXPECT_THAT(log, HasSubstr("] Server Terminated."));
  // Each listing asked for is one line of counts in the log, not the listing itself.
  EXPECT_EQ(Count(log, "] Session list shown: "), 2u) << log;
  EXPECT_EQ(Count(log, " Sessions:"), 0u) << log;
  for (const std::string& text : {t.all(), log, server->Output(), server->Errors()}) {
    EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    EXPECT_THAT(text, Not(HasSubstr("nottheone")));
  }
}

// After the password the terminal speaks the administration interpreter: batch commands with
// their reply lines, the line editor's echo, recall with the arrow keys, number words as
// console commands.
TEST_F(DeskserverProcess, TheTerminalRunsTheAdministrationInterpreter) {
  const uint16_t terminalPort = FreePort();
  auto server = Start("[ZUDarid]\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Terminal t(terminalPort);
  ASSERT_TRUE(t.ok);
  (void)t.Until("Password: ");
  t.Type(std::string(kPassword) + "\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr("Type help for the commands.\r\n\xFF\xFB\x01"));
  t.Type("GETADMIN\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr("GETADMIN\r\n_QV_PersAdmin\r\n"));
  t.Type("write hello there\r");
  EXPECT_THAT(t.Until("> "), HasSubstr("write hello there\r\nhello there\r\n"));
  t.Type("\x1B[A\x1B[A\r");  // up twice: GETADMIN again
  EXPECT_THAT(t.Until("> "), HasSubstr("_QV_PersAdmin\r\n"));
  t.Type("nosuch thing\n");
  EXPECT_THAT(t.Until("> "), HasSubstr(">>nosuch thing<<\r\n   Invalid command\r\n\r\n"));
  t.Type(std::string("10106\r\0", 7));  // telnet's CR NUL
  EXPECT_THAT(t.Until("> "), HasSubstr(" Sessions:\r\n"));
  t.Type("commands\r\n");
  EXPECT_THAT(t.Until("> "), HasSubstr("GETADMIN"));
  // A command that takes a designator explains the Desktop form with examples.
  t.Type("help REMOVE\r\n");
  EXPECT_THAT(t.Until("Old notes\"\r\n"), HasSubstr("\r\n    REMOVE Desktop dave \"Projects:Old notes\"\r\n"));
  t.Type("exit\r\n");
  EXPECT_TRUE(t.Closed());
  EXPECT_EQ(server->Stop(), 0);
}

// With [Debug] LogWindow=1 the administrator's client is opened the server log window (reply
// 60, a text object -4) and is sent the log's lines as its body: here the line of the next
// login, whatever session wrote it.
TEST_F(DeskserverProcess, TheLogWindowShowsAnAdministratorTheServersLogLines) {
  auto server = Start("[ZUDarid]\r\nLOGINDELAY=1\r\n[Debug]\r\nLogWindow=1\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  vell::testing::Client admin(port);
  ASSERT_TRUE(admin.ok);
  ASSERT_EQ(vell::testing::LogIn(admin), 0);
  const std::vector<uint8_t> open = admin.Await(60);
  ASSERT_GE(open.size(), static_cast<size_t>(QVPOpenReply::kSize));
  EXPECT_EQ(open[QVPOpenReply::kType], 5);
  EXPECT_EQ(QVPRec16(open.data(), QVPOpenReply::kObjectNumber), 0xFFFC);
  vell::testing::Client second(port);
  ASSERT_TRUE(second.ok);
  ASSERT_EQ(vell::testing::LogIn(second), 0);
  std::string shown;
  for (int i = 0; i < 50 && shown.find("Login by user") == std::string::npos; ++i) {
    const std::vector<uint8_t> part = admin.Await(8, 10);
    if (part.empty()) break;
    if (QVPRec16(part.data(), QVPObjectData::kObjectNumber) != 0xFFFC) continue;
    EXPECT_EQ(QVPRec16(part.data(), QVPObjectData::kDataType), 6);
    const size_t n = QVPRec16(part.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask;
    ASSERT_LE(QVPObjectData::kBytes + n, part.size());
    shown.append(reinterpret_cast<const char*>(part.data() + QVPObjectData::kBytes), n);
  }
  EXPECT_THAT(shown, HasSubstr("Login by user"));
  EXPECT_THAT(shown, HasSubstr("\r"));
  EXPECT_THAT(shown, Not(HasSubstr("\n")));
  EXPECT_THAT(shown, Not(HasSubstr(kPassword)));
  // The client closes the window: the close is answered, and the log's lines stop coming.
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), 0, 0xFFFC);
  admin.Send(12, close);
  const std::vector<uint8_t> closed = admin.Await(12);
  ASSERT_GE(closed.size(), 2u);
  EXPECT_EQ(QVPRec16(closed.data(), 0), 0);
  {
    vell::testing::Client third(port);
    ASSERT_TRUE(third.ok);
    ASSERT_EQ(vell::testing::LogIn(third), 0);
  }
  for (std::vector<uint8_t> part; !(part = admin.Await(8, 3)).empty();)
    EXPECT_NE(QVPRec16(part.data(), QVPObjectData::kObjectNumber), 0xFFFC) << "a line for the closed window";
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(DeskserverProcess, TheTerminalServesEightConnectionsAtOnce) {
  const uint16_t terminalPort = FreePort();
  auto server = Start("[ZUDarid]\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  std::vector<std::unique_ptr<Terminal>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<Terminal>(terminalPort));
    EXPECT_THAT(open.back()->Until("Password: "), HasSubstr("Password: ")) << i;
  }
  Terminal ninth(terminalPort);
  EXPECT_THAT(ninth.Until("\r\n"), HasSubstr("Too many terminal connections."));
  EXPECT_TRUE(ninth.Closed());
  open.pop_back();  // a place comes free once its connection has gone
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    Terminal again(terminalPort);
    served = again.Until("Password: ").find("Password: ") != std::string::npos;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(DeskserverProcess, TheConsoleWindowRunsWhereverItIsShown) {
  // In an X11 window when a display is there, off screen otherwise: the server runs and stops
  // the same.
  auto server = Start("[ZUDarid]\r\n", {"--console"});
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_THAT(server->Output(), HasSubstr("Server Terminated."));
}

// The console in an X window, as an operator uses it: while the Server menu's "Send Message"
// dialog waits for the operator, clients still log in and the terminal still answers; Escape
// ends the dialog.
TEST_F(DeskserverProcess, ClientsAreServedWhileAConsoleDialogIsOpen) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb xserver;
  ASSERT_FALSE(xserver.display().empty());
  const uint16_t terminalPort = FreePort();
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nTCPCLUIPORT=" +
                                                   std::to_string(terminalPort) + "\r\n"));
  const std::string desktop = out.path() + "/desktop";
  Server server(data.path(), out.path() + "/shown",
                {"--port", std::to_string(port), "--admin-password", kPassword, "--console"},
                {"DISPLAY=" + xserver.display(), "VELLORIDGE_DESKTOP=" + desktop});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();
  vell::user::Desktop windows(desktop);
  ASSERT_TRUE(windows.Open());
  auto shown = [&](const std::string& className, const std::string& title) {
    for (const vell::user::WindowRecord& w : windows.OtherWindows())
      if (w.visible && (className.empty() || w.class_name == className) && (title.empty() || w.title == title))
        return true;
    return false;
  };
  vell::testing::XEvents x(xserver.display());
  ASSERT_TRUE(x.ok());
  unsigned long window = 0;
  ASSERT_TRUE(vell::testing::Until([&] { return (window = x.TopWindow()) != 0 && shown("KLConsole", ""); }));
  // The console stands at its default place (10, 10): "Server" on its menu bar, then its first
  // item, "Send Message to All...".
  ASSERT_TRUE(x.Click(window, 178, 42));
  ASSERT_TRUE(vell::testing::Until([&] { return shown("#32768", ""); })) << "the menu did not open";
  ASSERT_TRUE(x.Click(window, 230, 64));
  ASSERT_TRUE(vell::testing::Until([&] { return shown("", "Send Message"); })) << "the dialog did not open";

  vell::testing::Client client(port);
  ASSERT_TRUE(client.ok);
  EXPECT_EQ(vell::testing::LogIn(client), 0);
  Terminal t(terminalPort);
  ASSERT_TRUE(t.ok);
  EXPECT_THAT(t.Until("Password: "), HasSubstr("Password: "));
  EXPECT_TRUE(shown("", "Send Message")) << "the dialog still waits";

  ASSERT_TRUE(x.Key(window, "Escape"));
  EXPECT_TRUE(vell::testing::Until([&] { return !shown("", "Send Message"); }));
  EXPECT_EQ(server.Stop(), 0);
}

// The terminal speaks plain text: even a server that serves clients on every address keeps
// it on this machine unless the INI file names an address for it.
TEST_F(DeskserverProcess, TheTerminalListensOnThisMachineUnlessAnAddressIsNamed) {
  const uint16_t terminalPort = FreePort();
  auto server = Start("[ZUDarid]\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n", {}, false);
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_THAT(server->Output(), HasSubstr("terminal on TCP port " + std::to_string(terminalPort) + " of 127.0.0.1\n"));
  EXPECT_EQ(server->Stop(), 0);

  TempDataFolder other;
  const uint16_t second = FreePort();
  ASSERT_TRUE(other.WriteFile("deskserver.INI", "[ZUDarid]\r\nTCPCLUIPORT=" + std::to_string(second) +
                                                    "\r\nTCPCLUIADDRESS=not-an-address\r\n"));
  Server bad(other.path(), out.path() + "/bad", {"--port", std::to_string(FreePort()), "--admin-password", kPassword},
             {}, false);
  ASSERT_TRUE(bad.WaitListening()) << bad.Errors();
  EXPECT_THAT(bad.Errors(), HasSubstr("cannot listen for the terminal on TCP port " + std::to_string(second) +
                                      ": \"not-an-address\" is not an IPv4 address"));
  EXPECT_THAT(bad.Output(), Not(HasSubstr("terminal on TCP port")));
  EXPECT_EQ(bad.Stop(), 0);
}

TEST_F(DeskserverProcess, TheTerminalIsOffUnlessAPortIsNamed) {
  auto server = Start("[ZUDarid]\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  EXPECT_THAT(server->Output(), Not(HasSubstr("terminal on TCP port")));
  EXPECT_EQ(server->Stop(), 0);
}

// Scripts in the batch folder run at start, *.BA1 before *.BA2 before *.BA whatever their
// names; the folder is emptied, and a file of another name is deleted unrun.
TEST_F(DeskserverProcess, BatchFolderScriptsRunInTheirOrderAtStartAndTheFolderIsEmptied) {
  auto first = Start("[ZUDarid]\r\nDEBUG=1\r\n");
  ASSERT_TRUE(first->WaitListening()) << first->Errors();
  ASSERT_EQ(first->Stop(), 0);
  const std::string folder = "PostOffice/Server/Batch/";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"B.BA2", "WRITE +c second from B\r\n"},
      {"a.ba", "// a comment\r\nWRITE +c third from A\r\nNO SUCH COMMAND\r\n"},
      {"C.BA1", "WRITE +c first from C\n"},
      {"README", "WRITE +c never run\r\n"},
  };
  for (const auto& [name, script] : files) ASSERT_TRUE(data.WriteFile(folder + name, script)) << name;

  auto second = Start("");
  ASSERT_TRUE(second->WaitListening()) << second->Errors();
  EXPECT_EQ(second->Stop(), 0);
  const std::string shown = second->Output() + second->Errors();
  const size_t c = shown.find("first from C\n");
  const size_t b = shown.find("second from B\n");
  const size_t a = shown.find("third from A\n");
  ASSERT_NE(c, std::string::npos) << shown;
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_THAT(shown, Not(HasSubstr("never run")));
  EXPECT_THAT(shown, HasSubstr("Begin Batch folder processing."));
  EXPECT_THAT(shown, HasSubstr("End Batch folder processing."));
  for (const auto& [name, script] : files) EXPECT_FALSE(data.Exists(folder + name)) << name;
}

}  // namespace
