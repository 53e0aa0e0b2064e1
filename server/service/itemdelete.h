// Deleting, purge-marking and undeleting the item records of a container, and the read marks
// set when an item is opened or a client marks it.
//
// A deleted item stays in its container, hidden, until it is undeleted or the trash
// collection removes its object; ItemDeleteOp keeps the container's hidden counts, its flag
// slots, the owner's disk use and the last-item marks of the user's home folders in step.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
struct Session;
struct SessionRec;
struct UserProfileRef;
class ItemRec;

// Operations of ItemDeleteOp.
inline constexpr int32_t kItemDelete = 0;        // deleted by a user: can be undeleted
inline constexpr int32_t kItemPurgeMark = 1;     // can no longer be undeleted
inline constexpr int32_t kItemUndelete = 2;
inline constexpr int32_t kItemSystemDelete = 3;  // deleted by the server: cannot be undeleted

// Rights handling of ItemDeleteOp.
inline constexpr int32_t kDeleteCheckRights = 0;
inline constexpr int32_t kDeleteSkipRights = 1;
inline constexpr int32_t kDeleteKeepBackLinks = 2;  // skip the rights and keep conference back links

// Applies `op` to item `n` of the open container. *isLink (may be null) tells whether the item
// is a link. With `profile`, a disk-billed item's size is billed or credited to the user and
// the profile's home entries follow a deleted last item.
// An item already hidden (deleted or purged) is not counted hidden again and its flag slot is
// not freed twice, so repeated deletes keep the counts true. A deleted Conference or Folder
// has its own header marked deleted (DeleteAssociated) only once its record is written, so a
// failed delete never leaves a listed container that cannot be opened.
// 0; 1030 no open container file, rights missing, or an item that cannot be undeleted; 1021
// the lock; 1005 an index outside the container; 1037 no free flag slot for an undelete;
// the read's, write's or re-registration's code. The record and header are unchanged on
// failure. Failures after the record was written (disk use, back link, last-item marks) are
// logged and the call succeeds.
KLErr ItemDeleteOp(int32_t n, OCB* container, int32_t op, bool* isLink, int32_t noCheck, uint32_t userId,
                     UserProfileRef* profile);

// Cleans up what a deleted container or administration form stands for: a Conference's or
// Folder's header is marked deleted (reference count -1) and its directory entry dropped.
// Failures are logged "Could not delete associated objects for item: '%#s' [%d]".
void DeleteAssociated(const ItemRec& item);

// Whether the directory entry an administration form stands for is gone: 1 for form ids 65,
// 88 and 124 when no privilege group is named `name` (length-prefixed); 0 otherwise (the
// gateways of form 126 are judged present while this layer cannot see them).
int32_t AssociatedEntryMissing(int16_t formId, const unsigned char* name);

// Which home entry of the profile is folder (volume, dirId): 1 the mailbox, 21 the calendar,
// 0 none; *lastId the entry's stored last-item id (0 for none).
int32_t FindProfileHomeEntry(const UserProfileRef* profile, int16_t volume, uint32_t dirId, uint32_t* lastId);

// The read mark of item `n` of an open container as the item is opened: in a conference the
// user's unread table (with `profile`), in a folder the item's unread flag (0x0080) cleared
// under the lock. 1 when the item counts as newly read mail (a mail-like item not composed
// here that was unread), else 0; errors are logged "Clearing UnRead flag" and give 0.
// *madeRead (may be null): the item was unread and is read now. A gateway account's session
// keeps what it made read (NoteGatewayItemOpened) until the peer confirms it.
int32_t MarkReadOnOpen(Session* session, OCB* container, int32_t n, UserProfileRef* profile, bool* madeRead = nullptr);

// What the mailbox's unread state is told to beside the notifier registrations: the voice
// service, for a user it follows (`session` is the reading user's). deskserver's start-up
// (server/host) installs it.
struct MailboxUnreadHooks {
  void (*notifyGateway)(const SessionRec& session, bool noneUnread);
};
void SetMailboxUnreadHooks(const MailboxUnreadHooks& hooks);
// After an item of the session user's own mailbox was read (flag 0) or as the session leaves
// it (flag 1): the user's unread state of the folder is asked; with flag 0 and unread mail
// left nothing more happens, else the notifier registrations of the mailbox (mode 2 with the
// flag, else 0; event 67 when none is left unread) and a watching gateway hear it. Nothing for
// another folder.
void ClearMailboxUnread(int16_t volume, uint32_t dirId, int flag);

// Request 9 field on a container that this file answers (field 15, the unread flag, is an
// item attribute: itemattr.h).
inline constexpr uint16_t kFieldDeleteState = 48;  // value word at +6: 3 delete, else undelete

// Field 48: deletes (value 3) or undeletes the item with the session user's rights and tells
// the other sessions (event 6). 0 or ItemDeleteOp's codes; 1020 a record too short.
KLErr SetItemDeleteState(Session* session, OCB* container, int32_t n, const uint8_t* record, int32_t length);

// Request 11 for a data type that names no part: deletes item `index` of the open container
// the request names, tells the other sessions and records the activity (10 in the user's own
// mailbox, else 17). Answers 11 with the result, the object number and the index; returns
// only the send result. 1005 for an object not open or not a container.
KLErr DoItemDelete(Session* session, const uint8_t* request, int32_t requestLength);
