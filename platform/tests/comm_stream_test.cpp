// Comm handles over stream descriptors: transfers that complete at once, reads and writes
// that stay pending until GetOverlappedResult finds them done, purges, queue counts and the
// far end going away.
#include "platform/comm_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/win32/comm.h"
#include "platform/win32/file.h"
#include "platform/win32/kernel.h"

namespace vell::platform {
namespace {

// The two ends of a socket pair as comm handles: what is written to one is read from the other.
// Closing a handle also ends the channel, and a handle set to null is one the test has closed
// itself, which the destructor skips.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = AdoptCommDescriptor(fds[0]);
    b = AdoptCommDescriptor(fds[1]);
  }
  ~Pair() {
    if (a) (void)CloseHandle(a);
    if (b) (void)CloseHandle(b);
  }
  HANDLE a = nullptr, b = nullptr;
};

TEST(CommStream, AReadWaitsPendingUntilBytesCome) {
  Pair p;
  char in[8] = {};
  DWORD n = 0;
  // The read stays pending with pointers to this block and to the buffer, so both have to live
  // until it completes.
  OVERLAPPED read{};
  EXPECT_FALSE(ReadFile(p.b, in, sizeof in, &n, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(GetOverlappedResult(p.b, &read, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  OVERLAPPED write{};
  ASSERT_TRUE(WriteFile(p.a, "abc", 3, &n, &write));
  EXPECT_EQ(n, 3u);
  COMSTAT status{};
  // Starts at 1 to show that the call clears it.
  DWORD errors = 1;
  // The three bytes still count as queued: the pending read takes them only when
  // GetOverlappedResult is called.
  ASSERT_TRUE(ClearCommError(p.b, &errors, &status));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 3u);
  ASSERT_TRUE(GetOverlappedResult(p.b, &read, &n, FALSE));
  EXPECT_EQ(n, 3u);  // what was there: a partial read completes
  EXPECT_EQ(std::string(in, 3), "abc");
}

TEST(CommStream, AWriteLargerThanTheChannelFinishesFromGetOverlappedResult) {
  Pair p;
  // Four megabytes, more than the channel takes at once, so the write must pend; the data has to
  // stay put until it is done.
  std::vector<char> out(4 << 20);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 31);
  DWORD n = 0;
  OVERLAPPED write{};
  ASSERT_FALSE(WriteFile(p.a, out.data(), static_cast<DWORD>(out.size()), &n, &write));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  std::vector<char> in;
  bool written = false;
  // Each pass pushes the write on and then drains the far end. Doing only one of them would stall,
  // as the channel fills or runs empty.
  while (!written || in.size() < out.size()) {
    if (!written) written = GetOverlappedResult(p.a, &write, &n, FALSE);
    char chunk[65536];
    // This block and the chunk die with each pass, so a read left pending is aborted at the end of
    // it. PURGE_RXABORT alone leaves queued bytes in place, so no data is lost.
    OVERLAPPED read{};
    if (ReadFile(p.b, chunk, sizeof chunk, &n, &read)) in.insert(in.end(), chunk, chunk + n);
    else ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    (void)PurgeComm(p.b, PURGE_RXABORT);  // forget the read that may be pending
  }
  EXPECT_EQ(in, out);
}

TEST(CommStream, PurgeEmptiesTheInputAndTheFarEndClosingBreaksTheChannel) {
  Pair p;
  DWORD n = 0;
  OVERLAPPED o{};
  ASSERT_TRUE(WriteFile(p.a, "xyz", 3, &n, &o));
  ASSERT_TRUE(PurgeComm(p.b, PURGE_RXABORT | PURGE_RXCLEAR));
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(p.b, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  ASSERT_TRUE(CloseHandle(p.a));
  // Keeps the destructor from closing the handle a second time.
  p.a = nullptr;
  char in[4];
  EXPECT_FALSE(ReadFile(p.b, in, sizeof in, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(WriteFile(p.b, "q", 1, &n, &o));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(PurgeComm(reinterpret_cast<HANDLE>(0x1234), PURGE_RXCLEAR));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace vell::platform
