/*
 * Holds the one theme in use and guards it with a single mutex. Whole themes pass in and out by
 * copy, while Metric, SysColorOf and SetSysColorsOf reach single entries in place under the lock.
 * No caller outside gets a reference into the theme, so a change shows only when a value is asked
 * for again. Screen-sized metrics are worked out from the screen configuration at each call.
 */
#include "platform/user/theme.h"

#include <mutex>

#include "platform/gdi/screen.h"
#include "platform/win32/user.h"

namespace vell::user {
namespace {

// A function-local static is built on first use, so the mutex is ready even for calls made during
// static initialisation.
std::mutex& ThemeMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference into shared state: hold ThemeMutex for as long as it is used.
Theme& Current() {
  static Theme t = Theme::Classic();
  return t;
}

// Locks ThemeMutex through SysColorOf, so a drawing call that looks up a system colour must not be
// made with that mutex held.
COLORREF RasterSysColor(int index) { return SysColorOf(index); }

// Registers the lookup once, on the first call that copies, installs or recolours the theme. The
// function reads the theme in use each time, so later changes need no new registration.
void InstallRasterSource() {
  static std::once_flag once;
  std::call_once(once, [] { gdi::SetSysColorSource(&RasterSysColor); });
}

}  // namespace

// Both arrays start zeroed, so an index not set here reads as 0. The screen-size metrics are among
// those left out, as Metric never reads their slots.
Theme Theme::Classic() {
  Theme t;
  auto& m = t.metrics;
  m[SM_CXVSCROLL] = 16;
  m[SM_CYHSCROLL] = 16;
  m[SM_CYCAPTION] = 19;
  m[SM_CXBORDER] = 1;
  m[SM_CYBORDER] = 1;
  m[SM_CXDLGFRAME] = 3;
  m[SM_CYDLGFRAME] = 3;
  m[SM_CYVTHUMB] = 16;
  m[SM_CXHTHUMB] = 16;
  m[SM_CXICON] = 32;
  m[SM_CYICON] = 32;
  m[SM_CXCURSOR] = 32;
  m[SM_CYCURSOR] = 32;
  m[SM_CYMENU] = 19;
  m[SM_CYKANJIWINDOW] = 0;
  m[SM_MOUSEPRESENT] = 1;
  m[SM_CYVSCROLL] = 16;
  m[SM_CXHSCROLL] = 16;
  m[SM_DEBUG] = 0;
  m[SM_SWAPBUTTON] = 0;
  m[SM_CXMIN] = 112;
  m[SM_CYMIN] = 27;
  m[SM_CXSIZE] = 18;
  m[SM_CYSIZE] = 18;
  m[SM_CXFRAME] = 4;
  m[SM_CYFRAME] = 4;
  m[SM_CXMINTRACK] = 112;
  m[SM_CYMINTRACK] = 27;
  m[SM_CXDOUBLECLK] = 4;
  m[SM_CYDOUBLECLK] = 4;
  m[SM_CXICONSPACING] = 75;
  m[SM_CYICONSPACING] = 75;
  m[SM_MENUDROPALIGNMENT] = 0;
  m[SM_DBCSENABLED] = 0;
  m[SM_CMOUSEBUTTONS] = 3;
  m[SM_CXEDGE] = 2;
  m[SM_CYEDGE] = 2;
  m[SM_CXMINSPACING] = 160;
  m[SM_CYMINSPACING] = 24;
  m[SM_CXSMICON] = 16;
  m[SM_CYSMICON] = 16;
  m[SM_CYSMCAPTION] = 15;
  m[SM_CXSMSIZE] = 12;
  m[SM_CYSMSIZE] = 14;
  m[SM_CXMENUSIZE] = 18;
  m[SM_CYMENUSIZE] = 18;
  m[SM_ARRANGE] = 0;  // no task bar: minimised windows lie along the screen's bottom, from the left
  m[SM_CXMINIMIZED] = 160;
  m[SM_CYMINIMIZED] = 24;
  m[SM_NETWORK] = 3;
  m[SM_CLEANBOOT] = 0;
  m[SM_CXDRAG] = 4;
  m[SM_CYDRAG] = 4;
  m[SM_SHOWSOUNDS] = 0;
  m[SM_CXMENUCHECK] = 13;
  m[SM_CYMENUCHECK] = 13;
  m[SM_SLOWMACHINE] = 0;
  m[SM_MIDEASTENABLED] = 0;
  m[SM_MOUSEWHEELPRESENT] = 1;

  auto& c = t.colors;
  c[COLOR_SCROLLBAR] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_BACKGROUND] = RGB(0x00, 0x80, 0x80);
  c[COLOR_ACTIVECAPTION] = RGB(0x00, 0x00, 0x80);
  c[COLOR_INACTIVECAPTION] = RGB(0x80, 0x80, 0x80);
  c[COLOR_MENU] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_WINDOW] = RGB(0xFF, 0xFF, 0xFF);
  c[COLOR_WINDOWFRAME] = RGB(0x00, 0x00, 0x00);
  c[COLOR_MENUTEXT] = RGB(0x00, 0x00, 0x00);
  c[COLOR_WINDOWTEXT] = RGB(0x00, 0x00, 0x00);
  c[COLOR_CAPTIONTEXT] = RGB(0xFF, 0xFF, 0xFF);
  c[COLOR_ACTIVEBORDER] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_INACTIVEBORDER] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_APPWORKSPACE] = RGB(0x80, 0x80, 0x80);
  c[COLOR_HIGHLIGHT] = RGB(0x00, 0x00, 0x80);
  c[COLOR_HIGHLIGHTTEXT] = RGB(0xFF, 0xFF, 0xFF);
  c[COLOR_BTNFACE] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_BTNSHADOW] = RGB(0x80, 0x80, 0x80);
  c[COLOR_GRAYTEXT] = RGB(0x80, 0x80, 0x80);
  c[COLOR_BTNTEXT] = RGB(0x00, 0x00, 0x00);
  c[COLOR_INACTIVECAPTIONTEXT] = RGB(0xC0, 0xC0, 0xC0);
  c[COLOR_BTNHIGHLIGHT] = RGB(0xFF, 0xFF, 0xFF);
  c[COLOR_3DDKSHADOW] = RGB(0x00, 0x00, 0x00);
  c[COLOR_3DLIGHT] = RGB(0xDF, 0xDF, 0xDF);
  c[COLOR_INFOTEXT] = RGB(0x00, 0x00, 0x00);
  c[COLOR_INFOBK] = RGB(0xFF, 0xFF, 0xE1);
  c[25] = RGB(0xB5, 0xB5, 0xB5);
  c[COLOR_HOTLIGHT] = RGB(0x00, 0x00, 0xFF);
  c[COLOR_GRADIENTACTIVECAPTION] = RGB(0x10, 0x84, 0xD0);
  c[COLOR_GRADIENTINACTIVECAPTION] = RGB(0xB5, 0xB5, 0xB5);
  c[29] = RGB(0x31, 0x6A, 0xC5);
  // The last valid index, as kColorCount is 31.
  c[30] = RGB(0xEC, 0xE9, 0xD8);
  return t;
}

Theme CurrentTheme() {
  InstallRasterSource();
  std::lock_guard<std::mutex> lock(ThemeMutex());
  return Current();
}

void SetTheme(const Theme& theme) {
  InstallRasterSource();
  std::lock_guard<std::mutex> lock(ThemeMutex());
  Current() = theme;
}

void ResetTheme() { SetTheme(Theme::Classic()); }

// The screen configuration is fetched before the lock, which keeps the theme mutex out of that
// call. For a 640 by 480 screen with the classic theme, SM_CYFULLSCREEN is 480 - 19 = 461.
int Metric(int index) {
  if (index < 0 || index >= kMetricCount) return 0;
  gdi::ScreenDevice screen = gdi::ScreenConfig();
  int caption = 0;
  int frame = 0;
  {
    std::lock_guard<std::mutex> lock(ThemeMutex());
    const auto& m = Current().metrics;
    caption = m[SM_CYCAPTION];
    frame = m[SM_CXFRAME];
    switch (index) {
      case SM_CXSCREEN:
      case SM_CXFULLSCREEN:
        return screen.width;
      case SM_CYSCREEN:
        return screen.height;
      case SM_CYFULLSCREEN:
        return screen.height - caption;
      case SM_CXMAXTRACK:
        // The tracking limit is 4 pixels more than the maximised size: for a width of 640 and a
        // frame of 4, 652 against 648.
        return screen.width + 2 * frame + 4;
      case SM_CYMAXTRACK:
        return screen.height + 2 * m[SM_CYFRAME] + 4;
      case SM_CXMAXIMIZED:
        return screen.width + 2 * frame;
      case SM_CYMAXIMIZED:
        return screen.height + 2 * m[SM_CYFRAME];
      default:
        return m[index];
    }
  }
}

COLORREF SysColorOf(int index) {
  if (index < 0 || index >= kColorCount) return 0;
  std::lock_guard<std::mutex> lock(ThemeMutex());
  return Current().colors[index];
}

// A count of zero succeeds even with null arrays.
bool SetSysColorsOf(int count, const int* indexes, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (!indexes || !colors))) return false;
  // Every index is checked before the first write, so a bad one late in the list cannot leave the
  // theme half changed.
  for (int i = 0; i < count; ++i) {
    if (indexes[i] < 0 || indexes[i] >= kColorCount) return false;
  }
  InstallRasterSource();
  std::lock_guard<std::mutex> lock(ThemeMutex());
  // Only the low 24 bits are kept, so 0x02C0C0C0 is stored as 0x00C0C0C0. If an index is repeated,
  // its last colour wins.
  for (int i = 0; i < count; ++i) Current().colors[indexes[i]] = colors[i] & 0x00FFFFFF;
  return true;
}

}  // namespace vell::user
