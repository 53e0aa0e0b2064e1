// The "ListBox" control's state and the helpers its message handlers share (internal to
// platform/user): item geometry, scrolling, selection moves and painting.
#pragma once

#include <string>
#include <vector>

#include "platform/user/controls_state.h"
#include "platform/win32/dialogs.h"

namespace vell::user::listbox {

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
  bool no_redraw = false;  // WM_SETREDRAW FALSE (or LBS_NOREDRAW): changes are not shown yet
  bool stale = false;      // something changed while drawing was off
  // The scroll bars the list was made with: the style bits come and go as a bar is hidden
  // and shown again.
  bool vbar = false;
  bool hbar = false;
};

DWORD Style(HWND hwnd);
bool OwnerDraw(DWORD style);
bool HasStrings(DWORD style);
bool MultiSel(DWORD style);

// The height of a line of the control's font (16 when it has none).
int FontHeight(HWND hwnd);
// The height of item `index` (-1: the fixed height), measured once when still unknown.
int ItemHeight(HWND hwnd, ListState& s, int index);
// Asks the parent for the height of owner-drawn items: once for a fixed height, per item for
// variable heights.
void MeasureItem(HWND hwnd, ListState& s, int index);
// Items in one column (at least 1).
int Rows(HWND hwnd, ListState& s);
// LB_SETCOLUMNWIDTH's width, else half the client width.
int ColumnWidth(HWND hwnd, ListState& s);
// The rectangle of an item in client coordinates (it may lie outside the client area).
RECT ItemRect(HWND hwnd, ListState& s, int index);
// The item under a client point; *outside when the point lies outside the client area or
// past the last item (the nearest item is answered then). 0 for an empty list.
int ItemAt(HWND hwnd, ListState& s, POINT p, bool* outside);

// The scroll bars for the items and the top item (left for later while drawing is off).
void UpdateScroll(HWND hwnd, ListState& s);
// Scrolls so that `top` is the first visible item, kept within what a full page allows.
void SetTop(HWND hwnd, ListState& s, int top);
// Scrolls the least that makes item `index` visible.
void ShowItem(HWND hwnd, ListState& s, int index);
// The whole list is to be drawn again (left for later while drawing is off).
void Redraw(HWND hwnd);
// WM_SETREDRAW: off keeps every change from being shown; on shows what changed meanwhile
// (scroll bars set, the list invalidated).
void SetRedraw(HWND hwnd, ListState& s, bool on);

// The selected item of a single-selection list, LB_ERR when none.
int SingleSelection(const ListState& s);
void SelectOnly(ListState& s, int index);
// Moves the caret as the keyboard or the mouse does, updating the selection by style.
void MoveTo(HWND hwnd, ListState& s, int index, bool shift, bool ctrl, bool toggle);
// LBN_SELCHANGE to the parent when the list has LBS_NOTIFY.
void NotifySel(HWND hwnd);

// Adds an item (a text, or the item data of a list without strings) at `index` (-1: at the
// end; sorted lists find their place). The index it got, LB_ERR for an index past the end.
int Insert(HWND hwnd, ListState& s, int index, LPARAM lparam, bool sorted);
// WM_DELETEITEM to the parent of an owner-drawn list.
void SendDelete(HWND hwnd, const Item& it, int index);
// The next item after `start` (wrapping) whose text begins with `text` (or equals it), or
// whose data equals `raw` in a list without strings; LB_ERR when none.
int Find(ListState& s, DWORD style, int start, const char* text, LPARAM raw, bool exact);

void Paint(HWND hwnd, HDC dc, ListState& s);
// Lists the files of a pattern (LB_DIR): plain files by `attributes`, folders as "[name]",
// drives as "[-c-]". The number of the last item added, LB_ERR when nothing matched.
int ListDirectory(HWND hwnd, ListState& s, UINT attributes, const char* pattern);

}  // namespace vell::user::listbox
