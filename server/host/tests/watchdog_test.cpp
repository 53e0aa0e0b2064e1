// The server context report, alone and from a process that crashes: the report, the clean
// shutdown with the crash flag, and no second report for a fault during that shutdown.
#include "server/host/hostreset.h"
#include "server/session/serverstate.h"
#include "server/host/watchdog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/tests/exceptions_faults.h"
#include "platform/win32/exception.h"
#include "runtime/klexcept.h"
#include "server/host/control.h"
#include "server/host/systasks.h"
#include "server/kernel/tests/kltask_fixture.h"
#include "server/store/sessions/sessionrec.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

// The report test leaves CurrentSession pointing at one of its locals, so the pointer is cleared
// before it can be followed again.
const vell::testing::CaseStateReset kReset([] {
  ResetHostState();
  CurrentSession = nullptr;
  KLExceptionHook = nullptr;
});

// The name is stored with its length first and no terminator: "Ann" becomes 3, 'A', 'n', 'n'. It
// must fit in userName.
SessionRec LoggedIn(uint32_t number, const char* user) {
  SessionRec s;
  s.number = number;
  s.state = kSessLoggedIn;
  s.userName[0] = static_cast<unsigned char>(std::strlen(user));
  std::memcpy(s.userName + 1, user, s.userName[0]);
  return s;
}

// Three reports go out, each to a different output and with a different session: none to the
// debugger, Ann to both, Bob to the console. What each captured text holds or lacks then shows the
// routing.
TEST(ServerContext, TheReportNamesTheVersionAndTheCurrentSession) {
  vell::testing::ConsoleCapture console;
  vell::platform::SetDebugOutputEcho(false);
  vell::platform::ClearDebugOutput();
  ServerContextReport(kReportDebugger, false);
  SessionRec ann = LoggedIn(3, "Ann");
  CurrentSession = &ann;
  ServerContextReport(kReportBoth, true);
  SessionRec waiting = LoggedIn(4, "Bob");
  // Bob has a user name but is not logged in, so his line must end after the state, with no name
  // and no seconds.
  waiting.state = kSessConnHold;
  waiting.clui = 1;
  CurrentSession = &waiting;
  ServerContextReport(kReportConsole, false);
  const std::string debug = vell::platform::DebugOutputText();
  vell::platform::SetDebugOutputEcho(true);

  EXPECT_NE(debug.find("  Server context:\n    Version: "), std::string::npos) << debug;
  EXPECT_NE(debug.find("    Session: none\n"), std::string::npos);
  // A session without a time limit shows a year's seconds.
  EXPECT_NE(debug.find("  Server exception context:\n"), std::string::npos);
  EXPECT_NE(debug.find("    Session 3: LAN      LoggedIn 'Ann' [31536000s]\n"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("Session 4"), std::string::npos) << "output 0 is the console's alone";
  EXPECT_TRUE(console.Contains("    Session 3: LAN      LoggedIn 'Ann' [31536000s]\n"));
  EXPECT_TRUE(console.Contains("    Session 4: LAN CLUI ConnHold\n")) << console.Text();
}

// EXPECT_EXIT runs the block in a child process, so the crash and the hooks set there do not reach
// the other cases. The first fault leads to the report and the cleanup. The cleanup's own fault
// ends in CleanShutdown's guard, hence the "Exception performing" line before "complete".
TEST(ServerContextDeathTest, ACrashWritesTheContextAndShutsDownWithTheCrashFlag) {
  EXPECT_EXIT(
      {
        static SessionRec ann = LoggedIn(3, "Ann");
        CurrentSession = &ann;
        SetUnhandledExceptionFilter(KLUnhandledExceptionFilter);
        KLExceptionHook = &ServerExceptionHook;
        SetServerCleanup([](uint16_t crash) {
          std::fprintf(stderr, "cleanup with crash flag %u\n", crash);
          vell::testing::FaultRead(8);  // a second fault: no second report
        });
        vell::testing::FaultRead(0);
      },
      // Passed on to the system: killed by the signal, or ended by a sanitizer's own handler.
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
      "Server exception context:\n    Version: [^\n]*\n    Session 3: LAN      LoggedIn 'Ann' \\[31536000s\\]\n"
      ".*cleanup with crash flag 1\n"
      "Exception performing clean server shutdown.\nClean server shutdown complete.\n");
}

TEST(ServerContext, AReportOnlyExceptionDoesNotShutTheServerDown) {
  vell::platform::SetDebugOutputEcho(false);
  // The cleanup is a plain function pointer, so its lambda cannot capture; a static counter is
  // within reach without that. It is zeroed for runs that repeat the case.
  static int cleanups = 0;
  cleanups = 0;
  SetServerCleanup([](uint16_t) { ++cleanups; });
  ServerExceptionHook(0);
  EXPECT_FALSE(InExceptionReport());
  EXPECT_EQ(cleanups, 0);
  vell::platform::SetDebugOutputEcho(true);
}

class ServerWatchdogTest : public vell::testing::KernelTest {};

bool gSeen = false;  // through __atomic builtins: the watchdog's report is out

// Spins without yielding, which keeps the main thread in one task. The awaited line is written
// after the context, so the session's line is already out when the loop ends.
[[gnu::noinline]] void SpinUntilReported() {
  while (!__atomic_load_n(&gSeen, __ATOMIC_RELAXED)) {
    if (vell::platform::DebugOutputText().find("Current server task: Spinner") != std::string::npos)
      __atomic_store_n(&gSeen, true, __ATOMIC_RELAXED);
  }
}

// A session's task that never yields once the server has started.
void StuckSessionTask(KLTaskRec*) {
  KLTaskSetName("Spinner");
  static SessionRec ann = LoggedIn(5, "Ann");
  CurrentSession = &ann;
  ServerState().running = false;  // the system tasks end at their first look
  ASSERT_EQ(StartServerTasks(), 0);
  SpinUntilReported();
  (void)ServerControlPass();  // the server stops: so does the watchdog
  // This waits without a time limit, so it has to follow the pass that stops the server; until
  // then the watchdog goes on sampling.
  EndDropoutWatchdog();
  CurrentSession = nullptr;
}

TEST_F(ServerWatchdogTest, ATaskThatDoesNotYieldIsReportedWithTheServerContext) {
  // With a threshold of 100 ms and a sample every 10 ms, ten matching samples in a row bring a
  // report. "DropOut" must be set before StartDropoutWatchdog, which starts no thread at -1.
  Ini("Debug", "DropOut", "100");
  Ini("Debug", "DropOutCheck", "10");
  // The spin calls other functions, so samples may catch different frames; 0 takes away the limit
  // on differences.
  Ini("Debug", "MaxDiffs", "0");
  vell::platform::SetDebugOutputEcho(false);
  vell::platform::ClearDebugOutput();
  __atomic_store_n(&gSeen, false, __ATOMIC_RELAXED);
  StartKernel();
  ASSERT_NE(KLTaskCreate(32768, StuckSessionTask, 0), 0u);
  ASSERT_TRUE(StartDropoutWatchdog());
  Run();
  const std::string text = vell::platform::DebugOutputText();
  vell::platform::SetDebugOutputEcho(true);
  // The searches below start at this offset, so they find only text that follows the dropout
  // heading.
  const size_t report = text.find("***** Dropout detected. *****\n");
  ASSERT_NE(report, std::string::npos) << text;
  EXPECT_NE(text.find("Traceback is ", report), std::string::npos);
  EXPECT_NE(text.find("  Server context:\n    Version: ", report), std::string::npos);
  EXPECT_NE(text.find("    Session 5: LAN      LoggedIn 'Ann' [31536000s]\nCurrent server task: Spinner\n", report),
            std::string::npos)
      << text;
  EXPECT_EQ(ServerTasksRunning(), 0u);
}

}  // namespace
