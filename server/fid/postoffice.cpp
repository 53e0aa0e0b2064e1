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

// Writes a whole new file; on failure nothing is left of it.
KLErr WriteNewFile(const char* folder, const char* name, const std::vector<uint8_t>& bytes) {
  FilePtr f = FileAt(folder, name);
  if (!f) return kKLErrFileMemory;
  KL_TRY(f->Create());
  KLErr e = f->Open(kKLWrite, kKLShareNone);
  if (e.ok()) {
    e = f->WriteAt(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 0);
    const KLErr closed = f->Close();
    if (e.ok()) e = closed;
  }
  if (!e.ok()) (void)f->DeleteFile();
  return e;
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
  KL_TRY(WriteNewFile(po, kVolumeFileName, bytes));

  // MASTER.FID last: a post office with both files is complete.
  std::vector<uint8_t> head(kMasterHeaderSize + kMasterRecordSize);
  EncodeMasterHeader(kFIDPrimaryVolume, head.data());
  EncodeMasterRecord(kFIDPrimaryVolume, drive, refId, info.serialNumber, label, mapping, &head[kMasterHeaderSize]);
  const KLErr e = WriteNewFile(po, kMasterFileName, head);
  if (!e.ok()) (void)volume->DeleteFile();
  return e;
}

KLErr OpenPostOffice(bool createWhenNew, bool* created) {
  if (created != nullptr) *created = false;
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
        LogErrorF(ProbePostOffice() == PostOfficeState::kIncomplete
                      ? "The post-office folder %s has only one of MASTER.FID and VOLUME.FID"
                      : "The post-office folder %s holds files but no MASTER.FID or VOLUME.FID; no post office is "
                        "created over them",
                  po, kKLErrInvalidData);
      }
      return kKLErrInvalidData;
    }
    case PostOfficeState::kReady:
      break;
  }
  return LoadMasterFID(0);
}
