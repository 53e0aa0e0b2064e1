#include "server/fid/postoffice.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"

namespace {

using FilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

// The program's folder ("C:\") and the post-office folder inside it (256 bytes each).
KLErr Folders(char* app, char* po) {
  const char* name = GetPostOfficeName();
  if (name[0] == 0) return kKLErrFileNotFound;
  if (KLGetAppPath(app, kKLPathMax) <= 0) return kKLErrFileNotFound;
  KLPathCutToFolder(app);
  KLPathFixDrive(app);
  std::strcpy(po, app);
  if (KLPathAppend(po, name) == nullptr) return kKLErrBadPath;
  return kNoErr;
}

FilePtr FileAt(const char* folder, const char* name) {
  FilePtr f(KLNewDiskFile());
  if (!f) return f;
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = name;
  if (!f->SetSpec(&spec).ok()) f.reset();
  return f;
}

// folder \ name into out (256 bytes).
KLErr JoinPath(const char* folder, const char* name, char* out) {
  KLStrNCopy(out, folder, kKLPathMax);
  return KLPathAppend(out, name) == nullptr ? KLErr(kKLErrBadPath) : KLErr(kNoErr);
}

// Removes the file folder\name when it is there.
void RemoveFile(const char* folder, const char* name) {
  FilePtr f = FileAt(folder, name);
  if (f && f->Exists()) (void)f->DeleteFile();
}

bool HasFile(const char* folder, const char* name) {
  FilePtr f = FileAt(folder, name);
  return f && f->Exists();
}

// The whole file folder\name; false when it cannot be read.
bool ReadWhole(const char* folder, const char* name, std::vector<uint8_t>* bytes) {
  FilePtr f = FileAt(folder, name);
  if (!f || !f->Exists() || !f->Open(kKLRead, kKLShareAll).ok()) return false;
  const uint32_t size = f->GetSize();
  bytes->assign(size, 0);
  int32_t length = static_cast<int32_t>(size);
  const bool ok = size == 0 || (f->ReadAt(bytes->data(), &length, 0, 0).ok() && length == static_cast<int32_t>(size));
  (void)f->Close();
  return ok;
}

// A MASTER.FID that a creation wrote whole: its header and at least the primary record.
bool SoundMasterFile(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kMasterHeaderSize + kMasterRecordSize ||
      (bytes.size() - kMasterHeaderSize) % kMasterRecordSize != 0) {
    return false;
  }
  FIDMasterHeader h;
  DecodeMasterHeader(bytes.data(), &h);
  FIDMasterRecord m;
  DecodeMasterRecord(&bytes[kMasterHeaderSize], &m);
  return h.tagOk && h.zero == 0 && h.headerSize == kMasterHeaderSize && h.recordSize == kMasterRecordSize && m.tagOk;
}

// A VOLUME.FID that a creation wrote whole: a header and exactly its count of records.
bool SoundNewVolumeFile(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kVolumeHeaderSize || (bytes.size() - kVolumeHeaderSize) % kVolumeRecordSize != 0) return false;
  FIDVolumeHeader h{};
  DecodeVolumeHeader(bytes.data(), &h);
  return h.kind == FIDHeaderKind::kCurrent && h.zero == 0 && h.headerSize == kVolumeHeaderSize &&
         h.recordSize == kVolumeRecordSize && h.count == (bytes.size() - kVolumeHeaderSize) / kVolumeRecordSize &&
         h.count != 0;
}

// What a creation stopped part way leaves (the FID files are written as "MASTER.NEW" and
// "VOLUME.NEW", synced, then renamed VOLUME first): finished when both parts are whole,
// else the temporaries are removed so that the creation starts over. Nothing is done when
// MASTER.FID is there (an optimisation's ".NEW" is the FID load's to recover).
void FinishCreation(const char* po) {
  if (HasFile(po, kMasterFileName) || !HasFile(po, kMasterTempName)) {
    if (!HasFile(po, kMasterFileName) && !HasFile(po, kVolumeFileName)) RemoveFile(po, kVolumeTempName);
    return;
  }
  std::vector<uint8_t> master;
  std::vector<uint8_t> volume;
  const bool masterWhole = ReadWhole(po, kMasterTempName, &master) && SoundMasterFile(master);
  const bool volumeThere = HasFile(po, kVolumeFileName);
  const bool volumeWhole = volumeThere || (ReadWhole(po, kVolumeTempName, &volume) && SoundNewVolumeFile(volume));
  char from[kKLPathMax + 1];
  char to[kKLPathMax + 1];
  KLErr e = masterWhole && volumeWhole ? KLErr(kNoErr) : KLErr(kKLErrInvalidData);
  if (e.ok() && !volumeThere) {
    e = JoinPath(po, kVolumeTempName, from);
    if (e.ok()) e = JoinPath(po, kVolumeFileName, to);
    if (e.ok()) e = KLReplaceFile(from, to);
  }
  if (e.ok()) e = JoinPath(po, kMasterTempName, from);
  if (e.ok()) e = JoinPath(po, kMasterFileName, to);
  if (e.ok()) e = KLReplaceFile(from, to);
  if (e.ok()) e = KLSyncFolder(po);
  if (e.ok()) {
    LogErrorF("The creation of the post office in %s had stopped part way and was finished", LogPath(po).c_str(), 0);
    return;
  }
  if (!volumeThere) {
    // Nothing of the post office was in place: start over.
    RemoveFile(po, kMasterTempName);
    RemoveFile(po, kVolumeTempName);
    (void)KLSyncFolder(po);
    LogErrorF("The creation of the post office in %s had stopped part way; it starts over", LogPath(po).c_str(), 0);
  }
}

}  // namespace

PostOfficeState ProbePostOffice() {
  char app[kKLPathMax + 1];
  char po[kKLPathMax + 1];
  if (!Folders(app, po).ok() || !KLIsFolderPath(po, 0)) return PostOfficeState::kMissing;
  FilePtr master = FileAt(po, kMasterFileName);
  FilePtr volume = FileAt(po, kVolumeFileName);
  const bool hasMaster = master && master->Exists();
  const bool hasVolume = volume && volume->Exists();
  if (hasMaster && hasVolume) return PostOfficeState::kReady;
  if (hasMaster || hasVolume) return PostOfficeState::kIncomplete;
  FilePtr folder = FileAt(po, "");
  KLDirEntry entry;
  if (folder && folder->FindFirst(&entry, 0).code() == kKLErrEndOfFile) return PostOfficeState::kEmpty;
  if (folder) (void)folder->FindClose();
  return PostOfficeState::kWithoutFIDs;
}

bool CheckPostOfficeFiles() {
  char app[kKLPathMax + 1];
  char po[kKLPathMax + 1];
  if (!Folders(app, po).ok() || !KLIsFolderPath(po, 0)) return true;
  if (HasFile(po, kMasterFileName) || HasFile(po, kVolumeFileName)) return true;
  char userDir[kKLPathMax + 1];
  std::strcpy(userDir, po);
  const bool hasUserDir = HasFile(po, "UserDir") || (KLPathAppend(userDir, "UserDir") != nullptr && KLIsFolderPath(userDir, 0));
  return !(HasFile(po, "ConfMap") && hasUserDir);
}

KLErr CreatePostOffice() {
  char app[kKLPathMax + 1];
  char po[kKLPathMax + 1];
  KL_TRY(Folders(app, po));
  const int16_t drive = static_cast<int16_t>(KLDriveIndexOfLetter(app[0]));

  FilePtr folder = FileAt(app, "");
  if (!folder) return kKLErrFileMemory;
  std::vector<std::string> names;  // the folders from the root down to the post office
  char component[kKLPathMax + 1];
  for (int index = 1; folder->GetFolderComponent(index, component).ok(); ++index) names.emplace_back(component);
  names.emplace_back(GetPostOfficeName());
  for (const std::string& n : names) KL_TRY(FIDCheckName(n.c_str(), n.size()));

  FilePtr master = FileAt(po, kMasterFileName);
  FilePtr volume = FileAt(po, kVolumeFileName);
  if (!master || !volume) return kKLErrFileMemory;
  if (!KLIsFolderPath(po, 0)) {
    FilePtr poFolder = FileAt(po, "");
    if (!poFolder) return kKLErrFileMemory;
    KL_TRY(poFolder->CreateFolder());
    KL_TRY(KLSyncFolder(app));  // the post-office folder itself must outlast a crash
  }
  if (master->Exists() || volume->Exists()) return kKLErrFileExists;

  KLVolumeInfo info;
  KL_TRY(KLVolumeInfoRequest(drive, 0, kKLVolVolumeName | kKLVolNetworkName | kKLVolSerial, &info));
  char label[kLabelField];
  char mapping[kMappingField];
  KLPToCStrN(label, info.volumeName, sizeof label - 1);
  KLPToCStrN(mapping, info.networkName, sizeof mapping - 1);
  const uint32_t refId = FIDUniqueStamp();

  std::vector<uint8_t> bytes(kVolumeHeaderSize + names.size() * kVolumeRecordSize);
  uint32_t fid = kFIDRoot;
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t parent = fid;
    ++fid;
    const uint32_t flags = i + 1 == names.size() ? kDirPostOfficeFlag : 0;
    EncodeDirRecord(fid, parent, names[i].c_str(), flags, &bytes[kVolumeHeaderSize + i * kVolumeRecordSize]);
  }
  EncodeVolumeHeader(kFIDPrimaryVolume, true, refId, fid, static_cast<uint32_t>(names.size()), bytes.data());
  std::vector<uint8_t> head(kMasterHeaderSize + kMasterRecordSize);
  EncodeMasterHeader(kFIDPrimaryVolume, head.data());
  EncodeMasterRecord(kFIDPrimaryVolume, drive, refId, info.serialNumber, label, mapping, &head[kMasterHeaderSize]);

  // Both files whole and synced under temporary names, then VOLUME.FID and last MASTER.FID
  // take their names (a post office with both files is complete), then the folder is synced.
  char volumeTemp[kKLPathMax + 1];
  char masterTemp[kKLPathMax + 1];
  char volumePath[kKLPathMax + 1];
  char masterPath[kKLPathMax + 1];
  KL_TRY(JoinPath(po, kVolumeTempName, volumeTemp));
  KL_TRY(JoinPath(po, kMasterTempName, masterTemp));
  KL_TRY(JoinPath(po, kVolumeFileName, volumePath));
  KL_TRY(JoinPath(po, kMasterFileName, masterPath));
  KL_TRY(KLWriteSyncedFile(po, kVolumeTempName, bytes.data(), static_cast<uint32_t>(bytes.size())));
  KLErr e = KLWriteSyncedFile(po, kMasterTempName, head.data(), static_cast<uint32_t>(head.size()));
  if (e.ok()) e = KLReplaceFile(volumeTemp, volumePath);
  if (e.ok()) e = KLReplaceFile(masterTemp, masterPath);
  if (e.ok()) e = KLSyncFolder(po);
  if (!e.ok()) {
    RemoveFile(po, kMasterFileName);
    RemoveFile(po, kVolumeFileName);
    RemoveFile(po, kMasterTempName);
    RemoveFile(po, kVolumeTempName);
  }
  return e;
}

KLErr OpenPostOffice(bool createWhenNew, bool* created) {
  if (created != nullptr) *created = false;
  {
    // A start after a crash: a creation or an optimisation that stopped part way.
    char app[kKLPathMax + 1];
    char po[kKLPathMax + 1];
    if (Folders(app, po).ok() && KLIsFolderPath(po, 0)) {
      FinishCreation(po);
      if (HasFile(po, kMasterFileName)) (void)FIDRecoverVolumeFile(po, kVolumeFileName);
    }
  }
  switch (ProbePostOffice()) {
    case PostOfficeState::kMissing:
    case PostOfficeState::kEmpty:
      if (createWhenNew) {
        KL_TRY(CreatePostOffice());
        if (created != nullptr) *created = true;
      }
      break;
    case PostOfficeState::kIncomplete:
    case PostOfficeState::kWithoutFIDs: {
      // Files are there that this server did not write as a whole: nothing is created over
      // them, and the log says which case it is.
      char app[kKLPathMax + 1];
      char po[kKLPathMax + 1];
      if (Folders(app, po).ok()) {
        if (ProbePostOffice() == PostOfficeState::kIncomplete) {
          LogErrorF("The post-office folder %s has only one of MASTER.FID and VOLUME.FID", LogPath(po).c_str(), kKLErrInvalidData);
        } else {
          LogErrorF("The post-office folder %s holds files but no MASTER.FID or VOLUME.FID; no post office is "
                    "created over them",
                    LogPath(po).c_str(), kKLErrInvalidData);
        }
      }
      return kKLErrInvalidData;
    }
    case PostOfficeState::kReady:
      break;
  }
  return LoadMasterFID(0);
}
