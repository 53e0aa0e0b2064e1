// Durable mail delivery: deskserver driven as a process over TCP, as a client sends mail.
//
// DurableSends: 1 or 8 senders, each a registered user on a connection of its own (a process
// of its own), send VELL_BENCH_MESSAGES messages each (100 unless set) to a recipient of their
// own: create (request 13), open, address by a name check (30), subject (9), body (10), close
// (12), send (26), the next message only once the send is acknowledged (a send refused because
// the delivery queue is full is asked again 20 ms later). Counters:
// acknowledged messages per second (first send to last acknowledgement); the disk syncs
// (fsync and fdatasync, counted in the kernel by `perf stat` on the server's process, else by
// `strace -c -f`; -1 when neither can) per acknowledged message, from the first send until
// every message is in its recipient's mailbox (so delivery's syncs are in); and, read from the
// recipients' mailboxes afterwards, how many messages were lost and how many filed twice.
// workers:0 runs the server as it comes (WWorkers=0: every sync on the task loop), workers:1
// with WWorkers=1 (the journal's syncs wait on an I/O worker).
//
// DovecotLmtp: the same senders and messages through Dovecot's LMTP (MAIL, RCPT, DATA, the
// 250 after the data is the acknowledgement) to maildirs, when `dovecot` and its LMTP server
// are installed; otherwise the benchmark says so and is skipped. Lost and doubled are read from
// the maildirs; its syncs are not counted (-1). Its folder is under VELL_TEST_TMP (else /tmp),
// which its mail user must be able to pass through.
//
// Every figure is also printed as one JSON line on standard error.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "apps/deskserver/tests/gateway_sites.h"
#include "bench/delivery_lmtp.h"
#include "protocol/qvp_records.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vell::testing::BlankRecord;
using vell::testing::Client;
using vell::testing::GatewaySite;
using vell::testing::OpenRequest;
using vell::testing::PutPStr;

constexpr size_t kBodyBytes = 2000;
constexpr uint16_t kQueueFull = 1024;  // the send's result while the delivery queue is full

int Messages() {
  const char* n = std::getenv("VELL_BENCH_MESSAGES");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 100;
}

void JsonLine(const std::string& name, const std::map<std::string, double>& figures) {
  std::string line = "{\"benchmark\":\"" + name + "\"";
  for (const auto& [key, value] : figures) line += ",\"" + key + "\":" + std::to_string(value);
  std::fprintf(stderr, "%s}\n", line.c_str());
}

std::string Body() {
  std::string body(kBodyBytes, ' ');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

std::string Subject(int sender, int n) { return "s" + std::to_string(sender) + "-" + std::to_string(n); }

// ---- Counting the syncs of a process ----

// The fsync and fdatasync calls in the output file of `perf stat -x ,` or `strace -c`; -1
// when the file holds no count.
int64_t SyncsCounted(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  int64_t total = 0;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.find("syscalls:sys_enter_") != std::string::npos) {
      // perf: "<count>,,syscalls:sys_enter_fsync,...", "<not counted>" when it could not.
      if (line[0] < '0' || line[0] > '9') continue;
      total += std::atoll(line.c_str());
      any = true;
      continue;
    }
    // strace: "% time seconds usecs/call calls errors syscall", the calls column.
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && (w.back() == "fsync" || w.back() == "fdatasync")) {
      total += std::atoll(w[3].c_str());
      any = true;
    } else if (w.size() >= 4 && w.back() == "total") {
      any = true;
    }
  }
  return any ? total : -1;
}

// `perf stat` (else `strace -c -f`) attached to process `pid` until Stop: the fsync and
// fdatasync calls of its threads, -1 when neither tool could count.
class SyncCounter {
 public:
  SyncCounter(pid_t pid, const std::string& folder) : file_(folder + "/syncs.txt") {
    const std::string target = std::to_string(pid);
    if (!Spawn({"perf", "stat", "-x", ",", "-o", file_, "-e", "syscalls:sys_enter_fsync,syscalls:sys_enter_fdatasync", "-p", target}))
      (void)Spawn({"strace", "-c", "-f", "-e", "trace=fsync,fdatasync", "-o", file_, "-p", target});
    // Attached once the tool has had a moment (perf opens its counters at once; strace
    // stops each thread in turn).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~SyncCounter() { (void)Stop(); }

  int64_t Stop() {
    if (pid_ <= 0) return count_;
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    count_ = SyncsCounted(file_);
    return count_;
  }

 private:
  bool Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const bool started = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
      pid_ = -1;
      return false;
    }
    // A tool that cannot attach ends at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  std::string file_;
  pid_t pid_ = -1;
  int64_t count_ = -1;
};

// ---- Sender processes ----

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

// Runs `send`(sender) in one process per sender; the acknowledged messages of all of them
// (a sender's count is what it wrote back to its pipe).
template <typename SendFn>
int64_t RunSenders(int senders, SendFn send) {
  std::vector<std::pair<pid_t, int>> started;
  for (int s = 0; s < senders; ++s) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int64_t acked = send(s);
      (void)!write(fds[1], &acked, sizeof acked);
      _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      break;
    }
    started.emplace_back(pid, fds[0]);
  }
  int64_t total = 0;
  for (const auto& [pid, fd] : started) {
    int64_t acked = 0;
    if (ReadAll(fd, &acked, sizeof acked)) total += acked;
    close(fd);
    waitpid(pid, nullptr, 0);
  }
  return total;
}

// ---- deskserver ----

uint16_t OpenObject(Client& c, int16_t container, int16_t index, uint16_t ref) {
  c.Send(7, OpenRequest(container, index, ref));
  const auto reply = c.Await(7);
  if (reply.empty() || QVPRec16(reply.data(), QVPOpenReply::kResult) != 0) return 0;
  return QVPRec16(reply.data(), QVPOpenReply::kObjectNumber);
}

// Tells why a sender stopped: the step and its reply's result (-1 when none came).
void Failed(const std::string& user, int message, const char* step, const std::vector<uint8_t>& reply) {
  std::fprintf(stderr, "%s, message %d: %s failed (%d)\n", user.c_str(), message, step,
               reply.empty() ? -1 : static_cast<int>(static_cast<int16_t>(QVPRec16(reply.data(), 0))));
}

// Sender `s` (user "s<s>") logs in once, opens its desktop and mailbox, and sends `n` messages
// to "r<s>son": the number acknowledged with result 0.
int64_t SendOverQvp(uint16_t port, int s, int n, const std::string& body) {
  const std::string user = "s" + std::to_string(s);
  Client c(port);
  if (!c.ok || vell::testing::LogIn(c, user, "pw-" + user) != 0) return 0;
  const uint16_t desk = OpenObject(c, 0, 0, 1);
  const uint16_t box = desk != 0 ? OpenObject(c, static_cast<int16_t>(desk), 0, 2) : 0;
  if (box == 0) return 0;
  int64_t acked = 0;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> create = BlankRecord();
    (void)QVPSet16(create.data(), QVPCreateRequest::kType, 4);
    (void)QVPSet16(create.data(), QVPCreateRequest::kClientRef, 5);
    c.Send(13, create);
    const auto made = c.Await(13);
    if (made.empty() || QVPRec16(made.data(), 0) != 0) {
      Failed(user, i, "create", made);
      break;
    }
    const uint16_t index = QVPRec16(made.data(), 6);
    const uint16_t note = OpenObject(c, static_cast<int16_t>(box), static_cast<int16_t>(index), 3);
    if (note == 0) {
      Failed(user, i, "open", {});
      break;
    }
    std::vector<uint8_t> check = BlankRecord();
    (void)QVPSet16(check.data(), 0, note);
    (void)QVPSet16(check.data(), 2, 4);
    (void)QVPSet16(check.data(), 4, 0xFFFF);
    check[7] = 0x06;
    PutPStr(&check, 10, "r" + std::to_string(s) + "son");
    c.Send(30, check);
    const auto checked = c.Await(30);
    if (checked.empty() || QVPRec16(checked.data(), 0) != 0) {
      Failed(user, i, "name check", checked);
      break;
    }
    std::vector<uint8_t> title = BlankRecord();
    (void)QVPSet16(title.data(), 0, note);
    (void)QVPSet16(title.data(), 2, 9);
    PutPStr(&title, 6, Subject(s, i));
    c.Send(9, title);
    for (size_t at = 0; at < body.size(); at += QVPInsertRequest::kMaxBytes) {
      const size_t len = std::min<size_t>(QVPInsertRequest::kMaxBytes, body.size() - at);
      std::vector<uint8_t> text = BlankRecord();
      (void)QVPSet16(text.data(), QVPInsertRequest::kObject, note);
      (void)QVPSet16(text.data(), QVPInsertRequest::kDataType, kDataBody);
      (void)QVPSet32(text.data(), QVPInsertRequest::kOffset, static_cast<uint32_t>(at));
      (void)QVPSet16(text.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(len));
      std::memcpy(&text[QVPInsertRequest::kBytes], body.data() + at, len);
      c.Send(10, text);
    }
    std::vector<uint8_t> close = BlankRecord();
    (void)QVPSet16(close.data(), 0, note);
    c.Send(12, close);
    (void)c.Await(12);
    std::vector<uint8_t> send = BlankRecord();
    (void)QVPSet16(send.data(), QVPSendRequest::kContainer, box);
    (void)QVPSet16(send.data(), QVPSendRequest::kIndex, index);
    // A full delivery queue refuses the send ("Message Delivery Queue is full"): the message
    // stays in the mailbox and is sent again a moment later, as a user would.
    std::vector<uint8_t> sent;
    for (int refused = 0; refused < 3000; ++refused) {
      c.Send(26, send);
      sent = c.Await(26);
      if (sent.empty() || QVPRec16(sent.data(), 0) != kQueueFull) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (sent.empty() || QVPRec16(sent.data(), 0) != 0) {
      Failed(user, i, "send", sent);
      break;
    }
    ++acked;
  }
  return acked;
}

// Missing and doubled messages of sender `s`'s `n` in `subjects` (its recipient's mailbox).
void Tally(const std::vector<std::string>& subjects, int s, int n, int64_t* missing, int64_t* doubled) {
  std::map<std::string, int> seen;
  for (const std::string& subject : subjects) ++seen[subject];
  for (int i = 0; i < n; ++i) {
    const int got = seen[Subject(s, i)];
    if (got == 0) ++*missing;
    if (got > 1) *doubled += got - 1;
  }
}

// `missing` counts every message not found, the failed sends among them: a message is lost
// when its send was acknowledged and it is not there (each sender's acknowledged messages are
// its first ones).
void Report(benchmark::State& state, const std::string& name, int64_t acked, double seconds, int64_t syncs,
            int64_t missing, int64_t doubled) {
  const int64_t failed = state.range(0) * Messages() - acked;
  const int64_t lost = missing > failed ? missing - failed : 0;
  if (failed > 0) state.SkipWithError("a send failed");
  const std::map<std::string, double> figures = {
      {"acked", static_cast<double>(acked)},
      {"failed", static_cast<double>(failed)},
      {"messages_per_s", seconds > 0 ? static_cast<double>(acked) / seconds : 0},
      {"syncs_per_message", syncs >= 0 && acked > 0 ? static_cast<double>(syncs) / static_cast<double>(acked) : -1},
      {"lost", static_cast<double>(lost)},
      {"doubled", static_cast<double>(doubled)}};
  for (const auto& [key, value] : figures) state.counters[key] = value;
  std::string run = name + "/senders:" + std::to_string(state.range(0));
  if (name == "DurableSends") run += "/workers:" + std::to_string(state.range(1));
  JsonLine(run, figures);
}

void DurableSends(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  const int n = Messages();
  const std::string body = Body();
  for (auto _ : state) {
    GatewaySite site;
    site.port = vell::testing::FreePort();
    const std::string workers = state.range(1) != 0 ? "WWorkers=1\r\n" : "";
    if (site.port == 0 ||
        !site.data.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n" + workers) ||
        !site.Start()) {
      state.SkipWithError("deskserver did not start");
      return;
    }
    for (int s = 0; s < senders; ++s)
      for (const char* kind : {"s", "r"})
        if (vell::testing::RegisterUser(site.port, kind + std::to_string(s)) != 0) {
          state.SkipWithError("a user could not be registered");
          return;
        }
    SyncCounter syncs(site.server->pid(), site.out.path());
    const auto start = Clock::now();
    const int64_t acked = RunSenders(senders, [&](int s) { return SendOverQvp(site.port, s, n, body); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Every acknowledged message in its recipient's mailbox (or a minute without progress).
    std::vector<std::vector<std::string>> boxes(static_cast<size_t>(senders));
    const auto delivered = [&] {
      int64_t filed = 0;
      for (int s = 0; s < senders; ++s) {
        const std::string r = "r" + std::to_string(s);
        boxes[static_cast<size_t>(s)] = vell::testing::MailboxSubjects(site, r, "pw-" + r);
        filed += static_cast<int64_t>(boxes[static_cast<size_t>(s)].size());
      }
      return filed >= acked;
    };
    (void)vell::testing::WaitUntil(delivered, 120);
    const int64_t synced = syncs.Stop();
    int64_t lost = 0, doubled = 0;
    (void)delivered();
    for (int s = 0; s < senders; ++s) Tally(boxes[static_cast<size_t>(s)], s, n, &lost, &doubled);
    (void)site.server->Stop();
    Report(state, "DurableSends", acked, seconds, synced, lost, doubled);
  }
}
BENCHMARK(DurableSends)
    ->ArgNames({"senders", "workers"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void DovecotLmtp(benchmark::State& state) {
  if (!vell::bench::DovecotInstalled()) {
    std::fprintf(stderr, "Dovecot's LMTP (dovecot-lmtpd) is not installed: the peer is skipped.\n");
    state.SkipWithError("dovecot-lmtpd is not installed");
    return;
  }
  const int senders = static_cast<int>(state.range(0));
  const int n = Messages();
  const std::string body = Body();
  for (auto _ : state) {
    vell::testing::TempDataFolder folder;
    const uint16_t port = vell::testing::FreePort();
    vell::bench::Dovecot dovecot(folder.path(), port, senders);
    if (port == 0 || !dovecot.ok()) {
      state.SkipWithError("dovecot did not start");
      return;
    }
    const auto start = Clock::now();
    const int64_t acked = RunSenders(senders, [&](int s) {
      return vell::bench::SendOverLmtp(port, "s" + std::to_string(s) + "@bench", "r" + std::to_string(s), n,
                                       [s](int i) { return Subject(s, i); }, body);
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    dovecot.Stop();
    int64_t lost = 0, doubled = 0;
    for (int s = 0; s < senders; ++s) Tally(dovecot.Subjects("r" + std::to_string(s)), s, n, &lost, &doubled);
    if (acked < static_cast<int64_t>(senders) * n)
      std::fprintf(stderr, "Dovecot's log:\n%s\n", folder.ReadFile("dovecot.log").c_str());
    Report(state, "DovecotLmtp", acked, seconds, -1, lost, doubled);
  }
}
BENCHMARK(DovecotLmtp)->ArgNames({"senders"})->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
