// The "ListBox" control's geometry, scrolling, selection moves, items and painting: what its
// message handlers (listbox.cpp) share.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/user/listbox_state.h"
#include "platform/win32/file.h"

namespace vell::user::listbox {
namespace {

// Order without regard to case: "apple" and "Apple" compare equal, so the upper_bound in Insert
// places a newcomer after the equal texts already there.
bool Less(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

}  // namespace

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool OwnerDraw(DWORD style) { return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
// An owner-drawn list without LBS_HASSTRINGS holds only item data: Insert stores the LPARAM itself
// as data and Find compares against it, neither reading it as text.
bool HasStrings(DWORD style) { return !OwnerDraw(style) || (style & LBS_HASSTRINGS); }
bool MultiSel(DWORD style) { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

// Measures the control's font in a memory DC. The old font goes back in before DeleteDC, so the
// control's font is not left selected in a DC being deleted. The zeroed metrics make a failed
// query fall back to 16 pixels.
int FontHeight(HWND hwnd) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight > 0 ? tm.tmHeight : 16;
}

// A variable-height item answers with its own height once it has one; otherwise the list's common
// height applies, filled in from the font on first need. Index -1 asks for that common height
// directly.
int ItemHeight(HWND hwnd, ListState& s, int index) {
  DWORD style = Style(hwnd);
  if ((style & LBS_OWNERDRAWVARIABLE) && index >= 0 && static_cast<size_t>(index) < s.items.size() &&
      s.items[static_cast<size_t>(index)].height > 0) {
    return s.items[static_cast<size_t>(index)].height;
  }
  if (s.item_height <= 0) s.item_height = FontHeight(hwnd);
  return s.item_height;
}

// Asks the parent through WM_MEASUREITEM: once for a fixed-height list, remembered in measured
// (which LB_SETITEMHEIGHT also sets), and per item for a variable one. The structure goes out
// holding the font's height, so a parent that leaves itemHeight alone gets that.
void MeasureItem(HWND hwnd, ListState& s, int index) {
  DWORD style = Style(hwnd);
  if (!OwnerDraw(style)) return;
  if ((style & LBS_OWNERDRAWFIXED) && s.measured) return;
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), static_cast<UINT>(std::max(index, 0)),
                        static_cast<UINT>(rc.right), static_cast<UINT>(FontHeight(hwnd)),
                        index >= 0 && static_cast<size_t>(index) < s.items.size() ? s.items[static_cast<size_t>(index)].data : 0};
  SendMessageA(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
  // The parent's handler may destroy the list or change its items, so the state is fetched again
  // and the index checked again before the height is stored.
  if (!IsWindow(hwnd)) return;
  ListState* live = StateOf<ListState>(hwnd);
  if (style & LBS_OWNERDRAWFIXED) {
    // At least one pixel, because Rows and ItemAt divide by the item height.
    live->item_height = static_cast<int>(std::max<UINT>(1, mis.itemHeight));
    live->measured = true;
  } else if (index >= 0 && static_cast<size_t>(index) < live->items.size()) {
    live->items[static_cast<size_t>(index)].height = static_cast<int>(std::max<UINT>(1, mis.itemHeight));
  }
}

// Whole items that fit in the client height: 100 pixels at 16 each give 6. The result is at least
// 1 because callers divide by it. It goes by the common height, even in a variable-height list.
int Rows(HWND hwnd, ListState& s) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return std::max(1, static_cast<int>((rc.bottom - rc.top) / ItemHeight(hwnd, s, -1)));
}

int ColumnWidth(HWND hwnd, ListState& s) {
  if (s.column_width > 0) return s.column_width;
  RECT rc;
  GetClientRect(hwnd, &rc);
  return std::max<int>(1, rc.right / 2);
}

// The item's place in client coordinates, relative to the top item; an item scrolled out of view
// gets a rectangle outside the client area.
RECT ItemRect(HWND hwnd, ListState& s, int index) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  DWORD style = Style(hwnd);
  if (style & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    int h = ItemHeight(hwnd, s, index);
    // Items run down each column, then on to the next. With 5 rows and top 10, item 17 is in
    // column 17/5 - 10/5 = 1, row 2.
    int col = index / rows - s.top / rows;
    int row = index % rows;
    int w = ColumnWidth(hwnd, s);
    return RECT{col * w, row * h, col * w + w, row * h + h};
  }
  int y = 0;
  // Heights may differ between items, so they are added one by one from the top item. An item
  // above it gets a negative y: with top 3 and 16-pixel items, item 1 starts at -32.
  if (index >= s.top) {
    for (int i = s.top; i < index; ++i) y += ItemHeight(hwnd, s, i);
  } else {
    for (int i = index; i < s.top; ++i) y -= ItemHeight(hwnd, s, i);
  }
  int right = std::max<int>(rc.right, s.extent);
  return RECT{0, y, right, y + ItemHeight(hwnd, s, index)};
}

// Gives the nearest item even when the point is over none, and reports that case through outside.
// MouseMove relies on this to keep selecting while the mouse is dragged off the list. An empty
// list gives 0, so callers must check for items themselves.
int ItemAt(HWND hwnd, ListState& s, POINT p, bool* outside) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  *outside = !PtInRect(&rc, p);
  int n = static_cast<int>(s.items.size());
  if (n == 0) return 0;
  if (Style(hwnd) & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    int h = ItemHeight(hwnd, s, -1);
    int col = std::max(0, static_cast<int>(p.x / ColumnWidth(hwnd, s)));
    int row = std::clamp(static_cast<int>(p.y / h), 0, rows - 1);
    // The inverse of ItemRect: with 5 rows and top 10, a point in visible column 1, row 2 is item
    // (2 + 1) * 5 + 2 = 17.
    int idx = (s.top / rows + col) * rows + row;
    if (idx >= n) {
      *outside = true;
      idx = n - 1;
    }
    return idx;
  }
  if (p.y < 0) return s.top;
  int y = 0;
  // The walk does not stop at the client's bottom edge, so a point dragged below it names an item
  // further down, which MoveTo then scrolls into view.
  for (int i = s.top; i < n; ++i) {
    int h = ItemHeight(hwnd, s, i);
    if (p.y < y + h) return i;
    y += h;
  }
  *outside = true;
  return n - 1;
}

void UpdateScroll(HWND hwnd, ListState& s) {
  // While drawing is switched off the bars are left alone; the stale mark makes SetRedraw bring
  // them up to date later.
  if (s.no_redraw) {
    s.stale = true;
    return;
  }
  DWORD style = Style(hwnd);
  int n = static_cast<int>(s.items.size());
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
  if (style & LBS_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  if (style & LBS_MULTICOLUMN) {
    if (!s.hbar) return;
    int rows = Rows(hwnd, s);
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Rounds up so that a part-filled last column counts: 11 items in 5 rows make 3 columns. The
    // bar's range and position are in columns, which is why Scroll multiplies the thumb position
    // by the rows.
    int cols = (n + rows - 1) / rows;
    si.nMax = std::max(0, cols - 1);
    si.nPage = static_cast<UINT>(std::max(1, static_cast<int>(rc.right / ColumnWidth(hwnd, s))));
    si.nPos = s.top / rows;
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    return;
  }
  if (s.vbar) {
    // The range's end is inclusive. With a page of Rows items the thumb stops at n - rows, the
    // same limit SetTop puts on the top item.
    si.nMax = std::max(0, n - 1);
    si.nPage = static_cast<UINT>(Rows(hwnd, s));
    si.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  }
  if (s.hbar) {
    // The horizontal bar shows only while the horizontal extent is wider than the box (a
    // bar over a short popup list would hide its rows).
    RECT rc;
    GetClientRect(hwnd, &rc);
    SCROLLINFO h = si;
    h.nMin = 0;
    // An extent of 150 in a box 200 wide gives a range of 0 to 149 under a page of 200, so there
    // is nothing to scroll.
    h.nMax = std::max(0, s.extent - 1);
    h.nPage = static_cast<UINT>(std::max<LONG>(1, rc.right));
    h.nPos = 0;
    SetScrollInfo(hwnd, SB_HORZ, &h, TRUE);
  }
}

// Brings any requested top into range. Callers also pass the current top after a deletion or a
// change of size, to have it checked against the new limits.
void SetTop(HWND hwnd, ListState& s, int top) {
  int n = static_cast<int>(s.items.size());
  if (Style(hwnd) & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    // Rounds down to the start of a column: 13 with 5 rows becomes 10.
    top = top / rows * rows;
  } else {
    // Keeps the last page full: 20 items with 6 rows showing allow a top of 14 at most. The clamp
    // below deals with negative requests and the empty list.
    top = std::min(top, std::max(0, n - Rows(hwnd, s)));
  }
  top = std::clamp(top, 0, std::max(0, n - 1));
  if (top != s.top) {
    s.top = top;
    Redraw(hwnd);
  }
  // Runs even when the top stays put, since the item count or the window size may have changed.
  UpdateScroll(hwnd, s);
}

// Scrolls just far enough to bring the item into view, and not at all when it is already there.
void ShowItem(HWND hwnd, ListState& s, int index) {
  if (index < 0 || static_cast<size_t>(index) >= s.items.size()) return;
  if (Style(hwnd) & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    RECT rc;
    GetClientRect(hwnd, &rc);
    int cols_visible = std::max(1, static_cast<int>(rc.right / ColumnWidth(hwnd, s)));
    int col = index / rows, first = s.top / rows;
    if (col < first) SetTop(hwnd, s, col * rows);
    // Makes the item's column the last visible one: with 3 columns showing, column 6 puts column 4
    // first.
    if (col >= first + cols_visible) SetTop(hwnd, s, (col - cols_visible + 1) * rows);
    return;
  }
  if (index < s.top) {
    SetTop(hwnd, s, index);
  } else {
    int rows = Rows(hwnd, s);
    if (index >= s.top + rows) SetTop(hwnd, s, index - rows + 1);
  }
}

// Looks up the state itself and uses it at once, so the window must still exist; code that has
// just sent the parent a message checks IsWindow first.
void Redraw(HWND hwnd) {
  ListState* s = StateOf<ListState>(hwnd);
  if (s->no_redraw) {
    s->stale = true;
    return;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

void SetRedraw(HWND hwnd, ListState& s, bool on) {
  // The switch must change before UpdateScroll is called, or that call would only mark the list
  // stale again. With nothing changed in the meantime there is no repaint.
  s.no_redraw = !on;
  if (!on || !s.stale) return;
  s.stale = false;
  UpdateScroll(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
}

int SingleSelection(const ListState& s) {
  for (size_t i = 0; i < s.items.size(); ++i) {
    if (s.items[i].selected) return static_cast<int>(i);
  }
  return LB_ERR;
}

// An index of -1 matches no item and so clears the whole selection.
void SelectOnly(ListState& s, int index) {
  for (size_t i = 0; i < s.items.size(); ++i) s.items[i].selected = static_cast<int>(i) == index;
}

// Adds one item and returns where it landed. A negative index appends; one past the count is
// refused with LB_ERR.
int Insert(HWND hwnd, ListState& s, int index, LPARAM lparam, bool sorted) {
  DWORD style = Style(hwnd);
  Item it;
  if (HasStrings(style)) {
    const char* text = reinterpret_cast<const char*>(lparam);
    it.text = text ? text : "";
  } else {
    it.data = static_cast<ULONG_PTR>(lparam);
  }
  int n = static_cast<int>(s.items.size());
  if (sorted && HasStrings(style)) {
    // The binary search counts on the items already being in order. "b" added to "a", "B", "c"
    // lands at index 2.
    index = static_cast<int>(std::upper_bound(s.items.begin(), s.items.end(), it,
                                              [](const Item& a, const Item& b) { return Less(a.text, b.text); }) -
                             s.items.begin());
  } else if (index < 0) {
    index = n;
  } else if (index > n) {
    return LB_ERR;
  }
  s.items.insert(s.items.begin() + index, std::move(it));
  // The caret and anchor stay on the items they were on: a caret at 2 becomes 3 after an insertion
  // at 1. In an empty list they keep their value, as there was no item to follow.
  if (s.caret >= index && n > 0) ++s.caret;
  if (s.anchor >= index && n > 0) ++s.anchor;
  // The item must already be in the list, because MeasureItem reads its data and stores its height
  // by index. The parent may destroy the window meanwhile, hence the check and the fresh state
  // below.
  if (style & LBS_OWNERDRAWVARIABLE) MeasureItem(hwnd, s, index);
  if (!IsWindow(hwnd)) return index;
  ListState* live = StateOf<ListState>(hwnd);
  UpdateScroll(hwnd, *live);
  Redraw(hwnd);
  return index;
}

// Tells the parent of an owner-drawn list that an item is gone. Callers take the item out of the
// list first and pass their own copy, so a parent that calls back into the list cannot disturb it.
void SendDelete(HWND hwnd, const Item& it, int index) {
  if (!OwnerDraw(Style(hwnd))) return;
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  DELETEITEMSTRUCT dis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), static_cast<UINT>(index), hwnd, it.data};
  SendMessageA(parent, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// Searches from the item after start, wraps round and tries start itself last: with 4 items and
// start 2 the order is 3, 0, 1, 2. Typing the same letter again therefore steps through its
// matches. A start out of range begins at item 0.
int Find(ListState& s, DWORD style, int start, const char* text, LPARAM raw, bool exact) {
  int n = static_cast<int>(s.items.size());
  if (n == 0) return LB_ERR;
  int from = (start < -1 || start >= n) ? -1 : start;
  std::string key = text && HasStrings(style) ? text : "";
  for (int k = 1; k <= n; ++k) {
    int i = (from + k) % n;
    const Item& it = s.items[static_cast<size_t>(i)];
    if (!HasStrings(style)) {
      if (it.data == static_cast<ULONG_PTR>(raw)) return i;
      continue;
    }
    if (exact) {
      if (strcasecmp(it.text.c_str(), key.c_str()) == 0) return i;
    } else if (it.text.size() >= key.size() && strncasecmp(it.text.c_str(), key.c_str(), key.size()) == 0) {
      return i;
    }
  }
  return LB_ERR;
}

// Callers do this last: the parent's handler then sees the new selection, and no list state is
// used after it returns.
void NotifySel(HWND hwnd) {
  if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_SELCHANGE);
}

// Moves the caret and applies the selection style's rules. Clamping stops the arrow keys at either
// end. Clicks and Space pass toggle; arrow keys, dragging and typed characters do not. Telling the
// parent is left to the caller.
void MoveTo(HWND hwnd, ListState& s, int index, bool shift, bool ctrl, bool toggle) {
  int n = static_cast<int>(s.items.size());
  if (n == 0) return;
  index = std::clamp(index, 0, n - 1);
  DWORD style = Style(hwnd);
  if (style & LBS_NOSEL) {
    s.caret = index;
  } else if (style & LBS_MULTIPLESEL) {
    s.caret = index;
    if (toggle) s.items[static_cast<size_t>(index)].selected = !s.items[static_cast<size_t>(index)].selected;
  } else if (style & LBS_EXTENDEDSEL) {
    if (shift) {
      // The anchor stays where it is, so further Shift moves resize the same range: from anchor 3,
      // moving to 6 and then 4 selects 3-6, then 3-4. Holding Ctrl as well keeps the items
      // selected elsewhere.
      int a = std::min(s.anchor, index), b = std::max(s.anchor, index);
      if (!ctrl) {
        for (auto& it : s.items) it.selected = false;
      }
      for (int i = a; i <= b; ++i) s.items[static_cast<size_t>(i)].selected = true;
    } else if (ctrl) {
      // Ctrl with an arrow key moves the caret and anchor without touching the selection; a Ctrl
      // click or Space flips the one item.
      if (toggle) s.items[static_cast<size_t>(index)].selected = !s.items[static_cast<size_t>(index)].selected;
      s.anchor = index;
    } else {
      SelectOnly(s, index);
      s.anchor = index;
    }
    s.caret = index;
  } else {
    SelectOnly(s, index);
    s.caret = index;
  }
  ShowItem(hwnd, s, index);
  Redraw(hwnd);
}

void Paint(HWND hwnd, HDC dc, ListState& s) {
  DWORD style = Style(hwnd);
  HGDIOBJ old_font = SelectObject(dc, ControlFont(hwnd));
  HBRUSH bg = ControlColor(hwnd, dc, WM_CTLCOLORLISTBOX);
  // Read after ControlColor, so that a text colour set on the DC during that call is the one used
  // for the items.
  COLORREF text_color = GetTextColor(dc);
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, bg);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  int n = static_cast<int>(s.items.size());
  UINT id = static_cast<UINT>(GetDlgCtrlID(hwnd));
  HWND parent = GetParent(hwnd);
  for (int i = s.top; i < n; ++i) {
    RECT r = ItemRect(hwnd, s, i);
    // In a single column the first item below the box ends the work. With several columns the rows
    // start again at the top of each, so the right edge decides instead.
    if (r.top >= rc.bottom && !(style & LBS_MULTICOLUMN)) break;
    if (r.left >= rc.right) break;
    const Item& it = s.items[static_cast<size_t>(i)];
    bool focus = s.focused && i == s.caret;
    if (OwnerDraw(style)) {
      UINT state = (it.selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      DRAWITEMSTRUCT dis{ODT_LISTBOX, id, static_cast<UINT>(i), ODA_DRAWENTIRE, state, hwnd, dc, r, it.data};
      if (parent) SendMessageA(parent, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&dis));
      // The parent may have destroyed the list while drawing, and its state with it, so the loop
      // must not go on.
      if (!IsWindow(hwnd)) return;
      continue;
    }
    if (it.selected) {
      FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      // Set again for each item, since a selected item before it leaves the highlight colour in
      // the DC.
      SetTextColor(dc, enabled ? text_color : GetSysColor(COLOR_GRAYTEXT));
    }
    SetBkMode(dc, TRANSPARENT);
    RECT tr{r.left + 2, r.top, r.right, r.bottom};
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | ((style & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0);
    DrawTextA(dc, it.text.c_str(), static_cast<int>(it.text.size()), &tr, fmt);
    if (focus) DrawFocusRect(dc, &r);
  }
  // An empty list still shows its focus, as a frame where the first item would be.
  if (n == 0 && s.focused) {
    RECT r{0, 0, rc.right, ItemHeight(hwnd, s, -1)};
    DrawFocusRect(dc, &r);
  }
  SelectObject(dc, old_font);
}

// Adds files, then folders, then drives, as the flags ask, and returns the index given to the last
// item inserted, LB_ERR when there was none.
int ListDirectory(HWND hwnd, ListState& s, UINT attributes, const char* pattern) {
  int last = LB_ERR;
  bool exclusive = (attributes & 0x8000) != 0;  // DDL_EXCLUSIVE
  // The exclusive flag drops plain files only when folders or drives are asked for too: 0x8010
  // lists folders alone, 0x0010 lists files and folders.
  if (!exclusive || !(attributes & (0x10 | 0x4000))) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern ? pattern : "*.*", &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        // In a do-while loop, continue goes to the condition, so FindNextFileA still moves on to
        // the next entry.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(attributes & FILE_ATTRIBUTE_HIDDEN)) continue;
        last = Insert(hwnd, s, -1, reinterpret_cast<LPARAM>(fd.cFileName), (Style(hwnd) & LBS_SORT) != 0);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  if (attributes & 0x10) {  // DDL_DIRECTORY
    std::string folder_pattern = pattern ? pattern : "*.*";
    size_t slash = folder_pattern.find_last_of("\\/");
    // Folders are listed whatever the file pattern says: only its path part is kept, so
    // "docs\*.txt" becomes "docs\*".
    folder_pattern = (slash == std::string::npos ? std::string() : folder_pattern.substr(0, slash + 1)) + "*";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(folder_pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        // The folder itself is left out, but its parent stays and appears as "[..]".
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || std::strcmp(fd.cFileName, ".") == 0) continue;
        std::string name = std::string("[") + fd.cFileName + "]";
        last = Insert(hwnd, s, -1, reinterpret_cast<LPARAM>(name.c_str()), (Style(hwnd) & LBS_SORT) != 0);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  if (attributes & 0x4000) {  // DDL_DRIVES
    DWORD drives = GetLogicalDrives();
    for (int d = 0; d < 26; ++d) {
      // Bit 0 stands for drive A, so bit 2 adds "[-c-]". Drives are appended unsorted even in a
      // sorted list, which keeps them in letter order after the names.
      if (!(drives & (1u << d))) continue;
      char name[6] = {'[', '-', static_cast<char>('a' + d), '-', ']', 0};
      last = Insert(hwnd, s, -1, reinterpret_cast<LPARAM>(name), false);
    }
  }
  return last;
}


}  // namespace vell::user::listbox
