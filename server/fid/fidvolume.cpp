// The volumes of the FID system: how a drive becomes a volume record, how records are
// matched with drives at load (a volume may have moved to another drive letter), iteration
// over the drives' volumes, where a volume's FID file lives and how it moves, and how a
// volume is forgotten. With multiple volumes off only the primary volume exists and the
// operations on other drives answer 4117 or 4119.

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/file.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fiderror.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"

namespace {

FIDState& S() { return FIDModule(); }

// Marks a live iterator. FIDVolumeIterNext and FIDVolumeIterEnd answer kKLErrProgram for a handle
// that does not carry it.
constexpr uint32_t kIterTag = 0x56457665;
// Highest index handed to KLDriveToVolume. The index starts at -1 and is raised before use, so 0
// to 256 are tried and 257 ends the walk.
constexpr int16_t kIterLastIndex = 256;
// DriveInfo adds these bits to whatever the caller asks for, so a caller that passes 0 gets them
// too.
constexpr uint32_t kFileLayerInfoBits = 0x102;
// FIDNewVolume takes either bit as the sign of a removable drive, while FIDVolumeInfo sets both
// for a volume flagged kFIDVolRemovable.
constexpr uint32_t kRemovableInfoFlags = 0x04 | 0x08;

using FilePtr = std::unique_ptr<CKLFile, KLObjectDeleter>;

// The length given to FIDSameName is that of the second text. Callers pass the drive's present
// text first and the stored record's text second.
bool SameText(const char* a, const char* b) { return FIDSameName(a, b, std::strlen(b)); }

// The file layer's information about a drive, in the FID system's record.
KLErr DriveInfo(int16_t drive, uint32_t options, FIDVolInfo* info) {
  KLVolumeInfo v;
  const KLErr e = KLVolumeInfoRequest(drive, 0, options | kFileLayerInfoBits | kKLVolKind | kKLVolNetworkName, &v);
  // Set even when the request failed. The other fields then keep what the caller put there, so a
  // caller that wants blanks must zero the record first.
  info->drive = drive;
  if (!e.ok()) return e;
  info->flags = v.flags;
  info->kind = v.kind;
  info->serial = v.serialNumber;
  // The limit of sizeof minus one leaves room for the terminating zero; the same holds for the
  // mapping below.
  KLPToCStrN(info->label, v.volumeName, sizeof info->label - 1);
  KLPToCStrN(info->mapping, v.networkName, sizeof info->mapping - 1);
  return kNoErr;
}

// The volume's own copy of its FID file: "X:\<post office>\VOLUME.FID" on its drive.
KLErr OnVolumePlace(FIDVolume* vol, CKLFile* file, bool create) {
  // The creating form is for a file about to be written, either a new volume file or the target of
  // a move. The other form points at a file that should already be there.
  return create ? FIDLocateFileCreate(file, vol->drive, kVolumeFileName, 0)
                : FIDLocateFile(file, vol->drive, kVolumeFileName, 0);
}

// The copy beside MASTER.FID: "VOL-%04X.FID".
KLErr BesideMasterPlace(FIDVolume* vol, CKLFile* file) {
  char folder[kKLPathMax + 1];
  KL_TRY(FIDMasterFolder(folder));
  char name[kKLNameMax + 1];
  // The name depends on the volume number alone, not on the drive letter, so it stays the same
  // when the volume moves. Volume 0x12 gives VOL-0012.FID.
  std::snprintf(name, sizeof name, kVolumeFilePattern, static_cast<unsigned>(vol->volId));
  return FIDPointFile(file, folder, name);
}

// Keeps the primary volume at the head and the others in the order they were linked, so walks that
// stop at the first match try the primary volume first. Other volumes must come in with next null,
// because it is not set here.
void LinkVolume(FIDVolume* vol) {
  if (vol->volId == kFIDPrimaryVolume) {
    vol->next = S().volumes;
    S().volumes = vol;
    return;
  }
  // tail points at the link to change and not at a record, so an empty list needs no case of its
  // own.
  FIDVolume** tail = &S().volumes;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = vol;
}

// Takes the record out of the list but does not free it; that is left to the caller. A volume that
// is not in the list is left alone.
void UnlinkVolume(FIDVolume* vol) {
  for (FIDVolume** p = &S().volumes; *p != nullptr; p = &(*p)->next) {
    if (*p == vol) {
      *p = vol->next;
      vol->next = nullptr;
      return;
    }
  }
}

// A moved volume: another drive (not the primary one) holding a volume whose mapping is
// the record's.
bool FindMovedVolume(FIDVolume* vol) {
  // Drives 0 to 25 are A to Z, so drive 3 is D. The first match in letter order wins and changes
  // vol->drive; without a match the record is untouched.
  for (int16_t drive = 0; drive < 26; ++drive) {
    if (drive == S().primaryDrive || KLBuildVolumeList(drive) == kKLDriveNone) continue;
    FIDVolInfo info{};
    // An empty stored mapping identifies nothing, so it must not match a drive whose mapping is
    // empty as well.
    if (DriveInfo(drive, 0, &info).ok() && vol->mapping[0] != 0 && SameText(info.mapping, vol->mapping)) {
      vol->drive = drive;
      return true;
    }
  }
  return false;
}

// Compares against the drive on record only. A serial of zero on either side counts as unknown and
// never matches, and a network drive is refused even when the serials are equal.
bool SerialMatches(FIDVolume* vol) {
  FIDVolInfo info{};
  if (!DriveInfo(vol->drive, 0, &info).ok()) return false;
  return info.serial != 0 && vol->serial != 0 && info.serial == vol->serial && info.kind != kKLDriveNetwork;
}

// Ties a volume record to the volume file found on a drive. With vol given, the file must carry
// that volume's number; with nullptr, the number in the header picks the record. The header is
// checked in full before the flags, drive or loaded records change, so a file refused on its
// header leaves them as they were.
KLErr AdoptVolumeFile(int16_t drive, FIDVolume* vol) {
  if (!S().multiVolume) return kKLErrNoSuchVolume;
  const uint32_t kind = KLBuildVolumeList(drive);
  if (kind == kKLDriveNone || kind == kKLDriveFloppy) return kKLErrNoSuchVolume;
  FilePtr file(FIDNewFileObject());
  if (!file) return kKLErrFileMemory;
  KL_TRY(FIDLocateFile(file.get(), drive, kVolumeFileName, 0));
  if (!file->Exists()) return kKLErrFileNotFound;
  char path[kKLPathMax + 1];
  FIDFilePath(file.get(), path);
  KL_TRY(file->Open(kKLRead, kKLShareAll));
  uint8_t bytes[kVolumeHeaderSize];
  // The result is kept until the file is closed, so a short or failed read does not leave it open.
  KLErr e = FIDReadExact(file.get(), 0, bytes, kVolumeHeaderSize);
  (void)file->Close();
  KL_TRY(e);
  FIDVolumeHeader h;
  DecodeVolumeHeader(bytes, &h);
  if (h.kind == FIDHeaderKind::kInvalid) return kKLErrInvalidData;
  if (vol == nullptr) {
    vol = FIDFindVolume(h.volId);
    // A number without a record is not an error: the file is passed over and no volume is made for
    // it.
    if (vol == nullptr) return kNoErr;
    // A volume already available on this drive needs nothing more. On a different drive this file
    // is a second copy, as on a duplicated disk, and the one adopted first keeps the record.
    if (vol->flags & kFIDVolAvailable) {
      if (vol->drive == drive) return kNoErr;
      KLConsolePrintf("Duplicate volume (%04hX) ignored: %s\n", h.volId, LogPath(path).c_str());
      return kKLErrFileExists;
    }
  } else if (h.volId != vol->volId) {
    // The recorded drive now holds some other volume. The scan by letter in FIDDiscoverVolumes can
    // still match that file with its own record.
    return kKLErrNoSuchVolume;
  }
  // Volume numbers simply count up, so a disk from another system can carry the same one. The
  // reference ID comes from FIDUniqueStamp when the volume is made, and both must agree.
  if (h.refId != vol->refId) {
    KLConsolePrintf("Error loading volume (%04hX) info - invalid ref ID :\n  for %s\n", vol->volId, LogPath(path).c_str());
    return kKLErrInvalidData;
  }
  if (h.recordSize != kVolumeRecordSize) {
    KLConsolePrintf("Error loading volume info: unrecognized file format:\n  for %s\n", LogPath(path).c_str());
    return kKLErrInvalidData;
  }
  if (vol->file == nullptr) vol->file = FIDNewFileObject();
  // The local file object goes away at return, so the volume's own object has to be pointed at the
  // same file.
  if (vol->file == nullptr || !FIDLocateFile(vol->file, drive, kVolumeFileName, 0).ok()) {
    KLConsolePrintf("Error loading volume info: could not transfer file ownership:\n  for %s\n", LogPath(path).c_str());
    return kKLErrProgram;
  }
  // Records from an earlier load must go first, because FIDLoadVolumeRecords fills this same
  // volume below.
  FIDFreeRecords(vol);
  vol->flags |= kFIDVolAvailable | kFIDVolFileOnVolume;
  // The sorted flag is cleared and then taken from the header, so it describes this file and not
  // one loaded before.
  vol->flags &= ~(kFIDVolUnusable | kFIDVolSorted);
  if (h.flags & kVolumeSortedFlag) vol->flags |= kFIDVolSorted;
  vol->drive = drive;
  // A header value below kFIDRoot is raised to it, the value a volume fresh from FIDNewVolume
  // starts with.
  vol->lastFID = h.lastFID < kFIDRoot ? kFIDRoot : h.lastFID;
  KL_TRY(vol->file->Open(kKLRead, kKLShareAll));
  e = FIDLoadVolumeRecords(vol, path, h);
  (void)vol->file->Close();
  // The volume stays available on this drive but is marked unusable, and the caller still gets the
  // error.
  if (!e.ok()) vol->flags |= kFIDVolUnusable;
  return e;
}

}  // namespace

// ---- Matching volumes with drives ----

bool FIDVolumeAtDrive(FIDVolume* vol, int16_t drive) {
  // The primary volume, and one whose FID file lives on the volume itself, are accepted without
  // asking the drive. For the second sort, AdoptVolumeFile does the real check through the file's
  // header.
  if (vol->volId == kFIDPrimaryVolume || (vol->flags & kFIDVolFileOnVolume)) return true;
  FIDVolInfo info{};
  if (!DriveInfo(drive, 0, &info).ok()) return false;
  return vol->mapping[0] != 0 && SameText(info.mapping, vol->mapping);
}

// The first test that succeeds decides. A mapping found on another drive comes before an equal
// serial on the recorded one, and only that middle step changes vol->drive. The serial test
// catches a volume whose mapping was changed in place.
bool FIDDecideAvailable(FIDVolume* vol) {
  if (FIDVolumeAtDrive(vol, vol->drive)) return true;
  if (FindMovedVolume(vol)) return true;
  return SerialMatches(vol);
}

// The first pass tries each missing volume on its recorded drive, the second scans the letters.
// The order settles duplicates: if a volume is recorded on E and a copy of its file is on D, the
// first pass adopts E and the scan then reports D as the duplicate. In letter order alone, D would
// have won.
void FIDDiscoverVolumes() {
  if (!S().multiVolume) return;
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if (!(v->flags & kFIDVolAvailable) && v->drive != S().primaryDrive && v->drive >= 0) {
      (void)AdoptVolumeFile(v->drive, v);
    }
  }
  for (int16_t drive = 0; drive < 26; ++drive) {
    if (drive != S().primaryDrive) (void)AdoptVolumeFile(drive, nullptr);
  }
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if (!(v->flags & kFIDVolAvailable)) {
      KLConsolePrintf("Error: volume #%04hX (%s) unavailable (not found).\n", v->volId, v->mapping);
    }
  }
}

// Brings the stored serial, label and mapping up to date, since these are what later matching
// compares with. A drive that gives no information keeps its old values, and the master is marked
// only for a volume where something differed.
void FIDCheckVolumeLabels() {
  const bool debug = FIDDebugLevel() != 0;
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if (!(v->flags & kFIDVolAvailable) || (v->flags & kFIDVolProvisional)) continue;
    FIDVolInfo info{};
    if (!DriveInfo(v->drive, 0, &info).ok()) continue;
    bool changed = false;
    if (info.serial != v->serial) {
      if (debug) {
        KLConsolePrintf("Warning: Volume #%04hX serial # has changed from %08lX to %08lX.\n", v->volId, v->serial,
                        info.serial);
      }
      v->serial = info.serial;
      changed = true;
    }
    if (std::strcmp(info.label, v->label) != 0) {
      if (debug) {
        KLConsolePrintf("Note: Volume #%04hX label has changed from \"%s\" to \"%s\".\n", v->volId, v->label,
                        info.label);
      }
      changed = true;
    }
    if (std::strcmp(info.mapping, v->mapping) != 0) {
      // A change between two mappings that both begin with a bracket is not reported, but it is
      // still stored and marks the master.
      if (debug && !(v->mapping[0] == '[' && info.mapping[0] == '[')) {
        KLConsolePrintf("Note: Volume #%04hX mapping has changed from \"%s\" to \"%s\".\n", v->volId, v->mapping,
                        info.mapping);
      }
      changed = true;
    }
    // Copied only after the comparisons and messages above, which need the old texts.
    KLStrNCopy(v->label, info.label, sizeof v->label - 1);
    KLStrNCopy(v->mapping, info.mapping, sizeof v->mapping - 1);
    if (changed) FIDMarkMaster();
  }
}

// ---- Lookups by drive ----

FIDVolume* FIDFindVolumeByDrive(int16_t drive) {
  if (drive == -1) return nullptr;
  if (!S().multiVolume && drive != S().primaryDrive) return nullptr;
  FIDVolInfo info{};
  if (!DriveInfo(drive, 0, &info).ok()) return nullptr;
  // Second choice: a volume that agrees in label and mapping but not in a nonzero serial. It is
  // returned only if the walk finds neither an available volume on this drive nor a full match,
  // and the last one found counts. The record returned may therefore still name another drive
  // letter.
  FIDVolume* remembered = nullptr;
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if ((v->flags & kFIDVolAvailable) && v->drive == drive) return v;
    if (SameText(info.label, v->label) && SameText(info.mapping, v->mapping)) {
      if (info.serial != 0 && info.serial == v->serial) return v;
      remembered = v;
    }
  }
  return remembered;
}

// Goes by the recorded drive alone and asks the drive nothing. A nonzero any also finds
// provisional and missing volumes, which FIDNewVolume relies on to avoid a second record for one
// drive.
FIDVolume* FIDVolumeForDrive(int16_t drive, int32_t any) {
  if (drive == -1) return nullptr;
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    if (v->drive == drive && ((v->flags & kFIDVolAvailable) || any)) return v;
  }
  return nullptr;
}

// Fills info from the drive first and the volume record second. volVar works both ways: a null
// volume together with kFIDInfoCreate makes a provisional record and hands it back, while a null
// volume without that option is answered with kKLErrProgram before the drive is asked.
KLErr FIDVolumeInfo(int16_t drive, FIDVolume** volVar, uint32_t options, FIDVolInfo* info) {
  if (volVar == nullptr) {
    FIDAssertFailed("ppVol != 0", __LINE__);
    return kKLErrProgram;
  }
  if (!S().multiVolume && drive != S().primaryDrive) return kKLErrAccessDenied;
  if (*volVar == nullptr && !(options & kFIDInfoCreate)) return kKLErrProgram;
  KL_TRY(DriveInfo(drive, options, info));
  // Changes only the reported kind. FIDNewVolume below asks for the kind itself and, with anyKind
  // 0, still refuses a drive that is not there.
  if ((options & kFIDInfoKindAtLeast1) && info->kind == kKLDriveNone) info->kind = kKLDriveUnknown;
  if (*volVar == nullptr) KL_TRY(FIDNewVolume(drive, 1, 0, info, volVar));
  FIDVolume* vol = *volVar;
  info->volId = vol->volId;
  // Loaded and added records together, so 40 loaded and 2 added report 42. A nonzero count already
  // in info is kept, so the caller must start with a zeroed record.
  if ((options & kFIDInfoFIDCount) && info->fidCount == 0) info->fidCount = vol->loadedCount + vol->addedCount;
  if (options & kFIDInfoFlags) {
    if (vol->flags & kFIDVolAvailable) info->flags |= 0x02;
    if (vol->flags & kFIDVolRemovable) info->flags |= kRemovableInfoFlags;
  }
  return kNoErr;
}

KLErr FIDGetVolumeInfo(uint16_t volId, uint32_t options, FIDVolInfo* info) {
  std::memset(info, 0, sizeof *info);
  FIDVolume* vol = FIDFindVolume(volId);
  if (vol == nullptr) return kKLErrNoSuchVolume;
  const KLErr e = FIDVolumeInfo(vol->drive, &vol, options, info);
  // Filled in again because FIDVolumeInfo can return before setting them; the caller then still
  // sees which volume the error belongs to.
  info->volId = vol->volId;
  info->drive = vol->drive;
  return e;
}

KLErr FIDGetVolumeInfoAll(uint16_t volId, FIDVolInfo* info) { return FIDGetVolumeInfo(volId, kFIDInfoAll, info); }

// ---- New volumes ----

KLErr FIDNewVolumeId(uint16_t* volId, uint32_t* refId) {
  *volId = 0;
  *refId = 0;
  if (!S().multiVolume) return kKLErrAccessDenied;
  // The counter only goes up here, and at kFIDLastVolume no further number is given, so it cannot
  // run past the range or wrap.
  if (S().lastVolId >= kFIDLastVolume) return kKLErrFileLimit;
  *volId = ++S().lastVolId;
  *refId = FIDUniqueStamp();
  // The counter has changed even if FIDNewVolume fails later; the number is then used up and not
  // handed back.
  FIDMarkMaster();
  return kNoErr;
}

// Gives a drive its volume record; a record the drive already has, in whatever state, is handed
// back as success. A provisional volume gets no FID file until FIDSetVolumeFileHome writes one.
// Otherwise the file is made at once, and a failure there takes the record away again. On errors
// *out is null.
KLErr FIDNewVolume(int16_t drive, int32_t provisional, int32_t anyKind, const FIDVolInfo* given, FIDVolume** out) {
  *out = nullptr;
  if (S().notLoaded) return kFIDErrReadOnly;
  if (!S().multiVolume && drive != S().primaryDrive) return kKLErrAccessDenied;
  if (FIDVolume* existing = FIDVolumeForDrive(drive, 1)) {
    *out = existing;
    return kNoErr;
  }
  uint32_t kind = KLBuildVolumeList(drive);
  if (kind == kKLDriveNone) {
    if (!anyKind) return kKLErrNoSuchVolume;
    kind = kKLDriveUnknown;
  }
  if (kind == kKLDriveFloppy) return kFIDErrVolumeNotSupported;

  FIDBeginOp();
  // From here on each return must go through end, which closes the operation just opened. An error
  // passed in outranks one from the closing.
  auto end = [](KLErr e) {
    const KLErr saved = FIDEndOp();
    return e.ok() ? saved : e;
  };
  FIDVolInfo info{};
  if (given != nullptr) {
    info = *given;
  } else {
    const KLErr e = DriveInfo(drive, 0, &info);
    if (!e.ok()) return end(e);
  }
  std::unique_ptr<FIDVolume> vol(new (std::nothrow) FIDVolume());
  if (!vol) return end(kKLErrFileMemory);
  // The root has to exist before the file is made, because FIDCreateVolumeFile looks up the
  // post-office folder beneath it.
  FIDMakeRoot(vol.get());
  KLErr e = FIDNewVolumeId(&vol->volId, &vol->refId);
  if (!e.ok()) return end(e);
  vol->drive = drive;
  vol->serial = info.serial;
  KLStrNCopy(vol->label, info.label, sizeof vol->label - 1);
  KLStrNCopy(vol->mapping, info.mapping, sizeof vol->mapping - 1);
  vol->lastFID = kFIDRoot;
  if (info.flags & kRemovableInfoFlags) vol->flags |= kFIDVolRemovable;
  // From here the list holds the record and no unique_ptr guards it, so a later failure must
  // unlink it before deleting it.
  FIDVolume* v = vol.release();
  LinkVolume(v);
  if (provisional) {
    v->flags |= kFIDVolProvisional;
  } else {
    v->file = FIDNewFileObject();
    e = v->file != nullptr ? FIDCreateVolumeFile(v, nullptr) : KLErr(kKLErrFileMemory);
    if (!e.ok()) {
      UnlinkVolume(v);
      delete v;
      return end(e);
    }
    // Set only once the file is on disk; a provisional volume goes without this flag.
    v->flags |= kFIDVolAvailable;
    FIDMarkMaster();
  }
  FIDMarkVolume(v, nullptr);
  *out = v;
  return end(kNoErr);
}

// Makes a FID file holding just a header, at the home that kFIDVolFileOnVolume selects. Each step
// runs only while e is still good, so the lock and the operation are released in one place at the
// end. On failure a file made by this call is deleted.
KLErr FIDCreateVolumeFile(FIDVolume* vol, char* pathOut) {
  if (!S().multiVolume) return kKLErrAccessDenied;
  if (vol == nullptr) return kKLErrProgram;
  if (vol->file == nullptr) vol->file = FIDNewFileObject();
  if (vol->file == nullptr) return kKLErrFileMemory;
  FIDBeginOp();
  FIDLock();
  // Stays empty when the place could not be worked out; the error branch then prints the volume
  // number in its stead.
  char path[kKLPathMax + 1] = "";
  bool created = false;
  KLErr e = kNoErr;
  if (vol->flags & kFIDVolFileOnVolume) {
    e = KLBuildVolumeList(vol->drive) == kKLDriveCDROM ? KLErr(kKLErrVolumeReadOnly) : OnVolumePlace(vol, vol->file, true);
  } else {
    e = BesideMasterPlace(vol, vol->file);
  }
  if (e.ok()) {
    FIDFilePath(vol->file, path);
    // A file already there may hold another volume's records, so it is not overwritten. created
    // stays false, which keeps the cleanup below from deleting it.
    if (vol->file->Exists()) {
      KLConsolePrintf("Error: Unexpected file found: %s\n", LogPath(path).c_str());
      e = kKLErrFileExists;
    }
  }
  if (e.ok()) {
    e = vol->file->Create();
    created = e.ok();
  }
  if (e.ok()) {
    FIDRecord* po = nullptr;
    e = FIDFindChild(vol->root.get(), GetPostOfficeName(), 1, &po);
    if (e.ok()) {
      po->flags |= kFIDPostOfficeFlag;
      vol->poFolder = po;
    }
  }
  if (e.ok()) {
    if (FIDDebugLevel() != 0) KLConsolePrintf("Creating %s\n", LogPath(path).c_str());
    e = vol->file->Open(kKLWrite, kKLShareNone);
    if (!e.ok()) {
      KLConsolePrintf("Cannot open new volume file: %s\n", LogPath(path).c_str());
      KLConsolePrintf("Error: %s\n", FileErrorName(e));
    } else {
      uint8_t head[kVolumeHeaderSize];
      EncodeVolumeHeader(vol->volId, true, vol->refId, kFIDRoot, 0, head);
      e = FIDWriteExact(vol->file, 0, head, kVolumeHeaderSize);
      // The file is closed even after a failed write, and the closing error counts only if the
      // write succeeded.
      const KLErr closed = vol->file->Close();
      if (e.ok()) e = closed;
    }
  }
  if (e.ok()) {
    // A file without records is in order by nature, hence the sorted flag.
    vol->flags |= kFIDVolHeaderChanged | kFIDVolSorted;
    FIDMarkMaster();
    if (pathOut != nullptr) KLStrNCopy(pathOut, path, kKLPathMax);
  } else {
    if (path[0] == 0) {
      KLConsolePrintf("Error creating volume file %04hX: %s\n", vol->volId, FileErrorName(e));
    } else {
      KLConsolePrintf("Error creating volume file: %s\n", LogPath(path).c_str());
      KLConsolePrintf("Error: %s\n", FileErrorName(e));
    }
    if (created) (void)vol->file->DeleteFile();
  }
  FIDUnlock();
  const KLErr saved = FIDEndOp();
  return e.ok() ? saved : e;
}

// ---- Moving a volume's FID file ----

KLErr FIDSetVolumeFileHome(uint16_t volId, int32_t onVolume) {
  // A volume with a file has it moved, or is left alone if the file is already where it is wanted.
  // A provisional volume has no file yet, so one is created in the chosen place, which ends its
  // provisional state.
  FIDVolume* vol = FIDFindVolume(volId);
  if (vol == nullptr) return kKLErrNoSuchVolume;
  if (!S().multiVolume) return kKLErrAccessDenied;
  // The mirror is asked only when the file is to live beside the master, and before any flag
  // changes, so a refusal leaves the volume as it was.
  if (!onVolume && S().mirror.mayRelocate != nullptr) KL_TRY(S().mirror.mayRelocate(vol, 0));
  const bool here = (vol->flags & kFIDVolFileOnVolume) != 0;
  if (!(vol->flags & kFIDVolProvisional)) {
    if (here == (onVolume != 0)) return kNoErr;
    // The sense is reversed: the move takes nonzero for the place beside the master.
    return FIDMoveVolumeFile(vol, !onVolume);
  }
  // The flag must be right before FIDCreateVolumeFile runs, which reads it to choose the place.
  if (onVolume) {
    vol->flags |= kFIDVolFileOnVolume;
  } else {
    vol->flags &= ~kFIDVolFileOnVolume;
  }
  FIDBeginOp();
  KLErr e = FIDCreateVolumeFile(vol, nullptr);
  if (e.ok()) {
    vol->flags = (vol->flags & ~kFIDVolProvisional) | kFIDVolAvailable;
    FIDMarkMaster();
    FIDMarkVolume(vol, nullptr);
  }
  const KLErr saved = FIDEndOp();
  return e.ok() ? saved : e;
}

// Copies first and deletes afterwards, so a failed copy leaves the volume's flags and its own file
// object on the old place. A source that cannot be deleted is only reported, because the new copy
// is already complete.
KLErr FIDMoveVolumeFile(FIDVolume* vol, int32_t toPrimary) {
  if (!S().multiVolume) return kKLErrAccessDenied;
  if (vol == nullptr) return kKLErrProgram;
  FilePtr source(FIDNewFileObject());
  FilePtr target(FIDNewFileObject());
  if (!source || !target) return kKLErrFileMemory;
  if (toPrimary) {
    KL_TRY(OnVolumePlace(vol, source.get(), false));
    KL_TRY(BesideMasterPlace(vol, target.get()));
  } else {
    if (KLBuildVolumeList(vol->drive) == kKLDriveCDROM) return kKLErrVolumeReadOnly;
    KL_TRY(BesideMasterPlace(vol, source.get()));
    KL_TRY(OnVolumePlace(vol, target.get(), true));
  }
  char sourcePath[kKLPathMax + 1];
  char targetPath[kKLPathMax + 1];
  FIDFilePath(source.get(), sourcePath);
  FIDFilePath(target.get(), targetPath);
  if (target->Exists()) {
    KLConsolePrintf("Error: Unexpected file found: %s\n", targetPath);
    return kKLErrFileExists;
  }
  FIDLock();
  KLErr e = source->CopyTo(target.get());
  if (e.ok()) {
    const KLErr removed = source->DeleteFile();
    if (!removed.ok()) {
      KLConsolePrintf("Error %lu removing source file on volume .FID move.\n", static_cast<uint32_t>(removed.code()));
      KLConsolePrintf("  You are suggested to manually delete: %s\n", sourcePath);
    }
    const KLErr moved = toPrimary ? BesideMasterPlace(vol, vol->file) : OnVolumePlace(vol, vol->file, false);
    // The copy is made and the source possibly gone, so there is no way back. The volume is marked
    // unusable, while the home flag below still records where the file now is.
    if (!moved.ok()) {
      vol->flags |= kFIDVolUnusable;
      KLConsolePrintf("Error %lu updating path for volume (#%04hX) info: marking read-only.\n",
                      static_cast<uint32_t>(moved.code()), vol->volId);
    }
    if (toPrimary) {
      vol->flags &= ~kFIDVolFileOnVolume;
    } else {
      vol->flags |= kFIDVolFileOnVolume;
    }
    vol->flags |= kFIDVolAvailable;
    FIDMarkMaster();
  }
  FIDUnlock();
  if (e.ok()) FIDMarkVolume(vol, nullptr);
  return e;
}

// ---- Forgetting a volume ----

KLErr FIDDeleteVolumeFile(FIDVolume* vol) {
  // No file to delete counts as success, whether the volume is provisional, has no file object or
  // its file is already gone.
  if (vol->flags & kFIDVolProvisional) return kNoErr;
  if (vol->file == nullptr) return kNoErr;
  char path[kKLPathMax + 1];
  FIDFilePath(vol->file, path);
  if (vol->file->Exists()) {
    KL_TRY(vol->file->DeleteFile());
    KLConsolePrintf("Deleted obsolete FID info file: %s\n", LogPath(path).c_str());
  }
  if (vol->flags & kFIDVolFileOnVolume) {
    FilePtr folder(FIDNewFileObject());
    // A null name points at the folder that held the file. A folder that cannot be removed is not
    // an error; it just gets no message.
    if (folder && FIDLocateFile(folder.get(), vol->drive, nullptr, 0).ok()) {
      char folderPath[kKLPathMax + 1];
      FIDFilePath(folder.get(), folderPath);
      if (folder->DeleteFolder().ok()) KLConsolePrintf("Removed empty directory: %s\n", folderPath);
    }
  }
  return kNoErr;
}

// Without purge, a volume that still has folders is refused and a file that cannot be deleted
// stops the removal. With purge, the records go first and the file error is ignored. A provisional
// volume stays in the list without its records; any other is deleted, so the caller's pointer is
// dead after success.
KLErr FIDRemoveVolume(FIDVolume* vol, int32_t purge) {
  if (vol == nullptr) {
    FIDAssertFailed("pVol != 0", __LINE__);
    return kKLErrProgram;
  }
  if (S().volumes == nullptr) return kKLErrNoSuchVolume;
  if (purge) {
    if (FIDDebugLevel() >= 2) {
      for (const FIDIndexEntry& e : vol->index) {
        KLConsolePrintf("FID [%04hX:%08.8lX] purged: %s\n", vol->volId, e.fid, LogSafeText(e.record->name).c_str());
      }
      for (const FIDIndexEntry& e : vol->added) {
        KLConsolePrintf("FID [%04hX:%08.8lX] purged: %s\n", vol->volId, e.fid, LogSafeText(e.record->name).c_str());
      }
    }
    // Must follow the log loops, which read the names through the index entries.
    FIDFreeRecords(vol);
  }
  if (vol->root && vol->root->child != nullptr) return kKLErrAccessDenied;
  const KLErr e = FIDDeleteVolumeFile(vol);
  if (!e.ok() && !purge) return e;
  FIDLock();
  if (vol->flags & kFIDVolProvisional) {
    FIDFreeRecords(vol);
  } else {
    UnlinkVolume(vol);
    delete vol;
    FIDMarkMaster();
  }
  FIDUnlock();
  return kNoErr;
}

KLErr FIDPurgeVolume(uint16_t volId) {
  FIDVolume* vol = FIDFindVolume(volId);
  if (vol == nullptr) return kKLErrNoSuchVolume;
  if (volId == kFIDPrimaryVolume || !S().multiVolume) return kKLErrAccessDenied;
  if (S().mirror.mayRelocate != nullptr) KL_TRY(S().mirror.mayRelocate(vol, 1));
  // Read now, because FIDRemoveVolume may delete the record.
  const bool provisional = (vol->flags & kFIDVolProvisional) != 0;
  KLErr e = kNoErr;
  if (vol->root && vol->root->child != nullptr && FIDDebugLevel() != 0) {
    char drive[4];
    e = KLDriveLetterName(vol->drive, drive);
    if (e.ok()) KLConsolePrintf("Purging volume %s (#%04hX, \"%s\") ...\n", drive, vol->volId, vol->label);
  }
  if (e.ok()) e = FIDRemoveVolume(vol, 1);
  if (e.ok()) e = FIDSaveAll();
  return provisional ? KLErr(kNoErr) : e;
}

// ---- Iteration ----

struct FIDVolumeIter {
  uint32_t tag;
  uint32_t options;
  // Last index tried, -1 before the first step. With multiple volumes off it turns 0 with the
  // single answer, and the next call reports the end.
  int16_t index;
};

// Opens an operation that lasts until FIDVolumeIterEnd, so a successful start needs its end; a
// null return has opened nothing. The error mode keeps Windows from showing a dialog when a drive
// has no medium in it.
FIDVolumeIter* FIDVolumeIterStart(uint32_t options) {
  FIDVolumeIter* iter = new (std::nothrow) FIDVolumeIter{kIterTag, options, -1};
  if (iter == nullptr) return nullptr;
  FIDCheckDebug();
  (void)SetErrorMode(SEM_FAILCRITICALERRORS);
  FIDBeginOp();
  return iter;
}

KLErr FIDVolumeIterNext(FIDVolumeIter* iter, FIDVolInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (iter == nullptr || iter->tag != kIterTag) return kKLErrProgram;
  if (!S().multiVolume) {
    if (iter->index != -1) return kKLErrEndOfFile;
    iter->index = 0;
    FIDVolume* vol = FIDVolumeForDrive(S().primaryDrive, 1);
    const KLErr e = FIDVolumeInfo(S().primaryDrive, &vol, iter->options, info);
    if (!e.ok()) info->drive = -1;
    return e;
  }
  // A drive that gives no information is skipped, so one bad drive does not end the walk. Only the
  // last index or an error from KLDriveToVolume does.
  for (;;) {
    ++iter->index;
    if (iter->index > kIterLastIndex) return kKLErrEndOfFile;
    uint16_t reference = 0;
    KL_TRY(KLDriveToVolume(iter->index, &reference));
    const int16_t drive = static_cast<int16_t>(reference);
    FIDVolume* vol = FIDFindVolumeByDrive(drive);
    // The kind matters only for drives without a record; a drive matched with a volume is not
    // filtered by it.
    if (vol == nullptr) {
      const uint32_t kind = KLBuildVolumeList(drive);
      if (kind == kKLDriveNone || kind == kKLDriveFloppy) continue;
    }
    const bool created = vol == nullptr;
    const KLErr e = FIDVolumeInfo(drive, &vol, iter->options, info);
    if (e.ok()) return kNoErr;
    if (created && vol != nullptr) (void)FIDRemoveVolume(vol, 0);
    std::memset(info, 0, sizeof *info);
    info->drive = -1;
  }
}

// Answers with the result of closing the operation that the start opened. A bad handle closes
// nothing.
KLErr FIDVolumeIterEnd(FIDVolumeIter* iter) {
  if (iter == nullptr || iter->tag != kIterTag) return kKLErrProgram;
  iter->tag = 0;
  delete iter;
  return FIDEndOp();
}
