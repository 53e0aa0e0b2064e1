// The MDI client class and the frame and child default procedures.
#include "platform/user/mdi.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/win32/menus.h"
#include "platform/win32/user_input.h"

namespace vell::user {
namespace {

// The client's window byte 0 holds its state.
constexpr int kStateOffset = 0;

// A caption plus a frame height per step, so a window laid over another still leaves the lower
// one's title bar in view.
int CascadeStep() { return GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME); }

RECT ClientArea(HWND client) {
  RECT r{};
  GetClientRect(client, &r);
  return r;
}

// Hidden and minimised children keep their places during Cascade and Tile. The member of the same
// name calls this one by its full name.
bool Arrangeable(HWND child) {
  return IsWindowVisible(child) && !IsIconic(child);
}

// WM_CREATE: the creation record gives the window menu and the first child id.
LRESULT OnCreate(HWND hwnd, const CREATESTRUCTA* create) {
  // The window owns this object: OnNcDestroy deletes it, and nothing else may.
  auto* state = new MdiClient;
  state->self = hwnd;
  // Without a creation record there is no window menu and child ids start at 0.
  if (create != nullptr && create->lpCreateParams != nullptr) {
    const auto* record = static_cast<const CLIENTCREATESTRUCT*>(create->lpCreateParams);
    state->window_menu = record->hWindowMenu;
    state->first_child_id = record->idFirstChild;
  }
  // From here on MdiClient::Of answers the state. Messages that come earlier get null and go to
  // DefWindowProcA.
  SetWindowLongPtrA(hwnd, kStateOffset, reinterpret_cast<LONG_PTR>(state));
  // The bars show only while children reach outside the client area.
  ShowScrollBar(hwnd, SB_BOTH, FALSE);
  return 0;
}

// WM_NCDESTROY comes after the child windows are gone, so a child's WM_DESTROY can still reach
// Forget. The slot is cleared after the delete so that a later MdiClient::Of answers null, not a
// freed pointer.
void OnNcDestroy(HWND hwnd) {
  delete MdiClient::Of(hwnd);
  SetWindowLongPtrA(hwnd, kStateOffset, 0);
}

}  // namespace

// The class name is checked before the window bytes are read, because in a window of another class
// they would hold something else. A longer name is cut to 15 characters and still cannot equal the
// nine of "MDIClient".
MdiClient* MdiClient::Of(HWND client) {
  if (client == nullptr) return nullptr;
  char name[16];
  if (!GetClassNameA(client, name, sizeof name) || strcasecmp(name, "MDIClient") != 0) return nullptr;
  return reinterpret_cast<MdiClient*>(GetWindowLongPtrA(client, kStateOffset));
}

// Three quarters of the client area, moved by one step per index, starting over when the next step
// would cross the right or bottom edge. With an 800x600 client and a step of 30 the size is
// 600x450; 200/30 = 6 and 150/30 = 5 steps fit, so `room` is 5 + 1 = 6 and index 6 is back at the
// corner.
RECT MdiClient::DefaultRect(int index) const {
  RECT area = ClientArea(self);
  const int step = CascadeStep();
  const int width = (area.right - area.left) * 3 / 4;
  const int height = (area.bottom - area.top) * 3 / 4;
  // Both lower bounds of 1 keep the divisions and the modulo below from dividing by zero.
  const int room = std::max(1, std::min((area.right - width) / std::max(1, step),
                                        (area.bottom - height) / std::max(1, step)) + 1);
  const int offset = (index % room) * step;
  return RECT{offset, offset, offset + width, offset + height};
}

HWND MdiClient::Create(const MDICREATESTRUCTA& record) {
  DWORD style = record.style | WS_CHILD | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  const bool visible = (style & WS_VISIBLE) != 0;
  // WS_VISIBLE is held back so that the child is first shown when it is already in `children`.
  // WS_POPUP cannot go together with WS_CHILD.
  style &= ~(WS_VISIBLE | WS_POPUP);
  RECT place = DefaultRect(static_cast<int>(children.size()));
  // `x` alone decides whether the default place is used for both x and y, and `cx` does the same
  // for the size; a CW_USEDEFAULT in y or cy alone has no such effect.
  const int x = record.x == CW_USEDEFAULT ? place.left : record.x;
  const int y = record.x == CW_USEDEFAULT ? place.top : record.y;
  const int cx = record.cx == CW_USEDEFAULT ? place.right - place.left : record.cx;
  const int cy = record.cx == CW_USEDEFAULT ? place.bottom - place.top : record.cy;
  // The id is first_child_id plus the index the child gets from push_back below, the rule that
  // ChildById and Forget rely on.
  const UINT id = first_child_id + static_cast<UINT>(children.size());
  HWND child = CreateWindowExA(WS_EX_MDICHILD, record.szClass, record.szTitle, style, x, y, cx, cy, self,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                               static_cast<HINSTANCE>(record.hOwner), reinterpret_cast<LPVOID>(record.lParam));
  if (child == nullptr) return nullptr;
  children.push_back(child);
  // SW_SHOWNA shows the child without activating it; Activate does that next and tells the
  // previous child.
  if (visible || IsWindowVisible(self)) ShowWindow(child, SW_SHOWNA);
  Activate(child);
  // Activate leaves the menu alone when the child is already active, so the new entry is put in
  // here in either case.
  RefreshWindowMenu();
  return child;
}

void MdiClient::Activate(HWND child) {
  // For the child that is already active only the focus is brought back, and not when it is in the
  // child or in one of its controls.
  if (child == active) {
    if (child != nullptr && GetFocus() != child && !IsChild(child, GetFocus())) SetFocus(child);
    return;
  }
  HWND previous = active;
  // Set before any message goes out: a handler that activates the same child again then ends in
  // the short branch above and does not start a second round.
  active = child;
  if (previous != nullptr && IsWindow(previous)) {
    SendMessageA(previous, WM_NCACTIVATE, FALSE, 0);
    // Both children get the same pair, the one losing activation in wparam and the one gaining it
    // in lparam, and tell their part by comparing with their own handle.
    SendMessageA(previous, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(previous), reinterpret_cast<LPARAM>(child));
  }
  if (child == nullptr) return;
  SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageA(child, WM_NCACTIVATE, TRUE, 0);
  SendMessageA(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(previous), reinterpret_cast<LPARAM>(child));
  // The handlers called above may have activated another child or destroyed this one, so both are
  // checked again before the focus moves.
  if (active == child && IsWindow(child)) SetFocus(child);
  RefreshWindowMenu();
}

HWND MdiClient::Next(HWND from, bool previous) const {
  // z-order, top first
  std::vector<HWND> order;
  for (HWND h = GetWindow(self, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    // The client's child windows can include some that are not MDI children; those and the hidden
    // ones are passed over.
    if (std::find(children.begin(), children.end(), h) != children.end() && IsWindowVisible(h)) order.push_back(h);
  }
  if (order.empty()) return nullptr;
  auto at = std::find(order.begin(), order.end(), from);
  // An unknown, hidden or null `from` gives the topmost visible child.
  if (at == order.end()) return order.front();
  // The next window is the bottom one (the active child goes behind the rest); the previous
  // one is the window just below the active one.
  if (previous) return order.size() > 1 ? order[1] : order[0];
  // With a single visible child this is that child itself, which WM_MDINEXT ignores when it is
  // already active.
  return order.back();
}

// May run twice for one child, from its WM_DESTROY and again from Destroy; the second call finds
// nothing and returns.
void MdiClient::Forget(HWND child) {
  auto at = std::find(children.begin(), children.end(), child);
  if (at == children.end()) return;
  children.erase(at);
  // Closes the gap in the ids so that id minus first_child_id stays the index. With first id 100
  // and children A, B, C, removing B turns C's id from 102 into 101.
  for (size_t i = 0; i < children.size(); ++i) {
    SetWindowLongPtrA(children[i], GWLP_ID, static_cast<LONG_PTR>(first_child_id + i));
  }
  if (active == child) {
    // Cleared first so that Activate sees no previous child and sends nothing to the window being
    // destroyed.
    active = nullptr;
    // The topmost remaining child takes over.
    for (HWND h = GetWindow(self, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
      if (h != child && std::find(children.begin(), children.end(), h) != children.end() && IsWindowVisible(h)) {
        Activate(h);
        // Activate changes the z-order this loop walks, so the walk must end here.
        break;
      }
    }
  }
  // Needed also when another child stays active or none is left, cases in which Activate is not
  // called.
  RefreshWindowMenu();
}

void MdiClient::Destroy(HWND child) {
  // Keeps WM_MDIDESTROY from destroying a window that is not one of this client's children.
  if (std::find(children.begin(), children.end(), child) == children.end()) return;
  DestroyWindow(child);  // WM_DESTROY of the child reaches DefMDIChildProc, which calls Forget
  // Covers a child whose own procedure does not pass WM_DESTROY on to DefMDIChildProcA.
  Forget(child);
}

HWND MdiClient::ChildById(UINT id) const {
  // The lower bound is tested first because the subtraction is unsigned and would wrap for a
  // smaller id.
  if (id < first_child_id || id - first_child_id >= children.size()) return nullptr;
  return children[id - first_child_id];
}

std::vector<HWND> MdiClient::Arrangeable() const {
  std::vector<HWND> order;
  for (HWND h = GetWindow(self, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
    if (std::find(children.begin(), children.end(), h) != children.end() && vell::user::Arrangeable(h)) {
      order.push_back(h);
    }
  }
  // GetWindow walks from top to bottom, while Cascade wants the bottom window first.
  std::reverse(order.begin(), order.end());
  return order;
}

int MdiClient::Cascade() {
  std::vector<HWND> order = Arrangeable();
  const int n = static_cast<int>(order.size());
  if (n == 0) return 0;
  RECT area = ClientArea(self);
  const int step = CascadeStep();
  // Each window after the first takes one step off the size, so that the last one still ends at
  // the edge, but never below half the client area. 800 wide, step 30, four windows: 800 - 90 =
  // 710, and the last runs from 90 to 800. With twenty windows 230 would be left, so 400 is used.
  const int width = std::max((area.right - area.left) / 2, area.right - area.left - (n - 1) * step);
  const int height = std::max((area.bottom - area.top) / 2, area.bottom - area.top - (n - 1) * step);
  for (int i = 0; i < n; ++i) {
    if (IsZoomed(order[i])) ShowWindow(order[i], SW_RESTORE);
    // Raising the windows from bottom to top keeps their order among themselves and puts the
    // topmost one at the last step.
    SetWindowPos(order[i], HWND_TOP, i * step, i * step, width, height, SWP_NOACTIVATE);
  }
  maximized = false;
  return n;
}

int MdiClient::Tile(UINT how) {
  std::vector<HWND> order = Arrangeable();
  const int n = static_cast<int>(order.size());
  if (n == 0) return 0;
  RECT area = ClientArea(self);
  // Columns first for a vertical tile (windows side by side), rows first for a horizontal one.
  int across = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  if (n == 2) across = 2;
  int down = (n + across - 1) / across;
  if ((how & MDITILE_HORIZONTAL) != 0) std::swap(across, down);
  const int w = (area.right - area.left) / std::max(1, across);
  const int h = (area.bottom - area.top) / std::max(1, down);
  std::reverse(order.begin(), order.end());  // the top window takes the first cell
  for (int i = 0; i < n; ++i) {
    // A horizontal tile fills column by column, a vertical one row by row. Of seven windows (3 by
    // 3), the one with i = 5 goes to column 1, row 2 horizontally and to column 2, row 1
    // vertically.
    const int col = (how & MDITILE_HORIZONTAL) != 0 ? i / down : i % across;
    const int row = (how & MDITILE_HORIZONTAL) != 0 ? i % down : i / across;
    if (IsZoomed(order[i])) ShowWindow(order[i], SW_RESTORE);
    SetWindowPos(order[i], nullptr, col * w, row * h, w, h, SWP_NOACTIVATE | SWP_NOZORDER);
  }
  maximized = false;
  return n;
}

void MdiClient::RefreshWindowMenu() {
  if (window_menu == nullptr || !IsMenu(window_menu)) return;
  // The list's ids follow one another, so the first one not found ends it. Ids from first_child_id
  // on must be kept free for the list: another item of this menu or its submenus with such an id
  // would be deleted as well.
  for (UINT id = first_child_id; id < first_child_id + 256; ++id) {
    if (!DeleteMenu(window_menu, id, MF_BYCOMMAND)) break;
  }
  if (list_separator) {
    // Runs after the list items are deleted, when the separator is expected at the end. The id 0
    // tells it from a command.
    const int last = GetMenuItemCount(window_menu) - 1;
    if (last >= 0 && GetMenuItemID(window_menu, last) == 0) DeleteMenu(window_menu, static_cast<UINT>(last), MF_BYPOSITION);
    list_separator = false;
  }
  if (!children.empty() && GetMenuItemCount(window_menu) > 0) {
    AppendMenuA(window_menu, MF_SEPARATOR, 0, nullptr);
    list_separator = true;
  }
  // Only nine entries, as the mnemonic is a single digit. Ids of later children are still answered
  // by ChildById.
  for (size_t i = 0; i < children.size() && i < 9; ++i) {
    char title[120];
    GetWindowTextA(children[i], title, sizeof title);
    char text[140];
    // The digit becomes the mnemonic: a second child titled "Notes" is listed as "&2 Notes".
    snprintf(text, sizeof text, "&%zu %s", i + 1, title);
    AppendMenuA(window_menu, MF_STRING | (children[i] == active ? MF_CHECKED : 0), first_child_id + i, text);
  }
}

LRESULT CALLBACK MdiClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MdiClient* client = MdiClient::Of(hwnd);
  switch (message) {
    case WM_CREATE:
      return OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lparam));
    case WM_NCDESTROY:
      OnNcDestroy(hwnd);
      // Returns at once because `client` now points at deleted state.
      return DefWindowProcA(hwnd, message, wparam, lparam);
    default:
      break;
  }
  // Reached by messages sent before WM_CREATE or after WM_NCDESTROY; the cases below all need the
  // state.
  if (client == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_MDICREATE:
      if (lparam == 0) return 0;
      return reinterpret_cast<LRESULT>(client->Create(*reinterpret_cast<const MDICREATESTRUCTA*>(lparam)));
    case WM_MDIDESTROY:
      client->Destroy(reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_MDIACTIVATE: {
      HWND child = reinterpret_cast<HWND>(wparam);
      // A handle that is not one of the children, null included, is ignored.
      if (std::find(client->children.begin(), client->children.end(), child) != client->children.end()) {
        client->Activate(child);
      }
      return 0;
    }
    case WM_MDIGETACTIVE:
      if (lparam != 0) *reinterpret_cast<BOOL*>(lparam) = client->active != nullptr && IsZoomed(client->active);
      return reinterpret_cast<LRESULT>(client->active);
    case WM_MDINEXT: {
      // wparam 0 starts from the active child; a nonzero lparam asks for the previous one.
      HWND from = wparam != 0 ? reinterpret_cast<HWND>(wparam) : client->active;
      HWND next = client->Next(from, lparam != 0);
      if (next != nullptr && next != client->active) {
        HWND old = client->active;
        client->Activate(next);
        if (old != nullptr && lparam == 0) {
          SetWindowPos(old, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
      }
      return 0;
    }
    case WM_MDIMAXIMIZE:
      ShowWindow(reinterpret_cast<HWND>(wparam), SW_MAXIMIZE);
      return 0;
    case WM_MDIRESTORE:
      ShowWindow(reinterpret_cast<HWND>(wparam), SW_RESTORE);
      return 0;
    case WM_MDICASCADE:
      return client->Cascade();
    case WM_MDITILE:
      return client->Tile(static_cast<UINT>(wparam));
    case WM_MDIICONARRANGE:
      return 0;
    case WM_MDISETMENU:
      if (lparam != 0) client->window_menu = reinterpret_cast<HMENU>(lparam);
      client->RefreshWindowMenu();
      return 0;
    case WM_MDIREFRESHMENU:
      client->RefreshWindowMenu();
      return reinterpret_cast<LRESULT>(client->window_menu);
    case WM_SETFOCUS:
      // The client does not keep the focus itself: it hands it on to the active child, so keys
      // reach the document.
      if (client->active != nullptr && IsWindow(client->active)) SetFocus(client->active);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace vell::user

using vell::user::MdiClient;

LRESULT DefFrameProcA(HWND hwnd, HWND client, UINT message, WPARAM wparam, LPARAM lparam) {
  MdiClient* mdi = MdiClient::Of(client);
  if (mdi != nullptr) {
    switch (message) {
      case WM_COMMAND:
        // A high word of 0 marks a menu command. Only the low word carries the id, so the
        // children's ids have to fit in 16 bits.
        if (HWND child = mdi->ChildById(LOWORD(wparam)); child != nullptr && HIWORD(wparam) == 0) {
          SendMessageA(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
          return 0;
        }
        break;
      case WM_SIZE: {
        RECT area{};
        GetClientRect(hwnd, &area);
        // The client fills the frame's whole client area. A frame with bars of its own has to
        // place the client itself and not pass WM_SIZE on.
        MoveWindow(client, 0, 0, area.right, area.bottom, TRUE);
        return 0;
      }
      case WM_SETFOCUS:
        // First step of a chain: frame to client, then from the client's WM_SETFOCUS to the active
        // child.
        SetFocus(client);
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

LRESULT DefMDIChildProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND parent = GetParent(hwnd);
  MdiClient* mdi = MdiClient::Of(parent);
  if (mdi != nullptr) {
    switch (message) {
      case WM_MOUSEACTIVATE:
        // DefWindowProcA passes this message up from controls to their parents, so a click on a
        // control inside the child activates the child too.
        mdi->Activate(hwnd);
        return MA_ACTIVATE;
      case WM_CHILDACTIVATE:
        mdi->Activate(hwnd);
        return 0;
      case WM_SETFOCUS:
        // Activate sets `active` before it moves the focus, so the WM_SETFOCUS it causes itself
        // does nothing here.
        if (mdi->active != hwnd) mdi->Activate(hwnd);
        break;
      case WM_CLOSE:
        // Closing goes through the client, so Destroy takes care of the list, the ids and the next
        // active child.
        SendMessageA(parent, WM_MDIDESTROY, reinterpret_cast<WPARAM>(hwnd), 0);
        return 0;
      case WM_DESTROY:
        mdi->Forget(hwnd);
        break;
      case WM_SYSCOMMAND:
        // The low four bits of a WM_SYSCOMMAND code are used by the system and have to be masked
        // off before comparing.
        if ((wparam & 0xFFF0) == SC_NEXTWINDOW) {
          SendMessageA(parent, WM_MDINEXT, reinterpret_cast<WPARAM>(hwnd), 0);
          return 0;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Meant for the message loop, before the message is dispatched: TRUE says the key was used up and
// the message must go no further.
BOOL TranslateMDISysAccel(HWND client, MSG* msg) {
  MdiClient* mdi = MdiClient::Of(client);
  if (mdi == nullptr || msg == nullptr || mdi->active == nullptr) return FALSE;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
  if ((GetKeyState(VK_CONTROL) & 0x8000) == 0) return FALSE;
  if (msg->wParam == VK_F4) {
    // Takes the same way as the Close menu command: default handling turns SC_CLOSE into WM_CLOSE,
    // which the child may answer itself or leave to DefMDIChildProcA.
    SendMessageA(mdi->active, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;
  }
  if (msg->wParam == VK_F6) {
    SendMessageA(client, WM_MDINEXT, 0, (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}
