// The notification area drawn for a picture of the screen: the one place a person without a
// display sees what a program put in the tray.
#include <algorithm>

#include "platform/user/tray.h"
#include "platform/win32/gdi.h"

namespace vell::user {
namespace {

constexpr int kIconSize = 16;
constexpr int kSlot = 22;   // each icon's square in the band
constexpr int kMargin = 3;  // between the band's edge and the first and last slot

}  // namespace

RECT TrayArea(size_t count) {
  const int width = static_cast<int>(count) * kSlot + 2 * kMargin, height = kSlot + 2 * kMargin;
  const int right = GetSystemMetrics(SM_CXSCREEN), bottom = GetSystemMetrics(SM_CYSCREEN);
  return RECT{right - width, bottom - height, right, bottom};
}

void PaintTray() {
  std::vector<TrayIcon> icons = TrayIcons();
  icons.erase(std::remove_if(icons.begin(), icons.end(),
                             [](const TrayIcon& i) { return (i.flags & NIF_ICON) == 0 || i.icon == nullptr; }),
              icons.end());
  if (icons.empty()) return;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return;
  RECT band = TrayArea(icons.size());
  FillRect(screen, &band, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(screen, &band, BDR_SUNKENOUTER, BF_RECT);
  int x = band.left + kMargin + (kSlot - kIconSize) / 2;
  const int y = band.top + kMargin + (kSlot - kIconSize) / 2;
  for (const TrayIcon& icon : icons) {
    DrawIconEx(screen, x, y, icon.icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    x += kSlot;
  }
  ReleaseDC(nullptr, screen);
}

}  // namespace vell::user
