// deskserver under a service manager, and its event log.
//
// Control requests arrive as signals and are written into one request word that the
// serving loop looks at on every pass; nothing else is done in the signal handler:
//   SIGTERM, SIGINT   stop (fast shutdown, request 5)
//   SIGUSR1           pause: new connections are refused, running sessions go on (1)
//   SIGUSR2           continue: new connections are taken again (2)
//   SIGHUP            resynchronise mirrors (3; mirroring is off in this server)
// A request that arrives while another is still pending is kept and carried out once the
// pending one has been answered (a stop before the others; of a pause and a continue, the
// later one), so signals sent close together are never lost.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstdint>

#include "runtime/klformatcheck.h"

class ClientListener;

// The request word's values.
enum ServiceRequest : int32_t {
  kServiceFree = 0,
  kServicePause = 1,
  kServiceContinue = 2,
  kServiceResync = 3,
  kServicePoliteShutdown = 4,
  kServiceFastShutdown = 5,
  kServiceDone = 6,
  kServiceRefused = 7,
};

// Service states, in the service manager's numbering.
enum ServiceState : uint32_t {
  kStateStopped = 1,
  kStateStartPending = 2,
  kStateStopPending = 3,
  kStateRunning = 4,
  kStateContinuePending = 5,
  kStatePausePending = 6,
  kStatePaused = 7,
};

// Posts a request (async-signal-safe). True when it was stored; false when another request
// is pending (it is then kept for later, see above) or the value is not a request (1-5).
bool PostServiceRequest(int32_t request);
// The request word as it stands.
int32_t ServiceRequestWord();
// The loop's side, once per pass: a pending request (1-5) is logged ("Recognized incoming NT
// Service request."), carried out and answered (the word becomes 6). Answers true when the
// server is to stop.
bool HandleServiceRequest();
// Whether new connections are refused (a pause was carried out and no continue yet).
bool ServicePaused();
uint32_t CurrentServiceState();
// Back to the start: no request, not paused, not stopping, state start pending.
void ResetServiceRequests();

// Installs the signal handlers above.
void InstallServiceSignals();

// ---- Event log ----

// The service parameters ([Parameters] of the INI file): Options (default 4; bit 2 keeps the
// event log quiet unless the program runs as a service), MinStack (0), NTLogLevel (0).
struct ServiceParameters {
  uint32_t options = 4;
  uint32_t minStack = 0;
  uint32_t ntLogLevel = 0;
};
ServiceParameters ReadServiceParameters();

// Whether deskserver runs under the service manager (systemd sets INVOCATION_ID for the
// processes of a unit); tests may set it.
bool RunningAsService();
void SetRunningAsService(bool on);

// The event log writer: events of a level above the limit are not written; text is collected
// by Append and written as one event when Append is called without text.
class CNTLog {
 public:
  explicit CNTLog(const char* source, uint32_t limit);
  virtual ~CNTLog();
  CNTLog(const CNTLog&) = delete;
  CNTLog& operator=(const CNTLog&) = delete;

  // Nothing to register beforehand here: the source is made on the first event. True.
  virtual bool Install();
  virtual bool Ready() { return true; }
  virtual void SetLevel(uint32_t limit) { limit_ = limit; }
  // Writes one event: type error for level 1, warning for 2, information for 3 or code 0,
  // else error; the code is the event id. False above the limit or when it was not written.
  // With a limit of 5 the text also goes to the debugger output.
  virtual bool Report(int32_t level, int32_t code, const char* text);
  virtual bool VReportf(int32_t level, int32_t code, const char* format, va_list args);
  bool Reportf(int32_t level, int32_t code, KLRuntimeFormat format, ...);
  template <class... Args>
  bool Reportf(int32_t level, int32_t code, KLFormat<Args...> format, Args... args) {
    return Reportf(level, code, KLRuntimeFormat(format.text), args...);
  }
  // With text: appended to the pending event (at most 2047 characters in all). Without: the
  // pending text is reported with this level and code; true when nothing was pending.
  virtual bool Append(int32_t level, int32_t code, const char* text);

 private:
  void* source_ = nullptr;
  uint32_t limit_;
  char name_[36];
};

// The server log's entry points into the event log: nothing unless the program runs as a
// service or Options bit 2 is clear. The writer is made on first use.
void NTLogAppend(int32_t level, int32_t code, const char* text);
void NTLogReport(int32_t level, int32_t code, const char* text);
// Deletes the writer (at the end of the server).
void NTLogClose();
// Routes the server log's event pieces to NTLogAppend.
void InstallEventLogHook();
