// The PCX viewer's decoding. Figures to compare:
//   BM_PcxDecode     a 4,000 x 3,000 24-bit photo-like PCX file decoded into its bitmap
//                    (bytes_per_second counts the bitmap's 36 MB).
//   BM_PcxViewer     the same file through the viewer's entry point as deskclient sends it:
//                    4 KB chunks, then the end of the data; "peak_over_bitmap" is the most
//                    memory the process grew by during one image over the bitmap's size (the
//                    goal is at most 2).
//   BM_PlainCopy     a memcpy of the bitmap's bytes: the floor for the decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extensions/cxpcx/pcxdecode.h"
#include "extensions/cxpcx/pcxviewer.h"
#include "extensions/cxpcx/tests/pcx_fixtures.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr size_t kBitmapBytes = size_t{kWidth} * 3 * kHeight;

// Smooth gradients with noise: runs are short, as in a photograph.
const std::vector<uint8_t>& PhotoFile() {
  static const std::vector<uint8_t> file = [] {
    cxpcx::testing::PcxHeader h;
    h.planes = 3;
    h.width = kWidth;
    h.height = kHeight;
    h.bytesPerLine = kWidth;
    std::vector<uint8_t> raw;
    raw.reserve(kBitmapBytes);
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y)
      for (int p = 0; p < 3; ++p)
        for (int x = 0; x < kWidth; ++x)
          raw.push_back(static_cast<uint8_t>((x / 16 + y / 12 + 40 * p) + (rng() % 8 == 0 ? rng() % 3 : 0)));
    return cxpcx::testing::PcxFile(h, raw);
  }();
  return file;
}

// Kilobytes from /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtol(line + n + 1, nullptr, 10);
  std::fclose(f);
  return kb;
}

// Starts the peak resident size afresh from the current size.
void ResetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_PcxDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = PhotoFile();
  for (auto _ : state) {
    cxpcx::PcxImage image;
    if (cxpcx::DecodePcx(file.data(), file.size(), &image) != kCXOk) state.SkipWithError("not decoded");
    cxpcx::FreePcxImage(&image);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBitmapBytes));
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_PcxDecode)->Unit(benchmark::kMillisecond);

CXResult Call(tCXParamBlock* b, CXSelector selector) {
  b->selector = selector;
  cxpcx::PcxViewerEntry(b);
  return b->result;
}

void BM_PcxViewer(benchmark::State& state) {
  const std::vector<uint8_t>& file = PhotoFile();
  constexpr size_t kChunk = 4096;
  long peakKb = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS");
    tCXParamBlock b{};
    (void)Call(&b, kCXNewInstance);
    for (size_t at = 0; at < file.size(); at += kChunk) {
      b.data = CXSelectorData{};
      b.data.data.subCode = kCXDataChunk;
      b.data.data.bytes = file.data() + at;
      b.data.data.byteCount = static_cast<uint32_t>(std::min(kChunk, file.size() - at));
      (void)Call(&b, kCXData);
    }
    b.data = CXSelectorData{};
    b.data.data.subCode = kCXDataEnd;
    if (Call(&b, kCXData) != kCXOk) state.SkipWithError("not decoded");
    peakKb = std::max(peakKb, StatusKb("VmHWM") - before);
    (void)Call(&b, kCXDisposeInstance);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBitmapBytes));
  state.counters["peak_over_bitmap"] = static_cast<double>(peakKb) * 1024.0 / static_cast<double>(kBitmapBytes);
}
BENCHMARK(BM_PcxViewer)->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  const std::vector<uint8_t> from(kBitmapBytes, 0x5A);
  std::vector<uint8_t> to(kBitmapBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBitmapBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
