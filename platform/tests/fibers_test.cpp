/*
 * Switches between fibers on a single thread and checks that stack, parameter and rounding mode
 * stay with their fiber. Control moves only by explicit switches, and the fibers report through a
 * struct on the test's own stack that they get as their parameter. The thread must first be
 * converted to a fiber, and a test that does so in this process converts it back at the end; a
 * leftover would upset the live count and the next conversion. The last test does the same kind of
 * switch with bare stack contexts, without any fiber.
 */
#include <cfenv>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fibers.h"
#include "platform/modules.h"
#include "platform/win32/fiber.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"

namespace {

// Shared by the thread's fiber and the two it creates. Only one of them runs at a time, so it
// needs no lock.
struct PingPong {
  LPVOID main = nullptr;
  LPVOID other = nullptr;
  std::vector<std::string> log;
};

void Ping(LPVOID parameter) {
  auto* p = static_cast<PingPong*>(parameter);
  for (int i = 0; i < 3; ++i) {
    // Checked in each round, so also after another fiber has run in between: the parameter belongs
    // to the fiber, not to the thread.
    EXPECT_EQ(GetFiberData(), parameter);
    p->log.push_back("ping" + std::to_string(i));
    SwitchToFiber(p->other);
  }
  // Reached on the fourth switch into this fiber. It is deleted while suspended here, so the next
  // line runs only if something resumes it wrongly.
  SwitchToFiber(p->main);
  ADD_FAILURE() << "resumed after the end";
}

TEST(Fibers, SwitchBetweenFibersKeepsEachStack) {
  PingPong p;
  p.main = ConvertThreadToFiber(&p);
  ASSERT_NE(p.main, nullptr);
  EXPECT_EQ(GetCurrentFiber(), p.main);
  EXPECT_EQ(GetFiberData(), &p);

  LPVOID ping = CreateFiber(0, Ping, &p);
  ASSERT_NE(ping, nullptr);
  // Goes back to main, not to ping, so the test itself has to start each round. The counter lives
  // on this fiber's stack and must outlast the switches: it gives ponga, pongb and pongc.
  p.other = CreateFiber(64 * 1024, [](LPVOID parameter) {
    auto* q = static_cast<PingPong*>(parameter);
    int rounds = 0;
    for (;;) {
      char buffer[4096];
      std::memset(buffer, 'a' + rounds, sizeof buffer);
      q->log.push_back("pong" + std::string(1, buffer[4095]));
      ++rounds;
      SwitchToFiber(q->main);
    }
  }, &p);
  ASSERT_NE(p.other, nullptr);
  // The thread's own fiber counts too: main, ping and pong.
  EXPECT_EQ(vell::platform::LiveFiberCount(), 3u);

  // main -> ping -> pong -> main: each resumes where it left.
  SwitchToFiber(ping);
  SwitchToFiber(ping);
  SwitchToFiber(ping);
  // The first three switches log a ping and a pong each. This one only lets ping leave its loop
  // and return here, so it adds nothing to the log.
  SwitchToFiber(ping);
  EXPECT_THAT(p.log, ::testing::ElementsAre("ping0", "ponga", "ping1", "pongb", "ping2", "pongc"));
  EXPECT_EQ(GetCurrentFiber(), p.main);

  // Both are suspended in the middle of their functions, which never return; deleting them from
  // another fiber is how they end.
  DeleteFiber(ping);
  DeleteFiber(p.other);
  EXPECT_EQ(vell::platform::LiveFiberCount(), 1u);
  EXPECT_TRUE(ConvertFiberToThread());
  EXPECT_EQ(vell::platform::LiveFiberCount(), 0u);
  EXPECT_EQ(GetCurrentFiber(), nullptr);
}

TEST(Fibers, RefusedCallsSayWhy) {
  // A plain thread cannot switch or be turned back.
  SetLastError(0);
  // Any address that is not a fiber will do. The call returns nothing, so its refusal shows only
  // in the last error, which is cleared first.
  SwitchToFiber(reinterpret_cast<LPVOID>(&SetLastError));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ConvertFiberToThread());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_THREAD));
  EXPECT_EQ(GetFiberData(), nullptr);

  LPVOID main = ConvertThreadToFiber(nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_FIBER));

  EXPECT_EQ(CreateFiber(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The running fiber and values that are no fiber are not deleted.
  SetLastError(0);
  DeleteFiber(main);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  int notAFiber = 0;
  DeleteFiber(&notAFiber);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DeleteFiber(nullptr);
  // Still 1: none of the three deletes above took anything away, and the one with null did no
  // harm.
  EXPECT_EQ(vell::platform::LiveFiberCount(), 1u);
  EXPECT_TRUE(ConvertFiberToThread());
}

struct Chain {
  LPVOID main = nullptr;
  int ran = 0;
};

void EndsByExit(LPVOID parameter) {
  auto* c = static_cast<Chain*>(parameter);
  ++c->ran;
  // A fiber cannot free the stack it is running on, so this switches away for good and leaves the
  // freeing to the fiber that runs next.
  vell::platform::ExitToFiber(c->main);
  ADD_FAILURE() << "an ended fiber ran again";
}

TEST(Fibers, AFiberThatExitsIsFreedByTheNextOne) {
  Chain c;
  c.main = ConvertThreadToFiber(&c);
  // Many short-lived fibers, each freed after it has left: nothing accumulates.
  for (int i = 0; i < 200; ++i) {
    LPVOID f = CreateFiber(16 * 1024, EndsByExit, &c);
    ASSERT_NE(f, nullptr);
    SwitchToFiber(f);
    // The count is already back to 1 when the switch returns. So f is gone by then and must not be
    // passed to DeleteFiber.
    EXPECT_EQ(vell::platform::LiveFiberCount(), 1u);
  }
  EXPECT_EQ(c.ran, 200);

  // The thread's own fiber cannot exit this way.
  SetLastError(0);
  // Refused, so it returns here with the error set and the thread's fiber goes on.
  vell::platform::ExitToFiber(c.main);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(ConvertFiberToThread());
}

struct RoundingState {
  LPVOID main = nullptr;
  int mode = 0;
};

TEST(Fibers, EachFiberKeepsItsFloatingPointControl) {
  RoundingState s;
  s.main = ConvertThreadToFiber(nullptr);
  LPVOID f = CreateFiber(0, [](LPVOID parameter) {
    auto* st = static_cast<RoundingState*>(parameter);
    // Set once, ahead of the loop. The second visit only reads the mode, so finding FE_UPWARD
    // again shows that it was kept while main ran with its own.
    std::fesetround(FE_UPWARD);
    for (;;) {
      st->mode = std::fegetround();
      SwitchToFiber(st->main);
    }
  }, &s);
  SwitchToFiber(f);
  EXPECT_EQ(s.mode, FE_UPWARD);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  SwitchToFiber(f);
  EXPECT_EQ(s.mode, FE_UPWARD);
  DeleteFiber(f);
  EXPECT_TRUE(ConvertFiberToThread());
}

TEST(FibersDeathTest, RunningOffTheStackFaultsOnTheGuardPage) {
  EXPECT_DEATH(
      {
        ConvertThreadToFiber(nullptr);
        LPVOID f = CreateFiber(0, [](LPVOID) {
          // Write just below the lowest byte of this fiber's stack.
          volatile char* p = reinterpret_cast<volatile char*>(vell::platform::CurrentStackPointer());
          // Walks down one byte at a time until a write leaves the stack; volatile keeps the
          // compiler from dropping the writes. The child process has to die of it, not go on into
          // other memory.
          for (;;) *--p = 1;
        }, nullptr);
        SwitchToFiber(f);
      },
      "");
}

TEST(Fibers, RegisteredInKernel32AndHideable) {
  vell::platform::RegisterFiberCalls();
  HMODULE kernel32 = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  for (const char* name : {"CreateFiber", "DeleteFiber", "ConvertThreadToFiber", "SwitchToFiber", "QueueUserAPC",
                           "FindFirstFileExA"})
    EXPECT_NE(GetProcAddress(kernel32, name), nullptr) << name;
  // Only the lookup by name is changed. The hidden names outlast this test unless cleared, hence
  // the call below.
  vell::platform::HideProcedure("KERNEL32.DLL", "SwitchToFiber");
  EXPECT_EQ(GetProcAddress(kernel32, "SwitchToFiber"), nullptr);
  vell::platform::ClearHiddenModules();
  FreeLibrary(kernel32);
}

TEST(StackContexts, RunOnAStackTheCallerOwns) {
  struct Run {
    vell::platform::StackContext home, task;
    int steps = 0;
  } run;
  size_t mapped = 0;
  // The mapping may be larger than the 32 KiB asked for, so the size that comes back is the one to
  // use for preparing and unmapping.
  void* stack = vell::platform::MapStack(32 * 1024, &mapped);
  ASSERT_NE(stack, nullptr);
  EXPECT_GE(mapped, 32u * 1024);
  vell::platform::PrepareStackContext(&run.task, stack, mapped, [](void* argument) {
    auto* r = static_cast<Run*>(argument);
    const uintptr_t sp = vell::platform::CurrentStackPointer();
    EXPECT_GT(sp, reinterpret_cast<uintptr_t>(r->task.bottom));
    EXPECT_LT(sp, reinterpret_cast<uintptr_t>(r->task.bottom) + r->task.size);
    ++r->steps;
    // Saves this side in task and resumes home. The second switch from the test comes back to the
    // line below, which takes steps from 1 to 2.
    vell::platform::SwitchStackContext(&r->task, &r->home);
    ++r->steps;
    // Takes only the context to go to and saves none for this side, so the task cannot be resumed
    // and its stack may be unmapped.
    vell::platform::SwitchStackContextFinal(&r->home);
  }, &run);
  vell::platform::SwitchStackContext(&run.home, &run.task);
  EXPECT_EQ(run.steps, 1);
  vell::platform::SwitchStackContext(&run.home, &run.task);
  EXPECT_EQ(run.steps, 2);
  vell::platform::UnmapStack(stack, mapped);
}

}  // namespace
