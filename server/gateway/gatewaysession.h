// A gateway's run on a session: the scheduler hands a due gateway to a free network session
// (GateHold), the session's task opens the connection document's link to the peer, runs the
// gateway client on it (state Gateway) with the replies the dispatcher hands over, and
// completes the gateway when the client has finished.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"

struct Session;

// What the host provides: a task for a session put in GateHold, which calls
// RunGatewaySession and then serves the session until PollGatewaySession says the run is
// over. False when no task could be made.
using GatewaySessionLauncher = bool (*)(Session* session);
void SetGatewaySessionLauncher(GatewaySessionLauncher launcher);

// The scheduler's start (a free pooled network session, GateHold, the entry running, the
// next run planned) and its question whether a session still runs a gateway.
bool StartGatewayOnSession(int32_t index);
bool GatewayStillRunning(int32_t index);
// Installs the two into the scheduler.
void InstallGatewayRuns();

// In the session's task: opens the link (outbound) and starts the client; with `inbound` the
// caller's own link is used. A start that fails is retried or reported, and the session is
// left Idle with no link. True when the client runs.
bool RunGatewaySession(Session* session, bool inbound);
// A login with the gateway-peer bits (AttachGatewayLogin): the attached gateway's run is
// served back to the caller over its own link (start mode TwoWay) while the session goes on
// serving the caller's login. The gateway's index, or -1 when none was attached or started.
int32_t AttachGatewayCaller(Session* session, const std::string& userId, const unsigned char* callerName,
                            bool attachOnly);
// A reply or event the peer sent on a session that runs a gateway client.
void GatewaySessionPacket(Session* session, int32_t code, const uint8_t* record);
// The idle step of a running gateway: stop reasons, the client's time-outs, and the end of
// the run. False once the run is over (the session is Idle again; its link is the caller's
// to close).
bool PollGatewaySession(Session* session);
// The wait while a run's client connects its link (the client's wait callback, `context` the
// session): other tasks run; 3010 ends the wait when the server stops or the run was asked
// to stop (StopGatewaySessions), else 0.
KLErr GatewayClientYield(void* context);
// Asks every run of gateway `index` to end (stop reason 4: it logs out, no alert follows; a
// run still waiting for its link ends the wait, neither retried nor reported). The number of
// runs asked.
int32_t StopGatewaySessions(int32_t index);
// Ends the run at once with `code` (the link failed or the server stops).
void AbortGatewaySession(Session* session, int32_t code);
// Whether the session runs a gateway client.
bool SessionRunsGatewayClient(const Session* session);

void ResetGatewaySessions();
