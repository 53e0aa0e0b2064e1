// Whole conversions: every importer's fixture to both GIF encoders and PNG, decoded by
// independent decoders to the same pixels.
#include <gtest/gtest.h>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

// One importer's input: a label for failure messages, the import code to pass and the encoded
// bytes.
struct Source {
  const char* what;
  int32_t code;
  Bytes data;
};

std::vector<Source> Sources() {
  std::vector<Source> out;
  std::vector<Bytes> rows;
  for (int y = 0; y < 9; ++y) {
    Bytes r;
    // Halving x gives pairs of equal pixels, and the odd width of 13 makes rows that do not end on
    // a four-byte boundary.
    for (int x = 0; x < 13; ++x) r.push_back(uint8_t((x / 2 + y) % 5));
    rows.push_back(r);
  }
  const std::vector<Rgb> five = {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {255, 255, 255}};
  out.push_back({"bmp", kImportBMP, imgfix::Bmp(13, 9, 8, five, rows)});
  // The order matters: the start writes the header, the image follows, and the end closes the
  // picture.
  Bytes pict = imgfix::PictV2Start(13, 9);
  imgfix::PictIndexed(pict, 0x98, 8, five, rows, 16, 13);
  imgfix::PictEnd(pict);
  out.push_back({"pict", kImportPICT, pict});
  std::vector<uint8_t> rgb;
  // 117 pixels with red i * 2, at most 232, so no two are alike. That is still few enough for a
  // 256-colour GIF to hold them all exactly.
  for (int i = 0; i < 13 * 9; ++i) rgb.insert(rgb.end(), {uint8_t(i * 2), uint8_t(i % 7 * 30), uint8_t(255 - i)});
  out.push_back({"png", kImportPNG, imgtest::EncodePngRgb(13, 9, rgb)});
  std::vector<uint8_t> pixels(16 * 16), mask(16 * 16, 1);
  for (int i = 0; i < 256; ++i) pixels[size_t(i)] = uint8_t(i * 7 % 3);
  // Pixel 17 is row 1, column 1. Hiding it gives this source a transparent colour.
  mask[17] = 0;
  out.push_back({"cicn", kImportColourIcon,
                 imgfix::Cicn(16, 16, 8, {0, 1, 2}, {{9, 9, 9}, {200, 0, 0}, {0, 0, 200}}, pixels, mask)});
  // Image and mask get the same bits, so each pixel is either black and kept or masked out.
  Bytes mono(66, 0x5A);
  out.push_back({"mono", kImportMonoIcon, mono});
  return out;
}

TEST(Convert, EveryImporterToEveryExporterKeepsThePixels) {
  for (const Source& s : Sources()) {
    KLUniqueHandle src(imgtest::ToHandle(s.data));
    CDIBitmap reference;
    // The direct import is the yardstick. Each export is later decoded and compared with its
    // colours, not with the source bytes.
    ASSERT_EQ(ImportBitmap(src.get(), s.code, &reference), 0) << s.what;
    const imgtest::RgbImage want = imgtest::Colours(reference);
    for (int32_t export_code : {kExportGIFRunLength, kExportGIF89a, kExportPNG}) {
      KLHandle out = 0;
      uint32_t info[3] = {};
      ASSERT_EQ(ConvertImageHandle(src.get(), s.code, &out, export_code, info), 0) << s.what;
      // The converted handle belongs to the caller. Taking it over here frees it on each pass,
      // even when a later assertion leaves the test.
      KLUniqueHandle owned(out);
      const Bytes encoded = imgtest::FromHandle(out);
      const imgtest::RgbImage got =
          export_code == kExportPNG ? imgtest::DecodePng(encoded) : imgtest::DecodeGif(encoded);
      // Must come before the comparisons, since a failed decode has no pixels worth comparing.
      ASSERT_TRUE(got.ok) << s.what << " " << export_code;
      EXPECT_EQ(info[0], uint32_t(want.width));
      EXPECT_EQ(info[1], uint32_t(want.height));
      EXPECT_EQ(got.rgb, want.rgb) << s.what << " " << export_code;
      if (export_code == kExportGIFRunLength) {
        // The run-length encoder writes GIF87a unless there is transparency, which only GIF89a can
        // mark. Byte 4 is the digit that differs.
        const bool transparent = reference.transparent_index >= 0;
        EXPECT_EQ(encoded[4], transparent ? '9' : '7') << s.what;
      }
      // And the PNG comes back through our own importer unchanged.
      if (export_code == kExportPNG) {
        // Reading our own PNG back shows that writer and reader agree, beyond what the independent
        // decoder has already shown.
        CDIBitmap back;
        ASSERT_EQ(ImportPNG(encoded.data(), encoded.size(), &back), 0);
        EXPECT_EQ(imgtest::Colours(back).rgb, want.rgb) << s.what;
      }
    }
  }
}

TEST(Convert, ImporterErrorsPassThrough) {
  KLUniqueHandle junk(imgtest::ToHandle(Bytes(100, 0x33)));
  KLHandle out = 0;
  EXPECT_EQ(ConvertImageHandle(junk.get(), kImportBMP, &out, kExportPNG), kImageBadData);
  EXPECT_EQ(ConvertImageHandle(junk.get(), kImportPNG, &out, kExportPNG), kImagePNGLibraryError);
  EXPECT_EQ(ConvertImageHandle(junk.get(), 6, &out, kExportPNG), kImageUnknownImport);
  // None of the three failures may leave a handle behind, so there is nothing to free.
  EXPECT_EQ(out, 0u);
}

}  // namespace
