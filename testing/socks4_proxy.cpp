// A SOCKS 4 proxy for tests: CONNECT requests, granted with a relay or answered badly.
#include "testing/socks4_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "testing/modem_emulator.h"

namespace vell::testing {

namespace {

// recv may return fewer bytes than asked, so it is repeated. A close or error midway gives false,
// even if some bytes were already stored.
bool ReadExact(int fd, uint8_t* into, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::recv(fd, into + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a send to a closed peer fail here instead of ending the test process with
// SIGPIPE.
bool SendAll(int fd, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The mutex guards requests, sockets and threads while callers are served. Mode is set before the
// acceptor starts.
struct Socks4Proxy::State {
  mutable std::mutex mutex;
  Mode mode = Mode::kGrant;
  std::vector<Request> requests;
  std::vector<std::thread> threads;
  std::vector<int> sockets;  // every socket a caller thread uses, shut down by Stop
  std::atomic<bool> stopping{false};
  int listener = -1;
  std::thread acceptor;

  // Serve does not close its sockets. Stop shuts down the tracked ones to wake blocked threads and
  // closes them after the joins.
  void Track(int fd) {
    std::lock_guard lock(mutex);
    sockets.push_back(fd);
  }

  void Serve(int caller) {
    uint8_t head[8];
    if (!ReadExact(caller, head, sizeof head)) return;
    Request r;
    r.version = head[0];
    r.command = head[1];
    // The port arrives high byte first: 0x1F 0x90 is 8080.
    r.port = static_cast<uint16_t>(head[2] << 8 | head[3]);
    // The casts matter for a first byte of 128 or more, which would not fit a signed int when
    // shifted by 24.
    r.address = static_cast<uint32_t>(head[4]) << 24 | static_cast<uint32_t>(head[5]) << 16 |
                static_cast<uint32_t>(head[6]) << 8 | head[7];
    // Ends at the zero byte, when the caller closes, or once 256 characters are kept. The request
    // is recorded in each case.
    for (uint8_t c; ReadExact(caller, &c, 1) && c != 0 && r.userId.size() < 256;) r.userId += static_cast<char>(c);
    Mode m;
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      m = mode;
    }
    // Starts as a refusal, so failure paths send it unchanged; granting only changes the second
    // byte to 90.
    uint8_t reply[8] = {0, 91, 0, 0, 0, 0, 0, 0};
    switch (m) {
      case Mode::kSilent:
        // Discards input to keep the connection open until the caller closes or Stop shuts the
        // socket down.
        for (uint8_t c; ReadExact(caller, &c, 1);) {
        }
        return;
      case Mode::kRefuse:
        SendAll(caller, reply, sizeof reply);
        ::shutdown(caller, SHUT_WR);
        return;
      case Mode::kShortReply:
        reply[1] = 90;
        SendAll(caller, reply, 4);
        ::shutdown(caller, SHUT_WR);
        return;
      case Mode::kGrant:
        break;
    }
    int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Track(target);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(r.port);
    a.sin_addr.s_addr = htonl(r.address);
    // Version and command are tested first, so an unsupported request makes no connection.
    if (r.version != 4 || r.command != 1 || ::connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      SendAll(caller, reply, sizeof reply);
      ::shutdown(caller, SHUT_WR);
      return;
    }
    reply[1] = 90;
    if (!SendAll(caller, reply, sizeof reply)) return;
    pollfd fds[2] = {{caller, POLLIN, 0}, {target, POLLIN, 0}};
    while (!stopping) {
      if (::poll(fds, 2, 100) <= 0) continue;  // wakes now and then to see Stop
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error also goes on to recv, which then reports the end.
        if (!fds[i].revents) continue;
        char buffer[4096];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) {
          ::shutdown(fds[1 - i].fd, SHUT_WR);
          return;
        }
      }
    }
  }
};

Socks4Proxy::Socks4Proxy() : state_(std::make_unique<State>()) {}

Socks4Proxy::~Socks4Proxy() { Stop(); }

bool Socks4Proxy::Start(Mode mode) {
  State& s = *state_;
  s.mode = mode;
  s.listener = OpenLoopbackListener(&port_, 8);
  if (s.listener < 0) return false;
  s.acceptor = std::thread([&s] {
    for (;;) {
      int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (s.stopping) return;
        continue;
      }
      if (s.stopping) {
        ::close(fd);
        return;
      }
      // One lock covers both entries, so the socket is listed before its thread can add a request
      // or another socket.
      std::lock_guard lock(s.mutex);
      s.sockets.push_back(fd);
      s.threads.emplace_back([&s, fd] { s.Serve(fd); });
    }
  });
  return true;
}

// The order matters: the flag and the listener's shutdown end the acceptor, and after its join no
// new caller thread can appear. A second call finds nothing to join and returns.
void Socks4Proxy::Stop() {
  State& s = *state_;
  if (!s.acceptor.joinable()) return;
  s.stopping = true;
  ::shutdown(s.listener, SHUT_RDWR);
  s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    for (int fd : s.sockets) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, since a caller thread may still need it to finish. Closing waits
  // until no thread uses the descriptors.
  for (auto& t : s.threads) t.join();
  for (int fd : s.sockets) ::close(fd);
  s.sockets.clear();
  ::close(s.listener);
  s.listener = -1;
}

std::vector<Socks4Proxy::Request> Socks4Proxy::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vell::testing
