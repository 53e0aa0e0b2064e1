/*
 * Makes the folders and container files the store expects on a volume, leaving what already exists
 * alone. Volume set-up finds the root, then works downwards, each step using the directory id the
 * previous one produced and running only while no error has occurred. A run that stopped halfway
 * can be repeated, since finished steps are found and skipped.
 */
#include "server/store/volumes/storefolders.h"

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"

namespace {

constexpr char kContainerFileName[] = "ENInfo";

}  // namespace

KLErr EnsureStoreFolder(int16_t volRef, int32_t dirId, const char* name, int32_t* child, bool* made) {
  if (made != nullptr) *made = false;
  unsigned char pname[kKLFileNameMax + 1];
  KLCToPStrN(pname, name, kKLFileNameMax);
  int32_t id = dirId;
  int32_t e = GetDirID(volRef, &id, pname);
  // Only a missing folder leads to creation; another lookup error is returned as it is.
  if (e == kSrvErrNotFound) {
    ServerFilePtr f;
    if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
    KL_TRY(f->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), pname));
    KL_TRY(f->CreateFolder());
    // Set before the sync and the second lookup, so a caller learns that the folder exists even
    // when one of those fails.
    if (made != nullptr) *made = true;
    char parent[kKLPathMax + 1];
    KL_TRY(FIDToPath(parent, sizeof parent, static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr));
    KL_TRY(KLSyncFolder(parent));
    // The new folder's id comes from a second lookup, which has to start from the parent again.
    id = dirId;
    e = GetDirID(volRef, &id, pname);
  }
  if (e == 0) *child = id;
  return e;
}

KLErr EnsureContainerFile(int16_t volRef, int32_t dirId, uint16_t type, uint32_t itemExtra) {
  // An existing file is kept whatever its type; `type` and `itemExtra` matter only for a new one.
  if (ServerFileExists(volRef, dirId, kContainerFileName)) return kNoErr;
  const DirHeader h = DirHeader::New(type, itemExtra);
  return WriteServerFile(volRef, dirId, kContainerFileName, h.bytes(), static_cast<uint32_t>(DirHeader::kSize), false);
}

KLErr SetUpVolumeFolders(int16_t volRef) {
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
