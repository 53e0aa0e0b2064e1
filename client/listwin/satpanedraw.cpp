// The table pane's drawing: titles, row titles, data cells by column format, grid lines,
// row redraws, fonts, the cursor, printing, the grid-line commands and the text export.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/objects/printjob.h"
#include "client/objects/textsink.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"

namespace {

// The pane's own pictures of the table icons, drawn when the program carries no colour
// icon of that id: sort arrows, group boxes and the flag.
void DrawBuiltInIcon(const RECT& r, int32_t id, bool pressed) {
  // A press only moves the centre one pixel right and down. Each shape below has a fixed size and
  // is placed from that centre, so the rectangle's own size never scales the picture.
  const int32_t cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
  PortSysColor(kPortColorWindowText, 0);
  switch (id) {
    case kIconSortAscending:
    case kIconSortDescending:
      for (int32_t i = 0; i < 4; ++i) {
        // Line i reaches from cx - i to cx + i + 1, so the lines widen as i grows. Ascending
        // starts at cy - 2 and widens downwards, tip up; descending starts at cy + 1 and widens
        // upwards, tip down. Both fill the same four rows, cy - 2 to cy + 1.
        const int32_t y = id == kIconSortAscending ? cy - 2 + i : cy + 1 - i;
        PortMoveTo(cx - i, y);
        PortLineTo(cx + i + 1, y);
      }
      return;
    case kIconFlag: {
      RECT pole{cx - 3, cy - 5, cx - 2, cy + 6};
      PortPaintRect(&pole);
      PortSetForeColor(RGB(200, 0, 0));
      RECT flag{cx - 2, cy - 5, cx + 4, cy};
      PortPaintRect(&flag);
      PortSysColor(kPortColorWindowText, 0);
      return;
    }
    default:
      break;
  }
  // An id at an odd distance from kIconGroupCollapsed is the pressed picture and gets a filled
  // box. DrawCell makes such ids by adding 1, so the collapsed, expanded and changing ids must
  // stay an even distance apart. The upper bound has + 1 to take in the pressed form of the last
  // one.
  if (id >= kIconGroupCollapsed && id <= kIconGroupChanging + 1) {
    RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    if ((id - kIconGroupCollapsed) % 2 == 1) {
      PortSysColor(kPortColorFace, 0);
      PortPaintRect(&box);
      PortSysColor(kPortColorWindowText, 0);
    }
    PortFrameRect(&box);
    PortMoveTo(cx - 2, cy);
    PortLineTo(cx + 3, cy);
    if (id < kIconGroupExpanded) {  // collapsed: a plus
      PortMoveTo(cx, cy - 2);
      PortLineTo(cx, cy + 3);
    }
  }
}

}  // namespace

// Tries the program's icon first and falls back to the built-in drawing only when PortPlotIconID
// returns zero. The fallback looks at flag 0x400 alone, the pressed state; other flags, such as
// the 0x80 DrawCell passes for selected rows, do not change it.
void PlotTableIcon(const RECT& r, int32_t id, int32_t flags) {
  if (PortPlotIconID(&r, id, flags)) return;
  DrawBuiltInIcon(r, id, (flags & 0x400) != 0);
}

// The base runs first, then the table's sizes are worked out from fontInfo: an ascent of 11 and a
// descent of 3 give rows of 15 pixels. The row-title width is set anew as well, which replaces a
// width the user dragged in ResizeColumn. With no group column set, the toggle column is taken
// out.
void CSatPane::ApplyFont() {
  CDisplayList::ApplyFont();
  rowHeight = static_cast<int16_t>(fontInfo.ascent + fontInfo.descent + 1);
  titleHeight = rowHeight;
  rowTitleWidth = static_cast<int16_t>((tableAttrs & kTableRowTitles) ? fontInfo.widMax * 3 : 0);
  if (groupSortKeyDSCol < 0) RemoveToggleColumn();
}

void CSatPane::RedrawRowNow(int32_t row, int32_t toEnd, int32_t method) {
  if (displayMode != kDisplayList) {
    CDisplayList::RedrawRowNow(row, toEnd, method);
    return;
  }
  if (!CanDraw()) return;
  const int32_t height = viewRect.bottom - viewRect.top;
  RECT r{};
  (void)GetRowRect(row, kCellWholeItem, &r);
  // A row scrolled off the top needs no redraw unless the redraw runs to the end, where rows below
  // it may be showing. The row >= 0 test lets row -1, the titles, through although it is less than
  // topRow.
  if ((row >= 0 && row < topRow && !toEnd) || r.top > height) return;
  switch (method) {
    case kRedrawNone:
      return;
    case kRedrawInvalidate:
      if (toEnd) r.bottom = height;
      InvalRect(r);
      return;
    case kRedrawNow: {
      RECT update{0, 0, viewRect.right - viewRect.left, height};
      FocusDraw();
      // Nothing has cleared the pane on this path, so DrawTable is told to erase. Passing
      // rowCount, one past the last row, is what makes it clear the empty space below the table
      // too; a single row passes its own index and leaves that space alone.
      DrawTable(update, row, toEnd ? rowCount : row, -1, ColumnCount(), 1, topRow, firstCol, 0);
      UnfocusDraw();
      return;
    }
    default:
      KLConsolePrintf("CSatPane::RedrawRowNow invalid UpdateMethod %d", static_cast<int>(method));
      return;
  }
}

void CSatPane::Draw(const RECT& area) {
  if (displayMode != kDisplayList) {
    CDisplayList::Draw(area);
    return;
  }
  EraseRect(area);
  // The area was cleared just above, so the erase argument is 0. Row and column -1 ask for the
  // titles along with the data.
  DrawTable(area, -1, rowCount, -1, ColumnCount(), 0, topRow, firstCol, 0);
}

// Paints a range of rows and columns for both the screen and PrintView. The top and first
// arguments stand in for the scroll position while it runs, so a printed page can start at any row
// without scrolling the pane. The old values are put back at the end; an early return added in
// between would leave the pane scrolled.
void CSatPane::DrawTable(const RECT& update, int32_t fromRow, int32_t toRow, int32_t fromCol, int32_t toCol,
                         int32_t erase, int32_t top, int32_t first, int32_t originV) {
  const int32_t savedTop = topRow, savedFirst = firstCol;
  topRow = top;
  firstCol = first;
  const int32_t columnsEnd = std::min(toCol, ColumnCount() - 1);
  const int32_t paneRight = viewRect.right - viewRect.left;
  int32_t lastRowBottom = titleHeight + originV;
  if (rowHeight > 0) {
    const int32_t last = std::min(toRow, rowCount - 1);
    // With titles and rows of 15 pixels, 10 rows, topRow 4 and toRow 10, last is 9, six rows show
    // and the table ends at 15 + 6 * 15 = 105. The max keeps an empty table, where last is -1,
    // from ending above its titles.
    lastRowBottom = titleHeight + originV + std::max(0, last - topRow + 1) * rowHeight;
  }
  // Row titles, from the corner down.
  if ((tableAttrs & kTableRowTitles) && fromCol == -1) {
    if (fromRow == -1) DrawTitleCell(RECT{0, originV, rowTitleWidth, originV + rowHeight}, -1, -1);
    for (int32_t row = std::max(topRow, fromRow); row <= toRow && row < rowCount && rowHeight > 0; ++row) {
      RECT r{0, originV + titleHeight + (row - topRow) * rowHeight, rowTitleWidth, 0};
      r.bottom = r.top + rowHeight;
      if (r.top > update.bottom) break;
      DrawTitleCell(r, row, -1);
    }
    // The filler runs ten pixels past the update area, which puts its lower edge lines outside
    // what is being painted.
    RECT filler{0, lastRowBottom, rowTitleWidth, update.bottom + 10};
    if (filler.top < filler.bottom) DrawTitleCell(filler, -2, -1);
  }
  // Column titles, then a filler to past the pane's edge.
  int32_t x = rowTitleWidth;
  if ((tableAttrs & kTableColumnTitles) && fromRow == -1) {
    for (int32_t c = firstCol; c <= columnsEnd && x < update.right; ++c) {
      const int32_t w = columns[static_cast<size_t>(c)]->colWidth;
      DrawTitleCell(RECT{x, originV, x + w, originV + titleHeight}, -1, c);
      x += w;
    }
    // When toCol stops short of the last column, the columns after it are stepped over here, so
    // that the filler begins behind the last column and does not cover their titles.
    for (int32_t c = std::max(firstCol, columnsEnd + 1); c < ColumnCount(); ++c) x += columns[static_cast<size_t>(c)]->colWidth;
    if (x < paneRight + 2) DrawTitleCell(RECT{x, originV, paneRight + 2, originV + titleHeight}, -1, -2);
  }
  // Data cells.
  if (rowHeight > 0) {
    for (int32_t row = std::max(topRow, std::max(fromRow, 0)); row <= toRow && row < rowCount; ++row) {
      const int32_t y = originV + titleHeight + (row - topRow) * rowHeight;
      if (y > update.bottom) break;
      // Rows wholly above the update area are skipped, and the break before this ends the loop at
      // the first row below it. Only rows that pass both tests count in rowsDrawn.
      if (y + rowHeight < update.top) continue;
      ++rowsDrawn;
      int32_t cx = rowTitleWidth;
      // The walk starts at firstCol even when fromCol lies further right, because each column's
      // place is the sum of the widths before it. Columns outside the wanted range only move cx
      // on.
      for (int32_t c = firstCol; c < ColumnCount() && cx < update.right; ++c) {
        const CSatColumn* column = columns[static_cast<size_t>(c)];
        const int32_t w = column->colWidth;
        if (c >= std::max(fromCol, 0) && c <= columnsEnd && cx + w >= update.left) {
          // The cell is one pixel narrower and lower than its share of the table; the grid lines
          // go into that last column and row of pixels. Erasing covers the full share, so old grid
          // pixels are cleared as well.
          RECT cell{cx, y, cx + w - 1, y + rowHeight - 1};
          if (erase) EraseRect(RECT{cx, y, cx + w, y + rowHeight});
          DrawCell(rowMap[row].dsRow, column->dataSourceCol, cell, rowMap[row].selected, row, c);
        }
        cx += w;
      }
      if (erase && cx < update.right) EraseRect(RECT{cx, y, update.right, y + rowHeight});
    }
    // Only a caller that passes toRow as rowCount or more gets the space under the table erased.
    // PrintView passes a real row index, so this step does not run for a printed page.
    if (erase && toRow >= rowCount && lastRowBottom < update.bottom) {
      EraseRect(RECT{update.left, lastRowBottom, update.right, update.bottom});
    }
  }
  // Grid lines in the button face colour.
  PortSysColor(kPortColorFace, 0);
  if (tableAttrs & kTableVGrid) {
    // Each line lies on the last pixel of its column: with no row titles and widths of 100 and 50
    // they stand at 99 and 149. The grid comes after the cells because erasing a cell would wipe
    // its lines.
    int32_t gx = rowTitleWidth - 1;
    for (int32_t c = firstCol; c < ColumnCount() && gx < update.right; ++c) {
      gx += columns[static_cast<size_t>(c)]->colWidth;
      PortMoveTo(gx, std::max<int32_t>(titleHeight + originV, update.top));
      PortLineTo(gx, update.bottom);
    }
  }
  if ((tableAttrs & kTableHGrid) && rowHeight > 0) {
    for (int32_t k = 1; titleHeight - 1 + k * rowHeight + originV <= update.bottom; ++k) {
      // Line k closes the k-th row shown, so the lines stop with the last row, while the vertical
      // ones run on to the bottom of the update area.
      if (topRow + k > rowCount) break;
      const int32_t gy = titleHeight - 1 + k * rowHeight + originV;
      PortMoveTo(std::max<int32_t>(rowTitleWidth, update.left), gy);
      PortLineTo(update.right, gy);
    }
  }
  PortSysColor(kPortColorWindowText, 0);
  topRow = savedTop;
  firstCol = savedFirst;
}

// A title cell: row -1 with column -1 the corner, row -2 the row-title filler, row 0 and up
// a row title, row -1 with a column a column title (column -2 the filler).
void CSatPane::DrawTitleCell(const RECT& rect, int32_t row, int32_t column) {
  // A title looks pressed only while it is the one last clicked, so Click must set lastClickRow
  // and lastClickCol before it tracks the mouse.
  const bool pressed = cellPressed && row == -1 && column >= 0 && column == lastClickCol && lastClickRow == -1;
  if (Port3DLook() && !PortIsPrinting()) {
    DrawBevelFrame(&rect, pressed ? 9 : 8, 0, 1, 0);
  } else {
    EraseRect(rect);
    PortSysColor(kPortColorShadow, 0);
    PortMoveTo(rect.right - 1, rect.top);
    PortLineTo(rect.right - 1, rect.bottom);
    PortMoveTo(rect.left, rect.bottom - 1);
    PortLineTo(rect.right, rect.bottom - 1);
    // Column titles and the filler beside them get a second line two pixels above the bottom one.
    // The corner, row titles and row filler, all with column -1, have the single line.
    if (column != -1) {
      PortMoveTo(rect.left, rect.bottom - 3);
      PortLineTo(rect.right, rect.bottom - 3);
    }
    PortSysColor(kPortColorWindowText, 0);
  }
  RECT inner = rect;
  if (pressed) OffsetRect(&inner, 1, 1);
  if (row >= 0 && column == -1) {
    char text[16];
    // The number shown is the row's place in the current display order, counted from 0, not its
    // row in the data source; it stays with the place when the list is sorted.
    const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(row));
    DrawCellText(text, n, RECT{inner.left, inner.top, inner.right - 2, inner.bottom}, 0, -1);
    return;
  }
  if (row != -1 || column < 0) return;  // corner and fillers
  const CSatColumn* c = columns[static_cast<size_t>(column)];
  if (c->dataSourceCol == kToggleColumn) {
    PlotTableIcon(inner, (displayListAttrs & kListAttrCollapsed) ? kIconGroupCollapsed : kIconGroupExpanded, 0);
    return;
  }
  if (c->titleIconID != 0) {
    PlotTableIcon(inner, c->titleIconID, pressed ? 0x400 : 0);
    return;
  }
  unsigned char title[256];
  c->GetTitle(title);
  // The title is looked for in three places: the column's own text, then the data source's title,
  // then the source column number as digits. These are length-prefixed strings, so the copy takes
  // the length byte plus that many characters.
  if (title[0] == 0 && dataSource != nullptr) {
    unsigned char fromSource[256] = {};
    dataSource->GetColumnTitle(c->dataSourceCol, fromSource, 255);
    std::memcpy(title, fromSource, static_cast<size_t>(fromSource[0]) + 1);
  }
  if (title[0] == 0) {
    title[0] = static_cast<unsigned char>(
        std::snprintf(reinterpret_cast<char*>(title + 1), 255, "%ld", static_cast<long>(c->dataSourceCol)));
  }
  if (c->columnFormat == kColumnIcon) title[0] = 0;
  RECT textRect = inner;
  // The arrow takes 12 pixels from the title, on the left when justification is -1 and on the
  // right otherwise. A column of 12 pixels or less keeps its whole width for the title and shows
  // no arrow.
  if (c->dataSourceCol == SortColumn() && inner.right - inner.left > 12) {
    RECT box = inner;
    if (c->justification == -1) {
      box.right = box.left + 12;
      textRect.left = box.right;
    } else {
      box.left = box.right - 12;
      textRect.right = box.left;
    }
    PlotTableIcon(box, SortDescending() ? kIconSortDescending : kIconSortAscending, 0);
  }
  if (title[0] != 0) DrawCellText(reinterpret_cast<char*>(title + 1), title[0], textRect, 0, c->justification);
}

// Takes each position twice: dsRow and column address the data source, while row and displayColumn
// are places on screen. Group state, membership and column format go by the screen places, cell
// contents by the source ones.
void CSatPane::DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                        int32_t displayColumn) {
  if (displayMode != kDisplayList) {
    CDisplayList::DrawCell(dsRow, column, rect, selected, row, displayColumn);
    return;
  }
  if (column == kToggleColumn) {
    const int32_t state = GroupState(row);
    if (state == kGroupNone) return;
    const int32_t pressed = cellPressed && row == lastClickRow ? 1 : 0;
    int32_t id = kIconGroupChanging;
    if (state == kGroupCollapsed) id = kIconGroupCollapsed;
    if (state == kGroupExpanded) id = kIconGroupExpanded;
    PlotTableIcon(rect, id + pressed, 0);
    return;
  }
  if (dataSource == nullptr) return;
  const CSatColumn* c = GetColumn(displayColumn);
  const int32_t format = c != nullptr ? int32_t{c->columnFormat} : int32_t{kColumnText};
  const int32_t justification = c != nullptr ? c->justification : 0;
  const bool indented = IsMember(row) && (column == treeColumn || column == groupSortKeyDSCol);
  RECT r = rect;
  if (format == kColumnIcon || format == kColumnFlagIcon) {
    CellValue cell{kCellNumber, 0, 0, nullptr};
    // An icon column whose source fails or answers with another kind is not left blank: control
    // falls through to the text drawing at the end. Date columns do the same. A value of 0 is a
    // real answer and shows only the selection colour.
    if (dataSource->GetCellData(dsRow, column, &cell) == kNoErr && cell.kind == kCellNumber) {
      if (selected) {
        PortSysColor(COLOR_HIGHLIGHT, 0);
        PortPaintRect(&rect);
        PortSysColor(kPortColorWindowText, 0);
      }
      if (cell.value == 0) return;
      if (indented) r.left += 4;
      const int32_t id = format == kColumnFlagIcon ? int32_t{kIconFlag} : static_cast<int32_t>(cell.value);
      PlotTableIcon(r, id, selected ? 0x80 : 0);
      return;
    }
  } else if (format == kColumnDate) {
    CellValue cell{kCellDate, 0, 0, nullptr};
    if (dataSource->GetCellData(dsRow, column, &cell) == kNoErr && cell.kind == kCellDate) {
      if (indented) r.left += 20;
      if (cell.value == 0) {
        DrawCellText("-", 1, r, selected, justification);
        return;
      }
      unsigned char date[256], time[256];
      KLDateString(cell.value, 0, date);
      KLTimeString(cell.value, 0, time);
      // The middle is taken after the indent, so date and time share what is left: a cell from 100
      // to 260 splits at 180, an indented one from 120 splits at 190.
      const int32_t middle = (r.left + r.right) / 2;
      DrawCellText(reinterpret_cast<char*>(date + 1), date[0], RECT{r.left, r.top, middle, r.bottom}, selected, 0);
      DrawCellText(reinterpret_cast<char*>(time + 1), time[0], RECT{middle, r.top, r.right, r.bottom}, selected, 0);
      return;
    }
  } else if (format != kColumnText && format != 2 && format != 4 && format != 8) {
    return;
  }
  char text[257];
  CellValue cell{kCellText, 256, 0, text};
  // A failed read leaves the buffer unset, so the length is forced to 0. The clamp below keeps a
  // length reported by the source within the 256 characters asked for.
  if (dataSource->GetCellData(dsRow, column, &cell) != kNoErr) cell.length = 0;
  if (indented) r.left += 20;
  DrawCellText(text, std::clamp<int32_t>(cell.length, 0, 256), r, selected, justification);
}

void CSatPane::AdjustCursor(POINT local) {
  if (displayMode != kDisplayList || local.y > titleHeight) {
    (void)KLSetCursor(kCursorListArrow);
    return;
  }
  int32_t row = 0, col = 0, dsRow = 0, dsCol = 0;
  RECT cell{};
  const int32_t hit = HitTest(local.x, local.y, &row, &col, &cell, &dsRow, &dsCol);
  (void)KLSetCursor(hit == kHitEdge ? kCursorColumnEdge : kCursorTitle);
}

void CSatPane::UpdateMenus() {
  if (gMenuBar != nullptr) {
    for (int32_t bit = 0; bit < 4; ++bit) {
      (void)gMenuBar->EnableItem(kCmdShowHGrid + bit);
      if (tableAttrs & (1 << bit)) (void)gMenuBar->CheckItem(kCmdShowHGrid + bit);
    }
  }
  CDisplayList::UpdateMenus();
}

int32_t CSatPane::DoCommand(int32_t command) {
  if (command >= kCmdShowHGrid && command <= kCmdShowColumnTitles) {
    // The four commands follow one another in the order of the low four bits of tableAttrs, and
    // UpdateMenus counts on the same order. Changing either the command ids or the bits means
    // changing both.
    tableAttrs ^= 1 << (command - kCmdShowHGrid);
    if (CanDraw()) InvalidateAll();
    return 1;
  }
  return CDisplayList::DoCommand(command);
}

KLErr CSatPane::WriteText(TextWriter* writer) {
  // Cells go out in display order, as sorted and arranged on screen. A cell that cannot be read is
  // written empty, so later cells keep their columns, and a separator follows each cell, the last
  // one included. Any writer failure comes back as the same memory error.
  if (dataSource == nullptr || writer == nullptr) return KLErr(kClassLibErrMemory);
  char text[1025];
  for (int32_t row = 0; row < rowCount; ++row) {
    for (int32_t c = 0; c < ColumnCount(); ++c) {
      CellValue cell{kCellText, 1024, 0, text};
      if (dataSource->GetCellData(rowMap[row].dsRow, MapColumn(c), &cell) != kNoErr) cell.length = 0;
      if (writer->Cell(text, std::clamp<int32_t>(cell.length, 0, 1024)) != kNoErr ||
          writer->CellSeparator() != kNoErr) {
        return KLErr(kClassLibErrMemory);
      }
    }
    if (writer->EndOfRow() != kNoErr) return KLErr(kClassLibErrMemory);
  }
  return kNoErr;
}

// Unlike WriteText, this drops empty cells, so words do not line up by column. A nonzero answer
// from the sink stops the capture at once and is returned unchanged.
int32_t CSatPane::CaptureText(CTextSink* sink) {
  if (displayMode != kDisplayList || dataSource == nullptr || sink == nullptr) return 0;
  auto writesText = [this](int32_t c) {
    const CSatColumn* column = GetColumn(c);
    return column == nullptr || (column->columnFormat != kColumnIcon && column->columnFormat != kColumnFlagIcon);
  };
  // One line: the non-empty texts, a word break between two.
  std::vector<std::string> cells;
  auto writeLine = [&]() -> int32_t {
    bool first = true;
    for (const std::string& cell : cells) {
      if (cell.empty()) continue;
      if (!first) {
        if (const int32_t r = sink->WordBreak(); r != 0) return r;
      }
      first = false;
      if (const int32_t r = sink->AddText(cell.data(), static_cast<int32_t>(cell.size())); r != 0) return r;
    }
    cells.clear();
    // A line with no text at all ends without EndLine, so blank rows leave no trace in the sink.
    return first ? 0 : sink->EndLine();
  };
  if (tableAttrs & kTableColumnTitles) {
    for (int32_t c = 0; c < ColumnCount(); ++c) {
      unsigned char title[256] = {};
      const CSatColumn* column = GetColumn(c);
      if (column != nullptr && writesText(c) && MapColumn(c) != kToggleColumn) column->GetTitle(title);
      cells.emplace_back(reinterpret_cast<const char*>(title + 1), title[0]);
    }
    if (const int32_t r = writeLine(); r != 0) return r;
  }
  char text[1025];
  for (int32_t row = 0; row < rowCount; ++row) {
    for (int32_t c = 0; c < ColumnCount(); ++c) {
      CellValue cell{kCellText, 1024, 0, text};
      if (!writesText(c) || dataSource->GetCellData(rowMap[row].dsRow, MapColumn(c), &cell) != kNoErr) cell.length = 0;
      const std::string data(text, static_cast<size_t>(std::clamp<int32_t>(cell.length, 0, 1024)));
      cells.push_back(writesText(c) ? CellLead(rowMap[row].dsRow, MapColumn(c)) + data : data);
    }
    if (const int32_t r = writeLine(); r != 0) return r;
  }
  return 0;
}

void CSatPane::PrintView(CPrintJob* job) {
  if (displayMode != kDisplayList) {
    CDisplayList::PrintView(job);
    return;
  }
  // Rows without height print nothing (and never divide).
  if (rowHeight <= 0) return;
  // A table wider than the page is drawn smaller, every column whole.
  int32_t tableWidth = rowTitleWidth;
  for (const CSatColumn* column : columns) tableWidth += std::max<int32_t>(column->colWidth, 0);
  const PrintFit fit = job->FitWidth(tableWidth);
  int32_t row = 0;
  while (row < rowCount) {
    RECT page{};
    job->GetPageRect(&page);
    const int32_t height = fit.ToView(page.bottom - page.top);
    const int32_t perPage = (height - titleHeight) / rowHeight;
    // Without room for one row the row counter would never advance and the loop would not end.
    // Otherwise, a height of 600 with titles and rows of 15 gives 585 / 15 = 39 rows a page.
    if (perPage < 1) return;
    if (job->Printing() && job->InRange()) {
      const RECT area{0, 0, fit.ToView(page.right - page.left), height};
      job->PlaceView(fit, area);
      // Printing mode and the flat look make DrawTitleCell use plain lines in place of bevels.
      // Both are global to the drawing port, so they are put back before anything else is drawn.
      PortSetPrinting(true);
      const int32_t saved = Port3DLook();
      PortSet3DLook(0);
      const int32_t last = std::min(rowCount - 1, row + perPage - 1);
      DrawTable(RECT{0, 0, area.right, titleHeight + perPage * rowHeight}, -1, last, -1, ColumnCount(), 1, row, 0, 0);
      PortSet3DLook(saved);
      PortSetPrinting(false);
      job->SetupPageMapping();
    }
    // The views printed after the list start below its last rows, not over them.
    RECT rest = page;
    // The last page may be partly filled: with 100 rows at 39 a page, the third holds 22 and uses
    // 15 + 22 * 15 = 345 in view units, which ToPage turns into page units.
    const int32_t used = titleHeight + std::min(perPage, rowCount - row) * rowHeight;
    rest.top = std::min(page.bottom, page.top + fit.ToPage(used));
    job->SetPageRect(rest);
    // Rows advance for pages outside the print range too, so a later page starts with the same row
    // whichever pages are chosen.
    row += perPage;
    if (row >= rowCount) break;
    if (!job->BeginPage(1) && job->Aborted()) break;
  }
  if (CanDraw()) InvalidateAll();
}
