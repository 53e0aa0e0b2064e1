// The notification area: drawn for a picture of the screen (the one place a person without a
// display sees what a program put in the tray), and a window of its own while a viewer shows
// the screen, where the icons are clicked.
#include <algorithm>

#include "platform/user/tray.h"
#include "platform/user/viewer.h"
#include "platform/win32/gdi.h"

namespace vell::user {
namespace {

constexpr int kIconSize = 16;
constexpr int kSlot = 22;   // each icon's square in the band
constexpr int kMargin = 3;  // between the band's edge and the first and last slot
constexpr char kTrayClass[] = "Shell_TrayWnd";

std::vector<TrayIcon> DrawnIcons() {
  std::vector<TrayIcon> icons = TrayIcons();
  icons.erase(std::remove_if(icons.begin(), icons.end(),
                             [](const TrayIcon& i) { return (i.flags & NIF_ICON) == 0 || i.icon == nullptr; }),
              icons.end());
  return icons;
}

// The band with its icons, in `band` of `dc`.
void DrawBand(HDC dc, RECT band, const std::vector<TrayIcon>& icons) {
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &band, BDR_SUNKENOUTER, BF_RECT);
  int x = band.left + kMargin + (kSlot - kIconSize) / 2;
  const int y = band.top + kMargin + (kSlot - kIconSize) / 2;
  for (const TrayIcon& icon : icons) {
    DrawIconEx(dc, x, y, icon.icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    x += kSlot;
  }
}

// The notification area's own window (the program's thread owns it): it shows the icons and
// hands a click on one to the icon's window as its callback message.
HWND gTrayWindow = nullptr;

LRESULT CALLBACK TrayWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT band{};
      GetClientRect(hwnd, &band);
      DrawBand(dc, band, DrawnIcons());
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      const int x = static_cast<short>(LOWORD(lparam)) - kMargin;
      const std::vector<TrayIcon> icons = DrawnIcons();
      if (x >= 0 && static_cast<size_t>(x / kSlot) < icons.size()) {
        const TrayIcon& icon = icons[static_cast<size_t>(x / kSlot)];
        (void)ClickTrayIcon(icon.hwnd, icon.id, message);
      }
      return 0;
    }
    case WM_DESTROY:
      if (gTrayWindow == hwnd) gTrayWindow = nullptr;
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace

RECT TrayArea(size_t count) {
  const int width = static_cast<int>(count) * kSlot + 2 * kMargin, height = kSlot + 2 * kMargin;
  const int right = GetSystemMetrics(SM_CXSCREEN), bottom = GetSystemMetrics(SM_CYSCREEN);
  return RECT{right - width, bottom - height, right, bottom};
}

void PaintTray() {
  const std::vector<TrayIcon> icons = DrawnIcons();
  if (icons.empty()) return;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return;
  DrawBand(screen, TrayArea(icons.size()), icons);
  ReleaseDC(nullptr, screen);
}

void UpdateTrayWindow() {
  StartViewerIfWanted();
  const std::vector<TrayIcon> icons = DrawnIcons();
  if (!ViewerRunning() || icons.empty()) {
    if (gTrayWindow != nullptr) DestroyWindow(gTrayWindow);
    gTrayWindow = nullptr;
    return;
  }
  const RECT area = TrayArea(icons.size());
  if (gTrayWindow == nullptr || !IsWindow(gTrayWindow)) {
    static bool registered = false;
    if (!registered) {
      WNDCLASSA c{};
      c.style = CS_DBLCLKS;
      c.lpfnWndProc = &TrayWindowProc;
      c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      c.lpszClassName = kTrayClass;
      registered = RegisterClassA(&c) != 0;
    }
    gTrayWindow = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kTrayClass, "", WS_POPUP, area.left, area.top,
                                  area.right - area.left, area.bottom - area.top, nullptr, nullptr, nullptr, nullptr);
    if (gTrayWindow == nullptr) return;
    ShowWindow(gTrayWindow, SW_SHOWNOACTIVATE);
  } else {
    SetWindowPos(gTrayWindow, HWND_TOPMOST, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
  InvalidateRect(gTrayWindow, nullptr, TRUE);
}

}  // namespace vell::user
