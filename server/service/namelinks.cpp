#include "server/service/namelinks.h"

#include <cctype>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/session/session.h"
#include "server/store/holes.h"
#include "server/store/itemrec.h"
#include "server/store/objformat.h"
#include "server/store/objlock.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/rights.h"
#include "server/store/srverrors.h"

namespace {

NameLinkHooks gHooks{};

constexpr uint32_t kRightRenameConference = 0x2000;
constexpr uint32_t kRightRenameForm = 0x0020;
constexpr uint16_t kItemNoOwner = 0x0800;
constexpr int32_t kRenameNameAt = 12;
constexpr int32_t kBackLinkExists = 1702;

bool SameNameIgnoringCase(const unsigned char* a, const unsigned char* b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i) {
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  }
  return true;
}

bool IsDirectoryForm(int16_t formId) {
  return formId == 65 || formId == 88 || formId == 118 || formId == 124 || formId == 126;
}

int32_t ReleaseWith(OFR* r, int32_t code) {
  if (HoldsLock(r)) UnlockObj(r);
  return code;
}

}  // namespace

void NameLinkSetHooks(const NameLinkHooks& hooks) { gHooks = hooks; }
void NameLinkResetHooks() { gHooks = NameLinkHooks{}; }

bool IsValidItemName(const unsigned char* name) {
  const int n = name[0];
  if (n == 0 || n > kItemNameMax) return false;
  const char* text = reinterpret_cast<const char*>(name + 1);
  if ((n == 1 && text[0] == '.') || (n == 2 && text[0] == '.' && text[1] == '.')) return false;
  for (int i = 0; i < n; ++i) {
    const unsigned char c = name[1 + i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

int32_t RenameObj(const ItemRec& item, const unsigned char* newName, uint32_t rights) {
  uint32_t needed = 0;
  if (item.type() == kObjConference && (item.flags() & kItemLink) == 0) {
    needed = kRightRenameConference;
  } else if (item.type() == kObjFormDoc && IsDirectoryForm(item.I16(ItemRec::kThreadUid))) {
    needed = kRightRenameForm;
  } else {
    return 0;
  }
  unsigned char old[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, old);
  if (SameNameIgnoringCase(old, newName)) return 0;
  if ((rights & needed) == 0 || !IsValidItemName(newName)) return kSrvErrAccessDenied;
  if (gHooks.renameDirectoryEntry == nullptr) return kSrvErrNotImplemented;
  return gHooks.renameDirectoryEntry(item, newName);
}

int32_t RenameItem(Session* s, OCB* container, int32_t n, const uint8_t* record, int32_t length) {
  if (container == nullptr || container->ofr == nullptr) return kSrvErrInvalidObjID;
  if (length <= kRenameNameAt || record[kRenameNameAt] > length - kRenameNameAt - 1) return kSrvErrOutsideFile;
  unsigned char name[ItemRec::kNameField] = {};
  const uint8_t size = record[kRenameNameAt];
  if (size >= ItemRec::kNameField) return kSrvErrAccessDenied;
  name[0] = size;
  std::memcpy(name + 1, record + kRenameNameAt + 1, size);
  if (!IsValidItemName(name)) return kSrvErrAccessDenied;
  OFR* r = container->ofr;
  int32_t offset = 0;
  ItemRec item;
  if (n < 0 || static_cast<uint32_t>(n) >= OFRDirHeader(*r).records()) return kSrvErrInvalidObjID;
  if (WaitLock(r) == 0) return kSrvErrAccessConflict;
  int32_t e = GetItemRec(r, n, &offset, &item);
  if (e != 0) return ReleaseWith(r, e);
  const uint32_t owner = (item.flags() & kItemNoOwner) != 0 ? 0 : item.U32(ItemRec::kOwnerId);
  if (owner != s->userId && (container->rights & kRightEditItems) == 0) return ReleaseWith(r, kSrvErrAccessDenied);
  if ((item.flags() & kItemLocked) != 0) return ReleaseWith(r, 0);
  e = RenameObj(item, name, container->rights);
  if (e != 0) return ReleaseWith(r, e);
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  e = PutItemRec(r, offset, item);
  if (e != 0) return ReleaseWith(r, e);
  container->item = item;
  NotifyItemChanged(item);
  NotifyItemChange(container, n, s);
  return 0;
}

int32_t PlaceItemLink(ItemRec item, OCB* target, uint32_t userId, bool broadcast, bool noDuplicate,
                      int32_t* index) {
  *index = -1;
  if (target == nullptr || target->ofr == nullptr) return kSrvErrAccessDenied;
  item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemLink));
  if (item.type() == kObjConference) {
    ObjectId object{};
    ObjSpecToObjectId(item.location(), item.type(), &object);
    ObjSpec here{};
    ObjectIdToObjSpec(target->ofr->id, &here);
    const KLErr e = SetBackLink(object, here, nullptr, userId, false, -1, false, noDuplicate);
    if (e.code() == kBackLinkExists) return 0;
    if (!e.ok()) return e.code();
  } else if (noDuplicate && (item.type() == kObjFolder || item.type() == kObjMacFolder)) {
    int32_t at = 0;
    ItemRec found;
    const int32_t e = ScanItemList(nullptr, target, true, &at, &item, kScanLocation, &found);
    if (e != 0) return e;
    if (at >= 0) return 0;
  }
  const KLErr added = AddItemRec(target, index, &item);
  if (!added.ok()) return added.code();
  target->item = item;
  if (broadcast) NotifyItemChange(target, *index, nullptr);
  return 0;
}

int32_t MoveItemRec(Session* s, OCB* source, int32_t n, OCB* target, int32_t* newIndex) {
  *newIndex = -1;
  if (source == nullptr || target == nullptr || source->ofr == nullptr || target->ofr == nullptr) {
    return kSrvErrInvalidObjID;
  }
  if (source->ofr == target->ofr) return kSrvErrAccessDenied;
  for (const OCB* b : {source, target}) {
    if (b->type == kObjHit || b->type == kObjMacFolder) return kSrvErrAccessDenied;
  }
  ItemRec item;
  int32_t e = ReadItemAt(source, n, &item);
  if (e != 0) return e;
  if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) return kSrvErrInvalidObjID;
  if (item.type() == kObjFormDoc && item.I16(ItemRec::kThreadUid) == 118) return kSrvErrAccessDenied;
  const ObjSpec where = item.location();
  const bool container = (TypeFlags(item.type()) & tfContainer) != 0;
  if (container && where.volume == target->ofr->id.volume && where.dirId == target->ofr->id.dirId &&
      (item.flags() & kItemLink) == 0) {
    return kSrvErrAccessDenied;  // a folder cannot hold itself
  }
  if (container && (item.flags() & kItemLink) == 0 && where.volume != target->ofr->id.volume) {
    return kSrvErrCrossVolumeMove;
  }
  if ((target->rights & kRightCreateItems) == 0) return kSrvErrAccessDenied;
  e = CheckItemDeleteRights(source, item, s->userId);
  if (e != 0) return e;
  const KLErr added = AddItemRec(target, newIndex, &item);
  if (!added.ok()) return added.code();
  target->item = item;
  e = ItemDeleteOp(n, source, kItemPurgeMark, nullptr, kDeleteSkipRights, s->userId, nullptr);
  if (e != 0) {
    (void)ItemDeleteOp(*newIndex, target, kItemPurgeMark, nullptr, kDeleteSkipRights, s->userId, nullptr);
    *newIndex = -1;
    return e;
  }
  return 0;
}
