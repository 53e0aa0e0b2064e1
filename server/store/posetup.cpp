/*
 * Makes a post office's system folders and files, loads them when the server starts and writes
 * them back when it stops. OpenStoreFiles makes a missing set, checks the profile, loads the
 * statistics and the volume table and connects the volume routines here to the object open and
 * close code. SaveStoreFiles then writes those same in-memory records, and does nothing unless an
 * opening got past the profile checks. The profile's running field links one run to the next:
 * opening sets it and saving replaces it, so a nonzero value at the next start means that no clean
 * stop was saved.
 */
#include "server/store/posetup.h"

#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/store/adminchk.h"
#include "server/store/attach.h"
#include "server/store/itemrec.h"
#include "server/store/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/objpath.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/srvfile.h"
#include "server/store/sysprofile.h"
#include "server/store/volchoice.h"
#include "server/store/voltable.h"

namespace {

constexpr char kContainerFileName[] = "ENInfo";

// Set once OpenStoreFiles has read a sound profile: only then are the files written back.
bool gOpened = false;
bool gRecovered = false;  // the last run did not stop cleanly
// The volume table file could not be read at the start: the volumes are served from a table
// made from the mounted volumes, and the file is kept as it is for repair.
bool gVolTableUnread = false;
// Made directly under the post office's root. "U" and "C" come up again in SetUpVolumeFolders,
// which finds them there and goes on to their contents.
constexpr const char* kSystemFolders[] = {"Server", "U", "LogFiles", "OrgDir", "Stats.Dir", "C"};

const int16_t kPrimaryRef = static_cast<int16_t>(kFIDPrimaryVolume);

}  // namespace

// Looks the folder up first and creates it only on a not-found answer; another lookup error is
// returned as it is. *child is written only on success, and *made turns true as soon as the folder
// is created, even if a later step fails.
int32_t EnsureStoreFolder(int16_t volRef, int32_t dirId, const char* name, int32_t* child, bool* made) {
  if (made != nullptr) *made = false;
  unsigned char pname[kKLFileNameMax + 1];
  KLCToPStrN(pname, name, kKLFileNameMax);
  int32_t id = dirId;
  int32_t e = GetDirID(volRef, &id, pname);
  if (e == kSrvErrNotFound) {
    ServerFilePtr f;
    if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
    KL_TRY(f->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), pname));
    KL_TRY(f->CreateFolder());
    if (made != nullptr) *made = true;
    char parent[kKLPathMax + 1];
    KL_TRY(FIDToPath(parent, sizeof parent, static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr));
    // The parent is synced so that the new folder's entry is on disk before files are put into it.
    KL_TRY(KLSyncFolder(parent));
    // GetDirID takes the parent in id and gives the child back in it, so id must name the parent
    // again before the second lookup.
    id = dirId;
    e = GetDirID(volRef, &id, pname);
  }
  if (e == 0) *child = id;
  return e;
}

// An existing file is left as it is, whatever type its header carries. A new one holds just an
// empty container header of the given type.
int32_t EnsureContainerFile(int16_t volRef, int32_t dirId, uint16_t type) {
  if (ServerFileExists(volRef, dirId, kContainerFileName)) return kNoErr;
  const DirHeader h = DirHeader::New(type, 0);
  return WriteServerFile(volRef, dirId, kContainerFileName, h.bytes(), static_cast<uint32_t>(DirHeader::kSize), false);
}

namespace {

// A new volume table: the post office's own volume, listed and in full use.
int32_t NewVolTable(int16_t volRef, int32_t dirId) {
  Voltab table;
  table.entries.resize(1);
  VolEntry& e = table.entries[0];
  FIDVolInfo info{};
  unsigned char name[32];
  if (FIDGetVolumeInfo(kFIDPrimaryVolume, kFIDInfoAll, &info).ok() && info.label[0] != 0) {
    // The label is ended by force before it is read as a C string, in case it fills its whole
    // field.
    info.label[sizeof info.label - 1] = 0;
    KLCToPStrN(name, info.label, kObjNameMax);
  } else {
    KLCToPStr(name, "PostOffice");
  }
  e.SetPStr(VolEntry::kName, VolEntry::kNameField, name);
  e.SetI16(VolEntry::kVolRef, kPrimaryRef);
  e.SetState(kVolFullUse | kVolLimitedUse);
  e.SetKeep(kVolListed);
  return VolTableIO(volRef, dirId, false, &table, true);
}

int32_t VolumeFidRef(int16_t volume, uint16_t* fidRef) {
  const int16_t ref = GetVolRef(volume);
  if (ref == kNoVolRef) return kSrvErrVolumeNotAvailable;
  *fidRef = static_cast<uint16_t>(ref);
  return 0;
}

// The reference is tested first, so a volume that cannot be reached counts as read only and the
// two later tests are skipped for it.
bool VolumeReadOnly(int16_t volume) {
  return GetVolRef(volume) == kNoVolRef || IsVolReadOnly(volume) || IsVolWriteProtected(volume);
}

// The volume list of pseudo-volumes 32000 and 32001: the named volumes, and how many of them
// are not mounted.
int32_t VolumeListing(OFR* record) {
  uint16_t named = 0;
  uint16_t hidden = 0;
  for (const VolEntry& e : ServerVoltab().entries) {
    // Unnamed entries are unused slots in the count: with five named volumes, two of them
    // unmounted, subCount is 5 and subHidden 2.
    if (!e.named()) continue;
    ++named;
    if ((e.state() & kVolMounted) == 0) ++hidden;
  }
  DirHeader h = OFRDirHeader(*record);
  h.SetU16(DirHeader::kSubCount, named);
  h.SetU16(DirHeader::kSubHidden, hidden);
  SetOFRDirHeader(*record, h);
  return 0;
}

int16_t VolumeCount() { return static_cast<int16_t>(ServerVoltab().entries.size()); }

// A mounted, named volume written to since its last flush: clears the mark and gives its
// name and file-layer reference.
bool TakeDirtyVolume(int16_t volume, unsigned char* name, uint16_t* fidRef) {
  if (!IsValidVolNumber(volume)) return false;
  // Volume numbers start at 1, so volume 1 is entries[0]; the check above keeps the subtraction in
  // range.
  VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  if (!e.named() || (e.state() & kVolMounted) == 0 || (e.state() & kVolNeedsFlush) == 0) return false;
  const int16_t ref = GetVolRef(volume);
  if (ref == kNoVolRef) return false;
  // The mark goes only after the last test that can refuse, so a volume that cannot be flushed now
  // keeps it for a later call. Once true is returned the flush is up to the caller, as a second
  // call finds no mark.
  e.SetStateBits(kVolNeedsFlush, false);
  GetVolTableName(volume, name);
  *fidRef = static_cast<uint16_t>(ref);
  return true;
}

bool FileTypeOfName(const unsigned char* name, uint32_t* type, uint32_t* creator) {
  KLOSType t = 0, c = 0;
  if (!FileTypeFromName(name, &t, &c)) return false;
  *type = t;
  *creator = c;
  return true;
}

}  // namespace

void InstallStoreHooks() {
  // Starts from the hooks already set, so that those not assigned here, such as syncSetup and
  // sendFormField, stay in place.
  OpenObjHooks open = OpenObjGetHooks();
  open.volumeFidRef = VolumeFidRef;
  open.volumeReadOnly = VolumeReadOnly;
  open.markVolumeDirty = MarkVolFlush;
  open.volumeListing = VolumeListing;
  open.buildRightsSummary = BuildRightsSummary;
  open.fileTypeFromName = FileTypeOfName;
  OpenObjSetHooks(open);

  ObjCloseHooks close = ObjCloseGetHooks();
  close.updateAttachRec = UpdateAttachRecOfBlock;
  close.volumeCount = VolumeCount;
  close.takeDirtyVolume = TakeDirtyVolume;
  ObjCloseSetHooks(close);
}

int32_t PostOfficeRoot(int16_t* volRef, int32_t* dirId) {
  *volRef = kPrimaryRef;
  return GetVolRootDirID(kPrimaryRef, dirId);
}

// Each step runs only while the ones before it succeeded, so the first error is the one returned.
// Folders and container files already there are kept, which lets the routine run again on a volume
// that is partly set up.
int32_t SetUpVolumeFolders(int16_t volRef) {
  int32_t root = 0;
  int32_t e = GetVolRootDirID(volRef, &root);
  int32_t users = 0;
  int32_t conf = 0;
  int32_t dul = 0;
  if (e == 0) e = EnsureStoreFolder(volRef, root, "U", &users, nullptr);
  if (e == 0) e = EnsureStoreFolder(volRef, users, "DUL.Dir", &dul, nullptr);
  if (e == 0) e = EnsureContainerFile(volRef, dul, kObjFolder);
  if (e == 0) e = EnsureStoreFolder(volRef, root, "C", &conf, nullptr);
  if (e == 0) e = EnsureContainerFile(volRef, conf, kObjFolder);
  return e;
}

// Makes only what is missing: each file is tested before it is written, so existing statistics,
// volume table and profile are not replaced. The folders come first, and the first error ends the
// work.
int32_t SetUpStoreFiles() {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  int32_t id = 0;
  for (const char* folder : kSystemFolders) {
    e = EnsureStoreFolder(ref, root, folder, &id, nullptr);
    if (e != 0) return e;
  }
  e = SetUpVolumeFolders(ref);
  if (e != 0) return e;
  if (!ServerFileExists(ref, root, kStatsFileName)) {
    StatsRecord stats;
    (void)StatsFileIO(ref, root, &stats, true);  // a fresh record (the file is missing)
    e = StatsFileIO(ref, root, &stats, false);
    if (e != 0) return e;
  }
  if (!ServerFileExists(ref, root, kVolTableFileName)) {
    e = NewVolTable(ref, root);
    if (e != 0) return e;
  }
  if (!ServerFileExists(ref, root, kSysProfileFileName)) {
    SysProfile profile;
    NewSysProfile(&profile);
    e = SysProfileCreate(ref, root, &profile);
  }
  return e;
}

int32_t OpenStoreFiles() {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  // Setting up needs both files to be missing. If one of them is there, this is an existing post
  // office, and the lost file is met as a read error below instead of being replaced by a fresh
  // one.
  if (!ServerFileExists(ref, root, kSysProfileFileName) && !ServerFileExists(ref, root, kVolTableFileName)) {
    e = SetUpStoreFiles();
    if (e != 0) {
      LogError("The post office's system files could not be set up", e);
      return e;
    }
  }
  SysProfile& profile = ServerSysProfile();
  e = SysProfileIO(ref, root, &profile, true);
  // A read error is only logged here; whether the start goes on is decided by the checks of the
  // profile's contents that follow.
  if (e != 0) LogError("Bad system profile", e);
  if (!SysProfileValid(profile)) {
    LogError("System profile is damaged.", kSrvErrObjectDamaged);
    return kSrvErrObjectDamaged;
  }
  if (profile.I16(SysProfile::kFormat) != kPostOfficeFormat || !ApplyProfileDefaults(&profile)) {
    LogErrorF("Server not compatible with %s Post Office", GetProductName(), kSrvErrObjectDamaged);
    return kSrvErrObjectDamaged;
  }
  // The id series continue from the numbers SaveStoreFiles left in the profile, so this has to
  // wait until the profile has passed its checks.
  StartIdSeriesFromProfile();
  unsigned char admin[SysProfile::kAdminNameField];
  profile.GetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField, admin);
  SetAdminName(admin);
  StatsRecord& stats = ServerStats();
  e = StatsFileIO(ref, root, &stats, true);
  // A missing statistics file is no cause for a message; counting goes on in the record in memory.
  if (e != 0 && e != kKLErrFileNotFound) LogError("Bad statistics file", e);
  // Still set from the last run: either SaveStoreFiles was not reached or it was given a nonzero
  // crash value.
  if (profile.U16(SysProfile::kRunning) != 0) {
    LogMessage("Server Recovered");
    gRecovered = true;
    stats.SetU16(StatsRecord::kRecoveredStarts, static_cast<uint16_t>(stats.U16(StatsRecord::kRecoveredStarts) + 1));
  }
  Voltab& table = ServerVoltab();
  if ((profile.flags() & kPOFlagVolTable) == 0) {
    LogMessage("Old Volume table");
  } else {
    e = VolTableIO(ref, root, true, &table, false);
    if (e != 0) {
      LogError("Bad volume table", e);
      // The substitute table is for this run only. With the flag set, SaveStoreFiles passes over
      // the volume table, so the unreadable file is not overwritten.
      gVolTableUnread = ParseVolTable(nullptr, 0, &table.entries) == 0;
    }
  }
  if (!table.entries.empty()) (void)FindVolumes(&table);
  // From here on SaveStoreFiles may write. The returns above come before this, so a damaged or
  // incompatible profile is not written back.
  gOpened = true;
  InstallObjPathReports();
  InstallStoreHooks();
  // Written to disk at once, so that the mark is there if the server ends without saving. A failed
  // write is logged and the start goes on.
  profile.SetU16(SysProfile::kRunning, 1);
  e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) LogError("Bad system profile", e);
  return kNoErr;
}

// The value of crash becomes the running mark: 0 records a clean stop, while anything else makes
// the next OpenStoreFiles count a recovered start. A file that fails to save does not keep the
// others from being tried, and the first error is returned.
int32_t SaveStoreFiles(uint16_t crash) {
  if (!gOpened) return kNoErr;
  int16_t ref = 0;
  int32_t root = 0;
  int32_t first = PostOfficeRoot(&ref, &root);
  if (first != 0) return first;
  SysProfile& profile = ServerSysProfile();
  profile.SetU16(SysProfile::kRunning, crash);
  // The id series go on from the next numbers at the next start.
  if (UIDCounter() != 0) profile.SetU32(SysProfile::kUidReserve, UIDCounter());
  // A counter of 0 leaves the number already in the profile, so that it is not overwritten with 0.
  if (SerialCounter() != 0) profile.SetU32(SysProfile::kUidReserve2, SerialCounter());
  int32_t e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) {
    LogError("System Profile not saved", e);
    first = e;
  }
  e = StatsFileIO(ref, root, &ServerStats(), false);
  if (e != 0) {
    LogError("Statistics not saved", e);
    if (first == 0) first = e;
  }
  e = gVolTableUnread ? 0 : VolTableIO(ref, root, false, &ServerVoltab(), true);
  if (e != 0) {
    LogError("Volume table not saved", e);
    if (first == 0) first = e;
  }
  return first;
}

void ResetStoreFilesState() {
  gOpened = false;
  gVolTableUnread = false;
  gRecovered = false;
  SetAdminName(nullptr);
  ServerSysProfile() = SysProfile();
  ServerStats() = StatsRecord();
  ServerVoltab().entries.clear();
  ServerVoltab().entries.shrink_to_fit();
  VolTableResetHooks();
  ObjReportResetHooks();
  ItemRecResetHooks();
  OpenObjHooks hooks = OpenObjGetHooks();
  // The volume hooks are cleared only while volumeFidRef is still the routine from here, so a set
  // that other code has put in since then stays.
  if (hooks.volumeFidRef == VolumeFidRef) {
    hooks.volumeFidRef = nullptr;
    hooks.volumeReadOnly = nullptr;
    hooks.markVolumeDirty = nullptr;
    hooks.volumeListing = nullptr;
    OpenObjSetHooks(hooks);
  }
}

bool PostOfficeRecovered() { return gRecovered; }
