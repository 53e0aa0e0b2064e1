// The caret: one per program, drawn by inverting its rectangle in the owner's client area.
#include "platform/clock.h"
#include "platform/gdi/screen.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

uint64_t Now() { return platform::Clock().MonotonicMillis(); }

// Inverting is its own undo: a second call with the same rectangle restores the pixels, so draw
// and undraw both come here. The DC's origin is the client area's top left corner, which lets r
// stay in client coordinates. When the owner can't be found or no DC is given, nothing is painted.
// Callers hold S().mu.
void InvertLocked(const Caret& c, const RECT& r) {
  Window* w = FindLocked(c.owner);
  if (!w) return;
  RECT cr = ClientScreenRectLocked(w);
  gdi::Region vis = VisibleRegionLocked(w, true, true);
  HDC dc = gdi::CreateScreenDC(POINT{cr.left, cr.top}, &vis, w->handle);
  if (!dc) return;
  PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, DSTINVERT);
  gdi::ReleaseScreenDC(dc);
}

// Erases drawn_rect, the rectangle that was inverted, and not one worked out from pos, which may
// have changed since.
void UndrawLocked(Caret& c) {
  if (!c.drawn) return;
  InvertLocked(c, c.drawn_rect);
  c.drawn = false;
}

void DrawLocked(Caret& c) {
  // Inverting an already drawn caret would erase it, so the drawn flag must match the screen at
  // all times.
  if (c.drawn || !c.owner) return;
  c.drawn_rect = RECT{c.pos.x, c.pos.y, c.pos.x + c.width, c.pos.y + c.height};
  InvertLocked(c, c.drawn_rect);
  c.drawn = true;
}

bool Showing(const Caret& c) { return c.owner && c.hide_count == 0 && c.suspended == 0; }

void RestartBlinkLocked(Caret& c) {
  unsigned blink = CurrentTheme().caret_blink_millis;
  // A next_blink of 0 means no blink is due. With an interval of 500 and a clock at 10000, the
  // next one falls at 10500.
  c.next_blink = Showing(c) && blink ? Now() + blink : 0;
}

}  // namespace

void CaretSuspendLocked(uint32_t handle) {
  Caret& c = S().caret;
  if (!c.owner || c.owner != handle) return;
  UndrawLocked(c);
  // Suspensions are counted, so two of them need two resumes before the caret comes back.
  ++c.suspended;
  c.next_blink = 0;
}

void CaretResumeLocked(uint32_t handle) {
  Caret& c = S().caret;
  if (!c.owner || c.owner != handle || c.suspended == 0) return;
  if (--c.suspended == 0 && Showing(c)) {
    DrawLocked(c);
    RestartBlinkLocked(c);
  }
}

// Returns the time of the next blink, or 0 when no tick is needed.
uint64_t CaretTickLocked(uint64_t now) {
  Caret& c = S().caret;
  if (!Showing(c) || c.next_blink == 0) return 0;
  if (now >= c.next_blink) {
    if (c.drawn) {
      UndrawLocked(c);
    } else {
      DrawLocked(c);
    }
    unsigned blink = CurrentTheme().caret_blink_millis;
    // Counted from now and not from the missed deadline: due at 1000, ticked at 1030 with an
    // interval of 500, it toggles once and waits until 1530.
    c.next_blink = blink ? now + blink : 0;
  }
  return c.next_blink;
}

void CaretOwnerDestroyedLocked(uint32_t handle) {
  if (S().caret.owner == handle) S().caret = Caret{};
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  if (w->thread != CurrentThread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Caret& c = S().caret;
  // The old caret must be erased while its owner and rectangle are still known; the reset below
  // forgets both.
  UndrawLocked(c);
  c = Caret{};
  c.owner = w->handle;
  c.bitmap = bitmap;
  BITMAP bm{};
  // A bitmap's own size overrides the arguments. Handle value 1 is Win32's marker for a grey
  // caret, not a real bitmap, so it isn't queried.
  if (bitmap && reinterpret_cast<uintptr_t>(bitmap) > 1 && GetObjectA(bitmap, sizeof bm, &bm)) {
    width = bm.bmWidth;
    height = bm.bmHeight;
  }
  c.width = width > 0 ? width : Metric(SM_CXBORDER);
  c.height = height > 0 ? height : Metric(SM_CYBORDER);
  return TRUE;
}

BOOL DestroyCaret() {
  std::lock_guard<std::mutex> lock(S().mu);
  Caret& c = S().caret;
  if (!c.owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  UndrawLocked(c);
  c = Caret{};
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Caret& c = S().caret;
  if (!c.owner || (hwnd && H32(hwnd) != c.owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Hides add up: after two HideCaret calls only the second ShowCaret draws. While suspended the
  // count still falls, but drawing is left to CaretResumeLocked.
  if (c.hide_count > 0 && --c.hide_count == 0 && c.suspended == 0) {
    DrawLocked(c);
    RestartBlinkLocked(c);
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Caret& c = S().caret;
  if (!c.owner || (hwnd && H32(hwnd) != c.owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  UndrawLocked(c);
  ++c.hide_count;
  c.next_blink = 0;
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  std::lock_guard<std::mutex> lock(S().mu);
  Caret& c = S().caret;
  if (!c.owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool was = c.drawn;
  UndrawLocked(c);
  c.pos = POINT{x, y};
  // A caret in the dark half of its blink is drawn at once at the new place, and the restarted
  // interval keeps it solid while it moves.
  if (was || Showing(c)) {
    DrawLocked(c);
    RestartBlinkLocked(c);
  }
  return TRUE;
}

BOOL GetCaretPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  Caret& c = S().caret;
  if (!c.owner) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *point = c.pos;
  return TRUE;
}

BOOL SetCaretBlinkTime(UINT millis) {
  Theme t = CurrentTheme();
  // INFINITE means no blinking and is kept as 0, the value the blink code tests for;
  // GetCaretBlinkTime turns it back.
  t.caret_blink_millis = millis == 0xFFFFFFFF ? 0 : millis;
  SetTheme(t);
  std::lock_guard<std::mutex> lock(S().mu);
  RestartBlinkLocked(S().caret);
  return TRUE;
}

UINT GetCaretBlinkTime() {
  unsigned b = CurrentTheme().caret_blink_millis;
  return b ? b : 0xFFFFFFFF;
}
