// Raster speed: fills and blits of 32x32 and 512x512 rectangles next to memset / memcpy of
// the same pixel bytes, and glyphs per second for a 10-point face.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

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

// The same pixel bytes as a side x side rectangle at the top left of a 512x512 32-bit bitmap:
// `side` rows of side*4 bytes, 2048 bytes apart. The two buffers are allocated alike, as
// two bitmaps are, so their rows may fall on the same addresses modulo 4 KB.
constexpr size_t kRowBytes = 512 * 4;

void BM_MemsetRows(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> pixels(kRowBytes * 512);
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) std::memset(pixels.data() + y * kRowBytes, 0x1E, side * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * side * side * 4));
}
BENCHMARK(BM_MemsetRows)->Arg(32)->Arg(512);

void BM_MemcpyRows(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(kRowBytes * 512, 1), to(kRowBytes * 512);
  for (auto _ : state) {
    for (size_t y = 0; y < side; ++y) std::memcpy(to.data() + y * kRowBytes, from.data() + y * kRowBytes, side * 4);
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
