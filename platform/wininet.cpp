// The built-in WININET.DLL: the three dial-up calls, answered from the interface state.
#include "platform/wininet.h"

#include <mutex>

#include "platform/modules.h"
#include "platform/win32/kernel.h"
#include "platform/win32/winsock.h"


namespace {

using vell::platform::wininet_core::LanConnected;

// TRUE with INTERNET_CONNECTION_LAN while connected; FALSE with INTERNET_CONNECTION_OFFLINE
// otherwise (never a modem: there is none).
BOOL InetGetConnectedState(LPDWORD flags, DWORD) {
  bool lan = LanConnected();
  if (flags) *flags = lan ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
  return lan ? TRUE : FALSE;
}

// Nothing can be dialled: ERROR_SUCCESS when a LAN already connects the machine, else
// ERROR_NOT_CONNECTED.
DWORD InetAttemptConnect(DWORD) { return LanConnected() ? 0 : ERROR_NOT_CONNECTED; }

// There is never an automatic dial-up connection to end.
BOOL InetAutodialHangup(DWORD) {
  SetLastError(ERROR_NOT_CONNECTED);
  return FALSE;
}

}  // namespace

namespace vell::platform {

void RegisterWinInetLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto entry = [](auto function) { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function)); };
    RegisterBuiltinLibrary("WININET.DLL", {
                                              {"InternetGetConnectedState", 0, entry(&InetGetConnectedState)},
                                              {"InternetAttemptConnect", 0, entry(&InetAttemptConnect)},
                                              {"InternetAutodialHangup", 0, entry(&InetAutodialHangup)},
                                          });
  });
}

}  // namespace vell::platform
