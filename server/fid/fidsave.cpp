// Saving the FID system: each volume's changed records (rewritten at their own offsets,
// new ones appended), its header, and MASTER.FID.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klsys.h"
#include "server/fid/fiderror.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"

namespace {

FIDState& S() { return FIDModule(); }

// Failures to open or save are logged at most once per this many ticks.
constexpr uint32_t kErrorQuietTicks = 3600;

bool QuietTimeOver(bool* logged, uint32_t* lastTick) {
  const uint32_t now = KLTickCount();
  if (*logged && now - *lastTick < kErrorQuietTicks) return false;
  *logged = true;
  *lastTick = now;
  return true;
}

bool OnBoundary(uint32_t offset) {
  return offset >= kVolumeHeaderSize && (offset - kVolumeHeaderSize) % kVolumeRecordSize == 0;
}

uint32_t NextBoundary(uint32_t offset) {
  if (offset < kVolumeHeaderSize) return kVolumeHeaderSize;
  const uint32_t over = (offset - kVolumeHeaderSize) % kVolumeRecordSize;
  return over == 0 ? offset : offset + (kVolumeRecordSize - over);
}

// Writes one record of the changed list; a deleted one then leaves the tree.
KLErr SaveRecord(FIDVolume* vol, FIDRecord* r, uint32_t* end) {
  const bool deleted = (r->flags & kFIDDeleted) != 0;
  const char* name = r->name;
  if (r->flags & kFIDPostOfficeFlag) {
    const char* po = GetPostOfficeName();
    if (po[0] != 0) name = po;
  }
  if (strnlen(name, kFIDNameMax + 1) > static_cast<size_t>(kFIDNameMax)) {
    KLConsolePrintf("%s: Multi-chunk filename not supported yet - limited to %lu characters\n", LogSafeText(name).c_str(),
                    static_cast<uint32_t>(kFIDNameMax));
    return kKLErrBadPath;
  }
  uint32_t offset = r->fileOffset;
  const bool fresh = offset == 0;
  if (fresh) offset = *end;
  if (!OnBoundary(offset)) {
    KLConsolePrintf("*** ERROR: Invalid %s offset for FID record: %lu\n", fresh ? "EOF" : "file", offset);
    offset = NextBoundary(offset);
    KLConsolePrintf("           Updating to offset %lu for [%04hX:%08lX,\"%s\"]\n", offset, vol->volId,
                    r->parent != nullptr ? r->parent->fid : 0u, LogSafeText(name).c_str());
  }
  if (FIDDebugLevel() >= 2) {
    KLConsolePrintf("Saving [%04hX:%08lX] \"%s\" (%s)\n", vol->volId, r->fid, LogSafeText(name).c_str(),
                    deleted ? "deleted" : "new/changed");
  }
  uint8_t bytes[kVolumeRecordSize];
  const uint32_t parent = r->parent != nullptr ? r->parent->fid : 0;
  EncodeDirRecord(r->fid, parent, name, r->flags & (kDirDeletedFlag | kDirPostOfficeFlag), bytes);
  KL_TRY(FIDWriteExact(vol->file, offset, bytes, kVolumeRecordSize));
  r->fileOffset = offset;
  if (offset + kVolumeRecordSize > *end) *end = offset + kVolumeRecordSize;
  r->nextChanged = nullptr;
  if (deleted) {
    FIDRemoveRecord(r);
  } else {
    r->flags &= ~(kFIDChanged | kFIDDeleted);
  }
  return kNoErr;
}

KLErr SaveVolumeLocked(FIDVolume* vol) {
  char path[kKLPathMax + 1] = "";
  bool open = false;
  KLErr e = kNoErr;
  if (vol->firstChanged != nullptr) {
    e = FIDOpenForWrite(vol, path);
    open = e.ok();
    if (open) {
      const int32_t size = vol->file->Seek(0, 2);
      uint32_t end = size < 0 ? kVolumeHeaderSize : static_cast<uint32_t>(size);
      if (end < kVolumeHeaderSize) end = kVolumeHeaderSize;
      // The list head follows the records written, so a failure leaves only what is left.
      // A deleted folder marked before its (deleted) sub-folders goes to the end of the list
      // once, so that they leave the tree first and it can follow them.
      std::vector<FIDRecord*> deferred;
      while (e.ok() && vol->firstChanged != nullptr) {
        FIDRecord* r = vol->firstChanged;
        FIDRecord* next = r->nextChanged;
        if ((r->flags & kFIDDeleted) && r->child != nullptr && next != nullptr &&
            std::find(deferred.begin(), deferred.end(), r) == deferred.end()) {
          deferred.push_back(r);
          vol->firstChanged = next;
          FIDAppendChanged(r);
          continue;
        }
        e = SaveRecord(vol, r, &end);  // a deleted record is gone after this
        if (!e.ok()) break;
        vol->firstChanged = next;
        if (next == nullptr) vol->lastChanged = nullptr;
      }
    }
  }
  if (e.ok() && (vol->flags & kFIDVolHeaderChanged)) {
    if (!open) {
      e = FIDOpenForWrite(vol, path);
      open = e.ok();
    }
    if (e.ok()) {
      if (FIDDebugLevel() >= 2) KLConsolePrintf("Saving header for volume %04hX...\n", vol->volId);
      uint8_t head[kVolumeHeaderSize];
      EncodeVolumeHeader(vol->volId, (vol->flags & kFIDVolSorted) != 0, vol->refId, vol->lastFID,
                         vol->loadedCount + vol->addedCount, head);
      e = FIDWriteExact(vol->file, 0, head, kVolumeHeaderSize);
    }
  }
  if (open) {
    // Saved means on the disk: the records and header are synced before the close.
    if (e.ok()) e = vol->file->Flush();
    const KLErr closed = vol->file->Close();
    if (e.ok()) e = closed;
    ++S().volumeWrites;
  }
  if (FIDDebugLevel() >= 2) KLConsolePrintf("Changes saved for volume #%04hX: %s\n", vol->volId, vol->mapping);
  if (e.ok()) vol->flags &= ~(kFIDVolHeaderChanged | kFIDVolReported);
  return e;
}

// MASTER.FID is written whole under a temporary name and put in place in one step, so a
// crash leaves the old file or the new one.
KLErr SaveMaster() {
  if (S().notLoaded) return kFIDErrReadOnly;
  char path[kKLPathMax + 1] = "";
  KLErr e = FIDOpenForWrite(nullptr, path);
  if (!e.ok()) {
    KLConsolePrintf("Could not open master volume: %s\n", LogPath(path).c_str());
    return e;
  }
  if (FIDDebugLevel() >= 2) KLConsolePrintf("Saving changes to %s ...\n", LogPath(path).c_str());
  FIDLock();
  CKLFile* f = S().masterFile;
  // Open only to learn that it can be written: the new contents go beside it.
  e = f->Close();
  KLFileSpec spec{};
  if (e.ok()) e = f->GetSpec(&spec);
  std::vector<uint8_t> bytes(kMasterHeaderSize);
  EncodeMasterHeader(S().lastVolId, bytes.data());
  for (FIDVolume* v = S().volumes; e.ok() && v != nullptr; v = v->next) {
    if (v->flags & kFIDVolProvisional) continue;
    const size_t at = bytes.size();
    bytes.resize(at + kMasterRecordSize);
    EncodeMasterRecord(v->volId, v->drive, v->refId, v->serial, v->label, v->mapping, &bytes[at]);
  }
  if (e.ok()) {
    e = KLWriteFileDurably(spec.folder, spec.name, kMasterTempName, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (!e.ok()) {
    if (!S().masterErrorLogged) {
      KLConsolePrintf("Could not update master volume: %s\n", LogPath(path).c_str());
      KLConsolePrintf("Error %u: %s\n", static_cast<uint32_t>(e.code()), FileErrorName(e));
      S().masterErrorLogged = true;
    }
  } else {
    // The flag stays set until the whole file is written, so a failed write is retried.
    S().masterChanged = false;
    S().masterErrorLogged = false;
  }
  FIDUnlock();
  return e;
}

}  // namespace

KLErr FIDOpenForWrite(FIDVolume* vol, char* path) {
  KL_TRY(FIDCheckWritable(vol));
  CKLFile* f = vol != nullptr ? vol->file : S().masterFile;
  if (f == nullptr) return kKLErrProgram;
  char where[kKLPathMax + 1];
  FIDFilePath(f, where);
  if (path != nullptr) KLStrNCopy(path, where, kKLPathMax);
  if (f->IsOpen()) return kNoErr;
  const KLErr e = f->Open(kKLReadWrite, kKLShareRead);
  if (!e.ok() && QuietTimeOver(&S().openErrorLogged, &S().lastOpenErrorTick)) {
    if (path == nullptr && vol != nullptr) {
      char drive[8] = "";
      if (!KLDriveLetterName(vol->drive, drive).ok()) std::snprintf(drive, sizeof drive, "#%04hX", vol->volId);
      KLConsolePrintf("Volume %s (%s): %s\n", drive, vol->mapping, FileErrorName(e));
    } else {
      KLConsolePrintf("%s: %s\n", LogPath(where).c_str(), FileErrorName(e));
    }
  }
  return e;
}

KLErr SaveVolumeFIDs(FIDVolume* vol) {
  if (vol == nullptr) return kKLErrProgram;
  if (vol->flags & (kFIDVolUnusable | kFIDVolProvisional)) return kNoErr;
  if (!(vol->flags & kFIDVolAvailable)) return kKLErrFileNotFound;
  FIDLock();
  const KLErr e = SaveVolumeLocked(vol);
  FIDUnlock();
  return e;
}

uint32_t FIDVolumeWrites() { return S().volumeWrites; }

KLErr FIDSaveAll() {
  if (S().saving) return kNoErr;
  S().saving = true;
  KLErr first = kNoErr;
  if (S().masterChanged) first = SaveMaster();
  if (first.ok()) {
    for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
      if (!(v->flags & kFIDVolAvailable)) continue;
      if (!S().multiVolume && v->volId != kFIDPrimaryVolume) continue;
      const bool reported = (v->flags & kFIDVolReported) != 0;
      const KLErr e = SaveVolumeFIDs(v);
      if (e.ok()) continue;
      if (first.ok()) first = e;
      if (!reported && QuietTimeOver(&S().volumeErrorLogged, &S().lastVolumeErrorTick)) {
        v->flags |= kFIDVolReported;
        KLConsolePrintf("Error %lu saving volume information for %s (#%04hX).\n", static_cast<uint32_t>(e.code()),
                        v->mapping, v->volId);
      }
    }
  }
  S().saving = false;
  return first;
}
