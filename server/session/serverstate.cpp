/*
 * Keeps the server's run state and settings in two function-local statics that callers reach by
 * reference and change in place. A scheduled shutdown is only stored here; it takes effect when a
 * later check finds it due and passes it to the polite shutdown, which posts an event to the
 * sessions. The fast path instead clears the running flag and wakes the session tasks.
 */
#include "server/session/serverstate.h"

#include "server/fid/mirror.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/sessions/sessevent.h"

namespace {
constexpr uint32_t kCountdownTickLimit = 36288000;  // ten weeks of ticks
}  // namespace

ServerRunState& ServerState() {
  static ServerRunState state;
  return state;
}

ServerRunSettings& ServerSettingsBlock() {
  static ServerRunSettings block;
  return block;
}

void ResetServerRun() {
  ServerState() = ServerRunState{};
  ServerSettingsBlock() = ServerRunSettings{};
}

void WakeAllSessions() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    // A record without a task has nothing to wake, so a zero task id is skipped like an empty
    // slot.
    if (s != nullptr && s->taskId != 0) KLTaskWake(s->taskId, kSessionWakeBit);
  }
}

void RequestFastShutdown() {
  LogMessage("Fast Shutdown Requested");
  // Cleared before the wake-up below, so that a woken task already finds the flag down.
  ServerState().running = false;
  // The mirrors stop copying: what is not in step yet stays queued for the next start
  // (4117 while mirroring is off, nothing to stop).
  (void)MirrorControl(0, kMirrorStop);
  WakeAllSessions();
}

void RequestPoliteShutdown() {
  LogMessage("Polite Shutdown Requested");
  // After a fast shutdown the mark stays unset, but the event still goes out.
  if (ServerState().running) ServerState().politeShutdown = true;
  BroadcastSessionEvent(kEventEndTask, nullptr, false);
}

uint32_t CountSessions(uint32_t* portCount, uint32_t* pooledCount) {
  uint32_t port = 0, pooled = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const auto* s = static_cast<const Session*>(SessionTable.records[i]);
    if (s == nullptr || s->state == kSessIdle) continue;
    if (!s->pooled) ++port;
    else if (s->state != kSessConnected) ++pooled;
  }
  if (portCount != nullptr) *portCount = port;
  if (pooledCount != nullptr) *pooledCount = pooled;
  return port + pooled;
}

void ScheduleShutdown(KLSeconds at, uint32_t countdownSeconds, uint32_t ticks) {
  ServerRunState& state = ServerState();
  state.shutdownAt = at;
  state.shutdownCountdown = countdownSeconds;
  state.countdownTicks = ticks;
}

bool CheckScheduledShutdown(KLSeconds now, uint32_t ticks) {
  ServerRunState& state = ServerState();
  bool due = state.shutdownAt != 0 && now >= state.shutdownAt;
  if (state.shutdownCountdown != 0) {
    // A difference of ten weeks of ticks or more is a wrapped or reset clock: nothing counted.
    const uint32_t passed = ticks - state.countdownTicks;
    // Stored even when the difference is rejected, so the next check measures from the new clock
    // value.
    state.countdownTicks = ticks;
    if (passed > 0 && passed < kCountdownTickLimit) {
      const uint32_t seconds = passed / 60;
      // With 90 seconds left, 3600 ticks take off 60 and leave 30; the next 3600 would pass zero,
      // so the value becomes 1, which means due, because 0 means no countdown.
      state.shutdownCountdown = seconds >= state.shutdownCountdown ? 1 : state.shutdownCountdown - seconds;
      if (state.shutdownCountdown < 1) state.shutdownCountdown = 1;
    }
    if (state.shutdownCountdown == 1) due = true;
  }
  if (!due || state.politeShutdown) return false;
  // Both triggers are cleared, whichever fired, so the other cannot start a second shutdown.
  state.shutdownAt = 0;
  state.shutdownCountdown = 0;
  RequestPoliteShutdown();
  return true;
}

// Each step raises the level for the next test, so 0 passes through all four and 1 skips the
// conversion.
int16_t UpgradePostOffice(int16_t level, KLErr (*auditAndSave)()) {
  if (level < 1) {
    LogPrintf("Converting Post Office to %s 2.0\n", GetProductName());
    level = 1;
    // The audit logs its own failures; the conversion goes on whatever it found.
    if (auditAndSave != nullptr) (void)auditAndSave();
    LogMessage("Conversion complete.");
  }
  if (level < 2) {
    LogMessage("Post Office enabled for multiple disks");
    level = 2;
  }
  if (level < 3) level = 3;
  if (level < 4) level = 4;
  (void)FlushDirtyVolumes();
  return level;
}
