// A CLUI terminal for tests: it plays back typed bytes and keeps what was written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "server/kernel/cluiterm.h"

namespace vell::testing {

class ScriptTerminal : public CLUITerminal {
 public:
  explicit ScriptTerminal(const std::string& keys = "", int type = 0) : keys_(keys.begin(), keys.end()) {
    terminalType = type;
  }
  void Write(const char* bytes, size_t length) override { written.append(bytes, length); }
  // The next typed byte; -1 once they are all read (the link has gone).
  int ReadKey(uint32_t) override {
    if (keys_.empty()) return -1;
    const int key = static_cast<unsigned char>(keys_.front());
    keys_.pop_front();
    return key;
  }
  void Type(const std::string& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  size_t left() const { return keys_.size(); }
  std::string written;

 private:
  std::deque<char> keys_;
};

}  // namespace vell::testing
