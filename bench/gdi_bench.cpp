// Raster speed: fills and blits of 32x32 and 512x512 rectangles next to memset / memcpy of
// the same pixel bytes (contiguous, and in the bitmap's rows), and glyphs per second for a
// 10-point face. The size-1 runs give the fixed cost of a call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/gdi/surface.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

// A 32-bit memory DC of 512x512 pixels.
class Canvas {
 public:
  Canvas() {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateBitmap(512, 512, 1, 32, nullptr);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

void BM_FillRect(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Canvas canvas;
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  SelectObject(canvas.dc(), brush);
  for (auto _ : state) PatBlt(canvas.dc(), 0, 0, side, side, PATCOPY);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * side * side * 4);
  SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}
BENCHMARK(BM_FillRect)->Arg(1)->Arg(32)->Arg(512);  // 1: the fixed cost of a call

void BM_Memset(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(0) * 4);
  std::vector<uint8_t> pixels(bytes);
  for (auto _ : state) {
    std::memset(pixels.data(), 0x1E, bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memset)->Arg(32)->Arg(512);

void BM_BitBlt(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  Canvas source, dest;
  for (auto _ : state) BitBlt(dest.dc(), 0, 0, side, side, source.dc(), 0, 0, SRCCOPY);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * side * side * 4);
}
BENCHMARK(BM_BitBlt)->Arg(1)->Arg(32)->Arg(512);

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0) * state.range(0) * 4);
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Arg(32)->Arg(512);

// The same pixel bytes as a side x side rectangle at the top left of a 512x512 32-bit bitmap,
// laid out as the bitmap's surface lays them out: `side` rows of side*4 bytes, the surface's
// row pitch apart, from a cache line. (Rows exactly 2048 bytes apart keep meeting in two
// cache sets; the surface pads its pitch to an odd number of cache lines.)
const size_t kRowBytes = static_cast<size_t>(vell::gdi::RowPitch(512, 32, vell::gdi::RowLayout::kInternal));

struct AlignedPixels {
  explicit AlignedPixels(size_t bytes, uint8_t value)
      : data(static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(64)))) {
    std::memset(data, value, bytes);
  }
  ~AlignedPixels() { ::operator delete[](data, std::align_val_t(64)); }
  AlignedPixels(const AlignedPixels&) = delete;
  AlignedPixels& operator=(const AlignedPixels&) = delete;
  uint8_t* data;
};

void BM_MemsetRows(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  AlignedPixels pixels(kRowBytes * 512, 0);
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) std::memset(pixels.data + y * kRowBytes, 0x1E, side * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side * 4));
}
BENCHMARK(BM_MemsetRows)->Arg(32)->Arg(512);

void BM_MemcpyRows(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  AlignedPixels from(kRowBytes * 512, 1), to(kRowBytes * 512, 0);
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) std::memcpy(to.data + y * kRowBytes, from.data + y * kRowBytes, side * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side * 4));
}
BENCHMARK(BM_MemcpyRows)->Arg(32)->Arg(512);

// Text at 10 points on a 96-dpi screen (height -13), glyphs from the cache after the first line.
void BM_Glyphs(benchmark::State& state) {
  Canvas canvas;
  HFONT font = CreateFontA(-MulDiv(10, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
  HGDIOBJ old = SelectObject(canvas.dc(), font);
  SetBkMode(canvas.dc(), TRANSPARENT);
  const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789 times.";
  for (auto _ : state) TextOutA(canvas.dc(), 2, 2, line.c_str(), static_cast<int>(line.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  SelectObject(canvas.dc(), old);
  DeleteObject(font);
}
BENCHMARK(BM_Glyphs);

}  // namespace
