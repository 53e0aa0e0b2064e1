/*
 * Encodes small indexed bitmaps with the run-length and LZW GIF writers and checks the result in
 * two ways: an independent decoder must give back the same pixels, and the raw bytes must show the
 * right signature, table size, code size and block lengths. Fill makes the bitmap and Export
 * returns the file bytes. Further tests use output callbacks with limited room to see that write
 * errors reach the caller, and check the small bit helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "client/graphics/gifencode.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;

namespace {

// A bitmap of `colours` grey levels filled by a pattern function.
template <typename F>
void Fill(CDIBitmap* bm, int w, int h, int colours, F pattern) {
  // ASSERT_EQ needs a function that returns nothing, and on failure it leaves only Fill, not the
  // test that called it.
  ASSERT_EQ(bm->Create(w, h, kDIBIndexed), 1);
  bm->colour_count = 0;
  // Red is the entry number, so no two entries are alike even where i * 3 wraps: 86 * 3 = 258 is
  // stored as 2.
  for (int i = 0; i < colours; ++i) bm->SetPaletteEntry(i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bm->GetRow(y)[x] = uint8_t(pattern(x, y));
  // Clears any transparency from earlier use, so a test that wants it must set it after Fill.
  bm->transparent_index = -1;
}

Bytes Export(CDIBitmap* bm, int code) {
  KLHandle h = 0;
  EXPECT_EQ(ExportBitmap(bm, &h, code), 0);
  Bytes out = imgtest::FromHandle(h);
  // The bytes have been copied out, so the handle can be freed here.
  KLDispose(&h);
  return out;
}

TEST(GIF, BothEncodersDecodeToTheSamePixels) {
  std::mt19937 rng(7);
  struct Case {
    const char* what;
    int w, h, colours;
    std::function<int(int, int)> pattern;
  } cases[] = {
      {"one colour", 100, 100, 1, [](int, int) { return 0; }},
      {"alternating", 37, 21, 2, [](int x, int y) { return (x + y) & 1; }},
      {"long runs", 300, 40, 5, [](int x, int y) { return (x / 50 + y) % 5; }},
      {"noise, 256 colours", 256, 256, 256, [&rng](int, int) { return int(rng() & 0xFF); }},
      {"stripes, 7 colours", 513, 9, 7, [](int x, int) { return (x / 3) % 7; }},
  };
  for (const Case& c : cases) {
    for (int code : {kExportGIFRunLength, kExportGIF89a}) {
      CDIBitmap bm;
      // Filled afresh for each encoder. The noise goes on from the same generator, so the two
      // images differ, and each is compared with its own colours.
      Fill(&bm, c.w, c.h, c.colours, c.pattern);
      // Taken before the export, which gets a pointer it could change the bitmap through.
      const imgtest::RgbImage want = imgtest::Colours(bm);
      const Bytes gif = Export(&bm, code);
      const imgtest::RgbImage got = imgtest::DecodeGif(gif);
      ASSERT_TRUE(got.ok) << c.what << " code " << code;
      EXPECT_EQ(got.width, c.w);
      EXPECT_EQ(got.rgb, want.rgb) << c.what << " code " << code;
    }
  }
}

// Walks the sub-blocks of the image data; returns their lengths.
std::vector<int> SubBlocks(const Bytes& gif, size_t* code_size_at) {
  // 6 bytes of signature and 7 of screen description come before the colour table. Its low three
  // bits n give 2 << n entries of 3 bytes, so n = 0 means 6 bytes. The walk has no bounds checks
  // and needs a complete GIF with a global table and no local one.
  size_t at = 13 + (size_t(3) << ((gif[10] & 7) + 1));
  while (gif[at] == 0x21) {
    // Skips the extension marker and its label, then the sub-blocks up to the zero that ends them.
    at += 2;
    while (gif[at] != 0) at += gif[at] + 1u;
    ++at;
  }
  at += 10;  // image descriptor
  *code_size_at = at;
  ++at;
  std::vector<int> blocks;
  while (gif[at] != 0) {
    blocks.push_back(gif[at]);
    at += gif[at] + 1u;
  }
  return blocks;
}

TEST(GIF, HeadersTablesAndBlocks) {
  CDIBitmap two;
  Fill(&two, 8, 8, 2, [](int x, int) { return x & 1; });
  Bytes gif = Export(&two, kExportGIFRunLength);
  EXPECT_EQ(std::memcmp(gif.data(), "GIF87a", 6), 0);
  EXPECT_EQ(gif[10] & 7, 0);  // a table of 2 entries
  size_t cs = 0;
  SubBlocks(gif, &cs);
  // GIF does not allow a code size below 2, even for a two-colour image.
  EXPECT_EQ(gif[cs], 2);

  CDIBitmap many;
  std::mt19937 rng(3);
  Fill(&many, 200, 200, 200, [&rng](int, int) { return int(rng() % 200); });
  // Transparency makes the run-length encoder write GIF89a, where the first image got GIF87a.
  many.transparent_index = 3;
  gif = Export(&many, kExportGIFRunLength);
  EXPECT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0);
  EXPECT_EQ(gif[10] & 7, 7);
  const auto blocks = SubBlocks(gif, &cs);
  EXPECT_EQ(gif[cs], 8);
  // Only the last block may be short; the others must be filled to 255 bytes.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], 255);
  // The expected index is read from the bitmap after the export, so it still fits if entries were
  // renumbered.
  EXPECT_EQ(imgtest::DecodeGif(gif).transparent, many.transparent_index);

  Fill(&many, 200, 200, 200, [&rng](int, int) { return int(rng() % 200); });
  gif = Export(&many, kExportGIF89a);
  EXPECT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0);
  // 0x80 marks a global table, and the low bits, 7, give it 256 entries.
  EXPECT_EQ(gif[10], 0xF7);
  const auto lzw_blocks = SubBlocks(gif, &cs);
  EXPECT_EQ(gif[cs], 8);
  for (size_t i = 0; i + 1 < lzw_blocks.size(); ++i) EXPECT_TRUE(lzw_blocks[i] == 254 || lzw_blocks[i] == 255);
}

TEST(GIF, LzwMarksTransparencyOnlyWhenTheImageHasIt) {
  CDIBitmap bm;
  Fill(&bm, 4, 4, 3, [](int x, int) { return x % 3; });
  bm.transparent_index = -1;
  // With no transparent entry the file must not name one, or a decoder would hide a real colour.
  EXPECT_EQ(imgtest::DecodeGif(Export(&bm, kExportGIF89a)).transparent, -1);
  bm.transparent_index = 2;
  EXPECT_EQ(imgtest::DecodeGif(Export(&bm, kExportGIF89a)).transparent, 2);
}

// An encoder whose output fails after a number of bytes.
class FailingEncoder : public CGifEncoder {
 public:
  explicit FailingEncoder(size_t room) : room_(room) {}
  // 1000 pixels of index 1, just enough for the 40 by 25 image below, then -1 for the end.
  int GetPixel() override { return left_-- > 0 ? 1 : -1; }
  bool PutBytes(const uint8_t*, size_t count) override {
    // A write that does not fit is refused whole and leaves the room as it was.
    if (count > room_) return false;
    room_ -= count;
    return true;
  }

 private:
  size_t room_;
  int left_ = 1000;
};

TEST(GIF, FailedWritesAreReported) {
  uint8_t palette[256][3] = {};
  FailingEncoder short_output(20);
  EXPECT_EQ(short_output.Encode(40, 25, false, 0, -1, 1, palette), -1);
  // A new encoder, because the first may have used up some of its pixels.
  FailingEncoder enough(100000);
  EXPECT_EQ(enough.Encode(40, 25, false, 0, -1, 1, palette), 0);

  struct Sink {
    size_t room;
  } sink{10};
  int pixels_left = 5000;
  auto pixel = [](void* s) { return (*static_cast<int*>(s))-- > 0 ? (*static_cast<int*>(s) & 0x3F) : -1; };
  auto put = [](void* s, const uint8_t*, size_t n) {
    auto* k = static_cast<Sink*>(s);
    if (n > k->room) return -7;
    k->room -= n;
    return 0;
  };
  // The callback's own error, -7, must come back unchanged, so a caller can tell why the output
  // stopped.
  EXPECT_EQ(GIFEncodeLZW(8, pixel, &pixels_left, put, &sink), -7);
  // A code size of 10 is more than 8-bit pixels can need and has an error of its own.
  EXPECT_EQ(GIFEncodeLZW(10, pixel, &pixels_left, put, &sink), -3);
}

TEST(GIF, Helpers) {
  const int want[][2] = {{0, 1}, {2, 1}, {3, 2}, {16, 4}, {17, 5}, {256, 8}, {257, 0}};
  // The fewest bits that can number the colours, at least 1: 16 fit in 4 bits, 17 need 5. More
  // than 256 gives 0.
  for (const auto& w : want) EXPECT_EQ(BitsForColours(w[0]), w[1]) << w[0];
  // Bits are written high first, with a dot between groups of four.
  EXPECT_STREQ(FormatBitString(0x5A, 8), "0101.1010");
  EXPECT_STREQ(FormatBitString(5, 3), "101");
}

}  // namespace
