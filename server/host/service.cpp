/*
 * Turns process signals into service requests for the serving loop, and writes server events to
 * the event log. A signal handler only posts: the request goes into gRequest, or into the gKept
 * bits while another is pending. HandleServiceRequest, called by the loop, carries out one request
 * per call, updates the pause flag and state, and says whether to stop. On the event log side,
 * NTLogAppend and NTLogReport obtain a single writer from EventWriter, which may decline, and text
 * collects in one shared buffer until it is flushed as an event.
 */
#include "server/host/service.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/eventlog.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "runtime/klsys.h"
#include "server/host/serve.h"
#include "server/log/srvlog.h"

namespace {

// Shared with signal handlers: lock-free so that they may touch it.
std::atomic<int32_t> gRequest{kServiceFree};
static_assert(std::atomic<int32_t>::is_always_lock_free);
// Requests that came while another was pending, one bit each (1 << request), carried out
// once the pending one is answered: signals sent close together are all honoured.
// Stays global: signal handlers touch it, and they can reach nothing else.
std::atomic<uint32_t> gKept{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
std::atomic<bool> gPaused{false};
std::atomic<uint32_t> gState{kStateStartPending};
int gRunningAsService = -1;  // -1 not yet decided

// Signals other than the three tested, here SIGTERM and SIGINT, become a fast shutdown. The result
// is ignored because a request that could not be stored has already been kept.
void OnServiceSignal(int signal) {
  const int32_t request = signal == SIGUSR1   ? kServicePause
                          : signal == SIGUSR2 ? kServiceContinue
                          : signal == SIGHUP  ? kServiceResync
                                              : kServiceFastShutdown;
  (void)PostServiceRequest(request);
}

const char* StateName(uint32_t state) {
  switch (state) {
    case kStateStopped: return "stopped";
    case kStateStartPending: return "starting";
    case kStateStopPending: return "stopping";
    case kStateRunning: return "running";
    case kStateContinuePending: return "continuing";
    case kStatePausePending: return "pausing";
    case kStatePaused: return "paused";
    default: return "unknown";
  }
}

void SetServiceState(uint32_t state) {
  gState.store(state);
  char line[64];
  std::snprintf(line, sizeof line, "Service state: %s.\n", StateName(state));
  OutputDebugStringA(line);
}

}  // namespace

// Runs inside signal handlers, so it touches nothing but the two lock-free atomics: no locks,
// allocation or logging may be added here.
bool PostServiceRequest(int32_t request) {
  if (request < kServicePause || request > kServiceFastShutdown) return false;
  int32_t current = gRequest.load();
  for (;;) {
    // Values 1 to 5 mean a request is still unanswered and must not be overwritten. For example,
    // with a pause pending, a continue sets bit 2 in gKept; a further pause clears that bit and
    // sets bit 1, so the last wish wins.
    if (current >= kServicePause && current <= kServiceFastShutdown) {
      // Kept for later; of a pause and a continue only the later one counts.
      if (request == kServicePause) gKept.fetch_and(~(1u << kServiceContinue));
      if (request == kServiceContinue) gKept.fetch_and(~(1u << kServicePause));
      gKept.fetch_or(1u << request);
      return false;
    }
    // Free or an earlier answer: the word may take the new request.
    if (gRequest.compare_exchange_weak(current, request)) return true;
  }
}

int32_t ServiceRequestWord() { return gRequest.load(); }
bool ServicePaused() { return gPaused.load(); }
uint32_t CurrentServiceState() { return gState.load(); }

void ResetServiceRequests() {
  gRequest.store(kServiceFree);
  gKept.store(0);
  gPaused.store(false);
  gState.store(kStateStartPending);
}

// Carries out at most one request per call; further kept ones wait for later calls. The word holds
// the request until the work is done, so signals arriving meanwhile go to gKept.
bool HandleServiceRequest() {
  int32_t request = gRequest.load();
  if (request < kServicePause || request > kServiceFastShutdown) {
    // A request that came while another was pending: a stop first, then the rest in order.
    const uint32_t kept = gKept.load();
    if (kept == 0) return false;
    request = 0;
    // The list order is the priority. If gKept is 40, bits 3 and 5 are set: the fast shutdown is
    // chosen and the resynchronisation is dropped with the rest.
    for (int32_t r : {kServiceFastShutdown, kServicePoliteShutdown, kServicePause, kServiceContinue, kServiceResync}) {
      if ((kept & (1u << r)) != 0) {
        request = r;
        break;
      }
    }
    if (request == kServiceFastShutdown || request == kServicePoliteShutdown) {
      gKept.store(0);  // nothing after a stop
    } else {
      gKept.fetch_and(~(1u << request));
    }
    gRequest.store(request);
  }
  bool stop = false;
  switch (request) {
    case kServicePause:
      LogMessage("Pause asked for (SIGUSR1): new connections are refused until SIGUSR2");
      OutputDebugStringA("Service control PAUSE.\n");
      SetServiceState(kStatePausePending);
      gPaused.store(true);
      SetServiceState(kStatePaused);
      break;
    case kServiceContinue:
      LogMessage("Continue asked for (SIGUSR2): new connections are taken again");
      OutputDebugStringA("Service control CONTINUE.\n");
      SetServiceState(kStateContinuePending);
      gPaused.store(false);
      SetServiceState(kStateRunning);
      break;
    case kServiceResync:
      // Mirroring stays off in this server: nothing to resynchronise. The log file is opened
      // again under its name, for an operator's log rotation.
      LogMessage("Reload asked for (SIGHUP): mirrors resynchronised (none are kept); the log file is opened again");
      KLReopenConsoleLog();
      break;
    // Only the two shutdown requests reach this case, since the range was checked above.
    default:
      LogMessage(request == kServicePoliteShutdown ? "Stop asked for by the service manager"
                                                   : "Stop asked for (SIGTERM or SIGINT)");
      OutputDebugStringA("Service control STOP.\n");
      SetServiceState(kStateStopPending);
      stop = true;
      break;
  }
  // Done lies outside the pending range, so from here the next post can take the word directly.
  gRequest.store(kServiceDone);
  return stop;
}

// SA_RESTART lets interrupted system calls that support it resume instead of failing with EINTR.
// The empty mask allows a different signal to interrupt a running handler, which the exchange loop
// in PostServiceRequest copes with.
void InstallServiceSignals() {
  struct sigaction action = {};
  action.sa_handler = &OnServiceSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) (void)sigaction(s, &action, nullptr);
}

// ---- Event log ----

ServiceParameters ReadServiceParameters() {
  ServiceParameters p;
  p.options = static_cast<uint32_t>(KLGetProfileInt("Parameters", "Options", 4));
  p.minStack = static_cast<uint32_t>(KLGetProfileInt("Parameters", "MinStack", 0));
  p.ntLogLevel = static_cast<uint32_t>(KLGetProfileInt("Parameters", "NTLogLevel", 0));
  return p;
}

// The environment is consulted once and the answer cached; an empty INVOCATION_ID counts as not
// set. A value given through SetRunningAsService replaces the cached one.
bool RunningAsService() {
  if (gRunningAsService < 0) {
    const char* id = std::getenv("INVOCATION_ID");
    gRunningAsService = id != nullptr && id[0] != '\0' ? 1 : 0;
  }
  return gRunningAsService == 1;
}

void SetRunningAsService(bool on) { gRunningAsService = on ? 1 : 0; }

namespace {

// The pending event text, shared by every writer.
char gPending[2048];
// Length without the terminator; it stays at or below 2047, so the terminating zero always fits.
size_t gPendingLength = 0;

}  // namespace

// The source name is cut to 35 characters if it is longer.
CNTLog::CNTLog(const char* source, uint32_t limit) : limit_(limit) {
  std::snprintf(name_, sizeof name_, "%s", source);
}

CNTLog::~CNTLog() {
  if (source_ != nullptr) (void)DeregisterEventSource(source_);
}

bool CNTLog::Install() { return true; }

// The source is registered on the first event that passes the limit, and registration is tried
// again on the next event if it failed. Level 4 with code 0 is logged as information, level 4 with
// code 7 as an error.
bool CNTLog::Report(int32_t level, int32_t code, const char* text) {
  if (level > static_cast<int32_t>(limit_)) return false;
  if (source_ == nullptr) source_ = RegisterEventSourceA(nullptr, name_);
  if (source_ == nullptr) return false;
  const uint16_t type = level == 1                 ? EVENTLOG_ERROR_TYPE
                        : level == 2               ? EVENTLOG_WARNING_TYPE
                        : level == 3 || code == 0 ? EVENTLOG_INFORMATION_TYPE
                                                   : EVENTLOG_ERROR_TYPE;
  const char* strings[1] = {text};
  const bool written =
      ReportEventA(source_, type, 0, static_cast<uint32_t>(code), nullptr, 1, 0, strings, nullptr);
  if (limit_ == 5) {
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
  }
  return written;
}

// Formats into the same buffer that Append fills, so text already collected is first flushed as
// its own event, under this call's level and code. A level above the limit returns before that and
// leaves the collected text alone.
bool CNTLog::VReportf(int32_t level, int32_t code, const char* format, va_list args) {
  if (level > static_cast<int32_t>(limit_)) return false;
  (void)Append(level, code, nullptr);
  (void)KLvsnprintf(gPending, sizeof gPending, format, args);
  const bool written = Report(level, code, gPending);
  gPending[0] = '\0';
  gPendingLength = 0;
  return written;
}

bool CNTLog::Reportf(int32_t level, int32_t code, KLRuntimeFormat format, ...) {
  va_list args;
  va_start(args, format);
  const bool written = VReportf(level, code, format.text, args);
  va_end(args);
  return written;
}

// The level matters only when flushing; text is collected whatever its level. A flush empties the
// buffer even if Report refuses the event, so that text is then gone.
bool CNTLog::Append(int32_t level, int32_t code, const char* text) {
  if (text != nullptr) {
    // Text that does not fit is cut and the call still returns true: with 2040 characters pending,
    // only 7 of a 20-character piece are copied.
    const size_t room = sizeof gPending - 1 - gPendingLength;
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(gPending + gPendingLength, text, n);
    gPendingLength += n;
    gPending[gPendingLength] = '\0';
    return true;
  }
  if (gPendingLength == 0) return true;
  const bool written = Report(level, code, gPending);
  gPending[0] = '\0';
  gPendingLength = 0;
  return written;
}

namespace {

std::unique_ptr<CNTLog>& Writer() {
  static std::unique_ptr<CNTLog> writer;
  return writer;
}

// Returns null when events are to be kept quiet, which callers treat as nothing to do. The writer
// keeps the limit it was made with until NTLogClose deletes it; a later event would make a new one
// and read the level again.
CNTLog* EventWriter() {
  // Each line asks for the options alone: the log level is read once, when the writer is made.
  if (!RunningAsService() && (static_cast<uint32_t>(KLGetProfileInt("Parameters", "Options", 4)) & 4) != 0)
    return nullptr;
  if (!Writer()) {
    Writer() = std::make_unique<CNTLog>("deskserver", ReadServiceParameters().ntLogLevel);
    (void)Writer()->Install();
  }
  return Writer().get();
}

}  // namespace

void NTLogAppend(int32_t level, int32_t code, const char* text) {
  if (CNTLog* log = EventWriter()) (void)log->Append(level, code, text);
}

void NTLogReport(int32_t level, int32_t code, const char* text) {
  if (CNTLog* log = EventWriter()) (void)log->Report(level, code, text);
}

// Deleting the writer also deregisters its event source. Text still pending is discarded, not
// reported, so flush it first if it matters.
void NTLogClose() {
  Writer().reset();
  gPending[0] = '\0';
  gPendingLength = 0;
}

// Starts from the hooks already set and changes one field, so the other log hooks stay in place.
void InstallEventLogHook() {
  SrvLogHooks hooks = SrvLogGetHooks();
  hooks.eventAppend = &NTLogAppend;
  SrvLogSetHooks(hooks);
}
