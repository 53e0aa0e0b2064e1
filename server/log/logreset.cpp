/*
 * Puts log hooks, the last logged error and the statistics log back to their initial state.
 */
#include "server/log/logreset.h"

#include "server/log/srvlog.h"
#include "server/log/statslog.h"

void ResetLogState() {
  ResetSrvLogHooks();
  ForgetLastLoggedError();
  ResetStatsLog();
}
