// A TCP listener on 127.0.0.1 that takes connections and never answers: a peer that hangs.
#pragma once

#include <cstdint>
#include <vector>

namespace vell::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // Takes the next connection: true when one came within `seconds`.
  bool Accept(int seconds);
  // Closes every connection taken.
  void HangUp();
  uint16_t port = 0;  // 0 when no port could be had

 private:
  int listener_ = -1;
  std::vector<int> accepted_;
};

}  // namespace vell::testing
