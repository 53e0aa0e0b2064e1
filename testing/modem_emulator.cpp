// A modem pool line on a TCP port: AT commands, dial results, a login and a relay.
#include <atomic>
#include "testing/modem_emulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>

namespace vell::testing {

namespace {

// Repeats because send may take only part of the bytes. A negative descriptor sends nothing, so
// Run can report results with no caller on the line. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE that would end the test process; the rest is then dropped.
void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Gives a connected socket that the caller must close, or -1.
int ConnectLocal(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Setting -1 makes a second call harmless and takes the descriptor out of the poll in Run, which
// skips negative ones.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Binds to port 0, so the system picks a free port, and getsockname reads back which one. On
// failure it gives -1 and leaves *port unset; otherwise the caller owns the descriptor.
int OpenLoopbackListener(uint16_t* port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Shared by the test thread and the emulator thread. The mutex guards the settings, the records,
// requests, mode and connected. The descriptors, line and pluses belong to Run and are used
// without it, so Stop touches them only after the thread has ended.
struct ModemEmulator::State {
  mutable std::mutex mutex;
  // Settings.
  std::map<std::string, std::string> dialResults;
  bool okBeforeResult = false;
  bool echo = false;
  bool silent = false;
  // Stored in upper case and looked for anywhere in a command; empty turns it off.
  std::string errorOn;
  std::string answerResult = "CONNECT 9600";
  std::string resultPrefix;
  std::vector<LoginStep> login;
  uint16_t relayPort = 0;
  // Records.
  std::vector<std::string> commands;
  std::vector<std::string> loginAnswers;
  std::string data;
  int callers = 0;
  // Control from the test thread.
  std::deque<char> requests;  // 'r' ring, 'd' drop carrier, 'q' quit
  // A pipe that wakes Run out of poll: Run reads end 0, the test thread writes to end 1.
  int wake[2] = {-1, -1};
  // The line, used by the emulator thread only.
  int listener = -1;
  int caller = -1;
  std::atomic<bool> lineBusy{false};  // mirrors caller >= 0 for the test thread
  int relay = -1;
  enum class Mode { kCommand, kLogin, kData } mode = Mode::kCommand;
  bool connected = false;
  size_t loginStep = 0;
  std::string line;
  // Plus signs in a row in data mode, kept across reads, so an escape split over several packets
  // still counts.
  int pluses = 0;
};

ModemEmulator::ModemEmulator() : state_(std::make_unique<State>()) {}

ModemEmulator::~ModemEmulator() { Stop(); }

// The listener is opened before the thread starts, so port_ is set once this returns true. After a
// failure, Stop closes whatever was opened.
bool ModemEmulator::Start() {
  State& s = *state_;
  if (::pipe2(s.wake, O_CLOEXEC) != 0) return false;
  s.listener = OpenLoopbackListener(&port_, 4);
  if (s.listener < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ModemEmulator::Stop() {
  State& s = *state_;
  if (thread_.joinable()) {
    {
      std::lock_guard lock(s.mutex);
      // Queue first, then write the wake byte: the other way round, Run could wake, find no
      // request and go back to sleep, and join would wait forever.
      s.requests.push_back('q');
    }
    char c = 1;
    (void)::write(s.wake[1], &c, 1);
    thread_.join();
  }
  // Run uses these descriptors without a lock, so they are closed only after the join. A second
  // Stop finds them all at -1 and does nothing.
  CloseFd(&s.caller);
  s.lineBusy = false;
  CloseFd(&s.relay);
  CloseFd(&s.listener);
  CloseFd(&s.wake[0]);
  CloseFd(&s.wake[1]);
}

// The number must be in the form Run looks up: upper case, without spaces or the leading T or P.
// ATDT 12 34 looks for 1234.
void ModemEmulator::SetDialResult(const std::string& number, const std::string& result) {
  std::lock_guard lock(state_->mutex);
  state_->dialResults[number] = result;
}
void ModemEmulator::SetOkBeforeResult(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->okBeforeResult = on;
}
void ModemEmulator::SetEcho(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->echo = on;
}
void ModemEmulator::SetSilent(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->silent = on;
}
void ModemEmulator::SetErrorOn(const std::string& fragment) {
  std::lock_guard lock(state_->mutex);
  state_->errorOn = Upper(fragment);
}
void ModemEmulator::SetAnswerResult(const std::string& result) {
  std::lock_guard lock(state_->mutex);
  state_->answerResult = result;
}
void ModemEmulator::SetResultPrefix(const std::string& prefix) {
  std::lock_guard lock(state_->mutex);
  state_->resultPrefix = prefix;
}
// Set this before a call connects, because a login in progress indexes the list by the step it has
// reached.
void ModemEmulator::SetLogin(std::vector<LoginStep> steps) {
  std::lock_guard lock(state_->mutex);
  state_->login = std::move(steps);
}
// Read when a call enters data mode, so a change applies from the next connection. With 0, the
// caller's data is kept for DataReceived instead.
void ModemEmulator::SetRelayPort(uint16_t port) {
  std::lock_guard lock(state_->mutex);
  state_->relayPort = port;
}

// Only queues the request; RING is sent later by the emulator thread, and goes nowhere if no
// caller is connected.
void ModemEmulator::Ring() {
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back('r');
  }
  char c = 1;
  (void)::write(state_->wake[1], &c, 1);
}

// Ends the call by closing the caller's socket, with no NO CARRIER text before it.
void ModemEmulator::DropCarrier() {
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back('d');
  }
  char c = 1;
  (void)::write(state_->wake[1], &c, 1);
}

// Commands as they were sent, before upper-casing, including those left unanswered in silent mode.
std::vector<std::string> ModemEmulator::Commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->commands;
}
std::vector<std::string> ModemEmulator::LoginAnswers() const {
  std::lock_guard lock(state_->mutex);
  return state_->loginAnswers;
}
std::string ModemEmulator::DataReceived() const {
  std::lock_guard lock(state_->mutex);
  return state_->data;
}
// Already true while the login is running, not only once data flows.
bool ModemEmulator::Connected() const {
  std::lock_guard lock(state_->mutex);
  return state_->connected;
}
bool ModemEmulator::LineBusy() const { return state_->lineBusy; }

int ModemEmulator::CallersSeen() const {
  std::lock_guard lock(state_->mutex);
  return state_->callers;
}

void ModemEmulator::Run() {
  State& s = *state_;
  // Sends a result as a modem does, between line ends: OK goes out as CR LF OK CR LF after the
  // prefix. The lock is released before sending, since send can block.
  auto result = [&](const std::string& text) {
    std::string prefix;
    {
      std::lock_guard lock(s.mutex);
      prefix = s.resultPrefix;
    }
    SendAll(s.caller, prefix + "\r\n" + text + "\r\n");
  };
  // Ends the call but not the TCP connection, so after ATH the caller can dial again on the same
  // socket. Places that drop the line also close caller.
  auto hangUp = [&] {
    CloseFd(&s.relay);
    std::lock_guard lock(s.mutex);
    s.connected = false;
    s.mode = State::Mode::kCommand;
  };
  auto enterData = [&] {
    uint16_t relayPort;
    {
      std::lock_guard lock(s.mutex);
      relayPort = s.relayPort;
      s.connected = true;
      s.mode = State::Mode::kData;
    }
    // If the relay cannot be reached, relay stays -1 and the caller's bytes are recorded in data,
    // as if no port were set.
    if (relayPort) s.relay = ConnectLocal(relayPort);
  };
  auto connect = [&] {
    bool login;
    {
      std::lock_guard lock(s.mutex);
      login = !s.login.empty();
      s.loginStep = 0;
    }
    if (login) {
      std::string prompt;
      {
        std::lock_guard lock(s.mutex);
        s.mode = State::Mode::kLogin;
        s.connected = true;
        prompt = s.login[0].prompt;
      }
      SendAll(s.caller, prompt);
    } else {
      enterData();
    }
  };
  // Copies the settings under one lock, so a single command sees one consistent set even if the
  // test changes them meanwhile.
  auto command = [&](const std::string& text) {
    bool silent, echo, okFirst;
    std::string errorOn, answer, dial;
    {
      std::lock_guard lock(s.mutex);
      s.commands.push_back(text);
      silent = s.silent;
      echo = s.echo;
      okFirst = s.okBeforeResult;
      errorOn = s.errorOn;
      answer = s.answerResult;
    }
    if (silent) return;
    if (echo) SendAll(s.caller, text + "\r\n");
    std::string upper = Upper(text);
    // Text that does not start with AT is recorded and perhaps echoed, but gets no result.
    if (upper.rfind("AT", 0) != 0) return;
    if (!errorOn.empty() && upper.find(errorOn) != std::string::npos) {
      result("ERROR");
      return;
    }
    std::string rest = upper.substr(2);
    if (rest.rfind("D", 0) == 0) {
      std::string number;
      for (size_t i = 1; i < rest.size(); ++i) {
        // Drops spaces and a T or P right after the D: for ATDT12 34 rest is DT12 34 and number
        // becomes 1234.
        if ((i == 1 && (rest[i] == 'T' || rest[i] == 'P')) || rest[i] == ' ') continue;
        number += rest[i];
      }
      {
        std::lock_guard lock(s.mutex);
        auto it = s.dialResults.find(number);
        dial = it == s.dialResults.end() ? "NO ANSWER" : it->second;
      }
      // The order is what a caller sees: OK if asked for, then the dial result, and only then the
      // first login prompt or data.
      if (okFirst) result("OK");
      result(dial);
      // Any result that starts with CONNECT, such as CONNECT 9600, opens the call; others like
      // BUSY leave the line in command mode.
      if (dial.rfind("CONNECT", 0) == 0) connect();
      return;
    }
    if (rest.rfind("A", 0) == 0 && rest.size() == 1) {
      result(answer);
      if (answer.rfind("CONNECT", 0) == 0) connect();
      return;
    }
    if (rest.rfind("H", 0) == 0) hangUp();
    result("OK");
  };
  auto loginLine = [&](const std::string& text) {
    std::string next;
    bool ok, done;
    {
      std::lock_guard lock(s.mutex);
      s.loginAnswers.push_back(text);
      // The answer must match exactly, case included.
      ok = text == s.login[s.loginStep].expected;
      ++s.loginStep;
      // With two steps, the first right answer makes loginStep 1 and sends the second prompt; the
      // next makes it 2, which is the size, and data mode begins.
      done = s.loginStep >= s.login.size();
      if (ok && !done) next = s.login[s.loginStep].prompt;
    }
    if (!ok) {
      SendAll(s.caller, "Access denied\r\n");
      hangUp();
      CloseFd(&s.caller);
  s.lineBusy = false;
      return;
    }
    if (done)
      enterData();
    else
      SendAll(s.caller, next);
  };

  for (;;) {
    // Built anew each round, because the caller and relay descriptors change. poll ignores
    // negative ones and leaves their revents at 0.
    pollfd fds[4] = {{s.wake[0], POLLIN, 0}, {s.listener, POLLIN, 0}, {s.caller, POLLIN, 0}, {s.relay, POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) continue;
    if (fds[0].revents) {
      // The bytes themselves mean nothing; the queue says what to do. Several requests may be
      // served on one wake, and bytes left in the pipe only cause another round with an empty
      // queue.
      char buffer[16];
      (void)::read(s.wake[0], buffer, sizeof buffer);
      std::deque<char> requests;
      {
        std::lock_guard lock(s.mutex);
        requests.swap(s.requests);
      }
      for (char r : requests) {
        if (r == 'q') return;
        if (r == 'r') result("RING");
        if (r == 'd') {
          hangUp();
          CloseFd(&s.caller);
  s.lineBusy = false;
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // One caller at a time: a second one is accepted and closed at once rather than left
        // waiting in the backlog.
        if (s.caller >= 0) {
          ::close(fd);  // the line is busy with another caller
        } else {
          s.caller = fd;
          s.lineBusy = true;
          s.line.clear();
          s.pluses = 0;
          std::lock_guard lock(s.mutex);
          ++s.callers;
          s.mode = State::Mode::kCommand;
        }
      }
    }
    if (s.caller >= 0 && fds[2].revents) {
      char buffer[4096];
      ssize_t n = ::recv(s.caller, buffer, sizeof buffer, 0);
      // Zero means the caller closed its end, below zero an error. Either way the relay is closed
      // too, so the loop starts over with fresh descriptors.
      if (n <= 0) {
        hangUp();
        CloseFd(&s.caller);
  s.lineBusy = false;
        continue;
      }
      // Goes byte by byte, reading the mode each time, because one packet can hold the end of a
      // command and the data after it. The loop stops if a wrong login answer closed the caller.
      for (ssize_t i = 0; i < n && s.caller >= 0; ++i) {
        char c = buffer[i];
        State::Mode mode;
        {
          std::lock_guard lock(s.mutex);
          mode = s.mode;
        }
        if (mode == State::Mode::kData) {
          s.pluses = c == '+' ? s.pluses + 1 : 0;
          if (s.relay >= 0)
            SendAll(s.relay, std::string(1, c));
          else {
            std::lock_guard lock(s.mutex);
            s.data += c;
          }
          // Three plus signs in a row return to command mode, with no pause needed around them.
          // They have already gone to the relay or data by then, and the call stays connected.
          if (s.pluses == 3) {
            s.pluses = 0;
            {
              std::lock_guard lock(s.mutex);
              s.mode = State::Mode::kCommand;
            }
            s.line.clear();
            result("OK");
          }
          continue;
        }
        // Line feeds are dropped, so lines ending in CR and in CR LF are read alike.
        if (c == '\n') continue;
        if (c == '\r') {
          std::string text;
          text.swap(s.line);
          // An empty line counts as an answer during login but is ignored as a command.
          if (mode == State::Mode::kLogin)
            loginLine(text);
          else if (!text.empty())
            command(text);
          continue;
        }
        s.line += c;
        // In command mode the escape is answered as soon as its third plus arrives at the start of
        // a line, without waiting for a CR, and is not recorded as a command.
        if (mode == State::Mode::kCommand && s.line == "+++") {
          s.line.clear();
          bool silent;
          {
            std::lock_guard lock(s.mutex);
            silent = s.silent;
          }
          if (!silent) result("OK");
        }
      }
    }
    if (s.relay >= 0 && fds[3].revents) {
      char buffer[4096];
      ssize_t n = ::recv(s.relay, buffer, sizeof buffer, 0);
      // When the far end closes, the caller gets NO CARRIER but keeps its connection, back in
      // command mode.
      if (n <= 0) {
        hangUp();
        result("NO CARRIER");
        continue;
      }
      SendAll(s.caller, std::string(buffer, static_cast<size_t>(n)));
    }
  }
}

}  // namespace vell::testing
