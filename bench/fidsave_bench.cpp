// What durable FID files cost on the host's disk: making a new post office (MASTER.FID and
// VOLUME.FID written under temporary names, synced, put in place, the folder synced).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/program_folder.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "testing/temp_folder.h"

namespace {

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

vell::testing::TempDataFolder& Folder() { return vell::bench::ProgramFolder(&kTable); }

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

// The same two files written in place with no sync and no rename, as post offices were made
// before creation became durable: the baseline the syncs are measured against.
void BM_WriteFIDFilesInPlace(benchmark::State& state) {
  Folder();
  FIDShutdown();
  RemovePostOffice();
  if (!CreatePostOffice().ok()) return state.SkipWithError("cannot create the post office");
  const std::string master = Folder().ReadFile("PostOffice/MASTER.FID");
  const std::string volume = Folder().ReadFile("PostOffice/VOLUME.FID");
  for (auto _ : state) {
    state.PauseTiming();
    RemovePostOffice();
    state.ResumeTiming();
    std::filesystem::create_directory(Folder().Host("PostOffice"));
    if (!Folder().WriteFile("PostOffice/VOLUME.FID", volume) || !Folder().WriteFile("PostOffice/MASTER.FID", master)) {
      return state.SkipWithError("cannot write the files");
    }
  }
}
BENCHMARK(BM_WriteFIDFilesInPlace)->Unit(benchmark::kMicrosecond);

}  // namespace
