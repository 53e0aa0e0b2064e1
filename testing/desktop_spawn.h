// Starting a program on a desktop of its own (window-system process tests and benchmarks):
// headless (no viewer, no display) unless an X display is named, its output and errors
// appended to a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vell::testing {

// Starts args[0] with `args` on the desktop folder `desktop`, output appended to `output`.
// With `display` the program shows its screen in an X window there (its viewer). What it
// registers with the desktop goes into <desktop>/xdg-data, and every sound it plays is
// written as <desktop>/sounds/sound-<pid>-<n>.wav. The process id, or -1 when it could not
// be started.
pid_t SpawnOnDesktop(const std::string& desktop, std::vector<std::string> args, const std::string& output,
                     const std::string& display = std::string());

}  // namespace vell::testing
