// The machine the server runs on, as the operator knows it: the system's name and release,
// and the memory figures, for the start-up line and the console's memory command.
#pragma once

#include <cstdint>
#include <string>

// "Linux 6.1.0-18-amd64 (x86_64) on host <nodename>, 8 processors"; "an unknown system" when
// uname fails.
std::string HostSystemText();

struct HostMemoryFigures {
  uint64_t totalPhysical = 0;      // bytes
  uint64_t availablePhysical = 0;  // what can be had without swapping
  uint64_t totalSwap = 0;
  uint64_t freeSwap = 0;
};

// Reads /proc/meminfo (or `path`, for tests). False, figures zero, when it cannot be read or
// lacks MemTotal.
bool ReadHostMemory(HostMemoryFigures* figures, const char* path = "/proc/meminfo");
