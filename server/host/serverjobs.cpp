/*
 * Runs the server's recurring upkeep and formats its one-line status text. DailyAuditCheck starts
 * AuditAndSave either on request or when DailyAuditDue finds the clock inside today's window;
 * AuditAndSave stamps the profile's last maintenance time, which closes that window for the day.
 * MinuteTasks paces itself with gNextMinuteRun, and a flag in the shared run state can override
 * the wait.
 */
#include "server/host/serverjobs.h"

#include <cstdio>

#include "runtime/klsys.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/session/serverstate.h"
#include "server/session/timers.h"
#include "server/store/objclose.h"
#include "server/store/posetup.h"
#include "server/store/sessevent.h"
#include "server/store/sysformat.h"
#include "server/store/sysprofile.h"
#include "server/store/trash.h"
#include "server/store/voltable.h"

namespace {

constexpr KLSeconds kAuditWindow = 3600;
constexpr KLSeconds kMinute = 60;
KLSeconds gNextMinuteRun = 0;

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

}  // namespace

// With hour 3 and the last audit yesterday at 03:00, this is true from 03:00:00 to 04:00:00
// inclusive; from 04:00:01 on, that day's audit is skipped. Testing now >= auditTime first keeps
// the subtraction from going below zero.
bool DailyAuditDue(KLSeconds now, KLSeconds lastAudit, int32_t hour) {
  if (now <= lastAudit + 61) return false;
  const KLSeconds auditTime = KLStartOfDay(now) + static_cast<KLSeconds>(hour) * 3600;
  return lastAudit < auditTime && now >= auditTime && now - auditTime <= kAuditWindow;
}

void AuditAndSave() {
  SysProfile& profile = ServerSysProfile();
  // Stamped before the collection, so the recorded time is the start of the audit, and before the
  // save, so the written profile carries it.
  profile.SetU32(SysProfile::kLastMaintenance, Now());
  (void)TrashCollection(false, false, 0, 0, nullptr);
  profile.SetU16(SysProfile::kFlags, static_cast<uint16_t>(profile.flags() | kPOFlagMaintained));
  // The running mark stays set: the server goes on.
  (void)SaveStoreFiles(1);
  ReopenStatsLog();
}

void DailyAuditCheck() {
  ServerRunState& state = ServerState();
  if (state.auditRequested) {
    // Cleared before the work, so a request made during the audit survives for the next call.
    state.auditRequested = false;
    AuditAndSave();
    return;
  }
  const SysProfile& profile = ServerSysProfile();
  if (!DailyAuditDue(Now(), profile.U32(SysProfile::kLastMaintenance), profile.I16(SysProfile::kMaintenanceHour)))
    return;
  BroadcastSessionEvent(kEventResetLine, nullptr, false);
  AuditAndSave();
}

void RunMinuteTasksNow() { ServerState().minuteTasksNow = true; }

void MinuteTasks() {
  const KLSeconds now = Now();
  if (!ServerState().minuteTasksNow && now < gNextMinuteRun) return;
  ServerState().minuteTasksNow = false;
  (void)FindVolumes(&ServerVoltab());
  (void)FlushDirtyVolumes();
  if (KLFreeMem() < 50000) LogMessage("Server is low on memory");
  // Counted from the time read on entry, so the length of the work does not stretch the interval.
  gNextMinuteRun = now + kMinute;
}

std::string FormatStatusLine(const StatusFigures& f) {
  const int32_t load = LoadPercent(f.responseMicros);
  char loadText[16];
  if (load == 0) std::snprintf(loadText, sizeof loadText, "Idle");
  else std::snprintf(loadText, sizeof loadText, "%d%%", load);
  char response[16];
  FormatResponseTime(f.responseMicros < 0 ? 0 : static_cast<uint32_t>(f.responseMicros), response, sizeof response);
  char line[256];
  std::snprintf(line, sizeof line, "%s  Msgs:%u+%u+%u Sess:%u+%u Load:%s(%s) %sPri: %s", FormatServerVersion(nullptr),
                f.queued, f.held, f.delayed, f.portSessions, f.pooledSessions, loadText, response,
                f.trashCollection ? "[TC]  " : "", PriorityName(f.priority));
  std::string text = line;
  if (text.size() > 127) text.resize(127);
  return text;
}
