// What sessions and server-object windows ask of the client application object. The
// application object (a layer above) derives from CAppServices and installs itself with
// SetAppServices at start-up; until then, and in tests that install nothing, a default
// that takes no action answers (no window is opened, nothing is reported as done).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CAppSession;
class CServerObjWindow;

// The application keeps no settings document to write into.
inline constexpr int32_t kErrNoSettingsDocument = 4043;

class CAppServices {
 public:
  virtual ~CAppServices() = default;

  // The session's link failed with `code`: the application may restart the desk server
  // and retry.
  virtual void SessionLinkFailed(CAppSession* /*session*/, int32_t /*code*/) {}
  // The outcome of a login: 0 logged in (after the first window was asked for), 1003
  // refused, 4082 a server too old, or the server's code. With the session in state 7 the
  // application asks for the user id and password again.
  virtual void SessionLoginResult(CAppSession* /*session*/, int32_t /*code*/) {}
  // A second login to the same server and user was given up in favour of `existing`.
  virtual void DuplicateSession(CAppSession* /*session*/, CAppSession* /*existing*/) {}
  // The server logged the session off (event 5), or its link was closed.
  virtual void SessionLoggedOff(CAppSession* /*session*/) {}
  virtual void SessionDisconnected(CAppSession* /*session*/) {}
  // Connection progress for the login window: the session's state, its progress code, the
  // redials left and the seconds to the next one (-1 when none), a detail text or null.
  virtual void SessionProgress(CAppSession* /*session*/, int32_t /*state*/, int32_t /*progress*/,
                               int32_t /*redialsLeft*/, int32_t /*secondsLeft*/, const unsigned char* /*text*/) {}
  // Whether the application is connecting `session` (its login not yet answered): a login
  // the server refuses then reaches SessionLoginResult rather than an alert.
  virtual bool SessionConnecting(CAppSession* /*session*/) { return false; }
  // A log-off warning arrived (event 38): the application beeps and posts command 283.
  virtual void ServerWarning(CAppSession* /*session*/) {}
  // The connections list window refreshes.
  virtual void ConnectionsChanged() {}
  // A server-object window of the session closed (the session's window count no longer
  // holds it). Also called while a session being deleted closes its windows.
  virtual void ObjectWindowClosed(CAppSession* /*session*/) {}

  // Program-wide flags.
  // Writes a user id and password (guest 0) into the session's settings document: 0, or
  // the writer's error; 4043 when the application keeps no settings document.
  virtual KLErr SaveSessionCredentials(CAppSession* /*session*/, const char* /*userId*/, const char* /*password*/) {
    return KLErr(kErrNoSettingsDocument);
  }
  virtual bool AlertsSuppressed() { return false; }
  virtual bool MemoryLow() { return false; }
  virtual bool AllowsNewItems() { return true; }
  virtual bool BroadcastEnabled() { return false; }
  // The application is closing every window (placements are then not recorded).
  virtual bool ClosingWindows() { return false; }

  // Session commands the application carries out: 148 and 149 (connection operations),
  // 193 (the settings window), 331 accepted (disconnect). 1 when taken.
  virtual int32_t SessionCommand(CAppSession* /*session*/, int32_t /*command*/) { return 0; }
};

// The installed services; never null (a default that takes no action when none is set).
CAppServices* GetAppServices();
// Installs `services` (not owned; null restores the default).
void SetAppServices(CAppServices* services);
