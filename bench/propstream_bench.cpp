// The property-list stream against memcpy: writing and walking a 1 MB stream, once of
// 1 KB data items and once of small integer items (the shape of form templates).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/objects/propstream.h"

namespace {

constexpr size_t kStreamBytes = 1 << 20;

void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<uint8_t> a(kStreamBytes, 1), b(kStreamBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kStreamBytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_Memcpy1MB);

// Item payload size: 1024 bytes of data, or a 32-bit integer.
void Fill(CPropStream& s, int32_t payload) {
  std::vector<uint8_t> data(1024, 0x5A);
  int32_t value = 100000;
  while (static_cast<size_t>(s.Used()) < kStreamBytes) {
    if (payload == 4) {
      (void)s.WriteItem(3, &value, 4, kPropTypeLong);
    } else {
      (void)s.WriteItem(9, data.data(), payload, kPropTypeData);
    }
  }
}

void BM_PropStreamWrite1MB(benchmark::State& state) {
  for (auto _ : state) {
    CPropStream s;
    Fill(s, static_cast<int32_t>(state.range(0)));
    benchmark::DoNotOptimize(s.Used());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_PropStreamWrite1MB)->Arg(1024)->Arg(4);

void BM_PropStreamRead1MB(benchmark::State& state) {
  CPropStream s;
  Fill(s, static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    int64_t sum = 0;
    (void)s.ReadItems([](int32_t, const void*, int32_t length, int32_t, void* ctx) -> int32_t {
      *static_cast<int64_t*>(ctx) += length;
      return 0;
    }, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_PropStreamRead1MB)->Arg(1024)->Arg(4);

}  // namespace
