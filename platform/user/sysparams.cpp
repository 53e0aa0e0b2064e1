// System metrics, colours and parameters; the cursor position.
#include <algorithm>
#include <map>

#include "platform/gdi/screen.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

using namespace vell::user;
namespace gdi = vell::gdi;

// Indexes outside the metric table give 0, and no error code is set.
int GetSystemMetrics(int index) { return Metric(index); }

DWORD GetSysColor(int index) { return SysColorOf(index); }

// Caches by colour value, not by index. Under the classic theme COLOR_MENU and COLOR_BTNFACE are
// both RGB(0xC0, 0xC0, 0xC0), so they return the same handle. After a colour change an index
// simply leads to another entry, and handles given out earlier keep their old colour.
HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= kColorCount) return nullptr;
  // One brush per colour, kept for the life of the program like the system's own (a program
  // that deletes it by mistake deletes nothing).
  static std::mutex mu;
  static std::map<COLORREF, HBRUSH>* brushes = new std::map<COLORREF, HBRUSH>;
  // Read before `mu` is taken, so the theme mutex inside SysColorOf is not nested in this one.
  COLORREF c = SysColorOf(index);
  std::lock_guard<std::mutex> lock(mu);
  auto it = brushes->find(c);
  if (it != brushes->end()) return it->second;
  HBRUSH b = gdi::CreatePermanentBrush(c);
  // A failed creation is not stored, so the next call for this colour tries again.
  if (b) (*brushes)[c] = b;
  return b;
}

// The new colours must be in the theme before anything is invalidated or told, because repainting
// reads them back.
BOOL SetSysColors(int count, const INT* indexes, const COLORREF* colors) {
  if (!SetSysColorsOf(count, indexes, colors)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint32_t> tops;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Copied so that the messages below can go out after the lock is released: a window procedure
    // may call functions such as GetCursorPos, which take this same non-recursive mutex.
    tops = S().top_level;
    for (uint32_t t : tops) {
      if (Window* w = FindLocked(t)) InvalidateWholeLocked(w);
    }
    // Metric takes the theme mutex while the window lock is held. Keep that order: taking the
    // window lock under the theme mutex could deadlock.
    FillDesktopLocked(gdi::Region(RECT{0, 0, Metric(SM_CXSCREEN), Metric(SM_CYSCREEN)}));
  }
  for (uint32_t t : tops) SendInternal(t, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

// Answers queries only; the second and fourth arguments are ignored. The caller's buffer must have
// the type that the case writes (RECT, UINT, int, DWORD or BOOL). A null buffer breaks out of the
// switch and fails just like an unknown action.
BOOL SystemParametersInfoA(UINT action, UINT, PVOID data, UINT) {
  switch (action) {
    case SPI_GETWORKAREA: {
      if (!data) break;
      *static_cast<RECT*>(data) = RECT{0, 0, Metric(SM_CXSCREEN), Metric(SM_CYSCREEN)};
      return TRUE;
    }
    case SPI_GETWHEELSCROLLLINES:
      if (!data) break;
      *static_cast<UINT*>(data) = CurrentTheme().wheel_scroll_lines;
      return TRUE;
    case SPI_GETBORDER:
      if (!data) break;
      *static_cast<int*>(data) = 1;
      return TRUE;
    case SPI_GETKEYBOARDDELAY:
      if (!data) break;
      *static_cast<int*>(data) = 1;
      return TRUE;
    case SPI_GETKEYBOARDSPEED:
      if (!data) break;
      *static_cast<DWORD*>(data) = 31;
      return TRUE;
    case SPI_ICONHORIZONTALSPACING:
    case SPI_ICONVERTICALSPACING:
      if (!data) break;
      *static_cast<int*>(data) = Metric(SM_CXICONSPACING);
      return TRUE;
    case SPI_GETSCREENSAVETIMEOUT:
      if (!data) break;
      *static_cast<int*>(data) = 0;
      return TRUE;
    case SPI_GETBEEP:
    case SPI_GETICONTITLEWRAP:
      if (!data) break;
      *static_cast<BOOL*>(data) = TRUE;
      return TRUE;
    case SPI_GETMENUDROPALIGNMENT:
    case SPI_GETDRAGFULLWINDOWS:
    case SPI_GETSHOWSOUNDS:
    case SPI_GETKEYBOARDPREF:
    case SPI_GETSCREENREADER:
      if (!data) break;
      *static_cast<BOOL*>(data) = FALSE;
      return TRUE;
    default:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

UINT GetDoubleClickTime() { return CurrentTheme().double_click_millis; }

BOOL SetDoubleClickTime(UINT millis) {
  Theme t = CurrentTheme();
  // Zero selects the default of 500 ms instead of being stored.
  t.double_click_millis = millis ? millis : 500;
  SetTheme(t);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  // Runs before the read, so any cursor movement it causes is already in the position returned.
  ReleaseDueInputLocked();
  *point = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  gdi::ScreenDevice d = gdi::ScreenConfig();
  std::lock_guard<std::mutex> lock(S().mu);
  // Keeps the cursor on the screen: with a 640 by 480 screen, (-5, 900) becomes (0, 479).
  S().cursor = POINT{std::clamp(x, 0, d.width - 1), std::clamp(y, 0, d.height - 1)};
  return TRUE;
}

int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> lock(S().mu);
  // A running count, not a flag: from 0, one hide gives -1 and the following show returns to 0.
  S().cursor_count += show ? 1 : -1;
  return S().cursor_count;
}
