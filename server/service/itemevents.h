// Item changes made by other sessions reaching this session's client: an item-changed event
// (session event 6) queued on the session becomes a fresh item record of the container the
// client has open.
#pragma once

#include "runtime/klerr.h"

#include <cstddef>
#include <cstdint>

struct Session;
struct SessionEvent;

// Item-changed payload: u32 item index at 0, u16 new-mail word at 4 (set by mail delivery for
// a new message in a user's mailbox), the container's ObjectId at 8, then its item record.
inline constexpr size_t kItemEventNewMailAt = 4;
// What the word there asks the recipient's sessions to tell the user: nothing, new mail in
// the mailbox, or a new or changed event in the calendar.
inline constexpr uint16_t kItemNoticeNone = 0;
inline constexpr uint16_t kItemNoticeNewMail = 1;
inline constexpr uint16_t kItemNoticeCalendar = 2;

// Handles the item-changed events queued on the session (events of other kinds stay queued,
// in their order, for the session's event pump; after a send error, item changes as well). For each, when the session
// has the event's container open and it is not the user's own mailbox, the item is read again
// and sent (data type 1); a change in the user's own mailbox with the new-mail word set sends
// reply 54, the new-mail notice; so does an event delivered into the user's own calendar
// (the word asking for a calendar notice), naming the calendar. *sent tells whether anything went out. 0 or the first send
// error.
int DeliverItemChanges(Session* session, bool* sent);

// Events of the object service's own kinds that the session's event pump hands on (a
// logged-in session only), beside the item changes above:
//   3  the debug output: the session's open objects and its retrieval queue
//   12 an item was removed elsewhere (payload as for item changes): when the session has the
//      container open, and it is not the user's own mailbox, reply 11 (result 0, the
//      container's client object number, the item's index)
//   18 a calendar reminder (payload as for item changes: the index, the calendar and the
//      item's record): the item goes to the client as an item of client object -5 in the
//      list record stream (data type 44), marked to be opened at once
//   17 a change under an event subscription (server/store/sessions/subscribe.h): of the
//      class of the client's subscribing opens (kESClassItemChange, the first word 0), the
//      item record the event carries goes to the client as an item of client object -5 in
//      the list record stream; other classes: nothing
// Other kinds: nothing. The send result.
KLErr HandleItemEvent(Session* session, const SessionEvent& event);
