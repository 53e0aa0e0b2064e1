// deskserver as a user starts it: a program on a data folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_NE(log.find("Created a new post office in C:\\PostOffice"), std::string::npos) << log;

  const std::string master = dir.ReadFile("PostOffice/MASTER.FID");
  ASSERT_EQ(RunServer(dir.path()), 1);
  log = dir.ReadFile("deskserver.LOG");
  EXPECT_EQ(log.find("Created a new post office"), std::string::npos) << log;
  EXPECT_NE(log.find("Post office C:\\PostOffice opened: volume #8001"), std::string::npos) << log;
  EXPECT_TRUE(dir.Exists("deskserver.OLD"));
  EXPECT_EQ(dir.ReadFile("PostOffice/MASTER.FID"), master);
}

TEST(DeskserverStartup, RefusesAPostOfficeFolderWithoutItsFiles) {
  vell::testing::TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("PostOffice/stray.dat", "not a post office"));
  vell::testing::TempDataFolder out;
  EXPECT_EQ(RunServer(dir.path(), out.path() + "/stderr.txt"), 1);
  EXPECT_FALSE(dir.Exists("PostOffice/MASTER.FID"));
  EXPECT_EQ(dir.ReadFile("PostOffice/stray.dat"), "not a post office");
  // Without DEBUG there is no console log: standard error says why.
  EXPECT_THAT(out.ReadFile("stderr.txt"), ::testing::ContainsRegex("post office not usable: .*\\[[0-9]+\\]"));
}

}  // namespace
