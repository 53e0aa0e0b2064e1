// CRC-32 throughput against zlib's crc32 over the same buffer, fed in chunks of at most
// 32,767 bytes (KLCrc32 takes a signed 16-bit count). Bytes/s are reported per run, so
// the two lines of one chunk size give the ratio. CRC-16 is shown for reference.
//
// zlib's crc32 is bound at run time (dlopen of libz.so.1), so zlib is needed only when
// this benchmark runs and nothing else links it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/klcrc.h"

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 22);
    std::mt19937 rng(5);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

void BM_KLCrc32(benchmark::State& state) {
  const auto& data = Data();
  const size_t chunk = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    uint32_t sum = 0;
    for (size_t i = 0; i + chunk <= data.size(); i += chunk) sum ^= KLCrc32(data.data() + i, static_cast<int16_t>(chunk));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size() / chunk * chunk));
}

using ZlibCrc32 = decltype(&crc32);

ZlibCrc32 BindZlibCrc32() {
  void* lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<ZlibCrc32>(dlsym(lib, "crc32")) : nullptr;
}

void BM_ZlibCrc32(benchmark::State& state) {
  static const ZlibCrc32 zlib_crc32 = BindZlibCrc32();
  if (zlib_crc32 == nullptr) {
    state.SkipWithError("libz.so.1 not found");
    return;
  }
  const auto& data = Data();
  const size_t chunk = static_cast<size_t>(state.range(0));
  if (zlib_crc32(0L, data.data(), static_cast<uInt>(chunk)) != KLCrc32(data.data(), static_cast<int16_t>(chunk))) {
    state.SkipWithError("KLCrc32 differs from zlib's crc32");
    return;
  }
  for (auto _ : state) {
    uLong sum = 0;
    for (size_t i = 0; i + chunk <= data.size(); i += chunk) {
      sum ^= zlib_crc32(0L, data.data() + i, static_cast<uInt>(chunk));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size() / chunk * chunk));
}

void BM_KLCrc16(benchmark::State& state) {
  const auto& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(KLCrc16(data.data(), static_cast<uint32_t>(data.size()), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}

BENCHMARK(BM_KLCrc32)->Arg(64)->Arg(1024)->Arg(32767);
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(1024)->Arg(32767);
BENCHMARK(BM_KLCrc16);

}  // namespace
