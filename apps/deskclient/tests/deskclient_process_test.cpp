// deskclient started as a process on a temporary data folder and desktop: its first start,
// its frame drawn to a PNG file, the single instance per desktop and a start after a kill.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "client/graphics/tests/image_fixtures.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/urldoor.h"
#include "extensions/cxmovie/tests/movie_fixtures.h"
#include "client/desk/settingstext.h"
#include "platform/gdi/png.h"
#include "platform/gdi/surface.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "runtime/klfile/klfile.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"
#include "testing/x11_clipboard_client.h"
#include "testing/xdnd_source.h"
#include "testing/xevents.h"
#include "testing/xvfb.h"

extern char** environ;

namespace {

using vell::testing::Eventually;

std::string TempRoot() {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string root = std::string(base != nullptr ? base : "/tmp") + "/deskclient-XXXXXX";
  ::mkdir(base != nullptr ? base : "/tmp", 0755);
  std::vector<char> name(root.begin(), root.end());
  name.push_back(0);
  return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class Program {
 public:
  // With `display` the program shows its screen in an X window there.
  Program(const std::string& root, std::vector<std::string> extra, const std::string& display = std::string(),
          const std::string& program = DESKCLIENT_PATH) {
    std::vector<std::string> args = {program, "--screenshot", root + "/screen.png"};
    if (std::find(extra.begin(), extra.end(), "--data") == extra.end()) {
      args.push_back("--data");
      args.push_back(root + "/data");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = vell::testing::SpawnOnDesktop(root + "/desktop", std::move(args), root + "/out.txt", display);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }
  pid_t pid() const { return pid_; }
  // True once the process has ended (its status in status()); never blocks.
  bool Ended() {
    if (ended_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return ended_;
  }
  int Wait() {
    if (!ended_ && ::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    return status_;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// Asks the program for its screen until the picture is there, once its windows are on the
// desktop (before that a signal could arrive ahead of its handler).
bool Screenshot(Program& p, const std::string& path) {
  ::unlink(path.c_str());
  const std::string desktop = path.substr(0, path.rfind('/')) + "/desktop/proc-" + std::to_string(p.pid());
  if (!Eventually([&] { return p.Ended() || Exists(desktop); }) || p.Ended()) return false;
  return Eventually([&] {
    if (p.Ended()) return false;
    ::kill(p.pid(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return Exists(path);
  });
}

// Keys for another process on the same desktop, as a keyboard gives them: characters as
// WM_CHAR, other keys as WM_KEYDOWN, to the process's focus window.
class KeysTo {
 public:
  explicit KeysTo(pid_t pid) : pid_(pid) {}
  bool Type(const std::string& text) {
    for (unsigned char c : text)
      if (!Post(WM_CHAR, c)) return false;
    return true;
  }
  bool Press(int key) { return Post(WM_KEYDOWN, static_cast<uint64_t>(key)); }
  // Alt and a letter: the menu of that letter opens.
  bool Menu(char letter) { return Post(WM_SYSCHAR, static_cast<unsigned char>(letter)); }

 private:
  bool Post(uint32_t message, uint64_t wparam) {
    vell::user::LinkPacket p;
    p.kind = vell::user::LinkKind::kPost;
    p.hwnd = 0;
    p.message = message;
    p.wparam = wparam;
    return vell::user::SendLinkPacket(pid_, p);
  }
  pid_t pid_;
};

// A message with `subject` made in the administrator's mailbox over a raw connection, which
// logs off again before the client comes.
bool PutMessageInMailbox(uint16_t port, const std::string& subject) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c) != 0) return false;
  std::vector<uint8_t> create(kQVPRecordSize, 0);
  (void)QVPSet16(create.data(), QVPCreateRequest::kType, 4);  // a message, made in the mailbox
  (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 5);
  c.Send(kQVPCreateObject, create);
  const auto made = c.Await(kQVPCreateObject);
  if (made.empty() || QVPRec16(made.data(), 0) != 0) return false;
  const uint16_t index = QVPRec16(made.data(), QVPCreateReply::kIndex);
  auto open = [&](uint16_t container, uint16_t item, uint16_t ref) -> uint16_t {
    c.Send(kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(item), ref));
    const auto reply = c.Await(kQVPOpenObject);
    if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
    const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
    (void)vell::testing::StreamOf(c, number);
    return number;
  };
  const uint16_t desk = open(0, 0, 1);
  const uint16_t box = desk != 0 ? open(desk, 0, 2) : 0;
  const uint16_t note = box != 0 ? open(box, index, 3) : 0;
  if (note == 0) return false;
  std::vector<uint8_t> title(kQVPRecordSize, 0);
  (void)QVPSet16(title.data(), QVPUpdateRequest::kObject, note);
  (void)QVPSet16(title.data(), QVPUpdateRequest::kFieldId, 9);
  title[QVPUpdateRequest::kText] = static_cast<uint8_t>(subject.size());
  std::memcpy(title.data() + QVPUpdateRequest::kText + 1, subject.data(), subject.size());
  c.Send(kQVPUpdateField, title);
  // The body: its text as part 6, then its styling as part 32, as a client saves them. The
  // style block (big-endian): version 0, no stored length, no extra fonts, two runs, two
  // styles; the first run bold, 18 points, dark red, the second plain 12 points (font 2).
  const std::string text = "Figures are up.\rThe details follow in plain text below the heading.";
  auto insert = [&](uint16_t part, const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPInsertRequest::kObject, note);
    (void)QVPSet16(r.data(), QVPInsertRequest::kDataType, part);
    (void)QVPSet16(r.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(n));
    std::memcpy(r.data() + QVPInsertRequest::kBytes, bytes, n);
    c.Send(kQVPInsertFieldData, r);
  };
  insert(6, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const uint8_t styles[] = {0, 0, 0, 0, 0, 0, 0, 2, 0, 2,   // header
                            0, 0, 0, 0, 16, 1,               // runs: 0 style 0, 16 style 1
                            2, 0x81, 18, 0x90, 0x10, 0x10,   // bold, 18 points, dark red
                            2, 0, 12};                       // plain, 12 points
  insert(32, styles, sizeof styles);
  for (uint16_t object : {note, box, desk}) {
    std::vector<uint8_t> close(kQVPRecordSize, 0);
    (void)QVPSet16(close.data(), QVPCloseRequest::kObject, object);
    c.Send(kQVPCloseObject, close);
    if (c.Await(kQVPCloseObject).empty()) return false;
  }
  return true;
}

TEST(DeskClientProcess, FirstStartShowsTheFrameAndWritesItsFiles) {
  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  Program p(root, {"--port", "5123"});
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(Screenshot(p, root + "/screen.png")) << ReadFile(root + "/out.txt");
  const std::string png = ReadFile(root + "/screen.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::printf("screen: %s/screen.png\n", root.c_str());

  for (const char* file : {"deskclient.qvd", "QVP/TCP-IP.QVP", "QVP/Local.QVP", "Settings/Local Server.qv"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root + "/data/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 077, 0u) << file;
  }
  EXPECT_TRUE(Exists(root + "/data/Download"));
  // The settings document names the local server on the port given.
  const std::string settings = ReadFile(root + "/data/Settings/Local Server.qv:AFP_Resource");
  EXPECT_NE(settings.find("SERVER = \"127.0.0.1\""), std::string::npos);
  EXPECT_NE(settings.find("TCPREMPORT = 5123"), std::string::npos);
  EXPECT_EQ(ReadFile(root + "/data/QVP/TCP-IP.QVP"), "CONNTYPE = 8\r");
}

TEST(DeskClientProcess, OneInstanceAPerDesktopAndAKilledOneBlocksNothing) {
  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
  std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
  const std::string log = root + "/data/deskclient.LOG";
  Program first(root, {});
  ASSERT_TRUE(Screenshot(first, root + "/screen.png")) << ReadFile(root + "/out.txt");
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Login window open") != std::string::npos; })) << ReadFile(log);

  Program second(root, {});
  ASSERT_TRUE(Eventually([&] { return second.Ended(); }));
  EXPECT_TRUE(WIFEXITED(second.status()));
  EXPECT_EQ(WEXITSTATUS(second.status()), 0);
  EXPECT_FALSE(first.Ended());
  // The second start says what happened and how to run a second one after all.
  EXPECT_NE(ReadFile(root + "/out.txt").find("brought forward; start with --second-instance"), std::string::npos)
      << ReadFile(root + "/out.txt");
  // The first one was told to come forward.
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("Cmd Msg 371") != std::string::npos; })) << ReadFile(log);

  ::kill(first.pid(), SIGKILL);
  (void)first.Wait();
  Program third(root, {});
  ASSERT_TRUE(Screenshot(third, root + "/screen.png")) << ReadFile(root + "/out.txt");
  EXPECT_FALSE(third.Ended());
}

// The desktop folder is one per account; the one-instance rule is one per person and display:
// a deskclient started with another home folder on the same desktop starts beside the
// running one instead of bringing it forward.
TEST(DeskClientProcess, AnotherHomeOnTheSameDesktopStartsItsOwnInstance) {
  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  const char* home = std::getenv("HOME");
  const std::string ownHome = home != nullptr ? home : "";
  struct RestoreHome {
    std::string value;
    bool set;
    ~RestoreHome() { set ? (void)::setenv("HOME", value.c_str(), 1) : (void)::unsetenv("HOME"); }
  } restore{ownHome, home != nullptr};
  for (const char* folder : {"/home-a", "/home-b", "/data-a", "/data-b"})
    ASSERT_EQ(::mkdir((root + folder).c_str(), 0700), 0) << folder;

  ASSERT_EQ(::setenv("HOME", (root + "/home-a").c_str(), 1), 0);
  Program first(root, {"--data", root + "/data-a"});
  ASSERT_TRUE(Screenshot(first, root + "/screen.png")) << ReadFile(root + "/out.txt");
  ASSERT_EQ(::setenv("HOME", (root + "/home-b").c_str(), 1), 0);
  Program second(root, {"--data", root + "/data-b"});
  ASSERT_TRUE(Screenshot(second, root + "/screen.png")) << ReadFile(root + "/out.txt");
  EXPECT_FALSE(first.Ended());
  EXPECT_FALSE(second.Ended());
  EXPECT_EQ(ReadFile(root + "/out.txt").find("brought forward"), std::string::npos) << ReadFile(root + "/out.txt");

  // A start in the first one's home still goes to the first one.
  ASSERT_EQ(::setenv("HOME", (root + "/home-a").c_str(), 1), 0);
  Program third(root, {"--data", root + "/data-a"});
  ASSERT_TRUE(Eventually([&] { return third.Ended(); })) << ReadFile(root + "/out.txt");
  EXPECT_NE(ReadFile(root + "/out.txt").find("brought forward"), std::string::npos) << ReadFile(root + "/out.txt");
}

// The running program registers itself as the desktop's qvp handler, and an address given to
// a later start reaches it through its door (and never its password into the log).
TEST(DeskClientProcess, AnAddressGivenToASecondStartOpensInTheRunningOne) {
  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
  std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
  const std::string log = root + "/data/deskclient.LOG";
  Program first(root, {});
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Login window open") != std::string::npos; })) << ReadFile(log);
  const std::string entry = ReadFile(root + "/desktop/xdg-data/applications/velloridge-qvp.desktop");
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/qvp;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::string("Exec=\"") + DESKCLIENT_PATH + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(ReadFile(root + "/desktop/xdg-data/mime/packages/velloridge-deskclient.xml").find("<glob pattern=\"*.qv\"/>"),
            std::string::npos);

  Program second(root, {"qvp://cyd:secret@127.0.0.1/MailBox"});
  ASSERT_TRUE(Eventually([&] { return second.Ended(); }));
  EXPECT_EQ(WEXITSTATUS(second.status()), 0);
  EXPECT_TRUE(Eventually([&] {
    return ReadFile(log).find("XTYP_EXECUTE: WWW_OpenURL - The URL is qvp://cyd@127.0.0.1/MailBox") != std::string::npos;
  })) << ReadFile(log);
  EXPECT_FALSE(first.Ended());
  EXPECT_EQ(ReadFile(log).find("secret"), std::string::npos);
  // A settings document given to a later start opens in the running one too.
  const std::string document = "C:\\Settings\\Local Server.qv";
  Program third(root, {document});
  ASSERT_TRUE(Eventually([&] { return third.Ended(); }));
  EXPECT_TRUE(Eventually([&] {
    return ReadFile(log).find("XTYP_EXECUTE: open - The settings file is " + document) != std::string::npos;
  })) << ReadFile(log);
}

// Everything `command` writes on its standard output.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* in = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) out.append(buffer, n);
    ::pclose(in);
  }
  return out;
}

// Shown in X11, what is copied in the login window pastes in another X11 program (xclip) and
// what that program copies pastes in the login window.
TEST(DeskClientProcess, ShownInX11CopyAndPasteGoToAndFromAnotherX11Program) {
  if (!vell::testing::Xvfb::Installed() || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "Xvfb or xclip missing";
  vell::testing::Xvfb xserver;
  ASSERT_FALSE(xserver.display().empty());
  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
  std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
  const std::string log = root + "/data/deskclient.LOG";
  Program client(root, {}, xserver.display());
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Login window open") != std::string::npos; })) << ReadFile(log);
  vell::testing::DeskDriver d(root + "/desktop", client.pid());
  ASSERT_NE(d.WaitForWindow("Login"), nullptr);
  const std::string xclip = "DISPLAY=" + xserver.display() + " xclip -selection clipboard";

  ASSERT_TRUE(d.Type("copied here"));
  ASSERT_TRUE(d.Key(VK_HOME, false, true));
  ASSERT_TRUE(d.Key('C', true));
  EXPECT_TRUE(Eventually([&] { return CommandOutput(xclip + " -o 2>/dev/null") == "copied here"; }));

  // xclip keeps the copy while it runs (in the foreground with -quiet).
  std::ofstream(root + "/copy.txt") << "pasted there";
  const std::string display = "DISPLAY=" + xserver.display();
  const std::string file = root + "/copy.txt";
  char* const argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-quiet"), const_cast<char*>("-selection"),
                        const_cast<char*>("clipboard"), const_cast<char*>("-i"), const_cast<char*>(file.c_str()),
                        nullptr};
  char* const envp[] = {const_cast<char*>(display.c_str()), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t other = -1;
  const int spawned = ::posix_spawn(&other, "/usr/bin/xclip", &quiet, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  // The box shows its text once the focus leaves it (Tab); until the copy has come, paste
  // again.
  bool pasted = false;
  std::string shown;
  for (int i = 0; i < 40 && !pasted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (i > 0) {
      ASSERT_TRUE(d.Key(VK_TAB, false, true));
    }
    ASSERT_TRUE(d.Key(VK_END));
    ASSERT_TRUE(d.Key(VK_HOME, false, true));
    ASSERT_TRUE(d.Key('V', true));
    ASSERT_TRUE(d.Key(VK_TAB));
    vell::testing::WindowTree tree;
    const vell::testing::TreeWindow* login = d.Fetch(&tree, 5) ? tree.Titled("Login") : nullptr;
    shown = login != nullptr ? tree.BoxText(*login, 1004) : std::string();
    pasted = shown == "pasted there";
  }
  ::kill(other, SIGTERM);
  ::waitpid(other, nullptr, 0);
  EXPECT_TRUE(pasted) << "[" << shown << "]";
}

// The README's two programs meet on 127.0.0.1: a settings document named on the command line
// logs the administrator in to a deskserver started on a free port.
TEST(DeskClientProcess, LogsInToDeskServerWithTheSettingsDocumentGiven) {
  vell::testing::TempDataFolder server_data, out;
  const uint16_t port = vell::testing::FreePort();
  ASSERT_NE(port, 0);
  vell::testing::Server server(server_data.path(), out.path() + "/server",
                               {"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();

  vell::testing::TempDataFolder client_data;
  ASSERT_TRUE(client_data.WriteFile("deskclient.INI", "[ZUDarid]\r\nDEBUG=1\r\n"));
  ASSERT_EQ(::mkdir(client_data.Host("Settings").c_str(), 0700), 0);
  std::string text;
  ASSERT_EQ(MakeServerSettingsText("127.0.0.1", &text), 0);
  // The document keeps the user's password and logs in by itself.
  text += "TCPREMPORT = " + std::to_string(port) + "\rUSERID = \"" + vell::testing::kAdmin + "\"\rPASSWORD = \"" +
          vell::testing::kPassword + "\"\rAUTOLOGIN = 1\r";
  CKLFile* f = KLNewFile();
  ASSERT_EQ(SetToSettingsFolder(f), 0);
  ASSERT_EQ(f->SetName("Admin.qv", 0), 0);
  ASSERT_EQ(WriteSettingsDocument(f, text), 0);
  f->Delete();

  const std::string root = TempRoot();
  Program client(root, {"--data", client_data.path(), "C:\\Settings\\Admin.qv"});
  const std::string log = client_data.Host("deskclient.LOG");
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("Logged in to 127.0.0.1") != std::string::npos; }))
      << ReadFile(log) << ReadFile(root + "/out.txt");
  ASSERT_TRUE(Screenshot(client, root + "/screen.png"));
  std::printf("screen: %s/screen.png\n", root.c_str());
  // The password is in no log.
  EXPECT_EQ(ReadFile(log).find(vell::testing::kPassword), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// Started as the README starts it, against the README's server on its port: the first start
// writes the settings document for the local server and opens it, the login window asks for
// the user id and password, typed as a user types them, and the login opens the desktop.
TEST(DeskClientProcess, LogsInAtTheLoginWindowAndOpensTheDesktop) {
  vell::testing::TempDataFolder server_data, out;
  const uint16_t port = vell::testing::FreePort();
  ASSERT_NE(port, 0);
  vell::testing::Server server(server_data.path(), out.path() + "/server",
                               {"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
  ASSERT_TRUE(server.WaitListening()) << server.Errors();

  ASSERT_TRUE(PutMessageInMailbox(port, "Quarterly figures"));

  const std::string root = TempRoot();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
  std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
  Program client(root, {"--port", std::to_string(port)});
  ASSERT_GT(client.pid(), 0);
  const std::string desktop = root + "/desktop";
  const std::string log = root + "/data/deskclient.LOG";
  ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(desktop).Id()));

  ASSERT_TRUE(Eventually([&] { return client.Ended() || ReadFile(log).find("Login window open") != std::string::npos; }))
      << ReadFile(log) << ReadFile(root + "/out.txt");
  ASSERT_TRUE(Screenshot(client, root + "/screen.png"));
  std::printf("login window: %s/login.png\n", root.c_str());
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/login.png").c_str()), 0);

  KeysTo keys(client.pid());
  ASSERT_TRUE(keys.Type(vell::testing::kAdmin));
  ASSERT_TRUE(keys.Press(VK_TAB));
  // Keys find the focus when they arrive: the password waits until the program has moved
  // the focus on (there is nothing to watch for from outside).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type(vell::testing::kPassword));
  ASSERT_TRUE(keys.Press(VK_RETURN));
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("Logged in to 127.0.0.1") != std::string::npos; }))
      << ReadFile(log) << ReadFile(root + "/out.txt");
  // The login opened the desktop into a folder window, which lists the mailbox.
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Opened Desktop") != std::string::npos; })) << ReadFile(log);
  ASSERT_TRUE(Screenshot(client, root + "/screen.png"));
  std::printf("desktop: %s/screen.png\n", root.c_str());
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/desktop.png").c_str()), 0);

  // Typing the row's first letter selects it and Return opens it: the mailbox opens into its
  // own folder window, which lists the message put there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("M"));
  ASSERT_TRUE(keys.Type("\r"));
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Opened MailBox") != std::string::npos; })) << ReadFile(log);
  ASSERT_TRUE(Screenshot(client, root + "/screen.png"));
  std::printf("mailbox: %s/mailbox.png\n", root.c_str());
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/mailbox.png").c_str()), 0);

  // The message is the mailbox's only row: Down selects it, Return opens it as a message.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Press(VK_DOWN));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys.Type("\r"));
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("of type 4") != std::string::npos; })) << ReadFile(log);
  // The body streams in after the open: its styled heading and plain text.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(Screenshot(client, root + "/screen.png"));
  std::printf("message: %s/screen.png\n", root.c_str());
  // The message document drew its body's styled heading (dark red, 18 points) on the screen.
  const auto shot = vell::gdi::ReadPng(root + "/screen.png");
  ASSERT_NE(shot, nullptr);
  int red = 0;
  for (int32_t y = 0; y < shot->height(); ++y)
    for (int32_t x = 0; x < shot->width(); ++x) {
      const uint32_t v = shot->Get(x, y);
      const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
      red += r >= 0x70 && g < 0x40 && b < 0x40;
    }
  EXPECT_GT(red, 200) << "the heading's pixels";
  // Neither the log nor the settings document keeps the password typed.
  EXPECT_EQ(ReadFile(log).find(vell::testing::kPassword), std::string::npos);
  EXPECT_EQ(ReadFile(root + "/data/Settings/Local Server.qv:AFP_Resource").find(vell::testing::kPassword),
            std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// The subjects and bodies of the messages in `user`'s mailbox, read over a raw connection.
std::vector<std::pair<std::string, std::string>> MailboxOf(uint16_t port, const std::string& user,
                                                           const std::string& password) {
  std::vector<std::pair<std::string, std::string>> out;
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return out;
  auto open = [&](uint16_t container, uint16_t item, uint16_t ref, std::vector<std::vector<uint8_t>>* stream) {
    c.Send(kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(item), ref));
    const auto reply = c.Await(kQVPOpenObject);
    if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return uint16_t{0};
    const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
    *stream = vell::testing::StreamOf(c, number);
    return number;
  };
  std::vector<std::vector<uint8_t>> stream;
  const uint16_t desk = open(0, 0, 1, &stream);
  const uint16_t box = desk != 0 ? open(desk, 0, 2, &stream) : 0;
  if (box == 0) return out;
  std::vector<uint16_t> indexes;
  for (const auto& m : stream)
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList) indexes.push_back(QVPRec16(m.data(), QVPObjectData::kIndex));
  for (uint16_t index : indexes) {
    std::vector<std::vector<uint8_t>> note;
    if (open(box, index, 3, &note) == 0) continue;
    std::string subject, body;
    for (const auto& m : note) {
      const uint16_t kind = QVPRec16(m.data(), QVPObjectData::kDataType);
      const size_t n = QVPRec16(m.data(), QVPObjectData::kLength) & QVPObjectData::kLengthMask;
      if (kind == kDataBody) body.append(reinterpret_cast<const char*>(&m[QVPObjectData::kBytes]), n);
    }
    // The subject is in the mailbox's item record (field 29 of the listing, at byte 48).
    for (const auto& m : stream)
      if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList && QVPRec16(m.data(), QVPObjectData::kIndex) == index)
        subject.assign(reinterpret_cast<const char*>(&m[49]), m[48]);
    out.emplace_back(subject, body);
  }
  return out;
}

// Waits until `user`'s mailbox holds mail, and gives what it holds (empty after 30 seconds).
std::vector<std::pair<std::string, std::string>> AwaitMail(uint16_t port, const std::string& user,
                                                           const std::string& password) {
  std::vector<std::pair<std::string, std::string>> mail;
  (void)Eventually([&] {
    mail = MailboxOf(port, user, password);
    return !mail.empty();
  });
  return mail;
}

// deskserver on a free port with self-registration, a user registered, and deskclient started
// against it with the administrator logged in at the login window by typed keys.
class WritingMail : public ::testing::Test {
 protected:
  void StartServerWith(const std::string& user) {
    ASSERT_TRUE(server_data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
    port = vell::testing::FreePort();
    ASSERT_NE(port, 0);
    server = std::make_unique<vell::testing::Server>(
        server_data_.path(), out_.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    ASSERT_EQ(vell::testing::RegisterUser(port, user), 0);  // the server allows registering
  }
  // deskclient started and its login window open; with `display` it shows in an X window.
  void StartClient(const std::vector<std::string>& extra, const std::string& display = std::string()) {
    if (root.empty()) root = TempRoot();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(::mkdir((root + "/data").c_str(), 0700) == 0 || errno == EEXIST);
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    std::vector<std::string> args = {"--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    client = std::make_unique<Program>(root, args, display, program);
    ASSERT_GT(client->pid(), 0);
    log = root + "/data/deskclient.LOG";
    ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(root + "/desktop").Id()));
    ASSERT_TRUE(Eventually([&] { return client->Ended() || ReadFile(log).find("Login window open") != std::string::npos; }))
        << ReadFile(log) << ReadFile(root + "/out.txt");
  }
  // An X server for the client to show in, and the server with bob.
  void StartXAndServer() {
    xvfb = std::make_unique<vell::testing::Xvfb>();
    ASSERT_FALSE(xvfb->display().empty());
    ASSERT_NO_FATAL_FAILURE(StartServerWith("bob"));
  }
  bool LogSays(const std::string& text) { return ReadFile(log).find(text) != std::string::npos; }
  // The plug-ins the build made, installed into the "Plugins" folder beside the program (in
  // its data folder) as a user installs them.
  void InstallPlugins() {
    root = TempRoot();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/data/Plugins").c_str(), 0700), 0);
    const std::string built = std::string(DESKCLIENT_PATH).substr(0, std::string(DESKCLIENT_PATH).rfind('/')) + "/Plugins/";
    for (const char* name : {"cxpcx.so", "cxmovie.so"}) {
      std::ifstream from(built + name, std::ios::binary);
      ASSERT_TRUE(from.good()) << built + name;
      std::ofstream(root + "/data/Plugins/" + name, std::ios::binary) << from.rdbuf();
      ASSERT_EQ(::chmod((root + "/data/Plugins/" + name).c_str(), 0700), 0);
    }
  }
  void StartClientAndLogIn(const std::vector<std::string>& extra, const std::string& display = std::string()) {
    ASSERT_NO_FATAL_FAILURE(StartClient(extra, display));
    keys_ = std::make_unique<KeysTo>(client->pid());
    ASSERT_TRUE(keys_->Type(vell::testing::kAdmin));
    ASSERT_TRUE(keys_->Press(VK_TAB));
    // The password waits until the program has moved the focus on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(keys_->Type(vell::testing::kPassword));
    ASSERT_TRUE(keys_->Press(VK_RETURN));
  }
  void TearDown() override {
    client.reset();
    if (server) {
      EXPECT_EQ(server->Stop(), 0);
    }
  }

  vell::testing::TempDataFolder server_data_, out_;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  std::string root, log;
  std::string program = DESKCLIENT_PATH;  // the program started
  std::unique_ptr<Program> client;
  std::unique_ptr<KeysTo> keys_;
  std::unique_ptr<vell::testing::Xvfb> xvfb;
};

// Another X11 program drags `list` (a text/uri-list) onto the client's X window at (h, v) and
// drops it there: whether the window took it.
bool DropFromAnotherProgram(const std::string& display, unsigned long window, const std::string& list, long h, long v) {
  vell::testing::XdndSource source(display, list);
  if (!source.ok()) return false;
  source.Send(window, "XdndEnter", 5L << 24, source.Atom("text/uri-list"), 0, 0);
  source.Send(window, "XdndPosition", 0, (h << 16) | v, CurrentTime, source.Atom("XdndActionCopy"));
  if (!Eventually([&] {
        source.Step();
        return source.last == source.Atom("XdndStatus");
      }))
    return false;
  source.Send(window, "XdndDrop", 0, CurrentTime, 0, 0);
  return Eventually([&] {
    source.Step();
    return source.last == source.Atom("XdndFinished");
  }) && source.word1 == 1;
}

// Shown in an X window, logged in: the desktop window's list, with the point below its rows
// (where the desktop itself takes what is dropped).
class DroppingOnTheDesktop : public WritingMail {
 protected:
  void SetUp() override {
    if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NO_FATAL_FAILURE(StartXAndServer());
    ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}, xvfb->display()));
    driver = std::make_unique<vell::testing::DeskDriver>(root + "/desktop", client->pid());
    RECT mailbox{};
    ASSERT_TRUE(driver->WaitFor([&](const vell::testing::WindowTree& t) {
      const vell::testing::TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.RowRect(*w, "MailBox", &mailbox);
    })) << driver->last().Describe() << ReadFile(log);
    h = mailbox.left + 40;
    v = mailbox.bottom + 60;
    vell::testing::XEvents x(xvfb->display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(Eventually([&] { return (window = x.TopWindow()) != 0; }));
  }
  bool DesktopLists(const std::string& text) {
    return driver->WaitFor([&](const vell::testing::WindowTree& t) {
      const vell::testing::TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.HasRow(*w, text);
    });
  }
  // The names of the items the server lists in the administrator's desktop.
  std::vector<std::string> ServerDesktop() {
    vell::testing::Client c(port);
    std::vector<std::string> names;
    if (!c.ok || vell::testing::LogIn(c) != 0) return names;
    c.Send(kQVPOpenObject, vell::testing::OpenRequest(0, 0, 1));
    const auto desk = c.Await(kQVPOpenObject);
    if (desk.empty()) return names;
    for (const auto& m : vell::testing::StreamOf(c, QVPRec16(desk.data(), QVPOpenReply::kObjectNumber)))
      names.push_back(vell::testing::PStrAt(m, QVPItemData::kName));
    return names;
  }
  bool ServerDesktopHas(const std::string& name) {
    const std::vector<std::string> names = ServerDesktop();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  std::unique_ptr<vell::testing::DeskDriver> driver;
  unsigned long window = 0;
  long h = 0, v = 0;
};

// A file dragged from another X11 program onto the desktop window is uploaded into the
// desktop: the window lists it, and so does the server.
TEST_F(DroppingOnTheDesktop, AFileIsUploadedThere) {
  const std::string file = root + "/Plan B.txt";
  std::ofstream(file) << "the second plan";
  ASSERT_TRUE(DropFromAnotherProgram(xvfb->display(), window, "file://" + file + "\r\n", h, v));
  ASSERT_TRUE(DesktopLists("Plan B.txt")) << driver->last().Describe() << ReadFile(log);
  EXPECT_TRUE(ServerDesktopHas("Plan B.txt"));
}

// A link dragged out of a web browser onto the desktop window becomes a URL item there, named
// by the address's last part.
TEST_F(DroppingOnTheDesktop, AWebAddressBecomesAURLItem) {
  ASSERT_TRUE(DropFromAnotherProgram(xvfb->display(), window, "https://example.com/plans/\r\n", h, v));
  ASSERT_TRUE(DesktopLists("plans")) << driver->last().Describe() << ReadFile(log);
  EXPECT_TRUE(ServerDesktopHas("plans"));
}

// Another program of the desktop calls the automation object's Open: the URL goes to the
// door window of deskclient on the desktop `folder`. False when there is no door.
bool AutomationOpen(const std::string& folder, const std::string& url) {
  vell::user::Desktop desktop(folder);
  if (!desktop.Open()) return false;
  for (const vell::user::WindowRecord& w : desktop.OtherWindows()) {
    if (w.class_name != "QVUrlDoorClass" || w.title != kUrlDoorService) continue;
    vell::user::LinkPacket p;
    p.kind = vell::user::LinkKind::kData;
    p.hwnd = w.handle;
    p.message = kUrlDoorMessage;
    p.wparam = kDoorAutomationOpen;
    return vell::user::SendLinkData(w.pid, p, url.data(), url.size());
  }
  return false;
}

// The program as installed without the OLE libraries beside it (a link to the built program in
// a folder of its own): it says so in its log and runs on, and the X window refuses what
// another program drags onto it.
class DroppingWithoutOle : public DroppingOnTheDesktop {
 protected:
  void SetUp() override {
    root = TempRoot();
    ASSERT_FALSE(root.empty());
    const std::string folder = root + "/bin/apps/deskclient";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    program = folder + "/deskclient";
    std::error_code error;
    std::filesystem::create_hard_link(DESKCLIENT_PATH, program, error);
    if (error) {
      ASSERT_TRUE(std::filesystem::copy_file(DESKCLIENT_PATH, program));
    }
    DroppingOnTheDesktop::SetUp();
  }
};

TEST_F(DroppingWithoutOle, NothingIsTakenFromAnotherProgram) {
  if (IsSkipped()) return;
  EXPECT_TRUE(LogSays("Failed to load/initialize OLE2")) << ReadFile(log);
  const std::string file = root + "/Plan C.txt";
  std::ofstream(file) << "the third plan";
  EXPECT_FALSE(DropFromAnotherProgram(xvfb->display(), window, "file://" + file + "\r\n", h, v));
  // The desktop still works: Return opens the mailbox the list shows.
  ASSERT_TRUE(driver->ClickRow("Desktop", "MailBox", true)) << driver->last().Describe();
  EXPECT_NE(driver->WaitForWindow("MailBox", true), nullptr) << driver->last().Describe();
  EXPECT_FALSE(ServerDesktopHas("Plan C.txt"));
  // No automation server either: its conversation is denied.
  ASSERT_TRUE(AutomationOpen(root + "/desktop", "qvp://127.0.0.1/MailBox"));
  EXPECT_TRUE(Eventually([&] { return LogSays("Denied conversation"); })) << ReadFile(log);
  EXPECT_FALSE(LogSays("The URL is qvp://127.0.0.1/MailBox"));
}

// With the OLE libraries found, the log says nothing of OLE (the drops above go through them),
// and the automation object, served through OLE, opens what another program hands it.
TEST_F(DroppingOnTheDesktop, TheOleLibrariesAreLoadedAndServeAutomation) {
  EXPECT_FALSE(LogSays("OLE2")) << ReadFile(log);
  ASSERT_TRUE(AutomationOpen(root + "/desktop", "qvp://127.0.0.1/MailBox"));
  EXPECT_TRUE(Eventually([&] { return LogSays("The URL is qvp://127.0.0.1/MailBox"); })) << ReadFile(log);
  EXPECT_FALSE(LogSays("Denied conversation"));
}

// The frame's bars: its untitled child windows (the status bar and a docked toolbar).
const vell::testing::TreeWindow* Frame(const vell::testing::WindowTree& t) { return t.Titled("Velloridge", true); }
int FrameBars(const vell::testing::WindowTree& t) {
  const vell::testing::TreeWindow* frame = Frame(t);
  int n = 0;
  for (const vell::testing::TreeWindow& w : t.windows)
    n += frame != nullptr && w.parent == frame->handle && w.visible && w.cls == "KLWindow" && w.text.empty();
  return n;
}
bool FrameHasButton(const vell::testing::WindowTree& t, const std::string& caption) {
  const vell::testing::TreeWindow* frame = Frame(t);
  for (const vell::testing::TreeWindow& w : t.windows) {
    if (frame == nullptr || w.parent != frame->handle || !w.visible) continue;
    for (const auto& line : w.content)
      if (line.size() > 3 && line[0] == "box" && line[3] == caption) return true;
  }
  return false;
}

std::string BarItems(const vell::testing::WindowTree& t) {
  std::string out;
  for (const auto& m : t.menus)
    out += m.path + " " + std::to_string(m.command) + " '" + m.text + "'" + (m.greyed ? " greyed" : "") + "\n";
  return out;
}

// The frame's bars from the menu bar, as a person uses them: the Window menu's items hide the
// application's status bar and toolbar and show them again, each item naming what it would do.
TEST_F(WritingMail, TheApplicationBarsAreShownAndHiddenFromTheMenuBar) {
  port = 5100;  // no server: the login window waits
  ASSERT_NO_FATAL_FAILURE(StartClient({}));
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  auto shows = [&](uint32_t command) {
    return d.WaitFor([&](const vell::testing::WindowTree& t) {
      const vell::testing::TreeMenuItem* item = t.BarItem(command);
      return item != nullptr && !item->greyed;
    });
  };
  struct Step {
    uint32_t choose;  // the item chosen
    uint32_t then;    // the item it becomes
    const char* text;
  };
  for (const Step& s : {Step{660, 659, "Show Application Status Bar"}, Step{659, 660, "Hide Application Status Bar"},
                        Step{658, 657, "Show Application Toolbar"}, Step{657, 658, "Hide Application Toolbar"}}) {
    SCOPED_TRACE(s.text);
    ASSERT_TRUE(shows(s.choose)) << d.last().Describe() << BarItems(d.last());
    const int barsBefore = FrameBars(d.last());
    ASSERT_TRUE(d.ChooseMenu(s.choose)) << d.last().Describe();
    ASSERT_TRUE(shows(s.then)) << d.last().Describe();
    EXPECT_EQ(d.last().BarItem(s.then)->text.find(s.text), 0u) << d.last().BarItem(s.then)->text;
    EXPECT_EQ(d.last().BarItem(s.choose), nullptr);
    // A bar went (or came back): the frame's bar windows, and the toolbar's buttons.
    const bool shown = s.then == 660 || s.then == 658;
    EXPECT_TRUE(d.WaitFor([&](const vell::testing::WindowTree& t) { return FrameBars(t) == barsBefore + (shown ? 1 : -1); }))
        << d.last().Describe();
    if (s.choose == 658 || s.choose == 657) {
      EXPECT_EQ(FrameHasButton(d.last(), "Cascade"), shown);
    }
  }
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("bars: %s/screen.png\n", root.c_str());
}

// A user writes a new message as the README's user would: Ctrl+N in the desktop opens a new
// message, the recipient, subject and body are typed, and Ctrl+Enter sends it. The message
// arrives in the recipient's mailbox.
TEST_F(WritingMail, CtrlNWritesANewMessageThatArrivesInTheRecipientsMailbox) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("bob"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Opened Desktop") != std::string::npos; })) << ReadFile(log);

  // Ctrl+N types the control character 14; the shortcut makes a new message.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("\x0e"));
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("New message") != std::string::npos &&
                                      ReadFile(log).find(" ready") != std::string::npos; }))
      << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/newmessage.png").c_str()), 0);
  std::printf("new message: %s/newmessage.png\n", root.c_str());
  // The message was made in the writer's mailbox.
  EXPECT_EQ(MailboxOf(port, vell::testing::kAdmin, vell::testing::kPassword).size(), 1u);

  // The focus starts in To: the name, completed with Return, which looks it up and opens an
  // empty row after it for the next name; Tab leaves the empty row for the subject, and Tab
  // again goes to the body.
  ASSERT_TRUE(keys.Type("bobson"));
  ASSERT_TRUE(keys.Press(VK_RETURN));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(keys.Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("Lunch on Friday"));
  ASSERT_TRUE(keys.Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("Shall we meet at noon?"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/written.png").c_str()), 0);
  std::printf("written: %s/written.png\n", root.c_str());
  // Ctrl+Enter types the control character 10: the shortcut sends.
  ASSERT_TRUE(keys.Type("\x0a"));
  const auto mail = AwaitMail(port, "bob", "pw-bob");
  ASSERT_EQ(mail.size(), 1u) << ReadFile(log);
  EXPECT_EQ(mail[0].first, "Lunch on Friday");
  EXPECT_NE(mail[0].second.find("Shall we meet at noon?"), std::string::npos) << mail[0].second;
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("sent: %s/screen.png\n", root.c_str());

}

// An item's history as a person asks for it from the keyboard: in the mailbox the message
// is selected, the menu key opens the list's context menu and History is picked; the history
// window lists what happened to the message and who did it.
TEST_F(WritingMail, TheContextMenuOfAMessageOpensItsHistory) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("carol"));
  ASSERT_TRUE(PutMessageInMailbox(port, "Quarterly figures"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("M"));
  ASSERT_TRUE(keys.Type("\r"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened MailBox"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Press(VK_DOWN));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys.Press(VK_APPS));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/contextmenu.png").c_str()), 0);
  std::printf("context menu: %s/contextmenu.png\n", root.c_str());
  // History is the item above the last (Delete); its letter H is also Next and Previous in
  // Thread's, so the arrows pick it.
  for (int key : {VK_UP, VK_UP, VK_RETURN}) {
    ASSERT_TRUE(keys.Press(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened History: "); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("history: %s/screen.png\n", root.c_str());
  EXPECT_FALSE(LogSays("out of range")) << ReadFile(log);
}

// A picture as a person handles it with another X11 program beside deskclient: a picture file
// inserted into a new message opens in a window of its own from a double click; there Copy puts it
// on the X11 clipboard, where the other program reads it as PNG, and Save As writes it as a
// picture file; what the other program then copies pastes back into the message as a picture.
TEST_F(WritingMail, APictureSavesAndCopiesToAndFromAnotherX11Program) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_NO_FATAL_FAILURE(StartXAndServer());
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}, xvfb->display()));
  // 60 x 40: blue on the left, yellow on the right.
  std::vector<std::vector<imgfix::Rgb>> rows(40, std::vector<imgfix::Rgb>(60));
  for (auto& row : rows)
    for (size_t x = 0; x < row.size(); ++x) row[x] = x < 30 ? imgfix::Rgb{0, 0, 255} : imgfix::Rgb{255, 255, 0};
  imgfix::Bytes picture = imgfix::PictV2Start(60, 40);
  imgfix::PictDirect(picture, rows);
  imgfix::PictEnd(picture);
  picture[0] = static_cast<uint8_t>(picture.size() >> 8);
  picture[1] = static_cast<uint8_t>(picture.size());
  const std::string pictureBytes(picture.begin(), picture.end());
  std::ofstream(root + "/data/sample.pct", std::ios::binary) << std::string(512, '\0') << pictureBytes;
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  using vell::testing::TreeWindow;
  using vell::testing::WindowTree;

  // A new message, the focus in its body: Insert File takes the picture file.
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type(std::string(vell::testing::kAdmin) + "\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return f != nullptr && f->cls == "Edit" && f->text.empty() && !t.BoxText(*t.Titled("Message"), 0).empty();
  })) << d.last().Describe();
  ASSERT_TRUE(d.Type("\tA picture\t"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls != "Edit"; }));
  const uint32_t body = d.last().Focus()->handle;
  // Where the caret is: the picture goes there.
  POINT caret{};
  {
    const auto selection = d.last().Content(*d.last().Focus(), "selection");
    ASSERT_FALSE(selection.empty()) << d.last().Describe();
    ASSERT_GE(selection[0].size(), 3u);
    ASSERT_EQ(std::sscanf(selection[0][2].c_str(), "%d,%d", &caret.x, &caret.y), 2) << selection[0][2];
  }
  ASSERT_TRUE(d.ChooseMenu(402)) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << d.last().Describe();
  ASSERT_TRUE(d.Type("sample.pct\r"));
  auto pictures = [&](const WindowTree& t) {
    const TreeWindow* w = t.Window(body);
    return w != nullptr ? t.Content(*w, "picture") : std::vector<std::vector<std::string>>();
  };
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto p = pictures(t);
    return p.size() == 1 && p[0].size() >= 3 && p[0][0] == "sample.pct" && p[0][2] == "60x40";
  })) << d.last().Describe() << ReadFile(log);

  // A double click on it opens it in its own window.
  ASSERT_TRUE(d.ClickAt(POINT{caret.x + 15, caret.y + 12}, true));
  ASSERT_NE(d.WaitForWindow("sample.pct"), nullptr) << d.last().Describe() << ReadFile(log);
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/picture-window.png").c_str()), 0);
  std::printf("picture window: %s/picture-window.png\n", root.c_str());

  // Copy: the other program reads a PNG of 60 x 40.
  ASSERT_TRUE(d.ChooseMenu(19)) << d.last().Describe();
  vell::testing::XClipboardClient other(xvfb->display());
  ASSERT_TRUE(other.ok());
  std::string png;
  ASSERT_TRUE(Eventually([&] { return other.Read("image/png", &png) && png.size() > 24; })) << ReadFile(log);
  ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 | uint32_t(uint8_t(png[at + 2])) << 8 |
           uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 60u);
  EXPECT_EQ(be32(20), 40u);
  std::ofstream(root + "/from-clipboard.png", std::ios::binary) << png;
  std::printf("read by the other program: %s/from-clipboard.png\n", root.c_str());

  // Save As: the file dialog takes a name; the file holds the 512-byte header and the picture.
  ASSERT_TRUE(d.ChooseMenu(5)) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << d.last().Describe();
  ASSERT_TRUE(d.Type("saved.pct\r"));
  const std::string saved = root + "/data/saved.pct";
  ASSERT_TRUE(Eventually([&] { return ReadFile(saved).size() == 512 + pictureBytes.size(); }))
      << ReadFile(saved).size() << "\n" << d.last().Describe();
  EXPECT_EQ(ReadFile(saved), std::string(512, '\0') + pictureBytes);

  // The other program copies the PNG it read; pasted into the message it is a second picture
  // of the same size.
  // The picture's window closed (Control-F4), the message's body has the keys again.
  other.Own({{"image/png", png}});
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("sample.pct") == nullptr; })) << d.last().Describe();
  ASSERT_TRUE(d.ClickAt(POINT{caret.x + 200, caret.y + 60}));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->handle == body; }))
      << d.last().Describe();
  bool pasted = false;
  for (int i = 0; i < 40 && !pasted; ++i) {
    other.Serve();
    ASSERT_TRUE(d.Key(VK_END, true));
    ASSERT_TRUE(d.Key('V', true));
    for (int k = 0; k < 10; ++k) {
      other.Serve();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WindowTree t;
    if (!d.Fetch(&t)) continue;
    const auto p = pictures(t);
    pasted = p.size() == 2 && p[1].size() >= 3 && p[1][2] == "60x40";
  }
  EXPECT_TRUE(pasted) << d.last().Describe() << ReadFile(log);
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("pasted back: %s/screen.png\n", root.c_str());
}

// A name found in the directory and picked into a message: Go > Directory from the new
// message opens the directory for its To box, the name typed there selects the entry, Return
// presses To (the default button of a directory that answers a message), and the message,
// brought back with the Window menu, is sent to the user picked.
TEST_F(WritingMail, ANamePickedInTheDirectoryGoesIntoTheMessagesToBox) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("carol"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("\x0e"));
  ASSERT_TRUE(Eventually([&] { return LogSays("New message") && LogSays(" ready"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Menu('g'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys.Type("r"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Directory"); })) << ReadFile(log);
  // The directory lists the users once its listing has come: the name box has the focus.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(keys.Type("carol"));
  ASSERT_TRUE(keys.Press(VK_RETURN));
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 333"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/directory.png").c_str()), 0);
  std::printf("directory: %s/directory.png\n", root.c_str());

  // Window > 2 (the message, opened second) comes forward with the name in To and the focus
  // on it: Tab goes to the empty row after it, and Tab again to the subject.
  ASSERT_TRUE(keys.Menu('w'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys.Type("2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(keys.Press(VK_TAB));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(keys.Type("Picked from the directory"));
  ASSERT_TRUE(keys.Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Type("Found you."));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("picked: %s/screen.png\n", root.c_str());
  ASSERT_TRUE(keys.Type("\x0a"));
  const auto mail = AwaitMail(port, "carol", "pw-carol");
  ASSERT_EQ(mail.size(), 1u) << ReadFile(log);
  EXPECT_EQ(mail[0].first, "Picked from the directory");
  EXPECT_NE(mail[0].second.find("Found you."), std::string::npos) << mail[0].second;
}

// A web address written in a new message's body, with the caret in it, is added with Folder >
// Add to Bookmarks: a URL item named after the address goes into the user's Bookmarks folder,
// which opens from the desktop with it.
TEST_F(WritingMail, ALinkInTheBodyAddedToTheBookmarksGoesIntoTheBookmarksFolder) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("carol"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  using vell::testing::TreeWindow;
  using vell::testing::WindowTree;
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("\t\t"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls != "Edit"; }));
  ASSERT_TRUE(d.Type("Menu at www.example.org/lunch"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* m = t.Titled("Message");
    return m != nullptr && t.PaneText(*m).find("lunch") != std::string::npos;
  })) << d.last().Describe();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.Key(VK_LEFT));
  ASSERT_TRUE(d.ChooseMenu(276)) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* desk = t.Titled("Desktop");
    return desk != nullptr && t.HasRow(*desk, "Bookmarks");
  })) << d.last().Describe() << ReadFile(log);
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  ASSERT_TRUE(d.ClickRow("Desktop", "Bookmarks", true)) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* marks = t.Titled("Bookmarks");
    return marks != nullptr && t.HasRow(*marks, "lunch");
  })) << d.last().Describe() << ReadFile(log);
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("bookmark: %s/screen.png\n", root.c_str());
}

// The same walk in an X window, with the keys an X keyboard gives (a key down, its character,
// the key up; Control and Shift as keys of their own): the login, Ctrl+N, the recipient, the
// subject and the body are typed into the X window, what is typed shows there as it is typed,
// and the message arrives in the recipient's mailbox.
TEST_F(WritingMail, InAnX11WindowTheLoginAndANewMessageAreTypedAndTheMessageArrives) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb xserver;
  ASSERT_FALSE(xserver.display().empty());
  ASSERT_NO_FATAL_FAILURE(StartServerWith("bob"));
  ASSERT_NO_FATAL_FAILURE(StartClient({}, xserver.display()));
  vell::testing::XEvents x(xserver.display());
  ASSERT_TRUE(x.ok());
  unsigned long window = 0;
  ASSERT_TRUE(Eventually([&] { return (window = x.TopWindow()) != 0; }));
  // The X window as the user sees it, and how many of its pixels changed since `before`.
  constexpr int kWidth = 1024, kHeight = 768;
  auto shown = [&] {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(x.Capture(window, kWidth, kHeight, &pixels));
    return pixels;
  };
  auto changed = [&](const std::vector<uint32_t>& before) {
    const std::vector<uint32_t> now = shown();
    size_t n = 0;
    for (size_t i = 0; i < now.size() && i < before.size(); ++i) n += now[i] != before[i];
    return n;
  };
  auto save = [&](const std::string& name) {
    const std::vector<uint32_t> pixels = shown();
    auto surface = vell::gdi::Surface::Create(kWidth, kHeight, 32);
    ASSERT_NE(surface, nullptr);
    for (int y = 0; y < kHeight; ++y)
      surface->WriteRow(0, y, kWidth, pixels.data() + static_cast<size_t>(y) * kWidth);
    ASSERT_TRUE(vell::gdi::WritePng(*surface, root + "/" + name + ".png"));
    std::printf("%s: %s/%s.png\n", name.c_str(), root.c_str(), name.c_str());
  };
  // Keys find the focus when they arrive: each field waits until the program has moved the
  // focus on (there is nothing to watch for from outside).
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };

  ASSERT_TRUE(x.Type(window, vell::testing::kAdmin));
  ASSERT_TRUE(x.Key(window, "Tab"));
  settle();
  ASSERT_TRUE(x.Type(window, vell::testing::kPassword));
  ASSERT_TRUE(x.Key(window, "Return"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  settle();
  save("x11-desktop");

  ASSERT_TRUE(x.Key(window, "n", true));
  ASSERT_TRUE(Eventually([&] { return LogSays("New message") && LogSays(" ready"); })) << ReadFile(log);
  settle();
  // The recipient shows in To while it is typed (its editor was once placed with no height).
  const std::vector<uint32_t> empty = shown();
  ASSERT_TRUE(x.Type(window, "bobson"));
  EXPECT_TRUE(Eventually([&] { return changed(empty) > 40; })) << "the typed name is not shown";
  save("x11-typing");
  ASSERT_TRUE(x.Key(window, "Return"));
  settle();
  ASSERT_TRUE(x.Key(window, "Tab"));
  settle();
  ASSERT_TRUE(x.Type(window, "Lunch on Friday"));
  ASSERT_TRUE(x.Key(window, "Tab"));
  settle();
  ASSERT_TRUE(x.Type(window, "Shall we meet at noon?"));
  settle();
  save("x11-written");
  // Ctrl+Return sends.
  ASSERT_TRUE(x.Key(window, "Return", true));
  const auto mail = AwaitMail(port, "bob", "pw-bob");
  ASSERT_EQ(mail.size(), 1u) << ReadFile(log);
  EXPECT_EQ(mail[0].first, "Lunch on Friday");
  EXPECT_NE(mail[0].second.find("Shall we meet at noon?"), std::string::npos) << mail[0].second;
  EXPECT_FALSE(LogSays("[4052]")) << ReadFile(log);
  save("x11-sent");
}

// A mailto address named on the command line waits for the login, then becomes a new
// message filled from it; Ctrl+Enter sends it.
TEST_F(WritingMail, AMailtoAddressOnTheCommandLineBecomesANewMessageAfterTheLogin) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("cyd"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({"mailto:?to=cydson&subject=Minutes&body=Attached%20below."}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find(" ready") != std::string::npos; })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("from mailto: %s/screen.png\n", root.c_str());
  ASSERT_TRUE(keys.Type("\x0a"));
  const auto mail = AwaitMail(port, "cyd", "pw-cyd");
  ASSERT_EQ(mail.size(), 1u) << ReadFile(log);
  EXPECT_EQ(mail[0].first, "Minutes");
  EXPECT_EQ(mail[0].second.substr(0, 15), "Attached below.");
  // Sent, the message is no longer unsent: its header and toolbar say so.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("sent from mailto: %s/screen.png\n", root.c_str());
}

// The subjects of the items in `user`'s calendar (the standard folder the Go menu opens),
// read over a raw connection; with the event's start (field 1001) when the listing carried
// it, else 0.
std::vector<std::pair<std::string, uint32_t>> CalendarOf(uint16_t port, const std::string& user,
                                                        const std::string& password) {
  std::vector<std::pair<std::string, uint32_t>> out;
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return out;
  c.Send(kQVPOpenListItem, vell::testing::OpenRequest(1, 21, 1));
  const auto reply = c.Await(kQVPOpenListItem);
  if (reply.empty() || QVPRec16(reply.data(), 0) != 0) return out;
  const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber);
  for (const auto& m : vell::testing::StreamOf(c, number)) {
    const uint16_t kind = QVPRec16(m.data(), QVPObjectData::kDataType);
    if (kind == kDataList) {
      out.emplace_back(std::string(reinterpret_cast<const char*>(&m[49]), m[48]), 0);
    } else if (kind == kDataListStream) {
      // Tagged fields (big-endian id, length, kind, data) after the length word.
      std::string subject;
      uint32_t start = 0;
      size_t at = QVPObjectData::kBytes;
      while (at + 6 <= m.size()) {
        const uint16_t id = static_cast<uint16_t>(m[at] << 8 | m[at + 1]);
        const uint16_t length = static_cast<uint16_t>(m[at + 2] << 8 | m[at + 3]);
        if (id == 0 || length < 2 || at + 4 + length > m.size()) break;
        const uint8_t* data = &m[at + 6];
        if (id == 9) subject.assign(reinterpret_cast<const char*>(data + 1), std::min<size_t>(data[0], length - 3));
        if (id == 1001 && length >= 6) start = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        at += 4 + length;
      }
      out.emplace_back(subject, start);
    }
  }
  return out;
}

// A calendar event as a user makes one: Go > Calendar shows the week, View > View by Month
// the month; Folder > New Calendar Event opens the event's form at now, with an hour's
// length; the subject and a participant are typed, Ctrl+S saves it. The month lists it, the
// organiser's calendar on the server holds it with its start, and the participant, who never
// opened a calendar, finds the invitation in theirs.
TEST_F(WritingMail, ANewCalendarEventIsSavedListedAndReachesItsParticipant) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("bob"));
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
  settle();
  ASSERT_TRUE(keys.Menu('g'));
  settle();
  ASSERT_TRUE(keys.Type("l"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Calendar view 159"); })) << ReadFile(log);
  settle();
  ASSERT_TRUE(keys.Menu('v'));
  settle();
  ASSERT_TRUE(keys.Type("m"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Calendar view 158"); })) << ReadFile(log);
  settle();
  ASSERT_TRUE(keys.Menu('d'));
  settle();
  ASSERT_TRUE(keys.Type("e"));
  ASSERT_TRUE(Eventually([&] { return LogSays("New calendar item of form 161") && LogSays("of type 12"); }))
      << ReadFile(log);
  settle();
  settle();
  // The subject has the focus; seven Tabs reach the participants.
  ASSERT_TRUE(keys.Type("Team lunch"));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(keys.Press(VK_TAB));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(keys.Type("bobson"));
  ASSERT_TRUE(keys.Press(VK_RETURN));
  settle();
  settle();
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/event.png").c_str()), 0);
  std::printf("event: %s/event.png\n", root.c_str());
  ASSERT_TRUE(keys.Type("\x13"));  // Ctrl+S
  ASSERT_TRUE(Eventually([&] { return LogSays("Calendar lists \"Team lunch\""); })) << ReadFile(log);
  EXPECT_FALSE(LogSays("Save As")) << "saved on the server, not as a local file";
  settle();
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("month: %s/screen.png\n", root.c_str());

  const auto mine = CalendarOf(port, vell::testing::kAdmin, vell::testing::kPassword);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].first, "Team lunch");
  EXPECT_NE(mine[0].second, 0u) << "the event's start is kept and listed";
  std::vector<std::pair<std::string, uint32_t>> theirs;
  EXPECT_TRUE(Eventually([&] {
    theirs = CalendarOf(port, "bob", "pw-bob");
    return !theirs.empty();
  })) << "the participant's calendar stays empty";
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].first, "Team lunch");
  EXPECT_EQ(theirs[0].second, mine[0].second);
}

// The address the notifier opens a mailbox with, "qvp://<user>@<server>/MailBox", named on
// the command line: the login window comes with the user id, connects the way the settings
// document for that server does (the first start's, with its port), and after the login the
// mailbox opens.
TEST_F(WritingMail, AQvpAddressOnTheCommandLineOpensTheMailboxAfterTheLogin) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("cyd"));
  ASSERT_NO_FATAL_FAILURE(StartClient({"qvp://cyd@127.0.0.1/MailBox"}));
  keys_ = std::make_unique<KeysTo>(client->pid());
  // The user id stands in the login window: the password is typed into its own box.
  ASSERT_TRUE(keys_->Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys_->Type("pw-cyd"));
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  ASSERT_TRUE(Eventually([&] { return LogSays("Login by cyd") || LogSays("Opened MailBox"); })) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return LogSays("Opened MailBox"); })) << ReadFile(log);
  EXPECT_FALSE(LogSays("[1044]")) << ReadFile(log);
}

// A 24-bit PCX picture of 80 x 60: its left half one colour, its right half another.
constexpr uint32_t kPcxLeft = 0x12A456, kPcxRight = 0xF03090;
std::string PcxPicture() {
  std::string d(128, '\0');
  d[0] = 10, d[1] = 5, d[2] = 1, d[3] = 8;
  d[8] = 79, d[10] = 59;  // xmax, ymax
  d[12] = 72, d[14] = 72;
  d[65] = 3, d[66] = 80;  // planes, bytes per line
  for (int y = 0; y < 60; ++y)
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t colour : {kPcxLeft, kPcxRight}) {
        const char value = static_cast<char>(colour >> (16 - 8 * plane) & 0xFF);
        d += static_cast<char>(0xC0 | 40);
        d += value;
      }
  return d;
}

// A file uploaded into the administrator's mailbox over a raw connection (request 21, then
// its blocks as requests 10). False when the server refused it.
bool UploadToMailbox(uint16_t port, const std::string& name, const std::string& data) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c) != 0) return false;
  auto open = [&](uint16_t container, uint16_t item, uint16_t ref) -> uint16_t {
    c.Send(kQVPOpenObject, vell::testing::OpenRequest(static_cast<int16_t>(container), static_cast<int16_t>(item), ref));
    const auto reply = c.Await(kQVPOpenObject);
    if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
    const uint16_t number = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
    (void)vell::testing::StreamOf(c, number);
    return number;
  };
  const uint16_t desk = open(0, 0, 1);
  const uint16_t box = desk != 0 ? open(desk, 0, 2) : 0;
  if (box == 0) return false;
  std::vector<uint8_t> upload(kQVPRecordSize, 0);
  (void)QVPSet16(upload.data(), QVPUploadRequest::kContainer, box);
  (void)QVPSet16(upload.data(), QVPUploadRequest::kClientRef, 5);
  (void)QVPSet32(upload.data(), QVPUploadRequest::kFileType, 0x50435820);  // 'PCX '
  upload[QVPUploadRequest::kName] = static_cast<uint8_t>(name.size());
  std::memcpy(upload.data() + QVPUploadRequest::kName + 1, name.data(), name.size());
  (void)QVPSet32(upload.data(), QVPUploadRequest::kDataSize, static_cast<uint32_t>(data.size()));
  (void)QVPSet32(upload.data(), QVPUploadRequest::kRsrcSize, 0);
  c.Send(kQVPUpload, upload);
  const auto made = c.Await(kQVPUpload);
  if (made.empty() || QVPRec16(made.data(), QVPReply::kResult) != 0) return false;
  const uint16_t file = QVPRec16(made.data(), QVPUploadReply::kObjectNumber);
  auto send = [&](uint16_t fork, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size() || at == 0; at += 500) {
      const std::string part = bytes.substr(at, 500);
      std::vector<uint8_t> block(kQVPRecordSize, 0);
      (void)QVPSet16(block.data(), QVPInsertRequest::kObject, file);
      (void)QVPSet16(block.data(), QVPInsertRequest::kDataType, fork);
      (void)QVPSet16(block.data(), QVPInsertRequest::kBlockLength,
                     static_cast<uint16_t>(part.size() | (at + 500 >= bytes.size() ? 0x8000 : 0)));
      std::memcpy(block.data() + QVPInsertRequest::kBlockBytes, part.data(), part.size());
      c.Send(10, block);
      if (bytes.empty()) break;
    }
  };
  send(12, data);
  send(13, "");
  // The blocks are the server's once the mailbox is closed after them; then the logout.
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), QVPCloseRequest::kObject, box);
  c.Send(kQVPCloseObject, close);
  if (c.Await(kQVPCloseObject).empty()) return false;
  c.Send(kQVPLogout, {});
  return !c.Await(kQVPLogout, 10).empty();
}

// Whether the PNG screenshot holds a run of `length` pixels of `colour` in a row.
bool ScreenShowsRun(const std::string& png, uint32_t colour, int length) {
  std::unique_ptr<vell::gdi::Surface> s = vell::gdi::ReadPng(png);
  if (s == nullptr) return false;
  for (int y = 0; y < s->height(); ++y) {
    int run = 0;
    for (int x = 0; x < s->width(); ++x) {
      run = s->ToRgb(s->Get(x, y)) == colour ? run + 1 : 0;
      if (run >= length) return true;
    }
  }
  return false;
}

// Whether the PNG screenshot holds a run of `length` pixels each within `tolerance` of one of
// `colours` in each component.
bool ScreenShowsRunNear(const std::string& png, const std::vector<uint32_t>& colours, int length, int tolerance) {
  std::unique_ptr<vell::gdi::Surface> s = vell::gdi::ReadPng(png);
  if (s == nullptr) return false;
  auto near = [&](uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > tolerance) return false;
    return true;
  };
  for (uint32_t colour : colours)
    for (int y = 0; y < s->height(); ++y) {
      int run = 0;
      for (int x = 0; x < s->width(); ++x) {
        run = near(s->ToRgb(s->Get(x, y)), colour) ? run + 1 : 0;
        if (run >= length) return true;
      }
    }
  return false;
}

// A PCX file in the mailbox opened by its qvp address: the program loads the PCX viewer from
// its "Plugins" folder, which decodes and draws the picture in an extension window.
TEST_F(WritingMail, APcxFileFromTheMailboxIsDrawnByThePlugInFromPlugins) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("fay"));
  ASSERT_TRUE(UploadToMailbox(port, "picture.pcx", PcxPicture()));
  ASSERT_NO_FATAL_FAILURE(InstallPlugins());
  ASSERT_NO_FATAL_FAILURE(StartClient({"qvp://" + std::string(vell::testing::kAdmin) + "@127.0.0.1/MailBox"}));
  keys_ = std::make_unique<KeysTo>(client->pid());
  ASSERT_TRUE(keys_->Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys_->Type(vell::testing::kPassword));
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened MailBox"); })) << ReadFile(log);
  // The file is the mailbox's only item: the user selects it and opens it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys_->Press(VK_DOWN));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  // "Launch File": the default button opens it as it arrives.
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_NE(d.WaitForWindow("Launch File"), nullptr) << d.last().Describe();
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  // The PCX viewer's window, titled with the file's name, shows the picture.
  EXPECT_NE(d.WaitForWindow("picture.pcx"), nullptr) << d.last().Describe() << ReadFile(log);
  const std::string shot = root + "/screen.png";
  EXPECT_TRUE(Eventually([&] {
    return Screenshot(*client, shot) && ScreenShowsRun(shot, kPcxLeft, 30) && ScreenShowsRun(shot, kPcxRight, 30);
  })) << ReadFile(log) << ReadFile(root + "/out.txt");
  std::printf("the picture: %s\n", shot.c_str());
}

// A movie in the mailbox opened the same way plays in the movie viewer's own window, loaded
// from "Plugins": the window titled with the file's name shows the movie's frames.
TEST_F(WritingMail, AMovieFromTheMailboxPlaysInTheMovieViewersWindow) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("gil"));
  cxmovie::testing::MovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.seconds = 3;
  std::string error;
  const std::vector<uint8_t> movie = cxmovie::testing::MakeMovie(spec, &error);
  ASSERT_FALSE(movie.empty()) << error;
  ASSERT_TRUE(UploadToMailbox(port, "clip.mov", std::string(movie.begin(), movie.end())));
  ASSERT_NO_FATAL_FAILURE(InstallPlugins());
  ASSERT_NO_FATAL_FAILURE(StartClient({"qvp://" + std::string(vell::testing::kAdmin) + "@127.0.0.1/MailBox"}));
  keys_ = std::make_unique<KeysTo>(client->pid());
  ASSERT_TRUE(keys_->Press(VK_TAB));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys_->Type(vell::testing::kPassword));
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  ASSERT_TRUE(Eventually([&] { return LogSays("Opened MailBox"); })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys_->Press(VK_DOWN));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_NE(d.WaitForWindow("Launch File"), nullptr) << d.last().Describe();
  ASSERT_TRUE(keys_->Press(VK_RETURN));
  EXPECT_NE(d.WaitForWindow("clip.mov"), nullptr) << d.last().Describe() << ReadFile(log);
  std::vector<uint32_t> frames;
  for (int k = 0; k < spec.framesPerSecond * spec.seconds; ++k) frames.push_back(cxmovie::testing::FrameColour(k));
  const std::string shot = root + "/screen.png";
  EXPECT_TRUE(Eventually([&] {
    return Screenshot(*client, shot) && ScreenShowsRunNear(shot, frames, 40, 20) && ScreenShowsRunNear(shot, {0xFFFFFF}, 40, 8);
  })) << ReadFile(log) << ReadFile(root + "/out.txt");
  std::printf("the movie: %s\n", shot.c_str());
}

// The user's preferences on the server ("UserPref", the connection setup) over a raw
// connection: `text` into field 1109 (the signature) when given; the form's streamed bytes.
std::string UserPreferences(uint16_t port, const std::string& text) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c) != 0) return {};
  c.Send(kQVPOpenObject, vell::testing::OpenRequest(6, -1, 1));
  const auto reply = c.Await(kQVPOpenObject);
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return {};
  const uint16_t form = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  std::string bytes;
  for (const auto& m : vell::testing::StreamOf(c, form)) bytes.append(m.begin(), m.end());
  if (!text.empty()) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, form);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1109);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 3));
    r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(text.size());
    std::memcpy(r.data() + QVPUpdateRequest::kValue + 1, text.data(), text.size());
    c.Send(kQVPUpdateField, r);
  }
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), QVPCloseRequest::kObject, form);
  c.Send(kQVPCloseObject, close);
  if (c.Await(kQVPCloseObject).empty()) return {};
  return bytes;
}

// Sets the user's numeric preference `id` on the server as the Preferences window stores one
// (a 16-bit number); true once the server has closed the form again.
bool SetUserPreferenceNumber(uint16_t port, uint16_t id, int16_t value) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c) != 0) return false;
  c.Send(kQVPOpenObject, vell::testing::OpenRequest(6, -1, 1));
  const auto reply = c.Await(kQVPOpenObject);
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return false;
  const uint16_t form = QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
  (void)vell::testing::StreamOf(c, form);
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, form);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, id);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 4);
  r[QVPUpdateRequest::kKind + 1] = 7;  // a 16-bit number, big-endian
  r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  r[QVPUpdateRequest::kValue + 1] = static_cast<uint8_t>(value);
  c.Send(kQVPUpdateField, r);
  std::vector<uint8_t> close(kQVPRecordSize, 0);
  (void)QVPSet16(close.data(), QVPCloseRequest::kObject, form);
  c.Send(kQVPCloseObject, close);
  return !c.Await(kQVPCloseObject).empty();
}

// The preferences of the user kept on the server reach the program: the login fetches them
// before the desktop opens, File > Preferences (Alt+F, P) from the desktop's window shows
// them on the server's pages, and OK keeps the signature the server had.
class Preferences : public WritingMail {};

TEST_F(Preferences, TheLoginFetchesTheUsersPreferencesAndTheWindowShowsThem) {
  ASSERT_NO_FATAL_FAILURE(StartServerWith("bob"));
  ASSERT_FALSE(UserPreferences(port, "Kind regards").empty());
  ASSERT_NE(UserPreferences(port, "").find("Kind regards"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(StartClientAndLogIn({}));
  KeysTo& keys = *keys_;
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Opened Desktop") != std::string::npos; })) << ReadFile(log);
  const std::string atLogin = ReadFile(log);
  const size_t loaded = atLogin.find("Connection setup loaded");
  ASSERT_NE(loaded, std::string::npos) << atLogin;
  EXPECT_LT(loaded, atLogin.find("Opened Desktop"));

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(keys.Menu('f'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys.Type("p"));
  ASSERT_TRUE(Eventually([&] {
    const std::string now = ReadFile(log);
    return now.find("Connection setup loaded", loaded + 1) != std::string::npos;
  })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  ASSERT_EQ(::rename((root + "/screen.png").c_str(), (root + "/preferences.png").c_str()), 0);
  std::printf("preferences: %s/preferences.png\n", root.c_str());
  // The download folder shows as the folder on this machine, not as the program names it.
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  const std::string download = root + "/data/Download";
  EXPECT_TRUE(d.WaitFor([&](const vell::testing::WindowTree& t) {
    const vell::testing::TreeWindow* w = t.Titled("Preferences");
    return w != nullptr && t.BoxText(*w, 10102) == download;
  })) << download << "\n" << d.last().Describe();

  // OK stores the window (Return presses it) and the server still has the signature.
  ASSERT_TRUE(keys.Press(VK_RETURN));
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Cmd Msg 100") != std::string::npos; })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(UserPreferences(port, "").find("Kind regards"), std::string::npos);
  EXPECT_FALSE(client->Ended());
}

// A message body edited in the X window as a person would: the administrator logs in, Ctrl+N
// opens a new message to bob, and the body is typed; each test then works on the body with
// the keyboard and the menus, and sends the message with Ctrl+Return when it wants the text
// checked at the recipient.
class EditingABody : public WritingMail {
 protected:
  void SetUp() override {
    if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NO_FATAL_FAILURE(StartXAndServer());
    ASSERT_NO_FATAL_FAILURE(BeforeLogin());
    ASSERT_NO_FATAL_FAILURE(StartClient({}, xvfb->display()));
    x = std::make_unique<vell::testing::XEvents>(xvfb->display());
    ASSERT_TRUE(x->ok());
    ASSERT_TRUE(Eventually([&] { return (window = x->TopWindow()) != 0; }));
    ASSERT_TRUE(x->Type(window, vell::testing::kAdmin));
    ASSERT_TRUE(x->Key(window, "Tab"));
    Settle();
    ASSERT_TRUE(x->Type(window, vell::testing::kPassword));
    ASSERT_TRUE(x->Key(window, "Return"));
    ASSERT_TRUE(Eventually([&] { return LogSays("Opened Desktop"); })) << ReadFile(log);
    Settle();
    ASSERT_TRUE(x->Key(window, "n", true));
    ASSERT_TRUE(Eventually([&] { return LogSays("New message") && LogSays(" ready"); })) << ReadFile(log);
    Settle();
    ASSERT_TRUE(x->Type(window, "bobson"));
    ASSERT_TRUE(x->Key(window, "Return"));
    Settle();
    ASSERT_TRUE(x->Key(window, "Tab"));
    Settle();
    ASSERT_TRUE(x->Type(window, "Plans"));
    ASSERT_TRUE(x->Key(window, "Tab"));
    Settle();
  }
  void TearDown() override {
    x.reset();
    WritingMail::TearDown();
    xvfb.reset();
  }
  // What a fixture sets on the server before the administrator logs in.
  virtual void BeforeLogin() {}
  // Keys find the focus when they arrive: each step waits until the program has taken the
  // previous one (there is nothing to watch for from outside).
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
  // The log from `from` on.
  std::string LogSince(size_t from) {
    const std::string all = ReadFile(log);
    return from < all.size() ? all.substr(from) : std::string();
  }
  // The body's runs and styles as the pane's debug keys (Ctrl+Q, then r and s) dump them
  // into the log: the dump's text, once both parts have arrived.
  std::string DumpBody() {
    const size_t from = ReadFile(log).size();
    EXPECT_TRUE(x->Key(window, "q", true));
    EXPECT_TRUE(x->Type(window, "r"));
    EXPECT_TRUE(x->Key(window, "q", true));
    EXPECT_TRUE(x->Type(window, "s"));
    std::string dump;
    EXPECT_TRUE(Eventually([&] {
      dump = LogSince(from);
      return dump.find("There are ") != std::string::npos && dump.find(" styles:") != std::string::npos &&
             dump.find("Face:", dump.find(" styles:")) != std::string::npos;
    })) << dump;
    Settle();
    return LogSince(from);
  }
  // Sends the message and answers the body bob receives.
  std::string SendAndReceive() {
    EXPECT_TRUE(x->Key(window, "Return", true));
    const auto mail = AwaitMail(port, "bob", "pw-bob");
    EXPECT_EQ(mail.size(), 1u) << ReadFile(log);
    return mail.empty() ? std::string() : mail[0].second;
  }
  void Save(const std::string& name) {
    const std::string path = root + "/" + name + ".png";
    ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
    ASSERT_EQ(::rename((root + "/screen.png").c_str(), path.c_str()), 0);
    std::printf("%s: %s\n", name.c_str(), path.c_str());
  }

  std::unique_ptr<vell::testing::XEvents> x;
  unsigned long window = 0;
};

// Ctrl+Shift+Left selects the last word, Ctrl+B makes it bold (the body gets a second run in
// a bold style) and Ctrl+Z takes the bold away again (one plain run), keeping the text.
TEST_F(EditingABody, CtrlBMakesTheSelectedWordBoldAndCtrlZUndoesIt) {
  ASSERT_TRUE(x->Type(window, "Make this bold"));
  Settle();
  ASSERT_TRUE(x->Key(window, "Left", true, true));
  ASSERT_TRUE(x->Key(window, "b", true));
  Settle();
  Save("bold");
  const std::string bold = DumpBody();
  EXPECT_NE(bold.find("There are 2 runs"), std::string::npos) << bold;
  EXPECT_NE(bold.find("Start:10 Length:4 "), std::string::npos) << bold;
  EXPECT_NE(bold.find("Face:1 "), std::string::npos) << bold;

  ASSERT_TRUE(x->Key(window, "z", true));
  Settle();
  const std::string undone = DumpBody();
  EXPECT_NE(undone.find("There are 1 runs"), std::string::npos) << undone;
  EXPECT_NE(undone.find("Start:0 Length:14 "), std::string::npos) << undone;
  EXPECT_EQ(undone.find("Face:1 "), std::string::npos) << undone;
  EXPECT_EQ(SendAndReceive().substr(0, 14), "Make this bold");
}

// Ctrl+H opens the replace window on the body: the word to find and its replacement are
// typed, Return finds the first match, and the window's Replace All replaces every match in
// the body the recipient gets (Match case is on at first: "Noon" stays).
TEST_F(EditingABody, FindAndReplaceChangesEveryMatchInTheBody) {
  ASSERT_TRUE(x->Type(window, "Shall we meet at noon? Noon suits me, noon."));
  Settle();
  ASSERT_TRUE(x->Key(window, "h", true));
  Settle();
  ASSERT_TRUE(x->Type(window, "noon"));
  ASSERT_TRUE(x->Key(window, "Tab"));
  Settle();
  ASSERT_TRUE(x->Type(window, "one"));
  ASSERT_TRUE(x->Key(window, "Return"));
  Settle();
  Save("replace");
  // Its Replace All button, then Cancel.
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_NE(d.WaitForWindow("Replace"), nullptr) << d.last().Describe();
  ASSERT_TRUE(d.ClickBox("Replace", 1013)) << d.last().Describe();
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 525"); })) << ReadFile(log);
  Settle();
  Save("replaced");
  ASSERT_TRUE(d.WaitFor([](const vell::testing::WindowTree& t) { return t.Titled("Replace") != nullptr; }));
  ASSERT_TRUE(d.ClickBox("Replace", 1011));
  Settle();
  EXPECT_EQ(SendAndReceive().substr(0, 41), "Shall we meet at one? Noon suits me, one.");
}

// Replace All straight after the texts are typed (no Find Next first) replaces every match.
TEST_F(EditingABody, ReplaceAllWorksBeforeAnyFind) {
  ASSERT_TRUE(x->Type(window, "noon, noon and noon"));
  Settle();
  ASSERT_TRUE(x->Key(window, "h", true));
  Settle();
  ASSERT_TRUE(x->Type(window, "noon"));
  ASSERT_TRUE(x->Key(window, "Tab"));
  Settle();
  ASSERT_TRUE(x->Type(window, "one"));
  Settle();
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_NE(d.WaitForWindow("Replace"), nullptr) << d.last().Describe();
  ASSERT_TRUE(d.ClickBox("Replace", 1013)) << d.last().Describe();
  ASSERT_TRUE(d.WaitFor([](const vell::testing::WindowTree& t) {
    const vell::testing::TreeWindow* w = t.Titled("Replace");
    return w != nullptr && t.BoxText(*w, 1008) == "Replaced 3 occurrence(s)";
  })) << d.last().Describe() << ReadFile(log);
  ASSERT_TRUE(d.ClickBox("Replace", 1011));
  Settle();
  EXPECT_EQ(SendAndReceive().substr(0, 16), "one, one and one");
}

// The Text menu on a selected word: Size > 14 sets its size, a font of the Font menu its
// font, and Style > Quoted marks it quoted; the words before it keep their style.
TEST_F(EditingABody, TheTextMenuSizesSetsTheFontOfAndQuotesTheSelectedWord) {
  ASSERT_TRUE(x->Type(window, "Make this big"));
  Settle();
  ASSERT_TRUE(x->Key(window, "Left", true, true));
  Settle();
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_TRUE(d.ChooseMenu(463)) << d.last().Describe();  // Size > 14
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 463"); })) << ReadFile(log);
  Settle();
  Save("sized");
  std::string dump = DumpBody();
  EXPECT_NE(dump.find("There are 2 runs"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Start:10 Length:3 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("Size:14"), std::string::npos) << dump;

  // A font other than the body's: the Font menu lists the fonts after its first item.
  std::string font;
  uint32_t fontCommand = 0;
  ASSERT_TRUE(d.WaitFor([](const vell::testing::WindowTree&) { return true; }));
  for (const vell::testing::TreeMenuItem& m : d.last().menus)
    if (m.command > 4000 && m.command < 4999 && dump.find("Name:" + m.text + "\n") == std::string::npos) {
      font = m.text;
      fontCommand = m.command;
      break;
    }
  ASSERT_NE(fontCommand, 0u) << dump;
  ASSERT_TRUE(d.ChooseMenu(fontCommand)) << d.last().Describe();
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg " + std::to_string(fontCommand)); })) << ReadFile(log);
  Settle();
  dump = DumpBody();
  EXPECT_NE(dump.find("Name:" + font + "\n"), std::string::npos) << font << "\n" << dump;
  EXPECT_NE(dump.find("Start:10 Length:3 "), std::string::npos) << dump;

  ASSERT_TRUE(d.ChooseMenu(36)) << d.last().Describe();  // Style > Quoted
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 36"); })) << ReadFile(log);
  Settle();
  ASSERT_TRUE(x->Key(window, "Home"));
  Settle();
  Save("quoted");
  dump = DumpBody();
  EXPECT_NE(dump.find("Attrs:2 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("Start:10 Length:3 "), std::string::npos) << dump;
}

// Text > Format Text opens its window in the middle of the frame's windows like the
// program's other small windows, not where the last folder window stood.
TEST_F(EditingABody, FormatTextOpensInTheMiddleOfTheFramesWindows) {
  ASSERT_TRUE(x->Type(window, "Make this bold"));
  Settle();
  ASSERT_TRUE(x->Key(window, "Left", true, true));
  Settle();
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_TRUE(d.ChooseMenu(530)) << d.last().Describe();
  const vell::testing::TreeWindow* format = d.WaitForWindow("Format Text");
  ASSERT_NE(format, nullptr) << d.last().Describe() << ReadFile(log);
  const RECT r = format->rect;
  // The frame's windows lie in its MDI client, below the menus and the toolbar.
  const vell::testing::TreeWindow* mdi = d.last().OfClass("MDIClient");
  ASSERT_NE(mdi, nullptr) << d.last().Describe();
  const RECT f = mdi->rect;
  EXPECT_NEAR((r.left + r.right) / 2, (f.left + f.right) / 2, 40) << d.last().Describe();
  EXPECT_NEAR((r.top + r.bottom) / 2, (f.top + f.bottom) / 2, 40) << d.last().Describe();
}

// Edit > Check Spelling checks the body against the system's word list: the spelling window
// shows the first unknown word, Return skips each, and the check ends with two errors among
// the six words.
TEST_F(EditingABody, CheckSpellingFindsTheMisspeltWords) {
  ASSERT_TRUE(x->Type(window, "I will recieve it tomorow"));
  Settle();
  KeysTo keys(client->pid());
  ASSERT_TRUE(keys.Menu('e'));
  Settle();
  // Check Spelling's letter is K (S is the Style submenu's in a body's context menu).
  ASSERT_TRUE(keys.Type("k"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 515"); })) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return LogSays(" words from /usr/share/dict/words"); })) << ReadFile(log);
  // The spelling window shows the first unknown word and the engine's first suggestion.
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  EXPECT_TRUE(d.WaitFor([](const vell::testing::WindowTree& t) {
    const vell::testing::TreeWindow* w = t.Titled("Spell Checker");
    return w != nullptr && t.BoxText(*w, 1003) == "recieve" && t.BoxText(*w, 1004) == "receive";
  })) << d.last().Describe();
  Settle();
  Save("spelling");
  for (int skip = 0; skip < 2 && !LogSays("Spelling check complete."); ++skip) {
    ASSERT_TRUE(x->Key(window, "Return"));
    Settle();
  }
  ASSERT_TRUE(Eventually([&] { return LogSays("Spelling check complete."); })) << ReadFile(log);
  EXPECT_TRUE(LogSays("Words checked: 5     Errors: 2")) << ReadFile(log);
}

// With "Automatically check on send" on (preference 2403), Send checks the spelling first: the
// spelling window shows the misspelt word and nothing is sent until "Send Now" is pressed,
// which sends the message as it stands.
class CheckingOnSend : public EditingABody {
 protected:
  void BeforeLogin() override { ASSERT_TRUE(SetUserPreferenceNumber(port, 2403, 1)); }
};

TEST_F(CheckingOnSend, SendChecksTheSpellingFirstAndSendNowSends) {
  ASSERT_TRUE(x->Type(window, "I will recieve it"));
  Settle();
  ASSERT_TRUE(x->Key(window, "Return", true));
  vell::testing::DeskDriver d(root + "/desktop", client->pid());
  ASSERT_TRUE(d.WaitFor([](const vell::testing::WindowTree& t) {
    const vell::testing::TreeWindow* w = t.Titled("Spell Checker");
    return w != nullptr && t.BoxText(*w, 1003) == "recieve";
  })) << d.last().Describe() << ReadFile(log);
  Save("check-on-send");
  EXPECT_TRUE(MailboxOf(port, "bob", "pw-bob").empty()) << "held back while the check runs";
  ASSERT_TRUE(d.ClickBox("Spell Checker", 1010)) << d.last().Describe();  // Send Now
  const auto mail = AwaitMail(port, "bob", "pw-bob");
  ASSERT_EQ(mail.size(), 1u) << ReadFile(log);
  EXPECT_EQ(mail[0].second.substr(0, 17), "I will recieve it");
}

// A right click in a body opens its context menu with the text commands: its Bold makes the
// selected word bold.
TEST_F(EditingABody, TheContextMenuOffersTheTextCommands) {
  ASSERT_TRUE(x->Type(window, "Make this bold"));
  Settle();
  ASSERT_TRUE(x->Key(window, "Left", true, true));
  Settle();
  // A right click on the selected word (the body's text starts at the window's 243, 479).
  ASSERT_TRUE(x->Click(window, 300, 480, true));
  Settle();
  Save("contextmenu");
  // Its Style submenu, then Bold.
  ASSERT_TRUE(x->Type(window, "s"));
  Settle();
  ASSERT_TRUE(x->Type(window, "b"));
  ASSERT_TRUE(Eventually([&] { return LogSays("Cmd Msg 31"); })) << ReadFile(log);
  Settle();
  const std::string bold = DumpBody();
  EXPECT_NE(bold.find("Start:10 Length:4 "), std::string::npos) << bold;
  EXPECT_NE(bold.find("Face:1 "), std::string::npos) << bold;
}

// Desk-server mode: File > Login to Desk Server from the login window finds no deskserver on the
// local pipe, so the program starts the deskserver it was given on its data folder, retries
// until that one answers on the pipe and logs in; quitting closes the session and shuts the
// deskserver it started down.
class DeskServerMode : public ::testing::Test {
 protected:
  void StartClient(const std::string& serverProgram) {
    root = TempRoot();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(::mkdir((root + "/data").c_str(), 0700), 0);
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    log = root + "/data/deskclient.LOG";
    client = std::make_unique<Program>(
        root, std::vector<std::string>{"--port", "1", "--server-program", serverProgram, "--server-data", serverData.path()});
    ASSERT_GT(client->pid(), 0);
    ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(root + "/desktop").Id()));
    ASSERT_TRUE(Eventually([&] { return client->Ended() || ReadFile(log).find("Login window open") != std::string::npos; }))
        << ReadFile(log) << ReadFile(root + "/out.txt");
    keys = std::make_unique<KeysTo>(client->pid());
  }
  // The administrator's user id and password typed, then File > Login to Desk Server.
  void LogInToDeskServer() {
    ASSERT_TRUE(keys->Type(vell::testing::kAdmin));
    ASSERT_TRUE(keys->Press(VK_TAB));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(keys->Type(vell::testing::kPassword));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(keys->Menu('f'));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(keys->Type("d"));
  }

  vell::testing::TempDataFolder serverData, out;
  std::string root, log;
  std::unique_ptr<Program> client;
  std::unique_ptr<KeysTo> keys;
};

// deskserver's data folder is new: the started server makes its post office with the
// password typed at the login for its administrator, and its default TCP port 510 is refused
// (held here, as it is for a user without privileges), so it serves the pipe alone.
TEST_F(DeskServerMode, TheProgramStartsDeskServerLogsInOverThePipeAndStopsItAtTheEnd) {
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  ASSERT_TRUE(ws.loaded);
  WSADATA wsa;
  (void)ws.WSAStartup(0x0101, &wsa);
  const SOCKET held = ws.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
  a.sin_port = ws.htons(510);
  // Bound here, or already refused to anyone (taken, or no privileges): either way the server
  // cannot have it.
  (void)ws.bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)ws.listen(held, 1);
  ASSERT_NO_FATAL_FAILURE(StartClient(DESKSERVER_PATH));
  ASSERT_NO_FATAL_FAILURE(LogInToDeskServer());
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("LaunchDSV 0") != std::string::npos; })) << ReadFile(log);
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).find("Opened Desktop") != std::string::npos; }))
      << ReadFile(log) << ReadFile(root + "/out.txt");
  (void)ws.closesocket(held);
  ReleaseWinSock();
  // The deskserver it started serves on the desktop's pipe only (its lines go to the
  // program's output) and says why.
  // Its output reaches the file in its own time: wait for the lines rather than read once.
  EXPECT_TRUE(Eventually([&] {
    const std::string output = ReadFile(root + "/out.txt");
    return output.find("deskserver: listening on the local pipe only") != std::string::npos &&
           output.find("cannot listen on TCP port 510") != std::string::npos;
  })) << ReadFile(root + "/out.txt");
  EXPECT_TRUE(serverData.Exists("PostOffice")) << "a first start set the data folder up";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("desk server: %s/screen.png\n", root.c_str());

  // File > Exit; Return answers the question whether to disconnect.
  ASSERT_TRUE(keys->Menu('f'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(keys->Type("x"));
  ASSERT_TRUE(Eventually([&] {
    if (client->Ended()) return true;
    (void)keys->Press(VK_RETURN);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return client->Ended();
  })) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return ReadFile(root + "/out.txt").find("Server Terminated.") != std::string::npos; }))
      << ReadFile(root + "/out.txt");
}

// A deskserver that was beside the program at its start (the menu offers desk-server mode only
// then) and is gone when it is needed: the login says it is not installed properly and the
// program goes on.
TEST_F(DeskServerMode, ADeskServerGoneSinceTheStartIsReportedAndTheProgramGoesOn) {
  const std::string hidden = TempRoot();
  ASSERT_FALSE(hidden.empty());
  const std::string program = hidden + "/deskserver";
  std::ofstream(program) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(StartClient(program));
  ASSERT_EQ(::unlink(program.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(LogInToDeskServer());
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("LaunchDSV 4105") != std::string::npos; })) << ReadFile(log);
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("not installed properly") != std::string::npos; })) << ReadFile(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(*client, root + "/screen.png"));
  std::printf("no desk server: %s/screen.png\n", root.c_str());
  EXPECT_FALSE(client->Ended());
}

TEST(DeskClientProcess, OptionsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--help"}, 0}, {{"--bogus"}, 64}, {{"--port", "0"}, 64}, {{"a.qv", "b.qv"}, 64}};
  for (Case& c : cases) {
    std::vector<std::string> args = {DESKCLIENT_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
  }
}

}  // namespace
