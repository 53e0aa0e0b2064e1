// The server's periodic work: the daily audit and save, the minute tasks and the console's
// status line. The server tasks call these from their loops: DailyAuditCheck from SysWork,
// MinuteTasks and the status line from SysJobs.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kldate.h"

// Whether the daily audit is due at `now`: more than 61 seconds after the last one, the last
// one before today's audit time (`hour`:00:00) and now within the hour after it.
bool DailyAuditDue(KLSeconds now, KLSeconds lastAudit, int32_t hour);

// The daily audit and save: notes the audit time in the system profile, runs the audit and
// trash collection, marks the post office maintained and writes the system profile, the
// statistics and the volume table ("System Profile not saved", "Statistics not saved",
// "Volume table not saved" on failure), then starts the statistics log afresh. Failures are
// logged; the server goes on.
void AuditAndSave();
// The audit an administrator asked for (control request 53, code 0) at once; otherwise the
// daily audit when due (every session is told to reset a waiting line first).
void DailyAuditCheck();

// Once a minute: the volume table matched with the volumes and dirty volumes flushed, and
// "Server is low on memory" when less than 50000 bytes are free. RunMinuteTasksNow makes the
// next call run them.
void MinuteTasks();
void RunMinuteTasksNow();

// What the status line shows.
struct StatusFigures {
  uint32_t queued = 0, held = 0, delayed = 0;  // the mail queue's items
  uint32_t portSessions = 0, pooledSessions = 0;
  int64_t responseMicros = 0;                    // the task loop's pass time
  bool trashCollection = false;
  int32_t priority = 1;
};
// "<version>  Msgs:q+h+d Sess:p+n Load:<load>(<response>) [TC]  Pri: <priority>", at most
// 127 characters.
std::string FormatStatusLine(const StatusFigures& figures);
