// Creating a window: a table of steps from the window record to the first showing, each
// named for what it does.
#include <algorithm>
#include <string>

#include "platform/user/controls.h"
#include "platform/user/frame.h"
#include "platform/user/hooks.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// What CreateWindowExA was asked for, and what its steps found out on the way.
struct Creation {
  DWORD ex_style;
  LPCSTR class_name;
  LPCSTR window_name;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  HMENU menu;
  HINSTANCE instance;
  LPVOID param;

  bool visible = false;
  uint32_t h = 0;
  LPCSTR class_menu = nullptr;  // a class menu to load for a top-level window given none
  std::string class_menu_text;
  CREATESTRUCTA cs{};
};

// Where a window without a place of its own goes: overlapped windows cascade and take three
// quarters of the screen, others start at 0 with no size.
void DefaultPlacementLocked(Creation& c, bool overlapped) {
  State& s = S();
  if (overlapped) {
    if (c.x == CW_USEDEFAULT) {
      int step = Metric(SM_CYCAPTION) + Metric(SM_CYFRAME);
      int n = s.cascade++ % 10;
      c.x = step * n;
      c.y = step * n;
    }
    if (c.width == CW_USEDEFAULT) {
      c.width = Metric(SM_CXSCREEN) * 3 / 4;
      c.height = Metric(SM_CYSCREEN) * 3 / 4;
    }
  } else {
    if (c.x == CW_USEDEFAULT) c.x = 0;
    if (c.y == CW_USEDEFAULT) c.y = 0;
    if (c.width == CW_USEDEFAULT) c.width = 0;
    if (c.height == CW_USEDEFAULT) c.height = 0;
  }
  if (c.y == CW_USEDEFAULT) c.y = 0;
}

// The window's record: its class, parent or owner, placement and handle, linked into the
// tree (children at the bottom of their siblings). False with the last error set when the
// class, the parent or a handle is missing.
bool MakeRecord(Creation& c) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  std::shared_ptr<WindowClass> cls = FindClassLocked(c.class_name, c.instance, false);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return false;
  }
  bool message_only = c.parent == HWND_MESSAGE;
  uint32_t parent_h = 0;
  uint32_t owner_h = 0;
  if (message_only) {
    c.style &= ~static_cast<DWORD>(WS_CHILD | WS_VISIBLE);
    c.visible = false;
  } else if (c.parent && H32(c.parent) != kDesktopHandle) {
    Window* p = FindOrFailLocked(c.parent);
    if (!p) return false;
    if (c.style & WS_CHILD) {
      parent_h = p->handle;
    } else {
      owner_h = RootLocked(p->handle);
    }
  } else if (c.style & WS_CHILD) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return false;
  }
  bool child = parent_h != 0;
  bool overlapped = !child && !(c.style & WS_POPUP);
  if (overlapped) c.style |= WS_CAPTION | WS_CLIPSIBLINGS;
  DefaultPlacementLocked(c, overlapped);
  c.h = NewHandleLocked();
  if (!c.h) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return false;
  }
  auto w = std::make_unique<Window>();
  w->handle = c.h;
  w->thread = CurrentThread();
  w->cls = cls;
  w->proc = cls->proc;
  w->instance = c.instance;
  w->style = c.style & ~static_cast<DWORD>(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w->ex_style = c.ex_style;
  w->parent = parent_h;
  w->owner = owner_h;
  w->message_only = message_only;
  if (child) {
    w->id = reinterpret_cast<LONG_PTR>(c.menu);
  } else {
    w->menu = c.menu;
    if (!c.menu) {
      c.class_menu = cls->menu_text.empty() ? cls->menu_name : nullptr;
      c.class_menu_text = cls->menu_text;
    }
  }
  w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
  w->rect = RECT{c.x, c.y, c.x + std::max(c.width, 0), c.y + std::max(c.height, 0)};
  w->client = w->rect;
  w->normal = w->rect;
  ++cls->windows;
  Window* raw = w.get();
  s.windows[c.h] = std::move(w);
  if (child) {
    FindLocked(parent_h)->children.push_back(c.h);
  } else {
    LinkTopLevelLocked(raw);
  }
  return true;
}

// A class menu is loaded for a top-level window that was given none.
bool LoadClassMenu(Creation& c) {
  if (!c.class_menu && c.class_menu_text.empty()) return true;
  const MenuBarHooks* hooks = CurrentMenuBarHooks();
  if (hooks && hooks->load_menu) {
    HMENU m = hooks->load_menu(c.instance, c.class_menu ? c.class_menu : c.class_menu_text.c_str());
    std::lock_guard<std::mutex> lock(S().mu);
    if (Window* w = FindLocked(c.h)) w->menu = m;
  }
  return true;
}

// A window the user may size starts within the tracking sizes WM_GETMINMAXINFO gives.
bool FitTrackingSize(Creation& c) {
  State& s = S();
  bool sizing;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(c.h);
    sizing = w && ((w->style & WS_THICKFRAME) || !(w->style & (WS_POPUP | WS_CHILD)));
  }
  if (!sizing) return true;
  MINMAXINFO mm = MinMaxInfo(c.h);
  std::lock_guard<std::mutex> lock(s.mu);
  if (Window* w = FindLocked(c.h)) {
    int cx = std::clamp<int>(w->rect.right - w->rect.left, mm.ptMinTrackSize.x,
                             std::max(mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x));
    int cy = std::clamp<int>(w->rect.bottom - w->rect.top, mm.ptMinTrackSize.y,
                             std::max(mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y));
    w->rect.right = w->rect.left + cx;
    w->rect.bottom = w->rect.top + cy;
    w->client = w->rect;
    w->normal = w->rect;
  }
  return true;
}

// WM_NCCREATE with the creation parameters; a window that refuses it is freed at once.
bool SendNcCreate(Creation& c) {
  State& s = S();
  c.cs.lpCreateParams = c.param;
  c.cs.hInstance = c.instance;
  c.cs.hMenu = c.menu;
  c.cs.hwndParent = c.parent;
  c.cs.style = static_cast<LONG>(c.style);
  c.cs.lpszName = c.window_name;
  c.cs.lpszClass = c.class_name;
  c.cs.dwExStyle = c.ex_style;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(c.h);
    if (!w) return false;
    c.cs.x = w->rect.left;
    c.cs.y = w->rect.top;
    c.cs.cx = w->rect.right - w->rect.left;
    c.cs.cy = w->rect.bottom - w->rect.top;
  }
  if (SendInternal(c.h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&c.cs))) return true;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (Window* w = FindLocked(c.h)) w->stage = Stage::kDestroying;
  }
  FinalizeWindow(c.h);
  return false;
}

// WM_NCCALCSIZE gives the client rectangle.
bool CalcClientArea(Creation& c) {
  State& s = S();
  RECT frame;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(c.h);
    if (!w) return false;
    frame = w->rect;
  }
  SendInternal(c.h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&frame));
  std::lock_guard<std::mutex> lock(s.mu);
  Window* w = FindLocked(c.h);
  if (!w) return false;
  w->client = frame;
  return true;
}

// WM_CREATE; -1 destroys the window.
bool SendCreate(Creation& c) {
  if (SendInternal(c.h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&c.cs)) != -1) return true;
  DestroyWindow(HW(c.h));
  return false;
}

// The window is alive: published, then told its size and place; every ancestor hears of a
// new child, up to one that does not want to.
bool Announce(Creation& c) {
  State& s = S();
  RECT client{};
  uint32_t parent_h = 0;
  LONG_PTR id = 0;
  DWORD ex = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Window* w = FindLocked(c.h);
    if (!w) return false;
    w->stage = Stage::kAlive;
    client = w->client;
    parent_h = w->parent;
    id = w->id;
    ex = w->ex_style;
    if (!w->parent) PublishLocked();
  }
  SendInternal(c.h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  SendInternal(c.h, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  if (!parent_h || (ex & WS_EX_NOPARENTNOTIFY)) return true;
  uint32_t cur = c.h;
  uint32_t p = parent_h;
  while (p) {
    SendInternal(p, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(id)), reinterpret_cast<LPARAM>(HW(c.h)));
    std::lock_guard<std::mutex> lock(s.mu);
    Window* pw = FindLocked(p);
    Window* cw = FindLocked(cur);
    if (!pw || !cw || !pw->parent || (pw->ex_style & WS_EX_NOPARENTNOTIFY)) break;
    cur = p;
    p = pw->parent;
  }
  return true;
}

// Shows the window in the state its style asks for; a minimised or maximised window that is
// not visible is placed in that state without being shown.
bool ShowAsAsked(Creation& c) {
  HWND hwnd = HW(c.h);
  if (c.style & (WS_MAXIMIZE | WS_MINIMIZE)) {
    int cmd = (c.style & WS_MAXIMIZE) ? (c.visible ? SW_SHOWMAXIMIZED : SW_MAXIMIZE)
                                      : (c.visible ? SW_SHOWMINIMIZED : SW_MINIMIZE);
    ShowWindow(hwnd, cmd);
    if (!c.visible) ShowWindow(hwnd, SW_HIDE);
  } else if (c.visible) {
    ShowWindow(hwnd, SW_SHOW);
  }
  return true;
}

}  // namespace
}  // namespace vell::user

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  using namespace vell::user;
  CurrentQueue();
  // The system's classes and the menu bar code are there from the first window on, so that a
  // program can make a "Button" or a window with a class menu before it has used a dialog or a
  // menu.
  EnsureSystemClasses();
  Creation c{ex_style, class_name, window_name, style, x, y, width, height, parent, menu, instance, param};
  c.visible = (style & WS_VISIBLE) != 0;
  using Step = bool (*)(Creation&);
  static constexpr Step kSteps[] = {MakeRecord,   LoadClassMenu, FitTrackingSize, SendNcCreate,
                                    CalcClientArea, SendCreate,  Announce,        ShowAsAsked};
  for (Step step : kSteps) {
    if (!step(c)) return nullptr;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  return FindLocked(c.h) ? HW(c.h) : nullptr;
}
