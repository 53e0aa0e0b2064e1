// Scroll bars of windows, the theme's metrics and colours, tray-icon records, program icons, and
// a program's window with its icon, class menu, a control and its own drawing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/modules.h"
#include "platform/user/scroll.h"
#include "platform/user/theme.h"
#include "platform/user/tray.h"
#include "platform/win32/module.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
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

TEST_F(BarsTest, ClicksOnAWindowsOwnScrollBarSendLineAndPageSteps) {
  HWND w = rec_.Create("track", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  PumpPending();
  RECT wr;
  GetWindowRect(w, &wr);
  int x = wr.right - GetSystemMetrics(SM_CXVSCROLL) / 2;
  int arrow = GetSystemMetrics(SM_CYVSCROLL);
  const struct {
    int y;
    WORD code;
  } cases[] = {
      {wr.top + arrow / 2, SB_LINEUP},
      {wr.bottom - arrow / 2, SB_LINEDOWN},
      {wr.bottom - arrow - 4, SB_PAGEDOWN},  // the track below the thumb, which sits at the top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    rec_.Clear();
    ASSERT_TRUE(ClickAt(POINT{x, c.y}));
    std::vector<WORD> codes;
    for (const LoggedMessage& m : rec_.log()) {
      if (m.hwnd == w && m.message == WM_VSCROLL) codes.push_back(LOWORD(m.wparam));
    }
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), c.code);
  }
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

namespace vell::testing {
namespace {

// A square icon image as the resource compiler writes it: red, with its left half transparent
// (black under a set mask bit).
std::vector<unsigned char> IconImage(int size, bool cut_short) {
  std::vector<unsigned char> d(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(size));
  put32(8, static_cast<uint32_t>(size * 2));  // the colour rows and the mask rows
  d[12] = 1;
  d[14] = 32;
  for (int i = 0; i < size * size; ++i) {
    unsigned char red = i % size < size / 2 ? 0 : 255;
    unsigned char px[4] = {0, 0, red, 0};  // blue, green, red, unused
    d.insert(d.end(), px, px + 4);
  }
  size_t stride = static_cast<size_t>((size + 31) / 32 * 4);
  for (int row = 0; row < size; ++row) {
    std::vector<unsigned char> m(stride, 0);
    for (int x = 0; x < size / 2; ++x) m[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
    d.insert(d.end(), m.begin(), m.end());
  }
  if (cut_short) d.resize(d.size() - 10);
  return d;
}

// A group directory naming one image.
std::vector<unsigned char> IconGroup(int size, uint16_t image_id) {
  return {0, 0, 1, 0, 1, 0, static_cast<unsigned char>(size), static_cast<unsigned char>(size), 0, 0, 1, 0, 32, 0,
          0, 0, 0, 0, static_cast<unsigned char>(image_id), static_cast<unsigned char>(image_id >> 8)};
}

TEST(UserIcons, ProgramIconsComeFromTheirResources) {
  UiTestEnvironment env;
  std::vector<unsigned char> image = IconImage(8, false);
  std::vector<unsigned char> broken = IconImage(8, true);
  // Group directories: one image (id 1), and one naming a damaged image (id 2).
  std::vector<unsigned char> group = IconGroup(8, 1);
  std::vector<unsigned char> bad_group = IconGroup(8, 2);
  const platform::ResourceEntry entries[] = {
      {nullptr, 3, nullptr, 1, image.data(), static_cast<uint32_t>(image.size())},
      {nullptr, 3, nullptr, 2, broken.data(), static_cast<uint32_t>(broken.size())},
      {nullptr, 14, "APPICON", 0, group.data(), static_cast<uint32_t>(group.size())},
      {nullptr, 14, "BROKEN", 0, bad_group.data(), static_cast<uint32_t>(bad_group.size())},
  };
  platform::ResourceTable table{platform::kResourceTableVersion, 4, entries, 0, nullptr};
  platform::SetProgramResourceTable(&table);
  HINSTANCE self = GetModuleHandleA(nullptr);
  HICON icon = LoadIconA(self, "AppIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(self, "APPICON"), icon);  // loaded once
  EXPECT_EQ(LoadIconA(self, "Broken"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(LoadIconA(self, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Drawn with its mask: the transparent half leaves what was there.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, 8, 8};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(dc, &all, green);
  DeleteObject(green);
  ASSERT_TRUE(DrawIcon(dc, 0, 0, icon));
  EXPECT_EQ(GetPixel(dc, 1, 3), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 6, 3), RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  EXPECT_TRUE(DestroyIcon(icon));  // a shared icon stays
  EXPECT_TRUE(GetIconInfo(icon, &info));
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  platform::SetProgramResourceTable(nullptr);
}

TEST(UserIcons, ProgramCursorsComeFromTheirResources) {
  UiTestEnvironment env;
  // A cursor image is its hot spot and an icon image; its group entry gives width and twice
  // the height in words.
  std::vector<unsigned char> image = {1, 0, 2, 0};
  std::vector<unsigned char> icon = IconImage(8, false);
  image.insert(image.end(), icon.begin(), icon.end());
  const uint32_t bytes = static_cast<uint32_t>(image.size());
  std::vector<unsigned char> group = {0, 0, 2, 0, 1, 0, 8, 0, 16, 0, 1, 0, 32, 0,
                                      static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8), 0, 0,
                                      1, 0};
  const platform::ResourceEntry entries[] = {
      {nullptr, 1, nullptr, 1, image.data(), bytes},
      {nullptr, 12, "POINTER", 0, group.data(), static_cast<uint32_t>(group.size())},
  };
  platform::ResourceTable table{platform::kResourceTableVersion, 2, entries, 0, nullptr};
  platform::SetProgramResourceTable(&table);
  HINSTANCE self = GetModuleHandleA(nullptr);
  HCURSOR cursor = LoadCursorA(self, "Pointer");
  ASSERT_NE(cursor, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.xHotspot, 1u);
  EXPECT_EQ(info.yHotspot, 2u);
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  EXPECT_EQ(LoadCursorA(self, "Missing"), nullptr);
  EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
  platform::SetProgramResourceTable(nullptr);
}

// A menu template: "&File" (100) and "&Help" (101) on the bar.
std::vector<unsigned char> BarMenu() {
  std::vector<unsigned char> d = {0, 0, 0, 0};
  auto item = [&](uint16_t flags, uint16_t id, const char* text) {
    d.push_back(static_cast<unsigned char>(flags));
    d.push_back(static_cast<unsigned char>(flags >> 8));
    d.push_back(static_cast<unsigned char>(id));
    d.push_back(static_cast<unsigned char>(id >> 8));
    for (const char* c = text;; ++c) {
      d.push_back(static_cast<unsigned char>(*c));
      d.push_back(0);
      if (!*c) break;
    }
  };
  item(0, 100, "&File");
  item(MF_END, 101, "&Help");
  return d;
}

LRESULT CALLBACK DrawingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, wparam, lparam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT box{10, 10, 60, 40};
  FillRect(dc, &box, blue);
  DeleteObject(blue);
  HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
  Ellipse(dc, 80, 10, 140, 50);
  SelectObject(dc, old);
  TextOutA(dc, 10, 60, "Hello, window", 13);
  EndPaint(hwnd, &ps);
  return 0;
}

// The first point of `area` (screen) whose pixel is `rgb`; x < 0 for none.
POINT FindPixel(const RECT& area, uint32_t rgb) {
  std::vector<uint32_t> px = ScreenPixels(area);
  int w = area.right - area.left;
  for (size_t i = 0; i < px.size(); ++i) {
    if (px[i] == rgb) return POINT{area.left + static_cast<int>(i % static_cast<size_t>(w)), area.top + static_cast<int>(i / static_cast<size_t>(w))};
  }
  return POINT{-1, -1};
}

// A program's window made the way a program makes it, before any dialog or menu call: its class
// names its icon and menu from the resources, a "Button" child is made directly, and its own
// painting draws shapes and text. All of it reaches the screen and a PNG of the window.
TEST(UserProgramWindow, ShowsItsIconMenuBarControlAndDrawing) {
  UiTestEnvironment env;
  std::vector<unsigned char> image = IconImage(32, false);
  std::vector<unsigned char> group = IconGroup(32, 1);
  std::vector<unsigned char> menu = BarMenu();
  const platform::ResourceEntry entries[] = {
      {nullptr, 3, nullptr, 1, image.data(), static_cast<uint32_t>(image.size())},
      {nullptr, 4, "MENUBAR", 0, menu.data(), static_cast<uint32_t>(menu.size())},
      {nullptr, 14, "APPICON", 0, group.data(), static_cast<uint32_t>(group.size())},
  };
  platform::ResourceTable table{platform::kResourceTableVersion, 3, entries, 0, nullptr};
  platform::SetProgramResourceTable(&table);
  HINSTANCE self = GetModuleHandleA(nullptr);

  WNDCLASSA wc{};
  wc.lpfnWndProc = DrawingProc;
  wc.hInstance = self;
  wc.hIcon = LoadIconA(self, "AppIcon");
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  wc.lpszMenuName = "MenuBar";
  wc.lpszClassName = "ProgramFrame";
  ASSERT_NE(wc.hIcon, nullptr);
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "ProgramFrame", "Program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 200, nullptr,
                           nullptr, self, nullptr);
  ASSERT_NE(w, nullptr);
  HWND ok = CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 200, 100, 80, 24, w,
                            reinterpret_cast<HMENU>(1), self, nullptr);
  ASSERT_NE(ok, nullptr) << GetLastError();
  PumpPending();

  HMENU bar = GetMenu(w);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  RECT wr, client = WindowArea(w, true);
  GetWindowRect(w, &wr);
  // The caption shows the icon's opaque (red) half; the bar between caption and client has
  // the menu colour and dark text on it.
  int caption_bottom = wr.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION);
  EXPECT_GE(FindPixel(RECT{wr.left, wr.top, wr.left + 40, caption_bottom}, 0xFF0000).x, 0);
  RECT bar_area{client.left, caption_bottom, client.right, client.top};
  ASSERT_GT(bar_area.bottom, bar_area.top);
  uint32_t menu_colour = (GetRValue(GetSysColor(COLOR_MENU)) << 16) | (GetGValue(GetSysColor(COLOR_MENU)) << 8) |
                         GetBValue(GetSysColor(COLOR_MENU));
  EXPECT_GE(FindPixel(bar_area, menu_colour).x, 0);
  EXPECT_GE(FindPixel(bar_area, 0x000000).x, 0);
  // The program's drawing: the blue box, the ellipse's outline and the text.
  EXPECT_EQ(ScreenPixel(client.left + 30, client.top + 20), 0x0000FFu);
  EXPECT_EQ(ScreenPixel(client.left + 110, client.top + 10), 0x000000u);
  EXPECT_GE(FindPixel(RECT{client.left + 10, client.top + 60, client.left + 110, client.top + 80}, 0x000000).x, 0);
  // The button's face.
  RECT br = WindowArea(ok, true);
  uint32_t face = (GetRValue(GetSysColor(COLOR_BTNFACE)) << 16) | (GetGValue(GetSysColor(COLOR_BTNFACE)) << 8) |
                  GetBValue(GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(ScreenPixel(br.left + 4, br.top + 4), face);

  TempDataFolder folder;
  ASSERT_TRUE(SaveWindowPng(w, folder.Host("program.png")));
  EXPECT_EQ(folder.ReadFile("program.png").substr(1, 3), "PNG");
  if (const char* keep = std::getenv("VELL_KEEP_PNG")) SaveWindowPng(w, keep);
  DestroyWindow(w);
  platform::SetProgramResourceTable(nullptr);
}

}  // namespace
}  // namespace vell::testing
