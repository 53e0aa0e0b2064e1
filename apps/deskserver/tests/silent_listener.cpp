/*
 * The kernel completes connections once the constructor listens; Accept moves one into accepted_,
 * where it stays open and unread until HangUp or destruction.
 */
#include "apps/deskserver/tests/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vell::testing {

SilentListener::SilentListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port 0 lets bind pick a free port, which getsockname reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    return;
  port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  HangUp();
  if (listener_ >= 0) ::close(listener_);
}

bool SilentListener::Accept(int seconds) {
  pollfd p{listener_, POLLIN, 0};
  if (listener_ < 0 || ::poll(&p, 1, seconds * 1000) != 1) return false;
  const int fd = ::accept(listener_, nullptr, nullptr);
  if (fd >= 0) accepted_.push_back(fd);
  return fd >= 0;
}

void SilentListener::HangUp() {
  for (const int fd : accepted_) ::close(fd);
  // Forgetting the closed descriptors keeps the destructor's own HangUp from closing numbers since
  // reused.
  accepted_.clear();
}

}  // namespace vell::testing
