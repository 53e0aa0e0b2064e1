// Printing as a person does it: deskclient logged in to deskserver (processes, headless),
// File > Print with the desktop's folder window in front, and a PDF file of the window in the
// print folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"

namespace {

using vell::testing::DeskDriver;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

constexpr uint32_t kPrint = 9;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrintWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    port = vell::testing::FreePort();
    ASSERT_NE(port, 0);
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    const std::string root = out.path() + "/client";
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/data").c_str(), 0700);
    ::mkdir(prints().c_str(), 0700);
    ::setenv("VELLORIDGE_PRINT_FOLDER", prints().c_str(), 1);
    pid = vell::testing::SpawnOnDesktop(
        root + "/desktop", {DESKCLIENT_PATH, "--data", root + "/data", "--port", std::to_string(port)},
        root + "/out.txt");
    ::unsetenv("VELLORIDGE_PRINT_FOLDER");
    ASSERT_GT(pid, 0);
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid);
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      (void)::waitpid(pid, &status, 0);
    }
    if (server) {
      EXPECT_EQ(server->Stop(), 0);
    }
  }
  std::string prints() const { return out.path() + "/prints"; }
  bool LogIn() {
    DeskDriver& d = *driver;
    if (d.WaitForWindow("Login") == nullptr) return false;
    if (!d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; })) return false;
    if (!d.Type(std::string(vell::testing::kAdmin) + "\t" + vell::testing::kPassword + "\r")) return false;
    return d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.HasRow(*w, "MailBox");
    });
  }

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  pid_t pid = -1;
  std::unique_ptr<DeskDriver> driver;
};

TEST_F(PrintWalk, FilePrintWritesTheWindowAsAPdfFile) {
  ASSERT_TRUE(LogIn()) << driver->last().Describe();
  ASSERT_TRUE(driver->ChooseMenu(kPrint)) << driver->last().Describe();
  const std::string file = prints() + "/Desktop.pdf";
  std::string pdf;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pdf = ReadFile(file);
    if (pdf.find("%%EOF") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u) << driver->last().Describe();
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  EXPECT_NE(pdf.find("/Type /Page "), std::string::npos);
  EXPECT_NE(pdf.find("/Subtype /Image"), std::string::npos);
  EXPECT_EQ(driver->last().Alert(), nullptr) << driver->last().AlertText();
}

}  // namespace
