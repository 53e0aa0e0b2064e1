/*
 * Reads back what the window system has drawn, into memory or into PNG files. The PNG writers pump
 * waiting messages first so that pending paints reach the screen; the pixel readers copy the
 * screen as it stands.
 */
#include "testing/ui_capture.h"

#include "platform/gdi/screen.h"
#include "testing/ui_env.h"

namespace vell::testing {

uint32_t ScreenPixel(int x, int y) {
  uint32_t p = 0;
  RECT r{x, y, x + 1, y + 1};
  gdi::ScreenDevice d = gdi::ScreenConfig();
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return 0xFFFFFFFFu;
  return gdi::CopyScreenPixels(r, &p, 1) ? p : 0xFFFFFFFFu;
}

std::vector<uint32_t> ScreenPixels(const RECT& area) {
  std::vector<uint32_t> out;
  if (area.right <= area.left || area.bottom <= area.top) return out;
  out.resize(static_cast<size_t>(area.right - area.left) * static_cast<size_t>(area.bottom - area.top));
  // The row stride passed is the area's own width, so rows lie back to back: a 3 by 2 area gives 6
  // values, the second row starting at index 3.
  if (!gdi::CopyScreenPixels(area, out.data(), area.right - area.left)) out.clear();
  return out;
}

RECT WindowArea(HWND hwnd, bool client_only) {
  RECT r{};
  if (client_only) {
    GetClientRect(hwnd, &r);
    // A client rectangle starts at 0,0, so it is shifted by the screen position of that corner.
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    OffsetRect(&r, o.x, o.y);
  } else {
    GetWindowRect(hwnd, &r);
  }
  return r;
}

bool SaveWindowPng(HWND hwnd, const std::string& host_path, bool client_only) {
  if (!IsWindow(hwnd)) return false;
  PumpPending();
  RECT r = WindowArea(hwnd, client_only);
  return gdi::SaveScreenPng(host_path, &r);
}

bool SaveScreenPng(const std::string& host_path) {
  PumpPending();
  return gdi::SaveScreenPng(host_path, nullptr);
}

}  // namespace vell::testing
