/*
 * Inserts and removes bytes in the middle of an object file by shifting its tail, and builds the
 * permission and back-link list operations on that. An entry operation checks the list's bounds,
 * moves the tail, writes any new entry and lets the list's own commit step update the header last.
 * If a step fails, the earlier ones are reversed, and `damaged` tells the caller when that failed
 * too. Nothing here takes a lock, and the header passed in must match the one in the file.
 */
#include "server/store/objects/holefile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/store/format/srverrors.h"

namespace {

// Also the size of the one buffer that MakeHoleInFile lends to both moves, so no single copy may
// be larger.
constexpr uint32_t kHoleBlock = 8192;

KLErr ReadExact(CKLFile* file, uint8_t* buffer, uint32_t count, uint32_t at) {
  int32_t length = static_cast<int32_t>(count);
  KL_TRY(file->ReadAt(buffer, &length, at, 3));
  // A short read counts as an error, so a caller never goes on with a partly filled buffer.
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
  // The zeros cover [length, length + d), exactly the bytes by which the file grows.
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
    // Working from the top keeps each write clear of bytes not yet read. With offset 0, length
    // 20000 and d 100, the blocks start at 11808, 3616 and 0, and the last holds only 3616 bytes.
    const uint32_t start = end - std::min(kHoleBlock, end - offset);
    rc = ReadExact(file, buffer, end - start, start);
    if (rc.ok()) {
      rc = WriteExact(file, buffer, end - start, start + d);
      // The failed write may have reached the block's own source: put the read bytes back.
      if (!rc.ok() && !WriteExact(file, buffer, end - start, start).ok()) *undone = false;
    }
    // `end` still marks the lowest block that moved completely, and the undo below relies on that.
    if (!rc.ok()) break;
    end = start;
  }
  if (rc.ok()) return kNoErr;
  // Blocks [end, length) moved, in blocks aligned from the top: restore them bottom-up.
  const uint32_t moved = length - end;
  // The lowest moved block goes back first: its old place may overlap its own copy, which is
  // already in the buffer, but not the copies above it.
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
  // The first block moved down overwrites the gap, so its bytes are kept for the undo. Failing to
  // get this memory or to read the gap leaves the file untouched.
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
      // When the block is longer than the gap, its target overlaps its source, so a failed write
      // may have spoilt bytes that the undo needs.
      if (!rc.ok() && !WriteExact(file, buffer, n, start).ok()) *undone = false;
    }
    if (!rc.ok()) break;
    start += n;
  }
  if (rc.ok()) {
    // The file is shortened only after the whole tail has moved; if this fails, everything is
    // moved back.
    rc = file->SetEOF(length - g);
    if (rc.ok()) return kNoErr;
  }
  // Blocks [offset + g, start) moved, aligned from offset + g: restore them top-down, then
  // the bytes the gap held.
  for (uint32_t end = start; end > offset + g && *undone;) {
    const uint32_t done = end - (offset + g);
    // Undo must cut the blocks as the move did. For a tail of 9888 bytes the move took 8192 and
    // then 1696, so going back from the top takes 1696 first.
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
  // The corrected index is handed back through the pointer: a negative one becomes 0, and an
  // insert beyond the end becomes the count, so the caller learns the place really used.
  if (*index < 0) *index = 0;
  if (static_cast<uint32_t>(*index) >= count) {
    if (op != kEntryInsert) return kSrvErrOutsideFile;
    *index = static_cast<int32_t>(count);
  }
  // Computed in 64 bits so that a bad count or index can't wrap round and pass the bounds check.
  const uint64_t pos64 = uint64_t{base} + uint64_t{entrySize} * static_cast<uint32_t>(*index);
  // The list must lie in the file before anything is read or moved.
  const uint64_t fileLength = file->GetSize();
  // An insert may sit exactly at the list's end, as it needs no existing entry there; the other
  // operations need a whole entry before that end.
  if (listEnd > fileLength || pos64 + (op == kEntryInsert ? 0 : entrySize) > listEnd) return kSrvErrObjectDamaged;
  const uint32_t pos = static_cast<uint32_t>(pos64);
  switch (op) {
    case kEntryRead: return ReadExact(file, entry, entrySize, pos);
    case kEntryReplace: return WriteExact(file, entry, entrySize, pos);
    case kEntryInsert: {
      KL_TRY(MakeHoleInFile(file, pos, static_cast<int32_t>(entrySize), damaged));
      KLErr rc = WriteExact(file, entry, entrySize, pos);
      if (rc.ok()) rc = commit(+1);
      // Closing the hole also discards the new entry, and the first error is still the one
      // returned.
      if (!rc.ok() && !MakeHoleInFile(file, pos, -static_cast<int32_t>(entrySize), damaged).ok()) *damaged = true;
      return rc;
    }
    default: {  // delete
      // Shared by both lists, so an entry of either must fit in kPermEntrySize bytes.
      uint8_t old[kPermEntrySize];
      KL_TRY(ReadExact(file, old, entrySize, pos));
      KL_TRY(MakeHoleInFile(file, pos, -static_cast<int32_t>(entrySize), damaged));
      const KLErr rc = commit(-1);
      // Reopening the hole restores only the space; the deleted entry's bytes must be written back
      // into it.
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
  // An offset equal to the length is allowed, so a gap can be opened at the very end of the file.
  if (offset > length) return kSrvErrOutsideFile;
  if (d == 0) return kNoErr;
  // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32.
  const uint32_t g = d > 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(-static_cast<int64_t>(d));
  // In a file of 100 bytes, a gap at offset 90 can be closed by 10 bytes but not by 11.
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
  // The entries must end at or before the first item record, or an insert or delete would shift
  // the wrong bytes.
  if (listEnd > header->itemStart()) return kSrvErrObjectDamaged;
  return EntryOp(file, static_cast<uint32_t>(base), static_cast<uint32_t>(listEnd), kPermEntrySize,
                 header->indexCount(), index, entry->bytes(), op, damaged, [&](int delta) -> KLErr {
                   const DirHeader before = *header;
                   header->SetU16(DirHeader::kIndexCount, static_cast<uint16_t>(header->indexCount() + delta));
                   // For a delete the negative product wraps as unsigned, and the addition wraps
                   // back, which lowers the offset by one entry.
                   header->SetU32(DirHeader::kItemStart,
                                  header->itemStart() + static_cast<uint32_t>(delta * int32_t{kPermEntrySize}));
                   const KLErr rc = WriteExact(file, header->bytes(), kDirHeaderSize, 0);
                   // EntryOp reverses the file's contents but knows nothing of this header, so the
                   // copy in memory is put back here.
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
                   // This header keeps no offset to what follows the list, so the count is all
                   // that changes.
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
  // Checked before the buffer is sized, so a bad count can't ask for more memory than the file has
  // bytes.
  if (kBLHeaderSize + bytes > file->GetSize()) return kSrvErrObjectDamaged;
  const int32_t wantDir = entry->I32(BackLinkEntry::kDirId);
  const int16_t wantVol = entry->I16(BackLinkEntry::kVolume);
  std::vector<uint8_t> all;
  bool whole = false;
  if (bytes != 0) {
    all.resize(static_cast<size_t>(bytes));
    // If the single read fails, the loop reads entry by entry instead, so a match that lies before
    // the unreadable spot is still found.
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
    // Fills in only the part the caller didn't search by; the rest of *entry stays as passed.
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
