// A SOCKS version 4 proxy on 127.0.0.1 for tests of the TCP device's proxy support.
//
// Each caller sends a CONNECT request (version 4, command 1, port, IPv4 address, a user id
// ended by a zero byte). In the granting mode the proxy connects to the requested address,
// answers with the 8-byte reply whose second byte is 90, and relays both ways until either
// side closes. The other modes answer badly on purpose: a refusal (91), a reply cut short
// before the connection is closed, or no reply at all.
//
// Every caller is served on a thread of its own; Stop ends them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell::testing {

class Socks4Proxy {
 public:
  enum class Mode { kGrant, kRefuse, kShortReply, kSilent };

  // What a caller asked for.
  struct Request {
    uint8_t version = 0;
    uint8_t command = 0;
    uint16_t port = 0;      // host order
    uint32_t address = 0;   // host order, 127.0.0.1 is 0x7F000001
    std::string userId;
  };

  Socks4Proxy();
  ~Socks4Proxy();
  Socks4Proxy(const Socks4Proxy&) = delete;
  Socks4Proxy& operator=(const Socks4Proxy&) = delete;

  // Listens on an ephemeral port of 127.0.0.1; false on failure.
  bool Start(Mode mode = Mode::kGrant);
  void Stop();
  uint16_t port() const { return port_; }

  std::vector<Request> Requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace vell::testing
