// IPX as an emulated address family over UDP on the loopback network, for programs on one
// machine.
//
// An IPX socket is a host datagram socket bound to 127.0.0.1; its IPX socket number is the
// UDP port. This machine is node 00-00-7F-00-00-01 of network 00000001; a datagram for
// network 0 (this network) or 1 and for this node, or for the broadcast node
// FF-FF-FF-FF-FF-FF, goes to the UDP port of the destination's socket number; any other
// destination has no route and the datagram is lost, as on a real network. Datagrams hold at
// most 576 bytes.
//
// The Service Advertising Protocol is answered by the emulation itself: a general service
// query sent to socket 0x0452 is answered from the services registered on this machine
// (one file each in a folder of the user's temporary directory, readable by the user only),
// the answer arriving on the querying socket from socket 0x0452 of this node. A registration
// whose process has ended is not answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vell::platform::ipx_core {

inline constexpr size_t kIpxDatagramMax = 576;
inline constexpr uint16_t kSapSocket = 0x0452;

struct IpxAddress {
  uint8_t network[4] = {};
  uint8_t node[6] = {};
  uint16_t socket = 0;  // host order
};

// The address of this machine (socket 0).
IpxAddress LocalNode();

bool IsIpx(int64_t s);
// A new IPX datagram socket (unbound); -1 and the WinSock error on failure.
int64_t Open(uint32_t* error);
// Forgets the socket's IPX state; the caller closes the host socket.
void Forget(int64_t s);
// Binds to `socket` (0: any free one). WSAEADDRINUSE when it is taken.
bool Bind(int64_t s, uint16_t socket, uint32_t* error);
// The socket's own address; WSAEINVAL before bind.
bool Local(int64_t s, IpxAddress* address, uint32_t* error);
void SetBroadcast(int64_t s, bool on);
// Sends one datagram: WSAEMSGSIZE over 576 bytes, WSAEACCES for a broadcast without
// SO_BROADCAST, WSAEINVAL before bind.
int64_t SendTo(int64_t s, const void* data, size_t length, const IpxAddress& to, uint32_t* error);
// One datagram and its source; WSAEWOULDBLOCK when none waits on a non-blocking socket,
// WSAEMSGSIZE (the buffer filled) when it is longer than `length`.
int64_t ReceiveFrom(int64_t s, void* data, size_t length, bool peek, IpxAddress* from, uint32_t* error);
bool BytesAvailable(int64_t s, uint32_t* count, uint32_t* error);

// Registers (or withdraws) the service `name` of SAP type `type` at `address`. Names of
// more than 47 characters are refused with WSAEINVAL.
bool RegisterService(uint16_t type, const std::string& name, const IpxAddress& address, bool add, uint32_t* error);

}  // namespace vell::platform::ipx_core
