#include "server/store/trash/folderaudit.h"

#include <cstring>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/store/format/entryformat.h"
#include "server/store/items/holes.h"
#include "server/store/trash/objdelete.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/trash/treescan.h"
#include "server/store/volumes/voltable.h"

namespace {

AuditHooks gHooks{};

inline constexpr size_t kItemKeep = 176;         // ItemRec: a marked item stays while not 0
inline constexpr uint16_t kFlags2Expired = 0x0040;
inline constexpr uint16_t kMaxItemType = 35;
inline constexpr size_t kDirItemExpiry = DirHeader::kItemExpiry;  // seconds
inline constexpr size_t kDirItemLimit = DirHeader::kItemLimit;
inline constexpr size_t kDirDirectoryId = 542;
inline constexpr uint32_t kTypeItemFile = tfDiskBilled;  // the audit's item-file flag
inline constexpr size_t kMapWords = kFlagSlots / 32;

const unsigned char kENInfo[] = "\x06" "ENInfo";
const unsigned char kMailBoxName[] = "\x07" "MailBox";

bool NormalMode(uint32_t options) { return (options & (kAuditDelete | kAuditGateway)) == 0; }

void Yield(AuditRun* run) {
  ++run->yields;
  KLTaskYield();
}

// The container being audited: its bytes in memory, changed there and written back whole.
struct Container {
  ObjSpec spec{};
  ServerFilePtr file;
  bool readOnly = false;
  std::vector<uint8_t> bytes;
  DirHeader h;
  bool changed = false;

  void Damage(const char* message) {
    ReportBadObjSpecF(spec, 0, "%s", message);
    changed = true;
  }
};

// Opens the container exclusively, or read-only while a session has it. 0, 1 (skip: no
// container or busy in a gateway audit), or an error already reported.
KLErr OpenContainer(Container* c, AuditRun* run, int32_t dirId, uint32_t options) {
  c->spec.volume = run->volume;
  c->spec.dirId = dirId;
  std::memcpy(c->spec.name, kENInfo, sizeof kENInfo);
  if (PointServerFile(run->volume, dirId, kENInfo, &c->file) != 0) return 1;
  KLErr e = c->file->Open(kKLReadWrite, kKLShareNone);
  if (e.code() == kKLErrFileAlreadyOpen || e.code() == kKLErrAccessDenied) {
    if ((options & kAuditGateway) != 0) {
      ReportBadObjSpecF(c->spec, 0, "Mailbox already open during gateway audit (skipped)");
      return 1;
    }
    c->readOnly = true;
    e = c->file->Open(kKLRead, kKLShareAll);
    if (!e.ok()) {
      ReportBadObjSpecF(c->spec, e.code(), "Could not audit");
      run->diskUseValid = false;
      run->incomplete = true;
      return 1;
    }
  }
  if (!e.ok()) return 1;
  const uint32_t size = c->file->GetSize();
  c->bytes.resize(size);
  int32_t got = static_cast<int32_t>(size);
  e = size == 0 ? KLErr(0) : c->file->ReadAt(c->bytes.data(), &got, 0, 0);
  if (!e.ok() || static_cast<uint32_t>(got) != size || !c->h.FromBytes(c->bytes.data(), c->bytes.size())) {
    ReportBadObjSpecF(c->spec, e.code(), "Missing/damaged ENInfo file");
    (void)c->file->Close();
    return 1;
  }
  return 0;
}

// Writes the container back (header first bytes included) and cuts it after the last
// record. 0 or the file layer's code.
KLErr WriteContainer(Container* c) {
  std::memcpy(c->bytes.data(), c->h.bytes(), kDirHeaderSize);
  KL_TRY(c->file->WriteAt(c->bytes.data(), static_cast<int32_t>(c->bytes.size()), 0, 0));
  KL_TRY(c->file->SetEOF(static_cast<uint32_t>(c->bytes.size())));
  return c->file->Flush().code();
}

// Header checks; false when the container cannot be read past.
bool CheckHeader(Container* c) {
  DirHeader& h = c->h;
  const uint64_t length = c->bytes.size();
  if (h.itemStart() < kDirHeaderSize || h.itemStart() > length) {
    c->Damage("Missing/damaged ENInfo file");
    return false;
  }
  if (h.itemStart() < kDirHeaderSize + static_cast<uint64_t>(h.preIndexBytes())) {
    c->Damage("Audit: Layout data size was incorrect. Repaired.");
    h.SetU32(DirHeader::kPreIndexBytes, 0);
  }
  // Permission entries beyond the item records cannot be entries.
  const uint64_t room = (h.itemStart() - kDirHeaderSize - h.preIndexBytes()) / kPermEntrySize;
  if (h.indexCount() > room) {
    c->Damage("Audit: Damaged header. Repaired.");
    h.SetU16(DirHeader::kIndexCount, static_cast<uint16_t>(room));
  }
  if (h.itemExtra() > kItemExtraLarge) {
    c->Damage("Audit: Damaged header. Repaired.");
    h.SetU32(DirHeader::kItemExtra, kItemExtraLarge);
  }
  const uint64_t expected = h.itemStart() + static_cast<uint64_t>(h.stride()) * h.records();
  if (length > expected && length - expected <= h.stride()) {
    // An item's record goes out before the header that counts it, and the header is the
    // change's commit: one record or less past the counted ones is an addition a kill cut
    // short, never acknowledged. It is no item and no damage; it is cut off.
    c->bytes.resize(expected);
    c->changed = true;
  } else if (expected != length) {
    c->Damage("Audit: Folder size was incorrect. Repaired.");
  }
  return true;
}

uint16_t PermGroup(const PermEntry& e) {
  const uint16_t flags = e.U16(PermEntry::kFlags);
  return (flags & kPermGroupInField) != 0 ? e.U16(PermEntry::kGroupIndex) : static_cast<uint16_t>(flags >> 8);
}

// Drops withdrawn entries and entries of deleted groups, moving the rest down; the items
// follow. Returns the bytes dropped.
uint32_t AuditPermissions(Container* c) {
  DirHeader& h = c->h;
  const size_t start = kDirHeaderSize + h.preIndexBytes();
  uint16_t kept = 0;
  for (uint16_t i = 0; i < h.indexCount(); ++i) {
    PermEntry e;
    (void)e.FromBytes(c->bytes.data() + start + i * kPermEntrySize, kPermEntrySize);
    const uint16_t flags = e.U16(PermEntry::kFlags);
    bool drop = (flags & kPermWithdrawn) != 0;
    if (!drop && (flags & kPermIsGroup) != 0 && gHooks.privGroupExists != nullptr &&
        !gHooks.privGroupExists(PermGroup(e))) {
      if (gStoreDebugLevel >= 5) LogPrintf("Purge deleted PG in ACL\n");
      drop = true;
    }
    if (drop) continue;
    std::memmove(c->bytes.data() + start + kept * kPermEntrySize, e.bytes(), kPermEntrySize);
    ++kept;
  }
  const uint32_t dropped = static_cast<uint32_t>(h.indexCount() - kept) * kPermEntrySize;
  if (dropped != 0) {
    c->bytes.erase(c->bytes.begin() + static_cast<std::ptrdiff_t>(start + kept * kPermEntrySize),
                   c->bytes.begin() + static_cast<std::ptrdiff_t>(start + h.indexCount() * kPermEntrySize));
    h.SetU16(DirHeader::kIndexCount, kept);
    h.SetU32(DirHeader::kItemStart, h.itemStart() - dropped);
    c->changed = true;
  }
  return dropped;
}

bool IsBadRecord(const ItemRec& r) {
  const ObjSpec where = r.location();
  return r.type() > kMaxItemType || (r.type() == 0 && where.volume == 0 && where.dirId == 0);
}

// Volumes, names and item numbers a sound record may hold; cuts long texts.
bool CheckRecordFields(ItemRec* r, bool* changed) {
  const int16_t volume = r->I16(ItemRec::kLocation);
  if (volume < 0 || (volume >= 1000 && volume < 32000)) return false;
  if (r->U8(ItemRec::kLocation + 6) > kObjNameMax) return false;
  if (r->flagSlot() < 0 || r->flagSlot() >= static_cast<int16_t>(kFlagSlots)) return false;
  if (r->type() > kMaxItemType) return false;
  if (r->U8(ItemRec::kName) > ItemRec::kNameField - 1) {
    r->SetU8(ItemRec::kName, ItemRec::kNameField - 1);
    *changed = true;
  }
  if (r->U8(ItemRec::kSubject) > ItemRec::kSubjectField - 1) {
    r->SetU8(ItemRec::kSubject, ItemRec::kSubjectField - 1);
    *changed = true;
  }
  const uint64_t var = static_cast<uint64_t>(r->U32(ItemRec::kVar1Length)) + r->U32(ItemRec::kVar2Length);
  if (var > kItemExtraLarge) {
    r->SetU32(ItemRec::kVar1Length, 0);
    r->SetU32(ItemRec::kVar2Length, 0);
    *changed = true;
  }
  return true;
}

ObjectId ItemObject(const ItemRec& r) {
  ObjectId id{};
  ObjSpecToObjectId(r.location(), r.type(), &id);
  return id;
}

bool IsConferenceLink(const ItemRec& r) { return r.type() == kObjConference && (r.flags() & kItemLink) != 0; }

bool IsFolderEntryType(uint16_t type) { return (TypeFlags(type) & tfFolderEntry) != 0; }


// What a walk over a folder's records found: the counts the header should hold, the slot
// map of the records with files, and the highest uid among them.
struct RecordTally {
  uint32_t liveSub = 0, liveItems = 0, markedSub = 0, markedItems = 0, highestUid = 0;
  // The header's counts as this walk leaves them: a record dropped for good lowers its
  // class's count and deletion count, an expired one raises the deletion count. What is
  // left over at the end is damage.
  int32_t expectSub = 0, expectItems = 0, expectSubMarked = 0, expectItemsMarked = 0;
  int32_t excess = 0;  // items over the folder's limit, expired oldest first
  bool anyKept = false, allMarked = true;
  uint32_t newMap[kMapWords] = {};
};

// The folder's frame on the run's stack, and the trace line. False when the server is
// stopping (the walk ends incomplete).
bool EnterFolderFrame(AuditRun* run, uint32_t depth, int16_t volRef, int32_t dirId, uint32_t options) {
  if (gStoreDebugLevel >= 4) {
    char path[300];
    ObjPathText(run->volume, dirId, nullptr, path, sizeof path - 1);
    LogPrintf("%*s%s (%d,%ld)\n", static_cast<int>(2 * (depth > 10 ? 10 : depth)), "", path, volRef,
              static_cast<int32_t>(dirId));
  }
  if (!NormalMode(options)) return true;
  if (gStoreDebugLevel >= 5) {
    char path[300];
    ObjPathText(run->volume, dirId, nullptr, path, sizeof path - 1);
    LogPrintf("Audit:  %s,%lu\n", path, gHooks.queuedMail != nullptr ? gHooks.queuedMail() : 0u);
  }
  if (run->sp + 1 < kFolderStackDepth) {
    run->stack[run->sp + 1] = run->stack[run->sp];
    ++run->sp;
  }
  if (gHooks.deliverQueued != nullptr) gHooks.deliverQueued();
  if (gServerRunning == 0) {
    run->incomplete = true;
    return false;
  }
  return true;
}

// Checks an opened folder before its records are walked: a mailbox or conference sets the
// expiry rule of what lies below; a folder to delete that is in use or shared is skipped
// (*result kScanSkip). False when the walk does not go on (the folder closed).
bool ReadyForRecords(AuditRun* run, Container* c, const unsigned char* name, uint32_t options, int32_t* result) {
  DirHeader& h = c->h;
  const bool deleting = (options & kAuditDelete) != 0;
  const bool mailbox = name != nullptr && KLCompareStrings(name, kMailBoxName) == 0;
  if (NormalMode(options) && (mailbox || h.type() == kObjConference)) {
    run->stack[run->sp].kind = mailbox ? kStackMailbox : kStackConference;
    run->stack[run->sp].expiry = h.U32(kDirItemExpiry);
  }
  if (deleting && c->readOnly) {
    // A container a session still uses is neither emptied nor deleted.
    ReportBadObjSpecF(c->spec, kKLErrFileAlreadyOpen, "Could not audit");
    run->incomplete = true;
    (void)c->file->Close();
    *result = kScanSkip;
    return false;
  }
  if (deleting && h.refCount() > 1) {
    ReportBadObjSpecF(c->spec, 0, "Audit: Bad Refcount on %#s", name);
    (void)c->file->Close();
    *result = kScanSkip;
    return false;
  }
  if (!CheckHeader(c)) {
    (void)c->file->Close();
    return false;
  }
  (void)AuditPermissions(c);
  return true;
}

// A folder being deleted: the files its records own go, and conference links lose their
// back link.
void ReleaseRecordOfDeletedFolder(const Container& c, const ItemRec& r) {
  const uint16_t type = r.type();
  if ((TypeFlags(type) & kTypeItemFile) != 0) {
    const int32_t rc = DeleteObjRef(ItemObject(r), false, type, false, false);
    if (rc != 0) ReportBadFID(ItemObject(r), "Delete: Could not delete file", rc);
  } else if (IsConferenceLink(r) && (r.flags() & kItemDeleted) == 0) {
    const int32_t rc = SetBackLink(ItemObject(r), c.spec, nullptr, 0, true, 0, false, false).code();
    if (rc != 0 && rc != kKLErrFileNotFound) ReportBadFID(ItemObject(r), "Delete: Could not remove back link", rc);
  }
}

// A record purged, or deleted with nothing keeping it, leaves the folder for good; the
// file of one marked deleted goes with it.
void DropRecord(Container* c, const ItemRec& r, bool bad, RecordTally* t) {
  const uint16_t type = r.type();
  const uint16_t flags = r.flags();
  c->changed = true;
  if (!bad) {
    if (IsFolderEntryType(type)) {
      --t->expectSub;
      --t->expectSubMarked;
    } else {
      --t->expectItems;
      --t->expectItemsMarked;
    }
  }
  const bool marked = (flags & kItemDeleted) != 0;
  const bool link = (TypeFlags(type) & tfContainer) != 0 && (flags & kItemLink) != 0;
  if (!bad && marked && !c->readOnly && type != kObjMacFolder && !link) {
    const int32_t rc = DeleteObjRef(ItemObject(r), (TypeFlags(type) & tfContainer) != 0, type, false, false);
    if (rc != 0) ReportBadFID(ItemObject(r), "Audit: Could not delete file", rc);
  }
}

// Whether a kept item has expired: by its own date, by the folder's rule (expiry 1), or as
// one more than the folder's limit.
bool RecordExpired(const AuditRun& run, const ItemRec& r, const FolderStackEntry& rule, uint32_t options,
                   RecordTally* t) {
  const uint16_t type = r.type();
  if ((r.flags() & kItemDeleted) != 0 || (TypeFlags(type) & kTypeItemFile) == 0 || r.U32(ItemRec::kExpiry) == 0 ||
      (options & kAuditGateway) != 0)
    return false;
  const uint32_t expiry = r.U32(ItemRec::kExpiry);
  bool expired = expiry == 1 ? IsItemExpired(r, rule.expiry, run.auditTime, rule.kind == kStackMailbox, run)
                             : expiry < run.auditTime;
  if (!IsFolderEntryType(type) && t->excess > 0) {
    expired = true;
    --t->excess;
  }
  return expired;
}

// A kept record: marked deleted when it has expired, else counted (its file's slot, its
// size) and, for a conference link, its subscriber added. Sets *changed when it changed.
void KeepRecord(AuditRun* run, const Container& c, ItemRec* r, const FolderStackEntry& rule, uint32_t options,
                bool* changed, RecordTally* t) {
  const uint16_t type = r->type();
  const uint16_t flags = r->flags();
  const bool marked = (flags & kItemDeleted) != 0;
  if (RecordExpired(*run, *r, rule, options, t)) {
    if (gStoreDebugLevel >= 4) {
      unsigned char itemName[32];
      r->GetPStr(ItemRec::kName, sizeof itemName, itemName);
      LogPrintf("Audit: Delete expired file '%#s' [%lX]\n", itemName, static_cast<uint32_t>(r->uid()));
    }
    r->SetU16(ItemRec::kFlags, static_cast<uint16_t>(flags | kItemDeleted));
    r->SetU16(ItemRec::kFlags2, static_cast<uint16_t>(r->U16(ItemRec::kFlags2) | kFlags2Expired));
    *changed = true;
    ++(IsFolderEntryType(type) ? t->expectSubMarked : t->expectItemsMarked);
  } else if (!marked && (TypeFlags(type) & kTypeItemFile) != 0) {
    if (ItemHasFile(flags, type)) {
      if (r->uid() > t->highestUid) t->highestUid = r->uid();
      const auto n = static_cast<uint32_t>(r->flagSlot());
      t->newMap[n / 32] |= 1u << (n % 32);
    }
    run->diskUseK += static_cast<uint32_t>(DecodeSizeLimit(r->I16(ItemRec::kSizeK)));
    ++run->itemCount;
  } else if (!marked && (options & kAuditSubscribers) != 0 && run->subscriber != 0 && IsConferenceLink(*r) &&
             !c.readOnly) {
    const int32_t rc = SetBackLink(ItemObject(*r), c.spec, nullptr, run->subscriber, false, -1, true, false).code();
    if (rc != 0) ReportBadFID(ItemObject(*r), "Audit: Could not add subscriber", rc);
  }
  const bool nowMarked = (r->flags() & kItemDeleted) != 0;
  if (!nowMarked) t->allMarked = false;
  t->anyKept = true;
  if (IsFolderEntryType(type)) {
    ++t->liveSub;
    if (nowMarked) ++t->markedSub;
  } else {
    ++t->liveItems;
    if (nowMarked) ++t->markedItems;
  }
}

// Walks the folder's records: bad ones are dropped, the kept ones packed to the front of
// the folder's bytes (which end after them). A folder being deleted only lets go of what
// its records own.
void AuditRecords(AuditRun* run, Container* c, int16_t volRef, int32_t dirId, uint32_t options, RecordTally* t) {
  DirHeader& h = c->h;
  const bool deleting = (options & kAuditDelete) != 0;
  const uint32_t limit = h.U16(kDirItemLimit);
  t->excess = limit == 0 ? 0 : static_cast<int32_t>(h.itemCount()) - h.U16(DirHeader::kItemHidden) -
                                   static_cast<int32_t>(limit);
  t->expectSub = h.subCount();
  t->expectItems = h.itemCount();
  t->expectSubMarked = h.U16(DirHeader::kSubHidden);
  t->expectItemsMarked = h.U16(DirHeader::kItemHidden);
  const FolderStackEntry rule = run->stack[run->sp];
  const size_t stride = h.stride();
  const size_t copy = stride < kItemRecMax ? stride : kItemRecMax;
  const size_t start = h.itemStart();
  const size_t slots = (c->bytes.size() - start) / stride;
  if ((c->bytes.size() - start) % stride != 0) c->Damage("Audit: Folder size was incorrect. Repaired.");
  size_t out = start;
  for (size_t slot = 0; slot < slots; ++slot) {
    Yield(run);
    ItemRec r;
    std::memcpy(r.bytes(), c->bytes.data() + start + slot * stride, copy);
    bool changed = false;
    bool bad = false;
    if (IsBadRecord(r)) {
      c->Damage("Audit: Bad record. Deleted.");
      r.SetU16(ItemRec::kFlags, static_cast<uint16_t>((r.flags() | kItemPurged) & ~kItemDeleted));
      bad = true;
    }
    if (!bad && (options & kAuditGateway) == 0)
      SetVolReference(r.I16(ItemRec::kLocation), kVolRefItemLink, 0, &r, volRef, dirId);
    if (deleting) {
      if (!bad && (r.flags() & kItemPurged) == 0) ReleaseRecordOfDeletedFolder(*c, r);
      continue;
    }
    if (!bad && !CheckRecordFields(&r, &changed)) {
      c->Damage("Audit: Bad record in conference. Deleted.");
      r.SetU16(ItemRec::kFlags, static_cast<uint16_t>((r.flags() | kItemPurged) & ~kItemDeleted));
      bad = true;
    }
    const uint16_t flags = r.flags();
    if ((flags & kItemPurged) != 0 || ((flags & kItemDeleted) != 0 && r.U32(kItemKeep) == 0)) {
      DropRecord(c, r, bad, t);
      continue;
    }
    KeepRecord(run, *c, &r, rule, options, &changed, t);
    if (changed) c->changed = true;
    std::memcpy(c->bytes.data() + out, r.bytes(), copy);
    out += stride;
  }
  if (!deleting) c->bytes.resize(out);
}

// The folder being deleted goes once its records have let go of what they own.
void DeleteAuditedFolder(Container* c) {
  const KLErr closed = c->file->Close();
  if (!closed.ok()) ReportBadObjSpecF(c->spec, closed.code(), "Audit: Close");
  c->file.reset();
  ObjectId self{};
  ObjSpecToObjectId(c->spec, c->h.type(), &self);
  const int32_t rc = DeleteObjRef(self, false, c->h.type(), false, false);
  if (rc != 0) ReportBadFID(self, "Deleting ENINFO", rc);
}

// The header takes the counts and slot map the walk found; a difference the walk itself did
// not explain is damage, a slot map that changed is a minor repair.
void SettleHeader(const AuditRun& run, Container* c, const RecordTally& t) {
  DirHeader& h = c->h;
  if (static_cast<int32_t>(t.liveSub) != t.expectSub || static_cast<int32_t>(t.liveItems) != t.expectItems ||
      static_cast<int32_t>(t.markedSub) != t.expectSubMarked ||
      static_cast<int32_t>(t.markedItems) != t.expectItemsMarked) {
    c->Damage("Audit: Counters Inconsistent in Conference. Repaired.");
  }
  if (t.liveSub != h.subCount() || t.liveItems != h.itemCount() || t.markedSub != h.U16(DirHeader::kSubHidden) ||
      t.markedItems != h.U16(DirHeader::kItemHidden)) {
    c->changed = true;
    h.SetU16(DirHeader::kSubCount, static_cast<uint16_t>(t.liveSub));
    h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(t.liveItems));
    h.SetU16(DirHeader::kSubHidden, static_cast<uint16_t>(t.markedSub));
    h.SetU16(DirHeader::kItemHidden, static_cast<uint16_t>(t.markedItems));
  }
  for (size_t w = 0; w < kMapWords; ++w) {
    const uint32_t old = h.U32(DirHeader::kSlotMap + 4 * w);
    if (old == t.newMap[w]) continue;
    if (t.newMap[w] != 0 && run.logMinorRepairs) {
      LogPrintf("Conference (%d,%ld) needed minor repairs. %d:[%lx=>%lx]", c->spec.volume,
                static_cast<int32_t>(c->spec.dirId), static_cast<int>(w), static_cast<uint32_t>(old),
                static_cast<uint32_t>(t.newMap[w]));
    }
    h.SetU32(DirHeader::kSlotMap + 4 * w, t.newMap[w]);
    c->changed = true;
  }
}

// Writes the folder back when it changed, closes it, and tells the conference table the
// conference's highest item uid (0 when nothing unmarked is left).
void FinishAuditedFolder(Container* c, const RecordTally& t) {
  if (c->changed && !c->readOnly) {
    const int32_t rc = WriteContainer(c);
    if (rc != 0) ReportBadObjSpecF(c->spec, rc, "Missing/damaged ENInfo file");
  }
  (void)c->file->Close();
  if (c->h.type() == kObjConference && !c->readOnly) {
    const uint32_t uid = t.anyKept && !t.allMarked ? t.highestUid : 0;
    const int32_t rc = gHooks.updateConfTable != nullptr
                           ? gHooks.updateConfTable(c->spec, uid, c->h.U32(kDirDirectoryId) != 0)
                           : KLErr(kSrvErrNotImplemented);
    if (rc != 0) LogError("Updating SysID", rc);
  }
}


void AuditEntering(AuditRun* run, uint32_t depth, int16_t volRef, int32_t dirId, const unsigned char* name,
                   uint32_t* state, uint32_t options, int32_t* result) {
  *state = 0;
  if (!EnterFolderFrame(run, depth, volRef, dirId, options)) {
    *result = kScanSkip;
    return;
  }
  Container c;
  if (OpenContainer(&c, run, dirId, options) != 0) return;
  ++run->foldersAudited;
  if (!ReadyForRecords(run, &c, name, options, result)) return;
  RecordTally tally;
  AuditRecords(run, &c, volRef, dirId, options, &tally);
  if ((options & kAuditDelete) != 0) {
    DeleteAuditedFolder(&c);
    return;
  }
  SettleHeader(*run, &c, tally);
  FinishAuditedFolder(&c, tally);
}

int32_t AuditLeaving(AuditRun* run, int32_t dirId, uint32_t state, uint32_t options) {
  if (NormalMode(options) && run->sp > 0) --run->sp;
  if (gServerRunning == 0) {
    run->incomplete = true;
    return 1;
  }
  if ((options & kAuditDropEmpty) == 0 || state != 0) return 0;
  ServerFilePtr folder;
  if (PointServerFile(run->volume, dirId, nullptr, &folder) != 0) return 0;
  KLDirEntry entry{};
  const KLErr listed = folder->FindFirstEntry(&entry, 0);
  (void)folder->FindClose();
  if (listed.code() != kKLErrEndOfFile) return 0;
  if (gStoreDebugLevel >= 5) LogPrintf("Delete empty dir\n");
  const KLErr e = folder->DeleteFolder();
  if (!e.ok()) {
    ObjSpec spec{run->volume, dirId, {0}};
    ReportBadObjSpecF(spec, e.code(), "Delete: Could not delete dir");
  }
  return 2;
}

}  // namespace

void AuditSetHooks(const AuditHooks& hooks) { gHooks = hooks; }
void ResetAuditHooks() { gHooks = AuditHooks{}; }

void FolderStackReset(AuditRun* run) {
  run->sp = 0;
  run->stack[0] = FolderStackEntry{0, kStackConference};
}

void FolderStackCheck(const AuditRun* run) {
  if (run->sp != 0) LogPrintf("Folder stack inconsistent. FolderSP = %d", run->sp);
}

uint64_t ItemExpiryTime(const ItemRec& item, uint32_t expiry, bool mailbox, const AuditRun& run) {
  const uint64_t base = item.U32(ItemRec::kModified);
  if (expiry == 0) expiry = mailbox ? run.mailboxExpiry : run.confExpiry;
  return base + expiry;
}

bool IsItemExpired(const ItemRec& item, uint32_t expiry, uint64_t now, bool mailbox, const AuditRun& run) {
  const uint64_t at = ItemExpiryTime(item, expiry, mailbox, run);
  return at != 0 && at < now;
}

int32_t AuditFolder(uint32_t depth, int32_t entering, int16_t volRef, int32_t dirId, const unsigned char* name,
                    uint32_t* state, uint32_t options, void* context) {
  auto* run = static_cast<AuditRun*>(context);
  if (entering == 0) return AuditLeaving(run, dirId, *state, options);
  int32_t result = 0;
  AuditEntering(run, depth, volRef, dirId, name, state, options, &result);
  return result;
}
