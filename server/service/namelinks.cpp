/*
 * Renames items, links them into other containers and moves them between containers, keeping the
 * directory, the folders on disk and the back links of conferences in step with the item records.
 * A rename reaches the directory through RenameObj, which uses the process-wide hook when one is
 * set and the built-in conference rename otherwise. Links and moves both end in AddItemRec on the
 * target; a move then drops the source record. The steps run in an order that leaves the checks
 * before the changes, so most refusals cost nothing to undo.
 */
#include "server/service/namelinks.h"

#include <cctype>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/confrename.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/itemscan.h"
#include "server/session/session.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/privileges.h"
#include "server/store/format/profformat.h"
#include "server/store/access/rights.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/fid/folderfile.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/format/srverrors.h"

namespace {

NameLinkHooks gHooks{};

// SetBackLink's answer when the link is already there; PlaceItemLink turns it into success without
// adding a record.
constexpr int32_t kBackLinkExists = 1702;
// The container window's rectangle (top, left, bottom, right).
constexpr size_t kWindowLeft = DirHeader::kWindowRect + 2;
constexpr size_t kWindowRight = DirHeader::kWindowRect + 6;
constexpr size_t kDisplayNameField = 32;  // length byte and 31 characters

// The length bytes are compared first, so the loop reads both names only as far as their common
// length. The characters are unsigned, which tolower needs for values above 127.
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

// A container's own folder goes on disk where its item goes: below the target container's
// folder, under a new name unique there (the folder is known by its id, never by its name,
// and a folder of the same name there stays as it is). A folder never goes below itself
// (4117).
KLErr MoveFolderUnder(const ObjSpec& folder, const ObjectId& target) {
  ServerFilePtr from;
  ServerFilePtr into;
  int32_t e = PointServerFile(folder.volume, folder.dirId, nullptr, &from);
  if (e == 0) e = PointServerFile(target.volume, target.dirId, nullptr, &into);
  if (e != 0) return e;
  unsigned char placedAs[64] = {};
  return from->Move(into.get(), placedAs).code();
}

}  // namespace

void NameLinkSetHooks(const NameLinkHooks& hooks) { gHooks = hooks; }
NameLinkHooks NameLinkGetHooks() { return gHooks; }
void ResetNameLinkHooks() { gHooks = NameLinkHooks{}; }

// The length is checked before any character is read, so a length byte above 23 never leads to a
// read past the longest allowed name.
bool IsValidItemName(const unsigned char* name) {
  const int n = name[0];
  if (n == 0 || n > kItemNameMax) return false;
  const char* text = reinterpret_cast<const char*>(name + 1);
  if ((n == 1 && text[0] == '.') || (n == 2 && text[0] == '.' && text[1] == '.')) return false;
  for (int i = 0; i < n; ++i) {
    // Unsigned, so that characters from 0x80 up pass; as negative values they would fall under the
    // 0x20 test.
    const unsigned char c = name[1 + i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Works in three stages: the item's kind decides the right needed (or that there is nothing to
// do), the directory entry is renamed, and for a form the document's display name follows. The
// item record itself is not written here.
KLErr RenameObj(const ItemRec& item, const unsigned char* newName, uint32_t rights) {
  uint32_t needed = 0;
  if (item.type() == kObjConference && (item.flags() & kItemLink) == 0) {
    needed = kRightCreateSubconferences;
  } else if (item.type() == kObjFormDoc && IsDirectoryForm(item.I16(ItemRec::kThreadUid))) {
    needed = kRightEditItems;
  } else {
    return 0;
  }
  unsigned char old[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, old);
  // This comes before the rights test, so giving an item its present name succeeds even for a user
  // without the right.
  if (SameNameIgnoringCase(old, newName)) return 0;
  if ((rights & needed) == 0 || !IsValidItemName(newName)) return kSrvErrAccessDenied;
  // Stays the answer for a form when no hook is set.
  int32_t e = kSrvErrNotImplemented;
  if (gHooks.renameDirectoryEntry != nullptr) {
    e = gHooks.renameDirectoryEntry(item, newName);
  } else if (item.type() == kObjConference) {
    e = RenameConferenceEntry(item, newName);
  }
  // A conference is finished here; only a form whose directory entry was renamed goes on to its
  // document.
  if (e != 0 || item.type() != kObjFormDoc) return e;
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  return SetFormDocName(id, newName);
}

KLErr RegisterNewItem(OCB* container, int32_t index, const unsigned char* name, uint32_t rights) {
  ItemRec item;
  KL_TRY(ReadItemAt(container, index, &item));
  // The mark is made in a local copy of the record, not in the container. "Ab" with length 2
  // becomes length 3 with 0xFF as its third character. The cut to kNameField - 2 leaves room in
  // the field for the length byte and the mark.
  unsigned char marked[40] = {};
  marked[0] = static_cast<unsigned char>(name[0] < ItemRec::kNameField - 2 ? name[0] : ItemRec::kNameField - 2);
  std::memcpy(marked + 1, name + 1, marked[0]);
  marked[++marked[0]] = 0xFF;
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, marked);
  const KLErr e = RenameObj(item, name, rights);
  // Undoing must not depend on the user's delete rights, hence kDeleteSkipRights. The result is
  // dropped so that the caller gets the rename's error.
  if (!e.ok()) (void)ItemDeleteOp(index, container, 0, nullptr, kDeleteSkipRights, 0, nullptr);
  return e;
}

KLErr SetFormDocName(const ObjectId& id, const unsigned char* name) {
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*b->ofr);
  unsigned char now[kDisplayNameField] = {};
  h.GetPStr(DocHeader::kDisplayName, kDisplayNameField, now);
  // The lengths are tested first, so memcmp runs only on names of equal length. Unlike RenameObj's
  // test this one is exact, so a change of case is stored.
  if (now[0] != name[0] || std::memcmp(now + 1, name + 1, name[0]) != 0) {
    h.SetPStr(DocHeader::kDisplayName, kDisplayNameField, name);
    SetOFRDocHeader(*b->ofr, h);
    b->ofr->dataDirty = 1;
  }
  return CloseObj(b, kCloseFromNoList, 1, 1, 0);
}

KLErr RenameItem(Session* s, OCB* container, int32_t n, const uint8_t* record, int32_t length) {
  if (container == nullptr || container->ofr == nullptr) return kSrvErrInvalidObjID;
  if (n < 0 || static_cast<uint32_t>(n) >= OFRDirHeader(*container->ofr).records()) return kSrvErrInvalidObjID;
  // A failure returns from here, so sessions are notified only of a rename that took place.
  KL_TRY(SetItemLocation(n, record, length, container, kItemAttrByField, kFieldRename, false));
  NotifyItemChange(container, n, s);
  return 0;
}

// The item comes in by value: the link flag and the icon place set below do not reach the caller's
// record.
KLErr PlaceItemLink(ItemRec item, OCB* target, uint32_t userId, bool placeIcon, bool broadcast, bool noDuplicate,
                      int32_t* index) {
  *index = -1;
  if (target == nullptr || target->ofr == nullptr) return kSrvErrAccessDenied;
  item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() | kItemLink));
  if (item.type() == kObjConference) {
    ObjectId object{};
    ObjSpecToObjectId(item.location(), item.type(), &object);
    ObjSpec here{};
    ObjectIdToObjSpec(target->ofr->id, &here);
    // For a conference the back link also serves as the duplicate test, so it has to be set before
    // the record is added.
    const KLErr e = SetBackLink(object, here, nullptr, userId, false, -1, false, noDuplicate);
    if (e.code() == kBackLinkExists) return 0;
    if (!e.ok()) return e.code();
  } else if (noDuplicate && (item.type() == kObjFolder || item.type() == kObjMacFolder)) {
    int32_t at = 0;
    ItemRec found;
    // The scan compares locations, not names; a negative position means that the target has no
    // such item yet.
    const int32_t e = ScanItemList(nullptr, target, true, &at, &item, kScanLocation, &found);
    if (e != 0) return e;
    if (at >= 0) return 0;
  }
  if (placeIcon) {
    const DirHeader h = OFRDirHeader(*target->ofr);
    // The new item is not counted yet, so the number of visible items is its zero-based place: 10
    // items with 2 hidden give place 8.
    PlaceItemIcon(&item, h, h.subCount() - h.U16(DirHeader::kSubHidden));
  }
  const KLErr added = AddItemRec(target, index, &item);
  if (!added.ok()) return added.code();
  target->item = item;
  if (broadcast) NotifyItemChange(target, *index, nullptr);
  return 0;
}

void PlaceItemIcon(ItemRec* item, const DirHeader& container, int32_t n) {
  int16_t v = 0, h = 0;
  // Only the window's width matters: left 40 and right 440 give 400. The vertical position is
  // stored first, the horizontal one two bytes after it.
  CalcIconLocation(n, &v, &h, container.I16(kWindowRight) - container.I16(kWindowLeft));
  item->SetI16(ItemRec::kIconPos, v);
  item->SetI16(ItemRec::kIconPos + 2, h);
}

KLErr OpenUserDesktop(const unsigned char* userId, OCB** desk, uint32_t* clientId) {
  *desk = nullptr;
  *clientId = 0;
  if (!ODIsOpen() || userId[0] == 0) return kSrvErrNoSuchUser;
  int32_t count = 0;
  CR entry;
  const int32_t e = ODFindByUserID(userId, &count, &entry);
  if (e != 0) return e;
  const uint8_t kind = entry.nameType();
  // A count other than 1 covers both no match and an ambiguous one. An entry without a folder id
  // has no desktop to open.
  if (count != 1 || entry.U32(CR::kDirId) == 0 || (kind != 1 && kind != 4 && kind != 5)) return kSrvErrNoSuchUser;
  ObjectId id{};
  id.volume = entry.I16(CR::kVolume);
  id.dirId = static_cast<int32_t>(entry.U32(CR::kDirId));
  id.name[0] = 6;
  std::memcpy(id.name + 1, "ENInfo", 6);
  id.type = kObjDeskTop;
  *clientId = entry.U32(CR::kCid);
  return ObjOpen(id, desk, kAccessReadWrite, false, 0);
}

// All refusals come first, then the folder moves on disk, the record is added to the target and
// dropped from the source, and last the back link is changed.
KLErr MoveItemRec(Session* s, OCB* source, int32_t n, OCB* target, int32_t* newIndex) {
  *newIndex = -1;
  if (source == nullptr || target == nullptr || source->ofr == nullptr || target->ofr == nullptr) {
    return kSrvErrInvalidObjID;
  }
  // Compares the open records, so two blocks on the same open object count as one container.
  if (source->ofr == target->ofr) return kSrvErrAccessDenied;
  for (const OCB* b : {source, target}) {
    if (b->type == kObjHit || b->type == kObjMacFolder) return kSrvErrAccessDenied;
  }
  ItemRec item;
  int32_t e = ReadItemAt(source, n, &item);
  if (e != 0) return e;
  if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) return kSrvErrInvalidObjID;
  // A form document keeps its form id in this field, as RenameObj also reads it.
  if (item.type() == kObjFormDoc && item.I16(ItemRec::kThreadUid) == 118) return kSrvErrAccessDenied;
  const ObjSpec where = item.location();
  const bool container = (TypeFlags(item.type()) & tfContainer) != 0;
  if (container && where.volume == target->ofr->id.volume && where.dirId == target->ofr->id.dirId &&
      (item.flags() & kItemLink) == 0) {
    return kSrvErrAccessDenied;  // a folder cannot hold itself
  }
  // A link has no folder of its own to move, so it may go to another volume.
  if (container && (item.flags() & kItemLink) == 0 && where.volume != target->ofr->id.volume) {
    return kSrvErrCrossVolumeMove;
  }
  if ((target->rights & kRightCreateItems) == 0) return kSrvErrAccessDenied;
  if (source->type == kObjConference && target->type == kObjFolder && (s->privileges[0] & kPrivUnreadMarkers) == 0 &&
      ItemHasFile(item.flags(), item.type()) && (TypeFlags(item.type()) & tfFolderEntry) == 0 &&
      s->profile != nullptr) {
    // A file leaves a conference for a folder only once the user has read it.
    const ObjectId& at = source->ofr->id;
    // An empty result counts as read and lets the move go on.
    if (SetUnreadFlag(s->profile, at.volume, static_cast<uint32_t>(at.dirId), item.uid(), item.flagSlot(), false, 0)
            .value_or(false))
      return kSrvErrMustRead;
  }
  // Checked before anything changes, because the drop below runs with kDeleteSkipRights.
  e = CheckItemDeleteRights(source, item, s->userId);
  if (e != 0) return e;
  if (container && (item.flags() & kItemLink) == 0) {
    // The folder goes first: if it cannot move, neither container's records have changed.
    e = MoveFolderUnder(where, target->ofr->id);
    if (e != 0) return e;
  }
  // Adding before dropping means that a failure in between leaves the item listed twice rather
  // than lost.
  const KLErr added = AddItemRec(target, newIndex, &item);
  if (!added.ok()) return added.code();
  target->item = item;
  e = ItemDeleteOp(n, source, kItemPurgeMark, nullptr, kDeleteSkipRights, s->userId, nullptr);
  if (e != 0) {
    (void)ItemDeleteOp(*newIndex, target, kItemPurgeMark, nullptr, kDeleteSkipRights, s->userId, nullptr);
    *newIndex = -1;
    return e;
  }
  if (item.type() == kObjConference && (item.flags() & kItemLink) != 0) {
    // The conference's back link names the container that now holds the link.
    ObjectId conference{};
    ObjSpecToObjectId(where, item.type(), &conference);
    ObjSpec from{};
    ObjSpec to{};
    ObjectIdToObjSpec(source->ofr->id, &from);
    ObjectIdToObjSpec(target->ofr->id, &to);
    // By now the record has moved, so a failure is only reported. Passing the new place as well
    // tells this call from PlaceItemLink's, which passes null there.
    const KLErr back = SetBackLink(conference, from, &to, 0, false, -1, false, false);
    if (!back.ok()) ReportBadFID(conference, "Moving back link", back.code());
  }
  return 0;
}
