// The pairings of one handheld: which server item each of its records stands for, and the time
// of its own last synchronisation. A person may synchronise more than one handheld with one
// folder: each item keeps one pairing id (its field 8020, given by the handheld that first paired
// it), and every handheld keeps here which of its records stands for which pairing id. So a
// record deleted on one handheld takes its item away, and the other handhelds, finding their
// record's item gone, drop the record too instead of sending it back.
//
// The table is a database of its own on the handheld ("ZUDaridPairs-" and the application
// database's name), one record per pairing: the handheld record id, the pairing id and a flags
// word (32-bit each, big-endian), then the key of the account (server, port and user) the
// pairing belongs to and the stamp of the record as that account last had it (64-bit each);
// the record with handheld id 0 holds that account's last-sync time. A handheld switched to
// another user or server finds no pairing of that account: its records are new there and go to
// it, and switched back it finds its first account's again.
// The handheld keeps one changed mark per record, cleared by whichever account's run carried the
// change; the stamp tells each account what changed since its own last run. Likewise a record
// deleted on the handheld is gone once one account's run took it off: that run marks the other
// accounts' pairings of it, so that theirs delete their items too instead of writing them back.
// Records without the account key (kept before it was) are taken as the current account's;
// records without a stamp (kept before it was) count as changed by their mark alone.
// A handheld without the table (one synchronised before it was kept) pairs each record it left
// clean with the item whose pairing id is the record's own id, as a single handheld always did.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conduits/conduit.h"

class HandheldPairings {
 public:
  // Opens (or makes) the table of the application database `remoteName` for the account
  // `account` (AccountOf the handheld's settings). `appDb`, `order` (its records) and `table`
  // (the folder's map table) give the pairings of a handheld that kept none. 0 or the Sync
  // Manager's code.
  int32_t Open(const char* remoteName, const std::string& account, uint8_t appDb, const std::vector<uint32_t>& order,
               const std::vector<ConduitMapEntry>& table);
  // Writes the table to the handheld. The close's code.
  int32_t Close();
  ~HandheldPairings();

  // The pairing id of handheld record `local` (0 when it has none); *confirmed whether the
  // pairing was done (an item was made or found for it), not only begun.
  uint32_t ServerId(uint32_t local, bool* confirmed = nullptr) const;
  // The handheld record paired with the pairing id `server` (the handled mark ignored); 0.
  uint32_t LocalId(uint32_t server) const;
  // A pairing id for a new item made from handheld record `local`: its own id unless an item or
  // another pairing has it already.
  uint32_t NewServerId(uint32_t local, const std::vector<ConduitMapEntry>& table);
  // Pairs `local` with `server` (begun, or done). 0 or the Sync Manager's code.
  int32_t Pair(uint32_t local, uint32_t server, bool confirmed = true);
  int32_t Unpair(uint32_t local);
  // Record `local` was deleted on the handheld (by the user, not archived): the other accounts'
  // pairings of it say so, for their next run to delete their items rather than write them back
  // when the record is gone by then. 0 or the Sync Manager's code.
  int32_t DeletedOnHandheld(uint32_t local);
  // Whether another account's run found this account's record `local` deleted on the handheld.
  bool WasDeleted(uint32_t local) const;
  // Whether record `local`, whose content now has `stamp` (RecordStamp), differs from what this
  // account last had of it; false when the account kept no stamp of it.
  bool Differs(uint32_t local, uint64_t stamp) const;
  // Keeps `stamp` as what this account now has of record `local` (paired). 0 or the code.
  int32_t Saw(uint32_t local, uint64_t stamp);
  // The handheld records paired for good with this account's items.
  std::vector<uint32_t> Confirmed() const;
  // Every pairing of the account dropped (the handheld emptied or written anew); other
  // accounts' stay.
  int32_t Clear();

  // The handheld's own last-sync time, 0 when it kept none.
  uint32_t lastSync() const { return lastSync_; }
  int32_t StoreLastSync(uint32_t time);

 private:
  struct Pairing {
    uint32_t server = 0;
    bool confirmed = false;
    bool deleted = false;   // found deleted on the handheld by another account's run
    uint32_t recordId = 0;  // the table's record
    uint64_t seen = 0;      // the record's stamp as this account last had it; 0: none kept
  };
  // A pairing of another account, kept to tell it of a deletion.
  struct Foreign {
    uint64_t account = 0;
    uint32_t server = 0, flags = 0, recordId = 0;
    uint64_t seen = 0;
  };
  int32_t Write(uint32_t local, uint32_t server, uint32_t flags, uint64_t seen, uint32_t* recordId) {
    return WriteFor(account_, local, server, flags, seen, recordId);
  }
  int32_t WriteFor(uint64_t account, uint32_t local, uint32_t server, uint32_t flags, uint64_t seen,
                   uint32_t* recordId);

  uint8_t handle_ = 0;
  uint64_t account_ = 0;
  std::unordered_set<uint32_t> own_;  // the table's records of the account
  uint32_t lastSync_ = 0;
  uint32_t lastSyncRecord_ = 0;
  uint32_t nextMadeId_ = 0x01000000;  // past the handheld's 24-bit record ids
  std::unordered_map<uint32_t, Pairing> byLocal_;
  std::unordered_map<uint32_t, uint32_t> byServer_;
  std::unordered_multimap<uint32_t, Foreign> foreign_;  // by handheld record
};

// A handheld record's stamp: a hash of its bytes, category and secret mark (never 0).
uint64_t RecordStamp(const HandheldRecord& record);
