// The in-memory pipe moving 64 MB from its writer to its reader on deskclient's one thread,
// a ring's worth (32767 bytes) at a time: each read first takes one window message, as every
// read of the pipe does (one is posted before it here, standing in for what the program's
// loop would have waiting). Beside it, in the same run, a plain ring copy of the same bytes
// through a 32768-byte ring with two copies per pass.
//
// The reported time is the pipe's; the counters give the ring copy's rate, the ratio pipe /
// ring and what one read costs beyond the ring copy's pass (the message it takes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/app/filepipe.h"
#include "platform/win32/user.h"

namespace {

constexpr size_t kBytes = 64u * 1024 * 1024;
constexpr int32_t kChunk = static_cast<int32_t>(kFilePipeCapacity - 1);

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The same bytes through a plain ring: copy in, copy out, the offsets wrapping.
double RingSeconds(const std::vector<uint8_t>& chunk, std::vector<uint8_t>* out) {
  std::vector<uint8_t> ring(kFilePipeCapacity);
  uint32_t write = 0, read = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t moved = 0; moved < kBytes;) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk.size(), kBytes - moved));
    const uint32_t first = std::min(n, kFilePipeCapacity - write);
    std::memcpy(ring.data() + write, chunk.data(), first);
    std::memcpy(ring.data(), chunk.data() + first, n - first);
    write = (write + n) % kFilePipeCapacity;
    const uint32_t back = std::min(n, kFilePipeCapacity - read);
    std::memcpy(out->data(), ring.data() + read, back);
    std::memcpy(out->data() + back, ring.data(), n - back);
    read = (read + n) % kFilePipeCapacity;
    moved += n;
    benchmark::DoNotOptimize(out->data());
  }
  return Seconds(start);
}

void BM_FilePipe64MBBesideARingCopy(benchmark::State& state) {
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunk)), out(static_cast<size_t>(kChunk));
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    auto* pipe = new CFilePipe(nullptr, 2);
    if (!pipe->Open(2, 0).ok() || !pipe->Open(1, 0).ok()) {
      state.SkipWithError("the pipe did not open");
      return;
    }
    size_t moved = 0, reads = 0;
    const auto start = std::chrono::steady_clock::now();
    while (moved < kBytes) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(kChunk), kBytes - moved));
      if (!pipe->Write(chunk.data(), n).ok()) break;
      (void)PostMessageA(nullptr, WM_USER, 0, 0);
      int32_t got = n;
      if (!pipe->Read(out.data(), &got).ok() || got != n) break;
      moved += static_cast<size_t>(got);
      ++reads;
    }
    const double seconds = Seconds(start);
    pipe->Delete();
    pipe->Delete();
    if (moved != kBytes) {
      state.SkipWithError("the pipe stopped short");
      return;
    }
    const double ring = RingSeconds(chunk, &out);
    state.SetIterationTime(seconds);
    state.counters["bytes_per_second"] = static_cast<double>(kBytes) / seconds;
    state.counters["ring_bytes_per_second"] = static_cast<double>(kBytes) / ring;
    state.counters["ratio_to_ring"] = ring / seconds;
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["ns_per_read_beyond_ring"] = (seconds - ring) * 1e9 / static_cast<double>(reads);
  }
}
BENCHMARK(BM_FilePipe64MBBesideARingCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
