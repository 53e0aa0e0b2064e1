// The server's run state that sessions, control requests and the server tasks share: the
// running flag, the shutdowns, the restart wish and the audit request.
#pragma once

#include <cstdint>

struct ServerRunState {
  bool running = true;           // cleared by a fast shutdown: every task leaves its loop
  bool politeShutdown = false;   // sessions end as their users log out, then the server stops
  bool restartRequested = false;  // the host starts the server again after the stop
  bool auditRequested = false;   // the next daily audit check runs the audit at once
  bool minuteTasksNow = false;   // the next minute-task check runs them at once
};
ServerRunState& ServerState();
// Back to a running server (tests, and a server started again in one process).
void ResetServerRunState();

// Logs "Fast Shutdown Requested", clears the running flag and wakes every session task so
// that each sees it at once.
void RequestFastShutdown();
// Logs "Polite Shutdown Requested", marks the polite shutdown while the server runs and posts
// event 5 (end of task) to every session.
void RequestPoliteShutdown();
// Wakes every session's task (wake-up event bit).
void WakeAllSessions();
// Counts the sessions in use: port sessions in any state but Idle, pooled ones in a state
// other than Idle and Connected (a pooled session waits there). The total; the two counts
// through the pointers when given.
uint32_t CountSessions(uint32_t* portCount, uint32_t* pooledCount);

// The post office brought up to date once at the start, before the batch folder runs: every
// volume written to is flushed. (The start refuses any post office below format 4, so the
// conversions of the earliest formats never have anything to do here.)
void UpgradePostOffice();
