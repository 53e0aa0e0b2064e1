#include "server/session/serverstate.h"

#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/store/objclose.h"
#include "server/store/sessions/sessevent.h"

ServerRunState& ServerState() {
  static ServerRunState state;
  return state;
}

void ResetServerRunState() { ServerState() = ServerRunState{}; }

void WakeAllSessions() {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s->taskId != 0) KLTaskWake(s->taskId, kSessionWakeBit);
  }
}

void RequestFastShutdown() {
  LogMessage("Fast Shutdown Requested");
  ServerState().running = false;
  WakeAllSessions();
}

void RequestPoliteShutdown() {
  LogMessage("Polite Shutdown Requested");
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

void UpgradePostOffice() { (void)FlushDirtyVolumes(); }
