// The passes of the trash collection over the volumes of the post office: the conference
// table, the conferences of additional volumes, the deleted users' folders and the purge of
// volumes nothing uses any more.
#include <cstdio>
#include <cstring>

#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/log/srvlog.h"
#include "server/store/trash/conftable.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/trash/trash.h"
#include "server/store/trash/trashrun.h"
#include "server/store/trash/treescan.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/volumes/voltable.h"

namespace {

// Counts folder lookups of FolderExists and FolderGone together, so that each 32nd one lets other
// tasks run. Wrapping is harmless, because 32 divides the counter's range evenly.
uint32_t gExistsCalls = 0;

bool HasRef(const VolEntry& e) { return e.volRef() != kNoVolRef; }
bool Mounted(const VolEntry& e) { return (e.state() & kVolMounted) != 0; }
bool FullUse(const VolEntry& e) { return (e.state() & kVolFullUse) != 0; }
// The purge passes over volumes in either use, while the conference and deleted-users passes ask
// for full use alone.
bool InUse(const VolEntry& e) { return (e.state() & (kVolFullUse | kVolLimitedUse)) != 0; }
bool Listed(const VolEntry& e) { return (e.keep() & kVolListed) != 0; }

void NameOf(const VolEntry& e, unsigned char* out) { e.GetPStr(VolEntry::kName, VolEntry::kNameField, out); }

// Accepts a null block. A failed close is reported but not returned, and the caller's pointer is
// cleared either way.
void CloseBlock(OCB** block) {
  if (*block == nullptr) return;
  const int32_t rc = CloseObj(*block, kCloseFromNoList, 1, 1, 0);
  if (rc != 0) ReportBadFID((*block)->ofr != nullptr ? (*block)->ofr->id : ObjectId{}, "Closing DUL", rc);
  *block = nullptr;
}

// Walks one deleted user's folder tree in delete mode: every object in it drops its
// reference, every container and emptied folder goes, and then the profile and the folder
// itself. 0, or the scan's code (4105 when the folder is gone).
KLErr RemoveOldUser(int16_t volume, int32_t dirId, TrashRun* trash) {
  AuditRun run;
  PrepareAuditRun(*trash, volume, &run);
  int32_t rc = AuditTree(volume, dirId, kAuditDelete | kAuditDropEmpty, &run);
  // Added before the result is checked, so that what a failed walk did see still reaches the
  // statistics.
  AbsorbAudit(run, trash);
  if (rc != 0) return rc;
  // What the audit leaves of a user's folder: the profile, then the empty folder.
  ServerFilePtr file;
  const unsigned char profile[] = "\x06" "ENProf";
  // The profile has to go first, or the folder would not be empty at the check below.
  if (PointServerFile(volume, dirId, profile, &file) == 0 && file->Exists() != 0) (void)file->DeleteFile();
  file.reset();
  // Without a name the file object stands for the folder itself. It is deleted only when listing
  // its first entry reports the end at once; a folder that still holds something, or cannot be
  // listed, stays, and the result is still 0.
  if (PointServerFile(volume, dirId, nullptr, &file) == 0) {
    KLDirEntry entry{};
    const KLErr listed = file->FindFirstEntry(&entry, 0);
    (void)file->FindClose();
    if (listed.code() == kKLErrEndOfFile) (void)file->DeleteFolder();
  }
  return 0;
}

// Whether a record of the deleted-users list can name a user's folder: a folder of this
// volume that is none of the post office's own (its root, "U", "C" or the list's folder).
// A damaged record must never hand the whole post office to a walk in delete mode.
bool IsUserFolderRecord(const ItemRec& r, int16_t volume, int32_t listDir) {
  const ObjSpec where = r.location();
  if (r.type() != kObjFolder || where.volume != volume || where.dirId == 0 || where.dirId == listDir) return false;
  int32_t root = 0;
  // If the root cannot be found, the record is refused, because it could then not be told from the
  // post office's own folders.
  if (GetVolRootDirID(volume, &root) != 0 || where.dirId == root) return false;
  for (const char* name : {"\x01" "U", "\x01" "C"}) {
    int32_t dir = root;
    // GetDirID takes the parent's id in `dir` and replaces it with the child's, so each turn
    // starts again from the root. A standard folder that cannot be found does not match.
    if (GetDirID(volume, &dir, reinterpret_cast<const unsigned char*>(name)) == 0 && dir == where.dirId) return false;
  }
  return true;
}

// The deleted-users list of one volume.
void AuditVolumeDUL(int16_t n, const unsigned char* volName, TrashRun* trash) {
  OCB* dul = nullptr;
  int32_t rc = OpenDirListFolder(n, &dul);
  if (rc == kKLErrFileNotFound) return;
  if (rc != 0) {
    LogErrorF("Auditting DUL on volume %#s", volName, rc);
    return;
  }
  if (gStoreDebugLevel >= 5) LogPrintf("Auditting DUL on volume %#s\n", volName);
  // The id is copied because the block is closed before the list's own audit needs the folder.
  const ObjectId list = dul->ofr->id;
  const DirHeader h = OFRDirHeader(*dul->ofr);
  // The count is taken once. The loop marks records without removing them, so the indexes stay
  // valid.
  const int32_t count = h.subCount() + h.itemCount();
  for (int32_t i = 0; i < count; ++i) {
    TrashYield(trash);
    // A lock that cannot be had ends the loop and marks the run incomplete, which later keeps
    // unused volumes from being purged.
    if (!WaitLock(dul->ofr)) {
      trash->stats.incomplete = true;
      break;
    }
    ItemRec r;
    int32_t offset = 0;
    rc = GetItemRec(dul->ofr, i, &offset, &r);
    if (rc != 0) {
      UnlockObj(dul->ofr);
      ReportBadFID(dul->ofr->id, "Auditting DUL", rc);
      break;
    }
    if ((r.flags() & kItemPurged) != 0) {
      UnlockObj(dul->ofr);
      continue;
    }
    const ObjSpec where = r.location();
    // A record that cannot name a user's folder gets the damaged-object code without any walk, and
    // is then reported and marked like one whose walk failed.
    rc = IsUserFolderRecord(r, n, list.dirId) ? RemoveOldUser(where.volume, where.dirId, trash) : KLErr(kSrvErrObjectDamaged);
    // Success leaves the record unmarked. A later run that finds the folder gone gets 4105 and
    // marks the record then, without a report; any other code is reported as well as marked.
    if (rc == 0) {
      UnlockObj(dul->ofr);
    } else {
      if (rc != kKLErrFileNotFound) ReportBadObjSpecF(where, rc, "Auditting old user");
      r.SetU16(ItemRec::kFlags, static_cast<uint16_t>(r.flags() | kItemPurged));
      const int32_t put = PutItemRec(dul->ofr, offset, r);
      if (put != 0) ReportBadFID(dul->ofr->id, "Auditting DUL", put);
      DirHeader changed = OFRDirHeader(*dul->ofr);
      // The header's hidden count goes up with each newly marked record, to keep it in step with
      // the purged flags. Records marked earlier were passed over above and are not counted twice.
      changed.SetU16(DirHeader::kSubHidden, static_cast<uint16_t>(changed.U16(DirHeader::kSubHidden) + 1));
      SetOFRDirHeader(*dul->ofr, changed);
      dul->ofr->dataDirty = 1;
    }
    // A server shutting down ends the loop only; the list is still closed and audited below.
    if (gServerRunning == 0) {
      trash->stats.incomplete = true;
      break;
    }
  }
  CloseBlock(&dul);
  TrashYield(trash);
  // The list's own audit drops the records marked above.
  AuditRun run;
  // A fresh run with the collection's ordinary options: delete mode is for the users' folders and
  // must not reach the list itself.
  PrepareAuditRun(*trash, n, &run);
  rc = AuditTree(n, list.dirId, trash->options, &run);
  AbsorbAudit(run, trash);
  if (rc != 0) LogErrorF("Auditting DUL on volume %#s", volName, rc);
  const unsigned char reportName[] = "\x0d" "_DeletedUsers";
  WriteAuditLine(reportName, n, nullptr, 0, run);
}

// 0 when the folder exists; 1070 when its volume is not available; else the lookup's code.
KLErr FolderLookup(int16_t volume, int32_t dirId) {
  if (++gExistsCalls % 32 == 0) KLTaskYield();
  ServerFilePtr folder;
  // Directory id 0 counts as not found without asking the file layer.
  const int32_t rc = dirId == 0 ? KLErr(kKLErrFileNotFound) : PointServerFile(volume, dirId, nullptr, &folder);
  if (gStoreDebugLevel >= 5) LogPrintf("File (%d,%ld) Exists: %d\n", volume, static_cast<int32_t>(dirId), rc == 0 ? 1 : 0);
  return rc;
}

}  // namespace

// Not the opposite of FolderGone: for an unavailable volume both are false. Code that drops
// references has to ask FolderGone.
bool FolderExists(int16_t volume, int32_t dirId) { return FolderLookup(volume, dirId) == 0; }

bool FolderGone(int16_t volume, int32_t dirId) {
  const int32_t rc = FolderLookup(volume, dirId);
  return rc != 0 && rc != kSrvErrVolumeNotAvailable;
}

// Goes through the table by index and clears entries whose folder is gone, passing over slots with
// volume 0. Entries on an unavailable volume are kept. Returns how many were cleared.
uint32_t PurgeConfTable() {
  uint32_t cleared = 0;
  const uint32_t count = ConfTableCount();
  for (uint32_t i = 0; i < count; ++i) {
    ConfTableEntry e{};
    if (!ConfTableEntryAt(i, &e) || e.volume == 0) continue;
    if (!FolderGone(e.volume, e.dirId)) continue;
    ConfTableClearEntry(i);
    ++cleared;
  }
  return cleared;
}

void AuditConfTable(TrashRun* trash) { trash->stats.confEntriesCleared += PurgeConfTable(); }

void AuditVolumeConferences(TrashRun* trash) {
  const Voltab& table = ServerVoltab();
  const int16_t home = HomeVolume();
  for (int16_t n = 1; n <= table.count(); ++n) {
    const VolEntry& e = table.entries[static_cast<size_t>(n - 1)];
    // Volume numbers start at 1 and table slots at 0. The home volume is left out of this pass,
    // unlike in AuditDeletedUsers.
    if (n == home || !HasRef(e) || !e.named() || !FullUse(e)) continue;
    unsigned char name[32];
    NameOf(e, name);
    if (Mounted(e)) {
      ObjSpec conf{};
      int32_t rc = GetVolConfSpec(n, &conf);
      if (rc == 0) {
        if (gStoreDebugLevel >= 5) LogPrintf("Auditting conferences on volume %#s\n", name);
        AuditRun run;
        PrepareAuditRun(*trash, n, &run);
        rc = AuditTree(n, conf.dirId, trash->options, &run);
        AbsorbAudit(run, trash);
      }
      // Covers both a conference folder that cannot be found and a failed walk. The error is
      // logged and the next volume is tried; the run is not marked incomplete for it.
      if (rc != 0) LogErrorF("Auditting conferences on volume %#s", name, rc);
    } else {
      LogErrorF("Volume unavailable during user/conference audit: %#s", name, 0);
      // Items on this volume were not seen and may refer to other volumes, so VolumePurgeCheck
      // must not purge on the strength of this run.
      trash->stats.incomplete = true;
    }
    if (gServerRunning == 0) {
      trash->stats.incomplete = true;
      return;
    }
  }
}

// Runs AuditVolumeDUL for each named volume in full use, the home volume included. An unmounted
// one marks the run incomplete and is passed over; a stopping server ends the pass after the
// current volume.
void AuditDeletedUsers(TrashRun* trash) {
  const Voltab& table = ServerVoltab();
  for (int16_t n = 1; n <= table.count(); ++n) {
    const VolEntry& e = table.entries[static_cast<size_t>(n - 1)];
    if (!HasRef(e) || !e.named() || !FullUse(e)) continue;
    if (!Mounted(e)) {
      trash->stats.incomplete = true;
      continue;
    }
    unsigned char name[32];
    NameOf(e, name);
    AuditVolumeDUL(n, name, trash);
    if (gServerRunning == 0) {
      trash->stats.incomplete = true;
      return;
    }
  }
}

KLErr RecordDeletedUser(const TrashUser& user) {
  OCB* dul = nullptr;
  int32_t rc = OpenDirListFolder(user.volume, &dul);
  if (rc != 0) return rc;
  ItemRec r;
  // IsUserFolderRecord later accepts only a folder record whose location is on the list's own
  // volume, so the type and the volume set here decide whether the folder will be removed.
  r.SetU16(ItemRec::kType, kObjFolder);
  ObjSpec where{};
  where.volume = user.volume;
  where.dirId = user.dirId;
  r.SetSpec(ItemRec::kLocation, where);
  r.SetPStr(ItemRec::kName, ItemRec::kNameField, user.name);
  r.SetI16(ItemRec::kFlagSlot, -1);
  int32_t index = 0;
  rc = AddItemRec(dul, &index, &r).code();
  // The list is closed whether or not the record was added. An error from adding wins over one
  // from closing.
  const int32_t closed = CloseObj(dul, kCloseFromNoList, 1, 1, 0);
  return rc != 0 ? rc : closed;
}

// VolumePurgeCheck keeps a volume that has this bit, so a bit left from an earlier run would hold
// a volume nothing refers to any more.
void ClearVolumeReferences() {
  for (VolEntry& e : ServerVoltab().entries) e.SetKeepBits(kVolReferenced, false);
}

bool UsedVolumeOffline() {
  for (const VolEntry& e : ServerVoltab().entries)
    if (e.named() && Listed(e) && !Mounted(e) && InUse(e)) return true;
  return false;
}

// Why a listed volume stays, or its removal from the file layer's list and the table.
void VolumePurgeCheck(int16_t n, bool incomplete, TrashRun* trash) {
  VolEntry& e = ServerVoltab().entries[static_cast<size_t>(n - 1)];
  if (!Listed(e)) return;
  unsigned char name[32];
  NameOf(e, name);
  // Only a volume with a file-layer reference can be looked up as a mirror destination, so HasRef
  // is tested first.
  if (HasRef(e) && VolumeForMirrorVolume(static_cast<uint16_t>(e.volRef())) != 0) {
    LogErrorF("Volume is mirror destination - cannot be purged: %#s", name, 0);
    return;
  }
  // Tested before `incomplete`, because a reference already found holds however much of the post
  // office was seen, and its source can be named in the log.
  if ((e.keep() & kVolReferenced) != 0) {
    LogErrorF("Volume is referenced - cannot be purged: %#s", name, 0);
    switch (e.U32(VolEntry::kRefKind)) {
      case kVolRefItemLink: {
        LogPrintf("Volume reference is item link:\n");
        ItemRec item;
        // The volume entry carries its own copy of the referring item's record, so the report
        // needs no container opened.
        std::memcpy(item.bytes(), e.bytes() + VolEntry::kRefItem, kItemRecMax);
        unsigned char itemName[32];
        unsigned char subject[48];
        item.GetPStr(ItemRec::kName, sizeof itemName, itemName);
        item.GetPStr(ItemRec::kSubject, sizeof subject, subject);
        LogPrintf("  Name is \"%#s\", subject is \"%#s\".\n", itemName, subject);
        const ObjSpec from = e.Spec(VolEntry::kRefContainer);
        char path[300];
        ObjPathText(from.volume, from.dirId, nullptr, path, sizeof path - 1);
        if (path[0] != 0) LogPrintf("  Referenced from:\n    %s\n", path);
        break;
      }
      case kVolRefAccount:
        LogPrintf("Volume reference is account, client ID #%lu.\n",
                  static_cast<uint32_t>(e.U32(VolEntry::kRefClientId)));
        break;
      default:
        LogPrintf("Volume reference is unknown.\n");
        break;
    }
    return;
  }
  // An incomplete run may have missed a reference, so finding none proves nothing and the volume
  // stays.
  if (incomplete) {
    LogErrorF("Files open - volume cannot be purged: %#s", name, 0);
    return;
  }
  LogErrorF("Purging volume: %#s", name, 0);
  if (HasRef(e)) {
    const KLErr rc = FIDPurgeVolume(static_cast<uint16_t>(e.volRef()));
    // A volume the file layer no longer knows counts as purged. Any other error returns with the
    // table entry intact, so that a later run can try again.
    if (!rc.ok() && rc.code() != kKLErrNoSuchVolume) {
      LogErrorPrintf(0, rc.code(), 0, "Error %u purging volume '%#s'.", static_cast<unsigned>(rc.code()), name);
      return;
    }
  }
  e.Clear();
  // HasRef compares with kNoVolRef, so that value is set explicitly after the clear for the slot
  // to read as having no reference.
  e.SetI16(VolEntry::kVolRef, kNoVolRef);
  ++trash->stats.volumesPurged;
}

// A purge clears its slot in place, so the other volumes keep their numbers and the count taken at
// the start holds for the whole loop.
void PurgeUnusedVolumes(TrashRun* trash) {
  const int16_t count = ServerVoltab().count();
  for (int16_t n = 1; n <= count; ++n) {
    const VolEntry& e = ServerVoltab().entries[static_cast<size_t>(n - 1)];
    if (!e.named() || !Listed(e) || InUse(e)) continue;
    VolumePurgeCheck(n, trash->stats.incomplete, trash);
    TrashYield(trash);
  }
}

// Calls the folder audit once, as an entering call at depth 0, without walking the tree or making
// the leaving call. The run is set up by hand and not by PrepareAuditRun, so it lacks the expiry
// defaults and the run time. Returns silently when the volume has no file-layer reference.
void AuditOneFolder(int16_t volume, int32_t dirId) {
  AuditRun run;
  run.volume = volume;
  FolderStackReset(&run);
  uint16_t ref = 0;
  const OpenObjHooks& hooks = OpenObjGetHooks();
  if (hooks.volumeFidRef == nullptr || hooks.volumeFidRef(volume, &ref) != 0) return;
  uint32_t state = 0;
  const unsigned char none[1] = {0};
  (void)AuditFolder(0, 1, static_cast<int16_t>(ref), dirId, none, &state, kAuditGateway, &run);
}
