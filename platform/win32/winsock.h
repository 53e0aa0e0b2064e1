// WinSock 1.1 (WSOCK32.DLL) and WinInet (WININET.DLL) as the link layer binds them.
//
// Neither library is linked: code takes them at run time with LoadLibraryA and
// GetProcAddress (platform/win32/module.h). vell::platform::RegisterWinSockLibrary and
// RegisterWinInetLibrary make the two names built-in libraries whose entry points are the
// facade functions of platform/winsock.cpp and platform/wininet.cpp, which translate to the
// cores in platform/winsock_core.h. This header declares the types, constants and entry
// point signatures; the names of the functions themselves are not declared globally,
// because the host's own socket calls carry the same names.
//
// Numbers are the WinSock ones: socket options and ioctl codes at their Windows values,
// errors as WSAE... (10000 + the BSD number), a SOCKET is an unsigned pointer-sized value
// with INVALID_SOCKET all ones. The last error of a failed call is the thread's last error
// (WSAGetLastError is GetLastError).
//
// The host's C++ library brings its own fd_set, timeval and u_long into every program, so
// this header takes timeval and u_char/u_short/u_int from the host (same fields and widths)
// and writes WinSock's 32-bit u_long as ULONG. WinSock's socket set (a count and a list of
// sockets) is FD_SET, its own upper-case name, handled with WSFdZero, WSFdAdd and WSFdIsSet
// in place of the macros, whose names the host has taken. Never include this header
// together with the host's socket headers.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

typedef UINT_PTR SOCKET;

#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

// ---- Addresses ----------------------------------------------------------------------

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define AF_IPX 6
#define NSPROTO_IPX 1000

#define INADDR_ANY (static_cast<ULONG>(0x00000000))
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_BROADCAST (static_cast<ULONG>(0xffffffff))
#define INADDR_NONE 0xffffffff

// An IPv4 address in network order.
struct in_addr {
  ULONG s_addr;
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network order
  struct in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16);

// An IPX socket address: network and node as on the wire, socket number in network order.
struct sockaddr_ipx {
  short sa_family;
  char sa_netnum[4];
  char sa_nodenum[6];
  u_short sa_socket;
};
static_assert(sizeof(sockaddr_ipx) == 14);

// AppleTalk: DDP sockets (protocol ATPROTO_BASE + the DDP type) and the NBP name options.
#define AF_APPLETALK 16
#define ATPROTO_BASE 16000
#define DDPPROTO_MAX 255
#define SOL_APPLETALK 16000
#define SO_REGISTER_NAME 0xA000
#define SO_DEREGISTER_NAME 0xA001
#define SO_LOOKUP_NAME 0xA002

// An AppleTalk socket address: network number in network order, node, socket.
struct sockaddr_at {
  u_short sat_family;
  u_short sat_net;
  u_char sat_node;
  u_char sat_socket;
};
static_assert(sizeof(sockaddr_at) == 6);

// An NBP name as the name options take it: object, type and zone, each a length byte and
// up to 32 characters in a 33-byte field.
inline constexpr size_t kNbpPartSize = 33;
inline constexpr size_t kNbpPartMax = 32;
inline constexpr size_t kNbpObjectAt = 0;
inline constexpr size_t kNbpTypeAt = 33;
inline constexpr size_t kNbpZoneAt = 66;
inline constexpr size_t kNbpNameSize = 99;
static_assert(kNbpZoneAt + kNbpPartSize == kNbpNameSize);

// The SO_LOOKUP_NAME buffer: the name asked for at 6, the retry count (16-bit, host order)
// at 105, the number of answers (16-bit, host order) at 108, then the answers of 5 bytes
// each from 111: network (big-endian), node (16-bit, big-endian), socket.
inline constexpr size_t kNbpLookupSize = 429;
inline constexpr size_t kNbpLookupNameAt = 6;
inline constexpr size_t kNbpLookupRetriesAt = 105;
inline constexpr size_t kNbpLookupCountAt = 108;
inline constexpr size_t kNbpLookupAnswersAt = 111;
inline constexpr size_t kNbpAnswerSize = 5;
static_assert(kNbpLookupNameAt + kNbpNameSize == kNbpLookupRetriesAt);
static_assert(kNbpLookupAnswersAt + kNbpAnswerSize <= kNbpLookupSize);

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]

// ---- select ------------------------------------------------------------------------

#define WS_FD_SETSIZE 64

// WinSock's socket set: up to 64 sockets of any value.
typedef struct {
  u_int fd_count;
  SOCKET fd_array[WS_FD_SETSIZE];
} FD_SET;

typedef struct timeval TIMEVAL;

inline void WSFdZero(FD_SET* set) { set->fd_count = 0; }
// Adds s unless it is there already or the set is full.
inline void WSFdAdd(SOCKET s, FD_SET* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < WS_FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline bool WSFdIsSet(SOCKET s, const FD_SET* set) {
  for (u_int i = 0; i < set->fd_count && i < WS_FD_SETSIZE; ++i)
    if (set->fd_array[i] == s) return true;
  return false;
}

// ---- Options and ioctls -------------------------------------------------------------

#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_DONTLINGER (static_cast<int>(~SO_LINGER))
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

#define FIONREAD (static_cast<long>(0x4004667F))
#define FIONBIO (static_cast<long>(0x8004667E))

#define MSG_OOB 0x1
#define MSG_PEEK 0x2

// ---- Start-up -----------------------------------------------------------------------

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// ---- Errors -------------------------------------------------------------------------

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSASYSCALLFAILURE 10107
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// ---- The 27 entry points of WSOCK32.DLL, as bound by name ---------------------------

typedef SOCKET (*LPFN_ACCEPT)(SOCKET s, sockaddr* address, int* address_length);
typedef int (*LPFN_BIND)(SOCKET s, const sockaddr* address, int address_length);
typedef int (*LPFN_CLOSESOCKET)(SOCKET s);
typedef int (*LPFN_CONNECT)(SOCKET s, const sockaddr* address, int address_length);
typedef hostent* (*LPFN_GETHOSTBYADDR)(const char* address, int length, int type);
typedef hostent* (*LPFN_GETHOSTBYNAME)(const char* name);
typedef int (*LPFN_GETHOSTNAME)(char* name, int length);
typedef int (*LPFN_GETPEERNAME)(SOCKET s, sockaddr* address, int* address_length);
typedef int (*LPFN_GETSOCKNAME)(SOCKET s, sockaddr* address, int* address_length);
typedef int (*LPFN_GETSOCKOPT)(SOCKET s, int level, int option, char* value, int* length);
typedef char* (*LPFN_INET_NTOA)(in_addr address);
typedef u_short (*LPFN_HTONS)(u_short value);
typedef ULONG (*LPFN_INET_ADDR)(const char* text);
typedef int (*LPFN_IOCTLSOCKET)(SOCKET s, long command, ULONG* argument);
typedef int (*LPFN_LISTEN)(SOCKET s, int backlog);
typedef u_short (*LPFN_NTOHS)(u_short value);
typedef int (*LPFN_RECV)(SOCKET s, char* buffer, int length, int flags);
typedef int (*LPFN_RECVFROM)(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* from_length);
typedef int (*LPFN_SELECT)(int ignored, FD_SET* read_set, FD_SET* write_set, FD_SET* except_set,
                           const TIMEVAL* timeout);
typedef int (*LPFN_SEND)(SOCKET s, const char* buffer, int length, int flags);
typedef int (*LPFN_SENDTO)(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int to_length);
typedef int (*LPFN_SETSOCKOPT)(SOCKET s, int level, int option, const char* value, int length);
typedef SOCKET (*LPFN_SOCKET)(int family, int type, int protocol);
typedef int (*LPFN_WSASTARTUP)(WORD version, LPWSADATA data);
typedef int (*LPFN_WSACLEANUP)();
typedef int (*LPFN_WSAGETLASTERROR)();
typedef int (*LPFN_WSAASYNCSELECT)(SOCKET s, HWND window, u_int message, long events);

// ---- SetServiceA: registering a service with a name space (SAP for IPX) -------------

#define NS_SAP 1
#define SERVICE_REGISTER 0x01
#define SERVICE_DEREGISTER 0x02

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID* LPGUID;

struct SERVICE_ADDRESS {
  DWORD dwAddressType;
  DWORD dwAddressFlags;
  DWORD dwAddressLength;
  DWORD dwPrincipalLength;
  BYTE* lpAddress;
  BYTE* lpPrincipal;
};

struct SERVICE_ADDRESSES {
  DWORD dwAddressCount;
  SERVICE_ADDRESS Addresses[1];
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

struct SERVICE_INFOA {
  LPGUID lpServiceType;
  LPSTR lpServiceName;
  LPSTR lpComment;
  LPSTR lpLocale;
  DWORD dwDisplayHint;
  DWORD dwVersion;
  DWORD dwTime;
  LPSTR lpMachineName;
  SERVICE_ADDRESSES* lpServiceAddress;
  BLOB ServiceSpecificInfo;
};

typedef INT (*LPFN_SETSERVICEA)(DWORD name_space, DWORD operation, DWORD flags, SERVICE_INFOA* info,
                                void* async_info, LPDWORD status_flags);

#define MAKEWORD(low, high) (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))

// ---- WININET.DLL: the three calls of dial-up handling --------------------------------

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

typedef BOOL (*LPFN_INTERNETGETCONNECTEDSTATE)(LPDWORD flags, DWORD reserved);
typedef DWORD (*LPFN_INTERNETATTEMPTCONNECT)(DWORD reserved);
typedef BOOL (*LPFN_INTERNETAUTODIALHANGUP)(DWORD reserved);

namespace vell::platform {

// Make "WSOCK32.DLL" and "WININET.DLL" built-in libraries (once; later calls do nothing).
// The code that loads them calls these first.
void RegisterWinSockLibrary();
void RegisterWinInetLibrary();

}  // namespace vell::platform
