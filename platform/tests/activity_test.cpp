#include "platform/activity.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using vell::platform::NoteActivity;
using vell::platform::WaitForActivity;
using vell::platform::WatchForActivity;

// A connected pair of stream sockets, closed at the end.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    close(fd[0]);
    close(fd[1]);
  }
};

// Waits that would fail the test by their length are long (10 s): each must end at once.
constexpr uint32_t kLong = 10000;

TEST(Activity, InputOnAWatchedSocketEndsTheWaitOncePerArrival) {
  (void)WaitForActivity(0);  // whatever earlier cases left
  SocketPair pair;
  WatchForActivity(pair.fd[0]);
  (void)WaitForActivity(0);  // the new socket's first edge (room to send)
  ASSERT_EQ(write(pair.fd[1], "x", 1), 1);
  EXPECT_TRUE(WaitForActivity(kLong));
  // The byte is still unread, yet it has been seen: the next look finds nothing new.
  EXPECT_FALSE(WaitForActivity(0));
  ASSERT_EQ(write(pair.fd[1], "y", 1), 1);
  EXPECT_TRUE(WaitForActivity(kLong));
  // A peer's close is activity too.
  close(pair.fd[1]);
  pair.fd[1] = -1;
  EXPECT_TRUE(WaitForActivity(kLong));
}

TEST(Activity, ANoteFromAnotherThreadEndsTheWait) {
  (void)WaitForActivity(0);
  std::thread noter([] { NoteActivity(); });
  EXPECT_TRUE(WaitForActivity(kLong));
  noter.join();
  // A note before the wait ends it at once as well.
  NoteActivity();
  EXPECT_TRUE(WaitForActivity(kLong));
  EXPECT_FALSE(WaitForActivity(0));
}

TEST(Activity, UnderAManualClockTheWaitMovesTheClockUnlessANoteIsPending) {
  vell::platform::ManualClock clock;
  vell::platform::ClockSource* previous = vell::platform::SetClock(&clock);
  const uint64_t start = clock.MonotonicMillis();
  EXPECT_FALSE(WaitForActivity(7));
  EXPECT_EQ(clock.MonotonicMillis() - start, 7u);
  NoteActivity();
  EXPECT_TRUE(WaitForActivity(7));
  EXPECT_EQ(clock.MonotonicMillis() - start, 7u);
  vell::platform::SetClock(previous);
  (void)WaitForActivity(0);  // the note's wake left in the set
}

}  // namespace
