// The read marks a gateway peer's opens set for its account, until the peer confirms them.
//
// A peer server's gateway run opens each unread item of its account's folders here (the open
// marks it read, so the scan's next-unread step moves on) and, once its own server has taken
// the item, confirms it: deletes it (request 11) or sets its read mark (request 9, field 15).
// A run that never confirms (the peer killed, its link gone, a stop) would leave the item read
// and never offered again. The session keeps what its opens marked; its end marks unread again
// whatever the peer did not confirm, and the next run takes it (the peer's import ledger then
// tells an item it had filed before from a new one).
//
// The list also outlasts a kill of this server: each item is noted in the record "GWOpened"
// in the system folder before its read mark is written, and noted settled once confirmed or
// handed back. At the next start every item the record still holds opened is marked unread
// again for its account (each account's profile read and written once), and the record
// starts again with only the items whose mark failed, for a later start to try again.
//
// "GWOpened": owner-only, records of 64 bytes appended as the sessions go, little-endian:
//    0 u32 'GWO1'          12 i16 container's volume    20 u32 the item's unique id
//    4 u16 kind            14 u16 container's type      24 i32 its index when opened
//    6 i16 account volume  16 i32 container's folder id 28 container's name (32, length-prefixed)
//    8 u32 account folder  60 u32 check (FNV-1a of 0-59)
// The account is the user folder whose profile holds the account's unread flags. Kinds: 1
// opened, 2 settled (confirmed by the peer, or marked unread again). The last record of an
// item (account, container, unique id) holds. A record that is short or fails its check ends
// the file: a torn or damaged tail is logged and dropped. An opened record is written before
// the read mark it guards and synced before any file's data is (the file layer's sync
// barrier), so it is never behind the mark on the disk; nothing else waits for its sync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"
#include "server/store/sessions/sessionrec.h"

struct OCB;
struct Session;
class ItemRec;

inline constexpr size_t kOpenedRecordSize = 64;
enum OpenedRecordKind : uint16_t { kOpenedItem = 1, kOpenedSettled = 2 };

// An item an account's gateway session opened, with the user folder of that account.
struct OpenedEntry {
  int16_t accountVolume = 0;
  uint32_t accountDir = 0;
  GatewayOpenedItem item;
};

// ---- The record's format (no I/O) ----
void EncodeOpenedRecord(const OpenedEntry& entry, uint16_t kind, uint8_t (&out)[kOpenedRecordSize]);
// The items whose last record says opened, in the order first opened; *valid the bytes of
// whole good records (the rest is a torn or damaged tail).
std::vector<OpenedEntry> ParseOpenedRecords(const uint8_t* bytes, size_t size, size_t* valid);

// ---- The server's record ----

// At the start, before any session logs in: reads the record in `folder` (a Windows path),
// marks unread again every item it holds opened, logged "Gateway sessions cut off by a stop:
// N items opened and not confirmed marked unread" when there were any (N counts the items
// marked; an item deleted meanwhile, or whose container or account is gone, is passed over),
// and starts the record again with the items whose mark failed (each logged). A damaged
// record is logged and what is sound in it is used. 0 or the file layer's code (logged; the
// list is then kept in memory only).
KLErr OpenGatewayOpenedRecord(const std::string& folder);
void CloseGatewayOpenedRecord();

// Whether the session is logged in as a gateway's account (name type 4) or as the home
// link's "_QV_DSV": the logins whose opens are kept.
bool IsGatewayAccountSession(const Session& session);

// The open of item `index` of `container` (its record `item`) is about to mark it read (it
// is unread): kept for a gateway account's session, and noted in the record before the mark
// is written; nothing for any other session.
void NoteGatewayItemOpened(Session* session, const OCB* container, int32_t index, const ItemRec& item);
// The item the container block holds (its last item read or written) was confirmed by the
// session: deleted, or its read mark set or cleared by the peer. It is no longer handed back.
void NoteGatewayItemConfirmed(Session* session, const OCB* container);
// Marks unread again every item the session's opens marked read and the peer did not confirm,
// and forgets them: in a conference the account's unread flag, in a folder the item's own.
// An item gone from its place (deleted or moved meanwhile) is passed over, and not counted in
// the line "Gateway session ended: N items opened and not confirmed marked unread". An item
// whose mark fails, or is not saved, stays opened in the record for the next start. Each failure is
// logged; the rest are still handed back. Installed as the session layer's ending hook.
void ReturnGatewayOpenedItems(Session* session);
