// The table pane's classes, columns, geometry, sorting, grouping and streams. Drawing is in
// satpanedraw.cpp and input in satpaneinput.cpp.
#include "client/listwin/satpane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/lists/listsource.h"
#include "client/objects/propstream.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klsys.h"

// --- CSatColumn ---

CSatColumn::CSatColumn(int32_t dsCol, int32_t width, const unsigned char* title, int16_t format, int16_t just,
                       int32_t descendingFirst, int16_t iconId)
    : colWidth(width),
      dataSourceCol(dsCol),
      justification(just),
      columnFormat(format),
      sortDescendingFirst(descendingFirst),
      titleIconID(iconId) {
  SetTitle(title);
}

CSatColumn::~CSatColumn() { KLDispose(&hTitle); }

const PropertyEntry* CSatColumn::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      MakeDescriptor("CSatColumn", kClassIdSatColumn,
                     {{"ColWidth", kPropTypeLong, &colWidth, 5},
                      {"DataSourceCol", kPropTypeLong, &dataSourceCol, 61},
                      {"hTitle", kPropTypeText, &hTitle, 25},
                      {"Justification", kPropTypeShort, &justification, 52},
                      {"ColumnFormat", kPropTypeShort, &columnFormat, 66}});
  return d.data();
}

int32_t CSatColumn::IsKindOf(int32_t classId) {
  return classId == kClassIdSatColumn ? 1 : CPropertyRoot::IsKindOf(classId);
}

// Keeps a private copy in hTitle: null frees it, a first title allocates the handle, and a later
// one resizes the same handle and overwrites it.
void CSatColumn::SetTitle(const unsigned char* title) {
  if (title == nullptr) {
    KLDispose(&hTitle);
    return;
  }
  // The count includes the length byte, so it runs from 1 to 256; a four-letter title takes 5
  // bytes.
  const uint32_t n = title[0] + 1u;
  if (hTitle == 0) {
    (void)KLPtrToHand(title, &hTitle, n);
    return;
  }
  // A refused resize returns before the copy, so no bytes are written beyond the size the handle
  // had.
  if (KLSetHandleSize(hTitle, n) != kNoErr) return;
  KLHandleLock lock(hTitle);
  if (lock) std::memcpy(lock.bytes(), title, n);
}

void CSatColumn::GetTitle(unsigned char* title) const {
  title[0] = 0;
  if (hTitle == 0) return;
  KLHandleLock lock(hTitle);
  if (!lock || lock.size() == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(lock.bytes());
  // The stored length byte is not taken on its own: a handle of 6 bytes whose first byte says 10
  // gives a title of 5 characters, and title[0] is set to the length really copied.
  const size_t n = std::min<size_t>({static_cast<size_t>(bytes[0]), lock.size() - 1, 255});
  title[0] = static_cast<unsigned char>(n);
  std::memcpy(title + 1, bytes + 1, n);
}

// --- CSatPane: class, streams ---

CSatPane::CSatPane() { (void)SetRowCount(0); }

// With no columns the range is 0 to -1 and the loop does nothing.
CSatPane::~CSatPane() { DisposeColumns(0, ColumnCount() - 1); }

const PropertyEntry* CSatPane::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CDisplayList::GetDescriptor(), "CSatPane", kClassIdSatPane,
      {{"TableAttrs", kPropTypeLong, &tableAttrs, 3},
       {"SortOnDSCol", kPropTypeLong, &sortOnDSCol, 65},
       {"RowHeight", kPropTypeShort, &rowHeight, 62},
       {"TitleHeight", kPropTypeShort, &titleHeight, 63},
       {"RowTitleWidth", kPropTypeShort, &rowTitleWidth, 64}});
  return d.data();
}

int32_t CSatPane::IsKindOf(int32_t classId) { return classId == kClassIdSatPane ? 1 : CDisplayList::IsKindOf(classId); }

// Writes the pane's own properties through CPropertyRoot directly, not through CDisplayList, then
// its columns as a list of child objects in display order. AdoptChild is the counterpart that
// takes such children back. Null slots are skipped.
KLErr CSatPane::WriteToStream(CPropStream* stream) {
  KL_TRY(CPropertyRoot::WriteToStream(stream));
  KL_TRY(stream->BeginList());
  for (CSatColumn* c : columns) {
    if (c != nullptr) KL_TRY(c->WriteToStream(stream));
  }
  return stream->EndList();
}

KLErr CSatPane::AdoptChild(CPropertyRoot** child) {
  if (child == nullptr || *child == nullptr || !(*child)->IsKindOf(kClassIdSatColumn)) return KLErr(kPropErrWrongKind);
  // The cast relies on the class check above. InsertColumn clears this local pointer, not the
  // caller's, so *child is cleared separately once the insertion has succeeded; on an error the
  // caller still owns the object.
  auto* column = static_cast<CSatColumn*>(*child);
  KL_TRY(InsertColumn(&column, ColumnCount()));
  *child = nullptr;
  return kNoErr;
}

KLErr CSatPane::Attach(CPropertyRoot* parentObject, int32_t source) {
  KL_TRY(CDisplayList::Attach(parentObject, source));
  if (source == 2) {
    // Applying the stored group column again puts the toggle column in its place, or removes it
    // when the key is negative, and sorts the rows to match.
    SetGroupColumn(groupSortKeyDSCol);
    if (CanDraw()) InvalidateAll();
  }
  return kNoErr;
}

void RegisterSatPaneClasses() {
  (void)RegClassProc(kClassIdSatColumn, []() -> CPropertyRoot* { return new CSatColumn; });
  (void)RegClassProc(kClassIdSatPane, []() -> CPropertyRoot* { return new CSatPane; });
}

int32_t CSatPane::Init(CWin* parentWin, const RECT& rect, const int32_t* columnCodes, CListDataSource* source,
                       int32_t attrs) {
  const int32_t result = CDisplayList::Init(parentWin, rect, source, columnCodes);
  tableAttrs = attrs;
  // The attributes and font are applied before the scroll bars, whose ranges are worked out from
  // the row and title heights. The base class's result is held back and returned unchanged at the
  // end.
  ApplyFont();
  if (CanDraw()) AdjustScrollBars();
  return result;
}

// --- Columns ---

KLErr CSatPane::SetColumnCount(int32_t n) {
  n = std::max<int32_t>(n, 0);
  if (n < ColumnCount()) {
    // DisposeColumns frees the objects and leaves null slots behind, so the resize has to follow
    // it. Resizing first would lose the pointers and leak the columns.
    DisposeColumns(n, ColumnCount() - 1);
    columns.resize(static_cast<size_t>(n));
    return kNoErr;
  }
  for (int32_t i = ColumnCount(); i < n; ++i) {
    // A new column shows the data-source column of its own index, 80 pixels wide and untitled:
    // growing from 2 to 4 adds columns for data columns 2 and 3.
    auto* c = new CSatColumn(i, 80, nullptr, 0, 0, 0, 0);
    if (c == nullptr) return KLErr(kClassLibErrMemory);
    columns.push_back(c);
  }
  return kNoErr;
}

void CSatPane::SetColumnCountAndRedraw(int32_t n) {
  const int32_t old = ColumnCount();
  if (SetColumnCount(n) != kNoErr || !CanDraw()) return;
  // Columns left of the first added or removed one keep their place, so the redraw starts there.
  // Going from 5 columns to 3 redraws from the right edge of column 2 to the edge of the view.
  const int32_t from = std::min(old, n);
  RECT r{ColumnLeft(from), 0, viewRect.right - viewRect.left, viewRect.bottom - viewRect.top};
  InvalRect(r);
  AdjustScrollBars();
}

// A position equal to ColumnCount() appends. When the position is refused, *column is left set and
// the caller still owns the object.
KLErr CSatPane::InsertColumn(CSatColumn** column, int32_t at) {
  if (column == nullptr || *column == nullptr || at < 0 || at > ColumnCount()) return KLErr(-1);
  columns.insert(columns.begin() + at, *column);
  *column = nullptr;
  return kNoErr;
}

KLErr CSatPane::SetColumns(const ColumnSpec* specs, int32_t count) {
  (void)SetColumnCount(0);
  for (int32_t i = 0; i < count; ++i) {
    const ColumnSpec& c = specs[i];
    CSatColumn* column =
        new CSatColumn(c.dsCol, c.width, nullptr, c.format, c.justification, c.descendingFirst, c.titleIcon);
    if (column == nullptr) return KLErr(kClassLibErrMemory);
    if (InsertColumn(&column, ColumnCount()) != kNoErr) {
      // InsertColumn clears the pointer when it takes the column, so one that is still set here
      // was refused and would leak if it were not disposed of.
      if (column != nullptr) CPropertyRoot::Dispose(column);
      return KLErr(kClassLibErrMemory);
    }
  }
  return kNoErr;
}

// Takes the column out of the list without freeing it. The caller must insert it again, as
// SetGroupColumn does, or dispose of it, as RemoveToggleColumn does.
CSatColumn* CSatPane::DeleteColumn(int32_t at) {
  if (at < 0 || at >= ColumnCount()) {
    KLConsolePrintf("CSatPane::DeleteColumn %ld Out of range\n", static_cast<int32_t>(at));
    return nullptr;
  }
  CSatColumn* c = columns[static_cast<size_t>(at)];
  columns.erase(columns.begin() + at);
  return c;
}

CSatColumn* CSatPane::GetColumn(int32_t at) const {
  return at >= 0 && at < ColumnCount() ? columns[static_cast<size_t>(at)] : nullptr;
}

// Clamps the range to the existing columns and sets each freed slot to null, but does not shorten
// the vector; a caller that goes on using the pane must resize it.
void CSatPane::DisposeColumns(int32_t from, int32_t to) {
  for (int32_t i = std::max(from, 0); i <= to && i < ColumnCount(); ++i) {
    CPropertyRoot::Dispose(columns[static_cast<size_t>(i)]);
    columns[static_cast<size_t>(i)] = nullptr;
  }
}

void CSatPane::GetSort(int32_t* column, int32_t* descending) const {
  *column = SortColumn();
  *descending = SortDescending() ? 1 : 0;
}

void CSatPane::SetSort(int32_t column, int32_t descending) {
  // Packs the column into the low 31 bits and the direction into the top bit: column 5 descending
  // becomes 0x80000005. A column of -1 is masked to 0x7FFFFFFF, which is kNoSortColumn.
  sortOnDSCol = static_cast<int32_t>((static_cast<uint32_t>(column) & kNoSortColumn) | (descending ? kSortDescending : 0));
}

// Negative codes pass through unchanged, and so does an index past the last column: with 3
// columns, 3 maps to 3. The result is therefore a real data column only when the display column is
// in range.
int32_t CSatPane::MapColumn(int32_t displayColumn) {
  if (displayColumn < 0) return displayColumn;
  const CSatColumn* c = GetColumn(displayColumn);
  return c != nullptr ? c->dataSourceCol : displayColumn;
}

int32_t CSatPane::DisplayColumnOf(int32_t dsColumn) {
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    if (columns[static_cast<size_t>(i)] != nullptr && columns[static_cast<size_t>(i)]->dataSourceCol == dsColumn) return i;
  }
  // Callers should test for a negative result: -3 is also the value of kToggleColumn, the data
  // column of the toggle column itself.
  return -3;
}

int32_t CSatPane::ToggleColumnIndex() const {
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    if (columns[static_cast<size_t>(i)] != nullptr && columns[static_cast<size_t>(i)]->dataSourceCol == kToggleColumn) {
      return i;
    }
  }
  return -1;
}

void CSatPane::RemoveToggleColumn() {
  const int32_t at = ToggleColumnIndex();
  if (at >= 0) CPropertyRoot::Dispose(DeleteColumn(at));
}

// --- Geometry ---

int32_t CSatPane::ColumnLeft(int32_t column) const {
  int32_t x = rowTitleWidth;
  // The first scrolled-in column starts at rowTitleWidth; widths are added going right and
  // subtracted going left. With row titles of 20, firstCol 1 and widths 50, 60 and 70, column 2
  // starts at 80 and column 0 at -30.
  if (column >= firstCol) {
    for (int32_t i = firstCol; i < column && i < ColumnCount(); ++i) x += columns[static_cast<size_t>(i)]->colWidth;
  } else {
    for (int32_t i = column; i < firstCol && i < ColumnCount(); ++i) x -= columns[static_cast<size_t>(i)]->colWidth;
  }
  return x;
}

int32_t CSatPane::VisibleRows() const {
  if (rowHeight <= 0) return 0;
  const int32_t height = viewRect.bottom - viewRect.top - titleHeight;
  // Counts whole rows: a view 200 high with titles of 20 and rows of 16 gives 180 / 16 = 11, and
  // the partly shown twelfth is left out.
  return std::max<int32_t>(0, height / rowHeight);
}

bool CSatPane::GetRowRect(int32_t row, int32_t column, RECT* rect) {
  if (displayMode != kDisplayList) return CDisplayList::GetRowRect(row, column, rect);
  *rect = RECT{};
  if (row >= 0) {
    // The product is taken in 64 bits so that a long list cannot overflow it, and the result is
    // then pinned. With topRow 0 and rows of 16, row 5000 would lie past 80000 and is placed at
    // 32000, so far-off rows share one rectangle.
    const int64_t top = int64_t{row - topRow} * rowHeight + titleHeight;
    rect->top = static_cast<int32_t>(std::clamp<int64_t>(top, -32000, 32000));
    rect->bottom = rect->top + rowHeight;
  } else {
    rect->top = 0;
    rect->bottom = titleHeight;
  }
  // The whole-item code is tested before the general negative case, which stands for the row title
  // area.
  if (column == kCellWholeItem) {
    rect->left = 0;
    rect->right = std::max<int32_t>(viewRect.right - viewRect.left, 0);
  } else if (column < 0) {
    rect->left = 0;
    rect->right = rowTitleWidth;
  } else if (column >= ColumnCount()) {
    // The top and bottom are already set at this point; a column past the end gets zero width and
    // a false result.
    rect->left = rect->right = 0;
    return false;
  } else {
    rect->left = ColumnLeft(column);
    rect->right = rect->left + columns[static_cast<size_t>(column)]->colWidth;
  }
  return true;
}

int32_t CSatPane::HitTest(int32_t h, int32_t v, int32_t* row, int32_t* col, RECT* cell, int32_t* dsRow,
                          int32_t* dsCol) {
  if (displayMode != kDisplayList) return CDisplayList::HitTest(h, v, row, col, cell, dsRow, dsCol);
  const bool title = v <= titleHeight;
  // Rows without height hold no rows: every point below the titles is past the last row.
  *row = title ? -1 : (rowHeight > 0 ? (v - titleHeight) / rowHeight + topRow : rowCount);
  *col = -1;
  *cell = RECT{0, 0, rowTitleWidth, 0};
  // The row titles' edge counts only where they show.
  bool nearEdge = title && rowTitleWidth > 0 && h <= rowTitleWidth && rowTitleWidth - h < 3;
  if (h > rowTitleWidth) {
    int32_t x = rowTitleWidth;
    int32_t c = firstCol;
    // In the title strip a column reaches 2 pixels past its right edge, so its edge can be
    // taken from either side.
    const int32_t slack = title ? 3 : 0;
    for (; c < ColumnCount(); ++c) {
      const int32_t right = x + columns[static_cast<size_t>(c)]->colWidth;
      if (h < right + slack) {
        *cell = RECT{x, 0, right, 0};
        // For a title cell from 0 to 100, h from 98 to 102 counts as the edge: the last two pixels
        // inside, the boundary, and the two beyond it that the slack grants to this column.
        nearEdge = title && h > right - 3;
        break;
      }
      x = right;
    }
    *col = c;
    // Right of the last column, *col equals ColumnCount() and the cell runs on to 32000.
    if (c >= ColumnCount()) *cell = RECT{x, 0, 32000, 0};
  }
  RECT r{};
  (void)GetRowRect(*row, 0, &r);
  // GetRowRect sets the vertical bounds before it looks at the column, so they hold even in a
  // table without columns, where its result is false.
  cell->top = *row < 0 ? 0 : r.top;
  cell->bottom = *row < 0 ? titleHeight : r.bottom;
  *dsRow = *row >= 0 && *row < rowCount ? GetDSRow(*row) : -1;
  *dsCol = MapColumn(*col);
  // The outputs are filled in even when nothing is hit, so a caller can still see which side of
  // the table the point lies on.
  if (*row >= rowCount || *col >= ColumnCount()) return kHitNothing;
  return nearEdge ? kHitEdge : kHitCell;
}

// --- Sorting, grouping, filtering ---

int32_t CSatPane::CompareRows(int32_t dsRow1, int32_t dsRow2) {
  if (dataSource == nullptr) return 0;
  int32_t c = 0;
  if (SortColumn() != kNoSortColumn) c = dataSource->CompareRows(dsRow1, dsRow2, SortColumn(), 0);
  // Rows that compare equal, or all rows when there is no sort column, fall back to data-source
  // order, so two different rows never tie. The sign is flipped after this step, which makes a
  // descending order the exact reverse of the ascending one.
  if (c == 0) c = dsRow1 < dsRow2 ? -1 : (dsRow1 > dsRow2 ? 1 : 0);
  return SortDescending() ? -c : c;
}

void CSatPane::SetGroupColumn(int32_t dsCol) {
  groupSortKeyDSCol = dsCol;
  treeColumn = dsCol;
  (void)KLSetCursor(4);
  if (dsCol < 0) {
    // Ungrouping removes the toggle column and the collapsed flag first, then lets RefreshFilter
    // map the rows afresh, clear their group marks and resort.
    RemoveToggleColumn();
    displayListAttrs = static_cast<int16_t>(displayListAttrs & ~kListAttrCollapsed);
    RefreshFilter();
  } else {
    int32_t toggle = ToggleColumnIndex();
    CSatColumn* column = toggle >= 0 ? DeleteColumn(toggle) : new CSatColumn(kToggleColumn, kToggleColumnWidth, nullptr,
                                                                             kColumnIcon, 0, 0, 0);
    // Looked up after the old toggle column is out, since its removal shifts the indexes. With
    // toggle, A, B and grouping by B, the list is then A, B, so B is at 1 and the result is A,
    // toggle, B; the earlier index 2 would put the toggle after B.
    const int32_t shown = DisplayColumnOf(dsCol);
    if (column != nullptr) {
      if (shown >= 0) {
        (void)InsertColumn(&column, shown);
      } else {
        // When the group column is not shown there is no place for the toggle, and since it is in
        // no list by now it must be freed here.
        CPropertyRoot::Dispose(column);
      }
    }
    (void)Resort();
  }
  (void)KLSetCursor(kCursorListArrow);
}

void CSatPane::RefreshFilter() {
  if (dataSource != nullptr) {
    const int32_t n = dataSource->GetRowCount();
    // One flag for each data row records whether it is already mapped, so the second pass adds
    // just the missing rows and makes no duplicates.
    std::vector<uint8_t> mapped(static_cast<size_t>(std::max(n, 0)), 0);
    // Runs from the bottom up, so deleting a row does not shift those still to be visited.
    for (int32_t row = rowCount - 1; row >= 0; --row) {
      const int32_t ds = rowMap[row].dsRow;
      // The range check comes first: a mapped row may lie beyond a data source that has shrunk,
      // and it must be dropped before it is used as an index into the flags.
      if (ds < 0 || ds >= n || !RowPassesFilter(ds)) {
        (void)DeleteRow(row, kRedrawNone);
      } else {
        mapped[static_cast<size_t>(ds)] = 1;
      }
    }
    for (int32_t ds = 0; ds < n; ++ds) {
      if (!mapped[static_cast<size_t>(ds)] && RowPassesFilter(ds)) {
        // New rows go to the end, and the Resort below puts them in order. A failed insertion ends
        // the adding, but the rows mapped so far are still sorted and shown.
        if (InsertRow(rowCount, ds, kRedrawNone) != kNoErr) break;
      }
    }
    // Every row is its own again until the regroup says otherwise.
    for (int32_t row = 0; row < rowCount; ++row) rowMap[row].member = rowMap[row].groupState = 0;
  }
  (void)Resort();
  // The row changes above were made without redrawing, so the view is brought up to date once
  // here.
  if (CanDraw()) {
    AdjustScrollBars();
    InvalidateAll();
  }
}

void CSatPane::InvalidateCell(int32_t row, int32_t column) {
  RECT r{};
  if (CanDraw() && GetRowRect(row, column, &r)) InvalRect(r);
}

// --- Scrolling ---

void CSatPane::AdjustScrollBars() {
  if (!CanDraw()) return;
  if (displayMode != kDisplayList) {
    RECT content{};
    CDisplayList::GetContentBounds(&content);
    const int32_t width = viewRect.right - viewRect.left, height = viewRect.bottom - viewRect.top;
    SetScrollRange(hwnd, SB_HORZ, 0, std::max<int32_t>(0, content.right - width), TRUE);
    SetScrollRange(hwnd, SB_VERT, 0, std::max<int32_t>(0, content.bottom - height), TRUE);
    return;
  }
  const int32_t room = viewRect.right - viewRect.left - rowTitleWidth;
  maxFirstCol = 0;
  int32_t tail = 0;
  // Adds widths from the right until they no longer fit, to find the leftmost column from which
  // the rest shows completely. With widths 100, 80, 90 and 60 and room for 200, the sums are 60,
  // 150 and 230, so maxFirstCol is 2.
  for (int32_t c = ColumnCount() - 1; c >= 0; --c) {
    tail += columns[static_cast<size_t>(c)]->colWidth;
    if (tail > room) {
      maxFirstCol = c + 1;
      break;
    }
  }
  int32_t maxTop = rowCount;
  if (rowHeight > 0) {
    int32_t height = viewRect.bottom - viewRect.top - titleHeight;
    // A table that needs sideways scrolling gives up the height of the horizontal bar, so the last
    // row can still be scrolled clear of it.
    if (maxFirstCol > 0) height -= GetSystemMetrics(SM_CYHSCROLL);
    maxTop = std::max<int32_t>(0, rowCount - std::max<int32_t>(0, height / rowHeight));
  }
  SetScrollRange(hwnd, SB_HORZ, 0, maxFirstCol, TRUE);
  SetScrollRange(hwnd, SB_VERT, 0, maxTop, TRUE);
  SetScrollPos(hwnd, SB_HORZ, std::min(firstCol, maxFirstCol), TRUE);
  SetScrollPos(hwnd, SB_VERT, std::min(topRow, maxTop), TRUE);
  // When the view has grown or rows have gone, the old position can lie past the new range; the
  // table is then pulled back.
  if (firstCol > maxFirstCol || topRow > maxTop) ScrollTo(std::min(firstCol, maxFirstCol), std::min(topRow, maxTop));
}

POINT CSatPane::GetScrollOrigin() {
  if (displayMode != kDisplayList) return CDisplayList::GetScrollOrigin();
  return POINT{firstCol, topRow};
}

void CSatPane::ScrollTo(int32_t h, int32_t v) {
  if (displayMode != kDisplayList) {
    CDisplayList::ScrollTo(h, v);
    return;
  }
  // The limits are the last column and the last row, not the scroll bars' ranges, and an empty
  // table gives 0.
  h = std::clamp<int32_t>(h, 0, std::max<int32_t>(0, ColumnCount() - 1));
  v = std::clamp<int32_t>(v, 0, std::max<int32_t>(0, rowCount - 1));
  if (h == firstCol && v == topRow) return;
  // Without a drawable window the position is just recorded; no pixels are moved and no scroll bar
  // is set.
  if (!CanDraw()) {
    firstCol = h;
    topRow = v;
    return;
  }
  // Outstanding painting is finished while topRow and firstCol still match the pixels on screen,
  // because those pixels are about to be moved.
  UpdateWindow(hwnd);
  int32_t dx = 0;
  for (int32_t c = std::min(h, firstCol); c < std::max(h, firstCol) && c < ColumnCount(); ++c) {
    dx += columns[static_cast<size_t>(c)]->colWidth;
  }
  // Scrolling right moves the picture left, hence the negative offset. The vertical one works the
  // same way: topRow from 10 to 13 with rows of 16 gives -48.
  if (h > firstCol) dx = -dx;
  const int32_t dy = (topRow - v) * rowHeight;
  const int32_t width = viewRect.right - viewRect.left, height = viewRect.bottom - viewRect.top;
  // Rows move under the title strip; columns move beside the row titles.
  RECT band{dx != 0 ? rowTitleWidth : 0, dy != 0 ? titleHeight : 0, width, height};
  firstCol = h;
  topRow = v;
  ScrollWindowEx(hwnd, dx, dy, &band, &band, nullptr, nullptr, SW_INVALIDATE | SW_ERASE);
  if (dx != 0) {
    RECT titles{rowTitleWidth, 0, width, titleHeight};
    // When both directions change, the moved band leaves out the title strip and the row titles,
    // so the whole view is redrawn instead.
    if (dy != 0) titles = RECT{0, 0, width, height};
    InvalRect(titles);
  }
  if (dy != 0 && (tableAttrs & kTableRowTitles)) InvalRect(RECT{0, 0, rowTitleWidth, height});
  SetScrollPos(hwnd, SB_HORZ, firstCol, TRUE);
  SetScrollPos(hwnd, SB_VERT, topRow, TRUE);
  UpdateWindow(hwnd);
}

void CSatPane::GetScrollStep(int32_t vertical, int32_t* line, int32_t* page) {
  if (displayMode != kDisplayList) {
    CDisplayList::GetScrollStep(vertical, line, page);
    return;
  }
  *line = 1;
  *page = vertical ? std::max<int32_t>(1, VisibleRows()) : 5;
}

void CSatPane::GetContentBounds(RECT* rect) {
  if (displayMode != kDisplayList) {
    CDisplayList::GetContentBounds(rect);
    return;
  }
  *rect = RECT{0, 0, ColumnCount(), rowCount};
}

void CSatPane::SelectRow(int32_t row, int32_t select, int32_t setFocus, int32_t reveal) {
  if (displayMode != kDisplayList) {
    CDisplayList::SelectRow(row, select, setFocus, reveal);
    return;
  }
  // The base class is told not to reveal the row, because the table does it below in whole rows
  // through topRow.
  CDisplayList::SelectRow(row, select, setFocus, 0);
  if (!reveal || row < 0 || row >= rowCount) return;
  const int32_t visible = std::max<int32_t>(1, VisibleRows());
  int32_t top = topRow;
  if (row < top) top = row;
  // Scrolls just far enough to make the row the last whole one: with topRow 0 and 10 visible rows,
  // selecting row 12 gives top 3, which shows rows 3 to 12. A row already in view causes no
  // scrolling.
  if (row >= top + visible) top = row - visible + 1;
  if (top != topRow) ScrollTo(firstCol, top);
}
