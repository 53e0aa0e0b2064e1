// The table pane's input: title clicks that sort and group, column resizing and moving,
// row navigation keys and type-to-select.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/objects/mouse.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kKeyEnd = 35, kKeyHome = 36, kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;
constexpr int32_t kTypeSelectMax = 19;

// The text typed so far and when its last character came, shared by every table pane.
char gTypedText[kTypeSelectMax + 1];
int32_t gTypedLength = 0;
uint32_t gTypedTime = 0;

POINT LocalPoint(CWin* win, POINT screen) {
  ScreenToClient(win->hwnd, &screen);
  return POINT{screen.x + win->viewRect.left, screen.y + win->viewRect.top};
}

// Case-blind: 0 when a equals b, 1 when a starts b, -1 otherwise.
int32_t PrefixMatch(const char* text, int32_t length, const char* cell, int32_t cellLength) {
  // Typed "ab" gives 1 against "Abc" and 0 against "AB", while "abc" against "ab" gives -1. The
  // casts below are needed because toupper is undefined for negative character values.
  if (length > cellLength) return -1;
  for (int32_t i = 0; i < length; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(cell[i]))) return -1;
  }
  return length == cellLength ? 0 : 1;
}

}  // namespace

void ResetTypeSelect() {
  gTypedLength = 0;
  gTypedTime = 0;
}

void CSatPane::Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) {
  if (displayMode != kDisplayList) {
    CDisplayList::Click(h, v, hit, row, col, dsRow, dsCol);
    return;
  }
  if (hit == kHitEdge) {
    ResizeColumn(col, h, v);
    return;
  }
  if (row != -1 || hit == kHitNothing) {
    CDisplayList::Click(h, v, hit, row, col, dsRow, dsCol);
    return;
  }
  // Stored before tracking, since DrawTitleCell uses both to decide which title looks pressed. A
  // right click is still recorded here but neither sorts nor groups.
  lastClickRow = -1;
  lastClickCol = col;
  if (gEventState.rightButton || col < 0) return;
  if (TrackCell(-1, col)) {
    CSatColumn* column = GetColumn(col);
    const bool control = gEventState.control != 0;
    if (column != nullptr && column->dataSourceCol == kToggleColumn) {
      if (control) {
        // Control turns a title click into a grouping command: on the toggle column it ends the
        // grouping, on another column it groups by that column. A plain click on the toggle column
        // flips the whole list between collapsed and expanded.
        SetGroupColumn(-1);
      } else {
        displayListAttrs = static_cast<int16_t>(displayListAttrs ^ kListAttrCollapsed);
        InvalidateCell(-1, col);
        (void)KLSetCursor(4);
        (void)Resort();
        if (CanDraw()) AdjustScrollBars();
      }
    } else if (column != nullptr) {
      if (control) {
        SetGroupColumn(column->dataSourceCol);
      } else {
        // A second click on the sorted column flips only the direction bit and keeps the column. A
        // different column starts in its own preferred direction.
        if (SortColumn() == column->dataSourceCol) {
          sortOnDSCol = static_cast<int32_t>(static_cast<uint32_t>(sortOnDSCol) ^ kSortDescending);
        } else {
          SetSort(column->dataSourceCol, column->sortDescendingFirst == 1);
        }
        (void)KLSetCursor(4);
        (void)Resort();
      }
    }
    (void)KLSetCursor(kCursorListArrow);
  }
  if (CanDraw()) InvalidateAll();
}

void CSatPane::ResizeColumn(int32_t column, int32_t h, int32_t /*v*/) {
  CSatColumn* c = GetColumn(column);
  if (column >= 0 && c == nullptr) return;
  const int32_t left = column < 0 ? 0 : ColumnLeft(column);
  int32_t width = column < 0 ? rowTitleWidth : c->colWidth;
  // Keeps the edge at the same distance from the pointer for the whole drag. With left 100, width
  // 80 and a press at 178, grab is 2; moving to 210 gives 210 + 2 - 100 = 112.
  const int32_t grab = left + width - h;  // where on the edge the press was
  const int32_t height = viewRect.bottom - viewRect.top;
  auto apply = [&](int32_t w) {
    if (column < 0) {
      rowTitleWidth = static_cast<int16_t>(w);
    } else {
      c->colWidth = w;
    }
  };
  RECT band{};
  bool banded = false;
  if (CanDraw()) {
    POINT screen{};
    bool held = true;
    while (held) {
      // The button is read before the position is used, so the pass that sees the release still
      // takes in the final position.
      held = PollHeldMouse(&screen) != 0;
      const POINT p = LocalPoint(this, screen);
      const int32_t w = std::max<int32_t>(1, std::max<int32_t>(p.x, left) + grab - left);
      if (w == width) continue;
      width = w;
      if (tableAttrs & kTableLiveResize) {
        apply(width);
        InvalRect(RECT{left, 0, viewRect.right - viewRect.left, height});
        UpdateNow();
      } else {
        FocusDraw();
        // Inverting the same band twice restores the pixels, so the old band must be inverted away
        // before band is overwritten. The last one is removed after the loop, before the pane is
        // laid out anew.
        if (banded) PortInvertRect(&band);
        band = RECT{left + width - 2, 0, left + width + 2, height};
        PortInvertRect(&band);
        banded = true;
        UnfocusDraw();
      }
    }
    if (banded) {
      FocusDraw();
      PortInvertRect(&band);
      UnfocusDraw();
    }
  }
  // Without live resizing this is the first time the width reaches the column; until here only the
  // band moved.
  apply(std::max<int32_t>(1, width));
  if (CanDraw()) {
    InvalidateAll();
    AdjustScrollBars();
  }
}

void CSatPane::DragColumn(int32_t column, int32_t /*h*/, int32_t /*v*/) {
  if (GetColumn(column) == nullptr || !CanDraw()) return;
  (void)KLSetCursor(kCursorMoveColumn);
  const int32_t height = viewRect.bottom - viewRect.top;
  int32_t target = column;
  RECT band{};
  bool banded = false;
  POINT screen{};
  bool held = true;
  while (held) {
    held = PollHeldMouse(&screen) != 0;
    const POINT p = LocalPoint(this, screen);
    int32_t row = 0, col = 0, dsRow = 0, dsCol = 0;
    RECT cell{};
    (void)HitTest(p.x, 0, &row, &col, &cell, &dsRow, &dsCol);
    if (col < 0) col = firstCol;
    col = std::min(col, ColumnCount());
    // The banded test lets the first pass through although the target is still the starting
    // column; otherwise no band would show until the pointer moved to another one.
    if (col == target && banded) continue;
    target = col;
    FocusDraw();
    if (banded) PortInvertRect(&band);
    const int32_t x = ColumnLeft(target);
    band = RECT{x - 2, 0, x + 2, height};
    PortInvertRect(&band);
    banded = true;
    UnfocusDraw();
  }
  if (banded) {
    FocusDraw();
    PortInvertRect(&band);
    UnfocusDraw();
  }
  (void)KLSetCursor(kCursorListArrow);
  // The target is the gap before a column, so the gaps on either side of the dragged column both
  // leave the order as it is.
  if (target == column || target == column + 1) return;
  CSatColumn* moved = DeleteColumn(column);
  // Removing the column moves those after it one place left. Dragging A in A B C D to gap 3 leaves
  // B C D with target 2, which gives B C A D.
  if (target > column) --target;
  (void)InsertColumn(&moved, target);
  // InsertColumn gets the address of the pointer; if it is still set afterwards the column was not
  // taken over, and it is disposed of here.
  if (moved != nullptr) CPropertyRoot::Dispose(moved);
  InvalidateAll();
  AdjustScrollBars();
}

int32_t CSatPane::DoKey(int32_t character, int32_t key) {
  if (displayMode == kDisplayList && key >= kKeyEnd && key <= kKeyDown) {
    if (key == kKeyLeft || key == kKeyRight) {
      if (key == kKeyLeft && firstCol > 0) ScrollTo(firstCol - 1, topRow);
      if (key == kKeyRight && firstCol < maxFirstCol) ScrollTo(firstCol + 1, topRow);
      return 1;
    }
    if (rowCount <= 0) return 1;
    int32_t focus = focusRow;
    switch (key) {
      case kKeyEnd: focus = rowCount - 1; break;
      case kKeyHome: focus = 0; break;
      case kKeyUp: focus = std::max<int32_t>(0, focus - 1); break;
      default: focus = std::min<int32_t>(rowCount - 1, focus + 1); break;
    }
    focusRow = focus;
    // With shift held the anchor stays, so the selection stretches or shrinks between it and the
    // new focus; without shift both move together and one row is selected.
    if (!gEventState.shift) anchorRow = focusRow;
    SetSelection(anchorRow, focusRow, kSelectExactly);
    SelectRow(focusRow, 0, 0, 1);
    return 1;
  }
  // Tab, space and the icon views' navigation keys go to the display list; characters
  // select by typing.
  if (character <= 32) return CDisplayList::DoKey(character, key);
  TypeSelect(character, gEventState.time);
  return 1;
}

int32_t CSatPane::FindRowByPrefix(const char* text, int32_t dsCol) {
  if (dataSource == nullptr) return -1;
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t prefixRow = -1;
  char cellText[256];
  for (int32_t row = 0; row < rowCount; ++row) {
    CellValue cell{kCellText, 255, 0, cellText};
    if (dataSource->GetCellData(rowMap[row].dsRow, dsCol, &cell) != kNoErr || cell.kind != kCellText) continue;
    const int32_t m = PrefixMatch(text, length, cellText, std::clamp<int32_t>(cell.length, 0, 255));
    // An exact match wins over an earlier row that only begins with the text: typing "ann" over
    // the rows "Annex" and "Ann" finds the second. The first prefix match is kept as the fallback.
    if (m == 0) return row;
    if (m == 1 && prefixRow < 0) prefixRow = row;
  }
  return prefixRow;
}

void CSatPane::TypeSelect(int32_t character, uint32_t time) {
  // A pause longer than the double-click time starts a new word. The unsigned difference stays
  // right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32.
  if (time - gTypedTime > GetDblTime()) gTypedLength = 0;
  gTypedTime = time;
  if (gTypedLength >= kTypeSelectMax) return;
  gTypedText[gTypedLength++] = static_cast<char>(character);
  gTypedText[gTypedLength] = 0;
  int32_t row = -1;
  // The sorted column is searched before the others, which follow from left to right. If nothing
  // matches, the selection stays and the typed text is kept, so the next character extends it.
  if (SortColumn() != kNoSortColumn) row = FindRowByPrefix(gTypedText, SortColumn());
  for (int32_t c = 0; row < 0 && c < ColumnCount(); ++c) {
    const int32_t ds = columns[static_cast<size_t>(c)]->dataSourceCol;
    if (ds < 0 || ds == SortColumn()) continue;
    row = FindRowByPrefix(gTypedText, ds);
  }
  if (row < 0) return;
  SelectOnly(row, row);
  focusRow = anchorRow = row;
  SelectRow(row, 0, 0, 1);
}
