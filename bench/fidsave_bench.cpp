// What durable FID files cost on the host's disk: making a new post office (MASTER.FID and
// VOLUME.FID written under temporary names, synced, put in place, the folder synced).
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

}  // namespace
