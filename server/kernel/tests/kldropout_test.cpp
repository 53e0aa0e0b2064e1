// The dropout watch: which samples count as the same place, when a dropout is reported, and
// the report's text.
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "server/kernel/kldropout.h"
#include "server/kernel/tests/kltask_fixture.h"

namespace {

constexpr uintptr_t kLoop = 0x401000;

KLTaskSnapshot Sample(uint32_t task, std::initializer_list<uintptr_t> addresses) {
  KLTaskSnapshot s{};
  s.task = task;
  for (uintptr_t a : addresses) s.frames[s.frameCount++] = {0x7000 + s.frameCount * 16, a};
  return s;
}

TEST(DropoutTest, SamplesMatchByRules) {
  struct Case {
    const char* what;
    KLTaskSnapshot first, second;
    uint32_t maxDiffs, minMatches;
    bool match;
  };
  const Case cases[] = {
      {"same place", Sample(1, {0x10, 0x20, 0x30}), Sample(1, {0x11, 0x20, 0x30}), 1, 0, true},
      {"another task", Sample(1, {0x10, 0x20, 0x30}), Sample(2, {0x10, 0x20, 0x30}), 1, 0, false},
      {"waiting in the task loop", Sample(1, {0x10, kLoop + 255}), Sample(1, {0x10, kLoop + 255}), 0, 0, false},
      {"just past the task loop's start", Sample(1, {0x10, kLoop + 256}), Sample(1, {0x10, kLoop + 256}), 0, 0, true},
      {"one difference allowed", Sample(1, {0x10, 0x20, 0x30}), Sample(1, {0x10, 0x21, 0x30}), 1, 0, true},
      {"two differences, one allowed", Sample(1, {0x10, 0x20, 0x30}), Sample(1, {0x10, 0x21, 0x31}), 1, 0, false},
      {"any number with MaxDiffs 0", Sample(1, {0x10, 0x20, 0x30, 0x40}), Sample(1, {0x10, 0x21, 0x31, 0x41}), 0, 0,
       true},
      {"a missing position is a difference", Sample(1, {0x10, 0x20, 0x30}), Sample(1, {0x10, 0x20}), 0, 2, false},
      {"three frames never give three matches", Sample(1, {0x10, 0x20, 0x30}), Sample(1, {0x10, 0x20, 0x30}), 1, 3,
       false},
      {"enough matches", Sample(1, {0x10, 0x20, 0x30, 0x40}), Sample(1, {0x10, 0x20, 0x30, 0x40}), 1, 3, true},
  };
  for (const Case& c : cases) {
    KLDropoutRules rules;
    rules.maxDiffs = c.maxDiffs;
    rules.minMatches = c.minMatches;
    rules.loopStart = kLoop;
    EXPECT_EQ(KLDropoutSamplesMatch(c.first, c.second, rules), c.match) << c.what;
  }
}

// Feeds the watch one sample a period; answers the sample numbers after which it reported.
std::vector<int> Reports(KLDropoutWatch& watch, const std::vector<KLTaskSnapshot>& samples, uint32_t threshold,
                         int failAt = -1) {
  std::vector<int> reported;
  *watch.Slot() = samples[0];
  watch.Prime(true);
  for (size_t i = 1; i < samples.size(); ++i) {
    *watch.Slot() = samples[i];
    if (watch.Observe(static_cast<int>(i) != failAt, 50, threshold)) reported.push_back(static_cast<int>(i));
  }
  return reported;
}

TEST(DropoutTest, StuckTaskReportsEveryThreshold) {
  KLDropoutRules rules;
  rules.loopStart = kLoop;
  KLDropoutWatch watch(rules);
  const std::vector<KLTaskSnapshot> stuck(10, Sample(7, {0x10, 0x20, 0x30}));
  // 200 ms at 50 ms a sample: four matches a report, and the time starts again after it.
  EXPECT_EQ(Reports(watch, stuck, 200), (std::vector<int>{4, 8}));
  EXPECT_EQ(watch.stillMs(), 50u);
}

TEST(DropoutTest, AnythingButStandingStillStartsTheTimeAgain) {
  KLDropoutRules rules;
  rules.loopStart = kLoop;
  std::vector<KLTaskSnapshot> samples(8, Sample(7, {0x10, 0x20, 0x30}));
  samples[3] = Sample(8, {0x10, 0x20, 0x30});  // another task ran
  KLDropoutWatch switched(rules);
  EXPECT_EQ(Reports(switched, samples, 200), std::vector<int>{});  // 2 and 3 matches around it

  // A failed sample: four matches more are needed from there (without it, 4 would report).
  KLDropoutWatch failed(rules);
  EXPECT_EQ(Reports(failed, std::vector<KLTaskSnapshot>(8, Sample(7, {0x10, 0x20})), 200, 3), std::vector<int>{7});

  KLDropoutWatch waiting(rules);
  EXPECT_EQ(Reports(waiting, std::vector<KLTaskSnapshot>(20, Sample(7, {0x10, kLoop + 8})), 100), std::vector<int>{});
}

std::string gText;

TEST(DropoutTest, ReportNamesFramesAndTask) {
  gText.clear();
  const KLTaskSnapshot sample = Sample(7, {0x1234, 0xABCDEF, 0x42});
  KLDropoutReport(
      sample, "Session 3", [](uintptr_t a) -> const char* { return a == 0x42 ? "Spin+0x2" : nullptr; },
      [] { gText += "  Server context:\n"; }, [](const char* line) { gText += line; });
  EXPECT_EQ(gText,
            "_____________________________\n"
            "***** Dropout detected. *****\n"
            "Traceback is 00001234\n"
            " called from 00ABCDEF\n"
            " called from Spin+0x2\n"
            "  Server context:\n"
            "Current server task: Session 3\n"
            "_____________________________\n");
}

class WatchdogTest : public vell::testing::KernelTest {};

bool gStopWatch = false;  // both shared through __atomic builtins
bool gReported = false;
bool gSpinning = false;  // the watchdog watches only once the spinner runs
HANDLE gWatchdog = nullptr;
const vell::testing::CaseStateReset kReset([] {
  gStopWatch = false;
  gSpinning = false;
  gReported = false;
  gWatchdog = nullptr;
});

[[gnu::noinline]] void SpinUntilReported() {
  while (!__atomic_load_n(&gReported, __ATOMIC_RELAXED)) {
  }
}

// Spins without yielding until the watchdog has reported it.
void StuckTask(KLTaskRec*) {
  KLTaskSetName("Spinner");
  __atomic_store_n(&gSpinning, true, __ATOMIC_RELAXED);
  SpinUntilReported();
  __atomic_store_n(&gStopWatch, true, __ATOMIC_RELAXED);
  // The watchdog ends before the kernel reads the clock it advances.
  EXPECT_EQ(WaitForSingleObject(gWatchdog, INFINITE), WAIT_OBJECT_0);
}

TEST_F(WatchdogTest, WatchdogReportsATaskThatDoesNotYield) {
  Ini("Debug", "DropOut", "100");
  Ini("Debug", "DropOutCheck", "10");
  Ini("Debug", "MaxDiffs", "0");  // the spinner's inner frames move; its task does not
  vell::platform::SetDebugOutputEcho(false);
  vell::platform::ClearDebugOutput();
  vell::platform::SetProgramName("droptest");
  StartKernel();
  ASSERT_NE(KLTaskCreate(32768, StuckTask, 0), 0u);
  KLDropoutHost host;
  // Watching before the spinner runs could catch this thread, descheduled on a busy machine,
  // between starting the watchdog and running the kernel.
  host.started = [] { return __atomic_load_n(&gSpinning, __ATOMIC_RELAXED); };
  host.goOn = [] { return !__atomic_load_n(&gStopWatch, __ATOMIC_RELAXED); };
  host.context = [] {
    OutputDebugStringA("  Server context:\n");
    __atomic_store_n(&gReported, true, __ATOMIC_RELAXED);
  };
  gWatchdog = KLStartDropoutWatchdog(host);
  ASSERT_NE(gWatchdog, nullptr);
  Run();  // returns once the spinner saw its report and the watchdog ended
  CloseHandle(gWatchdog);
  const std::string text = vell::platform::DebugOutputText();
  EXPECT_NE(text.find("***** Dropout detected. *****\nTraceback is DROPTEST!"), std::string::npos) << text;
  EXPECT_NE(text.find("SpinUntilReported"), std::string::npos);  // named by the symbol engine
  EXPECT_NE(text.find(" called from DROPTEST!"), std::string::npos);
  EXPECT_NE(text.find("  Server context:\nCurrent server task: Spinner\n"), std::string::npos);
  vell::platform::SetDebugOutputEcho(true);
}

TEST_F(WatchdogTest, NoWatchdogWithoutAThreshold) {
  EXPECT_EQ(KLStartDropoutWatchdog(KLDropoutHost{}), nullptr);
}

}  // namespace
