// System information: version (configurable), processors and memory (the real machine).
#include "platform/sysinfo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/win32/kernel.h"
#include "platform/win32/sysinfo.h"

namespace vell::platform {
namespace {

// Answers the Win32 queries for version, processors and memory. Version and processor count come
// from settings kept for the whole process under one mutex, and a count of 0 falls through to the
// real machine. Memory uses none of that state: each query reads /proc/meminfo afresh and turns to
// sysconf when no total is found there.
std::mutex gMutex;
ReportedVersion gVersion;
uint32_t gProcessors = 0;  // 0: the machine's

}  // namespace

// Returns a copy made under the lock, so callers can read its fields, the string included, while
// another thread sets a new version.
ReportedVersion GetReportedVersion() {
  std::lock_guard lock(gMutex);
  return gVersion;
}

void SetReportedVersion(const ReportedVersion& version) {
  std::lock_guard lock(gMutex);
  gVersion = version;
}

// Takes no lock itself: SetReportedVersion does, and locking the non-recursive mutex twice on one
// thread would be undefined.
void ResetReportedVersion() { SetReportedVersion(ReportedVersion()); }

void SetReportedProcessors(uint32_t count) {
  std::lock_guard lock(gMutex);
  gProcessors = count;
}

MachineMemory ParseMeminfo(const std::string& text) {
  MachineMemory m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    char name[64];
    unsigned long long kib = 0;
    // Both the name and the number must match, or the line is skipped. The width 63 leaves room
    // for the terminator in name. "MemTotal: 2048 kB" gives 2048, which becomes 2,097,152 bytes
    // below.
    if (std::sscanf(line.c_str(), "%63[^:]: %llu", name, &kib) != 2) continue;
    uint64_t bytes = kib * 1024;
    if (std::strcmp(name, "MemTotal") == 0) m.total_physical = bytes;
    else if (std::strcmp(name, "MemAvailable") == 0) m.available_physical = bytes;
    else if (std::strcmp(name, "SwapTotal") == 0) m.total_swap = bytes;
    else if (std::strcmp(name, "SwapFree") == 0) m.free_swap = bytes;
  }
  return m;
}

MachineMemory ReadMachineMemory() {
  std::ifstream in("/proc/meminfo");
  std::ostringstream text;
  text << in.rdbuf();
  MachineMemory m = ParseMeminfo(text.str());
  // A missing or unreadable file parses as empty text and ends up here. Only physical memory is
  // filled in; sysconf gives -1 on failure, hence the checks for positive values.
  if (m.total_physical == 0) {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long avail = ::sysconf(_SC_AVPHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) m.total_physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
    if (avail > 0 && size > 0) m.available_physical = static_cast<uint64_t>(avail) * static_cast<uint64_t>(size);
  }
  return m;
}

}  // namespace vell::platform

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // The caller must set the size field before the call, and only the exact size of this structure
  // is accepted.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  vell::platform::ReportedVersion v = vell::platform::GetReportedVersion();
  // A version set as not readable makes the call fail just as a wrong size does, leaving the
  // caller's block untouched.
  if (!v.readable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = v.platform_id;
  // Cuts a longer text to the fixed field and always terminates it.
  std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", v.csd.c_str());
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  std::memset(info, 0, sizeof *info);
  uint32_t processors;
  {
    // The lock covers only the copy, so sysconf runs without it.
    std::lock_guard lock(vell::platform::gMutex);
    processors = vell::platform::gProcessors;
  }
  if (processors == 0) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    processors = n > 0 ? static_cast<uint32_t>(n) : 1;
  }
  long page = ::sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFULL));
  info->dwNumberOfProcessors = processors;
  // One bit per processor: 4 gives 0xF. From 64 on the mask is all ones, since shifting a 64-bit
  // value by 64 is undefined.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << processors) - 1);
  info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  vell::platform::MachineMemory m = vell::platform::ReadMachineMemory();
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof *status;
  status->dwTotalPhys = m.total_physical;
  status->dwAvailPhys = m.available_physical;
  // The page file figures count physical memory plus swap, not swap alone.
  status->dwTotalPageFile = m.total_physical + m.total_swap;
  status->dwAvailPageFile = m.available_physical + m.free_swap;
  status->dwTotalVirtual = 0x7FFFFFFEFFFFULL;
  status->dwAvailVirtual = 0x7FFFFFFEFFFFULL;
  // Avoids dividing by zero when no total is known; the load then stays 0. With 4 GiB of 16
  // available, 400 / 16 is 25 and the load 75.
  if (m.total_physical) {
    status->dwMemoryLoad =
        static_cast<DWORD>(100 - (m.available_physical * 100 / m.total_physical));
  }
}
