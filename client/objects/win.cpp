/*
 * Ties the view tree to Win32 windows. Create works out the outer rectangle, links the view into
 * the tree, makes the window and enters its handle in a table; CommonWindowProc finds the object
 * through that table and hands it the messages. HandleMessage turns them into calls for focus,
 * keys, mouse, scrolling and painting. The origin of viewRect is the scroll position, so client
 * points are shifted by it on the way in and content rectangles are shifted back on the way out.
 * Several handlers look the handle up again after a call that may have destroyed the window.
 */
#include "client/objects/win.h"

#include <algorithm>
#include <vector>

#include "client/objects/colormenu.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "client/objects/mouse.h"
#include "client/objects/popupmenu.h"
#include "platform/user/controls.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user_input.h"

HWND gMdiClientWindow = nullptr;
CWin* gMainFrame = nullptr;
int32_t gSdiMode = 0;
CView* gTrackedView = nullptr;

namespace {

// Lets CommonWindowProc deliver WM_CREATE, which arrives before Create has entered the handle in
// the table.
CWin* gCreating = nullptr;  // the window whose creation is in progress
// Set while Show runs: the moves and sizes that ShowWindow causes are then neither laid out nor
// tracked.
bool gShowing = false;
// True between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE. Meanwhile gMoved and gSized only collect what
// happened, so a drag saves the placement at its end and not at each step.
bool gInSizeMove = false;
bool gMoved = false;
bool gSized = false;
ClipboardFormatHook gFormatHook = nullptr;
ClipboardRenderHook gRenderHook = nullptr;
ClipboardRenderAllHook gRenderAllHook = nullptr;

constexpr int32_t kPushLimit = 150;
constexpr UINT kColorItemWidth = 100;

bool IsColorCommand(UINT id) { return id >= kCmdFirstColor && id <= kCmdLastColor; }
constexpr POINT kPush{3, 20};

// Compares the pointer without following it, so it can be asked after win has been destroyed. The
// caller must have copied the handle beforehand, because win->hwnd can no longer be read then.
bool IsOpen(CWin* win, HWND hwnd) { return HwndTableLookup(hwnd) == win; }

// Styles of CreateWithAttrs from the frame attributes.
void StylesFromAttrs(int32_t attrs, DWORD* style, DWORD* exStyle, bool* mdi) {
  *style = 0;
  *exStyle = 0;
  *mdi = false;
  // The first attribute that matches decides the base style: child outranks popup and modal, and
  // these outrank document. The tests after this chain only add to it, except that floating takes
  // a window out of the MDI client. A document with kFrameBorder and kFrameResizable, outside SDI
  // mode and not on the desktop, gets WS_CLIPCHILDREN and WS_THICKFRAME with mdi true.
  if (attrs & kFrameChild) {
    *style |= WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  } else if (attrs & (kFramePopup | kFrameModal)) {
    *style |= WS_POPUP;
  } else if (attrs & kFrameDocument) {
    *style |= WS_CLIPCHILDREN;
    *mdi = !(attrs & kFrameOnDesktop) && !gSdiMode;
  } else {
    *style |= WS_POPUP | WS_CLIPSIBLINGS;
  }
  if (attrs & kFrameFloating) {
    *mdi = false;
    *exStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  }
  if (attrs & kFrameToolCaption) {
    *style |= WS_CAPTION;
    *exStyle |= WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW;
  }
  if (attrs & (kFrameCaption | kFramePopup)) *style |= WS_CAPTION;
  if (attrs & kFrameBorder) *style |= (attrs & kFrameResizable) ? WS_THICKFRAME : WS_BORDER;
  if (attrs & kFrameModal) *exStyle |= WS_EX_DLGMODALFRAME;
  if (attrs & kFrameMinMax) {
    *style |= WS_SYSMENU | WS_MINIMIZEBOX;
    if (attrs & kFrameResizable) *style |= WS_MAXIMIZEBOX;
    if (attrs & kFramePopup) *style |= WS_CAPTION;
  }
  if (attrs & kFrameSysMenu) *style |= WS_SYSMENU;
  if (attrs & kFrameHScroll) *style |= WS_HSCROLL;
  if (attrs & kFrameVScroll) *style |= WS_VSCROLL;
}

// Moves (and for a resizable window first shrinks) a rectangle into an area.
void FitInto(RECT* r, const RECT& area, bool resizable) {
  if (resizable) {
    r->right = std::min(r->right, r->left + (area.right - area.left));
    r->bottom = std::min(r->bottom, r->top + (area.bottom - area.top));
  }
  // The near edges are checked last and win, so a rectangle too large for the area keeps its top
  // left corner in view. In an area from 0 to 800, 700..1000 gets dx = -200 and lands on 500..800.
  // A fixed 100..1000 also starts with -200, but its left edge would be at -100, so dx becomes
  // -100 and it ends at 0..900.
  int dx = 0, dy = 0;
  if (r->right > area.right) dx = area.right - r->right;
  if (r->bottom > area.bottom) dy = area.bottom - r->bottom;
  if (r->left + dx < area.left) dx = area.left - r->left;
  if (r->top + dy < area.top) dy = area.top - r->top;
  OffsetRect(r, dx, dy);
}

}  // namespace

void SetClipboardHooks(ClipboardFormatHook format, ClipboardRenderHook render, ClipboardRenderAllHook renderAll) {
  gFormatHook = format;
  gRenderHook = render;
  gRenderAllHook = renderAll;
}

CWin* WinFromHandle(HWND hwnd) {
  CPropertyRoot* object = HwndTableLookup(hwnd);
  // The table holds property objects in general, so the class is tested before the cast. A handle
  // the table does not know gives null.
  return object != nullptr && object->IsKindOf(kClassIdWin) ? static_cast<CWin*>(object) : nullptr;
}

CWin* TopWindowOf(CView* view) {
  for (CView* v = view; v != nullptr; v = v->parent) {
    if (v->IsKindOf(kClassIdWin) && static_cast<CWin*>(v)->IsTopWindow()) return static_cast<CWin*>(v);
  }
  return nullptr;
}

namespace {

// The object is compared by address and not followed, so a pointer to something already destroyed
// may be passed in.
bool SubtreeHolds(const CView* view, const CPropertyRoot* object) {
  if (view == object) return true;
  for (const CView* v = view->firstSubview; v != nullptr; v = v->nextSibling) {
    if (SubtreeHolds(v, object)) return true;
  }
  return false;
}

bool WindowsHold(HWND first, const CPropertyRoot* object) {
  for (HWND h = first; h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (CWin* w = WinFromHandle(h); w != nullptr && SubtreeHolds(w, object)) return true;
  }
  return false;
}

}  // namespace

int32_t IsViewOpen(const CPropertyRoot* object) {
  if (object == nullptr) return 0;
  // MDI children are searched on their own because they are children of the client window, and the
  // walk over top-level windows below does not meet them.
  if (gMdiClientWindow != nullptr && WindowsHold(GetWindow(gMdiClientWindow, GW_CHILD), object)) return 1;
  return WindowsHold(GetTopWindow(nullptr), object) ? 1 : 0;
}

int32_t RegisterWindowClasses(HINSTANCE instance) {
  SetWindowObjectOpenProc(IsViewOpen);
  vell::user::EnsureSystemClasses();
  WNDCLASSA wc{};
  wc.style = 0;  // double clicks are told apart by the views from the event times
  wc.lpfnWndProc = CommonWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = "KLWindow";
  // A class that is already registered counts as success, so a second call answers 1 as well.
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? 1 : 0;
}

CWin::CWin() = default;

CWin::~CWin() {
  // The subviews go first. Otherwise DestroyWindow below would take the child windows down with
  // this one, while their objects still held the handles.
  Remove();
  while (drawNesting > 0) UnfocusDraw();
  if (gTrackedView == this) gTrackedView = nullptr;
  if (hwnd != nullptr) {
    HWND h = hwnd;
    // The handle leaves the table before the window is destroyed, so the messages of its
    // destruction no longer reach this half-destroyed object. The loop after it removes further
    // entries for the same handle.
    HwndTableRemove(h);
    while (HwndTableLookup(h) != nullptr) HwndTableRemove(h);
    hwnd = nullptr;
    // A subclassed window gets its own procedure back, so that it sees its destruction.
    if (previousProc != nullptr) SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc));
    // An MDI child has to be destroyed through its client window, which keeps its own record of
    // the children and of the active one.
    if (mdiChild && gMdiClientWindow != nullptr && GetParent(h) == gMdiClientWindow) {
      SendMessageA(gMdiClientWindow, WM_MDIDESTROY, reinterpret_cast<WPARAM>(h), 0);
    } else {
      DestroyWindow(h);
    }
  }
  if (gMainFrame == this) gMainFrame = nullptr;
}

const PropertyEntry* CWin::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CWin", kClassIdWin,
      {{"WhichView", kPropTypeLong, &whichView, 1}, {"WindPaneRect", kPropTypeRect, &windPaneRect, 2},
       {"WindowFrameAttrs", kPropTypeShort, &windowFrameAttrs, 77}, {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79}});
  return d.data();
}

int32_t CWin::IsKindOf(int32_t classId) { return classId == kClassIdWin ? 1 : CView::IsKindOf(classId); }

int32_t CWin::CreateWithAttrs(const RECT* rect, int32_t view, int32_t attrs, CView* parentView, CCommander* next,
                              int32_t mode) {
  DWORD style = 0, exStyle = 0;
  bool mdi = false;
  StylesFromAttrs(attrs, &style, &exStyle, &mdi);
  // Must be set before Create, which reads it to choose the placement area and the way the window
  // is made. Without a client window a document becomes an ordinary top-level window.
  mdiChild = mdi && gMdiClientWindow != nullptr ? 1 : 0;
  return Create(nullptr, "", style, exStyle, nullptr, rect, view, attrs, parentView, next, mode);
}

namespace {

// Where a top-level window is placed: its MDI client's area, else the work area below a
// caption's height.
RECT PlacementArea(HWND container) {
  RECT area{};
  if (container != nullptr) {
    GetClientRect(container, &area);
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    area.top += GetSystemMetrics(SM_CYCAPTION);
  }
  return area;
}

}  // namespace

void CWin::KeepInPlacementArea() {
  if (hwnd == nullptr || IsIconic(hwnd) || IsZoomed(hwnd)) return;
  HWND container = mdiChild ? gMdiClientWindow : nullptr;
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  // GetWindowRect answers in screen coordinates, but an MDI child is positioned relative to its
  // client window; the count of 2 maps both corners.
  if (container != nullptr) MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(&outer), 2);
  RECT moved = outer;
  FitInto(&moved, PlacementArea(container), false);
  if (moved.left != outer.left || moved.top != outer.top)
    SetWindowPos(hwnd, nullptr, moved.left, moved.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWin::PlaceNewWindow(RECT* outer) {
  HWND container = mdiChild ? gMdiClientWindow : nullptr;
  const RECT area = PlacementArea(container);
  FitInto(outer, area, (windowFrameAttrs & kFrameResizable) != 0);
  // A window opened right on top of another one moves down and right until it shows.
  HWND first = container != nullptr ? GetWindow(container, GW_CHILD) : GetTopWindow(nullptr);
  // Each push starts the walk over from the first window, because the new position may lie on one
  // already passed. With windows at (100,100) and (103,120), a new one at (100,100) moves to
  // (103,120) and then to (106,140). The limit ends the search when the positions stay taken.
  for (int32_t pushes = 0; pushes < kPushLimit;) {
    bool pushed = false;
    for (HWND h = first; h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
      CWin* other = WinFromHandle(h);
      if (other == nullptr || other == this || !other->IsTopWindow()) continue;
      RECT r{};
      GetWindowRect(h, &r);
      if (container != nullptr) MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(&r), 2);
      if (std::abs(r.left - outer->left) <= 2 && std::abs(r.top - outer->top) <= 2) {
        OffsetRect(outer, kPush.x, kPush.y);
        pushed = true;
        ++pushes;
        break;
      }
    }
    if (!pushed) break;
  }
}

int32_t CWin::Create(const char* className, const char* title, DWORD style, DWORD exStyle, void* param,
                     const RECT* rect, int32_t view, int32_t attrs, CView* parentView, CCommander* next,
                     int32_t mode) {
  RECT r = rect != nullptr ? *rect : RECT{windPaneRect.left, windPaneRect.top, windPaneRect.right, windPaneRect.bottom};
  // A view that already has its window is only moved; the other arguments are ignored.
  if (hwnd != nullptr) {
    SetFrameRect(r);
    return 0;
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // A class named by the caller brings its own window procedure, which is replaced further down
  // once the window exists.
  subclassed = className != nullptr ? 1 : 0;
  if (className == nullptr) className = "KLWindow";
  acceptFocus = parentView != nullptr ? parentView->acceptFocus : acceptFocus;
  windowFrameAttrs = static_cast<int16_t>(attrs);
  menuMode = mode;
  RECT outer = r;
  // The rectangle passed in is the client area. It is grown by the frame and caption before
  // placement, so that placement works with the whole window.
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  if (!IsPane() && !(attrs & kFrameChild)) PlaceNewWindow(&outer);
  // Linked before the window is made, so that code run by WM_CREATE finds the parent. If creation
  // fails, the view stays linked until Remove or its destruction.
  AttachToParent(view, parentView, next);
  HWND owner = nullptr;
  CWin* parentWin = parentView != nullptr && parentView->IsKindOf(kClassIdWin) ? static_cast<CWin*>(parentView) : nullptr;
  if (parentWin != nullptr && parentWin != this) owner = parentWin->hwnd;
  gCreating = this;
  if (mdiChild && gMdiClientWindow != nullptr) {
    MDICREATESTRUCTA mcs{className, title, instance, outer.left, outer.top, outer.right - outer.left,
                         outer.bottom - outer.top, style, 0};
    hwnd = reinterpret_cast<HWND>(SendMessageA(gMdiClientWindow, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
  } else {
    HWND created = CreateWindowExA(exStyle, className, title, style, outer.left, outer.top, outer.right - outer.left,
                                   outer.bottom - outer.top, owner, nullptr, instance, param);
    // For the common class WM_CREATE has stored the handle already. A class with its own procedure
    // has not passed through CommonWindowProc, so its handle is taken from the result.
    if (hwnd == nullptr) hwnd = created;
  }
  gCreating = nullptr;
  if (hwnd == nullptr) return -1;
  hSizing = 0;
  vSizing = 0;
  ReadViewRect();
  RECT frame{};
  GetFrameRect(&frame);
  windPaneRect = PropRect{frame.left, frame.top, frame.right, frame.bottom};
  if (!HwndTableAdd(hwnd, this)) {
    OutputDebugStringA("HWND HashTable full\n");
    return -1;
  }
  if (subclassed) {
    WNDPROC current = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC));
    // Our own procedure must not be kept as the previous one: DefaultProc would call it, and the
    // two would call each other without end.
    previousProc = current == CommonWindowProc ? nullptr : current;
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CommonWindowProc));
  }
  if (IsPane() && owner != nullptr) ShowWindow(hwnd, SW_SHOWNA);
  // The client area activates a new child while making it, before the child is known by its
  // handle here: that activation (the menus of the child's object, its session's Admin menu)
  // is carried out now.
  if (mdiChild && gMdiClientWindow != nullptr && !active &&
      reinterpret_cast<HWND>(SendMessageA(gMdiClientWindow, WM_MDIGETACTIVE, 0, 0)) == hwnd)
    Activate();
  // The focus came with that activation too, unseen here: the commands of the menu bar go to
  // the new window, not to the one that had the focus before it.
  if (acceptFocus && GetFocus() == hwnd && gTarget != this) TakeTarget();
  // A pane added to a window that is already active would otherwise stay inactive until the next
  // activation.
  if (parentView != nullptr && parentView->active && !active) Activate();
  if (mdiChild && gMdiClientWindow != nullptr) SendMessageA(gMdiClientWindow, WM_MDIREFRESHMENU, 0, 0);
  return 0;
}

void CWin::ReadViewRect() {
  RECT client{};
  GetClientRect(hwnd, &client);
  // Only the size is read anew; the origin, which is the scroll position, stays. With an origin of
  // (40,100) and a client area of 300 by 200, the right edge becomes 340 and the bottom 300.
  viewRect.right = viewRect.left + client.right;
  viewRect.bottom = viewRect.top + client.bottom;
}

LRESULT CALLBACK CommonWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (CWin* win = WinFromHandle(hwnd); win != nullptr) return win->HandleMessage(message, wparam, lparam);
  // Until the handle is in the table, WM_CREATE is the one message the object gets. Sizes and
  // moves sent during creation go to the default procedure, which is why Create reads the geometry
  // itself afterwards.
  if (message == WM_CREATE && gCreating != nullptr) {
    gCreating->hwnd = hwnd;
    return gCreating->HandleMessage(message, wparam, lparam);
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

LRESULT CWin::DefaultProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (previousProc != nullptr) return CallWindowProcA(previousProc, hwnd, message, wparam, lparam);
  // An MDI child needs this procedure instead of DefWindowProc, since it carries out the MDI side
  // of activating, sizing and maximizing. A subclassed window's own procedure goes before both.
  if (mdiChild && gMdiClientWindow != nullptr) return DefMDIChildProcA(hwnd, message, wparam, lparam);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

void CWin::TrackPlacement(int32_t sized) {
  // During a drag only a flag is set, and WM_EXITSIZEMOVE calls again to do the work once. A
  // minimized or maximized window updates windPaneRect but does not save its placement, so the one
  // saved last for the normal state is kept.
  if (IsIconic(hwnd) || IsZoomed(hwnd) || !gInSizeMove) {
    if (!IsIconic(hwnd) && !IsZoomed(hwnd)) SavePlacement(sized);
    RECT frame{};
    GetFrameRect(&frame);
    windPaneRect = PropRect{frame.left, frame.top, frame.right, frame.bottom};
    return;
  }
  (sized ? gSized : gMoved) = true;
}

void CWin::TakeTarget() {
  BecomeTarget();
  if (parent != nullptr) parent->activeSubview = this;
  CView* end = this;
  while (end->activeSubview != nullptr) end = end->activeSubview;
  // The target becomes the deepest view on the activeSubview path, so returning to a window
  // returns to the pane used last. It is set before that view is asked, and falls back to this
  // window if the view refuses.
  gTarget = end;
  if (end != this && !end->CanBeTarget()) gTarget = this;
}

LRESULT CWin::OnFocusMessage(UINT message) {
  if (message == WM_SETFOCUS) {
    if (!acceptFocus) return 0;
    TakeTarget();
    return DefaultProc(message, 0, 0);
  }
  // The handle is copied first in case ResignTarget ends with this object destroyed; DefaultProc
  // reads members and may run only if the table still knows the window.
  HWND self = hwnd;
  ResignTarget();
  if (!IsOpen(this, self)) return 0;
  return DefaultProc(message, 0, 0);
}

LRESULT CWin::OnKeyDown(WPARAM key, LPARAM lparam) {
  static const int kKeys[] = {8, 9, 13, 27, 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 47, 145};
  // DoKey gets either a character or a key code, with 0 for the other. Keys in the list are sent
  // from here as codes, while typed characters come through WM_CHAR.
  if (std::find(std::begin(kKeys), std::end(kKeys), static_cast<int>(key)) != std::end(kKeys)) {
    NoteInputEvent(WM_KEYDOWN, 0, POINT{}, GetMessageTime());
    DoKey(0, static_cast<int32_t>(key));
    return 0;
  }
  // The rest is the system's: the menu key and Shift+F10 ask for the context menu.
  return DefaultProc(WM_KEYDOWN, key, lparam);
}

LRESULT CWin::OnMouseDown(UINT message, WPARAM keys, LPARAM lparam) {
  HWND self = hwnd;
  if (gTarget != this && acceptFocus) CanBeTarget();
  // The halves of lparam are signed: without the cast to int16_t, a point at -1, left of or above
  // the client area, would read as 65535.
  POINT screen{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
  ClientToScreen(hwnd, &screen);
  NoteInputEvent(message, keys, screen, GetMessageTime());
  // Taking the focus above runs other handlers, which may have destroyed this window.
  if (!IsOpen(this, self)) return 0;
  FocusDraw();
  // Views work in content coordinates: a click at client x 30 in a window scrolled right by 200 is
  // passed on as 230.
  POINT local{static_cast<int16_t>(LOWORD(lparam)) + viewRect.left, static_cast<int16_t>(HIWORD(lparam)) + viewRect.top};
  gClickView = this;
  Click(local);
  // Click may dispose of this window. The comparison uses the address alone, and it fails if the
  // destructor has cleared the pointer or a nested click has replaced it.
  if (gClickView == this) gClickView = nullptr;
  // If the window is gone, its destructor has already undone the FocusDraw above.
  if (IsOpen(this, self)) UnfocusDraw();
  return 0;
}

LRESULT CWin::OnMouseMove(LPARAM lparam) {
  POINT local{static_cast<int16_t>(LOWORD(lparam)) + viewRect.left, static_cast<int16_t>(HIWORD(lparam)) + viewRect.top};
  AdjustCursor(local);
  // Entering and leaving are worked out from which window last saw the mouse. The destructor
  // clears gTrackedView, so MouseLeave is not called on a window that has died.
  if (gTrackedView != this) {
    if (gTrackedView != nullptr) gTrackedView->MouseLeave();
    gTrackedView = this;
    MouseEnter();
  }
  return 0;
}

LRESULT CWin::OnScroll(UINT message, WPARAM wparam) {
  const bool vertical = message == WM_VSCROLL;
  const int32_t base = vertical ? kCmdLineUp : kCmdLineLeft;
  const int code = LOWORD(wparam);
  switch (code) {
    case SB_LINEUP: DoScrollCommand(base, 0); break;
    case SB_LINEDOWN: DoScrollCommand(base + 1, 0); break;
    case SB_PAGEUP: DoScrollCommand(base + 2, 0); break;
    case SB_PAGEDOWN: DoScrollCommand(base + 3, 0); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      int32_t position = static_cast<int16_t>(HIWORD(wparam));
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &info);
      if (info.nMax > 32767) {
        // The message carries only 16 bits: take the position from the cursor along the bar.
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(hwnd, &cursor);
        RECT client{};
        GetClientRect(hwnd, &client);
        const int thumb = GetSystemMetrics(vertical ? SM_CYVSCROLL : SM_CXHSCROLL);
        // Leaves out the two arrow buttons and a thumb, each taken to be as long as an arrow. With
        // a client height of 351 and arrows of 17, extent is 300; a cursor at y 167 and nMax 60000
        // give 150 * 60000 / 300 = 30000. A cursor beyond the ends gives a value outside the
        // range, which DoScrollCommand clamps.
        const int extent = (vertical ? client.bottom : client.right) - 3 * thumb;
        position = extent > 0 ? MulDiv((vertical ? cursor.y : cursor.x) - thumb, info.nMax, extent) : 0;
      }
      DoScrollCommand(vertical ? kCmdScrollV : kCmdScrollH, position);
      break;
    }
    default: break;
  }
  return 0;
}

LRESULT CWin::OnRenderFormat(UINT message, WPARAM wparam) {
  if (message == WM_RENDERALLFORMATS) {
    if (gRenderAllHook != nullptr) (void)gRenderAllHook();
    return 0;
  }
  // The system asks here for data that was promised to the clipboard but not yet supplied. The
  // first hook turns the clipboard format into a data type, and 0 means there is nothing to
  // render.
  if (gFormatHook != nullptr && gRenderHook != nullptr) {
    const int32_t type = gFormatHook(static_cast<UINT>(wparam));
    if (type != 0) (void)gRenderHook(type);
  }
  return 0;
}

LRESULT CWin::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITMENU:
      // A menu of the bar opens: it shows the states of the commands for the target now, not
      // as the last half-second refresh left them.
      if (gMenuBar != nullptr && reinterpret_cast<HMENU>(wparam) == gMenuBar->GetMenu()) RefreshMenuStates();
      return DefaultProc(message, wparam, lparam);
    case WM_MOVE:
      if (!gShowing) TrackPlacement(0);
      return DefaultProc(message, wparam, lparam);
    case WM_SIZE:
      if (!gShowing) {
        // A minimized window reports a client area of 0 by 0. Passing that on would squeeze its
        // panes to nothing, so the layout is left alone.
        if (wparam != SIZE_MINIMIZED) Resized(LOWORD(lparam), HIWORD(lparam));
        TrackPlacement(1);
      }
      return DefaultProc(message, wparam, lparam);
    case WM_ACTIVATE:
      if (!acceptFocus) return 0;
      if (LOWORD(wparam) == WA_INACTIVE) Deactivate(); else Activate();
      return DefaultProc(message, wparam, lparam);
    case WM_MDIACTIVATE:
      // Both the window losing the activation and the one gaining it get this message; lparam
      // names the one gaining it. That one first gives the target back to its deepest active
      // subview.
      if (reinterpret_cast<HWND>(lparam) == hwnd) {
        CView* deepest = this;
        while (deepest->activeSubview != nullptr) deepest = deepest->activeSubview;
        if (deepest != this) deepest->CanBeTarget();
        Activate();
      } else {
        Deactivate();
      }
      return DefaultProc(message, wparam, lparam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      return OnFocusMessage(message);
    case WM_PAINT:
      Paint();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ERASEBKGND:
      // Answering 1 tells the system that the background is done, so with eraseFlag off, Draw has
      // to cover the whole area itself.
      if (!eraseFlag) return 1;
      return DefaultProc(message, wparam, lparam);
    case WM_MOUSEACTIVATE:
      if (!acceptFocus) return MA_NOACTIVATE;
      return DefaultProc(message, wparam, lparam);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{80, 20};
      return DefaultProc(message, wparam, lparam);
    }
    case WM_WINDOWPOSCHANGING:
      // Kept from the default procedure, which would apply the WM_GETMINMAXINFO limits to a
      // resizable window here. A pane can thus be made smaller than 80 by 20.
      return 0;
    case WM_KEYDOWN:
      return OnKeyDown(wparam, lparam);
    case WM_CHAR:
      NoteInputEvent(WM_CHAR, 0, POINT{}, GetMessageTime());
      DoKey(static_cast<int32_t>(wparam), 0);
      return 0;
    case WM_COMMAND:
      // The high word is 0 for a menu item and 1 for an accelerator. Larger values are
      // notifications from controls and are not commands.
      if (wparam <= 0x1FFFF) (void)DispatchCommand(LOWORD(wparam));
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      return OnScroll(message, wparam);
    case WM_MOUSEMOVE:
      return OnMouseMove(lparam);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      return OnMouseDown(message, wparam, lparam);
    case WM_CONTEXTMENU: {
      // A right click, Shift+F10 or the menu key: the current target's context menu opens at
      // the point, or at the window's corner for a key (both coordinates -1).
      POINT at{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
      if (at.x < 0 && at.y < 0) {
        at = POINT{0, 0};
        ClientToScreen(hwnd, &at);
      }
      (void)ShowContextMenu(gTarget, hwnd, at);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      POINT screen{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
      ClientToScreen(hwnd, &screen);
      NoteMouseRelease(screen, GetMessageTime());
      // The default procedure must still see the release of the right button, because it produces
      // the WM_CONTEXTMENU handled above.
      return DefaultProc(message, wparam, lparam);
    }
    case WM_ENTERSIZEMOVE:
      gInSizeMove = true;
      gMoved = gSized = false;
      return 0;
    case WM_EXITSIZEMOVE:
      // Cleared before the calls below; with the flag still set, TrackPlacement would only note
      // the change again and save nothing.
      gInSizeMove = false;
      if (gMoved) TrackPlacement(0);
      if (gSized) TrackPlacement(1);
      return 0;
    case WM_RENDERFORMAT:
    case WM_RENDERALLFORMATS:
      return OnRenderFormat(message, wparam);
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item == nullptr || item->CtlType != ODT_MENU || !IsColorCommand(item->itemID)) break;
      DrawColorMenuItem(item);
      return 0;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (item == nullptr || item->CtlType != ODT_MENU || !IsColorCommand(item->itemID)) break;
      item->itemWidth = kColorItemWidth;
      item->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU));
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      // A control's colors are asked of its parent window. The question is handed to the control's
      // own object, and the default applies when there is none or it gives no brush.
      if (CWin* control = WinFromHandle(reinterpret_cast<HWND>(lparam)); control != nullptr && control != this) {
        if (HBRUSH brush = control->ControlBackground(reinterpret_cast<HDC>(wparam))) {
          return reinterpret_cast<LRESULT>(brush);
        }
      }
      return DefaultProc(message, wparam, lparam);
    case 9912:
      return 0;
    default:
      break;
  }
  return DefaultProc(message, wparam, lparam);
}

void CWin::FocusDraw() {
  if (hwnd == nullptr) return;
  // Nested calls share one device context. Its origin is set to the scroll position, so drawing
  // uses content coordinates. Each call needs a matching UnfocusDraw, and the last of these
  // releases the context.
  if (dc == nullptr) {
    dc = GetDC(hwnd);
    SetWindowOrgEx(dc, viewRect.left, viewRect.top, nullptr);
  }
  ++drawNesting;
  PortFocus(dc);
  // With TA_UPDATECP, text output starts at the current position and ignores the coordinates given
  // to it, so drawing code has to move there first.
  SetTextAlign(dc, TA_BASELINE | TA_UPDATECP);
  SetBkMode(dc, TRANSPARENT);
  PortSysColor(kPortColorWindow, 1);
  PortSysColor(kPortColorWindowText, 0);
}

void CWin::UnfocusDraw() {
  if (drawNesting <= 0) return;
  --drawNesting;
  const bool last = drawNesting == 0;
  PortUnfocus(last);
  if (last && dc != nullptr) {
    ReleaseDC(hwnd, dc);
    dc = nullptr;
  }
}

void CWin::Paint() {
  PAINTSTRUCT ps{};
  HDC paintDc = BeginPaint(hwnd, &ps);
  RECT area = ps.rcPaint;
  OffsetRect(&area, viewRect.left, viewRect.top);
  // A paint can arrive inside a FocusDraw, for instance through UpdateWindow, so the context and
  // nesting in use are put aside here and restored at the end.
  HDC saved = dc;
  const int32_t savedNesting = drawNesting;
  dc = paintDc;
  SetWindowOrgEx(paintDc, viewRect.left, viewRect.top, nullptr);
  // From 0 the count goes to 1 and then 2. A FocusDraw and UnfocusDraw pair inside Draw goes to 3
  // and back, so it does not reach the 0 at which the context would be released.
  drawNesting = std::max(drawNesting, 1);  // the paint context is not released by UnfocusDraw
  ++drawNesting;
  PortFocus(paintDc);
  SetBkMode(paintDc, TRANSPARENT);
  Draw(area);
  PortUnfocus(true);
  drawNesting = savedNesting;
  dc = saved;
  EndPaint(hwnd, &ps);
}

void CWin::Resized(int32_t width, int32_t height) {
  // Panes are told the change, not the new size: a view 300 wide that becomes 350 wide passes on
  // dh = 50. A repeated size gives 0 and is ignored.
  const int32_t dh = viewRect.left + width - viewRect.right;
  const int32_t dv = viewRect.top + height - viewRect.bottom;
  if (dh == 0 && dv == 0) return;
  viewRect.right += dh;
  viewRect.bottom += dv;
  windPaneRect.right += dh;
  windPaneRect.bottom += dv;
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
    if (v->IsPane()) v->ParentResized(dh, dv);
  }
  // Scroll bars are adjusted in a second pass, after all panes have been resized. The cast
  // requires that a view answering IsPane is a CWin.
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
    if (v->IsPane()) static_cast<CWin*>(v)->AdjustScrollBars();
  }
}

void CWin::ParentResized(int32_t dh, int32_t dv) {
  // Sizing 0 stretches the pane with its parent. Horizontal 2 and vertical 4 keep its size and
  // move it with the far edge, and other values leave that axis alone.
  const bool horizontal = hSizing == 0 || hSizing == 2;
  const bool vertical = vSizing == 0 || vSizing == 4;
  if (!horizontal && !vertical) return;
  RECT frame{};
  GetFrameRect(&frame);
  // The deficit remembers how far a size went below 0. A pane 50 wide with dh = -80 comes to -30:
  // it is shown with width 0 and keeps -30. When the parent grows by 80 again, 0 - 30 + 80
  // restores 50.
  int32_t width = frame.right - frame.left + widthDeficit;
  int32_t height = frame.bottom - frame.top + heightDeficit;
  if (horizontal) {
    if (hSizing == 2) frame.left += dh; else width += dh;
  }
  if (vertical) {
    if (vSizing == 4) frame.top += dv; else height += dv;
  }
  widthDeficit = std::min(width, 0);
  heightDeficit = std::min(height, 0);
  SetWindowPos(hwnd, nullptr, frame.left, frame.top, std::max(width, 0), std::max(height, 0),
               SWP_NOZORDER | SWP_NOACTIVATE);
  GetFrameRect(&frame);
  windPaneRect = PropRect{frame.left, frame.top, frame.right, frame.bottom};
  ReadViewRect();
}

void CWin::GetFrameRect(RECT* rect) {
  *rect = RECT{};
  if (hwnd == nullptr) return;
  GetWindowRect(hwnd, rect);
  HWND container = GetParent(hwnd);
  // GetParent also returns the owner of a popup, hence the test for WS_CHILD. A child's frame is
  // then given in the parent's content coordinates, including its scroll position.
  if (container != nullptr && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
    MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(rect), 2);
    if (CWin* parentWin = WinFromHandle(container); parentWin != nullptr) {
      OffsetRect(rect, parentWin->viewRect.left, parentWin->viewRect.top);
    }
  }
}

void CWin::GetContentRect(RECT* rect) {
  *rect = RECT{};
  if (hwnd == nullptr) return;
  GetClientRect(hwnd, rect);
  // For a window that is no child the container is null, and the result is in screen coordinates.
  // Unlike GetFrameRect, the parent's scroll position is not added.
  const HWND container = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  MapWindowPoints(hwnd, container, reinterpret_cast<POINT*>(rect), 2);
}

void CWin::SetFrameRect(const RECT& rect) {
  RECT r = rect;
  if (r.bottom < r.top) r.bottom = r.top;
  HWND container = GetParent(hwnd);
  RECT place = r;
  if (CWin* parentWin = WinFromHandle(container); parentWin != nullptr && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
    // Undoes the shift made by GetFrameRect: a top of 150 in a parent scrolled down by 100 is
    // placed at 50. windPaneRect keeps the unshifted rectangle.
    OffsetRect(&place, -parentWin->viewRect.left, -parentWin->viewRect.top);
  }
  MoveWindow(hwnd, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
  windPaneRect = PropRect{r.left, r.top, r.right, r.bottom};
  ReadViewRect();
  AdjustScrollBars();
}

void CWin::InvalidateAll() {
  if (hwnd != nullptr) InvalidateRect(hwnd, nullptr, offscreen ? FALSE : TRUE);
}

void CWin::InvalRect(const RECT& local) {
  RECT r = local;
  OffsetRect(&r, -viewRect.left, -viewRect.top);
  InvalidateRect(hwnd, &r, offscreen ? FALSE : TRUE);
}

void CWin::ValidRect(const RECT& local) {
  RECT r = local;
  OffsetRect(&r, -viewRect.left, -viewRect.top);
  ValidateRect(hwnd, &r);
}

bool CWin::AwaitsPaint(const RECT& local) {
  if (hwnd == nullptr) return false;
  RECT r = local;
  OffsetRect(&r, -viewRect.left, -viewRect.top);
  HRGN pending = CreateRectRgn(0, 0, 0, 0);
  if (pending == nullptr) return false;
  // FALSE leaves the pending area and its background as they are, so asking changes nothing. Both
  // an error and an empty region count as nothing waiting.
  const bool waits = GetUpdateRgn(hwnd, pending, FALSE) > NULLREGION && RectInRegion(pending, &r);
  DeleteObject(pending);
  return waits;
}

void CWin::UpdateNow() {
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CWin::Show() {
  gShowing = true;
  ShowWindow(hwnd, (windowFrameAttrs & 0x0404) ? SW_SHOWNA : SW_SHOW);
  gShowing = false;
}

void CWin::Select() {
  if (mdiChild && gMdiClientWindow != nullptr) {
    SendMessageA(gMdiClientWindow, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(hwnd), 0);
  } else if (hwnd != nullptr) {
    // A window of its own (on the desktop): raised and made active.
    BringWindowToTop(hwnd);
    SetActiveWindow(hwnd);
  }
}

void CWin::Close() {
  // Nothing may touch the object after this call; the WM_CLOSE case returns at once for that
  // reason.
  if (CanClose()) CPropertyRoot::Dispose(this);
}

int32_t CWin::CanBeTarget() {
  if (hwnd != nullptr && IsWindowVisible(hwnd)) {
    // The focus message that follows sets gTarget through TakeTarget. A hidden window cannot take
    // that path and is only recorded in its parent, to be found when the parent takes the focus.
    SetFocus(hwnd);
  } else if (parent != nullptr) {
    parent->activeSubview = this;
  }
  return 1;
}

void CWin::GetScrollStep(int32_t vertical, int32_t* line, int32_t* page) {
  *line = 16;
  const int32_t extent = vertical ? viewRect.bottom - viewRect.top : viewRect.right - viewRect.left;
  *page = std::max(0, extent - 16);
}

void CWin::ScrollTo(int32_t h, int32_t v) {
  const int32_t dh = h - viewRect.left;
  const int32_t dv = v - viewRect.top;
  if (dh == 0 && dv == 0) return;
  // Painting still due is done first, while the origin matches what is on the screen.
  UpdateWindow(hwnd);
  ScrollWindowEx(hwnd, -dh, -dv, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
  OffsetRect(&viewRect, dh, dv);
  // A context held by an outer FocusDraw would otherwise go on drawing at the old scroll position.
  if (dc != nullptr) SetWindowOrgEx(dc, viewRect.left, viewRect.top, nullptr);
  for (CView* v2 = firstSubview; v2 != nullptr; v2 = v2->nextSibling) {
    RECT r{};
    v2->GetFrameRect(&r);
    OffsetRect(&r, dh, dv);
    v2->SetFrameRect(r);
  }
  UpdateWindow(hwnd);
}

namespace {
// The shift along one axis that brings [lo, hi) inside [viewLo, viewHi): the far edge in
// when it fits, else the near edge to the view's start.
int32_t RevealShift(int32_t lo, int32_t hi, int32_t viewLo, int32_t viewHi) {
  // With the view at 0..100, 120..150 gives min(50, 120) = 50, which brings its end to the edge.
  // 120..300 does not fit and gives min(200, 120) = 120, so its start is shown.
  if (hi > viewHi) return std::min(hi - viewHi, lo - viewLo);
  if (lo < viewLo) return lo - viewLo;
  return 0;
}
}  // namespace

void CWin::RevealRect(const RECT* rect) {
  if (rect == nullptr || hwnd == nullptr || rect->right <= rect->left || rect->bottom <= rect->top) return;
  // Brings the scroll ranges up to date first, because the position is clamped to them below.
  AdjustScrollBars();
  int32_t h = viewRect.left + RevealShift(rect->left, rect->right, viewRect.left, viewRect.right);
  int32_t v = viewRect.top + RevealShift(rect->top, rect->bottom, viewRect.top, viewRect.bottom);
  // Within what the scroll bars allow, when the window has them.
  int lo = 0, hi = 0;
  if ((windowFrameAttrs & kFrameHScroll) != 0) {
    GetScrollRange(hwnd, SB_HORZ, &lo, &hi);
    // std::clamp requires that the upper bound is not below the lower one, which the max ensures.
    h = std::clamp(h, lo, std::max(lo, hi));
  }
  if ((windowFrameAttrs & kFrameVScroll) != 0) {
    GetScrollRange(hwnd, SB_VERT, &lo, &hi);
    v = std::clamp(v, lo, std::max(lo, hi));
  }
  if (h == viewRect.left && v == viewRect.top) return;
  ScrollTo(h, v);
  // ScrollTo moves the content but not the thumbs, so they are set here.
  if ((windowFrameAttrs & kFrameHScroll) != 0) SetScrollPos(hwnd, SB_HORZ, h, TRUE);
  if ((windowFrameAttrs & kFrameVScroll) != 0) SetScrollPos(hwnd, SB_VERT, v, TRUE);
  AdjustScrollBars();
}

void CWin::ScrollRect(const RECT& local, int32_t dh, int32_t dv) {
  if (hwnd == nullptr || (dh == 0 && dv == 0)) return;
  RECT client = local;
  OffsetRect(&client, -viewRect.left, -viewRect.top);
  // Moves the pixels of one area and leaves viewRect alone. The signs are those of the picture: a
  // positive dv moves it down, whereas a larger v in ScrollTo moves it up.
  ScrollWindowEx(hwnd, dh, dv, &client, &client, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
}

int32_t CWin::DoScrollCommand(int32_t command, int32_t position) {
  const bool vertical = command >= kCmdLineUp && command <= kCmdScrollV;
  const bool horizontal = command >= kCmdLineLeft && command <= kCmdScrollH;
  if (!vertical && !horizontal) return 0;
  // Both axes number their commands in the same order, so one switch serves them: 0 to 3 are steps
  // from the current position, 4 and 5 aim at the ends, and the last takes the position given.
  const int32_t step = command - (vertical ? kCmdLineUp : kCmdLineLeft);
  const int bar = vertical ? SB_VERT : SB_HORZ;
  int32_t line = 0, page = 0;
  GetScrollStep(vertical ? 1 : 0, &line, &page);
  int minimum = 0, maximum = 0;
  GetScrollRange(hwnd, bar, &minimum, &maximum);
  int32_t now = GetScrollPos(hwnd, bar);
  int32_t wanted = now;
  switch (step) {
    case 0: wanted = now - line; break;
    case 1: wanted = now + line; break;
    case 2: wanted = now - page; break;
    case 3: wanted = now + page; break;
    case 4: wanted = -32767; break;
    case 5: wanted = 32767; break;
    default: wanted = position; break;
  }
  // In a range of 0 to 500, a line of 16 down from 490 asks for 506 and gets 500.
  wanted = std::clamp(wanted, minimum, std::max(minimum, maximum));
  const POINT origin = GetScrollOrigin();
  // Already there still counts as handled, so the command does not travel on to another handler.
  if (wanted == (vertical ? origin.y : origin.x)) return 1;
  ScrollTo(vertical ? origin.x : wanted, vertical ? wanted : origin.y);
  SetScrollPos(hwnd, bar, wanted, TRUE);
  return 1;
}

int32_t CWin::DoCommand(int32_t command) {
  if (DoScrollCommand(command, CurrentCommandParameter())) return 1;
  return CView::DoCommand(command);
}
