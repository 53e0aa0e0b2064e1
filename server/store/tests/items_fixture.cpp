/*
 * Puts an in-memory file system with a fault layer under the store for one test, and records the
 * marks its id series save. ItemFiles installs the layer and opens files with given contents,
 * which FileBytes reads back whole for comparison. MarkSaves connects itself to the store's plain
 * function hooks through one global pointer, so only one may exist at a time.
 */
#include "server/store/tests/items_fixture.h"

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "server/store/format/formatreset.h"
#include "server/store/items/itemrec.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/storereset.h"
#include "testing/state_reset.h"

namespace vell::testing {

namespace {
// The id series, their hooks and the type table go back to a fresh program's after each case.
const CaseStateReset kReset([] {
  ResetStoreState();
  ResetStoreFormatState();
});

MarkSaves* gSaves = nullptr;
KLErr SaveMarks(uint32_t uidMark, uint32_t serialMark) {
  if (gSaves == nullptr || gSaves->failSaves) return kKLErrFileWrite;
  gSaves->uidMarks.push_back(uidMark);
  gSaves->serialMarks.push_back(serialMark);
  return 0;
}
uint32_t ServerId() { return 0x5EB7E401; }
}  // namespace

ItemFiles::ItemFiles() {
  platform::UseFileSystem(&faults_);
  (void)CreateDirectoryA("C:\\T", nullptr);
}

ItemFiles::~ItemFiles() { platform::UseFileSystem(nullptr); }

DiskFilePtr ItemFiles::Open(const char* name, const std::string& bytes) {
  DiskFilePtr f(KLNewDiskFile());
  KLFileSpec spec{};
  spec.folder = "C:\\T";
  spec.name = name;
  if (!f || !f->SetSpec(&spec).ok()) return nullptr;
  // Creates the file only when it is new; an older, longer one is overwritten and then cut by
  // SetEOF.
  if (!f->Exists() && !f->Create().ok()) return nullptr;
  if (!f->Open(kKLReadWrite, kKLShareNone).ok()) return nullptr;
  if (!f->WriteAt(bytes.data(), static_cast<int32_t>(bytes.size()), 0, 3).ok()) return nullptr;
  if (!f->SetEOF(static_cast<uint32_t>(bytes.size())).ok()) return nullptr;
  return f;
}

std::string FileBytes(CKLFile* file) {
  std::string out(file->GetSize(), '\0');
  int32_t length = static_cast<int32_t>(out.size());
  // An empty file is not read at all.
  if (length != 0 && !file->ReadAt(out.data(), &length, 0, 3).ok()) return "<read failed>";
  return out;
}

std::string Pattern(size_t length) {
  std::string s(length, '\0');
  // 251 does not divide block sizes such as 8192, so bytes shifted by a whole block differ.
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

MarkSaves::MarkSaves(uint32_t uidMark, uint32_t serialMark) {
  gSaves = this;
  ItemRecSetHooks(ItemRecHooks{SaveMarks, ServerId});
  UIDSeriesStart(uidMark, serialMark);
}

MarkSaves::~MarkSaves() {
  // The hooks go first, while the pointer they use is still set.
  ResetItemRecHooks();
  gSaves = nullptr;
}

}  // namespace vell::testing
