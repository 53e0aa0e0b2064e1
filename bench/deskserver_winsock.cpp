// The socket layer the protocol's links use, started once for the clients of
// deskserver_bench (kept apart: its declarations clash with the system's socket headers).
#include "protocol/qvp_tcp.h"

bool StartClientSockets() {
  LoadWinSock();
  WSADATA data;
  return WinSock().loaded && WinSock().WSAStartup(0x0101, &data) == 0;
}
