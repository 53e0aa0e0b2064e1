/*
 * Checks how ImportPICT reads pictures assembled in memory, and how the PackBits helpers pack and
 * unpack rows. A version 2 picture is built in a fixed order: PictV2Start, then the opcodes under
 * test, then PictEnd. Pixels are mostly compared by palette colour, since an import that switches
 * to the colour cube changes the indices. Malformed pictures have to come back as kImageBadData.
 */
#include <gtest/gtest.h>

#include "client/graphics/imageconvert.h"
#include "client/graphics/pictformat.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

// The four entries differ in their red and blue pair alone, so ExpectRows can tell them apart
// without looking at green.
const std::vector<Rgb> kTable = {{255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};

std::vector<Bytes> Rows(int w, int h) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    Bytes r;
    // Row 0 runs 0, 3, 2, 1 and row 1 runs 1, 0, 3, 2, so a row or column read one place off shows
    // up as wrong colours.
    for (int x = 0; x < w; ++x) r.push_back(uint8_t((x * 3 + y) % 4));
    rows.push_back(r);
  }
  return rows;
}

// row_bytes may be larger than w; the builder fills the rest of each row with zeros, which the
// importer has to step over.
Bytes Indexed8(int w, int h, uint16_t row_bytes, uint16_t op = 0x98) {
  Bytes p = imgfix::PictV2Start(int16_t(w), int16_t(h));
  imgfix::PictIndexed(p, op, 8, kTable, Rows(w, h), row_bytes, int16_t(w));
  imgfix::PictEnd(p);
  return p;
}

int32_t Import(const Bytes& p, CDIBitmap* bm) { return ImportPICT(p.data(), p.size(), bm); }

void ExpectRows(const CDIBitmap& bm, int w, int h) {
  const auto want = Rows(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t i = bm.GetRow(y)[x];
      const Rgb c = kTable[want[size_t(y)][size_t(x)]];
      ASSERT_EQ(bm.palette[i][0], c.r) << x << "," << y;
      ASSERT_EQ(bm.palette[i][2], c.b) << x << "," << y;
    }
}

TEST(PICT, PackedIndexedImageWithAndWithoutFileHeader) {
  // The two widths sit on either side of a format limit: the packed length of a row is one byte
  // below 251 row bytes and two bytes from 251 on.
  for (uint16_t row_bytes : {uint16_t(250), uint16_t(251)}) {
    const Bytes p = Indexed8(240, 3, row_bytes);
    CDIBitmap bm;
    ASSERT_EQ(Import(p, &bm), 0) << row_bytes;
    ExpectRows(bm, 240, 3);
    // The zero bytes stand for a file header. A picture from PictV2Start begins with a nonzero
    // word, so the two forms can be told apart.
    Bytes with_header(512, 0);
    with_header.insert(with_header.end(), p.begin(), p.end());
    CDIBitmap bm2;
    ASSERT_EQ(Import(with_header, &bm2), 0);
    EXPECT_EQ(imgtest::Colours(bm2).rgb, imgtest::Colours(bm).rgb);
  }
  CDIBitmap unpacked;
  // Opcode 0x90 stores rows unpacked: 5 pixels and 3 bytes of padding in each 8-byte row.
  ASSERT_EQ(Import(Indexed8(5, 4, 8, 0x90), &unpacked), 0);
  ExpectRows(unpacked, 5, 4);
}

TEST(PICT, OneBitBitmapIsBlackOnWhite) {
  Bytes p;
  KLByteWriter w(&p);
  w.U16(0x0100);
  imgfix::Rect(w, 0, 0, 2, 8);
  w.U8(0x11);
  w.U8(0x01);  // version 1
  w.U8(0x90);
  w.U16(2);  // row bytes, no pixel map
  imgfix::Rect(w, 0, 0, 2, 8);
  imgfix::Rect(w, 0, 0, 2, 8);
  imgfix::Rect(w, 0, 0, 2, 8);
  w.U16(0);
  // Only the high byte of each row word is inside the 8-pixel width. 0xA5 is 10100101, and 0x0F
  // gives four white pixels followed by four black.
  w.U16(0xA500);
  w.U16(0x0F00);
  w.U8(0xFF);
  CDIBitmap bm;
  ASSERT_EQ(Import(p, &bm), 0);
  const auto img = imgtest::Colours(bm);
  EXPECT_EQ(img.rgb[0], 0);    // bit 1: black
  EXPECT_EQ(img.rgb[3], 255);  // bit 0: white
  // Row 1, column 4: the first set bit of 0x0F.
  EXPECT_EQ(img.rgb[(8 + 4) * 3], 0);
}

TEST(PICT, DirectImageUsesTheCubeAndClipsToTheFrame) {
  Bytes p = imgfix::PictV2Start(4, 4);
  std::vector<std::vector<Rgb>> rows(3, std::vector<Rgb>(4, Rgb{255, 0, 0}));
  rows[1][2] = {0, 0, 255};
  imgfix::PictDirect(p, rows, 2, 0);  // rows 2..4: the last one falls outside
  imgfix::PictIndexed(p, 0x90, 8, kTable, {{1, 1, 1, 1}}, 4, 4, 0, 0);  // still read afterwards
  imgfix::PictEnd(p);
  CDIBitmap bm;
  ASSERT_EQ(Import(p, &bm), 0);
  EXPECT_EQ(bm.GetRow(2)[0], 180);  // pure red in the cube; the palette is the cube
  // The blue pixel is in source row 1, column 2, and the image starts at row 2, so it lands in row
  // 3. The argument has blue in its high byte.
  EXPECT_EQ(bm.GetRow(3)[2], NearestCubeIndex(0xFF0000));
  EXPECT_EQ(bm.palette[bm.GetRow(0)[0]][0], 255);  // the indexed image on row 0
}

TEST(PICT, OpcodesAreSteppedOverByTheLengthRule) {
  // Puts opcodes with different length rules ahead of one image. A single byte too many or too few
  // skipped would make the reader miss that image.
  Bytes p = imgfix::PictV2Start(4, 1);
  KLByteWriter w(&p);
  w.U16(0x0100);
  w.U16(0xAAAA);  // 2 data bytes
  w.U16(0x8200);
  w.U32(3);
  w.Bytes("abc", 3);
  w.U8(0);  // align
  w.U16(0x0012);
  w.U16(2);
  w.Zeros(14);  // pattern type 2: 16 bytes
  // A comment with data: its kind, a size of 4, then the 4 bytes that the size counts.
  w.U16(0x00A1);
  w.U16(100);
  w.U16(4);
  w.U32(0xDEADBEEF);
  // The region's size of 10 includes the size word itself: 2 bytes plus an 8-byte rectangle.
  w.U16(0x0001);
  w.U16(10);
  imgfix::Rect(w, 0, 0, 1, 4);
  imgfix::PictIndexed(p, 0x90, 8, kTable, {{3, 2, 1, 0}}, 4, 4);
  imgfix::PictEnd(p);
  CDIBitmap bm;
  ASSERT_EQ(Import(p, &bm), 0);
  // Pixel 1 holds index 2, which is blue in kTable.
  EXPECT_EQ(bm.palette[bm.GetRow(0)[1]][2], 255);
}

TEST(PICT, BadPicturesAreRefused) {
  // Appends raw big-endian bytes and no end opcode, so the tail is the last thing the importer
  // meets.
  auto with_opcode = [](std::initializer_list<uint8_t> tail) {
    Bytes p = imgfix::PictV2Start(4, 1);
    p.insert(p.end(), tail);
    return p;
  };
  // Well formed throughout, with a comment, a clip region and an end opcode, and refused only
  // because it draws no image.
  Bytes comments_only = with_opcode({0x00, 0xA0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x0A, 0, 0, 0, 0, 0, 1, 0, 4});
  imgfix::PictEnd(comments_only);
  Bytes big_frame = imgfix::PictV2Start(32000, 32000);
  imgfix::PictEnd(big_frame);
  Bytes empty_frame = imgfix::PictV2Start(0, 5);
  Bytes bad_table = imgfix::PictV2Start(4, 1);
  // Declares 40000 entries of 8 bytes each, about 320000 bytes. The cut below leaves roughly half,
  // so the table runs past the end of the data.
  imgfix::PictIndexed(bad_table, 0x98, 8, kTable, {{0, 1, 2, 3}}, 4, 4, 0, 0, 40000);
  bad_table.resize(bad_table.size() / 2 + 200);
  Bytes row_past_end = Indexed8(20, 6, 20);
  // Each packed row takes 22 bytes: a length, a run byte and 20 pixels. Cutting 30 removes the
  // 2-byte end opcode, the last row and 6 bytes of the row before it.
  row_past_end.resize(row_past_end.size() - 30);
  Bytes sixteen_bit = imgfix::PictV2Start(4, 1);
  imgfix::PictIndexed(sixteen_bit, 0x90, 16, kTable, {{0, 1, 2, 3}}, 8, 4);
  imgfix::PictEnd(sixteen_bit);
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"no image", comments_only},
      {"pattern type 1", with_opcode({0x00, 0x12, 0x00, 0x01, 0, 0, 0, 0})},
      {"length past the end", with_opcode({0x00, 0x9F, 0x7F, 0xFF, 0, 0})},
      {"32-bit length past the end", with_opcode({0x82, 0x00, 0x7F, 0xFF, 0xFF, 0xFF})},
      {"frame too large", big_frame},
      {"empty frame", empty_frame},
      {"colour table past the data", bad_table},
      {"row past the end", row_past_end},
      {"16-bit indexed pixels", sixteen_bit},
      {"bad version", Bytes{0, 10, 0, 0, 0, 0, 0, 4, 0, 4, 0x11, 0x03}},
      {"header only", Bytes(512, 0)},
  };
  for (const Case& c : cases) {
    CDIBitmap bm;
    EXPECT_EQ(Import(c.data, &bm), kImageBadData) << c.what;
  }
}

TEST(PICT, LargeColourTablesSwitchToTheCube) {
  // An 8-bit index reaches 256 entries, so 256 is the largest table kept as it is and 257 the
  // first that switches. Entries beyond kTable's four are written as black.
  for (uint32_t entries : {256u, 257u, 300u}) {
    Bytes p = imgfix::PictV2Start(4, 1);
    imgfix::PictIndexed(p, 0x90, 8, kTable, {{0, 1, 2, 3}}, 4, 4, 0, 0, entries);
    imgfix::PictEnd(p);
    CDIBitmap bm;
    ASSERT_EQ(Import(p, &bm), 0) << entries;
    EXPECT_EQ(bm.colour_count, entries <= 256 ? int(entries) : 217) << entries;
    EXPECT_EQ(bm.palette[bm.GetRow(0)[1]][0], 255);  // red either way
    EXPECT_EQ(bm.palette[bm.GetRow(0)[1]][1], 0);
  }
}

TEST(PICT, PackBitsStaysInsideBothBuffers) {
  uint8_t out[4] = {};
  // A run byte above 128 repeats the next byte 257 - n times: 257 - 129 = 128. Output stops at the
  // 4 bytes the buffer holds.
  const uint8_t repeat[] = {0x81, 7};  // 128 repeats into 4 bytes
  EXPECT_EQ(UnpackBitsBytes(out, 4, repeat, 2), 4u);
  EXPECT_EQ(out[3], 7);
  // A run byte n below 128 announces n + 1 literals, so 10 means 11; only those present are copied
  // and counted.
  const uint8_t literal[] = {10, 1, 2};  // 11 literals, 2 present
  EXPECT_EQ(UnpackBitsBytes(out, 4, literal, 3), 2u);
  uint16_t words[3] = {};
  // 0xFE gives 257 - 254 = 3 copies of 0x1234. The literal after it has one byte of the two a word
  // needs, so it adds nothing.
  const uint8_t wrep[] = {0xFE, 0x12, 0x34, 0x00, 0xAB};  // 3 words, then a cut literal
  EXPECT_EQ(UnpackBitsWords(words, 3, wrep, 5), 3u);
  EXPECT_EQ(words[2], 0x1234);

  Bytes same(300, 9);
  Bytes packed(320);
  // Runs hold at most 128 bytes, so 300 equal bytes become 128 + 128 + 44: three runs of 2 bytes
  // each.
  EXPECT_EQ(PackBitsRow(same.data(), packed.data(), 300), 6u);
  Bytes varied(127);
  for (size_t i = 0; i < varied.size(); ++i) varied[i] = uint8_t(i);
  // With no repeats, the row is one literal run: the run byte 127 - 1 = 126 and then the 127
  // bytes.
  EXPECT_EQ(PackBitsRow(varied.data(), packed.data(), 127), 128u);
  EXPECT_EQ(packed[0], 126);
  Bytes back(127);
  EXPECT_EQ(UnpackBitsBytes(back.data(), 127, packed.data(), 128), 127u);
  EXPECT_EQ(back, varied);
}

}  // namespace
