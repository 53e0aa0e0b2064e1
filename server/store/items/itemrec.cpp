/*
 * Numbers new items, writes their records into container files, and records actions in document
 * histories. Adding an item runs from the open container through its lock to the file step, which
 * claims a flag slot, draws an id from the number series, and writes the record and then the
 * header. The two series are shared state and have to be started from the system profile before
 * ids are drawn, since the saved marks decide where counting resumes. History entries go into a
 * document's loaded data or, when it is not loaded, straight onto the end of its file. The last
 * part signals item changes to subscribers of the item's location.
 */
#include "server/store/items/itemrec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstartup.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"

namespace {

// Larger steps mean fewer profile writes but more numbers lost at a restart. With 100, one save
// covers 100 numbers, and up to 99 of them go unused if the server stops right after the first is
// handed out.
constexpr uint32_t kMarkStep = 100;

ItemRecHooks gHooks{};

// Numbers from counter up to mark - 1 are covered by a saved mark and can be handed out without
// another save. Equal values mean the next request has to save first.
struct Series {
  uint32_t counter = 0;
  uint32_t mark = 0;
};
Series gUid;
Series gSerial;

// Hands out the next number of `s`; when the counter has reached its mark, the raised mark
// is saved first and taken only once the save succeeded.
KLErr NextOf(Series* s, bool isUid, uint32_t* out) {
  *out = 0;
  // With a stored mark of 500, the first request saves 600 and returns 500. 501 to 599 then need
  // no save, and the request for 600 saves 700 first. A stop after 523 resumes at 600, so 524 to
  // 599 are skipped, not reused.
  if (s->counter >= s->mark) {
    const uint32_t raised = s->counter + kMarkStep;
    if (gHooks.saveMarks == nullptr) return kSrvErrInternal;
    // The hook stores both marks together, so the other series' mark is passed along unchanged.
    const int32_t rc = isUid ? gHooks.saveMarks(raised, gSerial.mark) : gHooks.saveMarks(gUid.mark, raised);
    if (rc != 0) return rc;
    s->mark = raised;
  }
  *out = s->counter++;
  return kNoErr;
}

KLErr WriteAll(CKLFile* file, const void* data, size_t size, uint32_t offset) {
  return file->WriteAt(data, static_cast<int32_t>(size), offset, 3);
}

}  // namespace

void ItemRecSetHooks(const ItemRecHooks& hooks) { gHooks = hooks; }
// Both series fall back to 0, where counter equals mark, so with no save hook the next id request
// fails instead of handing out numbers from 0.
void ResetItemRecHooks() {
  gHooks = ItemRecHooks{};
  SetItemWrittenHook(nullptr);
  gUid = Series{};
  gSerial = Series{};
}
uint32_t ServerSiteId() { return gHooks.serverId != nullptr ? gHooks.serverId() : 0; }

// The counter starts at the mark, not below it, because nothing tells how many of the numbers
// under the mark were already handed out.
void UIDSeriesStart(uint32_t storedUidMark, uint32_t storedSerialMark) {
  gUid = Series{storedUidMark, storedUidMark};
  gSerial = Series{storedSerialMark, storedSerialMark};
}
uint32_t UIDCounter() { return gUid.counter; }
uint32_t UIDMark() { return gUid.mark; }
uint32_t SerialCounter() { return gSerial.counter; }
uint32_t SerialMark() { return gSerial.mark; }

KLErr GetNextUID(uint32_t* id) { return NextOf(&gUid, true, id); }
KLErr GetNextSerial(uint32_t* number) { return NextOf(&gSerial, false, number); }

// Skips full 32-bit words, then takes the lowest clear bit. If word 0 is full and word 1 holds
// 0x5, bit 1 is the first clear one, which gives slot 1 * 32 + 1 = 33. The header changes in
// memory only; the caller has to write it.
int32_t SlotMapTake(DirHeader* header) {
  for (uint32_t word = 0; word < kFlagSlots / 32; ++word) {
    const uint32_t bits = header->U32(DirHeader::kSlotMap + 4 * word);
    if (bits == 0xFFFFFFFFu) continue;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if ((bits >> bit & 1u) == 0) {
        const uint32_t slot = word * 32 + bit;
        header->SetSlot(slot, true);
        return static_cast<int32_t>(slot);
      }
    }
  }
  return -1;
}

void SlotMapFree(DirHeader* header, int32_t slot) {
  if (slot >= 0) header->SetSlot(static_cast<uint32_t>(slot), false);
}

bool IsFolderEntryType(uint16_t type) { return (TypeFlags(type) & tfFolderEntry) != 0; }

// The item is filled in as the steps proceed and is not restored on failure; only the header is.
// An id drawn before a failed write stays used up, which leaves a gap in the series.
KLErr AddItemRecToFile(CKLFile* file, DirHeader* header, ItemRec* item, int32_t* index, uint32_t givenUid) {
  *index = -1;
  if (header->records() >= kMaxItems) return kSrvErrConferenceFull;
  const uint32_t stride = header->stride();
  // The write below takes stride bytes from the item, so a stride larger than the item's buffer
  // would read past its end.
  if (stride > kItemRecMax) return kSrvErrObjectDamaged;
  // The records the header counts must lie in the file: a damaged header is not extended.
  if (CheckDirHeader(*header, file->GetSize()) != 0) return kSrvErrObjectDamaged;

  // Taken before the slot map and the counts change, so that a later failure can put both back at
  // once.
  const DirHeader before = *header;
  const uint16_t type = item->type();
  // Items without a file keep 0 here, which is also a valid slot number. The field alone therefore
  // does not show whether an item owns a slot; that depends on ItemHasFile.
  item->SetI16(ItemRec::kFlagSlot, 0);
  if (IsFolderEntryType(type)) {
    header->SetU16(DirHeader::kSubCount, static_cast<uint16_t>(header->subCount() + 1));
    item->SetU32(ItemRec::kUid, 0);
  } else {
    if (ItemHasFile(item->flags(), type)) {
      const int32_t slot = SlotMapTake(header);
      if (slot < 0) return kSrvErrConferenceFull;
      item->SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(slot));
    }
    uint32_t uid = givenUid;
    const KLErr rc = uid != 0 ? KLErr(kNoErr) : GetNextUID(&uid);
    if (!rc.ok()) {
      *header = before;
      return rc;
    }
    header->SetU16(DirHeader::kItemCount, static_cast<uint16_t>(header->itemCount() + 1));
    item->SetU32(ItemRec::kUid, uid);
    // Origin and thread fields that are already set are kept. Empty ones make the item its own
    // origin and the start of its own thread: with id 700 and all four fields 0, both uid fields
    // become 700 and both site fields this server's id.
    if (item->U32(ItemRec::kOriginSite) == 0) item->SetU32(ItemRec::kOriginSite, ServerSiteId());
    if (item->U32(ItemRec::kThreadSite) == 0) item->SetU32(ItemRec::kThreadSite, ServerSiteId());
    if (item->U32(ItemRec::kOriginUid) == 0) item->SetU32(ItemRec::kOriginUid, uid);
    if (item->U32(ItemRec::kThreadUid) == 0) item->SetU32(ItemRec::kThreadUid, uid);
  }
  if (KLGetDebugLevel() >= 5) LogPrintf("UID = %ld.%d\n", static_cast<int32_t>(item->uid()), item->flagSlot());

  // The count was raised above, so the last index is the new record's: 5 records before the call
  // make 6 now, and the new one gets index 5.
  const uint32_t newIndex = header->records() - 1;
  const uint64_t at = uint64_t{header->itemStart()} + uint64_t{newIndex} * stride;
  // The position is computed in 64 bits and checked, because a sum wrapped to 32 bits could land
  // on existing records or the header.
  KLErr rc = at + stride > 0xFFFFFFFFu ? KLErr(kSrvErrObjectDamaged) : KLErr(kNoErr);
  // The record goes first, the header second. If the header write came first and the record write
  // then failed, the file would count a record it does not hold.
  if (rc.ok()) rc = WriteAll(file, item->bytes(), stride, static_cast<uint32_t>(at));
  if (rc.ok()) rc = WriteAll(file, header->bytes(), kDirHeaderSize, 0);
  if (!rc.ok()) {
    *header = before;
    return rc;
  }
  *index = static_cast<int32_t>(newIndex);
  return kNoErr;
}

void MakeNameID(const DirEntryName& entry, NameID* out) {
  *out = NameID{};
  // The record was cleared above, so bytes not set here are 0 and not leftovers from the caller's
  // buffer.
  out->SetPStr(NameID::kName, NameID::kNameField, entry.formattedName);
  out->SetU32(NameID::kId, entry.id);
  out->SetI16(NameID::kVolume, entry.mailboxVolume);
  out->SetU32(NameID::kDirId, entry.mailboxDirId);
  out->SetU8(NameID::kKind, entry.kind);
  out->SetU8(NameID::kFlags, (entry.flags & 0x0400) != 0 ? 0x40 : 0);
}

bool IsOwnMailboxName(const NameID& name, int16_t containerVolume, int32_t containerDirId) {
  const uint8_t kind = name.U8(NameID::kKind);
  const bool conference = kind == 2 || kind == 17 || kind == 18 || kind == 20;
  return conference && name.I16(NameID::kVolume) == containerVolume &&
         name.I32(NameID::kDirId) == containerDirId;
}

void MakeHistoryRec(uint8_t action, const HistoryUser& user, uint32_t time, uint8_t detail, const NameID* names14,
                    size_t names14Count, int16_t containerVolume, int32_t containerDirId, History* out) {
  *out = History{};
  out->SetU8(History::kAction, action);
  if (time == 0) time = KLTaskGetDateTime(nullptr);
  out->SetU32(History::kTime, time);
  out->SetPStr(History::kUserName, History::kUserNameField, user.name);
  out->SetU32(History::kUserId, user.id);
  bool listed = false;
  for (size_t i = 0; i < names14Count && !listed; ++i) {
    listed = names14[i].U32(NameID::kId) == user.id ||
             IsOwnMailboxName(names14[i], containerVolume, containerDirId);
  }
  // Detail fills bits 1 to 5 and the listed flag bit 0: detail 3 from a listed user gives 7, from
  // an unlisted one 6. Detail bits above the low five are dropped.
  out->SetU8(History::kDetail, static_cast<uint8_t>(((detail & 0x1F) << 1) | (listed ? 1 : 0)));
}

KLErr AppendHistoryToFile(CKLFile* file, const History& entry) {
  // A length below the header's means the size could not be had: never write over the header.
  const uint32_t length = file->GetSize();
  if (length < kDocHeaderSize) return kSrvErrObjectDamaged;
  return WriteAll(file, entry.bytes(), kHistorySize, length);
}

void DateTimeStr(unsigned char* out, uint32_t time) {
  if (time == 0) {
    static const char kNever[] = "Never";
    // sizeof counts the closing NUL, so the length byte is 5 and the NUL is not copied.
    out[0] = sizeof kNever - 1;
    std::memcpy(out + 1, kNever, sizeof kNever - 1);
    return;
  }
  (void)KLDateTimeString(time, 0, 0, out, 255);
}

// ---- On open objects ----

#include "server/fid/folderfile.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/sessions/objmem.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/sessions/subscribe.h"
#include "server/store/profiles/sysprofile.h"

KLErr AddItemRec(OCB* container, int32_t* index, ItemRec* item, uint32_t givenUid) {
  *index = -1;
  if (container == nullptr || container->ofr == nullptr || container->ofr->file == nullptr) {
    return kSrvErrInvalidObjID;
  }
  OFR* r = container->ofr;
  if (!ItemsLockObj(r)) return kSrvErrAccessConflict;
  if (gStoreDebug.level >= 4) LogPrintf("Adding ItemRec to Obj %d\n", static_cast<int>(container->ref));
  // The change is made on a copy of the header, which replaces the one in the open record only on
  // success, so memory never counts an item whose write failed.
  DirHeader h = OFRDirHeader(*r);
  const KLErr rc = AddItemRecToFile(r->file, &h, item, index, givenUid);
  if (rc.ok()) SetOFRDirHeader(*r, h);
  ItemsUnlockObj(r);
  // The follow-up steps run after the lock is released and only for an item that was really added.
  if (rc.ok()) {
    LimitConfAccess(container);
    NoteItemWritten(r, *item);
  }
  return rc;
}

void LimitConfAccess(OCB* block) {
  if (block != nullptr && block->type == kObjFolder && (block->flags & kOCBLimitAccess) != 0) block->retrieval = 4;
}

// Reads the document's part-14 names first, because the entry's listed flag depends on them, then
// appends to the loaded data or to the file. A names read that fails ends the call before anything
// is written.
KLErr AddHistoryRec(OCB* doc, uint8_t action, const HistoryUser& user, uint32_t time, uint8_t detail) {
  if (doc == nullptr || doc->ofr == nullptr) return kSrvErrInvalidObjID;
  OFR* r = doc->ofr;
  DocHeader h = OFRDocHeader(*r);
  const int16_t volume = r->id.volume;
  const int32_t dirId = r->id.dirId;
  // The part-14 names, read from the loaded data or from the file.
  const uint32_t names14 = h.U16(DocHeader::kNames14Count);
  const int64_t at14 = DataTypeOffset(h, 14, false);
  // The names must lie in the data (or the file) before anything is allocated for them.
  const uint64_t have = SMValid(&r->data) ? r->data.length
                        : r->file != nullptr ? uint64_t{r->file->GetSize()} - std::min<uint64_t>(r->file->GetSize(), kDocHeaderSize)
                                             : 0;
  if (static_cast<uint64_t>(at14) + uint64_t{names14} * kNameIDSize > have) return kSrvErrObjectDamaged;
  std::vector<NameID> names(names14);
  for (uint32_t i = 0; i < names14; ++i) {
    const int32_t at = static_cast<int32_t>(at14 + int64_t{i} * static_cast<int64_t>(kNameIDSize));
    KLErr rc = kNoErr;
    if (SMValid(&r->data)) {
      rc = smRead(&r->data, at, static_cast<int32_t>(kNameIDSize), names[i].bytes());
    } else if (r->file != nullptr) {
      int32_t n = static_cast<int32_t>(kNameIDSize);
      // Part offsets count from the end of the document header, so a read from the file adds the
      // header size, while a read from loaded data does not.
      rc = r->file->ReadAt(names[i].bytes(), &n, static_cast<uint32_t>(at + static_cast<int32_t>(kDocHeaderSize)), 3);
    }
    if (!rc.ok()) return rc;
  }
  History entry;
  MakeHistoryRec(action, user, time, detail, names.data(), names.size(), volume, dirId, &entry);
  if (!SMValid(&r->data)) {
    if (r->file == nullptr) return kSrvErrInvalidObjID;
    return AppendHistoryToFile(r->file, entry);
  }
  const int64_t end = DataTypeOffset(h, 21, false) + int64_t{h.U16(DocHeader::kHistoryCount)} * kHistorySize;
  // The count is a 16-bit field; one more entry at 0xFFFF would wrap it to 0 and hide the whole
  // history.
  if (h.U16(DocHeader::kHistoryCount) == 0xFFFF) return kSrvErrResourceLimit;
  KL_TRY(smWrite(&r->data, static_cast<int32_t>(end), static_cast<int32_t>(kHistorySize), 0, entry.bytes()));
  // Raised only after the entry is in the data, so a failed write leaves the count matching what
  // is there.
  h.SetU16(DocHeader::kHistoryCount, static_cast<uint16_t>(h.U16(DocHeader::kHistoryCount) + 1));
  SetOFRDocHeader(*r, h);
  // A record of what was done to the document is no change of the document.
  if (r->dataDirty == 0) r->dataDirty = kDataHistoryOnly;
  return kNoErr;
}

namespace {

// Runs as the save hook of both series. An error returned here makes the id request fail with the
// old marks still in force.
KLErr SaveMarksInProfile(uint32_t uidMark, uint32_t serialMark) {
  int16_t volRef = 0;
  int32_t dirId = 0;
  const int32_t root = PostOfficeRoot(&volRef, &dirId);
  if (root != 0) return root;
  // The new marks reach the profile in memory only once the file holds them.
  SysProfile copy = ServerSysProfile();
  copy.SetU32(SysProfile::kUidReserve, uidMark);
  copy.SetU32(SysProfile::kUidReserve2, serialMark);
  const int32_t rc = SysProfileIO(volRef, dirId, &copy, false);
  if (rc == 0) ServerSysProfile() = copy;
  return rc;
}

uint32_t ProfileServerId() { return PostOfficeSiteId(ServerSysProfile()); }

}  // namespace

void StartIdSeriesFromProfile() {
  ItemRecSetHooks(ItemRecHooks{SaveMarksInProfile, ProfileServerId});
  const SysProfile& p = ServerSysProfile();
  // The unique-id mark is the first field and the serial mark the second, the same pairing
  // SaveMarksInProfile writes; swapping them on one side only would restart each series at the
  // other's mark.
  UIDSeriesStart(p.U32(SysProfile::kUidReserve), p.U32(SysProfile::kUidReserve2));
}

void ItemChangeKey(uint32_t locationHash, uint8_t key[4]) {
  // Lowest byte first, whatever the machine's byte order: 0x12345678 becomes 78 56 34 12.
  // Subscribers have to build the key the same way to match.
  for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(locationHash >> (8 * i));
}

void NotifyItemChanged(const ItemRec& item) {
  uint8_t key[4];
  ItemChangeKey(ObjSpecHash(item.location()), key);
  // The full kItemRecMax bytes are sent, whatever the record size of the item's container, so the
  // event has a fixed length.
  ESNotify(kESClassItemChange, key, sizeof key, item.bytes(), kItemRecMax);
}
