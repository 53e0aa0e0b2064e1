// The end of a session and the session's event pump: what other tasks queued for the session
// (server texts, shutdowns, forced log-offs, line resets) is acted on by the session's own
// task, one event per call.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

struct Session;
struct SessionEvent;

// Ends a logged-in session (states 6 and 7): logs "Session Ended.", sends reply 5 with the
// connect seconds and the user's total when `replyWanted`, and drops the connection (state
// Idle, the link let go after this pass). A session not logged in is only dropped. The send
// result (0 without a reply).
KLErr EndSession(Session* session, bool replyWanted);
// Closes every object the session has open or streaming (the session ends). Runs as the
// session (CurrentSession set by the caller).
void CloseSessionObjects(Session* session);
// Drops the connection: state Idle, and the caller lets the link go after this pass.
void SessionDrop(Session* session);

// The session's status line on the console, for a session with a link: "Sess %u: Active
// State=%d LastResult=%s" (the link's state and last result text), " Remote=%u.%u.%u.%u" when
// the peer's address is known. Nothing without a link.
void PrintSessionStatus(const Session& session);

// Takes one event off the session's queue, acts on it and frees it. False when none was
// taken. Item changes (kind 6) of a logged-in session stay queued: the retrieval's idle step
// sends them. The send result of a reply made for the event goes to *sendResult when given.
//   0  the debug output: "Session %d is alive"
//   1  the debug output: the session's status line (state, the link's last result, the peer)
//   2  the debug output: the session's memory and the link's packet size
//   4  logged in: reply 39 with the event's 100-byte text
//   5  killRequested: the session's task ends once nobody is logged in on it
//   7  log-off: a session not yet logged in is dropped; a logged-in one ends with reply 5,
//      except an administrator's when the event's first u32 (include administrators) is 0
//   8  a port session not logged in gives up its line (stopWaiting)
//   13 logged in: a progress notice (server/session/notices.h) to the home-status hook
//   14, 16 logged in: the reply the event carries (kReplyEventCode, kReplyEventRecord) sent
//   19 logged in: to the service-shutdown hook
// Kinds 3, 6, 9, 10, 12, 15, 17 and 18 belong to the object service: they go to the hook
// (SetSessionEventHook). Kinds 4, 6 and 9-19 are ignored while the session is not logged in;
// a kind whose hook is not installed, and any other kind, is dropped.
bool ProcessSessionEvent(Session* session, int32_t* sendResult = nullptr);

// Events 14 and 16: a reply for the client, queued by another task. Payload: the reply's code
// (u32, host order) and its record (kQVPRecordSize bytes, host order).
inline constexpr uint32_t kEventDirectoryReply = 14;
inline constexpr uint32_t kEventUnsolicitedReply = 16;
inline constexpr uint32_t kEventServiceShutdown = 19;
inline constexpr size_t kReplyEventCode = 0;
inline constexpr size_t kReplyEventRecord = 4;
// Queues such an event (kind 14 or 16) for `session`; false when no event could be made.
bool PostReplyEvent(Session* session, uint32_t kind, int32_t code, const uint8_t* record);

// The home server link shows progress notices on the session's home status (code, two
// length-prefixed texts); the gateway table advises its service clients to shut down. Both
// are installed by the parts that own them; without them the events are dropped. The send
// result.
using HomeStatusHook = KLErr (*)(Session* session, uint16_t code, const unsigned char* text1,
                                   const unsigned char* text2);
using ServiceShutdownHook = KLErr (*)(Session* session);
void SetHomeStatusHook(HomeStatusHook hook);
void SetServiceShutdownHook(ServiceShutdownHook hook);
// ProcessSessionEvent until it takes none, then frees whatever is left (the end of a
// connection).
void DrainSessionEvents(Session* session);

// Acts on events of kinds the session layer leaves to the object service (item changes,
// chats); the send result.
using SessionEventHook = KLErr (*)(Session* session, const SessionEvent& event);
void SetSessionEventHook(SessionEventHook hook);
// Takes the event, home status and service shutdown hooks off (none installed).
void ResetSessionEventHooks();
