// Exception filters, the crash report and the runtime's log line.
//
// Start-up installs KLUnhandledExceptionFilter as the process's top-level filter. When a
// processor exception reaches it, a crash report goes to the debugger output and the
// console (and so the console log): what happened and where, the registers, a traceback
// and the task context. Then the policy [ZUDarid] Exceptions of the program's INI file
// (re-read at every report) decides:
//   0 run the handler (the program ends), 1 pass it on to the system, 2 ask the user,
//   any other value: pass it on.
// Repeated exceptions are counted: the second is ignored, the third ends the process
// with exit code 101, any later one kills it with 102.
//
// KLTryCall runs a function under a filter of its own: a fault inside it is reported and
// the caller's handler runs in place of the rest of the function.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/win32/exception.h"
#include "runtime/klformatcheck.h"

// ---- Filters (results: 1 run the handler, 0 continue the search, -1 continue) ----

// The top-level filter: "KLUnhandledExceptionFilter: Top-level exception detected.\n",
// _ExceptionFilter, "KLUnhandledExceptionFilter: continuing search...\n" (debugger
// output); returns what _ExceptionFilter returned.
LONG KLUnhandledExceptionFilter(EXCEPTION_POINTERS* pointers);
// The same for a task of deskserver.
LONG KLTaskExceptionFilter(EXCEPTION_POINTERS* pointers);
// The policy core: breakpoints are stepped over (-1); the first exception is reported,
// the second ignored, the third ends the process (101), later ones kill it (102).
LONG _ExceptionFilter(EXCEPTION_POINTERS* pointers);
// Makes the report, protected against exceptions of its own (0 after such a failure;
// from the third failed report on no report is tried and the result is 0).
LONG HandleException(EXCEPTION_POINTERS* pointers, BOOL report_only);
// Writes the report and makes the policy's decision; always 0 when report_only.
LONG KLCrashReport(EXCEPTION_POINTERS* pointers, BOOL report_only);
// Reports (report-only) when no report is running and returns 1; 0 while one is running.
LONG KLReportOnlyFilter(EXCEPTION_POINTERS* pointers);

// Calls function(argument) and returns its result. When an exception escapes from it,
// the filter is KLReportOnlyFilter (report_only set) or _ExceptionFilter; when that filter
// decides to run the handler, handler(handler_argument) is called (when given) and
// KLTryCall returns -1.
typedef LONG (*KLTryProc)(void* argument);
typedef void (*KLTryHandlerProc)(void* argument);
LONG KLTryCall(KLTryProc function, void* argument, KLTryHandlerProc handler, void* handler_argument,
               BOOL report_only);

// The description of an exception code; "Unknown exception type" for codes not listed.
const char* KLExceptionText(DWORD code);

// The register lines of the report, through KLExceptionLog with the console flag. The
// 32-bit names show the 64-bit registers (EAX is Rax ...), each at least 8 hexadecimal
// digits.
void KLRegisterDump(const CONTEXT* context);

// Formats into the 1024-character exception log buffer (C library printf rules: 'l' is
// 64 bits, so addresses print whole), writes it to the debugger output and, when
// to_console is set, to the console as "%s".
void KLExceptionLog(BOOL to_console, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- The runtime's log line ----

// With a log hook installed, hands category, severity, format and arguments to it;
// otherwise writes the formatted text to the console (KLConsoleVPrintf, so the system's
// printf rules of klprintf.h apply: 'l' is 32 bits).
typedef void (*KLLogHookProc)(int32_t category, int32_t severity, const char* format, va_list arguments);
void KLLogf(int32_t category, int32_t severity, KLRuntimeFormat format, ...);
template <class... Args>
void KLLogf(int32_t category, int32_t severity, KLFormat<Args...> format, Args... args) {
  KLLogf(category, severity, KLRuntimeFormat(format.text), args...);
}
void KLLogv(int32_t category, int32_t severity, const char* format, va_list arguments);
// nullptr removes the hook.
void KLSetLogHook(KLLogHookProc hook);
KLLogHookProc KLGetLogHook();

// ---- Hooks and process-wide state ----

// The crash hook: called after a report with 1 (0 when report-only) and after a plain
// traceback with 0. None at start; deskserver's start-up installs its own.
typedef void (*KLExceptionHookProc)(int32_t flag);
extern KLExceptionHookProc KLExceptionHook;

// Number of crash message boxes open now (the console reads it).
int32_t KLCrashBoxCount();
// Number of exceptions other than breakpoints that reached _ExceptionFilter.
uint32_t KLExceptionCount();
// The exception policy as last read (1 at start).
int32_t KLExceptionPolicy();

// Policy 2 asks the user in a message box owned by the program's main window (klconwin.h),
// which the dialog automation of the window system answers in tests. A script set here
// answers in place of the box (the Windows button ids: IDABORT 3, IDRETRY 4, IDIGNORE 5,
// IDOK 1); `style` holds the message-box style bits.
inline constexpr int kKLIdOk = 1;
inline constexpr int kKLIdAbort = 3;
inline constexpr int kKLIdRetry = 4;
inline constexpr int kKLIdIgnore = 5;
inline constexpr UINT kKLMbAbortRetryIgnore = 0x02;
inline constexpr UINT kKLMbIconStop = 0x10;
inline constexpr UINT kKLMbSetForeground = 0x10000;
typedef int (*KLCrashBoxScript)(const char* caption, const char* text, UINT style);
void KLSetCrashBoxScript(KLCrashBoxScript script);
