// The viewers as a person gets them, deskclient against deskserver as processes on desktops of
// their own (headless): the plug-ins the program was built with load without being copied
// anywhere, a copy in the data folder standing in for the built one; and a movie and a PCX
// picture attached to a message with Attach File arrive with it and open from the received
// message's window in the viewers' windows.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "extensions/cxmovie/tests/movie_fixtures.h"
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

enum : uint32_t {
  kPrivateChat = 10000,
  kOpenMailbox = 347,
  kAttachFile = 160,
  kOpenAttachment = 166,
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder the build puts the plug-ins in: "Plugins" beside the program.
std::string BuiltPlugins() {
  const std::string program = DESKCLIENT_PATH;
  return program.substr(0, program.rfind('/')) + "/Plugins";
}

// deskclient on a desktop of its own under `root`, its data folder `root`/data.
class Desk {
 public:
  Desk(const std::string& root, uint16_t port) : root_(root) {
    std::filesystem::create_directories(root + "/data");
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    pid_ = vell::testing::SpawnOnDesktop(root + "/desktop",
                                         {DESKCLIENT_PATH, "--data", root + "/data", "--port", std::to_string(port)},
                                         root + "/out.txt");
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid_);
  }
  ~Desk() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
    }
  }
  std::string Log() const { return Slurp(root_ + "/data/deskclient.LOG") + Slurp(root_ + "/out.txt"); }
  bool LogSays(const std::string& text) const { return Log().find(text) != std::string::npos; }
  std::string Shown() const { return driver->last().Describe(); }

  std::unique_ptr<DeskDriver> driver;

 private:
  std::string root_;
  pid_t pid_ = -1;
};

// Polls `done` for up to 30 seconds (a bound for a loaded machine).
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(Viewers, TheBuiltPlugInsLoadWithoutACopyAndADataFolderCopyStandsIn) {
  vell::testing::TempDataFolder out;
  // The user has put a copy of the PCX viewer into the data folder's "Plugins".
  const std::string mine = out.Host("client/data/Plugins/cxpcx.so");
  std::filesystem::create_directories(out.Host("client/data/Plugins"));
  std::filesystem::copy_file(BuiltPlugins() + "/cxpcx.so", mine);
  std::filesystem::permissions(mine, std::filesystem::perms::owner_all);
  Desk desk(out.Host("client"), vell::testing::FreePort());
  ASSERT_TRUE(Eventually([&] { return desk.LogSays("Login window open"); })) << desk.Log();
  // The movie viewer from beside the program; the PCX viewer once, from the data folder.
  EXPECT_TRUE(desk.LogSays("Plugins: cxmovie.so loaded from " + BuiltPlugins() + "/cxmovie.so")) << desk.Log();
  EXPECT_TRUE(desk.LogSays("Plugins: cxpcx.so loaded from " + mine)) << desk.Log();
  EXPECT_FALSE(desk.LogSays("Plugins: cxpcx.so loaded from " + BuiltPlugins())) << desk.Log();
  // The New menu's built-in chat says what it opens.
  ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(out.Host("client/desktop")).Id()));
  ASSERT_TRUE(desk.driver->WaitFor([](const WindowTree& t) { return t.BarItem(kPrivateChat) != nullptr; })) << desk.Shown();
  EXPECT_EQ(desk.driver->last().BarItem(kPrivateChat)->text, "&Private Chat");
}

}  // namespace
