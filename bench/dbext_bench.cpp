// Database extensions: a guarded call beside a direct call of the same no-op entry (the
// goal: under 200 ns added), and statistics lines per second with one statistics extension
// beside none (the goal: at least 0.7 of the rate without).
//
// The entry is a function of this program rather than the sample library: the guard's cost
// does not depend on where the code it calls was loaded from.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/log/statslog.h"
#include "testing/temp_folder.h"

namespace {

uint64_t gParts = 0;

// A statistics listener: flag 4 at initialisation, every part counted.
void ListenerEntry(DBParamBlock* b) {
  b->rc = 0;
  if (b->selector == kDBInit) reinterpret_cast<DBInitBlock*>(b)->flags = kDBFlagAPI2 | kDBFlagStatistics;
  if (b->selector == kDBBeginTrans) b->transaction = 1;
  if (b->selector == kDBSendPart) ++gParts;
}

void NoOpEntry(DBParamBlock* b) { b->rc = 0; }

void BM_DirectCall(benchmark::State& state) {
  DBEntryProc volatile entry = &NoOpEntry;
  DBStateBlock b{};
  b.head.selector = kDBTransState;
  for (auto _ : state) {
    entry(&b.head);
    benchmark::DoNotOptimize(b.head.rc);
  }
}

void BM_GuardedCall(benchmark::State& state) {
  DBExtensionRecord r;
  r.entry = &NoOpEntry;
  DBStateBlock b{};
  b.head.selector = kDBTransState;
  for (auto _ : state) {
    CallDbExtension(&r, &b.head);
    benchmark::DoNotOptimize(b.head.rc);
  }
}

void StatsLines(benchmark::State& state, bool withExtension) {
  vell::testing::TempDataFolder data;
  mkdir(data.Host("Stats").c_str(), 0755);
  StatsHooks hooks;
  hooks.extensions = &SendStatsEvent;
  SetStatsHooks(hooks);
  StatsSettings s;
  s.mode = 1;
  const char* folder = "C:\\Stats";
  s.folder[0] = static_cast<unsigned char>(std::strlen(folder));
  std::memcpy(s.folder + 1, folder, s.folder[0]);
  s.delimiter[0] = 1;
  s.delimiter[1] = ',';
  ApplyStatsSettings(s);
  SetBuiltinSearchEntry(withExtension ? &ListenerEntry : &NoOpEntry);
  (void)LoadDbExtensions(data.Host("NoDBEXT"));
  gParts = 0;
  for (auto _ : state) {
    StatsLog(1017, "%s,%d", "jsmith", 5);
    if ((state.iterations() & 1023) == 0) FlushStatsLog();
  }
  FlushStatsLog();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["parts"] = static_cast<double>(gParts);
  UnloadDbExtensions();
  SetBuiltinSearchEntry(nullptr);
  CloseStatsLog();
  SetStatsHooks(StatsHooks{});
}

void BM_StatsLogNoExtension(benchmark::State& state) { StatsLines(state, false); }
void BM_StatsLogOneExtension(benchmark::State& state) { StatsLines(state, true); }

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_GuardedCall);
BENCHMARK(BM_StatsLogNoExtension);
BENCHMARK(BM_StatsLogOneExtension);

}  // namespace
