#include "server/service/gatewayreads.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klrecordfile.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "protocol/qvp_errors.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint8_t kGatewayAccountKind = 4;
constexpr char kHomeLinkAccount[] = "_QV_DSV";
constexpr uint32_t kOpenedMagic = 0x314F5747;  // "GWO1"
constexpr char kOpenedName[] = "GWOpened";
constexpr char kOpenedTemp[] = "GWOpened.tmp";
// Past this size, with at least half of it settled, the record is made again with only the
// items still open.
constexpr uint64_t kOpenedCompactAt = 1024 * kOpenedRecordSize;
constexpr size_t kOpenedReadLimit = 16u << 20;

bool SameContainer(const ObjectId& a, const ObjectId& b) { return a.volume == b.volume && a.dirId == b.dirId; }

bool SameItem(const GatewayOpenedItem& a, uint32_t uid, const ObjectId& container) {
  return a.uid == uid && SameContainer(a.container, container);
}

// Drops the item (unique id in its container) from the session's list; whether it was there.
bool DropKept(std::vector<GatewayOpenedItem>* kept, uint32_t uid, const ObjectId& container) {
  const auto end = std::remove_if(kept->begin(), kept->end(),
                                  [&](const GatewayOpenedItem& k) { return SameItem(k, uid, container); });
  const bool found = end != kept->end();
  kept->erase(end, kept->end());
  return found;
}

// The server's record of opened items: one per server, reached through OpenedRecord() as
// the import ledger is.
struct Opened {
  KLRecordFile file;
  std::string folder;
  std::vector<OpenedEntry> live;  // the items it holds opened and not settled
  bool failed = false;  // a write failed: logged once
};
Opened& OpenedRecord() {
  static Opened one;
  return one;
}

void NoteFailure(const char* what, KLErr e) {
  Opened& r = OpenedRecord();
  if (r.failed) return;
  r.failed = true;
  LogError(what, e.code());
}

// The sync barrier: what was noted reaches the disk before any data of another file (a
// profile with its unread flags, a folder with its items) is synced.
void SyncOpenedRecord() {
  const KLErr e = OpenedRecord().file.Sync();
  if (!e.ok()) NoteFailure("Gateway opened items: syncing the record", e);
}

void AppendOpened(const OpenedEntry& entry, uint16_t kind) {
  Opened& r = OpenedRecord();
  if (!r.file.IsOpen()) return;
  uint8_t bytes[kOpenedRecordSize];
  EncodeOpenedRecord(entry, kind, bytes);
  const KLErr e = r.file.Append(bytes, sizeof bytes, false);
  if (!e.ok()) NoteFailure("Gateway opened items: writing the record", e);
}

// The session's account as the record names it: the folder of its profile.
bool SessionAccount(const Session* s, OpenedEntry* entry) {
  return s->profile != nullptr && HeldUserProfileFolder(s->profile, &entry->accountVolume, &entry->accountDir);
}

bool SameEntry(const OpenedEntry& a, const OpenedEntry& b) {
  return a.accountVolume == b.accountVolume && a.accountDir == b.accountDir &&
         SameItem(a.item, b.item.uid, b.item.container);
}

// Drops the entry from `entries`; whether it was there.
bool DropEntry(std::vector<OpenedEntry>* entries, const OpenedEntry& entry) {
  const auto known = std::find_if(entries->begin(), entries->end(), [&](const OpenedEntry& k) { return SameEntry(k, entry); });
  if (known == entries->end()) return false;
  entries->erase(known);
  return true;
}

// A record holding `entries` opened.
std::vector<uint8_t> OpenedRecordOf(const std::vector<OpenedEntry>& entries) {
  std::vector<uint8_t> bytes;
  for (const OpenedEntry& entry : entries) {
    uint8_t one[kOpenedRecordSize];
    EncodeOpenedRecord(entry, kOpenedItem, one);
    bytes.insert(bytes.end(), one, one + sizeof one);
  }
  return bytes;
}

// A record grown long, mostly settled, is made again with only the items still open: written
// whole and synced before it replaces the old one, so they never leave the disk.
void CompactOpened() {
  Opened& r = OpenedRecord();
  if (!r.file.IsOpen() || r.file.Size() < kOpenedCompactAt || 2 * r.live.size() * kOpenedRecordSize > r.file.Size())
    return;
  r.file.Close();  // what it holds unsynced is written anew, synced
  const KLErr e = r.file.Reset(r.folder, kOpenedName, kOpenedTemp, OpenedRecordOf(r.live));
  if (!e.ok()) NoteFailure("Gateway opened items: making the record again", e);
}

void NoteOpened(const Session* s, const GatewayOpenedItem& o) {
  OpenedEntry entry;
  if (!SessionAccount(s, &entry)) return;
  entry.item = o;
  AppendOpened(entry, kOpenedItem);
  Opened& r = OpenedRecord();
  (void)DropEntry(&r.live, entry);
  r.live.push_back(entry);
}

void NoteSettled(const Session* s, const GatewayOpenedItem& o) {
  OpenedEntry entry;
  if (!SessionAccount(s, &entry)) return;
  entry.item = o;
  AppendOpened(entry, kOpenedSettled);
  (void)DropEntry(&OpenedRecord().live, entry);
  CompactOpened();
}

// Finds the item opened in its container: at its index, or (the container changed meanwhile)
// by its unique id. False when it is gone or hidden.
bool FindOpenedItem(OFR* r, const GatewayOpenedItem& o, int32_t* offset, ItemRec* item) {
  if (GetItemRec(r, o.index, offset, item).ok() && item->uid() == o.uid) {
    return (item->flags() & (kItemDeleted | kItemPurged)) == 0;
  }
  for (int32_t n = 0; GetItemRec(r, n, offset, item).ok(); ++n) {
    if (item->uid() == o.uid) return (item->flags() & (kItemDeleted | kItemPurged)) == 0;
  }
  return false;
}

// Sets the read mark of the item back to unread (in a conference, in `profile`, the
// account's); 0 or the code. An item gone from its place (deleted or purged, or its container
// gone) is 0 with *gone set: there is nothing to hand back. A folder's item is on the disk
// when this returns; a conference's is in the profile, for the caller to save.
KLErr MarkUnreadAgain(UserProfileRef* profile, const GatewayOpenedItem& o, bool* gone) {
  *gone = false;
  OCB* b = nullptr;
  KLErr e = ObjOpen(o.container, &b, kAccessReadWrite, false, 0);
  if (e.code() == kKLErrFileNotFound || e.code() == kSrvErrFileDeleted) {
    *gone = true;
    return 0;
  }
  if (!e.ok()) return e;
  if (WaitLock(b->ofr) == 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return kSrvErrAccessConflict;
  }
  int32_t offset = 0;
  ItemRec item;
  const bool found = FindOpenedItem(b->ofr, o, &offset, &item);
  *gone = !found;
  if (found && b->type == kObjFolder && (item.flags() & kItemUnread) == 0) {
    item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemUnread));
    e = PutItemRec(b->ofr, offset, item);
    if (e.ok() && b->ofr->file != nullptr) e = b->ofr->file->Flush();
  }
  if (HoldsLock(b->ofr)) UnlockObj(b->ofr);
  if (found && e.ok() && b->type == kObjConference && profile != nullptr) {
    const int32_t m = MarkUnread(profile, o.container.volume, static_cast<uint32_t>(o.container.dirId), item.flagSlot());
    e = m == kSrvErrNotFound ? 0 : m;  // without an entry every item reads as unread
  }
  (void)ObjClose(b, kCloseFromNoList);
  return e;
}

bool SameAccount(const OpenedEntry& a, const OpenedEntry& b) {
  return a.accountVolume == b.accountVolume && a.accountDir == b.accountDir;
}

void LogStaysRead(const GatewayOpenedItem& o, KLErr e) {
  LogErrorPrintf(0, e.code(), 0, "Gateway opened items: an item opened and not confirmed stays read until the next start (%d,%ld)",
                 static_cast<int>(o.container.volume), static_cast<int32_t>(o.container.dirId));
}

// Marks unread again, at the start, the items `open` holds: account by account, each
// account's profile fetched once and written once (its release) after all its items are
// marked, so a conference's mark is on the disk before the record lets it go. The items
// whose mark failed go to *kept (the record keeps them, and a later start tries again).
// The number marked: an item gone meanwhile is passed over, not counted.
int ReturnRecordedItems(const std::vector<OpenedEntry>& open, std::vector<OpenedEntry>* kept) {
  int returned = 0;
  std::vector<bool> done(open.size(), false);
  for (size_t first = 0; first < open.size(); ++first) {
    if (done[first]) continue;
    std::vector<const OpenedEntry*> items;
    bool inConference = false;
    for (size_t i = first; i < open.size(); ++i) {
      if (done[i] || !SameAccount(open[i], open[first])) continue;
      done[i] = true;
      items.push_back(&open[i]);
      inConference = inConference || open[i].item.container.type == kObjConference;
    }
    UserProfileRef* profile = nullptr;
    const KLErr got = inConference ? GetUserProfile(open[first].accountVolume, open[first].accountDir, &profile) : KLErr(0);
    const bool accountGone = got.code() == kKLErrFileNotFound;  // with its profile: nothing to hand back
    std::vector<const OpenedEntry*> inProfile;  // marked in the profile, waiting for its save
    for (const OpenedEntry* entry : items) {
      const bool conference = entry->item.container.type == kObjConference;
      if (conference && accountGone) continue;
      bool gone = false;
      const KLErr e = conference && !got.ok() ? got : MarkUnreadAgain(profile, entry->item, &gone);
      if (!e.ok()) {
        LogStaysRead(entry->item, e);
        kept->push_back(*entry);
      } else if (conference && !gone) {
        inProfile.push_back(entry);
      } else if (!gone) {
        ++returned;
      }
    }
    const KLErr saved = ReleaseUserProfile(&profile);
    for (const OpenedEntry* entry : inProfile) {
      if (saved.ok()) {
        ++returned;
      } else {
        LogStaysRead(entry->item, saved);
        kept->push_back(*entry);
      }
    }
  }
  return returned;
}

}  // namespace

bool IsGatewayAccountSession(const Session& s) {
  if (!SessionLoggedIn(s)) return false;
  if (s.mailboxKind == kGatewayAccountKind) return true;
  const size_t n = sizeof kHomeLinkAccount - 1;
  return s.userName[0] == n && std::memcmp(s.userName + 1, kHomeLinkAccount, n) == 0;
}

void NoteGatewayItemOpened(Session* s, const OCB* container, int32_t index, const ItemRec& item) {
  if (s == nullptr || container == nullptr || container->ofr == nullptr || !IsGatewayAccountSession(*s)) return;
  GatewayOpenedItem o;
  o.container = container->ofr->id;
  o.container.type = static_cast<uint16_t>(container->type);
  o.uid = item.uid();
  o.index = index;
  (void)DropKept(&s->gatewayOpened, o.uid, o.container);
  s->gatewayOpened.push_back(o);
  NoteOpened(s, o);
}

void NoteGatewayItemConfirmed(Session* s, const OCB* container) {
  if (s == nullptr || container == nullptr || container->ofr == nullptr || s->gatewayOpened.empty()) return;
  GatewayOpenedItem o;
  o.container = container->ofr->id;
  o.uid = container->item.uid();
  if (DropKept(&s->gatewayOpened, o.uid, o.container)) NoteSettled(s, o);
}

void ReturnGatewayOpenedItems(Session* s) {
  if (s == nullptr || s->gatewayOpened.empty()) return;
  std::vector<GatewayOpenedItem> items;
  items.swap(s->gatewayOpened);
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int returned = 0;
  std::vector<const GatewayOpenedItem*> inProfile;  // marked in the profile, waiting for its save
  std::vector<const GatewayOpenedItem*> settled;    // handed back or gone: the record lets them go
  for (const GatewayOpenedItem& o : items) {
    bool gone = false;
    const KLErr e = MarkUnreadAgain(s->profile, o, &gone);
    if (!e.ok()) {
      // The record keeps it: the next start tries again.
      LogErrorPrintf(0, e.code(), 0, "Gateway session of %#s: an item opened and not confirmed stays read until the next start (%d,%ld)",
                     s->userName, static_cast<int>(o.container.volume), static_cast<int32_t>(o.container.dirId));
    } else if (!gone && o.container.type == kObjConference) {
      inProfile.push_back(&o);
    } else {
      if (!gone) ++returned;
      settled.push_back(&o);
    }
  }
  // The unread marks are on the disk before the record lets the items go.
  KLErr save = 0;
  if (!inProfile.empty() && s->profile != nullptr) {
    save = SaveUserProfile(s->profile);
    if (!save.ok()) LogError("Unable to save user profile", save.code());
  }
  if (save.ok()) {
    returned += static_cast<int>(inProfile.size());
    settled.insert(settled.end(), inProfile.begin(), inProfile.end());
  }
  for (const GatewayOpenedItem* o : settled) NoteSettled(s, *o);
  CurrentSession = saved;
  LogPrintf("%s", ("Gateway session ended: " + std::to_string(returned) + " items opened and not confirmed marked unread").c_str());
}

void EncodeOpenedRecord(const OpenedEntry& entry, uint16_t kind, uint8_t (&out)[kOpenedRecordSize]) {
  std::memset(out, 0, sizeof out);
  KLByteWriter w = KLByteWriter::Over(out, sizeof out, KLByteOrder::kLittle);
  const ObjectId& c = entry.item.container;
  (void)w.U32At(0, kOpenedMagic);
  (void)w.U16At(4, kind);
  (void)w.U16At(6, static_cast<uint16_t>(entry.accountVolume));
  (void)w.U32At(8, entry.accountDir);
  (void)w.U16At(12, static_cast<uint16_t>(c.volume));
  (void)w.U16At(14, c.type);
  (void)w.U32At(16, static_cast<uint32_t>(c.dirId));
  (void)w.U32At(20, entry.item.uid);
  (void)w.U32At(24, static_cast<uint32_t>(entry.item.index));
  const uint8_t n = c.name[0] > 31 ? 31 : c.name[0];
  out[28] = n;
  std::memcpy(out + 29, c.name + 1, n);
  (void)w.U32At(60, KLRecordCheck(out, 60));
}

std::vector<OpenedEntry> ParseOpenedRecords(const uint8_t* bytes, size_t size, size_t* valid) {
  std::vector<OpenedEntry> open;
  size_t at = 0;
  while (bytes != nullptr && size - at >= kOpenedRecordSize) {
    const uint8_t* r = bytes + at;
    KLByteReader in(r, kOpenedRecordSize, KLByteOrder::kLittle);
    const uint16_t kind = in.U16At(4);
    if (in.U32At(0) != kOpenedMagic || in.U32At(60) != KLRecordCheck(r, 60) ||
        (kind != kOpenedItem && kind != kOpenedSettled) || r[28] > 31)
      break;
    OpenedEntry e;
    e.accountVolume = static_cast<int16_t>(in.U16At(6));
    e.accountDir = in.U32At(8);
    ObjectId& c = e.item.container;
    c.volume = static_cast<int16_t>(in.U16At(12));
    c.type = in.U16At(14);
    c.dirId = static_cast<int32_t>(in.U32At(16));
    std::memcpy(c.name, r + 28, 32);
    e.item.uid = in.U32At(20);
    e.item.index = static_cast<int32_t>(in.U32At(24));
    (void)DropEntry(&open, e);
    if (kind == kOpenedItem) open.push_back(e);
    at += kOpenedRecordSize;
  }
  if (valid != nullptr) *valid = at;
  return open;
}

KLErr OpenGatewayOpenedRecord(const std::string& folder) {
  CloseGatewayOpenedRecord();
  Opened& r = OpenedRecord();
  r.folder = folder;
  std::vector<uint8_t> bytes;
  const KLErr read = KLRecordFile::ReadWhole(folder, kOpenedName, kOpenedReadLimit, &bytes);
  if (!read.ok()) LogError("Gateway opened items: the record cannot be read and is started again", read.code());
  size_t valid = 0;
  const std::vector<OpenedEntry> open = ParseOpenedRecords(bytes.data(), bytes.size(), &valid);
  if (valid < bytes.size()) LogError("Gateway opened items: damaged record ignored", 0);
  std::vector<OpenedEntry> kept;
  const int returned = ReturnRecordedItems(open, &kept);
  if (!open.empty()) {
    LogPrintf("%s", ("Gateway sessions cut off by a stop: " + std::to_string(returned) +
                     " items opened and not confirmed marked unread").c_str());
  }
  // The record starts again with only the items still to hand back.
  const KLErr e = r.file.Reset(folder, kOpenedName, kOpenedTemp, OpenedRecordOf(kept));
  if (!e.ok()) {
    LogError("Gateway opened items: the record cannot be made", e.code());
    return e;
  }
  r.live = std::move(kept);
  KLSetSyncBarrier(&SyncOpenedRecord);
  return 0;
}

void CloseGatewayOpenedRecord() {
  Opened& r = OpenedRecord();
  KLSetSyncBarrier(nullptr);
  r.file.Close();
  r.folder.clear();
  r.live.clear();
  r.failed = false;
}
