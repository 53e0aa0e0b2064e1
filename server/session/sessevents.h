// The end of a session and the session's event pump: what other tasks queued for the session
// (server texts, shutdowns, forced log-offs, line resets) is acted on by the session's own
// task, one event per call.
#pragma once

#include <cstdint>

struct Session;
struct SessionEvent;

// Ends a logged-in session (states 6 and 7): logs "Session Ended.", sends reply 5 with the
// connect seconds and the user's total when `replyWanted`, and drops the connection (state
// Idle, the link let go after this pass). A session not logged in is only dropped. The send
// result (0 without a reply).
int32_t EndSession(Session* session, bool replyWanted);
// Drops the connection: state Idle, and the caller lets the link go after this pass.
void SessionDrop(Session* session);

// Takes one event off the session's queue, acts on it and frees it. False when none was
// taken. Item changes (kind 6) of a logged-in session stay queued: the retrieval's idle step
// sends them. The send result of a reply made for the event goes to *sendResult when given.
//   4  logged in: reply 39 with the event's 100-byte text
//   5  killRequested: the session's task ends once nobody is logged in on it
//   7  log-off: a session not yet logged in is dropped; a logged-in one ends with reply 5,
//      except an administrator's when the event's first u32 (include administrators) is 0
//   8  a port session not logged in gives up its line (stopWaiting)
// Kinds the session layer does not know go to the hook (SetSessionEventHook), else are
// dropped; kinds 4, 6 and 9-19 are ignored while the session is not logged in.
bool ProcessSessionEvent(Session* session, int32_t* sendResult = nullptr);
// ProcessSessionEvent until it takes none, then frees whatever is left (the end of a
// connection).
void DrainSessionEvents(Session* session);

// Acts on events of kinds the session layer leaves to the object service (item changes,
// chats); the send result.
using SessionEventHook = int32_t (*)(Session* session, const SessionEvent& event);
void SetSessionEventHook(SessionEventHook hook);
