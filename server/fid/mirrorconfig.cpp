// MIRROR.FID: loading the mirror table with the FID master file, and saving it when it
// changed. The file is only used with multiple volumes on.

#include <memory>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/fid.h"
#include "server/kernel/kltask.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorformat.h"
#include "server/fid/mirrorstate.h"
#include "server/log/srvlog.h"

namespace {

using FilePtr = std::unique_ptr<CKLFile, KLObjectDeleter>;

// A plain disk file on MIRROR.FID in the post-office folder of the program's drive: the
// configuration itself is not mirrored. 4108 when out of memory.
KLErr LocateConfig(FilePtr* out) {
  FilePtr file(KLNewDiskFile());
  if (!file) return kKLErrFileMemory;
  KL_TRY(FIDLocateFile(file.get(), FIDPrimaryDrive(), kMirrorFileName, 0));
  *out = std::move(file);
  return kNoErr;
}

KLErr ReadExact(CKLFile* file, uint8_t* buffer, uint32_t count) {
  int32_t length = static_cast<int32_t>(count);
  const KLErr e = file->Read(buffer, &length);
  if (!e.ok()) return e;
  return static_cast<uint32_t>(length) == count ? KLErr(kNoErr) : KLErr(kKLErrEndOfFile);
}

bool ValidRecord(const MirrorFileRecord& record) {
  if (record.volume == 0 || record.mirrorVolume == 0 || record.volume == record.mirrorVolume) return false;
  return FindMirror(record.volume) == kMirrorNoEntry;
}

KLErr ReadConfig(CKLFile* file) {
  KL_TRY(file->Open(kKLRead, kKLShareRead));
  uint8_t bytes[kMirrorHeaderSize];
  KLErr e = ReadExact(file, bytes, sizeof bytes);
  if (!e.ok()) {
    LogError("Error reading mirror config file.", e.code());
    return e;
  }
  MirrorFileHeader header{};
  if (!DecodeMirrorHeader(bytes, sizeof bytes, &header) || !header.tagOk || header.zero != 0) {
    LogMessage("Invalid or corrupted mirror config file.");
    return kKLErrInvalidData;
  }
  if (header.version != kMirrorVersion || header.headerSize != kMirrorHeaderSize ||
      header.recordSize != kMirrorRecordSize) {
    LogPrintf("Version mismatch (%s) - wrong executable file?", kMirrorFileName);
    return kKLErrInvalidData;
  }
  // The file is written as exactly the header and count records: any other length means
  // records of another size (or a cut file), whose fields would be read out of place. The
  // count is checked against the length before anything is read for it.
  const uint32_t size = file->GetSize();
  if (size < kMirrorHeaderSize || header.count > (size - kMirrorHeaderSize) / kMirrorRecordSize ||
      (size - kMirrorHeaderSize) != header.count * kMirrorRecordSize) {
    LogMessage("Invalid or corrupted mirror config file.");
    return kKLErrInvalidData;
  }
  if (file->Seek(header.headerSize, 0) < 0) return kKLErrSeek;
  for (uint32_t i = 0; i < header.count; ++i) {
    uint8_t record_bytes[kMirrorRecordSize];
    e = ReadExact(file, record_bytes, sizeof record_bytes);
    if (!e.ok()) {
      LogError("Error reading mirror config file.", e.code());
      return e;
    }
    MirrorFileRecord record{};
    if (!DecodeMirrorRecord(record_bytes, sizeof record_bytes, &record) || !ValidRecord(record)) {
      LogMessage("Invalid or corrupted mirror config file.");
      return kKLErrInvalidData;
    }
    if (AddMirror(record.volume, record.mirrorVolume, record.active) == kMirrorNoEntry) return kKLErrFileLimit;
  }
  return kNoErr;
}

KLErr LoadMirrorConfig() {
  if (!FIDMultiVolume()) return kNoErr;
  FilePtr file;
  KLErr e = LocateConfig(&file);
  if (e.ok() && !file->Exists()) return kNoErr;  // no file: no mirrors
  if (e.ok()) e = ReadConfig(file.get());
  if (!e.ok()) LogErrorPrintf(0, e.code(), 0, "Error loading mirror config file (%s).", kMirrorFileName);
  if (file && file->IsOpen()) (void)file->Close(0);
  LogMirrors();
  return e;
}

// The whole file as it must be written: header and one record per entry, in table order.
std::vector<uint8_t> EncodeConfig() {
  const MirrorModule& m = MirrorState();
  std::vector<uint8_t> bytes(kMirrorHeaderSize + kMirrorRecordSize * m.count);
  EncodeMirrorHeader(m.count, bytes.data());
  for (uint32_t i = 0; i < m.count; ++i) {
    const MirrorVolState& entry = *m.table[i];
    const MirrorFileRecord record{entry.volume, entry.mirrorVolume, entry.state == kMirrorStateActive};
    EncodeMirrorRecord(record, bytes.data() + kMirrorHeaderSize + kMirrorRecordSize * i);
  }
  return bytes;
}

// Written whole under a temporary name and put in place in one step: a crash leaves the
// old table or the new one.
KLErr WriteConfig(const std::vector<uint8_t>& bytes) {
  FilePtr file;
  KL_TRY(LocateConfig(&file));
  KLFileSpec spec{};
  KL_TRY(file->GetSpec(&spec));
  return KLWriteFileDurably(spec.folder, spec.name, kMirrorTempName, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

KLErr LoadMirrors() {
  MirrorModule& m = MirrorState();
  for (uint32_t i = 0; i < m.count; ++i) m.table[i].reset();
  m.count = 0;
  MirrorReadDebug();
  if (!GetMirroringOn()) return kNoErr;
  const KLErr e = LoadMirrorConfig();
  // What was just read is what the file holds.
  if (e.ok()) m.tableChanged = false;
  return e;
}

KLErr SaveMirrorConfig() {
  MirrorModule& m = MirrorState();
  if (!m.tableChanged) return kNoErr;
  while (m.saving) {
    if (!KLTaskCanSwitch()) return kNoErr;  // the change stays marked for the next save
    KLTaskSleep(3, 0);
  }
  m.saving = true;
  // The table may change while the file is written (file I/O lets other tasks run): the mark
  // is cleared for what is written now and set again on failure.
  m.tableChanged = false;
  KLErr e = kNoErr;
  if (FIDMultiVolume()) {
    e = WriteConfig(EncodeConfig());
    if (!e.ok()) {
      LogErrorPrintf(0, e.code(), 0, "Error saving mirror config file (%s).", kMirrorFileName);
      m.tableChanged = true;
    }
  }
  m.saving = false;
  return e;
}
