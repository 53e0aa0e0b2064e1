// Open objects: opening an object that is already open (no disk) against a first open,
// finding a record in a full table of 25,000 slots, and flushing a 1 MB document against a
// plain write and fdatasync of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "testing/temp_folder.h"

namespace {

// Times opens, table searches and flushes against a real post office in a temporary folder. Setup
// builds that office once per process and makes the open object table anew for each caller, so
// benchmarks share the files but choose their own table size. Id and Document make the object keys
// and file contents, ObjOpen turns a key into an OCB, and ObjClose gives it back. A dirId of 0 in
// the shared Store tells a benchmark that the office could not be built.
const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

struct Store {
  // Allocated once and not deleted here, so the object lasts until the process ends.
  vell::testing::TempDataFolder* folder = nullptr;
  uint32_t dirId = 0;
};

// A post office with one folder "C1", its FID system loaded, the type table and a table of
// `slots` / 10 sessions.
Store& Setup(uint32_t sessions) {
  // The library may call a benchmark function several times while it settles the iteration count,
  // so the costly part sits in a static initializer. An early return leaves dirId at 0 and also
  // skips the type table and the hooks.
  static Store store = [] {
    Store s;
    vell::platform::SetProgramResourceTable(&kTable);
    s.folder = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return s;
    // The first part of the path spells the same name as the entry in kStrings.
    std::filesystem::create_directory(s.folder->Host("PostOffice/C1"));
    std::unique_ptr<CFolderFile, KLObjectDeleter> f(NewFolderFile());
    // Goes to the post office folder by its FID, then steps into C1, so that the current record
    // read next is C1's own.
    if (!f->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !f->EnterSubfolder("C1").ok()) return s;
    s.dirId = f->CurrentRecord()->fid;
    InitTypeFlags();
    OpenObjHooks hooks{};
    // Gives the primary volume for whatever volume number is asked, including the 1 that Id fills
    // in by default.
    hooks.volumeFidRef = [](int16_t, uint16_t* ref) -> KLErr {
      *ref = kFIDPrimaryVolume;
      return 0;
    };
    OpenObjSetHooks(hooks);
    return s;
  }();
  (void)InitOFT(sessions);
  return store;
}

// The name is stored with its length in front: "M.D01" becomes a 5 and then five characters from
// index 1. No terminator is copied, and the name must fit the space after the length byte.
ObjectId Id(uint32_t dirId, const std::string& name, uint16_t type, int16_t volume = 1) {
  ObjectId id{};
  id.volume = volume;
  id.dirId = static_cast<int32_t>(dirId);
  id.name[0] = static_cast<unsigned char>(name.size());
  name.copy(reinterpret_cast<char*>(id.name + 1), name.size());
  id.type = type;
  return id;
}

std::string Document(size_t body) {
  DocHeader h;
  // The length field counts the body alone, so Document(100) yields kSize + 100 bytes.
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kBodyLength, static_cast<uint32_t>(body));
  return std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize) + std::string(body, 'b');
}

void BM_ObjOpenFirst(benchmark::State& state) {
  Store& s = Setup(0);
  if (s.dirId == 0 || !s.folder->WriteFile("PostOffice/C1/M.D01", Document(100))) {
    return state.SkipWithError("no post office");
  }
  const ObjectId id = Id(s.dirId, "M.D01", kObjMessage);
  // Closing inside the loop leaves no open copy behind, so the next pass is a first open again.
  for (auto _ : state) {
    OCB* b = nullptr;
    if (ObjOpen(id, &b, kAccessReadWrite, false, 0) != 0) return state.SkipWithError("open failed");
    (void)ObjClose(b, kCloseFromNoList);
  }
}
BENCHMARK(BM_ObjOpenFirst)->Unit(benchmark::kMicrosecond);

void BM_ObjOpenAlreadyOpen(benchmark::State& state) {
  Store& s = Setup(0);
  if (s.dirId == 0 || !s.folder->WriteFile("PostOffice/C1/M.D01", Document(100))) {
    return state.SkipWithError("no post office");
  }
  const ObjectId id = Id(s.dirId, "M.D01", kObjMessage);
  // This extra open lasts through the whole loop, so each timed open finds the object in the
  // table.
  OCB* held = nullptr;
  if (ObjOpen(id, &held, kAccessReadWrite, false, 0) != 0) return state.SkipWithError("open failed");
  for (auto _ : state) {
    OCB* b = nullptr;
    if (ObjOpen(id, &b, kAccessReadWrite, false, 0) != 0) return state.SkipWithError("open failed");
    (void)ObjClose(b, kCloseFromNoList);
  }
  (void)ObjClose(held, kCloseFromNoList);
}
BENCHMARK(BM_ObjOpenAlreadyOpen)->Unit(benchmark::kMicrosecond);

// 25,000 slots all in use; the object sought sits in the last one (or is not there).
void BM_FindOFR25000(benchmark::State& state) {
  Setup(2500);
  for (uint32_t i = 0; i < OFTSlotCount(); ++i) {
    OFR* r = nullptr;
    if (NewOFR(&r) != 0) return state.SkipWithError("table too small");
    // Slot i gets directory id i + 1, so with 25,000 slots the ids run from 1 to 25000 and 25001
    // is sure to be missing. Only table records are filled in; no files are made for them.
    SetOFRId(r, Id(i + 1, "ENInfo", kObjFolder, kMemoryVolume), 0);
  }
  // Spelled in other letter case than the stored name, so a hit also depends on FindOFR ignoring
  // case.
  const ObjectId last = Id(OFTSlotCount(), "ENINFO", kObjFolder, kMemoryVolume);
  const ObjectId missing = Id(OFTSlotCount() + 1, "ENInfo", kObjFolder, kMemoryVolume);
  const bool hit = state.range(0) != 0;
  for (auto _ : state) {
    OFR* r = nullptr;
    benchmark::DoNotOptimize(FindOFR(hit ? last : missing, 0, &r));
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(hit ? "found in slot 24999" : "not open");
  FreeOFT();
}
BENCHMARK(BM_FindOFR25000)->Arg(1)->Arg(0);

// A loaded 1 MB document written back: body, header, sync.
void BM_FlushDocument1MB(benchmark::State& state) {
  Store& s = Setup(0);
  const size_t size = 1 << 20;
  if (s.dirId == 0 || !s.folder->WriteFile("PostOffice/C1/Big.D01", Document(size))) {
    return state.SkipWithError("no post office");
  }
  OCB* b = nullptr;
  if (ObjOpen(Id(s.dirId, "Big.D01", kObjMessage), &b, kAccessReadWrite, false, 0) != 0) {
    return state.SkipWithError("open failed");
  }
  b->ofr->writer = b;
  if (smLoad(b) != 0) return state.SkipWithError("load failed");
  for (auto _ : state) {
    // Set again before each flush, so that every pass has a changed body to write whatever the
    // last flush did to the flag.
    b->ofr->dataDirty = 1;
    if (FlushObj(b, nullptr, nullptr) != 0) return state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size + DocHeader::kSize));
  (void)ObjClose(b, kCloseFromNoList);
}
// Wall-clock time is used because a sync mostly waits on the disk, which CPU time would not show.
BENCHMARK(BM_FlushDocument1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same bytes with write and fdatasync on a plain descriptor: the floor of the flush.
void BM_WriteFdatasync1MB(benchmark::State& state) {
  Store& s = Setup(0);
  const std::string bytes = Document(1 << 20);
  const std::string path = s.folder->Host("PostOffice/C1/Plain.D01");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return state.SkipWithError("cannot open");
  for (auto _ : state) {
    // Writing at offset 0 each time replaces the same bytes, so the file stops growing after the
    // first pass. A short write counts as a failure.
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) || ::fdatasync(fd) != 0) {
      state.SkipWithError("write failed");
      // Leaves the loop instead of returning, so the descriptor is still closed below.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  ::close(fd);
}
BENCHMARK(BM_WriteFdatasync1MB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
