#include "server/store/postoffice/posetup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klvolume.h"
#include "server/store/objects/holerecord.h"
#include "server/store/postoffice/userhome.h"

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/access/adminchk.h"
#include "server/store/items/attach.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objpath.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"

namespace {

// Set once OpenStoreFiles has read a sound profile: only then are the files written back.
bool gOpened = false;
// Whether the last run stopped without closing cleanly: one per server, reached through
// ServerPostOffice() as the login throttle is.
struct PostOfficeRun {
  bool recovered = false;  // the last run did not stop cleanly
  bool fresh = false;      // this start set the post office's system files up
};
PostOfficeRun& ServerPostOffice() {
  static PostOfficeRun one;
  return one;
}
PostOfficeRefusal gRefusal;  // why the last OpenStoreFiles refused the profile
// The volume table file could not be read at the start: the volumes are served from a table
// made from the mounted volumes, and the file is kept as it is for repair.
bool gVolTableUnread = false;
constexpr const char* kSystemFolders[] = {"Server", "U", "LogFiles", "OrgDir", "Stats.Dir", "C"};

const int16_t kPrimaryRef = static_cast<int16_t>(kFIDPrimaryVolume);

}  // namespace

namespace {

// A new volume table: the post office's own volume, listed and in full use.
KLErr NewVolTable(int16_t volRef, int32_t dirId) {
  Voltab table;
  table.entries.resize(1);
  VolEntry& e = table.entries[0];
  FIDVolInfo info{};
  unsigned char name[32];
  if (!FIDGetVolumeInfo(kFIDPrimaryVolume, kFIDInfoAll, &info).ok() || !VolTableNameOf(info, name))
    KLCToPStr(name, "PostOffice");
  e.SetPStr(VolEntry::kName, VolEntry::kNameField, name);
  e.SetI16(VolEntry::kVolRef, kPrimaryRef);
  e.SetState(kVolFullUse | kVolLimitedUse);
  e.SetKeep(kVolListed);
  return VolTableIO(volRef, dirId, false, &table, true);
}

KLErr VolumeFidRef(int16_t volume, uint16_t* fidRef) {
  const int16_t ref = GetVolRef(volume);
  if (ref == kNoVolRef) return kSrvErrVolumeNotAvailable;
  *fidRef = static_cast<uint16_t>(ref);
  return 0;
}

bool VolumeReadOnly(int16_t volume) {
  return GetVolRef(volume) == kNoVolRef || IsVolReadOnly(volume) || IsVolWriteProtected(volume);
}

// The volume list of pseudo-volumes 32000 and 32001: the named volumes, and how many of them
// are not mounted.
KLErr VolumeListing(OFR* record) {
  uint16_t named = 0;
  uint16_t hidden = 0;
  for (const VolEntry& e : ServerVoltab().entries) {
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
  VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  if (!e.named() || (e.state() & kVolMounted) == 0 || (e.state() & kVolNeedsFlush) == 0) return false;
  const int16_t ref = GetVolRef(volume);
  if (ref == kNoVolRef) return false;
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

KLErr SetUpStoreFiles() {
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
    // A new post office has nothing to collect yet: it counts as maintained when it is made,
    // so one made during the maintenance hour does not start a collection (with logons
    // disabled) at its very first start.
    profile.SetU32(SysProfile::kLastMaintenance, static_cast<uint32_t>(KLTaskGetDateTime(nullptr)));
    e = SysProfileCreate(ref, root, &profile);
  }
  return e;
}

namespace {

constexpr char kTempSuffix[] = ".NEW";
constexpr uint32_t kLargestSystemFile = 1u << 20;

// What a write of one of the store's own files left when it stopped before its rename: the
// whole new file under its temporary name. Beside the file, the temporary one is removed;
// without it, a temporary file that is `whole` takes its name (the write is finished), any
// other is removed. Logged once with what was done.
void RecoverSystemFile(int16_t ref, int32_t root, const char* name, bool (*whole)(const std::vector<uint8_t>&)) {
  const std::string temp = std::string(name) + kTempSuffix;
  if (!ServerFileExists(ref, root, temp.c_str())) return;
  char folder[kKLPathMax + 1];
  if (!FIDToPath(folder, sizeof folder, static_cast<uint16_t>(ref), static_cast<uint32_t>(root), nullptr).ok()) return;
  char from[kKLPathMax + 1];
  char to[kKLPathMax + 1];
  std::snprintf(from, sizeof from, "%s", folder);
  std::snprintf(to, sizeof to, "%s", folder);
  if (KLPathAppend(from, temp.c_str()) == nullptr || KLPathAppend(to, name) == nullptr) return;
  std::vector<uint8_t> bytes(kLargestSystemFile);
  uint32_t got = 0;
  const bool read = ReadServerFile(ref, root, temp.c_str(), bytes.data(), kLargestSystemFile, &got).ok();
  bytes.resize(got);
  KLErr e = kNoErr;
  if (!ServerFileExists(ref, root, name) && read && got < kLargestSystemFile && whole(bytes)) {
    e = KLReplaceFile(from, to);
    if (e.ok()) e = KLSyncFolder(folder);
    LogErrorF("The new %s had been written whole but not put in place; it was put in place", name, e.code());
    return;
  }
  e = DeleteFileA(from) ? KLErr(kNoErr) : KLMapFileError(GetLastError());
  if (e.ok()) e = KLSyncFolder(folder);
  LogErrorF("An unfinished new %s was removed", name, e.code());
}

bool WholeProfile(const std::vector<uint8_t>& b) {
  if (b.size() != SysProfile::kSize) return false;
  SysProfile p;
  std::memcpy(p.bytes(), b.data(), b.size());
  return SysProfileValid(p);
}
bool WholeVolTable(const std::vector<uint8_t>& b) {
  std::vector<VolEntry> entries;
  return !b.empty() && ParseVolTable(b.data(), b.size(), &entries) == 0;
}
bool WholeStats(const std::vector<uint8_t>& b) { return b.size() == StatsRecord::kSize; }

// Whether the post office holds a user's home: a bucket folder in "U".
bool HasHomes(int16_t ref, int32_t root) {
  char path[kKLPathMax + 1];
  if (!FIDToPath(path, sizeof path, static_cast<uint16_t>(ref), static_cast<uint32_t>(root), nullptr).ok()) return true;
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\') pattern += '\\';
  pattern += "U\\*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool homes = false;
  do {
    homes = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            std::isdigit(static_cast<unsigned char>(data.cFileName[0])) != 0;
  } while (!homes && FindNextFileA(find, &data));
  FindClose(find);
  return homes;
}

// The restart records of moves inside object files live in "Server"; those a stop left are
// undone before any object is opened.
void StartHoleRecords(int16_t ref, int32_t root) {
  int32_t server = 0;
  char path[kKLPathMax + 1];
  if (EnsureStoreFolder(ref, root, "Server", &server, nullptr) != 0 ||
      !FIDToPath(path, sizeof path, static_cast<uint16_t>(ref), static_cast<uint32_t>(server), nullptr).ok()) {
    LogError("The folder of restart records cannot be found; moves inside files are not restartable", kKLErrFileNotFound);
    SetHoleRecordFolder("");
    return;
  }
  std::string folder = path;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  SetHoleRecordFolder(folder);
  (void)RecoverHoleRecords();
}

// After a stop that was not clean, in the users' and conferences' folders: files a creation
// or a whole-file write left under their temporary name are removed (the creation's item was
// never added; a rewrite's old file is still in place), and so is a folder inside a
// container's folder that never got its container file (a container creation stopped before
// it; nothing lists it). A waiting profile beside no "ENProf" is the users' start's to judge.
// Each is logged once.
bool SweepTemporaryFiles(int16_t ref, int32_t dirId, const std::string& folder) {
  std::vector<std::string> files, folders;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folders : files).push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  auto upper = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
  };
  bool removed = false;
  bool container = false;
  size_t kept = 0;
  for (const std::string& f : files) {
    const std::string u = upper(f);
    container = container || u == "ENINFO";
    if (u.size() <= 4 || u.compare(u.size() - 4, 4, kTempSuffix) != 0 || u == "ENPROF.NEW") {
      ++kept;
      continue;
    }
    const std::string path = folder + "\\" + f;
    const KLErr e = DeleteFileA(path.c_str()) ? KLErr(kNoErr) : KLMapFileError(GetLastError());
    LogErrorF("A file left by a stopped write was removed: %s", path.c_str(), e.code());
    if (e.ok()) removed = true;
    else ++kept;
  }
  for (const std::string& f : folders) {
    unsigned char name[kKLFileNameMax + 1];
    KLCToPStrN(name, f.c_str(), kKLFileNameMax);
    int32_t child = dirId;
    if (GetDirID(ref, &child, name) != 0) {
      ++kept;
      continue;
    }
    const bool empty = SweepTemporaryFiles(ref, child, folder + "\\" + f);
    ServerFilePtr gone;
    if (container && empty && NewServerFile(&gone) == 0 &&
        gone->IByFID(static_cast<uint16_t>(ref), static_cast<uint32_t>(child), nullptr).ok()) {
      const KLErr e = gone->DeleteFolder();
      LogErrorF("A container folder left without its container file was removed: %s", (folder + "\\" + f).c_str(),
                e.code());
      if (e.ok()) {
        removed = true;
        continue;
      }
    }
    ++kept;
  }
  if (removed) (void)KLSyncFolder(folder.c_str());
  // Empty, and not a container itself: what a stopped container creation left.
  return kept == 0 && !container;
}

void SweepAfterRecovery(int16_t ref, int32_t root) {
  char path[kKLPathMax + 1];
  if (!FIDToPath(path, sizeof path, static_cast<uint16_t>(ref), static_cast<uint32_t>(root), nullptr).ok()) return;
  std::string po = path;
  while (!po.empty() && po.back() == '\\') po.pop_back();
  for (const char* top : {"U", "C"}) {
    unsigned char name[4];
    KLCToPStr(name, top);
    int32_t dir = root;
    if (GetDirID(ref, &dir, name) == 0) (void)SweepTemporaryFiles(ref, dir, po + "\\" + top);
  }
}

}  // namespace

KLErr OpenStoreFiles() {
  gRefusal = PostOfficeRefusal();
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  // Writes of the store's own files that stopped before their rename are finished or undone.
  RecoverSystemFile(ref, root, kSysProfileFileName, WholeProfile);
  RecoverSystemFile(ref, root, kVolTableFileName, WholeVolTable);
  RecoverSystemFile(ref, root, kStatsFileName, WholeStats);
  // The profile is the set-up's last file: without it, a post office that has no user yet
  // is set up again (what is there is kept).
  if (!ServerFileExists(ref, root, kSysProfileFileName) &&
      (!ServerFileExists(ref, root, kVolTableFileName) || !HasHomes(ref, root))) {
    if (ServerFileExists(ref, root, kVolTableFileName) || ServerFileExists(ref, root, kStatsFileName)) {
      LogMessage("The set-up of the post office's system files had stopped part way; it is done again");
    }
    e = SetUpStoreFiles();
    if (e != 0) {
      LogError("The post office's system files could not be set up", e);
      return e;
    }
    ServerPostOffice().fresh = true;
  }
  StartHoleRecords(ref, root);
  SysProfile& profile = ServerSysProfile();
  e = SysProfileIO(ref, root, &profile, true);
  if (e != 0) {
    // A profile that cannot be read is not served as an empty one: the read's own code says why.
    LogError("Bad system profile", e);
    return e;
  }
  if (!SysProfileValid(profile)) {
    LogError("System profile is damaged.", kSrvErrObjectDamaged);
    return kSrvErrObjectDamaged;
  }
  int16_t oldFormat = 0;
  const bool otherKind = profile.U32(SysProfile::kServerId) != kServerIdThis;
  gRefusal = CheckPostOfficeKind(&profile, &oldFormat);
  if (gRefusal.alert != 0) {
    if (gRefusal.alert == kStartupAlertTooNew) {
      LogErrorF("Server not compatible with %s Post Office", GetProductName(), kSrvErrObjectDamaged);
    } else {
      LogError(gRefusal.line, gRefusal.code != 0 ? gRefusal.code : kSrvErrObjectDamaged);
    }
    return kSrvErrObjectDamaged;
  }
  if (oldFormat != kPostOfficeFormat) {
    LogPrintf("Post office of format %d brought to format %d", static_cast<int32_t>(oldFormat),
              static_cast<int32_t>(kPostOfficeFormat));
  }
  if (otherKind) DrawFreshIdBase(&profile, GetTickCount());
  if (otherKind || oldFormat != kPostOfficeFormat) {
    // The upgrade is on disk before anything is served under it: a post office whose profile
    // still says the old kind or format is not served as if it were upgraded.
    e = SysProfileIO(ref, root, &profile, false);
    if (e != 0) {
      gRefusal = {kStartupAlertNeedsUpgrade, "Post Office needs to be upgraded.", e};
      LogError(gRefusal.line, e);
      return e;
    }
  }
  (void)ApplyProfileDefaults(&profile);
  StartIdSeriesFromProfile();
  unsigned char admin[SysProfile::kAdminNameField];
  profile.GetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField, admin);
  SetAdminName(admin);
  StatsRecord& stats = ServerStats();
  e = StatsFileIO(ref, root, &stats, true);
  if (e != 0 && e != kKLErrFileNotFound) LogError("Bad statistics file", e);
  if (profile.U16(SysProfile::kRunning) != 0) {
    LogMessage("Server Recovered");
    SweepAfterRecovery(ref, root);
    ServerPostOffice().recovered = true;
    stats.SetU16(StatsRecord::kRecoveredStarts, static_cast<uint16_t>(stats.U16(StatsRecord::kRecoveredStarts) + 1));
  }
  Voltab& table = ServerVoltab();
  if ((profile.flags() & kPOFlagVolTable) == 0) {
    LogMessage("Old Volume table");
  } else {
    e = VolTableIO(ref, root, true, &table, false);
    if (e != 0) {
      LogError("Bad volume table", e);
      gVolTableUnread = ParseVolTable(nullptr, 0, &table.entries) == 0;
    }
  }
  if (!table.entries.empty()) (void)FindVolumes(&table);
  gOpened = true;
  InstallObjPathReports();
  InstallStoreHooks();
  profile.SetU16(SysProfile::kRunning, 1);
  e = SysProfileIO(ref, root, &profile, false);
  // The post office opened and runs; only its running mark did not reach the disk, so the
  // next start cannot tell a stop that was not clean.
  if (e != 0) LogError("The system profile could not record this start", e);
  return kNoErr;
}

namespace {
// A table that could not be read is never written over the file it came from.
KLErr WriteVolumeTable(int16_t ref, int32_t root, bool freeAfter) {
  if (gVolTableUnread) return kNoErr;
  const KLErr e = VolTableIO(ref, root, false, &ServerVoltab(), freeAfter);
  if (!e.ok()) LogError("Volume table not saved", e.code());
  return e;
}
}  // namespace

KLErr SaveStoreFiles(uint16_t crash) {
  if (!gOpened) return kNoErr;
  int16_t ref = 0;
  int32_t root = 0;
  int32_t first = PostOfficeRoot(&ref, &root);
  if (first != 0) return first;
  SysProfile& profile = ServerSysProfile();
  profile.SetU16(SysProfile::kRunning, crash);
  // The id series go on from the next numbers at the next start.
  if (UIDCounter() != 0) profile.SetU32(SysProfile::kUidReserve, UIDCounter());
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
  e = WriteVolumeTable(ref, root, true);
  if (e != 0 && first == 0) first = e;
  return first;
}

KLErr SaveVolumeTable() {
  if (!gOpened) return kNoErr;
  int16_t ref = 0;
  int32_t root = 0;
  const int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  return WriteVolumeTable(ref, root, false);
}

void ResetStoreFiles() {
  gOpened = false;
  SetHoleRecordFolder("");
  ForgetHomesInProgress();
  gVolTableUnread = false;
  ServerPostOffice().recovered = false;
  ServerPostOffice().fresh = false;
  gRefusal = PostOfficeRefusal();
  SetAdminName(nullptr);
  ServerSysProfile() = SysProfile();
  ServerStats() = StatsRecord();
  ServerVoltab().entries.clear();
  ServerVoltab().entries.shrink_to_fit();
  ResetVolTableHooks();
  ResetObjReportHooks();
  ResetItemRecHooks();
  OpenObjHooks hooks = OpenObjGetHooks();
  if (hooks.volumeFidRef == VolumeFidRef) {
    hooks.volumeFidRef = nullptr;
    hooks.volumeReadOnly = nullptr;
    hooks.markVolumeDirty = nullptr;
    hooks.volumeListing = nullptr;
    OpenObjSetHooks(hooks);
  }
}

PostOfficeRefusal PostOfficeRefused() { return gRefusal; }

bool PostOfficeRecovered() { return ServerPostOffice().recovered; }
bool PostOfficeNew() { return ServerPostOffice().fresh; }
