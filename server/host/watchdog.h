// The server's side of the dropout watchdog (server/kernel/kldropout.h) and of a crash: the
// server context report, written after a dropout and when the program hits an exception;
// a fatal exception then ends the server cleanly, with the crash flag stored so that the next
// start logs "Server Recovered".
#pragma once

#include <cstdint>

// Outputs of the reports.
inline constexpr int kReportConsole = 0;
inline constexpr int kReportDebugger = 1;
inline constexpr int kReportBoth = 2;

// Starts the dropout watchdog unless [Debug] "DropOut" is -1 (the default). It waits for the
// start-up to complete and ends when the server stops or an exception report starts. True
// when a watchdog thread runs.
bool StartDropoutWatchdog();
// Waits for the watchdog thread to end (it does once the server stops) and lets it go.
// Nothing when none runs.
void EndDropoutWatchdog();

// Writes the server context: "  Server %scontext:" ("exception " for a fatal exception),
// "    Version: %s", then the current session: "    Session: none", or "    Session %u: "
// with its connection ("LAN" for the network sessions), "CLUI" or four blanks, the state's
// name, and for a logged-in session " '%#s' [%lds]" with the user and the seconds left of its
// time (at most 31536000).
void ServerContextReport(int output, bool exception);

// Formats into 300 bytes and writes the text to the debugger output (outputs 1 and 2) and the
// console (0 and 2).
void ServerDebugPrintf(int output, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The runtime's exception hook: the context report (debugger output only when it runs on the
// watchdog's thread, else both, then standard output and the console log flushed); when the
// exception is fatal, the clean shutdown given to SetServerCleanup runs with the crash flag
// 1 and "Clean server shutdown complete." follows. A report already under way makes a second
// call return at once.
void ServerExceptionHook(int32_t fatal);

// The server's clean shutdown after a crash (it saves the server's state with `crash` as the
// profile's running mark and releases the post office).
typedef void (*ServerCleanupProc)(uint16_t crash);
void SetServerCleanup(ServerCleanupProc cleanup);

// Whether a fatal exception's report and shutdown are under way.
bool InExceptionReport();

// Back to the start (tests).
void ResetServerWatchdog();
