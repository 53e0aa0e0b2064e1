#include "platform/activity.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using vell::platform::LookForInput;
using vell::platform::NoteActivity;
using vell::platform::NoteInputDrained;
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

namespace {

// Reads what the socket has the way the TCP device does: only when the mark says input may
// wait, and the socket marked drained when the read would block or gave less than asked.
// The number of recv calls made, the bytes read added to `got`.
int ReadLikeTheDevice(int fd, std::string* got) {
  const vell::platform::InputLook look = LookForInput(fd);
  if (!look.ask) return 0;
  char buffer[64];
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) got->append(buffer, static_cast<size_t>(n));
  if (n < 0 || static_cast<size_t>(n) < sizeof buffer) NoteInputDrained(fd, look);
  return 1;
}

}  // namespace

TEST(Activity, AGatedSocketIsAskedOnlyAfterInputIsReported) {
  (void)WaitForActivity(0);
  SocketPair pair;
  std::string got;
  // Watched without an owner: always asked, whatever its reads found.
  WatchForActivity(pair.fd[0]);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);

  // Watched for an owner: asked once, then not again until a look reports input.
  WatchForActivity(pair.fd[0], 7);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 0);
  ASSERT_EQ(write(pair.fd[1], "abc", 3), 3);
  uint64_t woken = 0;
  static uint64_t* gWoken;
  gWoken = &woken;
  EXPECT_TRUE(WaitForActivity(kLong, [](uint64_t owner) { *gWoken = owner; }));
  EXPECT_EQ(woken, 7u);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 0);

  // Input reported between a look and the drained mark is not lost: the next read asks.
  const vell::platform::InputLook look = LookForInput(pair.fd[0]);
  EXPECT_FALSE(look.ask);
  ASSERT_EQ(write(pair.fd[1], "d", 1), 1);
  EXPECT_TRUE(vell::platform::PollActivity(nullptr));
  NoteInputDrained(pair.fd[0], look);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(got, "abcd");

  // A full read leaves the mark set (more may wait), and a peer's close is reported as input.
  std::string big(100, 'z');
  ASSERT_EQ(write(pair.fd[1], big.data(), big.size()), 100);
  EXPECT_TRUE(WaitForActivity(kLong));
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
  EXPECT_EQ(got.size(), 104u);
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 0);
  close(pair.fd[1]);
  pair.fd[1] = -1;
  EXPECT_TRUE(WaitForActivity(kLong));
  EXPECT_EQ(ReadLikeTheDevice(pair.fd[0], &got), 1);
}
