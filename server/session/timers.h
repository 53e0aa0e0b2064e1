// The timers of a session and the server's load figures: idle time-out with its warning,
// keep-alive replies, the daily allowance, pacing of idle sessions, the time-outs before
// login, the load percentage and the server's version text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"
#include "server/store/format/sysformat.h"

struct Session;

// Server settings the timers read (from the system profile and the INI file).
struct SessionTimerSettings {
  int16_t logoffWarning = 60;      // seconds of warning before an idle or time-limit log-off
  int16_t noResponseTimeout = 60;  // seconds a waiting port connection may stay silent
  int32_t priority = 1;            // kPriorityHigh, kPriorityMedium, kPriorityLow (sysformat.h)
  uint16_t systemOptions = 0;      // bit 15 or 14: four minutes to log in on a port session
};
SessionTimerSettings& ServerTimerSettings();

inline constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;

// How a session task rests after its pass: ticks to sleep (above 0), a yield (0), or not at
// all (-1).
inline constexpr int32_t kRestNone = -1;
inline constexpr int32_t kRestYield = 0;

// A new connection: the activity clock starts (last activity now, keep-alive in 15 seconds),
// the pass count and the connect notice start over.
void StampNewConnection(Session* session);
// A successful login: the idle time-out from the session's privileges (below 16 seconds: none)
// and the end of the daily allowance, `remaining` seconds from now (kNoTimeLimit: none).
void StartLoginTimers(Session* session, uint32_t remaining);
// Client activity: last activity now, keep-alive in 15 seconds; a session warned for
// idleness (state 7) whose allowance is not about to end is logged in (6) again.
void NoteSessionActivity(Session* session);

// One pass of a logged-in session: counts the pass and on every 100th runs the checks:
//   idle at least 30 s: pacing sleep of 20 ticks (a replicating client only yields), from
//   300 s 60 ticks, for sessions with nothing queued for retrieval and no gateway;
//   idle past the time-out: "Session Timeout.", reply 5, the session ends (timedOut);
//   idle past the time-out less the warning: reply 38 (kind 0), state 7;
//   keep-alive due: reply 48 (result 0);
//   the allowance less the warning passed: reply 38 (kind 1), state 7;
//   state 7 past the allowance: "Time limit expired.", reply 5, the session ends.
// Returns how the task rests (kRest* or ticks); a send error goes to *sendResult when given.
int32_t SessionTimers(Session* session, int32_t* sendResult = nullptr);
// The check a service client's session (client flag bit 0) gets with the timers' checks:
// the gateway services' advice to disconnect. Null: none. Its send result is the pass's.
void SetServiceCheckHook(KLErr (*hook)(Session* session));
// The seconds (at least 1) until the next of a logged-in session's timers comes due: its
// keep-alive, the idle warning and time-out, the time limit's warning and end. An idle
// session rests that long unless input or an event wakes it first.
uint32_t SecondsToNextTimer(const Session& session);
// One pass of a session before login: one step of the event pump; a pooled network session
// in state 4 is dropped ("Login timeout") on the pass its 20 seconds end; then on every 100th
// pass the time-outs of port sessions: silent in state 2 past the no-response time-out ("No
// response. Disconnecting...", port sessions only), else 60 seconds (240 with system option
// bit 15 or 14) in states 4 and 5 ("Login timeout"): the session is dropped. Time counts from
// the session's last activity (a login, a pre-login form update or a self-registration).
// Returns how the task rests.
int32_t PreLoginIdle(Session* session);
// The ticks left of a pooled network session's 20 seconds to log in (0: over), or
// kNoLoginTimeout when none runs (another state, or a login the server holds back).
inline constexpr uint32_t kNoLoginTimeout = 0xFFFFFFFF;
uint32_t TicksToLoginTimeout(const Session& session);

// The load percentage for a response time in microseconds (100 below 0 or above 949999).
int32_t LoadPercent(int64_t microseconds);
// The response time as the status line shows it: "<1\xB5s", "%u\xB5s" below 1000, "%ums".
void FormatResponseTime(uint32_t microseconds, char* out, size_t size);
// The priority's name: "High", "Medium", "Low" or "???".
const char* PriorityName(int32_t priority);

// The server's load as the status line shows it, from the task kernel's statistics: the
// milliseconds since they were restarted and the loop passes in them give the response time
// (interval x 1000 / passes, in microseconds) and its load percentage. The statistics restart
// once more than 500 ms have passed. False (nothing measured) below 180 ms.
struct ServerLoadFigures {
  uint32_t intervalMs = 0;
  uint32_t responseUs = 0;
  int32_t percent = 0;
};
bool SampleServerLoad(ServerLoadFigures* out);
// What the status line's counts say beside the load.
struct StatusCounts {
  uint32_t queued = 0, held = 0, delayed = 0;  // the transfer agent's items
  uint32_t portSessions = 0, pooledSessions = 0;
  bool trashCollecting = false;
  int32_t priority = 0;
};
// "%s  Msgs:%u+%u+%u Sess:%u+%u Load:%s(%s) %sPri: %s": the version text, the counts, the load
// ("Idle" at 0 percent, else "%d%%"), the response time, "[TC]  " while the trash collection
// runs and the priority's name; at most 127 characters.
std::string StatusLineText(const char* version, const StatusCounts& counts, const ServerLoadFigures& load);
