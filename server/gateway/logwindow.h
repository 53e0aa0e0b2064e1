// The server log window: a text window on an administrator's client that shows the server's
// log lines as they are written (the log's watching-session sink). The operator switches it
// on with [Debug] LogWindow=1; the next administrator to log in gets it, one session at a
// time. Lines are written by whatever task logs them, so each goes to the window's session
// as a queued reply that the session's own task sends.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct Session;
struct SessionRec;

// The window's client object number.
inline constexpr int16_t kLogWindowObject = -4;

// Opens the window on `session` once: reply 60 for a text object (type 5) with number -4 and
// rights 0x15F00; while it is open elsewhere, nothing. The send's result.
KLErr OpenLogWindow(Session* session);
// A login: with the operator's switch on, an administrator's session opens the window.
void OfferLogWindow(Session* session);
// Log text for the window: line feeds become carriage returns and each finished line is
// queued for the window's session as object data of -4, part 6 (the body), last-chunk bit
// set. Nothing while the window is closed.
void LogWindowPrintf(const char* text);
// The window's session closed it (-4) or ended: it is closed; another session's close of -4
// changes nothing.
void ForgetLogWindow(const SessionRec* session);
// Whether the window is open on `session`.
bool LogWindowOpen(const SessionRec* session);
// Plugs the window into the server log's watching-session sink.
void InstallLogWindow();
void ResetLogWindow();
