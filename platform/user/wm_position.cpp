// Position, size, z-order, visibility, enabling and placement of windows; coordinate
// conversion and finding windows by point.
#include <algorithm>

#include "platform/gdi/screen.h"
#include "platform/user/frame.h"
#include "platform/user/theme.h"
#include "platform/user/viewer.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// The right and bottom edges are excluded, so a point on the border between two adjacent
// rectangles belongs to just one of them.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Null counts as not topmost, so results of FindLocked can be passed in directly.
bool IsTopmost(const Window* w) { return w && (w->ex_style & WS_EX_TOPMOST); }

// Moves `w` within its sibling list; returns whether its place changed. Raising a top-level
// window raises the windows it owns above it too.
bool ReorderLocked(Window* w, HWND after) {
  std::vector<uint32_t>& list = SiblingsLocked(w);
  // The whole list is compared at the end, so a move of owned windows counts as a change even if
  // the window itself keeps its place.
  std::vector<uint32_t> before = list;
  // The front of the list is the top. Topmost windows form its head, and an ordinary top-level
  // window goes just behind them: raising B in T1, T2, A, B gives T1, T2, B, A. Children have no
  // such group and go straight to the front.
  auto place_at_top = [&](bool topmost_group) {
    std::erase(list, w->handle);
    auto it = list.begin();
    if (!w->parent && !topmost_group) {
      while (it != list.end() && IsTopmost(FindLocked(*it))) ++it;
    }
    list.insert(it, w->handle);
  };
  if (after == HWND_TOPMOST) {
    // Only top-level windows receive the topmost style; a child is just moved to the front of its
    // siblings.
    if (!w->parent) w->ex_style |= WS_EX_TOPMOST;
    place_at_top(true);
  } else if (after == HWND_NOTOPMOST) {
    w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    place_at_top(false);
  } else if (after == HWND_TOP) {
    place_at_top(IsTopmost(w));
  } else if (after == HWND_BOTTOM) {
    std::erase(list, w->handle);
    list.push_back(w->handle);
    // A window at the end of the list cannot stay topmost, because place_at_top relies on topmost
    // windows forming one run at the head.
    if (!w->parent) w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  } else {
    uint32_t a = H32(after);
    // Placing a window behind itself must be caught before the erase, or the search below would
    // not find it and would move it to the front.
    if (a == w->handle) return false;
    std::erase(list, w->handle);
    auto it = std::find(list.begin(), list.end(), a);
    if (it == list.end()) {
      // A handle that is not a sibling puts the window at the front.
      list.insert(list.begin(), w->handle);
    } else {
      list.insert(it + 1, w->handle);
    }
  }
  // Sending an owner to the bottom leaves its owned windows where they are. In the other cases
  // they are pulled directly in front of it.
  if (!w->parent && after != HWND_BOTTOM) {
    w->zstamp = NewZStamp();
    // Owned windows stay above their owner, in their present order.
    std::vector<uint32_t> owned;
    for (uint32_t h : list) {
      Window* o = FindLocked(h);
      if (o && o->owner == w->handle) owned.push_back(h);
    }
    if (!owned.empty()) {
      for (uint32_t h : owned) std::erase(list, h);
      // The position is searched again because the erasing shifted the list. With W owning O1 and
      // O2, the order W, O1, X, O2 becomes O1, O2, W, X.
      auto it = std::find(list.begin(), list.end(), w->handle);
      list.insert(it, owned.begin(), owned.end());
      for (uint32_t h : owned) FindLocked(h)->zstamp = NewZStamp();
    }
  }
  return list != before;
}

// SM_ARRANGE's bit for minimised windows that leave the screen.
constexpr int kArrangeHide = 8;

// Picks the place of a minimised window, in screen coordinates for a top-level window and in the
// parent's client coordinates for a child. A stored minimised position wins; -1 in both
// coordinates means that none has been set.
RECT MinimizedRectLocked(const Window* w) {
  int cx = Metric(SM_CXMINIMIZED);
  int cy = Metric(SM_CYMINIMIZED);
  if (w->min_pos.x != -1 || w->min_pos.y != -1) {
    return RECT{w->min_pos.x, w->min_pos.y, w->min_pos.x + cx, w->min_pos.y + cy};
  }
  if (!w->parent) {
    // A shell's task bar would hold it (ARW_HIDE); without one it lies along the bottom of the
    // screen, in the first place from the left that no other minimised window takes, where a
    // double click on it opens it again.
    if (Metric(SM_ARRANGE) & kArrangeHide) return RECT{-32000, -32000, -32000 + cx, -32000 + cy};
    // Taking at least the minimised size guarantees that the loop tries one place even on a
    // narrower screen.
    const int width = std::max(Metric(SM_CXSCREEN), cx);
    const int bottom = std::max(Metric(SM_CYSCREEN), cy);
    // With a screen 800 wide and a minimised width of 160 the places are 0, 160, 320, 480 and 640;
    // if the first two are taken, the window goes to 320. A place counts as taken only if a
    // minimised window sits exactly on it, so one that was moved away frees it.
    for (int x = 0; x + cx <= width; x += cx) {
      bool taken = false;
      for (uint32_t t : S().top_level) {
        const Window* o = FindLocked(t);
        if (o != nullptr && o != w && (o->style & WS_MINIMIZE) && o->rect.left == x && o->rect.top == bottom - cy)
          taken = true;
      }
      if (!taken) return RECT{x, bottom - cy, x + cx, bottom};
    }
    // With every place taken, the window shares the leftmost one.
    return RECT{0, bottom - cy, cx, bottom};
  }
  // Children are arranged along the bottom of their parent.
  Window* p = FindLocked(w->parent);
  // If the parent cannot be found, bottom equals the height and the rectangle starts at y 0.
  int bottom = p ? p->client.bottom - p->client.top : cy;
  return RECT{0, bottom - cy, cx, bottom};
}

}  // namespace

// Finds the deepest window under a screen point, going from front to back and taking the first
// match on each level. Handles listed in passed are treated as if they were absent, so the search
// goes on to what lies behind them. Returns 0 when only the desktop is there.
uint32_t WindowAtLocked(POINT pt, bool* blocked, const std::vector<uint32_t>* passed) {
  *blocked = false;
  auto lookedThrough = [passed](uint32_t h) {
    return passed != nullptr && std::find(passed->begin(), passed->end(), h) != passed->end();
  };
  for (uint32_t t : S().top_level) {
    Window* w = FindLocked(t);
    if (!w || w->message_only || !(w->style & WS_VISIBLE) || !Inside(WindowScreenRectLocked(w), pt) ||
        lookedThrough(t))
      continue;
    Window* cur = w;
    for (;;) {
      // A disabled window ends the search and is returned itself with blocked set; its children
      // and the windows behind it are not considered.
      if (cur->style & WS_DISABLED) {
        *blocked = true;
        return cur->handle;
      }
      // A point on the frame belongs to the window itself, since children show only inside the
      // client area.
      if (!Inside(ClientScreenRectLocked(cur), pt)) break;
      Window* next = nullptr;
      for (uint32_t c : cur->children) {
        Window* cw = FindLocked(c);
        if (cw && (cw->style & WS_VISIBLE) && Inside(WindowScreenRectLocked(cw), pt) && !lookedThrough(c)) {
          next = cw;
          break;
        }
      }
      if (!next) break;
      cur = next;
    }
    return cur->handle;
  }
  return 0;
}

// All moving, sizing, ordering, showing and hiding ends up here. The state is read,
// WM_WINDOWPOSCHANGING and WM_NCCALCSIZE let the window adjust it, the result is committed in one
// locked step, and WM_WINDOWPOSCHANGED reports it. The lock is released around each message, so
// the window is looked up again afterwards and may be gone. Callers must not hold the lock.
BOOL SetWindowPosInternal(uint32_t h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  State& s = S();
  WINDOWPOS wp{};
  bool top_level;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Showing a visible window or hiding a hidden one is dropped, so the later steps treat the
    // remaining flag as a real change of visibility.
    if (w->style & WS_VISIBLE) {
      flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
    } else {
      flags &= ~static_cast<UINT>(SWP_HIDEWINDOW);
    }
    top_level = w->parent == 0;
    if (!top_level) flags |= SWP_NOACTIVATE;
    wp.hwnd = HW(h);
    wp.hwndInsertAfter = after;
    // Coordinates the caller asked to ignore are replaced by the current ones, so the handler sees
    // the real geometry instead of arbitrary arguments.
    wp.x = (flags & SWP_NOMOVE) ? w->rect.left : x;
    wp.y = (flags & SWP_NOMOVE) ? w->rect.top : y;
    wp.cx = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : cx;
    wp.cy = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : cy;
    wp.flags = flags;
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendInternal(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // The handler may have edited the structure, so flags and rectangle are read back from it.
  flags = wp.flags;

  // Negative sizes become zero, which keeps right and bottom from lying before left and top.
  RECT new_rect{wp.x, wp.y, wp.x + std::max(wp.cx, 0), wp.y + std::max(wp.cy, 0)};
  RECT old_rect{};
  RECT old_client{};
  bool sized;
  bool moved;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) return FALSE;
    // Read again because the handler could itself have moved the window; the change is measured
    // against the present rectangle, not the one from the start.
    old_rect = w->rect;
    old_client = w->client;
    moved = !(flags & SWP_NOMOVE) && (new_rect.left != old_rect.left || new_rect.top != old_rect.top);
    sized = !(flags & SWP_NOSIZE) && (new_rect.right - new_rect.left != old_rect.right - old_rect.left ||
                                      new_rect.bottom - new_rect.top != old_rect.bottom - old_rect.top);
    // With SWP_NOMOVE the present position is kept, and only the size comes from the request.
    if (flags & SWP_NOMOVE) new_rect = RECT{old_rect.left, old_rect.top, old_rect.left + (new_rect.right - new_rect.left),
                                            old_rect.top + (new_rect.bottom - new_rect.top)};
  }
  RECT new_client = old_client;
  // On WM_NCCALCSIZE the first rectangle goes in as the new window rectangle and comes back as the
  // client rectangle. A plain move needs no question: the client area shifts along, so a move from
  // x 10 to x 25 takes a client edge at 14 to 29.
  if (sized || (flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = new_rect;
    params.rgrc[1] = old_rect;
    params.rgrc[2] = old_client;
    params.lppos = &wp;
    SendInternal(h, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    new_client = params.rgrc[0];
  } else {
    int dx = new_rect.left - old_rect.left;
    int dy = new_rect.top - old_rect.top;
    new_client = RECT{old_client.left + dx, old_client.top + dy, old_client.right + dx, old_client.bottom + dy};
  }

  bool hid = false;
  bool showed = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) return FALSE;
    // Has to be taken before rectangle, order and style change, because the exposed area is the
    // difference between this region and the one computed afterwards.
    gdi::Region before = VisibleRegionLocked(w, false, false);
    w->rect = new_rect;
    // The client rectangle from the window procedure is forced inside the window. Left is fixed
    // first and then bounds right, so the width cannot turn negative: in a window from 100 to 300,
    // a returned 320 to 350 becomes 300 to 300.
    new_client.left = std::clamp(new_client.left, new_rect.left, new_rect.right);
    new_client.right = std::clamp(new_client.right, new_client.left, new_rect.right);
    new_client.top = std::clamp(new_client.top, new_rect.top, new_rect.bottom);
    new_client.bottom = std::clamp(new_client.bottom, new_client.top, new_rect.bottom);
    w->client = new_client;
    // A minimised or maximised rectangle must not replace the one to restore. ShowWindow relies on
    // this and sets the style bits before calling here.
    if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normal = new_rect;
    bool zchanged = false;
    if (!(flags & SWP_NOZORDER)) zchanged = ReorderLocked(w, after);
    if (flags & SWP_SHOWWINDOW) {
      w->style |= WS_VISIBLE;
      showed = true;
      if (top_level && !s.desktop_painted) {
        // The desktop is painted once a program first shows something on the screen.
        s.desktop_painted = true;
        gdi::ScreenDevice d = gdi::ScreenConfig();
        FillDesktopLocked(gdi::Region(RECT{0, 0, d.width, d.height}));
      }
    }
    if (flags & SWP_HIDEWINDOW) {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      hid = true;
    }
    gdi::Region after_vis = VisibleRegionLocked(w, false, false);
    if (!(flags & SWP_NOREDRAW)) {
      // What was visible before and no longer is has been uncovered, and something else must paint
      // it.
      gdi::Region exposed = gdi::Region::Combine(before, after_vis, gdi::Region::Op::kDiff);
      if (!exposed.IsEmpty()) {
        // What a child uncovers lies in its parent: the parent and the parent's other children
        // repaint it. The windows further up stay as they are, so that a parent painted
        // without WS_CLIPCHILDREN never paints over the children that already cover the area.
        Window* parent = w->parent ? FindLocked(w->parent) : nullptr;
        if (parent != nullptr) {
          InvalidateScreenLocked(parent, exposed, true, true, h);
        } else {
          ExposeLocked(exposed, h);
        }
      }
      if (IsVisibleLocked(w)) {
        // No pixels are carried over to the new place, so a moved, resized, reframed or newly
        // shown window repaints completely. A mere change of order repaints only the parts that
        // have just come into view.
        if (moved || sized || (flags & SWP_FRAMECHANGED) || showed) {
          InvalidateWholeLocked(w);
        } else if (zchanged) {
          gdi::Region uncovered = gdi::Region::Combine(after_vis, before, gdi::Region::Op::kDiff);
          if (!uncovered.IsEmpty()) InvalidateScreenLocked(w, uncovered, true, true);
        }
      }
    }
    // Held DCs are refreshed even under SWP_NOREDRAW; otherwise they would go on drawing at the
    // old place.
    if (zchanged || showed || hid || moved || sized || (flags & SWP_FRAMECHANGED)) RefreshHeldDCsLocked();
    if (top_level && (zchanged || showed || hid || (flags & SWP_FRAMECHANGED))) PublishLocked();
  }

  if (showed && top_level) StartViewerIfWanted();
  if (hid) {
    std::unique_lock<std::mutex> lock(s.mu);
    // Noted before another window is activated and tested again afterwards, since the activation
    // may already have taken the focus elsewhere. Only focus still inside the hidden window goes
    // to its parent, or is cleared for a top-level window, whose parent is 0.
    bool focus_inside = s.focus && (s.focus == h || IsChildOfLocked(h, s.focus));
    Window* w = FindLocked(h);
    uint32_t parent = w ? w->parent : 0;
    if (s.active == h) ActivateOtherLocked(h, lock);
    focus_inside = focus_inside && s.focus && (s.focus == h || IsChildOfLocked(h, s.focus));
    lock.unlock();
    if (focus_inside) SetFocusInternal(parent);
  } else if (top_level && !(flags & SWP_NOACTIVATE)) {
    bool can;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      Window* w = FindLocked(h);
      // A plain move or resize without SWP_NOACTIVATE activates too, but a hidden or message-only
      // window must not become active.
      can = w && (w->style & WS_VISIBLE) && !w->message_only;
    }
    if (can) SetActiveInternal(h, false);
  }

  wp.flags = flags;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) return TRUE;
    // Activation ran other code, so the rectangle is read once more and the message reports where
    // the window really is.
    wp.x = w->rect.left;
    wp.y = w->rect.top;
    wp.cx = w->rect.right - w->rect.left;
    wp.cy = w->rect.bottom - w->rect.top;
    // The flags tell the receiver what did not change. A frame change clears SWP_NOSIZE again
    // below, because the client area may differ even though the outer size is the same.
    if (!moved) wp.flags |= SWP_NOMOVE;
    if (!sized) wp.flags |= SWP_NOSIZE;
    if (sized || moved || (flags & SWP_FRAMECHANGED)) {
      // DefWindowProc's WM_WINDOWPOSCHANGED reports the client area.
      if (sized || (flags & SWP_FRAMECHANGED)) wp.flags &= ~static_cast<UINT>(SWP_NOSIZE);
    }
  }
  SendInternal(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

// Recomputes the client area and repaints the window without moving it; the zero coordinates are
// ignored because of the flags.
void RecalcFrame(uint32_t handle) {
  SetWindowPosInternal(handle, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

namespace {

// The desktop has no window record, so its rectangle comes from the screen size. False means that
// the caller has to look up an ordinary window.
bool DesktopRect(HWND hwnd, LPRECT rect) {
  if (H32(hwnd) != kDesktopHandle) return false;
  gdi::ScreenDevice d = gdi::ScreenConfig();
  *rect = RECT{0, 0, d.width, d.height};
  return true;
}

// Screen offset of a window's client origin (0, 0 for null and the desktop).
bool ClientOrigin(HWND hwnd, POINT* origin) {
  *origin = POINT{0, 0};
  if (!hwnd || H32(hwnd) == kDesktopHandle) return true;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return false;
  RECT c = ClientScreenRectLocked(w);
  *origin = POINT{c.left, c.top};
  return true;
}

}  // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (DesktopRect(hwnd, rect)) return TRUE;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  *rect = WindowScreenRectLocked(w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (DesktopRect(hwnd, rect)) return TRUE;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  // The stored client rectangle is relative to the parent, so only its size is reported, from 0,0.
  if (!w) return FALSE;
  *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a;
  POINT b;
  if (!ClientOrigin(from, &a) || !ClientOrigin(to, &b)) return 0;
  // Both origins are on the screen, so their difference converts directly. From an origin of
  // 100,50 to one of 30,20 each point gains 70,30, and that pair is also returned, x in the low
  // word.
  int dx = a.x - b.x;
  int dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // Two windows with the same origin give a result of 0, which is also the failure value; clearing
  // the last error lets the caller tell them apart.
  SetLastError(NO_ERROR);
  return MAKELONG(dx, dy);
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) return FALSE;
  *rect = OuterRectFor(*rect, style, ex_style, menu != FALSE);
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!repaint) flags |= SWP_NOREDRAW;
  return SetWindowPosInternal(H32(hwnd), nullptr, x, y, width, height, flags);
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  return SetWindowPosInternal(H32(hwnd), insert_after, x, y, cx, cy, flags);
}

// Translates the command into position flags and, where needed, a change between normal, minimised
// and maximised. The style bits and target rectangle are settled first, then SetWindowPosInternal
// applies them. The result tells whether the window was visible before, not whether the call
// succeeded.
BOOL ShowWindow(HWND hwnd, int command) {
  State& s = S();
  uint32_t h = H32(hwnd);
  bool was_visible;
  bool minimized;
  bool maximized;
  bool top_level;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    was_visible = (w->style & WS_VISIBLE) != 0;
    minimized = (w->style & WS_MINIMIZE) != 0;
    maximized = (w->style & WS_MAXIMIZE) != 0;
    top_level = w->parent == 0;
  }
  // By default nothing moves and the order stays, so the zero target rectangle and HWND_TOP passed
  // below have no effect unless a state change clears the size and move flags.
  UINT flags = SWP_NOZORDER | SWP_NOSIZE | SWP_NOMOVE;
  enum class Change { kNone, kMinimize, kMaximize, kRestore } change = Change::kNone;
  bool show = true;
  switch (command) {
    case SW_HIDE:
      if (!was_visible) return FALSE;
      show = false;
      flags = SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      flags |= SWP_NOACTIVATE;
      [[fallthrough]];
    case SW_SHOWMINIMIZED:
      flags |= SWP_SHOWWINDOW;
      if (!minimized) change = Change::kMinimize;
      break;
    case SW_SHOWMAXIMIZED:
      flags |= SWP_SHOWWINDOW;
      if (!maximized) change = Change::kMaximize;
      break;
    case SW_SHOWNA:
      flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE;
      break;
    case SW_SHOW:
      flags |= SWP_SHOWWINDOW;
      break;
    case SW_SHOWNOACTIVATE:
      flags |= SWP_NOACTIVATE;
      [[fallthrough]];
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      flags |= SWP_SHOWWINDOW;
      if (minimized || maximized) change = Change::kRestore;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (change == Change::kRestore && minimized && top_level) {
    // A minimised window may refuse to open.
    if (!SendInternal(h, WM_QUERYOPEN, 0, 0)) return was_visible;
  }
  MINMAXINFO mm{};
  // Asked for before the lock is taken, here and again further down.
  if (change == Change::kMaximize) mm = MinMaxInfo(h);
  RECT target{};
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) return was_visible;
    switch (change) {
      case Change::kMinimize:
        // Minimising from the maximised state keeps the earlier restore rectangle and remembers to
        // maximise again. From the normal state the present rectangle becomes the one to restore.
        if (w->style & WS_MAXIMIZE) {
          w->restore_maximized = true;
        } else {
          w->restore_maximized = false;
          w->normal = w->rect;
        }
        w->style = (w->style & ~static_cast<DWORD>(WS_MAXIMIZE)) | WS_MINIMIZE;
        target = MinimizedRectLocked(w);
        break;
      case Change::kMaximize:
        // A minimised window's rectangle is only its small placeholder, so the restore rectangle
        // saved earlier is kept.
        if (!(w->style & WS_MINIMIZE)) w->normal = w->rect;
        w->style = (w->style & ~static_cast<DWORD>(WS_MINIMIZE)) | WS_MAXIMIZE;
        target = RECT{mm.ptMaxPosition.x, mm.ptMaxPosition.y, mm.ptMaxPosition.x + mm.ptMaxSize.x,
                      mm.ptMaxPosition.y + mm.ptMaxSize.y};
        break;
      case Change::kRestore:
        if ((w->style & WS_MINIMIZE) && w->restore_maximized) {
          w->style &= ~static_cast<DWORD>(WS_MINIMIZE);
          // The target is not known yet at this point, as the maximised size has to be fetched
          // without the lock; the block after the switch completes the change.
          change = Change::kMaximize;
        } else {
          w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
          target = w->normal;
        }
        break;
      case Change::kNone:
        break;
    }
  }
  if (change == Change::kMaximize && command != SW_SHOWMAXIMIZED) {
    // Restoring a window minimised from the maximised state maximises it again.
    mm = MinMaxInfo(h);
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    if (!w) return was_visible;
    w->style |= WS_MAXIMIZE;
    target = RECT{mm.ptMaxPosition.x, mm.ptMaxPosition.y, mm.ptMaxPosition.x + mm.ptMaxSize.x,
                  mm.ptMaxPosition.y + mm.ptMaxSize.y};
  }
  if (change != Change::kNone) {
    // A state change needs the target rectangle applied, and the frame recomputed even if the size
    // happens to stay the same.
    flags &= ~static_cast<UINT>(SWP_NOSIZE | SWP_NOMOVE);
    flags |= SWP_FRAMECHANGED;
  }
  // Sent only when visibility really changes, and before the window appears or disappears.
  if (show != was_visible) SendInternal(h, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  if (!top_level) flags |= SWP_NOACTIVATE;
  SetWindowPosInternal(h, HWND_TOP, target.left, target.top, target.right - target.left, target.bottom - target.top,
                       flags);
  // Only SW_MINIMIZE passes activation on to another window; the other minimising commands leave
  // the active window as it is.
  if (change == Change::kMinimize && command == SW_MINIMIZE) {
    std::unique_lock<std::mutex> lock(s.mu);
    if (s.active == h) ActivateOtherLocked(h, lock);
  }
  return was_visible ? TRUE : FALSE;
}

BOOL ShowOwnedPopups(HWND hwnd, BOOL show) {
  std::vector<uint32_t> owned;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindOrFailLocked(hwnd)) return FALSE;
    for (uint32_t t : S().top_level) {
      Window* o = FindLocked(t);
      // Only popups owned directly are collected. They are shown or hidden after the lock is
      // released, because ShowWindow takes it.
      if (o && o->owner == H32(hwnd) && (o->style & WS_POPUP)) owned.push_back(t);
    }
  }
  for (uint32_t o : owned) ShowWindow(HW(o), show ? SW_SHOWNOACTIVATE : SW_HIDE);
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPosInternal(H32(hwnd), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  State& s = S();
  uint32_t h = H32(hwnd);
  bool was_disabled;
  bool drop_focus = false;
  bool drop_capture = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    was_disabled = (w->style & WS_DISABLED) != 0;
    // Nothing changes when the window is already in the wanted state, and no WM_ENABLE is sent. As
    // everywhere here, the result is whether the window was disabled before.
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    if (enable) {
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    } else {
      w->style |= WS_DISABLED;
      // A disabled window must not keep keyboard focus or mouse capture, and neither may its
      // children. Both are tested under the lock and dropped after it is released.
      drop_focus = s.focus && (s.focus == h || IsChildOfLocked(h, s.focus));
      drop_capture = s.capture && (s.capture == h || IsChildOfLocked(h, s.capture));
    }
    if (!w->parent) PublishLocked();
  }
  if (drop_focus) SetFocusInternal(0);
  if (drop_capture) ReleaseCapture();
  SendInternal(h, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  if (!placement) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return FALSE;
  placement->length = sizeof(WINDOWPLACEMENT);
  placement->flags = (w->style & WS_MINIMIZE) && w->restore_maximized ? WPF_RESTORETOMAXIMIZED : 0;
  placement->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                       : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                  : SW_SHOWNORMAL;
  placement->ptMinPosition = w->min_pos;
  placement->ptMaxPosition = w->max_pos;
  // In the normal state the present rectangle is reported, otherwise the one that restoring would
  // return to.
  placement->rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normal : w->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
  if (!placement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t h = H32(hwnd);
  bool normal_state;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    w->normal = placement->rcNormalPosition;
    if (placement->flags & WPF_SETMINPOSITION) w->min_pos = placement->ptMinPosition;
    w->max_pos = placement->ptMaxPosition;
    w->restore_maximized = (placement->flags & WPF_RESTORETOMAXIMIZED) != 0;
    // Only a window in the normal state is moved now. For a minimised or maximised one the
    // rectangle is just stored, and takes effect when ShowWindow restores it.
    normal_state = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  }
  if (normal_state) {
    const RECT& r = placement->rcNormalPosition;
    SetWindowPosInternal(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(hwnd, static_cast<int>(placement->showCmd));
  return TRUE;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> lock(S().mu);
  bool blocked = false;
  uint32_t h = WindowAtLocked(point, &blocked);
  return h ? HW(h) : nullptr;
}

// Looks only at direct children, front to back, with the point in the parent's client coordinates.
// A point outside the client area gives null, and one inside that hits no accepted child gives the
// parent itself.
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* p = FindOrFailLocked(parent);
  if (!p) return nullptr;
  RECT c{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
  if (!Inside(c, point)) return nullptr;
  for (uint32_t ch : p->children) {
    Window* cw = FindLocked(ch);
    if (!cw) continue;
    // A child skipped by the flags does not hide the siblings behind it; the search simply goes
    // on.
    if ((flags & CWP_SKIPINVISIBLE) && !(cw->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (cw->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (cw->ex_style & WS_EX_TRANSPARENT)) continue;
    if (Inside(cw->rect, point)) return cw->hwnd();
  }
  return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) { return ChildWindowFromPointEx(parent, point, CWP_ALL); }
