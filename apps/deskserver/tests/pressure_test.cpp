// deskserver under pressure from clients that cannot log in, end to end: a flood of wrong
// passwords from many addresses, connections that reconnect idle as soon as they are dropped,
// keep-alives sent before a login, and self-registrations with control characters in the user
// id. Each client comes from an address of its own on loopback (127.0.0.2 and up).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_tcp.h"
#include "protocol/tests/tcp_wait.h"
#include "testing/temp_folder.h"

using namespace vell::testing;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Address(int n) { return "127.0.0." + std::to_string(n); }

// Counts the lines of `log` that hold `text`.
size_t Lines(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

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
  Flood(uint16_t port, int firstAddress, int addresses, std::string user = "victim")
      : port_(port), user_(std::move(user)) {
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
      if (!g.client->ok || !g.client->TrySend(kQVPLogin, LoginRequest(user_, "guess" + std::to_string(g.failures))))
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
  std::string user_;
  std::vector<Guesser> guessers_;
};

// Whether the server has closed an idle connection (or it never was).
bool IdleClosed(SOCKET sock) {
  if (sock == INVALID_SOCKET) return true;
  char byte = 0;
  WinSockBinding& ws = WinSock();
  return ws.recv(sock, &byte, 1, 0) >= 0 || ws.WSAGetLastError() != WSAEWOULDBLOCK;
}

// Logs `user` in from `from` while the flood goes on, a second request sent behind the login
// on the same connection: the seconds from the login request to its answer, or -1 when the
// login failed, took longer than `most` seconds, or was answered after the request behind it.
double TimedLogIn(uint16_t port, const std::function<void()>& pump, const std::string& from, const std::string& user,
                  const std::string& password, double most) {
  Client c(port, from);
  const auto start = Clock::now();
  if (!c.ok || !c.TrySend(kQVPLogin, LoginRequest(user, password)) || !c.TrySend(47, BlankRecord())) return -1;
  std::vector<uint8_t> got;
  while (!c.Poll(kQVPLogin, &got) && Since(start) < most) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (got.empty() || QVPRec16(got.data(), 0) != 0) return -1;
  const double waited = Since(start);
  // The request behind the login is answered after it (1001), not before.
  if (std::find(c.others.begin(), c.others.end(), 47) != c.others.end() || c.Await(47).empty()) return -1;
  return waited;
}

// Sixteen addresses guess one user's password as fast as the server answers. The guesses
// against that user id stay at one a second, and a right password gets in within two seconds
// from an address that has not failed for its user id: the owner's from a clean address, the
// administrator's and another user's from clean and from flooding addresses (a flooding
// address's penalty is for its guesses, not for its users' own logins). Each connection's
// answers come in the order of its requests.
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
  // One more address guesses a user id of its own, alone, until its penalty has grown to
  // eight seconds.
  Flood lone(port, 21, 1, "loner");
  const auto pump = [&] {
    flood.Pump();
    lone.Pump();
  };
  while (lone.Failures(Address(21)) < 4 && Since(floodStart) < 90) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(lone.Failures(Address(21)), 4);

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
      {"the administrator from an address with a grown penalty", Address(21), kAdmin, kPassword, true},
  };
  for (const Row& r : rows) {
    const double waited = TimedLogIn(port, pump, r.from, r.user, r.password, 10);
    std::printf("%s waited %.2f s during the flood (%d failures of that address)\n", r.who, waited,
                flood.Failures(r.from) + lone.Failures(r.from));
    EXPECT_GE(waited, 0) << r.who << " did not get in";
    EXPECT_LE(waited, 2.0) << r.who;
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
    EXPECT_LE(Lines(log, "connection from " + Address(a) + " that waited longest"), 1u) << Address(a) << " is logged once";
  }
  EXPECT_NE(log.find("waited longest without logging in was closed"), std::string::npos);
}

// Five addresses reconnect sixteen idle connections each as soon as they are dropped, more
// than the pool and the per-address cap take: thousands of refusals. Each kind of refusal is
// logged at most once a minute for each address and the rest are counted in one line, so the
// log stays a few lines long and keeps what the start wrote.
TEST_F(PressureTest, AFloodOfRefusedConnectionsLeavesTheLogShort) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  LoadWinSock();
  std::vector<SOCKET> idle(5 * 24, INVALID_SOCKET);
  int connects = 0;
  const auto start = Clock::now();
  while (Since(start) < 6) {
    for (size_t i = 0; i < idle.size(); ++i) {
      SOCKET& sock = idle[i];
      if (!IdleClosed(sock)) continue;
      if (sock != INVALID_SOCKET) (void)WinSock().closesocket(sock);
      sock = ConnectFrom(port, Address(2 + static_cast<int>(i / 24)));
      ++connects;
    }
  }
  for (SOCKET sock : idle)
    if (sock != INVALID_SOCKET) (void)WinSock().closesocket(sock);
  ReleaseWinSock();
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = data.ReadFile("deskserver.LOG");
  const size_t capped = Lines(log, "further ones are refused");
  const size_t noSession = Lines(log, "No network sessions available.");
  const size_t counted = Lines(log, "more connections from");
  std::printf("%d connections: %zu cap lines, %zu no-session lines, %zu count lines, %zu lines in all\n", connects,
              capped, noSession, counted, Lines(log, "\n"));
  EXPECT_GT(connects, 1000) << "the flood was a flood";
  EXPECT_GE(capped, 1u);
  // One line a kind and address, and one count line for each at the stop.
  EXPECT_LE(capped, 5u + 5u);
  EXPECT_LE(noSession, 5u + 5u);
  EXPECT_GE(counted, 1u);
  for (int a = 2; a <= 6; ++a) EXPECT_LE(Lines(log, Address(a) + " holds"), 1u) << Address(a);
  EXPECT_LT(Lines(log, "\n"), 100u) << log.substr(0, 4000);
}

// Four addresses hold every session of the pool with logins that the throttle holds back: each
// address's sixteen connections ask for an unknown user at once, so one is decided and the
// rest wait their address's turn, and each reconnects as soon as it is dropped. The owner's
// logins from a clean address still get in, each within two seconds: a held login is no
// login, and the connection that has waited longest without one gives way.
TEST_F(PressureTest, HeldLoginsDoNotHoldThePool) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  std::vector<std::unique_ptr<Client>> flood;
  auto pump = [&] {
    for (size_t i = 0; i < 64; ++i) {
      if (flood.size() <= i) flood.emplace_back();
      std::unique_ptr<Client>& c = flood[i];
      std::vector<uint8_t> got;
      // The answer to a failed login (or the end of the connection) starts the next at once.
      if (c != nullptr && !c->Poll(kQVPLogin, &got)) continue;
      c = std::make_unique<Client>(port, Address(2 + static_cast<int>(i / 16)));
      if (!c->ok || !c->TrySend(kQVPLogin, LoginRequest("nobody" + std::to_string(i), "guess"))) c.reset();
    }
  };
  const auto start = Clock::now();
  while (Since(start) < 4) pump();

  constexpr int kLogins = 10;
  int in = 0;
  double longest = 0;
  for (int i = 0; i < kLogins; ++i) {
    Client c(port, Address(30));
    std::vector<uint8_t> got;
    const auto asked = Clock::now();
    if (c.ok && c.TrySend(kQVPLogin, LoginRequest(kAdmin, kPassword)))
      while (!c.Poll(kQVPLogin, &got) && Since(asked) < 10) pump();
    if (!got.empty() && QVPRec16(got.data(), 0) == 0) {
      ++in;
      longest = std::max(longest, Since(asked));
      (void)c.TrySend(kQVPLogout, {});
      (void)c.Await(kQVPLogout, 5);
    }
    pump();
  }
  std::printf("%d of %d logins got in against held logins, the longest after %.2f s\n", in, kLogins, longest);
  EXPECT_EQ(in, kLogins);
  EXPECT_LE(longest, 2.0);
  flood.clear();
  EXPECT_EQ(server->Stop(), 0);
}

// Before a login only the first login, the first pre-login form update and the first
// registration are activity: a client that sends nothing, one that sends keep-alives (request
// 48), and ones that send a pre-login update (9) or a registration (50) again and again are all
// dropped 20 seconds after their first request.
TEST_F(PressureTest, APooledConnectionWithoutALoginEndsAfterTwentySeconds) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  struct Row {
    const char* what;
    int32_t code;  // sent every two seconds; 0: nothing
    std::vector<uint8_t> record;
  };
  std::vector<uint8_t> registration = BlankRecord();
  PutPStr(&registration, 0, "nobody");
  PutPStr(&registration, 16, "pw-nobody");
  const Row rows[] = {
      {"silent", 0, {}},
      {"keep-alives", 48, BlankRecord()},
      {"pre-login updates", 9, FieldText(static_cast<uint16_t>(-6), 1001, "x")},
      {"registrations", 50, registration},
  };
  struct Line {
    std::unique_ptr<Client> client;
    double ended = -1, lastSent = -10;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < std::size(rows); ++i) {
    lines.push_back(Line{std::make_unique<Client>(port, Address(2 + static_cast<int>(i)))});
    ASSERT_TRUE(lines.back().client->ok) << rows[i].what;
  }
  const auto start = Clock::now();
  std::vector<uint8_t> got;
  auto open = [&] { return std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.ended < 0; }); };
  while (open() && Since(start) < 40) {
    for (size_t i = 0; i < lines.size(); ++i) {
      Line& l = lines[i];
      if (l.ended >= 0) continue;
      while (l.client->Poll(-1, &got) && !l.client->closed) {
      }
      if (l.client->closed) l.ended = Since(start);
      else if (rows[i].code != 0 && Since(start) - l.lastSent >= 2) {
        l.lastSent = Since(start);
        (void)l.client->TrySend(rows[i].code, rows[i].record);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::printf("%s: dropped after %.2f s\n", rows[i].what, lines[i].ended);
    EXPECT_GE(lines[i].ended, 19.5) << rows[i].what << " was not ended early";
    EXPECT_LE(lines[i].ended, 21.0) << rows[i].what << " did not hold the connection";
  }
  EXPECT_EQ(server->Stop(), 0);
}

// Requests that nobody takes before a login are refused without a word to the client; the log
// says so once per connection and counts the rest when the connection ends, so a client cannot
// fill the log by repeating them.
TEST_F(PressureTest, RefusedRequestsBeforeLoginAreLoggedOncePerConnection) {
  auto server = Start("");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  {
    Client c(port, Address(2));
    ASSERT_TRUE(c.ok);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.TrySend(30, BlankRecord()));
    ASSERT_EQ(LogIn(c), 0) << "the refused requests went before the login";
    c.Send(kQVPLogout, {});
    ASSERT_FALSE(c.Await(kQVPLogout).empty());
  }
  // The count is logged as the connection ends.
  const std::string counted = "199 more requests before login were refused";
  EXPECT_TRUE(Until([&] { return data.ReadFile("deskserver.LOG").find(counted) != std::string::npos; }));
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = data.ReadFile("deskserver.LOG");
  size_t lines = 0;
  for (size_t at = log.find("Request 30 before login"); at != std::string::npos;
       at = log.find("Request 30 before login", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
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

// While the desk server offers its registration to an unknown user, that user's login is
// answered when a wrong password would be (the first failure of an address costs a second),
// not at once: how soon the answer comes tells no outsider which user ids exist. The
// registration's form follows the answer.
TEST_F(PressureTest, AnUnknownUserIsAnsweredWhenAWrongPasswordWouldBe) {
  auto server = Start("DESKREGISTER=1\r\n");
  ASSERT_TRUE(server->WaitListening()) << server->Errors();
  struct Row {
    const char* what;
    std::string user, password;
  };
  const Row rows[] = {{"a wrong password", kAdmin, "wrong"}, {"an unknown user id", "nobody", "whatever"}};
  int from = 2;
  for (const Row& r : rows) {
    Client c(port, Address(from++));
    ASSERT_TRUE(c.ok);
    const auto start = Clock::now();
    c.Send(kQVPLogin, LoginRequest(r.user, r.password));
    const auto answer = c.Await(kQVPLogin);
    const double waited = Since(start);
    std::printf("%s answered after %.2f s\n", r.what, waited);
    ASSERT_FALSE(answer.empty()) << r.what;
    EXPECT_EQ(QVPRec16(answer.data(), 0), 1003) << r.what;
    EXPECT_GE(waited, 0.9) << r.what;
    if (r.user == "nobody") {
      EXPECT_FALSE(c.Await(60).empty()) << "the registration's form opens";
    }
  }
  EXPECT_EQ(server->Stop(), 0);
}

}  // namespace
