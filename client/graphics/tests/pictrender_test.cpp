#include "client/graphics/pictrender.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "client/graphics/imageconvert.h"
#include "client/graphics/tests/image_support.h"
#include "platform/win32/user.h"

using imgfix::Bytes;
using imgfix::Rgb;

namespace {

using imgtest::Canvas;

// A picture with an 8-bit packed image holding white, an overlapping direct image, a
// one-bit image and opcodes the renderer steps over.
Bytes SamplePicture() {
  Bytes p = imgfix::PictV2Start(48, 32);
  KLByteWriter w(&p);
  w.U16(0x0020);  // a line: not drawn
  w.Zeros(8);
  w.U16(0x00A0);
  w.U16(7);
  std::vector<Bytes> rows;
  for (int y = 0; y < 20; ++y) {
    Bytes r;
    for (int x = 0; x < 30; ++x) r.push_back(uint8_t(((x / 5) + (y / 5)) % 4));
    rows.push_back(r);
  }
  imgfix::PictIndexed(p, 0x98, 8, {{255, 255, 255}, {200, 30, 30}, {30, 160, 60}, {20, 40, 200}}, rows, 30, 30, 2,
                      2);
  std::vector<std::vector<Rgb>> direct;
  for (int y = 0; y < 12; ++y) {
    std::vector<Rgb> r;
    for (int x = 0; x < 20; ++x) r.push_back({uint8_t(x * 12), uint8_t(y * 20), 255});
    direct.push_back(r);
  }
  imgfix::PictDirect(p, direct, 18, 26);
  Bytes mono;
  KLByteWriter m(&mono);
  m.U16(0x0090);
  m.U16(2);
  imgfix::Rect(m, 0, 0, 4, 16);
  imgfix::Rect(m, 0, 0, 4, 16);
  imgfix::Rect(m, 26, 2, 30, 18);
  m.U16(0);
  for (uint16_t row : {0xF0F0, 0x0F0F, 0xFFFF, 0x0000}) m.U16(row);
  p.insert(p.end(), mono.begin(), mono.end());
  imgfix::PictEnd(p);
  return p;
}

std::string GoldenPath(const char* name) { return std::string(VELL_GRAPHICS_TEST_DATA) + "/" + name; }

// Compares with the golden PNG; VELL_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const Canvas& c, const char* name) {
  const std::vector<uint8_t> rgb = c.Rgb();
  const std::string path = GoldenPath(name);
  if (const char* update = std::getenv("VELL_UPDATE_GOLDEN"); update != nullptr && update[0] == '1') {
    const Bytes png = imgtest::EncodePngRgb(c.width, c.height, rgb);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const imgtest::RgbImage golden = imgtest::DecodePng(png);
  ASSERT_TRUE(golden.ok);
  EXPECT_EQ(golden.width, c.width);
  EXPECT_EQ(golden.rgb, rgb) << name;
}

TEST(PictRender, DrawsTheBitmapOpcodesLikeTheGolden) {
  const Bytes p = SamplePicture();
  Canvas plain(48, 32, 0x808080);
  const RECT frame{0, 0, 48, 32};
  ASSERT_EQ(DrawPicture(plain.dc, p.data(), p.size(), frame, frame, false), 0);
  ExpectGolden(plain, "render_sample.png");
  EXPECT_EQ(plain.At(3, 3), 0xFFFFFFu);  // white entry of the pixel map
  EXPECT_EQ(plain.At(0, 0), 0x808080u);  // outside every image: untouched

  // Replacing white: the pixel map's white becomes the button face; the one-bit image's
  // white stays white.
  Canvas replaced(48, 32, 0x808080);
  ASSERT_EQ(DrawPicture(replaced.dc, p.data(), p.size(), frame, frame, true), 0);
  ExpectGolden(replaced, "render_sample_replace_white.png");
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(replaced.At(3, 3), uint32_t(GetRValue(face)) << 16 | GetGValue(face) << 8 | GetBValue(face));
  EXPECT_EQ(replaced.At(2, 27), 0xFFFFFFu);

  // Placed at an offset in a larger destination: mapped, not stretched.
  Canvas moved(96, 64, 0x808080);
  const RECT dest{10, 5, 58, 37};
  ASSERT_EQ(DrawPicture(moved.dc, p.data(), p.size(), dest, RECT{0, 0, 96, 64}, false), 0);
  EXPECT_EQ(moved.At(13, 8), 0xFFFFFFu);
}

TEST(PictRender, WalksWithoutDrawing) {
  const Bytes p = SamplePicture();
  Canvas c(48, 32, 0x808080);
  const RECT frame{0, 0, 48, 32};
  EXPECT_EQ(DrawPicture(c.dc, p.data(), p.size(), frame, RECT{100, 100, 120, 120}, false), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(c.At(x, y), 0x808080u);

  Bytes lines = imgfix::PictV2Start(10, 10);
  KLByteWriter w(&lines);
  w.U16(0x0020);
  w.Zeros(8);
  w.U16(0x0030);
  w.Zeros(8);
  imgfix::PictEnd(lines);
  EXPECT_EQ(DrawPicture(c.dc, lines.data(), lines.size(), frame, frame, false), 0);

  Bytes skipped = imgfix::PictV2Start(10, 10);
  // Base address not 0xFF: skipped by the length rule, whose length word is the base
  // address's high word (71: the 73 bytes of this opcode's data).
  imgfix::PictDirect(skipped, {{{255, 0, 0}}}, 0, 0, 0x00470000);
  imgfix::PictEnd(skipped);
  EXPECT_EQ(DrawPicture(c.dc, skipped.data(), skipped.size(), frame, frame, false), 0);
  EXPECT_EQ(c.At(0, 0), 0x808080u);

  const Bytes bad = {0, 10, 0, 0, 0, 0, 0, 4, 0, 4, 0x11, 0x03};
  EXPECT_EQ(DrawPicture(c.dc, bad.data(), bad.size(), frame, frame, false), -1);
  Bytes cut = p;
  cut.resize(p.size() - 5);  // inside the one-bit rows
  EXPECT_EQ(DrawPicture(c.dc, cut.data(), cut.size(), frame, frame, false), -1);
}

TEST(PictRender, OffscreenPictureAndBitmap) {
  const Bytes p = SamplePicture();
  KLUniqueHandle h(imgtest::ToHandle(p));
  {
    COffscreenPicture pict;
    EXPECT_EQ(COffscreenPicture::LiveCount(), 1);
    ASSERT_EQ(pict.LoadFromHandle(h.get()), 0);
    RECT frame;
    pict.GetFrame(&frame);
    EXPECT_EQ(frame.right, 48);
    EXPECT_EQ(frame.bottom, 32);
    ASSERT_NE(pict.bitmap(), nullptr);
  }
  EXPECT_EQ(COffscreenPicture::LiveCount(), 0);
  HBITMAP bm = PictToHBITMAP(h.get());
  ASSERT_NE(bm, nullptr);
  CDIBitmap captured;
  ASSERT_EQ(captured.FromHBITMAP(bm, nullptr), 1);
  EXPECT_EQ(captured.width, 48);
  const uint8_t* px = captured.GetRow(0);  // white background, no picture there
  EXPECT_EQ(px[0], 255);
  DeleteObject(bm);
  KLUniqueHandle junk(imgtest::ToHandle(Bytes(20, 1)));
  EXPECT_EQ(PictToHBITMAP(junk.get()), nullptr);
}

}  // namespace
