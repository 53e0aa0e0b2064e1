// Starting a program on a desktop of its own (window-system process tests and benchmarks):
// headless (no viewer, no display), its output and errors appended to a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vell::testing {

// Starts args[0] with `args` on the desktop folder `desktop`, output appended to `output`.
// The process id, or -1 when it could not be started.
pid_t SpawnOnDesktop(const std::string& desktop, std::vector<std::string> args, const std::string& output);

}  // namespace vell::testing
