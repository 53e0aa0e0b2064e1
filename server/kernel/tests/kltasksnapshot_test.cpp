// The watchdog's snapshot of the main thread, taken from another thread while a task runs.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/win32/kernel.h"
#include "runtime/klsym.h"
#include "server/kernel/kltask.h"
#include "server/kernel/tests/kltask_fixture.h"

using ::testing::HasSubstr;
using vell::testing::KernelModeTest;
using vell::testing::KernelTest;

namespace {

class SnapshotModeTest : public KernelModeTest {};

bool gStop = false;  // shared through __atomic builtins
uint64_t gSpins = 0;
uint32_t gSpinnerId = 0;
const vell::testing::CaseStateReset kReset([] { gStop = false; gSpins = 0; gSpinnerId = 0; });

[[gnu::noinline]] void SpinInTask() {
  // Builtins, not std::atomic members: at -O0 those are calls, and the thread would often
  // stop in them rather than here.
  while (!__atomic_load_n(&gStop, __ATOMIC_RELAXED)) __atomic_fetch_add(&gSpins, 1, __ATOMIC_RELAXED);
}

[[gnu::noinline]] void SpinningTask(KLTaskRec* t) {
  gSpinnerId = t->id;
  SpinInTask();
  __asm__ volatile("");  // keeps the call from becoming a jump, so this frame stays on the stack
}

// What the watchdog saw, described on its own thread after the main thread ran on.
struct Seen {
  KLTaskSnapshot snapshot{};
  std::vector<std::string> names;
  int answer = 0;
};

// Samples until the innermost frame is in SpinInTask (bounded), then lets the task end.
Seen Watch(KLSym* symbols) {
  Seen seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    KLTaskSnapshot snapshot{};
    const int answer = KLTaskSnapshotMainThread(&snapshot);
    if (answer == 1 && snapshot.frameCount > 0) {
      const std::string innermost = symbols->DescribeAddress(snapshot.frames[0].address, TRUE);
      if (innermost.find("SpinInTask") != std::string::npos) {
        seen.snapshot = snapshot;
        seen.answer = answer;
        for (uint32_t i = 0; i < snapshot.frameCount; ++i)
          seen.names.emplace_back(symbols->DescribeAddress(snapshot.frames[i].address, TRUE));
        break;
      }
    }
    std::this_thread::yield();
  }
  __atomic_store_n(&gStop, true, __ATOMIC_RELAXED);
  return seen;
}

TEST_P(SnapshotModeTest, SnapshotNamesTheFunctionTheRunningTaskIsIn) {
  vell::platform::SetProgramName("snaptest");
  KLSym* symbols = KLSymUsableLoader();
  ASSERT_NE(symbols, nullptr);
  StartKernel();
  ASSERT_NE(KLTaskCreate(32768, SpinningTask, 0), 0u);

  Seen seen;
  std::thread watchdog([&] { seen = Watch(symbols); });
  Run();
  watchdog.join();

  ASSERT_EQ(seen.answer, 1) << "no snapshot found the task spinning";
  EXPECT_EQ(seen.snapshot.task, gSpinnerId);
  EXPECT_EQ(seen.snapshot.context.ContextFlags, CONTEXT_CONTROL);
  EXPECT_EQ(seen.snapshot.frames[0].address, seen.snapshot.context.Rip);
  EXPECT_EQ(seen.snapshot.frames[0].frame, seen.snapshot.context.Rbp);
  ASSERT_GE(seen.names.size(), 2u);
  EXPECT_THAT(seen.names[0], HasSubstr("SNAPTEST!"));
  // The walk went on to the caller, the task's entry.
  EXPECT_THAT(seen.names[1], HasSubstr("SpinningTask"));
  EXPECT_LE(seen.snapshot.frameCount, kKLCollectMax);
  // Innermost first: the caller's frame lies above the spinner's on the task's stack.
  EXPECT_GT(seen.snapshot.frames[1].frame, seen.snapshot.frames[0].frame);
  // The main thread ran on: the task saw the stop and ended.
  EXPECT_EQ(KLTaskCurrent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SnapshotModeTest, ::testing::Bool(), vell::testing::ModeName);

TEST_F(KernelTest, NoSnapshotWithoutRecordHandleOrCurrentTask) {
  auto fromAnotherThread = [](KLTaskSnapshot* record) {
    int answer = -1;
    std::thread([&] { answer = KLTaskSnapshotMainThread(record); }).join();
    return answer;
  };
  KLTaskSnapshot record{};
  EXPECT_EQ(fromAnotherThread(&record), 0);  // no kernel yet: no main-thread handle
  StartKernel();
  EXPECT_EQ(fromAnotherThread(nullptr), 0);
  Run();  // no tasks: control comes back with none current
  ASSERT_EQ(KLTaskCurrent(), 0u);
  EXPECT_EQ(fromAnotherThread(&record), 0);
  // The main thread was resumed: it goes on.
  ASSERT_NE(KLTaskCreate(32768, [](KLTaskRec*) {}, 0), 0u);
  Run();
}

}  // namespace
