// The administrators' requests: control (53: audit, shutdowns, profile, restart, forced
// log-off, logon switch, modem reset), broadcast text (39) and server settings (46).
#pragma once

#include <cstdint>

// Hands the handlers of 53, 39 and 46 to the request table (before InstallRequestTable).
void ProvideControlRequests();

// Called by control code 9 (ResetModems) after the port sessions were told to reset their
// lines: the host reopens its TCP listeners. Null: nothing.
void SetReopenListenersHook(void (*hook)());

// Control codes of request 53.
enum ControlCode : int32_t {
  kControlAudit = 0,
  kControlFastShutDown = 1,
  kControlPoliteShutDown = 2,
  kControlReadSystemProfile = 3,
  kControlRestart = 4,
  kControlForceLogoff = 5,
  kControlDisable = 6,
  kControlEnable = 7,
  kControlWriteSystemProfile = 8,
  kControlResetModems = 9,
  kControlForceGateways = 10,
};
