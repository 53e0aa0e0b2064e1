// DefWindowProc: the default handling of every message, the window frame (layout, hit
// testing, drawing), and the move, size and scroll-bar tracking loops.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/gdi/screen.h"
#include "platform/user/frame.h"
#include "platform/user/hooks.h"
#include "platform/user/input.h"
#include "platform/user/modal.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// A copy of what painting a frame needs, filled under the window lock so that PaintFrame can draw
// after the lock is released. Its rectangles count from the window's own top-left corner, not from
// the screen.
struct FrameSnapshot {
  FrameLayout layout;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;
  bool active = false;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  ScrollState hscroll;
  ScrollState vscroll;
};

// The caller must hold S().mu, since the Window is read field by field. The result is true in
// every case, so the callers ignore it.
bool SnapshotLocked(const Window* w, FrameSnapshot* f) {
  f->style = w->style;
  f->ex_style = w->ex_style;
  // Only the width and height go in, so a window spanning x 100 to 500 is laid out as 0 to 400.
  // Moving a window therefore leaves its layout unchanged.
  f->layout = LayoutFrame(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top, w->style, w->ex_style,
                          MenuBarHeightLocked(w), (w->style & WS_MINIMIZE) != 0);
  f->text = w->text;
  f->active = w->nc_active;
  // A window with a parent gets a null menu here, and that makes DrawNonClient skip the bar.
  f->menu = w->parent ? nullptr : w->menu;
  // The window's own icons win over those of its class, and within each pair the small one is
  // tried first. With no class and no icon of its own the result is null and the caption is drawn
  // without a picture.
  f->icon = w->icon_small ? w->icon_small
            : w->icon_big ? w->icon_big
            : w->cls      ? (w->cls->icon_small ? w->cls->icon_small : w->cls->icon)
                          : nullptr;
  f->hscroll = w->hscroll;
  f->vscroll = w->vscroll;
  return true;
}

// System colour brushes belong to the system, so callers must not delete what they get here.
HBRUSH SolidSys(int index) { return GetSysColorBrush(index); }

void Fill(HDC dc, const RECT& r, int color) {
  // An empty rectangle stands for a part the layout does not have, so callers can pass optional
  // parts such as the size box without testing them.
  if (gdi::RectEmpty(r)) return;
  FillRect(dc, &r, SolidSys(color));
}

HFONT CaptionFont() {
  // Created on the first call and kept for the life of the process, so callers select it but must
  // not delete it. The negative height asks for 11-pixel characters rather than an 11-pixel line
  // cell.
  static HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

// LineTo leaves out its end point: a line from x 10 to x 16 colours pixels 10 to 15. The glyph
// coordinates below count on this and run one pixel past the last one wanted.
void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// A caption button: a raised box with its glyph drawn in black.
void DrawCaptionButton(HDC dc, RECT r, int kind) {
  // A window without this button has an empty rectangle for it, so PaintFrame calls this for the
  // three buttons without checking.
  if (gdi::RectEmpty(r)) return;
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
  int cx = (r.left + r.right) / 2;
  int cy = (r.top + r.bottom) / 2;
  switch (kind) {
    case HTCLOSE:
      // Each diagonal is drawn twice, one pixel apart, to give strokes two pixels wide. Both
      // diagonals cover the seven rows cy - 3 to cy + 3, because the end row cy + 4 is not drawn.
      for (int d = 0; d < 2; ++d) {
        Line(dc, cx - 4 + d, cy - 3, cx + 3 + d, cy + 4);
        Line(dc, cx + 2 + d, cy - 3, cx - 5 + d, cy + 4);
      }
      break;
    case HTMINBUTTON:
      // Two rows make a bar six pixels wide and two high, from cx - 4 to cx + 1.
      Line(dc, cx - 4, cy + 3, cx + 2, cy + 3);
      Line(dc, cx - 4, cy + 2, cx + 2, cy + 2);
      break;
    case HTMAXBUTTON:
      Rectangle(dc, cx - 5, cy - 4, cx + 4, cy + 4);
      // Doubles the top side of the box, which gives the little window its thick title line.
      Line(dc, cx - 5, cy - 3, cx + 4, cy - 3);
      break;
    default:
      break;
  }
  SelectObject(dc, old);
}

// Draws a raised box with a solid triangle in it; `first` is the up or left arrow, otherwise it
// points down or right.
void DrawArrow(HDC dc, RECT r, bool vertical, bool first, bool disabled) {
  if (gdi::RectEmpty(r)) return;
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  int cx = (r.left + r.right) / 2;
  int cy = (r.top + r.bottom) / 2;
  POINT p[3];
  if (vertical) {
    // The sign d flips the triangle about the centre. For the first vertical arrow d is -1, so the
    // base lies at cy + 1 and the tip at cy - 2, pointing up; with d = 1 the base is at cy - 1 and
    // the tip at cy + 2.
    int d = first ? -1 : 1;
    p[0] = POINT{cx - 3, cy - 1 * d};
    p[1] = POINT{cx + 3, cy - 1 * d};
    p[2] = POINT{cx, cy + 2 * d};
  } else {
    int d = first ? -1 : 1;
    p[0] = POINT{cx - 1 * d, cy - 3};
    p[1] = POINT{cx - 1 * d, cy + 3};
    p[2] = POINT{cx + 2 * d, cy};
  }
  HBRUSH b = SolidSys(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  HGDIOBJ ob = SelectObject(dc, b);
  // Without a pen the polygon is just its filled inside; an outline would make the small triangle
  // a pixel larger.
  HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, p, 3);
  // The old pen and brush go back so that the DC leaves here as it came.
  SelectObject(dc, op);
  SelectObject(dc, ob);
}

void DrawScrollBar(HDC dc, const RECT& bar, bool vertical, const ScrollState& st) {
  if (gdi::RectEmpty(bar)) return;
  ScrollParts parts = LayoutScrollBar(bar, vertical, st.min, st.max, st.page, st.pos);
  // A bar with nothing to scroll looks the same as one with both arrows disabled: grey arrows and
  // no thumb. With a single arrow disabled, that arrow turns grey and the thumb stays.
  bool all_off = !st.Scrollable() || (st.disabled_arrows & ESB_DISABLE_BOTH) == ESB_DISABLE_BOTH;
  // The LEFT and RIGHT bits have the same values as UP and DOWN, so one test serves both
  // directions.
  DrawScrollParts(dc, parts, vertical, all_off || (st.disabled_arrows & ESB_DISABLE_LEFT),
                  all_off || (st.disabled_arrows & ESB_DISABLE_RIGHT), !all_off, SolidSys(COLOR_SCROLLBAR));
}

// Works from the snapshot alone and needs no lock. The DC must have its origin at the window's
// top-left corner, as the one made in DrawNonClient has, because the layout rectangles are used
// unshifted.
void PaintFrame(HDC dc, const FrameSnapshot& f) {
  const FrameLayout& l = f.layout;
  RECT win = l.window;
  // Outer frame.
  if (l.sizing) {
    RECT r = win;
    // The raised edge is two pixels thick and BF_ADJUST shrinks r by that much, which is why the
    // ring loop below starts at 2. With frame_x = 4 it draws two more one-pixel rings, each inside
    // the last.
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    int color = f.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER;
    for (int i = 2; i < l.frame_x; ++i) {
      FrameRect(dc, &r, SolidSys(color));
      InflateRect(&r, -1, -1);
    }
  } else if (l.frame_x >= 3) {
    RECT r = win;
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The same two-pixel edge and rings as above, but in the button colour whether or not the
    // window is active. A frame_x of 3 gives a single ring.
    for (int i = 2; i < l.frame_x; ++i) {
      FrameRect(dc, &r, SolidSys(COLOR_BTNFACE));
      InflateRect(&r, -1, -1);
    }
  } else if (l.frame_x == 1) {
    FrameRect(dc, &win, SolidSys(COLOR_WINDOWFRAME));
  }
  // Caption.
  if (!gdi::RectEmpty(l.caption)) {
    Fill(dc, l.caption, f.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    // A one-pixel strip just below the caption separates it from what follows.
    RECT under{l.caption.left, l.caption.bottom, l.caption.right, l.caption.bottom + 1};
    Fill(dc, under, COLOR_BTNFACE);
    if (f.icon && !gdi::RectEmpty(l.sys_button)) {
      DrawIconEx(dc, l.sys_button.left, l.sys_button.top, f.icon, l.sys_button.right - l.sys_button.left,
                 l.sys_button.bottom - l.sys_button.top, 0, nullptr, DI_NORMAL);
    }
    RECT text = l.caption;
    // The text starts three pixels after the system button, or after the caption's left end when
    // there is none.
    text.left = (gdi::RectEmpty(l.sys_button) ? l.caption.left : l.sys_button.right) + 3;
    // The text ends two pixels before the minimise button if there is one, else before the close
    // button, else before the caption's end. On a very narrow window right can fall at or below
    // left, and then the text is skipped.
    int right_limit = !gdi::RectEmpty(l.min_button)     ? l.min_button.left
                      : !gdi::RectEmpty(l.close_button) ? l.close_button.left
                                                        : l.caption.right;
    text.right = right_limit - 2;
    if (!f.text.empty() && text.right > text.left) {
      HGDIOBJ of = SelectObject(dc, CaptionFont());
      int mode = SetBkMode(dc, TRANSPARENT);
      COLORREF oc = SetTextColor(dc, GetSysColor(f.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
      // DT_NOPREFIX keeps an ampersand in the title as a plain character instead of an underline
      // mark.
      DrawTextA(dc, f.text.c_str(), static_cast<int>(f.text.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SetTextColor(dc, oc);
      SetBkMode(dc, mode);
      SelectObject(dc, of);
    }
    DrawCaptionButton(dc, l.min_button, HTMINBUTTON);
    DrawCaptionButton(dc, l.max_button, HTMAXBUTTON);
    DrawCaptionButton(dc, l.close_button, HTCLOSE);
  }
  // Client edge.
  if (f.ex_style & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
    // One rectangle serves both edges. BF_ADJUST shrinks it after the first, so a window with both
    // styles gets the static edge inside the client edge.
    RECT r = l.edge_outer;
    if (f.ex_style & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    if (f.ex_style & WS_EX_STATICEDGE) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  }
  DrawScrollBar(dc, l.vscroll, true, f.vscroll);
  DrawScrollBar(dc, l.hscroll, false, f.hscroll);
  Fill(dc, l.size_box, COLOR_BTNFACE);
}

// The answer for WM_NCHITTEST, whose lparam is a screen point. A handle that names no window gives
// HTNOWHERE.
int DefaultHitTest(HWND hwnd, LPARAM lp) {
  FrameLayout f;
  DWORD style;
  RECT wr;
  if (!FrameOfWindow(H32(hwnd), &f, &style) || !GetWindowRect(hwnd, &wr)) return HTNOWHERE;
  // Brings the point into the layout's coordinates: with the window's left at 100, a mouse x of
  // 130 becomes 30. The macros read signed halves, so points left of or above the screen origin
  // stay negative.
  POINT p{GET_X_LPARAM(lp) - wr.left, GET_Y_LPARAM(lp) - wr.top};
  return HitTestFrame(f, p, style);
}

// Gives 0 both for a window without a parent and for an unknown handle. It takes the lock itself,
// and std::mutex is not recursive, so it must not be called with S().mu held.
uint32_t ParentOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  return w ? w->parent : 0;
}

// Follows the mouse while the left button is down, moving the window (HTCAPTION) or moving
// one of its edges (a sizing hit code), from the screen point where the button went down.
// Escape puts it back.
void TrackMoveSize(HWND hwnd, int hit, POINT anchor) {
  RECT start;
  if (!GetWindowRect(hwnd, &start)) return;
  uint32_t parent = ParentOf(hwnd);
  POINT origin{0, 0};
  // SetWindowPos places a child in its parent's client coordinates while GetWindowRect gives
  // screen ones. The start rectangle is converted once; the mouse distances added to it later are
  // the same in either system.
  if (parent) ClientToScreen(HW(parent), &origin);
  OffsetRect(&start, -origin.x, -origin.y);
  // The size limits are asked for once, before the loop, and hold for the whole drag.
  MINMAXINFO mm = MinMaxInfo(H32(hwnd));
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  // The capture brings mouse moves here even outside the window, and its loss is one of the ways
  // the loop below ends.
  SetCapture(hwnd);
  bool done = false;
  // Each step starts again from the starting rectangle and the total distance from the anchor, not
  // from the last position. Changes made by a size limit or by the window therefore do not add up
  // during the drag.
  auto apply = [&](POINT now) {
    int dx = now.x - anchor.x;
    int dy = now.y - anchor.y;
    RECT r = start;
    if (hit == HTCAPTION) {
      OffsetRect(&r, dx, dy);
      // The window gets the rectangle by address before it is applied, so its WM_MOVING handler
      // may change it.
      SendMessageA(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
      SetWindowPos(hwnd, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    bool left = hit == HTLEFT || hit == HTTOPLEFT || hit == HTBOTTOMLEFT;
    bool right = hit == HTRIGHT || hit == HTTOPRIGHT || hit == HTBOTTOMRIGHT;
    bool top = hit == HTTOP || hit == HTTOPLEFT || hit == HTTOPRIGHT;
    // The size box acts as the bottom-right corner; the next line adds its right edge.
    bool bottom = hit == HTBOTTOM || hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT || hit == HTSIZE;
    if (hit == HTSIZE) right = true;
    if (left) r.left += dx;
    if (right) r.right += dx;
    if (top) r.top += dy;
    if (bottom) r.bottom += dy;
    // Keeps the size within the limits by shifting the dragged edge, so the opposite edge stays
    // still. With edges 100 and 300, a minimum of 150 and the left edge dragged by 80, the size of
    // 120 becomes 150 and the left edge lands at 150, not 180.
    auto clamp = [](LONG& lo, LONG& hi, bool move_lo, int min_size, int max_size) {
      // std::clamp needs its upper bound to be no less than the lower one; the inner max ensures
      // that even if the window reports a maximum below its minimum.
      int size = std::clamp<int>(hi - lo, min_size, std::max(min_size, max_size));
      if (move_lo) {
        lo = hi - size;
      } else {
        hi = lo + size;
      }
    };
    clamp(r.left, r.right, left, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
    clamp(r.top, r.bottom, top, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
    SendMessageA(hwnd, WM_SIZING, static_cast<WPARAM>(hit - HTLEFT + 1), reinterpret_cast<LPARAM>(&r));
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The messages sent during the drag run the window's own code, which may take the capture away
  // or destroy the window, so both are checked as well as the flag.
  RunModalLoop([&] { return done || GetCapture() != hwnd || !IsWindow(hwnd); },
               [&](MSG& m) {
                 if (m.message == WM_MOUSEMOVE && m.hwnd == hwnd) {
                   // The message's screen point is used, not its client coordinates, which would
                   // shift as the window itself moves.
                   apply(m.pt);
                   return true;
                 }
                 if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
                   // The release point is applied too, so the window ends where the button came up
                   // even if no move message came for that spot.
                   apply(m.pt);
                   done = true;
                   return true;
                 }
                 if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
                   SetWindowPos(hwnd, nullptr, start.left, start.top, start.right - start.left, start.bottom - start.top,
                                SWP_NOZORDER | SWP_NOACTIVATE);
                   done = true;
                   return true;
                 }
                 return false;
               });
  // Releases only a capture still held here; another window may have taken it in the meantime.
  if (GetCapture() == hwnd) ReleaseCapture();
  // Closes the pair opened by WM_ENTERSIZEMOVE, also after Escape or a lost capture, unless the
  // window is gone.
  if (IsWindow(hwnd)) SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

// A click on a window's own scroll bar (screen point), followed until the button comes up; the
// window hears WM_VSCROLL or WM_HSCROLL.
void TrackScrollBar(HWND hwnd, bool vertical, POINT screen) {
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &si);
  UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  ScrollPress press;
  press.hwnd = hwnd;
  press.vertical = vertical;
  press.min = si.nMin;
  press.max = si.nMax;
  press.page = si.nPage;
  press.pos = si.nPos;
  // Laid out afresh on each call, since the window's scroll handler may change its range, position
  // or size while the button is down. If the window has gone, the parts are empty.
  press.layout = [hwnd, vertical] {
    FrameLayout f;
    DWORD style;
    if (!FrameOfWindow(H32(hwnd), &f, &style)) return ScrollParts{};
    SCROLLINFO now{sizeof now, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &now);
    return LayoutScrollBar(vertical ? f.vscroll : f.hscroll, vertical, now.nMin, now.nMax, now.nPage, now.nPos);
  };
  // Turns a screen point into window coordinates, the ones FrameOfWindow's layout uses, with the
  // window's current position.
  press.from_screen = [hwnd](POINT p) {
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    return POINT{p.x - wr.left, p.y - wr.top};
  };
  // The message has 16 bits for the position, so 70000 arrives as 4464. A window with a larger
  // range has to read the position by another call.
  press.send = [hwnd, msg](int code, int pos) { SendMessageA(hwnd, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), 0); };
  TrackScrollPress(press, press.from_screen(screen));
}

thread_local bool tAltAlone = false;  // Alt went down and nothing else since

}  // namespace

// The track is painted before the thumb, which lies on top of it. The brush comes from the caller
// and is not released here.
void DrawScrollParts(HDC dc, const ScrollParts& parts, bool vertical, bool grey1, bool grey2, bool thumb,
                     HBRUSH track) {
  DrawArrow(dc, parts.arrow1, vertical, true, grey1);
  DrawArrow(dc, parts.arrow2, vertical, false, grey2);
  if (!gdi::RectEmpty(parts.track)) FillRect(dc, &parts.track, track);
  if (thumb && !gdi::RectEmpty(parts.thumb)) {
    RECT t = parts.thumb;
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
}

// Takes the lock itself, so the caller must not hold it. On failure both outputs are left
// untouched; on success they are copies that can be out of date once the lock is released.
bool FrameOfWindow(uint32_t handle, FrameLayout* layout, DWORD* style) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(handle);
  if (!w) return false;
  FrameSnapshot f;
  SnapshotLocked(w, &f);
  *layout = f.layout;
  *style = f.style;
  return true;
}

// Works in two stages: the state and visible region are gathered under the lock, then drawing runs
// without it. The menu hook can therefore call functions that take the lock.
void DrawNonClient(uint32_t handle) {
  FrameSnapshot f;
  HDC dc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(handle);
    if (!w || !IsVisibleLocked(w)) return;
    // Cleared in the same locked section that takes the snapshot, so a change made while drawing
    // can mark the frame dirty again without being lost. A hidden window returned earlier and
    // keeps its mark.
    w->nc_dirty = false;
    SnapshotLocked(w, &f);
    // The frame only: the client area is the window's own.
    gdi::Region vis = VisibleRegionLocked(w, false, false);
    // When the client area fills the window, as with a borderless one, nothing is left and no DC
    // is made.
    vis.Subtract(gdi::Region(ClientScreenRectLocked(w)));
    if (vis.IsEmpty()) return;
    RECT wr = WindowScreenRectLocked(w);
    // The origin is the window's screen corner, which lets the layout rectangles be used as they
    // are.
    dc = gdi::CreateScreenDC(POINT{wr.left, wr.top}, &vis, handle);
  }
  if (!dc) return;
  PaintFrame(dc, f);
  const MenuBarHooks* hooks = CurrentMenuBarHooks();
  if (f.menu && !gdi::RectEmpty(f.layout.menu_bar)) {
    // The bar gets its background even when no hook is there to draw the items.
    Fill(dc, f.layout.menu_bar, COLOR_MENU);
    if (hooks && hooks->draw_bar) hooks->draw_bar(f.menu, HW(handle), dc, f.layout.menu_bar);
  }
  gdi::ReleaseScreenDC(dc);
}

namespace {

// The root (top-level ancestor) of a window.
uint32_t RootOf(uint32_t h) {
  std::lock_guard<std::mutex> lock(S().mu);
  return RootLocked(h);
}

// WM_NCCALCSIZE: the client rectangle within the window rectangle given.
LRESULT CalcClient(uint32_t h, WPARAM wparam, LPARAM lparam) {
  // With wparam set, lparam points to NCCALCSIZE_PARAMS, whose first rectangle is the proposed
  // window; otherwise it is a bare RECT. In both cases that rectangle is replaced in place by the
  // client area.
  RECT* r = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
  if (!r) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(h);
  if (!w) return 0;
  // Measured from the proposed rectangle, not from w->rect, which may still hold the old size. The
  // client part comes back relative to the window and is shifted again: a window at x 100 with
  // client.left 4 gives 104.
  FrameLayout f = LayoutFrame(r->right - r->left, r->bottom - r->top, w->style, w->ex_style, MenuBarHeightLocked(w),
                              (w->style & WS_MINIMIZE) != 0);
  *r = RECT{r->left + f.client.left, r->top + f.client.top, r->left + f.client.right, r->top + f.client.bottom};
  return 0;
}

// The frame: creation's text, the client rectangle, hit testing, drawing and the caption's
// active state. Empty when the message is not one of them.
std::optional<LRESULT> OnFrame(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      // The name can be a small integer packed into the pointer; reading that as a string would
      // fault.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) StoreWindowText(h, cs->lpszName);
      // Zero here would make the creation of the window fail.
      return TRUE;
    }
    case WM_NCCALCSIZE:
      return CalcClient(h, wparam, lparam);
    case WM_NCHITTEST:
      return DefaultHitTest(hwnd, lparam);
    case WM_NCPAINT:
      DrawNonClient(h);
      return 0;
    case WM_NCACTIVATE: {
      {
        // The inner block frees the lock before DrawNonClient, which takes it again; holding it
        // across the call would deadlock.
        std::lock_guard<std::mutex> lock(S().mu);
        Window* w = FindLocked(h);
        if (!w) return TRUE;
        w->nc_active = wparam != FALSE;
      }
      DrawNonClient(h);
      return TRUE;
    }
    default:
      return std::nullopt;
  }
}

// WM_GETTEXT: the text copied (cut to the buffer, always terminated); its length.
LRESULT GetText(uint32_t h, WPARAM wparam, LPARAM lparam) {
  char* out = reinterpret_cast<char*>(lparam);
  // The zero test also protects the subtraction below, where wparam - 1 would wrap round to a huge
  // size.
  if (!out || wparam == 0) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(h);
  if (!w) return 0;
  // One byte is kept for the terminator: "Settings" into a buffer of 5 copies "Sett" and returns
  // 4.
  size_t n = std::min(w->text.size(), static_cast<size_t>(wparam - 1));
  std::memcpy(out, w->text.data(), n);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

// The window text. Empty when the message is not one of them.
std::optional<LRESULT> OnText(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  switch (message) {
    case WM_SETTEXT:
      StoreWindowText(h, reinterpret_cast<LPCSTR>(lparam));
      return TRUE;
    case WM_GETTEXT:
      return GetText(h, wparam, lparam);
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* w = FindLocked(h);
      // The length leaves out the terminator, so a caller's buffer needs one byte more.
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    default:
      return std::nullopt;
  }
}

// WM_ERASEBKGND: the class background brush over the client area; 0 without one.
LRESULT EraseBackground(HWND hwnd, WPARAM wparam) {
  HBRUSH brush = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    if (w && w->cls) brush = w->cls->background;
  }
  // Zero tells the sender that the background was not erased, which leaves that work to the
  // window's own painting.
  if (!brush) return 0;
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(reinterpret_cast<HDC>(wparam), &rc, brush);
  return 1;
}

// The WM_CTLCOLOR* messages: the system colours of the control kind; the brush.
LRESULT ControlColors(UINT message, WPARAM wparam) {
  // The text and background colours are set in the control's DC and the matching brush is
  // returned, so the cells behind the text blend with the area around it. The brush belongs to the
  // system and must not be deleted.
  HDC dc = reinterpret_cast<HDC>(wparam);
  if (message == WM_CTLCOLORSCROLLBAR) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
  }
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  // Message boxes, buttons, dialogs and static controls share the button-face colours.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// Painting, erasing, the controls' colours and WM_SETREDRAW. Empty when the message is not
// one of them.
std::optional<LRESULT> OnPaintMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Nothing is drawn, but the pair marks the update region as valid; without it WM_PAINT would
      // keep coming back.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return EraseBackground(hwnd, wparam);
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return ControlColors(message, wparam);
    // Only the visible bit in the style changes. Nothing is invalidated here, so whoever turns
    // redrawing on again has to ask for the repaint.
    case WM_SETREDRAW: {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* w = FindLocked(hwnd);
      if (!w) return 0;
      if (wparam) {
        w->style |= WS_VISIBLE;
      } else {
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      }
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// WM_WINDOWPOSCHANGED: WM_MOVE and WM_SIZE for what changed.
LRESULT PositionChanged(uint32_t h, LPARAM lparam) {
  auto* wp = reinterpret_cast<WINDOWPOS*>(lparam);
  if (!wp) return 0;
  // Copied under the lock, then sent without it, because the handlers may call back into functions
  // that lock. WM_SIZE reports these copied values even if the WM_MOVE handler changes the window.
  RECT client{};
  DWORD style = 0;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(h);
    if (!w) return 0;
    client = w->client;
    style = w->style;
  }
  if (!(wp->flags & SWP_NOMOVE)) SendInternal(h, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  if (!(wp->flags & SWP_NOSIZE)) {
    // Minimised is tested first, so a window with both style bits reports SIZE_MINIMIZED.
    WPARAM kind = (style & WS_MINIMIZE) ? SIZE_MINIMIZED : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendInternal(h, WM_SIZE, kind, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  }
  return 0;
}

// The window's icons (WM_GETICON, WM_SETICON and the class icon for WM_QUERYDRAGICON).
LRESULT Icon(uint32_t h, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(h);
  if (!w) return 0;
  if (message == WM_QUERYDRAGICON) return w->cls ? reinterpret_cast<LRESULT>(w->cls->icon) : 0;
  // Any value other than ICON_SMALL selects the big icon. The reference points into the Window and
  // is valid only while the lock is held.
  HICON& slot = wparam == ICON_SMALL ? w->icon_small : w->icon_big;
  HICON old = slot;
  if (message == WM_SETICON) {
    slot = reinterpret_cast<HICON>(lparam);
    // The caption shows the icon, so the frame must be redrawn.
    InvalidateFrameLocked(w);
  }
  // For WM_SETICON this is the icon just replaced, which the caller may want to destroy; for
  // WM_GETICON it is the current one.
  return reinterpret_cast<LRESULT>(old);
}

// Closing, placement, activation, capture and icons. Empty when the message is not one of
// them.
std::optional<LRESULT> OnWindowState(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
      return TRUE;
    case WM_WINDOWPOSCHANGED:
      return PositionChanged(h, lparam);
    case WM_ACTIVATE:
      // The high word is set when the window is minimised; such a window gets no focus.
      if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam)) SetFocusInternal(h);
      return 0;
    case WM_MOUSEACTIVATE: {
      // A child asks its parent first.
      if (uint32_t parent = ParentOf(hwnd)) {
        // Any non-zero answer from the parent is final. A parent that lands here asks its own
        // parent in turn, so the question climbs to the outermost ancestor first.
        if (LRESULT r = SendInternal(parent, WM_MOUSEACTIVATE, wparam, lparam)) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_CANCELMODE:
      // Losing the capture also ends a drag running in TrackMoveSize.
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_GETICON:
    case WM_SETICON:
    case WM_QUERYDRAGICON:
      return Icon(h, message, wparam, lparam);
    default:
      return std::nullopt;
  }
}

// WM_SETCURSOR: the parent first, then the class cursor in the client area, the arrow
// elsewhere; a click where nothing may be clicked beeps.
LRESULT SetCursorFor(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  uint32_t parent = ParentOf(hwnd);
  if (parent && SendInternal(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
  // The cast keeps the sign: HTERROR is -2 and would read as 65534 from the unsigned word.
  int hit = static_cast<short>(LOWORD(lparam));
  if (hit == HTCLIENT) {
    HCURSOR cursor = nullptr;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* w = FindLocked(hwnd);
      if (w && w->cls) cursor = w->cls->cursor;
    }
    // A class without a cursor leaves the present one alone, so the window can set its own.
    if (!cursor) return FALSE;
    SetCursor(cursor);
    return TRUE;
  }
  // The range covers the press, release and double-click messages of the left, right and middle
  // buttons and leaves out plain mouse moves.
  if (hit == HTERROR && HIWORD(lparam) >= WM_LBUTTONDOWN && HIWORD(lparam) <= WM_MBUTTONDBLCLK) {
    MessageBeep(0);
    return FALSE;
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  // FALSE although the arrow was set, so a child that asked this window first goes on to choose
  // its own cursor.
  return FALSE;
}

// WM_NCLBUTTONDOWN: the frame part pressed becomes its system command.
LRESULT FramePress(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  WPARAM command = 0;
  // A minimised window's bar is its caption, the icon included: a double click there opens
  // the window (a press moves it).
  if (wparam == HTSYSMENU && IsIconic(hwnd)) wparam = HTCAPTION;
  switch (static_cast<int>(wparam)) {
    // The hit code travels in the low four bits, which SysCommand masks off to find the command
    // and then reads to see how it was started.
    case HTCAPTION: command = SC_MOVE + HTCAPTION; break;
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOM:
    case HTBOTTOMLEFT:
    // Numbers the edges from 1: HTLEFT gives 1, HTRIGHT 2, HTBOTTOMRIGHT 8. The size box below
    // also sends 8, as it drags the same corner.
    case HTBOTTOMRIGHT: command = SC_SIZE + (wparam - HTLEFT + 1); break;
    case HTSIZE: command = SC_SIZE + 8; break;
    case HTSYSMENU: command = SC_MOUSEMENU + HTSYSMENU; break;
    case HTMENU: command = SC_MOUSEMENU; break;
    case HTCLOSE: command = SC_CLOSE; break;
    case HTMINBUTTON: command = SC_MINIMIZE; break;
    case HTMAXBUTTON: command = IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE; break;
    case HTVSCROLL: command = SC_VSCROLL + HTVSCROLL; break;
    case HTHSCROLL: command = SC_HSCROLL + HTHSCROLL; break;
    default: return 0;
  }
  // Sent as a message instead of calling SysCommand directly, so the window's own procedure can
  // handle or refuse the command first. The lparam stays the screen point of the press and becomes
  // the anchor of a drag.
  SendInternal(h, WM_SYSCOMMAND, command, lparam);
  return 0;
}

// The mouse over the frame and the client area: cursors, frame presses, context menus and
// the wheel. Empty when the message is not one of them.
std::optional<LRESULT> OnMouse(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  switch (message) {
    case WM_SETCURSOR:
      return SetCursorFor(hwnd, wparam, lparam);
    case WM_NCLBUTTONDOWN:
      return FramePress(hwnd, wparam, lparam);
    case WM_NCLBUTTONDBLCLK:
      // A minimised window opens again.
      if (IsIconic(hwnd)) {
        SendInternal(h, WM_SYSCOMMAND, SC_RESTORE, lparam);
        return 0;
      }
      // The double click toggles between maximised and restored, but only for a window that has a
      // maximise box.
      if (wparam == HTCAPTION && (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX)) {
        SendInternal(h, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lparam);
      } else if (wparam == HTSYSMENU) {
        SendInternal(h, WM_SYSCOMMAND, SC_CLOSE, lparam);
      } else if (wparam == HTVSCROLL || wparam == HTHSCROLL) {
        // The second of two quick clicks arrives as a double click; treating it as a press keeps
        // fast clicking on an arrow scrolling.
        return FramePress(hwnd, wparam, lparam);
      }
      return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // WM_RBUTTONUP holds client coordinates and WM_CONTEXTMENU expects screen ones. The frame's
      // version below already has them.
      ClientToScreen(hwnd, &p);
      SendInternal(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_NCRBUTTONUP:
      SendInternal(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), lparam);
      return 0;
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
      // Passed up to the parent.
      if (uint32_t parent = ParentOf(hwnd)) return SendInternal(parent, message, wparam, lparam);
      return 0;
    default:
      return std::nullopt;
  }
}

// WM_SYSCOMMAND: closing, minimising, maximising, restoring, moving and sizing with the mouse,
// the scroll bars and the menu bar.
LRESULT SysCommand(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // The low four bits carry details of the command and must be masked before comparing.
  switch (wparam & 0xFFF0) {
    case SC_CLOSE:
      // Goes through WM_CLOSE so the window can refuse or ask first; the default answer to that
      // message destroys it.
      SendInternal(h, WM_CLOSE, 0, 0);
      break;
    case SC_MINIMIZE:
      ShowWindow(hwnd, SW_MINIMIZE);
      break;
    case SC_MAXIMIZE:
      ShowWindow(hwnd, SW_SHOWMAXIMIZED);
      break;
    case SC_RESTORE:
      ShowWindow(hwnd, SW_RESTORE);
      break;
    case SC_MOVE:
      // A maximised window is neither moved nor sized with the mouse.
      if ((wparam & 0x0F) == HTCAPTION && !IsZoomed(hwnd)) TrackMoveSize(hwnd, HTCAPTION, at);
      break;
    case SC_SIZE:
      if ((wparam & 0x0F) && !IsZoomed(hwnd)) {
        // Undoes the numbering of FramePress: 2 becomes HTRIGHT (2 + 10 - 1 = 11), while 8 stands
        // for both the corner and the size box and is taken as HTSIZE.
        int hit = static_cast<int>(wparam & 0x0F) == 8 ? HTSIZE : static_cast<int>(wparam & 0x0F) + HTLEFT - 1;
        TrackMoveSize(hwnd, hit, at);
      }
      break;
    case SC_VSCROLL:
    case SC_HSCROLL:
      TrackScrollBar(hwnd, (wparam & 0xFFF0) == SC_VSCROLL, at);
      break;
    case SC_MOUSEMENU:
    case SC_KEYMENU: {
      const MenuBarHooks* hooks = CurrentMenuBarHooks();
      // The full wparam is passed on, as its low bits tell the system menu from the menu bar. For
      // SC_KEYMENU, lparam is the character typed with Alt, or 0 when the bar is just opened.
      if (hooks && hooks->track) hooks->track(hwnd, wparam, lparam);
      break;
    }
    default:
      break;
  }
  return 0;
}

// System keys: Alt alone and F10 open the menu bar, Alt+F4 closes, Alt+character picks a
// menu; Shift+F10 and the application key ask for the context menu. Empty when the message
// is not one of them.
std::optional<LRESULT> OnKeyboard(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  uint32_t h = H32(hwnd);
  switch (message) {
    case WM_SYSKEYDOWN:
      // Pressing Alt sets the flag and any further system key clears it. So Alt down, F4 down, Alt
      // up does not open the menu bar, while Alt down, Alt up does.
      tAltAlone = wparam == VK_MENU;
      // Bit 29 says Alt was held. The command goes to the root window, so Alt+F4 in a child
      // control closes the whole top-level window.
      if (wparam == VK_F4 && (lparam & (1 << 29))) SendInternal(RootOf(h), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSKEYUP:
      if ((wparam == VK_MENU && tAltAlone) || wparam == VK_F10) SendInternal(RootOf(h), WM_SYSCOMMAND, SC_KEYMENU, 0);
      tAltAlone = false;
      return 0;
    case WM_SYSCHAR:
      // Alt+Tab and Alt+Escape switch windows and are not menu letters.
      if (wparam != VK_TAB && wparam != VK_ESCAPE) {
        SendInternal(RootOf(h), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wparam));
      }
      return 0;
    case WM_KEYDOWN:
      tAltAlone = false;
      if (wparam == VK_APPS || (wparam == VK_F10 && (KeyState(VK_SHIFT) & 0x8000))) {
        // Both halves of the lparam read as -1, the sign that the request came from the keyboard
        // and has no mouse position.
        SendInternal(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), static_cast<LPARAM>(static_cast<DWORD>(-1)));
      }
      return 0;
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      // Tells the list box to carry out its own default action for the key.
      return -1;
    default:
      return std::nullopt;
  }
}

// The system commands. Empty when the message is not WM_SYSCOMMAND.
std::optional<LRESULT> OnSysCommand(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_SYSCOMMAND) return std::nullopt;
  return SysCommand(hwnd, wparam, lparam);
}

}  // namespace

}  // namespace vell::user

// Every message not listed in a step answers 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using namespace vell::user;
  using Step = std::optional<LRESULT> (*)(HWND, UINT, WPARAM, LPARAM);
  // No message is handled by two of these steps, so their order does not affect the result. A
  // message added to a second step would be answered by the earlier one.
  static constexpr Step kSteps[] = {OnFrame, OnText,     OnPaintMessage, OnWindowState,
                                    OnMouse, OnKeyboard, OnSysCommand};
  for (Step step : kSteps) {
    // An optional holding 0 still counts as an answer, so a handled message with result 0 ends the
    // search here; only an empty one moves on to the next step.
    if (std::optional<LRESULT> result = step(hwnd, message, wparam, lparam)) return *result;
  }
  return 0;
}
