// Handles are checked: bad, stale and wrong-kind handles fail with the Windows result,
// objects live as long as a DC uses them, and nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/objects.h"
#include "platform/gdi/raster.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

using vell::testing::GdiCanvas;

TEST(GdiHandles, BadHandlesFailWithTheWindowsResult) {
  HDC bogus_dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x12345));
  HBRUSH pen_as_brush = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_PEN));  // right table, wrong kind
  RECT r{0, 0, 4, 4};
  POINT p{0, 0};
  SIZE s;
  TEXTMETRICA tm;
  struct Case {
    const char* call;
    std::function<bool()> failed;
  };
  const std::vector<Case> cases = {
      {"LineTo", [&] { return !LineTo(bogus_dc, 1, 1); }},
      {"Rectangle", [&] { return !Rectangle(nullptr, 0, 0, 2, 2); }},
      {"BitBlt", [&] { return !BitBlt(bogus_dc, 0, 0, 1, 1, bogus_dc, 0, 0, SRCCOPY); }},
      {"PatBlt", [&] { return !PatBlt(bogus_dc, 0, 0, 1, 1, PATCOPY); }},
      {"FillRect", [&] { return !FillRect(bogus_dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); }},
      {"GetPixel", [&] { return GetPixel(bogus_dc, 0, 0) == CLR_INVALID; }},
      {"SetTextColor", [&] { return SetTextColor(bogus_dc, 0) == CLR_INVALID; }},
      {"SetBkMode", [&] { return SetBkMode(bogus_dc, OPAQUE) == 0; }},
      {"SetTextAlign", [&] { return SetTextAlign(bogus_dc, 0) == GDI_ERROR; }},
      {"SelectObject", [&] { return SelectObject(bogus_dc, GetStockObject(BLACK_PEN)) == nullptr; }},
      {"GetDeviceCaps", [&] { return GetDeviceCaps(bogus_dc, BITSPIXEL) == 0; }},
      {"GetClipBox", [&] { return GetClipBox(bogus_dc, &r) == ERROR; }},
      {"TextOutA", [&] { return !TextOutA(bogus_dc, 0, 0, "x", 1); }},
      {"DrawTextA", [&] { return DrawTextA(bogus_dc, "x", 1, &r, 0) == 0; }},
      {"GetTextExtentPoint32A", [&] { return !GetTextExtentPoint32A(bogus_dc, "x", 1, &s); }},
      {"GetTextMetricsA", [&] { return !GetTextMetricsA(bogus_dc, &tm); }},
      {"MoveToEx", [&] { return !MoveToEx(bogus_dc, 0, 0, &p); }},
      {"DeleteDC", [&] { return !DeleteDC(bogus_dc); }},
      {"DeleteObject", [&] { return !DeleteObject(reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x7654321))); }},
      {"GetObjectType", [&] { return GetObjectType(nullptr) == 0; }},
      {"CombineRgn", [&] { return CombineRgn(nullptr, nullptr, nullptr, RGN_OR) == ERROR; }},
      {"CreatePatternBrush", [&] { return CreatePatternBrush(reinterpret_cast<HBITMAP>(pen_as_brush)) == nullptr; }},
      {"FillRect wrong kind", [&] {
         GdiCanvas c(2, 2);
         return !FillRect(c.dc(), &r, pen_as_brush);
       }},
      {"StartDoc on a memory DC", [&] {
         GdiCanvas c(2, 2);
         DOCINFOA info{sizeof(DOCINFOA), "x", nullptr, nullptr, 0};
         return StartDocA(c.dc(), &info) == SP_ERROR;
       }},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_TRUE(c.failed()) << c.call;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.call;
  }
}

TEST(GdiHandles, DeletedHandlesGoStaleAndSelectedObjectsLiveOn) {
  GdiCanvas canvas(4, 4);
  const size_t live = vell::gdi::LiveObjectCount();
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(canvas.dc(), red);
  EXPECT_TRUE(DeleteObject(red));  // still selected: lives on in the DC
  EXPECT_EQ(GetObjectType(red), 0u);
  MoveToEx(canvas.dc(), 0, 0, nullptr);
  LineTo(canvas.dc(), 4, 0);
  EXPECT_EQ(canvas.At(1, 0), RGB(255, 0, 0));
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
  // The handle value is not reused for a while, and a new object is not reached through it.
  HPEN other = CreatePen(PS_SOLID, 1, 0);
  EXPECT_NE(other, red);
  EXPECT_EQ(SelectObject(canvas.dc(), red), nullptr);
  DeleteObject(other);

  // Stock objects, and the window manager's permanent brushes, survive deletion.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  HBRUSH system = vell::gdi::CreatePermanentBrush(RGB(1, 2, 3));
  EXPECT_TRUE(DeleteObject(system));
  EXPECT_EQ(GetObjectType(system), static_cast<DWORD>(OBJ_BRUSH));

  // A bitmap selected into a DC cannot be deleted or selected into a second DC.
  EXPECT_FALSE(DeleteObject(canvas.bitmap()));
  HDC second = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(second, canvas.bitmap()), nullptr);
  DeleteDC(second);
  EXPECT_EQ(vell::gdi::LiveObjectCount(), live + 1);  // the permanent brush
}

TEST(GdiHandles, CreateAndDeleteLeavesNoObjectsBehind) {
  { GdiCanvas warm(1, 1); }  // stock objects are made on first use and stay
  const size_t live = vell::gdi::LiveObjectCount();
  for (int i = 0; i < 100; ++i) {
    GdiCanvas canvas(3, 3);
    HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    TextOutA(canvas.dc(), 0, 0, "x", 1);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
    HRGN rgn = CreateRectRgn(0, 0, 2, 2);
    SelectClipRgn(canvas.dc(), rgn);
    DeleteObject(rgn);
  }
  EXPECT_EQ(vell::gdi::LiveObjectCount(), live);
}

TEST(GdiHandles, ZeroSizedAndPagelessSurfacesDrawNothing) {
  // A 0x0 bitmap request gives a 1x1 monochrome bitmap, as Windows does.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP tiny = CreateCompatibleBitmap(dc, 0, 0);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(tiny, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  DeleteObject(tiny);
  EXPECT_EQ(CreateCompatibleBitmap(dc, -1, 5), nullptr);
  DeleteDC(dc);

  // The raster itself takes an empty surface without touching memory.
  auto empty = vell::gdi::Surface::Create(0, 0, 32);
  ASSERT_NE(empty, nullptr);
  vell::gdi::Region clip;
  vell::gdi::Target t{empty.get(), &clip, nullptr};
  vell::gdi::FillRect(t, RECT{-5, -5, 5, 5}, vell::gdi::Paint::Solid(1), 0xF0);
  auto src = vell::gdi::Surface::Create(4, 4, 32);
  vell::gdi::Blit(t, RECT{0, 0, 4, 4}, *src, RECT{0, 0, 4, 4}, {}, nullptr, 0xCC);

  // A printer DC outside a page accepts drawing and draws nowhere.
  HDC printer = CreateDCA("WINSPOOL", "Capture Printer", nullptr, nullptr);
  ASSERT_NE(printer, nullptr);
  EXPECT_TRUE(Rectangle(printer, 0, 0, 100, 100));
  EXPECT_TRUE(TextOutA(printer, 0, 0, "x", 1));
  EXPECT_EQ(GetPixel(printer, 1, 1), CLR_INVALID);
  DeleteDC(printer);
}

TEST(GdiHandles, ObjectDescriptionsComeBack) {
  HPEN pen = CreatePen(PS_DOT, 3, RGB(1, 2, 3));
  LOGPEN lp{};
  EXPECT_EQ(GetObjectA(pen, sizeof(lp), &lp), static_cast<int>(sizeof(lp)));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DOT));
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(GetObjectA(pen, 0, nullptr), static_cast<int>(sizeof(LOGPEN)));
  DeleteObject(pen);
  HFONT font = CreateFontA(-13, 0, 0, 0, FW_BOLD, 1, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Times New Roman");
  LOGFONTA lf{};
  GetObjectA(font, sizeof(lf), &lf);
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_STREQ(lf.lfFaceName, "Times New Roman");  // the request, not the substitute
  DeleteObject(font);
  const WORD rows[2] = {0x00C0, 0x0040};  // rows padded to 16 bits: bytes C0 00, 40 00
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, rows);
  uint8_t back[4] = {};
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof(back), back), 4);
  EXPECT_EQ(back[0], 0xC0);
  EXPECT_EQ(back[2], 0x40);
  DeleteObject(bitmap);
}

}  // namespace
