// The IPX datagram link and its SAP-finding connector.
#include "protocol/qvp_ipx.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <new>
#include <string>

#include "platform/win32/module.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

constexpr uint32_t kIpxBufferOverhead = 22;
constexpr uint8_t kBroadcastNode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The peer's socket number is a plain integer while the address structure wants it high byte
// first, so it is split by hand: 0x4002 goes out as the bytes 40 02 on any host. Network and node
// are byte strings already in wire order and are copied unchanged.
sockaddr_ipx ToSockaddr(const IpxPeer& peer) {
  sockaddr_ipx a{};
  a.sa_family = AF_IPX;
  std::memcpy(a.sa_netnum, peer.network, 4);
  std::memcpy(a.sa_nodenum, peer.node, 6);
  const uint8_t port[2] = {static_cast<uint8_t>(peer.socket >> 8), static_cast<uint8_t>(peer.socket)};
  std::memcpy(&a.sa_socket, port, 2);
  return a;
}

// The inverse of ToSockaddr: the bytes 40 02 become socket 0x4002 again, so an address survives
// the trip both ways.
IpxPeer FromSockaddr(const sockaddr_ipx& a) {
  IpxPeer peer;
  std::memcpy(peer.network, a.sa_netnum, 4);
  std::memcpy(peer.node, a.sa_nodenum, 6);
  uint8_t port[2];
  std::memcpy(port, &a.sa_socket, 2);
  peer.socket = static_cast<uint16_t>(port[0] << 8 | port[1]);
  return peer;
}

// Exact match, socket included and without the network 0 wildcard. GetFrame filters with it, so
// peer_ must hold the address the server really sends from.
bool SamePeer(const IpxPeer& a, const IpxPeer& b) {
  return std::memcmp(a.network, b.network, 4) == 0 && std::memcmp(a.node, b.node, 6) == 0 && a.socket == b.socket;
}

// Network 0 means "this network": it matches any network number.
bool SameNode(const IpxPeer& a, const IpxPeer& b) {
  static constexpr uint8_t kZero[4] = {};
  const bool anyNetwork = std::memcmp(a.network, kZero, 4) == 0 || std::memcmp(b.network, kZero, 4) == 0;
  // The socket is left out on purpose of the comparison: another socket on the same machine still
  // counts as the same node.
  return (anyNetwork || std::memcmp(a.network, b.network, 4) == 0) && std::memcmp(a.node, b.node, 6) == 0;
}

}  // namespace

// Prepares the buffer pool and one bound, non-blocking socket. A later call keeps a socket that is
// already open and resets only the role, the exchange flag and the transmit error count.
KLErr CSessIPX::ReadSettings(const LinkParamBlock*, int32_t answer) {
  answering_ = answer != 0;
  // Until the exchange is marked done, GetFrame accepts datagrams from any source; the connector's
  // lookup depends on this to hear answers from machines that are not the peer.
  exchanged_ = false;
  auto& ws = WinSock();
  if (!ws.loaded || startupResult_ != 0) return KLErr(kSrvErrNoIPX);
  KL_TRY(MakePool());
  if (socket_ == INVALID_SOCKET) {
    socket_ = ws.socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX);
    if (socket_ == INVALID_SOCKET) return KLErr(kSrvErrNoSocket);
    // GetFrame is polled, so a blocking socket would hold up the calling thread whenever no
    // datagram is waiting.
    ULONG on = 1;
    if (ws.ioctlsocket(socket_, FIONBIO, &on) == SOCKET_ERROR) {
      if (traces_.errs) KLConsolePrintf("QV/IPX: Could not enable non-blocking I/O.\n");
      return KLErr(kSrvErrNoSocket);
    }
    // Binding to socket number 0 lets the system pick a free one; LocalAddress reads back which it
    // was.
    const sockaddr_ipx any = ToSockaddr(IpxPeer{});
    if (ws.bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) == SOCKET_ERROR) {
      if (traces_.errs) KLConsolePrintf("QV/IPX: Could not bind IPX socket.\n");
      (void)MapWinSockError(-1, 0);
      return KLErr(kSrvErrNoSocket);
    }
  }
  txErrors_ = 0;
  return KLErr(0);
}

// The session number becomes the sync pair, low byte first: 0x1234 gives 34 12. SetupFraming runs
// after both bytes are in place.
void CSessIPX::SetSession(uint16_t session) {
  sync_[0] = static_cast<uint8_t>(session);
  sync_[1] = static_cast<uint8_t>(session >> 8);
  (void)SetupFraming();
}

KLErr CSessIPX::FillConnectBlock(uint8_t* request) {
  // The first eight bytes are cleared before the base class fills the block; clearing them
  // afterwards would wipe anything it put there.
  std::memset(request, 0, 4);
  request[4] = request[5] = request[6] = request[7] = 0;
  return CDataLink::FillConnectBlock(request);
}

void CSessIPX::TraceSource(const IpxPeer& source) {
  char text[48];
  FormatAddress(source, text, sizeof text);
  KLConsolePrintf("CSessIPX: IPX Packet  SrcAddr=%s\n", text);
}

void CSessIPX::TraceAllocated(const uint8_t* record) {
  KLConsolePrintf("QVP: IPX client Allocated to session %.4X\n",
                  static_cast<unsigned>(record[kQVPParamSession] | record[kQVPParamSession + 1] << 8));
}

// Accepts a reply that comes from another socket of the expected node and makes that source the
// peer. Later frames then pass the exact comparison in GetFrame, and a peer network of 0 is
// replaced by the number in the reply. A different node leaves the peer unchanged.
bool CSessIPX::AdoptReplySource(const IpxPeer& source) {
  if (!SameNode(source, peer_)) return false;
  peer_ = source;
  return true;
}

namespace {
constexpr KLFormat<unsigned> kIpxTooLong = "QV/IPX: Datagram over %u bytes dropped.\n";
const DatagramLines kIpxLines = {"QV/IPX: No buffers!\n", &kIpxTooLong,
                                   "QVP: IPX receive error %d", "QVP: IPX transmit error %d\n"};
// Has the signature the datagram routines expect of an error mapper; their second argument is
// ignored and MapWinSockError gets 0 in its place.
int32_t MapQuietly(int32_t error, int32_t) { return MapWinSockError(error, 0); }
}  // namespace

// Answers 0 even without a socket and after a failed send, so a caller cannot learn from the
// result whether the datagram left.
KLErr CSessIPX::SendFrame(const uint8_t* frame, uint32_t length) {
  if (!WinSock().loaded || socket_ == INVALID_SOCKET) return KLErr(0);
  SendDatagram(replySocket_, frame, length, ToSockaddr(peer_), MapQuietly, kIpxLines);
  return KLErr(0);
}

// Takes at most one datagram per call. Success with a null frame means there was nothing to
// deliver; a non-null frame occupies its pool buffer until it is released.
KLErr CSessIPX::GetFrame(uint8_t** frame) {
  *frame = nullptr;
  sockaddr_ipx from{};
  int n = 0;
  IpxBuffer* buffer = ReceiveDatagram(kIpxDatagramMax, &from, &n, MapQuietly, kIpxLines);
  if (!buffer) return KLErr(0);
  const IpxPeer source = FromSockaddr(from);
  // Once the client's exchange is done only its server is heard, and only whole frames.
  if (exchanged_ && (ShortFrame(buffer->frame, n) || (!answering_ && !SamePeer(source, peer_)))) {
    // A refused datagram goes straight back to the pool, and the caller sees the same result as
    // for an empty socket.
    Drop(buffer);
    return KLErr(0);
  }
  buffer->source = source;
  buffer->replySocket = -1;
  // The byte count is stored with the overhead added: 40 bytes received give 62, and even an empty
  // datagram gives a nonzero state.
  buffer->state = static_cast<int16_t>(n + static_cast<int>(kIpxBufferOverhead));
  // Since one call takes one datagram, the wake brings the message loop back for others that may
  // still be queued.
  PostTransportWake();
  *frame = buffer->frame;
  return KLErr(0);
}

// Works only while the frame's buffer is held, so ask before releasing the frame. False means the
// pool does not know the frame, and the source is left untouched.
bool CSessIPX::FrameSource(const uint8_t* frame, IpxPeer* source) {
  IpxBuffer* buffer = BufferOf(frame);
  if (!buffer) return false;
  *source = buffer->source;
  return true;
}

// Packs the sender as network in bytes 0-3, node in 4-9 and socket in 10-11, high byte first;
// SetPeerAddress reads the same layout. For an unknown frame the address bytes stay zero, though
// kind, length and socket are still filled in.
void CSessIPX::GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) {
  std::memset(address, 0, sizeof *address);
  address->kind = kNetKindIPX;
  address->length = 16;
  if (IpxBuffer* buffer = BufferOf(frame)) {
    std::memcpy(address->address, buffer->source.network, 4);
    std::memcpy(address->address + 4, buffer->source.node, 6);
    address->address[10] = static_cast<uint8_t>(buffer->source.socket >> 8);
    address->address[11] = static_cast<uint8_t>(buffer->source.socket);
    std::memset(address->address + 12, 0xFF, 4);  // reply socket: none
  }
  address->socket = static_cast<uint32_t>(socket_);
}

// Needs the first 12 address bytes; a null or shorter record changes neither peer nor session. The
// session comes from the record too, and GetFrameAddress leaves that field 0, so it has to be set
// before such a record is passed here.
void CSessIPX::SetPeerAddress(const NetAddressRecord* address) {
  if (!address || address->length < 12) return;
  std::memcpy(peer_.network, address->address, 4);
  std::memcpy(peer_.node, address->address + 4, 6);
  peer_.socket = static_cast<uint16_t>(address->address[10] << 8 | address->address[11]);
  SetSession(address->session);
}

bool CSessIPX::LocalAddress(IpxPeer* local) {
  sockaddr_ipx own{};
  int length = sizeof own;
  // The checks run left to right, so getsockname is reached only with WinSock loaded and a socket
  // open. On failure the caller's address is not written.
  if (!WinSock().loaded || socket_ == INVALID_SOCKET ||
      WinSock().getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &length) == SOCKET_ERROR)
    return false;
  *local = FromSockaddr(own);
  return true;
}

void CSessIPX::FormatAddress(const IpxPeer& a, char* text, uint32_t size) {
  if (!text || size == 0) return;
  // The first byte is widened before the shift: as a plain int, a value of 0x80 or more would be
  // shifted into the sign bit.
  const unsigned long network =
      static_cast<unsigned long>(a.network[0]) << 24 | a.network[1] << 16 | a.network[2] << 8 | a.network[3];
  // Network 1, node 00 11 22 33 44 55 and socket 0x4002 give "00000001.00-11-22-33-44-55.4002".
  // That is 31 characters, so the 48-byte buffers of the callers hold it whole.
  std::snprintf(text, size, "%08lX.%02X-%02X-%02X-%02X-%02X-%02X.%04X", network, a.node[0], a.node[1],
                a.node[2], a.node[3], a.node[4], a.node[5], static_cast<unsigned>(a.socket));
}

void CSessIPX::GetDescription(int32_t, char* text, uint32_t size) {
  if (!text || size == 0) return;
  // The text stays empty when the socket has no address to report.
  text[0] = '\0';
  IpxPeer local;
  if (LocalAddress(&local)) FormatAddress(local, text, size);
}

// ---- The connector -------------------------------------------------------------------

// The data link is gone by now (the LCB frees it first): a registration is withdrawn by
// name alone.
CIPXConnector::~CIPXConnector() {
  if (registered_) (void)RegisterService(INVALID_SOCKET, server_, false);
  // Released last, because the withdrawal above still calls into the WinSock module.
  if (winsockReferenced_) ReleaseWinSock();
}

// Its own WinSock reference keeps SetServiceA reachable after the data link has gone.
CIPXConnector::CIPXConnector() {
  LoadWinSock();
  // Remembers whether loading succeeded, so the destructor gives back only a reference that was
  // obtained.
  winsockReferenced_ = WinSock().loaded;
}

// Three ways to start. An answering side is open at once, registering its name first when the
// agent setting is on; a calling side with a configured session is open without a lookup; any
// other caller broadcasts a SAP query and leaves the rest to Idle.
KLErr CIPXConnector::Open(int32_t, const LinkParamBlock* params, int32_t answer) {
  settings_ = UdpConnectorSettings{};
  if (params) (void)GetLinkParam(params->linkText, params->connectionText, kIpxConnectorKeys, &settings_);
  const std::string server = KLPStrToString(settings_.server);
  std::snprintf(server_, sizeof server_, "%s", server.c_str());
  answer_ = answer;
  CSessIPX* link = ipx();
  if (!link) return KLErr(kSrvErrNotImplemented);
  KLErr result = KLErr(0);
  if (answer) {
    if (settings_.agent) result = RegisterService(link->socket(), server_, true);
    stage_ = kOpen;
  } else if (settings_.session) {
    stage_ = kOpen;
  } else {
    IpxPeer target;
    // The query goes to every node, at the SAP socket; LookAtAnswers later replaces this peer with
    // the server's own address.
    std::memcpy(target.node, kBroadcastNode, 6);
    target.socket = kIpxSapSocket;
    const std::string network = KLPStrToString(settings_.network);
    if (!network.empty()) {
      // Reads the network number as hexadecimal, four bits per digit: "1A" becomes 0x1A and then
      // the bytes 00 00 00 1A. One character that is not a hex digit turns the whole value into 0,
      // and with more than eight digits only the last eight count.
      uint32_t value = 0;
      for (char c : network) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
          value = 0;
          break;
        }
        value = value << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
      }
      for (int i = 0; i < 4; ++i) target.network[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
      if (debugLevel_) KLConsolePrintf("IPX: Route to network: %lX\n", static_cast<uint32_t>(value));
    }
    link->SetPeer(target);
    link->SetSession(kIpxFirstSession);
    if (debugLevel_) {
      char text[48];
      link->GetDescription(0, text, sizeof text);
      KLConsolePrintf("DestAddr = %s\n", text);
    }
    // WinSock refuses to send to a broadcast address unless this option is set on the socket.
    const int on = 1;
    (void)WinSock().setsockopt(link->socket(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    queriesLeft_ = kIpxQueries;
    SendQuery();
    stage_ = kLookup;
  }
  if (debugLevel_) KLConsolePrintf("CSessIPX: Using socket %X\n", static_cast<unsigned>(link->socket()));
  return result;
}

// Sends a bare SAP packet with no link header: operation 1, a general service query, then the
// server type, both high byte first. The time is noted on each send, so every repeat gets a full
// interval for its answers.
void CIPXConnector::SendQuery() {
  lastQuery_ = KLTickCount();
  const uint8_t query[4] = {0x00, 0x01, static_cast<uint8_t>(kIpxServerType >> 8),
                            static_cast<uint8_t>(kIpxServerType & 0xFF)};
  (void)ipx()->SendFrame(query, sizeof query);
}

KLErr CIPXConnector::Close() {
  stage_ = kClosed;
  // Withdraws the name while the link still exists. Success clears registered_, so the destructor
  // does not repeat it; after a failure the destructor tries once more by name.
  if (registered_ && ipx()) (void)RegisterService(ipx()->socket(), server_, false);
  return KLErr(0);
}

// Either pointer may be null. A stage not named here leaves the caller's flags as they were.
KLErr CIPXConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (flags) {
    if (stage_ == kOpen) *flags = kConnFlagReady;
    else if (stage_ == kClosed || stage_ == kLookup || stage_ == kWaitReply) *flags = 0;
  }
  if (record) {
    record->progress = static_cast<int16_t>(stage_);
    record->progressText[0] = 0;
  }
  return KLErr(0);
}

// Examines one waiting datagram and answers true only when it lists the configured server; the
// link then already points at that server.
bool CIPXConnector::LookAtAnswers() {
  CSessIPX* link = ipx();
  uint8_t* frame = nullptr;
  if (!link->GetFrame(&frame).ok() || !frame) return false;
  IpxPeer source;
  const bool known = link->FrameSource(frame, &source);
  const size_t length = known ? link->HeldLength(frame) : 0;
  bool found = false;
  // Only the SAP socket answers queries; a general service response of our server type.
  if (known && source.socket == kIpxSapSocket && length >= 2 + kSapEntrySize &&
      QVPFrameGet16(frame) == kSapGeneralResponse) {
    // Only whole entries count: a datagram carrying two and a half entries gives 2, so the loop
    // never reads past the bytes received.
    const size_t entries = (length - 2) / kSapEntrySize;
    for (size_t i = 0; i < entries && !found; ++i) {
      const uint8_t* entry = frame + 2 + i * kSapEntrySize;
      // One byte longer than the field and zero-filled, so the copied name is terminated even when
      // it fills the field.
      char name[kSapNameSize + 1] = {};
      std::memcpy(name, entry + kSapOffName, kSapNameSize);
      // A name another machine announces never writes control characters into the log.
      for (char& c : name)
        if (c != 0 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) c = '?';
      IpxPeer at;
      std::memcpy(at.network, entry + kSapOffNetwork, 4);
      std::memcpy(at.node, entry + kSapOffNode, 6);
      at.socket = QVPFrameGet16(entry + kSapOffSocket);
      if (debugLevel_) {
        char text[48];
        CSessIPX::FormatAddress(at, text, sizeof text);
        KLConsolePrintf("SAP: %d Name=%s Addr=%s\n", static_cast<int>(QVPFrameGet16(frame)), name, text);
      }
      // Skips other service types, and names that fill the field without a terminating zero.
      if (QVPFrameGet16(entry + kSapOffType) != kIpxServerType || name[kSapNameSize - 1] != 0) continue;
      // Case is ignored, so "ALPHA" finds "alpha". With no server name configured nothing matches,
      // and the lookup ends when the queries run out.
      if (server_[0] && strcasecmp(server_, name) == 0) {
        found = true;
        found_ = at;
        link->SetPeer(at);
        link->SetSession(kIpxFirstSession);
      }
    }
  }
  // Reached for every frame taken, match or not; without it the pool would lose a buffer per
  // answer. The server's address has been copied out by then.
  link->ReleaseFrame(frame);
  return found;
}

// Drives the calling side from lookup through the parameter exchange to open, one small step per
// call; in the other stages it does nothing.
KLErr CIPXConnector::Idle() {
  switch (stage_) {
    case kLookup: {
      if (!ipx()) return KLErr(kSrvErrNotImplemented);
      if (!LookAtAnswers()) {
        if (KLTickCount() - lastQuery_ > kIpxQueryInterval) {
          // The query sent by Open counts too. With a count of 3, the first two expired intervals
          // each send another query and the third gives up, so the last query also gets its full
          // waiting time.
          if (queriesLeft_ > 0) --queriesLeft_;
          if (queriesLeft_ == 0) {
            stage_ = kClosed;
            return KLErr(kSrvErrServerNotFound);
          }
          SendQuery();
        }
        return KLErr(0);
      }
      if (settings_.agent) {
        // An agent's link speaks single datagrams to the server it found.
        ipx()->SetAgentClient(true);
        stage_ = kOpen;
        return KLErr(0);
      }
      // The stage moves on before the parameters are sent, so the next pass waits for the reply
      // instead of searching again.
      stage_ = kWaitReply;
      return SendParams();
    }
    case kWaitReply:
      return AwaitReply(&stage_, kOpen);
    default:
      return KLErr(0);
  }
}

// Registers or withdraws the name in the SAP name space through one call. Adding needs a socket
// whose address can be read.
KLErr CIPXConnector::RegisterService(SOCKET s, const char* name, bool add) {
  if (!WinSock().loaded || !WinSock().module) return KLErr(kSrvErrNoIPX);
  const auto setService = reinterpret_cast<LPFN_SETSERVICEA>(
      reinterpret_cast<void (*)()>(GetProcAddress(WinSock().module, "SetServiceA")));
  // The function is looked up at run time, so a WinSock module that lacks it yields an error here.
  if (!setService) return KLErr(kSrvErrNoIPX);
  sockaddr_ipx local{};
  int length = sizeof local;
  // Withdrawing needs only the name: the socket may already be closed.
  const bool addressed = s != INVALID_SOCKET &&
                         WinSock().getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != SOCKET_ERROR;
  if (!addressed && add) {
    if (debugLevel_) KLConsolePrintf("QV/IPX: Could not get local address of socket.\n");
    (void)MapWinSockError(-1, 0);
    return KLErr(kSrvErrNoIPX);
  }
  // False only when withdrawing a name that is not registered; the progress text is then left out.
  const bool announce = add || registered_;
  if (announce) {
    if (debugLevel_ && addressed) {
      char text[48];
      CSessIPX::FormatAddress(FromSockaddr(local), text, sizeof text);
      KLConsolePrintf("QVP: IPX - %segistering socket %u (%Xh) at IPX address %s", add ? "R" : "Der",
                      static_cast<unsigned>(s), static_cast<unsigned>(s), text);
    } else {
      KLConsolePrintf("QVP: IPX - %segistering server '%s' ...", add ? "R" : "Der", name);
    }
  }
  // NetWare service types share one GUID pattern with the type number in the low 16 bits of the
  // first field: type 4 would be 000B0004-0000-0000-C000-000000000046.
  GUID type{0x000B0000u | kIpxServerType, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  SERVICE_ADDRESSES addresses{};
  // The structure has room for exactly one address, so a count above 1 would need a larger
  // allocation.
  addresses.dwAddressCount = 1;
  addresses.Addresses[0].dwAddressType = AF_IPX;
  addresses.Addresses[0].dwAddressLength = static_cast<DWORD>(length);
  addresses.Addresses[0].lpAddress = reinterpret_cast<BYTE*>(&local);
  char serviceName[32] = {};
  // Names longer than 31 characters are cut, and a null name becomes an empty one.
  std::snprintf(serviceName, sizeof serviceName, "%s", name ? name : "");
  char comment[] = "Velloridge Server via IPX";
  SERVICE_INFOA info{};
  info.lpServiceType = &type;
  info.lpServiceName = serviceName;
  info.lpComment = comment;
  info.dwVersion = 3;
  info.lpServiceAddress = &addresses;
  DWORD status = 0;
  if (setService(NS_SAP, add ? SERVICE_REGISTER : SERVICE_DEREGISTER, 0, &info, nullptr, &status) == SOCKET_ERROR) {
    KLConsolePrintf(" ERROR\n");
    (void)MapWinSockError(-1, 0);
    return KLErr(kSrvErrNoIPX);
  }
  if (announce) KLConsolePrintf(" OK\n");
  // Changed only after the call succeeded, so a failed withdrawal keeps the name marked as
  // registered.
  registered_ = add;
  return KLErr(0);
}
