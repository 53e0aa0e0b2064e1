// deskserver's system tasks beside the listener's SysMon and SysUI: SysWork runs the daily
// maintenance (the trash collection, then the server tables written) when its hour has come
// or the operator asks for it; SysJobs does the periodic duties and keeps the console's title
// showing the server's state. Both end when the server stops.
//
// The serving loop calls ServerControlPass from SysUI on every pass; its first call starts
// the two tasks, and every call takes the service manager's request and runs the console's
// step. It answers true once the server is to stop.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "runtime/kldate.h"

// The pass the serving loop's SysUI runs (ServeUntil's controlPass). True: stop the server.
bool ServerControlPass();

// Creates SysWork and SysJobs (from inside a task of a running kernel). 0; 1002 when a task
// cannot be made.
KLErr StartServerTasks();
// How many of SysWork and SysJobs are running (tests).
uint32_t ServerTasksRunning();
// Whether the start-up is complete (the system tasks started); whether the server stops.
// Both may be asked from any thread.
bool ServerStartupComplete();
bool ServerStopping();
// The serving loop has ended, however it ended (the watchdog stops looking).
void MarkServerStopped();

// The minute's duties of SysJobs (on its first pass, and at once when
// ServerState().minuteTasksNow is set): the volume table matched with the volumes, dirty
// volumes flushed, the delayed mail that is due released to its priority queues, "Server is
// low on memory" below 50,000 KB to be had, the notification registrations whose time is up
// expired, and a console log that a failed write stopped opened again ("The console log runs
// again").
void RunMinuteTasks();

// The daily maintenance: the trash collection's daily run (RunScheduledTrash: the time into
// the profile, the disk-use report "DiskUse.txt" in "Stats.Dir", flag 0x0400), then the
// profile ("Writing system profile") and the statistics ("Writing statistics file") written.
// It runs when the operator asks for it, or when TrashCollectionDue says its daily hour
// passed less than an hour ago (asked at most once a minute). Failures are logged with their
// code; the first is answered.
KLErr RunMaintenance();
// The mail task's last step before the queues are drained: when the shut-down went out through
// DSVShutdown (the administrator's or the console's, at once or after the home gateway's
// run), the maintenance runs once more, so the tables and the day's reports are saved.
void RequestShutdownDrain();

// Clears the server's run counters (the kernel's worker waits and loop passes, deliveries).
void ResetServerStats();
// Writes the worker, task-loop and delivery statistics to the console.
void PrintServerStats();

// Back to the start (tests, end of the server).
void ResetServerTasks();
