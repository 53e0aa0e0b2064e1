// Item changes made by other sessions reaching this session's client: an item-changed event
// (session event 6) queued on the session becomes a fresh item record of the container the
// client has open.
#pragma once

#include <cstddef>

struct Session;

// Item-changed payload: u32 item index at 0, u16 new-mail word at 4 (set by mail delivery for
// a new message in a user's mailbox), the container's ObjectId at 8, then its item record.
inline constexpr size_t kItemEventNewMailAt = 4;

// Handles the item-changed events queued on the session (events of other kinds stay queued,
// in their order, for the session's event pump; after a send error, item changes as well). For each, when the session
// has the event's container open and it is not the user's own mailbox, the item is read again
// and sent (data type 1); a change in the user's own mailbox with the new-mail word set sends
// reply 54, the new-mail notice. *sent tells whether anything went out. 0 or the first send
// error.
int DeliverItemChanges(Session* session, bool* sent);
