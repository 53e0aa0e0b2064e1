// The AppleTalk datagram link and its NBP-finding connector.
#include "protocol/qvp_appletalk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/kernel.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"

namespace {

constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }

bool gBadSocketShown = false;  // the bad-socket line is printed once per process

// Stores the network high byte first whatever the host's order, so network 0x1234 becomes the
// bytes 12 34. A default AtPeer gives the all-zero address that ReadSettings binds with.
sockaddr_at ToSockaddr(const AtPeer& peer) {
  sockaddr_at a{};
  a.sat_family = AF_APPLETALK;
  const uint8_t net[2] = {static_cast<uint8_t>(peer.network >> 8), static_cast<uint8_t>(peer.network)};
  std::memcpy(&a.sat_net, net, 2);
  a.sat_node = peer.node;
  a.sat_socket = peer.socket;
  return a;
}

// The inverse of ToSockaddr; peers are compared field by field after this conversion, so the
// network must be back in host form here.
AtPeer FromSockaddr(const sockaddr_at& a) {
  uint8_t net[2];
  std::memcpy(net, &a.sat_net, 2);
  AtPeer peer;
  peer.network = static_cast<uint16_t>(net[0] << 8 | net[1]);
  peer.node = a.sat_node;
  peer.socket = a.sat_socket;
  return peer;
}

// An NBP name: object, type and zone as length-prefixed 33-byte fields (parts cut at 32).
void PutNbpName(uint8_t* name, const char* object, const char* type, const char* zone) {
  const char* parts[3] = {object, type, zone};
  const size_t at[3] = {kNbpObjectAt, kNbpTypeAt, kNbpZoneAt};
  for (int i = 0; i < 3; ++i) {
    // No terminator is written and the rest of the field is left alone, so callers pass a zeroed
    // buffer. A 40-character name is stored as length 32 and its first 32 characters.
    const size_t n = std::min(std::strlen(parts[i]), kNbpPartMax);
    name[at[i]] = static_cast<uint8_t>(n);
    std::memcpy(name + at[i] + 1, parts[i], n);
  }
}

}  // namespace

// The text fields start with a length byte (Open reads them with KLPStrToString), so the limit of
// 31 fills the 32-byte arrays exactly.
const SettingsKeyTable kAppleTalkConnectorKeys[] = {
    {"SERVER", kKLKeyText, Off(offsetof(AppleTalkConnectorSettings, server)), 31, 1101},
    {"ZONE", kKLKeyText, Off(offsetof(AppleTalkConnectorSettings, zone)), 31, 1103},
    {"SESSION", kKLKeyShort, Off(offsetof(AppleTalkConnectorSettings, session)), 0, 1105},
    {},
};

int32_t AppleTalkError(int32_t error, int32_t log) {
  const int32_t given = error;
  // The last error is fetched before anything is printed or called, because another system call
  // could replace it.
  if (error == -1) error = WinSock().loaded ? WinSock().WSAGetLastError() : static_cast<int32_t>(GetLastError());
  int32_t code;
  switch (error) {
    case 0: return 0;
    case WSAEWOULDBLOCK: code = kSrvErrNoTransmitBuffers; break;
    case WSAENOTSOCK:
      if (!gBadSocketShown) {
        gBadSocketShown = true;
        KLConsolePrintf("QVP/AppleTalk: Session failed -- BAD SOCKET (%lu)\n", static_cast<uint32_t>(error));
      }
      // This case and the default return at once: they have printed their own line or deliberately
      // kept quiet, so the general line under `log` is not added.
      return kSrvErrNoSocket;
    case WSAEADDRINUSE: code = kSrvErrDuplicateServerName; break;
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN: code = kSrvErrLinkFailed; break;
    case WSAENETUNREACH:
    case WSAETIMEDOUT: code = kSrvErrServerNotFound; break;
    default:
      KLConsolePrintf("QVP/AppleTalk: Untranslated WinSock error %lu\n", static_cast<uint32_t>(error));
      return kSrvErrNoSocket;
  }
  if (log) KLConsolePrintf("QV/AppleTalk: Error %u (%u)\n", static_cast<unsigned>(code), static_cast<unsigned>(given));
  return code;
}

// ---- CSessAppleTalk ----

CSessAppleTalk::CSessAppleTalk() {
  // A module handle without `loaded` means the library was found but could not be used, hence the
  // two different texts.
  if (!WinSock().loaded && traces_.errs) {
    KLConsolePrintf("%s", WinSock().module ? "QVP: AppleTalk - Incompatible" : "QVP: AppleTalk - Could not load");
    KLConsolePrintf(" %s\n", "WSOCK32.DLL");
  }
}

// Can run again on the same link: an existing socket is kept, while the exchange flag and the
// transmit error counters start afresh. Clearing exchanged_ matters because it reopens GetFrame to
// senders other than the old peer until the new exchange is done.
KLErr CSessAppleTalk::ReadSettings(const LinkParamBlock*, int32_t answer) {
  answering_ = answer != 0;
  exchanged_ = false;
  auto& ws = WinSock();
  if (!ws.loaded || startupResult_ != 0) return KLErr(kSrvErrNoSocket);
  sessionSocket_ = INVALID_SOCKET;
  KL_TRY(MakePool());
  if (socket_ == INVALID_SOCKET) {
    socket_ = ws.socket(AF_APPLETALK, SOCK_DGRAM, kAtDdpProtocol);
    if (socket_ == INVALID_SOCKET) return KLErr(kSrvErrNoSocket);
    // Frames are polled through GetFrame, so a receive with nothing waiting has to return at once
    // instead of holding up the caller.
    ULONG on = 1;
    if (ws.ioctlsocket(socket_, FIONBIO, &on) == SOCKET_ERROR) {
      if (traces_.errs) KLConsolePrintf("QVP: AppleTalk - Could not enable non-blocking I/O.\n");
      return KLErr(kSrvErrNoSocket);
    }
    // Binding to the zero address leaves the choice of socket number to the stack; LocalAddress
    // reads back what was assigned.
    const sockaddr_at any = ToSockaddr(AtPeer{});
    if (ws.bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) == SOCKET_ERROR) {
      if (traces_.errs) KLConsolePrintf("QVP: AppleTalk - Could not bind DDP socket.\n");
      (void)AppleTalkError(-1, traces_.errs);
      return KLErr(kSrvErrNoSocket);
    }
  }
  txErrors_ = 0;
  lastTxError_ = 0;
  return KLErr(0);
}

// Asks the stack on each call and keeps no copy. On failure *local is untouched, so callers must
// test the result before using it.
bool CSessAppleTalk::LocalAddress(AtPeer* local) {
  sockaddr_at own{};
  int length = sizeof own;
  if (!WinSock().loaded || socket_ == INVALID_SOCKET ||
      WinSock().getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &length) == SOCKET_ERROR)
    return false;
  *local = FromSockaddr(own);
  return true;
}

KLErr CSessAppleTalk::FillConnectBlock(uint8_t* request) {
  AtPeer own;
  if (!LocalAddress(&own)) {
    (void)AppleTalkError(-1, traces_.errs);
    return KLErr(0);
  }
  // The link's own address goes into the first eight bytes, and the base class then completes the
  // block. The network is written with QVPPutHost16, the counterpart of the read in
  // TakeReplyAddress, unlike the high-byte-first form in GetFrameAddress.
  QVPPutHost16(request, 0, own.network);
  request[2] = own.node;
  request[3] = own.socket;
  request[4] = request[5] = request[6] = request[7] = 0;
  return CDataLink::FillConnectBlock(request);
}

// The server may name its answering socket; only one on the server's own node is taken.
void CSessAppleTalk::TakeReplyAddress(const uint8_t* record) {
  // Network 0 or socket 0 in the record names no address, and peer_ then stays where the request
  // went. Once a named socket is taken, SendFrame's destination and GetFrame's source filter both
  // move to it, since both read peer_.
  AtPeer named;
  named.network = QVPGetHost16(record, 2);
  named.node = record[4];
  named.socket = record[5];
  if (named.network != 0 && named.socket != 0 && named.node == peer_.node) peer_ = named;
}

// Every DDP socket of this machine is on the same node, so only the very address the
// request went to may answer it; the reply itself may then name another socket there.
bool CSessAppleTalk::AdoptReplySource(const AtPeer& source) {
  return source.network == peer_.network && source.node == peer_.node && source.socket == peer_.socket;
}

namespace {
const DatagramLines kAtLines = {"QVP: AppleTalk - No buffers!\n", nullptr,
                                        "QVP: AppleTalk - DDP receive error %d\n",
                                        "QVP: AppleTalk - DDP transmit error %d\n"};
}  // namespace

// Without WinSock, a socket or the sending buffer the frame is dropped and 0 is answered, just as
// for a failed transmit; the data link's resend covers both.
KLErr CSessAppleTalk::SendFrame(const uint8_t* frame, uint32_t length) {
  if (!WinSock().loaded || socket_ == INVALID_SOCKET || !sending_) return KLErr(0);
  sending_->source = peer_;
  sending_->state = static_cast<int16_t>(length);
  // The clip keeps the copy inside the 540-byte array. The datagram itself goes out from the
  // caller's bytes, not from this copy.
  std::memcpy(sending_->frame, frame, length < kAtDatagramMax ? length : kAtDatagramMax);
  SendDatagram(sessionSocket_, frame, length, ToSockaddr(peer_), AppleTalkError, kAtLines);
  return KLErr(0);
}

// The frame handed out lies inside a pool buffer that stays held after the return, until it is
// released by its index. Source and length are recorded in that buffer because the caller receives
// only the pointer; FrameSource and GetFrameAddress find them again through BufferOf. Before the
// exchange is done, frames from other senders pass here, and the connect reply is judged by
// AdoptReplySource instead.
KLErr CSessAppleTalk::GetFrame(uint8_t** frame) {
  *frame = nullptr;
  sockaddr_at from{};
  int n = 0;
  AtBuffer* buffer = ReceiveDatagram(kAtDatagramMax, &from, &n, AppleTalkError, kAtLines);
  if (!buffer) return KLErr(0);
  const AtPeer source = FromSockaddr(from);
  // Once the client's exchange is done only its server is heard, and only whole frames.
  if (exchanged_ && (ShortFrame(buffer->frame, n) ||
                     (!answering_ && (source.network != peer_.network || source.node != peer_.node ||
                                      source.socket != peer_.socket)))) {
    // The caller gets no pointer for a dropped frame and so could never release it; the buffer has
    // to be given up here.
    Drop(buffer);
    return KLErr(0);
  }
  buffer->source = source;
  buffer->sessionSocket = -1;
  buffer->state = static_cast<int16_t>(n);
  PostTransportWake();
  *frame = buffer->frame;
  return KLErr(0);
}

// Answers false and leaves *source alone when the pointer does not belong to a buffer of this
// link.
bool CSessAppleTalk::FrameSource(const uint8_t* frame, AtPeer* source) {
  AtBuffer* buffer = BufferOf(frame);
  if (!buffer) return false;
  *source = buffer->source;
  return true;
}

void CSessAppleTalk::GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) {
  // The session number is the caller's and must survive the clearing of the record.
  const uint16_t session = address->session;
  std::memset(address, 0, sizeof *address);
  address->session = session;
  address->kind = 0;
  address->length = 9;
  // A source of network 0x1234, node 5, socket 0x80 gives the nine bytes 12 34 05 00 80 FF FF FF
  // FF. For a frame without a buffer the address bytes stay zero, though length and socket are
  // still filled in.
  if (AtBuffer* buffer = BufferOf(frame)) {
    address->address[0] = static_cast<uint8_t>(buffer->source.network >> 8);
    address->address[1] = static_cast<uint8_t>(buffer->source.network);
    address->address[2] = buffer->source.node;
    address->address[3] = 0;
    address->address[4] = buffer->source.socket;
    std::memset(address->address + 5, 0xFF, 4);  // session socket: none
  }
  address->socket = static_cast<uint32_t>(socket_);
}

void CSessAppleTalk::SetPeerAddress(const NetAddressRecord* address) {
  // Only the first five bytes of the GetFrameAddress layout are read, so a shorter record is
  // ignored and the present peer kept.
  if (!address || address->length < 5) return;
  peer_.network = static_cast<uint16_t>(address->address[0] << 8 | address->address[1]);
  peer_.node = address->address[2];
  peer_.socket = address->address[4];
  // The session number's two bytes become the frame sync pair, and they are in place before the
  // framing is set up.
  std::memcpy(sync_, &address->session, sizeof sync_);
  (void)SetupFraming();
}

void CSessAppleTalk::FormatAddress(const AtPeer& a, char* text, uint32_t size) {
  if (!text || size == 0) return;
  // The longest text, "65535.255.255", takes 14 bytes with its terminator, so the 24-byte buffers
  // used in this class and the connector are large enough.
  std::snprintf(text, size, "%lu.%lu.%lu", static_cast<unsigned long>(a.network), static_cast<unsigned long>(a.node),
                static_cast<unsigned long>(a.socket));
}

void CSessAppleTalk::GetDescription(int32_t, char* text, uint32_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  AtPeer local;
  if (LocalAddress(&local)) FormatAddress(local, text, size);
}

void CSessAppleTalk::TraceSource(const AtPeer& source) {
  char text[24];
  FormatAddress(source, text, sizeof text);
  KLConsolePrintf("QVP: AppleTalk - DDP Packet  SrcAddr=%s\n", text);
}

void CSessAppleTalk::TraceAllocated(const uint8_t* record) {
  // The session number stands high byte first in the record: the bytes 01 2A print as 012A.
  KLConsolePrintf("QVP: AppleTalk - client allocated to session %.4X\n",
                  static_cast<unsigned>(record[kQVPParamSession] << 8 | record[kQVPParamSession + 1]));
}

// ---- CAppleTalkConnector ----

// Its own WinSock reference keeps the name options reachable after the data link has gone.
CAppleTalkConnector::CAppleTalkConnector() {
  LoadWinSock();
  winsockReferenced_ = WinSock().loaded;
}

// The data link is gone by now (the LCB frees it first): a registration is withdrawn
// through a socket of its own.
CAppleTalkConnector::~CAppleTalkConnector() {
  // A successful Close has already cleared registered_, so this runs only when Close was not
  // called or its withdrawal failed. RegisterServer also depends on answer_ and settings_ still
  // being as Open left them.
  if (registered_ && winsockReferenced_) {
    const SOCKET s = WinSock().socket(AF_APPLETALK, SOCK_DGRAM, kAtDdpProtocol);
    if (s != INVALID_SOCKET) {
      (void)RegisterServer(s, serverName_, 0);
      WinSock().closesocket(s);
    }
  }
  // Released last, because the withdrawal above still calls through the WinSock table.
  if (winsockReferenced_) ReleaseWinSock();
}

// Takes one of three ways. An answering link registers its name and is open; a client with SESSION
// set is open without lookup or exchange; any other client looks the server up and stops at
// kFound, from where Idle carries on with the parameter exchange.
KLErr CAppleTalkConnector::Open(int32_t, const LinkParamBlock* params, int32_t answer) {
  // Starting from defaults keeps values of an earlier Open from showing through where the new text
  // lacks a key.
  settings_ = AppleTalkConnectorSettings{};
  if (params)
    (void)GetLinkParam(params->linkText, params->connectionText, kAppleTalkConnectorKeys, &settings_);
  std::snprintf(serverName_, sizeof serverName_, "%s", KLPStrToString(settings_.server).c_str());
  std::snprintf(zone_, sizeof zone_, "%s", KLPStrToString(settings_.zone).c_str());
  // In NBP "*" stands for the local zone.
  if (!zone_[0]) std::snprintf(zone_, sizeof zone_, "*");
  // Must be set before RegisterServer is called below, which refuses to work while answer_ is 0.
  answer_ = answer;
  registered_ = false;
  CSessAppleTalk* at = link();
  if (!at) return KLErr(kSrvErrNotImplemented);
  KLErr result = KLErr(0);
  if (answer) {
    if (serverName_[0]) {
      result = RegisterServer(at->socket(), serverName_, 1);
      // The link still goes to kOpen without a name, and the caller learns of the failure from the
      // result alone.
      if (!result.ok()) serverName_[0] = '\0';
    }
    state_ = kOpen;
  } else if (settings_.session) {
    state_ = kOpen;
  } else {
    int32_t error = 0;
    if (Lookup(&server_, &error) != 0) {
      if (debugLevel_) {
        KLConsolePrintf("QVP: AppleTalk - Server '%s' not found in zone '%s'.\n", serverName_, zone_);
        (void)AppleTalkError(error, 1);
      }
      // state_ is not advanced, so Idle will not send parameters to an address that was never
      // found.
      server_ = AtPeer{};
      result = KLErr(kSrvErrServerNotFound);
    } else {
      if (debugLevel_) {
        char text[24];
        CSessAppleTalk::FormatAddress(server_, text, sizeof text);
        KLConsolePrintf("QVP: AppleTalk - Found server '%s' at ", serverName_);
        KLConsolePrintf("%s", text);
        KLConsolePrintf("\n");
      }
      state_ = kFound;
    }
  }
  if (debugLevel_) KLConsolePrintf("QVP: AppleTalk - Session using socket %02Xh\n", static_cast<unsigned>(at->socket()));
  return result;
}

int32_t CAppleTalkConnector::Lookup(AtPeer* found, int32_t* error) {
  *error = 0;
  // One buffer serves both ways: name and retry count go in, and the call overwrites it with the
  // number of matches and their addresses.
  uint8_t buffer[kNbpLookupSize] = {};
  PutNbpName(buffer + kNbpLookupNameAt, serverName_, kAtServerType, zone_);
  const uint16_t retries = 3;
  std::memcpy(buffer + kNbpLookupRetriesAt, &retries, sizeof retries);
  int length = sizeof buffer;
  if (!WinSock().loaded || WinSock().getsockopt(link()->socket(), SOL_APPLETALK, SO_LOOKUP_NAME,
                                                 reinterpret_cast<char*>(buffer), &length) == SOCKET_ERROR) {
    *error = WinSock().loaded ? WinSock().WSAGetLastError() : 0;
    return -1;
  }
  uint16_t count = 0;
  std::memcpy(&count, buffer + kNbpLookupCountAt, sizeof count);
  // A lookup that ran without a match leaves *error at 0, for which AppleTalkError prints nothing;
  // Open's "not found" line then stands alone.
  if (count == 0) return -1;
  const uint8_t* answer = buffer + kNbpLookupAnswersAt;
  // Only the first match is used. The node is a 16-bit field of which the low byte counts: the
  // bytes 12 34 00 05 80 give network 0x1234, node 5, socket 0x80.
  found->network = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
  found->node = static_cast<uint8_t>(answer[2] << 8 | answer[3]);
  found->socket = answer[4];
  return 0;
}

// The name is withdrawn through the link's own socket while the link exists. A failure is not
// reported, but registered_ then stays set and the destructor tries once more.
KLErr CAppleTalkConnector::Close() {
  if (registered_ && link()) (void)RegisterServer(link()->socket(), serverName_, 0);
  state_ = kClosed;
  return KLErr(0);
}

KLErr CAppleTalkConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (flags) {
    // Ready is reported for kOpen only. A state outside the four tested here leaves *flags as the
    // caller set it.
    if (state_ == kOpen) *flags = kConnFlagReady;
    else if (state_ == kClosed || state_ == kFound || state_ == kWaitReply) *flags = 0;
  }
  if (record) {
    std::memset(record, 0, sizeof *record);
    record->progress = static_cast<int16_t>(state_);
  }
  return KLErr(0);
}

// Drives the client's exchange one step per call; an open or closed connector has nothing to do.
KLErr CAppleTalkConnector::Idle() {
  switch (state_) {
    case kFound:
      if (!link()) return KLErr(kSrvErrNotImplemented);
      // The peer comes first, because the request is sent to peer_ and the reply is later compared
      // with it.
      link()->SetPeer(server_);
      // The state moves on before the send, so whatever SendParams answers, the next call waits
      // for the reply and does not start the request again.
      state_ = kWaitReply;
      return SendParams();
    case kWaitReply:
      return AwaitReply(&state_, kOpen);
    default:
      return KLErr(0);
  }
}

// Registers with `add` set and withdraws otherwise. registered_ follows the last call that
// succeeded; the destructor and Close rely on it. Withdrawal has to use the same name as
// registration, since the entity is built afresh from `name` each time.
KLErr CAppleTalkConnector::RegisterServer(SOCKET s, const char* name, int32_t add) {
  if (!answer_ || settings_.session) return KLErr(kSrvErrInternal);
  if (!WinSock().loaded) return KLErr(kSrvErrNoSocket);
  uint8_t entity[kNbpNameSize] = {};
  PutNbpName(entity, name ? name : "", kAtServerType, "*");
  // A name registered before (by this program) is withdrawn first, silently.
  if (add)
    (void)WinSock().setsockopt(s, SOL_APPLETALK, SO_DEREGISTER_NAME, reinterpret_cast<const char*>(entity),
                               sizeof entity);
  // Withdrawing a name this connector does not hold is done without console lines.
  const bool announce = add || registered_;
  if (announce) KLConsolePrintf("QVP: AppleTalk - %segistering server '%s' ... ", add ? "R" : "Der", name ? name : "");
  if (WinSock().setsockopt(s, SOL_APPLETALK, add ? SO_REGISTER_NAME : SO_DEREGISTER_NAME,
                           reinterpret_cast<const char*>(entity), sizeof entity) == SOCKET_ERROR) {
    if (announce) KLConsolePrintf("ERROR\n");
    const int32_t error = WinSock().WSAGetLastError();
    // The same WinSock code reads differently by direction: on registering the name is taken, on
    // withdrawing there was nothing to withdraw, which counts as success.
    if (add && error == WSAEINVAL) return KLErr(kSrvErrDuplicateServerName);
    if (!add && error == WSAEINVAL) {
      registered_ = false;
      return KLErr(0);  // not registered
    }
    return KLErr(AppleTalkError(error, announce ? 1 : 0));
  }
  if (announce) KLConsolePrintf("OK\n");
  registered_ = add != 0;
  return KLErr(0);
}
