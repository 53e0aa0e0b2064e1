// The delivery benchmark's peer: Dovecot over LMTP.
#include "bench/delivery_lmtp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Runs a private Dovecot master as a child process and feeds it mail over a blocking loopback
// socket. The constructor writes a configuration into the folder, launches the master and polls
// the port, and `ok_` turns true only once a connection succeeds, so callers check `ok()` before
// sending. SendOverLmtp is independent of the class and shares just the port with it. Subjects
// then reads the delivered maildirs straight from disk, and Stop, also run by the destructor, ends
// the master and reaps it.
extern char** environ;

namespace vell::bench {

namespace {

// The line of `fd` up to CRLF (empty at the end of the stream).
std::string ReadLine(int fd) {
  std::string line;
  char ch = 0;
  // Reading one byte at a time leaves whatever follows the newline in the socket for the next
  // call. The line keeps its terminator, and a stream that ends midway yields the part already
  // read.
  while (read(fd, &ch, 1) == 1) {
    line += ch;
    if (ch == '\n') break;
  }
  return line;
}

// The last line of a (possibly multi-line) reply.
std::string Reply(int fd) {
  for (;;) {
    const std::string line = ReadLine(fd);
    // A dash after the code marks a continuation: "250-SIZE" is skipped, "250 OK" is returned. The
    // size test also ends the loop at the end of the stream, where the empty line then fails the
    // caller's prefix check.
    if (line.size() < 4 || line[3] != '-') return line;
  }
}

bool WriteText(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    // A write may take only part of the text, so the loop resumes at `at`; zero or an error gives
    // up.
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int64_t SendOverLmtp(uint16_t port, const std::string& from, const std::string& rcpt, int n,
                     const std::function<std::string(int)>& subject, const std::string& body) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  int64_t acked = 0;
  // The server speaks first, so its greeting is read before LHLO goes out. `rfind(code, 0) == 0`
  // is a prefix test.
  if (Reply(fd).rfind("220", 0) == 0 && WriteText(fd, "LHLO bench\r\n") && Reply(fd).rfind("250", 0) == 0) {
    for (int i = 0; i < n; ++i) {
      if (!WriteText(fd, "MAIL FROM:<" + from + ">\r\n") || Reply(fd).rfind("250", 0) != 0) break;
      if (!WriteText(fd, "RCPT TO:<" + rcpt + ">\r\n") || Reply(fd).rfind("250", 0) != 0) break;
      if (!WriteText(fd, "DATA\r\n") || Reply(fd).rfind("354", 0) != 0) break;
      // LMTP answers the data once for each accepted recipient. With a single RCPT that is one
      // reply, so one Reply call keeps commands and answers in step.
      if (!WriteText(fd, "Subject: " + subject(i) + "\r\n\r\n" + body + "\r\n.\r\n") ||
          Reply(fd).rfind("250", 0) != 0)
        break;
      // Reached only after the final 250: if the third message is refused, the result is 2 and no
      // more are tried.
      ++acked;
    }
    (void)WriteText(fd, "QUIT\r\n");
  }
  close(fd);
  return acked;
}

Dovecot::Dovecot(const std::string& folder, uint16_t port, int processes) : folder_(folder) {
  std::string internal, mailUser;
  const passwd* me = getpwuid(getuid());
  // Only root can switch users, so an ordinary caller runs every Dovecot role under its own
  // account.
  if (getuid() == 0) {
    internal = mailUser = "dovecot";
  } else if (me != nullptr) {
    internal = mailUser = me->pw_name;
  }
  const passwd* mail = getpwnam(mailUser.c_str());
  const passwd* login = getuid() == 0 ? getpwnam("dovenull") : mail;
  // Every early return leaves `ok_` false, which is how a failed setup is reported.
  if (mail == nullptr || login == nullptr) return;
  for (const char* sub : {"run", "state", "mail"}) std::filesystem::create_directories(folder + "/" + sub);
  // The mail processes reach their maildirs through the folder.
  if (chmod(folder.c_str(), 0711) != 0 || chown((folder + "/mail").c_str(), mail->pw_uid, mail->pw_gid) != 0) return;
  const std::string confPath = folder + "/dovecot.conf";
  std::ofstream conf(confPath);
  // Dovecot expands %u to the user name, giving the path that Subjects reads. first_valid_uid is
  // lowered because system accounts can have uids below Dovecot's default minimum.
  conf << "base_dir = " << folder << "/run\nstate_dir = " << folder << "/state\nlog_path = " << folder
       << "/dovecot.log\nprotocols = lmtp\nssl = no\nlisten = 127.0.0.1\n"
       << "default_internal_user = " << internal << "\ndefault_login_user = " << login->pw_name
       << "\nfirst_valid_uid = 1\nmail_location = maildir:" << folder << "/mail/%u\n"
       << "service lmtp {\n  inet_listener lmtp {\n    address = 127.0.0.1\n    port = " << port
       << "\n  }\n  unix_listener lmtp {\n    mode = 0600\n  }\n  process_min_avail = " << processes << "\n}\n"
       << "userdb {\n  driver = static\n  args = uid=" << mail->pw_uid << " gid=" << mail->pw_gid << " home=" << folder
       << "/mail/%u\n}\npassdb {\n  driver = static\n  args = nopassword=y\n}\n";
  // Closing flushes the text, so the master finds a complete file.
  conf.close();
  // -F keeps the master in the foreground, so the spawned pid stays the one to wait for.
  if (!Launch({"dovecot", "-F", "-c", confPath}))
    return;
  // Listening once a connection is answered; the LMTP processes asked for are started by then
  // (the answer comes from one of them).
  for (int i = 0; i < 50 && !ok_; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Dovecot::~Dovecot() { (void)Stop(); }

bool Dovecot::Launch(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const bool started = posix_spawnp(&launched_, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) {
    launched_ = -1;
    return false;
  }
  // The master writes its pid file once it runs; a launch that fails ends first.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. A match means it has exited and been reaped, so the
    // pid is cleared to keep Stop from waiting on it.
    if (waitpid(launched_, &status, WNOHANG) == launched_) {
      launched_ = -1;
      return false;
    }
    if (std::filesystem::exists(folder_ + "/run/master.pid")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After about five seconds with neither an exit nor a pid file, the launch still counts as
  // started; the constructor's connection attempts decide.
  return true;
}

void Dovecot::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (launched_ <= 0) return;
  std::ifstream pidFile(folder_ + "/run/master.pid");
  pid_t master = 0;
  if (pidFile >> master && master > 0) kill(master, SIGTERM);
  int status = 0;
  waitpid(launched_, &status, 0);
  launched_ = -1;
}


std::vector<std::string> Dovecot::Subjects(const std::string& user) const {
  std::vector<std::string> found;
  std::error_code ec;
  // Maildir keeps fresh messages in new and moves them to cur once a client has seen them. A
  // missing directory sets `ec` and is skipped. Directory order is unspecified, so subjects need
  // not come back in delivery order.
  for (const char* sub : {"/new", "/cur"})
    for (auto it = std::filesystem::directory_iterator(folder_ + "/mail/" + user + sub, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::ifstream in(it->path());
      for (std::string line; std::getline(in, line);)
        if (line.rfind("Subject: ", 0) == 0) {
          // Drops the carriage return that getline leaves on a CRLF line; 9 is the length of
          // "Subject: ".
          if (!line.empty() && line.back() == '\r') line.pop_back();
          found.push_back(line.substr(9));
          break;
        }
    }
  return found;
}

bool DovecotInstalled() {
  // The shell searches PATH, as posix_spawnp does at launch; the LMTP server lies outside PATH, so
  // its usual locations are tested directly.
  return std::system("command -v dovecot >/dev/null 2>&1") == 0 &&
         (std::filesystem::exists("/usr/lib/dovecot/lmtp") || std::filesystem::exists("/usr/libexec/dovecot/lmtp"));
}

}  // namespace vell::bench
