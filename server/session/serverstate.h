// The server's run state that sessions, control requests and the server tasks share: the
// running flag, the shutdowns, the restart wish and the audit request.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/kldate.h"

struct ServerRunState {
  bool running = true;           // cleared by a fast shutdown: every task leaves its loop
  bool politeShutdown = false;   // sessions end as their users log out, then the server stops
  bool restartRequested = false;  // the host starts the server again after the stop
  bool auditRequested = false;   // the next daily audit check runs the audit at once
  bool minuteTasksNow = false;   // the next minute-task check runs them at once
  // A shutdown the operator scheduled: at a time (0: none), or after a countdown in seconds
  // (0: none) counted down by the minute tasks and the daily save.
  KLSeconds shutdownAt = 0;
  uint32_t shutdownCountdown = 0;
  uint32_t countdownTicks = 0;  // the kernel's tick count at the countdown's last check
};
ServerRunState& ServerState();

// The server's run-time settings block: two 16-bit and four 32-bit values, read from the INI
// file at start (ReadDebugSettings) and shown and set by the system profile form (fields 1901
// to 1906, in this order). They live in memory only, for the run (all 0 until read). The
// dropout threshold (field 1904) at -1 is switched off for the run: the form leaves it so, and
// a -1 from the form is taken as 0.
struct ServerRunSettings {
  uint16_t shorts[2] = {};  // kRunSummary, kRunMTADebug
  int32_t longs[4] = {};    // kRunTaskReport, kRunDropOut, kRunDropOutCheck, kRunSubmitMTA
};
// [ZUDarid] "Summary": the console's status line shows the server's load (else the version
// text alone); [Debug] "MTADebug".
enum ServerRunShort : int { kRunSummary = 0, kRunMTADebug = 1 };
// [Debug] "TaskReport", "DropOut" (ms; -1 no dropout watchdog), "DropOutCheck" (ms between the
// watchdog's looks), "SubmitMTA".
enum ServerRunLong : int { kRunTaskReport = 0, kRunDropOut = 1, kRunDropOutCheck = 2, kRunSubmitMTA = 3 };
ServerRunSettings& ServerSettingsBlock();
// Back to a running server (tests, and a server started again in one process).
void ResetServerRun();

// Logs "Fast Shutdown Requested", clears the running flag, stops the volume mirrors and wakes
// every session task so that each sees it at once.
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

// Schedules a shutdown at `at` (seconds; 0 none) or after `countdownSeconds` (0 none); both
// 0 cancels it. The countdown starts from `ticks`, the kernel's tick count now.
void ScheduleShutdown(KLSeconds at, uint32_t countdownSeconds, uint32_t ticks);
// The scheduled shutdown's check (the minute tasks and the daily save run it): when the time
// has come, or the countdown, lessened by the seconds since its last check (a tick difference
// of 0 or from 36288000 on counts nothing; never below 1), has reached 1, the sessions are
// told to end and the server stops once they have (a polite shutdown). True when it started.
bool CheckScheduledShutdown(KLSeconds now, uint32_t ticks);

// The post office's format level: 4 is current. A post office the start accepts (format 8,
// older ones brought to it first) is at level 4.
inline constexpr int16_t kCurrentFormatLevel = 4;
// Brings the post office from format level `level` to the current one, once at the start
// before the batch folder runs: below 1 it is converted ("Converting Post Office to %s 2.0",
// the audit and save run through `auditAndSave` when given, "Conversion complete."), below 2
// enabled for multiple disks ("Post Office enabled for multiple disks"), then levels 3 and 4;
// at the end every volume written to is flushed. Answers the new level.
int16_t UpgradePostOffice(int16_t level, KLErr (*auditAndSave)() = nullptr);
