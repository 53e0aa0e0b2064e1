// The "ListBox" control: single, multiple and extended selection, sorting, owner-drawn fixed
// and variable items, multiple columns, item data and the LB_DIR file listing. The procedure
// is a table of steps, each taking the messages of one concern.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/user/listbox_state.h"

namespace vell::user {
namespace {

using namespace listbox;

ListState* StateIn(HWND hwnd) { return StateOf<ListState>(hwnd); }

// Asks the owner-drawn items' parent for their fixed height and sets up the scroll bars.
LRESULT Create(HWND hwnd) {
  ListState* s = StateIn(hwnd);
  if (Style(hwnd) & LBS_OWNERDRAWFIXED) MeasureItem(hwnd, *s, 0);
  if (IsWindow(hwnd)) UpdateScroll(hwnd, *StateIn(hwnd));
  return 0;
}

// Every item goes, the parent hearing of each owner-drawn one.
LRESULT Destroy(HWND hwnd) {
  ListState* s = StateIn(hwnd);
  std::vector<Item> items = std::move(s->items);
  s->items.clear();
  for (size_t i = 0; i < items.size(); ++i) SendDelete(hwnd, items[i], static_cast<int>(i));
  return 0;
}

LRESULT SetFont(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
  s->font = reinterpret_cast<HFONT>(wparam);
  if (!OwnerDraw(Style(hwnd))) s->item_height = FontHeight(hwnd);
  UpdateScroll(hwnd, *s);
  if (lparam) Redraw(hwnd);
  return 0;
}

// Creation, destruction, painting and WM_SETREDRAW, sizing, the font and the dialog code.
// Empty when the message is not one of them.
std::optional<LRESULT> OnLifecycle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      ListState* s = StateIn(hwnd);
      DWORD style = cs ? static_cast<DWORD>(cs->style) : 0;
      s->no_redraw = (style & LBS_NOREDRAW) != 0;
      s->vbar = (style & WS_VSCROLL) != 0;
      s->hbar = (style & WS_HSCROLL) != 0;
      return DefWindowProcA(hwnd, message, wparam, lparam);
    }
    case WM_CREATE:
      return Create(hwnd);
    case WM_NCDESTROY:
      FreeState(hwnd);
      return 0;
    case WM_DESTROY:
      return Destroy(hwnd);
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { Paint(hwnd, dc, *StateIn(hwnd)); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE: {
      ListState* s = StateIn(hwnd);
      SetTop(hwnd, *s, s->top);
      Redraw(hwnd);
      return 0;
    }
    case WM_SETFONT:
      return SetFont(hwnd, wparam, lparam);
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateIn(hwnd)->font);
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ENABLE:
      Redraw(hwnd);
      return 0;
    case WM_SETREDRAW:
      // The list keeps its own switch: it stays visible, only its drawing waits.
      SetRedraw(hwnd, *StateIn(hwnd), wparam != 0);
      return 0;
    default:
      return std::nullopt;
  }
}

// Gaining and losing the keyboard focus: the caret's frame and LBN_SETFOCUS / LBN_KILLFOCUS.
// Empty when the message is not one of them.
std::optional<LRESULT> OnFocusMessage(HWND hwnd, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  if (message != WM_SETFOCUS && message != WM_KILLFOCUS) return std::nullopt;
  ListState* s = StateIn(hwnd);
  s->focused = message == WM_SETFOCUS;
  Redraw(hwnd);
  if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, s->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
  return 0;
}

// A scroll bar's request: by lines and pages of items, or of columns in a multi-column list.
LRESULT Scroll(HWND hwnd, WPARAM wparam) {
  ListState* s = StateIn(hwnd);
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

// The scroll bars and the wheel. Empty when the message is not one of them.
std::optional<LRESULT> OnScrollMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_VSCROLL:
    case WM_HSCROLL:
      return Scroll(hwnd, wparam);
    case WM_MOUSEWHEEL: {
      ListState* s = StateIn(hwnd);
      int lines = -GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA * 3;
      SetTop(hwnd, *s, std::max(0, s->top + lines));
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// A press on an item selects it by the list's style and follows the mouse while the button
// is down (not in a LBS_MULTIPLESEL list, where each click toggles one item); a double click
// only tells the parent.
LRESULT ButtonDown(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
  if (!IsWindow(hwnd)) return 0;
  ListState* s = StateIn(hwnd);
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

LRESULT MouseMove(HWND hwnd, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
  if (!s->tracking) return 0;
  bool outside;
  int idx = ItemAt(hwnd, *s, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &outside);
  if (idx != s->caret) {
    MoveTo(hwnd, *s, idx, (Style(hwnd) & LBS_EXTENDEDSEL) != 0, false, false);
    NotifySel(hwnd);
  }
  return 0;
}

// The mouse. Empty when the message is not one of them.
std::optional<LRESULT> OnMouse(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return ButtonDown(hwnd, message, wparam, lparam);
    case WM_MOUSEMOVE:
      return MouseMove(hwnd, lparam);
    case WM_LBUTTONUP: {
      ListState* s = StateIn(hwnd);
      if (s->tracking) {
        s->tracking = false;
        ReleaseCapture();
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      StateIn(hwnd)->tracking = false;
      return 0;
    default:
      return std::nullopt;
  }
}

// The caret keys move the caret (Shift and Ctrl by the selection style); Space toggles the
// caret item of a multiple-selection list.
LRESULT KeyDown(HWND hwnd, WPARAM wparam) {
  ListState* s = StateIn(hwnd);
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

// A typed character moves to the next item that starts with it.
LRESULT Char(HWND hwnd, WPARAM wparam) {
  ListState* s = StateIn(hwnd);
  if (!HasStrings(Style(hwnd)) || wparam < 32) return 0;
  char key[2] = {static_cast<char>(wparam), 0};
  int idx = Find(*s, Style(hwnd), s->caret, key, 0, false);
  if (idx != LB_ERR) {
    MoveTo(hwnd, *s, idx, false, false, false);
    NotifySel(hwnd);
  }
  return 0;
}

// Keys and characters. Empty when the message is not one of them.
std::optional<LRESULT> OnKeyboard(HWND hwnd, UINT message, WPARAM wparam, LPARAM /*lparam*/) {
  switch (message) {
    case WM_KEYDOWN:
      return KeyDown(hwnd, wparam);
    case WM_CHAR:
      return Char(hwnd, wparam);
    default:
      return std::nullopt;
  }
}

// LB_DELETESTRING: the count left, LB_ERR for no such item.
LRESULT DeleteString(HWND hwnd, WPARAM wparam) {
  ListState* s = StateIn(hwnd);
  if (wparam >= s->items.size()) return LB_ERR;
  int idx = static_cast<int>(wparam);
  Item gone = s->items[wparam];
  s->items.erase(s->items.begin() + idx);
  if (s->caret > idx || s->caret >= static_cast<int>(s->items.size())) s->caret = std::max(0, s->caret - 1);
  if (s->anchor > idx) --s->anchor;
  SetTop(hwnd, *s, s->top);
  Redraw(hwnd);
  SendDelete(hwnd, gone, idx);
  return IsWindow(hwnd) ? static_cast<LRESULT>(StateIn(hwnd)->items.size()) : 0;
}

LRESULT ResetContent(HWND hwnd) {
  ListState* s = StateIn(hwnd);
  std::vector<Item> items = std::move(s->items);
  s->items.clear();
  s->caret = s->anchor = s->top = 0;
  UpdateScroll(hwnd, *s);
  Redraw(hwnd);
  for (size_t i = 0; i < items.size(); ++i) SendDelete(hwnd, items[i], static_cast<int>(i));
  return 0;
}

// LB_GETTEXT and LB_GETTEXTLEN: the text's length (the item data's size in a list without
// strings, whose "text" is the data), LB_ERR for no such item or no buffer.
LRESULT GetText(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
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

// Adding, removing, reading and finding items. Empty when the message is not one of them.
std::optional<LRESULT> OnItemMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case LB_ADDSTRING:
      return Insert(hwnd, *StateIn(hwnd), -1, lparam, (Style(hwnd) & LBS_SORT) != 0);
    case LB_INSERTSTRING:
      return Insert(hwnd, *StateIn(hwnd), static_cast<int>(wparam), lparam, false);
    case LB_DELETESTRING:
      return DeleteString(hwnd, wparam);
    case LB_RESETCONTENT:
      return ResetContent(hwnd);
    case LB_GETCOUNT:
      return static_cast<LRESULT>(StateIn(hwnd)->items.size());
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
      return GetText(hwnd, message, wparam, lparam);
    case LB_GETITEMDATA: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      return static_cast<LRESULT>(s->items[wparam].data);
    }
    case LB_SETITEMDATA: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->items[wparam].data = static_cast<ULONG_PTR>(lparam);
      return LB_OKAY;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      return Find(*StateIn(hwnd), Style(hwnd), static_cast<int>(wparam), reinterpret_cast<const char*>(lparam),
                  lparam, message == LB_FINDSTRINGEXACT);
    case LB_INITSTORAGE:
      return static_cast<LRESULT>(StateIn(hwnd)->items.size() + wparam);
    case LB_DIR:
      return ListDirectory(hwnd, *StateIn(hwnd), static_cast<UINT>(wparam), reinterpret_cast<const char*>(lparam));
    default:
      return std::nullopt;
  }
}

// LB_SETCURSEL (single selection only): the index selected, LB_ERR when it names no item,
// which clears the selection.
LRESULT SetCurSel(HWND hwnd, WPARAM wparam) {
  ListState* s = StateIn(hwnd);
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

// LB_SETSEL (multiple selection only): one item, or every item for index -1.
LRESULT SetSel(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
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

// LB_GETSELCOUNT and LB_GETSELITEMS (multiple selection only): the count, or the indexes
// written (at most wparam).
LRESULT GetSelItems(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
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

// LB_SELITEMRANGE (a word range and a flag) and LB_SELITEMRANGEEX (first > last deselects).
LRESULT SelItemRange(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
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

// LB_SELECTSTRING: the item found (selected, and made the caret), LB_ERR when none.
LRESULT SelectString(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
  int idx = Find(*s, Style(hwnd), static_cast<int>(wparam), reinterpret_cast<const char*>(lparam), lparam, false);
  if (idx == LB_ERR) return LB_ERR;
  if (MultiSel(Style(hwnd))) {
    s->items[static_cast<size_t>(idx)].selected = true;
  } else {
    SelectOnly(*s, idx);
  }
  s->caret = idx;
  ShowItem(hwnd, *s, idx);
  Redraw(hwnd);
  return idx;
}

// The selection, the caret and the anchor. Empty when the message is not one of them.
std::optional<LRESULT> OnSelectionMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case LB_SETCURSEL:
      return SetCurSel(hwnd, wparam);
    case LB_GETCURSEL: {
      ListState* s = StateIn(hwnd);
      if (MultiSel(Style(hwnd))) return s->items.empty() ? LB_ERR : s->caret;
      return SingleSelection(*s);
    }
    case LB_SETSEL:
      return SetSel(hwnd, wparam, lparam);
    case LB_GETSEL: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      return s->items[wparam].selected ? 1 : 0;
    }
    case LB_GETSELCOUNT:
    case LB_GETSELITEMS:
      return GetSelItems(hwnd, message, wparam, lparam);
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX:
      return SelItemRange(hwnd, message, wparam, lparam);
    case LB_SELECTSTRING:
      return SelectString(hwnd, wparam, lparam);
    case LB_SETCARETINDEX: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->caret = static_cast<int>(wparam);
      ShowItem(hwnd, *s, s->caret);
      Redraw(hwnd);
      return LB_OKAY;
    }
    case LB_GETCARETINDEX:
      return StateIn(hwnd)->caret;
    case LB_SETANCHORINDEX: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size()) return LB_ERR;
      s->anchor = static_cast<int>(wparam);
      return LB_OKAY;
    }
    case LB_GETANCHORINDEX:
      return StateIn(hwnd)->anchor;
    default:
      return std::nullopt;
  }
}

// LB_SETITEMHEIGHT: 1-255 pixels, for one item of a variable-height list or for all.
LRESULT SetItemHeight(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  ListState* s = StateIn(hwnd);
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

// Scrolling, item sizes and rectangles, columns and hit testing. Empty when the message is
// not one of them.
std::optional<LRESULT> OnLayoutMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case LB_GETTOPINDEX:
      return StateIn(hwnd)->top;
    case LB_SETTOPINDEX: {
      ListState* s = StateIn(hwnd);
      if (wparam >= s->items.size() && !(wparam == 0 && s->items.empty())) return LB_ERR;
      SetTop(hwnd, *s, static_cast<int>(wparam));
      return LB_OKAY;
    }
    case LB_SETITEMHEIGHT:
      return SetItemHeight(hwnd, wparam, lparam);
    case LB_GETITEMHEIGHT: {
      ListState* s = StateIn(hwnd);
      if ((Style(hwnd) & LBS_OWNERDRAWVARIABLE) && wparam >= s->items.size()) return LB_ERR;
      return ItemHeight(hwnd, *s, static_cast<int>(wparam));
    }
    case LB_SETCOLUMNWIDTH: {
      ListState* s = StateIn(hwnd);
      s->column_width = static_cast<int>(wparam);
      UpdateScroll(hwnd, *s);
      Redraw(hwnd);
      return 0;
    }
    case LB_GETITEMRECT: {
      ListState* s = StateIn(hwnd);
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!r || (wparam >= s->items.size() && !(wparam == 0 && s->items.empty()))) return LB_ERR;
      *r = ItemRect(hwnd, *s, static_cast<int>(wparam));
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      bool outside;
      int idx = ItemAt(hwnd, *StateIn(hwnd), POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &outside);
      return MAKELRESULT(idx, outside ? 1 : 0);
    }
    case LB_SETHORIZONTALEXTENT:
      StateIn(hwnd)->extent = static_cast<int>(wparam);
      return 0;
    case LB_GETHORIZONTALEXTENT:
      return StateIn(hwnd)->extent;
    case LB_SETTABSTOPS:
      return TRUE;
    default:
      return std::nullopt;
  }
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  using Step = std::optional<LRESULT> (*)(HWND, UINT, WPARAM, LPARAM);
  static constexpr Step kSteps[] = {OnLifecycle,    OnFocusMessage,     OnScrollMessage, OnMouse,
                                    OnKeyboard,     OnItemMessage,      OnSelectionMessage,
                                    OnLayoutMessage};
  for (Step step : kSteps) {
    if (std::optional<LRESULT> result = step(hwnd, message, wparam, lparam)) return *result;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace vell::user
