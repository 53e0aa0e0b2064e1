// Image conversion costs. Figures to compare:
//   BM_QuantiseOctree      1920x1080 32-bit image to 256 colours.
//   BM_GifLzw / BM_ZlibLevel6   2048x2048 8-bit image: our LZW GIF encoder against zlib
//                          level 6 on the same bytes (bytes_per_second of each, and the
//                          "out" counter for the compressed size).
//   BM_PictImport          a 4096x4096 packed 8-bit QuickDraw picture.
//   BM_PngRoundTrip / BM_LibpngRoundTrip   1024x1024 palette image written and read back
//                          through our PNG codec and through libpng's simplified API (one
//                          compression each); the ratio of the two times is the figure.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "client/graphics/gifencode.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_fixtures.h"

namespace {

// A photo-like 8-bit image: smooth gradients with a little noise.
void FillIndexed(CDIBitmap* bm, int w, int h) {
  bm->Create(w, h, kDIBIndexed);
  bm->colour_count = 0;
  for (int i = 0; i < 256; ++i) bm->SetPaletteEntry(i, uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bm->GetRow(y)[x] = uint8_t(((x / 8) + (y / 16)) % 256 + (rng() % 4 == 0 ? 1 : 0));
}

void BM_QuantiseOctree(benchmark::State& state) {
  CDIBitmap source;
  source.Create(1920, 1080, kDIBRGB32);
  std::mt19937 rng(2);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = source.GetRow(y) + 4 * x;
      p[0] = uint8_t(x / 8 + (rng() & 7));
      p[1] = uint8_t(y / 5);
      p[2] = uint8_t((x + y) / 12);
      p[3] = 0;
    }
  for (auto _ : state) {
    state.PauseTiming();
    CDIBitmap bm;
    bm.Create(1920, 1080, kDIBRGB32);
    std::memcpy(bm.pixels, source.pixels, source.data_size);
    state.ResumeTiming();
    benchmark::DoNotOptimize(bm.QuantiseTo8Bit());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1920 * 1080);
}
BENCHMARK(BM_QuantiseOctree)->Unit(benchmark::kMillisecond);

int PixelOf(void* s) {
  uint8_t p = 0;
  return static_cast<CDIBitmap*>(s)->ReadNextPixel(&p) ? p : -1;
}

int CountBytes(void* s, const uint8_t*, size_t n) {
  *static_cast<size_t*>(s) += n;
  return 0;
}

void BM_GifLzw(benchmark::State& state) {
  CDIBitmap bm;
  FillIndexed(&bm, 2048, 2048);
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    bm.ResetReader();
    benchmark::DoNotOptimize(GIFEncodeLZW(8, PixelOf, &bm, CountBytes, &out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2048 * 2048);
  state.counters["out"] = double(out);
}
BENCHMARK(BM_GifLzw)->Unit(benchmark::kMillisecond);

void BM_ZlibLevel6(benchmark::State& state) {
  CDIBitmap bm;
  FillIndexed(&bm, 2048, 2048);
  std::vector<uint8_t> raw(size_t(2048) * 2048);
  for (int y = 0; y < 2048; ++y) std::memcpy(raw.data() + size_t(y) * 2048, bm.GetRow(y), 2048);
  std::vector<uint8_t> out(compressBound(uLong(raw.size())));
  uLongf len = 0;
  for (auto _ : state) {
    len = uLongf(out.size());
    benchmark::DoNotOptimize(compress2(out.data(), &len, raw.data(), uLong(raw.size()), 6));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
  state.counters["out"] = double(len);
}
BENCHMARK(BM_ZlibLevel6)->Unit(benchmark::kMillisecond);

void BM_PictImport(benchmark::State& state) {
  std::vector<imgfix::Bytes> rows;
  for (int y = 0; y < 4096; ++y) {
    imgfix::Bytes r(4096);
    for (int x = 0; x < 4096; ++x) r[size_t(x)] = uint8_t((x / 64 + y / 64) % 200);
    rows.push_back(r);
  }
  std::vector<imgfix::Rgb> table;
  for (int i = 0; i < 256; ++i) table.push_back({uint8_t(i), uint8_t(i), 7});
  imgfix::Bytes pict = imgfix::PictV2Start(4096, 4096);
  imgfix::PictIndexed(pict, 0x98, 8, table, rows, 4096, 4096);
  imgfix::PictEnd(pict);
  for (auto _ : state) {
    CDIBitmap bm;
    benchmark::DoNotOptimize(ImportPICT(pict.data(), pict.size(), &bm));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pict.size()));
}
BENCHMARK(BM_PictImport)->Unit(benchmark::kMillisecond);

void BM_PngRoundTrip(benchmark::State& state) {
  CDIBitmap bm;
  FillIndexed(&bm, 1024, 1024);
  for (auto _ : state) {
    KLHandle h = ExportPNG(&bm);
    KLHandleLock lock(h);
    CDIBitmap back;
    benchmark::DoNotOptimize(ImportPNG(lock.bytes(), lock.size(), &back));
    KLDispose(&h);
  }
}
BENCHMARK(BM_PngRoundTrip)->Unit(benchmark::kMillisecond);

void BM_LibpngRoundTrip(benchmark::State& state) {
  CDIBitmap bm;
  FillIndexed(&bm, 1024, 1024);
  std::vector<uint8_t> pixels(size_t(1024) * 1024), colours(256 * 3), back(pixels.size()), back_colours(256 * 3);
  for (int y = 0; y < 1024; ++y) std::memcpy(pixels.data() + size_t(y) * 1024, bm.GetRow(y), 1024);
  std::memcpy(colours.data(), bm.palette, colours.size());
  for (auto _ : state) {
    png_image w{};
    w.version = PNG_IMAGE_VERSION;
    w.width = 1024;
    w.height = 1024;
    w.format = PNG_FORMAT_RGB_COLORMAP;
    w.colormap_entries = 256;
    // One write into a buffer of libpng's own upper bound: asking it for the exact size
    // first would compress the image twice.
    std::vector<uint8_t> file(PNG_IMAGE_PNG_SIZE_MAX(w));
    png_alloc_size_t size = file.size();
    if (!png_image_write_to_memory(&w, file.data(), &size, 0, pixels.data(), 0, colours.data())) {
      state.SkipWithError("libpng write failed");
      break;
    }
    png_image r{};
    r.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&r, file.data(), size);
    r.format = PNG_FORMAT_RGB_COLORMAP;
    benchmark::DoNotOptimize(png_image_finish_read(&r, nullptr, back.data(), 0, back_colours.data()));
  }
}
BENCHMARK(BM_LibpngRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
