// The built-in WSOCK32.DLL: WinSock 1.1 entry points translated to the socket core.
//
// Each function checks and converts its Windows-shaped arguments, calls the core and, on
// failure, stores the core's WinSock error as the thread's last error and answers the
// WinSock failure value (SOCKET_ERROR, INVALID_SOCKET, nullptr).
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appletalk_core.h"
#include "platform/ipx_core.h"
#include "platform/modules.h"
#include "platform/win32/kernel.h"
#include "platform/win32/winsock.h"
#include "platform/winsock_core.h"

namespace core = vell::platform::winsock_core;
namespace ipx = vell::platform::ipx_core;
namespace at = vell::platform::appletalk_core;

namespace {

// Lets an entry point store its error and answer SOCKET_ERROR in one return statement. Functions
// that answer a socket or a pointer set the last error themselves, because their failure value
// differs.
int Failed(uint32_t error) {
  SetLastError(error);
  return SOCKET_ERROR;
}

// Both conversions pass through intptr_t, so a pointer-wide SOCKET of all ones becomes -1 in the
// core's signed form, and -1 turns back into all ones.
int64_t Handle(SOCKET s) { return static_cast<int64_t>(static_cast<intptr_t>(s)); }
SOCKET ToSocket(int64_t fd) { return static_cast<SOCKET>(static_cast<intptr_t>(fd)); }

// An IPv4 socket address from the caller: WSAEFAULT when it is missing or too short,
// WSAEAFNOSUPPORT for another family.
bool ReadAddress(const sockaddr* address, int length, core::Endpoint* endpoint, uint32_t* error) {
  if (!address || length < static_cast<int>(sizeof(sockaddr_in))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_in a;
  // Copied rather than read through a cast, since the caller's buffer need not be aligned for
  // sockaddr_in.
  std::memcpy(&a, address, sizeof a);
  if (a.sin_family != AF_INET) {
    *error = WSAEAFNOSUPPORT;
    return false;
  }
  // Address and port keep the byte order they have in sockaddr_in, which is network order;
  // WriteAddress stores them back just as unchanged, so a core::Endpoint must hold network order
  // throughout.
  endpoint->address = a.sin_addr.s_addr;
  endpoint->port = a.sin_port;
  return true;
}

// The socket itself, not the family in an address, decides which protocol branch an entry point
// takes. The address readers then refuse a family that does not fit that branch.
bool IsIpx(SOCKET s) { return ipx::IsIpx(Handle(s)); }

// An IPX socket address from the caller: WSAEFAULT when missing or short, WSAEAFNOSUPPORT
// for another family.
bool ReadIpxAddress(const sockaddr* address, int length, ipx::IpxAddress* out, uint32_t* error) {
  if (!address || length < static_cast<int>(sizeof(sockaddr_ipx))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_ipx a;
  std::memcpy(&a, address, sizeof a);
  if (a.sa_family != AF_IPX) {
    *error = WSAEAFNOSUPPORT;
    return false;
  }
  std::memcpy(out->network, a.sa_netnum, 4);
  std::memcpy(out->node, a.sa_nodenum, 6);
  // The socket number arrives high byte first and is swapped into a plain number: on a
  // little-endian host the bytes 04 51 load as 0x5104 and become 0x0451. WriteIpxAddress makes the
  // reverse swap; network and node are byte arrays and need none.
  out->socket = static_cast<uint16_t>((a.sa_socket & 0xFF) << 8 | a.sa_socket >> 8);
  return true;
}

bool IsAt(SOCKET s) { return at::IsAppleTalk(Handle(s)); }

// An AppleTalk socket address from the caller: WSAEFAULT when missing or short,
// WSAEAFNOSUPPORT for another family.
bool ReadAtAddress(const sockaddr* address, int length, at::DdpAddress* out, uint32_t* error) {
  if (!address || length < static_cast<int>(sizeof(sockaddr_at))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_at a;
  std::memcpy(&a, address, sizeof a);
  if (a.sat_family != AF_APPLETALK) {
    *error = WSAEAFNOSUPPORT;
    return false;
  }
  // Only the network number spans two bytes and needs its order swapped; node and socket are
  // copied as they are.
  out->network = static_cast<uint16_t>((a.sat_net & 0xFF) << 8 | a.sat_net >> 8);
  out->node = a.sat_node;
  out->socket = a.sat_socket;
  return true;
}

// A null address means the caller does not want the answer, which counts as success and leaves
// length alone. Otherwise length must show room for a whole sockaddr_at before anything is
// written, and then receives the size stored.
bool WriteAtAddress(const at::DdpAddress& in, sockaddr* address, int* length, uint32_t* error) {
  if (!address) return true;
  if (!length || *length < static_cast<int>(sizeof(sockaddr_at))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_at a{};
  a.sat_family = AF_APPLETALK;
  a.sat_net = static_cast<u_short>((in.network & 0xFF) << 8 | in.network >> 8);
  a.sat_node = in.node;
  a.sat_socket = in.socket;
  std::memcpy(address, &a, sizeof a);
  *length = sizeof a;
  return true;
}

// One part of an NBP name field: WSAEINVAL when its length byte passes the field.
bool ReadNbpPart(const uint8_t* field, std::string* out) {
  // The first byte is the length and the text follows it without a terminator: 3, 'F', 'a', 'x'
  // reads as "Fax". Checking the length first keeps the copy inside the field, and a length of 0
  // gives an empty part.
  if (field[0] > kNbpPartMax) return false;
  out->assign(reinterpret_cast<const char*>(field) + 1, field[0]);
  return true;
}

// Reads object, type and zone from their fixed offsets and stops at the first bad part, so after a
// failure the entity may be partly filled and must not be used. The caller has to ensure that all
// of the name's bytes are present.
bool ReadNbpName(const uint8_t* name, at::NbpEntity* entity) {
  return ReadNbpPart(name + kNbpObjectAt, &entity->object) && ReadNbpPart(name + kNbpTypeAt, &entity->type) &&
         ReadNbpPart(name + kNbpZoneAt, &entity->zone);
}

// The NBP options of an AppleTalk socket: register and deregister take a name; the lookup
// takes the lookup buffer and fills in the answers.
int AppleTalkOption(SOCKET s, int option, char* value, int length, int* out_length) {
  uint32_t error = 0;
  at::NbpEntity entity;
  if (option == SO_REGISTER_NAME || option == SO_DEREGISTER_NAME) {
    // The size is checked before the name is parsed, because ReadNbpName has no length to check
    // against.
    if (length < static_cast<int>(kNbpNameSize)) return Failed(WSAEFAULT);
    if (!ReadNbpName(reinterpret_cast<const uint8_t*>(value), &entity)) return Failed(WSAEINVAL);
    const bool done = option == SO_REGISTER_NAME ? at::RegisterName(Handle(s), entity, &error)
                                                 : at::DeregisterName(entity, &error);
    return done ? 0 : Failed(error);
  }
  // WsSetSockOpt passes a null out_length, so a lookup is possible only through WsGetSockOpt,
  // where the buffer may be written.
  if (option != SO_LOOKUP_NAME || !out_length) return Failed(WSAENOPROTOOPT);
  if (length < static_cast<int>(kNbpLookupSize)) return Failed(WSAEFAULT);
  auto* bytes = reinterpret_cast<uint8_t*>(value);
  // The buffer serves both ways: it brings the name to look for and takes the answers. The entity
  // holds its own copy of the name, so writing answers cannot disturb the search.
  if (!ReadNbpName(bytes + kNbpLookupNameAt, &entity)) return Failed(WSAEINVAL);
  const std::vector<at::DdpAddress> found = at::LookupName(entity);
  uint16_t count = 0;
  for (const at::DdpAddress& a : found) {
    // Answer number count starts count * kNbpAnswerSize bytes after the first. An answer that
    // would pass the end of the caller's buffer ends the loop, so surplus answers are dropped
    // without an error and count covers just those written.
    const size_t at = kNbpLookupAnswersAt + kNbpAnswerSize * count;
    if (at + kNbpAnswerSize > static_cast<size_t>(length)) break;
    // The network number is written high byte first: 0x1234 becomes 0x12, 0x34.
    const uint8_t answer[kNbpAnswerSize] = {static_cast<uint8_t>(a.network >> 8), static_cast<uint8_t>(a.network), 0,
                                            a.node, a.socket};
    std::memcpy(bytes + at, answer, sizeof answer);
    ++count;
  }
  // Unlike the network numbers, the count is stored in the host's byte order. It is written even
  // when nothing was found, so the caller reads 0 and not what the buffer held before.
  std::memcpy(bytes + kNbpLookupCountAt, &count, sizeof count);
  *out_length = length;
  return 0;
}

// Follows the same contract as WriteAtAddress: a null address is success, too little room is
// WSAEFAULT, and length ends as the size stored.
bool WriteIpxAddress(const ipx::IpxAddress& in, sockaddr* address, int* length, uint32_t* error) {
  if (!address) return true;
  if (!length || *length < static_cast<int>(sizeof(sockaddr_ipx))) {
    *error = WSAEFAULT;
    return false;
  }
  sockaddr_ipx a{};
  a.sa_family = AF_IPX;
  std::memcpy(a.sa_netnum, in.network, 4);
  std::memcpy(a.sa_nodenum, in.node, 6);
  a.sa_socket = static_cast<u_short>((in.socket & 0xFF) << 8 | in.socket >> 8);
  std::memcpy(address, &a, sizeof a);
  *length = sizeof a;
  return true;
}

// Stores an endpoint where the caller asked for it (either may be null); WSAEFAULT when the
// room given is too small.
bool WriteAddress(core::Endpoint endpoint, sockaddr* address, int* length, uint32_t* error) {
  if (!address) return true;
  if (!length || *length < static_cast<int>(sizeof(sockaddr_in))) {
    *error = WSAEFAULT;
    return false;
  }
  // Zero-initialised so that the padding in sockaddr_in reaches the caller as zeros rather than
  // stack contents.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = endpoint.port;
  a.sin_addr.s_addr = endpoint.address;
  std::memcpy(address, &a, sizeof a);
  *length = sizeof a;
  return true;
}

// Maps a WinSock level and option to the core's option. On false, out is left unset and the
// callers answer WSAENOPROTOOPT. Options with a format or a query of their own, such as SO_LINGER,
// SO_ERROR and SO_TYPE, are handled by the callers before they get here.
bool CoreOption(int level, int option, core::Option* out) {
  if (level == SOL_SOCKET) {
    switch (option) {
      case SO_RCVBUF: *out = core::Option::kReceiveBuffer; return true;
      case SO_SNDBUF: *out = core::Option::kSendBuffer; return true;
      case SO_REUSEADDR: *out = core::Option::kReuseAddress; return true;
      case SO_BROADCAST: *out = core::Option::kBroadcast; return true;
      case SO_KEEPALIVE: *out = core::Option::kKeepAlive; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && option == TCP_NODELAY) {
    *out = core::Option::kNoDelay;
    return true;
  }
  return false;
}

// The host entry gethostbyname and gethostbyaddr answer: one per thread, valid until the
// thread's next call, as WinSock's is.
struct HostEntry {
  // Its pointers lead into the members below, so a HostEntry must be filled in place: a copy would
  // still point into the object it was copied from.
  hostent entry{};
  std::string name;
  std::vector<uint32_t> addresses;
  // One pointer for each element of addresses, then a null that ends the list.
  std::vector<char*> address_list;
  char* no_aliases[1] = {nullptr};
};
thread_local HostEntry tHost;
thread_local char tAddressText[16];

hostent* FillHostEntry(const std::string& name, const std::vector<uint32_t>& addresses) {
  tHost.name = name;
  // The addresses must be complete before pointers to them are collected, since a later change to
  // the vector could move its elements. For the same reason h_addr_list is taken only after the
  // closing null has been added.
  tHost.addresses = addresses;
  tHost.address_list.clear();
  for (auto& a : tHost.addresses) tHost.address_list.push_back(reinterpret_cast<char*>(&a));
  tHost.address_list.push_back(nullptr);
  tHost.entry.h_name = tHost.name.data();
  tHost.entry.h_aliases = tHost.no_aliases;
  tHost.entry.h_addrtype = AF_INET;
  // Each address is 4 bytes long, the size of an IPv4 address.
  tHost.entry.h_length = 4;
  tHost.entry.h_addr_list = tHost.address_list.data();
  return &tHost.entry;
}

// ---- The entry points --------------------------------------------------------------

SOCKET WsAccept(SOCKET s, sockaddr* address, int* length) {
  uint32_t error = 0;
  // The room is checked before accepting. Failing afterwards would leave the caller without the
  // handle of a connection already taken from the queue.
  if (address && (!length || *length < static_cast<int>(sizeof(sockaddr_in)))) {
    SetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  core::Endpoint remote;
  int64_t accepted = core::Accept(Handle(s), &remote, &error);
  if (accepted < 0) {
    SetLastError(error);
    return INVALID_SOCKET;
  }
  // The result can be ignored: a null address is allowed, and the room for any other was checked
  // above.
  WriteAddress(remote, address, length, &error);
  return ToSocket(accepted);
}

// Each branch relies on the order around ||: the address is converted first, and the protocol's
// Bind runs only if that worked. Whichever step fails has put its reason in error.
int WsBind(SOCKET s, const sockaddr* address, int length) {
  uint32_t error = 0;
  if (IsAt(s)) {
    at::DdpAddress local;
    if (!ReadAtAddress(address, length, &local, &error) || !at::Bind(Handle(s), local, &error)) return Failed(error);
    return 0;
  }
  if (IsIpx(s)) {
    ipx::IpxAddress local;
    // Only the socket number of an IPX address is used for binding; its network and node are read
    // but not passed on.
    if (!ReadIpxAddress(address, length, &local, &error) || !ipx::Bind(Handle(s), local.socket, &error))
      return Failed(error);
    return 0;
  }
  core::Endpoint local;
  if (!ReadAddress(address, length, &local, &error) || !core::Bind(Handle(s), local, &error)) return Failed(error);
  return 0;
}

int WsCloseSocket(SOCKET s) {
  uint32_t error = 0;
  // Both Forget calls run whatever kind of socket this is, and before the close, while the number
  // still belongs to it. The host may give a closed descriptor's number to the next socket opened,
  // even on another thread.
  ipx::Forget(Handle(s));
  at::Forget(Handle(s));
  return core::Close(Handle(s), &error) ? 0 : Failed(error);
}

// Accepts IPv4 addresses only. There is no IPX or AppleTalk branch as in WsBind, so an address of
// another family is refused by ReadAddress before the core is asked.
int WsConnect(SOCKET s, const sockaddr* address, int length) {
  uint32_t error = 0;
  core::Endpoint remote;
  if (!ReadAddress(address, length, &remote, &error) || !core::Connect(Handle(s), remote, &error))
    return Failed(error);
  return 0;
}

hostent* WsGetHostByAddr(const char* address, int length, int type) {
  // More than 4 bytes are accepted, but only the first 4 are used, as an IPv4 address in network
  // order.
  if (!address || length < 4) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  if (type != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  uint32_t a;
  std::memcpy(&a, address, 4);
  std::string name;
  uint32_t error = 0;
  if (!core::ReverseLookup(a, &name, &error)) {
    SetLastError(error);
    return nullptr;
  }
  // The answer carries the one address that was asked about, next to the name found for it.
  return FillHostEntry(name, {a});
}

hostent* WsGetHostByName(const char* name) {
  if (!name) {
    SetLastError(WSAEFAULT);
    return nullptr;
  }
  // Results are collected in locals and moved into the thread's host entry only on success. A
  // failed lookup therefore leaves the previous answer intact, and a name that points into that
  // answer stays readable during the lookup.
  std::string canonical;
  std::vector<uint32_t> addresses;
  uint32_t error = 0;
  if (!core::LookupHost(name, &canonical, &addresses, &error)) {
    SetLastError(error);
    return nullptr;
  }
  return FillHostEntry(canonical, addresses);
}

int WsGetHostName(char* name, int length) {
  uint32_t error = 0;
  std::string host;
  if (!name) return Failed(WSAEFAULT);
  if (!core::HostName(&host, &error)) return Failed(error);
  // The terminator needs room too: "box" takes 4 bytes, so a length of 3 fails. The name is never
  // cut short, and the buffer is untouched on failure.
  if (static_cast<int>(host.size()) + 1 > length) return Failed(WSAEFAULT);
  std::memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}

// The peer's or the socket's own address.
int EndpointName(SOCKET s, sockaddr* address, int* length, bool peer) {
  uint32_t error = 0;
  core::Endpoint endpoint;
  // Refused here because the Write functions treat a null address as not wanted and would report
  // success.
  if (!address) return Failed(WSAEFAULT);
  if (IsAt(s)) {
    at::DdpAddress local;
    // An AppleTalk socket is never connected here, so it has no peer to report; the IPX branch
    // below answers the same.
    if (peer) return Failed(WSAENOTCONN);
    if (!at::Local(Handle(s), &local, &error) || !WriteAtAddress(local, address, length, &error)) return Failed(error);
    return 0;
  }
  if (IsIpx(s)) {
    ipx::IpxAddress local;
    if (peer) return Failed(WSAENOTCONN);
    if (!ipx::Local(Handle(s), &local, &error) || !WriteIpxAddress(local, address, length, &error)) return Failed(error);
    return 0;
  }
  bool known = peer ? core::PeerEndpoint(Handle(s), &endpoint, &error) : core::LocalEndpoint(Handle(s), &endpoint, &error);
  // WriteAddress is tried only when the core knew the endpoint, and either failure leaves its
  // reason in error.
  if (!known || !WriteAddress(endpoint, address, length, &error)) return Failed(error);
  return 0;
}

int WsGetPeerName(SOCKET s, sockaddr* address, int* length) { return EndpointName(s, address, length, true); }
int WsGetSockName(SOCKET s, sockaddr* address, int* length) { return EndpointName(s, address, length, false); }

int WsGetSockOpt(SOCKET s, int level, int option, char* value, int* length) {
  uint32_t error = 0;
  if (!value || !length) return Failed(WSAEFAULT);
  // This level has its own buffer layouts, so it leaves before the int-sized handling below. The
  // current *length goes in as the room available, while the pointer receives the size of a
  // lookup's answer.
  if (level == SOL_APPLETALK) return IsAt(s) ? AppleTalkOption(s, option, value, *length, length) : Failed(WSAENOPROTOOPT);
  // Two views of one setting. SO_LINGER answers a linger structure with the flag and the seconds;
  // SO_DONTLINGER answers an int with the flag reversed, so a socket that lingers reads 0.
  if (level == SOL_SOCKET && (option == SO_LINGER || option == SO_DONTLINGER)) {
    bool on = false;
    uint16_t seconds = 0;
    if (!core::GetLinger(Handle(s), &on, &seconds, &error)) return Failed(error);
    if (option == SO_LINGER) {
      if (*length < static_cast<int>(sizeof(linger))) return Failed(WSAEFAULT);
      linger l{static_cast<u_short>(on ? 1 : 0), seconds};
      std::memcpy(value, &l, sizeof l);
      *length = sizeof l;
    } else {
      if (*length < static_cast<int>(sizeof(int))) return Failed(WSAEFAULT);
      int v = on ? 0 : 1;
      std::memcpy(value, &v, sizeof v);
      *length = sizeof v;
    }
    return 0;
  }
  // The remaining options all answer an int. The room is checked before any query, so a short
  // buffer fails before TakeSocketError is called.
  if (*length < static_cast<int>(sizeof(int))) return Failed(WSAEFAULT);
  int v = 0;
  bool done;
  if (level == SOL_SOCKET && option == SO_ERROR) {
    // Two different errors are in play: socket_error is the value the caller asked for, while
    // error says why the query itself failed.
    uint32_t socket_error = 0;
    done = core::TakeSocketError(Handle(s), &socket_error, &error);
    v = static_cast<int>(socket_error);
  } else if (level == SOL_SOCKET && option == SO_ACCEPTCONN) {
    bool listening = false;
    done = core::IsListening(Handle(s), &listening, &error);
    v = listening ? 1 : 0;
  } else if (level == SOL_SOCKET && option == SO_TYPE) {
    bool stream = false;
    done = core::IsStream(Handle(s), &stream, &error);
    v = stream ? SOCK_STREAM : SOCK_DGRAM;
  } else {
    core::Option o;
    if (!CoreOption(level, option, &o)) return Failed(WSAENOPROTOOPT);
    done = core::GetOption(Handle(s), o, &v, &error);
    // Buffer sizes are returned as numbers, but the other options are switches. A host may report
    // a set switch as any nonzero value, so 8 becomes 1.
    if (done && o != core::Option::kReceiveBuffer && o != core::Option::kSendBuffer) v = v ? 1 : 0;
  }
  if (!done) return Failed(error);
  std::memcpy(value, &v, sizeof v);
  *length = sizeof v;
  return 0;
}

char* WsInetNtoa(in_addr address) {
  // FormatAddress takes the address in network order, as in_addr holds it.
  std::string text = core::FormatAddress(address.s_addr);
  std::memcpy(tAddressText, text.c_str(), text.size() + 1);
  return tAddressText;
}

// Swaps unconditionally, which is right for a little-endian host: 0x1234 gives 0x123400 | 0x12,
// cut to 16 bits as 0x3412. Swapping twice restores the value, so WsNtohs can use the same
// function.
u_short WsHtons(u_short value) { return static_cast<u_short>((value << 8) | (value >> 8)); }

ULONG WsInetAddr(const char* text) {
  uint32_t a = INADDR_NONE;
  if (!core::ParseAddress(text, &a)) return INADDR_NONE;
  return a;
}

int WsIoctlSocket(SOCKET s, long command, ULONG* argument) {
  uint32_t error = 0;
  if (!argument) return Failed(WSAEFAULT);
  // Any nonzero argument turns non-blocking mode on; zero turns it off.
  if (command == FIONBIO) return core::SetNonBlocking(Handle(s), *argument != 0, &error) ? 0 : Failed(error);
  if (command == FIONREAD) {
    uint32_t count = 0;
    // IPX sockets count their waiting bytes through their own core. The count goes into a local
    // first, so *argument is unchanged when the query fails.
    const bool known = IsIpx(s) ? ipx::BytesAvailable(Handle(s), &count, &error)
                                : core::BytesAvailable(Handle(s), &count, &error);
    if (!known) return Failed(error);
    *argument = count;
    return 0;
  }
  return Failed(WSAEINVAL);
}

int WsListen(SOCKET s, int backlog) {
  uint32_t error = 0;
  return core::Listen(Handle(s), backlog, &error) ? 0 : Failed(error);
}

u_short WsNtohs(u_short value) { return WsHtons(value); }

// Flags other than MSG_PEEK are not offered: urgent data has no use in this system.
bool ReadFlags(int flags, bool* peek, uint32_t* error) {
  // Any bit besides MSG_PEEK refuses the whole call, even when MSG_PEEK is set as well, and leaves
  // peek as it was.
  if (flags & ~MSG_PEEK) {
    *error = WSAEOPNOTSUPP;
    return false;
  }
  *peek = (flags & MSG_PEEK) != 0;
  return true;
}

int WsRecv(SOCKET s, char* buffer, int length, int flags) {
  uint32_t error = 0;
  bool peek = false;
  // A length of 0 is allowed. Negative ones must stop here, because the cast to size_t below would
  // turn them into huge sizes.
  if (!buffer || length < 0) return Failed(WSAEFAULT);
  if (!ReadFlags(flags, &peek, &error)) return Failed(error);
  int64_t n = core::Receive(Handle(s), buffer, static_cast<size_t>(length), peek, &error);
  // Only a negative count is a failure. Zero is passed on, which on a stream tells the caller that
  // the peer has closed its side.
  return n < 0 ? Failed(error) : static_cast<int>(n);
}

int WsRecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length) {
  uint32_t error = 0;
  bool peek = false;
  if (!buffer || length < 0) return Failed(WSAEFAULT);
  if (IsAt(s)) {
    // The room for the sender's address is checked before receiving, since a datagram taken from
    // the queue and then refused would be lost. This is also why the result of WriteAtAddress is
    // ignored below. The IPX and IPv4 paths keep the same order with their own address sizes.
    if (from && (!from_length || *from_length < static_cast<int>(sizeof(sockaddr_at)))) return Failed(WSAEFAULT);
    if (!ReadFlags(flags, &peek, &error)) return Failed(error);
    at::DdpAddress source;
    const int64_t n = at::ReceiveFrom(Handle(s), buffer, static_cast<size_t>(length), peek, &source, &error);
    if (n < 0) return Failed(error);
    WriteAtAddress(source, from, from_length, &error);
    return static_cast<int>(n);
  }
  if (IsIpx(s)) {
    if (from && (!from_length || *from_length < static_cast<int>(sizeof(sockaddr_ipx)))) return Failed(WSAEFAULT);
    if (!ReadFlags(flags, &peek, &error)) return Failed(error);
    ipx::IpxAddress source;
    const int64_t n = ipx::ReceiveFrom(Handle(s), buffer, static_cast<size_t>(length), peek, &source, &error);
    if (n < 0) return Failed(error);
    WriteIpxAddress(source, from, from_length, &error);
    return static_cast<int>(n);
  }
  if (from && (!from_length || *from_length < static_cast<int>(sizeof(sockaddr_in)))) return Failed(WSAEFAULT);
  if (!ReadFlags(flags, &peek, &error)) return Failed(error);
  core::Endpoint source;
  int64_t n = core::ReceiveFrom(Handle(s), buffer, static_cast<size_t>(length), peek, &source, &error);
  if (n < 0) return Failed(error);
  WriteAddress(source, from, from_length, &error);
  return static_cast<int>(n);
}

// The first argument is ignored, as in WinSock, because each FD_SET carries its own count. The
// sets are merged into one list for the core, and its answers are then written back into the same
// sets.
int WsSelect(int, FD_SET* read_set, FD_SET* write_set, FD_SET* except_set, const TIMEVAL* timeout) {
  std::vector<core::SelectEntry> entries;
  // Adds the sockets of one set to entries and marks what is wanted of each through the member
  // pointer. A socket in both the read and the write set gets one entry with both marks. A null
  // set adds nothing.
  auto add = [&](FD_SET* set, bool core::SelectEntry::*want) {
    if (!set) return;
    for (u_int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; ++i) {
      int64_t h = Handle(set->fd_array[i]);
      core::SelectEntry* e = nullptr;
      for (auto& x : entries)
        if (x.socket == h) e = &x;
      if (!e) {
        entries.push_back(core::SelectEntry{});
        // This pointer is good only until the next push_back, which may move the entries; it is
        // looked up anew for each socket.
        e = &entries.back();
        e->socket = h;
      }
      e->*want = true;
    }
  };
  add(read_set, &core::SelectEntry::want_read);
  add(write_set, &core::SelectEntry::want_write);
  add(except_set, &core::SelectEntry::want_except);
  if (entries.empty()) return Failed(WSAEINVAL);  // WinSock refuses a select on nothing
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Failed(WSAEINVAL);
  // A null timeout waits without limit, which is passed on as -1.
  int timeout_ms = -1;
  if (timeout) {
    // Microseconds are rounded up, so a short wait does not turn into a poll: 1 microsecond gives
    // 1 ms, and 2 s with 1500 microseconds gives 2000 + 2 = 2002 ms. An exact zero stays 0. The
    // sum is made in 64 bits so that large seconds do not overflow before the cap below.
    int64_t ms = static_cast<int64_t>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    timeout_ms = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
  }
  uint32_t error = 0;
  // On failure the caller's sets are left as they were passed in.
  if (core::Select(entries, timeout_ms, &error) < 0) return Failed(error);
  // Each set keeps only its ready sockets; a socket ready in two sets counts twice.
  int total = 0;
  // Compacts a set in place. kept never passes i, so no socket is overwritten before it has been
  // read: {5, 7, 9} with 7 and 9 ready becomes {7, 9} with a count of 2. When nothing is ready,
  // each set given ends empty and the total is 0.
  auto keep = [&](FD_SET* set, bool core::SelectEntry::*ready) {
    if (!set) return;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; ++i) {
      int64_t h = Handle(set->fd_array[i]);
      for (auto& x : entries)
        if (x.socket == h && x.*ready) {
          set->fd_array[kept++] = set->fd_array[i];
          break;
        }
    }
    set->fd_count = kept;
    total += static_cast<int>(kept);
  };
  keep(read_set, &core::SelectEntry::readable);
  keep(write_set, &core::SelectEntry::writable);
  keep(except_set, &core::SelectEntry::exception);
  return total;
}

int WsSend(SOCKET s, const char* buffer, int length, int flags) {
  uint32_t error = 0;
  if (!buffer || length < 0) return Failed(WSAEFAULT);
  // No flags are offered for sending, not even MSG_PEEK, which concerns receiving.
  if (flags) return Failed(WSAEOPNOTSUPP);
  int64_t n = core::Send(Handle(s), buffer, static_cast<size_t>(length), &error);
  // The count sent may be smaller than length, and it is the caller's task to send the rest.
  return n < 0 ? Failed(error) : static_cast<int>(n);
}

int WsSendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length) {
  uint32_t error = 0;
  if (!buffer || length < 0) return Failed(WSAEFAULT);
  if (flags) return Failed(WSAEOPNOTSUPP);
  if (IsAt(s)) {
    at::DdpAddress target;
    // The target is required: a null address fails with WSAEFAULT here, as it does in the IPX and
    // IPv4 paths.
    if (!ReadAtAddress(to, to_length, &target, &error)) return Failed(error);
    const int64_t n = at::SendTo(Handle(s), buffer, static_cast<size_t>(length), target, &error);
    return n < 0 ? Failed(error) : static_cast<int>(n);
  }
  if (IsIpx(s)) {
    ipx::IpxAddress target;
    if (!ReadIpxAddress(to, to_length, &target, &error)) return Failed(error);
    const int64_t n = ipx::SendTo(Handle(s), buffer, static_cast<size_t>(length), target, &error);
    return n < 0 ? Failed(error) : static_cast<int>(n);
  }
  core::Endpoint target;
  if (!ReadAddress(to, to_length, &target, &error)) return Failed(error);
  int64_t n = core::SendTo(Handle(s), buffer, static_cast<size_t>(length), target, &error);
  return n < 0 ? Failed(error) : static_cast<int>(n);
}

int WsSetSockOpt(SOCKET s, int level, int option, const char* value, int length) {
  uint32_t error = 0;
  if (!value) return Failed(WSAEFAULT);
  if (level == SOL_APPLETALK) {
    // A lookup writes into its buffer, which is constant here, so it is refused before
    // AppleTalkOption is reached.
    if (!IsAt(s) || option == SO_LOOKUP_NAME) return Failed(WSAENOPROTOOPT);
    // Dropping const is sound because registering and deregistering only read the value; the null
    // out_length also shuts off the lookup path that would write.
    return AppleTalkOption(s, option, const_cast<char*>(value), length, nullptr);
  }
  if (level == SOL_SOCKET && option == SO_LINGER) {
    // SO_LINGER is handled before the int options because its value is a structure with a size
    // check of its own.
    if (length < static_cast<int>(sizeof(linger))) return Failed(WSAEFAULT);
    linger l;
    std::memcpy(&l, value, sizeof l);
    return core::SetLinger(Handle(s), l.l_onoff != 0, l.l_linger, &error) ? 0 : Failed(error);
  }
  if (length < static_cast<int>(sizeof(int))) return Failed(WSAEFAULT);
  int v;
  std::memcpy(&v, value, sizeof v);
  if (level == SOL_SOCKET && option == SO_DONTLINGER) {
    // Nonzero: close gracefully. Zero: linger, for the time SO_LINGER last set (0 unless
    // set), which makes the close a reset.
    bool on = false;
    uint16_t seconds = 0;
    // Only the seconds matter here; the flag read along with them is replaced by the one derived
    // from v.
    if (!core::GetLinger(Handle(s), &on, &seconds, &error)) return Failed(error);
    return core::SetLinger(Handle(s), v == 0, seconds, &error) ? 0 : Failed(error);
  }
  if (IsIpx(s)) {
    // Of the options that get this far, an IPX socket knows only SO_BROADCAST.
    if (level != SOL_SOCKET || option != SO_BROADCAST) return Failed(WSAENOPROTOOPT);
    ipx::SetBroadcast(Handle(s), v != 0);
    return 0;
  }
  core::Option o;
  if (!CoreOption(level, option, &o)) return Failed(WSAENOPROTOOPT);
  return core::SetOption(Handle(s), o, v, &error) ? 0 : Failed(error);
}

SOCKET WsSocket(int family, int type, int protocol) {
  uint32_t error = 0;
  if (family == AF_APPLETALK) {
    if (type != SOCK_DGRAM || protocol < ATPROTO_BASE || protocol > ATPROTO_BASE + DDPPROTO_MAX) {
      // The type is judged before the protocol: a wrong type gives WSAESOCKTNOSUPPORT, while a
      // datagram socket with a protocol out of range gives WSAEPROTONOSUPPORT. The IPX and IPv4
      // branches draw the same distinction.
      SetLastError(type == SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT);
      return INVALID_SOCKET;
    }
    // Open is not reached before a successful WSAStartup. The IPX branch tests this too, while the
    // IPv4 branch leaves the matter to core::Open.
    if (!core::Started()) {
      SetLastError(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
    const int64_t s = at::Open(&error);
    if (s < 0) {
      SetLastError(error);
      return INVALID_SOCKET;
    }
    return ToSocket(s);
  }
  if (family == AF_IPX) {
    // Protocol 0 asks for the default, which for IPX datagrams is the same as naming NSPROTO_IPX.
    if (type != SOCK_DGRAM || (protocol != 0 && protocol != NSPROTO_IPX)) {
      SetLastError(type == SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT);
      return INVALID_SOCKET;
    }
    if (!core::Started()) {
      SetLastError(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
    const int64_t s = ipx::Open(&error);
    if (s < 0) {
      SetLastError(error);
      return INVALID_SOCKET;
    }
    return ToSocket(s);
  }
  if (family != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  core::Kind kind;
  // The protocol must be 0 or the one that belongs to the type. SOCK_STREAM with IPPROTO_UDP fails
  // with WSAEPROTONOSUPPORT, and a type that is neither stream nor datagram with
  // WSAESOCKTNOSUPPORT.
  if (type == SOCK_STREAM && (protocol == 0 || protocol == IPPROTO_TCP)) {
    kind = core::Kind::kStream;
  } else if (type == SOCK_DGRAM && (protocol == 0 || protocol == IPPROTO_UDP)) {
    kind = core::Kind::kDatagram;
  } else {
    SetLastError(type == SOCK_STREAM || type == SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int64_t s = core::Open(kind, &error);
  if (s < 0) {
    SetLastError(error);
    return INVALID_SOCKET;
  }
  return ToSocket(s);
}

// The major version is in the low byte and the minor in the high byte, so this is 2.2.
constexpr WORD kHighestVersion = 0x0202;

int WsStartup(WORD version, LPWSADATA data) {
  // These failures are returned as the error code itself, not through Failed: WSAStartup reports
  // errors by its result, since WSAGetLastError cannot be relied on before it succeeds.
  if (!data) return WSAEFAULT;
  if ((version & 0xFF) < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  WORD major = version & 0xFF, minor = version >> 8;
  // A request above 2.2 is answered with 2.2 and a lower one is echoed: 0x0101 (1.1) stays as it
  // is, while 0x0302 (2.3) and 0x0003 (3.0) both give 0x0202.
  data->wVersion = major > 2 || (major == 2 && minor > 2) ? kHighestVersion : version;
  data->wHighVersion = kHighestVersion;
  std::strcpy(data->szDescription, "WinSock over host sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  // Reached only once the request is accepted, so a refused call leaves nothing for WSACleanup to
  // undo.
  core::Startup();
  return 0;
}

int WsCleanup() {
  uint32_t error = 0;
  return core::Cleanup(&error) ? 0 : Failed(error);
}

// Socket errors share the thread's ordinary last error, so any later call that sets it replaces
// the socket error. Callers must ask right after the failure.
int WsGetLastError() { return static_cast<int>(GetLastError()); }

// Registers or withdraws a service with the SAP name space: the service type's GUID carries
// the SAP type in the low 16 bits of its first field; the first service address must be an
// IPX one. Other name spaces fail with WSAEINVAL.
INT WsSetServiceA(DWORD name_space, DWORD operation, DWORD, SERVICE_INFOA* info, void*, LPDWORD status_flags) {
  // Cleared before any check, so the caller finds 0 there on failure as well.
  if (status_flags) *status_flags = 0;
  if (!info || !info->lpServiceType || !info->lpServiceName) return Failed(WSAEFAULT);
  if (name_space != NS_SAP || (operation != SERVICE_REGISTER && operation != SERVICE_DEREGISTER))
    return Failed(WSAEINVAL);
  // Deregistering needs no address from the caller and passes this local one. Registering replaces
  // it with the first address in the list; further addresses are ignored.
  ipx::IpxAddress address = ipx::LocalNode();
  if (operation == SERVICE_REGISTER) {
    const SERVICE_ADDRESSES* list = info->lpServiceAddress;
    // The count is tested before Addresses[0] is read, since an empty list has no first element to
    // look at.
    if (!list || list->dwAddressCount < 1 || list->Addresses[0].dwAddressType != AF_IPX) return Failed(WSAEINVAL);
    uint32_t error = 0;
    if (!ReadIpxAddress(reinterpret_cast<const sockaddr*>(list->Addresses[0].lpAddress),
                        static_cast<int>(list->Addresses[0].dwAddressLength), &address, &error))
      return Failed(error);
  }
  uint32_t error = 0;
  // The cast keeps the low 16 bits of Data1: 0x000B0640 gives the SAP type 0x0640. The operation
  // is passed as a flag, true to register and false to withdraw.
  if (!ipx::RegisterService(static_cast<uint16_t>(info->lpServiceType->Data1), info->lpServiceName, address,
                            operation == SERVICE_REGISTER, &error))
    return Failed(error);
  return 0;
}

// Socket events as window messages need the window system's socket notifications, which
// this layer does not have: the call fails and callers poll instead.
int WsAsyncSelect(SOCKET, HWND, u_int, long) { return Failed(WSAEOPNOTSUPP); }

}  // namespace

namespace vell::platform {

void RegisterWinSockLibrary() {
  // Repeated or simultaneous calls register the table once, and a caller that arrives during the
  // first run waits until it is finished.
  static std::once_flag once;
  std::call_once(once, [] {
    // The cast drops each function's signature, so the compiler cannot check the table. Every
    // function must match the prototype that callers of its exported name use, because they cast
    // the pointer back to that type before calling it.
    auto entry = [](auto function) { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function)); };
    RegisterBuiltinLibrary("WSOCK32.DLL", {
                                              {"accept", 0, entry(&WsAccept)},
                                              {"bind", 0, entry(&WsBind)},
                                              {"closesocket", 0, entry(&WsCloseSocket)},
                                              {"connect", 0, entry(&WsConnect)},
                                              {"getpeername", 0, entry(&WsGetPeerName)},
                                              {"getsockname", 0, entry(&WsGetSockName)},
                                              {"getsockopt", 0, entry(&WsGetSockOpt)},
                                              {"htons", 0, entry(&WsHtons)},
                                              {"inet_addr", 0, entry(&WsInetAddr)},
                                              {"inet_ntoa", 0, entry(&WsInetNtoa)},
                                              {"ioctlsocket", 0, entry(&WsIoctlSocket)},
                                              {"listen", 0, entry(&WsListen)},
                                              {"ntohs", 0, entry(&WsNtohs)},
                                              {"recv", 0, entry(&WsRecv)},
                                              {"recvfrom", 0, entry(&WsRecvFrom)},
                                              {"select", 0, entry(&WsSelect)},
                                              {"send", 0, entry(&WsSend)},
                                              {"sendto", 0, entry(&WsSendTo)},
                                              {"setsockopt", 0, entry(&WsSetSockOpt)},
                                              {"socket", 0, entry(&WsSocket)},
                                              {"gethostbyaddr", 0, entry(&WsGetHostByAddr)},
                                              {"gethostbyname", 0, entry(&WsGetHostByName)},
                                              {"gethostname", 0, entry(&WsGetHostName)},
                                              {"WSAAsyncSelect", 0, entry(&WsAsyncSelect)},
                                              {"WSAGetLastError", 0, entry(&WsGetLastError)},
                                              {"WSAStartup", 0, entry(&WsStartup)},
                                              {"WSACleanup", 0, entry(&WsCleanup)},
                                              {"SetServiceA", 0, entry(&WsSetServiceA)},
                                          });
  });
}

}  // namespace vell::platform
