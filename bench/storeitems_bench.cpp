// Item records added to a container that holds 30,000 of them; a 16-byte gap opened and
// closed at the front of a 10 MB object file in place, and with its restart record, against
// copying the same bytes with pread/pwrite in blocks of the same size (and the same copy
// synced after each move).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klobject.h"
#include "server/store/objects/holerecord.h"
#include "server/store/items/holes.h"
#include "server/store/items/itemrec.h"
#include "server/store/format/objtypes.h"
#include "testing/temp_folder.h"

namespace {

using FilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

constexpr uint32_t kItems = 30000;
constexpr uint32_t kBigFile = 10 << 20;
constexpr uint32_t kGap = 16;

vell::testing::TempDataFolder& Folder() {
  static auto* folder = new vell::testing::TempDataFolder();
  return *folder;
}

FilePtr OpenFile(const char* name) {
  FilePtr f(KLNewDiskFile());
  KLFileSpec spec{};
  spec.folder = "C:\\";
  spec.name = name;
  if (!f || !f->SetSpec(&spec).ok() || !f->Open(kKLReadWrite, kKLShareNone).ok()) return nullptr;
  return f;
}

KLErr SaveNothing(uint32_t, uint32_t) { return 0; }
uint32_t SiteId() { return 3; }

void BM_AddItemRecInto30000(benchmark::State& state) {
  InitTypeFlags();
  ItemRecSetHooks(ItemRecHooks{SaveNothing, SiteId});
  UIDSeriesStart(1, 1);
  DirHeader base = DirHeader::New(kObjConference, 0);
  base.SetU16(DirHeader::kItemCount, kItems);
  std::string bytes(reinterpret_cast<const char*>(base.bytes()), kDirHeaderSize);
  bytes.append(size_t{kItems} * kItemFixedSize, '\0');
  Folder().WriteFile("ENInfo", bytes);
  FilePtr f = OpenFile("ENInfo");
  if (!f) {
    state.SkipWithError("no container file");
    return;
  }
  ItemRec item;
  item.SetU16(ItemRec::kType, kObjConfItem);
  for (auto _ : state) {
    DirHeader h = base;  // the container stays at 30,000 items: each add lands at the same slot
    int32_t index = 0;
    if (!AddItemRecToFile(f.get(), &h, &item, &index).ok()) state.SkipWithError("add failed");
    benchmark::DoNotOptimize(index);
  }
  ResetItemRecHooks();
}
BENCHMARK(BM_AddItemRecInto30000);

void PrepareBigFile() {
  static bool made = false;
  if (made) return;
  std::string data(kBigFile, '\0');
  for (uint32_t i = 0; i < kBigFile; ++i) data[i] = static_cast<char>(i * 13);
  Folder().WriteFile("big.bin", data);
  made = true;
}

// One iteration opens a 16-byte gap at offset 16 and closes it again: 2 x 10 MB moved.
void BM_MakeHole10MB(benchmark::State& state) {
  PrepareBigFile();
  FilePtr f = OpenFile("big.bin");
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  for (auto _ : state) {
    if (!MakeHoleInFile(f.get(), 16, kGap, nullptr).ok() || !MakeHoleInFile(f.get(), 16, -int32_t{kGap}, nullptr).ok()) {
      state.SkipWithError("MakeHole failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBigFile);
}
BENCHMARK(BM_MakeHole10MB)->Unit(benchmark::kMillisecond);

// The same moves with pread/pwrite on the descriptor, top block first up, bottom block first
// down; with `synced`, each move ends with fdatasync (a copy made durable).
void PreadPwriteCopy(benchmark::State& state, bool synced) {
  PrepareBigFile();
  const std::string path = Folder().Host("big.bin");
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    state.SkipWithError("no file");
    return;
  }
  std::vector<char> buffer(8192);
  const off_t length = lseek(fd, 0, SEEK_END);
  bool ok = true;
  for (auto _ : state) {
    ok = ftruncate(fd, length + kGap) == 0;
    for (off_t end = length; ok && end > 16;) {
      const off_t start = std::max<off_t>(16, end - 8192);
      ok = pread(fd, buffer.data(), end - start, start) == end - start &&
           pwrite(fd, buffer.data(), end - start, start + kGap) == end - start;
      end = start;
    }
    ok = ok && (!synced || fdatasync(fd) == 0);
    for (off_t start = 16 + kGap; ok && start < length + kGap;) {
      const off_t n = std::min<off_t>(8192, length + kGap - start);
      ok = pread(fd, buffer.data(), n, start) == n && pwrite(fd, buffer.data(), n, start - kGap) == n;
      start += n;
    }
    ok = ok && ftruncate(fd, length) == 0 && (!synced || fdatasync(fd) == 0);
    if (!ok) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBigFile);
}

void BM_PreadPwriteCopy10MB(benchmark::State& state) { PreadPwriteCopy(state, false); }
BENCHMARK(BM_PreadPwriteCopy10MB)->Unit(benchmark::kMillisecond);

// The store's gap: the bytes behind it kept in a restart record (synced, with its folder)
// before they move, the file synced and the record removed after; opened and closed again.
void BM_MakeHoleWithRecord10MB(benchmark::State& state) {
  PrepareBigFile();
  std::filesystem::create_directories(Folder().Host("Records"));
  SetHoleRecordFolder("C:\\Records");
  FilePtr f = OpenFile("big.bin");
  if (!f) {
    state.SkipWithError("no file");
    return;
  }
  for (auto _ : state) {
    if (!MakeHoleKept(f.get(), 16, kGap, nullptr).ok() || !MakeHoleKept(f.get(), 16, -int32_t{kGap}, nullptr).ok()) {
      state.SkipWithError("MakeHole failed");
      break;
    }
  }
  SetHoleRecordFolder("");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBigFile);
}
BENCHMARK(BM_MakeHoleWithRecord10MB)->Unit(benchmark::kMillisecond);

void BM_PreadPwriteCopySynced10MB(benchmark::State& state) { PreadPwriteCopy(state, true); }
BENCHMARK(BM_PreadPwriteCopySynced10MB)->Unit(benchmark::kMillisecond);

}  // namespace
