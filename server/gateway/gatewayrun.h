// A gateway's run as the table sees it: a start that failed (retried or reported), a run
// that ended, a calling server attached as a gateway peer, and the list of planned runs the
// schedule document shows.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/kldate.h"
#include "runtime/klerr.h"

struct GatewayRec;
struct SessionRec;

// Start modes' words in the log: "Scheduled", "Demand", "TwoWay", "Forced".
const char* GatewayStartModeWord(uint32_t mode);

// A start that failed with `code`: 1090 and 3010 are never retried. Otherwise, while the
// retries (counted) have not reached the retry limit and the start was not TwoWay, a retry is
// planned after the retry interval; else "Gateway %#s could not be started" is logged, the
// administrator alerted (1261 / 829) and the schedule reset. True when a retry was planned.
bool GatewayStartFailed(GatewayRec* entry, int32_t code);
// A run ended: the entry becomes idle, a temporary one free ("Gateway %#s completed." with
// gateway logging on).
void CompleteGatewayEntry(int32_t index);
// A run's end code other than 0 and 3010 is logged "Gateway" and alerted (1264 / 832); stop
// reason 1 logs "Gateway stopped. No disk space." and alerts 1262 / 831, reason 3 logs
// "Gateway stopped. Message queue low.".
void ReportGatewayRunEnd(int32_t code, int32_t stopReason);
// The administrator's alert: template and kind, the code and its text.
void SendGatewayAlert(int32_t templateId, int32_t kind, int32_t code);

// The user id a desk server's home link logs in with.
inline constexpr char kHomeLinkUserId[] = "_QV_DSV";

// A login with the gateway-peer bits (0x80 and 0x40): the idle gateway whose account is the
// user id is attached to the session (its index, the entry running in TwoWay mode unless
// `attachOnly`). A calling server with no installed gateway is given a temporary entry only
// when it is the home link ("_QV_DSV"); any other login gets no gateway (-1): it could
// otherwise make this server take its mail as a peer's and run its batch scripts. -1 also
// when the table is full ("Gateway table is full").
int32_t AttachGatewayLogin(SessionRec* session, const std::string& userId, const unsigned char* callerName,
                           bool attachOnly);

// The schedule document's list for the week that holds `now`: every planned run from Sunday
// 00:00:00 on, "date time\r" when the day changes, else "  time\r", "...\r" past the week's
// end, "--\r" when no further run exists.
std::string WriteGatewaySchedule(const GatewayRec& entry, KLSeconds now);

// The schedule document: the open text document `document` (object type 22) gets the
// gateway's name as its subject (at most 31 characters) and the week's list (above) as its
// body, is made read-only for the client and saved. 0; 1082 when no active gateway has the
// name; the write's or the save's code. A failure is logged "GW: Open schedule".
struct OCB;
KLErr OpenGatewaySchedule(OCB* document, const std::string& gatewayName);

// Gateway logging (the run lines "Gateway %#s start (%s)" and "... completed.").
extern bool gGatewayLogging;
