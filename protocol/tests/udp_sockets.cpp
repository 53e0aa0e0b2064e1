/*
 * Wraps the host's IPv4 datagram calls and builds a relay from two such sockets. The client first
 * sends to the front socket, and the relay passes its datagrams on to the server from there. The
 * server's replies leave through the back socket, to the client port seen last. Nothing moves by
 * itself: Pump must be called again and again.
 */
#include "protocol/tests/udp_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

namespace vell::testing {

// The port stays zero in the address, so bind picks a free one and getsockname writes it back over
// the same structure.
int UdpBind(const char* ip, uint16_t* port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(ip);
  socklen_t length = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(s);
    return -1;
  }
  if (port) *port = ntohs(a.sin_port);
  return s;
}

void UdpClose(int s) {
  if (s >= 0) ::close(s);
}

bool UdpSendTo(int s, const void* data, size_t size, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(ip);
  return ::sendto(s, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(size);
}

// An empty datagram gives 0, which differs from the -1 of nothing waiting. On failure *fromPort is
// left alone.
long UdpReceive(int s, void* buffer, size_t size, uint16_t* fromPort) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(s, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
  if (n >= 0 && fromPort) *fromPort = ntohs(from.sin_port);
  return static_cast<long>(n);
}

UdpRelay::UdpRelay(uint16_t serverPort) : serverPort_(serverPort) {
  front_ = UdpBind("127.0.0.1", &frontPort_);
  back_ = UdpBind("127.0.0.1", nullptr);
}

UdpRelay::~UdpRelay() {
  UdpClose(front_);
  UdpClose(back_);
}

void UdpRelay::Pump() {
  uint8_t buffer[2048];
  for (int s : {front_, back_}) {
    for (;;) {
      uint16_t from = 0;
      const long n = UdpReceive(s, buffer, sizeof buffer, &from);
      if (n < 0) break;
      const bool fromServer = from == serverPort_;
      if (!fromServer) clientPort_ = from;
      // One counter serves both directions: with 10, the 10th, 20th and 30th datagrams are lost,
      // whoever sent them.
      if (dropEvery_ > 0 && ++counter_ % dropEvery_ == 0) {
        ++dropped_;
        continue;
      }
      ++moved_;
      // Client datagrams leave by the front socket whichever socket took them in, so the server
      // sees one peer port throughout.
      if (fromServer) {
        (void)UdpSendTo(back_, buffer, static_cast<size_t>(n), "127.0.0.1", clientPort_);
      } else {
        (void)UdpSendTo(front_, buffer, static_cast<size_t>(n), "127.0.0.1", serverPort_);
      }
    }
  }
}

}  // namespace vell::testing
