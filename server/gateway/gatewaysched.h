// When each gateway runs: its two schedule windows and periodic interval give the next run;
// demand starts follow the mail that queues for it, forced starts follow the administrator.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kldate.h"
#include "runtime/klerr.h"

struct GatewayRec;
struct GatewaySchedule;

// Seconds from `date` to the window's next run: -1 when the window plans none (count 0).
int64_t ScheduleWindowDelay(const KLDateTimeRec& date, const GatewaySchedule& schedule);
// The next run after `t` from both windows and the periodic interval: t + the smallest
// delay, or 0 when nothing plans a run.
KLSeconds NextGatewayRun(const GatewayRec& entry, KLSeconds t);
// Next run from the schedules, start mode Scheduled, retry count 0.
void ResetGatewaySchedule(GatewayRec* entry);
// Due a second ago, start mode Forced, and a scheduler pass.
void ForceGatewayStart(GatewayRec* entry);
// The named active gateway (every active one for an empty name): later = false forces a
// start now, true asks for one when its document is next processed. 0 (an unknown name is
// logged with 1003).
KLErr ForceGateways(const std::string& name, bool later);
// Asks for a manual synchronisation when the document is next processed: 0, or 1082 when no
// active gateway has the name.
KLErr RequestGatewayManualSync(const std::string& name);
// A message arrived for the gateway: the counters go up, and a threshold reached makes it
// due (start mode Demand) with a scheduler pass.
void CountGatewayMessage(GatewayRec* entry, bool urgent);
// The gateway whose mailbox is (volume, folder) counts a message (delivery's hook).
void CountMailboxMessage(int16_t volume, uint32_t dirId, bool urgent);
// One message for every gateway with site or directory synchronisation on.
void CountSyncGateways();

// One pass of the scheduler over the table (the once-a-minute housekeeping, and every change
// that makes a gateway due): how a due gateway is started is the run code's, installed with
// SetGatewayStarter; without it a due gateway logs "No available sessions for gateway %#s to
// run" and stays due.
void RunGatewayScheduler();
// Between the minute's passes: a pass as soon as a gateway's next run has come since the
// last look (a schedule's due second, a retry after its interval), or as soon as a run that
// outlasted its gateway's next run has ended. A run that found no session waits for the
// minute's pass. True when a pass ran.
bool RunDueGateways(KLSeconds now);
// The run code's part of a pass: the entry at `index` whose run ended is put back (returns
// whether a session still runs it), and a due one started (false when no session took it).
struct GatewayStarter {
  bool (*stillRunning)(int32_t index) = nullptr;
  bool (*start)(int32_t index) = nullptr;
};
void SetGatewayStarter(const GatewayStarter& starter);

void ResetGatewayScheduler();

// The gateway trace level (0-4) of the console's debug settings.
extern int32_t gGatewayTrace;
