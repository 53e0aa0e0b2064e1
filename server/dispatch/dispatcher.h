// The request dispatcher: one pass per turn of a session. It reads the next message of the
// session's link and answers it by the session's state and the request code, through the
// handlers of the request table (server/dispatch/requesttable.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct Session;

// A handler answers its own reply and returns only the send result (link errors end the
// session); `request` is the request record in host order (kQVPRecordSize bytes).
using RequestHandler = KLErr (*)(Session* session, uint8_t* request, int32_t code);
// The idle step of a logged-in session, run when a pass found no request waiting: it leaves
// `idle` set when it had nothing to do and returns its error (link errors end the session).
using IdleHandler = KLErr (*)(Session* session);

inline constexpr int32_t kMaxRequestCode = 127;

// The handlers the dispatcher calls, by code (null: 1010 logged before the login, 1011
// answered after it), and the idle step. Set by InstallRequestTable
// (server/dispatch/requesttable.h), which is where requests are registered.
void SetRequestHandlers(const RequestHandler (&beforeLogin)[kMaxRequestCode + 1],
                        const RequestHandler (&loggedIn)[kMaxRequestCode + 1], IdleHandler idle);
// One logged-in handler replaced (a handler provided after the table was installed).
void SetLoggedInHandler(int32_t code, RequestHandler handler);
// No handlers and no idle step.
void ClearRequestHandlers();

// Drops the connection: the session is marked for its caller to close.
void DropSession(Session* session);
// Request 51 before the login: the client's link parameters, answered with the server's
// version; the agreed parameters take effect once the reply is out. The send result.
KLErr DoLinkParams(Session* session, uint8_t* request);
// A login on a link whose parameters were never agreed (no request 51, no agent's connect
// request): the link takes the defaults an all-zero parameter record gives (window 4, packet
// 232, 7-byte headers, no scrambling) before the login is read. Nothing for a link this
// server's own gateway run made, or one whose parameters were agreed.
void ApplyDefaultPeerParams(Session* session);

// One pass for `session`. A session whose connection must go is left with `dropRequested`
// set; the caller closes its link and resets the record.
void RequestDispatcher(Session* session);

// What a pass does while the session holds something back: sends a held reply, or runs a
// held request, once its time has come (a pooled session ends after the held answer to a
// failed login). True when the session held something (the pass reads nothing more);
// false when nothing was held.
bool ServeHeld(Session* session);

// Answers one request (`record` in host order, kQVPRecordSize bytes) by the session's state
// and `code`, as a dispatcher pass does after reading it: the handler's send result.
KLErr DispatchRequest(Session* session, int32_t code, uint8_t* record);

// Whether a send or receive result means the link is gone (the session ends).
bool LinkErrorEndsSession(int32_t result);

// The operator's override of the login wait: ticks from the connect after which a session
// that has not logged in is dropped. 0 (the default) leaves it to the session timers (20
// seconds of silence for a pooled network session, 60 or 240 for port sessions).
void SetPreLoginTimeout(uint32_t ticks);


// The further packets one pass may take when a handler asks for more (default 5, so a pass
// handles at most 6); the administrator sets it on the system profile form. Below 0 is 0.
int32_t DispatchBudget();
void SetDispatchBudget(int32_t budget);

// No handlers, the default identity (site 0, no name, code page 1252), no login wait set by
// the operator and the default dispatch budget: the dispatcher of a fresh process.
void ResetDispatcher();

