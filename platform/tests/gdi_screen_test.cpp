// The screen device, window DCs, palettes, printers and PNG files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/png.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/screen.h"
#include "platform/win32/gdi.h"
#include "testing/temp_folder.h"

namespace {

using vell::gdi::Region;

// Drives the emulated screen and printer through ordinary GDI calls and checks the results through
// a second route: copied screen pixels, captured pages or PNG files read back. The screen
// settings, damage, printers and captured documents are process-wide state reached through free
// functions, so the fixture puts them back after each test. Tests get a DC, draw with it, inspect
// the outcome, then delete or release the DC. Window DCs are the exception to plain deletion and
// go back through ReleaseScreenDC.
class GdiScreen : public ::testing::Test {
 protected:
  // Without these resets, the 8-bit or 4-bit screen set by the palette test would still be in
  // force for the next test, and the document indexes used by the printer test would shift.
  void TearDown() override {
    vell::gdi::ResetScreen();
    vell::gdi::ResetPrinters();
    vell::gdi::ClearPrintedDocuments();
  }
};

TEST_F(GdiScreen, DefaultDeviceCapabilities) {
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  // HORZSIZE is in millimetres and follows from the resolution: 1024 pixels / 96 dpi * 25.4 gives
  // 270.9, rounded to 271. NUMCOLORS is -1 because the device has more than 8 bits per pixel.
  struct Cap {
    int index, value;
  } caps[] = {{HORZRES, 1024},   {VERTRES, 768}, {BITSPIXEL, 32},        {PLANES, 1},         {LOGPIXELSX, 96},
              {LOGPIXELSY, 96},  {NUMCOLORS, -1}, {TECHNOLOGY, DT_RASDISPLAY}, {HORZSIZE, 271}, {SIZEPALETTE, 0}};
  for (const Cap& c : caps) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;
  EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB, 0);
  // A memory DC answers for the device it is compatible with.
  HDC mem = CreateCompatibleDC(dc);
  EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 32);
  DeleteDC(mem);
  DeleteDC(dc);
}

TEST_F(GdiScreen, WindowDCsDrawAtTheirOriginInsideTheirVisibleRegion) {
  // A window at (100, 50) whose lower right corner is covered by another window.
  Region visible(RECT{100, 50, 140, 80});
  // Takes the 10 by 10 corner from (130,70) to (140,80) out of the 40 by 30 window, leaving an L
  // shape.
  visible.Subtract(Region(RECT{130, 70, 200, 200}));
  HDC dc = vell::gdi::CreateScreenDC(POINT{100, 50}, &visible, 77);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(vell::gdi::ScreenDCOwner(dc), 77u);
  EXPECT_FALSE(DeleteDC(dc));  // released through the window manager only
  (void)vell::gdi::TakeScreenDamage(nullptr);
  // Damage left from earlier drawing is drained first, so what is taken below comes from the
  // PatBlt alone.
  const uint64_t before = vell::gdi::ScreenChangeCount();

  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  // Far larger than the window on purpose: only clipping to the visible region keeps the fill
  // inside it.
  PatBlt(dc, 0, 0, 1000, 1000, PATCOPY);
  EXPECT_GT(vell::gdi::ScreenChangeCount(), before);
  RECT damage;
  ASSERT_TRUE(vell::gdi::TakeScreenDamage(&damage));
  EXPECT_EQ(damage.left, 100);
  EXPECT_EQ(damage.right, 140);
  EXPECT_EQ(damage.bottom, 80);
  // Taking the damage also clears it, so a second call with no drawing in between has nothing to
  // report.
  EXPECT_FALSE(vell::gdi::TakeScreenDamage(&damage));

  std::vector<uint32_t> pixels(200 * 100);
  ASSERT_TRUE(vell::gdi::CopyScreenPixels(RECT{0, 0, 200, 100}, pixels.data(), 200));
  // The copy has a stride of 200, so screen point (x, y) is at y * 200 + x.
  EXPECT_EQ(pixels[60 * 200 + 110], 0xFFFFFFu);  // inside
  EXPECT_EQ(pixels[75 * 200 + 135], 0u);         // covered
  EXPECT_EQ(pixels[49 * 200 + 110], 0u);         // above the window
  // Device coordinates are the window's.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
  // The clip box is relative to the window origin: screen edge 140 less 100 gives 40.
  EXPECT_EQ(box.right, 40);

  // The window moves: the same DC follows.
  Region moved(RECT{0, 0, 10, 10});
  ASSERT_TRUE(vell::gdi::SetScreenDCView(dc, POINT{0, 0}, &moved));
  PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
  ASSERT_TRUE(vell::gdi::CopyScreenPixels(RECT{0, 0, 200, 100}, pixels.data(), 200));
  EXPECT_EQ(pixels[5 * 200 + 5], 0u);
  // The old window area is no longer in the DC's view, so the white drawn there earlier survives
  // the blackout.
  EXPECT_EQ(pixels[60 * 200 + 110], 0xFFFFFFu);
  EXPECT_TRUE(vell::gdi::ReleaseScreenDC(dc));
  EXPECT_FALSE(vell::gdi::ReleaseScreenDC(dc));
}

TEST_F(GdiScreen, RegionHandlesBridgeToTheWindowManager) {
  Region r(RECT{0, 0, 5, 5});
  // The five-pixel gap keeps the two rectangles apart, which makes the region complex; its box
  // still spans both.
  r.Unite(Region(RECT{10, 0, 15, 5}));
  HRGN h = vell::gdi::CreateRegionHandle(r);
  RECT box;
  EXPECT_EQ(GetRgnBox(h, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 15);
  OffsetRgn(h, 1, 1);
  Region back;
  ASSERT_TRUE(vell::gdi::GetRegionOf(h, &back));
  EXPECT_TRUE(back.Contains(1, 1));
  EXPECT_FALSE(back.Contains(0, 0));
  // Replaces the contents behind the same handle, so h stays valid and now describes an empty
  // region.
  ASSERT_TRUE(vell::gdi::SetRegionOf(h, Region()));
  EXPECT_EQ(GetRgnBox(h, &box), NULLREGION);
  DeleteObject(h);
  EXPECT_FALSE(vell::gdi::GetRegionOf(h, &back));
}

TEST_F(GdiScreen, PaletteDeviceRealisesLogicalPalettes) {
  ASSERT_TRUE(vell::gdi::ConfigureScreen({640, 480, 8, 96}));
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 20);
  EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
  EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, 0);

  // A palette of 238 entries: the static colours are not placed again.
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + 238 * sizeof(PALETTEENTRY));
  // LOGPALETTE already holds one entry, so the block has room for one more than the 238 used.
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 238;
  for (int i = 0; i < 238; ++i) lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(i), 100, 200, 0};
  // White matches a static colour and needs no slot of its own, so 237 entries compete for the 256
  // - 20 = 236 free ones.
  lp->palPalEntry[0] = PALETTEENTRY{255, 255, 255, 0};  // a static colour
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(7, 99, 201)), 7u);
  SelectPalette(dc, pal, FALSE);
  EXPECT_EQ(RealizePalette(dc), 236u);  // the free entries between the static ones
  PALETTEENTRY sys[256];
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
  // Ten static colours come first, so slot 10 is the first free one. It receives logical entry 1,
  // since entry 0 matched a static colour.
  EXPECT_EQ(sys[10].peRed, 1);
  EXPECT_EQ(sys[10].peBlue, 200);
  // A colour by palette index lands on the realised entry.
  EXPECT_TRUE(SetPixelV(dc, 3, 3, PALETTEINDEX(5)));
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(5, 100, 200));
  EXPECT_EQ(GetNearestColor(dc, RGB(6, 101, 199)), RGB(6, 100, 200));
  // Puts the stock palette back so that pal is no longer selected when it is deleted.
  SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
  DeleteDC(dc);

  // A 16-colour device.
  ASSERT_TRUE(vell::gdi::ConfigureScreen({640, 480, 4, 96}));
  dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 16);
  EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, 0);
  DeleteDC(dc);
  // Seven bits per pixel and a zero width are both refused.
  EXPECT_FALSE(vell::gdi::ConfigureScreen({640, 480, 7, 96}));
  EXPECT_FALSE(vell::gdi::ConfigureScreen({0, 480, 32, 96}));
}

// Returning FALSE from an abort procedure asks GDI to cancel the job.
BOOL CALLBACK StopAfterFirstPage(HDC, int) { return FALSE; }

TEST_F(GdiScreen, PrinterPagesAreCapturedAndTheAbortProcedureCanStop) {
  HDC dc = CreateDCA(nullptr, "Capture Printer", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 150);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 1275);  // 8.5 inches
  // The unprintable margin is the same on the left and right, so it is subtracted twice.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1275 - 2 * GetDeviceCaps(dc, PHYSICALOFFSETX));
  DOCINFOA info{sizeof(DOCINFOA), "Report", nullptr, nullptr, 0};
  EXPECT_GT(StartDocA(dc, &info), 0);
  EXPECT_EQ(StartDocA(dc, &info), SP_ERROR);  // one document at a time
  for (int page = 0; page < 2; ++page) {
    ASSERT_GT(StartPage(dc), 0);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // The box is one pixel wider on the second page. The right edge is exclusive, so x = 20 is
    // inked only there, and the pixel check below can tell the pages apart.
    Rectangle(dc, 10, 10, 20 + page, 20);
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  std::vector<vell::gdi::PrintedDocument> docs = vell::gdi::PrintedDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "Report");
  EXPECT_EQ(docs[0].pages, 2u);
  EXPECT_TRUE(docs[0].finished);
  // Document and page are both counted from zero, so this is the second page.
  auto page = vell::gdi::PrintedPage(0, 1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ToRgb(page->Get(20, 15)), 0u);         // black inside the second page's box
  EXPECT_EQ(page->ToRgb(page->Get(100, 100)), 0xFFFFFFu);  // paper is white

  SetAbortProc(dc, StopAfterFirstPage);
  StartDocA(dc, &info);
  StartPage(dc);
  // The abort surfaces at EndPage and ends the job, which is why the next StartPage fails.
  EXPECT_EQ(EndPage(dc), SP_APPABORT);
  EXPECT_EQ(StartPage(dc), SP_ERROR);
  docs = vell::gdi::PrintedDocuments();
  EXPECT_TRUE(docs[1].aborted);
  DeleteDC(dc);
  EXPECT_EQ(CreateDCA("WINSPOOL", "No Such Printer", nullptr, nullptr), nullptr);

  // Landscape and A4 through the device mode.
  DEVMODEA mode{};
  mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
  mode.dmOrientation = DMORIENT_LANDSCAPE;
  mode.dmPaperSize = DMPAPER_A4;
  dc = CreateDCA("WINSPOOL", "Capture Printer", nullptr, &mode);
  // Landscape makes the long edge the width: 297 / 25.4 * 150 gives 1753.9, rounded to 1754.
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 1754);  // 297 mm at 150 dpi
  DeleteDC(dc);
}

TEST_F(GdiScreen, PngWrittenAndReadBack) {
  vell::testing::TempDataFolder folder;
  HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  PatBlt(dc, 0, 0, 1024, 768, PATCOPY);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(dc, red);
  Ellipse(dc, 10, 10, 60, 40);
  // The red brush must be out of the DC before it is deleted.
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
  const std::string whole = folder.Host("screen.png");
  ASSERT_TRUE(vell::gdi::SaveScreenPng(whole));
  auto back = vell::gdi::ReadPng(whole);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width(), 1024);
  EXPECT_EQ(back->height(), 768);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // COLORREF keeps red in its low byte while the picture keeps it in the high one, so the
      // channels are repacked before comparing.
      ASSERT_EQ(back->Get(x, y), vell::gdi::RgbOf(GetRValue(c), GetGValue(c), GetBValue(c))) << x << "," << y;
    }
  // (35,25) is the centre of the ellipse; (10,10) is the corner of its bounding box, which the
  // curve never reaches.
  EXPECT_EQ(back->Get(35, 25), 0xFF0000u);
  EXPECT_EQ(back->Get(10, 10), 0xFFFFFFu);

  const RECT part{10, 10, 60, 40};
  ASSERT_TRUE(vell::gdi::SaveScreenPng(folder.Host("part.png"), &part));
  auto cut = vell::gdi::ReadPng(folder.Host("part.png"));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->width(), 50);
  // The cut starts at (10,10), so the ellipse's centre moves from (35,25) to (25,15).
  EXPECT_EQ(cut->Get(25, 15), 0xFF0000u);
  DeleteDC(dc);

  // Damaged and missing files are refused; an unwritable path reports failure.
  std::string bytes = folder.ReadFile("part.png");
  ASSERT_GT(bytes.size(), 60u);
  // Half the file still begins with a valid PNG signature, so the reader has to notice the missing
  // end rather than a wrong type.
  ASSERT_TRUE(folder.WriteFile("cut.png", bytes.substr(0, bytes.size() / 2)));
  EXPECT_EQ(vell::gdi::ReadPng(folder.Host("cut.png")), nullptr);
  ASSERT_TRUE(folder.WriteFile("text.png", "not a picture"));
  EXPECT_EQ(vell::gdi::ReadPng(folder.Host("text.png")), nullptr);
  EXPECT_EQ(vell::gdi::ReadPng(folder.Host("missing.png")), nullptr);
  EXPECT_FALSE(vell::gdi::SaveScreenPng(folder.Host("no/such/folder/x.png")));
  // Left equals right, so there are no pixels to save and the call fails.
  const RECT empty{5, 5, 5, 9};
  EXPECT_FALSE(vell::gdi::SaveScreenPng(folder.Host("empty.png"), &empty));
}

}  // namespace
