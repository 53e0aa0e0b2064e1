/*
 * Checks the crash report, the exception filters around it and the log hook. Many tests build an
 * exception record and register context by hand, pass them to the report or a filter, and compare
 * the returned decision and the captured debug output. Others raise real faults, in child
 * processes where the process is meant to end. An INI text given to start-up selects the policy,
 * and a scripted box stands in for the user. Hooks, the box script and the exception count belong
 * to the whole process, so what one test leaves behind reaches later code in that process.
 */
#include "runtime/klexcept.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/exceptions.h"
#include "platform/host.h"
#include "platform/modules.h"
#include "platform/tests/exceptions_faults.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/user.h"
#include "runtime/klsym.h"
#include "runtime/tests/klexcept_fixture.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/console_capture.h"
#include "testing/debug_capture.h"

// This program installs its own fault handlers: keep the address sanitizer off them.
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime calls this as it starts, before main; in a build without the sanitizer
  // nothing calls it.
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:use_sigaltstack=0";
}

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vell::testing::ConsoleCapture;
using vell::testing::DebugOutputCapture;

namespace {

using Program = vell::testing::ProgramWithIni;

// An access violation reading `target`, raised at `at`, with the registers of the caller.
struct Fault {
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  // Points at the record and context of this same object. A copied Fault would still point into
  // the first one, so pass it by reference or use it in place.
  EXCEPTION_POINTERS pointers{&record, &context};
  explicit Fault(uintptr_t at, DWORD code = EXCEPTION_ACCESS_VIOLATION, ULONG_PTR kind = 0, ULONG_PTR target = 0) {
    vell::platform::CaptureContext(&context);
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<PVOID>(at);
    // Only access violations carry the two parameters, kind (0 read, 1 write) and target. Other
    // codes leave the count at 0.
    if (code == EXCEPTION_ACCESS_VIOLATION) {
      record.NumberParameters = 2;
      record.ExceptionInformation[0] = kind;
      record.ExceptionInformation[1] = target;
    }
    // Set after the capture, which would overwrite it, so that the registers agree with the
    // exception address.
    context.Rip = at;
  }
};

// Must stay a real function with an address of its own, because the tests use it as a place inside
// the program and look for its name. The empty asm keeps the compiler from treating calls to it as
// removable.
[[gnu::noinline]] void ProgramCode() { __asm__ volatile(""); }
uintptr_t ProgramAddress() { return reinterpret_cast<uintptr_t>(&ProgramCode); }

TEST(KLExceptionText, DescribesTheListedCodes) {
  EXPECT_STREQ(KLExceptionText(EXCEPTION_ACCESS_VIOLATION), "access violation");
  EXPECT_STREQ(KLExceptionText(EXCEPTION_INT_DIVIDE_BY_ZERO), "divide by zero");
  EXPECT_STREQ(KLExceptionText(EXCEPTION_FLT_STACK_CHECK), "floating point stack");
  EXPECT_STREQ(KLExceptionText(DBG_CONTROL_C), "ctrl-c break");
  // A valid system code that is not in the runtime's list; it gets the general text.
  EXPECT_STREQ(KLExceptionText(EXCEPTION_STACK_OVERFLOW), "Unknown exception type");
}

struct HandlerSeen {
  int calls = 0;
};

TEST(KLTryCall, ReportOnlyFaultIsReportedAndTheProgramGoesOn) {
  DebugOutputCapture debug;
  ConsoleCapture console;
  HandlerSeen seen;
  // The body faults before it can return 5, so the result is -1 and the handler runs once with
  // seen. The last argument makes the call report-only: the fault is described, and the policy is
  // not asked.
  const LONG result = KLTryCall(
      [](void*) -> LONG {
        vell::testing::FaultRead(0);
        return 5;
      },
      nullptr, [](void* a) { ++static_cast<HandlerSeen*>(a)->calls; }, &seen, TRUE);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(KLExceptionCount(), 0u);  // report-only calls are not counted

  const std::string text = debug.Text();
  EXPECT_THAT(text, HasSubstr("HandleException: Exception detected.\n"));
  EXPECT_THAT(text, HasSubstr("*** Exception in program "));
  EXPECT_THAT(text, HasSubstr("    Error: access violation\n"));
  EXPECT_THAT(text, HasSubstr("    Cause: Read attempted at NULL (00000000)\n"));
  EXPECT_THAT(text, HasSubstr("    Registers:\n"));
  EXPECT_THAT(text, HasSubstr(" Traceback is: "));
  EXPECT_THAT(text, HasSubstr("FaultRead"));  // the faulting function, by name
  EXPECT_THAT(text, HasSubstr("  Current task context:\n    Task 0 (mainline)\n"));
  EXPECT_THAT(text, HasSubstr("HandleException: Cleaning up...\n"));
  EXPECT_THAT(text, Not(HasSubstr("looks damaged")));  // not looked at when report-only
  EXPECT_TRUE(console.Contains("    Error: access violation\n"));

  // The program goes on, and the next call runs normally.
  EXPECT_EQ(KLTryCall([](void*) -> LONG { return 42; }, nullptr, nullptr, nullptr, TRUE), 42);
}

TEST(KLCrashReport, AccessViolationWithoutSymbolsIsDescribedPlainly) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  DebugOutputCapture debug;
  Fault fault(ProgramAddress());
  // A different value for each register, so two swapped columns in the printed table would show
  // up.
  fault.context.Rax = 0x11;
  fault.context.Rbx = 0x22;
  fault.context.Rcx = 0x33;
  fault.context.Rdx = 0x44;
  fault.context.Rsi = 0x55;
  fault.context.Rdi = 0x66;
  fault.context.EFlags = 0x246;
  fault.context.SegCs = 0x33;
  fault.context.SegDs = fault.context.SegEs = fault.context.SegSs = 0x2B;
  fault.context.SegFs = 0;
  fault.context.SegGs = 0;
  // No INI file is loaded here, and the default policy passes the exception on after the report.
  EXPECT_EQ(KLCrashReport(&fault.pointers, FALSE), EXCEPTION_CONTINUE_SEARCH);  // policy 1: passed on

  char location[64];
  // The code address is known only at run time, so the expected lines that contain it are printed
  // here in the report's own format.
  std::snprintf(location, sizeof location, "    Location: <Unknown> (%08lX)\n", static_cast<unsigned long>(ProgramAddress()));
  char eip[128];
  std::snprintf(eip, sizeof eip, "        EIP=%08lX ESP=%08lX EBP=%08lX Flags=00000246\n",
                static_cast<unsigned long>(fault.context.Rip), static_cast<unsigned long>(fault.context.Rsp),
                static_cast<unsigned long>(fault.context.Rbp));
  const std::string text = debug.Text();
  EXPECT_THAT(text, HasSubstr("___\n*** Exception in program code.\n"));
  EXPECT_THAT(text, HasSubstr(location));
  EXPECT_THAT(text, HasSubstr("    Error: access violation\n"));
  EXPECT_THAT(text, HasSubstr("    Cause: Read attempted at NULL (00000000)\n"));
  EXPECT_THAT(text, HasSubstr("    Registers:\n"
                              "        EAX=00000011 EBX=00000022 ECX=00000033\n"
                              "        EDX=00000044 ESI=00000055 EDI=00000066\n"));
  EXPECT_THAT(text, HasSubstr(eip));
  EXPECT_THAT(text, HasSubstr("         CS=00000033  DS=0000002B  SS=0000002B\n"
                              "         ES=0000002B  FS=00000000  GS=00000000\n"));
  char first[64];
  // The traceback begins with the faulting address itself, before any caller.
  std::snprintf(first, sizeof first, " Traceback is: code at %08lX\n", static_cast<unsigned long>(ProgramAddress()));
  EXPECT_THAT(text, HasSubstr(first));
  EXPECT_THAT(text, HasSubstr("  Current task context:\n    Task 0 (mainline)\n"));
}

TEST(KLCrashReport, HeaderTellsProgramFromOperatingSystemCode) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  DebugOutputCapture debug;
  // std::abort serves as an address outside the program's own code. The divide code has no
  // parameters, so no "Cause:" may follow.
  Fault in_library(reinterpret_cast<uintptr_t>(&std::abort), EXCEPTION_INT_DIVIDE_BY_ZERO);
  (void)KLCrashReport(&in_library.pointers, TRUE);
  EXPECT_THAT(debug.Text(), HasSubstr("*** Exception in operating system code.\n"));
  EXPECT_THAT(debug.Text(), HasSubstr("    Error: divide by zero\n"));
  EXPECT_THAT(debug.Text(), Not(HasSubstr("Cause:")));

  debug.Clear();
  Fault fatal(ProgramAddress(), EXCEPTION_ILLEGAL_INSTRUCTION);
  // This flag alone changes the header to "Fatal exception"; the illegal instruction code has no
  // text of its own.
  fatal.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  (void)KLCrashReport(&fatal.pointers, TRUE);
  EXPECT_THAT(debug.Text(), HasSubstr("*** Fatal exception in program code.\n"));
  EXPECT_THAT(debug.Text(), HasSubstr("    Error: Unknown exception type\n"));
}

TEST(KLCrashReport, WithSymbolsNamesTheModuleAndFunction) {
  vell::platform::SetProgramName("crashtest");  // the program's file is C:\CRASHTEST.EXE
  DebugOutputCapture debug;
  // One byte past the start of the function, so the offset in the expected location is 1 and not
  // 0.
  Fault fault(ProgramAddress() + 1);
  (void)KLCrashReport(&fault.pointers, TRUE);
  const std::string text = debug.Text();
  EXPECT_THAT(text, HasSubstr("*** Exception in program CRASHTEST (C:\\CRASHTEST.EXE)\n"));
  EXPECT_THAT(text, HasSubstr("    Location: CRASHTEST!(anonymous namespace)::ProgramCode()+00000001 ("));
}

// button is what the test wants pressed; the other members are filled in by ScriptedBox with what
// the report passed to it.
struct Answer {
  int button;
  std::string caption;
  std::string text;
  UINT style;
  int32_t boxes_open;
};
// Global, because the box script is a plain function pointer with no argument for a test object.
Answer gAnswer;

int ScriptedBox(const char* caption, const char* text, UINT style) {
  gAnswer.caption = caption;
  gAnswer.text = text;
  gAnswer.style = style;
  // Read while the box counts as open, so 1 is expected here and 0 again once the report has
  // returned.
  gAnswer.boxes_open = KLCrashBoxCount();
  return gAnswer.button;
}

TEST(KLCrashReport, PolicyFromTheIniFileDecides) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");  // quicker, and the decision does not need names
  // Lets the real box in the row without a script end by itself, where it would otherwise wait for
  // a user for ever.
  vell::user::SetUnattendedDialogs(true);
  DebugOutputCapture debug;
  struct Case {
    const char* ini;
    int button;  // 0: no script
    LONG expected;
  };
  // An unknown policy such as 9 acts like 1, and an unknown button such as 77 acts like Abort.
  // With policies 0 and 1 no box is asked.
  const Case cases[] = {
      {"", 0, EXCEPTION_CONTINUE_SEARCH},  // default policy 1
      {"[ZUDarid]\nExceptions=0\n", 0, EXCEPTION_EXECUTE_HANDLER},
      {"[ZUDarid]\nExceptions=1\n", 0, EXCEPTION_CONTINUE_SEARCH},
      {"[ZUDarid]\nExceptions=9\n", 0, EXCEPTION_CONTINUE_SEARCH},
      // No script: the real box, which nobody answers here; cancelled, it counts as Abort.
      {"[ZUDarid]\nExceptions=2\n", 0, EXCEPTION_EXECUTE_HANDLER},
      {"[ZUDarid]\nExceptions=2\n", kKLIdAbort, EXCEPTION_EXECUTE_HANDLER},
      {"[ZUDarid]\nExceptions=2\n", kKLIdRetry, EXCEPTION_CONTINUE_EXECUTION},
      {"[ZUDarid]\nExceptions=2\n", kKLIdIgnore, EXCEPTION_CONTINUE_SEARCH},
      {"[ZUDarid]\nExceptions=2\n", 77, EXCEPTION_EXECUTE_HANDLER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + " answer " + std::to_string(c.button));
    // Start-up runs again for each row with that row's INI text, and the folder with the file goes
    // away at the end of the pass.
    Program program(c.ini);
    KLSetCrashBoxScript(c.button ? ScriptedBox : nullptr);
    // The quit message start-up leaves behind would end the real box at once.
    MSG quit;
    while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // Cleared for each row, so the caption and text checked below cannot come from an earlier box.
    gAnswer = Answer{c.button, "", "", 0, 0};
    debug.Clear();
    // Kind 1 is a write and 0x20 its target, which gives "Write attempted at address 00000020".
    // The code segment set next appears in "0033:00401000".
    Fault fault(0x401000, EXCEPTION_ACCESS_VIOLATION, 1, 0x20);
    fault.context.SegCs = 0x33;
    EXPECT_EQ(KLCrashReport(&fault.pointers, FALSE), c.expected);
    EXPECT_EQ(KLCrashBoxCount(), 0);
    if (c.button) {
      EXPECT_EQ(gAnswer.caption, "Exception Detected -- Ignore to Debug");
      EXPECT_EQ(gAnswer.text,
                "Exception detected: access violation\nWrite attempted at address 00000020\n"
                "from code at 0033:00401000");
      EXPECT_EQ(gAnswer.style, kKLMbAbortRetryIgnore | kKLMbIconStop);
      EXPECT_EQ(gAnswer.boxes_open, 1);
    }
    // The retry line must be there for Retry and missing for the other answers, so both directions
    // are compared.
    EXPECT_EQ(debug.Text().find("    Attempting retry...\n") != std::string::npos, c.button == kKLIdRetry);
  }
  KLSetCrashBoxScript(nullptr);
  vell::user::SetUnattendedDialogs(false);
}

TEST(KLCrashReport, FatalExceptionBoxPassesItOnAndBreakpointsAreNotAsked) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  Program program("[ZUDarid]\nExceptions=2\n");
  KLSetCrashBoxScript(ScriptedBox);
  // Abort is scripted on purpose: the fatal box only informs, so the exception is passed on
  // whatever the button.
  gAnswer = Answer{kKLIdAbort, "", "", 0, 0};
  Fault fatal(0x401000, EXCEPTION_INT_OVERFLOW);
  fatal.record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  fatal.context.SegCs = 0x33;
  EXPECT_EQ(KLCrashReport(&fatal.pointers, FALSE), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(gAnswer.caption, "Fatal Exception");
  EXPECT_EQ(gAnswer.text, "Fatal exception: integer overflow\nfrom code at 0033:00401000");
  EXPECT_EQ(gAnswer.style, kKLMbIconStop | kKLMbSetForeground);

  gAnswer = Answer{kKLIdAbort, "", "", 0, 0};
  DebugOutputCapture debug;
  Fault breakpoint(0x401000, EXCEPTION_BREAKPOINT);
  EXPECT_EQ(KLCrashReport(&breakpoint.pointers, FALSE), EXCEPTION_CONTINUE_SEARCH);
  // Still empty, so the script was not called: a breakpoint skips the question even under policy
  // 2.
  EXPECT_EQ(gAnswer.caption, "");
  EXPECT_THAT(debug.Text(), HasSubstr("Breakpoint exception - continuing search.\n"));
  KLSetCrashBoxScript(nullptr);
}

TEST(KLCrashReport, DamagedContextIsNoted) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  DebugOutputCapture debug;
  Fault fault(0x1234);  // instruction pointer below 0x400000
  (void)KLCrashReport(&fault.pointers, FALSE);
  // The report goes on after this note and still prints the one address it has.
  EXPECT_THAT(debug.Text(), HasSubstr(" * Current task context looks damaged.  Stack overflow?\n"));
  EXPECT_THAT(debug.Text(), HasSubstr(" Traceback is: code at 00001234\n"));
}

TEST(KLCrashReport, CrashHookIsCalledWithTheReportKind) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  static int32_t flags[2];
  static int calls;
  calls = 0;
  // The hook can use only statics, as it captures nothing. The remainder keeps the index inside
  // the two entries even if the hook were called more often than expected.
  KLExceptionHook = [](int32_t flag) { flags[calls++ % 2] = flag; };
  Fault fault(ProgramAddress());
  (void)KLCrashReport(&fault.pointers, TRUE);
  (void)KLCrashReport(&fault.pointers, FALSE);
  KLExceptionHook = nullptr;
  EXPECT_EQ(calls, 2);
  // The hook gets 0 for a report-only call and 1 for a full one.
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
}

TEST(HandleException, RecoversFromAFaultInTheReportAndGivesUpAfterThree) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  DebugOutputCapture debug;
  // The hook runs as part of the report, so this fault happens inside the exception handler and
  // tests its own protection.
  KLExceptionHook = [](int32_t) { vell::testing::FaultRead(0x8); };
  Fault fault(ProgramAddress());
  // Three failed reports are recovered from one after another. The fourth call is refused before
  // it starts a report, so its whole output is the two lines compared below.
  for (int i = 0; i < 3; ++i) {
    debug.Clear();
    EXPECT_EQ(HandleException(&fault.pointers, TRUE), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_THAT(debug.Text(), HasSubstr("HandleException: Cleaning up...\nException in exception handler! Recovered.\n"));
  }
  debug.Clear();
  EXPECT_EQ(HandleException(&fault.pointers, TRUE), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(debug.Text(),
            "___\nHandleException: Exception detected.\nHandleException: Ignoring -- passing to system handler.\n");
  KLExceptionHook = nullptr;
}

TEST(ExceptionFilter, BreakpointOutsideADebuggerIsSkipped) {
  DebugOutputCapture debug;
  SetUnhandledExceptionFilter(KLUnhandledExceptionFilter);
  int after = 0;
  // Raises a real breakpoint. The filter has to move past the instruction; otherwise the next
  // statement would not be reached.
  DebugBreak();
  after = 1;
  EXPECT_EQ(after, 1);
  // A skipped breakpoint does not use up one of the exceptions the filter tolerates before it ends
  // the process.
  EXPECT_EQ(KLExceptionCount(), 0u);
  EXPECT_THAT(debug.Text(), HasSubstr("KLUnhandledExceptionFilter: Top-level exception detected.\n"
                                      "Breakpoint exception - ignoring.\n"
                                      "KLUnhandledExceptionFilter: continuing search...\n"));
  SetUnhandledExceptionFilter(nullptr);
}

TEST(ExceptionFilterDeathTest, SecondExceptionAfterRetryIsIgnoredThirdEndsTheProcess) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  Program program("[ZUDarid]\nExceptions=2\n");
  // Retry lets the program go on after the first exception, which is the case where a second and
  // third can follow.
  KLSetCrashBoxScript([](const char*, const char*, UINT) { return kKLIdRetry; });
  DebugOutputCapture debug(true);
  Fault fault(ProgramAddress());
  EXPECT_EQ(_ExceptionFilter(&fault.pointers), EXCEPTION_CONTINUE_EXECUTION);
  EXPECT_EQ(_ExceptionFilter(&fault.pointers), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_THAT(debug.Text(), HasSubstr("Exception #2 detected - ignoring...\n"));
  EXPECT_EQ(KLExceptionCount(), 2u);
  // The third call runs in a child process, so its exit with code 101 does not end the test
  // program. The message is matched against the child's error output.
  EXPECT_EXIT((void)_ExceptionFilter(&fault.pointers), ::testing::ExitedWithCode(101),
              "Exception #3 detected - ending process...");
}

TEST(ExceptionFilter, ReportOnlyFilterDeclinesWhileAReportRuns) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  DebugOutputCapture debug;
  // A fault in the crash hook, outside the report's own protection, while the report of
  // the first exception is running: the second is passed on, unreported.
  static LONG inner = 99;
  KLExceptionHook = [](int32_t) {
    Fault again(ProgramAddress());
    // Removed before the nested filter call, so that a second report could not enter this hook
    // again.
    KLExceptionHook = nullptr;
    inner = KLReportOnlyFilter(&again.pointers);
  };
  Fault fault(ProgramAddress());
  EXPECT_EQ(_ExceptionFilter(&fault.pointers), EXCEPTION_CONTINUE_SEARCH);
  // inner started at 99, so this value also proves that the hook ran.
  EXPECT_EQ(inner, EXCEPTION_CONTINUE_SEARCH);
}

TEST(ExceptionFilterDeathTest, UnhandledFaultIsReportedThenEndsOrPassesOnByPolicy) {
  // Policy 0 chooses the handler, which ends the process with exit code 5. The report must already
  // have been written by then, since its text is matched too.
  EXPECT_EXIT(
      {
        Program program("[ZUDarid]\nExceptions=0\n");
        SetUnhandledExceptionFilter(KLUnhandledExceptionFilter);
        vell::testing::FaultRead(0);
      },
      ::testing::ExitedWithCode(5), "Cause: Read attempted at NULL");
  // Policy 1 passes the fault on, so the system's default action kills the process by signal. The
  // backslashes escape the plus sign and the brackets for the regular expression.
  EXPECT_EXIT(
      {
        Program program("[ZUDarid]\nExceptions=1\n");
        SetUnhandledExceptionFilter(KLUnhandledExceptionFilter);
        vell::testing::FaultWrite(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV), "Cause: Write attempted at NULL\\+16 \\(00000010\\)");
}

struct Logged {
  int32_t category = -1;
  int32_t severity = -1;
  std::string text;
};
// Global for the same reason as gAnswer: the hook below captures nothing.
Logged gLogged;

TEST(KLLogf, GoesToTheHookWhenOneIsInstalledElseToTheConsole) {
  ConsoleCapture console;
  KLLogf(0, 0, "Unrecognized file system error code: %ld (%08lXh)", static_cast<int32_t>(5), static_cast<uint32_t>(5));
  EXPECT_EQ(console.Text(), "Unrecognized file system error code: 5 (00000005h)\n");

  // The hook receives the format and its arguments unformatted and must expand them itself during
  // the call. The text is copied into a string before the local buffer goes away.
  KLSetLogHook([](int32_t category, int32_t severity, const char* format, va_list args) {
    char buf[128];
    std::vsnprintf(buf, sizeof buf, format, args);
    gLogged = Logged{category, severity, buf};
  });
  console.Clear();
  KLLogf(4129, 1, "Mirror path: %s", "C:\\X");
  EXPECT_EQ(gLogged.category, 4129);
  EXPECT_EQ(gLogged.severity, 1);
  EXPECT_EQ(gLogged.text, "Mirror path: C:\\X");
  // An installed hook replaces the console output; it does not add to it.
  EXPECT_EQ(console.Text(), "");
  EXPECT_NE(KLGetLogHook(), nullptr);
  KLSetLogHook(nullptr);
}

}  // namespace
