#include "server/host/startup.h"

#include <cstring>
#include <string>

#include "platform/paths.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "runtime/klfile/klpath.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/fid/postoffice.h"
#include "server/host/servlock.h"
#include "server/log/srvlog.h"
#include "server/store/format/objtypes.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/profiles/sysprofile.h"
#include "protocol/qvp_errors.h"

namespace {
// The start-up alert of the last refused StartPostOffice (0: none of its own).
int32_t gStartAlert = 0;
}  // namespace

void AddMirrorExcludes() {
  // Logs, statistics, extensions and the folders named to stay off the mirrors.
  static const struct {
    const char* folder;
    const char* sub;
  } kExcluded[] = {{"LogFiles", ""}, {"Stats.Dir", ""}, {"SERVER", "DBEXT"}, {"QVAS", ""}, {"QVRAD", ""}, {"NOMIRROR", ""}};
  FIDVolume* vol = FIDFindVolume(kFIDPrimaryVolume);
  FIDRecord* po = vol != nullptr ? FIDPostOfficeFolder(vol) : nullptr;
  if (po == nullptr) return;
  for (const auto& x : kExcluded) {
    FIDRecord* folder = nullptr;
    KLErr e = FIDFindChild(po, x.folder, 0, &folder);
    if (e.ok() && x.sub[0] != 0) {
      FIDRecord* sub = nullptr;
      e = FIDFindChild(folder, x.sub, 0, &sub);
      folder = sub;
    }
    if (e.ok()) e = AddMirrorExclusion(kFIDPrimaryVolume, folder->fid);
    if (!e.ok() && e.code() != kKLErrFileNotFound) {
      LogPrintf("Error %lu adding folder to mirror exclude list: %s %s", static_cast<uint32_t>(e.code()), x.folder, x.sub);
    }
  }
}

void OnMirrorVolumeState(uint16_t volume, uint32_t, uint32_t) {
  if (volume != kFIDPrimaryVolume) return;
  // The volume lists show a volume's mirror state: every session showing them reads the
  // volume's entry again.
  const int16_t v = static_cast<int16_t>(volume);
  int32_t index = -1;
  for (int16_t i = 1, named = 0; i <= ServerVoltab().count(); ++i) {
    if (!ServerVoltab().entries[static_cast<size_t>(i - 1)].named()) continue;
    if (i == v) index = named;
    ++named;
  }
  if (index < 0) return;
  ItemRec item;
  VolumeItemInfo(v, &item);
  for (const int16_t pseudo : {kVolumeListPseudo, kVolumeListPseudo2}) {
    uint8_t payload[kSessionEventPayload] = {};
    const auto n = static_cast<uint32_t>(index);
    std::memcpy(payload, &n, sizeof n);
    ObjectId list{};
    list.volume = pseudo;
    std::memcpy(payload + 8, &list, sizeof list);
    std::memcpy(payload + 8 + sizeof list, item.bytes(), kItemRecMax);
    PostEventToSessions(kEventItemChanged, payload, 0, true);
  }
}

int32_t StartPostOfficeAlert() { return gStartAlert != 0 ? gStartAlert : PostOfficeRefused().alert; }

KLErr StartPostOffice() {
  gStartAlert = 0;
  // A post office of the format that kept no file ids is refused before a file is opened.
  if (!CheckPostOfficeFiles()) {
    LogError("The post-office folder holds a post office without file ids (ConfMap and UserDir, no MASTER.FID)",
             kSrvErrObjectDamaged);
    gStartAlert = kStartupAlertBadFormat;
    return kSrvErrObjectDamaged;
  }
  SetMirrorOptions(0, 100);
  if (GetPostOfficeName()[0] == 0) {
    LogError("The post-office folder's name (string 2701) is missing from the program's resources",
             kKLErrFileNotFound);
    gStartAlert = kStartupAlertNotInstalled;
    return kKLErrFileNotFound;
  }
  bool created = false;
  const KLErr e = OpenPostOffice(true, &created);
  if (!e.ok()) {
    LogError("Bad or missing FID information", e);
    gStartAlert = kStartupAlertNotInstalled;
    return e;
  }
  // The sessions are told when a mirrored volume's state changes (mirroring stays off in
  // this server: the hook has nothing to do yet).
  SetMirrorStateCallback(&OnMirrorVolumeState);
  char path[kKLPathMax + 1];
  if (!FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok()) path[0] = 0;
  // The log names the folder as it is on this machine.
  const std::string hostPath = path[0] != 0 ? vell::platform::HostPathFromWindows(path) : std::string();
  const char* shown = hostPath.empty() ? path : hostPath.c_str();
  if (created) LogPrintf("Created a new post office in %s", shown);
  const FIDVolume* vol = FIDFindVolume(kFIDPrimaryVolume);
  LogPrintf("Post office %s opened: volume #%04X, %lu folders", shown, static_cast<uint32_t>(kFIDPrimaryVolume),
            vol->loadedCount + vol->addedCount);
  // The store's own files: a new post office gets them here, an old one is checked.
  InitTypeFlags();
  const int32_t store = OpenStoreFiles();
  if (store != 0) return store;
  // The store's folders exist now: those the mirrors leave out are named.
  AddMirrorExcludes();
  // The start is noted in the post office's ServLock record; a failed write is no reason to
  // stop (the lock that keeps a second server out is another file's).
  if (path[0] != 0) {
    const KLErr noted = WriteServLock(path);
    if (!noted.ok()) LogError("ServLock not written", noted.code());
  }
  return kNoErr;
}

KLErr StopPostOffice(uint16_t crash) {
  const int32_t e = SaveStoreFiles(crash);
  ResetStoreFiles();
  FIDShutdown();
  return e;
}
