// The AppleTalk emulation over loopback UDP: delivery, routes and sizes, and the NBP names
// it answers from registrations, which only their own live program holds.
#include "platform/appletalk_core.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/winsock_core.h"

namespace vell::platform::appletalk_core {
namespace {

// One bound, non-blocking datagram socket for a test. Each instance makes its own Startup and
// Cleanup pair, so two can live in one test. The constructor checks with EXPECT because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct Socket {
  Socket() {
    winsock_core::Startup();
    uint32_t error = 0;
    s = Open(&error);
    EXPECT_GE(s, 0);
    // A default address leaves the choice of socket to the emulation; Local below reads back the
    // address a peer has to send to.
    EXPECT_TRUE(Bind(s, DdpAddress{}, &error));
    // Receive polls, so the socket must not block: a lost datagram would otherwise hang the test
    // instead of failing it.
    EXPECT_TRUE(winsock_core::SetNonBlocking(s, true, &error));
    EXPECT_TRUE(Local(s, &address, &error));
  }
  ~Socket() {
    // Forget takes the handle while it still belongs to this socket, so it has to come before
    // Close.
    Forget(s);
    uint32_t error = 0;
    (void)winsock_core::Close(s, &error);
    (void)winsock_core::Cleanup(&error);
  }
  // Polls up to 100000 times, taking error 10035 as nothing there yet; another error, or running
  // out of tries, gives -1. On success data is cut to the bytes received, on failure it keeps its
  // 1000 zeros.
  int64_t Receive(std::vector<uint8_t>* data, DdpAddress* from) {
    data->assign(1000, 0);
    for (int i = 0; i < 100000; ++i) {
      uint32_t error = 0;
      const int64_t n = ReceiveFrom(s, data->data(), data->size(), false, from, &error);
      if (n >= 0) {
        data->resize(static_cast<size_t>(n));
        return n;
      }
      if (error != 10035) return -1;
    }
    return -1;
  }
  int64_t s = -1;
  DdpAddress address;
};

// The process id keeps test programs running side by side off each other's names: "look" in
// process 4321 gives VNlook4321.
std::string Unique(const char* tag) { return std::string("VN") + tag + std::to_string(::getpid()); }

TEST(AppleTalkEmulation, DeliversToItsNodeOnlyAndRefusesOversizedDatagrams) {
  Socket a, b;
  EXPECT_EQ(a.address.node, kThisNode);
  EXPECT_NE(a.address.network, b.address.network);
  uint32_t error = 0;
  const std::vector<uint8_t> hello = {1, 2, 3};
  ASSERT_EQ(SendTo(a.s, hello.data(), hello.size(), b.address, &error), 3);
  std::vector<uint8_t> got;
  DdpAddress from;
  ASSERT_EQ(b.Receive(&got, &from), 3);
  EXPECT_EQ(got, hello);
  EXPECT_EQ(from.network, a.address.network);

  DdpAddress elsewhere = b.address;
  elsewhere.node = 9;  // no route: lost, as on a network
  EXPECT_EQ(SendTo(a.s, hello.data(), hello.size(), elsewhere, &error), 3);
  // One byte over the limit, to test the boundary itself.
  std::vector<uint8_t> big(kDdpDatagramMax + 1, 0);
  EXPECT_EQ(SendTo(a.s, big.data(), big.size(), b.address, &error), -1);
  EXPECT_EQ(error, 10040u);
  DdpAddress fixed;
  fixed.socket = 5;
  EXPECT_FALSE(Bind(b.s, fixed, &error));  // only dynamic sockets
}

TEST(NbpEmulation, LooksUpRegisteredNamesByObjectTypeAndZone) {
  Socket server;
  uint32_t error = 0;
  const NbpEntity entity{Unique("look"), "QVServer", "*"};
  ASSERT_TRUE(RegisterName(server.s, entity, &error));
  // Types match without regard to case, and the zone may be "*" or "loopback". The 33-character
  // object is one over the 32 that NBP allows and simply finds nothing.
  const struct {
    NbpEntity asked;
    size_t found;
  } cases[] = {
      {{entity.object, "qvserver", "*"}, 1},
      {{entity.object, "QVServer", "loopback"}, 1},
      {{entity.object, "QVServer", "Elsewhere"}, 0},
      {{entity.object, "Other", "*"}, 0},
      {{std::string(33, 'x'), "QVServer", "*"}, 0},
  };
  for (const auto& c : cases) {
    const auto found = LookupName(c.asked);
    ASSERT_EQ(found.size(), c.found) << c.asked.object << " " << c.asked.type << " " << c.asked.zone;
    if (c.found) {
      EXPECT_EQ(found[0].network, server.address.network);
      EXPECT_EQ(found[0].socket, server.address.socket);
    }
  }
  EXPECT_FALSE(RegisterName(server.s, {"", "QVServer", "*"}, &error));
  EXPECT_EQ(error, 10022u);
  ASSERT_TRUE(DeregisterName(entity, &error));
  EXPECT_TRUE(LookupName(entity).empty());
  EXPECT_FALSE(DeregisterName(entity, &error));  // not registered any more
}

// A name another running program holds can be neither taken nor withdrawn; once that
// program has ended its registration is not answered and the name is free.
TEST(NbpEmulation, ANameHeldByAnotherProgramIsItsOwnUntilItEnds) {
  // Built before the fork so both programs ask for the same name; Unique called in the child would
  // use another process id.
  const NbpEntity entity{Unique("held"), "QVServer", "*"};
  // The child reports its result over ready, then stays alive until the parent writes to finish.
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Socket own;
    uint32_t error = 0;
    // Sent to the parent as a byte, since a failed expectation in the child would not count in the
    // parent's test run.
    const char ok = RegisterName(own.s, entity, &error) ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    // Once released, the child leaves by _exit, which runs no destructors: own never forgets its
    // socket, so the name has to lapse through the program's end alone.
    char go;
    (void)!::read(finish[0], &go, 1);
    ::_exit(0);
  }
  char ok = 0;
  // Blocks until the child has tried to register, so the lookups below cannot run too early.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  Socket mine;
  uint32_t error = 0;
  EXPECT_EQ(LookupName(entity).size(), 1u);
  EXPECT_FALSE(RegisterName(mine.s, entity, &error));
  EXPECT_FALSE(DeregisterName(entity, &error));
  // Looked up again to show that the two refused calls left the registration in place.
  EXPECT_EQ(LookupName(entity).size(), 1u);

  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  // The write only lets the child begin to leave; waiting makes sure it has ended before the name
  // is tried again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(LookupName(entity).empty());
  EXPECT_TRUE(RegisterName(mine.s, entity, &error));
  EXPECT_TRUE(DeregisterName(entity, &error));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

}  // namespace
}  // namespace vell::platform::appletalk_core
