/*
 * Undoes the session layer's installed sender and hooks, so that replies use the link again.
 */
#include "server/session/sessionreset.h"

#include "server/session/serverstate.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/session/timers.h"

void ResetSessionState() {
  ResetServerRun();
  ResetSessionEventHooks();
  ResetSessionSender();
  SetServiceCheckHook(nullptr);
}
