// deskserver as a user starts it: a program on a data folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

extern char** environ;

namespace {

// A TCP port on 127.0.0.1 held by the test, so that a server asked for it cannot listen.
class BusyPort {
 public:
  BusyPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~BusyPort() { close(fd_); }
  int port = 0;

 private:
  int fd_ = -1;
};

// Runs deskserver on `data` with a port it cannot have (so it opens its post office, makes
// its administrator and stops at the listener), its standard error going to the file
// `errors` when one is named; returns its exit status, or -1 when it could not run.
int RunServer(const std::string& data, const std::string& errors = "") {
  BusyPort busy;
  std::vector<std::string> args = {DESKSERVER_PATH, "--data", data, "--loopback", "--port", std::to_string(busy.port),
                                   "--admin-password", "pw"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, DESKSERVER_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(DeskserverStartup, CreatesItsPostOfficeOnFirstStartAndReopensIt) {
  vell::testing::TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\n"));
  vell::testing::TempDataFolder out;
  ASSERT_EQ(RunServer(dir.path(), out.path() + "/stderr.txt"), 1);
  EXPECT_THAT(out.ReadFile("stderr.txt"), ::testing::HasSubstr(": the port is in use"));
  EXPECT_TRUE(dir.Exists("PostOffice/MASTER.FID"));
  EXPECT_TRUE(dir.Exists("PostOffice/VOLUME.FID"));
  std::string log = dir.ReadFile("deskserver.LOG");
  EXPECT_NE(log.find("Created a new post office in " + dir.path() + "/PostOffice"), std::string::npos) << log;

  const std::string master = dir.ReadFile("PostOffice/MASTER.FID");
  ASSERT_EQ(RunServer(dir.path()), 1);
  log = dir.ReadFile("deskserver.LOG");
  EXPECT_EQ(log.find("Created a new post office"), std::string::npos) << log;
  EXPECT_NE(log.find("Post office " + dir.path() + "/PostOffice opened: volume #8001"), std::string::npos) << log;
  EXPECT_TRUE(dir.Exists("deskserver.OLD"));
  EXPECT_EQ(dir.ReadFile("PostOffice/MASTER.FID"), master);
  // The conference table it made and kept is read without a word; one taken away is
  // recovered at the next start, and written again for the one after.
  const char kRecovered[] = "SysID Table is missing or incomplete - recovered.";
  EXPECT_EQ(log.find(kRecovered), std::string::npos) << log;
  EXPECT_EQ(dir.ReadFile("deskserver.OLD").find(kRecovered), std::string::npos) << "the first start";
  ASSERT_TRUE(std::filesystem::remove(dir.path() + "/PostOffice/Server/SysIDTab"));
  ASSERT_EQ(RunServer(dir.path()), 1);
  EXPECT_NE(dir.ReadFile("deskserver.LOG").find(kRecovered), std::string::npos);
  ASSERT_EQ(RunServer(dir.path()), 1);
  EXPECT_EQ(dir.ReadFile("deskserver.LOG").find(kRecovered), std::string::npos);
}

// A post-office folder that holds files but no file ids is never built on: one of the format
// that kept none (ConfMap and UserDir) is refused as an incompatible format before anything
// is opened, any other as a post office not installed; both exit with the status the service
// unit does not restart on, and leave the files as they were.
TEST(DeskserverStartup, RefusesAPostOfficeFolderWithoutItsFiles) {
  struct Case {
    std::vector<std::string> files;
    const char* alert;
  };
  for (const Case& c : {Case{{"PostOffice/stray.dat"}, "post office is not properly installed"},
                        Case{{"PostOffice/ConfMap", "PostOffice/UserDir"}, "has detected an incompatible Post Office format"}}) {
    SCOPED_TRACE(c.files.back());
    vell::testing::TempDataFolder dir;
    for (const std::string& f : c.files) ASSERT_TRUE(dir.WriteFile(f, "not a post office"));
    vell::testing::TempDataFolder out;
    EXPECT_EQ(RunServer(dir.path(), out.path() + "/stderr.txt"), 78);
    EXPECT_FALSE(dir.Exists("PostOffice/MASTER.FID"));
    for (const std::string& f : c.files) EXPECT_EQ(dir.ReadFile(f), "not a post office");
    // Without DEBUG there is no console log: standard error says why.
    const std::string err = out.ReadFile("stderr.txt");
    EXPECT_THAT(err, ::testing::ContainsRegex("cannot serve the post office .*/PostOffice: .*\\[[0-9]+\\]"));
    EXPECT_THAT(err, ::testing::HasSubstr(c.alert));
  }
}

// A table the server cannot start without stops the start with its alert and the status the
// service unit does not restart on, and what stands in its place is not written over: the
// conference table (a folder where the file should be) and the user directory (a file where
// its folder should be).
TEST(DeskserverStartup, RefusesToStartWithoutItsConferenceTableOrDirectory) {
  struct Case {
    const char* gone;   // what is taken away
    const char* stand;  // what is put in its place
    const char* alert;
  };
  for (const Case& c : {Case{"PostOffice/Server/SysIDTab", "PostOffice/Server/SysIDTab/inside", "An important file is missing."},
                        Case{"PostOffice/OrgDir", "PostOffice/OrgDir", "Your User Directory could not be opened."}}) {
    SCOPED_TRACE(c.gone);
    vell::testing::TempDataFolder dir;
    ASSERT_EQ(RunServer(dir.path()), 1);  // a new post office: it stops at the busy port
    std::error_code gone;
    std::filesystem::remove_all(dir.path() + "/" + c.gone, gone);
    ASSERT_TRUE(dir.WriteFile(c.stand, "not what the server keeps there"));
    vell::testing::TempDataFolder out;
    EXPECT_EQ(RunServer(dir.path(), out.path() + "/stderr.txt"), 78);
    EXPECT_THAT(out.ReadFile("stderr.txt"), ::testing::HasSubstr(c.alert));
    EXPECT_EQ(dir.ReadFile(c.stand), "not what the server keeps there");
  }
}

// Runs deskserver with `args` and HOME set to `home` (so the default data folder lies in it),
// standard input empty; answers the exit status (-1 when it did not exit) and its output.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramRun RunWith(const std::vector<std::string>& args, const std::string& home, const std::string& outputs) {
  std::vector<std::string> all = {DESKSERVER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = outputs + "/out.txt";
  const std::string err = outputs + "/err.txt";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProgramRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, DESKSERVER_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

// What the operator types that must be answered or refused before anything is written: the
// home folder (where the default data folder would be made) and the named data folder stay empty.
TEST(DeskserverStartup, AnswersOrRefusesTheCommandLineWithoutTouchingTheDisk) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // found on standard output
    const char* err;  // found on standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "--port N", ""},
      {{"-h"}, 0, "NETSESSIONS", ""},
      {{"--version"}, 0, "deskserver ", ""},
      {{"--help", "--port", "99999"}, 2, "", "--port 99999: not a TCP port"},
      {{"--prot", "15102"}, 2, "", "unknown option --prot"},
      {{"--bogus"}, 2, "", "unknown option --bogus"},
      {{"--port"}, 2, "", "option --port needs a TCP port number"},
      {{"--port", "abc"}, 2, "", "--port abc: not a TCP port"},
      {{"--port=99999"}, 2, "", "--port 99999: not a TCP port"},
      {{"--port", "0"}, 2, "", "--port 0: not a TCP port"},
      {{"--port", "-5"}, 2, "", "--port -5: not a TCP port"},
      {{"--loopback=yes"}, 2, "", "option --loopback takes no value"},
      {{"--data"}, 2, "", "option --data needs a folder"},
      {{"--admin-password"}, 2, "", "option --admin-password needs a password"},
      {{"stray"}, 2, "", "unexpected argument stray"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    vell::testing::TempDataFolder home;
    vell::testing::TempDataFolder outputs;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--data=" + home.path() + "/data"});
    const ProgramRun run = RunWith(args, home.path(), outputs.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, ::testing::HasSubstr(c.out));
    EXPECT_THAT(run.err, ::testing::HasSubstr(c.err));
    if (c.status == 2) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(home.Exists("data"));
    EXPECT_FALSE(home.Exists(".velloridge"));
  }
}

// Start-up failures name the folder or file and the reason; "Server Terminated." is only said
// by a server that served; a port from the command line is kept only once it is listened on.
TEST(DeskserverStartup, NamesWhatStopsAStartAndKeepsOnlyAPortItListenedOn) {
  vell::testing::TempDataFolder home;
  vell::testing::TempDataFolder outputs;
  ASSERT_TRUE(home.WriteFile("file", "a file, not a folder"));

  ProgramRun run = RunWith({"--data", home.Host("file/data")}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("cannot make the data folder " + home.Host("file/data") + ": Not a directory"));

  // A lock that cannot be opened is no other server.
  vell::testing::TempDataFolder locked;
  ASSERT_TRUE(locked.WriteFile("ServLock/x", ""));
  run = RunWith({"--data", locked.path(), "--admin-password", "pw"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr(locked.Host("ServLock") + ": Is a directory"));
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("another server")));

  // A first start without a password: exit 78, the way to give one, no "Server Terminated.".
  vell::testing::TempDataFolder data;
  run = RunWith({"--data", data.path(), "--loopback", "--port", "1"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 78);
  EXPECT_THAT(run.err, ::testing::HasSubstr("give --admin-password, set DESKSERVER_ADMIN_PASSWORD"));
  EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("Server Terminated.")));
  run = RunWith({"--data", data.path(), "--admin-password=thirteenchars"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 78);
  EXPECT_THAT(run.err, ::testing::HasSubstr("has 13 characters; it takes 1 to 12"));

  // A port that cannot be listened on is not written into the INI file.
  BusyPort busy;
  run = RunWith({"--data", data.path(), "--loopback", "--port=" + std::to_string(busy.port), "--admin-password=pw"},
                home.path(), outputs.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("cannot listen on TCP port " + std::to_string(busy.port)));
  EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("Server Terminated.")));
  EXPECT_THAT(data.ReadFile("deskserver.INI"), ::testing::Not(::testing::HasSubstr("TCPPORT")));
  EXPECT_FALSE(home.Exists(".velloridge"));
}

// A system profile that cannot be read refuses the post office with its path and the reason.
TEST(DeskserverStartup, RefusesAPostOfficeWhoseProfileCannotBeRead) {
  vell::testing::TempDataFolder home;
  vell::testing::TempDataFolder outputs;
  vell::testing::TempDataFolder data;
  ASSERT_EQ(RunServer(data.path()), 1);
  ASSERT_TRUE(data.Exists("PostOffice/ConfMap"));
  ASSERT_EQ(std::remove(data.Host("PostOffice/ConfMap").c_str()), 0);
  ASSERT_TRUE(data.WriteFile("PostOffice/ConfMap/x", ""));
  const ProgramRun run = RunWith({"--data", data.path(), "--loopback", "--port=1"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, ::testing::HasSubstr("cannot serve the post office " + data.path() + "/PostOffice: "));
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("damaged")));
}

// The system profile's checksum: CRC-16/XMODEM of the record with its checksum word taken as
// 0, stored high byte first.
void SealProfile(std::string* profile) {
  (*profile)[1072] = (*profile)[1073] = 0;
  uint16_t crc = 0;
  for (unsigned char byte : *profile) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  (*profile)[1072] = static_cast<char>(crc >> 8);
  (*profile)[1073] = static_cast<char>(crc & 0xFF);
}

// Options bit 0 of [Parameters] keeps the server to the service manager: started by hand it
// says so and stops with the status the service unit does not restart on, before it makes
// anything.
TEST(DeskserverStartup, AServerSetToRunOnlyAsAServiceRefusesAStartByHand) {
  vell::testing::TempDataFolder home;
  vell::testing::TempDataFolder outputs;
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[Parameters]\r\nOptions=5\r\n"));
  const ProgramRun run = RunWith({"--data", data.path(), "--loopback", "--port=1"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 78);
  EXPECT_THAT(run.err, ::testing::HasSubstr("configured in the Velloridge control panel to run only as an NT Service"));
  EXPECT_FALSE(data.Exists("PostOffice/MASTER.FID"));
}

// A post office of an older format is brought up to this server's; one too old or too new
// is refused with the alert that says so, and an INI file that configures no session at all
// is refused as well. Each refusal exits with the status the service unit does not restart on.
TEST(DeskserverStartup, UpgradesOlderPostOfficesAndRefusesWhatItCannotServe) {
  vell::testing::TempDataFolder home;
  vell::testing::TempDataFolder outputs;
  vell::testing::TempDataFolder data;
  ASSERT_EQ(RunServer(data.path()), 1);
  const std::string good = data.ReadFile("PostOffice/ConfMap");
  ASSERT_EQ(good.size(), 1194u);
  auto withFormat = [&](int format) {
    std::string p = good;
    p[1096] = static_cast<char>(format);
    p[1097] = 0;
    SealProfile(&p);
    return p;
  };
  struct Case {
    int format;
    const char* said;
  };
  const Case refused[] = {
      {3, "has detected an incompatible Post Office format"},
      {9, "is not compatible with the Vedivera Post Office files"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(data.WriteFile("PostOffice/ConfMap", withFormat(c.format)));
    const ProgramRun run = RunWith({"--data", data.path(), "--loopback", "--port=1"}, home.path(), outputs.path());
    EXPECT_EQ(run.status, 78);
    EXPECT_THAT(run.err, ::testing::HasSubstr(c.said));
    EXPECT_EQ(data.ReadFile("PostOffice/ConfMap"), withFormat(c.format)) << "left as it was";
  }
  ASSERT_TRUE(data.WriteFile("PostOffice/ConfMap", withFormat(7)));
  EXPECT_EQ(RunServer(data.path()), 1);  // opened: it stops at the busy port
  const std::string upgraded = data.ReadFile("PostOffice/ConfMap");
  ASSERT_EQ(upgraded.size(), 1194u);
  EXPECT_EQ(upgraded[1096], 8);
  EXPECT_EQ(upgraded[1168], 1);
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), ::testing::HasSubstr("Post office of format 7 brought to format 8"));

  ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\nNETSESSIONS=none\n"));
  const ProgramRun run = RunWith({"--data", data.path(), "--loopback", "--port=1"}, home.path(), outputs.path());
  EXPECT_EQ(run.status, 78);
  EXPECT_THAT(run.err, ::testing::HasSubstr("No ports or network sessions have been configured."));
  EXPECT_THAT(data.ReadFile("deskserver.LOG"), ::testing::HasSubstr("No ports configured"));
}

}  // namespace
