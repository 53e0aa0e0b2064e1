// The "ListBox" control: single, multiple and extended selection, sorting, owner-drawn fixed
// and variable items, multiple columns, item data and the LB_DIR file listing.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cstring>

#include "platform/user/controls_state.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/win32/file.h"

namespace vell::user {
namespace {

struct Item {
  std::string text;
  ULONG_PTR data = 0;
  bool selected = false;
  int height = 0;  // LBS_OWNERDRAWVARIABLE
};

struct ListState : ControlBase {
  std::vector<Item> items;
  int caret = 0;    // focus item
  int anchor = 0;   // extended selection anchor
  int top = 0;      // first visible item
  int item_height = 0;
  int column_width = 0;
  int extent = 0;   // LB_SETHORIZONTALEXTENT
  bool focused = false;
  bool tracking = false;
  bool measured = false;  // owner-drawn fixed height asked of the parent
};

DWORD Style(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool OwnerDraw(DWORD style) { return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
bool HasStrings(DWORD style) { return !OwnerDraw(style) || (style & LBS_HASSTRINGS); }
bool MultiSel(DWORD style) { return (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }

int FontHeight(HWND hwnd) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm.tmHeight > 0 ? tm.tmHeight : 16;
}

int ItemHeight(HWND hwnd, ListState& s, int index) {
  DWORD style = Style(hwnd);
  if ((style & LBS_OWNERDRAWVARIABLE) && index >= 0 && static_cast<size_t>(index) < s.items.size() &&
      s.items[static_cast<size_t>(index)].height > 0) {
    return s.items[static_cast<size_t>(index)].height;
  }
  if (s.item_height <= 0) s.item_height = FontHeight(hwnd);
  return s.item_height;
}

// Asks the parent for the height of owner-drawn items: once for a fixed height, per item for
// variable heights.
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
  if (!IsWindow(hwnd)) return;
  ListState* live = StateOf<ListState>(hwnd);
  if (style & LBS_OWNERDRAWFIXED) {
    live->item_height = static_cast<int>(std::max<UINT>(1, mis.itemHeight));
    live->measured = true;
  } else if (index >= 0 && static_cast<size_t>(index) < live->items.size()) {
    live->items[static_cast<size_t>(index)].height = static_cast<int>(std::max<UINT>(1, mis.itemHeight));
  }
}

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

// The rectangle of an item in client coordinates (it may lie outside the client area).
RECT ItemRect(HWND hwnd, ListState& s, int index) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  DWORD style = Style(hwnd);
  if (style & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    int h = ItemHeight(hwnd, s, index);
    int col = index / rows - s.top / rows;
    int row = index % rows;
    int w = ColumnWidth(hwnd, s);
    return RECT{col * w, row * h, col * w + w, row * h + h};
  }
  int y = 0;
  if (index >= s.top) {
    for (int i = s.top; i < index; ++i) y += ItemHeight(hwnd, s, i);
  } else {
    for (int i = index; i < s.top; ++i) y -= ItemHeight(hwnd, s, i);
  }
  int right = std::max<int>(rc.right, s.extent);
  return RECT{0, y, right, y + ItemHeight(hwnd, s, index)};
}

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
    int idx = (s.top / rows + col) * rows + row;
    if (idx >= n) {
      *outside = true;
      idx = n - 1;
    }
    return idx;
  }
  if (p.y < 0) return s.top;
  int y = 0;
  for (int i = s.top; i < n; ++i) {
    int h = ItemHeight(hwnd, s, i);
    if (p.y < y + h) return i;
    y += h;
  }
  *outside = true;
  return n - 1;
}

void UpdateScroll(HWND hwnd, ListState& s) {
  DWORD style = Style(hwnd);
  int n = static_cast<int>(s.items.size());
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
  if (style & LBS_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  if (style & LBS_MULTICOLUMN) {
    if (!(style & WS_HSCROLL)) return;
    int rows = Rows(hwnd, s);
    RECT rc;
    GetClientRect(hwnd, &rc);
    int cols = (n + rows - 1) / rows;
    si.nMax = std::max(0, cols - 1);
    si.nPage = static_cast<UINT>(std::max(1, static_cast<int>(rc.right / ColumnWidth(hwnd, s))));
    si.nPos = s.top / rows;
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    return;
  }
  if (style & WS_VSCROLL) {
    si.nMax = std::max(0, n - 1);
    si.nPage = static_cast<UINT>(Rows(hwnd, s));
    si.nPos = s.top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  }
}

void SetTop(HWND hwnd, ListState& s, int top) {
  int n = static_cast<int>(s.items.size());
  if (Style(hwnd) & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    top = top / rows * rows;
  } else {
    top = std::min(top, std::max(0, n - Rows(hwnd, s)));
  }
  top = std::clamp(top, 0, std::max(0, n - 1));
  if (top != s.top) {
    s.top = top;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  UpdateScroll(hwnd, s);
}

void ShowItem(HWND hwnd, ListState& s, int index) {
  if (index < 0 || static_cast<size_t>(index) >= s.items.size()) return;
  if (Style(hwnd) & LBS_MULTICOLUMN) {
    int rows = Rows(hwnd, s);
    RECT rc;
    GetClientRect(hwnd, &rc);
    int cols_visible = std::max(1, static_cast<int>(rc.right / ColumnWidth(hwnd, s)));
    int col = index / rows, first = s.top / rows;
    if (col < first) SetTop(hwnd, s, col * rows);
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

void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

int SingleSelection(const ListState& s) {
  for (size_t i = 0; i < s.items.size(); ++i) {
    if (s.items[i].selected) return static_cast<int>(i);
  }
  return LB_ERR;
}

void SelectOnly(ListState& s, int index) {
  for (size_t i = 0; i < s.items.size(); ++i) s.items[i].selected = static_cast<int>(i) == index;
}

bool Less(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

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
    index = static_cast<int>(std::upper_bound(s.items.begin(), s.items.end(), it,
                                              [](const Item& a, const Item& b) { return Less(a.text, b.text); }) -
                             s.items.begin());
  } else if (index < 0) {
    index = n;
  } else if (index > n) {
    return LB_ERR;
  }
  s.items.insert(s.items.begin() + index, std::move(it));
  if (s.caret >= index && n > 0) ++s.caret;
  if (s.anchor >= index && n > 0) ++s.anchor;
  if (style & LBS_OWNERDRAWVARIABLE) MeasureItem(hwnd, s, index);
  if (!IsWindow(hwnd)) return index;
  ListState* live = StateOf<ListState>(hwnd);
  UpdateScroll(hwnd, *live);
  Redraw(hwnd);
  return index;
}

void SendDelete(HWND hwnd, const Item& it, int index) {
  if (!OwnerDraw(Style(hwnd))) return;
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  DELETEITEMSTRUCT dis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), static_cast<UINT>(index), hwnd, it.data};
  SendMessageA(parent, WM_DELETEITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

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

void NotifySel(HWND hwnd) {
  if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_SELCHANGE);
}

// Moves the caret as the keyboard or the mouse does, updating the selection by style.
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
      int a = std::min(s.anchor, index), b = std::max(s.anchor, index);
      if (!ctrl) {
        for (auto& it : s.items) it.selected = false;
      }
      for (int i = a; i <= b; ++i) s.items[static_cast<size_t>(i)].selected = true;
    } else if (ctrl) {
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
    if (r.top >= rc.bottom && !(style & LBS_MULTICOLUMN)) break;
    if (r.left >= rc.right) break;
    const Item& it = s.items[static_cast<size_t>(i)];
    bool focus = s.focused && i == s.caret;
    if (OwnerDraw(style)) {
      UINT state = (it.selected ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      DRAWITEMSTRUCT dis{ODT_LISTBOX, id, static_cast<UINT>(i), ODA_DRAWENTIRE, state, hwnd, dc, r, it.data};
      if (parent) SendMessageA(parent, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&dis));
      if (!IsWindow(hwnd)) return;
      continue;
    }
    if (it.selected) {
      FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, enabled ? text_color : GetSysColor(COLOR_GRAYTEXT));
    }
    SetBkMode(dc, TRANSPARENT);
    RECT tr{r.left + 2, r.top, r.right, r.bottom};
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | ((style & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0);
    DrawTextA(dc, it.text.c_str(), static_cast<int>(it.text.size()), &tr, fmt);
    if (focus) DrawFocusRect(dc, &r);
  }
  if (n == 0 && s.focused) {
    RECT r{0, 0, rc.right, ItemHeight(hwnd, s, -1)};
    DrawFocusRect(dc, &r);
  }
  SelectObject(dc, old_font);
}

// Lists the files of a pattern (LB_DIR): plain files by `attributes`, folders as "[name]",
// drives as "[-c-]". The number of the last item added, LB_ERR when nothing matched.
int ListDirectory(HWND hwnd, ListState& s, UINT attributes, const char* pattern) {
  int last = LB_ERR;
  bool exclusive = (attributes & 0x8000) != 0;  // DDL_EXCLUSIVE
  if (!exclusive || !(attributes & (0x10 | 0x4000))) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern ? pattern : "*.*", &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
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
    folder_pattern = (slash == std::string::npos ? std::string() : folder_pattern.substr(0, slash + 1)) + "*";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(folder_pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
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
      if (!(drives & (1u << d))) continue;
      char name[6] = {'[', '-', static_cast<char>('a' + d), '-', ']', 0};
      last = Insert(hwnd, s, -1, reinterpret_cast<LPARAM>(name), false);
    }
  }
  return last;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      StateOf<ListState>(hwnd);
      return DefWindowProcA(hwnd, message, wparam, lparam);
    case WM_CREATE: {
      ListState* s = StateOf<ListState>(hwnd);
      if (Style(hwnd) & LBS_OWNERDRAWFIXED) MeasureItem(hwnd, *s, 0);
      if (IsWindow(hwnd)) UpdateScroll(hwnd, *StateOf<ListState>(hwnd));
      return 0;
    }
    case WM_NCDESTROY:
      FreeState(hwnd);
      return 0;
    case WM_DESTROY: {
      ListState* s = StateOf<ListState>(hwnd);
      std::vector<Item> items = std::move(s->items);
      s->items.clear();
      for (size_t i = 0; i < items.size(); ++i) SendDelete(hwnd, items[i], static_cast<int>(i));
      return 0;
    }
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc, *StateOf<ListState>(hwnd)); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE: {
      ListState* s = StateOf<ListState>(hwnd);
      SetTop(hwnd, *s, s->top);
      Redraw(hwnd);
      return 0;
    }
    case WM_SETFONT: {
      ListState* s = StateOf<ListState>(hwnd);
      s->font = reinterpret_cast<HFONT>(wparam);
      if (!OwnerDraw(Style(hwnd))) s->item_height = FontHeight(hwnd);
      UpdateScroll(hwnd, *s);
      if (lparam) Redraw(hwnd);
      return 0;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf<ListState>(hwnd)->font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      ListState* s = StateOf<ListState>(hwnd);
      s->focused = message == WM_SETFOCUS;
      Redraw(hwnd);
      if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, s->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    }
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      ListState* s = StateOf<ListState>(hwnd);
      bool columns = (Style(hwnd) & LBS_MULTICOLUMN) != 0;
      int unit = columns ? Rows(hwnd, *s) : 1;
      int page = columns ? unit : Rows(hwnd, *s);
      int top = s->top;
      switch (LOWORD(wparam)) {
        case SB_LINEUP: top -= unit; break;
        case SB_LINEDOWN: top += unit; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = static_cast<int>(s->items.size()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: top = static_cast<short>(HIWORD(wparam)) * unit; break;
        default: return 0;
      }
      SetTop(hwnd, *s, std::max(0, top));
      return 0;
    }
    case WM_MOUSEWHEEL: {
      ListState* s = StateOf<ListState>(hwnd);
      int lines = -GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA * 3;
      SetTop(hwnd, *s, std::max(0, s->top + lines));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (!IsWindow(hwnd)) return 0;
      ListState* s = StateOf<ListState>(hwnd);
      bool outside;
      int idx = ItemAt(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &outside);
      if (s->items.empty() || outside) return 0;
      if (message == WM_LBUTTONDBLCLK) {
        if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_DBLCLK);
        return 0;
      }
      MoveTo(hwnd, *s, idx, (wparam & MK_SHIFT) != 0, (wparam & MK_CONTROL) != 0, true);
      s->tracking = !(Style(hwnd) & LBS_MULTIPLESEL);
      if (s->tracking) SetCapture(hwnd);
      NotifySel(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE: {
      ListState* s = StateOf<ListState>(hwnd);
      if (!s->tracking) return 0;
      bool outside;
      int idx = ItemAt(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &outside);
      if (idx != s->caret) {
        MoveTo(hwnd, *s, idx, (Style(hwnd) & LBS_EXTENDEDSEL) != 0, false, false);
        NotifySel(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      ListState* s = StateOf<ListState>(hwnd);
      if (s->tracking) {
        s->tracking = false;
        ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      StateOf<ListState>(hwnd)->tracking = false;
      return 0;
    case WM_KEYDOWN: {
      ListState* s = StateOf<ListState>(hwnd);
      int n = static_cast<int>(s->items.size());
      if (n == 0) return 0;
      bool shift = (KeyState(VK_SHIFT) & 0x8000) != 0;
      bool ctrl = (KeyState(VK_CONTROL) & 0x8000) != 0;
      bool columns = (Style(hwnd) & LBS_MULTICOLUMN) != 0;
      int rows = Rows(hwnd, *s);
      int to = s->caret;
      switch (wparam) {
        case VK_UP: to -= 1; break;
        case VK_DOWN: to += 1; break;
        case VK_LEFT: to -= columns ? rows : 1; break;
        case VK_RIGHT: to += columns ? rows : 1; break;
        case VK_PRIOR: to -= std::max(1, rows - 1); break;
        case VK_NEXT: to += std::max(1, rows - 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        case VK_SPACE:
          if (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            MoveTo(hwnd, *s, s->caret, false, true, true);
            NotifySel(hwnd);
          }
          return 0;
        default:
          return 0;
      }
      MoveTo(hwnd, *s, to, shift, ctrl, false);
      NotifySel(hwnd);
      return 0;
    }
    case WM_CHAR: {
      ListState* s = StateOf<ListState>(hwnd);
      if (!HasStrings(Style(hwnd)) || wparam < 32) return 0;
      char key[2] = {static_cast<char>(wparam), 0};
      int idx = Find(*s, Style(hwnd), s->caret, key, 0, false);
      if (idx != LB_ERR) {
        MoveTo(hwnd, *s, idx, false, false, false);
        NotifySel(hwnd);
      }
      return 0;
    }
    case LB_ADDSTRING:
      return Insert(hwnd, *StateOf<ListState>(hwnd), -1, lparam, (Style(hwnd) & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      return Insert(hwnd, *StateOf<ListState>(hwnd), static_cast<int>(wparam), lparam, false);
    case LB_DELETESTRING: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      int idx = static_cast<int>(wparam);
      Item gone = s->items[wparam];
      s->items.erase(s->items.begin() + idx);
      if (s->caret > idx || s->caret >= static_cast<int>(s->items.size())) s->caret = std::max(0, s->caret - 1);
      if (s->anchor > idx) --s->anchor;
      SetTop(hwnd, *s, s->top);
      Redraw(hwnd);
      SendDelete(hwnd, gone, idx);
      return IsWindow(hwnd) ? static_cast<LRESULT>(StateOf<ListState>(hwnd)->items.size()) : 0;
    }
    case LB_RESETCONTENT: {
      ListState* s = StateOf<ListState>(hwnd);
      std::vector<Item> items = std::move(s->items);
      s->items.clear();
      s->caret = s->anchor = s->top = 0;
      UpdateScroll(hwnd, *s);
      Redraw(hwnd);
      for (size_t i = 0; i < items.size(); ++i) SendDelete(hwnd, items[i], static_cast<int>(i));
      return 0;
    }
    case LB_GETCOUNT:
      return static_cast<LRESULT>(StateOf<ListState>(hwnd)->items.size());
    case LB_GETTEXT:
    case LB_GETTEXTLEN: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      const Item& it = s->items[wparam];
      if (!HasStrings(Style(hwnd))) {
        if (message == LB_GETTEXT && lparam) std::memcpy(reinterpret_cast<void*>(lparam), &it.data, sizeof it.data);
        return sizeof(ULONG_PTR);
      }
      if (message == LB_GETTEXT) {
        if (!lparam) return LB_ERR;
        std::memcpy(reinterpret_cast<char*>(lparam), it.text.c_str(), it.text.size() + 1);
      }
      return static_cast<LRESULT>(it.text.size());
    }
    case LB_GETITEMDATA: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      return static_cast<LRESULT>(s->items[wparam].data);
    }
    case LB_SETITEMDATA: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->items[wparam].data = static_cast<ULONG_PTR>(lparam);
      return LB_OKAY;
    }
    case LB_SETCURSEL: {
      ListState* s = StateOf<ListState>(hwnd);
      if (MultiSel(Style(hwnd))) return LB_ERR;
      int idx = static_cast<int>(wparam);
      if (idx < 0 || static_cast<size_t>(idx) >= s->items.size()) {
        SelectOnly(*s, -1);
        Redraw(hwnd);
        return LB_ERR;
      }
      SelectOnly(*s, idx);
      s->caret = idx;
      ShowItem(hwnd, *s, idx);
      Redraw(hwnd);
      return idx;
    }
    case LB_GETCURSEL: {
      ListState* s = StateOf<ListState>(hwnd);
      if (MultiSel(Style(hwnd))) return s->items.empty() ? LB_ERR : s->caret;
      return SingleSelection(*s);
    }
    case LB_SETSEL: {
      ListState* s = StateOf<ListState>(hwnd);
      if (!MultiSel(Style(hwnd))) return LB_ERR;
      int idx = static_cast<int>(lparam);
      if (idx == -1) {
        for (auto& it : s->items) it.selected = wparam != 0;
      } else if (idx < 0 || static_cast<size_t>(idx) >= s->items.size()) {
        return LB_ERR;
      } else {
        s->items[static_cast<size_t>(idx)].selected = wparam != 0;
        s->caret = idx;
      }
      Redraw(hwnd);
      return LB_OKAY;
    }
    case LB_GETSEL: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      return s->items[wparam].selected ? 1 : 0;
    }
    case LB_GETSELCOUNT:
    case LB_GETSELITEMS: {
      ListState* s = StateOf<ListState>(hwnd);
      if (!MultiSel(Style(hwnd))) return LB_ERR;
      int count = 0;
      int max = static_cast<int>(wparam);
      auto* out = reinterpret_cast<int*>(lparam);
      for (size_t i = 0; i < s->items.size(); ++i) {
        if (!s->items[i].selected) continue;
        if (message == LB_GETSELITEMS) {
          if (count >= max || !out) break;
          out[count] = static_cast<int>(i);
        }
        ++count;
      }
      return count;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: {
      ListState* s = StateOf<ListState>(hwnd);
      if (!MultiSel(Style(hwnd))) return LB_ERR;
      int n = static_cast<int>(s->items.size());
      int first, last;
      bool select;
      if (message == LB_SELITEMRANGE) {
        first = LOWORD(lparam);
        last = HIWORD(lparam);
        select = wparam != 0;
      } else {
        first = static_cast<int>(wparam);
        last = static_cast<int>(lparam);
        select = first <= last;
      }
      if (first > last) std::swap(first, last);
      for (int i = std::max(first, 0); i <= std::min(last, n - 1); ++i) s->items[static_cast<size_t>(i)].selected = select;
      Redraw(hwnd);
      return LB_OKAY;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return Find(*StateOf<ListState>(hwnd), Style(hwnd), static_cast<int>(wparam),
                  reinterpret_cast<const char*>(lparam), lparam, message == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      ListState* s = StateOf<ListState>(hwnd);
      int idx = Find(*s, Style(hwnd), static_cast<int>(wparam), reinterpret_cast<const char*>(lparam), lparam, false);
      if (idx == LB_ERR) return LB_ERR;
      if (MultiSel(Style(hwnd))) {
        s->items[static_cast<size_t>(idx)].selected = true;
        s->caret = idx;
      } else {
        SelectOnly(*s, idx);
        s->caret = idx;
      }
      ShowItem(hwnd, *s, idx);
      Redraw(hwnd);
      return idx;
    }
    case LB_GETTOPINDEX:
      return StateOf<ListState>(hwnd)->top;
    case LB_SETTOPINDEX: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size() && !(wparam == 0 && s->items.empty())) return LB_ERR;
      SetTop(hwnd, *s, static_cast<int>(wparam));
      return LB_OKAY;
    }
    case LB_SETITEMHEIGHT: {
      ListState* s = StateOf<ListState>(hwnd);
      int h = LOWORD(lparam);
      if (h <= 0 || h > 255) return LB_ERR;
      if (Style(hwnd) & LBS_OWNERDRAWVARIABLE) {
        if (wparam >= s->items.size()) return LB_ERR;
        s->items[wparam].height = h;
      } else {
        s->item_height = h;
        s->measured = true;
      }
      SetTop(hwnd, *s, s->top);
      Redraw(hwnd);
      return LB_OKAY;
    }
    case LB_GETITEMHEIGHT: {
      ListState* s = StateOf<ListState>(hwnd);
      if ((Style(hwnd) & LBS_OWNERDRAWVARIABLE) && wparam >= s->items.size()) return LB_ERR;
      return ItemHeight(hwnd, *s, static_cast<int>(wparam));
    }
    case LB_SETCOLUMNWIDTH: {
      ListState* s = StateOf<ListState>(hwnd);
      s->column_width = static_cast<int>(wparam);
      UpdateScroll(hwnd, *s);
      Redraw(hwnd);
      return 0;
    }
    case LB_GETITEMRECT: {
      ListState* s = StateOf<ListState>(hwnd);
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!r || (wparam >= s->items.size() && !(wparam == 0 && s->items.empty()))) return LB_ERR;
      *r = ItemRect(hwnd, *s, static_cast<int>(wparam));
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      ListState* s = StateOf<ListState>(hwnd);
      bool outside;
      int idx = ItemAt(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &outside);
      return MAKELRESULT(idx, outside ? 1 : 0);
    }
    case LB_SETCARETINDEX: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->caret = static_cast<int>(wparam);
      ShowItem(hwnd, *s, s->caret);
      Redraw(hwnd);
      return LB_OKAY;
    }
    case LB_GETCARETINDEX:
      return StateOf<ListState>(hwnd)->caret;
    case LB_SETANCHORINDEX: {
      ListState* s = StateOf<ListState>(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->anchor = static_cast<int>(wparam);
      return LB_OKAY;
    }
    case LB_GETANCHORINDEX:
      return StateOf<ListState>(hwnd)->anchor;
    case LB_SETHORIZONTALEXTENT:
      StateOf<ListState>(hwnd)->extent = static_cast<int>(wparam);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return StateOf<ListState>(hwnd)->extent;
    case LB_SETTABSTOPS:
      return TRUE;
    case LB_INITSTORAGE:
      return static_cast<LRESULT>(StateOf<ListState>(hwnd)->items.size() + wparam);
    case LB_DIR:
      return ListDirectory(hwnd, *StateOf<ListState>(hwnd), static_cast<UINT>(wparam),
                           reinterpret_cast<const char*>(lparam));
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace vell::user
