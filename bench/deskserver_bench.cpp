// Logins against a deskserver process on 127.0.0.1: each one connects, exchanges the link
// parameters, logs in (plain password), logs out and closes, with 1, 4, 16 and 64 clients at a time
// driven from one loop. Beside it, in the same run, plain TCP connect/accept/close against a
// listener of this process. Counters: logins per second, the server's CPU per login
// (user + system time of the process, from /proc) and plain connects per second.
//
// IdleSessions: 2,500 clients logged in at once to a server of its own (NETSESSIONS=2500),
// left idle while the server's CPU use is taken over 10 seconds (percent of one core), and
// the server's resident memory per session (the growth from before the first login). The
// clients' own links are tended every 100 ms meanwhile, as an idle client would.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kAdmin[] = "_QV_PersAdmin";
constexpr char kPassword[] = "bench-pw";

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// The server process for the whole run.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string folder;
  explicit ServerProcess(const std::string& iniExtra = "") {
    char pattern[] = "/tmp/vell-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    std::ofstream(folder + "/deskserver.INI") << "[ZUDarid]\r\nLOGINDELAY=1\r\n" << iniExtra;
    port = FreePort();
    std::vector<std::string> args = {DESKSERVER_PATH, "--data", folder, "--loopback", "--port",
                                     std::to_string(port), "--admin-password", kPassword};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder + "/out.txt";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid, DESKSERVER_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 2000 && pid > 0; ++i) {
      std::ifstream f(out);
      std::stringstream s;
      s << f.rdbuf();
      if (s.str().find("listening") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!folder.empty()) (void)std::system(("rm -rf '" + folder + "'").c_str());
  }
  // User plus system seconds the server has used.
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Resident bytes of the server.
  double ResidentBytes() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    unsigned long size = 0, resident = 0;
    f >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
  }
};

ServerProcess& Server() {
  // Room for the largest round: 64 clients of one address, all before their login at once.
  static ServerProcess server("NETSESSIONS=128\r\nPRELOGINPERADDRESS=64\r\n");
  return server;
}

// One client's round: connect, log in, log out, close.
struct Client {
  enum Step { kConnecting, kLoggingIn, kLoggingOut, kDone, kFailed } step = kConnecting;
  LCB* link = nullptr;
  bool stays = false;  // stays logged in (done at the login's answer) and is tended afterwards
  explicit Client(uint16_t port, bool staysLoggedIn = false) : stays(staysLoggedIn) {
    const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) + " MODEM 0";
    if (MakeLink(&link, kConnTCPStream, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0)
      step = kFailed;
  }
  ~Client() {
    if (link) (void)LinkClose(link);
  }
  void Send(int32_t code, uint8_t* record) {
    if (LinkSendEvent(link, code, record, 0) != 0) step = kFailed;
  }
  // A logged-in client that stays: its link's idle step, and whatever the server sent read.
  void Tend() {
    if (step != kDone || !stays) return;
    int32_t code = 0, flag = 0;
    uint8_t record[kQVPRecordSize];
    if (LinkIdle(link) != 0) {
      step = kFailed;
      return;
    }
    while (LinkGetEvent(link, &code, record, &flag) == 0 && code != 0) {
    }
  }
  void Step() {
    if (step == kDone || step == kFailed) return;
    uint32_t flags = 0;
    if (LinkIdle(link) != 0 || LinkGetStatus(link, &flags, nullptr) != 0) {
      step = kFailed;
      return;
    }
    if (step == kConnecting) {
      if (!(flags & kLinkStatusOpen)) return;
      uint8_t r[kQVPRecordSize] = {};
      r[QVPLoginRequest::kUserId] = sizeof kAdmin - 1;
      std::memcpy(r + QVPLoginRequest::kUserId + 1, kAdmin, sizeof kAdmin - 1);
      r[QVPLoginRequest::kPassword] = sizeof kPassword - 1;
      std::memcpy(r + QVPLoginRequest::kPassword + 1, kPassword, sizeof kPassword - 1);
      (void)QVPSet16(r, QVPLoginRequest::kClientVersion, 6000);
      (void)QVPSet16(r, QVPLoginRequest::kClientFlags, 0xA0);  // kind 3, marked replies
      Send(kQVPLogin, r);
      step = kLoggingIn;
      return;
    }
    int32_t code = 0, flag = 0;
    uint8_t record[kQVPRecordSize];
    if (LinkGetEvent(link, &code, record, &flag) != 0) {
      step = kFailed;
      return;
    }
    if (step == kLoggingIn && code == kQVPLogin) {
      if (QVPRec16(record, 0) != 0) {
        step = kFailed;
        return;
      }
      if (stays) {
        step = kDone;
        return;
      }
      uint8_t r[kQVPRecordSize] = {};
      Send(kQVPLogout, r);
      step = kLoggingOut;
    } else if (step == kLoggingOut && code == kQVPLogout) {
      step = kDone;
    }
  }
};

void Logins(benchmark::State& state) {
  ServerProcess& server = Server();
  if (server.pid <= 0 || server.port == 0) {
    state.SkipWithError("deskserver did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  int64_t done = 0, failed = 0;
  const double cpu0 = server.CpuSeconds();
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> round;
    for (int i = 0; i < clients; ++i) round.push_back(std::make_unique<Client>(server.port));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (bool busy = true; busy && Clock::now() < deadline;) {
      busy = false;
      for (auto& c : round) {
        c->Step();
        busy = busy || (c->step != Client::kDone && c->step != Client::kFailed);
      }
    }
    for (auto& c : round) (c->step == Client::kDone ? done : failed) += 1;
  }
  const double cpu = server.CpuSeconds() - cpu0;
  state.counters["logins/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
  state.counters["server_cpu_us_per_login"] = done > 0 ? cpu * 1e6 / static_cast<double>(done) : 0;
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(Logins)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

void IdleSessions(benchmark::State& state) {
  constexpr int kSessions = 2500;
  constexpr int kBatch = 100;
  ServerProcess server("NETSESSIONS=2500\r\n");
  if (server.pid <= 0 || server.port == 0) {
    state.SkipWithError("deskserver did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up settles
  const double resident0 = server.ResidentBytes();
  std::vector<std::unique_ptr<Client>> clients;
  int failed = 0;
  for (auto _ : state) {
    for (int first = 0; first < kSessions; first += kBatch) {
      const size_t from = clients.size();
      for (int i = 0; i < kBatch; ++i) clients.push_back(std::make_unique<Client>(server.port, true));
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      for (bool busy = true; busy && Clock::now() < deadline;) {
        busy = false;
        for (size_t i = from; i < clients.size(); ++i) {
          clients[i]->Step();
          busy = busy || (clients[i]->step != Client::kDone && clients[i]->step != Client::kFailed);
        }
      }
    }
    for (auto& c : clients) failed += c->step == Client::kDone ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the last logins' work ends
    const double cpu0 = server.CpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      for (auto& c : clients) c->Tend();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["server_cpu_percent"] = (server.CpuSeconds() - cpu0) / seconds * 100.0;
  }
  const int loggedIn = kSessions - failed;
  state.counters["sessions"] = loggedIn;
  state.counters["resident_kb_per_session"] =
      loggedIn > 0 ? (server.ResidentBytes() - resident0) / 1024.0 / loggedIn : 0;
  clients.clear();
}
BENCHMARK(IdleSessions)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Plain TCP connect/accept/close on 127.0.0.1: an accepting thread of this process. Each
// connect waits for its accept (the acceptor sends one byte, the caller reads it), as a login
// waits for the server: connects that ran ahead of the acceptor filled the listen queue, and
// the ones refused then stalled a second each before their retry.
void PlainConnects(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  (void)bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)listen(listener, 64);
  (void)getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread acceptor([listener] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      const char c = 1;
      (void)write(fd, &c, 1);
      close(fd);
    }
  });
  int64_t done = 0;
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    char c = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && read(fd, &c, 1) == 1) ++done;
    close(fd);
  }
  shutdown(listener, SHUT_RDWR);
  close(listener);
  acceptor.join();
  state.counters["connects/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(PlainConnects)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
