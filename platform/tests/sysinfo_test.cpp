/*
 * Checks the system information calls against values the test controls and against the real
 * machine. Meminfo text is parsed directly, while version and processor count are overridden
 * through setters and read back through the Win32 calls. The overrides outlast the call that sets
 * them, so a test puts them back before it ends.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include "platform/win32/kernel.h"
#include "platform/win32/sysinfo.h"

namespace {

TEST(SysInfoPlatform, ParsesMeminfo) {
  auto m = vell::platform::ParseMeminfo(
      "MemTotal:       16000000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:    8000000 kB\n"
      "SwapTotal:       2000000 kB\n"
      "SwapFree:        1500000 kB\n"
      "garbage line\n");
  // The kB figures come back as bytes. Available memory is taken from MemAvailable, not from the
  // smaller MemFree, and the line without a number is passed over.
  EXPECT_EQ(m.total_physical, 16000000ull * 1024);
  EXPECT_EQ(m.available_physical, 8000000ull * 1024);
  EXPECT_EQ(m.total_swap, 2000000ull * 1024);
  EXPECT_EQ(m.free_swap, 1500000ull * 1024);
  auto empty = vell::platform::ParseMeminfo("");
  EXPECT_EQ(empty.total_physical, 0u);
}

TEST(SysInfoPlatform, VersionIsConfigurable) {
  OSVERSIONINFOA v{};
  // Too small for the structure, so the call must fail before the real size is tried.
  v.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(&v));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  EXPECT_STREQ(v.szCSDVersion, "Service Pack 6");

  vell::platform::ReportedVersion r;
  r.platform_id = VER_PLATFORM_WIN32_WINDOWS;
  r.major = 4;
  r.minor = 90;
  r.csd = std::string(300, 'x');
  vell::platform::SetReportedVersion(r);
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwMinorVersion, 90u);
  // The field has 128 characters, so a text of 300 is cut to 127 and its terminator.
  EXPECT_EQ(std::string(v.szCSDVersion).size(), 127u);

  r.readable = false;
  vell::platform::SetReportedVersion(r);
  EXPECT_FALSE(GetVersionExA(&v));
  vell::platform::ResetReportedVersion();
}

TEST(SysInfoPlatform, ProcessorsAndMemoryOfTheMachine) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  vell::platform::SetReportedProcessors(3);
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwNumberOfProcessors, 3u);
  // One bit for each processor: three give binary 111, which is 7.
  EXPECT_EQ(si.dwActiveProcessorMask, 7u);
  vell::platform::SetReportedProcessors(0);

  MEMORYSTATUS m;
  GlobalMemoryStatus(&m);
  EXPECT_EQ(m.dwLength, sizeof m);
  EXPECT_GT(m.dwTotalPhys, 0u);
  EXPECT_LE(m.dwAvailPhys, m.dwTotalPhys);
  EXPECT_GE(m.dwTotalPageFile, m.dwTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
}

}  // namespace
