// The display list's mouse and key handling: hit tests, clicks with their modifiers, double
// clicks and drag starts, pressed cells, keyboard navigation and nudging of icons, and the
// arrangement of icons on a grid or in rows and columns.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "client/listwin/displaylist.h"
#include "client/objects/mouse.h"

namespace {

constexpr int32_t kKeyEnd = 35, kKeyHome = 36, kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;
constexpr int32_t kCmdTab = 110;

POINT Center(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The right and bottom edges count as inside, unlike in Win32's PtInRect, so a point on an edge
// shared by two cells lies in both and the first one tried wins.
bool Contains(const RECT& r, int32_t h, int32_t v) { return h >= r.left && h <= r.right && v >= r.top && v <= r.bottom; }

// The pointer in a window's view coordinates.
POINT LocalPoint(CWin* win, POINT screen) {
  // Client coordinates start at 0 and view coordinates at the viewRect origin: with left 0 and top
  // 100, the client point (10, 20) becomes (10, 120).
  ScreenToClient(win->hwnd, &screen);
  return POINT{screen.x + win->viewRect.left, screen.y + win->viewRect.top};
}

}  // namespace

// Rounds to the nearest multiple, with halves going up for positive values: on a grid of 100, 149
// gives 100 and 150 gives 200. The grid must not be 0.
int32_t RoundToGrid(int32_t x, int32_t grid) { return ((x + grid / 2) / grid) * grid; }

int32_t CDisplayList::HitTest(int32_t h, int32_t v, int32_t* row, int32_t* col, RECT* cell, int32_t* dsRow,
                              int32_t* dsCol) {
  if (columnList == nullptr) return kHitNothing;
  const int32_t n = ColumnListLength(columnList);
  for (int32_t r = 0; r < rowCount; ++r) {
    RECT item{};
    // The whole-item rectangle is a gate, so it has to enclose the item's cells for them to be
    // reachable. A point inside the item but between its cells does not end the search, and a
    // later row can still take it. The results are written on a hit only.
    if (!GetRowRect(r, kCellWholeItem, &item) || !Contains(item, h, v)) continue;
    const int32_t ds = rowMap[r].dsRow;
    for (int32_t i = 0; i < n; ++i) {
      RECT c{};
      if (!GetCellRect(ds, columnList[i], &c) || !Contains(c, h, v)) continue;
      *row = r;
      *col = DisplayColumnOf(columnList[i]);
      *cell = c;
      *dsRow = ds;
      *dsCol = columnList[i];
      return kHitCell;
    }
  }
  return kHitNothing;
}

void CDisplayList::Click(POINT local) {
  int32_t row = -1, col = -1, dsRow = -1, dsCol = -1;
  RECT cell{};
  const int32_t hit = HitTest(local.x, local.y, &row, &col, &cell, &dsRow, &dsCol);
  Click(local.x, local.y, hit, row, col, dsRow, dsCol);
}

void CDisplayList::Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) {
  const uint32_t now = gEventState.time;
  const uint32_t previous = lastClickTime;
  lastClickTime = now;
  if (hit == kHitNothing) {
    lastClickRow = -1;
    // Shift keeps the old selection and toggles the items in the marquee; without it the selection
    // starts from nothing.
    if (!gEventState.shift) DeselectAll();
    // The marquee: from the press to where the button comes up.
    POINT end{h, v};
    if (CanDraw()) {
      POINT screen{};
      while (PollHeldMouse(&screen)) end = LocalPoint(this, screen);
      end = LocalPoint(this, screen);
    }
    RECT marquee{};
    RectFromPoints(h, v, end.x, end.y, &marquee);
    SetSelection(0, rowCount - 1, gEventState.shift ? kToggleInRect : kSelectInRect, &marquee);
    return;
  }
  if (dsCol == kCellGroupToggle) {
    if (TrackCell(row, col)) ToggleGroup(row);
    return;
  }
  const int32_t modifiers = (gEventState.control ? 2 : 0) + (gEventState.shift ? 1 : 0);
  bool doubleClick = false;
  if (!gEventState.rightButton && row == lastClickRow && col == lastClickCol) {
    if (now - previous < GetDblTime()) {
      doubleClick = true;
    } else if (ClickAgain(row, col, dsRow, dsCol)) {
      return;
    }
  }
  // A pressed icon comes to the front and becomes row 0, and lastClickRow has to record that. A
  // press on row 5 stores 0, and the second press finds the same icon at row 0, so it still counts
  // as a double click.
  if (displayMode != kDisplayList && row > 0) {
    MoveRowToTop(row);
    row = 0;
    RedrawRowNow(0, 0, kRedrawNow);
  }
  focusRow = lastClickRow = row;
  lastClickCol = col;
  const bool wasSelected = IsSelected(row) != 0;
  // Shift alone extends from the old anchor, so the anchor stays. In list mode, a click on row 2
  // and then Shift-clicks on 6 and 4 select 2 to 6 and then 2 to 4.
  if (modifiers != 1) anchorRow = focusRow;
  switch (modifiers) {
    case 0:
      if (!wasSelected) SelectOnly(row, row);
      break;
    case 1:
      SelectOnly(anchorRow, focusRow);
      break;
    case 2:
      // The first press of a Control double click has already toggled the row; toggling again
      // could leave it unselected when DblClick runs, so the second press selects it.
      SetSelection(row, row, doubleClick ? kSelectRange : kToggleRange);
      break;
    default:
      SetSelection(0, rowCount - 1, kSelectSameValue);
      break;
  }
  if (doubleClick && DblClick(h, v, row, col, dsRow, dsCol)) return;
  if (CanDraw() && WaitMouseMoved()) {
    DragObjects(h, v);
    return;
  }
  // A plain press on a selected row kept the whole selection so that it could be dragged. No drag
  // came, so it is now reduced to this row; the right button leaves it alone.
  if (modifiers == 0 && !gEventState.rightButton) SelectOnly(focusRow, focusRow);
}

// Shows the cell pressed while the button is held and returns whether it was released inside.
// cellPressed is set before each redraw so that drawing can reflect it, and the cell is redrawn
// only when the pointer crosses its border.
bool CDisplayList::TrackCell(int32_t row, int32_t col) {
  RECT cell{};
  const bool title = row < 0;
  if (!GetRowRect(row, col, &cell)) return false;
  cellPressed = 1;
  RedrawRowNow(row, 0, kRedrawNow);
  bool inside = true;
  if (CanDraw()) {
    POINT screen{};
    while (PollHeldMouse(&screen)) {
      const POINT p = LocalPoint(this, screen);
      const bool now = Contains(cell, p.x, p.y);
      // For a title (negative row), leaving through the top or bottom while still within the
      // cell's width turns the press into a column drag. It then no longer counts as a click,
      // hence false.
      if (title && !now && p.x >= cell.left && p.x <= cell.right) {
        cellPressed = 0;
        RedrawRowNow(row, 0, kRedrawNow);
        DragColumn(col, p.x, p.y);
        return false;
      }
      if (now != inside) {
        inside = now;
        cellPressed = now ? 1 : 0;
        RedrawRowNow(row, 0, kRedrawNow);
      }
    }
    const POINT p = LocalPoint(this, screen);
    inside = Contains(cell, p.x, p.y);
  }
  cellPressed = 0;
  RedrawRowNow(row, 0, kRedrawNow);
  return inside;
}

int32_t CDisplayList::DoKey(int32_t character, int32_t key) {
  if (key == 9 || character == 9) {
    (void)DoCommand(kCmdTab);
    return 1;
  }
  // The codes run without a gap from 35 to 40, so one range test covers them. It looks at key
  // because characters 35 to 40 are '#' to '('.
  if (key >= kKeyEnd && key <= kKeyDown) {
    if (gEventState.control) {
      NudgeSelected(key);
    } else {
      NavigateIcons(key);
    }
    return 1;
  }
  if (character == ' ') {
    ToggleGroup(focusRow);
    return 1;
  }
  return CPane::DoKey(character, key);
}

// Moves the focus to the icon whose centre scores lowest from the reference point. For arrows,
// icons on the wrong side are skipped and each pixel off the axis counts ten times: going right,
// an icon 30 across and 2 down scores 50 and loses to one 40 across on the same line, which scores
// 40. Ties go to the lower row, and with no candidate nothing changes.
void CDisplayList::NavigateIcons(int32_t key) {
  RECT r{};
  POINT ref{0, 0};
  if (key == kKeyHome) {
    ref = POINT{0, 0};
  } else if (key == kKeyEnd) {
    ref = POINT{32767, 32767};
  } else if (focusRow >= 0 && GetRowRect(focusRow, kCellPosition, &r)) {
    ref = Center(r);
  }
  int32_t best = -1;
  int64_t bestScore = 0;
  for (int32_t row = 0; row < rowCount; ++row) {
    if (!GetRowRect(row, kCellPosition, &r)) continue;
    const POINT c = Center(r);
    const int32_t dh = c.x - ref.x, dv = c.y - ref.y;
    int64_t score = 0;
    switch (key) {
      case kKeyLeft:
      case kKeyRight:
        if ((key == kKeyLeft && dh >= 0) || (key == kKeyRight && dh <= 0)) continue;
        score = int64_t{std::abs(dv)} * 10 + std::abs(dh);
        break;
      case kKeyUp:
      case kKeyDown:
        if ((key == kKeyUp && dv >= 0) || (key == kKeyDown && dv <= 0)) continue;
        score = std::abs(dv) + int64_t{std::abs(dh)} * 10;
        break;
      default:
        score = std::abs(dv) + std::abs(dh);
        break;
    }
    if (best < 0 || score < bestScore) {
      best = row;
      bestScore = score;
    }
  }
  if (best < 0) return;
  if (CanDraw()) FocusDraw();
  const int32_t old = focusRow;
  focusRow = best;
  RedrawRowNow(old, 0, kRedrawNow);
  RECT a{}, b{};
  if (gEventState.shift && GetRowRect(anchorRow, kCellPosition, &a) && GetRowRect(best, kCellPosition, &b)) {
    RECT span{};
    const POINT ca = Center(a), cb = Center(b);
    RectFromPoints(ca.x, ca.y, cb.x, cb.y, &span);
    // Two centres in one column span a rectangle of zero width, which Win32 treats as empty; the
    // extra pixel on each side makes it two wide. The anchor stays put here, so further Shift
    // moves grow or shrink the same span.
    InflateRect(&span, 1, 1);
    SetSelection(0, rowCount - 1, kSelectInRect, &span);
  } else {
    anchorRow = best;
    SelectOnly(best, best);
  }
  if (CanDraw()) UnfocusDraw();
  SelectRow(best, 0, 0, 1);
}

void CDisplayList::NudgeSelected(int32_t key) {
  const int32_t dh = key == kKeyLeft ? -1 : (key == kKeyRight ? 1 : 0);
  const int32_t dv = key == kKeyUp ? -1 : (key == kKeyDown ? 1 : 0);
  for (int32_t row = 0; row < rowCount; ++row) {
    POINT p{};
    if (!rowMap[row].selected || !GetItemPosition(rowMap[row].dsRow, &p)) continue;
    // The item is invalidated at its old place and again at its new one, because its rectangle
    // moves with it.
    InvalidateRow(row, 0);
    (void)MoveItem(rowMap[row].dsRow, p.x + dh, p.y + dv);
    InvalidateRow(row, 0);
  }
  if (CanDraw()) AdjustScrollBars();
}

void CDisplayList::Arrange(int32_t mode) {
  struct Item {
    int32_t row, dsRow;
    bool placed;
    POINT position, snapped;
    RECT bounds;  // the whole item
  };
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(rowCount));
  for (int32_t row = 0; row < rowCount; ++row) {
    Item it{row, rowMap[row].dsRow, false, {}, {}, {}};
    it.placed = GetItemPosition(it.dsRow, &it.position);
    (void)GetRowRect(row, kCellWholeItem, &it.bounds);
    items.push_back(it);
  }
  if (mode == 2) {
    const int32_t width = displayMode == kDisplaySmallIcons ? 100 : 80;
    const int32_t height = displayMode == kDisplaySmallIcons ? 20 : 50;
    for (Item& it : items) {
      it.snapped = POINT{RoundToGrid(it.position.x - 4, width) + 4, RoundToGrid(it.position.y - 4, height) + 4};
    }
    // Unplaced items sort to the front, where the next loop passes over them. The others go by
    // grid line and then by original x, which puts items with the same snapped spot next to each
    // other.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.placed != b.placed) return !a.placed;
      if (a.snapped.y != b.snapped.y) return a.snapped.y < b.snapped.y;
      if (a.position.x != b.position.x) return a.position.x < b.position.x;
      return a.dsRow > b.dsRow;
    });
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].placed) continue;
      // The first item on a spot keeps it and the others move one cell right, again and again as i
      // advances: three icons at x 4 with a width of 100 end at 4, 104 and 204.
      for (size_t j = i + 1; j < items.size(); ++j) {
        if (items[j].snapped.x != items[i].snapped.x || items[j].snapped.y != items[i].snapped.y) break;
        items[j].snapped.x += width;
      }
      if (items[i].snapped.x != items[i].position.x || items[i].snapped.y != items[i].position.y) {
        (void)MoveItem(items[i].dsRow, items[i].snapped.x, items[i].snapped.y);
      }
    }
  } else {
    // Rows (mode 0) or columns (mode 1): the same walk with the axes exchanged.
    const bool rows = mode == 0;
    const int32_t grid = rows ? 40 : 20;
    const int32_t limit = (rows ? viewRect.right - viewRect.left : viewRect.bottom - viewRect.top) - 4;
    int32_t line = 4;
    size_t i = 0;
    while (i < items.size()) {
      int32_t x = 4;
      size_t first = i;
      int32_t ahead = 0, behind = 0;  // largest (position - item start), (item end - position) across the line
      std::vector<int32_t> along;
      while (i < items.size()) {
        Item& it = items[i];
        const int32_t start = rows ? it.bounds.left : it.bounds.top;
        const int32_t end = rows ? it.bounds.right : it.bounds.bottom;
        const int32_t pos = rows ? it.position.x : it.position.y;
        // Puts the item's start at x, then rounds its position. In rows with grid 40, an item with
        // left 10, position 26 and right 74 at x 4 gives 20, which rounds to 40, and a far edge of
        // 88.
        const int32_t placed = RoundToGrid(x - start + pos, grid);
        const int32_t farEdge = end - pos + placed;
        // The first item of a line is accepted even when it is wider than the view; otherwise i
        // would not advance and the outer loop would not end.
        if (i != first && farEdge > limit) break;
        along.push_back(placed);
        x = farEdge;
        const int32_t cross = rows ? it.position.y : it.position.x;
        const int32_t crossStart = rows ? it.bounds.top : it.bounds.left;
        const int32_t crossEnd = rows ? it.bounds.bottom : it.bounds.right;
        ahead = std::max(ahead, cross - crossStart);
        behind = std::max(behind, crossEnd - cross);
        ++i;
      }
      const int32_t cross = line + ahead;
      for (size_t k = first; k < i; ++k) {
        const int32_t a = along[k - first];
        (void)MoveItem(items[k].dsRow, rows ? a : cross, rows ? cross : a);
      }
      line = cross + behind + 4;
    }
  }
  if (CanDraw()) {
    InvalidateAll();
    AdjustScrollBars();
  }
}
