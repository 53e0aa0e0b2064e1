#include "server/host/serve.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_udp.h"
#include "runtime/klsys.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/docrequests.h"
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/listrequests.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/transferrequests.h"
#include "server/dispatch/updaterequests.h"
#include "server/host/service.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/session/session.h"
#include "server/store/srverrors.h"

namespace {

constexpr uint32_t kLingerTicks = 120;  // the peer's time to read the last replies and close
constexpr uint32_t kCloseTicks = 180;

// Links their sessions let go of: kept running until the peer has closed (so the last reply
// is read before the connection is reset) or kLingerTicks have passed, then closed.
struct Closing {
  LCB* link;
  uint32_t since;
  bool closing;
};
std::vector<Closing>& ClosingLinks() {
  static std::vector<Closing> links;
  return links;
}

void ReleaseLink(Session* session) {
  if (session->link != nullptr) ClosingLinks().push_back({session->link, KLTickCount(), false});
  session->link = nullptr;
  CloseObjectsOfSession(session);
  ResetSession(session);
}

bool TendClosingLinks() {
  auto& links = ClosingLinks();
  bool any = false;
  for (size_t i = 0; i < links.size();) {
    Closing& c = links[i];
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
    if (s->link == nullptr && s->state == kSessIdle) return s;
  }
  return nullptr;
}


constexpr uint32_t kSessionStack = 65280;
constexpr uint32_t kSystemStack = 65280;
constexpr uint32_t kKernelReserve = 64 * 65536;

// What the server's tasks share while ServeUntil runs.
struct ServeState {
  ClientListener* listener;
  volatile std::sig_atomic_t* stop;
  bool (*controlPass)();
  uint32_t sessionTasks = 0;
  bool stopping = false;
};
ServeState* gServe = nullptr;

// A session's task "Sess n": keeps its link and answers its requests until the link is gone,
// the session is dropped or the server stops.
void SessionTask(KLTaskRec* task) {
  auto* s = static_cast<Session*>(reinterpret_cast<SessionRec*>(task->parameter));
  char name[32];
  std::snprintf(name, sizeof name, "Sess %lu", static_cast<unsigned long>(s->number));
  KLTaskSetName(name);
  ++gServe->sessionTasks;
  while (s->link != nullptr && !gServe->stopping) {
    uint32_t flags = 0;
    if (!LinkIdle(s->link).ok() || !LinkGetStatus(s->link, &flags, nullptr).ok() || (flags & kLinkStatusFailed)) {
      ReleaseLink(s);
      break;
    }
    if (!(flags & kLinkStatusOpen)) {
      KLTaskSleep(1, 1);
      continue;
    }
    RequestDispatcher(s);
    if (s->dropRequested) {
      ReleaseLink(s);
      break;
    }
    if (s->idle) KLTaskSleep(1, 1);
    else KLTaskYield();
  }
  --gServe->sessionTasks;
}

// SysMon: takes new connections to sessions and closes the links sessions let go of; at the
// stop it waits for the session tasks to end.
void SysMonTask(KLTaskRec*) {
  KLTaskSetName("SysMon");
  while (!*gServe->stop) {
    const bool accepted = gServe->listener->AcceptNew();
    const bool closed = TendClosingLinks();
    if (accepted || closed) KLTaskYield();
    else KLTaskSleep(1, 1);
  }
  gServe->stopping = true;
  while (gServe->sessionTasks != 0) KLTaskYield();
}

// SysUI: writes what the statistics log queued and takes the service manager's requests.
void SysUITask(KLTaskRec*) {
  KLTaskSetName("SysUI");
  while (!gServe->stopping) {
    FlushStatsLog();
    if (gServe->controlPass != nullptr && gServe->controlPass()) *gServe->stop = 1;
    KLTaskSleep(6, 1);
  }
  FlushStatsLog();
}

}  // namespace

ClientListener::~ClientListener() { Stop(); }

int32_t ClientListener::Start(const ServeOptions& options, std::string* why) {
  LoadWinSock();
  started_ = true;
  RegisterObjectRequests();
  RegisterUpdateRequests();
  RegisterItemRequests();
  RegisterListRequests();
  RegisterDocRequests();
  RegisterTransferRequests();
  WinSockBinding& ws = WinSock();
  if (!ws.loaded) {
    *why = "no sockets";
    return 1075;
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
  const SOCKET sock = ws.socket(AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) {
    *why = "no socket";
    return 1075;
  }
  const int one = 1;
  (void)ws.setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ws.htons(options.port);
  address.sin_addr.s_addr = options.loopbackOnly ? ws.inet_addr("127.0.0.1") : INADDR_ANY;
  ULONG nonBlocking = 1;
  if (ws.bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
      ws.listen(sock, 64) == SOCKET_ERROR || ws.ioctlsocket(sock, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
    const int error = ws.WSAGetLastError();
    *why = error == WSAEADDRINUSE ? "the port is in use"
           : error == WSAEACCES   ? "permission denied (ports below 1024 need privileges)"
                                  : "error " + std::to_string(error);
    (void)ws.closesocket(sock);
    return 1072;
  }
  listener_ = sock;
  sockaddr_in bound = {};
  int length = sizeof bound;
  if (ws.getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ws.ntohs(bound.sin_port);
  if (options.udpPort != 0) {
    const std::string text = "TCPLOCPORT " + std::to_string(options.udpPort) + " ORIG 0 MODEM 0";
    const KLErr e = MakeLink(&udpAgent_, kConnUDP, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    if (!e.ok()) {
      udpAgent_ = nullptr;
      *why = "UDP port " + std::to_string(options.udpPort) + ": error " + std::to_string(e.code());
      return 1072;
    }
  }
  return 0;
}

// A datagram on the UDP port: a client's request for a link (message 51) is answered from a
// link of its own on a fresh port, which the client follows, and that link goes to a free
// session. Anything else, or a request that does not check, is dropped. False when nothing
// waited.
bool ClientListener::AcceptDatagram() {
  auto* agent = static_cast<CSessUDP*>(udpAgent_->dataLink.get());
  uint8_t* frame = nullptr;
  if (!agent->GetFrame(&frame).ok() || frame == nullptr) return false;
  uint8_t request[kQVPRecordSize];
  const bool isRequest = ReadParamRequestFrame(frame, agent->HeldLength(frame), request);
  NetAddressRecord peer;
  agent->GetFrameAddress(frame, &peer);
  sockaddr_in source = {};
  const bool known = agent->FrameSource(frame, &source);
  agent->ReleaseFrame(frame);
  if (!isRequest || !known || ServicePaused()) return true;
  Session* session = FreeSession();
  if (session == nullptr) {
    LogError("No free session for a new connection", 1018);
    return true;
  }
  LCB* link = nullptr;
  KLErr e = MakeLink(&link, kConnUDP, "TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  if (e.ok()) e = AnswerParamRequest(link, request, peer, static_cast<uint16_t>(session->number), 0);
  if (!e.ok()) {
    LogError("Init session", e.code());
    if (link != nullptr) (void)LinkClose(link);
    return true;
  }
  HandOver(session, link, source.sin_addr.s_addr);
  return true;
}

bool ClientListener::AcceptOne() {
  WinSockBinding& ws = WinSock();
  sockaddr_in peer = {};
  int length = sizeof peer;
  const SOCKET sock = ws.accept(static_cast<SOCKET>(listener_), reinterpret_cast<sockaddr*>(&peer), &length);
  if (sock == INVALID_SOCKET) return false;
  if (ServicePaused()) {  // paused by the service manager: no new logins
    (void)ws.closesocket(sock);
    return true;
  }
  Session* session = FreeSession();
  if (session == nullptr) {
    LogError("No free session for a new connection", 1018);
    (void)ws.closesocket(sock);
    return true;
  }
  char text[64];
  std::snprintf(text, sizeof text, "TCPSOCKET %lu ORIG 0 MODEM 0", static_cast<unsigned long>(sock));
  LCB* link = nullptr;
  const KLErr e = MakeLink(&link, kConnTCPStream, text, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
  if (!e.ok()) {
    LogError("Init session", e.code());
    (void)ws.closesocket(sock);
    return true;
  }
  HandOver(session, link, peer.sin_addr.s_addr);
  return true;
}

// The session takes the link and its task serves it from here on.
void ClientListener::HandOver(Session* session, LCB* link, uint32_t peerAddress) {
  ResetSession(session);
  session->link = link;
  session->peerAddress = peerAddress;
  session->state = kSessConnHold;
  session->connectedAt = KLTickCount();
  StartSessionTask(session);
}

bool ClientListener::AcceptNew() {
  bool any = false;
  if (listener_ != ~static_cast<uintptr_t>(0))
    for (int i = 0; i < 16 && AcceptOne(); ++i) any = true;
  if (udpAgent_ != nullptr)
    for (int i = 0; i < 16 && AcceptDatagram(); ++i) any = true;
  return any;
}

void ClientListener::StartSessionTask(Session* session) {
  const uint32_t id = KLTaskCreate(kSessionStack, &SessionTask, reinterpret_cast<uintptr_t>(static_cast<SessionRec*>(session)));
  if (id == 0) {
    LogError("No task for a new session", kSrvErrResourceLimit);
    ReleaseLink(session);
  }
}

void ClientListener::Stop() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->link != nullptr) (void)LinkClose(s->link);
    s->link = nullptr;
  }
  for (const Closing& c : ClosingLinks()) (void)LinkClose(c.link);
  ClosingLinks().clear();
  if (udpAgent_ != nullptr) (void)LinkClose(udpAgent_);
  udpAgent_ = nullptr;
  if (listener_ != ~static_cast<uintptr_t>(0)) (void)WinSock().closesocket(static_cast<SOCKET>(listener_));
  listener_ = ~static_cast<uintptr_t>(0);
  if (started_) {
    ReleaseSessions();
    ReleaseWinSock();
  }
  started_ = false;
}

void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop, bool (*controlPass)()) {
  ServeState state{listener, stop, controlPass};
  gServe = &state;
  // The kernel publishes the running task's parameter in CurrentSession at every switch: a
  // session task's parameter is its session, a system task's 0, so a request that waits inside
  // the store finds its own session again when it resumes.
  static_assert(sizeof(SessionRec*) == sizeof(uintptr_t));
  const bool kernel = KLTaskInitFibers() == 0 &&
                      KLTaskInit(kKernelReserve, reinterpret_cast<uintptr_t*>(&CurrentSession), 0) == 0;
  const bool tasks = kernel && KLTaskCreate(kSystemStack, &SysMonTask, 0) != 0 &&
                     KLTaskCreate(kSystemStack, &SysUITask, 0) != 0;
  // Idle moments rest IdleSleep ms (1 unless set) instead of spinning.
  if (kernel) KLTaskSetSleepMode(1);
  if (!tasks) {
    LogError("The server's tasks cannot be started", kSrvErrNoMemory);
  } else {
    // The tasks run until the last has ended.
    KLTaskEndCritical(0);
    KLTaskYield();
    KLTaskBeginCritical(0);
  }
  // The kernel stays as it is, switched off: resetting it would dispose of the semaphores
  // the post office's shutdown still takes.
  CurrentSession = nullptr;
  gServe = nullptr;
}
