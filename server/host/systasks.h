// deskserver's system tasks beside the listener's SysMon and SysUI: SysWork runs the daily
// maintenance (the trash collection, then the server tables written) when its hour has come
// or the operator asks for it; SysJobs does the periodic duties and keeps the console's title
// showing the server's state. Both end when the server stops.
//
// The serving loop calls ServerControlPass from SysUI on every pass; its first call starts
// the two tasks, and every call takes the service manager's request and runs the console's
// step. It answers true once the server is to stop.
#pragma once

#include <cstdint>

#include "runtime/kldate.h"

// The pass the serving loop's SysUI runs (ServeUntil's controlPass). True: stop the server.
bool ServerControlPass();

// Creates SysWork and SysJobs (from inside a task of a running kernel). 0; 1002 when a task
// cannot be made.
int32_t StartServerTasks();
// How many of SysWork and SysJobs are running (tests).
uint32_t ServerTasksRunning();
// Whether the start-up is complete (the system tasks started); whether the server stops.
// Both may be asked from any thread.
bool ServerStartupComplete();
bool ServerStopping();
// The serving loop has ended, however it ended (the watchdog stops looking).
void MarkServerStopped();

// Whether the daily maintenance is due at `now`: its hour (system profile word 334, local
// time) has come on a day after the one of the last run (`last`, field 342).
bool MaintenanceDue(KLSeconds now, uint16_t hour, KLSeconds last);

// The daily maintenance: the time into the profile (field 342), the trash collection with the
// disk-use report "DiskUse.txt" in the post office's folder "Stats.Dir", flag 0x0400 set in
// the profile, then the profile ("Writing system profile") and the statistics ("Writing
// statistics file") written. Failures are logged with their code; the first is answered.
int32_t RunMaintenance();

// The place the schedule starts the trash collection from; answers its code.
int32_t CollectTrash(int16_t volume, int32_t reportDirId);

// Clears the server's run counters (the kernel's worker waits, deliveries).
void ResetServerStats();
// Writes the worker and delivery statistics to the console.
void PrintServerStats();

// Back to the start (tests, end of the server).
void ResetServerTasks();
