// Writes small valid images as seed inputs for the image fuzz targets:
//   image_fuzz_seeds <folder>   makes <folder>/{bmp,png,pict,cicn,monoicon}/seed-N
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_fixtures.h"

namespace {

// Builds small pictures in memory and writes each as a numbered file in a folder per format. main
// makes shared pixel rows and a four-colour palette, which the BMP, PNG and first PICT seeds draw
// on, and hands finished bytes to Put. Put creates the format's folder but not its parent, so main
// has to make the top folder first.
void Put(const std::string& dir, const std::string& kind, int n, const imgfix::Bytes& bytes) {
  const std::string folder = dir + "/" + kind;
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/seed-" + std::to_string(n);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Copies the bytes while the lock is held, so the result outlives the handle the caller then
// disposes of.
imgfix::Bytes Handle(KLHandle h) {
  KLHandleLock lock(h);
  imgfix::Bytes out(lock.bytes(), lock.bytes() + lock.size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  using imgfix::Bytes;
  using imgfix::Rgb;
  const std::vector<Rgb> four = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<Bytes> rows8, rows1, rows24;
  for (int y = 0; y < 6; ++y) {
    Bytes r8, r24;
    for (int x = 0; x < 9; ++x) {
      // The modulo keeps each index inside the four-entry palette: x = 8, y = 5 gives 13 % 4 = 1.
      r8.push_back(uint8_t((x + y) % 4));
      r24.insert(r24.end(), {uint8_t(x * 20), uint8_t(y * 30), 99});
    }
    rows8.push_back(r8);
    rows24.push_back(r24);
    // Nine one-bit pixels need two bytes; 0x80 holds the ninth in its top bit.
    rows1.push_back({uint8_t(0xA5 ^ y), 0x80});
  }
  Put(dir, "bmp", 1, imgfix::Bmp(9, 6, 8, four, rows8));
  Put(dir, "bmp", 2, imgfix::Bmp(9, 6, 1, {{0, 0, 0}, {255, 255, 255}}, rows1, false, true));
  Put(dir, "bmp", 3, imgfix::Bmp(9, 6, 24, {}, rows24));
  // The masks split a 16-bit pixel into five, six and five bits.
  Put(dir, "bmp", 4, imgfix::Bmp(4, 6, 16, {}, rows8, true, false, 3, {0xF800, 0x07E0, 0x001F}));

  CDIBitmap bm(9, 6);
  bm.colour_count = 0;
  for (int i = 0; i < 4; ++i) bm.SetPaletteEntry(i, four[size_t(i)].r, four[size_t(i)].g, four[size_t(i)].b);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) bm.GetRow(y)[x] = rows8[size_t(y)][size_t(x)];
  KLHandle png = ExportPNG(&bm);
  Put(dir, "png", 1, Handle(png));
  KLDispose(&png);

  Bytes p = imgfix::PictV2Start(9, 6);
  imgfix::PictIndexed(p, 0x98, 8, four, rows8, 10, 9);
  imgfix::PictEnd(p);
  Put(dir, "pict", 1, p);
  Bytes d = imgfix::PictV2Start(4, 2);
  imgfix::PictDirect(d, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {255, 0, 0}}, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}});
  imgfix::PictIndexed(d, 0x90, 1, {{255, 255, 255}, {0, 0, 0}}, {{0xF0}, {0x0F}}, 2, 4);
  imgfix::PictEnd(d);
  Put(dir, "pict", 2, d);

  std::vector<uint8_t> pixels(64), mask(64, 1);
  // Values stay within 0 to 2, matching the three colour entries passed below.
  for (int i = 0; i < 64; ++i) pixels[size_t(i)] = uint8_t(i % 3);
  // One hole in the mask, at row 1, column 1 (1 * 8 + 1 = 9).
  mask[9] = 0;
  Put(dir, "cicn", 1, imgfix::Cicn(8, 8, 4, {0, 1, 2}, {{9, 9, 9}, {200, 0, 0}, {0, 0, 200}}, pixels, mask));
  Put(dir, "cicn", 2, imgfix::Cicn(8, 8, 8, {0, 1, 2}, {{9, 9, 9}, {200, 0, 0}, {0, 0, 200}}, pixels, mask));
  Bytes mono(66);
  // The cast wraps at 256: byte 7 is 259 - 256 = 3.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = uint8_t(i * 37);
  Put(dir, "monoicon", 1, mono);
  return 0;
}
