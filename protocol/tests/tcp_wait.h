// Shared by the tests of the TCP device, the connectors and whole TCP links.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/qvp_device.h"

namespace vell::testing {

// Runs `step` until it answers true or `seconds` have gone by: a guard against a hang
// while sockets on 127.0.0.1 do their work, never a timing check.
template <typename F>
bool Until(F step, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline)
    if (step()) return true;
  return false;
}

// The local port of a device's socket (a listening device's port), 0 when it has none.
inline uint16_t LocalPort(CSerDevice& device) {
  char text[32] = {};
  if (device.GetAddressText(1, text, sizeof text).code() != 0) return 0;
  const char* colon = std::strrchr(text, ':');
  return colon ? static_cast<uint16_t>(std::atoi(colon + 1)) : 0;
}

}  // namespace vell::testing
