#include "conduits/syncengine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conduits/pairings.h"
#include "conduits/translators.h"
#include "platform/sync20/syncmgr.h"

namespace {

constexpr uint32_t kAppInfoBuffer = 800;
constexpr uint32_t kLargestRecord = 0xFFFF;  // a buffer any handheld record fits
constexpr int32_t kCategoryCount = 16;
constexpr int32_t kCategoryNameSize = 16;
constexpr int32_t kCategoryNames = 2;  // after the block's first word

// The folder of one procedure, deleted (and so closed on the server) at its end.
struct FolderHolder {
  explicit FolderHolder(ConduitSession* s) : session(s), folder(new (std::nothrow) ConduitFolder(s)) {
    session->folder = folder;
  }
  ~FolderHolder() {
    session->folder = nullptr;
    delete folder;  // unlinked from the session by its destructor
  }
  ConduitSession* session;
  ConduitFolder* folder;
};

// A handheld record read into `buffer`. 0, or the Sync Manager's code.
int32_t ReadById(ConduitSession* s, uint32_t id, std::vector<uint8_t>& buffer, RawRecordInfo* r) {
  *r = RawRecordInfo{};
  r->dbHandle = s->dbHandle;
  r->recordId = id;
  r->bufferSize = static_cast<uint16_t>(buffer.size());
  r->buffer = buffer.data();
  return SyncMgrReadRecordById(r);
}

HandheldRecord AsRecord(const RawRecordInfo& r, std::vector<uint8_t>& buffer) {
  HandheldRecord h;
  h.data = buffer.data();
  h.room = static_cast<uint32_t>(buffer.size());
  h.size = std::min<uint32_t>(uint32_t{r.recordSize}, h.room);
  h.id = r.recordId;
  h.attributes = r.attributes;
  h.category = r.category;
  return h;
}

// Takes a record off the handheld (#33), counted.
int32_t DeleteRecord(ConduitSession* s, RawRecordInfo* r) {
  const int32_t e = SyncMgrDeleteRecord(r);
  if (e == 0) ++s->counts.handheldDeleted;
  return e;
}

// Writes a record built by a translator: id 0 adds one (its id comes back in *id).
int32_t WriteRecord(ConduitSession* s, const HandheldRecord& h, uint32_t* id) {
  RawRecordInfo w{};
  w.dbHandle = s->dbHandle;
  w.recordId = *id;
  w.attributes = static_cast<uint8_t>(h.attributes & kSyncRecSecret);
  w.category = h.category;
  w.recordSize = h.size;
  w.bufferSize = static_cast<uint16_t>(h.room);
  w.buffer = h.data;
  const int32_t e = SyncMgrWriteRecord(&w);
  if (e == 0) ++(*id == 0 ? s->counts.handheldAdded : s->counts.handheldChanged);
  if (e == 0) *id = w.recordId;
  return e;
}

// Opens the item of a row for a translator (request 7 at the row of the open folder; this
// server's request 25 makes a reply to the item instead).
void OpenItem(ConduitItem* t, ConduitFolder* folder, int16_t row) {
  t->state = kObjOpening;
  t->SendOpenRequest(folder->objectId, row, 0);
}
// A translator for `entry` (null: a new record), or null when memory runs out.
ConduitItem* Translator(ConduitSession* s, const ConduitMapEntry* entry, bool creating) {
  ConduitItem* t = NewConduitTranslator(s, entry);
  if (t != nullptr) t->creating = creating;
  return t;
}

void Release(ConduitItem** t) {
  if (*t != nullptr) (*t)->ScheduleRelease();
  *t = nullptr;
}

// The name of an opened item as the log gives it, in the handheld's code page: its listed
// name, else (appointments and to-dos are listed without one) its subject, else its row.
std::string ItemLabel(const ConduitItem& item, const ConduitMapEntry& entry) {
  std::string label = item.HandheldName(entry.name);
  if (label.empty()) {
    char subject[82] = {};
    (void)item.values().CopyCString(kFieldSubject, 0, subject, sizeof subject);
    label = subject;
  }
  return label.empty() ? "item " + std::to_string(entry.row) : label;
}

// The item of `entry` made into the record `h` (whose buffer may hold the record it replaces):
// opened, converted, released. kConduitErrTooLarge, not yet logged, when it does not fit
// (*label then names the item).
int32_t ItemToRecord(ConduitSession* s, ConduitFolder* folder, const ConduitMapEntry& entry, HandheldRecord* h,
                     std::string* label = nullptr) {
  ConduitItem* t = Translator(s, &entry, false);
  if (t == nullptr) return kConduitErrNoMemory;
  OpenItem(t, folder, entry.row);
  const int32_t e = t->FromServer(h, entry.name);
  if (e == kConduitErrTooLarge && label != nullptr) *label = ItemLabel(*t, entry);
  Release(&t);
  const int32_t polled = ConduitPoll();
  return polled != 0 ? polled : e;
}

// A translator error that leaves one record out rather than ending the synchronisation: a
// record too large for the other side, logged with its name (`name()`).
// A record the translator could not read was logged by it already.
template <typename Name>
int32_t Tolerated(ConduitSession* s, int32_t e, Name name) {
  if (e != kConduitErrTooLarge && e != kSyncErrBufferTooSmall && e != kConduitErrLeftOut) return e;
  if (e != kConduitErrLeftOut) {
    AddHotSyncLogText(kRecordTexts, kRecordTooLargeItem);
    AddHotSyncLog(std::string(name()).c_str());
  }
  ++s->counts.leftOut;
  return 0;
}

// The item of `entry` made into the record `h`; one too large for the handheld is logged and
// left out (*leftOut) rather than ending the synchronisation.
int32_t ItemToRecordOrLeaveOut(ConduitSession* s, ConduitFolder* folder, const ConduitMapEntry& entry,
                               HandheldRecord* h, bool* leftOut) {
  std::string label;
  int32_t e = ItemToRecord(s, folder, entry, h, &label);
  *leftOut = false;
  if (e == kConduitErrTooLarge) {
    e = Tolerated(s, e, [&label] { return label; });
    *leftOut = e == 0;
  }
  return e;
}

// A handheld record sent to the server by the translator `t` (null: no memory), counted; a
// record left out is logged and ends only itself.
int32_t SendRecord(ConduitSession* s, ConduitItem* t, const HandheldRecord& record, int16_t row, bool isNew) {
  if (t == nullptr) return kConduitErrNoMemory;
  const int32_t e = t->ToServer(record, row, isNew);
  if (e == 0) ++(isNew ? s->counts.serverAdded : s->counts.serverChanged);
  return Tolerated(s, e, [&] { return RecordLabel(s->constants.kind, record); });
}

// `record` as the server pairs it: under the pairing id `server`.
HandheldRecord Under(const HandheldRecord& record, uint32_t server) {
  HandheldRecord paired = record;
  paired.id = server;
  return paired;
}

// Handheld record `record` sent as a new item under a pairing id of its own, the pairing begun
// before the item is made (a run broken off in between finds it) and done after. A record left
// out keeps no pairing.
int32_t SendNewRecord(ConduitSession* s, HandheldPairings& pairs, const std::vector<ConduitMapEntry>& table,
                      const HandheldRecord& record) {
  const uint32_t server = pairs.NewServerId(record.id, table);
  int32_t e = pairs.Pair(record.id, server, false);
  if (e != 0) return e;
  const auto leftOut = s->counts.leftOut;
  ConduitItem* t = Translator(s, nullptr, true);
  e = SendRecord(s, t, Under(record, server), -1, true);
  Release(&t);
  if (e != 0) return e;
  return s->counts.leftOut != leftOut ? pairs.Unpair(record.id) : pairs.Pair(record.id, server);
}

// Handheld record `local`, just written for `entry`, paired with its item: under the item's
// pairing id (another handheld's pairings stay as they are), or under one of its own for an
// item no handheld holds yet. An item taken back from the archive loses the handled mark.
int32_t PairWritten(ConduitFolder* folder, HandheldPairings& pairs, const std::vector<ConduitMapEntry>& table,
                    const ConduitMapEntry& entry, uint32_t local) {
  const uint32_t stored = entry.recordId;
  const uint32_t server = stored != 0 ? stored & ~kHandledMark : pairs.NewServerId(local, table);
  const int32_t e = server != stored ? folder->SetRowMap(entry.row, server) : 0;
  return e != 0 ? e : pairs.Pair(local, server);
}

// The handheld's record ids in its order (each most-significant byte first, reversed here).
int32_t ReadOrder(ConduitSession* s, uint16_t* count, std::vector<uint32_t>* order) {
  (void)SyncResetRecordIndex(s->dbHandle);
  *count = 0;
  int32_t e = SyncGetDBRecordCount(s->dbHandle, count);
  if (e != 0 || *count == 0) return e;
  std::vector<uint8_t> ids(4u * *count);
  PositionXMap map{s->dbHandle, 0, *count, 4u * *count, ids.data()};
  e = SyncReadPositionXMap(&map);
  if (e != 0) return e;
  for (uint16_t i = 0; i < map.count; ++i) {
    const uint8_t* p = ids.data() + 4 * i;
    order->push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
  }
  return 0;
}

// The summary line of a synchronisation: what changed on either side and what was left out.
void LogCounts(const SyncCounts& c) {
  // The format is the conduit's own text, never outside data.
  const std::string format = HotSyncText(kRecordTexts, kRecordCountsItem);
  if (format.empty()) return;
  char line[512];
  std::snprintf(line, sizeof line, format.c_str(), c.handheldAdded, c.handheldChanged, c.handheldDeleted, c.serverAdded,
                c.serverChanged, c.serverDeleted, c.leftOut);
  AddHotSyncLog(line);
}

// The conflict lines: "... modified on both ...", the item's name (in the handheld's code
// page, as every line of the log), then the two advices.
void LogConflict(const ConduitItem& item, const ConduitMapEntry& entry) {
  AddHotSyncLogText(kConflictTexts, 1);
  AddHotSyncLog(ItemLabel(item, entry).c_str());
  AddHotSyncLogText(kConflictTexts, 2);
  AddHotSyncLogText(kConflictTexts, 3);
}

std::vector<uint8_t>* NewBuffer(size_t size) {
  auto* b = new (std::nothrow) std::vector<uint8_t>();
  if (b == nullptr) return nullptr;
  try {
    b->assign(size, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  return b;
}

// Marks the handheld records `ids` as changed again (the end of a synchronisation cleared the
// mark of every record), or as carried over (`changed` false). 0 or the Sync Manager's code; a
// record no longer there is passed over.
int32_t MarkChanged(ConduitSession* s, const std::vector<uint32_t>& ids, bool changed = true) {
  if (ids.empty()) return 0;
  std::unique_ptr<std::vector<uint8_t>> whole(NewBuffer(kLargestRecord));
  if (!whole) return kConduitErrNoMemory;
  for (const uint32_t id : ids) {
    RawRecordInfo r{};
    int32_t e = ReadById(s, id, *whole, &r);
    if (e == kSyncErrNotFound) continue;
    if (e != 0) return e;
    if ((r.attributes & (kSyncRecDeleted | kSyncRecArchived)) != 0) continue;
    r.attributes = static_cast<uint8_t>(changed ? r.attributes | kSyncRecDirty : r.attributes & ~kSyncRecDirty);
    e = SyncMgrWriteRecord(&r);
    if (e != 0) return e;
  }
  return 0;
}

// A record made or read aside, to be written later: its bytes, secret bit and category.
struct KeptRecord {
  std::vector<uint8_t> bytes;
  uint8_t attributes = 0;
  uint16_t category = 0;
};

// `kept` into the record buffer of `h`.
void Restore(const KeptRecord& kept, HandheldRecord* h) {
  std::copy(kept.bytes.begin(), kept.bytes.end(), h->data);
  h->size = static_cast<uint32_t>(kept.bytes.size());
  h->attributes = kept.attributes;
  h->category = kept.category;
}

// A server item this handheld holds no record of, made into the record it would become.
struct Unpaired {
  ConduitMapEntry* entry = nullptr;
  KeptRecord record;
  bool taken = false;  // paired with a record of this handheld
};

// The items this handheld holds no record of: those paired with none and those paired with
// another handheld's records. A record new to this handheld's pairing whose content one of them
// has already is paired with it, not sent again; the others are written to the handheld as
// made here. Made once, when the first such record is met.
class UnpairedItems {
 public:
  int32_t Make(ConduitSession* s, ConduitFolder* folder, std::vector<ConduitMapEntry>& table,
               const HandheldPairings& pairs, const std::vector<uint32_t>& order) {
    if (made_) return 0;
    made_ = true;
    std::unique_ptr<std::vector<uint8_t>> buffer(NewBuffer(s->constants.recordBufferSize));
    if (!buffer) return kConduitErrNoMemory;
    for (ConduitMapEntry& entry : table) {
      if (entry.row < 0 || (entry.flags & kMapDeleted) != 0 || (entry.recordId & kHandledMark) != 0) continue;
      const uint32_t local = entry.recordId != 0 ? pairs.LocalId(entry.recordId) : 0;
      if (local != 0 && std::find(order.begin(), order.end(), local) != order.end()) continue;
      std::fill(buffer->begin(), buffer->end(), 0);
      HandheldRecord h;
      h.data = buffer->data();
      h.room = static_cast<uint32_t>(buffer->size());
      const int32_t e = ItemToRecord(s, folder, entry, &h);
      if (e == kConduitErrTooLarge) continue;  // told when the server pass meets it
      if (e != 0) return e;
      byEntry_[&entry] = items_.size();
      byView_.emplace(ServerView(s->constants.kind, h.data, h.size), items_.size());
      items_.push_back({&entry, {std::vector<uint8_t>(h.data, h.data + h.size), h.attributes, h.category}, false});
    }
    return 0;
  }
  // An item not yet taken whose content `record` has, taken; null when none.
  Unpaired* Take(ConduitKind kind, const HandheldRecord& record) {
    const std::string view = ServerView(kind, record.data, record.size);
    if (view.empty()) return nullptr;
    const auto [from, to] = byView_.equal_range(view);
    for (auto it = from; it != to; ++it) {
      Unpaired& u = items_[it->second];
      if (u.taken) continue;
      u.taken = true;
      return &u;
    }
    return nullptr;
  }
  // The record made for `entry`, when it was made and not taken.
  const Unpaired* Made(const ConduitMapEntry& entry) const {
    const auto it = byEntry_.find(&entry);
    return it == byEntry_.end() || items_[it->second].taken ? nullptr : &items_[it->second];
  }

 private:
  bool made_ = false;
  std::vector<Unpaired> items_;
  std::unordered_multimap<std::string, size_t> byView_;
  std::unordered_map<const ConduitMapEntry*, size_t> byEntry_;
};

}  // namespace

const char* CategoryName(int32_t n, char* buffer, size_t size) {
  const ConduitSession* s = CurrentConduitSession();
  if (s == nullptr || s->appInfo == nullptr || n < 1 || n >= kCategoryCount || size == 0) return nullptr;
  const uint32_t at = kCategoryNames + static_cast<uint32_t>(n) * kCategoryNameSize;
  if (at + kCategoryNameSize > s->appInfoSize) return nullptr;
  const auto* name = reinterpret_cast<const char*>(s->appInfo + at);
  const size_t length = std::min<size_t>(strnlen(name, kCategoryNameSize), size - 1);
  if (length == 0) return nullptr;
  std::memcpy(buffer, name, length);
  buffer[length] = 0;
  return buffer;
}

int32_t CategoryIndex(const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  const ConduitSession* s = CurrentConduitSession();
  if (s == nullptr || s->appInfo == nullptr) return 0;
  for (int32_t n = 0; n < kCategoryCount; ++n) {
    const uint32_t at = kCategoryNames + static_cast<uint32_t>(n) * kCategoryNameSize;
    if (at + kCategoryNameSize > s->appInfoSize) break;
    const auto* category = reinterpret_cast<const char*>(s->appInfo + at);
    const size_t length = strnlen(category, kCategoryNameSize);
    if (length != 0 && length == std::strlen(name) && std::memcmp(category, name, length) == 0) return n;
  }
  return 0;
}

int32_t MakeCategory(const char* name) {
  ConduitSession* s = CurrentConduitSession();
  // Only a name the handheld keeps whole: a cut one would be made anew at every run.
  const size_t length = name != nullptr ? strnlen(name, kCategoryNameSize) : 0;
  if (s == nullptr || s->appInfo == nullptr || length == 0 || length >= kCategoryNameSize) return 0;
  constexpr uint32_t kIds = kCategoryNames + kCategoryCount * kCategoryNameSize;
  constexpr uint32_t kLastId = kIds + kCategoryCount;
  for (int32_t n = 1; n < kCategoryCount; ++n) {
    const uint32_t at = kCategoryNames + static_cast<uint32_t>(n) * kCategoryNameSize;
    if (at + kCategoryNameSize > s->appInfoSize) return 0;
    if (s->appInfo[at] != 0) continue;
    std::memset(s->appInfo + at, 0, kCategoryNameSize);
    std::memcpy(s->appInfo + at, name, length);
    // Renamed on the desktop: bit n of the block's first word.
    const uint16_t renamed = static_cast<uint16_t>(((s->appInfo[0] << 8) | s->appInfo[1]) | (1u << n));
    s->appInfo[0] = static_cast<uint8_t>(renamed >> 8);
    s->appInfo[1] = static_cast<uint8_t>(renamed);
    if (kLastId < s->appInfoSize) {
      // The lowest id of the desktop's range that no other category has.
      for (uint32_t id = 128; id < 256; ++id) {
        bool taken = false;
        for (int32_t other = 0; other < kCategoryCount; ++other)
          taken = taken || (other != n && s->appInfo[kIds + static_cast<uint32_t>(other)] == id);
        if (taken) continue;
        s->appInfo[kIds + static_cast<uint32_t>(n)] = static_cast<uint8_t>(id);
        break;
      }
    }
    s->appInfoChanged = true;
    return n;
  }
  return 0;
}

int32_t SyncDispatch(ConduitSession* session, const ConduitSyncProps& props) {
  int32_t e = 0;
  session->remoteName = props.remoteName;
  switch (props.syncType) {
    case kSyncTypeTwoWay:
    case kSyncTypeTwoWayAll:
      e = SyncTwoWay(session, props);
      break;
    case kSyncTypeHandheldOverwrites:
      e = SyncHandheldToServer(session);
      break;
    case kSyncTypeServerOverwrites:
      e = SyncServerToHandheld(session);
      break;
    default:
      return 0;
  }
  // Also after a failure: what was done before it stays done.
  LogCounts(session->counts);
  return e;
}

namespace {

// Keeps, for each handheld record paired with this account's items, the stamp of what the
// account now has of it: an edit carried to another account later still counts as changed here.
int32_t RememberRecords(ConduitSession* s, HandheldPairings* pairs) {
  std::unique_ptr<std::vector<uint8_t>> buffer(NewBuffer(kLargestRecord));
  if (!buffer) return kConduitErrNoMemory;
  for (const uint32_t local : pairs->Confirmed()) {
    RawRecordInfo r{};
    const int32_t e = ReadById(s, local, *buffer, &r);
    if (e == kSyncErrNotFound || (e == 0 && (r.attributes & (kSyncRecDeleted | kSyncRecArchived)) != 0)) continue;
    if (e != 0) return e;
    const int32_t kept = pairs->Saw(local, RecordStamp(AsRecord(r, *buffer)));
    if (kept != 0) return kept;
  }
  return 0;
}

}  // namespace

int32_t FinishSync(ConduitSession* s, ConduitFolder* folder, HandheldPairings* pairs) {
  if (pairs != nullptr) {
    const int32_t e = RememberRecords(s, pairs);
    if (e != 0) return e;
  }
  // The time is taken in a second this synchronisation changed nothing in: its own changes
  // are older, and a change anyone makes from that second on counts as one after it.
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  while (now == s->lastWrite) {
    const int32_t e = ConduitPoll();
    if (e != 0) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)KLGetDateTime(&now);
  }
  const uint32_t time = s->serverClockAtLogin + (now - s->pcClockAtLogin);
  int32_t e = folder->StoreLastSync(time);
  if (e == 0 && pairs != nullptr) e = pairs->StoreLastSync(time);
  return e != 0 ? e : ConduitPoll();
}

int32_t SyncHandheldToServer(ConduitSession* s) {
  std::unique_ptr<std::vector<uint8_t>> buffer(NewBuffer(s->constants.recordBufferSize));
  if (!buffer) return kConduitErrNoMemory;
  FolderHolder holder(s);
  if (holder.folder == nullptr) return kConduitErrNoMemory;
  int32_t e = holder.folder->Open(3);
  if (e != 0) return e;
  // The paired items are gone: this handheld's records are paired anew with the items they make.
  HandheldPairings pairs;
  e = pairs.Open(s->remoteName, s->account, s->dbHandle, {}, {});
  if (e == 0) e = pairs.Clear();
  if (e != 0) return e;
  // The records the server now has: no longer changed, or the next two-way run would send them
  // again (and, changed on the server meanwhile, double them). Deleted and archived records stay
  // for that run; one left out stays changed, to be tried again.
  std::vector<uint32_t> sent;
  for (uint16_t index = 0;; ++index) {
    RawRecordInfo r{};
    r.dbHandle = s->dbHandle;
    r.index = index;
    r.bufferSize = static_cast<uint16_t>(buffer->size());
    r.buffer = buffer->data();
    e = SyncMgrReadRecordByIndex(&r);
    if (e == kSyncErrNotFound) break;
    if (e == kSyncErrBufferTooSmall) {
      e = Tolerated(s, e, [&r] { return "record " + std::to_string(r.recordId); });
      continue;
    }
    if (e != 0) return e;
    if ((r.attributes & (kSyncRecDeleted | kSyncRecArchived)) != 0 || r.recordSize == 0) continue;
    const auto leftOut = s->counts.leftOut;
    const uint32_t id = r.recordId;  // a packed field: copied, not bound to a reference
    e = SendNewRecord(s, pairs, holder.folder->MapTable(), AsRecord(r, *buffer));
    if (e == 0 && s->counts.leftOut == leftOut) sent.push_back(id);
    if (e == 0) e = ConduitPoll();
    if (e != 0) return e;
  }
  e = MarkChanged(s, sent, false);
  return e != 0 ? e : FinishSync(s, holder.folder, &pairs);
}

// Takes every record off the handheld but those the conduit cannot read (or hold): they stay
// as they are, logged and named as left out, their ids in *kept.
int32_t EmptyHandheldButUnreadable(ConduitSession* s, std::vector<uint8_t>& buffer,
                                   std::unordered_set<uint32_t>* kept) {
  std::vector<RawRecordInfo> gone;
  for (uint16_t index = 0;; ++index) {
    RawRecordInfo r{};
    r.dbHandle = s->dbHandle;
    r.index = index;
    r.bufferSize = static_cast<uint16_t>(buffer.size());
    r.buffer = buffer.data();
    int32_t e = SyncMgrReadRecordByIndex(&r);
    if (e == kSyncErrNotFound) break;
    const bool live = (r.attributes & kSyncRecDeleted) == 0;
    // The record's id copied out first: the record info is packed, its fields unaligned.
    const uint32_t id = r.recordId;
    if (e == kSyncErrBufferTooSmall && live) {
      kept->insert(id);
      e = Tolerated(s, e, [&r] { return "record " + std::to_string(r.recordId); });
    } else if (e == 0 && live && !RecordReadable(s->constants.kind, r.buffer, r.recordSize)) {
      kept->insert(id);
      AddHotSyncLogText(kRecordTexts, kRecordUnreadable);
      AddHotSyncLog(RecordLabel(s->constants.kind, AsRecord(r, buffer)).c_str());
      ++s->counts.leftOut;
    } else if (e == 0 || e == kSyncErrBufferTooSmall) {
      gone.push_back(r);
      e = 0;
    }
    if (e != 0) return e;
  }
  for (RawRecordInfo& r : gone) {
    const int32_t e = SyncMgrDeleteRecord(&r);
    if (e != 0) return e;
    ++s->counts.handheldDeleted;
  }
  return 0;
}

int32_t SyncServerToHandheld(ConduitSession* s) {
  std::unique_ptr<std::vector<uint8_t>> buffer(NewBuffer(s->constants.recordBufferSize));
  if (!buffer) return kConduitErrNoMemory;
  FolderHolder holder(s);
  if (holder.folder == nullptr) return kConduitErrNoMemory;
  ConduitFolder* folder = holder.folder;
  int32_t e = folder->Open(1);
  if (e != 0) return e;
  // The table is copied: releasing translators runs the session, which may list rows anew.
  const std::vector<ConduitMapEntry> table = folder->MapTable();
  uint16_t count = 0;
  std::vector<uint32_t> order;
  e = ReadOrder(s, &count, &order);
  HandheldPairings pairs;
  if (e == 0) e = pairs.Open(s->remoteName, s->account, s->dbHandle, order, table);
  if (e != 0) return e;
  // The records the items are paired with, kept before the handheld is emptied: what the
  // server keeps no field for (the secret bit, the category, fields of their own) is written
  // back with the item.
  std::unordered_map<uint32_t, KeptRecord> olds;
  for (const ConduitMapEntry& entry : table) {
    if ((entry.flags & kMapDeleted) != 0 || entry.recordId == 0 || (entry.recordId & kHandledMark) != 0) continue;
    const uint32_t local = pairs.LocalId(entry.recordId);
    RawRecordInfo r{};
    if (local == 0 || ReadById(s, local, *buffer, &r) != 0 || (r.attributes & kSyncRecDeleted) != 0) continue;
    const uint32_t stored = r.recordSize;  // packed fields: read, not bound to references
    const uint16_t category = r.category;
    const uint32_t size = std::min<uint32_t>(stored, static_cast<uint32_t>(buffer->size()));
    olds[entry.recordId] = KeptRecord{std::vector<uint8_t>(buffer->begin(), buffer->begin() + size),
                                      static_cast<uint8_t>(r.attributes & kSyncRecSecret), category};
  }
  std::unordered_set<uint32_t> kept;
  e = EmptyHandheldButUnreadable(s, *buffer, &kept);
  if (e != 0) return e;
  // Only the records kept stay paired.
  std::vector<std::pair<uint32_t, uint32_t>> keptPairs;
  for (const uint32_t local : kept)
    if (const uint32_t server = pairs.ServerId(local); server != 0) keptPairs.emplace_back(local, server);
  e = pairs.Clear();
  for (const auto& [local, server] : keptPairs)
    if (e == 0) e = pairs.Pair(local, server);
  if (e != 0) return e;
  for (const ConduitMapEntry& entry : table) {
    if ((entry.flags & kMapDeleted) != 0) continue;  // deleted on the server: not brought back
    const uint32_t local = entry.recordId != 0 ? pairs.LocalId(entry.recordId) : 0;
    if (local != 0 && kept.count(local) != 0) continue;  // the handheld's record stays as it is
    std::fill(buffer->begin(), buffer->end(), 0);
    HandheldRecord h;
    h.data = buffer->data();
    h.room = static_cast<uint32_t>(buffer->size());
    if (const auto old = olds.find(entry.recordId); old != olds.end()) Restore(old->second, &h);
    bool leftOut = false;
    e = ItemToRecordOrLeaveOut(s, folder, entry, &h, &leftOut);
    if (leftOut) continue;
    if (e != 0) return e;
    uint32_t id = 0;
    e = WriteRecord(s, h, &id);
    if (e == 0) e = PairWritten(folder, pairs, table, entry, id);
    if (e != 0) return e;
  }
  return FinishSync(s, folder, &pairs);
}

int32_t SyncTwoWay(ConduitSession* s, const ConduitSyncProps& props) {
  const uint32_t size = s->constants.recordBufferSize;
  std::unique_ptr<std::vector<uint8_t>> buffer(NewBuffer(size));
  std::unique_ptr<std::vector<uint8_t>> appInfo(NewBuffer(kAppInfoBuffer));
  if (!buffer || !appInfo) return kConduitErrNoMemory;
  // The session points to the application block for the category names while this runs.
  struct AppInfoGuard {
    ConduitSession* s;
    ~AppInfoGuard() {
      s->appInfo = nullptr;
      s->appInfoSize = 0;
      s->appInfoChanged = false;
    }
  } guard{s};
  DbGenInfo info{};
  if (props.remoteName != nullptr) std::strncpy(info.name, props.remoteName, sizeof info.name - 1);
  info.totalBytes = kAppInfoBuffer;
  info.buffer = appInfo->data();
  int32_t e = SyncMgrReadAppInfo(s->dbHandle, &info);
  if (e != 0 && e != kSyncErrNotFound) return e;
  if (e == 0 && info.bytesRead > 0) {
    s->appInfo = appInfo->data();
    s->appInfoSize = info.bytesRead;
  }

  FolderHolder holder(s);
  if (holder.folder == nullptr) return kConduitErrNoMemory;
  ConduitFolder* folder = holder.folder;
  e = folder->Open(1);
  if (e != 0) return e;
  std::vector<ConduitMapEntry> table;
  try {
    table = folder->MapTable();
  } catch (const std::bad_alloc&) {
    return kConduitErrNoMemory;
  }
  uint16_t count = 0;
  std::vector<uint32_t> order;
  e = ReadOrder(s, &count, &order);
  HandheldPairings pairs;
  if (e == 0) e = pairs.Open(s->remoteName, s->account, s->dbHandle, order, table);
  if (e != 0) return e;
  // What changed on the server since this handheld's own last run (another handheld's run
  // since then changes nothing of that), else since the folder's.
  const uint32_t lastSync = pairs.lastSync() != 0 ? pairs.lastSync() : folder->lastSync();
  // Whether an item changed on the server after a deletion on the handheld: only a run that
  // ended tells when the handheld last had the item.
  auto changedSinceDeletion = [lastSync](const ConduitMapEntry& m) { return lastSync != 0 && m.modified >= lastSync; };
  UnpairedItems unpaired;
  // The items whose record was deleted on the handheld after they changed on the server: written
  // back to it as new records.
  std::unordered_set<const ConduitMapEntry*> putBack;

  // ---- The handheld pass ----
  // The records left out: they stay marked as changed, so that the next run tries them again.
  std::vector<uint32_t> leftAside;
  for (const uint32_t id : order) {
    e = ConduitPoll();
    if (e != 0) return e;
    const int32_t leftBefore = s->counts.leftOut;
    RawRecordInfo r{};
    e = ReadById(s, id, *buffer, &r);
    if (e == kSyncErrBufferTooSmall) {
      e = Tolerated(s, e, [&r] { return "record " + std::to_string(r.recordId); });
      leftAside.push_back(id);
      continue;
    }
    if (e != 0) return e;
    const HandheldRecord record = AsRecord(r, *buffer);
    bool confirmed = false;
    const uint32_t server = pairs.ServerId(id, &confirmed);
    ConduitMapEntry* m = server != 0 ? FindMapEntry(server, table) : nullptr;
    const bool live = (r.attributes & (kSyncRecDeleted | kSyncRecArchived)) == 0;
    // Changed for this account: marked as changed, or other than this account last had it (the
    // mark is cleared by whichever account's run carried the change).
    const bool changed = (r.attributes & kSyncRecDirty) != 0 || (live && pairs.Differs(id, RecordStamp(record)));
    // A live record whose item still carries the handled mark while its pairing is not done: a
    // run broken off after the item was made for it. Its item is completed from the record.
    const bool halfMade = m != nullptr && m->row >= 0 && (m->recordId & kHandledMark) != 0 && live && !confirmed;
    ConduitItem* t = nullptr;
    if ((r.attributes & kSyncRecDeleted) != 0) {
      // Deleted on the handheld: its item goes too, unless it changed on the server since this
      // handheld's last run. A change beats a deletion: the item stays, and the server pass
      // writes it back to the handheld as a new record.
      const bool archived = (r.attributes & kSyncRecArchived) != 0;
      if (m != nullptr && m->row >= 0 && !archived) {
        if ((m->flags & kMapDeleted) == 0 && changedSinceDeletion(*m)) {
          putBack.insert(m);
        } else {
          e = folder->DeleteRow(m->row);
          m->row = -1;
        }
      }
      if (e == 0 && !archived) e = pairs.DeletedOnHandheld(id);
      if (e == 0) e = pairs.Unpair(id);
    } else if ((r.attributes & kSyncRecArchived) != 0) {
      // Archived: off the handheld; its item stays, marked as handled.
      RawRecordInfo gone = r;
      e = DeleteRecord(s, &gone);
      if (e == 0 && m != nullptr) {
        // The entry takes the mark too: the server pass must not look for the record it was.
        if ((m->recordId & kHandledMark) == 0 && m->row >= 0) e = folder->SetRowMap(m->row, server | kHandledMark);
        if (e == 0) m->recordId = server | kHandledMark;
      } else if (e == 0) {
        e = SendNewRecord(s, pairs, table, record);
      }
      if (e == 0) e = pairs.Unpair(id);
    } else if (m == nullptr && confirmed && !changed && folder->lastSync() != 0) {
      // Its item is gone from the server: deleted there, or on another handheld. The record
      // goes too, rather than coming back as new. A folder never synchronised (a server set up
      // anew under the same name) held no item of it: the record is new there instead.
      RawRecordInfo gone = r;
      e = DeleteRecord(s, &gone);
      if (e == 0) e = pairs.Unpair(id);
    } else if (m != nullptr && (halfMade || changed)) {
      if (halfMade || m->modified < lastSync) {
        // Changed on the handheld alone: the item takes the record.
        if ((m->flags & kMapReadOnly) == 0 && m->row >= 0) {
          if ((m->flags & kMapDeleted) != 0) e = folder->ClearRowField48(m->row);
          if (e == 0) {
            t = Translator(s, m, true);
            if (t == nullptr) return kConduitErrNoMemory;
            t->ignoreData = true;
            OpenItem(t, folder, m->row);
            e = SendRecord(s, t, Under(record, server), m->row, false);
          }
        }
        if (e == 0) e = pairs.Pair(id, server);
        m->row = -1;
      } else if (m->row >= 0) {
        // Changed on both sides: when they differ, each side gets the other's version.
        std::unique_ptr<std::vector<uint8_t>> copyBuffer(NewBuffer(size));
        if (!copyBuffer) return kConduitErrNoMemory;
        std::memcpy(copyBuffer->data(), buffer->data(), std::min<size_t>(size, record.size));
        HandheldRecord copy = AsRecord(r, *copyBuffer);
        t = Translator(s, m, false);
        if (t == nullptr) return kConduitErrNoMemory;
        OpenItem(t, folder, m->row);
        e = t->FromServer(&copy, m->name);
        if (e == 0 && !RecordsEqual(copy, record)) {
          // The item stays paired, with the server's version written as a new record; the
          // handheld's version becomes a new item.
          LogConflict(*t, *m);
          uint32_t newId = 0;
          copy.category = record.category;
          e = WriteRecord(s, copy, &newId);
          if (e == 0) e = pairs.Pair(newId, server);
          Release(&t);
          if (e == 0) e = SendNewRecord(s, pairs, table, record);
          m->row = -1;
        } else {
          e = Tolerated(s, e, [&] { return ItemLabel(*t, *m); });
        }
      }
    } else if (m == nullptr) {
      // New to this handheld's pairing (or edited here while its item went away): paired with
      // an item that has its content already (the same record synchronised from another
      // handheld), else sent as a new item.
      e = unpaired.Make(s, folder, table, pairs, order);
      Unpaired* same = e == 0 ? unpaired.Take(s->constants.kind, record) : nullptr;
      if (same != nullptr) {
        e = PairWritten(folder, pairs, table, *same->entry, id);
        if (e == 0) same->entry->recordId = pairs.ServerId(id);
        same->entry->row = -1;
      } else if (e == 0) {
        e = SendNewRecord(s, pairs, table, record);
      }
    } else if (!confirmed) {
      e = pairs.Pair(id, server);
    }
    Release(&t);
    if (e == 0) e = ConduitPoll();
    if (e != 0) return e;
    if (s->counts.leftOut != leftBefore) leftAside.push_back(id);
  }

  // ---- The server pass ----
  const bool writeAll = props.syncType == kSyncTypeTwoWayAll;
  for (ConduitMapEntry& entry : table) {
    if (entry.row < 0) continue;
    if ((entry.flags & kMapDeleted) != 0) {
      // Deleted on the server: its record leaves the handheld, and the row its pairing.
      if (entry.recordId == 0) continue;
      const uint32_t local = pairs.LocalId(entry.recordId);
      RawRecordInfo r{};
      if (local != 0 && ReadById(s, local, *buffer, &r) == 0 &&
          !((r.attributes & kSyncRecDeleted) != 0 && (r.attributes & kSyncRecArchived) == 0)) {
        e = DeleteRecord(s, &r);
        if (e != 0) return e;
      }
      if (local != 0) e = pairs.Unpair(local);
      if (e == 0) e = folder->SetRowMap(entry.row, 0);
      if (e == 0) e = ConduitPoll();
      if (e != 0) return e;
      continue;
    }
    const uint32_t stored = entry.recordId;
    const bool marked = (stored & kHandledMark) != 0;
    // The record of this handheld paired with the item; a marked id is never looked for.
    const uint32_t local = stored != 0 && !marked ? pairs.LocalId(stored) : 0;
    const bool found = count > 0 && local != 0 && std::find(order.begin(), order.end(), local) != order.end();
    if (local != 0 && !found && pairs.WasDeleted(local)) {
      // Its record was deleted on the handheld and taken off by another account's run: the item
      // goes as at a run that met the deletion itself, or comes back when it changed since.
      e = pairs.Unpair(local);
      if (e == 0 && !changedSinceDeletion(entry)) {
        e = folder->DeleteRow(entry.row);
        if (e == 0) e = ConduitPoll();
        if (e != 0) return e;
        continue;
      }
      if (e != 0) return e;
      putBack.insert(&entry);
    }
    bool write = false;
    if ((!found || writeAll) && !marked)
      write = true;
    else if (stored == 0)
      write = true;
    else
      write = entry.modified >= lastSync;  // the handheld pass's "changed since" too
    if (!write) continue;
    const bool isNew = stored == 0 || !found;
    RawRecordInfo r{};
    if (isNew) {
      std::fill(buffer->begin(), buffer->end(), 0);
    } else if (ReadById(s, local, *buffer, &r) == kSyncErrBufferTooSmall) {
      // Too large for the buffer: left out by the handheld pass already, and never written
      // over with what the buffer still holds of another record.
      continue;
    }
    HandheldRecord h;
    h.data = buffer->data();
    h.room = size;
    const uint32_t storedSize = r.recordSize;  // a packed field: read, not bound to a reference
    h.size = isNew ? 0 : std::min<uint32_t>(storedSize, size);
    h.id = isNew ? 0 : local;
    if (!isNew) {
      // The server keeps no secret bit nor category of most records: a record written over
      // keeps its own unless the translator has the server's.
      h.attributes = static_cast<uint8_t>(r.attributes & kSyncRecSecret);
      h.category = r.category;
    }
    if (const Unpaired* made = isNew ? unpaired.Made(entry) : nullptr; made != nullptr) {
      Restore(made->record, &h);  // made already while the handheld's records were matched
    } else {
      bool leftOut = false;
      e = ItemToRecordOrLeaveOut(s, folder, entry, &h, &leftOut);
      if (leftOut) continue;
      if (e != 0) return e;
    }
    uint32_t id = isNew ? 0 : local;
    e = WriteRecord(s, h, &id);
    if (e == 0 && isNew) e = PairWritten(folder, pairs, table, entry, id);
    if (e != 0) return e;
    if (putBack.count(&entry) != 0) {
      AddHotSyncLogText(kRecordTexts, kRecordPutBackItem);
      AddHotSyncLog(RecordLabel(s->constants.kind, h).c_str());
    }
  }
  if (s->appInfoChanged) {
    // The categories made for the server's items.
    DbGenInfo block{};
    block.totalBytes = static_cast<uint16_t>(s->appInfoSize);
    block.buffer = s->appInfo;
    e = SyncMgrWriteAppInfo(s->dbHandle, &block);
    if (e != 0) return e;
  }
  (void)SyncMgrFinishDatabase(s->dbHandle);
  e = MarkChanged(s, leftAside);
  return e != 0 ? e : FinishSync(s, folder, &pairs);
}
