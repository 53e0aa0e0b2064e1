// The raw TCP copy that bench_filexfer sets beside its transfers (POSIX sockets, kept out of
// the file that includes the platform's socket facade).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Seconds to move `bytes` through a connected TCP pair on 127.0.0.1 (a writer thread, the
// reader here, 64 KB at a time); -1 when the pair cannot be made.
double RawCopySeconds(const std::string& bytes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  const int out = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const int in = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(out, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at), 0);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  });
  std::vector<char> buffer(65536);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::recv(in, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  writer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(out);
  ::close(in);
  return got == bytes.size() ? seconds : -1;
}

