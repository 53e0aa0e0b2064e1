/*
 * Deletes store objects, either by lowering a stored reference count or by removing files.
 * DeleteObjRef is the centre: counted types go through DropReference first, and the physical part
 * follows only when the count ran out or the file proved damaged. That part hands a whole
 * container to DeleteTreeAt, or clears what hangs on a single file and deletes the file itself
 * last, because the attachment records and the directory id are read out of it. Steps that belong
 * to the administration layer go through the shared gHooks, which must be set beforehand for those
 * steps to succeed.
 */
#include "server/store/trash/objdelete.h"

#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/objects/openobj.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/entryformat.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/trash/treescan.h"

int32_t gStoreDebugLevel = kStoreDebugLevelDefault;

namespace {

// Both pointers start null. The callers test for that and put kSrvErrNotImplemented in place of
// the hook's answer, so an unset hook shows up as a failed step.
ObjDeleteHooks gHooks{};

inline constexpr size_t kConfDirectoryId = 542;   // DirHeader: organisation directory entry
inline constexpr size_t kAttachSpecAt = 98;       // AttachRec: the attachment file's spec
inline constexpr size_t kAttachNameAt = 24;       // AttachRec: display name
inline constexpr int kAttachmentPart = 7;

void Report(bool quiet, const ObjectId& id, const char* message, int32_t code) {
  if (!quiet) ReportBadFID(id, message, code);
}

ObjectId IdOf(const ObjSpec& spec, uint16_t type) {
  ObjectId id{};
  ObjSpecToObjectId(spec, type, &id);
  return id;
}

// Reads exactly `size` bytes at `offset`; a short read is 4107.
KLErr ReadExactly(CFolderFile* f, uint32_t offset, void* buffer, int32_t size) {
  // In and out value: the size wanted goes in, the size read comes back, which is how a short read
  // is noticed.
  int32_t got = size;
  KL_TRY(f->ReadAt(buffer, &got, offset, 0));
  return got == size ? KLErr(0) : KLErr(kKLErrEndOfFile);
}

// Lowers the count of a counted document. 0 when the document stays (its count saved);
// 1 when the count fell below 1 (the file is to go); else the open or close error.
KLErr DropReference(const ObjectId& id) {
  OCB* block = nullptr;
  int32_t rc = ObjOpen(id, &block, kAccessReadWrite, false, 0);
  if (rc != 0) return rc;
  OFR* record = block->ofr;
  if (record->writer != nullptr && record->writer != block) {
    // Another session writes the document: a count saved now would be lost with its close.
    (void)CloseObj(block, kCloseFromNoList, 0, 1, 0);
    return kKLErrAccessDenied;
  }
  DocHeader h = OFRDocHeader(*record);
  const int32_t count = h.refCount() - 1;
  // A stored count of 1 gives 0 here and a stored 0 gives -1; both mean that no other item holds
  // the document.
  if (count < 1) {
    (void)CloseObj(block, kCloseFromNoList, 0, 0, 0);
    return 1;
  }
  if (gStoreDebugLevel >= 5) {
    LogPrintf("Dec RefCount to %d (%d,%ld,%#s)\n", count, id.volume, static_cast<int32_t>(id.dirId), id.name);
  }
  h.SetI16(DocHeader::kRefCount, static_cast<int16_t>(count));
  SetOFRDocHeader(*record, h);
  // Must be set before the close, which saves the changed header; the result of that save is what
  // the caller gets.
  record->dataDirty = 1;
  return CloseObj(block, kCloseFromNoList, 1, 1, 0);
}

// The object `name` (a C string) beside a container's file.
ObjectId Companion(const ObjectId& container, const char* name, uint16_t type) {
  ObjectId companion = container;
  const size_t n = std::strlen(name);
  // Object names are Pascal strings: "Resume" is stored as the length byte 6 followed by its six
  // letters, without the closing zero.
  companion.name[0] = static_cast<unsigned char>(n);
  std::memcpy(companion.name + 1, name, n);
  companion.type = type;
  return companion;
}

bool CompanionExists(const ObjectId& container, const char* name) {
  const ObjectId companion = Companion(container, name, kObjBL);
  ServerFilePtr f;
  return PointServerFile(companion.volume, companion.dirId, companion.name, &f) == 0 && f->Exists() != 0;
}

void DeleteCompanion(const ObjectId& container, const char* name, uint16_t type, const char* failure, bool quiet) {
  const ObjectId companion = Companion(container, name, type);
  // A document is deleted with force, so its own count is ignored, but its attachments are still
  // handled; other types are removed as plain files.
  const int32_t rc = type == kObjDocument ? DeleteObjRef(companion, false, type, true, true)
                                          : DeleteObjectFile(companion);
  // A companion is optional, so a missing file is the normal case and is not reported.
  if (rc != 0 && rc != kKLErrFileNotFound) Report(quiet, companion, failure, rc);
}

// Declared ahead because DeleteObjRef calls it for containers, while its body needs the audit
// types used further down.
KLErr DeleteTreeAt(int16_t volume, int32_t dirId);

}  // namespace

void ObjDeleteSetHooks(const ObjDeleteHooks& hooks) { gHooks = hooks; }
void ResetObjDeleteHooks() { gHooks = ObjDeleteHooks{}; }

bool IsDamagedFileError(int32_t code) {
  return code == kKLErrEndOfFile || code == kKLErrInvalidData || code == kSrvErrDocumentDamaged ||
         code == kSrvErrObjectDamaged;
}

KLErr DeleteObjRef(const ObjectId& id, bool container, uint16_t type, bool force, bool quiet) {
  if (id.volume == kMemoryVolume) return 0;
  const uint32_t flags = TypeFlags(type);
  // With force the count is not even read, so a document that cannot be opened can still be
  // removed.
  const bool counted = !force && type != kObjText && type != kObjFile && type != kObjChat &&
                       (flags & tfContainer) == 0;
  if (counted) {
    ObjectId typed = id;
    typed.type = type;
    const int32_t rc = DropReference(typed);
    if (rc == 0) return 0;
    // The value 1 is not an error but the sign that the last reference went; it falls through to
    // the physical deletion.
    if (rc != 1) {
      // Other containers may still list the document: only a file that could never be
      // opened again is removed.
      if (!IsDamagedFileError(rc)) {
        Report(quiet, id, "Reference count not kept. File kept.", rc);
        return rc;
      }
      Report(quiet, id, "Deleting damaged file.", rc);
    }
  }
  if (gStoreDebugLevel >= 5) LogPrintf("Physdelete (%d,%ld,%#s)\n", id.volume, static_cast<int32_t>(id.dirId), id.name);
  if (container) {
    (void)DeleteTreeAt(id.volume, id.dirId);
    return 0;
  }
  ServerFilePtr file;
  int32_t rc = PointServerFile(id.volume, id.dirId, id.name, &file);
  if (rc != 0) return rc;
  if ((flags & tfHoldsAttachments) != 0) {
    // Has to run while the document still exists, since its records are the only list of the files
    // here. A failure is reported and the document is deleted all the same.
    rc = DeleteAttachments(file.get());
    if (rc != 0) Report(quiet, id, "Deleting attachments", rc);
  } else if ((flags & tfContainer) != 0) {
    DeleteContainerExtras(file.get());
    DeleteCompanion(id, "Resume", kObjDocument, "Deleting resume", quiet);
    // The subscriptions are found through the back-link list, so they are removed before the list
    // itself is deleted below.
    if (CompanionExists(id, kBackLinkName)) {
      rc = gHooks.removeSubscriptions != nullptr ? gHooks.removeSubscriptions(id) : KLErr(kSrvErrNotImplemented);
      if (rc != 0) Report(quiet, id, "Removing subscriptions", rc);
    }
    DeleteCompanion(id, kBackLinkName, kObjBL, "Deleting backlinks", quiet);
  }
  return file->DeleteFile().code();
}

KLErr DeleteAttachments(CFolderFile* document) {
  KL_TRY(document->Open(kKLRead, kKLShareAll));
  uint8_t raw[kDocHeaderSize];
  KLErr e = ReadExactly(document, 0, raw, static_cast<int32_t>(sizeof raw));
  if (!e.ok()) {
    (void)document->Close();
    return e.code();
  }
  DocHeader h;
  (void)h.FromBytes(raw, sizeof raw);
  const int64_t part = DataTypeOffset(h, kAttachmentPart, true);
  const uint16_t count = h.U16(DocHeader::kAttachCount);
  // A negative part offset means there is no attachment part, and the loop does not run whatever
  // the count says.
  for (uint32_t i = 0; i < count && part >= 0; ++i) {
    KLTaskYield();
    uint8_t rec[kAttachRecSize];
    // Computed in 64 bits so that a damaged offset cannot wrap to a low position; a result past 32
    // bits is treated as end of file.
    const uint64_t at = static_cast<uint64_t>(part) + static_cast<uint64_t>(kAttachRecSize) * i;
    e = at > UINT32_MAX ? KLErr(kKLErrEndOfFile)
                        : ReadExactly(document, static_cast<uint32_t>(at), rec, static_cast<int32_t>(sizeof rec));
    if (!e.ok()) {
      (void)document->Close();
      return e.code();
    }
    AttachRec a;
    (void)a.FromBytes(rec, sizeof rec);
    const ObjectId file = IdOf(a.Spec(kAttachSpecAt), kObjFile);
    if (gStoreDebugLevel >= 5) {
      unsigned char display[32];
      a.GetPStr(kAttachNameAt, sizeof display, display);
      LogPrintf("Delete attachment %#s (%d,%ld,%#s)\n", display, file.volume, static_cast<int32_t>(file.dirId), file.name);
    }
    const int32_t rc = DeleteObjectFile(file);
    if (rc != 0) ReportBadFID(file, "Attachment not deleted", rc);
  }
  (void)document->Close();
  return 0;
}

void DeleteContainerExtras(CFolderFile* container) {
  // Nothing is reported when the container cannot be opened or its header is cut short: no entry
  // number can be learned then, and the caller goes on.
  if (!container->Open(kKLRead, kKLShareAll).ok()) return;
  uint8_t raw[kDirHeaderSize];
  const KLErr e = ReadExactly(container, 0, raw, static_cast<int32_t>(sizeof raw));
  (void)container->Close();
  if (!e.ok()) return;
  DirHeader h;
  (void)h.FromBytes(raw, sizeof raw);
  const uint32_t entry = h.U32(kConfDirectoryId);
  // Zero means that the container has no directory entry.
  if (entry == 0) return;
  const int32_t rc = gHooks.deleteDirectoryEntry != nullptr ? gHooks.deleteDirectoryEntry(entry) : KLErr(kSrvErrNotImplemented);
  if (rc != 0) LogError("Deleting directory entry", rc);
}

namespace {

KLErr DeleteTreeAt(int16_t volume, int32_t dirId) {
  if (volume == 0 || dirId == 0) return kKLErrFileNotFound;
  const OpenObjHooks& hooks = OpenObjGetHooks();
  uint16_t ref = 0;
  // The scan works on the volume's reference number, not on the post-office volume number, so the
  // hook has to translate it first.
  if (hooks.volumeFidRef == nullptr || hooks.volumeFidRef(volume, &ref) != 0) return kKLErrNoSuchVolume;
  AuditRun run;
  run.volume = volume;
  // The run's folder stack must be reset before the scan starts using it.
  FolderStackReset(&run);
  return ScanFolderTree(static_cast<int16_t>(ref), dirId, AuditFolder, nullptr, kAuditDelete | kAuditDropEmpty, &run);
}

}  // namespace

KLErr DeleteFolderTree(int16_t volume, int32_t dirId) { return DeleteTreeAt(volume, dirId); }
