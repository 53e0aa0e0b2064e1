// deskserver's service of its clients: a TCP listener hands each connection to a free
// session record, whose task drives the link and runs the dispatcher.
#pragma once

#include "runtime/klerr.h"
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/host/listeners.h"

struct AgentPeer;
class LCB;
struct Session;

struct ServeOptions {
  uint16_t port = 0;          // TCP port; 0 takes a free one (tests)
  uint32_t sessions = 64;     // network sessions in the pool
  bool loopbackOnly = false;  // listen on 127.0.0.1 only (TCP and UDP)
  uint16_t udpPort = 0;       // UDP port for datagram clients; 0 opens none
  bool pipe = false;          // the local pipe for clients on this machine
  // The server's own TCP port that cannot be opened is logged and the local pipe alone is
  // served (still an error when the pipe cannot be opened either).
  bool pipeWithoutPort = false;
  std::string netInfoPath;    // the NetInfo file naming further TCP ports; empty: none
  std::string postOffice;     // the post office folder, whose "Ports" folder lists port sessions
  bool appleTalk = false;     // agent links on the emulated AppleTalk and IPX networks (each
  bool ipx = false;           // also as NetInfo's APPLETALK and IPX allow)
  std::string serverName;     // the name those links register; empty: "Velloridge"
  // Connections one address may hold before they have logged in; more are refused at once.
  // 0 takes the default: a quarter of the pool, at most kPreLoginPerAddress. When the pool is
  // full, a new connection ends the one that has waited longest without a login.
  uint32_t preLoginPerAddress = 0;
  // The TCP ports' listen queue; 0 takes the system's maximum (net.core.somaxconn), so a burst
  // of connections waits in the queue instead of having its SYNs dropped.
  uint32_t listenBacklog = 0;
};
inline constexpr uint32_t kPreLoginPerAddress = 16;
// The cap that `options` give (never below 1).
uint32_t PreLoginCap(const ServeOptions& options);

// Refused connections logged at most once a minute for each address and reason: the first
// refusal of a minute is logged in full, the rest are counted, and the count is logged in one
// line when the minute turns (or the listener stops).
class RefusalLog {
 public:
  // Whether this refusal of `address` (network order) for `reason` (a lasting text) is the
  // first of its minute and is to be logged; a later one is only counted.
  bool First(const char* reason, uint32_t address, uint32_t now);
  // Logs the counts of every minute that has turned by `now` (of all of them when `all`) and
  // forgets the spells that have had a quiet minute.
  void Flush(uint32_t now, bool all);

 private:
  struct Spell {
    const char* reason;
    uint32_t address;
    uint32_t since;    // ticks: its last logged line
    uint32_t counted;  // refusals since then
  };
  std::vector<Spell> spells_;
};

class ClientListener {
 public:
  ClientListener() = default;
  ~ClientListener();
  ClientListener(const ClientListener&) = delete;
  ClientListener& operator=(const ClientListener&) = delete;

  // Makes the session pool and listens: the TCP port, the further ports NetInfo names, the
  // local pipe and UDP when asked. 0; 1072 when the TCP or UDP port cannot be had (the
  // reason in *why); 1075 without sockets; NewSession's codes. Further ports and the pipe
  // that cannot be opened are logged and left out. With `pipeWithoutPort` the own port
  // refused while the pipe opens gives 0, port() 0 and the reason in *why.
  KLErr Start(const ServeOptions& options, std::string* why);
  uint16_t port() const { return port_; }
  // Whether the local pipe is served.
  bool servesPipe() const { return pipe_; }
  // Takes the waiting connections, each to a free session with its own task. Answers
  // whether any came.
  bool AcceptNew();
  // A new connection on any TCP port (now or reopened later) wakes task `taskId` at once.
  void WatchPorts(uint32_t taskId);
  // Reopens the TCP ports that have no listening socket (broken or never opened) and starts
  // every port's failure count afresh.
  void ReopenTcpListeners();
  // A session that took a connection from a TCP port has let it go.
  void ReleasePort(uint16_t port) { ports_.Release(port); }
  const TcpPortTable& ports() const { return ports_; }
  // Closes every link and the listener, and frees the sessions.
  void Stop();

 private:
  bool AcceptOne(size_t entry);
  // Gives an accepted TCP connection of port entry `entry` to `session` (a link that cannot
  // be made is logged and the socket closed).
  void Connect(Session* session, uintptr_t socket, uint32_t address, size_t entry);
  // The pool is full: a pooled connection without a login is told to end, its session to take
  // a waiting connection. One whose login the throttle holds (or whose failed login's answer
  // is held) goes first, the oldest of them; else the one quiet longest since its first
  // request (at least kEvictAfterTicks). False when there is none. Logged once per address
  // whose connection went.
  bool EndOldestWaiting();
  // Connections accepted while the pool was full, each waiting for the session an ended one
  // frees: handed over in order, closed after kParkedTicks.
  void HandParked();
  // Whether `address` may hold one more connection before login. When it may not, the first
  // refusal of a minute is logged ("QV/TCP: ..."), the rest counted.
  bool PreLoginRoom(uint32_t address, const char* transport);
  // A connection from `address` (0: this machine) found no free session: `line` is logged
  // as the refusal log allows, unless ReportSessions=0.
  void NoSession(const char* line, uint32_t address);
  bool AcceptPipe();
  bool TakeAgentDatagrams();
  void AnswerConnect(const uint8_t* request, const AgentPeer& peer, int32_t type);
  void HandOver(Session* session, LCB* link, uint32_t peerAddress);
  void StartSessionTask(Session* session);
  // Opens entry `i`'s listening socket: 0, or the WinSock error (the reason in *why).
  KLErr OpenPort(size_t i, std::string* why);
  TcpPortTable ports_;
  LCB* udpAgent_ = nullptr;  // answering UDP link on which datagram clients ask to connect
  LCB* appleTalkAgent_ = nullptr;
  LCB* ipxAgent_ = nullptr;
  uint16_t port_ = 0;
  bool loopbackOnly_ = false;
  int backlog_ = 0x7FFFFFFF;  // the TCP ports' listen queue
  uint32_t watcher_ = 0;      // the task a port's new connection wakes (0: none)
  bool reportSessions_ = true;
  bool pipe_ = false;
  bool started_ = false;
  uint32_t preLoginCap_ = kPreLoginPerAddress;
  RefusalLog refusals_;
  struct Parked {
    uintptr_t socket;
    uint32_t address;  // network order
    uint32_t at;       // ticks: accepted then
    size_t entry;      // its port entry
  };
  std::deque<Parked> parked_;
  std::unordered_set<uint32_t> ended_;  // addresses whose ended waiting connection was logged
};

// Serves on kernel tasks until *stop is set: SysMon takes connections for `listener` and
// closes released links, each session runs as a task "Sess n", SysUI writes the statistics
// log and, when `controlPass` is given, calls it on every pass (the service manager's
// requests); its answer true stops the server. At the stop the session tasks end and every
// task is gone when this returns.
void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop, bool (*controlPass)() = nullptr);
// Whether the serving loop is ending (or none runs): tasks of their own leave their loops.
bool ServeStopping();
// One pass over a session's connection (the link, the dispatcher, a gateway client's
// time-outs, the events and timers of a login): false when the connection has ended.
bool ServeSessionPass(Session* session);
// The session lets its link go (closed in order by SysMon) and is reset.
void ReleaseSessionLink(Session* session);
