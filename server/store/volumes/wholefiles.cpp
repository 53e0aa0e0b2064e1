/*
 * Reads, replaces, deletes and looks for whole files named by a volume reference, a directory id
 * and a C string. Reading, deleting and the existence test each make a short-lived file object,
 * aim it with PointAt and let the owning pointer destroy it on return. Writing takes another road:
 * it turns the folder into a path and hands name, temporary name and bytes to KLWriteFileDurably.
 */
#include "server/store/volumes/wholefiles.h"

#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr char kTempSuffix[] = ".NEW";

uint16_t FidVolume(int16_t volRef) { return static_cast<uint16_t>(volRef); }

// The file object pointed at [volRef:dirId] with `name` as its file.
KLErr PointAt(CFolderFile* file, int16_t volRef, int32_t dirId, const char* name) {
  // One byte more than the longest name, for the length byte in front of the text.
  unsigned char pname[kKLFileNameMax + 1];
  KLCToPStrN(pname, name, kKLFileNameMax);
  return file->IByFID(FidVolume(volRef), static_cast<uint32_t>(dirId), pname);
}

}  // namespace

KLErr NewServerFile(ServerFilePtr* out) {
  out->reset(NewFolderFile());
  return *out ? kNoErr : kSrvErrNoMemory;
}

void DisposeServerFile(ServerFilePtr* file) {
  if (file != nullptr) file->reset();
}

KLErr ReadServerFile(int16_t volRef, int32_t dirId, const char* name, void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  KL_TRY(PointAt(f.get(), volRef, dirId, name));
  if (!f->Exists()) return kKLErrFileNotFound;
  KL_TRY(f->Open(kKLRead, kKLShareAll));
  int32_t length = static_cast<int32_t>(size);
  // A size of 0 skips the read but not the open and close, so a missing file or one that cannot be
  // opened is still reported.
  KLErr e = size == 0 ? KLErr(kNoErr) : f->ReadAt(buffer, &length, 0, 0);
  if (e.code() == kKLErrEndOfFile) e = kNoErr;  // a short file
  if (e.ok()) *got = length < 0 ? 0 : static_cast<uint32_t>(length);
  // The close runs after a failed read too; the read's error then wins over the close's.
  const KLErr c = f->Close();
  return e.ok() ? c : e;
}

KLErr DeleteServerFile(int16_t volRef, int32_t dirId, const char* name) {
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  KL_TRY(PointAt(f.get(), volRef, dirId, name));
  if (!f->Exists()) return kKLErrFileNotFound;
  return f->DeleteFile();
}

bool ServerFileExists(int16_t volRef, int32_t dirId, const char* name) {
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return false;
  return PointAt(f.get(), volRef, dirId, name).ok() && f->Exists();
}

KLErr WriteServerFile(int16_t volRef, int32_t dirId, const char* name, const void* bytes, uint32_t size,
                      bool mustExist) {
  if (mustExist && !ServerFileExists(volRef, dirId, name)) return kKLErrFileNotFound;
  char folder[kKLPathMax + 1];
  KL_TRY(FIDToPath(folder, sizeof folder, FidVolume(volRef), static_cast<uint32_t>(dirId), nullptr));
  char temp[kKLFileNameMax + 1];
  const size_t n = strnlen(name, kKLFileNameMax);
  // The array's size includes its ending zero, so the suffix counts as 4 and a name may have at
  // most kKLFileNameMax - 4 characters.
  if (n + sizeof kTempSuffix - 1 > kKLFileNameMax) return kKLErrBadPath;
  std::memcpy(temp, name, n);
  // Copies the suffix's zero as well, which ends the string: "INDEX" gives "INDEX.NEW".
  std::memcpy(temp + n, kTempSuffix, sizeof kTempSuffix);
  return KLWriteFileDurably(folder, name, temp, bytes, size);
}
