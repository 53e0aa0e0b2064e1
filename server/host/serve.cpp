#include "server/host/serve.h"

#include "server/host/console.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/qvp_agent.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_ipx.h"
#include "protocol/qvp_pipe.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_udp.h"
#include "platform/activity.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "server/dbext/dbtrans.h"
#include "server/admin/controlrequests.h"
#include "server/admin/userrequests.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/requesttable.h"
#include "server/gateway/gatewayclient.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/homelink.h"
#include "server/gateway/servicenotice.h"
#include "server/host/serial.h"
#include "server/host/control.h"
#include "server/host/service.h"
#include "server/host/startsettings.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/service/chat.h"
#include "server/service/itemevents.h"
#include "server/service/gatewayreads.h"
#include "server/session/notify.h"
#include "server/session/serverstate.h"
#include "server/service/userchange.h"
#include "server/store/sessions/sessevent.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/sessions/subscribe.h"

namespace {

constexpr uint32_t kLingerTicks = 120;  // the peer's time to read the last replies and close
constexpr uint32_t kCloseTicks = 180;

// A session link's wait for a free transmit slot lets the other tasks run meanwhile.
KLErr LinkWaitYield(uintptr_t) {
  KLTaskYield();
  return KLErr(0);
}


// What the server's tasks share while ServeUntil runs.
struct ServeState {
  ClientListener* listener;
  volatile std::sig_atomic_t* stop;
  bool (*controlPass)();
  uint32_t sessionTasks = 0;
  bool stopping = false;
  uint32_t sysMon = 0;  // SysMon's task, woken when a link is let go of
};
ServeState* gServe = nullptr;

// Links their sessions let go of: kept running until the peer has closed (so the last reply
// is read before the connection is reset) or kLingerTicks have passed, then closed.
struct Closing {
  LCB* link;
  uint32_t since;
  bool closing;
  uint32_t nextLook = 0;  // tick of the next look; the looks thin out while nothing happens
  uint32_t step = 1;
};
// The longest gap between two looks at a closing link.
constexpr uint32_t kLongestLookTicks = 16;
std::vector<Closing>& ClosingLinks() {
  static std::vector<Closing> links;
  return links;
}

void ReleaseLink(Session* session) {
  if (session->link != nullptr && session->closeNow) {
    // A connection that never logged in is owed no last reply: closed at once, not lingering.
    (void)LinkClose(session->link);
  } else if (session->link != nullptr) {
    const uint32_t now = KLTickCount();
    ClosingLinks().push_back({session->link, now, false, now, 1});
    if (gServe != nullptr && gServe->sysMon != 0) KLTaskWake(gServe->sysMon, 0);
  }
  if (gServe != nullptr && session->listenPort != 0 && session->connType != kConnLocalPipe)
    gServe->listener->ReleasePort(session->listenPort);
  // A run served back to the caller ends with the caller's link (its item stays there).
  if (SessionRunsGatewayClient(session)) AbortGatewaySession(session, kGWCErrIncomplete);
  session->link = nullptr;
  // A gateway service's event target and the desk windows go with the link.
  NoteServiceLogout(session);
  ForgetDeskWindows(session);
  CloseObjectsOfSession(session);
  DrainSessionEvents(session);
  ResetSession(session);
}

// Events of the object service's own kinds, handed on by the session's event pump.
KLErr ServiceEvent(Session* s, const SessionEvent& event) {
  if (event.kind == kEventReapplyPrivileges) return RecheckUserAccount(s).code();
  if (HandleChatEvent(s, event)) return 0;  // chats log their own failures
  return HandleItemEvent(s, event);
}

bool TendClosingLinks() {
  auto& links = ClosingLinks();
  bool any = false;
  const uint32_t now = KLTickCount();
  for (size_t i = 0; i < links.size();) {
    Closing& c = links[i];
    // A link that has sent what it had waits for its peer's close: looked at once a tick at
    // first, then less and less often, so a thousand lingering links cost little.
    if (static_cast<int32_t>(now - c.nextLook) < 0) {
      ++i;
      continue;
    }
    c.step = std::min(c.step * 2, kLongestLookTicks);
    c.nextLook = now + c.step;
    uint32_t flags = 0;
    const bool open = LinkIdle(c.link).ok() && LinkGetStatus(c.link, &flags, nullptr).ok() &&
                      (flags & kLinkStatusOpen) && !(flags & kLinkStatusFailed);
    const uint32_t waited = KLTickCount() - c.since;
    if (open && !c.closing && waited >= kLingerTicks) {
      c.closing = LinkStartClose(c.link).ok();
      c.since = KLTickCount();
    }
    if (open && (waited < (c.closing ? kCloseTicks : kLingerTicks))) {
      ++i;
      continue;
    }
    (void)LinkClose(c.link);
    links.erase(links.begin() + static_cast<long>(i));
    any = true;
  }
  return any;
}

Session* FreeSession() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->pooled && s->link == nullptr && s->state == kSessIdle) return s;
  }
  return nullptr;
}


bool Serving(const Session* s) { return s->link != nullptr && !gServe->stopping && ServerState().running; }

// A session whose socket wakes it rests when it has nothing to do: kIdleRestTicks before the
// login, and once logged in until its next timer comes due (at least kIdleRestTicks). Input,
// a session event or the server's stop end the rest at once. The rest counts as as many passes
// as it has ticks, so the timers keep their pace and run at the wake. Any other session (its
// link has timers of its own that only its passes serve) rests one tick.
constexpr uint32_t kIdleRestTicks = 60;
constexpr uint32_t kLongestIdleRestTicks = 30000;  // within the kernel's longest sleep
void IdleRest(Session* s) {
  if (!KLTaskWatchesSocket(s->taskId)) {
    KLTaskSleep(1, 1);
    return;
  }
  uint32_t ticks = kIdleRestTicks;
  // Before the login the rest ends when the login wait does, so the drop is on time.
  if (const uint32_t left = TicksToLoginTimeout(*s); left != kNoLoginTimeout) ticks = std::clamp<uint32_t>(left, 1, ticks);
  if (SessionLoggedIn(*s)) {
    const uint64_t due = (static_cast<uint64_t>(SecondsToNextTimer(*s)) * 1000 + 15) / 16;
    ticks = static_cast<uint32_t>(std::clamp<uint64_t>(due, kIdleRestTicks, kLongestIdleRestTicks));
  }
  s->passCount += ticks - 1;
  KLTaskSleep(ticks, 1);
}

// The ticks until a held answer or request is due (a failed login's delay, a login waiting
// its turn); 0 when nothing is held or it is due. The session sleeps them out: its input
// waits in the link meanwhile.
uint32_t HeldTicks(const Session& s) {
  if (!s.replyHeld && !s.requestHeld) return 0;
  const int32_t left = static_cast<int32_t>(s.heldUntil - KLTickCount());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// One pass over a session's connection: the link's idle step, the dispatcher, then the event
// pump and the timers (or the time-outs before login), and the rest the timers ask for. False
// when the connection has ended (the link is still the session's).
bool ServePass(Session* s) {
  uint32_t flags = 0;
  // A frame out of sequence or damaged (1004) is the peer's fault, not the line's end: it is
  // logged as the dispatcher logs any other link error, and the session goes on.
  const KLErr idled = LinkIdle(s->link);
  if (idled.code() == kSrvErrNullPacket) LogError("", idled.code());
  if ((!idled.ok() && idled.code() != kSrvErrNullPacket) || !LinkGetStatus(s->link, &flags, nullptr).ok() ||
      (flags & kLinkStatusFailed)) {
    // A user's line that failed under the session (no logout came) is a failed session.
    if (SessionLoggedIn(*s)) CountSessionStat(s, kStatFailedSessions);
    return false;
  }
  if (!(flags & kLinkStatusOpen)) {
    KLTaskSleep(1, 1);
    return true;
  }
  RequestDispatcher(s);
  // A gateway client on the link: its time-outs and its end; an outgoing run's end is the
  // connection's.
  if (s->gatewayRunning != 0) {
    const bool outbound = s->gatewayOut != 0;
    if (!PollGatewaySession(s) && outbound) return false;
  }
  int32_t rest = kRestYield;
  if (!s->dropRequested) {
    if (SessionLoggedIn(*s)) {
      int32_t sent = 0;
      while (!s->dropRequested && ProcessSessionEvent(s, &sent) && sent == 0) {
      }
      if (!s->dropRequested && sent == 0) rest = SessionTimers(s, &sent);
      if (LinkErrorEndsSession(sent)) SessionDrop(s);
    } else if (s->state != kSessGateway) {
      rest = PreLoginIdle(s);
    }
  }
  // The frames the pass wrote go out together, before the session gives up its turn.
  FlushGatheredTcpSends();
  if (s->dropRequested || (s->killRequested && !SessionLoggedIn(*s))) return false;
  // Every pass gives the other tasks their turn, even at High priority.
  // A held login sleeps no further than its login wait.
  if (const uint32_t held = HeldTicks(*s); held != 0) KLTaskSleep(std::min(held, TicksToLoginTimeout(*s)), 0);
  else if (rest > 0) KLTaskSleep(static_cast<uint32_t>(rest), 1);
  else if (s->idle) IdleRest(s);
  else KLTaskYield();
  return true;
}

void NameTask(const Session* s) {
  char name[32];
  std::snprintf(name, sizeof name, "Sess %lu", static_cast<unsigned long>(s->number));
  KLTaskSetName(name);
}

// A pooled session's task "Sess n": serves the connection a listener handed it until the link
// is gone, the session is dropped, its task is told to end while nobody is logged in, or the
// server stops.
void SessionTask(KLTaskRec* task) {
  auto* s = static_cast<Session*>(reinterpret_cast<SessionRec*>(task->parameter));
  NameTask(s);
  ++gServe->sessionTasks;
  while (Serving(s) && ServePass(s)) {
  }
  // A user whose client went without logging out (or whom the server's stop cut off) is
  // logged out as a logout request would: objects closed, connect time kept, "Logout" line.
  if (SessionLoggedIn(*s)) (void)EndSession(s, false);
  if (s->link != nullptr && !gServe->stopping) {
    ReleaseLink(s);
  } else {
    // The server stops: what a gateway peer opened and did not confirm is handed back, and the
    // session's objects (the mailbox its login opened among them) are closed here, in its own
    // task, while the store is still there.
    RunSessionEnding(s);
    CloseObjectsOfSession(s);
  }
  s->taskId = 0;
  --gServe->sessionTasks;
}

constexpr uint32_t kRetryTicks = 240;       // a port whose link failed tries again after 4 seconds
constexpr uint32_t kLineResetTicks = 7200;  // the longest wait for the line to close
constexpr uint32_t kHangUpTicks = 600;      // the modem's hang-up after the close
constexpr int32_t kNoCarrier = 13;          // the line's failure when nobody called
constexpr uint32_t kReportFailures = 50;
constexpr int32_t kFirstServerError = 1000;  // below: a line's failure stage, not a server error
constexpr int32_t kCallFailureList = 1210;   // why a call failed, item stage + 1
constexpr int32_t kModemResetList = 1170;    // the modem reset notice's subject
constexpr uint32_t kModemResetIcon = 2035;   // a notice

bool PortRunning(const Session* s) { return !gServe->stopping && ServerState().running && !s->killRequested; }

// Opens a port session's own link and waits for a caller. True with the session connected
// (state Connected); false after a failed attempt or when told to stop waiting (the link is
// closed again, and a failure is logged once per run and waited out).
bool WaitForCall(Session* s, uint32_t* failures) {
  int32_t type = 0;
  std::string config, modem;
  int32_t e = BuildPortConfig(s, &type, &config, &modem);
  LCB* link = nullptr;
  if (e == 0)
    e = MakeLink(&link, type, config.c_str(), nullptr, modem.empty() ? nullptr : modem.c_str(), nullptr, nullptr,
                 &LinkWaitYield, 1)
            .code();
  if (e == 0) {
    LinkReadDebugKeys(link, config.c_str());  // the port file's trace keys
    s->link = link;
    s->connType = type;
    while (PortRunning(s)) {
      uint32_t flags = 0;
      LinkStatusRecord status{};
      const KLErr idle = LinkIdle(link);
      if (!idle.ok() || !LinkGetStatus(link, &flags, &status).ok() || (flags & kLinkStatusFailed)) {
        // A failed call says why in its stage (13: no carrier, nobody called).
        e = !idle.ok() ? idle.code() : (flags & kLinkStatusFailed) && status.progress > 0 ? status.progress : kSrvErrServerNotFound;
        if (e != kNoCarrier && e < kFirstServerError && *failures == 0) {
          unsigned char why[256] = {};
          if (KLGetIndString(why, kCallFailureList, e + 1) == 0) why[0] = 0;
          LogPrintf("Connection setup: %#s (%#s)", why, status.progressText);
        }
        break;
      }
      if (flags & kLinkStatusOpen) {
        if (*failures != 0) LogMessage("Session now available");
        *failures = 0;
        s->state = kSessConnected;
        s->connectedAt = KLTickCount();
        StampNewConnection(s);
        LogSessionPrintf("QVS/Port: Incoming call on session %lu...", static_cast<uint32_t>(s->number));
        return true;
      }
      if (s->stopWaiting) {
        s->stopWaiting = false;
        break;
      }
      (void)ProcessSessionEvent(s);
      KLTaskSleep(1, 1);
    }
    (void)LinkClose(link);
    s->link = nullptr;
  }
  if (e != 0 && e != kNoCarrier && PortRunning(s)) {
    if ((*failures)++ == 0) LogError("Init session", e);
    if (*failures == kReportFailures) {
      LogErrorPrintf(0, e, 0, "Unable to reset modem on session %d after %d attempts.", static_cast<int32_t>(s->number),
                     static_cast<int32_t>(kReportFailures));
      // The owner hears of it once, by a message in the mailbox.
      (void)SendServerMessage(kModemResetList, nullptr, nullptr, kModemResetIcon,
                              "Unable to reset modem on session %d after %d attempts.\r\rCheck that the modem is turned on "
                              "and working correctly.",
                              static_cast<int32_t>(s->number), static_cast<int32_t>(kReportFailures));
    }
    KLTaskSleep(kRetryTicks, 1);
  }
  return false;
}

// Hangs up a port session's line: its packet counters are logged, the link closes in order
// (at most kLineResetTicks, "Timeout waiting for line reset."), the modem is given time to
// hang up, and the link is closed.
void ResetLine(Session* s) {
  if (s->link == nullptr) return;
  uint32_t flags = 0;
  LinkStatusRecord status{};
  if (LinkGetStatus(s->link, &flags, &status).ok() && status.statisticsValid != 0)
    LogPrintf("%s", LinkCountersLine(status.statistics).c_str());
  (void)LinkStartClose(s->link);
  const uint32_t start = KLTickCount();
  while (!gServe->stopping && s->link->state != kLCBClosed) {
    if (!LinkIdle(s->link).ok()) break;
    const uint32_t waited = KLTickCount() - start;
    if (waited > kLineResetTicks + kHangUpTicks) {
      LogMessage("Timeout waiting for line reset.");
      break;
    }
    KLTaskSleep(1, 1);
  }
  (void)LinkClose(s->link);
  s->link = nullptr;
}

// A port session's task "Sess n": waits for a call on its own line, serves it, resets the
// line and waits again, until the server stops.
void PortSessionTask(KLTaskRec* task) {
  auto* s = static_cast<Session*>(reinterpret_cast<SessionRec*>(task->parameter));
  NameTask(s);
  ++gServe->sessionTasks;
  while (PortRunning(s)) {
    if (!WaitForCall(s, &s->initFailures)) continue;
    while (Serving(s) && ServePass(s)) {
    }
    if (SessionLoggedIn(*s)) (void)EndSession(s, false);
    if (gServe->stopping) break;
    ResetLine(s);
    CloseObjectsOfSession(s);
    DrainSessionEvents(s);
    ResetSession(s);
  }
  RunSessionEnding(s);       // a call the server's stop cut short
  CloseObjectsOfSession(s);
  s->taskId = 0;
  --gServe->sessionTasks;
}

// Whether a polite shutdown has seen every session end.
bool PoliteShutdownDone() { return ServerState().politeShutdown && CountSessions(nullptr, nullptr) == 0; }

// SysMon's rest while no link is closing: a new connection or a link let go of ends it at
// once; the console's messages and local pipe connections wait for it at most.
constexpr uint32_t kSysMonQuietTicks = 6;
constexpr uint32_t kTicksPerMinute = 3600;

// SysMon: takes new connections to sessions and closes the links sessions let go of; at the
// stop it waits for the session tasks to end.
void SysMonTask(KLTaskRec* task) {
  KLTaskSetName("SysMon");
  gServe->sysMon = task->id;
  gServe->listener->WatchPorts(task->id);  // a new connection ends SysMon's rest at once
  uint32_t minute = KLTickCount();
  while (!*gServe->stop && ServerState().running && !PoliteShutdownDone()) {
    if (KLTickCount() - minute >= kTicksPerMinute) {
      minute = KLTickCount();
      KLTaskPeriodic();  // the kernel's once-a-minute hook
    }
    const bool accepted = gServe->listener->AcceptNew();
    const bool closed = TendClosingLinks();
    if (accepted || closed) KLTaskYield();
    else KLTaskSleep(ClosingLinks().empty() ? kSysMonQuietTicks : 1, 1);  // closing links are paced by ticks
  }
  gServe->sysMon = 0;
  gServe->stopping = true;
  WakeAllSessions();
  while (gServe->sessionTasks != 0) KLTaskYield();
}

// SysUI: writes what the statistics log queued, takes the service manager's requests and polls
// the database extensions' persistent transactions.
void SysUITask(KLTaskRec*) {
  KLTaskSetName("SysUI");
  KLBatchConsoleLog(true);  // this task writes the log's waiting lines each pass
  while (!gServe->stopping) {
    FlushStatsLog();
    FlushGatewayLog();  // a file log's lines reach the disk, not only its memory
    KLConsoleCatchUp();  // the log's waiting lines reach the file within a pass
    ServerTimerSettings().priority = ServerControl().priorityMode;
    // An audit an administrator asked for (control request 53) is SysWork's next maintenance.
    if (ServerState().auditRequested) {
      ServerState().auditRequested = false;
      ServerControlRequests().maintenance = true;
    }
    if (gServe->controlPass != nullptr && gServe->controlPass()) *gServe->stop = 1;
    // The extensions' persistent transactions that have finished are closed.
    CloseExtensionTransactions(0);
    KLTaskSleep(6, 1);
  }
  FlushStatsLog();
  FlushGatewayLog();
  KLBatchConsoleLog(false);
}

}  // namespace

ClientListener::~ClientListener() { Stop(); }

namespace {

constexpr uintptr_t kNoSocket = ~static_cast<uintptr_t>(0);
// A connection quiet this long without a login may be ended for a new one when the pool is
// full: one that has just come has its moment to send its login.
constexpr uint32_t kEvictAfterTicks = 60;
// A connection accepted while the pool was full waits this long for a session at most.
constexpr uint32_t kParkedTicks = 5 * 60;
constexpr char kPipeServerName[] = "Velloridge";
ClientListener* gListener = nullptr;  // the one whose ports a control request reopens

void ReopenListeners() {
  if (gListener != nullptr) gListener->ReopenTcpListeners();
}

// The largest listen queue: the kernel cuts it to its own maximum (net.core.somaxconn).
constexpr int kSystemBacklog = 0x7FFFFFFF;

// A non-blocking socket bound to `port` (of 127.0.0.1 with `loopback`), listening with a queue
// of `backlog` when it is a stream socket: the socket, or INVALID_SOCKET with the WinSock
// error in *error.
SOCKET BoundSocket(int type, uint16_t port, bool loopback, int* error, int backlog = kSystemBacklog) {
  WinSockBinding& ws = WinSock();
  const SOCKET sock = ws.socket(AF_INET, type, 0);
  if (sock == INVALID_SOCKET) {
    *error = ws.WSAGetLastError();
    return INVALID_SOCKET;
  }
  if (type == SOCK_STREAM) {
    const int one = 1;
    (void)ws.setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  }
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ws.htons(port);
  address.sin_addr.s_addr = loopback ? ws.inet_addr("127.0.0.1") : INADDR_ANY;
  ULONG nonBlocking = 1;
  if (ws.bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
      (type == SOCK_STREAM && ws.listen(sock, backlog) == SOCKET_ERROR) ||
      ws.ioctlsocket(sock, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
    *error = ws.WSAGetLastError();
    (void)ws.closesocket(sock);
    return INVALID_SOCKET;
  }
  return sock;
}

// A datagram link of the server on `port` (0: a free one): the configuration names a socket
// bound here when only loopback is served, so the link never listens beyond it. 0 or
// MakeLink's error (1072 when the port cannot be bound).
KLErr MakeDatagramLink(LCB** out, uint16_t port, bool loopback, LinkWaitHook hook) {
  std::string text;
  if (loopback) {
    int error = 0;
    const SOCKET sock = BoundSocket(SOCK_DGRAM, port, true, &error);
    if (sock == INVALID_SOCKET) return KLErr(kSrvErrNotConfigured);
    text = "TCPSOCKET " + std::to_string(static_cast<unsigned long>(sock)) + " ORIG 0 MODEM 0";
    const KLErr e = MakeLink(out, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, hook, 1);
    if (!e.ok()) (void)WinSock().closesocket(sock);
    return e;
  }
  text = "TCPLOCPORT " + std::to_string(port) + " ORIG 0 MODEM 0";
  return MakeLink(out, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, hook, 1);
}

// A gateway's session ended with items its peer took still in its mailbox: an Audit item
// cleans the mailbox once delivery comes to it (Bulk, after the mail waiting).
void QueueGatewayAudit(const ObjectId& mailbox, const unsigned char* userName, uint32_t clientId, int32_t gatewayIndex) {
  if (gMTATrace) KLConsolePrintf("MTA: Adding gateway audit for %#s to MTA schedule.\n", userName);
  MTASubmission audit;
  audit.item = mailbox;
  audit.action = kMTAAudit;
  audit.priority = 3;
  audit.submitTime = KLTaskGetDateTime(nullptr);
  audit.name = userName;
  audit.ownerId = clientId;
  audit.senderId = clientId;
  audit.targetId = gatewayIndex >= 0 ? static_cast<uint32_t>(gatewayIndex) : 0;
  const int32_t e = SubmitToQueue(audit);
  if (e != 0) LogErrorF("MTA: Gateway audit not queued (%#s)", userName, e);
}

const char* ListenFailure(int error) {
  return error == WSAEADDRINUSE ? "the port is in use"
         : error == WSAEACCES   ? "permission denied (ports below 1024 need privileges)"
                                : nullptr;
}

}  // namespace

KLErr ClientListener::OpenPort(size_t i, std::string* why) {
  TcpPortEntry& entry = ports_.entries()[i];
  int error = 0;
  const SOCKET sock = BoundSocket(SOCK_STREAM, entry.port, loopbackOnly_, &error, backlog_);
  if (sock == INVALID_SOCKET) {
    const char* reason = ListenFailure(error);
    *why = reason != nullptr ? reason : "error " + std::to_string(error);
    return error != 0 ? error : kSrvErrNotConfigured;
  }
  entry.socket = sock;
  if (watcher_ != 0) KLTaskWatchSocket(watcher_, static_cast<uintptr_t>(sock));
  sockaddr_in bound = {};
  int length = sizeof bound;
  if (WinSock().getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    entry.bound = WinSock().ntohs(bound.sin_port);
  return 0;
}

uint32_t PreLoginCap(const ServeOptions& options) {
  if (options.preLoginPerAddress != 0) return options.preLoginPerAddress;
  const uint32_t quarter = options.sessions / 4;
  return quarter < 1 ? 1 : quarter < kPreLoginPerAddress ? quarter : kPreLoginPerAddress;
}

namespace {

constexpr uint32_t kRefusalMinute = 60 * 60;  // ticks
constexpr size_t kRefusalSpells = 4096;
constexpr const char* kTooManyWaiting = "too many connections that have not logged in";
constexpr const char* kNoSessionTcp = "QV/TCP: No network sessions available.";
constexpr const char* kNoSessionUdp = "QV/UDP: No network sessions available.";
constexpr const char* kNoSessionLocal = "QV/Local: No network sessions available.";

std::string DottedAddress(uint32_t address) {
  if (address == 0) return "this machine";
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

bool RefusalLog::First(const char* reason, uint32_t address, uint32_t now) {
  Flush(now, false);
  for (Spell& s : spells_)
    if (s.reason == reason && s.address == address) {
      ++s.counted;
      return false;
    }
  // A flood from very many addresses: their counts are logged and the spells begin again.
  if (spells_.size() >= kRefusalSpells) Flush(now, true);
  spells_.push_back({reason, address, now, 0});
  return true;
}

void RefusalLog::Flush(uint32_t now, bool all) {
  for (size_t i = 0; i < spells_.size();) {
    Spell& s = spells_[i];
    if (!all && now - s.since < kRefusalMinute) {
      ++i;
      continue;
    }
    if (s.counted != 0)
      LogErrorPrintf(0, 1018, 0, "%lu more connections from %s were refused in the last minute (%s)",
                     static_cast<uint32_t>(s.counted), DottedAddress(s.address).c_str(), s.reason);
    // A minute with refusals goes on counting; a quiet one ends the spell.
    if (s.counted != 0 && !all) {
      s.since = now;
      s.counted = 0;
      ++i;
    } else {
      spells_.erase(spells_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void ClientListener::NoSession(const char* line, uint32_t address) {
  if (reportSessions_ && refusals_.First(line, address, KLTickCount()))
    LogErrorPrintf(0, 1018, 0, "%s (from %s)", line, DottedAddress(address).c_str());
}

bool ClientListener::PreLoginRoom(uint32_t address, const char* transport) {
  uint32_t held = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const auto* s = static_cast<const Session*>(SessionTable.records[i]);
    if (s->pooled && s->link != nullptr && !SessionLoggedIn(*s) && s->peerAddress == address) ++held;
  }
  for (const Parked& p : parked_)
    if (p.address == address) ++held;
  if (held < preLoginCap_) return true;
  if (refusals_.First(kTooManyWaiting, address, KLTickCount()))
    LogErrorPrintf(0, 1018, 0, "%s: %s holds %lu connections that have not logged in; further ones are refused.",
                   transport, DottedAddress(address).c_str(), static_cast<uint32_t>(held));
  return false;
}

KLErr ClientListener::Start(const ServeOptions& options, std::string* why) {
  LoadWinSock();
  started_ = true;
  // The request table, with the administration's handlers; a request handled twice stops
  // the start here. The server's identity and login wait, set before the start, stay.
  ResetRequestTable();
  ProvideControlRequests();
  ProvideUserRequests();
  if (const KLErr e = InstallRequestTable(true, why); !e.ok()) return e.code();
  SetSessionEventHook(&ServiceEvent);
  SetSessionEndingHook(&ReturnGatewayOpenedItems);
  SetGatewayAuditHook(&QueueGatewayAudit);
  // Event subscriptions: two buckets a session.
  if (const int32_t e = ESInit(2 * (options.sessions == 0 ? 1 : options.sessions)); e != 0) {
    *why = "no room for the event subscriptions";
    return e;
  }
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) {
    *why = "no sockets";
    return kSrvErrNoSocket;
  }
  WSADATA data;
  (void)ws.WSAStartup(0x0101, &data);
  for (uint32_t i = 0; i < options.sessions; ++i) {
    Session* s = nullptr;
    const int32_t e = NewSession(i + 1, &s);
    if (e != 0) {
      *why = "the session table is full";
      return e;
    }
  }
  // The table of the notifiers' registrations, as many entries as the system profile says (0
  // gives 50); without it no network service starts.
  const int16_t notifyUsers = ServerSysProfile().I16(SysProfile::kNotifyUsers);
  if (InitNotifyTable(notifyUsers > 0 ? static_cast<uint32_t>(notifyUsers) : 50) != 0) {
    *why = "no memory for the notification table";
    return kSrvErrNoMemory;
  }
  // Every pooled session may take a pipe: the pipe table holds a slot for each.
  char netBufs[64];
  std::snprintf(netBufs, sizeof netBufs, "NETBUFS %u NETQ %u ENET %d", options.sessions * 6 + 4, options.sessions,
                options.ipx ? 1 : 0);
  LinkReadNetBufs(netBufs);
  loopbackOnly_ = options.loopbackOnly;
  backlog_ = options.listenBacklog != 0 && options.listenBacklog < static_cast<uint32_t>(kSystemBacklog)
                 ? static_cast<int>(options.listenBacklog)
                 : kSystemBacklog;
  preLoginCap_ = PreLoginCap(options);
  // [ZUDarid] ReportSessions=0 keeps connections refused for want of a session out of the log.
  reportSessions_ = KLGetProfileInt("ZUDarid", "ReportSessions", 1) != 0;
  // The timers' settings from the system profile: the warning before a log-off, the time a
  // waiting port connection may stay silent, the options that lengthen the login wait.
  const SysProfile& profile = ServerSysProfile();
  SessionTimerSettings& timers = ServerTimerSettings();
  if (profile.I16(SysProfile::kTimeLimitSlack) > 0) timers.logoffWarning = profile.I16(SysProfile::kTimeLimitSlack);
  if (profile.I16(SysProfile::kNoResponseTimeout) > 0) timers.noResponseTimeout = profile.I16(SysProfile::kNoResponseTimeout);
  timers.systemOptions = profile.U16(SysProfile::kOptions);
  NetInfoSettings info;
  if (!options.netInfoPath.empty()) {
    const int32_t e = ReadNetInfo(options.netInfoPath, &info);
    if (e != 0) LogError("NetInfo", e);
  }
  // The server's own port takes NetInfo's TCPGUIPORT place; 0 takes a free one.
  ports_ = TcpPortTable();
  ports_.RegisterAll(info, options.port);
  KLConsolePrintf("%s", ports_.consoleLine().c_str());
  const size_t own = ports_.ownIndex();
  const bool ownRefused = OpenPort(own, why) != 0;
  if (ownRefused && !(options.pipe && options.pipeWithoutPort)) return kSrvErrNotConfigured;
  if (ownRefused) {
    LogErrorPrintf(0, 1072, 0, "QV/TCP: Could not open TCP port %d [id=%d]", ports_.entries()[own].port, 1072);
  } else {
    port_ = ports_.entries()[own].bound;
  }
  for (size_t i = 0; i < ports_.entries().size(); ++i) {
    std::string reason;
    if (i != own && OpenPort(i, &reason) != 0)
      LogErrorPrintf(0, 1072, 0, "QV/TCP: Could not open TCP port %d [id=%d]", ports_.entries()[i].port, 1072);
  }
  gListener = this;
  SetReopenListenersHook(&ReopenListeners);
  if (!options.postOffice.empty()) {
    const uint32_t ports = CreatePortSessions(options.postOffice, false);
    if (ports != 0) KLConsolePrintf("QVS: %u port session file(s)\n", ports);
  }
  if (options.pipe) {
    const KLErr e = PipeServerStart(kPipeServerName);
    if (!e.ok()) LogErrorPrintf(0, e.code(), 0, "QV/Pipe: Error %lu opening.", static_cast<uint32_t>(e.code()));
    pipe_ = e.ok();
  }
  // Neither the own port nor the pipe: nobody could reach the server.
  if (ownRefused && !pipe_) {
    *why += "; the local pipe cannot be opened either";
    return kSrvErrNotConfigured;
  }
  // The agent links of the emulated AppleTalk and IPX networks, where the settings ask for
  // them; one that cannot be made is logged and left out.
  std::string name = options.serverName.empty() ? std::string("Velloridge") : options.serverName;
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  const std::string agentText = "SERVER \"" + name + "\" AGENT 1";
  if (options.appleTalk && info.appletalk != 0) {
    KLConsolePrintf("QVP: AppleTalk Protocol Module v1.2\n");
    const KLErr e = MakeLink(&appleTalkAgent_, kConnAppleTalk, agentText.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    if (!e.ok()) {
      LogError("AppleTalk", e.code());
      appleTalkAgent_ = nullptr;
    }
  }
  if (options.ipx && info.ipx != 0) {
    KLConsolePrintf("QVP: IPX Protocol Module v1.3\n");
    const KLErr e = MakeLink(&ipxAgent_, kConnIPX, agentText.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    if (!e.ok()) {
      LogError("IPX not loaded", e.code());
      ipxAgent_ = nullptr;
    }
  }
  if (options.udpPort != 0) {
    const KLErr e = MakeDatagramLink(&udpAgent_, options.udpPort, loopbackOnly_, nullptr);
    if (!e.ok()) {
      udpAgent_ = nullptr;
      *why = "UDP port " + std::to_string(options.udpPort) + ": error " + std::to_string(e.code());
      return kSrvErrNotConfigured;
    }
    // Every datagram client is answered from this port, and its session goes on there.
    static_cast<CSessUDP*>(udpAgent_->dataLink.get())->ShareSocket();
  }
  SetAgentLinks(udpAgent_, appleTalkAgent_, ipxAgent_);
  return 0;
}

void ClientListener::ReopenTcpListeners() {
  for (size_t i = 0; i < ports_.entries().size(); ++i) {
    TcpPortEntry& entry = ports_.entries()[i];
    entry.failures = 0;
    std::string why;
    if (entry.socket == kNoSocket && OpenPort(i, &why) != 0)
      LogErrorPrintf(0, 1072, 0, "QV/TCP: Could not open TCP port %d [id=%d]", entry.port, 1072);
  }
}

// A connect request (51) that came on an agent link from `peer`: the client gets a session of
// its own, answered from the agent link with the requester's id in the answer's header; a
// UDP session goes on through the agent's port, whose socket it shares. With no session free
// the answer refuses with 1018; while the service manager has paused the server nothing is
// answered.
void ClientListener::AnswerConnect(const uint8_t* request, const AgentPeer& peer, int32_t type) {
  if (ServicePaused()) return;
  LCB* agentLink = type == kConnUDP ? udpAgent_ : type == kConnIPX ? ipxAgent_ : appleTalkAgent_;
  // A datagram client over its address's cap is answered as if no session were free.
  uint32_t from = 0;
  if (type == kConnUDP) std::memcpy(&from, peer.address + 4, 4);
  const bool room = from == 0 || PreLoginRoom(from, "QV/UDP");
  Session* session = room ? FreeSession() : nullptr;
  AgentPeer answerTo = peer;
  std::memcpy(&answerTo.connection, request + kQVPParamRequestId, 2);
  if (session == nullptr) {
    if (room) NoSession(kNoSessionUdp, from);
    uint8_t reply[kQVPRecordSize] = {};
    QVPPutHost16(reply, kQVPParamResult, 1018);
    (void)SendAgentDatagram(answerTo, kQVPParamCode, reply, kQVPParamReplySize);
    return;
  }
  NetAddressRecord address = {};
  address.kind = peer.kind;
  address.length = peer.addressLength;
  std::memcpy(address.address, peer.address, sizeof address.address);
  uint32_t peerAddress = 0;
  LCB* link = nullptr;
  KLErr e = KLErr(0);
  if (type == kConnUDP) {
    std::memcpy(&peerAddress, peer.address + 4, 4);
    const std::string text =
        "TCPSOCKET " + std::to_string(static_cast<unsigned long>(static_cast<CSessUDP*>(agentLink->dataLink.get())->socket()));
    e = MakeLink(&link, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, &LinkWaitYield, 1);
  } else {
    e = MakeLink(&link, type, "", nullptr, nullptr, nullptr, nullptr, &LinkWaitYield, 1);
  }
  const uint16_t number = static_cast<uint16_t>(session->number);
  if (e.ok()) {
    uint8_t named[kQVPParamNamedSize] = {};
    const uint8_t* namedIn = nullptr;
    if (type == kConnAppleTalk) {
      // The reply names the session's own socket: only the agent's address may answer.
      AtPeer own;
      if (static_cast<CSessAppleTalk*>(link->dataLink.get())->LocalAddress(&own)) {
        QVPPutHost16(named, 0, own.network);
        named[2] = own.node;
        named[3] = own.socket;
      }
      namedIn = named;
    }
    e = AnswerParamRequestVia(link, type == kConnIPX ? link : agentLink, request, address, number, 0, namedIn);
  }
  if (!e.ok()) {
    LogErrorF("Could not open %s session:", type == kConnUDP ? "UDP" : type == kConnIPX ? "IPX" : "AppleTalk", e.code());
    if (link != nullptr) (void)LinkClose(link);
    return;
  }
  HandOver(session, link, peerAddress);
  session->connType = type;
  // The agent's connect request agreed the link's parameters: the login keeps them.
  session->linkParamsSet = true;
}

// The datagrams the agent links hold: connect requests and notifier registrations; anything
// else is dropped. False when nothing waited.
bool ClientListener::TakeAgentDatagrams() {
  bool any = false;
  for (int n = 0; n < 16; ++n) {
    uint8_t data[kQVPRecordSize];
    int32_t code = 0, length = 0;
    AgentPeer peer;
    if (ReceiveAgentDatagram(data, &code, &length, &peer) != 0 || code == 0) break;
    any = true;
    const int32_t type = peer.kind == kAgentKindUDP ? kConnUDP : peer.kind == kAgentKindAppleTalk ? kConnAppleTalk : kConnIPX;
    if (code == kQVPParamCode) AnswerConnect(data, peer, type);
    else if (code == kAgentRegister) (void)HandleNotifierRegistration(peer, data, length);
  }
  return any;
}

bool ClientListener::AcceptOne(size_t i) {
  TcpPortEntry& entry = ports_.entries()[i];
  if (entry.socket == kNoSocket) return false;
  // A port found empty is asked again only once a connection was reported on it.
  const vell::platform::InputLook look = vell::platform::LookForInput(static_cast<int>(entry.socket));
  if (!look.ask) return false;
  WinSockBinding& ws = WinSock();
  sockaddr_in peer = {};
  int length = sizeof peer;
  const SOCKET sock = ws.accept(static_cast<SOCKET>(entry.socket), reinterpret_cast<sockaddr*>(&peer), &length);
  if (sock == INVALID_SOCKET) {
    const int error = ws.WSAGetLastError();
    if (error == WSAEWOULDBLOCK) vell::platform::NoteInputDrained(static_cast<int>(entry.socket), look);
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return false;
    if (!ports_.Failure(i, error)) {
      (void)ws.closesocket(static_cast<SOCKET>(entry.socket));
      entry.socket = kNoSocket;
    }
    return false;
  }
  if (ServicePaused()) {  // paused by the service manager: no new logins
    (void)ws.closesocket(sock);
    return true;
  }
  // One address cannot hold the pool with connections that never log in.
  if (!PreLoginRoom(peer.sin_addr.s_addr, "QV/TCP")) {
    (void)ws.closesocket(sock);
    return true;
  }
  Session* session = FreeSession();
  if (session == nullptr) {
    // Connections that never log in cannot hold the pool: the one that has waited longest
    // gives way, and this one takes its session as soon as it is free.
    if (parked_.size() < SessionTable.count && EndOldestWaiting()) {
      parked_.push_back({static_cast<uintptr_t>(sock), peer.sin_addr.s_addr, KLTickCount(), i});
      return true;
    }
    NoSession(kNoSessionTcp, peer.sin_addr.s_addr);
    (void)ws.closesocket(sock);
    return true;
  }
  Connect(session, static_cast<uintptr_t>(sock), peer.sin_addr.s_addr, i);
  return true;
}

void ClientListener::Connect(Session* session, uintptr_t socket, uint32_t address, size_t i) {
  TcpPortEntry& entry = ports_.entries()[i];
  WinSockBinding& ws = WinSock();
  const SOCKET sock = static_cast<SOCKET>(socket);
  // A serially framed port knows the lines a caller may type instead of speaking the
  // protocol (a plain-text caller's returns among them).
  std::string text = "TCPSOCKET " + std::to_string(static_cast<unsigned long>(sock)) + " ORIG 0 MODEM 0";
  if (entry.framing) text += AnswerPatterns(false);
  LCB* link = nullptr;
  const int32_t type = entry.framing ? kConnTCPSerial : kConnTCPStream;
  const KLErr e = MakeLink(&link, type, text.c_str(), nullptr, nullptr, nullptr, nullptr, &LinkWaitYield, 1);
  if (!e.ok()) {
    LogError("Init session", e.code());
    (void)ws.closesocket(sock);
    return;
  }
  HandOver(session, link, address);
  KLTaskWatchSocket(session->taskId, static_cast<uintptr_t>(sock));  // its input wakes the session
  if (entry.clui) session->state = kSessConnCLUI;
  session->connType = type;
  session->listenPort = entry.port != 0 ? entry.port : entry.bound;
  ports_.Accepted(i);
}

bool ClientListener::EndOldestWaiting() {
  const uint32_t now = KLTickCount();
  Session* oldest = nullptr;
  bool oldestHeld = false;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    // Not logged in (Connected while the answer to a failed login waits), no gateway run, and
    // not told to end already.
    const bool waiting = s->state == kSessConnHold || s->state == kSessConnected;
    if (!s->pooled || s->link == nullptr || s->taskId == 0 || !waiting || s->gatewayRunning != 0 || s->gatewayOut != 0 ||
        s->killRequested || s->dropRequested)
      continue;
    // A login the throttle holds back, or the held answer to a failed one, is no login and has
    // had its say: it gives way first, however young. Any other connection is given its
    // moment to send a login.
    const bool held = s->requestHeld || s->replyHeld;
    if (!held && now - s->activityTick < kEvictAfterTicks) continue;
    if (oldest != nullptr && (held != oldestHeld ? !held : now - s->activityTick <= now - oldest->activityTick)) continue;
    oldest = s;
    oldestHeld = held;
  }
  if (oldest == nullptr) return false;
  oldest->killRequested = true;
  oldest->closeNow = true;
  KLTaskWake(oldest->taskId, kSessionWakeBit);
  if (ended_.size() >= 4096) ended_.clear();
  if (ended_.insert(oldest->peerAddress).second) {
    const auto* b = reinterpret_cast<const uint8_t*>(&oldest->peerAddress);
    LogErrorPrintf(0, 1018, 0,
                   "QV/TCP: All network sessions are in use; the connection from %u.%u.%u.%u that waited longest "
                   "without logging in was closed for a new one.",
                   b[0], b[1], b[2], b[3]);
  }
  return true;
}

void ClientListener::HandParked() {
  while (!parked_.empty()) {
    const Parked p = parked_.front();
    if (KLTickCount() - p.at > kParkedTicks) {
      parked_.pop_front();
      NoSession(kNoSessionTcp, p.address);
      (void)WinSock().closesocket(static_cast<SOCKET>(p.socket));
      continue;
    }
    Session* session = FreeSession();
    if (session == nullptr) return;
    parked_.pop_front();
    Connect(session, p.socket, p.address, p.entry);
  }
}

// A client on this machine asked for a pipe (the window's allocation request is answered
// while the pending messages are pumped): the pipe goes to a free session, or is aborted
// with the error.
bool ClientListener::AcceptPipe() {
  KLConsoleCatchUp();
  MSG msg;
  // While the console runs, its pump on SysUI dispatches the rest: a console menu or dialog
  // taken here would wait on SysMon, and no connection would be taken while it is open. The
  // allocation request is a sent message, answered by any look at the queue.
  const UINT first = ServerConsoleOpen() ? kPipeAllocateMessage : 0;
  const UINT last = ServerConsoleOpen() ? kPipeAllocateMessage : 0;
  for (int n = 0; n < 64 && PeekMessageA(&msg, nullptr, first, last, PM_REMOVE); ++n) {
    (void)TranslateMessage(&msg);
    (void)DispatchMessageA(&msg);
  }
  const uint32_t id = PipeTakeCreated();
  if (id == 0) return false;
  Session* session = FreeSession();
  int32_t error = kSrvErrResourceLimit;
  if (session == nullptr) {
    NoSession(kNoSessionLocal, 0);
  } else {
    char text[128];
    std::snprintf(text, sizeof text, "CONNTYPE %d PIPEID %lu ORIG 0 MODEM 0 SERVER \"%s\"", kConnLocalPipe,
                  static_cast<unsigned long>(id), kPipeServerName);
    LCB* link = nullptr;
    const KLErr e = MakeLink(&link, kConnLocalPipe, text, nullptr, nullptr, nullptr, nullptr, &LinkWaitYield, 1);
    if (e.ok()) {
      HandOver(session, link, 0);
      session->connType = kConnLocalPipe;
      session->listenPort = static_cast<uint16_t>(id & 0xFFFF);
      return true;
    }
    error = e.code();
    LogErrorPrintf(0, error, 0, "QV/TCP: Could not open pipe port to \"%s\", error %d.", kPipeServerName, error);
  }
  PipeAbort(id, static_cast<uint32_t>(error));
  LogErrorPrintf(0, error, 0, "QV/Local: Connection dropped - error %u", static_cast<unsigned>(error));
  return true;
}

// The session takes the link and its task serves it from here on.
void ClientListener::HandOver(Session* session, LCB* link, uint32_t peerAddress) {
  ResetSession(session);
  session->link = link;
  session->peerAddress = peerAddress;
  session->state = kSessConnHold;
  session->connectedAt = KLTickCount();
  StampNewConnection(session);
  StartSessionTask(session);
}

void ClientListener::WatchPorts(uint32_t taskId) {
  watcher_ = taskId;
  for (const TcpPortEntry& entry : ports_.entries())
    if (entry.socket != kNoSocket) KLTaskWatchSocket(taskId, static_cast<uintptr_t>(entry.socket));
}

// Every connection a port has queued is handed over in one pass (the port's activity is
// reported once per burst), up to a bound that lets the other tasks run under a flood.
constexpr int kAcceptsPerPass = 1024;

bool ClientListener::AcceptNew() {
  refusals_.Flush(KLTickCount(), false);
  HandParked();
  bool any = !parked_.empty();
  if (pipe_ && AcceptPipe()) any = true;
  for (size_t i = 0; i < ports_.entries().size(); ++i)
    for (int n = 0; n < kAcceptsPerPass && AcceptOne(i); ++n) any = true;
  if (TakeAgentDatagrams()) any = true;
  return any;
}

void ClientListener::StartSessionTask(Session* session) {
  const uint32_t id = KLTaskCreate(ServerStacks().session, &SessionTask, reinterpret_cast<uintptr_t>(static_cast<SessionRec*>(session)));
  if (id == 0) {
    LogError("No task for a new session", kSrvErrResourceLimit);
    ReleaseLink(session);
    return;
  }
  session->taskId = id;
}

void ClientListener::Stop() {
  for (const Parked& p : parked_) (void)WinSock().closesocket(static_cast<SOCKET>(p.socket));
  parked_.clear();
  ended_.clear();
  refusals_.Flush(KLTickCount(), true);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->link != nullptr) (void)LinkClose(s->link);
    s->link = nullptr;
  }
  for (const Closing& c : ClosingLinks()) (void)LinkClose(c.link);
  ClosingLinks().clear();
  FreeNotifyTable();
  for (LCB** agent : {&udpAgent_, &appleTalkAgent_, &ipxAgent_}) {
    if (*agent != nullptr) (void)LinkClose(*agent);
    *agent = nullptr;
  }
  for (TcpPortEntry& entry : ports_.entries()) {
    if (entry.socket != kNoSocket) (void)WinSock().closesocket(static_cast<SOCKET>(entry.socket));
    entry.socket = kNoSocket;
  }
  if (gListener == this) {
    gListener = nullptr;
    SetReopenListenersHook(nullptr);
    SetSessionEventHook(nullptr);
    SetSessionEndingHook(nullptr);
    SetGatewayAuditHook(nullptr);
    ESShutdown();
  }
  if (started_) {
    ResetRequestTable();
    ReleasePortRecords();
    ResetModemFileCache();
    ReleaseSessions();
    ReleaseWinSock();
  }
  started_ = false;
  watcher_ = 0;
}

bool ServeSessionPass(Session* session) { return ServePass(session); }
void ReleaseSessionLink(Session* session) { ReleaseLink(session); }

bool ServeStopping() { return gServe == nullptr || gServe->stopping || *gServe->stop || !ServerState().running; }

void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop, bool (*controlPass)()) {
  ServeState state{listener, stop, controlPass};
  gServe = &state;
  // A fresh run state; the settings block keeps what the start read from the INI file.
  const ServerRunSettings settings = ServerSettingsBlock();
  ResetServerRun();
  ServerSettingsBlock() = settings;
  // The kernel publishes the running task's parameter in CurrentSession at every switch: a
  // session task's parameter is its session, a system task's 0, so a request that waits inside
  // the store finds its own session again when it resumes.
  static_assert(sizeof(SessionRec*) == sizeof(uintptr_t));
  // The stacks the tasks may need: every session's, the system tasks', one more session's (the
  // terminal) and room for the kernel's own.
  const ServerStackSizes& stacks = ServerStacks();
  const uint64_t reserve = static_cast<uint64_t>(SessionTable.count + 1) * stacks.session + stacks.sysMon + stacks.sysWork +
                           stacks.sysJobs + stacks.ui + 2 * 10240u;
  const bool kernel = KLTaskInitFibers() == 0 &&
                      KLTaskInit(static_cast<uint32_t>(std::min<uint64_t>(reserve, UINT32_MAX)),
                                 reinterpret_cast<uintptr_t*>(&CurrentSession), 0) == 0;
  const bool tasks = kernel && KLTaskCreate(ServerStacks().sysMon, &SysMonTask, 0) != 0 &&
                     KLTaskCreate(ServerStacks().ui, &SysUITask, 0) != 0;
  // Port sessions wait for their calls on tasks of their own from the start.
  for (uint32_t i = 0; tasks && i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->pooled) continue;
    s->taskId = KLTaskCreate(ServerStacks().session, &PortSessionTask, reinterpret_cast<uintptr_t>(static_cast<SessionRec*>(s)));
    if (s->taskId == 0) LogErrorF("Session %d (Serial port) could not be created:", static_cast<int32_t>(s->number), kSrvErrNoMemory);
  }
  // Idle moments rest IdleSleep ms (1 unless set) instead of spinning.
  if (kernel) KLTaskSetSleepMode(1);
  // A pass's frames to one peer go out in one send: at the end of the session's pass, when a
  // task waits for a worker (a reply is not held behind the syncs that follow it), and before
  // the loop rests for what other tasks wrote.
  SetTcpSendGathering(true);
  const KLTaskIdleHook previousIdle = KLTaskSetIdleHook([](uint32_t) { FlushGatheredTcpSends(); });
  const KLTaskIdleHook previousIOWait = KLTaskSetIOWaitHook([](uint32_t) { FlushGatheredTcpSends(); });
  if (!tasks) {
    LogError("The server's tasks cannot be started", kSrvErrNoMemory);
  } else {
    // The tasks run until the last has ended.
    KLTaskEndCritical(0);
    KLTaskYield();
    KLTaskBeginCritical(0);
  }
  SetTcpSendGathering(false);
  (void)KLTaskSetIdleHook(previousIdle);
  (void)KLTaskSetIOWaitHook(previousIOWait);
  // The kernel stays as it is, switched off: resetting it would dispose of the semaphores
  // the post office's shutdown still takes.
  CurrentSession = nullptr;
  gServe = nullptr;
  KLBatchConsoleLog(false);  // however SysUI ended, lines are written at once again
}
