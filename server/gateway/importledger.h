// The import ledger: what a gateway run took in from a peer and filed here, so that an item
// the peer still holds after a crash (filed here, not yet deleted there) is confirmed again
// and never filed twice.
//
// File "GWImport" in the server's system folder, readable by its owner only: records of 80
// bytes, little-endian, appended and synced as an import goes (runtime/klfile/klrecordfile.h):
//    0 u32 'GWL1'        8 u32 peer site      16 u32 first date     24 name (32, length-prefixed)
//    4 u16 state         12 u32 origin site   20 u32 second date    56 digest (MD5, 16)
//    6 u16 0             72 u32 stamp (seconds)                     76 u32 check (FNV-1a of 0-75)
// An item's key is the peer's site, the item record's origin site, its creation date (the
// second date 0), its name and the MD5 of its two unique ids (the item's at the peer and at
// its origin). An item that came without its item record (an older peer) is keyed by the
// peer's site, the envelope's date, its subject and the MD5 of its 40-byte envelope. (A
// generated sync document takes a new date at every read: only its item record stays the
// same from one copy to the next.)
// States: 1 pending (written and synced before the item is submitted to the queue), 2 filed
// (after the submission returned 0), 3 confirmed (after the peer answered the delete or
// mark). The last record of a key holds. A record that is short or fails its check ends the
// file (a torn tail, dropped).
//
// Rules: an item whose key is filed or confirmed is confirmed again at the peer, not filed.
// A pending key means the server stopped between the two syncs: the caller asks the queue
// whether the document was submitted (then it counts as filed) or removes the document and
// files the item anew. Confirmed keys older than the expiry (7 days) are dropped when the
// ledger is opened, which rewrites the file with what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"

inline constexpr size_t kLedgerRecordSize = 80;
inline constexpr uint32_t kLedgerExpiry = 7 * 86400;

enum LedgerState : uint16_t { kLedgerNone = 0, kLedgerPending = 1, kLedgerFiled = 2, kLedgerConfirmed = 3 };

struct LedgerKey {
  uint32_t peerSite = 0;
  uint32_t originSite = 0;
  uint32_t firstDate = 0;
  uint32_t secondDate = 0;
  unsigned char name[32] = {};  // length-prefixed, at most 31
  uint8_t digest[16] = {};
  bool operator==(const LedgerKey& o) const;
};

// A key from an item's parts: `bytes` (the unique ids, or the envelope) are digested.
LedgerKey MakeLedgerKey(uint32_t peerSite, uint32_t originSite, uint32_t firstDate, uint32_t secondDate,
                        const unsigned char* name, const uint8_t* bytes, size_t length);

// The key's hash (the record check over its fields in order, the numbers as the host holds
// them): it names the queue item an import submits under, so it must not change.
uint32_t LedgerKeyHash(const LedgerKey& key);

struct LedgerEntry {
  LedgerKey key;
  uint16_t state = kLedgerNone;
  uint32_t stamp = 0;
};

// ---- The format (no I/O) ----
void EncodeLedgerRecord(const LedgerEntry& entry, uint8_t (&out)[kLedgerRecordSize]);
// The entries of a file's bytes, the last state of each key, in first-seen order; *valid the
// bytes of whole good records.
std::vector<LedgerEntry> ParseLedger(const uint8_t* bytes, size_t size, size_t* valid);

// ---- The server's ledger ----

// Opens (or makes) the ledger in `folder` (a Windows path): read, confirmed keys older than
// kLedgerExpiry before `now` dropped, rewritten whole (temporary file, sync, rename). 0 or the
// file layer's code (logged "Import ledger").
KLErr OpenImportLedger(const std::string& folder, uint32_t now);
void CloseImportLedger();
bool ImportLedgerOpen();
// The state of a key (kLedgerNone when unknown).
uint16_t ImportLedgerState(const LedgerKey& key);
// Appends the key's new state and syncs the file before returning. 0 or the code; with the
// ledger closed 1017 (an import then files nothing: it cannot keep its promise).
KLErr ImportLedgerNote(const LedgerKey& key, uint16_t state, uint32_t stamp);
// The keys whose last state is pending (a stop between the two syncs).
std::vector<LedgerKey> ImportLedgerPending();
