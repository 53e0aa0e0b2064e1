// Invalidation, painting, window device contexts, scrolling of window contents and the
// desktop background.
#include <algorithm>

#include "platform/gdi/screen.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// The region is taken by value, so the caller's copy stays where it was and only the returned one
// is moved.
gdi::Region Shifted(gdi::Region r, int dx, int dy) {
  r.Offset(dx, dy);
  return r;
}

// In client coordinates the area starts at 0,0; the client rectangle itself is stored relative to
// the parent, so only its width and height are used here.
gdi::Region ClientRegionLocked(const Window* w) {
  return gdi::Region(RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top});
}

// Adds a client-coordinate region to the update region.
void AddUpdateLocked(Window* w, const gdi::Region& client_area, bool erase) {
  // The update region is kept in client coordinates and never grows past the client area through
  // this path. An area wholly outside it leaves the window unchanged and does not wake its thread.
  gdi::Region part = gdi::Region::Combine(client_area, ClientRegionLocked(w), gdi::Region::Op::kAnd);
  if (part.IsEmpty()) return;
  w->update.Unite(part);
  // A request without erase does not withdraw an earlier one: once set, the flag stays until the
  // background is erased or the update region is validated.
  if (erase) w->erase = true;
  WakeLocked(QueueOfLocked(w->thread), QS_PAINT);
}

// Invalidates (or validates) a client-coordinate region of a window and, when `children`, the
// same area of its children.
void ChangeUpdateLocked(Window* w, const gdi::Region& area, bool invalidate, bool erase, bool children) {
  if (invalidate) {
    AddUpdateLocked(w, area, erase);
  } else {
    // Validation needs no clipping, since it only takes away. When nothing is left to paint, the
    // pending erase goes too, or the next invalidation would inherit it.
    w->update.Subtract(area);
    if (w->update.IsEmpty()) w->erase = false;
  }
  if (!children) return;
  for (uint32_t c : w->children) {
    Window* cw = FindLocked(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    // The child's client area in the parent's client coordinates.
    gdi::Region sub = Shifted(area, -cw->client.left, -cw->client.top);
    // The recursion shifts the area once per level. An area spanning x 50 to 80 in a parent whose
    // child's client area begins at x 30 becomes 20 to 50 in the child, and AddUpdateLocked then
    // cuts it to the child's size.
    ChangeUpdateLocked(cw, sub, invalidate, erase, true);
    if (invalidate) {
      // The child's window and client rectangles share the parent's coordinates, so they can be
      // compared directly. When they are equal the child has no frame to repaint; otherwise a
      // touch anywhere on its window rectangle marks the frame dirty. Validation leaves the frame
      // mark alone.
      RECT frame = RECT{cw->rect.left, cw->rect.top, cw->rect.right, cw->rect.bottom};
      if (!gdi::Region::Combine(area, gdi::Region(frame), gdi::Region::Op::kAnd).IsEmpty() &&
          !(frame.left == cw->client.left && frame.top == cw->client.top && frame.right == cw->client.right &&
            frame.bottom == cw->client.bottom)) {
        InvalidateFrameLocked(cw);
      }
    }
  }
}

bool WholeClient(const RECT* rect) { return rect == nullptr; }

// Builds a DC whose point 0,0 lies on the window's or client area's top left corner on the screen.
// The visible region and the extra clip are both in screen coordinates, so an update region has to
// be shifted by the client origin before it is passed in. The caller holds the state lock.
HDC MakeDCLocked(Window* w, bool whole_window, const gdi::Region* extra_clip, bool clip_children) {
  gdi::Region vis = VisibleRegionLocked(w, !whole_window, clip_children);
  if (extra_clip) vis.Intersect(*extra_clip);
  RECT origin = whole_window ? WindowScreenRectLocked(w) : ClientScreenRectLocked(w);
  return gdi::CreateScreenDC(POINT{origin.left, origin.top}, &vis, w->handle);
}

}  // namespace

// Works in screen coordinates and splits the area between client and frame: the client part joins
// the update region, and anything left over marks the frame dirty. A null, hidden or excepted
// window ends the walk, and its children are not visited either.
void InvalidateScreenLocked(Window* w, const gdi::Region& area, bool erase, bool children, uint32_t except) {
  if (!w || w->handle == except || !(w->style & WS_VISIBLE)) return;
  RECT wr = WindowScreenRectLocked(w);
  gdi::Region part = gdi::Region::Combine(area, gdi::Region(wr), gdi::Region::Op::kAnd);
  if (part.IsEmpty()) return;
  RECT cr = ClientScreenRectLocked(w);
  gdi::Region cpart = gdi::Region::Combine(part, gdi::Region(cr), gdi::Region::Op::kAnd);
  if (!cpart.IsEmpty()) AddUpdateLocked(w, Shifted(cpart, -cr.left, -cr.top), erase);
  if (!gdi::Region::Combine(part, gdi::Region(cr), gdi::Region::Op::kDiff).IsEmpty()) InvalidateFrameLocked(w);
  if (!children) return;
  // Children get only the part inside this client area, because nothing of them shows outside it.
  for (uint32_t c : w->children) InvalidateScreenLocked(FindLocked(c), cpart, erase, true, except);
}

// A DC obtained through GetDCEx can be held while windows move or change order, so its origin and
// clip go stale. Each is worked out again from the options recorded when it was made;
// SetWindowPosInternal calls this after committing a change. Entries whose window is gone are
// passed over.
void RefreshHeldDCsLocked() {
  for (const HeldDC& d : S().held_dcs) {
    const Window* w = FindLocked(d.window);
    if (!w) continue;
    gdi::Region vis = VisibleRegionLocked(w, !d.whole, d.clip_children);
    if (d.has_extra) vis = gdi::Region::Combine(vis, d.extra, d.exclude ? gdi::Region::Op::kDiff : gdi::Region::Op::kAnd);
    const RECT origin = d.whole ? WindowScreenRectLocked(w) : ClientScreenRectLocked(w);
    gdi::SetScreenDCView(d.dc, POINT{origin.left, origin.top}, &vis);
  }
}

void InvalidateWholeLocked(Window* w) {
  InvalidateScreenLocked(w, gdi::Region(WindowScreenRectLocked(w)), true, true);
}

// Hands an uncovered screen area to whatever now lies there: top-level windows get it as pending
// paint, while the desktop background is drawn at once. The window named by except is skipped,
// since its own change caused the exposure and its caller handles its repainting.
void ExposeLocked(const gdi::Region& area, uint32_t except) {
  State& s = S();
  for (uint32_t t : s.top_level) InvalidateScreenLocked(FindLocked(t), area, true, true, except);
  FillDesktopLocked(area);
}

void FillDesktopLocked(const gdi::Region& area) {
  State& s = S();
  gdi::ScreenDevice d = gdi::ScreenConfig();
  gdi::Region rest = gdi::Region::Combine(area, gdi::Region(RECT{0, 0, d.width, d.height}), gdi::Region::Op::kAnd);
  for (uint32_t t : s.top_level) {
    Window* w = FindLocked(t);
    // Hidden and message-only windows cover nothing, so the background is drawn where their
    // rectangles lie.
    if (w && (w->style & WS_VISIBLE) && !w->message_only) rest.Subtract(gdi::Region(WindowScreenRectLocked(w)));
  }
  if (rest.IsEmpty()) return;
  HDC dc = gdi::CreateScreenDC(POINT{0, 0}, &rest, 0);
  if (!dc) return;
  HBRUSH brush = CreateSolidBrush(SysColorOf(COLOR_DESKTOP));
  // The fill covers the bounding box, and the DC's clip keeps it off the windows. With an area of
  // 0,0 to 400,400 and a window at 100,100 to 300,300 the box is still the full 400 by 400, but
  // only the ring around the window is painted.
  RECT r = rest.Bounds();
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  gdi::ReleaseScreenDC(dc);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

namespace {

// The desktop window repaints the screen: the background now, every window at the next
// retrieval.
void RedrawDesktop(UINT flags) {
  State& s = S();
  // Takes the state lock itself, so callers must not hold it; Invalidate and RedrawWindow both
  // call it before locking.
  std::lock_guard<std::mutex> lock(s.mu);
  gdi::ScreenDevice d = gdi::ScreenConfig();
  gdi::Region all(RECT{0, 0, d.width, d.height});
  if (flags & (RDW_INVALIDATE | RDW_ERASE)) FillDesktopLocked(all);
  if (flags & RDW_ALLCHILDREN) {
    for (uint32_t t : s.top_level) {
      if (Window* w = FindLocked(t)) InvalidateWholeLocked(w);
    }
  }
}

BOOL Invalidate(HWND hwnd, const gdi::Region* client_area, BOOL erase) {
  if (!hwnd || H32(hwnd) == kDesktopHandle) {
    RedrawDesktop(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  w->paint_seen = true;
  gdi::Region area = client_area ? *client_area : ClientRegionLocked(w);
  // A parent with WS_CLIPCHILDREN does not draw over its children, so they need no repaint.
  // Without that style the parent's painting covers them, and they must be invalidated along with
  // it.
  ChangeUpdateLocked(w, area, true, erase != FALSE, !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

BOOL Validate(HWND hwnd, const gdi::Region* client_area) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  w->paint_seen = true;
  // Without a region everything pending is dropped, the internal paint request included. With a
  // region only that area is subtracted, children are left alone and an internal paint request
  // survives.
  if (!client_area) {
    w->update.Clear();
    w->erase = false;
    w->internal_paint = false;
    return TRUE;
  }
  ChangeUpdateLocked(w, *client_area, false, false, false);
  return TRUE;
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (WholeClient(rect)) return Invalidate(hwnd, nullptr, erase);
  gdi::Region area(gdi::NormalizeRect(*rect));
  return Invalidate(hwnd, &area, erase);
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  if (!region) return Invalidate(hwnd, nullptr, erase);
  gdi::Region area;
  // The region's contents are copied out before the state lock is taken, and the caller's handle
  // is not kept.
  if (!gdi::GetRegionOf(region, &area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Invalidate(hwnd, &area, erase);
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  if (!rect) return Validate(hwnd, nullptr);
  gdi::Region area(gdi::NormalizeRect(*rect));
  return Validate(hwnd, &area);
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
  if (!region) return Validate(hwnd, nullptr);
  gdi::Region area;
  if (!gdi::GetRegionOf(region, &area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Validate(hwnd, &area);
}

// Changes the pending state under the lock and then, if asked, paints right away with the lock
// released. A region takes precedence over a rectangle, and giving neither means the whole client
// area.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  if (!hwnd || H32(hwnd) == kDesktopHandle) {
    RedrawDesktop(flags);
    return TRUE;
  }
  State& s = S();
  gdi::Region area;
  bool whole = !rect && !region;
  if (region && !gdi::GetRegionOf(region, &area)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rect && !region) area = gdi::Region(gdi::NormalizeRect(*rect));
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    w->paint_seen = true;
    if (whole) area = ClientRegionLocked(w);
    // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither flag, children follow exactly when
    // the parent lacks WS_CLIPCHILDREN.
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) {
      ChangeUpdateLocked(w, area, true, (flags & RDW_ERASE) != 0, children);
      if (flags & RDW_FRAME) InvalidateFrameLocked(w);
    }
    if (flags & RDW_INTERNALPAINT) {
      w->internal_paint = true;
      WakeLocked(QueueOfLocked(w->thread), QS_PAINT);
    }
    // Runs after the invalidation above, so a call carrying both flags leaves the area valid.
    if (flags & RDW_VALIDATE) {
      ChangeUpdateLocked(w, area, false, false, children);
      if (flags & RDW_NOFRAME) w->nc_dirty = false;
    }
    if (flags & RDW_NOINTERNALPAINT) w->internal_paint = false;
    if (flags & RDW_NOERASE) w->erase = false;
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    UpdateWindow(hwnd);
    if (flags & RDW_ALLCHILDREN || flags & RDW_UPDATENOW) {
      std::vector<uint32_t> kids;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        if (Window* w = FindLocked(hwnd)) kids = w->children;
      }
      // UpdateWindow stops at a window of another thread or a hidden one without visiting its
      // children. This pass visits each child separately, and goes on down because RDW_UPDATENOW
      // is passed along. The list is a copy, as painting can create or destroy children.
      for (uint32_t c : kids) RedrawWindow(HW(c), nullptr, nullptr, RDW_UPDATENOW | RDW_NOCHILDREN);
    }
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  State& s = S();
  uint32_t h = H32(hwnd);
  bool paint = false;
  bool frame = false;
  std::vector<uint32_t> kids;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    // A window procedure runs only on its own thread here, so a call from another thread paints
    // nothing and still reports success.
    if (w->thread != CurrentThread() || !IsVisibleLocked(w)) return TRUE;
    paint = !w->update.IsEmpty() || w->internal_paint;
    // With client painting pending the frame mark is left set, because BeginPaint sends WM_NCPAINT
    // itself. Clearing it before the message is sent keeps the frame from being drawn twice.
    frame = w->nc_dirty && !paint;
    if (frame) w->nc_dirty = false;
    kids = w->children;
  }
  if (frame) CallProc(h, WM_NCPAINT, 1, 0);
  if (paint) {
    // WM_PAINT goes straight to the window procedure instead of through the queue. The lock must
    // be free by now, since BeginPaint takes it.
    MSG m{hwnd, WM_PAINT, 0, 0, 0, {}};
    DispatchMessageA(&m);
  }
  for (uint32_t c : kids) UpdateWindow(HW(c));
  return TRUE;
}

// Reports the bounds of the update region in client coordinates without validating it. When asked
// to erase, it does so through the window procedure and clears the erase flag, so that a following
// BeginPaint does not erase again.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  State& s = S();
  RECT bounds{};
  bool do_erase = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    bounds = w->update.Bounds();
    do_erase = erase && w->erase && !w->update.IsEmpty();
  }
  if (rect) *rect = bounds;
  if (do_erase) {
    HDC dc;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      // The lock was dropped in between, so the window is looked up again and may be gone.
      Window* w = FindLocked(hwnd);
      if (!w) return FALSE;
      RECT cr = ClientScreenRectLocked(w);
      gdi::Region clip = Shifted(w->update, cr.left, cr.top);
      w->erase = false;
      dc = MakeDCLocked(w, false, &clip, (w->style & WS_CLIPCHILDREN) != 0);
    }
    if (dc) {
      CallProc(H32(hwnd), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
      gdi::ReleaseScreenDC(dc);
    }
  }
  return gdi::RectEmpty(bounds) ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase) {
  gdi::Region copy;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return ERROR;
    // Copied before the erase below, because that runs the window procedure, which can change the
    // update region.
    copy = w->update;
  }
  if (erase) GetUpdateRect(hwnd, nullptr, TRUE);
  if (!gdi::SetRegionOf(region, copy)) return ERROR;
  return copy.Complexity();
}

// Turns the pending update region into a clipped DC and marks the window as painted. The frame is
// drawn first, then the background, each with the lock released because the window procedure is
// entered. The caret stays suspended until EndPaint, so the two calls belong in pairs.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  State& s = S();
  uint32_t h = H32(hwnd);
  bool frame;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return nullptr;
    CaretSuspendLocked(h);
    frame = w->nc_dirty;
    w->nc_dirty = false;
  }
  if (frame) CallProc(h, WM_NCPAINT, 1, 0);
  HDC dc;
  bool erase;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return nullptr;
    // Read only after WM_NCPAINT has returned, so anything that handler invalidated is included.
    // The pending state is cleared before the program draws, so invalidations made during
    // WM_ERASEBKGND or painting are kept for a later WM_PAINT.
    gdi::Region update = w->update;
    erase = w->erase;
    w->update.Clear();
    w->erase = false;
    w->internal_paint = false;
    w->paint_seen = true;
    RECT cr = ClientScreenRectLocked(w);
    gdi::Region clip = Shifted(update, cr.left, cr.top);
    dc = MakeDCLocked(w, false, &clip, (w->style & WS_CLIPCHILDREN) != 0);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = update.Bounds();
  }
  if (!dc) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  paint->fErase = TRUE;
  // A nonzero answer to WM_ERASEBKGND means the background has been erased, so fErase becomes
  // FALSE; a zero answer leaves the erasing to the program.
  if (erase) paint->fErase = CallProc(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) gdi::ReleaseScreenDC(paint->hdc);
  std::lock_guard<std::mutex> lock(S().mu);
  // The DC is released even when the window was destroyed while painting, but the caret is resumed
  // only if the window still exists.
  if (FindLocked(hwnd)) CaretResumeLocked(H32(hwnd));
  return TRUE;
}

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
  // The screen DC has no owner and no clip. It is not recorded as held either, since no window
  // movement can change its view.
  if (!hwnd || H32(hwnd) == kDesktopHandle) return gdi::CreateScreenDC(POINT{0, 0}, nullptr, 0);
  gdi::Region extra;
  bool have_extra = false;
  if (clip && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
    if (!gdi::GetRegionOf(clip, &extra)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    have_extra = true;
  }
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return nullptr;
  bool whole = (flags & DCX_WINDOW) != 0;
  bool clip_children = (flags & DCX_CLIPCHILDREN) || (w->style & WS_CLIPCHILDREN);
  gdi::Region vis = VisibleRegionLocked(w, !whole, clip_children);
  if (have_extra) {
    // Both regions are in screen coordinates. If both clip flags are set, exclusion wins; without
    // either flag the region argument was ignored above.
    vis = gdi::Region::Combine(vis, extra, (flags & DCX_EXCLUDERGN) ? gdi::Region::Op::kDiff : gdi::Region::Op::kAnd);
  }
  RECT origin = whole ? WindowScreenRectLocked(w) : ClientScreenRectLocked(w);
  // The private DC of a CS_OWNDC class serves only plain client requests. A window DC or one with
  // an extra clip gets a separate DC, so the private one keeps its usual view.
  bool own = w->cls && (w->cls->style & CS_OWNDC) && !whole && !have_extra;
  if (own) {
    // The same handle is returned every time, with origin and clip brought up to date. A new DC is
    // made only on first use or when the old one no longer accepts a view.
    if (w->own_dc && gdi::SetScreenDCView(w->own_dc, POINT{origin.left, origin.top}, &vis)) return w->own_dc;
    w->own_dc = gdi::CreateScreenDC(POINT{origin.left, origin.top}, &vis, w->handle);
    return w->own_dc;
  }
  HDC dc = gdi::CreateScreenDC(POINT{origin.left, origin.top}, &vis, w->handle);
  if (dc) {
    // The options are recorded rather than the computed clip, because RefreshHeldDCsLocked has to
    // derive a new clip from them once windows have moved.
    HeldDC held;
    held.dc = dc;
    held.window = w->handle;
    held.whole = whole;
    held.clip_children = clip_children;
    held.has_extra = have_extra;
    held.exclude = (flags & DCX_EXCLUDERGN) != 0;
    if (have_extra) held.extra = extra;
    s.held_dcs.push_back(std::move(held));
  }
  return dc;
}

HDC GetDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, 0); }

HDC GetWindowDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_WINDOW); }

int ReleaseDC(HWND hwnd, HDC hdc) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    // A private DC outlives its release and is kept for the next GetDCEx. Other DCs leave the held
    // list before they are destroyed, so that a refresh does not reach a dead handle.
    if (w && w->own_dc == hdc && hdc) return 1;
    std::erase_if(S().held_dcs, [&](const HeldDC& d) { return d.dc == hdc; });
  }
  return gdi::ReleaseScreenDC(hdc) ? 1 : 0;
}

HWND WindowFromDC(HDC hdc) {
  uintptr_t owner = gdi::ScreenDCOwner(hdc);
  return owner ? reinterpret_cast<HWND>(owner) : nullptr;
}

// Copies the pixels that can be copied and reports the rest as invalid. For a 100 by 100 client
// area scrolled by dy -10, rows 10 to 99 are copied to rows 0 to 89, and rows 90 to 99 form the
// invalid region.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT update_rect,
                   UINT flags) {
  State& s = S();
  uint32_t h = H32(hwnd);
  gdi::Region invalid;
  std::vector<uint32_t> move_children;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return ERROR;
    RECT cr{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    RECT src = scroll ? gdi::IntersectRects(gdi::NormalizeRect(*scroll), cr) : cr;
    RECT lim = clip ? gdi::IntersectRects(gdi::NormalizeRect(*clip), cr) : cr;
    // The caret has to be off the screen before the copy, or its image would be scrolled along
    // with the contents.
    CaretSuspendLocked(h);
    RECT screen = ClientScreenRectLocked(w);
    gdi::Region vis = Shifted(VisibleRegionLocked(w, true, false), -screen.left, -screen.top);
    gdi::Region src_vis = gdi::Region::Combine(gdi::Region(src), vis, gdi::Region::Op::kAnd);
    // Only pixels visible at the source can be copied, so the visible source is shifted and then
    // cut to the limits, the scrolled rectangle and the visible part of the destination. Whatever
    // drops out here ends up in the invalid region.
    gdi::Region moved = Shifted(src_vis, dx, dy);
    moved.Intersect(lim);
    moved.Intersect(src);
    moved = gdi::Region::Combine(moved, vis, gdi::Region::Op::kAnd);
    if (!moved.IsEmpty() && (dx || dy)) {
      gdi::Region screen_clip = Shifted(moved, screen.left, screen.top);
      HDC dc = gdi::CreateScreenDC(POINT{screen.left, screen.top}, &screen_clip, h);
      if (dc) {
        RECT b = moved.Bounds();
        // The source lies back by the scroll distance: with dy -10, the destination row 0 is read
        // from row 10.
        BitBlt(dc, b.left, b.top, b.right - b.left, b.bottom - b.top, dc, b.left - dx, b.top - dy, SRCCOPY);
        gdi::ReleaseScreenDC(dc);
      }
    }
    gdi::Region area = gdi::Region::Combine(gdi::Region(src), gdi::Region(lim), gdi::Region::Op::kAnd);
    invalid = gdi::Region::Combine(area, moved, gdi::Region::Op::kDiff);
    // What was waiting to be painted in the scrolled part moves with it.
    gdi::Region inside = gdi::Region::Combine(w->update, gdi::Region(src), gdi::Region::Op::kAnd);
    if (!inside.IsEmpty()) {
      // Removed before being added again, so that the old place is not left pending. Rows 20 to 30
      // awaiting paint become rows 10 to 20 when dy is -10.
      w->update.Subtract(inside);
      inside.Offset(dx, dy);
      inside.Intersect(lim);
      w->update.Unite(inside);
    }
    if (flags & SW_INVALIDATE) AddUpdateLocked(w, invalid, (flags & SW_ERASE) != 0);
    if (flags & SW_SCROLLCHILDREN) {
      for (uint32_t c : w->children) {
        Window* cw = FindLocked(c);
        // A child's rectangle is already in this window's client coordinates.
        if (cw && !gdi::RectEmpty(gdi::IntersectRects(cw->rect, src))) move_children.push_back(c);
      }
    }
  }
  // SetWindowPosInternal takes the lock and sends messages, so the children were collected first
  // and are moved with the lock released. SWP_NOREDRAW is used because the copy above has already
  // moved their pixels.
  for (uint32_t c : move_children) {
    RECT r;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      Window* cw = FindLocked(c);
      if (!cw) continue;
      r = cw->rect;
    }
    SetWindowPosInternal(c, nullptr, r.left + dx, r.top + dy, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
  if (update) gdi::SetRegionOf(update, invalid);
  if (update_rect) *update_rect = invalid.Bounds();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (FindLocked(h)) CaretResumeLocked(h);
  }
  return invalid.Complexity();
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
  UINT flags = SW_INVALIDATE | SW_ERASE;
  // Scrolling the whole client area takes the children along; scrolling part of it leaves them in
  // place.
  if (!scroll) flags |= SW_SCROLLCHILDREN;
  return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, flags) != ERROR;
}
