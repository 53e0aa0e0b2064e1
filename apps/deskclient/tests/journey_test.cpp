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

namespace {

// The screens a new user meets first, read from the window tree: the login's Connect as list
// opens with both choices and no scroll bar over them; an alert is titled with the program's
// name and opens in the middle of the screen; the About box names the product and the suite's
// version; the application toolbar lies in the frame, not over the windows; the desktop's
// window is wide enough for its Last Modified column.
TEST_F(Journey, TheFirstScreensShowWholeAndTitled) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  DeskDriver& d = *admin.driver;
  const TreeWindow* login = d.WaitForWindow("Login");
  ASSERT_NE(login, nullptr) << admin.Log();

  // Connect as: both rows of the open list show, with no horizontal bar under them.
  RECT choice{};
  for (const auto& box : d.last().Content(*login, "box"))  // id, class, text, flags, "left,top,right,bottom"
    if (box.size() >= 5 && box[0] == "1010")
      (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &choice.left, &choice.top, &choice.right, &choice.bottom);
  ASSERT_GT(choice.right, choice.left) << d.last().Describe();
  ASSERT_TRUE(d.ClickAt(POINT{choice.right - 6, (choice.top + choice.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.OfClass("ListBox") != nullptr; })) << d.last().Describe();
  const TreeWindow* list = d.last().OfClass("ListBox");
  EXPECT_EQ(list->style & WS_HSCROLL, 0u) << "a bar over a list of two short rows";
  EXPECT_GE(list->rect.bottom - list->rect.top, 2 * 12) << "room for Guest and Registered User";
  ASSERT_TRUE(d.Key(VK_ESCAPE));

  // An alert: the wrong password's answer, titled and centred.
  auto clickBox = [&](const TreeWindow& w, const char* id) {
    RECT r{};
    for (const auto& box : d.last().Content(w, "box"))
      if (box.size() >= 5 && box[0] == id) (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
    return r.right > r.left && d.ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  };
  login = d.WaitForWindow("Login");  // the tree read now (the one before went with the list)
  ASSERT_NE(login, nullptr) << d.last().Describe();
  ASSERT_TRUE(clickBox(*login, "1004")) << d.last().Describe();
  ASSERT_TRUE(d.Type(vell::testing::kAdmin));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_TRUE(d.Type("wrong"));
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << d.last().Describe() << admin.Log();
  const TreeWindow* alert = d.last().Alert();
  EXPECT_EQ(alert->text.rfind("Velloridge", 0), 0u) << "title: \"" << alert->text << "\"";
  const int screenWidth = 1024, screenHeight = 768;
  EXPECT_NEAR((alert->rect.left + alert->rect.right) / 2, screenWidth / 2, 4) << d.last().Describe();
  EXPECT_NEAR((alert->rect.top + alert->rect.bottom) / 2, screenHeight / 2, 4) << d.last().Describe();
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; }));

  // About: the product and the suite's one version, deskserver's.
  ASSERT_TRUE(d.ChooseMenu(10)) << d.last().Describe();
  const TreeWindow* about = d.WaitForWindow("About Velloridge", true);
  ASSERT_NE(about, nullptr) << d.last().Describe();
  const std::string product = d.last().BoxText(*about, 1001);
  EXPECT_TRUE(product == "Velloridge\xae" || product == "Velloridge\xc2\xae") << product;  // not "Velloridge" + Æ
  EXPECT_EQ(d.last().BoxText(*about, 1002), "Version 0.1");
  ASSERT_TRUE(d.Key(VK_RETURN));

  // Logged in: the desktop's window took the width of its columns (it opens 508 wide, which
  // cut Last Modified off), and no toolbar window floats over the frame's windows.
  const TreeWindow* again = d.WaitForWindow("Login");
  ASSERT_NE(again, nullptr) << d.last().Describe();
  ASSERT_TRUE(clickBox(*again, "1006")) << d.last().Describe();
  ASSERT_TRUE(d.Type(std::string(8, '\b')));
  ASSERT_TRUE(d.Type(vell::testing::kPassword));
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { auto* w = t.Titled("Desktop"); return w && t.HasRow(*w, "MailBox"); }))
      << d.last().Describe() << admin.Log();
  const TreeWindow* desktop = d.last().Titled("Desktop");
  EXPECT_GT(desktop->rect.right - desktop->rect.left, 508) << d.last().Describe();
  int frames = 0;
  for (const TreeWindow& w : d.last().windows)
    if (w.visible && w.parent == 0 && w.text.rfind("Velloridge", 0) == 0) ++frames;
  EXPECT_EQ(frames, 1) << "the frame alone: " << d.last().Describe();
}

}  // namespace

namespace {

// A new calendar event as a user makes one: Go > Calendar shows the calendar, Folder > New
// Calendar Event opens the event's form at now with an hour's length; the Starts-at picker
// shows the start's own time of day.
TEST_F(Journey, ANewCalendarEventOpensItsFormAtNowAndItsPickerShowsItsTime) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  DeskDriver& d = *admin.driver;
  ASSERT_NE(d.WaitForWindow("Login"), nullptr) << admin.Log();
  ASSERT_TRUE(d.Type(vell::testing::kAdmin));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_TRUE(d.Type(vell::testing::kPassword));
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_NE(d.WaitForWindow("Desktop"), nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.ChooseMenu(354)) << d.last().Describe();
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.ChooseMenu(376)) << d.last().Describe();
  const TreeWindow* event = d.WaitForWindow("New Calendar Event");
  ASSERT_NE(event, nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    auto* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, 1001).empty() && !t.BoxText(*w, 1006).empty();
  })) << d.last().Describe();
  event = d.last().Titled("New Calendar Event");
  const std::string starts = d.last().BoxText(*event, 1001);
  EXPECT_EQ(d.last().BoxText(*event, 1002), "1 hour");
  EXPECT_NE(d.last().BoxText(*event, 1006), starts) << "the end follows the start by the hour";

  // The picker: its time box shows the start's time ("12/17/2026 7:52 AM" gives "7:52 AM").
  RECT box{};
  for (const auto& b : d.last().Content(*event, "box"))
    if (b.size() >= 5 && b[0] == "1001") (void)std::sscanf(b[4].c_str(), "%d,%d,%d,%d", &box.left, &box.top, &box.right, &box.bottom);
  ASSERT_GT(box.right, box.left) << d.last().Describe();
  ASSERT_TRUE(d.ClickAt(POINT{box.right - 6, (box.top + box.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      for (const auto& line : w.content)
        if (line.size() > 1 && line[0] == "box" && line[1] == "1054") return true;
    return false;
  })) << d.last().Describe();
  const TreeWindow* picker = nullptr;
  std::string time;
  for (const TreeWindow& w : d.last().windows)
    for (const auto& line : w.content)
      if (line.size() > 3 && line[0] == "box" && line[1] == "1054") {
        picker = &w;
        time = line[3];
      }
  ASSERT_NE(picker, nullptr);
  const size_t space = starts.find(' ');
  ASSERT_NE(space, std::string::npos) << starts;
  EXPECT_EQ(time, starts.substr(space + 1)) << "the start's time of day, not the time left until midnight";
  ASSERT_TRUE(d.Key(VK_ESCAPE));
}

}  // namespace
