// A server's agent port for the notifier's tests: a UDP socket on 127.0.0.1 that takes the
// notifier's registrations and sends it notices, byte for byte as the server does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "notifier/nfsettings.h"
#include "protocol/qvp_agent.h"
#include "protocol/tests/udp_sockets.h"

namespace vell::testing {

struct AgentServer {
  AgentServer() { socket = UdpBind("127.0.0.1", &port); }
  ~AgentServer() { UdpClose(socket); }

  // The next request 56 (its data, wire order), waiting up to 10 seconds of real time while
  // `step` runs; empty when none came.
  template <typename Step>
  std::vector<uint8_t> NextRegistration(Step step) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint8_t bytes[600];
    while (std::chrono::steady_clock::now() < end) {
      step();
      const long n = UdpReceive(socket, bytes, sizeof bytes, &client);
      if (n < 0) continue;
      AgentDatagram d;
      if (ReadAgentDatagram(bytes, static_cast<size_t>(n), &d) && d.code == kAgentRegister)
        return std::vector<uint8_t>(d.data, d.data + d.length);
    }
    return {};
  }
  bool Anything() {
    uint8_t bytes[600];
    return UdpReceive(socket, bytes, sizeof bytes, nullptr) >= 0;
  }
  // Sends a notice (event 54 or 67) to the client, the numbers in wire order.
  void Notice(uint8_t code, uint16_t notice, const std::string& subject = "", const std::string& sender = "",
              uint16_t codePage = 1252, uint32_t date = 0) {
    std::vector<uint8_t> n(kNoticeSize, 0);
    n[0] = static_cast<uint8_t>(notice >> 8);
    n[1] = static_cast<uint8_t>(notice);
    n[kNoticeSender] = static_cast<uint8_t>(sender.size());
    std::memcpy(n.data() + kNoticeSender + 1, sender.data(), std::min<size_t>(sender.size(), 23));
    n[kNoticeSubject] = static_cast<uint8_t>(subject.size());
    std::memcpy(n.data() + kNoticeSubject + 1, subject.data(), std::min<size_t>(subject.size(), 29));
    for (int i = 0; i < 4; ++i) n[kNoticeDate + i] = static_cast<uint8_t>(date >> (24 - 8 * i));
    n[kNoticeCodePage] = static_cast<uint8_t>(codePage >> 8);
    n[kNoticeCodePage + 1] = static_cast<uint8_t>(codePage);
    const uint8_t id[2] = {0, 0};
    uint8_t datagram[kAgentMaxDatagram];
    const size_t size = WriteAgentDatagram(id, code, n.data(), n.size(), datagram);
    EXPECT_TRUE(UdpSendTo(socket, datagram, size, "127.0.0.1", client));
  }

  int socket = -1;
  uint16_t port = 0;
  uint16_t client = 0;  // the port the last registration came from
};

// Settings that point at `server`: user "jdoe", password "secret".
inline NotifierSettings SettingsFor(const AgentServer& server) {
  NotifierSettings s;
  std::snprintf(s.server, sizeof s.server, "127.0.0.1");
  NotifierSetCredentials(&s, "jdoe", "secret");
  s.port = server.port;
  return s;
}

}  // namespace vell::testing
