#include "server/store/objects/holes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kHoleBlock = 8192;

KLErr ReadExact(CKLFile* file, uint8_t* buffer, uint32_t count, uint32_t at) {
  int32_t length = static_cast<int32_t>(count);
  KL_TRY(file->ReadAt(buffer, &length, at, 3));
  return length == static_cast<int32_t>(count) ? KLErr(kNoErr) : KLErr(kKLErrEndOfFile);
}

KLErr WriteExact(CKLFile* file, const uint8_t* buffer, uint32_t count, uint32_t at) {
  return file->WriteAt(buffer, static_cast<int32_t>(count), at, 3);
}

// Copies [from, from + n) to [to, to + n) through the buffer.
KLErr CopyBlock(CKLFile* file, uint8_t* buffer, uint32_t from, uint32_t to, uint32_t n) {
  KL_TRY(ReadExact(file, buffer, n, from));
  return WriteExact(file, buffer, n, to);
}

// Opening a gap: moves [offset, length) up by d, top block first. On failure moves back what
// was moved; false in *undone when that failed too.
KLErr OpenGap(CKLFile* file, uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t d, bool* undone) {
  *undone = true;
  // Room first: the new end is written before any byte moves, so a full disk stops here.
  std::memset(buffer, 0, kHoleBlock);
  for (uint32_t at = length; at < length + d;) {
    const uint32_t n = std::min(kHoleBlock, length + d - at);
    const KLErr rc = WriteExact(file, buffer, n, at);
    if (!rc.ok()) {
      *undone = file->SetEOF(length).ok();
      return rc;
    }
    at += n;
  }
  uint32_t end = length;
  KLErr rc = kNoErr;
  while (end > offset) {
    const uint32_t start = end - std::min(kHoleBlock, end - offset);
    rc = ReadExact(file, buffer, end - start, start);
    if (rc.ok()) {
      rc = WriteExact(file, buffer, end - start, start + d);
      // The failed write may have reached the block's own source: put the read bytes back.
      if (!rc.ok() && !WriteExact(file, buffer, end - start, start).ok()) *undone = false;
    }
    if (!rc.ok()) break;
    end = start;
  }
  if (rc.ok()) return kNoErr;
  // Blocks [end, length) moved, in blocks aligned from the top: restore them bottom-up.
  const uint32_t moved = length - end;
  for (uint32_t done = moved; done > 0 && *undone;) {
    const uint32_t n = done % kHoleBlock != 0 ? done % kHoleBlock : kHoleBlock;
    const uint32_t start = length - done;
    if (!CopyBlock(file, buffer, start + d, start, n).ok()) *undone = false;
    done -= n;
  }
  if (*undone && !file->SetEOF(length).ok()) *undone = false;
  return rc;
}

// Closing a gap: moves [offset + g, length) down by g, bottom block first, then shortens.
KLErr CloseGap(CKLFile* file, uint8_t* buffer, uint32_t offset, uint32_t length, uint32_t g, bool* undone) {
  *undone = true;
  std::unique_ptr<uint8_t[]> gap(new (std::nothrow) uint8_t[g]);
  if (!gap) return kSrvErrNoMemory;
  KL_TRY(ReadExact(file, gap.get(), g, offset));
  uint32_t start = offset + g;
  KLErr rc = kNoErr;
  while (start < length) {
    const uint32_t n = std::min(kHoleBlock, length - start);
    rc = ReadExact(file, buffer, n, start);
    if (rc.ok()) {
      rc = WriteExact(file, buffer, n, start - g);
      if (!rc.ok() && !WriteExact(file, buffer, n, start).ok()) *undone = false;
    }
    if (!rc.ok()) break;
    start += n;
  }
  if (rc.ok()) {
    rc = file->SetEOF(length - g);
    if (rc.ok()) return kNoErr;
  }
  // Blocks [offset + g, start) moved, aligned from offset + g: restore them top-down, then
  // the bytes the gap held.
  for (uint32_t end = start; end > offset + g && *undone;) {
    const uint32_t done = end - (offset + g);
    const uint32_t n = done % kHoleBlock != 0 ? done % kHoleBlock : kHoleBlock;
    if (!CopyBlock(file, buffer, end - n - g, end - n, n).ok()) *undone = false;
    end -= n;
  }
  if (*undone && !WriteExact(file, gap.get(), g, offset).ok()) *undone = false;
  if (*undone && !file->SetEOF(length).ok()) *undone = false;
  return rc;
}

// An insert, replace, delete or read of one fixed-size entry of a list at `base`, where
// commit(delta) changes the list's header by delta entries and writes it (leaving the header
// as it was when it fails). The hole is closed or reopened again when a later step fails.
template <class Commit>
KLErr EntryOp(CKLFile* file, uint32_t base, uint32_t listEnd, uint32_t entrySize, uint32_t count, int32_t* index,
              uint8_t* entry, int op, bool* damaged, Commit commit) {
  bool dummy = false;
  if (damaged == nullptr) damaged = &dummy;
  *damaged = false;
  if (op < kEntryInsert || op > kEntryRead) return kSrvErrNotImplemented;
  if (*index < 0) *index = 0;
  if (static_cast<uint32_t>(*index) >= count) {
    if (op != kEntryInsert) return kSrvErrOutsideFile;
    *index = static_cast<int32_t>(count);
  }
  const uint64_t pos64 = uint64_t{base} + uint64_t{entrySize} * static_cast<uint32_t>(*index);
  // The list must lie in the file before anything is read or moved.
  const uint64_t fileLength = file->GetSize();
  if (listEnd > fileLength || pos64 + (op == kEntryInsert ? 0 : entrySize) > listEnd) return kSrvErrObjectDamaged;
  const uint32_t pos = static_cast<uint32_t>(pos64);
  switch (op) {
    case kEntryRead: return ReadExact(file, entry, entrySize, pos);
    case kEntryReplace: return WriteExact(file, entry, entrySize, pos);
    case kEntryInsert: {
      KL_TRY(MakeHoleInFile(file, pos, static_cast<int32_t>(entrySize), damaged));
      KLErr rc = WriteExact(file, entry, entrySize, pos);
      if (rc.ok()) rc = commit(+1);
      if (!rc.ok() && !MakeHoleInFile(file, pos, -static_cast<int32_t>(entrySize), damaged).ok()) *damaged = true;
      return rc;
    }
    default: {  // delete
      uint8_t old[kPermEntrySize];
      KL_TRY(ReadExact(file, old, entrySize, pos));
      KL_TRY(MakeHoleInFile(file, pos, -static_cast<int32_t>(entrySize), damaged));
      const KLErr rc = commit(-1);
      if (!rc.ok() && (!MakeHoleInFile(file, pos, static_cast<int32_t>(entrySize), damaged).ok() ||
                       !WriteExact(file, old, entrySize, pos).ok())) {
        *damaged = true;
      }
      return rc;
    }
  }
}

}  // namespace

KLErr MakeHoleInFile(CKLFile* file, uint32_t offset, int32_t d, bool* damaged) {
  bool dummy = false;
  if (damaged == nullptr) damaged = &dummy;
  *damaged = false;
  const uint32_t length = file->GetSize();
  if (offset > length) return kSrvErrOutsideFile;
  if (d == 0) return kNoErr;
  const uint32_t g = d > 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(-static_cast<int64_t>(d));
  if (d < 0 && g > length - offset) return kSrvErrOutsideFile;
  if (d > 0 && uint64_t{length} + g > 0x7FFFFFFFu) return kSrvErrOutsideFile;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHoleBlock]);
  if (!buffer) return kSrvErrNoMemory;
  bool undone = true;
  const KLErr rc = d > 0 ? OpenGap(file, buffer.get(), offset, length, g, &undone)
                         : CloseGap(file, buffer.get(), offset, length, g, &undone);
  *damaged = !rc.ok() && !undone;
  return rc;
}

KLErr PermEntryOpFile(CKLFile* file, DirHeader* header, int32_t* index, PermEntry* entry, int op, bool* damaged) {
  const uint64_t base = kDirHeaderSize + uint64_t{header->preIndexBytes()};
  const uint64_t listEnd = base + kPermEntrySize * uint64_t{header->indexCount()};
  if (listEnd > header->itemStart()) return kSrvErrObjectDamaged;
  return EntryOp(file, static_cast<uint32_t>(base), static_cast<uint32_t>(listEnd), kPermEntrySize,
                 header->indexCount(), index, entry->bytes(), op, damaged, [&](int delta) -> KLErr {
                   const DirHeader before = *header;
                   header->SetU16(DirHeader::kIndexCount, static_cast<uint16_t>(header->indexCount() + delta));
                   header->SetU32(DirHeader::kItemStart,
                                  header->itemStart() + static_cast<uint32_t>(delta * int32_t{kPermEntrySize}));
                   const KLErr rc = WriteExact(file, header->bytes(), kDirHeaderSize, 0);
                   if (!rc.ok()) *header = before;
                   return rc;
                 });
}

KLErr BackLinkEntryOpFile(CKLFile* file, BLHeader* header, int32_t* index, BackLinkEntry* entry, int op,
                          bool* damaged) {
  const uint64_t listEnd = kBLHeaderSize + uint64_t{BackLinkEntry::kSize} * header->count();
  if (listEnd > 0x7FFFFFFFu) return kSrvErrObjectDamaged;
  return EntryOp(file, kBLHeaderSize, static_cast<uint32_t>(listEnd), BackLinkEntry::kSize, header->count(), index,
                 entry->bytes(), op, damaged, [&](int delta) -> KLErr {
                   const BLHeader before = *header;
                   header->SetU32(BLHeader::kCount, header->count() + static_cast<uint32_t>(delta));
                   const KLErr rc = WriteExact(file, header->bytes(), kBLHeaderSize, 0);
                   if (!rc.ok()) *header = before;
                   return rc;
                 });
}

KLErr FindBackLinkInFile(CKLFile* file, const BLHeader& header, BackLinkEntry* entry, int32_t* index,
                         uint32_t linkId) {
  const uint32_t count = header.count();
  *index = static_cast<int32_t>(count);
  const uint64_t bytes = uint64_t{BackLinkEntry::kSize} * count;
  if (kBLHeaderSize + bytes > file->GetSize()) return kSrvErrObjectDamaged;
  const int32_t wantDir = entry->I32(BackLinkEntry::kDirId);
  const int16_t wantVol = entry->I16(BackLinkEntry::kVolume);
  std::vector<uint8_t> all;
  bool whole = false;
  if (bytes != 0) {
    all.resize(static_cast<size_t>(bytes));
    whole = ReadExact(file, all.data(), static_cast<uint32_t>(bytes), kBLHeaderSize).ok();
  }
  for (uint32_t i = 0; i < count; ++i) {
    BackLinkEntry e;
    if (whole) {
      (void)e.FromBytes(all.data() + size_t{i} * BackLinkEntry::kSize, BackLinkEntry::kSize);
    } else {
      KL_TRY(ReadExact(file, e.bytes(), BackLinkEntry::kSize, kBLHeaderSize + i * BackLinkEntry::kSize));
    }
    const bool match = linkId != 0 ? e.U32(BackLinkEntry::kLinkId) == linkId
                                   : e.I32(BackLinkEntry::kDirId) == wantDir && e.I16(BackLinkEntry::kVolume) == wantVol;
    if (!match) continue;
    if (linkId != 0) {
      entry->SetI32(BackLinkEntry::kDirId, e.I32(BackLinkEntry::kDirId));
      entry->SetI16(BackLinkEntry::kVolume, e.I16(BackLinkEntry::kVolume));
    } else {
      entry->SetU32(BackLinkEntry::kLinkId, e.U32(BackLinkEntry::kLinkId));
    }
    *index = static_cast<int32_t>(i);
    return kNoErr;
  }
  return kSrvErrOutsideFile;
}

// ---- On open objects ----

#include "server/fid/folderfile.h"
#include "server/store/objects/holerecord.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objcreate.h"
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
