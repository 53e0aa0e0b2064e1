// cxpcx: the library loaded by the extension host from "Plugins" renders PCX files of every
// depth (drawn, written as PNG, read back and compared pixel by pixel), with the table rules
// and the 200-dpi halving; its entry point answers the interface's calls, refuses damaged
// headers and data with 5009 without reading past what it was given, and starts a new image
// when data comes after one was shown.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/cxhost.h"
#include "client/graphics/dibitmap.h"
#include "client/graphics/offscreen.h"
#include "extensions/cxpcx/pcxdecode.h"
#include "extensions/cxpcx/pcxviewer.h"
#include "extensions/cxpcx/tests/pcx_fixtures.h"
#include "platform/gdi/png.h"
#include "platform/gdi/surface.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "runtime/kldialog.h"
#include "testing/temp_folder.h"

namespace {

using cxpcx::testing::AppendRuns;
using cxpcx::testing::PcxFile;
using cxpcx::testing::PcxHeader;
using cxpcx::testing::PcxHeaderBytes;

using Rgb = uint32_t;  // 0xRRGGBB
using ColourOf = std::function<Rgb(int x, int y)>;

// The header palette's 16 entries: entry i is (16 i, 255 - 16 i, 8 i).
void FillPalette(PcxHeader* h) {
  for (int i = 0; i < 16; ++i) {
    h->palette[3 * i] = static_cast<uint8_t>(16 * i);
    h->palette[3 * i + 1] = static_cast<uint8_t>(255 - 16 * i);
    h->palette[3 * i + 2] = static_cast<uint8_t>(8 * i);
  }
}
Rgb PaletteColour(int i) { return static_cast<Rgb>((16 * i) << 16 | (255 - 16 * i) << 8 | (8 * i)); }

const Rgb kBuiltIn[16] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
                          0xFF5555, 0x555555, 0x00AA00, 0x0000AA, 0xFFFF55, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// Packs indexes of `bits` bits each, the first pixel in the top bits, into `bytesPerLine` bytes.
std::vector<uint8_t> PackRow(const std::vector<int>& indexes, int bits, int bytesPerLine) {
  std::vector<uint8_t> row(static_cast<size_t>(bytesPerLine), 0);
  for (size_t x = 0; x < indexes.size(); ++x) {
    const size_t bit = x * static_cast<size_t>(bits);
    row[bit / 8] |= static_cast<uint8_t>(indexes[x] << (8 - bits - bit % 8));
  }
  return row;
}

// An indexed image's decoded bytes: packed (one plane) or one bit per plane.
std::vector<uint8_t> IndexedRows(const PcxHeader& h, const std::function<int(int, int)>& index) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h.height; ++y) {
    std::vector<int> row;
    for (int x = 0; x < h.width; ++x) row.push_back(index(x, y));
    if (h.planes == 1) {
      const auto packed = PackRow(row, h.bitsPerPixel, h.bytesPerLine);
      raw.insert(raw.end(), packed.begin(), packed.end());
      continue;
    }
    for (int p = 0; p < h.planes; ++p) {
      std::vector<int> bits;
      for (int v : row) bits.push_back(v >> p & 1);
      const auto packed = PackRow(bits, 1, h.bytesPerLine);
      raw.insert(raw.end(), packed.begin(), packed.end());
    }
  }
  return raw;
}

// Indexes that use every colour the depth has, changing along both directions.
int Pattern(int x, int y, int colours) { return (x * 3 + y * 5) % colours; }

class CxpcxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder.Host("Plugins"));
    const std::string to = folder.Host("Plugins/cxpcx.so");
    std::filesystem::copy_file(VELL_PLUGIN_PATH, to, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(to.c_str(), 0700), 0);
    ASSERT_TRUE(LoadCXExtensions().ok());
  }
  void TearDown() override {
    UnloadCXExtensions();
    KLGetPendingAlert()->pending = 0;
  }

  // The file rendered by the host through the library, written as a PNG file, read back.
  std::unique_ptr<vell::gdi::Surface> RenderThroughPng(const std::vector<uint8_t>& file, const std::string& name) {
    std::unique_ptr<COffscreenBitmap> bitmap = RenderImageData(file.data(), file.size(), 0, nullptr);
    if (bitmap == nullptr) return nullptr;
    std::unique_ptr<CDIBitmap> pixels(bitmap->ToDIBitmap());
    if (pixels == nullptr || pixels->pixel_format != kDIBRGB32) return nullptr;
    auto drawn = vell::gdi::Surface::Create(pixels->width, pixels->height, 32);
    if (drawn == nullptr) return nullptr;
    for (int y = 0; y < pixels->height; ++y)
      for (int x = 0; x < pixels->width; ++x) {
        const uint8_t* p = pixels->GetRow(y) + 4 * x;
        drawn->Put(x, y, static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]));
      }
    const char* tmp = std::getenv("VELL_TEST_TMP");
    const std::string dir = tmp != nullptr ? tmp : folder.path();
    std::filesystem::create_directories(dir);
    const std::string png = dir + "/cxpcx-" + name + ".png";
    if (!vell::gdi::WritePng(*drawn, png)) return nullptr;
    return vell::gdi::ReadPng(png);
  }

  static Rgb PixelAt(const vell::gdi::Surface& s, int x, int y) { return s.ToRgb(s.Get(x, y)); }

  void ExpectImage(const std::vector<uint8_t>& file, const std::string& name, int width, int height,
                   const ColourOf& colour) {
    SCOPED_TRACE(name);
    std::unique_ptr<vell::gdi::Surface> drawn = RenderThroughPng(file, name);
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn->width(), width);
    ASSERT_EQ(drawn->height(), height);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (PixelAt(*drawn, x, y) != colour(x, y) && ++wrong <= 3)
          ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << PixelAt(*drawn, x, y) << " not "
                        << colour(x, y);
  }

  vell::testing::TempDataFolder folder;
};

TEST_F(CxpcxTest, EveryDepthIsDrawnWithItsColours) {
  struct Case {
    const char* name;
    uint8_t version, bitsPerPixel, planes;
    uint16_t bytesPerLine;
    int colours;
    bool builtIn;  // the table the file leaves out is the built-in one
  };
  // Widths of 13 leave padding bytes in every row of the file.
  const Case cases[] = {
      {"1bit", 5, 1, 1, 2, 2, false},       {"4bit", 5, 4, 1, 8, 16, false},
      {"8bit16", 5, 8, 1, 14, 16, false},   {"3plane", 2, 1, 3, 2, 8, false},
      {"4plane", 5, 1, 4, 2, 16, false},    {"4plane-v3", 3, 1, 4, 2, 16, true},
      {"2bit", 5, 2, 1, 4, 4, false},       {"2plane", 5, 1, 2, 2, 4, false},
  };
  for (const Case& c : cases) {
    PcxHeader h;
    h.version = c.version;
    h.bitsPerPixel = c.bitsPerPixel;
    h.planes = c.planes;
    h.width = 13;
    h.height = 7;
    h.bytesPerLine = c.bytesPerLine;
    FillPalette(&h);
    const int colours = c.colours;
    const auto file = PcxFile(h, IndexedRows(h, [&](int x, int y) { return Pattern(x, y, colours); }));
    ExpectImage(file, c.name, 13, 7, [&](int x, int y) {
      const int i = Pattern(x, y, colours);
      return c.builtIn ? kBuiltIn[i] : PaletteColour(i);
    });
  }
}

TEST_F(CxpcxTest, TrueColourAndTheVgaPaletteAreDrawn) {
  PcxHeader h;
  h.planes = 3;
  h.width = 11;
  h.height = 5;
  h.bytesPerLine = 12;
  auto rgb = [](int x, int y) { return static_cast<Rgb>((20 * x) << 16 | (40 * y) << 8 | (x * y)); };
  std::vector<uint8_t> raw;
  for (int y = 0; y < h.height; ++y)
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < h.bytesPerLine; ++x) raw.push_back(x < h.width ? static_cast<uint8_t>(rgb(x, y) >> (16 - 8 * p)) : 0xEE);
  ExpectImage(PcxFile(h, raw), "24bit", 11, 5, rgb);

  // 8 bits with the 256-colour palette after its mark; a different byte there leaves the
  // header's 16 entries.
  PcxHeader v;
  v.width = 9;
  v.height = 4;
  v.bytesPerLine = 10;
  FillPalette(&v);
  std::vector<uint8_t> vga(768);
  for (int i = 0; i < 256; ++i) {
    vga[3 * i] = static_cast<uint8_t>(255 - i);
    vga[3 * i + 1] = static_cast<uint8_t>(i);
    vga[3 * i + 2] = static_cast<uint8_t>(i / 2);
  }
  auto index = [](int x, int y) { return (x * 29 + y * 7) % 256; };
  const auto file = PcxFile(v, IndexedRows(v, index), vga);
  ExpectImage(file, "8bit256", 9, 4, [&](int x, int y) {
    const int i = index(x, y);
    return static_cast<Rgb>((255 - i) << 16 | i << 8 | i / 2);
  });
  auto unmarked = file;
  unmarked[unmarked.size() - 769] = 11;
  std::unique_ptr<vell::gdi::Surface> drawn = RenderThroughPng(unmarked, "8bit-unmarked");
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(PixelAt(*drawn, 0, 0), PaletteColour(0));
}

TEST_F(CxpcxTest, MissingMonochromeTablesAreBlackAndWhiteAnd200DpiIsHalvedToGrey) {
  PcxHeader h;
  h.bitsPerPixel = 1;
  h.width = 8;
  h.height = 4;
  h.bytesPerLine = 2;  // palette all zero: counts as missing
  // Rows: all set, none set, alternate bits, alternate bits.
  const std::vector<uint8_t> raw = {0xFF, 0, 0x00, 0, 0xAA, 0, 0xAA, 0};
  ExpectImage(PcxFile(h, raw), "mono", 8, 4, [](int x, int y) {
    const bool set = y == 0 || (y >= 2 && x % 2 == 0);
    return set ? 0xFFFFFF : 0x000000;
  });
  // 200 by 200 dpi: half size, each pixel 63 for each set bit of its 2 x 2.
  h.xDpi = h.yDpi = 200;
  // Rows: all set, the first two set, the first set, none: 4, 2, 1 and 0 bits of 2 x 2 (the
  // grey table's entry 252 is white).
  const std::vector<uint8_t> quarters = {0xFF, 0, 0xC0, 0, 0x80, 0, 0x00, 0};
  ExpectImage(PcxFile(h, quarters), "mono200", 4, 2, [](int x, int y) -> Rgb {
    if (y == 0) return x == 0 ? 0xFFFFFF : 0x7E7E7E;
    return x == 0 ? 0x3F3F3F : 0x000000;
  });
  // A table with white first: the clear bits are the white pixels, halved the same way.
  PcxHeader inverted = h;
  inverted.palette[0] = inverted.palette[1] = inverted.palette[2] = 0xFF;
  std::vector<uint8_t> flipped = quarters;
  for (size_t i = 0; i < flipped.size(); i += 2) flipped[i] = static_cast<uint8_t>(~flipped[i]);
  ExpectImage(PcxFile(inverted, flipped), "mono200-white-first", 4, 2, [](int x, int y) -> Rgb {
    if (y == 0) return x == 0 ? 0xFFFFFF : 0x7E7E7E;
    return x == 0 ? 0x3F3F3F : 0x000000;
  });
  // 200 by 300 is not halved.
  h.yDpi = 300;
  ExpectImage(PcxFile(h, raw), "mono200x300", 8, 4, [](int x, int y) {
    const bool set = y == 0 || (y >= 2 && x % 2 == 0);
    return set ? 0xFFFFFF : 0x000000;
  });
}

// ---- The entry point itself ----

class Instance {
 public:
  Instance() { EXPECT_EQ(Call(kCXNewInstance), kCXOk); }
  ~Instance() { (void)Call(kCXDisposeInstance); }
  CXResult Call(CXSelector selector, CXSelectorData* data = nullptr) {
    tCXParamBlock b{};
    b.instanceRef = ref;
    b.selector = selector;
    if (data != nullptr) b.data = *data;
    cxpcx::PcxViewerEntry(&b);
    if (data != nullptr) *data = b.data;
    ref = b.instanceRef;
    return b.result;
  }
  CXResult Send(uint16_t subCode, const uint8_t* bytes = nullptr, size_t n = 0) {
    CXSelectorData d{};
    d.data.subCode = subCode;
    d.data.bytes = bytes;
    d.data.byteCount = static_cast<uint32_t>(n);
    return Call(kCXData, &d);
  }
  // The file in chunks of `step` bytes, then its end.
  CXResult SendFile(const std::vector<uint8_t>& file, size_t step = 100) {
    for (size_t at = 0; at < file.size(); at += step) {
      const CXResult r = Send(kCXDataChunk, file.data() + at, std::min(step, file.size() - at));
      if (r != kCXOk) return r;
    }
    return Send(kCXDataEnd);
  }
  CXResult Extent(int* width, int* height) {
    CXSelectorData d{};
    const CXResult r = Call(kCXGetExtent, &d);
    *width = d.extent.width;
    *height = d.extent.height;
    return r;
  }
  void* ref = nullptr;
};

std::vector<uint8_t> SmallFile(uint16_t width = 4, uint16_t height = 3) {
  PcxHeader h;
  h.width = width;
  h.height = height;
  h.bytesPerLine = static_cast<uint16_t>(width + (width & 1));
  std::vector<uint8_t> raw(static_cast<size_t>(h.bytesPerLine) * height, 7);
  return PcxFile(h, raw);
}

// Monochrome files show the colours their own table gives, whichever comes first; a table
// that counts as missing (all black, or any in versions 0, 1 and 3) is black for clear bits
// and white for set ones. Two planes of one bit index four entries. The same at normal size
// through the host's renderer and drawn by the entry point into a window.
TEST_F(CxpcxTest, MonochromeImagesFollowTheirTableInEitherOrder) {
  struct Case {
    const char* name;
    uint8_t version, planes;
    std::vector<uint8_t> palette;  // red, green, blue from entry 0
    Rgb colours[4];                // of indexes 0-3
  };
  const Case cases[] = {
      {"black-first", 5, 1, {0, 0, 0, 255, 255, 255}, {0x000000, 0xFFFFFF}},
      {"white-first", 5, 1, {255, 255, 255, 0, 0, 0}, {0xFFFFFF, 0x000000}},
      {"no-table", 5, 1, {}, {0x000000, 0xFFFFFF}},
      {"white-first-v2", 2, 1, {255, 255, 255, 0, 0, 0}, {0xFFFFFF, 0x000000}},
      {"white-first-v3", 3, 1, {255, 255, 255, 0, 0, 0}, {0x000000, 0xFFFFFF}},
      {"two-planes", 5, 2, {255, 255, 255, 255, 0, 0, 0, 160, 0, 0, 0, 0}, {0xFFFFFF, 0xFF0000, 0x00A000, 0x000000}},
  };
  // A square of set bits (index 1, or 3 with two planes) at the top left of clear ones.
  auto index = [](const Case& c, int x, int y) { return x < 5 && y < 3 ? (c.planes == 2 ? 3 : 1) : (x + y) % c.planes; };
  WNDCLASSA wc{};
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "CxpcxTestWindow";
  (void)RegisterClassA(&wc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcxHeader h;
    h.version = c.version;
    h.bitsPerPixel = 1;
    h.planes = c.planes;
    h.width = 12;
    h.height = 6;
    h.bytesPerLine = 2;
    std::copy(c.palette.begin(), c.palette.end(), h.palette);
    const auto file = PcxFile(h, IndexedRows(h, [&](int x, int y) { return index(c, x, y); }));
    const auto colour = [&](int x, int y) { return c.colours[index(c, x, y)]; };
    ExpectImage(file, std::string("mono-") + c.name, 12, 6, colour);

    Instance i;
    ASSERT_EQ(i.SendFile(file), kCXOk);
    HWND w = CreateWindowExA(0, "CxpcxTestWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    HDC dc = GetDC(w);
    CXSelectorData d{};
    d.draw.destination = CXRect{0, 0, 6, 12};
    d.draw.clip = d.draw.destination;
    d.draw.deviceContext = dc;
    EXPECT_EQ(i.Call(kCXDraw, &d), kCXOk);
    for (const POINT p : {POINT{1, 1}, POINT{8, 1}, POINT{9, 4}}) {
      const COLORREF got = GetPixel(dc, p.x, p.y);
      EXPECT_EQ(static_cast<Rgb>(GetRValue(got) << 16 | GetGValue(got) << 8 | GetBValue(got)), colour(p.x, p.y))
          << p.x << ", " << p.y;
    }
    (void)ReleaseDC(w, dc);
    (void)DestroyWindow(w);
  }
}

TEST(CxpcxEntry, AnswersTheInterfaceAndRatesPcxData) {
  tCXParamBlock b{};
  b.selector = kCXOpenComponent;
  cxpcx::PcxViewerEntry(&b);
  EXPECT_EQ(b.result, kCXOk);
  const CXOpenData& o = b.data.open;
  EXPECT_EQ(o.version, kCXInterfaceVersion);
  EXPECT_EQ(o.mode, kCXModeRenders);
  EXPECT_EQ(o.signatureLength, 1u);
  EXPECT_EQ(o.signature[0], 10);
  EXPECT_EQ(o.ratingLength, 4u);
  EXPECT_EQ(o.dataType, cxpcx::kPcxDataType);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.displayName + 1), o.displayName[0]), "Windows PCX Viewer");
  EXPECT_EQ(o.capabilities, static_cast<uint32_t>(kCXCapCommand9));

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* name;  // null: none
    uint32_t score;
  };
  const std::vector<uint8_t> good = {10, 5, 1, 8};
  const Case cases[] = {
      {"pcx data", good, nullptr, 75},
      {"upper-case name", {0, 0, 0, 0}, "x.PCX", 75},
      {"other name, pcx data", good, "x.mov", 75},
      {"movie name", {0, 0, 0, 0}, "x.MOV", 0},
      {"0 bits per pixel", {10, 5, 1, 0}, nullptr, 0},
      {"9 bits per pixel", {10, 5, 1, 9}, nullptr, 0},
      {"9 bits, pcx name", {10, 5, 1, 9}, "a.pcx", 75},
      {"version 6", {10, 6, 1, 8}, nullptr, 0},
      {"not run-length", {10, 5, 0, 8}, nullptr, 0},
      {"three bytes", {10, 5, 1}, nullptr, 0},
      {"short name", {0, 0, 0, 0}, "cx", 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> name;
    if (c.name != nullptr) {
      name.push_back(static_cast<unsigned char>(std::strlen(c.name)));
      name.insert(name.end(), c.name, c.name + std::strlen(c.name));
    }
    tCXParamBlock r{};
    r.selector = kCXRateData;
    r.data.rate.data = c.data.data();
    r.data.rate.byteCount = static_cast<uint32_t>(c.data.size());
    r.data.rate.fileName = c.name != nullptr ? name.data() : nullptr;
    cxpcx::PcxViewerEntry(&r);
    EXPECT_EQ(r.result, kCXOk) << c.what;
    EXPECT_EQ(r.data.rate.score, c.score) << c.what;
  }
}

TEST(CxpcxEntry, CallsWithoutAnInstanceAreIgnoredAndOthersAnswerAsTheInterfaceSays) {
  for (CXSelector s : {kCXDisposeInstance, kCXData, kCXDraw, kCXGetExtent, kCXCommand}) {
    tCXParamBlock b{};
    b.selector = s;
    b.data.data.subCode = 99;
    cxpcx::PcxViewerEntry(&b);
    EXPECT_EQ(b.result, kCXOk) << s;
  }
  Instance i;
  ASSERT_NE(i.ref, nullptr);
  CXSelectorData d{};
  d.command.command = 5;
  EXPECT_EQ(i.Call(kCXCommand, &d), kCXOk);
  d.command.command = 6;
  EXPECT_EQ(i.Call(kCXCommand, &d), kCXOk);
  d.command.command = 9;
  EXPECT_EQ(i.Call(kCXCommand, &d), kCXNotImplemented);
  EXPECT_EQ(i.Call(kCXIdle), kCXOk);
  EXPECT_EQ(i.Call(kCXInputEvent), kCXOk);
  EXPECT_EQ(i.Call(11), kCXNotImplemented);
  // Before the end of the data: no size, and drawing draws nothing.
  int w = 0, h = 0;
  EXPECT_EQ(i.Extent(&w, &h), kCXMoreDataExpected);
  EXPECT_EQ(i.Call(kCXDraw), kCXOk);
  EXPECT_EQ(i.Send(kCXDataMore), kCXOk);
  EXPECT_EQ(i.Send(25), kCXPartlyInterpreted);
}

TEST(CxpcxEntry, ChunksAfterAShownImageStartTheNextAndTheSizeIsWidthAndHeight) {
  Instance i;
  ASSERT_EQ(i.SendFile(SmallFile(4, 3), 7), kCXOk);
  int w = 0, h = 0;
  ASSERT_EQ(i.Extent(&w, &h), kCXOk);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  ASSERT_EQ(i.SendFile(SmallFile(6, 2), 1000), kCXOk);
  ASSERT_EQ(i.Extent(&w, &h), kCXOk);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 2);
  // A failed image leaves none behind.
  ASSERT_EQ(i.SendFile(std::vector<uint8_t>(200, 10)), kCXPartlyInterpreted);
  EXPECT_EQ(i.Extent(&w, &h), kCXMoreDataExpected);
}

TEST(CxpcxEntry, DamagedFilesGive5009WithoutReadingPastTheirBytes) {
  PcxHeader base;
  base.width = 4;
  base.height = 2;
  base.bytesPerLine = 4;
  const std::vector<uint8_t> raw(8, 0x31);
  auto with = [&](const std::function<void(std::vector<uint8_t>*)>& change) {
    auto f = PcxFile(base, raw);
    change(&f);
    return f;
  };
  // Each with what the user is told is wrong with it.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* why;
  };
  const Case cases[] = {
      {"no pcx mark", with([](auto* f) { (*f)[0] = 11; }), "not a PCX image"},
      {"header cut short", with([](auto* f) { f->resize(127); }), "too short for a PCX header"},
      {"0 planes", with([](auto* f) { (*f)[65] = 0; }), "no pixels, planes, line length or size"},
      {"0 bytes per line", with([](auto* f) { (*f)[66] = (*f)[67] = 0; }), "no pixels, planes, line length or size"},
      {"0 bits per pixel", with([](auto* f) { (*f)[3] = 0; }), "no pixels, planes, line length or size"},
      {"xmax below xmin", with([](auto* f) { (*f)[4] = 9; }), "no pixels, planes, line length or size"},
      {"ymax below ymin", with([](auto* f) { (*f)[6] = 9; }), "no pixels, planes, line length or size"},
      {"5 colour bits", with([](auto* f) {
         (*f)[3] = 1;
         (*f)[65] = 5;
       }),
       "5 bits a pixel"},
      {"too large to hold", with([](auto* f) {
         (*f)[8] = (*f)[10] = 0xFF;
         (*f)[9] = (*f)[11] = 0x7F;
         (*f)[65] = 4;
       }),
       "is too large"},
      {"rows missing", with([](auto* f) { f->resize(f->size() - 1); }), "the data ends in row"},
      {"run without its value", with([](auto* f) {
         f->resize(128);
         f->insert(f->end(), {0xC7, 0x31, 0xC1});
       }),
       "the data ends in row 2 of 2"},
      {"header only", with([](auto* f) { f->resize(128); }), "the data ends in row 1 of 2"},
  };
  for (const Case& c : cases) {
    // Each file in a buffer of its own size, so that a read past it is caught.
    Instance i;
    EXPECT_EQ(i.SendFile(c.file, 13), kCXPartlyInterpreted) << c.what;
    int w = 0, h = 0;
    EXPECT_EQ(i.Extent(&w, &h), kCXMoreDataExpected) << c.what;
    cxpcx::PcxImage image;
    std::string why;
    EXPECT_EQ(cxpcx::DecodePcx(c.file.data(), c.file.size(), &image, &why), kCXPartlyInterpreted) << c.what;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
  }
  // A run that ends on the last byte decodes; bytes after the image are ignored.
  auto exact = PcxHeaderBytes(base);
  exact.insert(exact.end(), {0xC8, 0x31});
  Instance i;
  EXPECT_EQ(i.SendFile(exact, 5), kCXOk);
  auto extra = exact;
  extra.insert(extra.end(), {0xC5, 0x01, 0x02});
  EXPECT_EQ(i.SendFile(extra, 5), kCXOk);
}

TEST(CxpcxDecode, PaddingBeyondTheRowIsDroppedAndRowsHaveTheStandardSize) {
  // 24-bit rows of 5 pixels with 8 bytes per line and plane: the DIB rows stay 16 bytes.
  PcxHeader h;
  h.planes = 3;
  h.width = 5;
  h.height = 2;
  h.bytesPerLine = 8;
  std::vector<uint8_t> raw(static_cast<size_t>(3 * 8 * 2), 0xAB);
  const auto file = PcxFile(h, raw);
  cxpcx::PcxImage image;
  ASSERT_EQ(cxpcx::DecodePcx(file.data(), file.size(), &image), kCXOk);
  ASSERT_NE(image.bitmap, nullptr);
  auto* info = static_cast<const BITMAPINFO*>(GlobalLock(image.bitmap));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biSizeImage, 32u);
  EXPECT_EQ(GlobalSize(image.bitmap), sizeof(BITMAPINFOHEADER) + 32);
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(bits[14], 0xAB);  // the last pixel's red
  EXPECT_EQ(bits[15], 0x00);  // the row's fill stays clear
  (void)GlobalUnlock(image.bitmap);
  cxpcx::FreePcxImage(&image);
}

}  // namespace
