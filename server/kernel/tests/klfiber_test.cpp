// Task stacks: fibers or private stacks, their limits, the first switch, stack checking and the
// path without the fiber calls.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fibers.h"
#include "platform/modules.h"
#include "platform/win32/dialogs.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/kltask.h"
#include "server/kernel/tests/kltask_fixture.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

using ::testing::ElementsAre;
using vell::testing::KernelTest;

namespace {

// Checks where task stacks come from and how they are watched, by running small task bodies under
// the kernel fixture. Each test starts the kernel or its parts, creates tasks, and lets Run carry
// them to their end. Bodies either assert from inside the running task or append to the shared
// log, whose order then shows who ran and when. The log and the last created id are reset between
// cases.
std::vector<std::string> gLog;
uint32_t gLastCreated = 0;
const vell::testing::CaseStateReset kReset([] { gLog.clear(); gLastCreated = 0; });

void Logs(KLTaskRec* t) { gLog.push_back(std::to_string(t->parameter)); }

TEST_F(KernelTest, PrivateStacksAreCarvedInCreationOrderUntilTheReservationIsUsed) {
  // 194560 bytes hold the idle task's stack and exactly three of 61440, so not even the 1024-byte
  // request further down can fit.
  StartKernel(false, 3 * 61440 + 10240);
  uint32_t ids[3];
  for (uintptr_t i = 0; i < 3; ++i) {
    ids[i] = KLTaskCreate(61440, Logs, i);
    ASSERT_NE(ids[i], 0u) << i;
  }
  EXPECT_EQ(KLTaskCreate(61440, Logs, 3), 0u);
  EXPECT_EQ(KLTaskCreate(1024, Logs, 3), 0u);
  // Upward from the region's low end, the idle task's 10240 bytes first.
  const uintptr_t first = KLTaskFromID(ids[0])->stackBase;
  EXPECT_EQ(KLTaskFromID(ids[1])->stackBase, first + 61440);
  EXPECT_EQ(KLTaskFromID(ids[2])->stackBase, first + 2 * 61440);
  Run();
  EXPECT_THAT(gLog, ElementsAre("0", "1", "2"));
  // Stacks of ended tasks are not given out again.
  EXPECT_EQ(KLTaskCreate(16384, Logs, 4), 0u);
  KLTaskReleaseReservation();
}

// Looks at the other task from the first one to run. Stacks grow downward, so a saved pointer
// equal to base plus size means that nothing has been pushed there yet.
void ChecksTheLastCreated(KLTaskRec*) {
  const KLTaskRec* last = KLTaskFromID(gLastCreated);
  ASSERT_NE(last, nullptr);
  // The first switch came from the main thread: the last created task has not run yet.
  EXPECT_EQ(last->savedStackPointer, last->stackBase + last->stackSize);
  EXPECT_NE(last->flags & kKLTaskFlagNotStarted, 0u);
}

// The flag is already clear inside the body, so it is the switch into the task that clears it, not
// the task's end.
void RunsOnItsOwnStack(KLTaskRec* t) {
  const uintptr_t sp = vell::platform::CurrentStackPointer();
  EXPECT_GT(sp, t->stackBase);
  EXPECT_LT(sp, t->stackBase + t->stackSize);
  EXPECT_EQ(t->flags & kKLTaskFlagNotStarted, 0u);
  gLog.push_back("last ran");
}

TEST_F(KernelTest, TheLastCreatedTaskStartsLaterOnItsOwnStack) {
  StartKernel(false);
  ASSERT_NE(KLTaskCreate(32768, ChecksTheLastCreated, 0), 0u);
  // The id must be stored before Run, because the first task looks it up.
  gLastCreated = KLTaskCreate(32768, RunsOnItsOwnStack, 1);
  ASSERT_NE(gLastCreated, 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("last ran"));
}

// The marker sits at the stack's low end, the last place a downward-growing stack reaches, with
// fill bytes above it. The first yield passes with the marker whole; only the second switches away
// with it damaged.
void DamagesItsMarker(KLTaskRec* t) {
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(t->stackBase), "StaK", 4), 0);
  EXPECT_EQ(*reinterpret_cast<const unsigned char*>(t->stackBase + 100), 0xBD);
  KLTaskYield();
  // What running off the stack's end would do to the marker.
  std::memset(reinterpret_cast<void*>(t->stackBase), 0, 4);
  KLTaskYield();
}

// A partner for the stack-checking tests, so that a yield there has another task to switch to.
void Yields(KLTaskRec*) {
  KLTaskYield();
  KLTaskYield();
}

TEST_F(KernelTest, StackCheckingFindsADamagedMarkerAtTheNextSwitch) {
  Ini("Debug", "Tasks", "1");
  StartKernel(false);
  const uint32_t id = KLTaskCreate(16384, DamagesItsMarker, 0);
  ASSERT_NE(id, 0u);
  // 16384 + 4 is 16388, and the next multiple of 16 is 16400, which is 16384 + 16.
  EXPECT_EQ(KLTaskFromID(id)->stackSize, 16384u + 16);  // 4 for the marker, rounded up to 16
  ASSERT_NE(KLTaskCreate(16384, Yields, 1), 0u);
  Run();
  size_t reports = 0;
  for (size_t at = console_.Text().find("Stack overflow in QV task."); at != std::string::npos;
       at = console_.Text().find("Stack overflow in QV task.", at + 1))
    ++reports;
  // Exactly one: the switch with a whole marker reports nothing, and later switches do not repeat
  // the report.
  EXPECT_EQ(reports, 1u);
}

void KeepsALowWaterMark(KLTaskRec* t) {
  // Volatile, so the compiler keeps the array and the stack really goes this deep before the
  // yield.
  volatile char deep[6000];
  deep[0] = 1;
  KLTaskYield();
  // The array's last byte is its highest address, so the recorded mark must lie below it.
  EXPECT_LT(t->lowestStackPointer, reinterpret_cast<uintptr_t>(&deep[5999]));
  EXPECT_LE(t->lowestStackPointer, t->savedStackPointer);
}

TEST_F(KernelTest, StackCheckingKeepsTheLowWaterMark) {
  Ini("Debug", "Tasks", "1");
  StartKernel(false);
  ASSERT_NE(KLTaskCreate(32768, KeepsALowWaterMark, 0), 0u);
  ASSERT_NE(KLTaskCreate(32768, Yields, 1), 0u);
  Run();
  EXPECT_FALSE(console_.Contains("Stack overflow"));
}

TEST_F(KernelTest, WithoutTheFiberCallsTheKernelUsesPrivateStacks) {
  // Hiding one of the fiber calls is enough to turn fibers off. KLTaskInitFibers still returns 0,
  // so KLTaskFibersOn is what tells the two modes apart.
  vell::platform::HideProcedure("KERNEL32.DLL", "DeleteFiber");
  ASSERT_EQ(KLTaskInitFibers(), 0);
  EXPECT_EQ(KLTaskFibersOn(), 0);
  EXPECT_EQ(KLTaskCurrentFiber(), nullptr);
  // No region yet: the kernel cannot start.
  EXPECT_EQ(KLTaskInit(65536, &taskParameter_, 0), -1);
  uintptr_t lowEnd = 0;
  ASSERT_EQ(KLTaskReserveStacks(8 * 32768, &lowEnd), 0);
  EXPECT_NE(lowEnd, 0u);
  ASSERT_EQ(KLTaskInit(8 * 32768, &taskParameter_, 0), 0);
  ASSERT_NE(KLTaskCreate(32768, Logs, 7), 0u);
  Run();
  EXPECT_THAT(gLog, ElementsAre("7"));
  vell::platform::ClearHiddenModules();
}

TEST_F(KernelTest, FibersAreUsedWhenTheCallsAreThere) {
  ASSERT_EQ(KLTaskInitFibers(), 0);
  EXPECT_EQ(KLTaskFibersOn(), 1);
  EXPECT_NE(KLTaskCurrentFiber(), nullptr);
  // A value no reservation would give, so finding it unchanged shows that the call wrote nothing.
  uintptr_t lowEnd = 1;
  EXPECT_EQ(KLTaskReserveStacks(65536, &lowEnd), 0);  // nothing to reserve
  EXPECT_EQ(lowEnd, 1u);
  EXPECT_EQ(KLTaskAllocStack(4096), kKLTaskFiberStack);
  // A size of 0 is accepted here because fibers need no reserved region; without fibers, starting
  // before a region is reserved gives -1.
  ASSERT_EQ(KLTaskInit(0, &taskParameter_, 0), 0);
  const uint32_t id = KLTaskCreate(61440, Logs, 1);
  ASSERT_NE(id, 0u);
  EXPECT_NE(KLTaskFromID(id)->fiber, nullptr);
  EXPECT_EQ(KLTaskCreate(65281, Logs, 2), 0u);  // above 65280 bytes
  Run();
}

// Runs in the child process of the exit test, so it sets up its own dialog environment. The box
// can be seen only there, and the line on stderr is how its text check reaches the parent.
void DemandFibersWithoutThem() {
  vell::testing::UiTestEnvironment ui;
  vell::testing::DialogScript script;
  script.ExpectMessageBox("QVIS Server Initialization Error")
      .Inspect([](HWND box) {
        char text[200] = {};
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        if (std::string(text) ==
            "This operating system does not support this program.  (Fibers are not supported by this version of "
            "Windows.)")
          std::fprintf(stderr, "box text as expected\n");
      })
      .Press(IDOK);
  vell::platform::HideProcedure("KERNEL32.DLL", "ConvertThreadToFiber");
  KLTaskRequireFibers();
  (void)KLTaskInitFibers();
}

TEST_F(KernelTest, FibersDemandedButMissingStopTheProgram) {
  // Both parts must hold: a box with other text prints nothing, so the test fails even when the
  // exit code is 1.
  EXPECT_EXIT(DemandFibersWithoutThem(), ::testing::ExitedWithCode(1), "box text as expected");
}

}  // namespace
