// Exception filters, the crash report and the runtime's log line.

#include "runtime/klexcept.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/klconwin.h"
#include "runtime/klprintf.h"
#include "runtime/klreset.h"
#include "runtime/klsym.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "runtime/kltraceback.h"

KLExceptionHookProc KLExceptionHook = nullptr;

namespace {

// Process-wide counters: plain integers, as the filters may be entered on any thread and
// the busy count keeps one report at a time in the program's own flow.
int32_t gPolicy = 1;
// Counts what reaches _ExceptionFilter, breakpoints excepted. The response hardens with it: 1 is
// reported, 2 only logged, 3 ends the process after a flush, 4 and above end it at once.
uint32_t gExceptionCount = 0;
// Non-zero while HandleException runs for one of the filters. KLReportOnlyFilter and the first
// counted exception both test it, so neither starts a report inside the other's.
int32_t gReportBusy = 0;
// Reports that themselves faulted; at kMaxFailedReports, HandleException stops trying and passes
// exceptions on.
uint32_t gFailedReports = 0;
int32_t gCrashBoxes = 0;
// Shared by every KLExceptionLog call, so a line is cut at 1023 characters and no argument of a
// call may point into this buffer.
char gExceptionLogBuffer[1024];
KLLogHookProc gLogHook = nullptr;
KLCrashBoxScript gCrashBoxScript = nullptr;

constexpr int kEndExitCode = 101;
constexpr int kKillExitCode = 102;
constexpr uint32_t kMaxFailedReports = 3;

struct ExceptionName {
  DWORD code;
  const char* text;
};

constexpr ExceptionName kExceptionNames[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "data misalignment"},
    {EXCEPTION_SINGLE_STEP, "single step breakpoint"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array subscript out of range"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "floating point denormal operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating point divide by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "floating point inexact result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "floating point invalid operation"},
    {EXCEPTION_FLT_OVERFLOW, "floating point overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "floating point stack"},
    {EXCEPTION_FLT_UNDERFLOW, "floating point underflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "divide by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
    {DBG_CONTROL_C, "ctrl-c break"},
};

// The Read / Write word of an access violation: 1 is a write; 0 (and 8, an instruction
// fetch) a read.
const char* AccessWord(const EXCEPTION_RECORD* record) {
  return record->NumberParameters > 0 && record->ExceptionInformation[0] == 1 ? "Write" : "Read";
}

bool IsAccessViolation(const EXCEPTION_RECORD* record) {
  // The second information word holds the address that was touched; callers read it only after
  // this check has shown that it is there.
  return record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2;
}

// A message box owned by the program's main window asks the user; a test's script, when
// one is set, answers in its place.
int AskUser(const char* caption, const char* text, UINT style) {
  if (gCrashBoxScript) return gCrashBoxScript(caption, text, style);
  // MessageBoxA takes the text before the caption, the reverse of this function's own order.
  return MessageBoxA(KLGetMainWindow(), text, caption, style);
}

LONG Decide(EXCEPTION_POINTERS* pointers, const char* description) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const CONTEXT* context = pointers->ContextRecord;
  const DWORD code = record->ExceptionCode;
  // Debugging events go on to the next handler whatever the policy says, so this test stands
  // before the policy is looked at.
  if (code == EXCEPTION_SINGLE_STEP || code == EXCEPTION_BREAKPOINT) {
    KLExceptionLog(FALSE, "%s exception - continuing search.\n", code == EXCEPTION_SINGLE_STEP ? "Single-step" : "Breakpoint");
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // Policy 0 lets the guarding handler take over and 2 asks the user; every other value, the
  // initial 1 included, passes the exception on without a box.
  if (gPolicy == 0) return EXCEPTION_EXECUTE_HANDLER;
  if (gPolicy != 2) return EXCEPTION_CONTINUE_SEARCH;

  ++gCrashBoxes;
  const bool fatal = record->ExceptionFlags & EXCEPTION_NONCONTINUABLE;
  const char* title = fatal ? "Fatal exception" : "Exception detected";
  const unsigned selector = context->SegCs;
  const unsigned long ip = context->Rip;
  char text[512];
  if (IsAccessViolation(record))
    std::snprintf(text, sizeof text, "%s: %s\n%s attempted at address %08lX\nfrom code at %04X:%08lX", title,
                  description, AccessWord(record), static_cast<unsigned long>(record->ExceptionInformation[1]),
                  selector, ip);
  else
    std::snprintf(text, sizeof text, "%s: %s\nfrom code at %04X:%08lX", title, description, selector, ip);
  LONG result;
  // Execution cannot resume after a noncontinuable exception, so that case only informs the user
  // and its answer is dropped. The other case maps Abort to the handler, Retry to running the
  // faulting instruction again and Ignore to the next handler.
  if (!fatal) {
    switch (AskUser("Exception Detected -- Ignore to Debug", text, kKLMbAbortRetryIgnore | kKLMbIconStop)) {
      case kKLIdAbort: result = EXCEPTION_EXECUTE_HANDLER; break;
      case kKLIdRetry:
        // A retry that faults again comes back to _ExceptionFilter as a new exception with a
        // higher count. After a first exception it is number 2, which is logged and passed on
        // without a second box.
        KLExceptionLog(TRUE, "    Attempting retry...\n");
        result = EXCEPTION_CONTINUE_EXECUTION;
        break;
      case kKLIdIgnore: result = EXCEPTION_CONTINUE_SEARCH; break;
      default: result = EXCEPTION_EXECUTE_HANDLER; break;
    }
  } else {
    (void)AskUser("Fatal Exception", text, kKLMbIconStop | kKLMbSetForeground);
    result = EXCEPTION_CONTINUE_SEARCH;
  }
  --gCrashBoxes;
  return result;
}

// A heuristic that only adds lines to the report and never changes the filter's result. The stack
// grows downwards, so a frame pointer below the stack pointer counts as damage: Rbp 0x1000 with
// Rsp 0x2000 does.
bool LooksDamaged(const CONTEXT* c) {
  return c->Rip < 0x400000 || c->SegCs == 0 || c->SegDs == 0 || c->SegSs == 0 || c->SegSs != c->SegDs ||
         c->Rbp < c->Rsp;
}

// Carries the arguments and the result of KLCrashReport through the single void pointer that
// GuardedCall hands to its function.
struct ReportCall {
  EXCEPTION_POINTERS* pointers;
  BOOL report_only;
  LONG result;
};

}  // namespace

// Falls back to a fixed text for codes outside the table, so callers get neither null nor an empty
// string.
const char* KLExceptionText(DWORD code) {
  for (const ExceptionName& e : kExceptionNames)
    if (e.code == code) return e.text;
  return "Unknown exception type";
}

void KLExceptionLog(BOOL to_console, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gExceptionLogBuffer, sizeof gExceptionLogBuffer, format, args);
  va_end(args);
  OutputDebugStringA(gExceptionLogBuffer);
  // The text is already formatted and may contain percent signs from symbol or module names, so it
  // goes through "%s" instead of serving as a format again.
  if (to_console) KLConsolePrintf("%s", gExceptionLogBuffer);
}

// Prints the 64-bit registers under their 32-bit names, so EAX shows Rax. The 08 in the formats is
// a minimum width and cuts nothing.
void KLRegisterDump(const CONTEXT* c) {
  auto r = [](uint64_t v) { return static_cast<unsigned long>(v); };
  KLExceptionLog(TRUE, "    Registers:\n");
  KLExceptionLog(TRUE, "        EAX=%08lX EBX=%08lX ECX=%08lX\n", r(c->Rax), r(c->Rbx), r(c->Rcx));
  KLExceptionLog(TRUE, "        EDX=%08lX ESI=%08lX EDI=%08lX\n", r(c->Rdx), r(c->Rsi), r(c->Rdi));
  KLExceptionLog(TRUE, "        EIP=%08lX ESP=%08lX EBP=%08lX Flags=%08lX\n", r(c->Rip), r(c->Rsp), r(c->Rbp),
                 r(c->EFlags));
  KLExceptionLog(TRUE, "         CS=%08lX  DS=%08lX  SS=%08lX\n", r(c->SegCs), r(c->SegDs), r(c->SegSs));
  KLExceptionLog(TRUE, "         ES=%08lX  FS=%08lX  GS=%08lX\n", r(c->SegEs), r(c->SegFs), r(c->SegGs));
}

// Writes the whole report in a fixed order: location, error, cause, registers, stack, task. Then
// it calls the hook and, unless report_only is set, lets Decide choose the filter result. It reads
// possibly damaged memory and may fault itself, which is why HandleException runs it under a
// guard.
LONG KLCrashReport(EXCEPTION_POINTERS* pointers, BOOL report_only) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const CONTEXT* context = pointers->ContextRecord;
  KLSym* loader = KLSymUsableLoader();
  const char* description = KLExceptionText(record->ExceptionCode);
  // Read again for each report, before Decide needs it, so a changed setting counts from the next
  // report on. The current policy is handed over as the last argument.
  gPolicy = KLGetProfileInt("ZUDarid", "Exceptions", gPolicy);

  // Completed by "xception" in the formats below, giving "Fatal exception" or "Exception".
  const char* e = (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) ? "Fatal e" : "E";
  const uintptr_t ip = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
  KLModuleRec module;
  // Symbols have to be loaded for the address before the module can be asked for. If there is no
  // loader or either step fails, the plain description is used and `module` is not read.
  if (loader && loader->LoadSymbolsForAddress(ip) && loader->GetModuleInfo(ip, &module)) {
    KLExceptionLog(TRUE, "___\n*** %sxception in program %s (%s)\n", e, module.module_name, module.image_name);
    KLExceptionLog(TRUE, "    Location: %s\n", loader->DescribeAddress(ip, TRUE));
  } else {
    KLExceptionLog(TRUE, "___\n*** %sxception in %s code.\n", e,
                   KLIsProgramAddress(ip) ? "program" : "operating system");
    KLExceptionLog(TRUE, "    Location: %s\n", KLDescribeAddressPlain(ip, TRUE));
  }
  if (description[0]) KLExceptionLog(TRUE, "    Error: %s\n", description);
  if (IsAccessViolation(record)) {
    const uintptr_t target = record->ExceptionInformation[1];
    const char* where = loader ? loader->DescribeAddress(target, FALSE) : KLDescribeAddressPlain(target, FALSE);
    char cause[1200];
    std::snprintf(cause, sizeof cause, "%s attempted at %s", AccessWord(record), where);
    KLExceptionLog(TRUE, "    Cause: %s\n", cause);
  }
  KLRegisterDump(context);
  KLTraceStack(context->Rip, context->Rbp, context->Rsp, 0, loader, true);

  KLExceptionLog(TRUE, "  Current task context:\n");
  const uint32_t task = KLTaskCurrent();
  if (task == 0)
    KLExceptionLog(TRUE, "    Task 0 (mainline)\n");
  else
    KLTaskDump(task, 0);
  // A damaged context makes the trace above doubtful, so the task that ran before is dumped too.
  // This is skipped on the mainline (task 0) and when the previous task is the current one.
  if (!report_only && LooksDamaged(context)) {
    KLExceptionLog(TRUE, " * Current task context looks damaged.  Stack overflow?\n");
    const uint32_t previous = KLTaskPrevious();
    if (task != 0 && previous != task) {
      KLExceptionLog(TRUE, "Dumping PREVIOUS TASK context...\n");
      uintptr_t frame = 0, stack = 0;
      // The saved context supplies a frame and a stack pointer but no instruction address, hence
      // the 0.
      if (KLTaskSavedContext(previous, &frame, &stack)) KLTraceStack(0, frame, stack, 1, loader, true);
      KLExceptionLog(TRUE, "  Previous task context:\n");
      KLTaskDump(previous, 0);
    }
  }

  std::fflush(stderr);
  // The hook gets 1 for a full report and 0 for a report-only one. It still runs under
  // HandleException's guard, so a fault in it counts as a failed report.
  if (KLExceptionHook) KLExceptionHook(report_only ? 0 : 1);
  std::fflush(stderr);

  // Report-only callers never reach Decide, so neither the policy nor a message box applies to
  // them.
  if (report_only) return EXCEPTION_CONTINUE_SEARCH;
  return Decide(pointers, description);
}

// Runs the report so that a fault inside it unwinds to here and not out of the filter. The
// function therefore returns normally in that case too, which lets its callers lower gReportBusy
// again.
LONG HandleException(EXCEPTION_POINTERS* pointers, BOOL report_only) {
  OutputDebugStringA("___\n");
  OutputDebugStringA("HandleException: Exception detected.\n");
  if (gFailedReports >= kMaxFailedReports) {
    OutputDebugStringA("HandleException: Ignoring -- passing to system handler.\n");
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The result starts as "continue search" and is replaced only once KLCrashReport has returned.
  ReportCall call{pointers, report_only, EXCEPTION_CONTINUE_SEARCH};
  const bool finished = vell::platform::GuardedCall(
      [](void* a) {
        ReportCall* c = static_cast<ReportCall*>(a);
        c->result = KLCrashReport(c->pointers, c->report_only);
      },
      &call, [](EXCEPTION_POINTERS*, void*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; }, nullptr);
  OutputDebugStringA("HandleException: Cleaning up...\n");
  if (!finished) {
    KLExceptionLog(TRUE, "Exception in exception handler! Recovered.\n");
    ++gFailedReports;
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return call.result;
}

// Common core of the filters, escalating with the number of exceptions seen by the process. Counts
// 1 and 2 return a filter result; from 3 on the function does not return.
LONG _ExceptionFilter(EXCEPTION_POINTERS* pointers) {
  // Handled ahead of the counter, so breakpoints never bring the process closer to being ended.
  // Execution resumes at the Rip changed here.
  if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
    pointers->ContextRecord->Rip += 1;  // past the one-byte int3
    OutputDebugStringA("Breakpoint exception - ignoring.\n");
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  const unsigned long count = ++gExceptionCount;
  if (count == 1) {
    // Reached when KLReportOnlyFilter is in the middle of a report, for example on another thread.
    if (gReportBusy != 0) return EXCEPTION_CONTINUE_SEARCH;
    ++gReportBusy;
    const LONG result = HandleException(pointers, FALSE);
    --gReportBusy;
    return result;
  }
  if (count == 2) {
    KLExceptionLog(TRUE, "Exception #%lu detected - ignoring...\n", count);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (count == 3) {
    KLExceptionLog(TRUE, "Exception #%lu detected - ending process...\n", count);
    // _exit skips the usual flushing of stdio streams, so pending output has to be written first.
    // Should this flush fault and return to the filter, the count is 4 and the process ends below
    // without another flush.
    std::fflush(nullptr);
    _exit(kEndExitCode);
  }
  KLExceptionLog(TRUE, "Exception #%lu detected - killing process...\n", count);
  _exit(kKillExitCode);
}

LONG KLUnhandledExceptionFilter(EXCEPTION_POINTERS* pointers) {
  OutputDebugStringA("KLUnhandledExceptionFilter: Top-level exception detected.\n");
  const LONG result = _ExceptionFilter(pointers);
  OutputDebugStringA("KLUnhandledExceptionFilter: continuing search...\n");
  return result;
}

LONG KLTaskExceptionFilter(EXCEPTION_POINTERS* pointers) {
  OutputDebugStringA("KLTaskExceptionFilter: exception detected.\n");
  const LONG result = _ExceptionFilter(pointers);
  KLSymDebugLog("KLTaskExceptionFilter: returning %ld...\n", static_cast<long>(result));
  return result;
}

// Leaves gExceptionCount alone, so reported exceptions do not escalate. After its report it always
// chooses the handler, whatever HandleException returned, and so KLTryCall gets control back.
LONG KLReportOnlyFilter(EXCEPTION_POINTERS* pointers) {
  if (gReportBusy != 0) return EXCEPTION_CONTINUE_SEARCH;
  ++gReportBusy;
  (void)HandleException(pointers, TRUE);
  --gReportBusy;
  return EXCEPTION_EXECUTE_HANDLER;
}

// Runs `function` under a filter and returns its result. If the filter chooses the handler,
// `handler` runs after the unwinding and the result is -1, which `function` may also return by
// itself. Without report_only the exception may be passed on instead: under policy 1 the first one
// goes to the next handler and this call does not return through its -1 path.
LONG KLTryCall(KLTryProc function, void* argument, KLTryHandlerProc handler, void* handler_argument,
               BOOL report_only) {
  struct Call {
    KLTryProc function;
    void* argument;
    BOOL report_only;
    LONG result;
  } call{function, argument, report_only, 0};
  const bool returned = vell::platform::GuardedCall(
      [](void* a) {
        Call* c = static_cast<Call*>(a);
        c->result = c->function(c->argument);
      },
      &call,
      [](EXCEPTION_POINTERS* pointers, void* a) -> LONG {
        // The filter runs before the stack is unwound, so `call` is still alive and tells which
        // filter to use.
        return static_cast<Call*>(a)->report_only ? KLReportOnlyFilter(pointers) : _ExceptionFilter(pointers);
      },
      &call);
  if (returned) return call.result;
  if (handler) handler(handler_argument);
  return -1;
}

void KLLogv(int32_t category, int32_t severity, const char* format, va_list arguments) {
  // The hook replaces the console and receives the unformatted arguments. Category and severity
  // reach only the hook; the console line does not show them.
  if (gLogHook) {
    gLogHook(category, severity, format, arguments);
    return;
  }
  // One line on the console: the text formatted by the system's rules, with its line end.
  char line[kKLLogLineMax];
  KLvsnprintf(line, sizeof line, format, arguments);
  const size_t n = std::strlen(line);
  // Removes one line end because the print below adds its own: "abc" and "abc\n" both come out as
  // a single line.
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
  KLConsolePrintf("%s\n", line);
}

void KLLogf(int32_t category, int32_t severity, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  KLLogv(category, severity, format, args);
  va_end(args);
}

void KLSetLogHook(KLLogHookProc hook) { gLogHook = hook; }
KLLogHookProc KLGetLogHook() { return gLogHook; }

int32_t KLCrashBoxCount() { return gCrashBoxes; }
uint32_t KLExceptionCount() { return gExceptionCount; }
// Stays at the initial 1 until the first crash report reads the setting.
int32_t KLExceptionPolicy() { return gPolicy; }

// Returns the counters, the policy and all hooks to their starting values, so that one test's
// exceptions do not push the next one towards the process-ending counts.
void KLResetExceptionsForTest() {
  gPolicy = 1;
  gExceptionCount = 0;
  gReportBusy = 0;
  gFailedReports = 0;
  gCrashBoxes = 0;
  gLogHook = nullptr;
  gCrashBoxScript = nullptr;
  KLExceptionHook = nullptr;
}
// A null script brings the real message box back.
void KLSetCrashBoxScript(KLCrashBoxScript script) { gCrashBoxScript = script; }
