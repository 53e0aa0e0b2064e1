// deskserver under pressure from clients that cannot log in, end to end: a flood of wrong
// passwords from many addresses, connections that reconnect idle as soon as they are dropped,
// keep-alives sent before a login, and self-registrations with control characters in the user
// id. Each client comes from an address of its own on loopback (127.0.0.2 and up).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "testing/temp_folder.h"

using namespace vell::testing;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Address(int n) { return "127.0.0." + std::to_string(n); }

class PressureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
  }
  std::unique_ptr<Server> Start(const std::string& ini) {
    EXPECT_TRUE(data.WriteFile("deskserver.INI", "[ZUDarid]\r\nDEBUG=1\r\n" + ini));
    return std::make_unique<Server>(data.path(), out.path() + "/out",
                                    std::vector<std::string>{"--port", std::to_string(port), "--admin-password", kPassword});
  }
  TempDataFolder data;
  TempDataFolder out;
  uint16_t port = 0;
};

// Clients that guess `victim`'s password, one connection at a time from each of their
// addresses: each wrong answer ends the connection, and the next guess follows at once.
class Flood {
 public:
  Flood(uint16_t port, int firstAddress, int addresses) : port_(port) {
    for (int a = 0; a < addresses; ++a) guessers_.push_back(Guesser{Address(firstAddress + a)});
  }
  // Moves every guesser on: takes answers that came, connects again and guesses again.
  void Pump() {
    for (Guesser& g : guessers_) {
      if (g.client != nullptr) {
        std::vector<uint8_t> got;
        if (!g.client->Poll(kQVPLogin, &got)) continue;
        if (!got.empty() && QVPRec16(got.data(), 0) != 0) {
          ++g.failures;
          ++answered;
        }
        g.client.reset();
      }
      g.client = std::make_unique<Client>(port_, g.from);
      if (!g.client->ok || !g.client->TrySend(kQVPLogin, LoginRequest("victim", "guess" + std::to_string(g.failures))))
        g.client.reset();
    }
  }
  bool EveryAddressFailed() const {
    return std::all_of(guessers_.begin(), guessers_.end(), [](const Guesser& g) { return g.failures > 0; });
  }
  int Failures(const std::string& from) const {
    for (const Guesser& g : guessers_)
      if (g.from == from) return g.failures;
    return 0;
  }
  int answered = 0;

 private:
  struct Guesser {
    std::string from;
    std::unique_ptr<Client> client;
    int failures = 0;
  };
  uint16_t port_;
  std::vector<Guesser> guessers_;
};

// Whether the server has closed an idle connection (or it never was).
bool IdleClosed(SOCKET sock) {
  if (sock == INVALID_SOCKET) return true;
  char byte = 0;
  WinSockBinding& ws = WinSock();
  return ws.recv(sock, &byte, 1, 0) >= 0 || ws.WSAGetLastError() != WSAEWOULDBLOCK;
}

// Logs `user` in from `from` while the flood goes on: the seconds from the login request to
// its answer, or -1 when the login failed or took longer than `most` seconds.
double TimedLogIn(uint16_t port, Flood* flood, const std::string& from, const std::string& user,
                  const std::string& password, double most) {
  Client c(port, from);
  const auto start = Clock::now();
  if (!c.ok || !c.TrySend(kQVPLogin, LoginRequest(user, password))) return -1;
  std::vector<uint8_t> got;
  while (!c.Poll(kQVPLogin, &got) && Since(start) < most) {
    flood->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (got.empty() || QVPRec16(got.data(), 0) != 0) return -1;
  return Since(start);
}

// Sixteen addresses guess one user's password as fast as the server answers. The guesses
// against that user id stay at one a second, and a right password gets in within two seconds
// from an address that has not failed for its user id: the owner's from a clean address, the
// administrator's and another user's from clean and from flooding addresses (at a flooding
// address after that address's own penalty).
TEST_F(PressureTest, AFloodOfWrongPasswordsKeepsNobodyOut) {
  auto server = Start("SELFREGISTER=1\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  ASSERT_EQ(RegisterUser(port, "victim"), 0);
  ASSERT_EQ(RegisterUser(port, "other"), 0);

  Flood flood(port, 2, 16);
  const auto floodStart = Clock::now();
  while (!flood.EveryAddressFailed() && Since(floodStart) < 60) {
    flood.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(flood.EveryAddressFailed()) << "every flooding address has guessed once";

  struct Row {
    const char* who;
    std::string from;
    std::string user, password;
    bool flooding;
  };
  const Row rows[] = {
      {"the owner from a clean address", Address(18), "victim", "pw-victim", false},
      {"the administrator from a clean address", Address(19), kAdmin, kPassword, false},
      {"another user from a clean address", Address(20), "other", "pw-other", false},
      {"the administrator from a flooding address", Address(2), kAdmin, kPassword, true},
      {"another user from a flooding address", Address(3), "other", "pw-other", true},
  };
  for (const Row& r : rows) {
    // At a flooding address the address's own penalty comes first: a second for its first
    // failure, doubling with each further one (up to a minute).
    const int failures = flood.Failures(r.from);
    // One more failure may come between this look and the login.
    const double penalty = r.flooding ? std::min(60.0, static_cast<double>(1 << std::min(failures + 1, 7)) / 2) : 0;
    const double waited = TimedLogIn(port, &flood, r.from, r.user, r.password, penalty + 10);
    std::printf("%s waited %.2f s during the flood (address penalty %.0f s)\n", r.who, waited, penalty);
    EXPECT_GE(waited, 0) << r.who << " did not get in";
    EXPECT_LE(waited, penalty + 2.0) << r.who;
  }
  // Guesses against the one user id, from all addresses together: one a second at most.
  const double seconds = Since(floodStart);
  std::printf("%d guesses answered in %.1f s\n", flood.answered, seconds);
  EXPECT_LE(flood.answered, static_cast<int>(seconds) + 2);
  EXPECT_EQ(server->Stop(), 0);
}

// Four addresses hold every session of the pool with connections that never log in and
// reconnect as soon as they are dropped. Real logins from another address still get in: the
// connection that waited longest without a login gives way, which the log says once per
// address.
TEST_F(PressureTest, ReconnectingIdleClientsDoNotHoldThePool) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  // Plain sockets that connect and say nothing, sixteen from each address.
  LoadWinSock();
  std::map<std::string, std::vector<SOCKET>> idle;
  auto hold = [&] {
    for (int a = 2; a <= 5; ++a) {
      auto& held = idle[Address(a)];
      held.resize(16, INVALID_SOCKET);
      for (SOCKET& sock : held) {
        if (!IdleClosed(sock)) continue;
        if (sock != INVALID_SOCKET) (void)WinSock().closesocket(sock);
        sock = ConnectFrom(port, Address(a));  // says nothing
      }
    }
  };
  const auto start = Clock::now();
  while (Since(start) < 2) hold();

  constexpr int kLogins = 20;
  int in = 0;
  for (int i = 0; i < kLogins; ++i) {
    Client c(port, Address(30));
    std::vector<uint8_t> got;
    if (c.ok && c.TrySend(kQVPLogin, LoginRequest(kAdmin, kPassword))) {
      const auto asked = Clock::now();
      while (!c.Poll(kQVPLogin, &got) && Since(asked) < 10) hold();
    }
    if (!got.empty() && QVPRec16(got.data(), 0) == 0) {
      ++in;
      (void)c.TrySend(kQVPLogout, {});
      (void)c.Await(kQVPLogout, 5);
    }
    hold();
  }
  std::printf("%d of %d logins got in against reconnecting idle clients\n", in, kLogins);
  EXPECT_EQ(in, kLogins);
  for (auto& [from, socks] : idle)
    for (SOCKET sock : socks)
      if (sock != INVALID_SOCKET) (void)WinSock().closesocket(sock);
  ReleaseWinSock();
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = data.ReadFile("deskserver.LOG");
  for (int a = 2; a <= 5; ++a) {
    const std::string line = "connection from " + Address(a) + " that waited longest";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_LE(count, 1u) << Address(a) << " is logged once";
  }
  EXPECT_NE(log.find("waited longest without logging in was closed"), std::string::npos);
}

// Before a login only a login (or a pre-login form or a registration) is activity: a client
// that sends keep-alives (request 48) and one that sends nothing are both dropped 20 seconds
// after they connected.
TEST_F(PressureTest, APooledConnectionWithoutALoginEndsAfterTwentySeconds) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  Client silent(port, Address(2)), chatty(port, Address(3));
  ASSERT_TRUE(silent.ok && chatty.ok);
  const auto start = Clock::now();
  double silentEnd = -1, chattyEnd = -1, lastKeepAlive = 0;
  std::vector<uint8_t> got;
  while ((silentEnd < 0 || chattyEnd < 0) && Since(start) < 30) {
    if (silentEnd < 0 && silent.Poll(-1, &got) && silent.closed) silentEnd = Since(start);
    if (chattyEnd < 0) {
      if (chatty.Poll(-1, &got) && chatty.closed) chattyEnd = Since(start);
      else if (Since(start) - lastKeepAlive >= 2) {
        lastKeepAlive = Since(start);
        (void)chatty.TrySend(48, BlankRecord());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("dropped after %.2f s (silent) and %.2f s (keep-alives)\n", silentEnd, chattyEnd);
  EXPECT_GE(silentEnd, 19.5);
  EXPECT_LE(silentEnd, 21.0);
  EXPECT_GE(chattyEnd, 19.5) << "the keep-alives did not end it early";
  EXPECT_LE(chattyEnd, 21.0) << "the keep-alives did not hold it";
  EXPECT_EQ(server->Stop(), 0);
}

// A user id with a control character in it is refused (1050) and reaches no directory; the
// same registration without it goes through.
TEST_F(PressureTest, SelfRegistrationRefusesControlCharactersInAUserId) {
  auto server = Start("SELFREGISTER=1\r\nLOGINDELAY=1\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  for (const std::string& id : {std::string("ann\rx"), std::string("ann\nx"), std::string("ann\x1bx"),
                               std::string("ann\x7fx"), std::string("\tann")}) {
    EXPECT_EQ(RegisterUser(port, id), kSrvErrDirectoryInconsistent) << id.size();
    Client c(port);
    EXPECT_NE(LogIn(c, id, "pw-" + id), 0) << "no account was made";
  }
  EXPECT_EQ(RegisterUser(port, "annx"), 0);
  Client c(port);
  EXPECT_EQ(LogIn(c, "annx", "pw-annx"), 0);
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_NE(data.ReadFile("deskserver.LOG").find("a control character in the user id"), std::string::npos);
}

}  // namespace
