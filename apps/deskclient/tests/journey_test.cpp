// The groupware loop as a person walks it: deskserver on a fresh post office and deskclient
// processes on desktops of their own, driven by the window system's injected input and
// checked through the window tree each client writes (windows, list rows, box texts, alerts).
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"

namespace {

using vell::testing::DeskDriver;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One deskclient on a desktop of its own, with its data folder, log and driver.
class Client {
 public:
  Client(const std::string& root, uint16_t port) : root_(root) {
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/data").c_str(), 0700);
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    pid_ = vell::testing::SpawnOnDesktop(root + "/desktop",
                                         {DESKCLIENT_PATH, "--screenshot", root + "/screen.png", "--data",
                                          root + "/data", "--port", std::to_string(port)},
                                         root + "/out.txt");
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid_);
  }
  ~Client() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Log() const { return ReadFile(root_ + "/data/deskclient.LOG") + ReadFile(root_ + "/out.txt"); }
  // The desktop link of the client's desktop must run in this process to reach it: one
  // desktop at a time, so each call switches to this client's.
  bool Link() { return vell::user::StartDesktopLink(vell::user::Desktop(root_ + "/desktop").Id()); }

  std::unique_ptr<DeskDriver> driver;

 private:
  std::string root_;
  pid_t pid_ = -1;
};

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    port = vell::testing::FreePort();
    ASSERT_NE(port, 0);
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
  }
  void TearDown() override {
    clients.clear();
    if (server) {
      EXPECT_EQ(server->Stop(), 0);
    }
  }
  Client& StartClient() {
    clients.push_back(std::make_unique<Client>(out.path() + "/client" + std::to_string(clients.size()), port));
    return *clients.back();
  }

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(Journey, TheAdministratorLogsInAndSeesTheDesktop) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  DeskDriver& d = *admin.driver;
  ASSERT_NE(d.WaitForWindow("Login"), nullptr) << admin.Log();
  ASSERT_TRUE(d.Type(vell::testing::kAdmin));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_TRUE(d.Type(vell::testing::kPassword));
  ASSERT_TRUE(d.Type("\r"));
  const TreeWindow* desktop = d.WaitForWindow("Desktop");
  ASSERT_NE(desktop, nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { auto* w = t.Titled("Desktop"); return w && t.HasRow(*w, "MailBox"); }))
      << d.last().Describe();
  ASSERT_TRUE(d.ChooseMenu(200)) << d.last().Describe();
  ASSERT_NE(d.WaitForWindow("List Directory"), nullptr) << d.last().Describe() << admin.Log();
}

}  // namespace
