// Rectangle helpers of user32.
#include "platform/gdi/region.h"
#include "platform/win32/user.h"

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT dest, const RECT* src) {
  if (!dest || !src) return FALSE;
  *dest = *src;
  return TRUE;
}

// A negative dx or dy shrinks the rectangle, and nothing stops the edges from crossing: {10, 10,
// 20, 20} by -6 becomes {16, 16, 14, 14}.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left -= dx;
  rect->top -= dy;
  rect->right += dx;
  rect->bottom += dy;
  return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

// A null pointer counts as empty, so callers get TRUE for it, not a failure.
BOOL IsRectEmpty(const RECT* rect) { return !rect || vell::gdi::RectEmpty(*rect) ? TRUE : FALSE; }

// The left and top edges are inside, the right and bottom ones are not: a rectangle from 0 to 10
// holds 9 but not 10, so adjoining rectangles never share a point.
BOOL PtInRect(const RECT* rect, POINT p) {
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom ? TRUE : FALSE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? TRUE
                                                                                                            : FALSE;
}

BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // Worked out in a local first, so dest may be the same rectangle as a or b.
  RECT r = vell::gdi::IntersectRects(*a, *b);
  if (vell::gdi::RectEmpty(r)) {
    *dest = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dest = r;
  return TRUE;
}

BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  *dest = vell::gdi::UnionRects(*a, *b);
  return vell::gdi::RectEmpty(*dest) ? FALSE : TRUE;
}

// The difference only when b takes a whole side off a; otherwise a itself.
BOOL SubtractRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  // With a {0, 0, 10, 10} and b {6, 0, 20, 10} the overlap is {6, 0, 10, 10}: it has a's full
  // height and touches its right side, so the right edge moves to 6.
  RECT r = *a;
  RECT i = vell::gdi::IntersectRects(*a, *b);
  if (!vell::gdi::RectEmpty(i)) {
    if (i.top == a->top && i.bottom == a->bottom) {
      if (i.left == a->left) r.left = i.right;
      else if (i.right == a->right) r.right = i.left;
    } else if (i.left == a->left && i.right == a->right) {
      if (i.top == a->top) r.top = i.bottom;
      else if (i.bottom == a->bottom) r.bottom = i.top;
    }
  }
  *dest = r;
  // When b covers a, the left edge has moved to a's right edge; such a result is stored as all
  // zeros.
  if (vell::gdi::RectEmpty(r)) {
    *dest = RECT{0, 0, 0, 0};
    return FALSE;
  }
  return TRUE;
}
