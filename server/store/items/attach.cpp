/*
 * Keeps a document's attachment records in step with the files they name, and lays out the two
 * forks of uploaded files. Record changes go through AttachRecOp, which loads the document's data,
 * lets AttachRecOpData edit it with a copy of the header, and stores that copy back on success.
 * Uploaded bytes go through UploadBlock, which appends to the block's current fork and after the
 * first fork's last block has OpenObjFork switch to the second. Because a QVF's second fork starts
 * after the padded first, a changed first length can mean moving the second with MakeHole. Changed
 * headers go back into the open record, marked with dataDirty.
 */
#include "server/store/items/attach.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/store/items/holes.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kForkAlign = 1024;
constexpr int16_t kStatsAttach = 1006;  // the statistics event of a whole attachment

// Any fork state other than 0 puts the resource fork first.
int FirstFork(const FileHeader& h) { return h.U16(FileHeader::kForkState) == 0 ? kDataFork : kRsrcFork; }
int OtherFork(int fork) { return fork == kDataFork ? kRsrcFork : kDataFork; }

// Contributions of one record to the document's attachment totals.
struct Totals {
  // partial and voice are 0 or 1 for a single record; sizeK is in decoded kilobytes.
  int32_t partial;
  int32_t sizeK;
  int32_t voice;
};
Totals TotalsOf(const AttachRec& r) {
  return Totals{(r.U8(AttachRec::kAttachFlags) & kAttachPartial) != 0 ? 1 : 0,
                DecodeSizeLimit(r.I16(ItemRec::kSizeK)), (r.U16(ItemRec::kFlags) & kItemVoice) != 0 ? 1 : 0};
}

// An insert passes an empty `remove`, a delete an empty `add`, and a replace passes both, so that
// just the difference counts. Sizes are decoded before adding because the stored form mixes
// kilobytes with negated megabytes: 30000 + 10000 is stored as -39, not as a sum of the fields.
void ApplyTotals(DocHeader* h, int32_t countDelta, const Totals& add, const Totals& remove) {
  h->SetU16(DocHeader::kAttachCount, static_cast<uint16_t>(h->U16(DocHeader::kAttachCount) + countDelta));
  h->SetU16(DocHeader::kPartialCount,
            static_cast<uint16_t>(h->U16(DocHeader::kPartialCount) + add.partial - remove.partial));
  h->SetI16(DocHeader::kAttachSizeK,
            EncodeSizeK(DecodeSizeLimit(h->I16(DocHeader::kAttachSizeK)) + add.sizeK - remove.sizeK));
  h->SetI16(DocHeader::kVoiceCount, static_cast<int16_t>(h->I16(DocHeader::kVoiceCount) + add.voice - remove.voice));
}

bool IsQVF(const OCB* block) { return block != nullptr && block->ofr != nullptr && block->ofr->type == kObjQVF; }

}  // namespace

uint32_t ForkLengthField(const FileHeader& h, int fork) {
  // Any value but kDataFork selects the resource length, so callers must pass one of the two
  // forks.
  return fork == kDataFork ? h.U32(FileHeader::kDataLength) : h.U32(FileHeader::kRsrcLength);
}

void SetForkLength(FileHeader* h, int fork, uint32_t length) {
  h->SetU32(fork == kDataFork ? FileHeader::kDataLength : FileHeader::kRsrcLength, length);
}

// A first fork of 1500 bytes is padded to 2048, which puts the second at 1024 + 2048 = 3072. An
// empty first fork puts it at 1024. The sum is 64-bit, so rounding up a length near 4 GB cannot
// wrap.
uint64_t ForkDiskOffset(const FileHeader& h, int fork) {
  if (fork == FirstFork(h)) return kFileHeaderSize;
  const uint64_t first = ForkLengthField(h, OtherFork(fork));
  return kFileHeaderSize + (first + kForkAlign - 1) / kForkAlign * kForkAlign;
}

FileHeader NewQVFHeader(const unsigned char* description) {
  FileHeader h;
  h.SetI16(FileHeader::kVersion, 1);
  h.SetU32(FileHeader::kMagic, kQVFMagic);
  h.SetU16(FileHeader::kKind, kDataFork);
  h.SetPStr(FileHeader::kDescription, kQVFDescriptionField, description);
  return h;
}

KLErr WriteForkDataFile(CKLFile* file, const FileHeader& h, const void* source, uint32_t count, uint32_t offset,
                        int fork) {
  // This write never lengthens a fork: 50 bytes at offset 100 need a length of at least 150. The
  // addition is done in 64 bits so that a large offset cannot wrap past the test.
  if (uint64_t{offset} + count > ForkLengthField(h, fork)) return kSrvErrOutsideFile;
  const uint64_t at = ForkDiskOffset(h, fork) + offset;
  // Keeps the count within the signed 32 bits that WriteAt takes, and the end of the write below 2
  // GB.
  if (at + count > 0x7FFFFFFFu) return kSrvErrOutsideFile;
  return file->WriteAt(source, static_cast<int32_t>(count), static_cast<uint32_t>(at), 3);
}

KLErr AppendForkFile(CKLFile* file, FileHeader* h, bool qvf, const void* source, uint32_t count, int fork) {
  const uint32_t length = ForkLengthField(*h, fork);
  // A File object's fork is a bare file without a header, so its length alone is the place to
  // append.
  const uint64_t at = (qvf ? ForkDiskOffset(*h, fork) : 0) + length;
  if (at + count > 0x7FFFFFFFu) return kSrvErrOutsideFile;
  KL_TRY(file->WriteAt(source, static_cast<int32_t>(count), static_cast<uint32_t>(at), 3));
  // The length is also the next append position. Raising it after the write means that bytes of a
  // failed write stay outside the fork and a repeated append starts at the same place.
  SetForkLength(h, fork, length + count);
  return kNoErr;
}

KLErr AttachRecOpData(DocHeader* h, SM* data, int32_t* index, AttachRec* rec, int op) {
  if (op < 0 || op > 3) return kSrvErrNotImplemented;
  if (!SMValid(data)) return kSrvErrBadSMParameters;
  const int64_t base = DataTypeOffset(*h, 7, false);
  const uint32_t count = h->U16(DocHeader::kAttachCount);
  // All records the header counts must lie inside the data before one is addressed. With part 7 at
  // 1526 and two records of 474 bytes, the data must hold at least 2474 bytes.
  if (base < 0 || static_cast<uint64_t>(base) + uint64_t{count} * kAttachRecSize > data->length) {
    return kSrvErrObjectDamaged;
  }
  if (*index < 0) *index = 0;
  // An insert past the end is pulled back to the count, and the caller learns the real place
  // through *index: with 2 records, index 9 becomes 2.
  if (static_cast<uint32_t>(*index) >= count) {
    if (op != 0) return kSrvErrOutsideFile;
    *index = static_cast<int32_t>(count);
  }
  const int32_t at = static_cast<int32_t>(base + int64_t{*index} * static_cast<int64_t>(kAttachRecSize));
  constexpr int32_t n = static_cast<int32_t>(kAttachRecSize);
  AttachRec old;
  // The old record is needed for more than reading: replace and delete must take its share out of
  // the totals, and after smWrite it would be gone.
  if (op != 0) KL_TRY(smRead(data, at, n, old.bytes()));
  // The two sizes given to smWrite are the new and the old length at `at`: n and 0 insert, n and n
  // overwrite, 0 and n remove. The totals change after the write has succeeded, so a failed write
  // leaves the header as it was.
  switch (op) {
    case 3: *rec = old; return kNoErr;
    case 0:
      KL_TRY(smWrite(data, at, n, 0, rec->bytes()));
      ApplyTotals(h, +1, TotalsOf(*rec), Totals{});
      return kNoErr;
    case 1:
      KL_TRY(smWrite(data, at, n, n, rec->bytes()));
      ApplyTotals(h, 0, TotalsOf(*rec), TotalsOf(old));
      return kNoErr;
    default:
      KL_TRY(smWrite(data, at, 0, n, nullptr));
      ApplyTotals(h, -1, Totals{}, TotalsOf(old));
      return kNoErr;
  }
}

void MakeAttachRec(const uint8_t* info, const ObjSpec& where, uint32_t flags, uint32_t now, AttachRec* out) {
  *out = AttachRec{};
  LeRecord<kQVFInfoSize> fi;
  (void)fi.FromBytes(info, kQVFInfoSize);
  if (now == 0) now = KLTaskGetDateTime(nullptr);
  out->SetU16(ItemRec::kType, kObjQVF);
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, fi.bytes() + kQVFInfoName);
  const uint32_t created = fi.U32(kQVFInfoCreated), modified = fi.U32(kQVFInfoModified);
  out->SetU32(ItemRec::kCreated, created != 0 ? created : now);
  out->SetU32(ItemRec::kModified, modified != 0 ? modified : now);
  // Two 32-bit lengths can add up to more than 32 bits, hence the 64-bit sum. Kilobytes are
  // rounded up, so 1600 bytes count as 2 and a file with a single byte does not show as 0.
  const uint64_t bytes = uint64_t{fi.U32(kQVFInfoDataLength)} + fi.U32(kQVFInfoRsrcLength);
  out->SetI16(ItemRec::kSizeK, EncodeSizeK(static_cast<int32_t>(std::min<uint64_t>((bytes + 1023) / 1024, 0x7FFFFFFF))));
  out->SetI16(ItemRec::kIconId, 17044);
  const uint32_t creator = fi.U32(kQVFInfoCreator);
  out->SetU32(AttachRec::kFileType, fi.U32(kQVFInfoType));
  out->SetU32(AttachRec::kCreator, creator);
  if (creator == kVoiceCreator) out->SetU16(ItemRec::kFlags, kItemVoice);
  out->SetSpec(ItemRec::kLocation, where);
  if ((flags & 0x02) != 0) out->SetU8(AttachRec::kAttachFlags, kAttachPartial);
}

// ---- On open objects ----

KLErr AttachRecOp(OCB* doc, int32_t* index, AttachRec* rec, int op) {
  if (doc == nullptr || doc->ofr == nullptr) return kSrvErrInvalidObjID;
  OFR* r = doc->ofr;
  if ((TypeFlags(r->type) & tfHoldsAttachments) == 0) return kSrvErrUnknownObjType;
  KL_TRY(ItemsLoadData(doc));
  // `h` is a copy, so an operation that fails leaves the open record's header untouched. The data
  // is loaded first because AttachRecOpData checks the header against it.
  DocHeader h = OFRDocHeader(*r);
  KL_TRY(AttachRecOpData(&h, &r->data, index, rec, op));
  // Reading changes nothing and must not mark the document as changed.
  if (op != 3) {
    SetOFRDocHeader(*r, h);
    r->dataDirty = 1;
  }
  return kNoErr;
}

KLErr WriteForkData(OCB* block, const void* source, uint32_t count, uint32_t offset, int fork) {
  if (!IsQVF(block)) return kSrvErrNotImplemented;
  // Passing false for `keep` leaves the header's note of the fork being written alone, so such a
  // write does not disturb the state of an upload.
  KL_TRY(OpenObjFork(block, fork, false));
  return WriteForkDataFile(block->ofr->file, OFRFileHeader(*block->ofr), source, count, offset, fork);
}

KLErr TruncateFork(OCB* block, uint32_t length, int fork) {
  if (!IsQVF(block)) return kSrvErrNotImplemented;
  FileHeader h = OFRFileHeader(*block->ofr);
  if (ForkLengthField(h, fork) < length) return kSrvErrOutsideFile;
  // Both offsets are taken for the second fork, whichever fork is shortened. Cutting the first
  // from 3000 to 500 bytes moves the second from 4096 to 2048. Cutting it from 3000 to 2100 moves
  // nothing, since both lengths pad to 3072, and neither does shortening the second fork itself.
  const int second = OtherFork(FirstFork(h));
  const uint64_t secondWas = ForkDiskOffset(h, second);
  SetForkLength(&h, fork, length);
  // A shorter first fork moves the start of the second: its bytes follow, or they would be
  // read from the wrong place.
  const uint64_t secondNow = ForkDiskOffset(h, second);
  if (secondNow < secondWas && ForkLengthField(h, second) != 0) {
    // The negative size takes out the gap between the new and the old start. The new lengths are
    // stored afterwards, so a failed move leaves the header describing the file as it still is.
    KL_TRY(MakeHole(block->ofr, static_cast<uint32_t>(secondNow), -static_cast<int32_t>(secondWas - secondNow)));
  }
  SetOFRFileHeader(*block->ofr, h);
  block->ofr->dataDirty = 1;
  return kNoErr;
}

KLErr OpenForkFile(int fork, OCB** out, const ObjectId& id, uint32_t access) {
  if (gStoreDebug.level >= 4) LogPrintf("Open Fork %d\n", fork);
  ObjectId fileId = id;
  // The type is forced to File, whatever type the caller's id carries.
  fileId.type = kObjFile;
  return ObjOpenEx(fileId, out, access, false, 0, fork == kRsrcFork ? 1 : 0);
}

namespace {

// Moves a File block onto the record of the other fork.
KLErr SwitchFileFork(OCB* block, int fork, bool keep) {
  // The other fork is opened in a temporary block, the header values are carried over, and then
  // its record changes hands to `block`. The steps that can fail while opening come first, so
  // until then the block still has its old record.
  OFR* old = block->ofr;
  OCB* other = nullptr;
  KLErr rc = OpenForkFile(fork, &other, old->id, kAccessReadWrite);
  // A missing data fork is an error, because the data fork is the file itself; only the resource
  // fork is made on demand.
  if (rc.code() == kKLErrFileNotFound && fork == kRsrcFork) {
    // A file without a resource fork gets an empty one.
    uint16_t fidRef = 0;
    rc = ItemsVolumeFidRef(old->id.volume, &fidRef);
    std::unique_ptr<CFolderFile, KLObjectDeleter> file(rc.ok() ? NewFolderFile() : nullptr);
    if (rc.ok() && !file) rc = kSrvErrNoMemory;
    if (rc.ok()) rc = file->IByFID(fidRef, static_cast<uint32_t>(old->id.dirId), old->id.name);
    // GetFullPath is limited to 256 bytes; the rest is room for the stream name appended next.
    char path[276] = {};
    if (rc.ok()) rc = file->GetFullPath(path, 256);
    if (rc.ok()) rc = KLAppendForkStream(path, kKLResourceFork);
    if (rc.ok()) {
      // OPEN_ALWAYS creates the stream, or opens it if it has appeared meanwhile. The share mode
      // is 0, so the handle must be closed before OpenForkFile opens the same stream again.
      HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) rc = KLMapFileError(GetLastError());
      else (void)CloseHandle(h);
    }
    if (rc.ok()) rc = OpenForkFile(fork, &other, old->id, kAccessReadWrite);
  }
  KL_TRY(rc);
  const FileHeader was = OFRFileHeader(*old);
  FileHeader now = OFRFileHeader(*other->ofr);
  // A record opened on one fork has its file's length in the data length field, even for the
  // resource fork. A 300-byte resource fork arrives as data length 300 and is entered below as
  // resource length 300, while with `keep` the data length comes from the old header.
  const uint32_t own = now.U32(FileHeader::kDataLength);  // the opened fork's file length
  FileHeader h = keep ? was : FileHeader{};
  if (!keep) h.SetU16(FileHeader::kKind, static_cast<uint16_t>(fork));
  SetForkLength(&h, fork, own);
  if (!keep) SetForkLength(&h, OtherFork(fork), 0);
  SetOFRFileHeader(*other->ofr, h);
  block->ofr = other->ofr;
  // The record now belongs to `block`. Clearing the pointer keeps the release of the temporary
  // block from taking the record with it.
  other->ofr = nullptr;
  ReleaseOCB(&other);
  // The old record goes last because its id and header are read above.
  return DropOFR(&old, true, block);
}

}  // namespace

KLErr OpenObjFork(OCB* block, int fork, bool keep) {
  if (block == nullptr || block->ofr == nullptr) return kSrvErrInvalidObjID;
  if (fork != kDataFork && fork != kRsrcFork) return kSrvErrOutsideFile;
  if (block->ofr->type == kObjFile && block->ofr->forkFlag != (fork == kRsrcFork ? 1u : 0u)) {
    KL_TRY(SwitchFileFork(block, fork, keep));
  }
  if (IsQVF(block) && keep) {
    FileHeader h = OFRFileHeader(*block->ofr);
    h.SetU16(FileHeader::kKind, static_cast<uint16_t>(fork));
    SetOFRFileHeader(*block->ofr, h);
  }
  // Asking for the fork that is already current keeps the position and count, so repeated calls do
  // not restart a transfer.
  if (block->currentFork != static_cast<uint32_t>(fork)) {
    block->transferPos = 0;
    block->transferCount = 0;
  }
  block->currentFork = static_cast<uint32_t>(fork);
  return kNoErr;
}

namespace {

// Writes a QVF object's header and lets go of the block.
KLErr CloseUpload(OCB** block) {
  // The block is closed even when the flush fails, and the flush error is then the one returned.
  const KLErr rc = ItemsFlushData(*block);
  const KLErr closed = ItemsCloseBlock(block);
  return rc.ok() ? closed : rc;
}

}  // namespace

KLErr UploadBlock(const void* source, uint32_t count, bool last, OCB** block) {
  OCB* b = *block;
  if (b == nullptr || b->ofr == nullptr || (b->ofr->type != kObjFile && b->ofr->type != kObjQVF)) {
    return kSrvErrUnknownObjType;
  }
  OFR* r = b->ofr;
  FileHeader h = OFRFileHeader(*r);
  // A block that has no valid current fork yet starts with the fork that comes first in the file.
  if (b->currentFork != kDataFork && b->currentFork != kRsrcFork) b->currentFork = static_cast<uint32_t>(FirstFork(h));
  const int fork = static_cast<int>(b->currentFork);
  // A record without a file goes through the failure path below, so the block is reported and
  // closed there too.
  KLErr rc = r->file == nullptr ? KLErr(kSrvErrInternal) : KLErr(kNoErr);
  // More bytes in a QVF's first fork once its second holds data move the second fork up to
  // its new start first (and back down when the append fails).
  uint64_t secondWas = 0, secondNow = 0;
  // Without the move the append would overwrite the second fork. Adding 100 bytes to a first fork
  // of 1000 moves the second from 2048 to 3072; going from 900 to 1000 stays within the padding
  // and moves nothing.
  if (rc.ok() && r->type == kObjQVF && fork == FirstFork(h) && ForkLengthField(h, OtherFork(fork)) != 0) {
    FileHeader grown = h;
    SetForkLength(&grown, fork, ForkLengthField(h, fork) + count);
    secondWas = ForkDiskOffset(h, OtherFork(fork));
    secondNow = ForkDiskOffset(grown, OtherFork(fork));
    if (secondNow > secondWas) {
      rc = secondNow - secondWas > 0x7FFFFFFF ? KLErr(kSrvErrOutsideFile)
                                              : MakeHole(r, static_cast<uint32_t>(secondWas),
                                                         static_cast<int32_t>(secondNow - secondWas));
    }
  }
  if (rc.ok()) {
    rc = AppendForkFile(r->file, &h, r->type == kObjQVF, source, count, fork);
    if (!rc.ok() && secondNow > secondWas) {
      (void)MakeHole(r, static_cast<uint32_t>(secondWas), -static_cast<int32_t>(secondNow - secondWas));
    }
  }
  if (!rc.ok()) {
    // The report uses the record's id, so it comes before the close. Setting `partial` keeps
    // UpdateAttachRecOfBlock from counting a broken upload as a whole attachment.
    ReportBadFIDF(r->id, rc, "Upload failure");
    b->partial = 1;
    (void)ItemsCloseBlock(block);
    *block = nullptr;
    return rc;
  }
  // AppendForkFile raised the length in the local copy. It has to be stored before OpenObjFork
  // below, which reads the header from the record again.
  SetOFRFileHeader(*r, h);
  r->dataDirty = 1;
  b->transferPos += count;
  if (!last) return kNoErr;
  if (fork == FirstFork(h)) return OpenObjFork(b, OtherFork(fork), true);
  // Cleared before the close, so that an update of the attachment's record during it counts the
  // attachment as whole.
  b->partial = 0;
  h.SetU16(FileHeader::kKind, 0);
  SetOFRFileHeader(*r, h);
  const KLErr closed = CloseUpload(block);
  *block = nullptr;
  return closed;
}

// ---- Attachment files ----

namespace {

// Removes the file by folder and name without looking at open records, so callers must first make
// sure that it is not open or has been closed.
KLErr DeleteObjectFile(const ObjectId& id) {
  uint16_t fidRef = 0;
  KL_TRY(ItemsVolumeFidRef(id.volume, &fidRef));
  std::unique_ptr<CFolderFile, KLObjectDeleter> file(NewFolderFile());
  if (!file) return kSrvErrNoMemory;
  KL_TRY(file->IByFID(fidRef, static_cast<uint32_t>(id.dirId), id.name));
  return file->DeleteFile();
}

}  // namespace

KLErr DeleteAttachment(OCB* doc, int32_t n) {
  if (doc == nullptr || doc->ofr == nullptr) return kSrvErrInvalidObjID;
  if ((doc->rights & kRightEditItems) == 0) return kSrvErrNotWritable;
  AttachRec rec;
  int32_t at = n;
  KLErr rc = AttachRecOp(doc, &at, &rec, 3);
  if (!rc.ok()) {
    LogError("Getting att rec", rc);
    return rc;
  }
  // The file's identity is taken from the record now, because the record is deleted before the
  // file.
  const ObjectId id = AttachmentId(rec);
  OFR* open = nullptr;
  // Each fork can be open as a record of its own, so both fork flags are looked up.
  if (FindOFR(id, 0, &open) == 1 || FindOFR(id, 1, &open) == 1) return kSrvErrAccessConflict;
  rc = AttachRecOp(doc, &at, &rec, 2);
  if (!rc.ok()) {
    LogError("Deleting att rec", rc);
    return rc;
  }
  // With the record deleted first, a failure here can leave a file that no record names, but not a
  // record that names a missing file. The error is returned although the record is gone.
  rc = DeleteObjectFile(id);
  if (!rc.ok()) LogError("Deleting attachment", rc);
  return rc;
}

int32_t HasPartialAttachment(OCB* doc) {
  // 0 is also the answer for a document whose data cannot be loaded, and a record that cannot be
  // read is passed over.
  if (doc == nullptr || doc->ofr == nullptr || !ItemsLoadData(doc).ok()) return 0;
  const DocHeader h = OFRDocHeader(*doc->ofr);
  for (int32_t i = 0; i < h.U16(DocHeader::kAttachCount); ++i) {
    AttachRec rec;
    int32_t at = i;
    if (AttachRecOp(doc, &at, &rec, 3).ok() && (rec.U16(ItemRec::kFlags) & kItemFileLike) != 0) return 1;
  }
  return 0;
}

KLErr CopyFileObject(const ObjectId& source, ObjectId* destination, uint8_t* buffer, uint32_t size,
                     bool openExisting) {
  // A chunk size of 0 would never advance the copy loop.
  if (buffer == nullptr || size == 0) return kSrvErrBadSMParameters;
  OCB* src = nullptr;
  KL_TRY(ObjOpen(source, &src, kAccessRead, false, 0));
  OCB* dst = nullptr;
  KLErr rc = openExisting ? KLErr(ObjOpen(*destination, &dst, kAccessReadWrite, false, 0))
                          : MakeObj(destination, nullptr, nullptr, &dst, nullptr, 0);
  // From here on errors are carried in rc instead of returned, so that both blocks reach the
  // closes at the end.
  if (rc.ok() && (src->ofr->file == nullptr || dst->ofr->file == nullptr)) rc = kSrvErrNotImplemented;
  const bool srcQVF = src->ofr->type == kObjQVF;
  const bool dstQVF = rc.ok() && dst->ofr->type == kObjQVF;
  if (rc.ok()) {
    const FileHeader from = OFRFileHeader(*src->ofr);
    FileHeader to = OFRFileHeader(*dst->ofr);
    std::memcpy(to.bytes() + kQVFInfoAt, from.bytes() + kQVFInfoAt, kQVFInfoSize);
    to.SetU16(FileHeader::kForkState, from.U16(FileHeader::kForkState));
    to.SetU16(FileHeader::kKind, from.U16(FileHeader::kKind));
    // AppendForkFile writes at the current length, so both start at 0 and grow with the copy. A
    // destination that was opened existing is therefore written over from its beginning.
    SetForkLength(&to, kDataFork, 0);
    SetForkLength(&to, kRsrcFork, 0);
    // The first fork goes first, so that the second lands after its padded length.
    const int first = FirstFork(from);
    for (const int fork : {first, OtherFork(first)}) {
      const uint32_t length = ForkLengthField(from, fork);
      // A File source is read as a bare data fork, so a resource fork with bytes in it is refused
      // rather than dropped silently.
      if (!srcQVF && fork == kRsrcFork && length != 0) rc = kSrvErrNotImplemented;
      for (uint32_t done = 0; rc.ok() && done < length;) {
        // With a buffer of 4096 a fork of 10000 bytes goes over in chunks of 4096, 4096 and 1808.
        const uint32_t n = std::min(size, length - done);
        int32_t got = static_cast<int32_t>(n);
        const uint64_t at = (srcQVF ? ForkDiskOffset(from, fork) : 0) + done;
        rc = src->ofr->file->ReadAt(buffer, &got, static_cast<uint32_t>(at), 3);
        // A short read counts as an error; otherwise the rest of the chunk would be filled with
        // old buffer contents.
        if (rc.ok() && got != static_cast<int32_t>(n)) rc = kKLErrEndOfFile;
        if (rc.ok()) rc = AppendForkFile(dst->ofr->file, &to, dstQVF, buffer, n, fork);
        done += n;
      }
    }
    if (rc.ok()) {
      SetOFRFileHeader(*dst->ofr, to);
      dst->ofr->dataDirty = 1;
    }
  }
  (void)ItemsCloseBlock(&src);
  // `dst` is null when it could not be opened or made. A close error is returned only if the copy
  // itself went well, and the file is deleted after the close, when this block no longer holds it.
  const KLErr closed = dst != nullptr ? ItemsCloseBlock(&dst) : KLErr(kNoErr);
  if (rc.ok()) rc = closed;
  if (!rc.ok() && !openExisting) (void)DeleteObjectFile(*destination);
  return rc;
}

KLErr CopyAttachment(OCB* source, OCB* destination, int32_t n, int32_t* index, uint8_t* buffer, uint32_t size) {
  AttachRec rec;
  int32_t at = n;
  KL_TRY(AttachRecOp(source, &at, &rec, 3));
  ObjectId to{};
  to.volume = destination->ofr->id.volume;
  to.dirId = destination->ofr->id.dirId;
  to.type = kObjQVF;
  KL_TRY(MakeObjFileName(kObjQVF, 0, to.name));
  // The file is copied before its record is inserted, so the destination never lists an attachment
  // whose file is incomplete.
  KL_TRY(CopyFileObject(AttachmentId(rec), &to, buffer, size, false));
  ObjSpec where{};
  // CopyFileObject gets the id through a pointer, so the location is taken from it after the call.
  // The other fields of the source's record go over unchanged.
  ObjectIdToObjSpec(to, &where);
  rec.SetSpec(ItemRec::kLocation, where);
  const KLErr rc = AttachRecOp(destination, index, &rec, 0);
  if (!rc.ok()) (void)DeleteObjectFile(to);
  return rc;
}

namespace {

// A whole attachment counts: its name, both forks' bytes and the unique id of its document.
void CountAttachment(const OCB* block, const AttachRec& rec, uint64_t bytes) {
  unsigned char name[ItemRec::kNameField] = {};
  rec.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  const std::string shown = LogSafePStr(name);
  // The activity status is set even when the statistics event is off.
  SetActivityStatus(kStatsAttach, shown.c_str());
  if (!StatsEventOn(kStatsAttach)) return;
  const uint32_t uid = block->parentOfr != nullptr ? OFRDocHeader(*block->parentOfr).U32(DocHeader::kUid) : 0;
  // The byte count is capped at 0xFFFFFFFF to fit the 32-bit value that is printed. The document's
  // id is 0 when the block has no parent record.
  StatsLog(kStatsAttach, "%s,%lu,%lu", shown.c_str(), static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu)), uid);
}

}  // namespace

KLErr UpdateAttachRecOfBlock(OCB* block) {
  if (block == nullptr || block->parent == nullptr || block->itemIndex < 0) return kSrvErrOutsideFile;
  AttachRec rec;
  int32_t at = block->itemIndex;
  KL_TRY(AttachRecOp(block->parent, &at, &rec, 3));
  // Only the first kItemFixedSize bytes come from the block; what follows them in the attachment
  // record stays as it was read.
  std::memcpy(rec.bytes(), block->item.bytes(), kItemFixedSize);
  if (block->ofr != nullptr && block->ofr->type == kObjQVF) {
    // The record's size is the file's forks as uploaded, so that the document's total and
    // the owner's disk use count them.
    const FileHeader h = OFRFileHeader(*block->ofr);
    const uint64_t bytes = uint64_t{ForkLengthField(h, kDataFork)} + ForkLengthField(h, kRsrcFork);
    rec.SetI16(ItemRec::kSizeK, EncodeSizeK(static_cast<int32_t>(std::min<uint64_t>((bytes + 1023) / 1024, 0x7FFFFFFF))));
    // The block's own item gets the same size, so the two copies do not disagree.
    block->item.SetI16(ItemRec::kSizeK, rec.I16(ItemRec::kSizeK));
    if (block->partial == 0) CountAttachment(block, rec, bytes);
  }
  // Replacing the record takes its old size out of the document's total and puts the new one in: a
  // record that goes from 0 to 12 KB adds 12.
  return AttachRecOp(block->parent, &at, &rec, 1);
}

ObjectId AttachmentId(const AttachRec& rec) {
  ObjectId id{};
  ObjSpecToObjectId(rec.Spec(ItemRec::kLocation), kObjQVF, &id);
  return id;
}
