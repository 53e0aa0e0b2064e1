#include "apps/deskserver/tests/process_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/tcp_wait.h"
#include "server/digest/md5.h"

extern char** environ;

namespace vell::testing {

// A port below the kernel's ephemeral range (32768 and up here), which the outgoing
// connections of every other test take theirs from: a port the kernel handed out here
// could be taken by one of them between this look and the server's listen. Picked at random
// from 20000-32767 and tried until one binds; never the same one twice in a process.
// Test programs run side by side, and a server that stops and starts again leaves its port
// free for a moment: another program's look could take it then. So each port handed out is
// also reserved among this machine's test programs, by a lock on a file named after it that
// this process holds until it ends (the kernel drops it however the process ends).
namespace {

bool ReservePort(uint16_t port) {
  static const std::string dir = [] {
    const std::string d = "/tmp/velloridge-test-ports";
    (void)mkdir(d.c_str(), 0777);
    (void)chmod(d.c_str(), 01777);
    return d;
  }();
  const int fd = open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // nowhere to reserve it: the bind below is the only check
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the reservation lasts as long as this process
}

}  // namespace

uint16_t FreePort(int type) {
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) return 0;
  WSADATA data;
  (void)ws.WSAStartup(0x0101, &data);
  static std::mt19937 pick(static_cast<uint32_t>(getpid()) * 2654435761u ^
                           static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::set<uint16_t> handedOut;
  uint16_t port = 0;
  for (int tries = 0; tries < 200 && port == 0; ++tries) {
    const auto candidate = static_cast<uint16_t>(20000 + pick() % 12768);
    if (handedOut.count(candidate) != 0) continue;
    if (!ReservePort(candidate)) continue;  // another test program holds it
    const SOCKET s = ws.socket(AF_INET, type, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
    a.sin_port = ws.htons(candidate);
    if (ws.bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = candidate;
    (void)ws.closesocket(s);
  }
  if (port != 0) handedOut.insert(port);
  ReleaseWinSock();
  return port;
}

namespace {

std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace

Server::Server(const std::string& data, const std::string& out, std::vector<std::string> extra,
               std::vector<std::string> env, bool loopback)
    : out_(out) {
  // VELL_DESKSERVER runs another build of the program (to measure an older one, say).
  const char* other = std::getenv("VELL_DESKSERVER");
  const std::string program = other != nullptr && other[0] != 0 ? other : DESKSERVER_PATH;
  std::vector<std::string> args = {program, "--data", data};
  if (loopback) args.push_back("--loopback");
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The test's environment, with the entries of `env` in place of those of the same name.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& mine : env) {
      const size_t eq = mine.find('=');
      replaced = replaced || (eq != std::string::npos && entry.compare(0, eq + 1, mine, 0, eq + 1) == 0);
    }
    if (!replaced) envp.push_back(*e);
  }
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Server::WaitListening() {
  return Until([&] {
           if (Output().find("listening on TCP port") != std::string::npos) return true;
           int status = 0;
           if (waitpid(pid_, &status, WNOHANG) == pid_) {
             exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
             endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
             pid_ = -1;
             return true;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
           return false;
         }) &&
         pid_ > 0;
}

int Server::Stop() {
  if (pid_ <= 0) return exitCode;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return exitCode;
}

void Server::Signal(int signal) const { kill(pid_, signal); }

int Server::Wait() {
  int status = 0;
  if (pid_ <= 0) return exitCode;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return exitCode;
}

std::string Server::Output() const { return ReadAll(out_); }
std::string Server::Errors() const { return ReadAll(out_ + ".err"); }

Client::Client(uint16_t port, int32_t type) {
  const std::string text = "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(port) + " MODEM 0";
  ok = MakeLink(&link, type, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok() &&
       Until([&] {
         uint32_t flags = 0;
         return !LinkIdle(link).ok() || !LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusOpen);
       });
}

SOCKET ConnectFrom(uint16_t port, const std::string& from) {
  WinSockBinding& ws = WinSock();
  const SOCKET sock = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) return sock;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ws.inet_addr(from.c_str());
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
  to.sin_port = ws.htons(port);
  ULONG on = 1;
  if (ws.bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ws.connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ws.ioctlsocket(sock, FIONBIO, &on) != 0) {
    (void)ws.closesocket(sock);
    return INVALID_SOCKET;
  }
  return sock;
}

Client::Client(uint16_t port, const std::string& from) {
  // The sockets are held for the making of the link, which takes a reference of its own.
  struct Held {
    Held() { LoadWinSock(); }
    ~Held() { ReleaseWinSock(); }
  } held;
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) return;
  const SOCKET sock = ConnectFrom(port, from);
  if (sock == INVALID_SOCKET) return;
  // The link takes the connected socket over.
  const std::string text = "TCPSOCKET " + std::to_string(static_cast<unsigned long>(sock)) + " MODEM 0";
  ok = MakeLink(&link, kConnTCPStream, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).ok() &&
       Until([&] {
         uint32_t flags = 0;
         return !LinkIdle(link).ok() || !LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusOpen);
       });
  if (!ok && link == nullptr) (void)ws.closesocket(sock);
}

bool Client::Poll(int32_t code, std::vector<uint8_t>* got) {
  if (link == nullptr || closed) return true;
  for (;;) {
    const bool idled = LinkIdle(link).ok();
    int32_t c = 0, flag = 0;
    uint8_t record[kQVPRecordSize] = {};
    const KLErr e = LinkGetEvent(link, &c, record, &flag);
    if (e.ok() && c == code) {
      got->assign(record, record + kQVPRecordSize);
      marked = flag != 0;
      return true;
    }
    if (e.ok() && c != 0) {
      others.push_back(c);
      continue;
    }
    closed = !idled || !e.ok();
    return closed;
  }
}

Client::~Client() {
  if (link) (void)LinkClose(link);
}

void Client::Send(int32_t code, std::vector<uint8_t> record) {
  record.resize(kQVPRecordSize);
  ASSERT_TRUE(LinkSendEvent(link, code, record.data(), 0).ok());
}

bool Client::TrySend(int32_t code, std::vector<uint8_t> record) {
  record.resize(kQVPRecordSize);
  return LinkSendEvent(link, code, record.data(), 0).ok();
}

std::vector<uint8_t> Client::Await(int32_t code, int seconds) {
  std::vector<uint8_t> got;
  Until(
      [&] {
        // Messages that came before the server closed are taken first.
        const bool idled = LinkIdle(link).ok();
        int32_t c = 0, flag = 0;
        uint8_t record[kQVPRecordSize] = {};
        const KLErr e = LinkGetEvent(link, &c, record, &flag);
        if (e.ok() && c == code) {
          got.assign(record, record + kQVPRecordSize);
          marked = flag != 0;
          return true;
        }
        if (e.ok() && c != 0) {
          others.push_back(c);
          return false;
        }
        closed = !idled || !e.ok();
        // Nothing yet: a short rest, so that a waiting client leaves the processor to the server.
        if (!closed) std::this_thread::sleep_for(std::chrono::microseconds(50));
        return closed;
      },
      seconds);
  return got;
}

std::vector<uint8_t> LoginRequest(const std::string& user, const std::string& password, int16_t protocol,
                                  uint16_t mode, uint16_t flags) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  r[QVPLoginRequest::kUserId] = static_cast<uint8_t>(user.size());
  std::memcpy(r.data() + QVPLoginRequest::kUserId + 1, user.data(), user.size());
  r[QVPLoginRequest::kPassword] = static_cast<uint8_t>(password.size());
  std::memcpy(r.data() + QVPLoginRequest::kPassword + 1, password.data(), password.size());
  (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, static_cast<uint16_t>(protocol));
  (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, 6000);
  (void)QVPSet16(r.data(), QVPLoginRequest::kClientFlags, static_cast<uint16_t>(flags | 0x20));
  (void)QVPSet16(r.data(), QVPLoginRequest::kConnectMode, mode);
  return r;
}

std::vector<uint8_t> FormText(uint16_t field, const std::string& text) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 2));
  r[QVPUpdateRequest::kKind] = 0;
  r[QVPUpdateRequest::kKind + 1] = 122;
  std::memcpy(r.data() + QVPUpdateRequest::kValue, text.data(), text.size());
  return r;
}

std::vector<uint8_t> FieldText(uint16_t object, uint16_t field, const std::string& text) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, object);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 3));
  r[QVPUpdateRequest::kValue] = static_cast<uint8_t>(text.size());
  std::memcpy(r.data() + QVPUpdateRequest::kValue + 1, text.data(), text.size());
  return r;
}

std::string ShimAsanOptions() {
  std::string asan = "verify_asan_link_order=0";
  if (const char* a = std::getenv("ASAN_OPTIONS"); a != nullptr && a[0] != 0) asan = std::string(a) + ":" + asan;
  return "ASAN_OPTIONS=" + asan;
}

std::string Md5Hex(const std::string& s) {
  CMD5 md5;
  md5.Init();
  md5.Update(s.data(), s.size());
  return md5.Final();
}

std::string HmacHex(const std::string& key, const std::string& message) {
  uint8_t k[64] = {};
  std::memcpy(k, key.data(), key.size());
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5C);
  }
  CMD5 md5;
  md5.Init();
  md5.Update(inner.data(), inner.size());
  md5.Update(message.data(), message.size());
  md5.Final();
  std::string digest(reinterpret_cast<const char*>(md5.Digest()), 16);
  return Md5Hex(outer + digest);
}

Terminal::Terminal(uint16_t port) {
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) return;
  WSADATA data;
  (void)ws.WSAStartup(0x0101, &data);
  sock_ = ws.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = ws.htons(port);
  a.sin_addr.s_addr = ws.inet_addr("127.0.0.1");
  ULONG nonBlocking = 1;
  ok = sock_ != INVALID_SOCKET && ws.connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
       ws.ioctlsocket(sock_, FIONBIO, &nonBlocking) == 0;
}

Terminal::~Terminal() {
  if (sock_ != INVALID_SOCKET) (void)WinSock().closesocket(sock_);
  ReleaseWinSock();
}

void Terminal::Type(const std::string& line) {
  (void)WinSock().send(sock_, line.data(), static_cast<int>(line.size()), 0);
}

std::string Terminal::Until(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen_.find(text, taken_) == std::string::npos && !closed_ && std::chrono::steady_clock::now() < deadline)
    Read();
  const size_t at = seen_.find(text, taken_);
  const size_t end = at == std::string::npos ? seen_.size() : at + text.size();
  std::string got = seen_.substr(taken_, end - taken_);
  taken_ = end;
  return got;
}

bool Terminal::Closed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!closed_ && std::chrono::steady_clock::now() < deadline) Read();
  return closed_;
}

void Terminal::Read() {
  char buffer[512];
  const int n = WinSock().recv(sock_, buffer, sizeof buffer, 0);
  if (n > 0) {
    seen_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || WinSock().WSAGetLastError() != WSAEWOULDBLOCK) {
    closed_ = true;
  } else {
    // Nothing yet: wait until something comes (at most 5 ms), not a fixed nap, so an answer is
    // taken as soon as it is there.
    FD_SET readable;
    WSFdZero(&readable);
    WSFdAdd(sock_, &readable);
    TIMEVAL wait = {0, 5000};
    if (WinSock().select(0, &readable, nullptr, nullptr, &wait) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int LogIn(Client& c, const std::string& user, const std::string& password) {
  if (!c.TrySend(kQVPLogin, LoginRequest(user, password))) return -1;
  const auto record = c.Await(kQVPLogin);
  return record.empty() ? -1 : QVPRec16(record.data(), 0);
}

int RegisterUser(uint16_t port, const std::string& user, const std::string& lastName, const std::string& firstName) {
  Client c(port);
  if (!c.ok) return -1;
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  auto put = [&r](size_t at, const std::string& text) {
    r[at] = static_cast<uint8_t>(text.size());
    std::memcpy(r.data() + at + 1, text.data(), text.size());
  };
  put(0, user);
  put(16, "pw-" + user);
  put(31, lastName.empty() ? user + "son" : lastName);
  put(52, firstName.empty() ? user : firstName);
  c.Send(50, r);
  const auto reply = c.Await(50);
  return reply.empty() ? -1 : QVPRec16(reply.data(), 0);
}

std::vector<uint8_t> OpenRequest(int16_t container, int16_t index, uint16_t clientRef) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, static_cast<uint16_t>(container));
  (void)QVPSet16(r.data(), QVPOpenRequest::kIndex, static_cast<uint16_t>(index));
  (void)QVPSet16(r.data(), QVPOpenRequest::kClientRef, clientRef);
  return r;
}

std::vector<std::vector<uint8_t>> StreamOf(Client& c, uint16_t object) {
  std::vector<std::vector<uint8_t>> got;
  // Bounded only against a server that never ends the stream: a mailbox of some hundred items
  // is one stream, and stopping short would leave its tail unread (and waiting for the next
  // request's reply).
  for (int i = 0; i < 65536; ++i) {
    auto m = c.Await(8);
    if (m.empty()) break;
    // Other objects the session has open may hear of their items meanwhile (new mail, a
    // change made by another session): those are not this stream's.
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != object) continue;
    got.push_back(m);
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataEOF) break;
  }
  return got;
}

std::vector<uint8_t> BlankRecord() { return std::vector<uint8_t>(kQVPRecordSize, 0); }

void PutPStr(std::vector<uint8_t>* record, size_t at, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  if (at + 1 + n > record->size()) return;
  (*record)[at] = static_cast<uint8_t>(n);
  std::memcpy(record->data() + at + 1, text.data(), n);
}

std::string PStrAt(const std::vector<uint8_t>& record, size_t at) {
  if (at >= record.size()) return {};
  const size_t n = std::min<size_t>(record[at], record.size() - at - 1);
  return std::string(reinterpret_cast<const char*>(record.data() + at + 1), n);
}

}  // namespace vell::testing
