// AppleTalk (DDP) as an emulated address family over UDP on the loopback network, for
// programs on one machine.
//
// A DDP socket is a host datagram socket bound to 127.0.0.1. Its DDP address is network =
// the UDP port, node 1 (this machine), socket 0x80: every socket sits alone on a network of
// its own, so addresses never collide between programs. A datagram for node 1 (or 0, "this
// node") of network N goes to UDP port N; any other node has no route and the datagram is
// lost, as on a real network. Datagrams hold at most 586 bytes.
//
// The Name Binding Protocol is answered by the emulation itself from the names registered
// on this machine (one file each in a folder of the user's temporary directory, readable by
// the user only; a registration whose process has ended is not answered). Entities are
// object, type and zone of at most 32 characters each; names match without regard to case,
// the zone "*" is this machine's one zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform::appletalk_core {

inline constexpr size_t kDdpDatagramMax = 586;
inline constexpr size_t kNbpPartMax = 32;
inline constexpr uint8_t kThisNode = 1;
inline constexpr uint8_t kDynamicSocket = 0x80;

struct DdpAddress {
  uint16_t network = 0;
  uint8_t node = 0;
  uint8_t socket = 0;
};

struct NbpEntity {
  std::string object, type, zone;
};

bool IsAppleTalk(int64_t s);
// A new DDP socket (unbound); -1 and the WinSock error on failure.
int64_t Open(uint32_t* error);
void Forget(int64_t s);
// Binds to a dynamic socket: the address asked for must be all zeros (WSAEADDRNOTAVAIL).
bool Bind(int64_t s, const DdpAddress& address, uint32_t* error);
// WSAEINVAL before bind.
bool Local(int64_t s, DdpAddress* address, uint32_t* error);
// WSAEMSGSIZE over 586 bytes, WSAEINVAL before bind.
int64_t SendTo(int64_t s, const void* data, size_t length, const DdpAddress& to, uint32_t* error);
// WSAEWOULDBLOCK when none waits on a non-blocking socket; WSAEMSGSIZE when it is longer
// than `length` (the buffer filled).
int64_t ReceiveFrom(int64_t s, void* data, size_t length, bool peek, DdpAddress* from, uint32_t* error);

// Registers the entity at the socket's address: WSAEINVAL when a running program holds the
// name already, a part is empty or too long, or the socket is not bound; WSAENOBUFS when it
// cannot be written.
bool RegisterName(int64_t s, const NbpEntity& entity, uint32_t* error);
// Withdraws this program's registration; WSAEINVAL when the name is not registered here.
bool DeregisterName(const NbpEntity& entity, uint32_t* error);
// The addresses registered under the entity (object and type exact, case ignored; zone "*"
// or this machine's zone "Loopback").
std::vector<DdpAddress> LookupName(const NbpEntity& entity);

}  // namespace vell::platform::appletalk_core
