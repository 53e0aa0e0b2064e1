// 100,000 console lines through the 400-line ring and the log file, against plain
// fprintf of the same lines to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/host.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/temp_folder.h"

namespace {

constexpr int kLines = 100000;
constexpr const char* kFormat = "MTA: delivered message %d to %s (%lu bytes)\n";

// batched:1 is a serving server's log (written at most every 50 ms), batched:0 every line
// written at once.
void BM_ConsoleLines(benchmark::State& state) {
  vell::testing::TempDataFolder folder;
  vell::testing::ProgramStrings strings{{2579, "bench.LOG"}};
  KLSetConsoleEcho(false);
  KLOpenConsole();  // debug level 1: every line also goes through the ring
  KLOpenConsoleLog(vell::testing::ProgramInstance());
  KLBatchConsoleLog(state.range(0) != 0);
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) KLConsolePrintf(kFormat, i, "postmaster", 1234u + static_cast<unsigned>(i));
    KLConsoleCatchUp();
  }
  KLBatchConsoleLog(false);
  KLCloseConsoleLog();
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ConsoleLines)->ArgName("batched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PlainFprintf(benchmark::State& state, bool flush_each_line) {
  vell::testing::TempDataFolder folder;
  FILE* f = std::fopen(folder.Host("plain.LOG").c_str(), "a");
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      std::fprintf(f, "MTA: delivered message %d to %s (%u bytes)\n", i, "postmaster", 1234u + static_cast<unsigned>(i));
      if (flush_each_line) std::fflush(f);
    }
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_PlainFprintf(benchmark::State& state) { PlainFprintf(state, false); }
BENCHMARK(BM_PlainFprintf)->Unit(benchmark::kMillisecond);

// Unbatched, the log flushes at every line end; this is plain fprintf doing the same.
void BM_PlainFprintfFlushed(benchmark::State& state) { PlainFprintf(state, true); }
BENCHMARK(BM_PlainFprintfFlushed)->Unit(benchmark::kMillisecond);

}  // namespace
