/*
 * Turns a window's size and style bits into the rectangles of its frame, and tells which part a
 * point falls in. LayoutFrame works from the outside inwards, moving four running edges past
 * frame, caption, menu bar, client edge and scroll bars until the client area is left;
 * HitTestFrame reads the finished rectangles. LayoutScrollBar splits one bar into arrows, track
 * and thumb, and ScrollPosFromThumb and ScrollHitCode work on that result. Nothing is kept between
 * calls; the sizes come from Metric.
 */
#include "platform/user/frame.h"

#include <algorithm>

#include "platform/user/theme.h"
#include "platform/win32/user.h"

namespace vell::user {
namespace {

RECT Rect(int l, int t, int r, int b) { return RECT{l, t, r, b}; }
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// The right and bottom edges lie outside, so adjoining rectangles never share a point and an empty
// one contains none.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

struct Thickness {
  int x = 0;
  int y = 0;
  bool sizing = false;
};

// The first matching style wins: thick frame, then dialog frame, then border. WS_CAPTION includes
// the WS_DLGFRAME bit, so a captioned window without WS_THICKFRAME takes the dialog frame.
Thickness FrameThickness(DWORD style, DWORD ex_style) {
  Thickness t;
  if (style & WS_THICKFRAME) {
    t.x = Metric(SM_CXFRAME);
    t.y = Metric(SM_CYFRAME);
    t.sizing = true;
  } else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME)) {
    t.x = Metric(SM_CXDLGFRAME);
    t.y = Metric(SM_CYDLGFRAME);
  } else if (style & WS_BORDER) {
    t.x = Metric(SM_CXBORDER);
    t.y = Metric(SM_CYBORDER);
  }
  return t;
}

int EdgeThickness(DWORD ex_style) {
  int e = 0;
  if (ex_style & WS_EX_CLIENTEDGE) e += Metric(SM_CXEDGE);
  if (ex_style & WS_EX_STATICEDGE) e += Metric(SM_CXBORDER);
  return e;
}

int CaptionHeight(DWORD style, DWORD ex_style) {
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME; a plain non-zero test would give a merely
  // bordered window a caption.
  if ((style & WS_CAPTION) != WS_CAPTION) return 0;
  return (ex_style & WS_EX_TOOLWINDOW) ? Metric(SM_CYSMCAPTION) : Metric(SM_CYCAPTION);
}

}  // namespace

FrameLayout LayoutFrame(int width, int height, DWORD style, DWORD ex_style, int menu_height, bool minimized) {
  FrameLayout f;
  width = std::max(width, 0);
  height = std::max(height, 0);
  f.window = Rect(0, 0, width, height);
  Thickness t = FrameThickness(style, ex_style);
  f.frame_x = t.x;
  f.frame_y = t.y;
  f.sizing = t.sizing;
  int left = t.x;
  int top = t.y;
  int right = width - t.x;
  int bottom = height - t.y;

  int cap = CaptionHeight(style, ex_style);
  if (cap > 0) {
    // The band's last row is the line between caption and what follows.
    f.caption = Rect(left, top, right, top + cap - 1);
    bool tool = (ex_style & WS_EX_TOOLWINDOW) != 0;
    if (style & WS_SYSMENU) {
      // Leaves two rows free above and below each button: with a cap of 19 the band is 18 rows
      // high and a button 14.
      int bh = cap - 5;
      int bw = tool ? bh : Metric(SM_CXSIZE) - 2;
      int by = f.caption.top + 2;
      f.close_button = Rect(f.caption.right - 2 - bw, by, f.caption.right - 2, by + bh);
      // Either box style is enough to lay out both buttons.
      if (!tool && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
        f.max_button = Rect(f.close_button.left - 2 - bw, by, f.close_button.left - 2, by + bh);
        f.min_button = Rect(f.max_button.left - bw, by, f.max_button.left, by + bh);
      }
      if (!tool && !(ex_style & WS_EX_DLGMODALFRAME)) {
        int s = Metric(SM_CXSMICON);
        int iy = f.caption.top + (f.caption.bottom - f.caption.top - s) / 2;
        f.sys_button = Rect(f.caption.left + 1, iy, f.caption.left + 1 + s, iy + s);
      }
    }
    top += cap;
  }
  if (menu_height > 0 && !minimized) {
    f.menu_bar = Rect(left, top, right, top + menu_height);
    top += menu_height;
  }
  // The max calls keep the rectangle from turning inside out when the window is smaller than its
  // decorations.
  f.edge_outer = Rect(left, top, std::max(left, right), std::max(top, bottom));
  int edge = EdgeThickness(ex_style);
  left += edge;
  top += edge;
  right -= edge;
  bottom -= edge;

  if (minimized) {
    f.client = Rect(left, top, left, top);
    return f;
  }
  int vw = Metric(SM_CXVSCROLL);
  int hh = Metric(SM_CYHSCROLL);
  // Both bars are decided on the full area, before either takes its share; one that is thicker
  // than the space is left out.
  bool vbar = (style & WS_VSCROLL) && right - left >= vw;
  bool hbar = (style & WS_HSCROLL) && bottom - top >= hh;
  if (vbar) {
    // The vertical bar stops above the horizontal one, which ends at the reduced right edge, so
    // the corner is left for size_box.
    f.vscroll = Rect(right - vw, top, right, bottom - (hbar ? hh : 0));
    right -= vw;
  }
  if (hbar) {
    f.hscroll = Rect(left, bottom - hh, right, bottom);
    bottom -= hh;
  }
  if (vbar && hbar) f.size_box = Rect(right, bottom, right + vw, bottom + hh);
  f.client = Rect(left, top, std::max(left, right), std::max(top, bottom));
  return f;
}

// Adds back what LayoutFrame takes off, except scroll bars, which are not counted. With a frame of
// 4, an edge of 2, a caption of 19 and no menu, a client of (0, 0, 100, 50) gives (-6, -25, 106,
// 56).
RECT OuterRectFor(const RECT& client, DWORD style, DWORD ex_style, bool menu) {
  Thickness t = FrameThickness(style, ex_style);
  int edge = EdgeThickness(ex_style);
  RECT r = client;
  r.left -= t.x + edge;
  r.right += t.x + edge;
  r.top -= t.y + edge + CaptionHeight(style, ex_style) + (menu ? Metric(SM_CYMENU) : 0);
  r.bottom += t.y + edge;
  return r;
}

int HitTestFrame(const FrameLayout& f, POINT p, DWORD style) {
  if (!Inside(f.window, p)) return HTNOWHERE;
  if (Inside(f.client, p)) return HTCLIENT;
  int w = f.window.right;
  int h = f.window.bottom;
  // Measured from the window's edges rather than from a stored rectangle; a frame thickness of 0
  // makes this false for points inside the window.
  bool in_frame = p.x < f.frame_x || p.x >= w - f.frame_x || p.y < f.frame_y || p.y >= h - f.frame_y;
  if (in_frame) {
    if (!f.sizing) return HTBORDER;
    // Corners take the width of a caption button along each edge.
    int corner = Metric(SM_CXSIZE);
    bool left = p.x < corner;
    bool right = p.x >= w - corner;
    bool top = p.y < corner;
    bool bottom = p.y >= h - corner;
    // On a window narrower than two corners the left one wins, as the top one does on the side
    // edges below.
    if (p.y < f.frame_y) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (p.y >= h - f.frame_y) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (p.x < f.frame_x) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
    return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
  }
  // The <= takes in the separator line under the band, which therefore counts as caption. Buttons
  // come first because they lie within the band.
  if (!Empty(f.caption) && p.y >= f.caption.top && p.y <= f.caption.bottom) {
    if (Inside(f.close_button, p)) return HTCLOSE;
    if (Inside(f.max_button, p)) return HTMAXBUTTON;
    if (Inside(f.min_button, p)) return HTMINBUTTON;
    if (Inside(f.sys_button, p)) return HTSYSMENU;
    return HTCAPTION;
  }
  if (Inside(f.menu_bar, p)) return HTMENU;
  if (Inside(f.vscroll, p)) return HTVSCROLL;
  if (Inside(f.hscroll, p)) return HTHSCROLL;
  if (Inside(f.size_box, p)) return (style & WS_THICKFRAME) ? HTSIZE : HTNOWHERE;
  // What is left over, such as the client edge, counts as border.
  return HTBORDER;
}

ScrollParts LayoutScrollBar(const RECT& bar, bool vertical, int min_pos, int max_pos, unsigned page, int pos) {
  ScrollParts s;
  if (Empty(bar)) return s;
  int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
  // A bar too short for two full arrows gives each half its length, so they never overlap.
  int arrow = vertical ? std::min(Metric(SM_CYVSCROLL), length / 2) : std::min(Metric(SM_CXHSCROLL), length / 2);
  if (vertical) {
    s.arrow1 = Rect(bar.left, bar.top, bar.right, bar.top + arrow);
    s.arrow2 = Rect(bar.left, bar.bottom - arrow, bar.right, bar.bottom);
    s.track = Rect(bar.left, bar.top + arrow, bar.right, bar.bottom - arrow);
  } else {
    s.arrow1 = Rect(bar.left, bar.top, bar.left + arrow, bar.bottom);
    s.arrow2 = Rect(bar.right - arrow, bar.top, bar.right, bar.bottom);
    s.track = Rect(bar.left + arrow, bar.top, bar.right - arrow, bar.bottom);
  }
  int track = vertical ? s.track.bottom - s.track.top : s.track.right - s.track.left;
  // 64 bits, because max_pos - min_pos + 1 can overflow an int.
  int64_t range = static_cast<int64_t>(max_pos) - min_pos + 1;
  // With one position, no track or a page covering the whole range there is nothing to scroll, and
  // the thumb stays empty.
  if (range <= 1 || track <= 0 || (page > 0 && page >= range)) return s;
  int min_thumb = vertical ? Metric(SM_CYVTHUMB) / 2 : Metric(SM_CXHTHUMB) / 2;
  int thumb = page == 0 ? (vertical ? Metric(SM_CYVTHUMB) : Metric(SM_CXHTHUMB))
                        : static_cast<int>(static_cast<int64_t>(track) * page / range);
  thumb = std::max(thumb, min_thumb);
  if (thumb >= track) return s;
  // The number of steps the position can take: the last one shows the final page. For positions 0
  // to 99, a page of 25 and a track of 200, the thumb is 50 and the span 75, so position 30 puts
  // the thumb at 30 * 150 / 75 = 60.
  int64_t span = range - std::max<int64_t>(page, 1);
  int64_t offset = span <= 0 ? 0 : (static_cast<int64_t>(pos) - min_pos) * (track - thumb) / span;
  offset = std::clamp<int64_t>(offset, 0, track - thumb);
  if (vertical) {
    s.thumb = Rect(bar.left, s.track.top + static_cast<int>(offset), bar.right,
                   s.track.top + static_cast<int>(offset) + thumb);
  } else {
    s.thumb = Rect(s.track.left + static_cast<int>(offset), bar.top,
                   s.track.left + static_cast<int>(offset) + thumb, bar.bottom);
  }
  return s;
}

// Reverses the offset calculation of LayoutScrollBar, adding half the divisor to round to the
// nearest position. With a track of 200, a thumb of 50 and a span of 75, offset 60 gives (60 * 75
// + 75) / 150 = 30. An offset past the end is clamped and gives min_pos + span, here 75.
int ScrollPosFromThumb(const ScrollParts& parts, bool vertical, int min_pos, int max_pos, unsigned page,
                       int offset) {
  int track = vertical ? parts.track.bottom - parts.track.top : parts.track.right - parts.track.left;
  int thumb = vertical ? parts.thumb.bottom - parts.thumb.top : parts.thumb.right - parts.thumb.left;
  int64_t range = static_cast<int64_t>(max_pos) - min_pos + 1;
  int64_t span = range - std::max<int64_t>(page, 1);
  if (track - thumb <= 0 || span <= 0) return min_pos;
  offset = std::clamp(offset, 0, track - thumb);
  return static_cast<int>(min_pos + (static_cast<int64_t>(offset) * span + (track - thumb) / 2) / (track - thumb));
}

int ScrollHitCode(const ScrollParts& parts, bool vertical, POINT point) {
  if (PtInRect(&parts.arrow1, point)) return SB_LINEUP;
  if (PtInRect(&parts.arrow2, point)) return SB_LINEDOWN;
  // Tested before the track, which contains the thumb.
  if (PtInRect(&parts.thumb, point)) return SB_THUMBTRACK;
  if (PtInRect(&parts.track, point) && !IsRectEmpty(&parts.thumb)) {
    bool before = vertical ? point.y < parts.thumb.top : point.x < parts.thumb.left;
    return before ? SB_PAGEUP : SB_PAGEDOWN;
  }
  return -1;
}

}  // namespace vell::user
