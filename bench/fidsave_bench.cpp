// What durable FID files cost on the host's disk: making a new post office (MASTER.FID and
// VOLUME.FID) and saving 10,000 changed folder records of a loaded one (FIDSaveAll), each
// with the syncs that make the files survive a crash.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "testing/temp_folder.h"

namespace {

constexpr int kChanged = 10000;

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

vell::testing::TempDataFolder& Folder() {
  static auto* folder = [] {
    vell::platform::SetProgramResourceTable(&kTable);
    auto* f = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    return f;
  }();
  return *folder;
}

void RemovePostOffice() {
  std::error_code ec;
  std::filesystem::remove_all(Folder().Host("PostOffice"), ec);
}

void BM_CreatePostOffice(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    state.PauseTiming();
    FIDShutdown();
    RemovePostOffice();
    state.ResumeTiming();
    if (!CreatePostOffice().ok()) return state.SkipWithError("cannot create the post office");
  }
}
BENCHMARK(BM_CreatePostOffice)->Unit(benchmark::kMicrosecond);

// 10,000 new folder records below the post-office folder, saved in one FIDSaveAll.
void BM_SaveChangedRecords(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    state.PauseTiming();
    FIDShutdown();
    RemovePostOffice();
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return state.SkipWithError("cannot load");
    FIDRecord* po = FIDPostOfficeFolder(FIDFindVolume(kFIDPrimaryVolume));
    char name[16];
    for (int i = 0; i < kChanged; ++i) {
      std::snprintf(name, sizeof name, "F%d", i);
      FIDRecord* r = nullptr;
      if (!FIDCreateChild(name, po, &r).ok()) return state.SkipWithError("cannot add a record");
    }
    FIDMarkMaster();
    state.ResumeTiming();
    if (!FIDSaveAll().ok()) return state.SkipWithError("cannot save");
  }
  state.counters["records"] = kChanged;
}
BENCHMARK(BM_SaveChangedRecords)->Unit(benchmark::kMillisecond);

}  // namespace
