// deskserver driven as a process over TCP on 127.0.0.1, by clients of this program on the
// protocol's own client link (the server's code runs only in the server's process).
//
// LoginCycles: 1, 4, 16 and 64 clients, each running login cycles back to back for a few
// seconds: connect (the link parameter exchange, message 51), log in, open and list the
// desktop, open and list the mailbox, close it, log out, close. Counters: cycles per second,
// each cycle's time (p50, p99), the server's CPU per cycle (user + system time from /proc),
// and the client processes' own CPU (client_cpu_percent: near 100 per process means the
// clients, not the server, set the pace).
// ConnectClose: the same number of plain TCP connect-and-close loops against a listener of
// this process, the baseline the cycles are set beside.
//
// IdleSessions: 2,500 clients logged in to a server of their own (NETSESSIONS=2500), held idle
// for VELL_BENCH_HOLD seconds (120 unless set); the server's CPU over the second half of the
// hold (percent of one core), its resident memory per session, and the round trip of 1,500
// keep-alive requests (48) on one of them while the other 2,499 stay idle.
//
// MailboxCreates: one client fills its mailbox by request 13 (folders and messages); the
// create rate of each stretch of 500 items, so a rate that falls as the mailbox grows shows.
//
// MixedLoad: the mixed load (apps/deskserver/tests/mixed_load.h): `clients` registered users
// each log in, list their desktop and mailbox, make a folder, edit a message, upload a file and
// send a message to the next user, again and again for VELL_MIXED_SECONDS (60 unless set; 3600
// is the mixed hour); the rate and p50/p99 of each kind of step, the server's CPU, its resident
// memory and descriptors. With VELL_MIXED_KILL_MS it is the soak: the server is killed (SIGKILL)
// after a random time up to that (at least VELL_MIXED_KILL_MIN_MS), started again and checked
// (every acknowledged change there, every mailbox item opening, the audit finding nothing);
// VELL_MIXED_PAUSE_MS rests each client between its cycles, and the memory and descriptors are
// printed every VELL_MIXED_REPORT_S seconds (600 unless set) as JSON lines on standard output.
//
// Every figure is also printed as one JSON line on standard error. With VELL_DESKSERVER_BEFORE
// naming another deskserver binary, each server benchmark runs for it too (before:1), so two
// builds are measured side by side in one run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/mixed_load.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"

extern char** environ;

// deskserver_winsock.cpp: the links' socket layer loaded and started; false when it cannot be.
bool StartClientSockets();

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kAdmin[] = "_QV_PersAdmin";
constexpr char kPassword[] = "bench-pw";
constexpr auto kCycleRun = std::chrono::seconds(4);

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

// The binary a benchmark's `before` argument names: the one built here, or the one named by
// VELL_DESKSERVER_BEFORE ("" when that is not set).
std::string Binary(int64_t before) {
  if (before == 0) {
    const char* copy = std::getenv("VELL_DESKSERVER");  // a copy of this build, say, for a long run
    return copy != nullptr && copy[0] != 0 ? copy : DESKSERVER_PATH;
  }
  const char* other = std::getenv("VELL_DESKSERVER_BEFORE");
  return other != nullptr ? other : "";
}

int HoldSeconds() {
  const char* text = std::getenv("VELL_BENCH_HOLD");
  const int seconds = text != nullptr ? std::atoi(text) : 120;
  return seconds >= 4 ? seconds : 4;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One JSON line of a result on standard error.
void JsonLine(const std::string& name, const std::map<std::string, double>& figures) {
  std::string line = "{\"bench\":\"" + name + "\"";
  for (const auto& [key, value] : figures) {
    char number[64];
    std::snprintf(number, sizeof number, "%.4g", value);
    line += ",\"" + key + "\":" + number;
  }
  std::fprintf(stderr, "%s}\n", line.c_str());
}

// A server process on a data folder of its own.
struct ServerProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string folder;
  ServerProcess(const std::string& binary, const std::string& iniExtra) {
    char pattern[] = "/tmp/vell-bench-XXXXXX";
    if (binary.empty() || mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    std::ofstream(folder + "/deskserver.INI") << "[ZUDarid]\r\nLOGINDELAY=1\r\n" << iniExtra;
    port = FreePort();
    std::vector<std::string> args = {binary, "--data", folder, "--loopback", "--port", std::to_string(port),
                                     "--admin-password", kPassword};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder + "/out.txt";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 4000 && pid > 0; ++i) {
      std::ifstream f(out);
      std::stringstream s;
      s << f.rdbuf();
      if (s.str().find("listening") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    port = 0;
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!folder.empty() && std::getenv("VELL_BENCH_KEEP") == nullptr) (void)std::system(("rm -rf '" + folder + "'").c_str());
  }
  bool ok() const { return pid > 0 && port != 0; }
  // User plus system seconds the server has used.
  double CpuSeconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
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

// The servers of the login cycles, one per binary for the whole run: room for the largest
// round, 64 clients of one address, all before their login at once.
ServerProcess& CycleServer(const std::string& binary) {
  static std::map<std::string, std::unique_ptr<ServerProcess>> servers;
  auto& server = servers[binary];
  if (!server) server = std::make_unique<ServerProcess>(binary, "NETSESSIONS=128\r\nPRELOGINPERADDRESS=64\r\n");
  return *server;
}

// A client link and the steps of one login cycle (or of a login that stays).
struct Client {
  enum Stage { kConnecting, kLoggingIn, kDesk, kDeskList, kBox, kBoxList, kClosing, kLoggingOut, kDone, kFailed };
  Stage step = kConnecting;
  LCB* link = nullptr;
  bool stays = false;  // stays logged in (done at the login's answer) and is tended afterwards
  uint16_t desk = 0, box = 0;
  Clock::time_point started = Clock::now();

  Client(uint16_t port, bool staysLoggedIn) : stays(staysLoggedIn) {
    static const bool sockets = StartClientSockets();
    if (!sockets) {
      step = kFailed;
      return;
    }
    const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) + " MODEM 0";
    if (!MakeLink(&link, kConnTCPStream, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok())
      step = kFailed;
    else if (const char* keys = std::getenv("VELL_BENCH_LINKKEYS"))
      LinkReadDebugKeys(link, keys);
  }
  ~Client() {
    if (link) (void)LinkClose(link);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool Finished() const { return step == kDone || step == kFailed; }
  void Send(int32_t code, uint8_t* record) {
    if (!LinkSendEvent(link, code, record, 0).ok()) step = kFailed;
  }
  void Open(uint16_t container) {
    uint8_t r[kQVPRecordSize] = {};
    (void)QVPSet16(r, QVPOpenRequest::kContainer, container);
    (void)QVPSet16(r, QVPOpenRequest::kIndex, 0);
    (void)QVPSet16(r, QVPOpenRequest::kClientRef, 1);
    Send(kQVPOpenObject, r);
  }
  // The link's idle step; false when the link failed.
  bool Idle() {
    uint32_t flags = 0;
    if (!LinkIdle(link).ok() || !LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusFailed)) {
      step = kFailed;
      return false;
    }
    if (step == kConnecting && (flags & kLinkStatusOpen)) {
      uint8_t r[kQVPRecordSize] = {};
      r[QVPLoginRequest::kUserId] = sizeof kAdmin - 1;
      std::memcpy(r + QVPLoginRequest::kUserId + 1, kAdmin, sizeof kAdmin - 1);
      r[QVPLoginRequest::kPassword] = sizeof kPassword - 1;
      std::memcpy(r + QVPLoginRequest::kPassword + 1, kPassword, sizeof kPassword - 1);
      (void)QVPSet16(r, QVPLoginRequest::kClientVersion, 6000);
      (void)QVPSet16(r, QVPLoginRequest::kClientFlags, 0xA0);  // kind 3, marked replies
      Send(kQVPLogin, r);
      if (step != kFailed) step = kLoggingIn;
    }
    return true;
  }
  // One message from the server moves the cycle on.
  void Take(int32_t code, const uint8_t* record) {
    const uint16_t result = QVPRec16(record, QVPReply::kResult);
    if (step == kLoggingIn && code == kQVPLogin) {
      if (result != 0) step = kFailed;
      else if (stays) step = kDone;
      else {
        step = kDesk;
        Open(0);
      }
    } else if ((step == kDesk || step == kBox) && code == kQVPOpenObject) {
      if (result != 0) {
        step = kFailed;
        return;
      }
      (step == kDesk ? desk : box) = QVPRec16(record, QVPOpenReply::kObjectNumber);
      step = step == kDesk ? kDeskList : kBoxList;
    } else if ((step == kDeskList || step == kBoxList) && code == kQVPObjectData &&
               QVPRec16(record, QVPObjectData::kObjectNumber) == (step == kDeskList ? desk : box) &&
               QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) {
      if (step == kDeskList) {
        step = kBox;
        Open(desk);
      } else {
        uint8_t r[kQVPRecordSize] = {};
        (void)QVPSet16(r, 0, box);
        Send(kQVPCloseObject, r);
        if (step != kFailed) step = kClosing;
      }
    } else if (step == kClosing && code == kQVPCloseObject) {
      uint8_t r[kQVPRecordSize] = {};
      Send(kQVPLogout, r);
      if (step != kFailed) step = kLoggingOut;
    } else if (step == kLoggingOut && code == kQVPLogout) {
      step = kDone;
    }
  }
  // One pass: the link's idle step and every message that waits.
  void Step() {
    static const bool trace = std::getenv("VELL_BENCH_STEPS") != nullptr;
    const Stage before = step;
    StepOnce();
    if (trace && step != before)
      std::fprintf(stderr, "%p step %d at %.2f ms\n", static_cast<void*>(this), static_cast<int>(step),
                   std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  void StepOnce() {
    // While connecting, the link's own exchange takes the server's messages.
    if (Finished() || !Idle() || step == kConnecting) return;
    for (int32_t code = 0, flag = 0;;) {
      uint8_t record[kQVPRecordSize];
      if (!LinkGetEvent(link, &code, record, &flag).ok()) {
        step = kFailed;
        return;
      }
      if (code == 0) return;
      Take(code, record);
      if (Finished()) return;
    }
  }
  // A logged-in client that stays: its link's idle step, and whatever the server sent read.
  void Tend() {
    if (step != kDone || !Idle()) return;
    int32_t code = 0, flag = 0;
    uint8_t record[kQVPRecordSize];
    while (LinkGetEvent(link, &code, record, &flag).ok() && code != 0) {
    }
  }
};

// `clients` clients run cycles back to back for kCycleRun; each cycle's time in `times`. A
// finished client's link is closed at once, as a real client's is, so the server is never
// left holding the sessions of cycles that are over.
void RunCycles(uint16_t port, int clients, std::vector<double>* times, int64_t* failed) {
  std::vector<std::unique_ptr<Client>> running;
  for (int i = 0; i < clients; ++i) running.push_back(std::make_unique<Client>(port, false));
  const auto end = Clock::now() + kCycleRun;
  while (Clock::now() < end) {
    for (auto& c : running) {
      c->Step();
      if (!c->Finished()) {
        if (Clock::now() - c->started > std::chrono::seconds(20)) c->step = Client::kFailed;
        continue;
      }
      if (c->step == Client::kDone)
        times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - c->started).count());
      else
        ++*failed;
      c = std::make_unique<Client>(port, false);
    }
  }
  if (std::getenv("VELL_BENCH_STEPS") != nullptr)
    for (auto& c : running) {
      uint32_t flags = 0;
      LinkStatusRecord record{};
      (void)LinkGetStatus(c->link, &flags, &record);
      std::fprintf(stderr, "step %d flags %x progress %d lcb state %d\n", static_cast<int>(c->step), flags,
                   static_cast<int>(record.progress), static_cast<int>(c->link->state));
    }
}

// The client processes of a round: one client thread polls its links without rest, so a
// round's clients are spread over up to kClientProcesses processes (each a fork running its
// share of RunCycles) and the clients' own work does not set the server's pace.
constexpr int kClientProcesses = 4;

bool ReadAll(int fd, void* to, size_t size) {
  auto* at = static_cast<uint8_t*>(to);
  while (size > 0) {
    const ssize_t n = read(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteAll(int fd, const void* from, size_t size) {
  const auto* at = static_cast<const uint8_t*>(from);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n <= 0) return;
    at += n;
    size -= static_cast<size_t>(n);
  }
}

// Runs `clients` clients in worker processes; their cycle times in `times`, failures in
// `failed`; the CPU seconds the workers used in `clientCpu`.
void RunCyclesInWorkers(uint16_t port, int clients, std::vector<double>* times, int64_t* failed, double* clientCpu) {
  const int workers = std::min(clients, kClientProcesses);
  std::vector<std::pair<pid_t, int>> started;
  for (int w = 0; w < workers; ++w) {
    const int share = clients / workers + (w < clients % workers ? 1 : 0);
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::vector<double> mine;
      int64_t lost = 0;
      RunCycles(port, share, &mine, &lost);
      const uint64_t count = mine.size();
      WriteAll(fds[1], &lost, sizeof lost);
      WriteAll(fds[1], &count, sizeof count);
      WriteAll(fds[1], mine.data(), mine.size() * sizeof(double));
      _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      break;
    }
    started.emplace_back(pid, fds[0]);
  }
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  for (const auto& [pid, fd] : started) {
    int64_t lost = 0;
    uint64_t count = 0;
    if (ReadAll(fd, &lost, sizeof lost) && ReadAll(fd, &count, sizeof count) && count < (1u << 24)) {
      std::vector<double> theirs(count);
      if (ReadAll(fd, theirs.data(), count * sizeof(double))) times->insert(times->end(), theirs.begin(), theirs.end());
      *failed += lost;
    } else {
      ++*failed;
    }
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  *failed += clients > 0 && started.empty() ? clients : 0;
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  *clientCpu += seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
}

void LoginCycles(benchmark::State& state) {
  const std::string binary = Binary(state.range(0));
  if (binary.empty()) {
    state.SkipWithError("VELL_DESKSERVER_BEFORE is not set");
    return;
  }
  ServerProcess& server = CycleServer(binary);
  if (!server.ok()) {
    state.SkipWithError("deskserver did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(1));
  std::vector<double> times;
  int64_t failed = 0;
  double cpu = 0, seconds = 0, clientCpu = 0;
  for (auto _ : state) {
    const double cpu0 = server.CpuSeconds();
    const auto start = Clock::now();
    RunCyclesInWorkers(server.port, clients, &times, &failed, &clientCpu);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += server.CpuSeconds() - cpu0;
  }
  const double done = static_cast<double>(times.size());
  std::map<std::string, double> figures = {
      {"cycles_per_s", seconds > 0 ? done / seconds : 0},
      {"p50_ms", Percentile(times, 0.5)},
      {"p99_ms", Percentile(times, 0.99)},
      {"server_cpu_ms_per_cycle", done > 0 ? cpu * 1e3 / done : 0},
      {"server_cpu_percent", seconds > 0 ? cpu / seconds * 100 : 0},
      {"client_cpu_percent", seconds > 0 ? clientCpu / seconds * 100 : 0},
      {"failed", static_cast<double>(failed)}};
  for (const auto& [key, value] : figures) state.counters[key] = value;
  JsonLine("LoginCycles/before:" + std::to_string(state.range(0)) + "/clients:" + std::to_string(clients), figures);
}
BENCHMARK(LoginCycles)
    ->ArgNames({"before", "clients"})
    ->ArgsProduct({{0, 1}, {1, 4, 16, 64}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Plain TCP connect-and-close on 127.0.0.1 from `clients` threads against an accepting
// thread of this process, which closes each connection as soon as it has taken it: one
// connect, one accept and one close a side, with no wait for the caller's close.
void ConnectClose(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  (void)bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)listen(listener, SOMAXCONN);
  (void)getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread acceptor([listener] {
    for (;;) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      close(fd);
    }
  });
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + kCycleRun;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        while (Clock::now() < end) {
          const auto begun = Clock::now();
          const int fd = socket(AF_INET, SOCK_STREAM, 0);
          const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
          close(fd);
          if (ok) times[static_cast<size_t>(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  shutdown(listener, SHUT_RDWR);
  close(listener);
  acceptor.join();
  std::vector<double> all;
  for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::map<std::string, double> figures = {{"connects_per_s", seconds > 0 ? static_cast<double>(all.size()) / seconds : 0},
                                           {"p50_ms", Percentile(all, 0.5)},
                                           {"p99_ms", Percentile(all, 0.99)}};
  for (const auto& [key, value] : figures) state.counters[key] = value;
  JsonLine("ConnectClose/clients:" + std::to_string(clients), figures);
}
BENCHMARK(ConnectClose)->ArgName("clients")->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The server of a benchmark run, on a data folder of its own; null (the run skipped) when the
// binary is not named or the server did not start.
std::unique_ptr<ServerProcess> OwnServer(benchmark::State& state, const std::string& iniExtra) {
  const std::string binary = Binary(state.range(0));
  if (binary.empty()) {
    state.SkipWithError("VELL_DESKSERVER_BEFORE is not set");
    return nullptr;
  }
  auto server = std::make_unique<ServerProcess>(binary, iniExtra);
  if (!server->ok()) {
    state.SkipWithError("deskserver did not start");
    return nullptr;
  }
  return server;
}

// One logged-in client makes folders and messages in its mailbox by request 13 (four
// folders, then a message, as the soak's client does) until the mailbox holds `total` items;
// the rate of each stretch of 500 is reported, so creates that slow as the mailbox grows show;
// then a few login cycles that list the full mailbox are timed.
// A server of its own on a fresh post office; the data folder is on /tmp's file system.
void MailboxCreates(benchmark::State& state) {
  const std::unique_ptr<ServerProcess> own = OwnServer(state, "");
  if (!own) return;
  ServerProcess& server = *own;
  const int total = static_cast<int>(state.range(1));
  constexpr int kStretch = 500;
  std::map<std::string, double> figures;
  for (auto _ : state) {
    Client c(server.port, true);
    for (const auto until = Clock::now() + std::chrono::seconds(20); !c.Finished() && Clock::now() < until;) c.Step();
    if (c.step != Client::kDone) {
      state.SkipWithError("the login failed");
      return;
    }
    const double cpu0 = server.CpuSeconds();
    auto stretchStart = Clock::now();
    const auto start = stretchStart;
    for (int made = 0; made < total && c.step == Client::kDone; ++made) {
      uint8_t r[kQVPRecordSize] = {};
      const bool folder = made % 5 != 4;
      (void)QVPSet16(r, QVPCreateRequest::kType, folder ? 2 : 4);
      const std::string name = folder ? "f" + std::to_string(made) : "";
      r[QVPCreateRequest::kName] = static_cast<uint8_t>(name.size());
      std::memcpy(r + QVPCreateRequest::kName + 1, name.data(), name.size());
      (void)QVPSet16(r, QVPCreateRequest::kClientRef, 7);
      c.Send(kQVPCreateObject, r);
      const auto sent = Clock::now();
      for (bool answered = false; !answered && c.step == Client::kDone;) {
        if (Clock::now() - sent > std::chrono::seconds(10) || !c.Idle()) {
          c.step = Client::kFailed;
          break;
        }
        int32_t code = 0, flag = 0;
        uint8_t record[kQVPRecordSize];
        while (LinkGetEvent(c.link, &code, record, &flag).ok() && code != 0) {
          if (code != kQVPCreateObject) continue;
          answered = true;
          if (QVPRec16(record, QVPCreateReply::kResult) != 0) c.step = Client::kFailed;
        }
      }
      if ((made + 1) % kStretch == 0) {
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - stretchStart).count();
        figures["creates_per_s_to_" + std::to_string(made + 1)] = seconds > 0 ? kStretch / seconds : 0;
        stretchStart = now;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures["failed"] = c.step == Client::kDone ? 0 : 1;
    figures["server_cpu_ms_per_create"] = (server.CpuSeconds() - cpu0) * 1e3 / total;
    figures["creates_per_s"] = seconds > 0 ? total / seconds : 0;
    // Then login cycles of a second client, each opening and listing the full mailbox: the
    // listing streams one item record a message.
    constexpr int kListings = 5;
    const double listCpu0 = server.CpuSeconds();
    const auto listStart = Clock::now();
    int listed = 0;
    for (int i = 0; i < kListings && c.step == Client::kDone; ++i) {
      Client l(server.port, false);
      for (const auto until = Clock::now() + std::chrono::seconds(60); !l.Finished() && Clock::now() < until;) l.Step();
      if (l.step == Client::kDone) ++listed;
    }
    const double listSeconds = std::chrono::duration<double>(Clock::now() - listStart).count();
    figures["listing_cycle_ms"] = listed > 0 ? listSeconds * 1e3 / listed : 0;
    figures["server_cpu_ms_per_listing_cycle"] = listed > 0 ? (server.CpuSeconds() - listCpu0) * 1e3 / listed : 0;
    figures["listings_failed"] = kListings - listed;
  }
  for (const auto& [key, value] : figures) state.counters[key] = value;
  JsonLine("MailboxCreates/before:" + std::to_string(state.range(0)) + "/items:" + std::to_string(total), figures);
}
BENCHMARK(MailboxCreates)
    ->ArgNames({"before", "items"})
    ->ArgsProduct({{0, 1}, {3000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Logs in `count` clients in batches of 100; answers how many made it.
int LogInMany(uint16_t port, int count, std::vector<std::unique_ptr<Client>>* clients) {
  constexpr int kBatch = 100;
  for (int first = 0; first < count; first += kBatch) {
    const size_t from = clients->size();
    for (int i = first; i < count && i < first + kBatch; ++i) clients->push_back(std::make_unique<Client>(port, true));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (bool busy = true; busy && Clock::now() < deadline;) {
      busy = false;
      for (size_t i = from; i < clients->size(); ++i) {
        (*clients)[i]->Step();
        busy = busy || !(*clients)[i]->Finished();
      }
    }
  }
  int in = 0;
  for (auto& c : *clients) in += c->step == Client::kDone ? 1 : 0;
  return in;
}

int64_t gKeepAliveReplies = 0;

// Round trips of keep-alive requests on `c` (its reply is reply 48), the others tended
// meanwhile every 100 ms; the times in ms.
std::vector<double> KeepAlives(Client& c, std::vector<std::unique_ptr<Client>>& others, int count) {
  std::vector<double> times;
  auto tended = Clock::now();
  for (int i = 0; i < count && c.step == Client::kDone; ++i) {
    uint8_t r[kQVPRecordSize] = {};
    const auto sent = Clock::now();
    c.Send(kQVPKeepAlive, r);
    for (bool answered = false; !answered && c.step == Client::kDone;) {
      if (Clock::now() - sent > std::chrono::seconds(10)) {
        c.step = Client::kFailed;
        break;
      }
      if (!c.Idle()) break;
      int32_t code = 0, flag = 0;
      uint8_t record[kQVPRecordSize];
      while (LinkGetEvent(c.link, &code, record, &flag).ok() && code != 0) {
        if (code == kQVPKeepAlive) ++gKeepAliveReplies;
        answered = answered || code == kQVPKeepAlive;
      }
    }
    if (c.step == Client::kDone) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (Clock::now() - tended > std::chrono::milliseconds(100)) {
      for (auto& o : others) o->Tend();
      tended = Clock::now();
    }
  }
  return times;
}

void IdleSessions(benchmark::State& state) {
  constexpr int kSessions = 2500;
  // Room for the pool and for a batch of logins from this one address.
  const std::unique_ptr<ServerProcess> own = OwnServer(state, "NETSESSIONS=2500\r\nPRELOGINPERADDRESS=128\r\n");
  if (!own) return;
  ServerProcess& server = *own;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up settles
  std::map<std::string, double> figures;
  for (auto _ : state) {
    const double emptyCpu0 = server.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    figures["empty_pool_cpu_percent"] = (server.CpuSeconds() - emptyCpu0) / 10.0 * 100.0;
    const double resident0 = server.ResidentBytes();
    std::vector<std::unique_ptr<Client>> clients;
    const int in = LogInMany(server.port, kSessions, &clients);
    figures["sessions"] = in;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the last logins' work ends
    const int hold = HoldSeconds();
    const auto start = Clock::now();
    const auto half = start + std::chrono::seconds(hold / 2);
    double cpu0 = 0;
    bool measuring = false;
    auto from = start;
    while (Clock::now() - start < std::chrono::seconds(hold)) {
      if (!measuring && Clock::now() >= half) {
        measuring = true;
        cpu0 = server.CpuSeconds();
        from = Clock::now();
      }
      for (auto& c : clients) c->Tend();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    figures["idle_cpu_percent"] = (server.CpuSeconds() - cpu0) / seconds * 100.0;
    figures["resident_kb_per_session"] = in > 0 ? (server.ResidentBytes() - resident0) / 1024.0 / in : 0;
    // The pool holds 2,500 sessions at most: the first idle session makes the round trips
    // while the other 2,499 stay idle.
    std::vector<double> times;
    if (!clients.empty() && clients[0]->step == Client::kDone) {
      Client& probe = *clients[0];
      std::vector<std::unique_ptr<Client>> others;
      for (size_t i = 1; i < clients.size(); ++i) others.push_back(std::move(clients[i]));
      for (const auto until = Clock::now() + std::chrono::milliseconds(200); Clock::now() < until;) probe.Tend();
      times = KeepAlives(probe, others, 1500);
      for (size_t i = 1; i < clients.size(); ++i) clients[i] = std::move(others[i - 1]);
    }
    figures["keepalives"] = static_cast<double>(times.size());
    figures["keepalive_replies"] = static_cast<double>(gKeepAliveReplies);
    figures["keepalive_p50_ms"] = Percentile(times, 0.5);
    figures["keepalive_p99_ms"] = Percentile(times, 0.99);
    figures["keepalive_max_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  }
  for (const auto& [key, value] : figures) state.counters[key] = value;
  JsonLine("IdleSessions/before:" + std::to_string(state.range(0)), figures);
}
BENCHMARK(IdleSessions)->ArgName("before")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && text[0] != 0 ? std::strtoul(text, nullptr, 10) : fallback;
}

void MixedLoad(benchmark::State& state) {
  const std::string binary = Binary(state.range(0));
  if (binary.empty()) {
    state.SkipWithError("VELL_DESKSERVER_BEFORE is not set");
    return;
  }
  char pattern[] = "/tmp/vell-mixed-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = pattern;
  (void)setenv("VELL_DESKSERVER", binary.c_str(), 1);
  vell::testing::MixedOptions o;
  o.data = folder + "/data";
  o.out = folder;
  if (const std::string problem = vell::testing::MakeMixedPostOffice(o.data, folder); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  o.clients = static_cast<int>(state.range(1));
  o.seconds = static_cast<double>(EnvNumber("VELL_MIXED_SECONDS", 60));
  o.killMaxMs = EnvNumber("VELL_MIXED_KILL_MS", 0);
  o.killMinMs = std::min(o.killMaxMs, EnvNumber("VELL_MIXED_KILL_MIN_MS", 100));
  o.pauseMs = EnvNumber("VELL_MIXED_PAUSE_MS", 0);
  o.reportMs = 1000 * std::max(1ul, EnvNumber("VELL_MIXED_REPORT_S", 600));
  o.seed = EnvNumber("VELL_MIXED_SEED", static_cast<unsigned long>(std::time(nullptr)));
  std::map<std::string, double> figures;
  for (auto _ : state) {
    const vell::testing::MixedResult r = vell::testing::RunMixed(o);
    const double seconds = r.wallSeconds > 0 ? r.wallSeconds : o.seconds;
    for (int k = 0; k < vell::testing::MixedResult::kKinds; ++k) {
      const std::string kind = vell::testing::MixedResult::kKindNames[k];
      figures[kind + "_per_s"] = static_cast<double>(r.millis[k].size()) / seconds;
      figures[kind + "_p50_ms"] = Percentile(r.millis[k], 0.5);
      figures[kind + "_p99_ms"] = Percentile(r.millis[k], 0.99);
    }
    figures["clean"] = r.problem.empty() ? 1 : 0;
    figures["servers"] = r.servers;
    figures["acknowledged"] = static_cast<double>(r.acknowledged);
    if (r.wallSeconds > 0) figures["server_cpu_percent"] = r.serverCpuSeconds / r.wallSeconds * 100.0;
    figures["descriptors_first"] = static_cast<double>(r.firstDescriptors);
    figures["descriptors_last"] = static_cast<double>(r.lastDescriptors);
    figures["resident_kb_first"] = static_cast<double>(r.firstResidentKb);
    figures["resident_kb_last"] = static_cast<double>(r.lastResidentKb);
    if (!r.problem.empty()) std::fprintf(stderr, "MixedLoad: %s\n", r.problem.c_str());
  }
  (void)unsetenv("VELL_DESKSERVER");
  for (const auto& [key, value] : figures) state.counters[key] = value;
  JsonLine("MixedLoad/before:" + std::to_string(state.range(0)) + "/clients:" + std::to_string(state.range(1)), figures);
  if (figures["clean"] != 0) std::filesystem::remove_all(folder);  // kept to look at when a check failed
}
BENCHMARK(MixedLoad)
    ->ArgNames({"before", "clients"})
    ->ArgsProduct({{0, 1}, {4, 16}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
