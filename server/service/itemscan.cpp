#include "server/service/itemscan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/klbytes.h"
#include "runtime/klsys.h"
#include "server/directory/odcollate.h"
#include "server/service/dbhooks.h"
#include "server/service/itemmatch.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/trash/conftable.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/postoffice/volchoice.h"
#include "runtime/klcrc.h"

namespace {

constexpr uint32_t kStateFiltered = 0x0010;
constexpr uint16_t kFieldString = 0;
constexpr uint16_t kFieldLong = 14;

bool Live(const ItemRec& i) { return (i.flags() & (kItemDeleted | kItemPurged)) == 0; }

constexpr int32_t kUnreadFoundVersion = 3501;  // clients that are offered unread files
constexpr int32_t kMailFolderKindVersion = 1675;
constexpr uint8_t kKindMailFolder = 24;

// SetUnreadFlag of the session user's profile; 0 (read) without a session or a profile, and
// for the lock and table errors, which leave the item as read rather than fail a listing.
int32_t UnreadFlag(Session* s, int16_t volume, uint32_t dirId, uint32_t uid, int32_t slot, bool query,
                   uint32_t highest) {
  if (s == nullptr || s->profile == nullptr) return 0;
  return SetUnreadFlag(s->profile, volume, dirId, uid, slot, query, highest).value_or(false) ? 1 : 0;
}

// The unread state of a conference item for the user: the highest item id is the profile's
// for its home folders, else the conference table's (0 for a conference it does not list).
bool ConferenceUnread(Session* s, const ItemRec& item) {
  const ObjSpec at = item.location();
  const int64_t value = GetProfileFolderValue(s, at.volume, static_cast<uint32_t>(at.dirId));
  const uint32_t highest = value >= 0 ? static_cast<uint32_t>(value) : GetConfHighestID(at.volume, at.dirId);
  return UnreadFlag(s, at.volume, static_cast<uint32_t>(at.dirId), 0, 0, true, highest) != 0;
}

// Option 0x0004: whether the item is the next unread one.
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
PeerItemFilter gPeerItemFilter = nullptr;

bool NextUnread(Session* s, OCB* c, const ItemRec& item, const ItemRec& t, uint32_t options) {
  const uint32_t tf = TypeFlags(item.type());
  if ((tf & tfDiskBilled) == 0)
    return item.type() == kObjConference && (options & kScanNoConfUnread) == 0 && ConferenceUnread(s, item);
  if (!ItemHasFile(item.flags(), item.type())) return false;
  // Mail from another site is passed over by a user's next-unread step, but a gateway peer
  // scanning its mailbox here takes exactly such mail on towards its site: a message relayed
  // along a chain of sites waits in the next gateway's mailbox with its owner from elsewhere.
  if ((item.flags() & kItemOwnerInvalid) != 0 && (s == nullptr || s->gatewayClient == 0)) return false;
  const ObjectId& where = c->ofr->id;
  if (UnreadFlag(s, where.volume, static_cast<uint32_t>(where.dirId), item.uid(), item.flagSlot(), false, 0) == 0)
    return false;
  if ((item.flags() & kItemNotNextUnread) != 0) return false;
  const int16_t limit = t.I16(ItemRec::kSizeK);
  if ((options & kScanSizeLimit) != 0 && limit != 0 &&
      DecodeSizeLimit(item.I16(ItemRec::kSizeK)) > DecodeSizeLimit(limit))
    return false;
  if (s != nullptr && s->gatewayClient != 0 && gPeerItemFilter != nullptr && gPeerItemFilter(s, c, item)) return false;
  const uint16_t type = item.type();
  if ((tf & tfMailLike) != 0 || type == kObjDocument || type == kObjDirSync || type == kObjSiteSync) return true;
  return (type == kObjFile || type == kObjQVF) && s != nullptr && s->clientVersion >= kUnreadFoundVersion;
}

// A field of a filter: id, and its value bytes (type word first) inside the filter.
struct FilterField {
  uint16_t id;
  uint8_t* value;
  uint32_t length;
};

// The next field at *at of `n` bytes; false at the end or for a field that runs past it.
bool NextField(uint8_t* data, uint32_t n, uint32_t* at, FilterField* out, bool* bad) {
  *bad = false;
  if (*at >= n) return false;
  KLByteReader r(data + *at, n - *at, KLByteOrder::kBig);
  uint16_t id = r.U16();
  uint32_t length = 0;
  uint32_t head = 4;
  if (id != 0) {
    length = r.U16();
  } else {
    id = r.U16();
    (void)r.U32();
    length = r.U32();
    head = 12;
  }
  if (!r.ok() || length > n - *at - head || length < 2) {
    *bad = true;
    return false;
  }
  out->id = id;
  out->value = data + *at + head;
  out->length = length;
  *at += head + length;
  return true;
}

uint16_t ValueType(const FilterField& f) { return static_cast<uint16_t>(f.value[0] | f.value[1] << 8); }

int32_t Operand(const FilterField& f) {
  KLByteReader r(f.value + 2, f.length - 2, KLByteOrder::kLittle);
  return ValueType(f) == kFieldLong ? static_cast<int32_t>(r.U32At(0)) : static_cast<int16_t>(r.U16At(0));
}

// A filter's string operand: zero-terminated inside its value (made so by SetSearchFilter).
std::string_view OperandText(const FilterField& f) {
  const char* p = reinterpret_cast<const char*>(f.value + 2);
  return std::string_view(p, strnlen(p, f.length - 2));
}

std::string_view Folded(const ItemRec& item, size_t at, size_t field, unsigned char* buffer) {
  item.GetPStr(at, field, buffer);
  ODFoldName(gItemCodePage, buffer);
  return std::string_view(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

bool Test(Session* s, OCB* c, const ItemRec& item, const FilterField& f) {
  const uint32_t modified = item.U32(ItemRec::kModified);
  const int64_t bytes = static_cast<int64_t>(DecodeSizeLimit(item.I16(ItemRec::kSizeK))) * 1024;
  unsigned char buffer[64] = {};
  switch (f.id) {
    case 1020: return Folded(item, ItemRec::kSubject, ItemRec::kSubjectField, buffer).find(OperandText(f)) != std::string_view::npos;
    case 1033: return Folded(item, ItemRec::kName, ItemRec::kNameField, buffer).find(OperandText(f)) != std::string_view::npos;
    case 1022: return modified < static_cast<uint32_t>(Operand(f));
    case 1023: {
      const uint32_t day = static_cast<uint32_t>(Operand(f));
      return day == 0 || (day <= modified && modified - day < 86400);
    }
    case 1024: return static_cast<uint32_t>(Operand(f)) < modified;
    case 1029: return bytes > Operand(f);
    case 1030: return bytes < Operand(f);
    case 1031: return item.flagSlot() == Operand(f);
    case 1032: return item.uid() == static_cast<uint32_t>(Operand(f));
    case 1028: {
      const uint16_t m = static_cast<uint16_t>(Operand(f));
      bool t = true;
      if ((m & 0x10) != 0) t = t && CanUndeleteItem(c, item, s != nullptr ? s->userId : 0);
      if ((m & 0x80) != 0) {
        // Starting from the item's own flags, as the Info form does: outside conferences the
        // item's own unread mark stands for its unread state.
        ItemStatus status;
        status.status = static_cast<uint16_t>(item.flags() & ~kStatusNoDelete);
        if (ItemHasFile(item.flags(), item.type())) {
          (void)ItemListFlags(s, c, item, &status);
          t = t && (status.status & kStatusUnread) != 0;
        } else {
          t = false;
        }
      }
      if ((m & 0x40) != 0) t = t && (item.flags() & kItemState1) != 0;
      if ((m & 0x20) != 0) t = t && (item.flags() & (kItemOutgoing | kItemSent)) == (kItemOutgoing | kItemSent);
      return t;
    }
    case 1016: case 1017: case 1018: return ItemTextMatches(s, c, item, OperandText(f), kMatchToCopyNames);
    case 1019: return ItemTextMatches(s, c, item, OperandText(f), kMatchFromName);
    case 1021: return ItemTextMatches(s, c, item, OperandText(f), kMatchContent);
    default:
      return false;
  }
}

bool IsTest(uint16_t id) { return id >= 1016 && id <= 1033 && !(id >= 1025 && id <= 1027); }

bool Candidate(Session* s, OCB* c, const ItemRec& item, uint32_t options) {
  bool eligible;
  if ((options & kScanUndeletable) != 0)
    eligible = CanUndeleteItem(c, item, s != nullptr ? s->userId : 0);
  else
    eligible = (options & kScanFilter) != 0 ? (item.flags() & kItemPurged) == 0 : Live(item);
  if (!eligible) return false;
  const uint32_t tf = TypeFlags(item.type());
  if ((options & (kScanNoData | kScanData | kScanMarked)) != 0) {
    const bool hit = ((options & kScanNoData) != 0 && (tf & tfDiskBilled) == 0) ||
                     ((options & kScanData) != 0 && (tf & tfDiskBilled) != 0) ||
                     ((options & kScanFiles) != 0 &&
                      ((tf & tfForkFile) != 0 || item.type() == kObjText || item.type() == kObjDocument)) ||
                     ((options & kScanMarked) != 0 && (item.flags() & kItemHasAttachment) != 0);
    if (!hit) return false;
  }
  return (options & kScanFilter) == 0 || SearchFilter(s, c, item);
}

}  // namespace

namespace {

// Reads `count` records from item `first` into `bytes`. 0; 1005 outside the container; 1007
// for records that do not fit a 32-bit offset or a slot above 512 bytes; the read's code.
KLErr ReadItems(OCB* c, int32_t first, int32_t count, uint8_t* bytes, uint32_t* stride) {
  if (c == nullptr || c->ofr == nullptr) return kSrvErrInvalidObjID;
  const DirHeader h = OFRDirHeader(*c->ofr);
  if (first < 0 || count < 1 || static_cast<uint32_t>(first) + static_cast<uint32_t>(count) > h.records())
    return kSrvErrInvalidObjID;
  *stride = h.stride();
  if (*stride > ItemRec::kSize) return kSrvErrObjectDamaged;
  const int64_t at = static_cast<int64_t>(h.itemStart()) + static_cast<int64_t>(first) * *stride;
  const int64_t length = static_cast<int64_t>(count) * *stride;
  if (at + length > INT32_MAX) return kSrvErrObjectDamaged;
  return ReadOFR(c->ofr, static_cast<int32_t>(at), static_cast<int32_t>(length), bytes);
}

// An item record from its slot's bytes; records of an unknown type and desktop records
// without a location read as purged.
void TakeItem(const uint8_t* slot, uint32_t stride, ItemRec* out) {
  uint8_t bytes[ItemRec::kSize] = {};
  std::memcpy(bytes, slot, stride);
  (void)out->FromBytes(bytes, sizeof bytes);
  const ObjSpec where = out->location();
  if (out->type() >= kObjTypeCount || (out->type() == kObjDeskTop && where.volume == 0 && where.dirId == 0))
    out->SetU16(ItemRec::kFlags, static_cast<uint16_t>((out->flags() | kItemPurged) & ~kItemDeleted));
}

}  // namespace

void SetPeerItemFilter(PeerItemFilter filter) { gPeerItemFilter = filter; }

KLErr ReadItemAt(OCB* c, int32_t n, ItemRec* out) {
  // External folders list the host folder (or the volumes), not a container file.
  if (c != nullptr && c->type == kObjMacFolder && c->ofr != nullptr) return MacFolderItem(c, n, out);
  // An answer object's result list is kept by its extension's transaction.
  if (c != nullptr && c->type == kObjHit && GetDbDocumentHooks().readItem != nullptr)
    return GetDbDocumentHooks().readItem(c, n, out);
  uint8_t bytes[ItemRec::kSize] = {};
  uint32_t stride = 0;
  const int32_t e = ReadItems(c, n, 1, bytes, &stride);
  if (e == 0) TakeItem(bytes, stride, out);
  return e;
}

KLErr ItemRun::Get(OCB* c, int32_t n, bool forward, ItemRec* out) {
  if (c != nullptr && c->type == kObjMacFolder) return ReadItemAt(c, n, out);
  if (count_ == 0 || n < first_ || n >= first_ + count_) {
    const int32_t records = c != nullptr && c->ofr != nullptr ? static_cast<int32_t>(OFRDirHeader(*c->ofr).records()) : 0;
    if (n < 0 || n >= records) return kSrvErrInvalidObjID;
    const int32_t first = forward ? n : std::max(0, n - kRun + 1);
    const int32_t count = std::min(kRun, forward ? records - n : n - first + 1);
    count_ = 0;
    if (ReadItems(c, first, count, bytes_, &stride_) == 0) {
      first_ = first;
      count_ = count;
    } else {
      // A damaged file may end inside the run: the item alone, as ReadItemAt reads it.
      return ReadItemAt(c, n, out);
    }
  }
  TakeItem(bytes_ + static_cast<size_t>(n - first_) * stride_, stride_, out);
  return 0;
}

KLErr ScanItemList(Session* s, OCB* c, bool forward, int32_t* position, const ItemRec* tmpl, uint32_t options,
                     ItemRec* found) {
  const ItemRec none;
  const ItemRec& t = tmpl != nullptr ? *tmpl : none;
  const int32_t count = c->ofr != nullptr ? static_cast<int32_t>(OFRDirHeader(*c->ofr).records()) : 0;
  if (*position < 0 || *position >= count) {
    *position = -1;
    return 0;
  }
  bool threadKnown = false;
  uint32_t threadSite = 0, threadUid = 0;
  const bool listing = (options & (kScanNoData | kScanData | kScanMarked | kScanUndeletable | kScanFilter)) != 0;
  for (int32_t i = *position;; i += forward ? 1 : -1) {
    if (i < 0 || i >= count) break;
    ItemRec item;
    const int32_t e = ReadItemAt(c, i, &item);
    if (e != 0) return e;
    bool match = false;
    const bool live = Live(item);
    const uint32_t tf = TypeFlags(item.type());
    if (live) {
      if ((options & kScanHasFile) != 0 && ItemHasFile(item.flags(), item.type())) match = true;
      if (!match && (options & kScanBilledUpTo) != 0 && (tf & tfDiskBilled) != 0) {
        if (item.uid() <= t.uid()) {
          match = true;
        } else if (ItemHasFile(item.flags(), item.type())) {
          const ObjectId& where = c->ofr->id;
          (void)UnreadFlag(s, where.volume, static_cast<uint32_t>(where.dirId), item.uid(), item.flagSlot(), false, 0);
        }
      }
      if (!match && (options & kScanNextUnread) != 0) match = NextUnread(s, c, item, t, options);
      if (!match && (options & kScanName) != 0) {
        unsigned char a[33], b[33], sa[43], sb[43];
        t.GetPStr(ItemRec::kName, ItemRec::kNameField, a);
        item.GetPStr(ItemRec::kName, ItemRec::kNameField, b);
        t.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, sa);
        item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, sb);
        match = KLPStrCompare(a, b) == 0 && (sa[0] == 0 || KLPStrCompare(sa, sb) == 0);
      }
      if (!match && (options & kScanLocation) != 0) {
        const ObjSpec x = t.location(), y = item.location();
        if (x.volume == y.volume && x.dirId == y.dirId && x.name[0] == y.name[0] &&
            std::memcmp(x.name + 1, y.name + 1, x.name[0]) == 0) {
          if ((options & kScanLinksOnly) != 0)
            match = (item.flags() & kItemLink) != 0;
          else
            match = !((options & kScanSkipVariant) != 0 && (item.flags() & kItemOutgoing) != 0);
        }
      }
      if (!match && (options & kScanThread) != 0) {
        const uint32_t site = item.U32(ItemRec::kThreadSite), uid = item.U32(ItemRec::kThreadUid);
        if (!threadKnown) {
          threadKnown = true;
          threadSite = site;
          threadUid = uid;
          if (uid == 0) break;
        } else if ((tf & tfDiskBilled) != 0 && site == threadSite && uid == threadUid) {
          match = true;
        }
      }
      if (!match && (options & kScanContainerId) != 0 && (tf & tfContainer) != 0 &&
          item.U32(ItemRec::kThreadUid) == t.U32(ItemRec::kThreadUid))
        match = true;
      if (!match && (options & kScanUid) != 0 && item.uid() == t.uid()) match = true;
      if (!match && (options & kScanOrigin) != 0 && item.U32(ItemRec::kOriginSite) == t.U32(ItemRec::kOriginSite) &&
          item.U32(ItemRec::kOriginUid) == t.U32(ItemRec::kOriginUid))
        match = !((options & kScanSkipVariant) != 0 && (item.flags() & kItemOutgoing) != 0);
    }
    if (!match && listing) {
      match = Candidate(s, c, item, options);
      if (!match) {
        ItemStatus status;
        (void)ItemListFlags(s, c, item, &status);
      }
    }
    if (match) {
      *position = i;
      if (found != nullptr) *found = item;
      return 0;
    }
  }
  *position = -1;
  return 0;
}

KLErr FindNamedItemIn(const ObjectId& folderId, const unsigned char* name, ObjectId* out) {
  OCB* folder = nullptr;
  KLErr e = ObjOpen(folderId, &folder, kAccessRead, false, 0);
  if (!e.ok()) return e;
  ItemRec tmpl;
  tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  int32_t at = 0;
  ItemRec found;
  e = ScanItemList(nullptr, folder, true, &at, &tmpl, kScanName, &found);
  (void)ObjClose(folder, kCloseFromNoList);
  if (!e.ok()) return e;
  if (at < 0) return kSrvErrNotFound;
  ObjSpecToObjectId(found.location(), found.type(), out);
  return kNoErr;
}

KLErr SetSearchFilter(OCB* c, const uint8_t* data, uint32_t length) {
  if (c->extra != nullptr) return kSrvErrInternal;
  if (length > 0xFFFF) return kSrvErrObjectDamaged;
  // Checked and converted in a copy first, so that a bad filter attaches nothing.
  std::vector<uint8_t> bytes(data, data + length);
  uint32_t at = 0;
  FilterField f{};
  bool bad = false;
  while (NextField(bytes.data(), length, &at, &f, &bad)) {
    const uint16_t wireType = static_cast<uint16_t>(f.value[0] << 8 | f.value[1]);
    if (!SwapFieldToHost(f.value, f.length)) return kSrvErrObjectDamaged;
    if (wireType == kFieldString) {
      // A length-prefixed text that must lie inside its value; folded, then moved one byte
      // down and zero-terminated where its length byte stood plus its length.
      uint8_t* text = f.value + 2;
      if (f.length < 3 || text[0] > f.length - 3) return kSrvErrObjectDamaged;
      ODFoldName(gItemCodePage, text);
      const uint8_t n = text[0];
      std::memmove(text, text + 1, n);
      text[n] = 0;
    }
  }
  if (bad) return kSrvErrObjectDamaged;
  auto* block = static_cast<uint8_t*>(NewQVPtr(length + 2));
  if (block == nullptr) return kSrvErrNoMemory;
  KLByteWriter(block, 2, KLByteOrder::kLittle).U16(static_cast<uint16_t>(length));
  if (length != 0) std::memcpy(block + 2, bytes.data(), length);
  c->extra = block;
  RetState(c) |= kStateFiltered;
  return 0;
}

bool HasSearchFilter(const OCB* c) { return c->extra != nullptr && (c->service[RetrievalWords::kState] & kStateFiltered) != 0; }

bool SearchFilter(Session* s, OCB* c, const ItemRec& item) {
  if (!HasSearchFilter(c)) return true;
  auto* block = static_cast<uint8_t*>(c->extra);
  const uint32_t n = KLByteReader(block, 2, KLByteOrder::kLittle).U16At(0);
  uint8_t* fields = block + 2;
  bool result = true, negate = false, orOp = false;
  uint32_t at = 0;
  FilterField f{};
  bool bad = false;
  const bool trace = gStoreDebugLevel > 5;
  std::string line = "SQ: ";
  while (NextField(fields, n, &at, &f, &bad)) {
    if (trace) line += std::to_string(f.id) + " ";
    if (f.id == 1013 || f.id == 1014) {
      orOp = f.id == 1014;
    } else if (f.id == 1015) {
      if (trace) line += " NOT ";
      negate = !negate;
    } else if (IsTest(f.id)) {
      bool t = Test(s, c, item, f);
      if (negate) t = !t;
      result = orOp ? (result || t) : (result && t);
      if (trace) line += std::string(orOp ? " OR (" : " AND (") + (t ? "1)" : "0)");
      orOp = false;
      negate = false;
    }
  }
  if (trace) LogPrintf("%s = %d\n", line.c_str(), result ? 1 : 0);
  return result;
}

KLErr CheckItemDeleteRights(const OCB* c, const ItemRec& item, uint32_t userId) {
  if ((item.flags() & kItemLocked) != 0) return kSrvErrAccessDenied;
  const uint32_t owner = (item.flags() & kItemOwnerInvalid) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
  const uint32_t need = owner == userId ? kRightDeleteOwnItems : kRightDeleteAnyItem;
  return (c->rights & need) != 0 ? 0 : kSrvErrAccessDenied;
}

bool CanUndeleteItem(const OCB* c, const ItemRec& item, uint32_t userId) {
  if ((item.flags() & kItemPurged) != 0) return false;
  if ((item.U16(ItemRec::kFlags2) & 0x0042) == 0) return false;
  return (item.flags() & kItemDeleted) != 0 && CheckItemDeleteRights(c, item, userId) == 0;
}

void KeepUnreadBelowMark(UserProfileRef* profile, OCB* c, uint32_t itemId) {
  if (profile == nullptr || c == nullptr || c->ofr == nullptr) return;
  const ObjectId& where = c->ofr->id;
  const auto dirId = static_cast<uint32_t>(where.dirId);
  const uint32_t base = UnreadFolderBase(profile, where.volume, dirId);
  if (base >= itemId) return;
  const auto records = static_cast<int32_t>(OFRDirHeader(*c->ofr).records());
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    if (ReadItemAt(c, i, &item) != 0 || !Live(item) || item.uid() <= base || item.uid() == itemId) continue;
    if (ItemHasFile(item.flags(), item.type()))
      (void)SetUnreadFlag(profile, where.volume, dirId, item.uid(), item.flagSlot(), false, 0);
  }
}

int64_t GetProfileFolderValue(Session* s, int16_t volume, uint32_t dirId) {
  return s != nullptr ? GetProfileFolderValue(s->profile, volume, dirId) : -1;
}

int32_t ItemListFlags(Session* s, OCB* c, const ItemRec& item, ItemStatus* status) {
  bool cannotDelete = (c->rights & kRightDeleteAnyItem) == 0;
  int32_t result = 0;
  bool ownerMayDelete = false;
  const uint32_t tf = TypeFlags(item.type());
  if (item.type() == kObjConference) {
    const bool unread = ConferenceUnread(s, item);
    status->status = static_cast<uint16_t>(unread ? status->status | kStatusUnread : status->status & ~kStatusUnread);
    const ObjSpec at = item.location();
    if (IsSessionUserDir(at.volume, static_cast<uint32_t>(at.dirId)) &&
        (s == nullptr || s->clientVersion >= kMailFolderKindVersion))
      status->kind = kKindMailFolder;
    if (c->type == kObjDeskTop) {
      const uint8_t bit = unread ? 1 : 0;
      c->listCheck = KLCrc16(&bit, 1, c->listCheck);
    }
    ownerMayDelete = true;
  } else if ((tf & tfFolderEntry) != 0) {
    // Other folder entries keep the unread bit as it was.
  } else if (c->type == kObjConference && c->ofr != nullptr) {
    if (ItemHasFile(item.flags(), item.type())) {
      const ObjectId& where = c->ofr->id;
      const bool unread =
          UnreadFlag(s, where.volume, static_cast<uint32_t>(where.dirId), item.uid(), item.flagSlot(), false, 0) != 0;
      status->status =
          static_cast<uint16_t>(unread ? status->status | kStatusUnread : status->status & ~kStatusUnread);
      if (!unread) result = 1;
    }
    ownerMayDelete = true;
  }
  if (ownerMayDelete) {
    const uint32_t owner = (item.flags() & kItemOwnerInvalid) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
    if (s == nullptr || (owner == s->userId && (c->rights & kRightDeleteOwnItems) != 0)) cannotDelete = false;
  }
  if (cannotDelete) status->status |= kStatusNoDelete;
  return result;
}

KLErr CountListStep(Session* s, OCB* c, int32_t* position, int32_t* count) {
  const uint32_t list = RetSecondFlags(c);
  uint32_t options = 0;
  if ((list & 0x0001) != 0) options |= kScanNoData;
  if ((list & 0x0002) != 0) options |= kScanMarked;
  if ((list & 0x0010) != 0) options |= kScanData;
  if ((list & 0x0004) != 0) options |= kScanUndeletable;
  if (HasSearchFilter(c)) options |= kScanFilter;
  int32_t found = *position;
  const int32_t e = ScanItemList(s, c, (RetState(c) & kStateReverse) == 0, &found, nullptr, options, nullptr);
  if (e != 0 || found < 0) return e;
  *count += (found > *position ? found - *position : *position - found) + 1;
  *position = found;
  return 0;
}

KLErr FindItemInContainer(Session* s, const ObjectId& container, const ItemRec* tmpl, uint32_t options,
                            ItemRec* out, int32_t* index, OCB** keep) {
  if (keep != nullptr) *keep = nullptr;
  OCB* c = nullptr;
  int32_t e = ObjOpen(container, &c, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  int32_t position = 0;
  e = ScanItemList(s, c, true, &position, tmpl, options, out);
  if (e == 0 && position < 0) e = kSrvErrNotFound;
  if (e == 0) *index = position;
  if (e == 0 && keep != nullptr) {
    *keep = c;
  } else {
    (void)ObjClose(c, kCloseFromNoList);
  }
  return e;
}

KLErr FindObjectItem(Session* s, const ObjectId& container, const ObjSpec& object, ItemRec* out, bool* found) {
  *found = false;
  ItemRec tmpl;
  tmpl.SetSpec(ItemRec::kLocation, object);
  int32_t index = -1;
  const int32_t e = FindItemInContainer(s, container, &tmpl, kScanLocation, out, &index, nullptr);
  if (e == kSrvErrNotFound) return 0;
  *found = e == 0;
  return e;
}

uint16_t ItemDirWord(const ItemRec& item) {
  return (TypeFlags(item.type()) & tfContainer) != 0 ? static_cast<uint16_t>(item.U32(ItemRec::kThreadUid)) : 0;
}

uint8_t ItemListSubtype(const ItemRec& item) {
  const uint16_t word = ItemDirWord(item);
  if (word >= 21 && word <= 23) return static_cast<uint8_t>(word);
  return item.U8(ItemRec::kType + 1);
}
