// Menu objects and the calls that build, change and query them.
#include "platform/user/menus.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/user/hooks.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// Keeps menus in one table guarded by a single mutex; a menu handle is a number looked up in it,
// and items name their submenus by handle. Functions ending in Locked expect the caller to hold
// the mutex. The calls that edit items find the item by position or command, change it under the
// lock, note which window shows the menu as its bar, and redraw that window once the lock is
// released. System menus are ordinary popup menus built on first request and remembered by window
// in a second map.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;
// Kind and layout bits are stored apart from the state bits, so that changing one set cannot
// disturb the other; GetMenuState joins them again.
constexpr UINT kTypeBits = MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK | MF_HELP |
                           MFT_RADIOCHECK | MFT_RIGHTORDER;

// System menus by window.
std::map<uint32_t, uint32_t>& SystemMenus() {
  // Never freed, so the map still exists while static objects are torn down at exit.
  static auto* m = new std::map<uint32_t, uint32_t>;
  return *m;
}

// An item from the flags of AppendMenu / InsertMenu / ModifyMenu.
MenuItem ItemFromFlags(UINT flags, UINT_PTR id, LPCSTR text) {
  MenuItem it;
  it.type = flags & kTypeBits & ~static_cast<UINT>(MF_HILITE);
  // MF_HILITE is not taken from the caller's flags; ModifyMenuA carries it over from the old item.
  it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
  if (flags & MF_POPUP) {
    // With MF_POPUP the id argument is a submenu handle, and the item's own id keeps its default.
    it.submenu = reinterpret_cast<HMENU>(id);
  } else if (!(flags & MF_SEPARATOR)) {
    it.id = static_cast<UINT>(id);
  }
  if (flags & MF_SEPARATOR) {
    // A separator wins over the bitmap and owner-draw flags; only its column breaks are kept.
    it.type = MF_SEPARATOR | (it.type & (MF_MENUBREAK | MF_MENUBARBREAK));
  } else if (flags & MF_BITMAP) {
    // For bitmap and owner-drawn items the text argument is a handle or the program's own value,
    // so it must not be read as a string.
    it.bitmap = reinterpret_cast<HBITMAP>(const_cast<char*>(text));
  } else if (flags & MF_OWNERDRAW) {
    it.data = reinterpret_cast<ULONG_PTR>(text);
  } else if (text) {
    it.text = text;
  }
  return it;
}

// A submenu handed to an item must be a menu; it must not be the menu itself or hold it.
bool HoldsLocked(uint32_t outer, uint32_t inner, int depth = 0) {
  // Also refuses a menu as its own submenu.
  if (outer == inner) return true;
  // Nesting this deep is answered as "holds it", so the item is refused and the recursion stays
  // bounded.
  if (depth > 64) return true;
  std::shared_ptr<Menu> m = FindMenuLocked(HM(outer), false);
  if (!m) return false;
  for (const MenuItem& it : m->items) {
    if (it.submenu && HoldsLocked(M32(it.submenu), inner, depth + 1)) return true;
  }
  return false;
}

// A dead submenu handle fails with the error FindMenuLocked sets, a loop with
// ERROR_INVALID_PARAMETER. If A holds B, putting A into B is refused: the search from A finds B.
bool SubmenuOkLocked(HMENU menu, const MenuItem& it) {
  if (!it.submenu) return true;
  if (!FindMenuLocked(it.submenu)) return false;
  if (HoldsLocked(M32(it.submenu), M32(menu))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// The window may have another menu by now, so its present one is compared first. Call this without
// the mutex: it is not recursive, and menu code reached from the drawing would wait for it
// forever.
void RedrawOwnerOf(uint32_t bar_of, HMENU menu) {
  if (bar_of && WindowMenu(HW(bar_of)) == menu) RedrawFrame(HW(bar_of));
}

// Depth first in item order: an item's submenu is searched before the items after it, and the
// first match wins. `holder` becomes the menu that really contains the item, which may be a nested
// one.
int FindIn(const std::shared_ptr<Menu>& m, UINT id, std::shared_ptr<Menu>* holder, int depth) {
  if (depth > 32) return -1;
  for (size_t i = 0; i < m->items.size(); ++i) {
    const MenuItem& it = m->items[i];
    // Separators and items with a submenu cannot be found by command, only by position.
    if (!it.submenu && !(it.type & MF_SEPARATOR) && it.id == id) {
      *holder = m;
      return static_cast<int>(i);
    }
    if (it.submenu) {
      std::shared_ptr<Menu> sub = FindMenuLocked(it.submenu, false);
      if (sub) {
        int r = FindIn(sub, id, holder, depth + 1);
        if (r >= 0) return r;
      }
    }
  }
  return -1;
}

// Sets the items' state bits under `mask` to `value`; answers the previous bits, or -1.
int ChangeState(HMENU menu, UINT item, UINT flags, UINT mask, UINT value, uint32_t* bar_of) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> holder;
  int pos = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, &holder);
  if (pos < 0) return -1;
  MenuItem& it = holder->items[static_cast<size_t>(pos)];
  UINT old = it.state & mask;
  // Only bits under `mask` change. State 0xA (checked, disabled) with mask 3 and value 1 (grayed)
  // becomes 0x9 and the answer is 2.
  it.state = (it.state & ~mask) | (value & mask);
  // The owner window is read from the menu the caller named, not from the holder: a submenu is not
  // itself the bar.
  std::shared_ptr<Menu> top = FindMenuLocked(menu, false);
  *bar_of = top ? top->bar_of : 0;
  return static_cast<int>(old);
}

}  // namespace

MenuTable& Menus() {
  static auto* t = new MenuTable;
  return *t;
}

// The shared pointer keeps the menu object alive for the caller even if it leaves the table
// meanwhile. `fail` is false where a missing menu is an ordinary case and the last error should
// stay as it is.
std::shared_ptr<Menu> FindMenuLocked(HMENU menu, bool fail) {
  uint32_t h = M32(menu);
  if (h) {
    for (const auto& m : Menus().menus) {
      if (m->handle == h) return m;
    }
  }
  if (fail) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return nullptr;
}

int FindItemLocked(HMENU menu, UINT item, bool by_position, std::shared_ptr<Menu>* holder) {
  std::shared_ptr<Menu> m = FindMenuLocked(menu);
  if (!m) return -1;
  if (by_position) {
    // By position only this menu's own items count; a search by command goes down into submenus.
    if (item >= m->items.size()) return -1;
    *holder = m;
    return static_cast<int>(item);
  }
  return FindIn(m, item, holder, 0);
}

std::shared_ptr<Menu> NewMenuLocked(bool popup) {
  MenuTable& t = Menus();
  // Creation stops at 0x10000 live menus; CreateMenu and CreatePopupMenu report this as out of
  // memory.
  if (t.menus.size() >= 0x10000) return nullptr;
  auto m = std::make_shared<Menu>();
  m->handle = t.next;
  t.next += 0x10;
  // One round from 0x4A000010 up to the limit gives (0xFFFFF0 - 0x10) / 0x10 = 0xFFFFE handles, so
  // a freed handle is not given out again soon.
  if (t.next >= 0x4AFFFFF0) t.next = 0x4A000010;
  m->popup = popup;
  t.menus.push_back(m);
  return m;
}

void DestroyMenuLocked(uint32_t handle, bool recursive) {
  auto& v = Menus().menus;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& m) { return m->handle == handle; });
  if (it == v.end()) return;
  std::shared_ptr<Menu> m = *it;
  // Taken out before its submenus are visited, so a menu reached a second time is no longer found
  // and the recursion ends. The copy in `m` keeps the items readable after the erase.
  v.erase(it);
  if (!recursive) return;
  for (const MenuItem& item : m->items) {
    if (item.submenu) DestroyMenuLocked(M32(item.submenu), true);
  }
}

HMENU SystemMenuOf(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  uint32_t h = H32(hwnd);
  // System menus of windows that are gone are dropped here: a window's destruction does not
  // reach the menu code.
  std::vector<uint32_t> owners;
  {
    // The windows are copied first because DropSystemMenu changes the map and takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(Menus().mu);
    for (const auto& [window, menu] : SystemMenus()) owners.push_back(window);
  }
  for (uint32_t window : owners) {
    if (!IsWindow(HW(window))) DropSystemMenu(window);
  }
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    auto it = SystemMenus().find(h);
    // An entry whose menu has been destroyed in the meantime does not count, and a new menu is
    // built below.
    if (it != SystemMenus().end() && FindMenuLocked(HM(it->second), false)) return HM(it->second);
  }
  // The mutex is free here because CreatePopupMenu and AppendMenuA each take it themselves.
  HMENU m = CreatePopupMenu();
  if (!m) return nullptr;
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  // Size, Minimize and Maximize are grayed by the window's style at this moment; a later style
  // change does not alter the stored menu.
  UINT size_flags = (style & WS_THICKFRAME) ? MF_ENABLED : MF_GRAYED;
  AppendMenuA(m, MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore");
  AppendMenuA(m, MF_STRING, SC_MOVE, "&Move");
  AppendMenuA(m, MF_STRING | size_flags, SC_SIZE, "&Size");
  AppendMenuA(m, MF_STRING | ((style & WS_MINIMIZEBOX) ? MF_ENABLED : MF_GRAYED), SC_MINIMIZE, "Mi&nimize");
  AppendMenuA(m, MF_STRING | ((style & WS_MAXIMIZEBOX) ? MF_ENABLED : MF_GRAYED), SC_MAXIMIZE, "Ma&ximize");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(m, MF_STRING | MF_DEFAULT, SC_CLOSE, "&Close\tAlt+F4");
  std::lock_guard<std::mutex> lock(Menus().mu);
  if (std::shared_ptr<Menu> menu = FindMenuLocked(m, false)) menu->system_of = h;
  SystemMenus()[h] = M32(m);
  return m;
}

// Takes the mutex itself, so it must not be called with it held. The next SystemMenuOf for the
// window builds a fresh menu.
void DropSystemMenu(uint32_t hwnd) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  auto it = SystemMenus().find(hwnd);
  if (it == SystemMenus().end()) return;
  DestroyMenuLocked(it->second, true);
  SystemMenus().erase(it);
}

// Example: "&Save\tCtrl+S" gives the label "Save", the shortcut "Ctrl+S" and the mnemonic 'S'.
// Without a tab the shortcut is empty, and without a marked letter the mnemonic is 0.
void SplitMenuText(const std::string& text, std::string* label, std::string* shortcut, char* mnemonic) {
  label->clear();
  shortcut->clear();
  *mnemonic = 0;
  size_t tab = text.find('\t');
  std::string head = tab == std::string::npos ? text : text.substr(0, tab);
  if (tab != std::string::npos) *shortcut = text.substr(tab + 1);
  for (size_t i = 0; i < head.size(); ++i) {
    // The '&' is dropped and the character after it kept, so "A&&B" is shown as "A&B". A lone '&'
    // at the very end stays as text.
    if (head[i] == '&' && i + 1 < head.size()) {
      ++i;
      // The first marked letter wins; later ones only lose their '&'.
      if (head[i] != '&' && !*mnemonic) {
        char c = head[i];
        *mnemonic = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    label->push_back(head[i]);
  }
}

}  // namespace vell::user

using namespace vell::user;

HMENU CreateMenu() {
  InstallMenuHooks();
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = NewMenuLocked(false);
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HM(m->handle);
}

HMENU CreatePopupMenu() {
  InstallMenuHooks();
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = NewMenuLocked(true);
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HM(m->handle);
}

BOOL DestroyMenu(HMENU menu) {
  uint32_t bar_of;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu);
    if (!m) return FALSE;
    bar_of = m->bar_of;
  }
  // The window lets go of the menu before it is destroyed, so it does not keep a dead handle. This
  // is done between the two locked parts because the window code runs without the mutex.
  if (bar_of && WindowMenu(HW(bar_of)) == menu) SetWindowMenu(HW(bar_of), nullptr);
  std::lock_guard<std::mutex> lock(Menus().mu);
  // Submenus go too. One that is to live on must be taken out with RemoveMenu first.
  DestroyMenuLocked(M32(menu), true);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  return FindMenuLocked(menu, false) != nullptr;
}

namespace vell::user {
namespace {

// Puts `it` before the item `item` (by position: past the end appends; by command: fails
// when the command is not there).
BOOL InsertItem(HMENU menu, UINT item, bool by_position, MenuItem it) {
  uint32_t bar_of = 0;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu);
    if (!m) return FALSE;
    if (!SubmenuOkLocked(menu, it)) return FALSE;
    std::shared_ptr<Menu> holder = m;
    size_t pos;
    if (by_position) {
      // A position past the end is cut to the item count, which is how AppendMenuA's -1 adds at
      // the end.
      pos = std::min<size_t>(item, m->items.size());
    } else {
      // A command may be found in a submenu; `holder` then points there and the new item goes in
      // next to it.
      int found = FindItemLocked(menu, item, false, &holder);
      if (found < 0) return FALSE;
      pos = static_cast<size_t>(found);
    }
    holder->items.insert(holder->items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(it));
    bar_of = m->bar_of;
  }
  RedrawOwnerOf(bar_of, menu);
  return TRUE;
}

}  // namespace
}  // namespace vell::user

// Without MF_BYPOSITION, `item` is a command id and the new item goes before that command.
BOOL InsertMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text) {
  return InsertItem(menu, item, (flags & MF_BYPOSITION) != 0, ItemFromFlags(flags, id, text));
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  return InsertMenuA(menu, static_cast<UINT>(-1), (flags & ~static_cast<UINT>(MF_BYCOMMAND)) | MF_BYPOSITION, id,
                     text);
}

BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text) {
  uint32_t bar_of = 0;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> holder;
    int pos = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, &holder);
    if (pos < 0) return FALSE;
    MenuItem it = ItemFromFlags(flags, id, text);
    // The loop check is made against the menu that holds the item, which may be a submenu of
    // `menu`.
    if (!SubmenuOkLocked(holder->handle == M32(menu) ? menu : HM(holder->handle), it)) return FALSE;
    MenuItem& old = holder->items[static_cast<size_t>(pos)];
    // The replaced item's submenu is destroyed unless the new item names the same one. `old` stays
    // valid, as this changes the table and not the holder's items.
    if (old.submenu && old.submenu != it.submenu) DestroyMenuLocked(M32(old.submenu), true);
    it.state |= old.state & MF_HILITE;
    // The item is replaced as a whole: whatever the flags and text do not give goes back to its
    // default.
    old = std::move(it);
    if (std::shared_ptr<Menu> top = FindMenuLocked(menu, false)) bar_of = top->bar_of;
  }
  RedrawOwnerOf(bar_of, menu);
  return TRUE;
}

namespace {

BOOL TakeOut(HMENU menu, UINT item, UINT flags, bool destroy) {
  uint32_t bar_of = 0;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> holder;
    int pos = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, &holder);
    if (pos < 0) return FALSE;
    // Read before the erase, which destroys the item that holds the handle.
    HMENU sub = holder->items[static_cast<size_t>(pos)].submenu;
    holder->items.erase(holder->items.begin() + pos);
    if (destroy && sub) DestroyMenuLocked(M32(sub), true);
    if (std::shared_ptr<Menu> top = FindMenuLocked(menu, false)) bar_of = top->bar_of;
  }
  RedrawOwnerOf(bar_of, menu);
  return TRUE;
}

}  // namespace

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return TakeOut(menu, item, flags, true); }
// The submenu stays in the table and is now the caller's to destroy. Its handle has to be fetched
// beforehand, for example with GetSubMenu.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) { return TakeOut(menu, item, flags, false); }

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  uint32_t bar_of = 0;
  int old = ChangeState(menu, item, flags, MF_CHECKED, flags & MF_CHECKED, &bar_of);
  // An item not found gives -1, which the caller sees as 0xFFFFFFFF; otherwise the answer is the
  // earlier MF_CHECKED bit.
  return static_cast<DWORD>(old);
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  uint32_t bar_of = 0;
  int old = ChangeState(menu, item, flags, MF_GRAYED | MF_DISABLED, flags & (MF_GRAYED | MF_DISABLED), &bar_of);
  if (old >= 0) RedrawOwnerOf(bar_of, menu);
  // Not a success flag: 0 means the item was enabled before, 1 to 3 that it was grayed or
  // disabled, and -1 that it was not found.
  return old;
}

BOOL HiliteMenuItem(HWND hwnd, HMENU menu, UINT item, UINT flags) {
  uint32_t bar_of = 0;
  int old = ChangeState(menu, item, flags, MF_HILITE, flags & MF_HILITE, &bar_of);
  if (old < 0) return FALSE;
  // Redraws the window the caller named, not the one recorded in the menu.
  if (hwnd) DrawMenuBar(hwnd);
  return TRUE;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> h1, h2;
  bool by_pos = (flags & MF_BYPOSITION) != 0;
  int a = FindItemLocked(menu, first, by_pos, &h1);
  int b = FindItemLocked(menu, last, by_pos, &h2);
  std::shared_ptr<Menu> hc;
  int c = FindItemLocked(menu, check, by_pos, &hc);
  // Everything is checked before anything changes: all three items must be in the same menu and
  // `check` inside the range. The ends may come in either order.
  if (a < 0 || b < 0 || c < 0 || h1 != h2 || hc != h1 || c < std::min(a, b) || c > std::max(a, b)) return FALSE;
  for (int i = std::min(a, b); i <= std::max(a, b); ++i) {
    MenuItem& it = h1->items[static_cast<size_t>(i)];
    if (i == c) {
      it.state |= MF_CHECKED;
      it.type |= MFT_RADIOCHECK;
    } else {
      // Only the check is cleared; the radio type of an item checked earlier stays.
      it.state &= ~static_cast<UINT>(MF_CHECKED);
    }
  }
  return TRUE;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu);
  if (!m) return FALSE;
  // -1 leaves the menu without a default item.
  if (item == static_cast<UINT>(-1)) {
    for (MenuItem& it : m->items) it.state &= ~static_cast<UINT>(MF_DEFAULT);
    return TRUE;
  }
  int pos = -1;
  for (size_t i = 0; i < m->items.size(); ++i) {
    // Only this menu's own items are considered, and an item with a submenu can be chosen by
    // position but not by id.
    if (by_position ? i == item : (!m->items[i].submenu && m->items[i].id == item)) pos = static_cast<int>(i);
  }
  if (pos < 0) return FALSE;
  // Runs only once the item is known, so a failed call keeps the old default. Clearing all others
  // keeps it to one per menu.
  for (size_t i = 0; i < m->items.size(); ++i) {
    if (static_cast<int>(i) == pos) {
      m->items[i].state |= MF_DEFAULT;
    } else {
      m->items[i].state &= ~static_cast<UINT>(MF_DEFAULT);
    }
  }
  return TRUE;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> holder;
  int pos = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, &holder);
  if (pos < 0) return static_cast<UINT>(-1);
  const MenuItem& it = holder->items[static_cast<size_t>(pos)];
  UINT bits = (it.type | it.state) & (kTypeBits | kStateBits);
  if (it.submenu) {
    std::shared_ptr<Menu> sub = FindMenuLocked(it.submenu, false);
    UINT count = sub ? static_cast<UINT>(std::min<size_t>(sub->items.size(), 0xFF)) : 0;
    // The item count goes in the second byte, so the flags are cut to the low one. A grayed
    // submenu with 5 items gives 0x500 | 0x10 | 0x01 = 0x511. Counts above 255 are reported as
    // 255.
    return (count << 8) | ((bits | MF_POPUP) & 0xFF);
  }
  return bits;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& it = m->items[static_cast<size_t>(position)];
  // An item that opens a submenu has no command to report and answers -1, as a bad position does.
  return it.submenu ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(position)].submenu;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int max_count, UINT flags) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> holder;
  int pos = FindItemLocked(menu, item, (flags & MF_BYPOSITION) != 0, &holder);
  if (pos < 0) return 0;
  const MenuItem& it = holder->items[static_cast<size_t>(pos)];
  const std::string& s = (it.type & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) ? std::string() : it.text;
  // Without a buffer the answer is the full length, not counting the ending zero.
  if (!text) return static_cast<int>(s.size());
  if (max_count <= 0) return 0;
  // max_count includes the ending zero: "Options" with 5 gives "Opti" and the answer 4.
  size_t n = std::min<size_t>(s.size(), static_cast<size_t>(max_count - 1));
  std::memcpy(text, s.data(), n);
  text[n] = 0;
  return static_cast<int>(n);
}

namespace {

bool ApplyItemInfo(HMENU menu, MenuItem& it, const MENUITEMINFOA& info) {
  UINT mask = info.fMask;
  if (mask & MIIM_TYPE) {
    // MIIM_TYPE sets kind and content together, so the old text and bitmap are cleared first;
    // dwTypeData is then a bitmap handle or a string, depending on the type.
    it.type = info.fType & kTypeBits;
    it.text.clear();
    it.bitmap = nullptr;
    if (info.fType & MF_BITMAP) {
      it.bitmap = reinterpret_cast<HBITMAP>(info.dwTypeData);
    } else if (!(info.fType & (MF_SEPARATOR | MF_OWNERDRAW)) && info.dwTypeData) {
      it.text = info.dwTypeData;
    }
  }
  // MIIM_FTYPE changes the type alone; a bitmap item stays one.
  if (mask & MIIM_FTYPE) it.type = (info.fType & kTypeBits) | (it.type & MF_BITMAP);
  if ((mask & MIIM_STRING) && info.dwTypeData) it.text = info.dwTypeData;
  if (mask & MIIM_BITMAP) it.bitmap = info.hbmpItem;
  // A highlight already on the item survives even when fState lacks it: state 0x80 with fState 1
  // becomes 0x81.
  if (mask & MIIM_STATE) it.state = (info.fState & kStateBits) | (it.state & MF_HILITE & ~info.fState);
  if (mask & MIIM_ID) it.id = info.wID;
  if (mask & MIIM_SUBMENU) {
    MenuItem probe;
    probe.submenu = info.hSubMenu;
    // Fields before this point are already written when it fails, so callers pass an item they can
    // throw away.
    if (!SubmenuOkLocked(menu, probe)) return false;
    it.submenu = info.hSubMenu;
  }
  if (mask & MIIM_DATA) it.data = info.dwItemData;
  if (mask & MIIM_CHECKMARKS) {
    it.checked_bitmap = info.hbmpChecked;
    it.unchecked_bitmap = info.hbmpUnchecked;
  }
  return true;
}

}  // namespace

BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem it;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    if (!FindMenuLocked(menu) || !ApplyItemInfo(menu, it, *info)) return FALSE;
  }
  // The mutex was released above because InsertItem takes it again. It also looks the menu up
  // again, in case the menu was destroyed in between.
  return InsertItem(menu, item, by_position != FALSE, std::move(it));
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> holder;
  int pos = FindItemLocked(menu, item, by_position != FALSE, &holder);
  if (pos < 0) return FALSE;
  const MenuItem& it = holder->items[static_cast<size_t>(pos)];
  UINT mask = info->fMask;
  if (mask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it.type;
  if (mask & MIIM_STATE) info->fState = it.state;
  if (mask & MIIM_ID) info->wID = it.id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = it.submenu;
  if (mask & MIIM_DATA) info->dwItemData = it.data;
  if (mask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it.checked_bitmap;
    info->hbmpUnchecked = it.unchecked_bitmap;
  }
  if (mask & MIIM_BITMAP) info->hbmpItem = it.bitmap;
  if ((mask & MIIM_TYPE) && (it.type & MF_BITMAP)) {
    // For a bitmap item asked with MIIM_TYPE, dwTypeData receives the handle itself and no text is
    // copied.
    info->dwTypeData = reinterpret_cast<LPSTR>(it.bitmap);
  } else if (mask & (MIIM_TYPE | MIIM_STRING)) {
    if (info->dwTypeData && info->cch > 0) {
      // `cch` comes in as the buffer size with the ending zero and goes out as the number of
      // characters copied.
      size_t n = std::min<size_t>(it.text.size(), info->cch - 1);
      std::memcpy(info->dwTypeData, it.text.data(), n);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    } else {
      // Without a buffer `cch` receives the full length, so a caller can ask first, allocate one
      // more than that and ask again.
      info->cch = static_cast<UINT>(it.text.size());
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t bar_of = 0;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> holder;
    int pos = FindItemLocked(menu, item, by_position != FALSE, &holder);
    if (pos < 0) return FALSE;
    // Changes are made on a copy and stored only when all of them succeed, so a refused submenu
    // leaves the item as it was.
    MenuItem copy = holder->items[static_cast<size_t>(pos)];
    if (!ApplyItemInfo(menu, copy, *info)) return FALSE;
    holder->items[static_cast<size_t>(pos)] = std::move(copy);
    if (std::shared_ptr<Menu> top = FindMenuLocked(menu, false)) bar_of = top->bar_of;
  }
  RedrawOwnerOf(bar_of, menu);
  return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect) {
  if (!rect) return FALSE;
  RECT r;
  uint32_t shown_in;
  uint32_t bar_of;
  {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu);
    if (!m || item >= m->items.size()) return FALSE;
    // Copied under the lock, as the window calls below run without it.
    r = m->items[item].rect;
    shown_in = m->shown_in;
    bar_of = m->bar_of;
  }
  POINT origin{};
  if (shown_in) {
    // The items of a shown popup are measured from the client area of the window that shows it.
    if (!ClientToScreen(HW(shown_in), &origin)) return FALSE;
  } else {
    HWND w = hwnd ? hwnd : HW(bar_of);
    // The items of a bar are measured from the window's top left corner. With no window given the
    // recorded owner is used, and it must still have this menu. An item at x = 8 in a window at x
    // = 100 is answered as 108.
    if (!w || GetMenu(w) != menu) return FALSE;
    RECT wr;
    if (!GetWindowRect(w, &wr)) return FALSE;
    origin = POINT{wr.left, wr.top};
  }
  *rect = RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
  return TRUE;
}

LONG GetMenuCheckMarkDimensions() {
  return static_cast<LONG>(MAKELONG(GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK)));
}

HMENU GetMenu(HWND hwnd) { return WindowMenu(hwnd); }

BOOL SetMenu(HWND hwnd, HMENU menu) {
  InstallMenuHooks();
  // A null menu skips the check and takes the bar away from the window.
  if (menu) {
    std::lock_guard<std::mutex> lock(Menus().mu);
    std::shared_ptr<Menu> m = FindMenuLocked(menu);
    if (!m) return FALSE;
  }
  if (!SetWindowMenu(hwnd, menu)) return FALSE;
  if (menu) {
    std::lock_guard<std::mutex> lock(Menus().mu);
    // Recorded only after the window has accepted the menu; later edits use it to find the window
    // to redraw. The menu is looked up again because the lock was given up in between.
    if (std::shared_ptr<Menu> m = FindMenuLocked(menu, false)) m->bar_of = H32(hwnd);
  }
  return TRUE;
}

BOOL DrawMenuBar(HWND hwnd) { return RedrawFrame(hwnd) ? TRUE : FALSE; }

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  InstallMenuHooks();
  if (revert) {
    if (!IsWindow(hwnd)) return nullptr;
    // Reverting only drops the stored menu and answers null; the default one is built when the
    // system menu is next asked for.
    DropSystemMenu(H32(hwnd));
    return nullptr;
  }
  return SystemMenuOf(hwnd);
}
