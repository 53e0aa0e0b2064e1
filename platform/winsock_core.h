// The core under the WinSock facade: IPv4 sockets over the host's BSD sockets with the
// behaviour WinSock code relies on, in plain C++ types.
//
// Sockets are the host's descriptors. The core keeps a table of the sockets it created
// (others are WSAENOTSOCK), whether each is still connecting and the error its connect
// ended with, so that `Select` reports a failed connect in the exception set and not as
// writable, as WinSock does. Every call that fails returns -1 (or false) and stores a
// WinSock error number (WSAE...) in *error; nothing here touches the thread's last error.
// Calls other than Startup and ParseAddress fail with WSANOTINITIALISED (10093) while the
// start-up count is 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform::winsock_core {

// The WinSock error number for a host errno value of a socket call; an errno the table
// does not know gives WSASYSCALLFAILURE (10107), never 0.
uint32_t ErrorFromErrno(int error_number);

// Start-up count: Startup adds one, Cleanup removes one (false with WSANOTINITIALISED
// when it is already 0). Sockets stay open across a cleanup.
void Startup();
bool Cleanup(uint32_t* error);
bool Started();

enum class Kind { kStream, kDatagram };

// A new blocking socket of the kind (IPv4); -1 and the error on failure.
int64_t Open(Kind kind, uint32_t* error);
// Closes the socket: with lingering on and a zero time the connection is reset and unsent
// data dropped; otherwise the close is graceful and runs on in the background.
bool Close(int64_t s, uint32_t* error);
bool SetNonBlocking(int64_t s, bool on, uint32_t* error);

// Addresses and ports in network order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// The loopback address with a port given in host order (the emulated address families carry
// their datagrams there).
Endpoint LoopbackEndpoint(uint16_t port);

// Failure results for the emulations' calls: set *error (when given) and answer false or -1.
inline bool Fail(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return false;
}
inline int64_t FailCount(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return -1;
}

bool Bind(int64_t s, Endpoint local, uint32_t* error);
bool Listen(int64_t s, int backlog, uint32_t* error);
// A non-blocking connect that has not finished fails with WSAEWOULDBLOCK and leaves the
// socket connecting until Select sees it writable (connected) or in the exception set.
bool Connect(int64_t s, Endpoint remote, uint32_t* error);
// The accepted socket inherits the listening socket's blocking mode.
int64_t Accept(int64_t s, Endpoint* remote, uint32_t* error);
bool LocalEndpoint(int64_t s, Endpoint* local, uint32_t* error);
bool PeerEndpoint(int64_t s, Endpoint* remote, uint32_t* error);

// Bytes moved, 0 when the peer has closed (Receive), -1 and the error on failure; a
// non-blocking socket with nothing to move fails with WSAEWOULDBLOCK. Sending never
// raises a signal.
int64_t Receive(int64_t s, void* buffer, size_t length, bool peek, uint32_t* error);
int64_t Send(int64_t s, const void* buffer, size_t length, uint32_t* error);
int64_t ReceiveFrom(int64_t s, void* buffer, size_t length, bool peek, Endpoint* from, uint32_t* error);
int64_t SendTo(int64_t s, const void* buffer, size_t length, Endpoint to, uint32_t* error);
// Bytes that a receive would return now.
bool BytesAvailable(int64_t s, uint32_t* count, uint32_t* error);

// Socket options, by what they do.
enum class Option { kReceiveBuffer, kSendBuffer, kReuseAddress, kBroadcast, kKeepAlive, kNoDelay };
bool SetOption(int64_t s, Option option, int value, uint32_t* error);
bool GetOption(int64_t s, Option option, int* value, uint32_t* error);
// Lingering: on with `seconds` makes Close wait (0: reset); off closes gracefully.
bool SetLinger(int64_t s, bool on, uint16_t seconds, uint32_t* error);
bool GetLinger(int64_t s, bool* on, uint16_t* seconds, uint32_t* error);
// The error a connect ended with (taken once, as the host does), else the socket's
// pending error; 0 when there is none.
bool TakeSocketError(int64_t s, uint32_t* socket_error, uint32_t* error);
bool IsListening(int64_t s, bool* listening, uint32_t* error);
bool IsStream(int64_t s, bool* stream, uint32_t* error);

// One socket of a select: what is asked, and what was found.
struct SelectEntry {
  int64_t socket = -1;
  bool want_read = false;
  bool want_write = false;
  bool want_except = false;
  bool readable = false;
  bool writable = false;
  bool exception = false;
};
// Waits up to timeout_ms (negative: without limit) for any asked condition. Readable: data,
// a pending connection, the peer's close or a reset. Writable: room to send on a connected
// socket, or a connect that succeeded. Exception: a connect that failed, or urgent data.
// Returns the number of sockets found in any set, or -1 and the error.
int Select(std::vector<SelectEntry>& entries, int timeout_ms, uint32_t* error);

// Name services. LookupHost answers the IPv4 addresses of a name (or a numeric text)
// through the host's resolver, first the canonical name; WSAHOST_NOT_FOUND when there is
// none. ReverseLookup gives the name of an address.
bool LookupHost(const std::string& name, std::string* canonical, std::vector<uint32_t>* addresses, uint32_t* error);
bool ReverseLookup(uint32_t address, std::string* name, uint32_t* error);
bool HostName(std::string* name, uint32_t* error);

// A dotted-quad IPv4 text ("10.1.2.3", exactly four decimal parts) in network order; false
// for anything else, names included. Needs no start-up.
bool ParseAddress(const char* text, uint32_t* address);
std::string FormatAddress(uint32_t address);

// Tests: sockets of the table still open.
size_t OpenSocketCount();

}  // namespace vell::platform::winsock_core
