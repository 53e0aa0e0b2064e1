/*
 * Two byte paths share one polling thread: the pty master to and from the emulator's TCP line, and
 * the emulator's relay connection to and from the test's caller connection. The constructor sets
 * up the descriptors in order and starts the thread last. From then on relay_ and caller_ belong
 * to Run until the destructor has joined it. A failed step leaves ok_ false, and the destructor
 * closes whatever was opened.
 */
#include "testing/pty_modem.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/serial_port.h"

namespace vell::testing {

PtyModem::PtyModem() {
  master_ = vell::platform::SerialOpenPtyPair(&path_);
  if (master_ < 0 || !modem_.Start()) return;
  uint16_t relay = 0;
  listener_ = OpenLoopbackListener(&relay, 1);
  if (listener_ < 0) return;
  // Set before the connect below, because the emulator takes its settings before a caller arrives.
  modem_.SetRelayPort(relay);
  callListener_ = OpenLoopbackListener(&callPort_, 1);
  if (callListener_ < 0) return;
  toModem_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(modem_.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(toModem_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  ok_ = true;
  thread_ = std::thread([this] { Run(); });
}

PtyModem::~PtyModem() {
  // The join comes before the closes, so Run cannot use a descriptor number that is already
  // closed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : {toModem_, listener_, callListener_, relay_, caller_, master_})
    if (fd >= 0) ::close(fd);
  modem_.Stop();
}

bool PtyModem::Carry(int from, int to) {
  char buffer[4096];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  (void)::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
  return true;
}

void PtyModem::Run() {
  char buffer[4096];
  while (!stop_) {
    // The call's two halves meet once both are there.
    const bool joined = relay_ >= 0 && caller_ >= 0;
    // poll skips negative descriptors, so a half that arrives first is not read and its bytes wait
    // in the socket.
    pollfd fds[6] = {{master_, POLLIN, 0},        {toModem_, POLLIN, 0},
                     {listener_, POLLIN, 0},      {callListener_, POLLIN, 0},
                     {joined ? relay_ : -1, POLLIN, 0}, {joined ? caller_ : -1, POLLIN, 0}};
    (void)::poll(fds, 6, 10);
    if ((fds[2].revents & POLLIN) && relay_ < 0) relay_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if ((fds[3].revents & POLLIN) && caller_ < 0) caller_ = ::accept4(callListener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (joined && (((fds[4].revents & (POLLIN | POLLHUP)) && !Carry(relay_, caller_)) ||
                   ((fds[5].revents & (POLLIN | POLLHUP)) && !Carry(caller_, relay_)))) {
      // One side hung up: so does the other.
      ::close(relay_);
      ::close(caller_);
      relay_ = caller_ = -1;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) (void)::send(toModem_, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Nobody has the line open for the moment (a line reset).
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::recv(toModem_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      // A write may take only part: of 100 bytes, a write of 60 leaves offset 60 and 40 to go.
      // Checking stop_ ends the retries when writes keep failing.
      for (ssize_t off = 0; off < n && !stop_;) {
        const ssize_t w = ::write(master_, buffer + off, static_cast<size_t>(n - off));
        if (w > 0) off += w;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

}  // namespace vell::testing
