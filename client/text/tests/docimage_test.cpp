// Document images: data that decodes becomes a bitmap with its own size and is drawn as
// pixels; anything else keeps the placeholder.
#include "client/text/docimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_fixtures.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/text/document.h"
#include "runtime/klmemory.h"

namespace {

// A 3 x 2 image in one colour as PNG.
std::vector<uint8_t> RedPng() {
  CDIBitmap bitmap(3, 2);
  bitmap.SetPaletteEntry(0, 255, 0, 0);
  // A pixel is one byte holding a palette index, so three zero bytes per row paint the row with
  // entry 0, the red set above.
  for (int y = 0; y < 2; ++y) std::memset(bitmap.GetRow(y), 0, 3);
  // The handle owns the exported bytes only until the function returns, hence the copy into a
  // vector.
  KLUniqueHandle h(ExportPNG(&bitmap));
  const auto* bytes = static_cast<const uint8_t*>(KLHLock(h.get()));
  return std::vector<uint8_t>(bytes, bytes + KLGetHandleSize(h.get()));
}

// A 2 x 2 24-bit DIB (information header and rows, no file header), all blue.
std::vector<uint8_t> BlueDib() {
  // A row of 2 pixels takes 6 bytes and is padded to a multiple of four, giving 8.
  std::vector<uint8_t> d(40 + 2 * 8, 0);
  // Writes the low n bytes of v, lowest first, as a DIB header stores them: put(0, 40, 4) gives
  // 40, 0, 0, 0.
  const auto put = [&d](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // Header size, width, height, planes and bits per pixel are set; the fields left at zero include
  // the compression, where zero means plain rows.
  put(0, 40, 4);
  put(4, 2, 4);
  put(8, 2, 4);
  put(12, 1, 2);
  put(14, 24, 2);
  for (size_t row = 0; row < 2; ++row) {
    for (size_t x = 0; x < 2; ++x) d[40 + row * 8 + x * 3] = 255;  // blue, green, red
  }
  return d;
}

// A 4 x 3 picture in one colour, with the 512-byte header of a picture file in front.
std::vector<uint8_t> GreenPictFile() {
  std::vector<std::vector<imgfix::Rgb>> rows(3, std::vector<imgfix::Rgb>(4, imgfix::Rgb{0, 200, 0}));
  imgfix::Bytes pict = imgfix::PictV2Start(4, 3);
  imgfix::PictDirect(pict, rows);
  imgfix::PictEnd(pict);
  // The size is known only once the picture is complete, and it must be written before the 512
  // bytes go in front, which move these two bytes to offset 512.
  pict[0] = uint8_t(pict.size() >> 8);
  pict[1] = uint8_t(pict.size());
  pict.insert(pict.begin(), 512, 0);
  return pict;
}

TEST(DocImage, DecodedDataBecomesABitmapAndTheRestKeepsThePlaceholder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int32_t type;
    int32_t state, width, height, typeAfter;
  };
  const std::vector<Case> cases = {
      {"PNG", RedPng(), kDataPNG, kImageReadyToView, 3, 2, kDataPNG},
      {"a DIB", BlueDib(), kDataMSWDIB, kImageReadyToView, 2, 2, kDataMSWDIB},
      {"a picture file, header and all", GreenPictFile(), kDataMacPICT, kImageReadyToView, 4, 3, kDataMacPICT},
      {"a DIB labelled as PNG is read as a DIB", BlueDib(), kDataPNG, kImageReadyToView, 2, 2, kDataMSWDIB},
      {"GIF has no decoder here", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, kDataGif, kImageUnviewable, 250, 48,
       kDataGif},
      {"garbage", {1, 2, 3, 4, 5}, kDataPNG, kImageUnviewable, 250, 48, kDataPNG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDocImage image;
    // SetImageData gets a pointer to a copy, so c.data stays whole for the comparison further
    // down.
    std::vector<uint8_t> data = c.data;
    ASSERT_EQ(image.SetImageData(&data, c.type), 0);
    EXPECT_EQ(image.GetLoadState(), c.state);
    int32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // A wrong label is corrected when the data decodes as another type, but data that does not
    // decode keeps the type it was given.
    EXPECT_EQ(image.DataType(), c.typeAfter);
    std::vector<uint8_t> copy;
    ASSERT_EQ(image.CopyImageData(&copy, nullptr), 0);
    EXPECT_EQ(copy, c.data);  // the data itself is kept for parcels and RTF
    // Marking an image unviewable drops its bitmap, also when the data had decoded.
    EXPECT_EQ(image.SetLoadState(kImageUnviewable), kImageUnviewable);
    EXPECT_EQ(image.Bitmap(), nullptr);
  }
}

TEST(DocImage, DrawsTheBitmapOrThePlaceholder) {
  PortApplySettings(PortSettings{}, 96, 96);
  PortReadSettings();
  // Room for the header alone is enough, because a 32-bit BI_RGB bitmap needs no colour table.
  std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER));
  auto* info = reinterpret_cast<BITMAPINFO*>(block.data());
  // The negative height makes a top-down bitmap of 20 rows.
  info->bmiHeader = {sizeof(BITMAPINFOHEADER), 20, -20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP surface = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface);
  // DrawImage takes no device context; it draws into the port focused here.
  PortFocus(dc);

  CDocImage png;
  std::vector<uint8_t> data = RedPng();
  (void)png.SetImageData(&data, kDataPNG);
  // The rectangle is top, left, bottom, right, so it is 3 wide and 2 high like the image. It
  // covers x 2 to 4 and y 2 to 3: pixel (4, 3) is the last one inside and (5, 3) the first one
  // beyond the right edge.
  png.DrawImage({2, 2, 4, 5}, false);
  EXPECT_EQ(GetPixel(dc, 2, 2) & 0xFFFFFFu, RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 4, 3) & 0xFFFFFFu, RGB(255, 0, 0));
  EXPECT_NE(GetPixel(dc, 5, 3) & 0xFFFFFFu, RGB(255, 0, 0));

  CDocImage placeholder;
  placeholder.DrawImage({10, 10, 20, 20}, true);
  EXPECT_EQ(GetPixel(dc, 15, 15) & 0xFFFFFFu, PortGetSysColor(13) & 0xFFFFFFu);

  // Without a bitmap a name narrows the placeholder, never below 36.
  CDocImage named;
  (void)named.SetImageFileName("a.gif", 5, true);
  int32_t w = 0, h = 0;
  named.GetSize(&w, &h);
  EXPECT_EQ(w, 36);

  // The port lets go of the context before it is deleted, and the old bitmap is selected back
  // first because a bitmap still selected into a context cannot be deleted.
  PortUnfocus(true);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(surface);
  PortShutdown();
  PortDisposeFontTable();
}

}  // namespace
