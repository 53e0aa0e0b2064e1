/*
 * Reports which session the server was working for when a task hangs or an exception strikes, and
 * ends the server after a fatal one. The exception hook writes the report and then runs the
 * cleanup registered beforehand, each under a guard, so a fault in one does not keep the next step
 * from running. The dropout watchdog writes the same context from its own thread. The two share
 * gReporting, which also tells the watchdog to end, and the watchdog's thread id, which keeps that
 * thread off the console.
 */
#include "server/host/watchdog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/host/control.h"
#include "server/host/systasks.h"
#include "server/kernel/kldropout.h"
#include "server/kernel/klsem.h"
#include "server/store/sessions/sessionrec.h"

namespace {

constexpr long kNoLimitSeconds = 31536000;

// Set by the first fatal exception and cleared only by ResetServerWatchdog; while it is set,
// further exceptions are not reported.
std::atomic<bool> gReporting{false};
std::atomic<DWORD> gWatchdogThread{0};
HANDLE gWatchdog = nullptr;  // the watchdog thread, main thread's to wait for
ServerCleanupProc gCleanup = nullptr;

void SessionLine(int output, const SessionRec* s) {
  if (s == nullptr) {
    ServerDebugPrintf(output, "    Session: none\n");
    return;
  }
  // Every session of this server comes over the network (connection kind 2, LAN).
  char text[300];
  int n = std::snprintf(text, sizeof text, "    Session %u: %s %s %s", static_cast<unsigned>(s->number), "LAN",
                        s->clui ? "CLUI" : "    ", SessionStateName(s->state));
  if (n < 0) return;
  if (s->state == kSessLoggedIn || s->state == kSessLogoutWarn) {
    // The name has a length byte and no terminator, so the precision bounds the read: a length of
    // 3 prints "Ann", a damaged 200 prints at most 31 characters.
    const unsigned length = s->userName[0] < 31 ? s->userName[0] : 31;
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " '%.*s' [%lds]\n", static_cast<int>(length),
                  reinterpret_cast<const char*>(s->userName + 1), kNoLimitSeconds);
  } else {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n");
  }
  // The line is passed as an argument, not as the format, because a user name may contain a
  // percent sign.
  ServerDebugPrintf(output, "%s", text);
}

// GuardedCall takes a plain function and one pointer, so both arguments travel in a struct. A
// fault while reading the session ends the report, but the hook still goes on to the shutdown.
void Report(int output, bool exception) {
  struct Call {
    int output;
    bool exception;
  } call{output, exception};
  const bool finished = vell::platform::GuardedCall(
      [](void* a) {
        const Call* c = static_cast<const Call*>(a);
        ServerContextReport(c->output, c->exception);
      },
      &call, [](EXCEPTION_POINTERS*, void*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; }, nullptr);
  if (!finished) OutputDebugStringA("Exception dumping server context.\n(Console log file may be incomplete.)\n");
}

void CleanShutdown() {
  const bool finished = vell::platform::GuardedCall(
      [](void*) {
        // The cleanup runs with no current session, whichever one was active at the crash.
        CurrentSession = nullptr;
        if (gCleanup != nullptr) gCleanup(1);
      },
      nullptr, [](EXCEPTION_POINTERS*, void*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; }, nullptr);
  if (!finished) OutputDebugStringA("Exception performing clean server shutdown.\n");
  OutputDebugStringA("Clean server shutdown complete.\n");
}

}  // namespace

void ServerDebugPrintf(int output, const char* format, ...) {
  char text[300];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (output == kReportDebugger || output == kReportBoth) OutputDebugStringA(text);
  if (output == kReportConsole || output == kReportBoth) KLConsolePrintf("%s", text);
}

void ServerContextReport(int output, bool exception) {
  ServerDebugPrintf(output, "  Server %scontext:\n", exception ? "exception " : "");
  ServerDebugPrintf(output, "    Version: %s\n", ServerVersionText());
  SessionLine(output, CurrentSession);
}

void ServerExceptionHook(int32_t fatal) {
  if (gReporting.load()) return;
  // Set before the report, so that a fault inside the report or the cleanup finds the flag and
  // returns. A non-fatal exception leaves it clear, and later ones are still reported.
  if (fatal) gReporting.store(true);
  if (GetCurrentThreadId() == gWatchdogThread.load()) {
    Report(kReportDebugger, fatal != 0);
  } else {
    Report(kReportBoth, fatal != 0);
    std::fflush(stdout);
    KLFlushConsoleLog();
  }
  if (!fatal) return;
  KLTaskBeginCritical(0);
  CleanShutdown();
}

void SetServerCleanup(ServerCleanupProc cleanup) { gCleanup = cleanup; }

bool InExceptionReport() { return gReporting.load(); }

bool StartDropoutWatchdog() {
  KLDropoutHost host;
  // Runs on the watchdog's thread, which is how that thread's id gets recorded. Stopping counts as
  // started too; otherwise a start-up that is given up would leave the thread polling and
  // EndDropoutWatchdog waiting.
  host.started = [] {
    gWatchdogThread.store(GetCurrentThreadId());
    return ServerStartupComplete() || ServerStopping();
  };
  host.goOn = [] { return !gReporting.load() && !ServerStopping(); };
  // The main thread runs on while the report is written, so the context goes to the debugger
  // output only: the console is the main thread's.
  host.context = [] { ServerContextReport(kReportDebugger, false); };
  if (gWatchdog != nullptr) return true;
  gWatchdog = KLStartDropoutWatchdog(host);
  return gWatchdog != nullptr;
}

void EndDropoutWatchdog() {
  if (gWatchdog == nullptr) return;
  (void)WaitForSingleObject(gWatchdog, INFINITE);
  CloseHandle(gWatchdog);
  gWatchdog = nullptr;
}

void ResetServerWatchdog() {
  // The thread must end before the flag is cleared, since a set flag may be its only reason to
  // stop. If neither that flag nor a server stop is in place, this wait does not return.
  EndDropoutWatchdog();
  gReporting.store(false);
  gWatchdogThread.store(0);
  gCleanup = nullptr;
}
