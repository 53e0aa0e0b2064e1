// Private chats: an in-memory object (type Chat on the memory volume) that lives while its
// members hold it open. Each member is a session's block on the chat; what one member says
// travels to every member as a session event (kind 9) that the member's session turns into
// object data for its client (data type 22). An invitation travels as event kind 10 and
// arrives as an invitation block (type CI) the server opens on the client's behalf (reply 60).
//
// Members are kept per open chat record, in join order; a member's index is its position.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;
struct SessionEvent;

// Chat operations (the payload of event 9 and request 58's operation word).
inline constexpr uint16_t kChatText = 0;
inline constexpr uint16_t kChatJoined = 1;
inline constexpr uint16_t kChatLeft = 2;
inline constexpr uint16_t kChatRawData = 100;
// Where the bytes of a chat's object data (types 22 and 23) start in the record.
inline constexpr int32_t kChatDataAt = 8;

// The chat's participant at the block's stream position as object data (data type 23, index
// = the position): the participant's user name, at most 23 characters; the position advances.
// *done once no participant is left. A participant whose session now belongs to another user
// is skipped (logged "ChatName: User/CID mismatch"). 0; 1014 for a block that is no chat; the
// send's code.
KLErr SendChatName(Session* session, OCB* block, bool* done);

// Opens a new chat (container selector 7 of an open) for the session and joins it: 0 and
// *out on the session's retrieval-free open list with a client object number; 1017 for a
// client before version 1560; 1030 without privilege bit 5; the open's codes.
KLErr OpenNewChat(Session* session, int16_t clientRef, OCB** out);
// The chat an invitation block names, opened and joined (an open naming a CI block).
KLErr OpenInvitedChat(Session* session, OCB* invitation, int16_t clientRef, OCB** out);

// The block's member index: its position among the chat's members, found by its session and
// user id; -1 when absent.
int32_t ChatMemberIndex(const OCB* block);
// Appends the block's session to the members and tells every member (operation 1). 0; 1014
// for a block that is not a chat; 1002 when memory is short.
KLErr ChatJoin(OCB* block);
// The user id of participant `index` of a chat (0 for one who has left): 0; 1020 beyond the
// participants; 1014 for a block that is no chat.
KLErr ChatParticipant(const OCB* block, int32_t index, uint32_t* userId);
// The user id of whoever sent the invitation a CI block keeps: 0; 1014 for another block.
KLErr ChatInviter(const OCB* invitation, uint32_t* userId);
// Tells every member (operation 2) and removes the block's member. Nothing when it is none.
void ChatLeave(OCB* block);
// Queues the operation for every member whose session still belongs to the member's user
// (others are logged "ChatOp: User/CID mismatch"). `data` (may be null) holds up to 532
// bytes. 0; 1014 for a block that is not a chat; 1030 when the block is no member.
KLErr ChatSend(OCB* block, uint16_t operation, const uint8_t* data, uint32_t length);

// Invites the user `inviteeUserId` to the chat of `block`: the inviting session needs
// privilege 0x0020 (1030); the invitee needs a logged-in session (1051) of client version
// 1550 or later (1052) that has not switched chat off, unless the inviter is an administrator
// (1059). 0 when event 10 is queued on the invitee's session; 1002 when memory is short.
KLErr ChatInvite(Session* inviter, OCB* block, uint32_t inviteeUserId);

// A session event of kind 9 or 10 for `session`: the chat's object data or the invitation
// block opened for the client (reply 60). true when the event was one of these (handled,
// errors logged); the caller disposes of it in any case.
bool HandleChatEvent(Session* session, const SessionEvent& event);

// The invitation's object data (data type 25): the inviter's name and the chat name, both
// length-prefixed. 0; 1014 for a block that is no invitation; the send's code.
KLErr SendChatInviteInfo(Session* session, const OCB* invitation);

// Request 58: operation 0 hands the chat operation to ChatSend, without a reply on success;
// failures are answered (reply 58): 1005 no such object, 1014 not a chat, 1017 another
// operation. The send result.
KLErr DoChatControl(Session* session, const uint8_t* request, int32_t length);

// The closing action of a chat block (it leaves the chat); installed in the store's close.
void InstallChatClose();
// Forgets every chat (tests).
void ResetChats();
