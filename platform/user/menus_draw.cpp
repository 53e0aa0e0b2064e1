// Layout and drawing of menu bars and popup menus, and the window manager's menu-bar hooks.
#include <algorithm>
#include <mutex>

#include "platform/user/controls.h"
#include "platform/user/hooks.h"
#include "platform/user/menus.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"

namespace vell::user {
namespace {

// Measures menu bars and popups, stores each item's rectangle in its menu, and paints from those
// rectangles. Layout copies the items under the table lock, releases it, asks the owner for the
// sizes of owner-drawn items, places everything and writes the result back under the lock.
// Painting works on a fresh copy, so a popup must be laid out before it is painted, while drawing
// a bar lays it out first by itself. The window manager gets here through hooks installed once;
// its tracking hook turns a system command into a tracking request and posts the chosen command
// back to the window.
constexpr int kBarPad = 8;      // blank on each side of a bar item's text
constexpr int kArrowWidth = 16;  // submenu arrow column of a popup
constexpr int kShortcutGap = 16;

// Layout reserves this width at the left of a popup item and drawing starts the text or bitmap
// after it, so both must use the same value.
int CheckColumn() { return Metric(SM_CXMENUCHECK) + 6; }
int ItemHeight() { return Metric(SM_CYMENU); }
int SeparatorHeight() { return Metric(SM_CYMENU) / 2; }

// A memory DC with the menu font for measuring; deleted by the destructor.
struct MeasureDC {
  HDC dc;
  HGDIOBJ old;
  // Without a DC nothing is selected and Text() reports zero sizes, so layout still completes with
  // only the paddings.
  MeasureDC() : dc(CreateCompatibleDC(nullptr)), old(dc ? SelectObject(dc, MenuFont()) : nullptr) {}
  ~MeasureDC() {
    if (dc) {
      // The font goes out of the DC before the DC is deleted.
      SelectObject(dc, old);
      DeleteDC(dc);
    }
  }
  SIZE Text(const std::string& s) const {
    SIZE sz{0, 0};
    if (dc && !s.empty()) GetTextExtentPoint32A(dc, s.data(), static_cast<int>(s.size()), &sz);
    return sz;
  }
};

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm{};
  if (bitmap && GetObjectA(bitmap, sizeof bm, &bm)) return SIZE{bm.bmWidth, bm.bmHeight};
  return SIZE{0, 0};
}

// Sizes of owner-drawn items, asked of the owner (WM_MEASUREITEM) outside every lock.
void MeasureOwnerDrawn(std::vector<MenuItem>& items, HWND owner) {
  for (MenuItem& it : items) {
    if (!(it.type & MF_OWNERDRAW) || !owner) continue;
    // The height is preset to a normal item's, so an owner that fills in only the width gets a
    // usual row; the width starts at 0.
    MEASUREITEMSTRUCT mis{ODT_MENU, 0, it.id, 0, static_cast<UINT>(ItemHeight()), it.data};
    SendMessageA(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mis));
    // The rectangle only carries the size here, at origin 0,0; the layout that follows reads the
    // differences and replaces it with the real position.
    it.rect = RECT{0, 0, static_cast<LONG>(mis.itemWidth), static_cast<LONG>(mis.itemHeight)};
  }
}

// Copies the items so that callers can send messages and draw without the lock. An unknown menu
// gives an empty list and sets no error.
std::vector<MenuItem> Snapshot(HMENU menu) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
  return m ? m->items : std::vector<MenuItem>{};
}

// Writes the laid-out rectangles back, when the menu still has the same items.
void StoreRects(HMENU menu, const std::vector<MenuItem>& items, int width, int height, uint32_t bar_of) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  std::shared_ptr<Menu> m = FindMenuLocked(menu, false);
  // The menu may have been destroyed or changed while the owner was being asked for sizes, so it
  // is looked up again, and a different item count drops the whole result.
  if (!m || m->items.size() != items.size()) return;
  for (size_t i = 0; i < items.size(); ++i) m->items[i].rect = items[i].rect;
  m->width = width;
  m->height = height;
  // Popup layout passes 0, which leaves the recorded bar window as it was.
  if (bar_of) m->bar_of = bar_of;
}

// Bar layout: items left to right, wrapping into further rows. Owner-drawn items keep the
// size last measured when `owner` is null.
int LayoutBarItems(std::vector<MenuItem>& items, int width, POINT origin) {
  MeasureDC m;
  int x = 0;
  int row = 0;
  int h = ItemHeight();
  for (MenuItem& it : items) {
    int w;
    if (it.type & MF_OWNERDRAW) {
      // Placing an item below keeps this width in its rectangle, so a later layout without an
      // owner finds the same value again. The measured height is not used in a bar, where rows are
      // equally high.
      w = it.rect.right - it.rect.left;
    } else if (it.type & MF_BITMAP) {
      w = BitmapSize(it.bitmap).cx + 2 * kBarPad;
    } else if (it.type & MF_SEPARATOR) {
      w = kBarPad;
    } else {
      std::string label, shortcut;
      char mn;
      SplitMenuText(it.text, &label, &shortcut, &mn);
      w = m.Text(label).cx + 2 * kBarPad;
    }
    bool force_break = (it.type & (MF_MENUBREAK | MF_MENUBARBREAK)) != 0;
    // An item that exactly fills the row stays: in a width of 100, items of 60 and 40 share a row,
    // while 60 and 50 take two. The x > 0 test keeps an item wider than the bar, or a break on the
    // first item, from leaving an empty row.
    if (x > 0 && (x + w > width || force_break)) {
      x = 0;
      ++row;
    }
    it.rect = RECT{origin.x + x, origin.y + row * h, origin.x + x + w, origin.y + (row + 1) * h};
    x += w;
  }
  // An empty bar still takes one row.
  return items.empty() ? h : (row + 1) * h;
}

int BarHeightHook(HMENU menu, int width) {
  // Called by the window manager with its lock held: measuring only, no window calls.
  std::vector<MenuItem> items = Snapshot(menu);
  // The rectangles computed here are discarded, so the stored ones stay those of the last
  // LayoutBar. The table lock is taken inside the window manager's lock here, so code holding the
  // table lock must not wait for that one.
  return LayoutBarItems(items, width, POINT{0, 0});
}

void DrawBarHook(HMENU menu, HWND hwnd, HDC hdc, const RECT& bar) { DrawBarItems(menu, hwnd, hdc, bar); }

// Declared ahead because InstallMenuHooks needs its address; the definition is at the end, in the
// same unnamed namespace.
void TrackHook(HWND hwnd, WPARAM syscommand, LPARAM lparam);

HMENU LoadMenuHook(HINSTANCE instance, LPCSTR name) { return LoadMenuA(instance, name); }

void DestroyMenuHook(HMENU menu) {
  std::lock_guard<std::mutex> lock(Menus().mu);
  // Recursive, so the submenus opened by the items go with the menu.
  DestroyMenuLocked(M32(menu), true);
}

void DrawCheck(HDC dc, const RECT& cell, COLORREF color, bool radio) {
  HBRUSH b = CreateSolidBrush(color);
  int cx = (cell.left + cell.right) / 2;
  int cy = (cell.top + cell.bottom) / 2;
  if (radio) {
    HGDIOBJ ob = SelectObject(dc, b);
    HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, cx - 3, cy - 3, cx + 4, cy + 4);
    SelectObject(dc, op);
    SelectObject(dc, ob);
  } else {
    // A tick of three-pixel-thick strokes: down-right, then up-right.
    for (int i = 0; i < 7; ++i) {
      int x = cx - 3 + i;
      // For i = 0, 1, 2 the top of the stroke is cy-1, cy, cy+1; from i = 3 it climbs from cy to
      // cy-3 at i = 6.
      int y = i < 3 ? cy - 1 + i : cy + 1 - (i - 2);
      RECT r{x, y, x + 1, y + 3};
      FillRect(dc, &r, b);
    }
  }
  // The radio branch has already put the old brush back, as a brush must not be deleted while
  // selected into a DC.
  DeleteObject(b);
}

void DrawArrow(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  int cx = r.right - kArrowWidth / 2 - 2;
  int cy = (r.top + r.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    // One-pixel columns of height 7, 5, 3 and 1 make a triangle pointing right, centred on cy.
    RECT line{cx + i, cy - 3 + i, cx + i + 1, cy + 4 - i};
    FillRect(dc, &line, b);
  }
  DeleteObject(b);
}

// Translates the item's state bits to the ODS_ flags and lets the owner paint. This runs the
// owner's code, so it must be called without the table lock; callers pass an item from a snapshot.
void SendDrawItem(HWND owner, HMENU menu, const MenuItem& it, HDC dc) {
  if (!owner) return;
  UINT state = 0;
  if (it.state & MF_HILITE) state |= ODS_SELECTED;
  if (it.state & MF_GRAYED) state |= ODS_GRAYED;
  if (it.state & MF_DISABLED) state |= ODS_DISABLED;
  if (it.state & MF_CHECKED) state |= ODS_CHECKED;
  // For ODT_MENU the window field carries the menu handle instead of a window.
  DRAWITEMSTRUCT dis{ODT_MENU, 0, it.id, ODA_DRAWENTIRE, state, reinterpret_cast<HWND>(menu), dc, it.rect, it.data};
  SendMessageA(owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
}

LRESULT CALLBACK PopupProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH face = GetSysColorBrush(COLOR_MENU);
        // Face and edge come first, because the items are painted over them.
        FillRect(dc, &r, face);
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
        HMENU menu = reinterpret_cast<HMENU>(GetWindowLongPtrA(hwnd, 0));
        HWND owner = reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, sizeof(LONG_PTR)));
        DrawPopupItems(menu, owner, dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the erase as done, since WM_PAINT fills the whole client area; erasing as well
      // would only flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      // A click in the popup must not take activation away from the window that owns the menu.
      return MA_NOACTIVATE;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace

// A stock object, so callers select it but need not delete it.
HFONT MenuFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

WNDPROC MenuPopupProc() { return PopupProc; }

void InstallMenuHooks() {
  static std::once_flag once;
  // Later calls return without setting the hooks again, and concurrent first calls wait until they
  // are set.
  std::call_once(once, [] {
    MenuBarHooks h;
    h.bar_height = BarHeightHook;
    h.draw_bar = DrawBarHook;
    h.track = TrackHook;
    h.load_menu = LoadMenuHook;
    h.destroy_menu = DestroyMenuHook;
    SetMenuBarHooks(&h);
  });
}

int LayoutBar(HMENU menu, HWND owner, int width, POINT origin) {
  std::vector<MenuItem> items = Snapshot(menu);
  // Sends messages, so it must come between the locked copy and the locked write-back, never
  // inside either.
  MeasureOwnerDrawn(items, owner);
  int h = LayoutBarItems(items, width, origin);
  StoreRects(menu, items, width, h, H32(owner));
  return h;
}

SIZE LayoutPopup(HMENU menu, HWND owner) {
  std::vector<MenuItem> items = Snapshot(menu);
  MeasureOwnerDrawn(items, owner);
  MeasureDC m;
  // Leaves room on every side for the raised edge that PopupProc draws inside the client area.
  const int border = 3;
  // Columns: a new one at each MF_MENUBREAK / MF_MENUBARBREAK item.
  struct Column {
    size_t first, last;  // [first, last)
    int label = 0, shortcut = 0, odwidth = 0;
  };
  std::vector<Column> cols;
  for (size_t i = 0; i < items.size(); ++i) {
    // The first item always opens a column, so a break flag on it does not add an empty one.
    if (cols.empty() || (i > 0 && (items[i].type & (MF_MENUBREAK | MF_MENUBARBREAK)))) cols.push_back(Column{i, i});
    Column& c = cols.back();
    c.last = i + 1;
    const MenuItem& it = items[i];
    if (it.type & MF_OWNERDRAW) {
      // Kept apart from the label width because an owner-drawn item spans the whole column,
      // including the check and arrow parts.
      c.odwidth = std::max<int>(c.odwidth, it.rect.right - it.rect.left);
    } else if (it.type & MF_BITMAP) {
      c.label = std::max<int>(c.label, BitmapSize(it.bitmap).cx);
    } else if (!(it.type & MF_SEPARATOR)) {
      std::string label, shortcut;
      char mn;
      SplitMenuText(it.text, &label, &shortcut, &mn);
      c.label = std::max<int>(c.label, m.Text(label).cx);
      if (!shortcut.empty()) c.shortcut = std::max<int>(c.shortcut, m.Text(shortcut).cx);
    }
  }
  int x = border;
  int height = 0;
  for (const Column& c : cols) {
    // With a widest label of 50 and a widest shortcut of 30 this is CheckColumn() + 50 + 16 + 30 +
    // 16. The gap is left out when no item in the column has a shortcut.
    int w = CheckColumn() + c.label + (c.shortcut ? kShortcutGap + c.shortcut : 0) + kArrowWidth;
    w = std::max(w, c.odwidth);
    int y = border;
    for (size_t i = c.first; i < c.last; ++i) {
      MenuItem& it = items[i];
      int h;
      if (it.type & MF_OWNERDRAW) {
        h = it.rect.bottom - it.rect.top;
      } else if (it.type & MF_SEPARATOR) {
        h = SeparatorHeight();
      } else if (it.type & MF_BITMAP) {
        h = std::max<int>(ItemHeight(), BitmapSize(it.bitmap).cy);
      } else {
        h = ItemHeight();
      }
      // Each item gets the full column width, so highlights line up and an owner-drawn item may
      // end up wider than it asked for.
      it.rect = RECT{x, y, x + w, y + h};
      y += h;
    }
    height = std::max(height, y);
    x += w;
  }
  // The tallest column sets the height. A menu without items comes out as 6 by 6, just the two
  // borders.
  SIZE size{x + border, std::max(height, border) + border};
  StoreRects(menu, items, size.cx, size.cy, 0);
  return size;
}

// Relies on the rectangles of the last LayoutPopup and does not measure again. Owner-drawn items
// are left entirely to the owner, with no background, check mark or arrow from here.
void DrawPopupItems(HMENU menu, HWND owner, HDC dc) {
  std::vector<MenuItem> items = Snapshot(menu);
  HGDIOBJ old_font = SelectObject(dc, MenuFont());
  SetBkMode(dc, TRANSPARENT);
  for (const MenuItem& it : items) {
    if (it.type & MF_OWNERDRAW) {
      SendDrawItem(owner, menu, it, dc);
      continue;
    }
    RECT r = it.rect;
    if (it.type & MF_SEPARATOR) {
      int y = (r.top + r.bottom) / 2 - 1;
      RECT line{r.left + 1, y, r.right - 1, y + 2};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      continue;
    }
    bool hilite = (it.state & MF_HILITE) != 0;
    // Disabled items look grayed too, but can still be highlighted; they then show gray text on
    // the highlight colour.
    bool grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
    FillRect(dc, &r, GetSysColorBrush(hilite ? COLOR_HIGHLIGHT : COLOR_MENU));
    COLORREF text = grayed ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(hilite ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    SetTextColor(dc, text);
    if (it.state & MF_CHECKED) {
      RECT cell{r.left, r.top, r.left + CheckColumn(), r.bottom};
      DrawCheck(dc, cell, text, (it.type & MFT_RADIOCHECK) != 0);
    }
    if (it.type & MF_BITMAP) {
      SIZE bs = BitmapSize(it.bitmap);
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ ob = SelectObject(mem, it.bitmap);
      BitBlt(dc, r.left + CheckColumn(), r.top + (r.bottom - r.top - bs.cy) / 2, bs.cx, bs.cy, mem, 0, 0, SRCCOPY);
      // The bitmap belongs to the item and can be selected into only one DC at a time, so it is
      // released before the DC goes.
      SelectObject(mem, ob);
      DeleteDC(mem);
    } else {
      std::string label, shortcut;
      char mn;
      SplitMenuText(it.text, &label, &shortcut, &mn);
      // Keeps the "&" so that DrawTextA underlines the mnemonic, while the stripped label served
      // for measuring. "&Open\tCtrl+O" gives "&Open" here; without a tab the whole text is taken.
      std::string head = it.text.substr(0, it.text.find('\t'));
      RECT tr{r.left + CheckColumn(), r.top, r.right - kArrowWidth, r.bottom};
      DrawTextA(dc, head.c_str(), static_cast<int>(head.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      if (!shortcut.empty()) {
        // Right-aligned in the label's rectangle, ending before the arrow column. DT_NOPREFIX
        // shows an "&" in the shortcut as it is.
        DrawTextA(dc, shortcut.c_str(), static_cast<int>(shortcut.size()), &tr,
                  DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
      }
    }
    if (it.submenu) DrawArrow(dc, r, text);
  }
  SelectObject(dc, old_font);
}

void DrawBarItems(HMENU menu, HWND owner, HDC dc, const RECT& bar) {
  // Places the items for the current bar position and width before painting. The snapshot must
  // follow this call, as it picks up the rectangles stored by it.
  LayoutBar(menu, owner, bar.right - bar.left, POINT{bar.left, bar.top});
  std::vector<MenuItem> items = Snapshot(menu);
  HGDIOBJ old_font = SelectObject(dc, MenuFont());
  SetBkMode(dc, TRANSPARENT);
  for (const MenuItem& it : items) {
    if (it.type & MF_OWNERDRAW) {
      SendDrawItem(owner, menu, it, dc);
      continue;
    }
    if (it.type & MF_SEPARATOR) continue;
    RECT r = it.rect;
    bool hilite = (it.state & MF_HILITE) != 0;
    bool grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
    // Only highlighted items get a background; the others are drawn over what the bar already
    // shows.
    if (hilite) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, grayed ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(hilite ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    if (it.type & MF_BITMAP) {
      SIZE bs = BitmapSize(it.bitmap);
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ ob = SelectObject(mem, it.bitmap);
      BitBlt(dc, r.left + kBarPad, r.top + (r.bottom - r.top - bs.cy) / 2, bs.cx, bs.cy, mem, 0, 0, SRCCOPY);
      SelectObject(mem, ob);
      DeleteDC(mem);
      continue;
    }
    // A bar shows no shortcut, so the text is cut at the tab, matching the width measured from the
    // label alone.
    std::string head = it.text.substr(0, it.text.find('\t'));
    DrawTextA(dc, head.c_str(), static_cast<int>(head.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  SelectObject(dc, old_font);
}

}  // namespace vell::user

namespace vell::user {
namespace {

void TrackHook(HWND hwnd, WPARAM syscommand, LPARAM lparam) {
  HMENU bar = GetMenu(hwnd);
  // The low four bits of a mouse command hold the hit-test code, so 0xF093 (SC_MOUSEMENU with
  // HTSYSMENU) means the system menu. From the keyboard it is Alt+Space, which arrives as a space
  // in lparam.
  bool system = (syscommand & 0x0F) == HTSYSMENU || ((syscommand & 0xFFF0) == SC_KEYMENU && lparam == ' ');
  TrackRequest req;
  req.owner = hwnd;
  if (system || !bar) {
    // Alt with a letter has nothing to match in a window without a bar, so it only beeps. With
    // lparam 0 the system menu opens instead.
    if (!system && (syscommand & 0xFFF0) == SC_KEYMENU && lparam != 0) {
      MessageBeep(0);
      return;
    }
    if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_SYSMENU)) return;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    FrameLayout f;
    DWORD style;
    if (!FrameOfWindow(H32(hwnd), &f, &style)) return;
    req.menu = SystemMenuOf(hwnd);
    req.system_menu = true;
    // The button rectangle is relative to the window's corner: a window at 100,50 with the
    // button's left at 4 and bottom at 22 opens the menu at 104,72.
    req.at = POINT{wr.left + f.sys_button.left, wr.top + f.sys_button.bottom};
    req.keyboard = (syscommand & 0xFFF0) == SC_KEYMENU;
  } else {
    req.menu = bar;
    req.bar_window = hwnd;
    if ((syscommand & 0xFFF0) == SC_MOUSEMENU) {
      // These macros keep the sign, which matters on monitors left of or above the primary one.
      req.at = POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    } else {
      req.keyboard = true;
      // Zero when no letter was pressed, which leaves the start without a mnemonic.
      req.mnemonic = static_cast<char>(lparam);
    }
  }
  if (!req.menu) return;
  bool from_system = false;
  bool tracked = false;
  UINT cmd = TrackMenu(req, &from_system, &tracked);
  // Posted rather than sent, so the window handles the command from its message loop after
  // tracking has ended. A result of 0 means nothing was chosen and posts nothing.
  if (cmd) PostMessageA(hwnd, from_system ? WM_SYSCOMMAND : WM_COMMAND, cmd, 0);
}

}  // namespace
}  // namespace vell::user
