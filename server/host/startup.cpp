#include "server/host/startup.h"

#include <string>

#include "platform/paths.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "runtime/klfile/klpath.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/host/servlock.h"
#include "server/log/srvlog.h"
#include "server/store/format/objtypes.h"
#include "server/store/postoffice/posetup.h"

KLErr StartPostOffice() {
  SetMirrorOptions(0, 100);
  if (GetPostOfficeName()[0] == 0) {
    LogError("The post-office folder's name (string 2701) is missing from the program's resources",
             kKLErrFileNotFound);
    return kKLErrFileNotFound;
  }
  bool created = false;
  const KLErr e = OpenPostOffice(true, &created);
  if (!e.ok()) {
    LogError("Bad or missing FID information", e);
    return e;
  }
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
