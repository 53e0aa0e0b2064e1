// deskserver started as a process on a temporary data folder, and clients that talk QVP to it
// over TCP or UDP on 127.0.0.1: shared by the end-to-end tests of the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/winsock.h"
#include "protocol/qvp_link.h"

namespace vell::testing {

// A free TCP (or UDP) port on 127.0.0.1 (bound once and let go); 0 when none could be had.
uint16_t FreePort(int type = SOCK_STREAM);

// A non-blocking TCP connection from address `from` to the server on 127.0.0.1:`port` (the
// sockets must be loaded): the socket, INVALID_SOCKET when refused.
SOCKET ConnectFrom(uint16_t port, const std::string& from);

// deskserver (VELL_DESKSERVER, else the one built here) run with `--data data --loopback`
// (without --loopback when `loopback` is false) and `extra`; its output goes to `out` and
// `out`.err. `env` ("NAME=value") is added to the test's environment.
class Server {
 public:
  Server(const std::string& data, const std::string& out, std::vector<std::string> extra,
         std::vector<std::string> env = {}, bool loopback = true);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Waits until the server listens (true) or has ended (false, its status in exitCode).
  bool WaitListening();
  // Sends SIGTERM and answers the exit status.
  int Stop();
  void Signal(int signal) const;
  int Wait();
  pid_t pid() const { return pid_; }
  std::string Output() const;
  std::string Errors() const;
  int exitCode = -1;
  // The signal that ended the process (0 when it exited or still runs).
  int endSignal = 0;

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// A client link to the server: raw requests, replies gathered by code.
class Client {
 public:
  explicit Client(uint16_t port, int32_t type = kConnTCPStream);
  // A TCP stream client whose connection comes from `from` (a loopback address such as
  // "127.0.0.5"), so that tests can be many addresses.
  Client(uint16_t port, const std::string& from);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void Send(int32_t code, std::vector<uint8_t> record);
  // Send for a server that may be gone: false when the link takes nothing.
  bool TrySend(int32_t code, std::vector<uint8_t> record);
  // The next message of `code` (others are kept in `others`); empty when none came in
  // `seconds` or the link closed.
  std::vector<uint8_t> Await(int32_t code, int seconds = 20);
  // One look without waiting: true with *got filled when a message of `code` had come, or
  // with `closed` set when the link is gone; false while neither.
  bool Poll(int32_t code, std::vector<uint8_t>* got);
  LCB* link = nullptr;
  bool marked = false;  // whether the message Await answered came with the event mark
  bool ok = false;
  bool closed = false;
  std::vector<int32_t> others;
};

// A plain TCP terminal (the server's command-line port): what the server wrote, read until a
// text shows or 20 seconds pass.
class Terminal {
 public:
  explicit Terminal(uint16_t port);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  void Type(const std::string& line);
  // Reads until `text` has come after what earlier calls took; answers what came meanwhile.
  std::string Until(const std::string& text);
  // Whether the server closed the connection (within 20 seconds).
  bool Closed();
  const std::string& all() const { return seen_; }
  bool ok = false;

 private:
  void Read();
  SOCKET sock_ = INVALID_SOCKET;
  bool closed_ = false;
  std::string seen_;
  size_t taken_ = 0;
};

// Polls `done` until it holds or 30 seconds have passed (what a program takes on a loaded
// machine, not a timeout the test relies on).
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

inline constexpr char kAdmin[] = "_QV_PersAdmin";
inline constexpr char kPassword[] = "Tr0ub4dor";

// The flags get kind 3 (0x20); the default asks for marked replies and events (0x80), as
// every client of ours does.
std::vector<uint8_t> LoginRequest(const std::string& user, const std::string& password, int16_t protocol = 13,
                                  uint16_t mode = 0, uint16_t flags = 0x0080);
// A request 9 record setting text field `field` of the login mode form (challenge logins).
std::vector<uint8_t> FormText(uint16_t field, const std::string& text);
// A request 9 setting text field `field` of the open form `object`: kind 0 (text), its
// length byte and the characters.
std::vector<uint8_t> FieldText(uint16_t object, uint16_t field, const std::string& text);
std::string Md5Hex(const std::string& s);
// The ASAN_OPTIONS entry a server started with the kill shim preloaded needs under the
// address sanitizer (the shim comes before its runtime), keeping the options already set.
std::string ShimAsanOptions();
std::string HmacHex(const std::string& key, const std::string& message);

// Logs `c` in as `user`; answers the login reply's result word (-1 when no reply came).
int LogIn(Client& c, const std::string& user = kAdmin, const std::string& password = kPassword);

// Self-registration (request 50 before any login, the server allowing it): an account
// `user` with password "pw-" + user, last name user + "son" and first name user unless
// others are given. The reply's result (-1 when none came).
int RegisterUser(uint16_t port, const std::string& user, const std::string& lastName = "",
                 const std::string& firstName = "");
// A request 7 (open) of item `index` of `container`, the client's reference in the third word.
std::vector<uint8_t> OpenRequest(int16_t container, int16_t index, uint16_t clientRef);
// A request record of zeros; a length-prefixed text put into one at `at`, and read back.
std::vector<uint8_t> BlankRecord();
void PutPStr(std::vector<uint8_t>* record, size_t at, const std::string& text);
std::string PStrAt(const std::vector<uint8_t>& record, size_t at);
// The object data messages of one object until its end of data (sub-type 24).
std::vector<std::vector<uint8_t>> StreamOf(Client& c, uint16_t object);

}  // namespace vell::testing
