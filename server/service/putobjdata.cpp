/*
 * Takes one name record from a client and applies it to an open object along a route chosen by the
 * object's type. PutObjData makes the choice: an answer object hands the record to a database
 * hook, an access list goes on to ACLDataOp, a chat turns an insert into an invitation, and other
 * types go to StuffNameExt. ACLDataOp splits again by part number, into the group list in the
 * container's header, its permission entries, and links on members' desktops. The record serves as
 * input and, on some routes, as output.
 */
#include "server/service/putobjdata.h"

#include <algorithm>
#include <cstring>

#include "server/service/chat.h"
#include "server/service/dbhooks.h"
#include "server/service/namelinks.h"
#include "server/service/namelists.h"
#include "server/session/session.h"
#include "server/store/format/entryformat.h"
#include "server/store/items/holes.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr int32_t kGroupsPart = 19;
constexpr int32_t kPermissionsPart = 29;
constexpr int32_t kMembersPart = 30;
constexpr size_t kGroupListCapacity = 100;
constexpr uint8_t kKindGroup = 11;
constexpr int16_t kLinkIcon = 26093;
constexpr int16_t kConferenceIcon = -8;

// The container's own privilege-group list changed by `change` under the lock and written.
template <typename Change>
KLErr ChangeGroupList(OFR* r, Change change) {
  // A zero from WaitLock means the lock was not obtained, so this return has nothing to unlock.
  // The header is copied only once the lock is held, so the change starts from its current state.
  if (WaitLock(r) == 0) return kSrvErrAccessConflict;
  DirHeader h = OFRDirHeader(*r);
  int32_t e = change(h.bytes() + DirHeader::kPGList);
  // The changed copy goes to the file first and replaces the header kept in memory only after the
  // write succeeds. A refused change or a failed write leaves the header in memory as it was.
  if (e == 0) e = WriteOFR(r, 0, static_cast<int32_t>(kDirHeaderSize), h.bytes());
  if (e == 0) SetOFRDirHeader(*r, h);
  UnlockObj(r);
  return e;
}

// A link to the container placed into the desktop of the member `name` names.
KLErr LinkIntoMemberDesktop(OCB* acl, const NameID& name) {
  ItemRec item;
  // A container opened through a parent lends the link its existing item record there. Without a
  // parent or an index the record is built from the open object.
  if (acl->parentOfr != nullptr && acl->itemIndex >= 0) {
    int32_t offset = 0;
    const int32_t e = GetItemRec(acl->parentOfr, acl->itemIndex, &offset, &item);
    if (e != 0) return e;
    // The link must not inherit the lock flag of the item it was copied from.
    item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() & ~kItemLocked));
  } else {
    MakeLinkItem(acl, &item);
  }
  ObjectId desk{};
  // The desktop is found by volume and folder id from the NameID plus a fixed name; the 6 is the
  // length prefix of "ENInfo".
  desk.volume = name.I16(NameID::kVolume);
  desk.dirId = static_cast<int32_t>(name.U32(NameID::kDirId));
  desk.name[0] = 6;
  std::memcpy(desk.name + 1, "ENInfo", 6);
  desk.type = kObjDeskTop;
  OCB* target = nullptr;
  int32_t e = ObjOpen(desk, &target, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  int32_t index = -1;
  e = PlaceItemLink(item, target, name.U32(NameID::kId), true, true, false, &index);
  // The desktop is closed whether or not the link was placed, and a placing error takes precedence
  // over the closing code.
  const int32_t closed = CloseObj(target, kCloseFromNoList, 1, 1, 0);
  return e != 0 ? e : closed;
}

}  // namespace

void MakeLinkItem(const OCB* block, ItemRec* out) {
  *out = ItemRec();
  ObjSpec where{};
  ObjectIdToObjSpec(block->ofr->id, &where);
  out->SetSpec(ItemRec::kLocation, where);
  unsigned char name[ItemRec::kNameField] = {};
  // A name longer than kItemNameMax is cut, and the length byte is the cut length.
  name[0] = std::min<unsigned char>(block->name[0], kItemNameMax);
  std::memcpy(name + 1, block->name + 1, name[0]);
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  out->SetU16(ItemRec::kType, static_cast<uint16_t>(block->type));
  out->SetI16(ItemRec::kIconId, block->type == kObjConference ? kConferenceIcon : kLinkIcon);
}

KLErr ACLDataOp(OCB* acl, int32_t dataType, int32_t position, uint8_t* record, int32_t op) {
  if (acl == nullptr || acl->ofr == nullptr) return kSrvErrNoCurrentObject;
  NameID name;
  std::memcpy(name.bytes(), record, kNameIDSize);
  const uint8_t kind = name.U8(NameID::kKind);
  const int16_t group = name.I16(NameID::kExtIndex);
  switch (dataType) {
    case kGroupsPart:
      if (op == kNameInsert) {
        if (kind != 16 && kind != 19) return kSrvErrCannotInsertName;
        return ChangeGroupList(acl->ofr, [&](uint8_t* list) {
          return PGListAdd(list, DirHeader::kPGListSize, position, group, kGroupListCapacity);
        });
      }
      if (op == kNameDelete) {
        return ChangeGroupList(acl->ofr, [&](uint8_t* list) {
          // The removal yields no code here, so a delete can fail only at the lock or the write.
          PGListRemove(list, DirHeader::kPGListSize, position);
          return 0;
        });
      }
      return 0;
    case kPermissionsPart: {
      PermEntry entry;
      entry.SetU32(PermEntry::kClientId, name.U32(NameID::kId));
      if (kind == kKindGroup) {
        // Only a group sets flags and a group number; for other kinds the entry carries just the
        // id.
        entry.SetU16(PermEntry::kFlags, kPermIsGroup | kPermGroupInField);
        entry.SetI16(PermEntry::kGroupIndex, group);
      }
      // IndexEntryOp gets a local copy, so an index it changes is not handed back to the caller.
      int32_t index = position;
      const KLErr e = IndexEntryOp(acl->ofr, &index, &entry, op);
      // After a read the start of the record holds a PermEntry, no longer a NameID.
      if (e.ok() && op == kNameRead) std::memcpy(record, entry.bytes(), PermEntry::kSize);
      return e.code();
    }
    case kMembersPart:
      return op == kNameInsert ? LinkIntoMemberDesktop(acl, name) : KLErr(kSrvErrNotImplemented);
    default:
      return kSrvErrNotImplemented;
  }
}

KLErr PutObjData(OCB* block, int32_t dataType, int32_t position, uint8_t* record, int32_t op,
                   const unsigned char* extra) {
  // This test must stay ahead of the check for an open file below, which would refuse every answer
  // object.
  if (block != nullptr && block->type == kObjHit) {
    // An answer object keeps no file: the name goes to its database extension.
    const auto send = GetDbDocumentHooks().sendName;
    if (send == nullptr) return kSrvErrNotImplemented;
    // A negative position becomes 0; cast directly, -1 would turn into 4294967295.
    return send(block, static_cast<uint32_t>(std::max(position, 0)), record, op != kNameInsert, extra);
  }
  if (block == nullptr || block->ofr == nullptr) return kSrvErrNoCurrentObject;
  switch (block->type) {
    case kObjACL:
      // The right is tested here and not in ACLDataOp, so a direct caller of that function has to
      // test it first.
      if ((block->rights & kRightEditPermissions) == 0) return kSrvErrAccessDenied;
      return ACLDataOp(block, dataType, position, record, op);
    case kObjChat: {
      // A name put into a chat invites that user to it.
      if (op != kNameInsert) return kSrvErrNotImplemented;
      NameID name;
      std::memcpy(name.bytes(), record, kNameIDSize);
      SessionRec* inviter = block->session != nullptr ? block->session : CurrentSession;
      if (inviter == nullptr) return kSrvErrNoCurrentObject;
      return ChatInvite(static_cast<Session*>(inviter), block, name.U32(NameID::kId));
    }
    default: {
      NameID name;
      std::memcpy(name.bytes(), record, kNameIDSize);
      const int32_t e = StuffNameExt(block, dataType, position, &name, op, extra);
      // The record is updated only on success; after an error the caller still has what it passed
      // in.
      if (e == 0) std::memcpy(record, name.bytes(), kNameIDSize);
      return e;
    }
  }
}
