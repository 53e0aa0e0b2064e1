// Handle churn (new, lock, write, unlock, dispose) against malloc/free of the same sizes in
// the same run: once on a table that grew in the first round (what a running program
// sees), once with the table given back and grown from empty every round.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/klmemory.h"

namespace {

// glibc gives freed memory back to the system (and so pays page faults again) by
// thresholds that move with what was freed before: the same churn can differ fivefold
// depending on the benchmark that ran first. Fixed thresholds make the runs comparable.
void StableHeap() {
  static const bool done = [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    return true;
  }();
  (void)done;
}

// The same pseudo-random sizes (16-527 bytes) for both benchmarks.
std::vector<uint32_t> Sizes(size_t n) {
  std::vector<uint32_t> sizes(n);
  uint32_t x = 12345;
  for (auto& s : sizes) {
    x = x * 1103515245u + 12345u;
    s = 16 + (x >> 16) % 512;
  }
  return sizes;
}

void HandleChurn(benchmark::State& state, bool grow_every_round) {
  StableHeap();
  const auto sizes = Sizes(static_cast<size_t>(state.range(0)));
  std::vector<KLHandle> handles(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) handles[i] = KLNewHandle(sizes[i]);
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto* p = static_cast<uint8_t*>(KLHLock(handles[i]));
      p[0] = static_cast<uint8_t>(i);
      benchmark::DoNotOptimize(p);
      KLHUnlock(handles[i]);
    }
    // Dispose in an interleaved order so the free list is not simply reversed.
    for (size_t i = 0; i < sizes.size(); i += 2) KLDispose(&handles[i]);
    for (size_t i = 1; i < sizes.size(); i += 2) KLDispose(&handles[i]);
    if (grow_every_round) KLReleaseHandleTable();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HandleChurn(benchmark::State& state) { HandleChurn(state, false); }
BENCHMARK(BM_HandleChurn)->Arg(1000)->Arg(20000);

void BM_HandleChurnGrowingTable(benchmark::State& state) { HandleChurn(state, true); }
BENCHMARK(BM_HandleChurnGrowingTable)->Arg(1000)->Arg(20000);

void BM_MallocChurn(benchmark::State& state) {
  StableHeap();
  const auto sizes = Sizes(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t*> blocks(sizes.size());
  for (auto _ : state) {
    for (size_t i = 0; i < sizes.size(); ++i) blocks[i] = static_cast<uint8_t*>(std::malloc(sizes[i]));
    for (size_t i = 0; i < sizes.size(); ++i) {
      blocks[i][0] = static_cast<uint8_t>(i);
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (size_t i = 0; i < sizes.size(); i += 2) std::free(blocks[i]);
    for (size_t i = 1; i < sizes.size(); i += 2) std::free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MallocChurn)->Arg(1000)->Arg(20000);

}  // namespace
