// Creating and destroying windows, their relations, long values and text.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/gdi/screen.h"
#include "platform/user/controls.h"
#include "platform/user/frame.h"
#include "platform/user/hooks.h"
#include "platform/user/input.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// Runs the life of windows and answers questions about them, all on the shared State and its lists
// of handles. Functions ending in Locked expect S().mu to be held; the others take it and let go
// before a window or enumeration procedure runs, since such a procedure may call back in. After
// each such call the handle is looked up again, because the window may be gone. Destruction tells
// the parent, destroys owned windows, hides the window and moves activation, focus and capture
// away, then sends WM_DESTROY from the top down and removes windows from the bottom up.
bool SameText(const std::string& a, LPCSTR b) { return LowerAscii(a) == LowerAscii(b); }

// Calls the procedure for each window until it answers FALSE.
BOOL CallEach(const std::vector<uint32_t>& list, WNDENUMPROC proc, LPARAM param) {
  for (uint32_t h : list) {
    if (!proc(HW(h), param)) return FALSE;
  }
  return TRUE;
}

// A null wanted matches any class, and names compare without regard to ASCII case.
bool ClassMatches(const std::string& name, ATOM atom, LPCSTR wanted) {
  if (!wanted) return true;
  // Has to come before the text comparison: an atom passed as a pointer is a small number, and
  // reading it as a string would crash.
  if (IS_INTRESOURCE(wanted)) return atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(wanted));
  return SameText(name, wanted);
}

}  // namespace

// Puts w in front of its own group. With topmost T1 and T2 and an ordinary A in the list, an
// ordinary B gives T1, T2, B, A, while a topmost B goes to the very front. w must not be in the
// list yet, or it would appear twice.
void LinkTopLevelLocked(Window* w) {
  State& s = S();
  auto& list = s.top_level;
  // Topmost windows stay above the others.
  auto it = list.begin();
  if (!(w->ex_style & WS_EX_TOPMOST)) {
    while (it != list.end()) {
      Window* o = FindLocked(*it);
      if (!o || !(o->ex_style & WS_EX_TOPMOST)) break;
      ++it;
    }
  }
  list.insert(it, w->handle);
  w->zstamp = NewZStamp();
}

namespace {

// Finds the list through w->parent, so it must run before that field changes.
void UnlinkLocked(Window* w) {
  std::erase(SiblingsLocked(w), w->handle);
}

// Sends WM_DESTROY to the window and then to its children, top down.
void SendDestroy(uint32_t h) {
  std::vector<uint32_t> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(h);
    if (!w) return;
    w->stage = Stage::kDestroying;
    // A copy, because the procedures called below may add or remove children.
    children = w->children;
  }
  CallProc(h, WM_DESTROY, 0, 0);
  for (uint32_t c : children) {
    {
      std::lock_guard<std::mutex> lock(S().mu);
      Window* cw = FindLocked(c);
      // An earlier WM_DESTROY handler may have destroyed this child or moved it to another parent,
      // and then it is no longer part of this teardown.
      if (!cw || cw->parent != h) continue;
    }
    SendDestroy(c);
  }
}

}  // namespace

// Finishes the children first, so WM_NCDESTROY reaches the innermost windows before their parents,
// the reverse of SendDestroy. The window is then taken out of the shared state in one locked
// block.
void FinalizeWindow(uint32_t h) {
  std::vector<uint32_t> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(h);
    if (!w) return;
    children = w->children;
  }
  for (uint32_t c : children) FinalizeWindow(c);
  CallProc(h, WM_NCDESTROY, 0, 0);
  HMENU menu = nullptr;
  HDC own_dc = nullptr;
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    // The WM_NCDESTROY handler ran without the lock, so the earlier lookup no longer counts.
    if (!w) return;
    bool top = w->parent == 0;
    // The order matters: ForgetWindowLocked marks the window dead but leaves the object,
    // UnlinkLocked still needs its parent field, and the erase below ends w. Whatever is needed
    // later is copied out before that.
    ForgetWindowLocked(w);
    UnlinkLocked(w);
    if (w->cls) --w->cls->windows;
    if (top) menu = w->menu;
    own_dc = w->own_dc;
    s.windows.erase(h);
    // Comes after the erase so that the published list no longer holds this window.
    if (top) PublishLocked();
  }
  if (own_dc) gdi::ReleaseScreenDC(own_dc);
  const MenuBarHooks* hooks = CurrentMenuBarHooks();
  if (menu && hooks && hooks->destroy_menu) hooks->destroy_menu(menu);
}

namespace {

// A maximized window is larger than its area by the frame on each side, which pushes the frame
// outside: a width of 1920 with fx 4 gives 1928 placed at -4. For a child the area is the parent's
// client area, otherwise the screen.
MINMAXINFO DefaultMinMaxLocked(const Window* w) {
  MINMAXINFO mm{};
  FrameLayout f = LayoutFrame(100, 100, w->style, w->ex_style, 0, false);
  int fx = f.frame_x + (f.edge_outer.left - f.frame_x);
  int fy = f.frame_y;
  int width = Metric(SM_CXSCREEN);
  int height = Metric(SM_CYSCREEN);
  if (w->parent) {
    if (Window* p = FindLocked(w->parent)) {
      width = p->client.right - p->client.left;
      height = p->client.bottom - p->client.top;
    }
  }
  mm.ptMaxSize = POINT{width + 2 * fx, height + 2 * fy};
  mm.ptMaxPosition = POINT{-fx, -fy};
  mm.ptMinTrackSize = POINT{Metric(SM_CXMINTRACK), Metric(SM_CYMINTRACK)};
  mm.ptMaxTrackSize = POINT{Metric(SM_CXMAXTRACK), Metric(SM_CYMAXTRACK)};
  return mm;
}

}  // namespace

MINMAXINFO MinMaxInfo(uint32_t h) {
  MINMAXINFO mm{};
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(h);
    if (!w) return mm;
    mm = DefaultMinMaxLocked(w);
  }
  // The procedure edits the defaults in place, and the message goes out unlocked. A window that is
  // not found returns a structure of zeros before this.
  SendInternal(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  return mm;
}

// Removes each trace of the handle that other code could still act on: timers, queued messages,
// focus, activation, capture and caret. It goes through the queues of all threads, not just the
// window's own. The object stays in the map until the caller erases it, but FindLocked stops
// returning it.
void ForgetWindowLocked(Window* w) {
  State& s = S();
  uint32_t h = w->handle;
  s.timers.KillWindow(h);
  for (auto& [tid, q] : s.queues) {
    std::erase_if(q->posted, [&](const MSG& m) { return H32(m.hwnd) == h; });
    // A key released while its window went (Ctrl of Ctrl+F4) is up all the same: the
    // thread's key state takes the dropped key messages as if they had been read.
    std::erase_if(q->input, [&](const MSG& m) {
      if (H32(m.hwnd) != h) return false;
      NoteKeyMessage(m);
      return true;
    });
  }
  if (s.focus == h) s.focus = 0;
  if (s.active == h) s.active = 0;
  if (s.capture == h) s.capture = 0;
  CaretOwnerDestroyedLocked(h);
  w->update.Clear();
  w->stage = Stage::kDead;
}

void StoreWindowText(uint32_t handle, const char* text) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindLocked(handle);
  if (!w) return;
  std::string t = text ? text : "";
  // Setting the same text again costs neither a repaint nor a new publication.
  if (t == w->text) return;
  w->text = std::move(t);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a window with
  // just a border shows no title to repaint.
  if ((w->style & WS_CAPTION) == WS_CAPTION) InvalidateFrameLocked(w);
  if (!w->parent) PublishLocked();
}

// Nothing is drawn here. The frame is marked and the owning thread is woken to paint it, so this
// can be called with the lock held.
void InvalidateFrameLocked(Window* w) {
  w->nc_dirty = true;
  WakeLocked(QueueOfLocked(w->thread), QS_PAINT);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

BOOL DestroyWindow(HWND hwnd) {
  State& s = S();
  uint32_t h = H32(hwnd);
  uint32_t parent = 0;
  LONG_PTR id = 0;
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return FALSE;
    // Only the thread a window belongs to may destroy it.
    if (w->thread != CurrentThread()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that destroys the same window again during the steps below gets TRUE here, and the
    // outer call finishes the work.
    if (w->stage == Stage::kDestroying) return TRUE;
    w->stage = Stage::kDestroying;
    parent = w->parent;
    id = w->id;
    notify = parent && !(w->ex_style & WS_EX_NOPARENTNOTIFY);
  }
  if (notify) {
    // The parent hears of it while the child is still intact. The high word carries the low 16
    // bits of the child's id.
    SendInternal(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)),
                 reinterpret_cast<LPARAM>(hwnd));
  }
  ClipboardOwnerDestroying(h);
  // Owned windows go first.
  std::vector<uint32_t> owned;
  {
    // The owned windows are collected first and destroyed after the lock is dropped, because each
    // DestroyWindow takes the lock and changes top_level.
    std::lock_guard<std::mutex> lock(s.mu);
    for (uint32_t t : s.top_level) {
      Window* o = FindLocked(t);
      if (o && o->owner == h && o->stage != Stage::kDestroying) owned.push_back(t);
    }
  }
  for (uint32_t o : owned) DestroyWindow(HW(o));

  bool visible;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(h);
    // The procedures run so far may have removed this window already, which counts as success.
    if (!w) return TRUE;
    visible = (w->style & WS_VISIBLE) != 0;
  }
  if (visible) {
    // Hides the window while it is still whole. The flags leave its position, size, z-order and
    // activation alone.
    SetWindowPosInternal(h, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bool was_active = false;
  uint32_t focus_parent = 0;
  bool focus_inside = false;
  bool capture_inside = false;
  {
    // ActivateOtherLocked is handed the lock object, so this has to be a unique_lock. Focus and
    // capture are noted first, because activating another window may change them.
    std::unique_lock<std::mutex> lock(s.mu);
    was_active = s.active == h;
    focus_inside = s.focus && (s.focus == h || IsChildOfLocked(h, s.focus));
    capture_inside = s.capture && (s.capture == h || IsChildOfLocked(h, s.capture));
    focus_parent = parent;
    if (was_active) ActivateOtherLocked(h, lock);
  }
  if (focus_inside) {
    std::unique_lock<std::mutex> lock(s.mu);
    // Activating another window may have moved the focus out already. Without this second look the
    // focus would be pulled away from the window that just got it.
    bool still = s.focus && (s.focus == h || IsChildOfLocked(h, s.focus));
    lock.unlock();
    if (still) {
      if (focus_parent) {
        SetFocusInternal(focus_parent);
      } else {
        SetFocusInternal(0);
      }
    }
  }
  if (capture_inside) ReleaseCapture();
  // The whole tree gets WM_DESTROY before anything is removed, so a parent's handler can still
  // reach its children.
  SendDestroy(h);
  FinalizeWindow(h);
  return TRUE;
}

// An index of 0 or more addresses the window's extra storage, while the negative ones name fields
// of the window.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return 0;
  if (index >= 0) return ExtraSlot<LONG_PTR>(w->extra, index);
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return static_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      // One index serves two fields: the id for a child, the menu for a top-level window.
      // SetWindowLongPtrA makes the same split.
      return w->parent ? w->id : reinterpret_cast<LONG_PTR>(w->menu);
    case GWL_STYLE:
      // Extends the sign as a 32-bit LONG would: WS_POPUP, 0x80000000, comes back as
      // 0xFFFFFFFF80000000 where LONG_PTR has 64 bits.
      return static_cast<LONG_PTR>(static_cast<int32_t>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<int32_t>(w->ex_style));
    case GWLP_USERDATA:
      return w->user_data;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  State& s = S();
  uint32_t h = H32(hwnd);
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    STYLESTRUCT ss{};
    {
      std::lock_guard<std::mutex> lock(s.mu);
      Window* w = FindOrFailLocked(hwnd);
      if (!w) return 0;
      ss.styleOld = index == GWL_STYLE ? w->style : w->ex_style;
      ss.styleNew = static_cast<DWORD>(value);
    }
    // The window's procedure may change styleNew in this message, so what gets stored below is
    // ss.styleNew and not value.
    SendInternal(h, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    {
      std::lock_guard<std::mutex> lock(s.mu);
      Window* w = FindOrFailLocked(hwnd);
      // The handler of WM_STYLECHANGING may have destroyed the window.
      if (!w) return 0;
      if (index == GWL_STYLE) {
        w->style = ss.styleNew;
      } else {
        w->ex_style = ss.styleNew;
      }
      if (!w->parent) PublishLocked();
    }
    // Sent after the new style is stored, so the handler already reads it from the window.
    SendInternal(h, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    return static_cast<LONG_PTR>(static_cast<int32_t>(ss.styleOld));
  }
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  if (index >= 0) return ExtraSlot(w->extra, index, &value);
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = static_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
      // This does not move a window in the tree: a child keeps its parent and nothing changes. For
      // a top-level window a new owner is replaced by its root, so passing a button makes the
      // window around it the owner.
      if (!w->parent) w->owner = value ? RootLocked(static_cast<uint32_t>(value)) : 0;
      return old;
    case GWLP_ID:
      if (w->parent) {
        old = w->id;
        w->id = value;
      } else {
        old = reinterpret_cast<LONG_PTR>(w->menu);
        w->menu = reinterpret_cast<HMENU>(value);
      }
      return old;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      return old;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG GetWindowLongA(HWND hwnd, int index) {
  if (index >= 0) {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return 0;
    // Read as a LONG, because a LONG_PTR read would also take in the next four bytes where
    // pointers have 64 bits.
    return ExtraSlot<LONG>(w->extra, index);
  }
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  if (index >= 0) {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(hwnd);
    if (!w) return 0;
    return ExtraSlot(w->extra, index, &value);
  }
  // Styles are widened without sign, so 0x80000000 stays 0x80000000. Other values keep their sign,
  // so a user data value of -1 is stored as -1.
  LONG_PTR v = (index == GWL_STYLE || index == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                             : static_cast<LONG_PTR>(value);
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, v));
}

WORD GetWindowWord(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return 0;
  return ExtraSlot<WORD>(w->extra, index);
}

WORD SetWindowWord(HWND hwnd, int index, WORD value) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return 0;
  return ExtraSlot(w->extra, index, &value);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!proc) return 0;
  // A direct call in the current thread, with no queue and no lock involved.
  return proc(hwnd, message, wparam, lparam);
}

BOOL IsWindow(HWND hwnd) {
  // The desktop is answered by its number, ahead of the lookups in this process and then in the
  // others.
  if (H32(hwnd) == kDesktopHandle) return TRUE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (FindLocked(hwnd)) return TRUE;
  WindowRecord r;
  return RemoteWindowLocked(H32(hwnd), &r) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (H32(hwnd) == kDesktopHandle) return TRUE;
  std::lock_guard<std::mutex> lock(S().mu);
  if (Window* w = FindLocked(hwnd)) return IsVisibleLocked(w) ? TRUE : FALSE;
  WindowRecord r;
  // Here the published flag decides, which is the window's own WS_VISIBLE bit; a local window also
  // needs visible parents.
  return RemoteWindowLocked(H32(hwnd), &r) && r.visible ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (H32(hwnd) == kDesktopHandle) return TRUE;
  std::lock_guard<std::mutex> lock(S().mu);
  // Looks at the window's own bit only. A disabled parent does not count here, unlike in
  // IsEnabledTreeLocked.
  if (Window* w = FindLocked(hwnd)) return (w->style & WS_DISABLED) ? FALSE : TRUE;
  WindowRecord r;
  if (RemoteWindowLocked(H32(hwnd), &r)) return (r.style & WS_DISABLED) ? FALSE : TRUE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  return IsChildOfLocked(H32(parent), H32(hwnd)) ? TRUE : FALSE;
}

namespace {

// Whether a window of this or another process has the style bit.
BOOL HasStyleBit(HWND hwnd, DWORD bit) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindLocked(hwnd);
  WindowRecord r;
  if (!w) return RemoteWindowLocked(H32(hwnd), &r) && (r.style & bit) ? TRUE : FALSE;
  return (w->style & bit) ? TRUE : FALSE;
}

}  // namespace

BOOL IsIconic(HWND hwnd) { return HasStyleBit(hwnd, WS_MINIMIZE); }

BOOL IsZoomed(HWND hwnd) { return HasStyleBit(hwnd, WS_MAXIMIZE); }

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return nullptr;
  if (w->parent) return HW(w->parent);
  // An owner is reported only for popups. An owned window without WS_POPUP gets null, as does a
  // top-level window without an owner.
  if ((w->style & WS_POPUP) && w->owner) return HW(w->owner);
  return nullptr;
}

HWND SetParent(HWND hwnd, HWND new_parent) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return nullptr;
  uint32_t np = H32(new_parent) == kDesktopHandle ? 0 : H32(new_parent);
  if (np) {
    Window* p = FindOrFailLocked(new_parent);
    if (!p) return nullptr;
    // A window placed under itself or under one of its descendants would close a ring of parents,
    // and the walks up the tree would not end.
    if (np == w->handle || IsChildOfLocked(w->handle, np)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  uint32_t old = w->parent;
  // Must be measured before the move, since it is the area the window leaves uncovered at its old
  // place.
  gdi::Region before = VisibleRegionLocked(w, false, false);
  UnlinkLocked(w);
  w->parent = np;
  if (np) {
    // The front of the list is the top of the z-order among the children. w->rect is not
    // converted, so the same numbers now count from the new parent's client area.
    FindLocked(np)->children.insert(FindLocked(np)->children.begin(), w->handle);
    // A window with a parent has no owner.
    w->owner = 0;
  } else {
    LinkTopLevelLocked(w);
  }
  if (!before.IsEmpty()) ExposeLocked(before, w->handle);
  if (IsVisibleLocked(w)) InvalidateWholeLocked(w);
  PublishLocked();
  // A former top-level window reports the desktop, so null is left to mean failure.
  return old ? HW(old) : HW(kDesktopHandle);
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT:
      return HW(w->parent ? w->parent : kDesktopHandle);
    case GA_ROOT:
      return HW(RootLocked(w->handle));
    case GA_ROOTOWNER: {
      Window* r = FindLocked(RootLocked(w->handle));
      // The count ends the walk after 64 steps even if the owners form a ring.
      for (int guard = 0; r && r->owner && guard < 64; ++guard) {
        Window* o = FindLocked(r->owner);
        if (!o) break;
        r = o;
      }
      return r ? r->hwnd() : nullptr;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

namespace {

// Top-level windows of the desktop in z-order: this process's, then the others'.
std::vector<uint32_t> TopLevelListLocked(bool include_remote) {
  State& s = S();
  std::vector<uint32_t> out;
  for (uint32_t h : s.top_level) {
    Window* w = FindLocked(h);
    if (w && !w->message_only) out.push_back(h);
  }
  if (include_remote) {
    if (Desktop* d = DesktopLocked()) {
      for (const WindowRecord& r : d->OtherWindows()) out.push_back(r.handle);
    }
  }
  return out;
}

}  // namespace

HWND GetWindow(HWND hwnd, UINT relation) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (H32(hwnd) == kDesktopHandle) {
    if (relation != GW_CHILD) return nullptr;
    std::vector<uint32_t> list = TopLevelListLocked(true);
    return list.empty() ? nullptr : HW(list.front());
  }
  Window* w = FindLocked(hwnd);
  WindowRecord remote;
  bool is_remote = !w && RemoteWindowLocked(H32(hwnd), &remote);
  if (!w && !is_remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (relation == GW_CHILD) {
    // Children of another process's window are not known here, so the answer is null.
    if (!w || w->children.empty()) return nullptr;
    return HW(w->children.front());
  }
  if (relation == GW_OWNER) {
    if (w) return w->owner ? HW(w->owner) : nullptr;
    return remote.owner ? HW(remote.owner) : nullptr;
  }
  if (relation == GW_ENABLEDPOPUP) {
    if (!w) return nullptr;
    // Goes from front to back, so the frontmost owned window that is visible and enabled wins.
    for (uint32_t t : s.top_level) {
      Window* o = FindLocked(t);
      if (o && o->owner == w->handle && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->hwnd();
    }
    return nullptr;
  }
  std::vector<uint32_t> list;
  if (w && w->parent) {
    list = FindLocked(w->parent)->children;
  } else {
    list = TopLevelListLocked(true);
  }
  auto it = std::find(list.begin(), list.end(), H32(hwnd));
  switch (relation) {
    case GW_HWNDFIRST:
      return list.empty() ? nullptr : HW(list.front());
    case GW_HWNDLAST:
      return list.empty() ? nullptr : HW(list.back());
    case GW_HWNDNEXT:
      // A message-only window is not in the top-level list, so find ends at the end and there is
      // no neighbour to report.
      if (it == list.end() || it + 1 == list.end()) return nullptr;
      return HW(*(it + 1));
    case GW_HWNDPREV:
      if (it == list.end() || it == list.begin()) return nullptr;
      return HW(*(it - 1));
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd) hwnd = HW(kDesktopHandle);
  return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow() { return HW(kDesktopHandle); }

HWND GetLastActivePopup(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w) return nullptr;
  // Only a direct owner counts: if the active window is owned by a popup of hwnd, the answer is
  // hwnd itself.
  if (Window* a = FindLocked(S().active); a && a->owner == w->handle) return a->hwnd();
  return hwnd;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (Window* w = FindLocked(hwnd)) {
    if (process_id) *process_id = static_cast<DWORD>(::getpid());
    return w->thread;
  }
  WindowRecord r;
  if (RemoteWindowLocked(H32(hwnd), &r)) {
    if (process_id) *process_id = static_cast<DWORD>(r.pid);
    return r.thread;
  }
  // process_id is left unwritten when the window is unknown.
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint32_t> list;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The handles are copied and the lock dropped before proc runs, so proc may create or destroy
    // windows. A handle may therefore be stale when its turn comes.
    list = TopLevelListLocked(true);
  }
  return CallEach(list, proc, param);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!parent || H32(parent) == kDesktopHandle) return EnumWindows(proc, param);
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint32_t> list;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindOrFailLocked(parent);
    if (!w) return FALSE;
    // Pushed in reverse so that the front child is popped first. Children A and B, where A holds
    // A1 and A2, are listed as A, A1, A2, B: each window comes before its descendants and they
    // come before its next sibling.
    std::vector<uint32_t> stack(w->children.rbegin(), w->children.rend());
    while (!stack.empty()) {
      uint32_t h = stack.back();
      stack.pop_back();
      Window* c = FindLocked(h);
      if (!c) continue;
      list.push_back(h);
      stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
  }
  return CallEach(list, proc, param);
}

BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM param) {
  if (!proc) return FALSE;
  std::vector<uint32_t> list;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (uint32_t h : S().top_level) {
      Window* w = FindLocked(h);
      if (w && w->thread == thread_id && !w->message_only) list.push_back(h);
    }
  }
  // A thread without windows gives TRUE, since CallEach has nothing that could answer FALSE.
  return CallEach(list, proc, param);
}

// Gathers the candidates from one of three places (message-only windows, the children of a given
// parent, or the top-level windows of all processes) and returns the first that fits. A null class
// or window name fits anything.
HWND FindWindowExA(HWND parent, HWND child_after, LPCSTR class_name, LPCSTR window_name) {
  std::lock_guard<std::mutex> lock(S().mu);
  struct Candidate {
    uint32_t handle;
    std::string cls;
    ATOM atom;
    std::string title;
  };
  std::vector<Candidate> list;
  auto add_local = [&](uint32_t h) {
    Window* w = FindLocked(h);
    if (w) list.push_back(Candidate{h, w->cls ? w->cls->name : "", w->cls ? w->cls->atom : ATOM{0}, w->text});
  };
  if (parent == HWND_MESSAGE) {
    for (uint32_t h : S().top_level) {
      Window* w = FindLocked(h);
      if (w && w->message_only) add_local(h);
    }
  } else if (parent && H32(parent) != kDesktopHandle) {
    Window* p = FindOrFailLocked(parent);
    if (!p) return nullptr;
    for (uint32_t c : p->children) add_local(c);
  } else {
    for (uint32_t h : S().top_level) {
      Window* w = FindLocked(h);
      if (w && !w->message_only) add_local(h);
    }
    if (Desktop* d = DesktopLocked()) {
      for (const WindowRecord& r : d->OtherWindows()) {
        // The record is listed without a class atom, so another process's window can be found by
        // class name but not by atom.
        ATOM atom = 0;
        list.push_back(Candidate{r.handle, r.class_name, atom, r.title});
      }
    }
  }
  bool started = child_after == nullptr;
  for (const Candidate& c : list) {
    if (!started) {
      // The named window itself is passed over and the search begins with the one after it. If it
      // is not in the list, nothing is found.
      started = c.handle == H32(child_after);
      continue;
    }
    if (!ClassMatches(c.cls, c.atom, class_name)) continue;
    if (window_name && !SameText(c.title, window_name)) continue;
    return HW(c.handle);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowA(LPCSTR class_name, LPCSTR window_name) {
  return FindWindowExA(nullptr, nullptr, class_name, window_name);
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!FindLocked(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  // Sent after the lock is dropped, because handling WM_SETTEXT may need it, as StoreWindowText
  // does.
  return SendInternal(H32(hwnd), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int max_count) {
  if (!text || max_count <= 0) return 0;
  bool ask = false;
  std::string copy;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    WindowRecord r;
    if (w) {
      // Another thread's window (or another process's) is read without a message.
      if (w->thread == CurrentThread()) {
        // A window of this thread is asked by message, so its procedure can supply its own text.
        // That has to wait until the lock is released.
        ask = true;
      } else {
        copy = w->text;
      }
    } else if (RemoteWindowLocked(H32(hwnd), &r)) {
      copy = r.title;
    } else {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      text[0] = 0;
      return 0;
    }
  }
  // Ended here already, so the caller has a valid string even if the procedure writes nothing.
  text[0] = 0;
  if (ask) {
    return static_cast<int>(SendInternal(H32(hwnd), WM_GETTEXT, static_cast<WPARAM>(max_count),
                                         reinterpret_cast<LPARAM>(text)));
  }
  // Keeps one byte for the terminator: a max_count of 5 and the title Document give n 4, the text
  // Docu and a return value of 4.
  size_t n = std::min(copy.size(), static_cast<size_t>(max_count - 1));
  std::memcpy(text, copy.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

// Chooses between message and stored text as GetWindowTextA does. The stored lengths leave out the
// terminator, so a buffer needs one byte more.
int GetWindowTextLengthA(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Window* w = FindLocked(hwnd);
    WindowRecord r;
    if (!w) {
      if (RemoteWindowLocked(H32(hwnd), &r)) return static_cast<int>(r.title.size());
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->thread != CurrentThread()) return static_cast<int>(w->text.size());
  }
  return static_cast<int>(SendInternal(H32(hwnd), WM_GETTEXTLENGTH, 0, 0));
}
