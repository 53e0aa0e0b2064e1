#include "server/store/items/holes.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/fid/folderfile.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/holerecord.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

namespace {

// Opens (d > 0) or closes (d < 0) the gap from the bytes the record kept of [offset, end):
// one write of them at their new place, then the new length.
KLErr MoveKept(CKLFile* file, const HoleRecord& kept, uint32_t offset, int32_t d) {
  const std::vector<uint8_t>& tail = kept.Kept(0);
  if (d > 0) {
    if (tail.empty()) return file->SetEOF(kept.OldLength() + static_cast<uint32_t>(d));
    return file->WriteAt(tail.data(), static_cast<int32_t>(tail.size()), offset + static_cast<uint32_t>(d), 0);
  }
  const uint32_t g = static_cast<uint32_t>(-static_cast<int64_t>(d));
  if (tail.size() > g) KL_TRY(file->WriteAt(tail.data() + g, static_cast<int32_t>(tail.size() - g), offset, 0));
  return file->SetEOF(kept.OldLength() - g);
}

// The checks of MakeHoleInFile before anything moves: 0 or 1020.
KLErr CheckHole(CKLFile* file, uint32_t offset, int32_t d) {
  const uint32_t length = file->GetSize();
  if (offset > length) return kSrvErrOutsideFile;
  const uint32_t g = d > 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(-static_cast<int64_t>(d));
  if (d < 0 && g > length - offset) return kSrvErrOutsideFile;
  if (d > 0 && uint64_t{length} + g > 0x7FFFFFFFu) return kSrvErrOutsideFile;
  return kNoErr;
}

// Ends a change made under a restart record: committed when `rc` is 0, else undone. A
// change that cannot be undone is reported as damaging the object's file.
KLErr EndChange(OFR* r, HoleRecord* undo, KLErr rc, const char* what) {
  // A change whose commit fails (the file not synced, the record not removed) is undone too:
  // the caller keeps its old header.
  if (rc.ok()) rc = undo->Commit();
  if (rc.ok()) return rc;
  ReportBadFIDF(r->id, rc, "%s", what);
  if (const KLErr back = undo->RollBack(); !back.ok()) {
    ReportBadFIDF(r->id, kSrvErrObjectDamaged, "MakeHole: file left damaged");
  }
  return rc;
}

}  // namespace

KLErr MakeHoleKept(CKLFile* file, uint32_t offset, int32_t d, bool* damaged) {
  bool dummy = false;
  if (damaged == nullptr) damaged = &dummy;
  *damaged = false;
  KL_TRY(CheckHole(file, offset, d));
  if (d == 0) return kNoErr;
  // The bytes from the gap to the end are kept (and recorded) before any of them moves.
  HoleRecord undo;
  KL_TRY(undo.Begin(file, {{offset, UINT32_MAX}}));
  KLErr rc = MoveKept(file, undo, offset, d);
  if (rc.ok()) rc = undo.Commit();
  if (rc.ok()) return rc;
  *damaged = !undo.RollBack().ok();
  return rc;
}

KLErr MakeHole(OFR* record, uint32_t offset, int32_t d) {
  if (record == nullptr || record->file == nullptr) return kSrvErrInvalidObjID;
  bool damaged = false;
  const KLErr rc = MakeHoleKept(record->file, offset, d, &damaged);
  if (!rc.ok() && rc.code() != kSrvErrOutsideFile && rc.code() != kSrvErrNoMemory) {
    ReportBadFIDF(record->id, rc, "MakeHole");
    if (damaged) ReportBadFIDF(record->id, kSrvErrObjectDamaged, "MakeHole: file left damaged");
  }
  return rc;
}

namespace {

// Runs `op` under the record's object lock.
template <class Op>
KLErr UnderLock(OFR* r, Op op) {
  if (r == nullptr || r->file == nullptr) return kSrvErrInvalidObjID;
  if (!ItemsLockObj(r)) return kSrvErrAccessConflict;
  const KLErr rc = op();
  ItemsUnlockObj(r);
  return rc;
}

void ReportDamage(OFR* r, const KLErr& rc, bool damaged) {
  if (damaged) ReportBadFIDF(r->id, rc, "MakeHole: file left damaged");
}

}  // namespace

// An insert or delete moves the rest of the file and rewrites the header: the header and
// everything from `listStart` on are kept under a restart record first, so the whole entry
// operation is done or undone. Reads and replaces need none.
template <class Op>
KLErr UnderRecord(OFR* r, int op, uint32_t headerSize, uint32_t listStart, Op run) {
  if (op != kEntryInsert && op != kEntryDelete) {
    bool damaged = false;
    const KLErr rc = run(&damaged);
    ReportDamage(r, rc, damaged);
    return rc;
  }
  HoleRecord undo;
  KL_TRY(undo.Begin(r->file, {{0, headerSize}, {listStart, UINT32_MAX}}));
  bool damaged = false;
  const KLErr rc = run(&damaged);
  // Refusals found before anything moved (1017, 1020, 1007) need no undo but still end the record.
  if (!rc.ok() && !damaged && (rc.code() == kSrvErrNotImplemented || rc.code() == kSrvErrOutsideFile ||
                               rc.code() == kSrvErrObjectDamaged)) {
    (void)undo.Commit();
    return rc;
  }
  return EndChange(r, &undo, rc, "MakeHole");
}

KLErr IndexEntryOp(OFR* container, int32_t* index, PermEntry* entry, int op) {
  return UnderLock(container, [&]() -> KLErr {
    DirHeader h = OFRDirHeader(*container);
    const uint32_t listStart = static_cast<uint32_t>(std::min<uint64_t>(kDirHeaderSize + uint64_t{h.preIndexBytes()}, UINT32_MAX));
    const KLErr rc = UnderRecord(container, op, kDirHeaderSize, listStart, [&](bool* damaged) {
      return PermEntryOpFile(container->file, &h, index, entry, op, damaged);
    });
    if (rc.ok()) SetOFRDirHeader(*container, h);
    return rc;
  });
}

KLErr BackLinkEntryOp(OFR* list, int32_t* index, BackLinkEntry* entry, int op) {
  return UnderLock(list, [&]() -> KLErr {
    BLHeader h;
    (void)h.FromBytes(list->header.bytes(), kBLHeaderSize);
    const KLErr rc = UnderRecord(list, op, kBLHeaderSize, kBLHeaderSize, [&](bool* damaged) {
      return BackLinkEntryOpFile(list->file, &h, index, entry, op, damaged);
    });
    if (rc.ok()) std::memcpy(list->header.bytes(), h.bytes(), kBLHeaderSize);
    return rc;
  });
}

KLErr FindBackLink(OFR* list, BackLinkEntry* entry, int32_t* index, uint32_t linkId) {
  if (list == nullptr || list->file == nullptr) return kSrvErrInvalidObjID;
  BLHeader h;
  (void)h.FromBytes(list->header.bytes(), kBLHeaderSize);
  return FindBackLinkInFile(list->file, h, entry, index, linkId);
}

KLErr SetBackLink(const ObjectId& object, const ObjSpec& container, const ObjSpec* replacement, uint32_t linkId,
                  bool remove, int32_t hint, bool append, bool mustBeNew) {
  ObjectId listId = object;
  listId.type = kObjBL;
  listId.name[0] = sizeof kBackLinkName - 1;
  std::memcpy(listId.name + 1, kBackLinkName, sizeof kBackLinkName - 1);
  OCB* block = nullptr;
  KL_TRY(remove ? KLErr(ObjOpen(listId, &block, kAccessReadWrite, false, 0)) : ObjOpenOrCreate(&listId, &block, 0));
  BackLinkEntry entry;
  entry.SetI32(BackLinkEntry::kDirId, container.dirId);
  entry.SetI16(BackLinkEntry::kVolume, container.volume);
  int32_t index = -1;
  KLErr rc = kNoErr;
  bool found = false;
  if (append) {
    BLHeader h;
    (void)h.FromBytes(block->ofr->header.bytes(), kBLHeaderSize);
    index = static_cast<int32_t>(h.count());
  } else {
    rc = FindBackLink(block->ofr, &entry, &index, 0);
    found = rc.ok();
    if (rc.code() == kSrvErrOutsideFile) rc = kNoErr;
    if (found && mustBeNew) rc = kSrvErrAlreadyOpen;
  }
  if (rc.ok() && remove) {
    if (found) rc = BackLinkEntryOp(block->ofr, &index, &entry, kEntryDelete);
  } else if (rc.ok()) {
    if (linkId != 0) entry.SetU32(BackLinkEntry::kLinkId, linkId);
    entry.SetU16(BackLinkEntry::kZero, 0);
    if (found) {
      if (replacement != nullptr) {
        entry.SetI32(BackLinkEntry::kDirId, replacement->dirId);
        entry.SetI16(BackLinkEntry::kVolume, replacement->volume);
      }
      rc = BackLinkEntryOp(block->ofr, &index, &entry, kEntryReplace);
    } else {
      if (!append && hint >= 0) index = hint;
      rc = BackLinkEntryOp(block->ofr, &index, &entry, kEntryInsert);
    }
  }
  const KLErr closed = ItemsCloseBlock(&block);
  return rc.ok() ? closed : rc;
}
