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
constexpr uint32_t kRecordSize = 20;
constexpr uint32_t kConfirmed = 0x1;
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

// The account's key: a 64-bit FNV-1a hash of its text (never 0, the key no record has).
uint64_t AccountKey(const std::string& account) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : account) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  return h != 0 ? h : 1;
}

}  // namespace

HandheldPairings::~HandheldPairings() { (void)Close(); }

int32_t HandheldPairings::Open(const char* remoteName, const std::string& account, uint8_t appDb,
                               const std::vector<uint32_t>& order, const std::vector<ConduitMapEntry>& table) {
  account_ = AccountKey(account);
  std::string name = std::string(kPairingsPrefix) + (remoteName != nullptr ? remoteName : "");
  name.resize(std::min<size_t>(name.size(), 31));
  int32_t e = SyncMgrOpenDatabase(name.c_str(), 0, &handle_, kPairingsMode);
  if (e == kSyncErrNotFound) {
    DbCreateInfo create{};
    create.creator = kPairingsCreator;
    create.type = kPairingsType;
    std::memcpy(create.name, name.data(), name.size());
    e = SyncMgrCreateDatabase(&create);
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
    if (e == kSyncErrBufferTooSmall || (e == 0 && size != kRecordSize && size != kUntaggedSize)) continue;
    if (e != 0) return e;
    if (size == kRecordSize && ((uint64_t{Get32(data + 12)} << 32) | Get32(data + 16)) != account_) continue;
    const uint32_t local = Get32(data), server = Get32(data + 4), flags = Get32(data + 8);
    own_.insert(recordId);
    if (size == kUntaggedSize) untagged.emplace_back(recordId, flags);
    if (local == 0) {
      lastSync_ = server;
      lastSyncRecord_ = recordId;
    } else if (server != 0) {
      byLocal_[local] = Pairing{server, (flags & kConfirmed) != 0, recordId};
      byServer_[server] = local;
      if (server >= nextMadeId_ && (server & kHandledMark) == 0) nextMadeId_ = server + 1;
    }
  }
  for (auto [recordId, flags] : untagged) {
    uint32_t local = 0, server = lastSync_;
    if (recordId != lastSyncRecord_) {
      const auto it = std::find_if(byLocal_.begin(), byLocal_.end(),
                                   [id = recordId](const auto& p) { return p.second.recordId == id; });
      if (it == byLocal_.end()) continue;  // a pairing read again later in the table
      local = it->first;
      server = it->second.server;
    }
    e = Write(local, server, flags, &recordId);
    if (e != 0) return e;
  }
  return 0;
}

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

int32_t HandheldPairings::Write(uint32_t local, uint32_t server, uint32_t flags, uint32_t* recordId) {
  uint8_t data[kRecordSize];
  Put32(data, local);
  Put32(data + 4, server);
  Put32(data + 8, flags);
  Put32(data + 12, static_cast<uint32_t>(account_ >> 32));
  Put32(data + 16, static_cast<uint32_t>(account_));
  RawRecordInfo w{};
  w.dbHandle = handle_;
  w.recordId = *recordId;
  w.recordSize = kRecordSize;
  w.bufferSize = kRecordSize;
  w.buffer = data;
  const int32_t e = SyncMgrWriteRecord(&w);
  if (e == 0) *recordId = w.recordId;
  if (e == 0) own_.insert(*recordId);
  return e;
}

int32_t HandheldPairings::Pair(uint32_t local, uint32_t server, bool confirmed) {
  server &= ~kHandledMark;
  if (local == 0 || server == 0) return Unpair(local);
  Pairing& p = byLocal_[local];
  if (p.server == server && p.confirmed == confirmed && p.recordId != 0) return 0;
  if (p.server != 0 && p.server != server) {
    if (const auto s = byServer_.find(p.server); s != byServer_.end() && s->second == local) byServer_.erase(s);
  }
  p.server = server;
  p.confirmed = confirmed;
  byServer_[server] = local;
  return Write(local, server, confirmed ? kConfirmed : 0, &p.recordId);
}

int32_t HandheldPairings::Unpair(uint32_t local) {
  const auto it = byLocal_.find(local);
  if (it == byLocal_.end()) return 0;
  RawRecordInfo r{};
  r.dbHandle = handle_;
  r.recordId = it->second.recordId;
  const int32_t e = it->second.recordId != 0 ? SyncMgrDeleteRecord(&r) : 0;
  own_.erase(it->second.recordId);
  if (const auto s = byServer_.find(it->second.server); s != byServer_.end() && s->second == local)
    byServer_.erase(s);
  byLocal_.erase(it);
  return e == kSyncErrNotFound ? 0 : e;
}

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
  lastSyncRecord_ = 0;
  return e == 0 && lastSync_ != 0 ? StoreLastSync(lastSync_) : e;
}

int32_t HandheldPairings::StoreLastSync(uint32_t time) {
  lastSync_ = time;
  return Write(0, time, 0, &lastSyncRecord_);
}
