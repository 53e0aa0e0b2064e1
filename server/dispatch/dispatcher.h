// The request dispatcher: one pass per turn of a session. It reads the next message of the
// session's link and answers it by the session's state and the request code; a logged-in
// request goes to the handler registered for its code (SetRequestHandler), so that object
// requests plug in beside the login without touching the dispatcher.
#pragma once

#include <cstdint>

struct Session;

// A handler answers its own reply and returns only the send result (link errors end the
// session); `request` is the request record in host order (kQVPRecordSize bytes).
using RequestHandler = int32_t (*)(Session* session, uint8_t* request, int32_t code);

inline constexpr int32_t kMaxRequestCode = 127;

// Registers the logged-in handler of `code` (1-127; null restores the answer 1011).
void SetRequestHandler(int32_t code, RequestHandler handler);
// The idle step of a logged-in session, run when a pass found no request waiting (the
// streaming of open objects): it leaves `idle` set when it had nothing to do and returns its
// error (link errors end the session). Null: no idle step.
using IdleHandler = int32_t (*)(Session* session);
void SetIdleHandler(IdleHandler handler);
// The idle step registered now (null: none), for a handler that runs before it.
IdleHandler GetIdleHandler();
// Back to the built-in handlers only (no idle step).
void ResetRequestHandlers();

// One pass for `session`. A session whose connection must go is left with `dropRequested`
// set; the caller closes its link and resets the record.
void RequestDispatcher(Session* session);

// What a pass does while the session holds something back: sends a held reply, or runs a
// held request, once its time has come (a pooled session ends after the held answer to a
// failed login). True when the session held something (the pass reads nothing more);
// false when nothing was held.
bool ServeHeld(Session* session);
// Holds `record` (kQVPRecordSize bytes) of request `code` back until tick `until`, when a
// pass runs it as if it had just come.
void HoldRequest(Session* session, int32_t code, const uint8_t* record, uint32_t until);

// Answers one request (`record` in host order, kQVPRecordSize bytes) by the session's state
// and `code`, as a dispatcher pass does after reading it: the handler's send result.
int32_t DispatchRequest(Session* session, int32_t code, uint8_t* record);

// Whether a send or receive result means the link is gone (the session ends).
bool LinkErrorEndsSession(int32_t result);

// Ticks a connection may take to log in before it is dropped (default one minute): a peer
// that does not speak the protocol, or never logs in, does not hold a session for long.
void SetPreLoginTimeout(uint32_t ticks);

// Server values the login record carries.
struct ServerIdentity {
  uint32_t siteId = 0;
  unsigned char siteName[24] = {};  // length-prefixed, at most 23
  uint16_t codePage = 1252;
};
ServerIdentity& ServerIdentityInfo();

inline constexpr uint16_t kServerProtocol = 13;
inline constexpr uint16_t kServerVersion = 5802;
