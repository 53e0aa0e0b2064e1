// Scroll bars of windows, the theme's metrics and colours, and tray-icon records.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/user/scroll.h"
#include "platform/user/theme.h"
#include "platform/user/tray.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

TEST(ScrollState, PositionsStayWithinRangeAndPage) {
  const struct {
    unsigned mask;
    int min, max;
    unsigned page;
    int pos;
    int expect_pos;
    unsigned expect_page;
  } cases[] = {
      {SIF_RANGE | SIF_POS, 0, 100, 0, 50, 50, 0},
      {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 100, 91, 10},  // max - (page - 1)
      {SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 500, 7, 0, 101},   // page cut to the range
      {SIF_RANGE | SIF_POS, 10, 20, 0, -5, 10, 0},
      {SIF_RANGE | SIF_POS, 20, 10, 0, 15, 20, 0},               // max below min: a one-point range
      {SIF_RANGE | SIF_PAGE | SIF_POS, -2147483647, 2147483647, 1, 2147483647, 2147483647, 1},
  };
  for (const auto& c : cases) {
    user::ScrollState s;
    int pos = user::ApplyScrollInfo(s, c.mask, c.min, c.max, c.page, c.pos);
    EXPECT_EQ(pos, c.expect_pos) << c.min << ".." << c.max << " page " << c.page << " pos " << c.pos;
    EXPECT_EQ(s.page, c.expect_page);
  }
}

class BarsTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  MessageRecorder rec_;
};

TEST_F(BarsTest, WindowScrollBarsShowHideAndReport) {
  HWND w = rec_.Create("bars", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200);
  RECT before;
  GetClientRect(w, &before);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 95, 0};
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), 80);
  // A range wider than the page brings the bar and takes its width from the client area.
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
  RECT with;
  GetClientRect(w, &with);
  EXPECT_EQ(with.right, before.right - GetSystemMetrics(SM_CXVSCROLL));
  SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &got));
  EXPECT_EQ(got.nMax, 99);
  EXPECT_EQ(got.nPage, 20u);
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 10, TRUE), 80);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 10);
  // An empty range hides it again, unless asked to keep it disabled.
  SetScrollRange(w, SB_VERT, 0, 0, TRUE);
  EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
  si.fMask = SIF_RANGE | SIF_DISABLENOSCROLL;
  si.nMax = 0;
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_HSCROLL);
  ShowScrollBar(w, SB_HORZ, TRUE);
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_HSCROLL);
  // Bad arguments.
  si.cbSize = 3;
  SetLastError(0);
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetScrollInfo(w, 7, &got));
}

TEST_F(BarsTest, ThemeAnswersMetricsAndColoursAndCanBeReplaced) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 19);
  EXPECT_EQ(GetSystemMetrics(9999), 0);
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(GetSysColorBrush(999), nullptr);
  EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), GetSysColorBrush(COLOR_WINDOW));
  // A program that deletes a system brush by mistake deletes nothing.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  EXPECT_TRUE(DeleteObject(face));
  EXPECT_EQ(GetObjectType(face), static_cast<DWORD>(OBJ_BRUSH));
  RECT work;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1024);
  EXPECT_FALSE(SystemParametersInfoA(0x9999, 0, &work, 0));
  user::Theme t = user::Theme::Classic();
  t.metrics[SM_CYCAPTION] = 25;
  t.colors[COLOR_WINDOW] = RGB(1, 2, 3);
  user::SetTheme(t);
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 25);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(1, 2, 3));
  // The raster's (HBRUSH)(COLOR_x + 1) brushes follow the theme.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(2, 2, 1, 32, nullptr);
  SelectObject(dc, bmp);
  RECT all{0, 0, 2, 2};
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(1, 2, 3));
  DeleteDC(dc);
  DeleteObject(bmp);
  INT bad = 99;
  COLORREF c = 0;
  EXPECT_FALSE(SetSysColors(1, &bad, &c));
}

TEST_F(BarsTest, TrayIconsAreRecordedAndClicked) {
  HWND w = rec_.Create("tray", WS_POPUP, 0, 0, 10, 10);
  NOTIFYICONDATAA d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = 1234;
  d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  d.uCallbackMessage = 0x08E8;
  d.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  std::memset(d.szTip, 'x', sizeof d.szTip);  // no terminator: read no further than 63
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));  // already there
  auto icons = user::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, std::string(63, 'x'));
  EXPECT_EQ(icons[0].icon, d.hIcon);
  std::strcpy(d.szTip, "Velloridge");
  d.uFlags = NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  EXPECT_EQ(user::TrayIcons()[0].tip, "Velloridge");
  ASSERT_TRUE(user::ClickTrayIcon(w, 1234, WM_LBUTTONDOWN));
  PumpPending();
  ASSERT_EQ(rec_.Count(w, 0x08E8), 1u);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &d));
  EXPECT_FALSE(user::ClickTrayIcon(w, 1234, WM_LBUTTONDOWN));
  // Additions that fail (the program retries later), and bad arguments.
  user::FailNextTrayAdds(1);
  d.uFlags = NIF_MESSAGE;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  d.cbSize = 8;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
  d.cbSize = sizeof d;
  d.hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
}

}  // namespace
}  // namespace vell::testing
