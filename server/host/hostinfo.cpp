/*
 * Turns what the kernel reports about the machine into one line of text and a set of byte counts.
 * The two functions share no state, and each call reads the system afresh.
 */
#include "server/host/hostinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

std::string HostSystemText() {
  utsname u{};
  if (uname(&u) != 0) return "an unknown system";
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  char text[4 * sizeof u.sysname + 64];
  std::snprintf(text, sizeof text, "%s %s (%s) on host %s, %ld processor%s", u.sysname, u.release, u.machine,
                u.nodename, processors, processors == 1 ? "" : "s");
  return text;
}

bool ReadHostMemory(HostMemoryFigures* figures, const char* path) {
  *figures = HostMemoryFigures();
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  bool total = false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char name[64];
    unsigned long long kilobytes = 0;
    // A line that does not give a name, a colon and a number is skipped. The width of 63 leaves
    // room for the NUL in name.
    if (std::sscanf(line, "%63[^:]: %llu", name, &kilobytes) != 2) continue;
    // The figures are in kB: 16384 becomes 16777216 bytes.
    const uint64_t bytes = static_cast<uint64_t>(kilobytes) * 1024u;
    if (std::strcmp(name, "MemTotal") == 0) {
      figures->totalPhysical = bytes;
      total = true;
    } else if (std::strcmp(name, "MemAvailable") == 0) {
      figures->availablePhysical = bytes;
    } else if (std::strcmp(name, "SwapTotal") == 0) {
      figures->totalSwap = bytes;
    } else if (std::strcmp(name, "SwapFree") == 0) {
      figures->freeSwap = bytes;
    }
  }
  std::fclose(f);
  // Without MemTotal the figures already read are dropped too. When another line is absent, only
  // its figure stays zero and the read still succeeds.
  if (!total) *figures = HostMemoryFigures();
  return total;
}
