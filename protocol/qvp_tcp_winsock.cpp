// The run-time binding of WinSock and WinInet, WinSock error codes, host lookup and the
// dotted addresses of the proxy setting.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "protocol/qvp_tcp.h"
#include "runtime/klconsole.h"
#include "runtime/kliorequest.h"
#include "runtime/klstring.h"

namespace {

// Both tables start unloaded. The lock below covers only loading and releasing: the loaded flag
// and the function pointers are read without it, so a caller holds its own reference for as long
// as it calls through them.
WinSockBinding gWinSock;
WinInetBinding gWinInet;
// Links on several threads (a program's clients, a test's) take and drop references at once:
// a lost count would unload the library under a live socket.
std::mutex gBindingLock;

// Takes one entry point by name into `slot`; false when it is missing.
template <typename F>
bool Bind(HMODULE module, const char* name, F* slot) {
  FARPROC p = GetProcAddress(module, name);
  if (!p) return false;
  *slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
  return true;
}

// The chain stops at the first name that is missing, so one absent function refuses the whole
// library. A loaded binding therefore has no null pointer, and callers test the flag rather than
// single functions.
bool BindWinSock(HMODULE m, WinSockBinding* b) {
  return Bind(m, "accept", &b->accept) && Bind(m, "bind", &b->bind) && Bind(m, "closesocket", &b->closesocket) &&
         Bind(m, "connect", &b->connect) && Bind(m, "gethostbyaddr", &b->gethostbyaddr) &&
         Bind(m, "gethostbyname", &b->gethostbyname) && Bind(m, "gethostname", &b->gethostname) &&
         Bind(m, "getpeername", &b->getpeername) && Bind(m, "getsockname", &b->getsockname) &&
         Bind(m, "getsockopt", &b->getsockopt) && Bind(m, "inet_ntoa", &b->inet_ntoa) &&
         Bind(m, "htons", &b->htons) && Bind(m, "inet_addr", &b->inet_addr) &&
         Bind(m, "ioctlsocket", &b->ioctlsocket) && Bind(m, "listen", &b->listen) && Bind(m, "ntohs", &b->ntohs) &&
         Bind(m, "recv", &b->recv) && Bind(m, "recvfrom", &b->recvfrom) && Bind(m, "select", &b->select) &&
         Bind(m, "send", &b->send) && Bind(m, "sendto", &b->sendto) && Bind(m, "setsockopt", &b->setsockopt) &&
         Bind(m, "socket", &b->socket) && Bind(m, "WSAStartup", &b->WSAStartup) &&
         Bind(m, "WSACleanup", &b->WSACleanup) && Bind(m, "WSAGetLastError", &b->WSAGetLastError) &&
         Bind(m, "WSAAsyncSelect", &b->WSAAsyncSelect);
}

bool BindWinInet(HMODULE m, WinInetBinding* b) {
  return Bind(m, "InternetGetConnectedState", &b->InternetGetConnectedState) &&
         Bind(m, "InternetAttemptConnect", &b->InternetAttemptConnect) &&
         Bind(m, "InternetAutodialHangup", &b->InternetAutodialHangup);
}

// Loading shared by both bindings: a reference on a loaded binding, else the library and
// all its functions, or nothing.
template <typename Binding>
void LoadBinding(Binding* binding, const char* library, bool (*bindAll)(HMODULE, Binding*)) {
  std::lock_guard<std::mutex> hold(gBindingLock);
  // A failed load leaves the flag clear and counts nothing, so the next call tries again. A caller
  // whose load failed must not release: if another thread has loaded the library since, that
  // release would take away the other's reference.
  if (binding->loaded) {
    ++binding->references;
    return;
  }
  HMODULE module = LoadLibraryA(library);
  if (!module) return;
  // The functions are gathered in a local table, so a partly bound one never reaches the shared
  // binding.
  Binding bound;
  if (!bindAll(module, &bound)) {
    FreeLibrary(module);
    return;
  }
  *binding = bound;
  // Set after the copy, which has just overwritten these fields with the local table's defaults.
  binding->references = 1;
  binding->loaded = true;
  binding->module = module;
}

template <typename Binding>
void ReleaseBinding(Binding* binding) {
  std::lock_guard<std::mutex> hold(gBindingLock);
  if (!binding->loaded) return;
  // After two loads the first release goes from 2 to 1 and stops here; the second reaches 0 and
  // unloads.
  if (--binding->references > 0) return;
  // The handle is saved because the reset clears it. The table is emptied before the library goes,
  // so it doesn't keep pointers into unloaded code.
  HMODULE module = binding->module;
  *binding = Binding{};
  FreeLibrary(module);
}

}  // namespace

WinSockBinding& WinSock() { return gWinSock; }
WinInetBinding& WinInet() { return gWinInet; }

void LoadWinSock() {
  vell::platform::RegisterWinSockLibrary();
  LoadBinding(&gWinSock, "WSOCK32.DLL", BindWinSock);
}

void ReleaseWinSock() { ReleaseBinding(&gWinSock); }

void LoadWinInet() {
  vell::platform::RegisterWinInetLibrary();
  LoadBinding(&gWinInet, "WININET.DLL", BindWinInet);
}

void ReleaseWinInet() { ReleaseBinding(&gWinInet); }

int32_t MapWinSockError(int32_t error, int32_t log) {
  // Passing -1 only works straight after the failing call, since another call may replace the
  // stored error.
  if (error == -1) error = gWinSock.loaded ? gWinSock.WSAGetLastError() : static_cast<int32_t>(GetLastError());
  switch (error) {
    case WSAEINVAL:
      if (log) KLConsolePrintf("QVP/TCP: Unexpected WinSock error (EINVAL)\n");
      return kSrvErrLinkFailed;
    // Would-block is ordinary on a non-blocking socket, so it has its own code and callers can
    // tell it from a lost link.
    case WSAEWOULDBLOCK:
      return kSrvErrNoTransmitBuffers;
    case WSAENOTSOCK:
      return kSrvErrLinkFailed;
    case WSAEADDRINUSE:
      return kSrvErrNotConfigured;
    // These give the same code as the default case but are listed so that an ordinary disconnect
    // writes no console line.
    case WSAENETDOWN:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
      return kSrvErrLinkFailed;
    case WSAENETUNREACH:
    case WSAETIMEDOUT:
      return kSrvErrServerNotFound;
    case WSAENOBUFS:
      if (log) KLConsolePrintf("QVP/TCP: No WinSock buffers. (Low memory?)\n");
      return kSrvErrNoMemory;
    default:
      if (log) KLConsolePrintf("QVP/TCP: Unexpected WinSock error %ld\n", static_cast<int32_t>(error));
      return kSrvErrLinkFailed;
  }
}

int32_t ResolveHostName(const char* name, uint32_t* address) {
  // This reference keeps the library loaded while the lookup runs; every path after a successful
  // load must reach the release at the end.
  LoadWinSock();
  if (!gWinSock.loaded) return kSrvErrServerNotFound;
  KLIORequest request;
  KLIORequestInit(&request);
  request.operation = 1;
  request.p1 = const_cast<char*>(name ? name : "");
  uint32_t status = KLIORequestSubmit(&request, NetLookupRoutine, 1);
  int32_t result = kSrvErrServerNotFound;
  if (status == 0 && request.a1 != 0) {
    if (address) *address = request.a1;
    result = 0;
  }
  ReleaseWinSock();
  return result;
}

uint32_t NetLookupRoutine(KLIORequest* request) {
  switch (request->operation) {
    case 1: {
      request->a1 = 0;
      if (!gWinSock.loaded) break;
      hostent* host = gWinSock.gethostbyname(static_cast<const char*>(request->p1));
      // Only a four-byte address fits a1. The first one listed is taken, its bytes copied as they
      // stand, which keeps network order.
      if (host && host->h_length == 4 && host->h_addr_list && host->h_addr_list[0])
        std::memcpy(&request->a1, host->h_addr_list[0], 4);
      break;
    }
    case 2: {
      int32_t state = -1;
      LoadWinInet();
      if (gWinInet.loaded) {
        DWORD flags = 7;
        // The order of the tests decides when several flags are set: modem, then proxy, then LAN,
        // so LAN with proxy gives 3. Connected with none of them stays -1.
        if (!gWinInet.InternetGetConnectedState(&flags, 0))
          state = 0;
        else if (flags & INTERNET_CONNECTION_MODEM)
          state = 2;
        else if (flags & INTERNET_CONNECTION_PROXY)
          state = 3;
        else if (flags & INTERNET_CONNECTION_LAN)
          state = 1;
        ReleaseWinInet();
      }
      request->a1 = static_cast<uint32_t>(state);
      break;
    }
    case 3: {
      int32_t attempted = 0;
      LoadWinInet();
      if (gWinInet.loaded) {
        // InternetAttemptConnect returns 0 for success, so the result is turned round to 1.
        attempted = gWinInet.InternetAttemptConnect(0) == 0 ? 1 : 0;
        ReleaseWinInet();
      }
      request->a1 = static_cast<uint32_t>(attempted);
      break;
    }
    case 4: {
      int32_t result = 0;
      LoadWinInet();
      if (gWinInet.loaded) {
        // Passed on unchanged, unlike the result of operation 3.
        result = gWinInet.InternetAutodialHangup(0);
        ReleaseWinInet();
      }
      request->a1 = static_cast<uint32_t>(result);
      break;
    }
    default:
      break;
  }
  // The status is 0 even when a lookup failed or the operation is unknown; the outcome has to be
  // read from a1.
  return 0;
}

uint32_t ParseDottedAddress(const unsigned char* text) {
  std::string s = KLPStrToString(text);
  // The suffix guarantees four dots, so the search below always finds one. "10..5" becomes
  // "10..5.0.0.0.0.", whose first four parts are 10, empty, 5 and 0, giving 10.0.5.0.
  s += ".0.0.0.0.";
  uint8_t bytes[4] = {};
  size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = s.find('.', position);
    std::string piece = s.substr(position, dot - position);
    // The leading number of the part, as the C library's conversion reads it.
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    uint32_t value = 0;
    while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') value = value * 10 + (piece[i++] - '0');
    // Only the low eight bits are kept: 300 becomes 44 and -1 becomes 255. A part without leading
    // digits, such as a name, gives 0.
    bytes[part] = static_cast<uint8_t>(negative ? 0u - value : value);
    position = dot + 1;
  }
  uint32_t address;
  // The first part lands at the lowest address, which is network order on any host, so no byte
  // swap is needed.
  std::memcpy(&address, bytes, 4);
  return address;
}
