// The read marks a gateway peer's opens set for its account, until the peer confirms them.
//
// A peer server's gateway run opens each unread item of its account's folders here (the open
// marks it read, so the scan's next-unread step moves on) and, once its own server has taken
// the item, confirms it: deletes it (request 11) or sets its read mark (request 9, field 15).
// A run that never confirms (the peer killed, its link gone, a stop) would leave the item read
// and never offered again. The session keeps what its opens marked; its end marks unread again
// whatever the peer did not confirm, and the next run takes it (the peer's import ledger then
// tells an item it had filed before from a new one).
#pragma once

#include <cstdint>

struct OCB;
struct Session;
class ItemRec;

// Whether the session is logged in as a gateway's account (name type 4) or as the home
// link's "_QV_DSV": the logins whose opens are kept.
bool IsGatewayAccountSession(const Session& session);

// After the open of item `index` of `container` (its record `item`) marked it read (it was
// unread): kept for a gateway account's session, nothing for any other.
void NoteGatewayItemOpened(Session* session, const OCB* container, int32_t index, const ItemRec& item);
// The item the container block holds (its last item read or written) was confirmed by the
// session: deleted, or its read mark set or cleared by the peer. It is no longer handed back.
void NoteGatewayItemConfirmed(Session* session, const OCB* container);
// Marks unread again every item the session's opens marked read and the peer did not confirm,
// and forgets them: in a conference the account's unread flag, in a folder the item's own.
// An item gone from its place (deleted or moved meanwhile) is passed over. Each failure is
// logged; the rest are still handed back. Installed as the session layer's ending hook.
void ReturnGatewayOpenedItems(Session* session);
