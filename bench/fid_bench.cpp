// The FID system with a volume file of 100,000 folder records: loading it (LoadMasterFID)
// and looking up 100,000 FIDs in random order, against a std::unordered_map built from the
// same file's records and asked for the same FIDs. The lookup benchmarks report
// "ns_per_lookup"; compare the two for the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/postoffice.h"
#include "testing/temp_folder.h"

namespace {

constexpr uint32_t kRecords = 100000;
constexpr uint32_t kFolderWidth = 100;  // children per folder of the generated tree

// The post-office folder's name for this program (it has no resource table of its own).
const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

struct Fixture {
  vell::testing::TempDataFolder folder;
  std::vector<uint32_t> probes;  // every FID once, shuffled
  std::string volumePath;

  Fixture() {
    vell::platform::SetProgramResourceTable(&kTable);
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok()) return;
    const std::string master = folder.ReadFile("PostOffice/MASTER.FID");
    uint32_t ref = 0;
    std::memcpy(&ref, master.data() + kMasterHeaderSize + 8, 4);
    // The post-office folder, then a tree of kFolderWidth-wide folders below it.
    std::string bytes(kVolumeHeaderSize + static_cast<size_t>(kRecords) * kVolumeRecordSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    EncodeVolumeHeader(kFIDPrimaryVolume, true, ref, kFIDRoot + kRecords, kRecords, p);
    char name[16];
    for (uint32_t i = 0; i < kRecords; ++i) {
      const uint32_t fid = kFIDFirstNew + i;
      const uint32_t parent = i == 0 ? kFIDRoot : kFIDFirstNew + (i - 1) / kFolderWidth;
      std::snprintf(name, sizeof name, "F%u", i);
      EncodeDirRecord(fid, parent, i == 0 ? "PostOffice" : name, i == 0 ? kDirPostOfficeFlag : 0,
                      p + kVolumeHeaderSize + static_cast<size_t>(i) * kVolumeRecordSize);
      probes.push_back(fid);
    }
    folder.WriteFile("PostOffice/VOLUME.FID", bytes);
    volumePath = folder.Host("PostOffice/VOLUME.FID");
    std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  }
};

Fixture& Setup() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_LoadFIDFile(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    FIDShutdown();
    if (!LoadMasterFID(0).ok()) return state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LoadFIDFile)->Unit(benchmark::kMillisecond);

// The same file read and decoded into an unordered map keyed by FID.
struct MapRecord {
  uint32_t parent;
  char name[32];
};

std::unordered_map<uint32_t, MapRecord> MapFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unordered_map<uint32_t, MapRecord> map;
  const size_t count = (bytes.size() - kVolumeHeaderSize) / kVolumeRecordSize;
  map.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    FIDDirRecord d;
    DecodeDirRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + kVolumeHeaderSize + i * kVolumeRecordSize, &d);
    if (!d.tagOk || (d.flags & kDirDeletedFlag)) continue;
    MapRecord r{d.parent, {}};
    std::memcpy(r.name, d.name, sizeof r.name - 1);
    map.emplace(d.fid, r);
  }
  return map;
}

void BM_LoadUnorderedMap(benchmark::State& state) {
  Fixture& f = Setup();
  for (auto _ : state) {
    auto map = MapFromFile(f.volumePath);
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LoadUnorderedMap)->Unit(benchmark::kMillisecond);

void Lookups(benchmark::State& state, int64_t found) {
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (found != static_cast<int64_t>(kRecords) * static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a FID was not found");
  }
}

void BM_LookupFID(benchmark::State& state) {
  Fixture& f = Setup();
  FIDShutdown();
  if (!LoadMasterFID(0).ok()) return state.SkipWithError("load failed");
  FIDVolume* vol = FIDFindVolume(kFIDPrimaryVolume);
  int64_t found = 0;
  for (auto _ : state) {
    for (uint32_t fid : f.probes) found += FIDFindByFID(vol, fid) != nullptr;
  }
  Lookups(state, found);
}
BENCHMARK(BM_LookupFID)->Unit(benchmark::kMillisecond);

void BM_LookupUnorderedMap(benchmark::State& state) {
  Fixture& f = Setup();
  const auto map = MapFromFile(f.volumePath);
  int64_t found = 0;
  for (auto _ : state) {
    for (uint32_t fid : f.probes) found += map.find(fid) != map.end();
  }
  Lookups(state, found);
}
BENCHMARK(BM_LookupUnorderedMap)->Unit(benchmark::kMillisecond);

}  // namespace
