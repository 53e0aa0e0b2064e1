/*
 * Takes one subscription off a subscriber's desktop. RemoveBackLink first settles which desktop to
 * open, from the object's back-link list through DesktopFromList or from the caller, then walks
 * the desktop's items for the first live one that refers to the object and deletes it. The mode
 * decides both where the desktop comes from and whether an item that is no link may go.
 */
#include "server/admin/backlinks.h"

#include <cstring>

#include "runtime/klstring.h"
#include "server/log/srvlog.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr uint32_t kBatchRights = 0x0025FFED;

// The desktop of back-link entry `index` (or of client id `cid`): true and *out.
bool DesktopFromList(const ObjectId& object, int32_t index, uint32_t cid, ObjectId* out, int32_t* found) {
  // The list lies beside the object: same volume and directory, with its own name and type.
  ObjectId listId = object;
  KLCToPStr(listId.name, kBackLinkName);
  listId.type = kObjBL;
  OCB* list = nullptr;
  if (ObjOpen(listId, &list, kAccessRead, false, 0) != 0) return false;
  BackLinkEntry entry;
  int32_t at = index;
  int32_t e = 0;
  if (index >= 0) {
    e = BackLinkEntryOp(list->ofr, &at, &entry, kEntryRead);
  } else {
    e = FindBackLink(list->ofr, &entry, &at, cid);
  }
  (void)ObjClose(list, kCloseFromNoList);
  // Tested only after the close, so a failed lookup does not leave the list open.
  if (e != 0) return false;
  *out = ObjectId{};
  out->volume = entry.I16(BackLinkEntry::kVolume);
  out->dirId = static_cast<int32_t>(entry.U32(BackLinkEntry::kDirId));
  KLCToPStr(out->name, "ENInfo");
  out->type = kObjFolder;
  *found = at;
  return true;
}

}  // namespace

KLErr RemoveBackLink(const ObjectId& object, int32_t index, uint32_t cid, int32_t mode, const ObjectId* desktop) {
  ObjectId desk{};
  int32_t entryAt = -1;
  // If the list yields nothing, mode 0 falls back to `desktop` when one was given.
  const bool listed = mode == kBackLinkFromList && DesktopFromList(object, index, cid, &desk, &entryAt);
  if (!listed) {
    if (desktop == nullptr) return kSrvErrNotFound;
    desk = *desktop;
  }
  OCB* block = nullptr;
  int32_t e = ObjOpen(desk, &block, kAccessReadWrite, false, 0);
  if (e != 0) {
    if (mode != kBackLinkFromList) return e;
    LogError("Dead back link", e);
    ObjSpec where{};
    ObjectIdToObjSpec(desk, &where);
    return SetBackLink(object, where, nullptr, 0, true, 0, false, false);
  }
  block->rights = kBatchRights;
  const auto count = static_cast<int32_t>(OFRDirHeader(*block->ofr).records());
  ObjSpec target{};
  ObjectIdToObjSpec(object, &target);
  for (int32_t i = 0; i < count && e == 0; ++i) {
    ItemRec item;
    // An unreadable item is passed over, so it does not keep the wanted one from being found.
    if (ReadItemAt(block, i, &item) != 0) continue;
    if ((item.flags() & (kItemDeleted | kItemPurged)) != 0 || !SameObjSpec(item.location(), target)) continue;
    const bool link = (item.flags() & kItemLink) != 0;
    if (!link && mode != kBackLinkDeleting) {
      // Only subscriptions are ended here; the user's own item stays.
      if (mode == kBackLinkFromList) LogMessage("Back link was not subscribed");
      continue;
    }
    const int32_t keep = mode == kBackLinkDeleting ? kDeleteKeepBackLinks : kDeleteSkipRights;
    e = ItemDeleteOp(i, block, kItemSystemDelete, nullptr, keep, 0, nullptr).code();
    // One call deletes at most one item, so shifted indexes after the deletion do not matter.
    break;
  }
  // A failed close is reported only when nothing failed before it.
  const int32_t closed = ObjClose(block, kCloseFromNoList);
  return e != 0 ? e : closed;
}
