// The UDP datagram link and its connector.
#include "protocol/qvp_udp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"

namespace {

// A filled buffer's state is its payload length plus this, the same 26 that CSessUDP passes to its
// base template. A 100-byte datagram gives 126 and an empty one 26, so a length never collides
// with -1 (free) or 0 (being filled). The largest, 576 + 26 = 602, fits the int16_t.
constexpr uint32_t kUdpBufferOverhead = 26;

// Copies instead of casting, because a byte array need not be aligned for a sockaddr_in. The
// stored addresses are 20 bytes long and only the leading sizeof(sockaddr_in) are read.
sockaddr_in AddressOf(const uint8_t* bytes) {
  sockaddr_in a{};
  std::memcpy(&a, bytes, sizeof a);
  return a;
}

// The shared answering sockets: each with its agent link and the session links joined to
// it. Links are driven on one thread, as every link is.
struct UdpShare {
  SOCKET socket;
  // Neither the owner nor the members are owned by the share. Each link takes its own pointer out
  // in its destructor, so no entry outlives the link it points to.
  CSessUDP* owner;
  std::vector<CSessUDP*> members;
};
// The vector is allocated once and never deleted, so a link destroyed during program exit still
// finds it intact.
std::vector<UdpShare>& Shares() {
  static auto* shares = new std::vector<UdpShare>;
  return *shares;
}
// The result points into the vector and holds only until a share is added or erased; look it up
// again rather than keeping it.
UdpShare* ShareOf(SOCKET socket) {
  for (UdpShare& share : Shares())
    if (share.socket == socket) return &share;
  return nullptr;
}

}  // namespace

CSessUDP::CSessUDP() {
  if (!WinSock().loaded) {
    KLConsolePrintf("QV/UDP: Could not load");
    KLConsolePrintf(" %s\n", "WSOCK32.DLL");
  }
}

CSessUDP::~CSessUDP() {
  auto& shares = Shares();
  if (joined_) {
    if (UdpShare* share = ShareOf(socket_)) {
      auto& m = share->members;
      m.erase(std::remove(m.begin(), m.end(), this), m.end());
    }
    socket_ = INVALID_SOCKET;  // the agent link's: it stays open
  }
  if (ownsShare_) {
    for (size_t i = 0; i < shares.size(); ++i) {
      if (shares[i].owner != this) continue;
      // Joined sessions may outlive the agent link. With socket_ invalid their SendFrame returns
      // without sending, and with joined_ cleared their own destructors no longer look for this
      // share.
      for (CSessUDP* member : shares[i].members) {
        member->socket_ = INVALID_SOCKET;
        member->joined_ = false;
      }
      shares.erase(shares.begin() + static_cast<long>(i));
      break;
    }
  }
}

void CSessUDP::ShareSocket() {
  // Call this after ReadSettings has opened the socket. A calling link, a joined session, a link
  // without a socket and a second call all leave the list unchanged, so a socket is not listed
  // twice by its owner.
  if (!answering_ || joined_ || ownsShare_ || socket_ == INVALID_SOCKET) return;
  Shares().push_back(UdpShare{socket_, this, {}});
  ownsShare_ = true;
}

KLErr CSessUDP::ReadSettings(const LinkParamBlock* params, int32_t answer) {
  settings_ = UdpLinkSettings{};
  if (params) (void)GetLinkParam(params->linkText, params->connectionText, kUdpLinkKeys, &settings_);
  answering_ = answer != 0;
  exchanged_ = false;
  auto& ws = WinSock();
  if (!ws.loaded || startupResult_ != 0) return KLErr(kSrvErrNoSocket);

  // The pool comes first: a handed-over socket receives into it too.
  KL_TRY(MakePool());
  if (settings_.socket != -1) {
    // The setting is a signed 32-bit number. Going through uint32_t first keeps a value with its
    // top bit set from being sign-extended where SOCKET is wider.
    socket_ = static_cast<SOCKET>(static_cast<uint32_t>(settings_.socket));
    // The agent link's socket: this session reads what is routed to it and sends from the
    // agent port, and never closes the socket.
    if (UdpShare* share = ShareOf(socket_); share != nullptr && answering_ && !joined_) {
      share->members.push_back(this);
      joined_ = true;
    }
  } else {
    socket_ = ws.socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) return KLErr(kSrvErrNoSocket);
    ULONG on = 1;
    // Links are polled on one thread, so a receive that blocked on an empty socket would stall all
    // of them.
    if (ws.ioctlsocket(socket_, FIONBIO, &on) == SOCKET_ERROR) {
      if (traces_.errs) KLConsolePrintf("QV/UDP: Could not enable non-blocking I/O.\n");
      return KLErr(kSrvErrNoSocket);
    }
    // Only a calling link without a session number must find its server here. One that already has
    // a number leaves peer_ alone at this point; SetPeerAddress can supply it.
    if (!answering_ && settings_.session == 0) {
      const std::string server = KLPStrToString(settings_.server);
      if (server.empty()) return KLErr(kSrvErrNotConfigured);
      uint32_t address = 0;
      if (server[0] >= '0' && server[0] <= '9') {
        address = ws.inet_addr(server.c_str());
      } else {
        const int32_t err = ResolveHostName(server.c_str(), &address);
        if (err != 0) return KLErr(err);
      }
      settings_.server_address = address;
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = ws.htons(static_cast<u_short>(settings_.remport));
      peer.sin_addr.s_addr = address;
      std::memcpy(peer_, &peer, sizeof peer);
    } else if (answering_) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      // A locport of 0 lets the system choose a free port, which localPort() can then report.
      local.sin_port = ws.htons(static_cast<u_short>(settings_.locport));
      local.sin_addr.s_addr = INADDR_ANY;
      if (ws.bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
        if (traces_.errs) KLConsolePrintf("QV/UDP: Could not bind UDP socket.\n");
        (void)MapWinSockError(-1, 0);
        return KLErr(kSrvErrNoSocket);
      }
    }
  }
  txErrors_ = 0;
  return KLErr(0);
}

KLErr CSessUDP::FillConnectBlock(uint8_t* request) {
  const uint32_t address = settings_.server_address;  // network order: first octet first
  request[0] = static_cast<uint8_t>(address >> 24);
  request[1] = static_cast<uint8_t>(address >> 16);
  request[2] = static_cast<uint8_t>(address >> 8);
  request[3] = static_cast<uint8_t>(address);
  request[4] = request[5] = request[6] = request[7] = 0;
  return CDataLink::FillConnectBlock(request);
}

bool CSessUDP::AdoptReplySource(const sockaddr_in& from) {
  const sockaddr_in peer = AddressOf(peer_);
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != peer.sin_addr.s_addr) return false;
  // The whole source is copied, port included. If the request went to port 5000 and the reply came
  // from 5003 at the same address, later frames go to 5003 and GetFrame accepts only that port. A
  // refused source leaves peer_ as it was.
  std::memcpy(peer_, &from, sizeof from);
  return true;
}

bool CSessUDP::FrameSource(const uint8_t* frame, sockaddr_in* source) {
  UdpBuffer* buffer = BufferOf(frame);
  if (!buffer) return false;
  *source = AddressOf(buffer->address);
  return true;
}

void CSessUDP::TraceAllocated(const uint8_t* record) {
  // The session number is stored high byte first: bytes 01 2C print as 012C.
  KLConsolePrintf("QVP: UDP client Allocated to session %.4X\n",
                  static_cast<unsigned>(record[kQVPParamSession] << 8 | record[kQVPParamSession + 1]));
}

namespace {
constexpr KLFormat<unsigned> kUdpTooLong = "QV/UDP: Datagram over %u bytes dropped.\n";
const DatagramLines kUdpLines = {"QV/UDP: No buffers!\n", &kUdpTooLong,
                                   "QVP: UDP receive error %d", "QVP: UDP transmit error %d\n"};
int32_t MapQuietly(int32_t error, int32_t) { return MapWinSockError(error, 0); }
}  // namespace

KLErr CSessUDP::SendFrame(const uint8_t* frame, uint32_t length) {
  if (!WinSock().loaded || socket_ == INVALID_SOCKET || !sending_) return KLErr(0);
  // The send buffer records its destination and length in the same form in which received buffers
  // record their source.
  std::memcpy(sending_->address, peer_, sizeof peer_);
  sending_->state = static_cast<int16_t>(length + kUdpBufferOverhead);
  SendDatagram(sessionSocket_, frame, length, AddressOf(peer_), MapQuietly, kUdpLines);
  return KLErr(0);
}

UdpBuffer* CSessUDP::ReceiveShared(sockaddr_in* from, int* received) {
  // Datagrams that another link already read for this one are older than what still waits in the
  // socket, so they are delivered first.
  if (routedCount_ > 0) {
    const uint32_t index = routed_[0];
    // Closes the gap at the front to keep arrival order. With a single entry it moves zero bytes.
    std::memmove(routed_, routed_ + 1, (routedCount_ - 1) * sizeof routed_[0]);
    --routedCount_;
    UdpBuffer& buffer = pool_[index];
    std::memcpy(from, buffer.address, sizeof *from);
    *received = static_cast<int>(buffer.state) - static_cast<int>(kUdpBufferOverhead);
    // The index has left the queue, but 0 is not the free mark, so the buffer stays held by the
    // caller. GetFrame then either writes the length back or drops it.
    buffer.state = 0;
    return &buffer;
  }
  // A bounded number of datagrams per call, so one busy socket never holds up a task.
  for (size_t n = 0; n < 2 * kUdpReceiveBuffers; ++n) {
    UdpBuffer* buffer = ReceiveDatagram(kUdpDatagramMax, from, received, MapQuietly, kUdpLines);
    if (!buffer) return nullptr;
    CSessUDP* target = RouteOf(buffer->frame, *received, *from);
    if (target == this) return buffer;
    // TakeRouted copies the bytes into the target's own pool, so this link's buffer can be freed
    // straight away whether or not the target accepted them.
    if (target == nullptr || !target->TakeRouted(buffer->frame, *received, *from)) ++dropped_;
    FreeBuffer(buffer->index);
  }
  return nullptr;
}

CSessUDP* CSessUDP::RouteOf(const uint8_t* frame, int received, const sockaddr_in& from) {
  UdpShare* share = ShareOf(socket_);
  // Without a share there is nobody to route to, and the caller keeps what it read.
  if (share == nullptr) return this;
  if (received >= static_cast<int>(kQVPHeaderSize1)) {
    for (CSessUDP* member : share->members) {
      const sockaddr_in peer = AddressOf(member->peer_);
      // A member whose session number is still 0 is never matched. The number, address and port
      // must all agree, so a datagram that carries a session's number but comes from another port
      // goes to the agent link instead.
      if (member->session_ != 0 && std::memcmp(frame, member->sync_, 2) == 0 &&
          peer.sin_addr.s_addr == from.sin_addr.s_addr && peer.sin_port == from.sin_port)
        return member;
    }
  }
  return share->owner;
}

bool CSessUDP::TakeRouted(const uint8_t* frame, int received, const sockaddr_in& from) {
  // These limits protect the fixed arrays: routed_ has kUdpReceiveBuffers slots and a frame holds
  // 576 bytes. The sign test must come before the cast to size_t, where -1 would become a huge
  // length.
  if (!pool_ || routedCount_ >= kUdpReceiveBuffers || received < 0 || received > static_cast<int>(kUdpDatagramMax))
    return false;
  UdpBuffer* buffer = TakeReceiveBuffer();
  if (!buffer) return false;
  std::memcpy(buffer->frame, frame, static_cast<size_t>(received));
  std::memset(buffer->address, 0, sizeof buffer->address);
  std::memcpy(buffer->address, &from, sizeof from);
  // A state other than -1 keeps the buffer reserved while its index waits in routed_.
  buffer->state = static_cast<int16_t>(received + static_cast<int>(kUdpBufferOverhead));
  routed_[routedCount_++] = buffer->index;
  return true;
}

KLErr CSessUDP::GetFrame(uint8_t** frame) {
  *frame = nullptr;
  sockaddr_in from{};
  int n = 0;
  UdpBuffer* buffer = (joined_ || ownsShare_) ? ReceiveShared(&from, &n)
                                               : ReceiveDatagram(kUdpDatagramMax, &from, &n, MapQuietly, kUdpLines);
  if (!buffer) return KLErr(0);
  // Too short for a header, longer than the header says it is, or (a client that is up)
  // from anywhere but its server: not a frame of this link.
  bool foreign = n < static_cast<int>(kQVPHeaderSize1);
  // Before the exchange is complete the source is not checked here, since the server may answer
  // from a different port; AdoptReplySource compares the address then. An answering link skips the
  // source test even afterwards.
  if (!foreign && exchanged_) {
    const sockaddr_in peer = AddressOf(peer_);
    foreign = ShortFrame(buffer->frame, n) ||
              (!answering_ && (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port));
  }
  if (foreign) {
    Drop(buffer);
    return KLErr(0);
  }
  std::memset(buffer->address, 0, sizeof buffer->address);
  std::memcpy(buffer->address, &from, sizeof from);
  buffer->mark = -1;
  buffer->state = static_cast<int16_t>(n + static_cast<int>(kUdpBufferOverhead));
  PostTransportWake();
  *frame = buffer->frame;
  return KLErr(0);
}

void CSessUDP::GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) {
  std::memset(address, 0, sizeof *address);
  address->kind = kNetKindUDP;
  address->length = 20;
  // A frame that is not in one of this link's buffers leaves the address all zeros, while kind,
  // length and socket are still filled in.
  if (UdpBuffer* buffer = BufferOf(frame)) std::memcpy(address->address, buffer->address, sizeof address->address);
  address->socket = static_cast<uint32_t>(socket_);
}

void CSessUDP::SetPeerAddress(const NetAddressRecord* address) {
  if (!address) return;
  std::memset(peer_, 0, sizeof peer_);
  // At most 20 bytes are taken, whatever length the record claims; a shorter address leaves the
  // rest zero.
  std::memcpy(peer_, address->address, address->length < sizeof peer_ ? address->length : sizeof peer_);
  session_ = address->session;
  // The number is copied in memory order without swapping. RouteOf compares these two bytes
  // directly with the first two of a frame, so both places must keep the same byte order.
  std::memcpy(sync_, &session_, sizeof sync_);
  (void)SetupFraming();
}

uint16_t CSessUDP::localPort() {
  sockaddr_in local{};
  int length = sizeof local;
  if (!WinSock().loaded ||
      WinSock().getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == SOCKET_ERROR)
    return 0;
  return WinSock().ntohs(local.sin_port);
}

bool CSessUDP::AddressText(const sockaddr_in& address, bool withPort, char* text, uint32_t size) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
  char out[40];
  int n = std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (withPort) n += std::snprintf(out + n, sizeof out - n, ":%lu", (unsigned long)WinSock().ntohs(address.sin_port));
  if (static_cast<uint32_t>(n) + 1 > size) {
    if (size) text[0] = '\0';
    return false;
  }
  std::memcpy(text, out, static_cast<size_t>(n) + 1);
  return true;
}

KLErr CSessUDP::GetInfoText(int32_t selector, char* text, uint32_t size) {
  if (!text || size == 0) return KLErr(kSrvErrInternal);
  // Cleared first because a failed local lookup below returns 0; callers recognise that case by
  // the empty text.
  text[0] = '\0';
  sockaddr_in address{};
  switch (selector) {
    case 0:
    case 1: {
      int length = sizeof address;
      if (!WinSock().loaded ||
          WinSock().getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        return KLErr(0);
      if (address.sin_addr.s_addr == 0 || address.sin_addr.s_addr == 0xFFFFFFFFu) {
        char host[256] = {};
        uint32_t resolved = 0;
        if (WinSock().gethostname(host, sizeof host) == SOCKET_ERROR || ResolveHostName(host, &resolved) != 0)
          return KLErr(0);
        address.sin_addr.s_addr = resolved;
      }
      break;
    }
    case 2:
    case 3:
      address = AddressOf(peer_);
      break;
    default:
      return KLErr(kSrvErrNotImplemented);
  }
  return KLErr(AddressText(address, selector == 1 || selector == 3, text, size) ? 0 : kSrvErrInternal);
}

void CSessUDP::GetDescription(int32_t, char* text, uint32_t size) {
  if (!text || size == 0) return;
  (void)AddressText(AddressOf(peer_), true, text, size < 81 ? size : 81);
}

// ---- The connector -------------------------------------------------------------------

KLErr CUDPConnector::Open(int32_t, const LinkParamBlock* params, int32_t answer) {
  settings_ = UdpConnectorSettings{};
  if (params) (void)GetLinkParam(params->linkText, params->connectionText, kUdpConnectorKeys, &settings_);
  answer_ = answer;
  if (!udp()) return KLErr(kSrvErrNotImplemented);
  // An agent's link speaks single datagrams to the server's agent port.
  udp()->SetAgentClient(!answer && settings_.agent != 0);
  if (!answer && settings_.session == 0) {
    (void)udp()->SetupFraming();
    state_ = kStartExchange;
  } else {
    state_ = kOpen;
  }
  if (debugLevel_) KLConsolePrintf("CSessUDP: Using socket %X\n", static_cast<unsigned>(udp()->socket()));
  return KLErr(0);
}

KLErr CUDPConnector::Close() {
  state_ = kClosed;
  return KLErr(0);
}

KLErr CUDPConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (flags) *flags = state_ == kOpen ? kConnFlagReady : 0;
  if (record) {
    record->progress = static_cast<int16_t>(state_);
    record->progressText[0] = 0;
  }
  return KLErr(0);
}

KLErr CUDPConnector::Idle() {
  switch (state_) {
    case kStartExchange:
      // An agent link needs no session number, so it opens on its first idle pass without sending
      // parameters.
      if (settings_.agent) {
        state_ = kOpen;
        return KLErr(0);
      }
      // The state changes before the send, so if SendParams returns an error the next Idle waits
      // for a reply and does not send again from here.
      state_ = kWaitReply;
      return SendParams();
    case kWaitReply:
      return AwaitReply(&state_, kOpen);
    default:
      return KLErr(0);
  }
}
