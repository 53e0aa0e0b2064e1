#include "server/service/itemdelete.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klprintf.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/driveret.h"
#include "server/service/gatewayreads.h"
#include "server/service/itemattr.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/wellknown.h"
#include "server/session/notify.h"
#include "server/session/session.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/access/rights.h"
#include "server/store/volumes/voltable.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr uint16_t kFlags2ByUser = 0x0040;
constexpr uint16_t kFlags2UserBits = 0x0042;  // either bit: deleted by a user, may be undeleted
constexpr uint16_t kItemHidden = kItemDeleted | kItemPurged;
constexpr int16_t kHeaderDeleted = -1;
constexpr int16_t kHeaderLive = 1;
constexpr int16_t kActivityDeleteOwn = 10;
constexpr int16_t kActivityDeleteOther = 17;

void SetFlags(ItemRec* item, uint16_t set, uint16_t clear) {
  item->SetU16(ItemRec::kFlags, static_cast<uint16_t>((item->flags() | set) & ~clear));
}
void SetFlags2(ItemRec* item, uint16_t set, uint16_t clear) {
  const uint16_t f = item->U16(ItemRec::kFlags2);
  item->SetU16(ItemRec::kFlags2, static_cast<uint16_t>((f | set) & ~clear));
}

bool HasOwnFile(const ItemRec& item) { return ItemHasFile(item.flags(), item.type()); }
bool IsFolderEntry(const ItemRec& item) { return (TypeFlags(item.type()) & tfFolderEntry) != 0; }

ObjectId IdOfItem(const ItemRec& item) {
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  return id;
}

// Sets the reference count of a container item's own header: -1 marks it deleted, 1 revives
// it. 0 or the open's, write's or close's code.
KLErr SetContainerRefCount(const ItemRec& item, int16_t count) {
  OCB* b = nullptr;
  int32_t e = ObjOpen(IdOfItem(item), &b, kAccessReadWrite, false, kOpenDeleted);
  if (e != 0) return e;
  DirHeader h = OFRDirHeader(*b->ofr);
  h.SetI16(DirHeader::kRefCount, count);
  e = WriteOFR(b->ofr, 0, 2, h.bytes());
  if (e == 0) SetOFRDirHeader(*b->ofr, h);
  const int32_t closed = CloseObj(b, kCloseFromNoList, 1, 1, 0);
  return e != 0 ? e : closed;
}

// The uid of the nearest item before `n` that is live and has a file; 0 when none.
uint32_t PreviousFileItemUid(OCB* container, int32_t n) {
  ItemRec it;
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t e = ReadItemAt(container, i, &it);
    if (e != 0) {
      LogError("Back Updating user SysID", e);
      return 0;
    }
    if ((it.flags() & kItemHidden) == 0 && HasOwnFile(it)) return it.uid();
  }
  return 0;
}

// The profile's home entry of this conference follows a deleted last item.
void UpdateLastItemMark(OCB* container, int32_t n, const ItemRec& item, UserProfileRef* profile) {
  uint32_t lastId = 0;
  const OFR& r = *container->ofr;
  const int32_t entry = FindProfileHomeEntry(profile, r.id.volume, static_cast<uint32_t>(r.id.dirId), &lastId);
  if (entry == 0 || lastId != item.uid()) return;
  const DirHeader h = OFRDirHeader(r);
  const bool allHidden = h.itemCount() == h.U16(DirHeader::kItemHidden);
  const uint32_t now = allHidden ? 0 : PreviousFileItemUid(container, n);
  profile->profile.SetU32(entry == 1 ? UserProfile::kMailboxLastId : UserProfile::kCalendarLastId, now);
}

std::string NameOf(const ItemRec& item) {
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

}  // namespace

int32_t FindProfileHomeEntry(const UserProfileRef* profile, int16_t volume, uint32_t dirId, uint32_t* lastId) {
  *lastId = 0;
  if (profile == nullptr) return 0;
  const UserProfile& p = profile->profile;
  if (p.mailboxVolume() == volume && p.mailboxDir() == dirId) {
    *lastId = p.U32(UserProfile::kMailboxLastId);
    return 1;
  }
  if (p.calendarVolume() == volume && p.calendarDir() == dirId) {
    *lastId = p.U32(UserProfile::kCalendarLastId);
    return 21;
  }
  return 0;
}

int32_t AssociatedEntryMissing(int16_t formId, const unsigned char* name) {
  if (formId == 65 || formId == 88 || formId == 124) return FindPGByName(name) < 0 ? 1 : 0;
  return 0;
}

void DeleteAssociated(const ItemRec& item) {
  const uint16_t type = item.type();
  if (type != kObjConference && type != kObjFolder) return;
  // The directory entry of a conference stays until the object itself goes (trash
  // collection), so that an undelete finds it as it was.
  const int32_t e = SetContainerRefCount(item, kHeaderDeleted);
  if (e != 0) {
    const std::string name = NameOf(item);
    LogPrintf("Could not delete associated objects for item: '%s' [%d]", name.c_str(), static_cast<int>(e));
  }
}

namespace {

// What an operation does to the record's flags and the header's slot map: an undelete takes
// the item back (a slot for its flags, a container's files live again), a delete or purge
// mark hides it (its slot freed). *hiddenDelta and *diskDelta receive the changes to the
// hidden count and the owner's disk use. 0, 1030 (not an item the user deleted) or 1037
// (no free slot), or the code of making a container's files live.
KLErr MarkItemRecord(int32_t op, bool link, DirHeader* h, ItemRec* item, int32_t* hiddenDelta, int32_t* diskDelta) {
  const bool folderEntry = IsFolderEntry(*item);
  const bool hasFile = HasOwnFile(*item);
  const int32_t sizeK = DecodeSizeLimit(item->I16(ItemRec::kSizeK));
  if (op == kItemUndelete) {
    if ((item->flags() & kItemPurged) != 0 || (item->flags() & kItemDeleted) == 0 ||
        (item->U16(ItemRec::kFlags2) & kFlags2UserBits) == 0) {
      return kSrvErrAccessDenied;
    }
    if (!folderEntry && hasFile) {
      const int32_t slot = SlotMapTake(h);
      if (slot < 0) return kSrvErrConferenceFull;
      item->SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(slot));
    }
    if ((TypeFlags(item->type()) & tfContainer) != 0 && !link) KL_TRY(SetContainerRefCount(*item, kHeaderLive));
    SetFlags(item, 0, kItemDeleted);
    SetFlags2(item, 0, kFlags2UserBits);
    *hiddenDelta = -1;
    *diskDelta = sizeK;
    return 0;
  }
  const bool wasHidden = (item->flags() & kItemHidden) != 0;
  if (op == kItemPurgeMark) {
    SetFlags(item, kItemPurged, 0);
  } else {
    SetFlags(item, kItemDeleted, 0);
    if (op == kItemDelete && !link) {
      SetFlags2(item, kFlags2ByUser, 0);
    } else {
      SetFlags2(item, 0, kFlags2UserBits);
    }
  }
  if (!wasHidden) {
    *hiddenDelta = 1;
    if (op != kItemPurgeMark) *diskDelta = -sizeK;
    if (!folderEntry && hasFile && item->flagSlot() >= 0) SlotMapFree(h, item->flagSlot());
  }
  return 0;
}

// Writes the record and the header back. A delete frees space: it is written although the
// volume is write-protected for low disk space (the record and header are rewritten in
// place, nothing grows). An undelete waits. 0 or the code.
KLErr WriteItemAndHeader(OFR* r, int32_t op, int32_t offset, uint64_t variable, const ItemRec& item, const DirHeader& h) {
  const bool promote = op != kItemUndelete && r->demoted && IsVolWriteProtected(r->id.volume) && !IsVolReadOnly(r->id.volume);
  int32_t e = 0;
  if (promote) e = PromoteOFRFile(r);
  if (e == 0) e = WriteOFR(r, offset, static_cast<int32_t>(kItemFixedSize + variable), item.bytes());
  if (e == 0) e = WriteOFR(r, 0, static_cast<int32_t>(kDirHeaderSize), h.bytes());
  if (promote) DemoteOFRFile(r);
  return e;
}

// What follows a deleted item once its record says so: what it stands for goes, the user's
// address book is forgotten with its item, the owner's disk use and a conference link's back
// link follow, and the change is announced.
void AfterItemDeleted(OCB* container, int32_t n, int32_t op, const ItemRec& item, bool link, bool wasHidden,
                      int32_t diskDelta, int32_t noCheck, UserProfileRef* profile) {
  OFR* r = container->ofr;
  if ((op == kItemDelete || op == kItemSystemDelete) && !wasHidden && !link) DeleteAssociated(item);
  if ((op == kItemDelete || op == kItemSystemDelete) && container->type == kObjDeskTop && profile != nullptr &&
      IsAddressBookItem(item)) {
    // The user's address book is gone: name checks stop looking for it.
    UserProfile& p = profile->profile;
    p.SetU16(UserProfile::kOptions, static_cast<uint16_t>(p.U16(UserProfile::kOptions) & ~kProfileHasAddressBook));
    p.SetI16(UserProfile::kAddressBookVolume, 0);
    p.SetU32(UserProfile::kAddressBookDir, 0);
  }
  if (profile != nullptr && diskDelta != 0 && (TypeFlags(item.type()) & tfDiskBilled) != 0) {
    uint32_t use = profile->profile.diskUse();
    DiskAccount(&use, diskDelta);
    profile->profile.setDiskUse(use);
  }
  if (op != kItemUndelete && op != kItemPurgeMark && link && item.type() == kObjConference &&
      noCheck != kDeleteKeepBackLinks) {
    ObjSpec here{};
    ObjectIdToObjSpec(r->id, &here);
    const KLErr back = SetBackLink(IdOfItem(item), here, nullptr, 0, true, -1, false, false);
    if (!back.ok()) ReportBadFID(r->id, "Removing back link", back.code());
  }
  LimitConfAccess(container);
  NoteItemWritten(r, item);
  NotifyItemChanged(item);
  if (container->type == kObjConference && op != kItemUndelete && profile != nullptr) {
    UpdateLastItemMark(container, n, item, profile);
  }
}

}  // namespace

KLErr ItemDeleteOp(int32_t n, OCB* container, int32_t op, bool* isLink, int32_t noCheck, uint32_t userId,
                     UserProfileRef* profile) {
  if (isLink != nullptr) *isLink = false;
  if (container == nullptr || container->ofr == nullptr || container->ofr->file == nullptr) {
    return kSrvErrAccessDenied;
  }
  if (op < kItemDelete || op > kItemSystemDelete) return kSrvErrNotImplemented;
  OFR* r = container->ofr;
  DirHeader h = OFRDirHeader(*r);
  if (n < 0 || static_cast<uint32_t>(n) >= h.records()) return kSrvErrInvalidObjID;
  if (WaitLock(r) == 0) return kSrvErrAccessConflict;
  int32_t offset = 0;
  ItemRec item;
  int32_t e = GetItemRec(r, n, &offset, &item);
  auto fail = [r](int32_t code) {
    if (HoldsLock(r)) UnlockObj(r);
    return code;
  };
  if (e != 0) return fail(e);
  const bool link = (item.flags() & kItemLink) != 0;
  if (isLink != nullptr) *isLink = link;
  if (noCheck == kDeleteCheckRights) {
    e = CheckItemDeleteRights(container, item, userId);
    if (e != 0) return fail(e);
  }
  const uint64_t variable = uint64_t{item.U32(ItemRec::kVar1Length)} + item.U32(ItemRec::kVar2Length);
  if (variable > h.itemExtra()) return fail(kSrvErrObjectDamaged);
  const bool wasHidden = (item.flags() & kItemHidden) != 0;
  int32_t hiddenDelta = 0;
  int32_t diskDelta = 0;
  e = MarkItemRecord(op, link, &h, &item, &hiddenDelta, &diskDelta).code();
  if (e != 0) return fail(e);
  const size_t countAt = IsFolderEntry(item) ? DirHeader::kSubHidden : DirHeader::kItemHidden;
  const int32_t hidden = h.U16(countAt) + hiddenDelta;
  h.SetU16(countAt, static_cast<uint16_t>(hidden < 0 ? 0 : hidden));
  e = WriteItemAndHeader(r, op, offset, variable, item, h).code();
  if (e != 0) return fail(e);
  SetOFRDirHeader(*r, h);
  UnlockObj(r);
  container->item = item;
  AfterItemDeleted(container, n, op, item, link, wasHidden, diskDelta, noCheck, profile);
  return 0;
}

namespace {
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
MailboxUnreadHooks gUnreadHooks{};
}  // namespace

void SetMailboxUnreadHooks(const MailboxUnreadHooks& hooks) { gUnreadHooks = hooks; }

void ClearMailboxUnread(int16_t volume, uint32_t dirId, int flag) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr || !IsSessionUserDir(volume, dirId)) return;
  const int64_t value = GetProfileFolderValue(s->profile, volume, dirId);
  // A lock or table error counts as unread, so the mailbox is not reported empty.
  const bool unread =
      SetUnreadFlag(s->profile, volume, dirId, 0, 0, true, value < 0 ? 0 : static_cast<uint32_t>(value))
          .value_or(true);
  if (flag == 0 && unread) return;
  const bool none = !unread;
  NotifyMailboxState(volume, static_cast<int32_t>(dirId), flag != 0 ? 2 : 0, none);
  if (gUnreadHooks.notifyGateway != nullptr) gUnreadHooks.notifyGateway(*s, none);
}

int32_t MarkReadOnOpen(Session* s, OCB* container, int32_t n, UserProfileRef* profile, bool* madeRead) {
  if (madeRead != nullptr) *madeRead = false;
  if (container == nullptr || container->ofr == nullptr) return 0;
  ItemRec item;
  int32_t result = 0;
  if (container->type == kObjConference) {
    if (ReadItemAt(container, n, &item) != 0 || IsFolderEntry(item) || !HasOwnFile(item)) return 0;
    if (profile != nullptr) {
      KeepUnreadBelowMark(profile, container, item.uid());
      const OFR& r = *container->ofr;
      bool wasUnread = false;
      const int32_t e = MarkItemRead(profile, r.id.volume, static_cast<uint32_t>(r.id.dirId), item.uid(),
                                     item.flagSlot(), &wasUnread);
      if (e != 0) {
        LogError("Clearing UnRead flag", e);
        return 0;
      }
      if (madeRead != nullptr) *madeRead = wasUnread;
      // The mark is in the profile only: noted before any save can take it to the disk.
      if (wasUnread) NoteGatewayItemOpened(s, container, n, item);
    }
    ClearMailboxUnread(container->ofr->id.volume, static_cast<uint32_t>(container->ofr->id.dirId), 0);
  } else if (container->type == kObjFolder) {
    int32_t offset = 0;
    if (WaitLock(container->ofr) == 0) return 0;
    int32_t e = GetItemRec(container->ofr, n, &offset, &item);
    if (e == 0 && (item.flags() & kItemUnread) != 0) {
      result = 1;
      NoteGatewayItemOpened(s, container, n, item);  // before the mark reaches the folder's file
      SetFlags(&item, 0, kItemUnread);
      e = PutItemRec(container->ofr, offset, item);
      if (e == 0) container->item = item;
    }
    if (HoldsLock(container->ofr)) UnlockObj(container->ofr);
    if (e != 0) {
      LogError("Clearing UnRead flag", e);
      return 0;
    }
    if (madeRead != nullptr) *madeRead = result == 1;
  }
  if (result == 1) return (TypeFlags(item.type()) & tfMailLike) != 0 && (item.flags() & kItemOutgoing) == 0 ? 1 : 0;
  return 0;
}

KLErr SetItemDeleteState(Session* s, OCB* container, int32_t n, const uint8_t* record, int32_t length) {
  if (length < 8) return kSrvErrOutsideFile;
  const int32_t op = QVPRec16(record, 6) == 3 ? kItemDelete : kItemUndelete;
  const int32_t e = ItemDeleteOp(n, container, op, nullptr, kDeleteCheckRights, s->userId, s->profile);
  if (e == 0 && op == kItemDelete) NotifyItemRemoved(container, n, s);
  else if (e == 0) NotifyItemChange(container, n, s);
  return e;
}

KLErr DoItemDelete(Session* s, const uint8_t* request, int32_t requestLength) {
  int32_t result = kSrvErrInvalidObjID;
  const uint16_t number = requestLength >= 2 ? QVPRec16(request, 0) : 0;
  const int32_t index = requestLength >= 6 ? static_cast<int16_t>(QVPRec16(request, 4)) : -1;
  if (gStoreDebug.level >= 4) {
    LogPrintf("Delete object%d/data%d\n", static_cast<int>(number),
              requestLength >= 4 ? static_cast<int>(QVPRec16(request, 2)) : 0);
  }
  OCB* block = FindOCB(s, number, nullptr);
  if (block != nullptr && (TypeFlags(block->type) & tfContainer) == 0) result = kSrvErrUnknownObjType;
  if (block != nullptr && result == kSrvErrInvalidObjID) {
    result = ItemDeleteOp(index, block, kItemDelete, nullptr, kDeleteCheckRights, s->userId, s->profile);
    if (result == 0) {
      NoteGatewayItemConfirmed(s, block);
      const ItemRec& item = block->item;
      const OFR& r = *block->ofr;
      const bool own = IsSessionUserDir(r.id.volume, static_cast<uint32_t>(r.id.dirId));
      const int16_t event = own ? kActivityDeleteOwn : kActivityDeleteOther;
      const std::string name = NameOf(item);
      SetActivityStatus(event, name.c_str());
      unsigned char pname[ItemRec::kNameField] = {};
      item.GetPStr(ItemRec::kName, ItemRec::kNameField, pname);
      const std::string where =
          KLStringPrintf("(%d,%ld,%s)", r.id.volume, static_cast<int32_t>(r.id.dirId), LogSafePStr(r.id.name).c_str());
      if (StatsEventOn(event)) StatsLog(event, "%s,%lu,%s", LogSafePStr(pname).c_str(), static_cast<uint32_t>(item.uid()), where.c_str());
      NotifyItemRemoved(block, index, s);
    }
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  (void)QVPSet16(reply, 2, number);
  (void)QVPSet16(reply, 4, static_cast<uint16_t>(index));
  return ObjSvcSend(s, 11, reply, 6);
}
