/*
 * Turns volume numbers, directory ids and length-prefixed names into file objects, folder ids and
 * path text. The folder lookups take a fresh server file object, point it at a folder by id, and
 * pass the outcome to one shared step that reads the id back and maps file-not-found to 1081. The
 * container spec and the post-office root build on the root lookup. A volume of 1 or more goes
 * through the volume table, so those answers depend on which volumes the last scan found mounted.
 */
#include "server/store/volumes/srvfile.h"

#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/format/objectid.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/voltable.h"
#include "server/log/srvlog.h"

namespace {

constexpr int32_t kIconColumn = 82;
constexpr int32_t kIconRow = 50;

uint16_t FidVolume(int16_t volRef) { return static_cast<uint16_t>(volRef); }

// A post-office volume number (1 or more) turned into its reference; below 1 the value is
// a reference already.
int16_t RefOf(int16_t volume) { return volume >= 1 ? GetVolRef(volume) : volume; }

// Directory ids are read and written through memcpy: callers pass the address of a field
// of a packed record (ObjSpec, ObjectId), which need not be aligned.
int32_t LoadDirId(const int32_t* dirId) {
  int32_t v = 0;
  std::memcpy(&v, dirId, sizeof v);
  return v;
}
void StoreDirId(int32_t* dirId, int32_t v) { std::memcpy(dirId, &v, sizeof v); }

// The directory id of the folder the file object points at, after a lookup that answered
// `e` (4105 there becomes 1081).
KLErr FolderIdAfter(KLErr e, CFolderFile* f, int32_t* dirId) {
  if (e.code() == kKLErrFileNotFound) return kSrvErrNotFound;
  if (!e.ok()) return e;
  uint32_t fid = 0;
  // A failed id query returns here, before the store below, so the caller's *dirId keeps its old
  // value.
  KL_TRY(f->GetFID(nullptr, &fid, nullptr));
  StoreDirId(dirId, static_cast<int32_t>(fid));
  return kNoErr;
}

}  // namespace

// Takes the spec's volume as a table number only: a value below 1, which RefOf would pass through
// as a reference, gives 4119 here.
KLErr SetFileLocation(CFolderFile* file, const ObjSpec& spec) {
  const int16_t ref = GetVolRef(spec.volume);
  if (ref == kNoVolRef) return kKLErrNoSuchVolume;
  return file->IByFID(FidVolume(ref), static_cast<uint32_t>(spec.dirId), spec.name);
}

KLErr GetDirID(int16_t volume, int32_t* dirId, const unsigned char* name) {
  // An empty name makes memchr search zero bytes, so it is not reported.
  if (name != nullptr && std::memchr(name + 1, ':', name[0]) != nullptr) {
    KLConsolePrintf("GetDirID: Colon in component %s\n", LogSafePStr(name).c_str());
  }
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  KLErr e = f->IByFID(FidVolume(RefOf(volume)), static_cast<uint32_t>(LoadDirId(dirId)), nullptr);
  if (e.ok()) e = f->EnterSubfolderP(name);
  return FolderIdAfter(e, f.get(), dirId);
}

KLErr GetVolRootDirID(int16_t volume, int32_t* dirId) {
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  return FolderIdAfter(f->IByFID(FidVolume(RefOf(volume)), kFIDPostOffice, nullptr), f.get(), dirId);
}

KLErr GetVolConfSpec(int16_t volume, ObjSpec* spec) {
  std::memset(spec, 0, sizeof *spec);
  spec->volume = volume;
  // Stays -1 unless both lookups succeed; the walk uses the local `dir`, so a caller never sees
  // the root's id here by mistake.
  spec->dirId = -1;
  KLCToPStr(spec->name, "ENInfo");
  int32_t dir = 0;
  int32_t e = GetVolRootDirID(volume, &dir);
  if (e != 0) return e;
  unsigned char c[2] = {1, 'C'};
  e = GetDirID(volume, &dir, c);
  if (e == 0) spec->dirId = dir;
  return e;
}

void ObjPathText(int16_t volume, int32_t dirId, const unsigned char* name, char* out, size_t maximum) {
  out[0] = 0;
  const int16_t ref = RefOf(volume);
  char path[kKLPathMax + 1];
  // out is emptied beforehand, so a volume or folder that can't be resolved leaves an empty text,
  // not a stale one.
  if (!FIDToPathP(path, sizeof path, FidVolume(ref), static_cast<uint32_t>(dirId), name).ok()) return;
  KLStrNCopy(out, path, maximum);
}

void GetObjDiskPath(const ObjectId& id, char* out, size_t maximum) {
  ObjPathText(id.volume, id.dirId, id.name, out, maximum);
}

void LoadResString(unsigned char* out, int32_t id) {
  out[0] = 0;
  if (KLGetIndString(out, 0, id + 1) == 0) out[0] = 0;
}

void CalcIconLocation(int32_t n, int16_t* v, int16_t* h, int32_t width) {
  // With width 300 there are 3 columns; item 4 then falls in column 1, row 1, giving h = 30 + 82 =
  // 112 and v = 15 + 50 = 65.
  int32_t columns = width > 0 ? width / kIconColumn : 5;
  // A window narrower than 82 pixels would give 0 columns and a division by zero below.
  if (columns < 1) columns = 1;
  *h = static_cast<int16_t>(30 + kIconColumn * (n % columns));
  *v = static_cast<int16_t>(15 + kIconRow * (n / columns));
}

bool IsSpecialFormKind(uint16_t kind) { return kind == 8900 || kind == 8901 || kind == 7900; }

KLErr PostOfficeRoot(int16_t* volRef, int32_t* dirId) {
  const int16_t primary = static_cast<int16_t>(kFIDPrimaryVolume);
  *volRef = primary;
  return GetVolRootDirID(primary, dirId);
}
