// The client's window table and drawing port: handle lookups in a table of 200 windows
// (hits and misses), and 32x32 fills through the port against the raster's FillRect and
// against memset of the same pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "platform/win32/user.h"

namespace {

// Times handle lookups, a square filled in three ways and a text measurement. Handles and table
// values are integers cast to pointer types, and nothing here dereferences them. The port calls
// take no port argument, so they work on shared state: settings first, then PortFocus with a
// device context, drawing, and PortUnfocus. Dib supplies that context, and an identical one serves
// the raster benchmark.
HWND H(uintptr_t v) { return reinterpret_cast<HWND>(v); }

void BM_HwndTableLookup(benchmark::State& state) {
  InitHwndTable();
  for (uintptr_t k = 1; k <= 200; ++k) (void)HwndTableAdd(H(0x10000 + k * 4), reinterpret_cast<CPropertyRoot*>(k * 16));
  // The stored keys run from 0x10004 to 0x10320 in steps of 4; the miss base gives 0x90004 to
  // 0x90320, which shares none of them.
  const uintptr_t base = state.range(0) ? 0x10000 : 0x90000;  // 1: hits, 0: misses
  uintptr_t k = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HwndTableLookup(H(base + k * 4)));
    k = k == 200 ? 1 : k + 1;
  }
}
BENCHMARK(BM_HwndTableLookup)->Arg(1)->Arg(0);

struct Dib {
  Dib() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 256;
    info.bmiHeader.biHeight = -256;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Dib() {
    // The bitmap has to leave the context first, as DeleteObject fails on one still selected; bits
    // belongs to the bitmap and goes with it.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
};

void BM_PortPaintRect32(benchmark::State& state) {
  Dib d;
  PortApplySettings(PortSettings{}, 96, 96);
  PortFocus(d.dc);
  PortSetForeColor(RGB(10, 20, 30));
  const RECT r{16, 16, 48, 48};
  for (auto _ : state) PortPaintRect(&r);
  // Must run before d goes out of scope and deletes the context the port is focused on.
  PortUnfocus(true);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 32 * 32));
}
BENCHMARK(BM_PortPaintRect32);

void BM_RasterFillRect32(benchmark::State& state) {
  Dib d;
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  const RECT r{16, 16, 48, 48};
  for (auto _ : state) FillRect(d.dc, &r, brush);
  DeleteObject(brush);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 32 * 32));
}
BENCHMARK(BM_RasterFillRect32);

void BM_Memset32x32(benchmark::State& state) {
  std::vector<uint32_t> pixels(256 * 256);
  for (auto _ : state) {
    // Each row is 32 pixels of 4 bytes; the first starts at pixel 16 * 256 + 16 = 4112.
    for (int y = 16; y < 48; ++y) std::memset(&pixels[static_cast<size_t>(y) * 256 + 16], 0x1E, 32 * 4);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 32 * 32));
}
BENCHMARK(BM_Memset32x32);

void BM_PortTextWidth(benchmark::State& state) {
  Dib d;
  PortApplySettings(PortSettings{}, 96, 96);
  PortFocus(d.dc);
  for (auto _ : state) benchmark::DoNotOptimize(PortTextWidth("The quick brown fox", 19));
  PortUnfocus(true);
}
BENCHMARK(BM_PortTextWidth);

}  // namespace
