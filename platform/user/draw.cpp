// DrawEdge: the 3-D bevels of frames, buttons and scroll bars, in the theme's colours.
#include "platform/user/theme.h"
#include "platform/win32/user.h"

namespace {

// One one-pixel line of the bevel along the chosen sides: top and left in `light`, bottom
// and right in `dark`.
void Bevel(HDC dc, RECT& r, COLORREF light, COLORREF dark, UINT sides) {
  HBRUSH lb = CreateSolidBrush(light);
  HBRUSH db = CreateSolidBrush(dark);
  RECT s;
  if (sides & BF_TOP) {
    s = RECT{r.left, r.top, r.right, r.top + 1};
    FillRect(dc, &s, lb);
  }
  if (sides & BF_LEFT) {
    s = RECT{r.left, r.top, r.left + 1, r.bottom};
    FillRect(dc, &s, lb);
  }
  // Bottom and right come after top and left, so the corner pixels they share end up in the dark
  // colour.
  if (sides & BF_BOTTOM) {
    s = RECT{r.left, r.bottom - 1, r.right, r.bottom};
    FillRect(dc, &s, db);
  }
  if (sides & BF_RIGHT) {
    s = RECT{r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &s, db);
  }
  DeleteObject(lb);
  DeleteObject(db);
  // Only the drawn sides move in, so the next call draws its line directly inside this one.
  if (sides & BF_LEFT) ++r.left;
  if (sides & BF_TOP) ++r.top;
  if (sides & BF_RIGHT) --r.right;
  if (sides & BF_BOTTOM) --r.bottom;
}

}  // namespace

BOOL DrawEdge(HDC hdc, LPRECT rect, UINT edge, UINT flags) {
  if (!hdc || !rect) return FALSE;
  using vell::user::SysColorOf;
  // Drawing works on a copy; the caller's rectangle changes only with BF_ADJUST. With both edges
  // on all four sides, 0,0,20,10 becomes 2,2,18,8.
  RECT r = *rect;
  bool mono = (flags & BF_MONO) != 0;
  bool flat = (flags & BF_FLAT) != 0;
  COLORREF hi = SysColorOf(COLOR_BTNHIGHLIGHT);
  COLORREF light = SysColorOf(COLOR_3DLIGHT);
  COLORREF shadow = SysColorOf(COLOR_BTNSHADOW);
  COLORREF dark = SysColorOf(COLOR_3DDKSHADOW);
  COLORREF face = SysColorOf(COLOR_BTNFACE);
  UINT sides = flags & BF_RECT;
  if (mono || flat) {
    COLORREF c = mono ? SysColorOf(COLOR_WINDOWFRAME) : shadow;
    if (edge & BDR_OUTER) Bevel(hdc, r, c, c, sides);
    // With BF_FLAT the inner line takes the face colour, leaving just the outer one to stand out.
    if (edge & BDR_INNER) Bevel(hdc, r, flat ? face : c, flat ? face : c, sides);
  } else {
    // The outer line must go first because Bevel shrinks r for the inner one. When raised and
    // sunken bits are both set, raised wins. BF_SOFT swaps the two light colours of raised lines
    // only.
    if (edge & BDR_RAISEDOUTER) Bevel(hdc, r, (flags & BF_SOFT) ? hi : light, dark, sides);
    else if (edge & BDR_SUNKENOUTER) Bevel(hdc, r, shadow, hi, sides);
    if (edge & BDR_RAISEDINNER) Bevel(hdc, r, (flags & BF_SOFT) ? light : hi, shadow, sides);
    else if (edge & BDR_SUNKENINNER) Bevel(hdc, r, dark, light, sides);
  }
  if ((flags & BF_MIDDLE) && r.right > r.left && r.bottom > r.top) {
    HBRUSH b = CreateSolidBrush(mono ? SysColorOf(COLOR_WINDOW) : face);
    FillRect(hdc, &r, b);
    DeleteObject(b);
  }
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}
