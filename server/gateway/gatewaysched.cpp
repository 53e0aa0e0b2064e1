/*
 * Plans each gateway's next run and starts those that are due. The plan is the entry's nextRun,
 * where 0 means never: schedules, forced starts and message thresholds set it, and
 * RunGatewayScheduler compares it with the clock. Starting is left to the installed starter, which
 * must mark the entry running and move nextRun on, or the gateway stays due. RunDueGateways is
 * polled between the regular passes and remembers its last look, so that it makes a pass only for
 * what became due since.
 */
#include "server/gateway/gatewaysched.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/klstring.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/internet.h"
#include "server/gateway/servicenotice.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"
#include "server/store/sessions/sessionrec.h"

// Stays global: a log switch of the process, set from the INI file or the console like the log's own.
int32_t gGatewayTrace = 0;

namespace {

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
GatewayStarter gStarter;

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

void LogNamed(const char* format, const std::string& name) {
  unsigned char p[256] = {};
  KLPStrSet(p, std::string_view(name).substr(0, 255));
  LogErrorPrintf(0, 0, 0, KLRuntimeFormat(format), p);
}

}  // namespace

// Works in whole minutes, so the seconds of `date` carry over into the run: from 09:00:20, a step
// of 120 minutes gives 11:00:20.
int64_t ScheduleWindowDelay(const KLDateTimeRec& date, const GatewaySchedule& s) {
  if (s.count <= 0) return -1;
  const int64_t now = date.hour * 60 + date.minute;
  const int64_t start = s.startHour * 60 + s.startMinute;
  const int64_t end = s.endHour * 60 + s.endMinute;
  int64_t extra = 0, wrap = 0;
  bool outside = false;
  if (s.kind == 2) {
    const int64_t d = date.dayOfWeek, first = s.firstDay, last = s.lastDay;
    // A first day after the last one is a range across the week's end: 7 to 2 covers Saturday to
    // Monday.
    const bool inside = first <= last ? (first <= d && d <= last) : (d >= first || d <= last);
    if (!inside) {
      // Whole days to skip beyond tomorrow. For days 2 to 6 from 08:00, Saturday (7) at 10:00
      // gives 1 day here and 22 hours below, 46 hours in all: Monday 08:00.
      extra = (d <= first ? first - d - 1 : first + 6 - d) * 86400;
      outside = true;
    } else if (d == last) {
      // Used only when today's start has passed. For days 2 to 6 from 08:00, Friday at 18:30 adds
      // 2 days to the 13.5 hours until 08:00, which is Monday.
      wrap = (first > last ? first - last - 1 : 6 - last + first) * 86400;
    }
  }
  if (!outside) {
    const int64_t length = start <= end ? end - start : 1440 - start + end;
    // Without an interval the runs are spread over the window: 08:00 to 18:00 with count 5 gives
    // 600 / 5 = 120 minutes. The count is above 0 here, so the division holds.
    int64_t step = s.interval != 0 ? s.interval / 60 : length / s.count;
    if (step < 1) step = 1;  // never a run every pass
    const int64_t next = now + step;
    // The end is exclusive. Equal start and end leave no room for a step, so such a window runs
    // once a day, at its start.
    if (start <= end ? (start <= next && next < end) : (next >= start || next < end)) return step * 60;
  }
  if (now >= start) return (start - now + 1440) * 60 + extra + wrap;
  return (start - now) * 60 + extra + (outside ? 86400 : 0);
}

KLSeconds NextGatewayRun(const GatewayRec& entry, KLSeconds t) {
  KLDateTimeRec date{};
  KLSecondsToDate(t, &date);
  int64_t best = -1;
  for (const GatewaySchedule& s : entry.schedules) {
    if (s.kind != 1 && s.kind != 2) continue;
    const int64_t d = ScheduleWindowDelay(date, s);
    // -1 stands for no plan, so the first delay found is taken and later ones only when shorter.
    if (d >= 0 && (best < 0 || d < best)) best = d;
  }
  if (entry.config.periodicCount != 0) {
    const int64_t d = static_cast<int64_t>(entry.config.periodicCount) * entry.config.periodicUnit;
    if (d > 0 && (best < 0 || d < best)) best = d;
  }
  if (best < 0) return 0;
  // Added in 64 bits and clamped, so that a long delay cannot wrap round to a time in the past.
  const int64_t at = static_cast<int64_t>(t) + best;
  return at > kKLSecondsMax ? kKLSecondsMax : static_cast<KLSeconds>(at);
}

void ResetGatewaySchedule(GatewayRec* entry) {
  entry->nextRun = NextGatewayRun(*entry, Now());
  entry->startMode = kGWScheduled;
  entry->retryCount = 0;
}

void ForceGatewayStart(GatewayRec* entry) {
  // A gateway that is running, or finds no session, keeps this past time and is started by a later
  // pass.
  entry->nextRun = Now() - 1;
  entry->startMode = kGWForced;
  RunGatewayScheduler();
}

KLErr ForceGateways(const std::string& name, bool later) {
  bool any = false;
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    GatewayRec* g = GatewayAt(i);
    if (g->state == kGWFree || g->temporary != 0) continue;
    // Comparing slots makes a name stand for the one entry the table's lookup returns, even if
    // another bears it too.
    if (!name.empty() && FindGatewayByName(name) != i) continue;
    any = true;
    if (later) g->requestFlags |= kGWRequestStart;
    else ForceGatewayStart(g);
  }
  if (!any && !name.empty()) LogNamed("Gateway not found: %#s", name);
  return 0;
}

KLErr RequestGatewayManualSync(const std::string& name) {
  GatewayRec* g = name.empty() ? nullptr : FindActiveGateway(name);
  if (g == nullptr) return kSrvErrSetupIncomplete;
  g->requestFlags |= kGWRequestManualSync;
  return 0;
}

void CountGatewayMessage(GatewayRec* entry, bool urgent) {
  if (urgent) ++entry->config.urgentCount;
  ++entry->config.queuedCount;
  // A threshold of 0 is off. Urgent messages count in both totals: with thresholds of 2 urgent and
  // 10 queued, the second urgent message is enough. The counters are not cleared here but when a
  // session takes the run.
  const bool due = (entry->config.urgentThreshold != 0 && entry->config.urgentCount >= entry->config.urgentThreshold) ||
                   (entry->config.queuedThreshold != 0 && entry->config.queuedCount >= entry->config.queuedThreshold);
  if (!due) return;
  entry->nextRun = Now() - 1;
  entry->startMode = kGWDemand;
  RunGatewayScheduler();
}

void CountMailboxMessage(int16_t volume, uint32_t dirId, bool urgent) {
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    GatewayRec* g = GatewayAt(i);
    // Folder id 0 is no mailbox and must not match entries without one.
    if (g->state != kGWFree && g->entry.volume() == volume && g->entry.dirId() == dirId && dirId != 0) {
      CountGatewayMessage(g, urgent);
      return;
    }
  }
}

void CountSyncGateways() {
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    GatewayRec* g = GatewayAt(i);
    if (g->state != kGWFree && (g->config.sync & (kGWSyncSite | kGWSyncDir)) != 0) CountGatewayMessage(g, false);
  }
}

// Whether a session still runs the gateway of slot `index`.
static bool SessionRunsGateway(int32_t index) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s->gatewayIndex == index && s->state != kSessIdle) return true;
  }
  return false;
}

void RunGatewayScheduler() {
  const KLSeconds now = Now();
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    GatewayRec* g = GatewayAt(i);
    if (g->state == kGWRunning && !(gStarter.stillRunning != nullptr ? gStarter.stillRunning(i) : SessionRunsGateway(i))) {
      if (gGatewayTrace > 0) LogNamed("Gateway %#s forced idle.", g->name);
      if (g->temporary != 0) *g = GatewayRec{};
      else g->state = kGWIdle;
      // An entry just put back waits for another pass even if it is due.
      continue;
    }
    // The Internet gateway runs in its service program: a due run only tells the service to
    // start, and it takes no session here.
    if (g->state != kGWFree && g->nextRun != 0 && g->nextRun <= now && IsInternetGateway(g->name)) {
      if (gGatewayTrace > 0) LogNamed("GW: Start %#s service", g->name);
      (void)PostGatewayServiceStart();
      // No session start moves the plan for this gateway, so it is moved here; otherwise every
      // pass would post the start again.
      g->nextRun = NextGatewayRun(*g, now);
      continue;
    }
    if (g->state != kGWIdle || g->nextRun == 0 || g->nextRun > now) continue;
    if (gStarter.start == nullptr || !gStarter.start(i)) LogNamed("No available sessions for gateway %#s to run", g->name);
  }
}

namespace {
// When the scheduler last looked for due gateways: one per server, reached through
// ServerGatewayScheduler() as the login throttle is.
struct GatewaySchedulerRun {
  KLSeconds lastDueLook = 0;
  std::vector<bool> runningAtLook;  // by slot: the gateway was running at the last look
};
GatewaySchedulerRun& ServerGatewayScheduler() {
  static GatewaySchedulerRun one;
  return one;
}
}  // namespace

bool RunDueGateways(KLSeconds now) {
  GatewaySchedulerRun& sched = ServerGatewayScheduler();
  const KLSeconds since = sched.lastDueLook;
  sched.lastDueLook = now;
  // A run that lasted past its gateway's next run ends overdue: it starts again at once, not
  // at the minute's pass (mail may be waiting at the peer, as after a "queue low" stop).
  std::vector<bool> wasRunning(static_cast<size_t>(std::max(GatewayCount(), 0)), false);
  // Takes the last look's flags out and leaves a cleared set of the table's present size for this
  // look to fill.
  wasRunning.swap(sched.runningAtLook);
  for (int32_t i = 0; i < GatewayCount(); ++i) sched.runningAtLook[static_cast<size_t>(i)] = GatewayAt(i)->state == kGWRunning;
  // The first look after a reset has nothing to compare with and only records.
  if (since == 0) return false;
  for (int32_t i = 0; i < GatewayCount(); ++i) {
    const GatewayRec* g = GatewayAt(i);
    const bool endedOverdue = static_cast<size_t>(i) < wasRunning.size() && wasRunning[static_cast<size_t>(i)];
    // With looks at 100 and 105, a next run of 103 makes a pass at 105. At 110 it is old and waits
    // for the regular pass, unless its gateway was still running at 105 and has ended since.
    if (g->state != kGWIdle || g->nextRun == 0 || g->nextRun > now || (g->nextRun <= since && !endedOverdue)) continue;
    RunGatewayScheduler();
    // Recorded again after the pass, so that a gateway it started counts as running at the next
    // look. One pass serves all due gateways, so the loop ends here.
    for (int32_t j = 0; j < GatewayCount(); ++j) sched.runningAtLook[static_cast<size_t>(j)] = GatewayAt(j)->state == kGWRunning;
    return true;
  }
  return false;
}

void SetGatewayStarter(const GatewayStarter& starter) { gStarter = starter; }

void ResetGatewayScheduler() {
  gStarter = GatewayStarter{};
  gGatewayTrace = 0;
  ServerGatewayScheduler() = GatewaySchedulerRun{};
}
