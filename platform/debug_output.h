// What the program wrote to the debugger (OutputDebugStringA), kept for tests.
#pragma once

#include <string>
#include <vector>

namespace vell::platform {

// The last texts written, oldest first (at most 1,000 are kept).
std::vector<std::string> DebugOutput();
// All kept texts joined.
std::string DebugOutputText();
void ClearDebugOutput();
// When false, OutputDebugStringA keeps the text but does not write it to standard error.
void SetDebugOutputEcho(bool echo);

}  // namespace vell::platform
