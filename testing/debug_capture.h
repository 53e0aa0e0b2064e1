// Captures what the code under test writes to the debugger output.
#pragma once

#include <string>

#include "platform/debug_output.h"

namespace vell::testing {

class DebugOutputCapture {
 public:
  explicit DebugOutputCapture(bool echo = false) {
    platform::ClearDebugOutput();
    platform::SetDebugOutputEcho(echo);
  }
  ~DebugOutputCapture() { platform::SetDebugOutputEcho(true); }
  std::string Text() const { return platform::DebugOutputText(); }
  void Clear() { platform::ClearDebugOutput(); }
};

}  // namespace vell::testing
