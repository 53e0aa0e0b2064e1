// What the platform reports about the system: the real machine's processors and memory,
// and a configurable Windows kind and version (tests set them to reach every branch of
// the code that reads them).
#pragma once

#include <cstdint>
#include <string>

namespace vell::platform {

struct ReportedVersion {
  bool readable = true;     // false: GetVersionExA fails
  uint32_t platform_id = 2;  // VER_PLATFORM_WIN32_NT
  uint32_t major = 4;
  uint32_t minor = 0;
  uint32_t build = 1381;
  std::string csd = "Service Pack 6";  // szCSDVersion (service pack or extra text)
};

// The version GetVersionExA reports (default: NT 4.0, build 1381, "Service Pack 6").
ReportedVersion GetReportedVersion();
void SetReportedVersion(const ReportedVersion& version);
void ResetReportedVersion();

// Processor count GetSystemInfo reports: the machine's, unless a test set one (0 clears).
void SetReportedProcessors(uint32_t count);

// Memory of the machine in bytes, read from /proc/meminfo (sysconf as a fallback).
struct MachineMemory {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  uint64_t total_swap = 0;
  uint64_t free_swap = 0;
};
MachineMemory ReadMachineMemory();
// Parses the text of /proc/meminfo; fields not found stay 0.
MachineMemory ParseMeminfo(const std::string& text);

}  // namespace vell::platform
