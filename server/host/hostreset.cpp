/*
 * Calls the resets of several host modules in turn and takes away the console's password check,
 * keeping no state of its own.
 */
#include "server/host/hostreset.h"

#include "server/host/clui.h"
#include "server/host/control.h"
#include "server/host/serial.h"
#include "server/host/service.h"
#include "server/host/startsettings.h"
#include "server/host/systasks.h"
#include "server/host/watchdog.h"

void ResetHostState() {
  ResetServerWatchdog();
  SetCLUIPasswordCheck(nullptr);  // the administrator's password again
  ResetServerTasks();
  ResetServerControl();
  ResetServiceRequests();
  ResetStartSettings();
  ResetModemFileCache();
}
