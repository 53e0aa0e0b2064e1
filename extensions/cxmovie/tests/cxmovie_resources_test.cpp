// cxmovie's start and its resources: a movie toolbox that cannot start refuses the component
// with 5008 (and a later start loads it after all); the size menu is the first submenu of
// menu "QTPOPUP", and bitmap 101 fills the movie's place until a movie opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "extensions/cxmovie/movietoolbox.h"
#include "extensions/cxmovie/movieviewer.h"
#include "platform/win32/gdi.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"

namespace {

// One call of the entry point on a block the test keeps between calls.
CXResult Call(tCXParamBlock* b, CXSelector selector) {
  b->selector = selector;
  b->result = kCXOk;
  cxmovie::MovieViewerEntry(b);
  return b->result;
}

TEST(CxmovieStart, AToolboxThatCannotStartRefusesTheComponentUntilItCan) {
  tCXParamBlock b{};
  cxmovie::SetToolboxMissing(true);
  EXPECT_EQ(Call(&b, kCXOpenComponent), kCXCannotLoad);
  EXPECT_EQ(b.componentRef, nullptr);  // nothing kept for a component that is not there
  // The failed start was not counted: the next one loads the toolbox.
  cxmovie::SetToolboxMissing(false);
  EXPECT_EQ(Call(&b, kCXOpenComponent), kCXOk);
  EXPECT_NE(b.componentRef, nullptr);
  EXPECT_EQ(Call(&b, kCXCloseComponent), kCXOk);
  EXPECT_EQ(b.componentRef, nullptr);
}

TEST(CxmovieResources, TheSizeMenuComesFromQTPOPUPAndBitmap101ShowsUntilTheMovieOpens) {
  tCXParamBlock b{};
  ASSERT_EQ(Call(&b, kCXOpenComponent), kCXOk);
  b.data.newInstance.mode = cxmovie::kModeOwnWindow;
  ASSERT_EQ(Call(&b, kCXNewInstance), kCXOk);
  cxmovie::ViewerStatus s;
  ASSERT_TRUE(cxmovie::StatusOf(b.instanceRef, &s));
  auto menu = static_cast<HMENU>(s.menu);
  ASSERT_NE(menu, nullptr);
  const std::vector<std::pair<UINT, std::string>> items = {
      {cxmovie::kCmdHalfSize, "Half Size"}, {cxmovie::kCmdNormalSize, "Normal Size"}, {cxmovie::kCmdDoubleSize, "Double Size"}};
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(GetMenuItemID(menu, i), items[i].first);
    char text[32] = {};
    (void)GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_EQ(std::string(text), items[i].second);
    // Normal size is where a viewer starts, and the only one marked.
    EXPECT_EQ((GetMenuState(menu, items[i].first, MF_BYCOMMAND) & MF_CHECKED) != 0,
              items[i].first == static_cast<UINT>(cxmovie::kCmdNormalSize));
  }

  // No movie yet: the window's redraw shows the bitmap (its film strip's dark band at the
  // top, its blue picture in the middle), not the plain grey of a viewer without it.
  auto hwnd = static_cast<HWND>(s.window);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_EQ(Call(&b, kCXDraw), kCXOk);
  HDC dc = GetDC(hwnd);
  const COLORREF band = GetPixel(dc, 2 * 16 + 2, 24), middle = GetPixel(dc, 76, 72);
  (void)ReleaseDC(hwnd, dc);
  EXPECT_EQ(band, RGB(0x30, 0x30, 0x30));
  EXPECT_EQ(middle, RGB(0x50, 0x70, 0x90));

  ASSERT_EQ(Call(&b, kCXDisposeInstance), kCXOk);
  EXPECT_EQ(Call(&b, kCXCloseComponent), kCXOk);
}

}  // namespace
