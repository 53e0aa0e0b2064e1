#include "server/host/serve.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_tcp.h"
#include "runtime/klsys.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/updaterequests.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"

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

}  // namespace

ClientListener::~ClientListener() { Stop(); }

int32_t ClientListener::Start(const ServeOptions& options, std::string* why) {
  LoadWinSock();
  started_ = true;
  RegisterObjectRequests();
  RegisterUpdateRequests();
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
  return 0;
}

bool ClientListener::AcceptOne() {
  WinSockBinding& ws = WinSock();
  sockaddr_in peer = {};
  int length = sizeof peer;
  const SOCKET sock = ws.accept(static_cast<SOCKET>(listener_), reinterpret_cast<sockaddr*>(&peer), &length);
  if (sock == INVALID_SOCKET) return false;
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
  ResetSession(session);
  session->link = link;
  session->peerAddress = peer.sin_addr.s_addr;
  session->state = kSessConnHold;
  session->connectedAt = KLTickCount();
  return true;
}

bool ClientListener::Pass() {
  bool any = false;
  if (listener_ != ~static_cast<uintptr_t>(0))
    for (int i = 0; i < 16 && AcceptOne(); ++i) any = true;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->link == nullptr) continue;
    uint32_t flags = 0;
    if (!LinkIdle(s->link).ok() || !LinkGetStatus(s->link, &flags, nullptr).ok() || (flags & kLinkStatusFailed)) {
      ReleaseLink(s);
      any = true;
      continue;
    }
    if (!(flags & kLinkStatusOpen)) continue;
    CurrentSession = s;
    RequestDispatcher(s);
    CurrentSession = nullptr;
    if (!s->idle) any = true;
    if (s->dropRequested) {
      ReleaseLink(s);
      any = true;
    }
  }
  any = TendClosingLinks() || any;
  return any;
}

void ClientListener::Stop() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s->link != nullptr) (void)LinkClose(s->link);
    s->link = nullptr;
  }
  for (const Closing& c : ClosingLinks()) (void)LinkClose(c.link);
  ClosingLinks().clear();
  if (listener_ != ~static_cast<uintptr_t>(0)) (void)WinSock().closesocket(static_cast<SOCKET>(listener_));
  listener_ = ~static_cast<uintptr_t>(0);
  if (started_) {
    ReleaseSessions();
    ReleaseWinSock();
  }
  started_ = false;
}

void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop) {
  while (!*stop) {
    if (!listener->Pass()) {
      const timespec rest{0, 1000000};  // 1 ms when nothing happened
      nanosleep(&rest, nullptr);
    }
  }
}
