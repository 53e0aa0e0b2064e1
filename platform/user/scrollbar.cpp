// The "ScrollBar" control: a bar of its own whose clicks and drags go to the parent as
// WM_HSCROLL / WM_VSCROLL with the control in lParam.
#include <algorithm>

#include "platform/user/controls_state.h"
#include "platform/user/controls.h"
#include "platform/user/frame.h"
#include "platform/user/modal.h"
#include "platform/user/scroll.h"

namespace vell::user {
namespace {

struct ScrollBarState : ControlBase {
  // The position here changes only through SetInfo: clicks, drags and keys just notify the parent,
  // which has to set the new position itself.
  ScrollState bar;
  bool focused = false;
};

bool Vertical(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & SBS_VERT) != 0; }

// Laid out afresh from the client area and the current state at each call, so painting and hit
// testing agree even after the parent has moved the bar in the middle of a press.
ScrollParts Parts(HWND hwnd, const ScrollState& st) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return LayoutScrollBar(rc, Vertical(hwnd), st.min, st.max, st.page, st.pos);
}

void Paint(HWND hwnd, HDC dc) {
  ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
  bool vertical = Vertical(hwnd);
  ScrollParts p = Parts(hwnd, s->bar);
  // A disabled window, or a range that fits in the page, disables both arrows whatever
  // disabled_arrows says.
  bool enabled = IsWindowEnabled(hwnd) != FALSE && s->bar.Scrollable();
  DrawScrollParts(dc, p, vertical, !enabled || (s->bar.disabled_arrows & ESB_DISABLE_LEFT),
                  !enabled || (s->bar.disabled_arrows & ESB_DISABLE_RIGHT), enabled,
                  ControlColor(hwnd, dc, WM_CTLCOLORSCROLLBAR));
}

void Notify(HWND hwnd, int code, int pos) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // Only 16 bits of the position fit in the message: 70000 arrives as 4464. During a drag the
  // parent can read the full value with SBM_GETSCROLLINFO and SIF_TRACKPOS.
  SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

// A press on the control (client point), followed until the button comes up.
void Track(HWND hwnd, POINT p) {
  ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
  if (!s->bar.Scrollable()) return;
  ScrollPress press;
  press.hwnd = hwnd;
  press.vertical = Vertical(hwnd);
  // The thumb is measured against the range, page and position copied here, so changes the parent
  // makes during the drag do not affect that arithmetic; the layout below does follow them.
  press.min = s->bar.min;
  press.max = s->bar.max;
  press.page = s->bar.page;
  press.pos = s->bar.pos;
  press.layout = [hwnd] { return Parts(hwnd, StateOf<ScrollBarState>(hwnd)->bar); };
  press.from_screen = [hwnd](POINT q) {
    ScreenToClient(hwnd, &q);
    return q;
  };
  press.send = [hwnd](int code, int pos) {
    // Stored before the parent is told, so that its handler already finds this position under
    // SIF_TRACKPOS.
    if (code == SB_THUMBTRACK) StateOf<ScrollBarState>(hwnd)->bar.track = pos;
    Notify(hwnd, code, pos);
  };
  TrackScrollPress(press, p);
}

// Shared by the SBM_SET* messages. Returns the position after clamping, or the current one when
// there is no SCROLLINFO.
LRESULT SetInfo(HWND hwnd, ScrollBarState* s, const SCROLLINFO* si, BOOL redraw) {
  if (!si) return s->bar.pos;
  int before_pos = s->bar.pos;
  bool was = s->bar.Scrollable();
  ApplyScrollInfo(s->bar, si->fMask, si->nMin, si->nMax, si->nPage, si->nPos);
  // A position that was clamped back to its old value costs no repaint, while a range or page in
  // the mask repaints even if the numbers stay the same.
  if (redraw && (before_pos != s->bar.pos || (si->fMask & (SIF_RANGE | SIF_PAGE)) || was != s->bar.Scrollable())) {
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return s->bar.pos;
}

}  // namespace

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      // Replaces the 0..100 default of ScrollState. The range 0..0 holds a single position, so the
      // control ignores presses until it is given a wider one.
      s->bar.min = 0;
      s->bar.max = 0;
      return DefWindowProcA(hwnd, message, wparam, lparam);
    }
    case WM_NCDESTROY:
      FreeState(hwnd);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc); });
    case WM_ERASEBKGND:
      // Reports the background as erased, so that it is not filled separately before WM_PAINT.
      return 1;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE:
      // Without this a dialog would use the arrow keys to move the focus between its controls.
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    // The second of two quick presses arrives as a double click; handled as a press, it still
    // scrolls.
    case WM_LBUTTONDBLCLK:
      Track(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return 0;
    case WM_KEYDOWN: {
      bool vertical = Vertical(hwnd);
      int code = -1;
      switch (wparam) {
        // An arrow key that runs across the bar leaves the code at -1 and sends nothing. The page,
        // Home and End codes have the same values in both directions, so they need no such choice.
        case VK_UP: code = vertical ? SB_LINEUP : -1; break;
        case VK_DOWN: code = vertical ? SB_LINEDOWN : -1; break;
        case VK_LEFT: code = vertical ? -1 : SB_LINELEFT; break;
        case VK_RIGHT: code = vertical ? -1 : SB_LINERIGHT; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: break;
      }
      if (code >= 0) {
        Notify(hwnd, code, 0);
        // The parent may have destroyed the control while handling the first code.
        if (IsWindow(hwnd)) Notify(hwnd, SB_ENDSCROLL, 0);
      }
      return 0;
    }
    case SBM_SETPOS: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      // The reply is the position before the change. The new one is clamped: with the range 0..100
      // and page 11, a request for 95 is stored as 90.
      int old = s->bar.pos;
      SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wparam), 0};
      SetInfo(hwnd, s, &si, static_cast<BOOL>(lparam));
      return old;
    }
    case SBM_GETPOS:
      return StateOf<ScrollBarState>(hwnd)->bar.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      int old = s->bar.pos;
      // A narrower range can also pull the position in, which is why the old one is read first.
      SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wparam), static_cast<int>(lparam), 0, 0, 0};
      SetInfo(hwnd, s, &si, message == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      // Either pointer may be null when the caller wants just one end.
      if (wparam) *reinterpret_cast<int*>(wparam) = s->bar.min;
      if (lparam) *reinterpret_cast<int*>(lparam) = s->bar.max;
      return 0;
    }
    case SBM_SETSCROLLINFO:
      return SetInfo(hwnd, StateOf<ScrollBarState>(hwnd), reinterpret_cast<const SCROLLINFO*>(lparam),
                     static_cast<BOOL>(wparam));
    case SBM_GETSCROLLINFO: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      auto* si = reinterpret_cast<SCROLLINFO*>(lparam);
      if (!si) return FALSE;
      // Fields that the mask does not ask for are left as the caller had them.
      if (si->fMask & SIF_RANGE) {
        si->nMin = s->bar.min;
        si->nMax = s->bar.max;
      }
      if (si->fMask & SIF_PAGE) si->nPage = s->bar.page;
      if (si->fMask & SIF_POS) si->nPos = s->bar.pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = s->bar.track;
      return TRUE;
    }
    case SBM_ENABLE_ARROWS: {
      ScrollBarState* s = StateOf<ScrollBarState>(hwnd);
      // The bits replace the earlier setting, so 0 enables both arrows again.
      s->bar.disabled_arrows = static_cast<unsigned>(wparam) & ESB_DISABLE_BOTH;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace vell::user
