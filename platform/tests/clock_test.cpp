/*
 * Checks that the tick count wraps past 32 bits under a manual clock and that errno values become
 * Win32 error codes.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/errno_map.h"
#include "platform/win32/kernel.h"
#include "testing/manual_clock.h"

namespace {

TEST(Clock, TickCountWrapsWithTheManualClock) {
  vell::testing::ScopedManualClock clock;
  // Ten milliseconds before 2^32 reads as 0xFFFFFFF6; sleeping 15 uses ten to reach zero and
  // leaves 5.
  clock->SetMillisBeforeWrap(10);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF6u);
  Sleep(15);  // a manual clock advances instead of waiting
  EXPECT_EQ(GetTickCount(), 5u);
}

TEST(ErrnoMap, KnownAndUnknownNumbers) {
  EXPECT_EQ(vell::platform::WinErrorFromErrno(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(vell::platform::WinErrorFromErrno(EACCES), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(vell::platform::WinErrorFromErrno(ENOSPC), static_cast<DWORD>(ERROR_DISK_FULL));
  // An errno with no Win32 counterpart falls back to the internal error.
  EXPECT_EQ(vell::platform::WinErrorFromErrno(EHWPOISON), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
  vell::platform::SetLastErrorFromErrno(ENOTEMPTY);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
}

}  // namespace
