/*
 * Remembers, in a database on the handheld, which local record stands for which server item,
 * separately for each account. Open must come first: it loads this account's pairings into two
 * maps, by local and by server id, and sets other accounts' pairings aside, or derives pairings
 * from the conduit's table when there is no database yet. Changes go to memory and to the database
 * in the same call, so Close has nothing left to write. A stamp of the content last seen is kept
 * with a pairing, to tell later whether the handheld record has changed.
 */
#include "conduits/pairings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/sync20/syncmgr.h"

namespace {

constexpr char kPairingsPrefix[] = "ZUDaridPairs-";
constexpr uint32_t kPairingsCreator = 0x5A554461;  // 'ZUDa', the ZUDarid application's
constexpr uint32_t kPairingsType = 0x50414952;     // 'PAIR'
constexpr uint32_t kUntaggedSize = 12;  // kept before pairings had an account
constexpr uint32_t kUnstampedSize = 20;  // kept before they had the record's stamp
// Layout, high byte first: local id at 0, server id at 4, flags at 8, account key at 12, stamp at
// 20, ending at 28. The two shorter sizes end before the stamp and before the account key.
constexpr uint32_t kRecordSize = 28;
constexpr uint32_t kConfirmed = 0x1;
constexpr uint32_t kDeletedOnHandheld = 0x2;  // set by another account's run
constexpr uint8_t kPairingsMode = kSyncModeRead | kSyncModeWrite | kSyncModeExclusive;

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

// 64-bit FNV-1a, going on from `h`.
uint64_t Hash(uint64_t h, const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The account's key: a hash of its text (never 0, the key no record has).
uint64_t AccountKey(const std::string& account) {
  const uint64_t h = Hash(kHashStart, reinterpret_cast<const uint8_t*>(account.data()), account.size());
  return h != 0 ? h : 1;
}

uint64_t Get64(const uint8_t* p) { return (uint64_t{Get32(p)} << 32) | Get32(p + 4); }
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace

uint64_t RecordStamp(const HandheldRecord& record) {
  // Besides the data only the category and the secret bit are hashed, so a change of the dirty bit
  // alone leaves the stamp as it is.
  uint8_t head[4] = {static_cast<uint8_t>(record.category), static_cast<uint8_t>(record.attributes & kSyncRecSecret)};
  uint64_t h = Hash(kHashStart, head, sizeof head);
  // The record's size may be larger than its buffer; only the bytes within room are hashed.
  h = Hash(h, record.data, std::min(record.size, record.room));
  return h != 0 ? h : 1;
}

HandheldPairings::~HandheldPairings() { (void)Close(); }

int32_t HandheldPairings::Open(const char* remoteName, const std::string& account, uint8_t appDb,
                               const std::vector<uint32_t>& order, const std::vector<ConduitMapEntry>& table) {
  account_ = AccountKey(account);
  std::string name = std::string(kPairingsPrefix) + (remoteName != nullptr ? remoteName : "");
  // The prefix has 13 characters, so at most 18 of the remote name are kept.
  name.resize(std::min<size_t>(name.size(), 31));
  int32_t e = SyncMgrOpenDatabase(name.c_str(), 0, &handle_, kPairingsMode);
  if (e == kSyncErrNotFound) {
    DbCreateInfo create{};
    create.creator = kPairingsCreator;
    create.type = kPairingsType;
    std::memcpy(create.name, name.data(), name.size());
    e = SyncMgrCreateDatabase(&create);
    // The new database is used through the handle that creating it returned, without a separate
    // open.
    handle_ = create.dbHandle;
    if (e != 0) return e;
    // Kept by no one before: a record the last run left clean (or deleted since) stands for the
    // item that carries its own id. One edited or added since may be another handheld's whose
    // ids happen to be the same: it is matched by its content, or sent as new.
    std::unordered_set<uint32_t> paired;
    for (const ConduitMapEntry& m : table)
      if (m.recordId != 0) paired.insert(m.recordId & ~kHandledMark);
    for (const uint32_t local : order) {
      if (paired.count(local) == 0) continue;
      RawRecordInfo r{};
      r.dbHandle = appDb;
      r.recordId = local;
      e = SyncMgrReadRecordById(&r);  // no buffer: the attributes alone
      // No buffer was given, so "too small" still means that the record was found and its
      // attributes can be used.
      if (e != 0 && e != kSyncErrBufferTooSmall) continue;
      if ((r.attributes & kSyncRecDirty) != 0 && (r.attributes & (kSyncRecDeleted | kSyncRecArchived)) == 0) continue;
      e = Pair(local, local);
      if (e != 0) return e;
    }
    return 0;
  }
  if (e != 0) return e;
  uint8_t data[kRecordSize] = {};
  // Records without an account key, taken as this account's and given its key once read.
  std::vector<std::pair<uint32_t, uint32_t>> untagged;  // (record, flags)
  for (uint16_t index = 0;; ++index) {
    RawRecordInfo r{};
    r.dbHandle = handle_;
    r.index = index;
    r.bufferSize = sizeof data;
    r.buffer = data;
    e = SyncMgrReadRecordByIndex(&r);
    if (e == kSyncErrNotFound) break;
    const uint32_t size = r.recordSize;
    const uint32_t recordId = r.recordId;
    // A record of another size is none of ours: passed over, never read past its end.
    if (e == kSyncErrBufferTooSmall ||
        (e == 0 && size != kRecordSize && size != kUnstampedSize && size != kUntaggedSize))
      continue;
    if (e != 0) return e;
    const uint32_t local = Get32(data), server = Get32(data + 4), flags = Get32(data + 8);
    const uint64_t seen = size == kRecordSize ? Get64(data + 20) : 0;
    // A 12-byte record has no account key to compare and passes as this account's. Another
    // account's pairings are set aside for DeletedOnHandheld; its last-sync record, with local id
    // 0, is skipped.
    if (size != kUntaggedSize && Get64(data + 12) != account_) {
      if (local != 0 && server != 0) foreign_.emplace(local, Foreign{Get64(data + 12), server, flags, recordId, seen});
      continue;
    }
    own_.insert(recordId);
    if (size == kUntaggedSize) untagged.emplace_back(recordId, flags);
    // Local id 0 marks the account's last-sync record, whose server field holds the time instead
    // of an id.
    if (local == 0) {
      lastSync_ = server;
      lastSyncRecord_ = recordId;
    } else if (server != 0) {
      byLocal_[local] = Pairing{server, (flags & kConfirmed) != 0, (flags & kDeletedOnHandheld) != 0, recordId, seen};
      byServer_[server] = local;
      // Made ids start above the highest one paired: after server id 900, nextMadeId_ is at least
      // 901. An id carrying the mark does not raise it.
      if (server >= nextMadeId_ && (server & kHandledMark) == 0) nextMadeId_ = server + 1;
    }
  }
  // The rewrite waits for the end of the walk by index, so no write falls between two index reads.
  // By now lastSync_ and the maps hold what the records need, as only their ids and flags were
  // noted.
  for (auto [recordId, flags] : untagged) {
    uint32_t local = 0, server = lastSync_;
    if (recordId != lastSyncRecord_) {
      const auto it = std::find_if(byLocal_.begin(), byLocal_.end(),
                                   [id = recordId](const auto& p) { return p.second.recordId == id; });
      if (it == byLocal_.end()) continue;  // a pairing read again later in the table
      local = it->first;
      server = it->second.server;
    }
    e = Write(local, server, flags, 0, &recordId);
    if (e != 0) return e;
  }
  return 0;
}

// The handle is dropped even when closing fails, so a second call, such as the destructor's after
// an explicit Close, does nothing and returns 0.
int32_t HandheldPairings::Close() {
  if (handle_ == 0) return 0;
  const int32_t e = SyncMgrCloseDatabase(handle_);
  handle_ = 0;
  return e;
}

uint32_t HandheldPairings::ServerId(uint32_t local, bool* confirmed) const {
  const auto it = byLocal_.find(local);
  if (confirmed != nullptr) *confirmed = it != byLocal_.end() && it->second.confirmed;
  return it == byLocal_.end() ? 0 : it->second.server;
}

uint32_t HandheldPairings::LocalId(uint32_t server) const {
  const auto it = byServer_.find(server & ~kHandledMark);
  return it == byServer_.end() ? 0 : it->second;
}

// Prefers the record's own id and falls back to a made one. An id is taken when it is paired with
// another record or stands in the table, with or without the mark. If local id 5 is in the table
// and nextMadeId_ is 901 and free, the result is 901 and the next search starts at 902. Nothing is
// paired here.
uint32_t HandheldPairings::NewServerId(uint32_t local, const std::vector<ConduitMapEntry>& table) {
  auto taken = [&](uint32_t id) {
    if (const auto it = byServer_.find(id); it != byServer_.end() && it->second != local) return true;
    return std::any_of(table.begin(), table.end(),
                       [id](const ConduitMapEntry& m) { return (m.recordId & ~kHandledMark) == id; });
  };
  if (!taken(local)) return local;
  while (taken(nextMadeId_)) ++nextMadeId_;
  return nextMadeId_++;
}

bool HandheldPairings::Differs(uint32_t local, uint64_t stamp) const {
  const auto it = byLocal_.find(local);
  // A kept stamp of 0 means that none was recorded, as in the shorter records, so no difference is
  // reported.
  return it != byLocal_.end() && it->second.seen != 0 && it->second.seen != stamp;
}

int32_t HandheldPairings::Saw(uint32_t local, uint64_t stamp) {
  const auto it = byLocal_.find(local);
  // An unchanged stamp costs no write to the handheld.
  if (it == byLocal_.end() || it->second.seen == stamp) return 0;
  Pairing& p = it->second;
  p.seen = stamp;
  return Write(local, p.server, p.confirmed ? kConfirmed : 0, p.seen, &p.recordId);
}

std::vector<uint32_t> HandheldPairings::Confirmed() const {
  std::vector<uint32_t> locals;
  for (const auto& [local, p] : byLocal_)
    if (p.confirmed) locals.push_back(local);
  return locals;
}

// Marks the pairings other accounts have for this record, so that WasDeleted reports it once one
// of those accounts opens the database. A pairing already marked is not written again.
int32_t HandheldPairings::DeletedOnHandheld(uint32_t local) {
  const auto [from, to] = foreign_.equal_range(local);
  for (auto it = from; it != to; ++it) {
    Foreign& f = it->second;
    if ((f.flags & kDeletedOnHandheld) != 0) continue;
    f.flags |= kDeletedOnHandheld;
    const int32_t e = WriteFor(f.account, local, f.server, f.flags, f.seen, &f.recordId);
    if (e != 0) return e;
  }
  return 0;
}

bool HandheldPairings::WasDeleted(uint32_t local) const {
  const auto it = byLocal_.find(local);
  return it != byLocal_.end() && it->second.deleted;
}

int32_t HandheldPairings::WriteFor(uint64_t account, uint32_t local, uint32_t server, uint32_t flags, uint64_t seen,
                                   uint32_t* recordId) {
  uint8_t data[kRecordSize];
  Put32(data, local);
  Put32(data + 4, server);
  Put32(data + 8, flags);
  Put64(data + 12, account);
  Put64(data + 20, seen);
  RawRecordInfo w{};
  w.dbHandle = handle_;
  w.recordId = *recordId;
  w.recordSize = kRecordSize;
  w.bufferSize = kRecordSize;
  w.buffer = data;
  const int32_t e = SyncMgrWriteRecord(&w);
  // The id the manager hands back is kept, so that the next write of this pairing goes to the same
  // record.
  if (e == 0) *recordId = w.recordId;
  // Clear deletes what own_ lists, so records written for other accounts must stay out of it.
  if (e == 0 && account == account_) own_.insert(*recordId);
  return e;
}

int32_t HandheldPairings::Pair(uint32_t local, uint32_t server, bool confirmed) {
  server &= ~kHandledMark;
  // Pairing with nothing is the same as unpairing; a server id of 0 also comes from one that was
  // only the mark.
  if (local == 0 || server == 0) return Unpair(local);
  Pairing& p = byLocal_[local];
  // Without a record id the pairing is not in the database yet and has to be written even if it
  // looks unchanged.
  if (p.server == server && p.confirmed == confirmed && p.recordId != 0) return 0;
  if (p.server != 0 && p.server != server) {
    // The reverse entry goes only if it still points here. When record 5 moves from item 40 to 52,
    // the entry for 40 is removed, unless 40 was meanwhile given to another record.
    if (const auto s = byServer_.find(p.server); s != byServer_.end() && s->second == local) byServer_.erase(s);
  }
  p.server = server;
  p.confirmed = confirmed;
  byServer_[server] = local;
  return Write(local, server, confirmed ? kConfirmed : 0, p.seen, &p.recordId);
}

int32_t HandheldPairings::Unpair(uint32_t local) {
  const auto it = byLocal_.find(local);
  if (it == byLocal_.end()) return 0;
  RawRecordInfo r{};
  r.dbHandle = handle_;
  r.recordId = it->second.recordId;
  // The result is held until the maps are updated: the pairing leaves memory even if the deletion
  // fails, and a record already gone counts as success.
  const int32_t e = it->second.recordId != 0 ? SyncMgrDeleteRecord(&r) : 0;
  own_.erase(it->second.recordId);
  if (const auto s = byServer_.find(it->second.server); s != byServer_.end() && s->second == local)
    byServer_.erase(s);
  byLocal_.erase(it);
  return e == kSyncErrNotFound ? 0 : e;
}

// Deletes this account's records and leaves other accounts' alone. A failure does not stop the
// loop; the first error is the one returned.
int32_t HandheldPairings::Clear() {
  int32_t e = 0;
  for (const uint32_t recordId : own_) {
    RawRecordInfo r{};
    r.dbHandle = handle_;
    r.recordId = recordId;
    const int32_t deleted = SyncMgrDeleteRecord(&r);
    if (e == 0 && deleted != kSyncErrNotFound) e = deleted;
  }
  own_.clear();
  byLocal_.clear();
  byServer_.clear();
  // The last-sync record was among those deleted, so its id must be forgotten before the time is
  // stored again.
  lastSyncRecord_ = 0;
  // The last-sync time outlives the pairings, but is written back only when every deletion went
  // well.
  return e == 0 && lastSync_ != 0 ? StoreLastSync(lastSync_) : e;
}

int32_t HandheldPairings::StoreLastSync(uint32_t time) {
  lastSync_ = time;
  return Write(0, time, 0, 0, &lastSyncRecord_);
}
