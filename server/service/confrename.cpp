#include "server/service/confrename.h"

#include <algorithm>
#include <cstring>

#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr size_t kConfDirectoryId = 542;   // DirHeader: the conference's directory entry id
constexpr uint16_t kConfListedFlag = 0x20; // DirHeader confFlags bit copied into the entry
constexpr uint16_t kEntryConfFlag = 0x0100;

// The directory kind of a conference entry by the item's container word.
uint8_t EntryKind(const ItemRec& item) {
  switch (item.U16(ItemRec::kThreadUid)) {
    case 21: return 17;
    case 22: return 18;
    case 23: return 20;
    default: return 2;
  }
}

// Writes the entry's id into the conference's header and takes its flags and privilege
// groups into the entry.
KLErr TieConference(const ItemRec& item, CR* entry) {
  ObjectId id{};
  ObjSpecToObjectId(item.location(), kObjConference, &id);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  DirHeader h = OFRDirHeader(*b->ofr);
  h.SetU32(kConfDirectoryId, entry->cid());
  e = WriteOFR(b->ofr, 0, static_cast<int32_t>(kDirHeaderSize), h.bytes());
  if (e == 0) SetOFRDirHeader(*b->ofr, h);
  const bool listed = (h.U16(DirHeader::kConfFlags) & kConfListedFlag) != 0;
  entry->setFlags(static_cast<uint16_t>((entry->flags() & ~kEntryConfFlag) | (listed ? kEntryConfFlag : 0)));
  if (std::memcmp(entry->pgList(), h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize) != 0) {
    std::memcpy(entry->pgList(), h.bytes() + DirHeader::kPGList, DirHeader::kPGListSize);
  }
  entry->setVolume(id.volume);
  entry->setDirId(static_cast<uint32_t>(id.dirId));
  const int32_t closed = CloseObj(b, kCloseFromNoList, 1, 1, 0);
  return e != 0 ? e : closed;
}

// A client id no directory entry has: taken from the unique-id series that user accounts
// take theirs from, so that a conference entry never shares an id with a person (deleting
// one would take the other's entries along).
KLErr NewClientId(uint32_t* cid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const KLErr next = GetNextUID(cid);
    if (!next.ok()) return next.code();
    int32_t count = 0;
    CR other;
    const int32_t e = *cid == 0 ? KLErr(kNoErr) : ODFindByCID(*cid, &count, &other);
    if (e != 0 && e != kSrvErrNoSuchUser) return e;
    if (*cid != 0 && count == 0) return 0;
  }
  return kSrvErrInternal;
}

}  // namespace

KLErr RenameConferenceEntry(const ItemRec& item, const unsigned char* newName) {
  if (!ODIsOpen()) return kSrvErrNotImplemented;
  int32_t count = 0;
  CR found;
  int32_t e = ODFindByUserID(newName, &count, &found);
  if (e == 0 && count > 0) return kSrvErrConferenceNameTaken;
  if (e != 0 && e != kSrvErrNoSuchUser) return e;
  unsigned char oldName[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, oldName);
  CR entry;
  count = 0;
  e = oldName[0] != 0 ? ODFindByUserID(oldName, &count, &entry) : KLErr(kNoErr);
  if (e != 0 && e != kSrvErrNoSuchUser) return e;
  const bool existed = count == 1;
  const uint32_t oldCid = existed ? entry.cid() : 0;
  if (!existed) {
    entry = CR();
    uint32_t cid = 0;
    e = NewClientId(&cid);
    if (e != 0) return e;
    entry.setCid(cid);
  }
  entry.setNameType(EntryKind(item));
  entry.setLastName(newName);
  entry.setUserId(newName);
  if (ODValidateCR(entry) != 0) return kSrvErrBadPersonName;
  e = TieConference(item, &entry);
  if (e != 0) return e;
  const uint8_t empty[1] = {0};
  entry.setFirstName(empty);
  entry.setInitials(empty);
  if (existed) {
    const int32_t gone = ODDeleteCR(oldCid, oldName);
    if (gone != 0) LogPrintf("Rename: could not remove the entry of '%.*s' [%d]", oldName[0], reinterpret_cast<const char*>(oldName + 1),
                             static_cast<int>(gone));
  }
  return ODIndexCR(&entry, entry.cid());
}
