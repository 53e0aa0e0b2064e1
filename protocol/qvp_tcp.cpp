// The TCP device: one non-blocking WinSock stream socket behind the device interface.
#include "protocol/qvp_tcp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activity.h"
#include "platform/win32/kernel.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/kliorequest.h"
#include "runtime/klstring.h"

namespace {

// Socket numbers of TCPSOCKET are 32-bit; -1 is none.
SOCKET SocketFromSetting(int32_t value) {
  return value == -1 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<uint32_t>(value));
}

// Appends `text` to the zero-terminated buffer, keeping at most size - 1 characters.
void AppendBounded(char* buffer, uint32_t size, const char* text) {
  if (size == 0) return;
  size_t used = std::strlen(buffer);
  while (*text && used + 1 < size) buffer[used++] = *text++;
  buffer[used] = 0;
}

bool gGathering = false;

// The devices with gathered bytes, in the order they first gathered.
std::vector<CSerWTCP*>& FlushList() {
  static std::vector<CSerWTCP*> list;
  return list;
}

}  // namespace

void SetTcpSendGathering(bool on) {
  if (!on) FlushGatheredTcpSends();
  gGathering = on;
}

void FlushGatheredTcpSends() {
  std::vector<CSerWTCP*> devices;
  devices.swap(FlushList());
  // A failed send keeps its bytes: the device's own idle step meets the error again and
  // hands it to its link.
  for (CSerWTCP* device : devices) (void)device->Flush();
}

// ---- The CSerWTCP device -------------------------------------------------------------

// Frames are small and each waits for an answer: without this the stack holds a small
// segment back until the peer's delayed acknowledgement (tens of milliseconds).
void CSerWTCP::SetNoDelay() {
  int one = 1;
  (void)WinSock().setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

CSerWTCP::CSerWTCP() {
  writeBusy = &writeBusy_;
  readBusy = &readBusy_;
  LoadWinSock();
  if (WinSock().loaded) {
    winsockReferenced_ = true;
    startupResult_ = WinSock().WSAStartup(MAKEWORD(1, 1), &wsaData_);
  }
}

CSerWTCP::~CSerWTCP() {
  CloseSocket(0);
  Unlist();
  if (winsockReferenced_) {
    if (startupResult_ == 0) WinSock().WSACleanup();
    ReleaseWinSock();
  }
}

bool CSerWTCP::Available(uint32_t* count, int32_t* error) {
  ULONG n = 0;
  if (WinSock().ioctlsocket(socket_, FIONREAD, &n) == SOCKET_ERROR) {
    *error = MapWinSockError(-1, 1);
    return false;
  }
  *count = n + Buffered();
  return true;
}

KLErr CSerWTCP::FillAhead() {
  if (peerClosed_) return KLErr(0);
  if (aheadStart_ == aheadEnd_) aheadStart_ = aheadEnd_ = 0;
  if (aheadEnd_ == kReadAhead && aheadStart_ > 0) {
    std::memmove(aheadBuffer_, aheadBuffer_ + aheadStart_, Buffered());
    aheadEnd_ -= aheadStart_;
    aheadStart_ = 0;
  }
  if (aheadEnd_ == kReadAhead) return KLErr(0);
  // A socket a server task waits on is asked only when input may have come since it was found
  // empty: the input that wakes its reader is reported before the reader runs.
  const vell::platform::InputLook look = vell::platform::LookForInput(static_cast<int>(socket_));
  if (!look.ask) return KLErr(0);
  auto& ws = WinSock();
  const uint32_t space = kReadAhead - aheadEnd_;
  int n = ws.recv(socket_, reinterpret_cast<char*>(aheadBuffer_ + aheadEnd_), static_cast<int>(space), 0);
  if (n > 0) {
    aheadEnd_ += static_cast<uint32_t>(n);
    if (static_cast<uint32_t>(n) < space) vell::platform::NoteInputDrained(static_cast<int>(socket_), look);
  } else if (n == 0) {
    peerClosed_ = true;
  } else if (ws.WSAGetLastError() != WSAEWOULDBLOCK) {
    return KLErr(MapWinSockError(-1, 1));
  } else {
    vell::platform::NoteInputDrained(static_cast<int>(socket_), look);
  }
  return KLErr(0);
}

int32_t CSerWTCP::SelectSocket(bool read, bool write, bool except, bool* readable, bool* writable, bool* exception) {
  FD_SET readSet, writeSet, exceptSet;
  WSFdZero(&readSet);
  WSFdZero(&writeSet);
  WSFdZero(&exceptSet);
  if (read) WSFdAdd(socket_, &readSet);
  if (write) WSFdAdd(socket_, &writeSet);
  if (except) WSFdAdd(socket_, &exceptSet);
  TIMEVAL zero{};
  if (WinSock().select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr, except ? &exceptSet : nullptr,
                       &zero) == SOCKET_ERROR)
    return -1;
  *readable = read && WSFdIsSet(socket_, &readSet);
  *writable = write && WSFdIsSet(socket_, &writeSet);
  *exception = except && WSFdIsSet(socket_, &exceptSet);
  return 0;
}

KLErr CSerWTCP::Open(const LinkParamBlock* params, int32_t answer) {
  CloseSocket(0);
  KL_TRY(CSerDevice::Open(params, answer));
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kTcpDeviceKeys,
                     &settings_);
  handedOver_ = SocketFromSetting(settings_.socket);

  auto& ws = WinSock();
  if (!ws.loaded) return KLErr(kSrvErrNoSocket);
  if (startupResult_ != 0) return KLErr(MapWinSockError(startupResult_, 1));

  if (handedOver_ != INVALID_SOCKET) {
    socket_ = handedOver_;
    handedOver_ = INVALID_SOCKET;
    SetNoDelay();
    return KLErr(0);
  }

  socket_ = ws.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return KLErr(kSrvErrNoSocket);

  ULONG on = 1;
  if (ws.ioctlsocket(socket_, FIONBIO, &on) == SOCKET_ERROR) return KLErr(MapWinSockError(-1, 1));

  int32_t rxbuf = settings_.rxbuf;
  if (ws.setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rxbuf), sizeof rxbuf) ==
      SOCKET_ERROR) {
    int e = ws.WSAGetLastError();
    if (e == WSAEINVAL || e == WSAENOPROTOOPT)
      KLConsolePrintf("Warning: Invalid value for TCP receive buffer size (%u bytes).\n", static_cast<unsigned>(rxbuf));
    else
      KLConsolePrintf("Warning: Could not initialize TCP receive buffer size to %u bytes.\n",
                      static_cast<unsigned>(rxbuf));
  }
  int one = 1;
  (void)ws.setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  SetNoDelay();

  std::memset(&address_, 0, sizeof address_);
  address_.sin_family = AF_INET;
  if (settings_.listen) {
    address_.sin_addr.s_addr = INADDR_ANY;
    address_.sin_port = ws.htons(static_cast<u_short>(settings_.locport));
    if (ws.bind(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == SOCKET_ERROR ||
        ws.listen(socket_, 5) == SOCKET_ERROR)
      return KLErr(MapWinSockError(-1, 1));
    return KLErr(0);
  }

  // A dotted address is taken as it stands; anything else, "9host" included, is a name.
  std::string server = KLPStrToString(settings_.server);
  ULONG address = ws.inet_addr(server.c_str());
  if (address == INADDR_NONE) {
    uint32_t resolved = 0;
    if (ResolveHostName(server.c_str(), &resolved) != 0) return KLErr(kSrvErrServerNotFound);
    address = resolved;
  }
  settings_.server_address = address;

  const std::string_view proxy = KLPStrView(settings_.proxyaddr);
  proxy_ = !proxy.empty() && proxy != "0.0.0.0";
  if (proxy_) {
    proxyAddress_ = ParseDottedAddress(settings_.proxyaddr);
    proxyPort_ = static_cast<uint16_t>(settings_.proxyport);
    address_.sin_addr.s_addr = proxyAddress_;
    address_.sin_port = ws.htons(proxyPort_);
  } else {
    address_.sin_addr.s_addr = address;
    address_.sin_port = ws.htons(static_cast<u_short>(settings_.remport));
  }
  socksSent_ = socksExamined_ = 0;
  connectPending_ = 1;
  connected_ = 0;

  if (ws.connect(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) return KLErr(0);
  int e = ws.WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return KLErr(0);
  int32_t mapped = MapWinSockError(e, 1);
  return KLErr(mapped == kSrvErrLinkFailed ? kSrvErrServerNotFound : mapped);
}

int32_t CSerWTCP::Poll(int32_t kind) {
  auto& ws = WinSock();
  bool readable = false, writable = false, exception = false;
  switch (kind) {
    case kTcpPollConnect: {
      if (connected_) {
        if (!proxy_ || socksExamined_) return -1;
        KLErr r = CheckSocksReply();
        if (r.code() == kSrvErrNotLoggedIn) return 1;  // the proxy's reply is still being read
        socksExamined_ = 1;
        if (r.code() != 0) return r.code();
        connectPending_ = 0;
        return 0;
      }
      if (!ws.loaded) return kSrvErrNoSocket;
      if (SelectSocket(false, true, true, &readable, &writable, &exception) != 0) return MapWinSockError(-1, 1);
      if (exception) return kSrvErrServerNotFound;
      if (!writable) return 1;
      connected_ = 1;
      if (proxy_ && !socksSent_) {
        socksExamined_ = 0;
        socksSent_ = 1;
        KLErr r = SendSocksRequest();
        if (r.code() != 0) return r.code();
        return 1;
      }
      if (!proxy_) connectPending_ = 0;
      return proxy_ ? 1 : 0;
    }
    case kTcpPollAccept: {
      if (!ws.loaded) return kSrvErrNoSocket;
      if (SelectSocket(true, false, true, &readable, &writable, &exception) != 0) return MapWinSockError(-1, 1);
      if (exception) return kSrvErrLinkFailed;
      if (!readable) return 1;
      int length = sizeof address_;
      SOCKET accepted = ws.accept(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
      if (accepted == INVALID_SOCKET) return MapWinSockError(-1, 1);
      // The listening socket waited for this one caller only; it is closed at once rather
      // than kept until the device goes.
      (void)ws.closesocket(socket_);
      handedOver_ = INVALID_SOCKET;
      socket_ = accepted;
      SetNoDelay();
      connected_ = 1;
      return 0;
    }
    case kTcpPollData: {
      if (!ws.loaded) return kSrvErrNoSocket;
      if (SelectSocket(true, false, true, &readable, &writable, &exception) != 0) return MapWinSockError(-1, 1);
      if (exception) return ws.WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSrvErrLinkFailed;
      if (readable || peerClosed_) {
        uint32_t count = 0;
        int32_t error = 0;
        if (!Available(&count, &error)) return error;
        if (count == 0) {
          CloseSocket(0);
          return kSrvErrLinkFailed;
        }
      }
      return 0;
    }
    case kTcpPollNothing:
      return 0;
    default:
      return kSrvErrNotImplemented;
  }
}

KLErr CSerWTCP::ReceivePending() {
  for (;;) {
    if (Buffered() >= readLeft_) {
      std::memcpy(readTo_, aheadBuffer_ + aheadStart_, readLeft_);
      aheadStart_ += readLeft_;
      readLeft_ = 0;
      readBusy_ = 0;
      return KLErr(0);
    }
    if (readLeft_ > kReadAhead && Buffered() > 0) {
      // A read larger than the read-ahead buffer takes its bytes in parts.
      uint32_t part = Buffered();
      std::memcpy(readTo_, aheadBuffer_ + aheadStart_, part);
      readTo_ += part;
      readLeft_ -= part;
      aheadStart_ = aheadEnd_ = 0;
    }
    uint32_t before = aheadEnd_ - aheadStart_;
    bool closedBefore = peerClosed_;
    KL_TRY(FillAhead());
    if (Buffered() == before && peerClosed_ == closedBefore) break;  // nothing more for now
  }
  readBusy_ = 1;
  if (peerClosed_) {
    // The peer has closed and the bytes wanted will never come. A proxy that closes
    // before its whole reply has refused the connection.
    bool socksReply = proxy_ && socksSent_ && !socksExamined_;
    CloseSocket(0);
    return KLErr(socksReply ? kSrvErrUnknownRequest : kSrvErrLinkFailed);
  }
  return KLErr(0);
}

KLErr CSerWTCP::StartRead(void* buffer, uint32_t wanted) {
  readLeft_ = wanted;
  readTo_ = static_cast<uint8_t*>(buffer);
  if (wanted == 0) return KLErr(0);
  if (!WinSock().loaded) return KLErr(kSrvErrNoSocket);
  return ReceivePending();
}

KLErr CSerWTCP::Read(void* buffer, uint32_t* length) {
  // A second read would lose the bytes the first one still waits for: it is refused.
  if (readBusy_) {
    KLConsolePrintf("CSerWTCP: Too many async reads issued!\n");
    return KLErr(kSrvErrNotImplemented);
  }
  return StartRead(buffer, length ? *length : 0);
}

KLErr CSerWTCP::SendPending() {
  auto& ws = WinSock();
  int n = ws.send(socket_, reinterpret_cast<const char*>(writeFrom_), static_cast<int>(writeLeft_), 0);
  if (n == SOCKET_ERROR) {
    int e = ws.WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return KLErr(MapWinSockError(e, 1));
    n = 0;
  }
  PostTransportWake();
  writeFrom_ += n;
  writeLeft_ -= static_cast<uint32_t>(n);
  writeBusy_ = writeLeft_ ? 1 : 0;
  if (flushing_ && writeLeft_ == 0) {
    gather_.clear();
    flushing_ = false;
  }
  return KLErr(0);
}

void CSerWTCP::Gather(const void* buffer, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  gather_.insert(gather_.end(), bytes, bytes + length);
  List();
}

void CSerWTCP::List() {
  if (listed_) return;
  FlushList().push_back(this);
  listed_ = true;
}

void CSerWTCP::Unlist() {
  if (!listed_) return;
  auto& list = FlushList();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == this) {
      list.erase(list.begin() + static_cast<long>(i));
      break;
    }
  listed_ = false;
}

KLErr CSerWTCP::Flush() {
  Unlist();
  sentAtOnce_ = false;
  if (writeBusy_ || gather_.empty() || socket_ == INVALID_SOCKET) return KLErr(0);
  if (!WinSock().loaded) return KLErr(kSrvErrNoSocket);
  writeFrom_ = gather_.data();
  writeLeft_ = static_cast<uint32_t>(gather_.size());
  flushing_ = true;
  return SendPending();
}

KLErr CSerWTCP::StartWrite(const void* buffer, uint32_t length) {
  if (!WinSock().loaded) return KLErr(kSrvErrNoSocket);
  writeFrom_ = static_cast<const uint8_t*>(buffer);
  writeLeft_ = length;
  return SendPending();
}

KLErr CSerWTCP::Write(const void* buffer, uint32_t* length) {
  // A second write would drop the unsent rest of the first: it is refused.
  if (writeBusy_) {
    KLConsolePrintf("CSerWTCP: Too many async writes issued!\n");
    return KLErr(kSrvErrNotImplemented);
  }
  // Gathered bytes go first: the write joins them and all go out now.
  if (!gather_.empty()) {
    Gather(buffer, length ? *length : 0);
    return Flush();
  }
  return StartWrite(buffer, length ? *length : 0);
}

KLErr CSerWTCP::WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) {
  if (gGathering && !writeBusy_ && (sentAtOnce_ || !gather_.empty())) {
    // The frame is copied, so it is complete for the caller at once unless the flush that a
    // full buffer starts leaves bytes behind: then the caller waits for all of them.
    if (!WinSock().loaded) return KLErr(kSrvErrNoSocket);
    Gather(buffer, length ? *length : 0);
    if (gather_.size() >= kTcpGatherLimit) KL_TRY(Flush());
    if (completion) *completion = writeBusy_ ? &writeBusy_ : &neverSet_;
    return KLErr(0);
  }
  // The first frame since the last flush goes at once: a lone reply is not held behind what
  // the pass does after it (a file's syncs, say); the frames that follow it are gathered.
  if (gGathering && !writeBusy_) {
    sentAtOnce_ = true;
    List();
  }
  KL_TRY(Write(buffer, length));
  if (completion) *completion = writeBusy_ ? &writeBusy_ : &neverSet_;
  return KLErr(0);
}

void CSerWTCP::Cancel(int32_t read, int32_t write) {
  if (read) {
    readBusy_ = 0;
    readLeft_ = 0;
    readTo_ = nullptr;
  }
  if (write) {
    writeBusy_ = 0;
    writeLeft_ = 0;
    writeFrom_ = nullptr;
    gather_.clear();
    flushing_ = false;
    Unlist();
  }
}

KLErr CSerWTCP::GetStatus(uint32_t* flags, uint32_t* count) {
  uint32_t f = (flags ? *flags : 0) | kQVPStatusCarrier;
  if (flags) *flags = f;
  int32_t r = Poll(kTcpPollData);
  if (r != 0) return KLErr(r);
  if (f & kQVPStatusDataWaiting) {
    uint32_t available = 0;
    int32_t error = 0;
    if (!Available(&available, &error)) return KLErr(error);
    if (available == 0) f &= ~kQVPStatusDataWaiting;
    if (count) *count = available;
  }
  if (f & kQVPStatusWriting) {
    if (!writeBusy_) f &= ~kQVPStatusWriting;
    if (count) *count = writeBusy_ ? writeLeft_ : 0;
  }
  if (flags) *flags = f;
  return KLErr(0);
}

KLErr CSerWTCP::Idle() {
  if (!WinSock().loaded) return KLErr(readBusy_ || writeBusy_ ? kSrvErrNoSocket : 0);
  if (readBusy_) KL_TRY(ReceivePending());
  if (writeBusy_) KL_TRY(SendPending());
  if (!writeBusy_ && !gather_.empty()) KL_TRY(Flush());
  return KLErr(0);
}

void CSerWTCP::GetDescription(int32_t selector, char* text, uint32_t size) {
  if (!text || size == 0) return;
  text[0] = 0;
  if (selector != 0) return;
  char peer[32] = {};
  (void)GetAddressText(2, peer, 21);  // the peer's dotted address, at most 20 characters
  char port[16];
  std::snprintf(port, sizeof port, ":%lu", static_cast<unsigned long>(static_cast<uint16_t>(settings_.locport)));
  AppendBounded(text, size, peer);
  AppendBounded(text, size, port);
}

KLErr CSerWTCP::GetAddressText(int32_t selector, char* text, uint32_t size) {
  if (text && size) text[0] = 0;
  if (selector < 0 || selector > 3) return KLErr(kSrvErrNotImplemented);
  if (!text || size == 0) return KLErr(0);
  auto& ws = WinSock();
  if (!ws.loaded || socket_ == INVALID_SOCKET) return KLErr(0);
  sockaddr_in a{};
  int length = sizeof a;
  int r = selector < 2 ? ws.getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length)
                       : ws.getpeername(socket_, reinterpret_cast<sockaddr*>(&a), &length);
  if (r == SOCKET_ERROR) return KLErr(0);
  AppendBounded(text, size, ws.inet_ntoa(a.sin_addr));
  if (selector == 1 || selector == 3) {
    char port[16];
    std::snprintf(port, sizeof port, ":%hu", static_cast<unsigned short>(ws.ntohs(a.sin_port)));
    AppendBounded(text, size, port);
  }
  return KLErr(0);
}

void CSerWTCP::SetNoLinger() {
  auto& ws = WinSock();
  int zero = 0;
  if (ws.setsockopt(socket_, SOL_SOCKET, SO_DONTLINGER, reinterpret_cast<const char*>(&zero), sizeof zero) ==
      SOCKET_ERROR)
    KLConsolePrintf("Warning: Could not disable linger closing socket (error %ld).\n",
                    static_cast<int32_t>(ws.WSAGetLastError()));
}

void CSerWTCP::CloseSocket(int32_t leaveLinger) {
  if (socket_ == INVALID_SOCKET) return;
  // Gathered frames (a close request among them) are offered to the socket before it goes.
  if (!peerClosed_) (void)Flush();
  gather_.clear();
  flushing_ = false;
  Unlist();
  auto& ws = WinSock();
  if (ws.loaded) {
    if (!leaveLinger) SetNoLinger();
    (void)ws.closesocket(socket_);
  }
  socket_ = INVALID_SOCKET;
  connected_ = 0;
  connectPending_ = 0;
  aheadStart_ = aheadEnd_ = 0;
  peerClosed_ = false;
  PostTransportWake();
}

KLErr CSerWTCP::SendSocksRequest() {
  // The request must outlive a partial send, so it lives in the device.
  uint8_t* request = socksRequest_;
  request[0] = 4;  // version
  request[1] = 1;  // connect
  uint16_t port = static_cast<uint16_t>(settings_.remport);
  request[2] = static_cast<uint8_t>(port >> 8);
  request[3] = static_cast<uint8_t>(port);
  std::memcpy(request + 4, &settings_.server_address, 4);  // already in network order
  request[8] = 0;                                          // empty user id
  uint32_t length = kSocksRequestSize;
  KL_TRY(Write(socksRequest_, &length));
  std::memset(socksReply_, 0, sizeof socksReply_);
  length = kSocksReplySize;
  return Read(socksReply_, &length);
}

KLErr CSerWTCP::CheckSocksReply() {
  if (readBusy_) {
    KL_TRY(ReceivePending());
    if (readBusy_) return KLErr(kSrvErrNotLoggedIn);  // still being read: never returned by Poll
  }
  return KLErr(socksReply_[1] == kSocksGranted ? 0 : kSrvErrUnknownRequest);  // the proxy refused
}

// ---- Dial-up state through WinInet ------------------------------------------------------

namespace {

int32_t RunNetLookup(uint32_t operation) {
  KLIORequest request;
  KLIORequestInit(&request);
  request.operation = operation;
  (void)KLIORequestSubmit(&request, NetLookupRoutine, 1);
  return static_cast<int32_t>(request.a1);
}

}  // namespace

int32_t CSerWTCP::GetAutodialState() { return RunNetLookup(2); }
int32_t CSerWTCP::AttemptAutodial() { return RunNetLookup(3); }
int32_t CSerWTCP::HangUpAutodial() { return RunNetLookup(4); }
