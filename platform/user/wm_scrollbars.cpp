// Standard scroll bars of windows (WS_HSCROLL / WS_VSCROLL); SB_CTL goes to the control.
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

using namespace vell::user;
namespace gdi = vell::gdi;

namespace {

// Keeps the scroll state of a window's own horizontal and vertical bars, and hands calls for
// SB_CTL on to the control itself. Setting a position, a range or a full SCROLLINFO ends in one
// routine that updates the state under the window manager's lock, works out from the result
// whether the bar's style bit has to flip, and recalculates the frame once the lock is dropped.
// The getters copy from the same state under the same lock. Showing a bar by hand changes style
// bits without touching its scroll state.
bool BarOk(int bar) { return bar == SB_HORZ || bar == SB_VERT; }

// Anything but SB_HORZ selects the vertical state, so callers check BarOk first. The reference is
// good only while the lock is held.
ScrollState& StateOf(Window* w, int bar) { return bar == SB_HORZ ? w->hscroll : w->vscroll; }

DWORD StyleBit(int bar) { return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL; }

// Takes S().mu itself, a mutex that is not recursive, so callers must not hold it. A handle that
// is not found gives 0 with the last error set.
int Apply(HWND hwnd, int bar, UINT mask, int min_pos, int max_pos, UINT page, int pos, BOOL redraw) {
  bool frame_change = false;
  int result;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return 0;
    ScrollState& st = StateOf(w, bar);
    result = ApplyScrollInfo(st, mask, min_pos, max_pos, page, pos);
    // SIF_POS alone skips this block, so moving the thumb cannot show or hide the bar.
    if (mask & (SIF_RANGE | SIF_PAGE)) {
      bool has = (w->style & StyleBit(bar)) != 0;
      bool want = st.Scrollable();
      // With this flag a bar that is already shown stays and gets disabled arrows instead of
      // vanishing: has true and want false ends as want true, so no style flips. A hidden bar with
      // nothing to scroll stays hidden, since both are false.
      if (mask & SIF_DISABLENOSCROLL) {
        st.disabled_arrows = want ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH;
        want = want || has;
      }
      if (want != has) {
        if (want) {
          w->style |= StyleBit(bar);
        } else {
          w->style &= ~StyleBit(bar);
        }
        frame_change = true;
      }
    }
    // A flipped style leads to a full recalculation below whatever redraw says, so a plain repaint
    // request is needed only when the bar stays as it was.
    if (redraw && !frame_change) InvalidateFrameLocked(w);
  }
  // Uses the handle, not w, because the pointer must not be used once the lock is gone.
  if (frame_change) RecalcFrame(H32(hwnd));
  return result;
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  if (!info || info->cbSize != sizeof(SCROLLINFO) || !BarOk(bar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Apply(hwnd, bar, info->fMask, info->nMin, info->nMax, info->nPage, info->nPos, redraw);
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
  if (bar == SB_CTL) return SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
  if (!info || info->cbSize != sizeof(SCROLLINFO) || !BarOk(bar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  const ScrollState& st = StateOf(w, bar);
  // Only the parts named in fMask are written; the other fields keep what the caller had in them.
  if (info->fMask & SIF_RANGE) {
    info->nMin = st.min;
    info->nMax = st.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = st.page;
  if (info->fMask & SIF_POS) info->nPos = st.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = st.track;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_SETPOS, static_cast<WPARAM>(pos), redraw));
  if (!BarOk(bar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return 0;
    // Read in a locked block of its own that ends before Apply, which locks the same mutex and
    // would deadlock inside it.
    old = StateOf(w, bar).pos;
  }
  Apply(hwnd, bar, SIF_POS, 0, 0, 0, pos, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  if (bar == SB_CTL) return static_cast<int>(SendMessageA(hwnd, SBM_GETPOS, 0, 0));
  if (!BarOk(bar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  return w ? StateOf(w, bar).pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min_pos, int max_pos, BOOL redraw) {
  if (bar == SB_CTL) {
    return SendMessageA(hwnd, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(min_pos), max_pos)
               ? TRUE
               : FALSE;
  }
  // The difference is taken in 64 bits because two ints can overflow: -2000000000 to 2000000000
  // spans 4000000000, which is above 0x7FFFFFFF and is refused.
  if (!BarOk(bar) || max_pos - static_cast<int64_t>(min_pos) > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Apply reports a missing window just as 0, so the handle is tested here to be able to answer
    // FALSE.
    if (!FindOrFailLocked(hwnd)) return FALSE;
  }
  Apply(hwnd, bar, SIF_RANGE, min_pos, max_pos, 0, 0, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, LPINT min_pos, LPINT max_pos) {
  if (!min_pos || !max_pos) return FALSE;
  if (bar == SB_CTL) {
    SendMessageA(hwnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(min_pos), reinterpret_cast<LPARAM>(max_pos));
    return TRUE;
  }
  if (!BarOk(bar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  *min_pos = StateOf(w, bar).min;
  *max_pos = StateOf(w, bar).max;
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (bar == SB_CTL) return ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE), TRUE;
  // An unknown bar ends as 0 bits, which the next test refuses.
  DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : 0;
  if (!bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    DWORD before = w->style;
    if (show) {
      w->style |= bits;
    } else {
      w->style &= ~bits;
    }
    // Showing a bar that is already there still succeeds but skips the frame recalculation.
    changed = before != w->style;
  }
  if (changed) RecalcFrame(H32(hwnd));
  return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  if (bar == SB_CTL) return SendMessageA(hwnd, SBM_ENABLE_ARROWS, arrows, 0) ? TRUE : FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  if (bar == SB_HORZ || bar == SB_BOTH) w->hscroll.disabled_arrows = arrows & ESB_DISABLE_BOTH;
  if (bar == SB_VERT || bar == SB_BOTH) w->vscroll.disabled_arrows = arrows & ESB_DISABLE_BOTH;
  InvalidateFrameLocked(w);
  return TRUE;
}
