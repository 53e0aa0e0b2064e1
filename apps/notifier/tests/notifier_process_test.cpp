// The notifier as a process against deskserver as a process: a user who is not logged in
// registers through the notifier, another user sends her a message through a client session,
// the notifier's alert shows the sender and the subject, and its Open starts the client with
// the mailbox's escaped URL. A second start only shows the first. In an X window its tray
// icon shows, and a click on it shows the status window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/win32/registry.h"
#include "protocol/qvp_agent.h"
#include "protocol/tests/udp_sockets.h"
#include "protocol/qvp_records.h"
#include "runtime/klagentauth.h"
#include "runtime/klscramble.h"
#include "platform/user/desktop.h"
#include "testing/temp_folder.h"
#include "testing/xevents.h"
#include "testing/xvfb.h"

extern char** environ;

namespace vell::testing {
namespace {

// Self-registration (request 50) and name check (request 30) record offsets.
constexpr int32_t kRegUserId = 0, kRegPassword = 16, kRegLastName = 31;
constexpr int32_t kCheckObject = 0, kCheckDataType = 2, kCheckIndex = 4, kCheckOptions = 7, kCheckClientRef = 8,
                  kCheckText = 10;
constexpr int32_t kCreateType = 0, kCreateClientRef = 26, kCreateContainer = 46;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

template <typename F>
bool Within(int seconds, F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The notifier started with its own registry, desktop and dialog script.
class Notifier {
 public:
  // With `display` it shows its screen in an X window there; else it runs headless.
  Notifier(const std::vector<std::string>& env, const std::string& out, const std::string& display = "") {
    std::vector<std::string> all = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("VELLORIDGE_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("VELL_RECORD", 0) == 0) continue;
      all.push_back(v);
    }
    all.push_back(display.empty() ? "VELLORIDGE_VIEWER=0" : "DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& v : all) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = NOTIFIER_PATH;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid, NOTIFIER_PATH, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Notifier() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status once it ended within `seconds`; -2 while it still runs.
  int Ended(int seconds) {
    int status = 0;
    if (!Within(seconds, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -2;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;
};

class NotifierProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    udpPort = FreePort(SOCK_DGRAM);
    ASSERT_NE(0, udpPort);
    ASSERT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\nSELFREGISTER=1\r\nUDPPORT=" +
                                                     std::to_string(udpPort) + "\r\n"));
    tcpPort = FreePort();
    ASSERT_NE(0, tcpPort);
    server = std::make_unique<Server>(data.path(), out.Host("server.txt"),
                                      std::vector<std::string>{"--port", std::to_string(tcpPort), "--admin-password", kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
    platform::SetRegistryFolder(out.Host("registry"));
  }
  void TearDown() override { platform::SetRegistryFolder(""); }

  // Bea registers herself (request 50) on a connection of her own.
  void RegisterBea() {
    Client c(tcpPort);
    ASSERT_TRUE(c.ok);
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    auto put = [&](int32_t at, const std::string& s) {
      r[at] = static_cast<uint8_t>(s.size());
      std::memcpy(&r[at + 1], s.data(), s.size());
    };
    put(kRegUserId, "Bea");
    put(kRegPassword, "bea-pass");
    put(kRegLastName, "Beaton");
    c.Send(kQVPPreLogin, r);
    const auto reply = c.Await(kQVPPreLogin);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(0, QVPRec16(reply.data(), 0));
  }

  // The notifier's settings for Bea, its "qvp" handler, and its dialog script.
  std::vector<std::string> NotifierEnvironment() {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Haldercove\\Velloridge\\Notifier", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const char serverName[] = "127.0.0.1";
    unsigned char user[16] = {3, 'B', 'e', 'a'};
    uint8_t digest[16];
    KLAgentPasswordDigest(user + 1, 3, reinterpret_cast<const uint8_t*>("bea-pass"), 8, digest);
    KLScramblePStr(user);
    const DWORD port = udpPort, options = 4;  // the popup window only
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Server", 0, REG_SZ, reinterpret_cast<const BYTE*>(serverName), sizeof serverName));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "UserID", 0, REG_BINARY, user, 16));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "AuthDigest", 0, REG_BINARY, digest, 16));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Options", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&options), 4));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), 4));
    (void)RegCloseKey(key);
    // The client it starts on a mailbox: named in its INI file in place of deskclient.
    (void)platform::MakeHostFolders(out.Host("notifier"));
    std::ofstream(out.Host("notifier/QVNotify.INI")) << "[Notifier]\r\nClient=" << VELL_ARG_RECORDER << "\r\n";
    std::ofstream(out.Host("script.txt")) << "unmatched wait\nreport \"" << out.Host("report.txt") << "\"\n"
                                          << "dialog title \"You've Got Mail\" when 5 \"127.0.0.1, Mailbox\"\n  report 9 12\n  press 1\nend\n";
    (void)platform::MakeHostFolders(out.Host("desktop"));
    return {"VELLORIDGE_REGISTRY=" + out.Host("registry"), "VELLORIDGE_DESKTOP=" + out.Host("desktop"),
            "VELLORIDGE_NOTIFIER_DATA=" + out.Host("notifier"), "VELLORIDGE_DIALOG_SCRIPT=" + out.Host("script.txt"),
            "VELL_RECORD_FILE=" + out.Host("opened.txt")};
  }

  // The administrator writes Bea a message through a client session: a new message in the
  // mailbox, Bea's name checked into it, the subject, the close and the send.
  void SendToBea(Client& c, const std::string& subject) {
    if (mailbox == 0) {
      // The desktop (10), then its first item, the mailbox.
      c.Send(7, OpenRequest(0, 0, 21));
      ASSERT_EQ(0, QVPRec16(c.Await(7).data(), 0));
      (void)StreamOf(c, 10);
      c.Send(7, OpenRequest(10, 0, 22));
      const auto box = c.Await(7);
      ASSERT_EQ(0, QVPRec16(box.data(), 0));
      mailbox = QVPRec16(box.data(), QVPOpenReply::kObjectNumber);
      (void)StreamOf(c, mailbox);
    }
    std::vector<uint8_t> create(kQVPRecordSize, 0);
    (void)QVPSet16(create.data(), kCreateType, 4);  // a message
    (void)QVPSet16(create.data(), kCreateClientRef, 77);
    (void)QVPSet16(create.data(), kCreateContainer, mailbox);
    c.Send(13, create);
    const auto made = c.Await(13);
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(0, QVPRec16(made.data(), 0));
    const uint16_t index = QVPRec16(made.data(), 6);
    c.Send(7, OpenRequest(static_cast<int16_t>(mailbox), static_cast<int16_t>(index), 78));
    const auto opened = c.Await(7);
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(0, QVPRec16(opened.data(), 0));
    const uint16_t note = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
    (void)StreamOf(c, note);
    std::vector<uint8_t> title(kQVPRecordSize, 0);
    (void)QVPSet16(title.data(), 0, note);
    (void)QVPSet16(title.data(), 2, 9);  // the subject
    title[12] = static_cast<uint8_t>(subject.size());
    std::memcpy(&title[13], subject.data(), subject.size());
    c.Send(9, title);
    const auto updated = c.Await(9);
    ASSERT_FALSE(updated.empty());
    ASSERT_EQ(0, QVPRec16(updated.data(), 0));
    std::vector<uint8_t> check(kQVPRecordSize, 0);
    (void)QVPSet16(check.data(), kCheckObject, note);
    (void)QVPSet16(check.data(), kCheckDataType, 4);
    (void)QVPSet16(check.data(), kCheckIndex, 0xFFFF);
    check[kCheckOptions] = 0x06;
    (void)QVPSet16(check.data(), kCheckClientRef, 55);
    check[kCheckText] = 6;
    std::memcpy(&check[kCheckText + 1], "Beaton", 6);
    c.Send(30, check);
    const auto checked = c.Await(30);
    ASSERT_FALSE(checked.empty());
    ASSERT_EQ(0, QVPRec16(checked.data(), 0));
    c.Send(12, {static_cast<uint8_t>(note & 0xFF), static_cast<uint8_t>(note >> 8)});
    ASSERT_FALSE(c.Await(12).empty());
    std::vector<uint8_t> send(kQVPRecordSize, 0);
    (void)QVPSet16(send.data(), 0, mailbox);
    (void)QVPSet16(send.data(), 2, index);
    c.Send(26, send);
    const auto sent = c.Await(26);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(0, QVPRec16(sent.data(), 0));
  }

  TempDataFolder data;
  TempDataFolder out;
  std::unique_ptr<Server> server;
  uint16_t udpPort = 0;
  uint16_t tcpPort = 0;
  uint16_t mailbox = 0;  // the administrator's mailbox, once opened
};

// The server's side of the sequence as a notifier sees it on the wire: the empty answer, the
// challenge (0xFFFC), the answer, then new mail (0xFFFE) with sender and subject.
TEST_F(NotifierProcess, TheServerChallengesThenTellsOfNewMail) {
  ASSERT_NO_FATAL_FAILURE(RegisterBea());
  uint16_t own = 0;
  const int sock = UdpBind("127.0.0.1", &own);
  ASSERT_GE(sock, 0);
  auto send = [&](const std::vector<uint8_t>& answer) {
    std::vector<uint8_t> r(kRegisterSize, 0);
    r[0] = 3;
    std::memcpy(&r[1], "Bea", 3);
    KLScrambleBytes(&r[1], 3);
    r[kRegisterAnswer] = static_cast<uint8_t>(answer.size());
    std::copy(answer.begin(), answer.end(), r.begin() + kRegisterAnswer + 1);
    r[kRegisterCodePage] = 0x04;
    r[kRegisterCodePage + 1] = 0xE4;
    const uint8_t id[2] = {0, 0};
    uint8_t d[kAgentMaxDatagram];
    ASSERT_TRUE(UdpSendTo(sock, d, WriteAgentDatagram(id, kAgentRegister, r.data(), r.size(), d), "127.0.0.1", udpPort));
  };
  auto next = [&](int seconds) {
    std::vector<uint8_t> got;
    uint8_t bytes[600];
    (void)Within(seconds, [&] {
      const long n = UdpReceive(sock, bytes, sizeof bytes, nullptr);
      AgentDatagram d;
      if (n < 0 || !ReadAgentDatagram(bytes, static_cast<size_t>(n), &d)) return false;
      got.assign(d.data, d.data + d.length);
      return true;
    });
    return got;
  };
  send({});
  const std::vector<uint8_t> challenge = next(20);
  ASSERT_EQ(kNoticeSize, challenge.size());
  ASSERT_EQ(0xFC, challenge[1]);
  const std::string text(reinterpret_cast<const char*>(&challenge[kNoticeSubject + 1]), challenge[kNoticeSubject]);
  uint8_t digest[16], answer[16];
  KLAgentPasswordDigest(reinterpret_cast<const uint8_t*>("Bea"), 3, reinterpret_cast<const uint8_t*>("bea-pass"), 8, digest);
  KLAgentChallengeAnswer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest, answer);
  std::vector<uint8_t> a(answer, answer + 12);
  a.push_back(0);
  send(a);
  Client admin(tcpPort);
  ASSERT_TRUE(admin.ok);
  admin.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  ASSERT_EQ(0, QVPRec16(admin.Await(kQVPLogin).data(), 0));
  SendToBea(admin, "Quarterly review");
  const std::vector<uint8_t> notice = next(20);
  ASSERT_EQ(kNoticeSize, notice.size());
  EXPECT_EQ(0xFE, notice[1]);
  EXPECT_NE(0, notice[kNoticeDate] | notice[kNoticeDate + 1]);  // the message's date
  UdpClose(sock);
}

TEST_F(NotifierProcess, ALoggedOutUserHearsOfNewMailAndOpensTheMailbox) {
  ASSERT_NO_FATAL_FAILURE(RegisterBea());
  const std::vector<std::string> env = NotifierEnvironment();
  Notifier notifier(env, out.Host("notifier.txt"));
  ASSERT_GT(notifier.pid, 0);
  Client admin(tcpPort);
  ASSERT_TRUE(admin.ok);
  admin.Send(kQVPLogin, LoginRequest(kAdmin, kPassword));
  ASSERT_EQ(0, QVPRec16(admin.Await(kQVPLogin).data(), 0));
  // The notifier registers on its first ticks. A message delivered before it has answered
  // its challenge is told at the registration as unread mail waiting, which the same alert
  // shows; the administrator writes until an alert comes.
  int sent = 0;
  ASSERT_TRUE(Within(60, [&] {
    if (!ReadAll(out.Host("report.txt")).empty()) return true;
    if (sent >= 10) return false;
    SendToBea(admin, "Budget figures " + std::to_string(++sent));
    return Within(3, [&] { return !ReadAll(out.Host("report.txt")).empty(); });
  })) << ReadAll(out.Host("notifier.txt.err"));
  // The script read the alert's sender and subject lines as the status window showed them.
  const std::string report = ReadAll(out.Host("report.txt"));
  EXPECT_EQ(0u, report.find("9 ")) << report;
  EXPECT_NE(std::string::npos, report.find("\n12 ")) << report;
  // Open started the client with the mailbox's URL, escaped, as its one argument.
  ASSERT_TRUE(Within(20, [&] { return ReadAll(out.Host("opened.txt")).find('\n', 2) != std::string::npos; }));
  EXPECT_EQ("1\nqvp://Bea@127.0.0.1/MailBox\n", ReadAll(out.Host("opened.txt")));
  // A second start finds the first and ends at once.
  Notifier second(env, out.Host("second.txt"));
  EXPECT_EQ(0, second.Ended(20));
  admin.Send(kQVPLogout, {});
  (void)admin.Await(kQVPLogout);
  EXPECT_EQ(0, server->Stop());
}

// In an X window the notifier's icon stands in the notification area at the screen's bottom
// right while it watches; a click on it shows the status window.
TEST_F(NotifierProcess, ItsTrayIconShowsInTheXWindowAndAClickShowsTheStatusWindow) {
  if (!Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb xserver;
  ASSERT_FALSE(xserver.display().empty());
  ASSERT_NO_FATAL_FAILURE(RegisterBea());
  Notifier notifier(NotifierEnvironment(), out.Host("notifier.txt"), xserver.display());
  ASSERT_GT(notifier.pid, 0);
  user::Desktop windows(out.Host("desktop"));
  ASSERT_TRUE(windows.Open());
  auto shown = [&](const std::string& className, const std::string& title) {
    for (const user::WindowRecord& w : windows.OtherWindows())
      if (w.visible && (className.empty() || w.class_name == className) && (title.empty() || w.title == title))
        return true;
    return false;
  };
  ASSERT_TRUE(Within(30, [&] { return shown("Shell_TrayWnd", ""); })) << ReadAll(out.Host("notifier.txt.err"));
  ASSERT_TRUE(Within(30, [&] { return !shown("", "Looking For Mail"); })) << "the status window hides at the first tick";
  XEvents x(xserver.display());
  ASSERT_TRUE(x.ok());
  unsigned long window = 0;
  ASSERT_TRUE(Within(30, [&] { return (window = x.TopWindow()) != 0; }));
  // The screen is 1024 by 768; the area holds the one icon in its 22-pixel slot.
  ASSERT_TRUE(x.Click(window, 1024 - 14, 768 - 14));
  EXPECT_TRUE(Within(30, [&] { return shown("", "Looking For Mail"); }));
  EXPECT_EQ(0, server->Stop());
}

// Settings that cannot be read (anything but a missing value) end the program with its one
// line on standard error; it shows no window.
TEST_F(NotifierProcess, UnreadableSettingsEndTheProgram) {
  std::vector<std::string> env = NotifierEnvironment();
  ASSERT_TRUE(out.WriteFile("registry/HKCU/software/haldercove/velloridge/notifier/.values", "not a registry\n"));
  Notifier notifier(env, out.Host("notifier.txt"));
  EXPECT_EQ(2, notifier.Ended(20));
  EXPECT_NE(std::string::npos, ReadAll(out.Host("notifier.txt.err")).find("the settings cannot be read"));
}

}  // namespace
}  // namespace vell::testing
