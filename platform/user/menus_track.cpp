// The menu tracking loop: popup windows opened level by level, mouse and keyboard moving the
// highlight, a chosen command handed back to the caller.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/menus.h"
#include "platform/user/modal.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"

namespace vell::user {
namespace {

// Runs a menu from opening to choice in a nested message loop. TrackMenu sets up a Tracker on its
// stack, opens the first level and calls Loop, which hands messages to Filter; the mouse and
// keyboard handling there moves the highlight through Select and settles on a command through
// Choose. The open menus form a stack of levels: index 0 is the bar or the root popup, the last is
// the innermost, and a level without a window is the bar. Messages sent to the owner can end
// tracking or destroy menus, so state is checked again after several of them.
struct Level {
  HMENU menu = nullptr;
  HWND window = nullptr;  // null for the menu bar
  int selected = -1;
};

// State of one tracking run. `done` ends the loop wherever it is set; `chosen` stays 0 when the
// menu closes without a command.
struct Tracker {
  TrackRequest req;
  std::vector<Level> levels;
  bool bar = false;
  bool done = false;
  UINT chosen = 0;
  bool chosen_system = false;
};

// Points at the Tracker on TrackMenu's stack while this thread tracks a menu, null otherwise; it
// refuses a second run and gives CancelMenuTracking its target.
thread_local Tracker* tCurrent = nullptr;

// A copy of an item's fields taken under the menu lock, so callers can send messages without
// holding it. It can go stale once a message handler changes the menu.
struct ItemView {
  UINT type = 0, state = 0, id = 0;
  HMENU submenu = nullptr;
  RECT rect{};
  char mnemonic = 0;
};

std::vector<ItemView> Items(HMENU menu) {
  std::vector<ItemView> out;
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
  if (!m) return out;
  for (const MenuItem& it : m->items) {
    ItemView v{it.type, it.state, it.id, it.submenu, it.rect, 0};
    std::string label, shortcut;
    SplitMenuText(it.text, &label, &shortcut, &v.mnemonic);
    out.push_back(v);
  }
  return out;
}

// Greyed items can still be highlighted; only separators are skipped. Enabled decides whether an
// item can be opened or chosen.
bool Selectable(const ItemView& v) { return !(v.type & MF_SEPARATOR); }
bool Enabled(const ItemView& v) { return !(v.state & (MF_GRAYED | MF_DISABLED)); }

// Screen rectangle of an item of a level.
RECT ItemScreenRect(const Tracker& t, const Level& lv, const ItemView& v) {
  // Popup item rectangles are relative to the client area, bar ones to the window's corner: with
  // the bar window at (100, 50), an item at (8, 30) lands at (108, 80).
  POINT o{};
  if (lv.window) {
    ClientToScreen(lv.window, &o);
  } else {
    RECT wr;
    GetWindowRect(t.req.bar_window, &wr);
    o = POINT{wr.left, wr.top};
  }
  return RECT{v.rect.left + o.x, v.rect.top + o.y, v.rect.right + o.x, v.rect.bottom + o.y};
}

void SetHilite(HMENU menu, int pos) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
  if (!m) return;
  for (size_t i = 0; i < m->items.size(); ++i) {
    if (static_cast<int>(i) == pos) {
      m->items[i].state |= MF_HILITE;
    } else {
      m->items[i].state &= ~static_cast<UINT>(MF_HILITE);
    }
  }
}

void Repaint(const Tracker& t, const Level& lv) {
  if (lv.window) {
    InvalidateRect(lv.window, nullptr, FALSE);
    UpdateWindow(lv.window);
  } else if (t.req.bar_window) {
    DrawMenuBar(t.req.bar_window);
  }
}

void CloseFrom(Tracker& t, size_t level) {
  while (t.levels.size() > level) {
    Level lv = t.levels.back();
    // Popped before the window is destroyed, so messages sent by DestroyWindow find a stack that
    // no longer holds this level. The menu lock is released by then too, since their handlers may
    // need it.
    t.levels.pop_back();
    SetHilite(lv.menu, -1);
    if (lv.window) {
      {
        std::lock_guard<std::mutex> lock(Menus().mu);
        if (std::shared_ptr<Menu> m = FindMenuLocked(lv.menu, false)) m->shown_in = 0;
      }
      DestroyWindow(lv.window);
    } else {
      Repaint(t, lv);
    }
  }
}

bool IsSystem(const Tracker& t, HMENU menu) {
  if (!t.req.system_menu) return false;
  return menu == t.req.menu;
}

// Opens `menu` as a new level at the screen point (its top-left corner), kept on the screen;
// `avoid` is the rectangle of the item that opens it (a cascade flips to its left side when
// it does not fit on the right).
bool OpenPopup(Tracker& t, HMENU menu, POINT at, const RECT* avoid, int index_in_parent) {
  // Sent before the layout so the owner can add, remove or grey items first; the handler may also
  // end tracking or destroy the menu, hence the check after it.
  SendMessageA(t.req.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
               MAKELPARAM(index_in_parent, IsSystem(t, menu) ? 1 : 0));
  if (t.done || !IsMenu(menu)) return false;
  SIZE size = LayoutPopup(menu, t.req.owner);
  int sw = Metric(SM_CXSCREEN), sh = Metric(SM_CYSCREEN);
  // The alignment flags place only the root popup of a run without a bar: 200 wide and centred on
  // x 500, it starts at 400.
  if (!avoid && t.levels.empty() && !t.bar) {
    if (t.req.flags & TPM_CENTERALIGN) at.x -= size.cx / 2;
    if (t.req.flags & TPM_RIGHTALIGN) at.x -= size.cx;
    if (t.req.flags & TPM_VCENTERALIGN) at.y -= size.cy / 2;
    if (t.req.flags & TPM_BOTTOMALIGN) at.y -= size.cy;
  }
  // On a 1920-wide screen a 200-wide popup wanted at 1800 moves to 1720, or to 1400 when it opens
  // from an item whose left edge is 1600.
  if (at.x + size.cx > sw) at.x = avoid ? std::max<int>(0, avoid->left - size.cx) : sw - size.cx;
  // A cascade from a plain popup slides up; otherwise the popup flips above its start. For a
  // drop-down at y 1060 on a 1080-high screen, 100 high under a 20-high bar item, that gives 940,
  // so it ends at the item's top, 1040.
  if (at.y + size.cy > sh) at.y = avoid && !t.bar ? sh - size.cy : std::max<int>(0, at.y - size.cy - (avoid ? avoid->bottom - avoid->top : 0));
  at.x = std::max<int>(0, at.x);
  at.y = std::max<int>(0, at.y);
  EnsureSystemClasses();
  HWND w = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "#32768", "", WS_POPUP | WS_CLIPSIBLINGS, at.x, at.y,
                           size.cx, size.cy, t.req.owner, nullptr, nullptr, nullptr);
  if (!w) return false;
  SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(menu));
  SetWindowLongPtrA(w, sizeof(LONG_PTR), reinterpret_cast<LONG_PTR>(t.req.owner));
  SetHilite(menu, -1);
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    if (std::shared_ptr<Menu> m = FindMenuLocked(menu, false)) m->shown_in = H32(w);
  }
  t.levels.push_back(Level{menu, w, -1});
  ShowWindow(w, SW_SHOWNA);
  UpdateWindow(w);
  return true;
}

void NotifySelect(Tracker& t, HMENU menu, int pos, const ItemView& v, bool mouse) {
  UINT flags = (v.type | v.state | MF_HILITE) & 0xFFFF;
  if (v.submenu) flags |= MF_POPUP;
  if (mouse) flags |= MF_MOUSESELECT;
  if (IsSystem(t, menu)) flags |= MF_SYSMENU;
  UINT item = v.submenu ? static_cast<UINT>(pos) : v.id;
  SendMessageA(t.req.owner, WM_MENUSELECT, MAKEWPARAM(item, flags), reinterpret_cast<LPARAM>(menu));
}

// Highlights item `pos` of level `li`, closing deeper levels; opens its submenu when `open`.
void Select(Tracker& t, size_t li, int pos, bool open, bool mouse) {
  if (li >= t.levels.size()) return;
  std::vector<ItemView> items = Items(t.levels[li].menu);
  if (pos < 0 || static_cast<size_t>(pos) >= items.size() || !Selectable(items[static_cast<size_t>(pos)])) return;
  const ItemView& v = items[static_cast<size_t>(pos)];
  bool same = t.levels[li].selected == pos;
  // Picking the same item again with just its submenu open changes nothing. With a deeper level
  // open, the levels below this one close and the item's own submenu is reopened further down when
  // `open` is set.
  if (!same || t.levels.size() > li + 2) {
    CloseFrom(t, li + 1);
    if (!same) {
      t.levels[li].selected = pos;
      SetHilite(t.levels[li].menu, pos);
      Repaint(t, t.levels[li]);
      NotifySelect(t, t.levels[li].menu, pos, v, mouse);
      if (t.done || li >= t.levels.size()) return;
    }
  }
  if (open && v.submenu && Enabled(v) && t.levels.size() == li + 1) {
    RECT r = ItemScreenRect(t, t.levels[li], v);
    POINT at = t.levels[li].window ? POINT{r.right - 3, r.top - 3} : POINT{r.left, r.bottom};
    OpenPopup(t, v.submenu, at, &r, pos);
  }
}

// Acts on an item as Return or a click would: a submenu opens with its first selectable item
// highlighted, a command is recorded and ends the loop. Separators and greyed items are ignored
// and tracking goes on. `li` must be an open level.
void Choose(Tracker& t, size_t li, int pos) {
  std::vector<ItemView> items = Items(t.levels[li].menu);
  if (pos < 0 || static_cast<size_t>(pos) >= items.size()) return;
  const ItemView& v = items[static_cast<size_t>(pos)];
  if (!Selectable(v) || !Enabled(v)) return;
  if (v.submenu) {
    Select(t, li, pos, true, false);
    if (t.levels.size() > li + 1) {
      std::vector<ItemView> sub = Items(t.levels[li + 1].menu);
      for (size_t i = 0; i < sub.size(); ++i) {
        if (Selectable(sub[i])) {
          Select(t, li + 1, static_cast<int>(i), false, false);
          break;
        }
      }
    }
    return;
  }
  t.chosen = v.id;
  // IsSystem knows only the root menu, so a command in a submenu of a system menu is recognised by
  // its id instead.
  t.chosen_system = IsSystem(t, t.levels[li].menu) || (v.id >= 0xF000 && t.req.system_menu);
  t.done = true;
}

// The level and item under a screen point; false when it is outside every level.
bool HitTest(const Tracker& t, POINT p, size_t* level, int* pos) {
  // Deepest level first, because popups overlap the ones that opened them. A popup hit between
  // items answers true with -1, so a click on its border does not count as outside.
  for (size_t li = t.levels.size(); li-- > 0;) {
    const Level& lv = t.levels[li];
    if (lv.window) {
      RECT wr;
      GetWindowRect(lv.window, &wr);
      if (!PtInRect(&wr, p)) continue;
    }
    std::vector<ItemView> items = Items(lv.menu);
    for (size_t i = 0; i < items.size(); ++i) {
      RECT r = ItemScreenRect(t, lv, items[i]);
      if (PtInRect(&r, p)) {
        *level = li;
        *pos = static_cast<int>(i);
        return true;
      }
    }
    if (lv.window) {
      *level = li;
      *pos = -1;
      return true;
    }
  }
  return false;
}

int NextSelectable(const std::vector<ItemView>& items, int from, int step) {
  int n = static_cast<int>(items.size());
  if (n == 0) return -1;
  int i = from;
  for (int k = 0; k < n; ++k) {
    // A negative start enters at the first item going forward or the last going back; otherwise it
    // wraps: of 4 items, 3 steps on to 0 and 0 steps back to 3. A lone selectable item returns
    // itself.
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (Selectable(items[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

void MoveOnBar(Tracker& t, int step) {
  std::vector<ItemView> items = Items(t.levels[0].menu);
  int next = NextSelectable(items, t.levels[0].selected, step);
  // Remembered before Select closes the old drop-down, so an open menu moves along with the
  // highlight and a closed one stays closed.
  bool was_open = t.levels.size() > 1;
  if (next >= 0) {
    Select(t, 0, next, was_open, false);
    if (was_open && t.levels.size() > 1) {
      std::vector<ItemView> sub = Items(t.levels[1].menu);
      int first = NextSelectable(sub, -1, 1);
      if (first >= 0) Select(t, 1, first, false, false);
    }
  }
}

void OnKey(Tracker& t, WPARAM vk) {
  size_t deep = t.levels.size() - 1;
  // A reference into the level stack: opening or closing a level can invalidate it, so the cases
  // below do not touch it after such a call.
  Level& lv = t.levels[deep];
  std::vector<ItemView> items = Items(lv.menu);
  bool in_bar = t.bar && deep == 0;
  switch (vk) {
    case VK_ESCAPE:
      // Escape steps back one level, but leaves entirely from the root, and from a bar menu's
      // first drop-down when the mouse started it; a run started by keyboard returns to the bar.
      if (deep == 0 || (t.bar && deep == 1 && !t.req.keyboard)) {
        t.done = true;
      } else {
        CloseFrom(t, deep);
      }
      break;
    case VK_MENU:
    case VK_F10:
      t.done = true;
      break;
    case VK_UP:
    case VK_DOWN:
      if (in_bar) {
        if (lv.selected >= 0) Choose(t, 0, lv.selected);
      } else {
        int next = NextSelectable(items, lv.selected, vk == VK_DOWN ? 1 : -1);
        if (next >= 0) Select(t, deep, next, false, false);
      }
      break;
    case VK_RIGHT:
      if (in_bar) {
        MoveOnBar(t, 1);
      } else if (lv.selected >= 0 && items[static_cast<size_t>(lv.selected)].submenu) {
        Choose(t, deep, lv.selected);
      } else if (t.bar) {
        MoveOnBar(t, 1);
      }
      break;
    case VK_LEFT:
      // From the first drop-down Left goes to the previous bar menu; deeper, it closes just the
      // cascade.
      if (in_bar || (t.bar && deep == 1)) {
        MoveOnBar(t, -1);
      } else if (deep > 0) {
        CloseFrom(t, deep);
      }
      break;
    case VK_HOME:
    case VK_END:
      if (!in_bar) {
        int next = NextSelectable(items, -1, vk == VK_HOME ? 1 : -1);
        if (next >= 0) Select(t, deep, next, false, false);
      }
      break;
    case VK_RETURN:
      if (lv.selected >= 0) {
        Choose(t, deep, lv.selected);
      } else if (!in_bar) {
        t.done = true;
      }
      break;
    default:
      break;
  }
}

void OnChar(Tracker& t, WPARAM ch) {
  size_t deep = t.levels.size() - 1;
  std::vector<ItemView> items = Items(t.levels[deep].menu);
  char up = static_cast<char>(ch);
  if (up >= 'a' && up <= 'z') up = static_cast<char>(up - 'a' + 'A');
  // A letter that only one item that can be chosen has chooses it; a letter that several
  // such items share moves the highlight to the next of them after the highlighted one
  // (round the end), and Return then chooses. Greyed items are passed by.
  std::vector<int> matching;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].mnemonic && items[i].mnemonic == up && Selectable(items[i]) && Enabled(items[i]))
      matching.push_back(static_cast<int>(i));
  }
  if (matching.size() == 1) {
    Choose(t, deep, matching.front());
    return;
  }
  if (!matching.empty()) {
    const int current = t.levels[deep].selected;
    const auto next = std::find_if(matching.begin(), matching.end(), [current](int i) { return i > current; });
    // With matches at 1, 4 and 6, a highlight on 4 moves to 6, and one on 6 goes round to 1.
    Select(t, deep, next != matching.end() ? *next : matching.front(), false, false);
    return;
  }
  UINT kind = (t.bar && deep == 0) ? 0 : MF_POPUP;
  if (IsSystem(t, t.levels[deep].menu)) kind |= MF_SYSMENU;
  LRESULT r = SendMessageA(t.req.owner, WM_MENUCHAR, MAKEWPARAM(static_cast<WORD>(ch & 0xFF), kind),
                           reinterpret_cast<LPARAM>(t.levels[deep].menu));
  // No item that can be chosen has the letter, so the owner's answer decides: the high word is the
  // action, the low word the item position.
  switch (HIWORD(r)) {
    case MNC_EXECUTE:
      Choose(t, deep, LOWORD(r));
      break;
    case MNC_SELECT:
      Select(t, deep, LOWORD(r), false, false);
      break;
    case MNC_CLOSE:
      t.done = true;
      break;
    default:
      MessageBeep(0);
      break;
  }
}

POINT ScreenPointOf(const MSG& msg) {
  POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  // Client mouse messages carry client coordinates and need converting; the wheel and the
  // non-client messages already use screen ones.
  if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.message != WM_MOUSEWHEEL && msg.hwnd) {
    ClientToScreen(msg.hwnd, &p);
  }
  return p;
}

// Sees every message of the loop first; answers true for the ones the menu takes.
bool Filter(Tracker& t, MSG& msg) {
  // The key handlers index the last level as size() - 1, so an empty stack must stop here.
  if (t.levels.empty()) {
    t.done = true;
    return false;
  }
  switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: {
      size_t li;
      int pos;
      if (HitTest(t, ScreenPointOf(msg), &li, &pos) && pos >= 0) {
        bool bar_item = t.bar && li == 0;
        // Moving over the bar switches menus only while one is open.
        if (!bar_item || t.levels.size() > 1) Select(t, li, pos, true, true);
      }
      return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK: {
      size_t li;
      int pos;
      // A press outside closes the menu and is still taken, so the window below does not get the
      // click.
      if (!HitTest(t, ScreenPointOf(msg), &li, &pos)) {
        t.done = true;
      } else if (t.bar && li == 0 && pos >= 0) {
        if (t.levels[0].selected == pos && t.levels.size() > 1) {
          t.done = true;
        } else {
          Select(t, 0, pos, true, true);
        }
      }
      return true;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONUP: {
      size_t li;
      int pos;
      // Releasing on the bar is ignored, so a click there leaves the drop-down open; an item with
      // a submenu is not chosen by a release either.
      if (HitTest(t, ScreenPointOf(msg), &li, &pos) && pos >= 0 && !(t.bar && li == 0)) {
        std::vector<ItemView> items = Items(t.levels[li].menu);
        if (static_cast<size_t>(pos) < items.size() && !items[static_cast<size_t>(pos)].submenu) Choose(t, li, pos);
      }
      return true;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The characters of mnemonics; Return and Escape end the menu and their characters
      // would reach the window below it after the menu is gone.
      if (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE) TranslateMessage(&msg);
      OnKey(t, msg.wParam);
      return true;
    case WM_CHAR:
    case WM_SYSCHAR:
      if (msg.wParam != VK_ESCAPE && msg.wParam != '\r') OnChar(t, msg.wParam);
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

// The menu loop: every message passes the filter first; when nothing waits the owner hears
// WM_ENTERIDLE (MSGF_MENU, the innermost popup window). A WM_QUIT ends the loop and is
// posted again.
void Loop(Tracker& t) {
  HWND owner = t.req.owner;
  auto done = [&] { return t.done || !IsWindow(owner) || t.levels.empty(); };
  ModalLoopScope modal;
  while (!done()) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      HWND popup = t.levels.back().window;
      SendMessageA(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(popup));
      if (done()) break;
      // The idle handler may have posted something: go round and take it by the normal path.
      // Otherwise GetMessageA waits, and its message goes on to the filter.
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) continue;
      if (!GetMessageA(&msg, nullptr, 0, 0)) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
    } else if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (Filter(t, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

UINT TrackMenu(const TrackRequest& request, bool* system, bool* tracked) {
  *system = false;
  *tracked = false;
  if (tCurrent) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return 0;
  }
  Tracker t;
  t.req = request;
  t.bar = request.bar_window != nullptr;
  HWND owner = request.owner;
  // Set before the first message goes out, so a handler that tries to open another menu is refused
  // and EndMenu already has an effect.
  tCurrent = &t;
  *tracked = true;
  SendMessageA(owner, WM_ENTERMENULOOP, t.bar ? FALSE : TRUE, 0);
  if (t.bar || request.system_menu) SendMessageA(owner, WM_INITMENU, reinterpret_cast<WPARAM>(request.menu), 0);
  // With the capture on the owner, presses outside the popups still arrive here, which is how a
  // click elsewhere closes the menu.
  HWND old_capture = SetCapture(owner);
  bool started = false;
  if (t.bar) {
    t.levels.push_back(Level{request.menu, nullptr, -1});
    std::vector<ItemView> items = Items(request.menu);
    if (request.keyboard) {
      int pos = -1;
      if (request.mnemonic) {
        char up = request.mnemonic;
        if (up >= 'a' && up <= 'z') up = static_cast<char>(up - 'a' + 'A');
        for (size_t i = 0; i < items.size(); ++i) {
          if (items[i].mnemonic == up) pos = static_cast<int>(i);
        }
        if (pos >= 0) {
          Choose(t, 0, pos);
        } else {
          MessageBeep(0);
        }
      } else {
        pos = NextSelectable(items, -1, 1);
        if (pos >= 0) Select(t, 0, pos, false, false);
      }
      started = pos >= 0;
    } else {
      size_t li;
      int pos;
      if (HitTest(t, request.at, &li, &pos) && pos >= 0) {
        Select(t, 0, pos, true, true);
        started = true;
      }
    }
  } else {
    started = OpenPopup(t, request.menu, request.at, nullptr, 0);
    if (started && request.keyboard) {
      int first = NextSelectable(Items(request.menu), -1, 1);
      if (first >= 0) Select(t, 0, first, false, false);
    }
  }
  // Skipped when a handler has cancelled or a mnemonic already chose a bar command; the clean-up
  // below runs regardless.
  if (started && !t.done) Loop(t);
  CloseFrom(t, 0);
  if (GetCapture() == owner) ReleaseCapture();
  if (old_capture && old_capture != owner && IsWindow(old_capture)) SetCapture(old_capture);
  // Cleared before the closing messages, whose handlers may start a new menu.
  tCurrent = nullptr;
  if (IsWindow(owner)) {
    SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageA(owner, WM_EXITMENULOOP, t.bar ? FALSE : TRUE, 0);
  }
  *system = t.chosen_system;
  return IsWindow(owner) ? t.chosen : 0;
}

void CancelMenuTracking() {
  // Only sets the flag, which the loop sees at its next check; without a menu on this thread
  // nothing happens.
  if (tCurrent) tCurrent->done = true;
}

}  // namespace vell::user

using namespace vell::user;

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  TrackRequest req;
  req.menu = menu;
  req.owner = owner;
  req.at = POINT{x, y};
  req.flags = flags;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
    req.system_menu = m && m->system_of == H32(owner);
  }
  bool system = false;
  bool tracked = false;
  UINT cmd = TrackMenu(req, &system, &tracked);
  if (!tracked) return FALSE;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(cmd);
  // Posted, not sent, so the command reaches the owner through its queue after the menu has
  // closed. With TPM_RETURNCMD the id is the result instead and nothing is posted.
  if (cmd && !(flags & TPM_NONOTIFY)) PostMessageA(owner, system ? WM_SYSCOMMAND : WM_COMMAND, cmd, 0);
  return TRUE;
}

BOOL EndMenu() {
  CancelMenuTracking();
  return TRUE;
}
