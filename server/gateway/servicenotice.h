// The gateway services (the Internet gateway's program and the voice service) log in as
// clients: the first of client kind 10 and the second of kind 11 become the two event
// targets, the sessions the server tells about mail for them. Service notices go out as
// object data of the pseudo-object -4 carried by a session event (kind 14) on the target.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct Session;
struct SessionRec;

// Sets or reads the targets (null clears). A target is used only while it is still logged
// in with the client kind it logged in with.
void SetGatewayEventTarget(SessionRec* session);
SessionRec* GetGatewayEventTarget();
void SetGatewaySecondTarget(SessionRec* session);
SessionRec* GetGatewaySecondTarget();
// Queues reply `code` with `record` (host order, a full record) on the target as event 14:
// false without a target or when no event could be made.
bool PostGatewayEvent(int32_t code, const uint8_t* record);
bool PostGatewaySecondEvent(int32_t code, const uint8_t* record);

// Tells the Internet gateway's service (the first target) to start a run: an unsolicited
// control request (53) with operation 10 and argument 0, as event 16. False without a target.
bool PostGatewayServiceStart();

// A login: a service client (kind 10 or 11) whose client flags (SessionRec::clientFlags)
// carry bit 0 becomes the first or second target.
void NoteServiceLogin(SessionRec* session, uint16_t clientFlags);
// The session ends: a target it was is cleared.
void NoteServiceLogout(const SessionRec* session);

// Tells the service of `kind` (11: the second target) about a user's mailbox: object data of
// type 44 for object -4, its index the all-read word (0 unread mail waits, 0xFFFF none), the
// user's client id as tagged field 1001. False when nothing was posted.
bool NotifyMailService(int32_t kind, uint16_t allRead, uint32_t clientId);

// A user read mail in his mailbox (`noneUnread`: none is left unread): when his directory
// record has a voice field, the voice service hears it (NotifyMailService, kind 11). The
// object service's mailbox hook (MailboxUnreadHooks), installed at start-up.
void TellVoiceServiceMailbox(const SessionRec& reader, bool noneUnread);

// Advises a service session to end: "Advising service to %s." ("shut down" for reason 3,
// "disconnect" otherwise; logged once a session), the session goes to LogoutWarn and gets
// reply 38 {0, reason, the system profile's log-off warning time}. The send's result.
KLErr AdviseService(SessionRec* session, uint16_t reason);

// The timers' check of a service client: a session not yet warned whose client flags say a
// service (bit 0) that allows advice (bit 1) is advised to disconnect (reason 4) when its current object lies on a
// pseudo-volume (32001 and up: in memory, not in the post office) or is a container whose
// header counts 501 items or more. 0 or the send's result.
KLErr CheckServiceAdvice(Session* session);

void ResetServiceNotices();
