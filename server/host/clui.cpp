#include "server/session/serverstate.h"
#include "server/host/clui.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/qvp_tcp.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/host/accounts.h"
#include "server/host/control.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/service/login.h"
#include "server/session/loginthrottle.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/profformat.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/format/srverrors.h"

namespace {

// ---- The TCP terminal ----

constexpr uint32_t kCLUIStack = 65280;
constexpr int kPasswordTries = 3;
constexpr size_t kMaxTerminals = 8;  // connections served at once; more are turned away
constexpr size_t kLineMax = 256;
constexpr uint32_t kForever = kCLUIWaitForever;
constexpr unsigned char kIAC = 255, kWILL = 251, kWONT = 252, kSB = 250, kSE = 240, kECHO = 1;

bool AdminPassword(const std::string& given) {
  if (given.empty() || given.size() > 12 || AdminName()[0] == 0) return false;
  CR record;
  if (FindDirectoryUser(AdminName(), &record) != 0) return false;
  UserProfile profile;
  if (UserProfileIO(record.volume(), record.dirId(), true, &profile, nullptr, kUserProfileSize) != 0) return false;
  unsigned char stored[kPasswordField] = {};
  profile.GetPStr(UserProfile::kPassword, kPasswordField, stored);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  unsigned char typed[kPasswordField] = {};
  typed[0] = static_cast<unsigned char>(given.size());
  std::memcpy(typed + 1, given.data(), given.size());
  const bool ok = LoginAuthenticate(kAuthPlain, stored, typed, nullptr, nullptr) == 1;
  std::memset(stored, 0, sizeof stored);
  std::memset(typed, 0, sizeof typed);
  return ok;
}
CLUIPasswordCheck gCheck = &AdminPassword;

// One terminal connection on a socket; telnet's option talk is taken out of what it reads.
class SocketTerminal : public CLUITerminal {
 public:
  SocketTerminal(SOCKET sock, uint32_t address) : sock_(sock), address_(address) {}
  ~SocketTerminal() override { Close(); }

  void Write(const char* bytes, size_t length) override {
    // A line feed alone goes out as CR LF, as a network terminal wants it.
    std::string out;
    out.reserve(length + 8);
    for (size_t i = 0; i < length; ++i) {
      if (bytes[i] == '\n' && lastOut_ != '\r') out += '\r';
      out += bytes[i];
      lastOut_ = bytes[i];
    }
    Send(out.data(), out.size());
  }

  int ReadKey(uint32_t ticks) override {
    const uint32_t start = KLTickCount();
    for (;;) {
      int key = Take();
      if (key >= 0 && foldLineEnds) {
        // CR, LF, CR LF and telnet's CR NUL each end one line, as a CR.
        const bool pair = afterCR && (key == '\n' || key == 0);
        afterCR = key == '\r';
        if (pair) continue;
        if (key == '\n') key = '\r';
      }
      if (key >= 0) return key;
      if (sock_ == INVALID_SOCKET || stop) return -1;
      if (ticks != kForever && KLTickCount() - start >= ticks) return -1;
      KLTaskSleep(1, 1);
    }
  }

  void Send(const char* bytes, size_t length) {
    WinSockBinding& ws = WinSock();
    while (length > 0 && sock_ != INVALID_SOCKET) {
      const int n = ws.send(sock_, bytes, static_cast<int>(length), 0);
      if (n > 0) {
        bytes += n;
        length -= static_cast<size_t>(n);
      } else if (ws.WSAGetLastError() == WSAEWOULDBLOCK && !stop) {
        KLTaskSleep(1, 1);
      } else {
        Close();
      }
    }
  }

  void Close() {
    if (sock_ != INVALID_SOCKET) (void)WinSock().closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }
  bool open() const { return sock_ != INVALID_SOCKET && !stop; }
  // Clears the bytes taken so far (a password stays nowhere in memory); what was typed ahead
  // stays to be read.
  void WipeInput() { std::memset(buffer_, 0, at_); }
  uint32_t address() const { return address_; }

  bool stop = false;       // the server stops: the connection's task ends
  bool foldLineEnds = false;  // keys for the line editor: every line end is one CR
  bool ended = false;      // its task has ended
  uint32_t taskId = 0;

 private:
  // A byte of data that has come, telnet commands dropped; -1 when none is there now.
  int Take() {
    for (;;) {
      if (at_ == have_ && !Fill()) return -1;
      const unsigned char c = buffer_[at_++];
      if (state_ == 0) {
        if (c != kIAC) return c;
        state_ = 1;
      } else if (state_ == 1) {
        if (c == kIAC) {  // a doubled IAC is the byte 255 itself
          state_ = 0;
          return c;
        }
        state_ = c == kSB ? 3 : (c >= kWILL) ? 2 : 0;
      } else if (state_ == 2) {
        state_ = 0;  // the option byte
      } else if (c == kSE) {
        state_ = 0;  // the end of a sub-negotiation
      }
    }
  }
  bool Fill() {
    if (sock_ == INVALID_SOCKET) return false;
    const int n = WinSock().recv(sock_, reinterpret_cast<char*>(buffer_), sizeof buffer_, 0);
    if (n == 0 || (n < 0 && WinSock().WSAGetLastError() != WSAEWOULDBLOCK)) Close();
    if (n <= 0) return false;
    at_ = 0;
    have_ = static_cast<size_t>(n);
    return true;
  }

  SOCKET sock_;
  uint32_t address_;
  unsigned char buffer_[512] = {};
  size_t at_ = 0;
  size_t have_ = 0;
  int state_ = 0;
  char lastOut_ = 0;
};

struct CLUIListener {
  SOCKET sock = INVALID_SOCKET;
  uint16_t port = 0;
  std::vector<std::unique_ptr<SocketTerminal>> connections;
};
CLUIListener& L() {
  static CLUIListener listener;
  return listener;
}

SocketTerminal* ConnectionOf(uint32_t taskId) {
  for (auto& c : L().connections)
    if (c->taskId == taskId) return c.get();
  return nullptr;
}

// Reads a line (up to carriage return or line feed); with echo the typed characters are
// written back. False when the link went away.
bool ReadLine(std::string* line, bool echo) {
  line->clear();
  for (;;) {
    const int key = CurrentCLUITerminal()->ReadKey(kForever);
    if (key < 0) return false;
    // A line ends with CR, LF or CR LF (telnet: CR NUL); what follows a CR is dropped only
    // when it is the LF or NUL of that pair.
    const bool afterCR = CurrentCLUITerminal()->afterCR;
    CurrentCLUITerminal()->afterCR = key == '\r';
    if (afterCR && (key == '\n' || key == 0)) continue;
    if (key == '\r' || key == '\n') return true;
    if (key == 8 || key == 127) {
      if (!line->empty()) line->pop_back();
      if (echo) CLUIBack(1), CLUIFlush();
    } else if (key >= 32 && key < 127 && line->size() < kLineMax) {
      line->push_back(static_cast<char>(key));
      if (echo) (void)CLUIEcho(key);
    }
  }
}

void SetRemoteEcho(bool serverEchoes) {
  const char talk[] = {static_cast<char>(kIAC), static_cast<char>(serverEchoes ? kWILL : kWONT), static_cast<char>(kECHO)};
  CLUIWrite(talk, sizeof talk);
}

// Asks for the administrator's password; false after three wrong ones or when the link went.
bool Authenticate(SocketTerminal* t) {
  for (int tries = 0; tries < kPasswordTries; ++tries) {
    SetRemoteEcho(true);  // the client stops echoing; the server echoes nothing
    CLUIPrintf("Password: ");
    std::string typed;
    typed.reserve(kLineMax + 1);  // no reallocation leaves a copy of it behind
    const bool got = ReadLine(&typed, false);
    t->WipeInput();
    SetRemoteEcho(false);
    CLUIPrintf("\r\n");
    if (!got) return false;
    // The terminal's attempts take their turns like logins: one at a time per address and
    // for the administrator, whatever connections they come on.
    ThrottledAttempt attempt;
    attempt.kind = AttemptKind::kTerminal;
    attempt.address = t->address();
    attempt.user = "Administrator";
    uint32_t turn = 0;
    while (!ServerLoginThrottle().Begin(&attempt, KLTickCount(), &turn)) {
      KLTaskSleep(turn - KLTickCount(), 1);
      if (!t->open()) {
        std::fill(typed.begin(), typed.end(), '\0');
        return false;
      }
    }
    const bool ok = gCheck(typed);
    std::fill(typed.begin(), typed.end(), '\0');
    if (ok) {
      ServerLoginThrottle().Succeeded(attempt, KLTickCount());
      LogMessage("CLUI: administrator logged in");
      return true;
    }
    const uint32_t answerAt = ServerLoginThrottle().Failed(attempt, KLTickCount());
    LogMessage("CLUI: wrong password");
    KLTaskSleep(answerAt - KLTickCount(), 1);
    if (!t->open()) return false;
    CLUIPrintf("Password incorrect.\r\n");
  }
  return false;
}

// Console text on its way to the terminal, its line ends made CR LF.
void ToTerminal(void*, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') CLUIWrite("\r", 1);
    CLUIWrite(text + i, 1);
  }
}

void Help() {
  // Longer than one formatted line may be: written as it is, in pieces.
  CLUIPuts(
      "Commands: a console command's number, then its text where it takes one; the administration\r\n"
      "commands (COMMANDS lists them with their arguments, help and a command's name explains it,\r\n"
      "as in help ADD; up and down recall earlier lines); help; quit.\r\n"
      "  1 or 10101 shut down, 10100 fast quit, 10 about\r\n"
      "  10102 collect trash now, 10103 text: message to all, 10104 [user] log off (all without one)\r\n"
      "  10105 replicate now, 10106 session list, 10107 telecom statistics\r\n"
      "  10109 reset the network listeners, 10201 sessions log their open objects\r\n"
      "  10202 open files, 10203 heap statistics, 10204/10219 all debug on/off\r\n"
      "  10205-10208 directory, file I/O, Internet Services, session memory debug\r\n"
      "  10209 server debug, 10210 trace connections, 10211-10216 link traces\r\n"
      "  10217 link errors only, 10218 link traces off, 10221 replication log\r\n"
      "  10222 trash debug, 10223 gateway trace, 10224 MTA queue, 10225 reminder queue\r\n"
      "  10226 reminder debug, 10230 extension trace, 10231 MTA trace, 10232 admin trace\r\n"
      "  10233 notification registrations, 10236 privilege groups, 10237 gateways and routes\r\n"
      "  10238/10240/10241 priority low/high/medium\r\n"
      "  10251/10252/10253 mirror pause/continue/resync, 10254 file-id debug\r\n"
      "  10380-10384 gateway log level 0-4, 10391/10392 reset/print statistics\r\n"
      "  10393/10394 mirror queues, in short/in full\r\n");
}

// Carries out one command line; false when the connection is to end.
bool RunLine(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return true;
  const std::string word = line.substr(start, line.find(' ', start) - start);
  if (word == "quit" || word == "exit") return false;
  if (word == "help" || word == "?") {
    Help();
    return true;
  }
  char* end = nullptr;
  const long command = std::strtol(word.c_str(), &end, 10);
  if (end == nullptr || *end != 0 || command <= 0 || command > 65535) {
    CLUIPrintf("Unknown command. Type help for the commands.\r\n");
    return true;
  }
  std::string text;
  const size_t rest = line.find_first_not_of(' ', start + word.size());
  if (rest != std::string::npos) text = line.substr(rest);
  // Commands that take a text get one (an empty one when none was typed) rather than a dialog.
  const bool takesText = command == kCmdMessageAll || command == kCmdForceLogoff || command == kCmdFont;
  // What the command writes to the console is shown at the terminal as well.
  KLConsoleTap previousTap = nullptr;
  void* previousContext = nullptr;
  KLGetConsoleTap(&previousTap, &previousContext);
  KLSetConsoleTap(&ToTerminal, nullptr);
  const int handled = ConsoleMenuCommand(static_cast<int>(command), 0, takesText ? text.c_str() : nullptr);
  KLSetConsoleTap(previousTap, previousContext);
  CLUIPrintf(handled ? "OK\r\n" : "Unknown command. Type help for the commands.\r\n");
  return ServerState().running;
}

// The interpreter's number words and HELP.
KLErr NumberCommand(CLIContext* context, char* line, std::string*) {
  if (!RunLine(line)) context->quit = 1;
  return 0;
}
KLErr HelpCommand(CLIContext*, char*, std::string*) {
  Help();
  return 0;
}

void CLUITask(KLTaskRec* task) {
  KLTaskSetName("CLUI");
  SocketTerminal* t = ConnectionOf(task->id);
  if (t == nullptr) return;
  SetCLUITerminal(t);
  CLUIPrintf("%s\r\n", ServerVersionText());
  if (Authenticate(t)) {
    CLUIPrintf("Type help for the commands.\r\n");
    // The line editor echoes what is typed and redraws recalled lines itself.
    SetRemoteEcho(true);
    t->foldLineEnds = true;
    BatchTerminalHooks hooks;
    hooks.numberCommand = &NumberCommand;
    hooks.help = &HelpCommand;
    (void)RunBatchTerminal(hooks);
  }
  SetCLUITerminal(nullptr);
  t->Close();
  t->ended = true;
}

}  // namespace

void SetCLUIPasswordCheck(CLUIPasswordCheck check) { gCheck = check != nullptr ? check : &AdminPassword; }

KLErr StartCLUIListener(uint16_t port, const std::string& address, std::string* why) {
  CLUIListener& l = L();
  LoadWinSock();
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) {
    ReleaseWinSock();
    *why = "no sockets";
    return kSrvErrNoSocket;
  }
  const unsigned long bindTo = ws.inet_addr(address.c_str());
  if (bindTo == INADDR_NONE && address != "255.255.255.255") {
    ReleaseWinSock();
    *why = "\"" + address + "\" is not an IPv4 address";
    return kSrvErrNotConfigured;
  }
  WSADATA data;
  (void)ws.WSAStartup(0x0101, &data);
  const SOCKET sock = ws.socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  if (sock != INVALID_SOCKET)
    (void)ws.setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = ws.htons(port);
  local.sin_addr.s_addr = static_cast<uint32_t>(bindTo);
  ULONG nonBlocking = 1;
  if (sock == INVALID_SOCKET || ws.bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
      ws.listen(sock, 8) == SOCKET_ERROR || ws.ioctlsocket(sock, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
    const int error = ws.WSAGetLastError();
    *why = error == WSAEADDRINUSE ? "the port is in use"
           : error == WSAEACCES   ? "permission denied (ports below 1024 need privileges)"
                                  : "error " + std::to_string(error);
    if (sock != INVALID_SOCKET) (void)ws.closesocket(sock);
    ReleaseWinSock();
    return kSrvErrNotConfigured;
  }
  l.sock = sock;
  sockaddr_in bound = {};
  int length = sizeof bound;
  if (ws.getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length) == 0) l.port = ws.ntohs(bound.sin_port);
  return 0;
}

uint16_t CLUIListenerPort() { return L().port; }

void CLUIPoll() {
  CLUIListener& l = L();
  auto& all = l.connections;
  all.erase(std::remove_if(all.begin(), all.end(), [](const auto& c) { return c->ended; }), all.end());
  if (l.sock == INVALID_SOCKET) return;
  WinSockBinding& ws = WinSock();
  for (int i = 0; i < 4; ++i) {
    sockaddr_in peer = {};
    int length = sizeof peer;
    const SOCKET sock = ws.accept(l.sock, reinterpret_cast<sockaddr*>(&peer), &length);
    if (sock == INVALID_SOCKET) return;
    if (all.size() >= kMaxTerminals) {
      static const char kBusy[] = "Too many terminal connections.\r\n";
      (void)ws.send(sock, kBusy, sizeof kBusy - 1, 0);
      (void)ws.closesocket(sock);
      continue;
    }
    ULONG nonBlocking = 1;
    (void)ws.ioctlsocket(sock, FIONBIO, &nonBlocking);
    auto terminal = std::make_unique<SocketTerminal>(sock, peer.sin_addr.s_addr);
    // The task's parameter stays 0: the kernel publishes it as the current session.
    const uint32_t id = KLTaskCreate(kCLUIStack, &CLUITask, 0);
    if (id == 0) {
      LogError("No task for a CLUI connection", 1002);
      continue;
    }
    terminal->taskId = id;
    all.push_back(std::move(terminal));
  }
}

void StopCLUIListener() {
  CLUIListener& l = L();
  for (auto& c : l.connections) {
    c->stop = true;
    c->Close();
  }
  if (l.sock != INVALID_SOCKET) {
    (void)WinSock().closesocket(l.sock);
    l.sock = INVALID_SOCKET;
    ReleaseWinSock();
  }
  l.port = 0;
}
