// Plain UDP sockets of the host for the datagram tests, kept apart from the WinSock
// declarations the link's headers bring.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell::testing {

// A non-blocking datagram socket bound to `ip` on an ephemeral port: the descriptor and
// *port, or -1.
int UdpBind(const char* ip, uint16_t* port);
void UdpClose(int s);
bool UdpSendTo(int s, const void* data, size_t size, const char* ip, uint16_t port);
// One datagram waiting now: its size (and the sender's port), or -1.
long UdpReceive(int s, void* buffer, size_t size, uint16_t* fromPort);

// Sits between a client and a server on 127.0.0.1. The client sends to `port()`; the
// server's datagrams reach the client from a second port, so the client must follow the
// reply to it. With SetDropEvery(n), n > 0, every n-th datagram is lost.
class UdpRelay {
 public:
  explicit UdpRelay(uint16_t serverPort);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  uint16_t port() const { return frontPort_; }
  void SetDropEvery(int n) { dropEvery_ = n; }
  int dropped() const { return dropped_; }
  int moved() const { return moved_; }
  // Moves what waits now.
  void Pump();

 private:
  uint16_t serverPort_;
  uint16_t clientPort_ = 0;
  int front_ = -1;
  int back_ = -1;
  uint16_t frontPort_ = 0;
  int dropEvery_ = 0;
  int counter_ = 0;
  int dropped_ = 0;
  int moved_ = 0;
};

}  // namespace vell::testing
