/*
 * Keeps time for each client session: warns and logs off idle or over-limit users, sends
 * keep-alives, drops connections that never log in, and works out the load figures for the status
 * line. StampNewConnection starts the clocks that PreLoginIdle checks before login;
 * StartLoginTimers then sets the limits that SessionTimers enforces, while NoteSessionActivity
 * pushes the idle deadlines back. Both polling routines share the session's passCount and return
 * how long the caller should rest. Deadlines are passed strictly: a limit of 600 seconds acts at
 * 601.
 */
#include "server/session/timers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/kldate.h"
#include "runtime/klstartup.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// Counted in passes of one session, not in time, so a slowly polled session is also checked late.
constexpr uint32_t kChecksEvery = 100;
constexpr uint32_t kKeepAliveSeconds = 15;
constexpr uint32_t kPooledLoginTicks = (20 * 1000 + 15) / 16;  // a pooled session's 20 seconds to log in (16 ms ticks)

// Never earlier than the last activity. If the clock is set back, idle time becomes 0 instead of
// wrapping to a huge unsigned number that would end the session at once.
uint32_t Now(const Session& s) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return std::max<uint32_t>(now, s.lastActivity);
}

// Reply 38: u16 0, u16 kind (0 idle, 1 time limit), u16 seconds left.
KLErr SendLogoffWarning(Session* s, uint16_t kind, uint32_t secondsLeft) {
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 2, kind);
  (void)QVPSet16(reply, 4, static_cast<uint16_t>(std::min<uint32_t>(secondsLeft, 0xFFFF)));
  if (KLGetDebugLevel() >= 5) LogPrintf("Logoff Warning\n");
  s->state = kSessLogoutWarn;
  return SendReply(s, 38, reply);
}

// The sum is taken in 64 bits so that it cannot wrap. With 120 seconds left at login and a lead of
// 60, this is false at second 60 and true from second 61.
bool AllowanceNear(const Session& s, uint32_t now) {
  const uint32_t lead = static_cast<uint16_t>(ServerTimerSettings().logoffWarning);
  if (s.timeLimitEnd == kNoTimeLimit) return false;
  return static_cast<uint64_t>(s.timeLimitEnd) < static_cast<uint64_t>(now) + lead;
}

KLErr EndForTimer(Session* s, const char* why) {
  LogSessionPrintf("%s", why);
  s->timedOut = true;
  CountSessionStat(s, kStatTimeouts);
  return EndSession(s, true);
}

KLErr (*gServiceCheck)(Session*) = nullptr;

// The rest of a pass that ran no checks.
int32_t PassRest() { return ServerTimerSettings().priority == kPriorityHigh ? kRestNone : kRestYield; }

}  // namespace

void SetServiceCheckHook(KLErr (*hook)(Session*)) { gServiceCheck = hook; }

SessionTimerSettings& ServerTimerSettings() {
  static SessionTimerSettings settings;
  return settings;
}

void StampNewConnection(Session* session) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  session->lastActivity = now;
  session->activityTick = KLTickCount();
  session->nextKeepAlive = now + kKeepAliveSeconds;
  session->passCount = 0;
  session->noticeSent = false;
  session->retrievalLevel = 6;
}

// Needs effectivePrivileges filled in beforehand, since the idle time-out is read from there. It
// sets neither activityTick nor passCount, which carry on from the connection.
void StartLoginTimers(Session* session, uint32_t remaining) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  UserPrivileges privileges;
  (void)privileges.FromBytes(session->effectivePrivileges, kPrivRecordSize);
  const uint32_t idle = privileges.idleTimeout();
  // sessionTimeout is signed: without the clamp a huge value could turn negative and fail the
  // "over 15" test, which means no time-out.
  session->sessionTimeout = idle > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(idle);
  // An end that would reach kNoTimeLimit is stored as no limit, so the sum neither wraps nor
  // passes the marker. At time 1000 with 120 seconds remaining, the end is 1120.
  session->timeLimitEnd = remaining == kNoTimeLimit || static_cast<uint64_t>(now) + remaining >= kNoTimeLimit
                              ? kNoTimeLimit
                              : now + remaining;
  session->lastActivity = now;
  session->nextKeepAlive = now + kKeepAliveSeconds;
}

void NoteSessionActivity(Session* session) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  session->lastActivity = now;
  session->activityTick = KLTickCount();
  session->nextKeepAlive = now + kKeepAliveSeconds;
  // Activity restarts the idle time but adds nothing to the daily allowance, so the warning stays
  // while the allowance is near its end.
  if (session->state == kSessLogoutWarn && !AllowanceNear(*session, now)) session->state = kSessLoggedIn;
}

// sendResult is written only on a pass that runs the checks; on the 99 before it the caller's
// value is left as it was.
int32_t SessionTimers(Session* s, int32_t* sendResult) {
  if (++s->passCount < kChecksEvery) return PassRest();
  s->passCount = 0;
  const SessionTimerSettings& settings = ServerTimerSettings();
  const uint32_t now = Now(*s);
  const uint32_t idle = now - s->lastActivity;
  int32_t e = 0;

  int32_t sleep = 0;
  // Long rests are only for sessions with no retrieval or gateway work. Login option 0x0002 skips
  // the rest of 20 but not the one of 60: at 40 seconds idle such a session follows the priority,
  // at 400 it rests 60.
  if (s->retrievalQueue == nullptr && s->gatewayClient == 0 && s->gatewayOut == 0) {
    const bool replica = (s->loginOptions & 0x0002) != 0;
    if (idle >= 300) sleep = 60;
    else if (idle >= 30 && !replica) sleep = 20;
  }
  if (idle > 60) s->retrievalLevel = 6;
  // A nonzero result from the hook skips the time-out, warning and keep-alive steps of this pass
  // and is handed back through sendResult.
  if (gServiceCheck != nullptr && (s->clientFlags & 0x0001) != 0 && SessionLoggedIn(*s)) e = gServiceCheck(s);

  if (e == 0 && s->sessionTimeout > 15) {
    const uint32_t timeout = static_cast<uint32_t>(s->sessionTimeout);
    const uint32_t lead = static_cast<uint16_t>(settings.logoffWarning);
    // With a time-out of 600 and a lead of 60, second 541 sends the warning with 59 left, second
    // 600 does nothing and second 601 ends the session. The early return keeps an ended session
    // from the allowance checks and from the long rest chosen above.
    if (idle > timeout) {
      e = EndForTimer(s, "Session Timeout.");
      if (sendResult != nullptr) *sendResult = e;
      return kRestYield;
    }
    if (s->state == kSessLoggedIn && idle + lead > timeout) e = SendLogoffWarning(s, 0, timeout - idle);
  }
  // A warned session gets no keep-alive and no second warning; if it was warned for idleness, its
  // allowance still ends it here. An allowance already over when first noticed is warned with 0
  // seconds and ended by a later check.
  if (e == 0 && s->state != kSessLogoutWarn && SessionLoggedIn(*s)) {
    if (now > s->nextKeepAlive) {
      uint8_t reply[kQVPRecordSize] = {};
      e = SendReply(s, 48, reply);
      s->nextKeepAlive = now + kKeepAliveSeconds;
    }
    if (e == 0 && AllowanceNear(*s, now)) e = SendLogoffWarning(s, 1, s->timeLimitEnd > now ? s->timeLimitEnd - now : 0);
  } else if (e == 0 && s->state == kSessLogoutWarn && s->timeLimitEnd != kNoTimeLimit && now > s->timeLimitEnd) {
    e = EndForTimer(s, "Time limit expired.");
  }
  if (sendResult != nullptr) *sendResult = e;
  if (sleep > 0) return sleep;
  if (settings.priority == kPriorityLow) return 1;
  return settings.priority == kPriorityMedium ? kRestYield : kRestNone;
}

// Mirrors the conditions in SessionTimers, so a change to one needs the same change in the other.
// At 530 seconds idle, with a time-out of 600 and a lead of 60, the warning is 11 seconds off and
// the end 71; the nearest timer wins, and the result is at least 1. The keep-alive counts even in
// the warning state, so the answer may come early.
uint32_t SecondsToNextTimer(const Session& s) {
  const uint32_t now = Now(s);
  const uint32_t idle = now - s.lastActivity;
  const uint32_t lead = static_cast<uint16_t>(ServerTimerSettings().logoffWarning);
  // Each timer fires once `now` has passed its moment: the second after it.
  uint64_t next = s.nextKeepAlive >= now ? static_cast<uint64_t>(s.nextKeepAlive) - now + 1 : 1;
  auto atMost = [&next](uint64_t seconds) { next = std::min<uint64_t>(next, std::max<uint64_t>(seconds, 1)); };
  if (s.sessionTimeout > 15) {
    const uint32_t timeout = static_cast<uint32_t>(s.sessionTimeout);
    atMost(timeout >= idle ? timeout - idle + 1 : 1);
    if (s.state == kSessLoggedIn) atMost(timeout >= idle + lead ? timeout - idle - lead + 1 : 1);
  }
  if (s.timeLimitEnd != kNoTimeLimit) {
    // A limit earlier than the lead gives 0 rather than wrapping, which makes the warning due at
    // once.
    const uint64_t warnAt = s.timeLimitEnd >= lead ? static_cast<uint64_t>(s.timeLimitEnd) - lead : 0;
    if (s.state != kSessLogoutWarn) atMost(warnAt >= now ? warnAt - now + 1 : 1);
    atMost(s.timeLimitEnd >= now ? static_cast<uint64_t>(s.timeLimitEnd) - now + 1 : 1);
  }
  return static_cast<uint32_t>(next);
}

uint32_t TicksToLoginTimeout(const Session& s) {
  // A login the throttle holds back, or the held answer to a failed one, is no login: the wait
  // runs on (a failed login leaves a pooled session Connected until its answer has gone).
  if (!s.pooled || (s.state != kSessConnHold && s.state != kSessConnected)) return kNoLoginTimeout;
  // Dropped beyond the 20 seconds, not at them.
  const uint32_t waited = KLTickCount() - s.activityTick;
  // The limit is 1250 ticks: 1250 waited gives 1, 1251 gives 0, which PreLoginIdle takes as the
  // signal to drop. The unsigned subtraction stays right when the tick counter wraps.
  return waited > kPooledLoginTicks ? 0 : kPooledLoginTicks - waited + 1;
}

int32_t PreLoginIdle(Session* s) {
  (void)ProcessSessionEvent(s);
  // A pooled session's login wait is counted in ticks and checked on the pass it ends, so the
  // drop comes when it is due rather than at the next 100th pass of whole seconds.
  if (TicksToLoginTimeout(*s) == 0) {
    LogSessionPrintf("Login timeout");
    s->closeNow = true;
    SessionDrop(s);
    return kRestYield;
  }
  if (++s->passCount < kChecksEvery) return PassRest();
  s->passCount = 0;
  const SessionTimerSettings& settings = ServerTimerSettings();
  const uint32_t now = Now(*s);
  uint32_t elapsed = now - s->lastActivity;
  if (s->state == kSessConnected && !s->pooled) {
    if (elapsed > 1000) elapsed = 0;  // the clock was set meanwhile
    if (elapsed >= 3) s->noticeSent = true;
    // Zero or a negative setting turns this rule off.
    if (settings.noResponseTimeout > 0 && elapsed > static_cast<uint32_t>(settings.noResponseTimeout)) {
      LogSessionPrintf("No response. Disconnecting...");
      SessionDrop(s);
    }
  } else if ((s->state == kSessConnHold || s->state == kSessConnCLUI) && !s->replyHeld && !s->requestHeld &&
             !(s->pooled && s->state == kSessConnHold)) {
    // A login the server itself holds back (a failure's answer, a login waiting its turn) is
    // not the client's silence; a pooled session's wait was checked above.
    const uint32_t limit = (settings.systemOptions & 0xC000) != 0 ? 240 : 60;
    // Either of the two option bits raises the limit, so a wait of 200 seconds survives with
    // 0x4000 set but not without.
    if (elapsed > limit) {
      LogSessionPrintf("Login timeout");
      SessionDrop(s);
    }
  }
  return kRestYield;
}

// Maps microseconds per pass to a percentage along straight pieces, tested from the slowest down,
// so each branch can rely on the bounds above it. 1500 gives 25 + 500 * 55 / 9000 = 28, as the
// division drops the fraction. Negative input counts as full load.
int32_t LoadPercent(int64_t r) {
  if (r < 0 || r > 949999) return 100;
  if (r >= 100000) return static_cast<int32_t>(90 + (r - 100000) * 10 / 900000);
  if (r >= 10000) return static_cast<int32_t>(80 + (r - 10000) * 10 / 90000);
  if (r >= 1000) return static_cast<int32_t>(25 + (r - 1000) * 55 / 9000);
  if (r >= 500) return static_cast<int32_t>(10 + (r - 500) * 15 / 500);
  return static_cast<int32_t>(r / 50);
}

// \xB5 is the micro sign as a single Latin-1 byte, not UTF-8. Milliseconds are cut, not rounded:
// 12345 gives 12ms.
void FormatResponseTime(uint32_t us, char* out, size_t size) {
  if (us == 0) std::snprintf(out, size, "<1\xB5s");
  else if (us < 1000) std::snprintf(out, size, "%u\xB5s", us);
  else std::snprintf(out, size, "%ums", us / 1000);
}

bool SampleServerLoad(ServerLoadFigures* out) {
  KLTaskStats stats{};
  KLTaskGetStats(&stats, 0);
  // Too short a sample is refused and leaves *out untouched, so the caller keeps its earlier
  // figures.
  if (stats.milliseconds < 180) return false;
  const uint32_t interval = std::max<uint32_t>(stats.milliseconds, 1);
  if (stats.milliseconds > 500) KLTaskGetStats(nullptr, 1);
  out->intervalMs = interval;
  // Average time per pass: 200 ms with 400 passes is 500 microseconds, or 10 percent. The 64-bit
  // product keeps long intervals from overflowing, and no passes at all gives 0, shown as Idle.
  out->responseUs = stats.passes != 0 ? static_cast<uint32_t>(uint64_t{interval} * 1000 / stats.passes) : 0;
  out->percent = LoadPercent(out->responseUs);
  return true;
}

std::string StatusLineText(const char* version, const StatusCounts& c, const ServerLoadFigures& load) {
  char percent[16];
  if (load.percent == 0) std::snprintf(percent, sizeof percent, "Idle");
  else std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(load.percent));
  char response[16];
  FormatResponseTime(load.responseUs, response, sizeof response);
  // The line is cut at 127 characters, so a long version text pushes the later figures out instead
  // of overrunning the buffer.
  char line[128];
  std::snprintf(line, sizeof line, "%s  Msgs:%u+%u+%u Sess:%u+%u Load:%s(%s) %sPri: %s", version, c.queued, c.held,
                c.delayed, c.portSessions, c.pooledSessions, percent, response, c.trashCollecting ? "[TC]  " : "",
                PriorityName(c.priority));
  return line;
}

const char* PriorityName(int32_t priority) {
  switch (priority) {
    case kPriorityHigh:
      return "High";
    case kPriorityMedium:
      return "Medium";
    case kPriorityLow:
      return "Low";
    default:
      // Unknown values still yield a string, which the %s in StatusLineText relies on.
      return "???";
  }
}
