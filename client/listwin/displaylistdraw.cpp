// The display list's drawing, fonts, menu commands and item-count status text.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/lists/listsource.h"
#include "client/listwin/displaylist.h"
#include "client/objects/fonttable.h"
#include "client/objects/mouse.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"

// Places no cell, so on its own the pane draws and hits nothing: GetItemPosition, GetRowRect,
// DrawRow and HitTest all depend on a subclass returning true here. An override also has to answer
// the codes kCellWholeItem and kCellPosition, which those methods ask for.
bool CDisplayList::GetCellRect(int32_t /*dsRow*/, int32_t /*column*/, RECT* /*rect*/) { return false; }

bool CDisplayList::GetItemPosition(int32_t dsRow, POINT* point) {
  RECT r{};
  if (!GetCellRect(dsRow, kCellPosition, &r)) return false;
  *point = POINT{r.left, r.top};
  return true;
}

bool CDisplayList::MoveItem(int32_t /*dsRow*/, int32_t /*h*/, int32_t /*v*/) { return false; }

bool CDisplayList::GetRowRect(int32_t row, int32_t column, RECT* rect) {
  const int32_t ds = GetDSRow(row);
  if (ds < 0) return false;
  // kCellWholeItem is a code and not a display column, so it goes past MapColumn. The
  // kCellPosition that NavigateIcons passes does go through it, and an override of MapColumn has
  // to hand it on unchanged for the lookup to work.
  return GetCellRect(ds, column == kCellWholeItem ? column : MapColumn(column), rect);
}

void CDisplayList::DragObjects(int32_t /*h*/, int32_t /*v*/) { KLConsolePrintf("DragObjects\n"); }

bool CDisplayList::DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) {
  KLConsolePrintf("CDisplayList::DblClick at (%ld, %ld) row %ld col %ld dsRow %ld dsCol %ld\n", static_cast<int32_t>(h),
                  static_cast<int32_t>(v), static_cast<int32_t>(row), static_cast<int32_t>(col), static_cast<int32_t>(dsRow),
                  static_cast<int32_t>(dsCol));
  // True makes Click return at once, before it waits for a drag or reduces the selection to the
  // clicked row.
  return true;
}

void CDisplayList::EraseRect(const RECT& rect) { PortEraseRect(&rect); }

void CDisplayList::InvalidateRow(int32_t row, int32_t toBottom) {
  RECT r{};
  if (!CanDraw() || !GetRowRect(row, kCellWholeItem, &r)) return;
  if (toBottom) {
    r.left = viewRect.left;
    r.right = viewRect.right;
    r.bottom = std::max<int32_t>(r.bottom, viewRect.bottom);
  }
  InvalRect(r);
}

void CDisplayList::RedrawRowNow(int32_t row, int32_t toEnd, int32_t method) {
  switch (method) {
    case kRedrawNone:
      return;
    case kRedrawInvalidate:
      InvalidateRow(row, toEnd);
      return;
    case kRedrawNow: {
      if (!CanDraw()) return;
      // Only what shows is drawn: a selection over rows far off screen costs no drawing.
      RECT visible = viewRect;
      FocusDraw();
      const int32_t last = toEnd ? rowCount - 1 : row;
      // Each cell is erased as it is drawn, since no wider erase comes first as it does in Draw.
      // For row 3 of 10 with toEnd set, rows 3 to 9 are tried and those outside the view drop out
      // in DrawRow.
      for (int32_t r = row; r <= last; ++r) DrawRow(&visible, r, 1);
      UnfocusDraw();
      return;
    }
    default:
      KLConsolePrintf("CSatPane::RedrawRowNow invalid UpdateMethod %d", static_cast<int>(method));
      return;
  }
}

void CDisplayList::DrawRow(const RECT* updateRect, int32_t row, int32_t erase) {
  const int32_t ds = GetDSRow(row);
  if (ds < 0 || columnList == nullptr) return;
  RECT item{}, meet{};
  // The whole-item test rejects a row before its cells are looked up, and rowsDrawn counts just
  // the rows that pass. A null updateRect skips both clipping tests.
  if (updateRect != nullptr) {
    if (!GetRowRect(row, kCellWholeItem, &item) || !IntersectRect(&meet, &item, updateRect)) return;
  }
  ++rowsDrawn;
  const int32_t n = ColumnListLength(columnList);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t code = columnList[i];
    RECT cell{};
    if (!GetCellRect(ds, code, &cell)) continue;
    if (updateRect != nullptr && !IntersectRect(&meet, &cell, updateRect)) continue;
    if (erase) EraseRect(cell);
    DrawCell(ds, code, cell, rowMap[row].selected, row, DisplayColumnOf(code));
  }
}

void CDisplayList::DrawCellText(const char* text, int32_t length, const RECT& rect, int32_t selected,
                                int32_t justification) {
  RECT r{rect.left + 1, rect.top, rect.right - 1, rect.bottom};
  COLORREF old = 0;
  // The highlight fills the full cell, while the text box is a pixel narrower on each side.
  // Selection wins over FontColour, and the same pair of tests at the end restores whichever
  // colour was changed, so the two have to stay in step.
  if (selected) {
    PortSysColor(COLOR_HIGHLIGHT, 0);
    PortPaintRect(&rect);
    PortSysColor(COLOR_HIGHLIGHTTEXT, 0);
  } else if (displayListAttrs & kListAttrFontColour) {
    old = PortSetForeColor(static_cast<COLORREF>(fontColour));
  }
  const int32_t height = rect.bottom - rect.top;
  const int32_t lineHeight = fontInfo.ascent + fontInfo.descent;
  // Centres the line, measured from the cell's top. With ascent 12 and descent 3, a cell 20 high
  // gives (20 - 15) / 2 = 2 and a baseline at 14; a cell 10 high gives 0 instead of a negative
  // offset, so the baseline is at 12.
  const int32_t baseline = std::max<int32_t>(0, (height - lineHeight) / 2) + fontInfo.ascent;
  PortTextBox(&r, baseline, text, length, justification);
  if (selected) {
    PortSysColor(kPortColorWindowText, 0);
  } else if (displayListAttrs & kListAttrFontColour) {
    PortSetForeColor(old);
  }
}

void CDisplayList::DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t /*row*/,
                            int32_t /*displayColumn*/) {
  if (dataSource == nullptr) return;
  char text[256];
  CellValue cell{kCellText, static_cast<int32_t>(sizeof text), 0, text};
  if (dataSource->GetCellData(dsRow, column, &cell) != kNoErr || cell.kind != kCellText) return;
  // The clamp keeps the length reported by the data source within the 256 bytes of text.
  DrawCellText(text, std::clamp<int32_t>(cell.length, 0, 256), rect, selected, 0);
}

void CDisplayList::Draw(const RECT& area) {
  EraseRect(area);
  if (columnList != nullptr) {
    // Row 0 is drawn last and so lies on top where icons overlap, which matches HitTest, where the
    // lowest row wins. The area was erased once above; erasing cell by cell here could wipe parts
    // of icons already drawn.
    for (int32_t row = rowCount - 1; row >= 0; --row) DrawRow(&area, row, 0);
  }
}

// Starts from a one-pixel square at the origin, so the bounds are never empty. An item at 104 to
// 168 across and 4 to 36 down makes them 0, 0, 168, 36.
void CDisplayList::GetContentBounds(RECT* rect) {
  *rect = RECT{0, 0, 1, 1};
  for (int32_t row = 0; row < rowCount; ++row) {
    RECT r{};
    if (GetRowRect(row, kCellWholeItem, &r)) UnionRect(rect, rect, &r);
  }
}

void CDisplayList::SetDisplayMode(int32_t mode) {
  displayMode = static_cast<int16_t>(mode);
  if (!CanDraw()) return;
  if (mode == kDisplayList) ScrollTo(0, 0);
  AdjustScrollBars();
  InvalidateAll();
}

uint16_t CDisplayList::PaneCodePage() { return FontNumToCodePage(fontNum); }

// --- Fonts ---

bool CDisplayList::FontFace(char* name, int32_t room) const {
  if (fontName == 0) return false;
  KLHandleLock lock(fontName);
  if (!lock || lock.size() == 0) return false;
  // The handle holds bare characters without a terminator, as SetFontFace stores them, so the copy
  // is cut to room - 1 and ended here.
  const size_t n = std::min<size_t>(lock.size(), static_cast<size_t>(room - 1));
  std::memcpy(name, lock.bytes(), n);
  name[n] = 0;
  return name[0] != 0;
}

void CDisplayList::SetFontFace(const char* name) {
  KLDispose(&fontName);
  if (name == nullptr || name[0] == 0) return;
  (void)KLPtrToHand(name, &fontName, static_cast<uint32_t>(std::strlen(name)));
}

// Resolves the face name to a font number, with 1 as the fallback when there is no name, table or
// match. The number has to be set before FocusDraw, which selects it into the port that
// PortGetFontInfo then measures.
void CDisplayList::ApplyFont() {
  char face[64];
  fontNum = 1;
  if (FontFace(face, sizeof face)) {
    const CFontTable* table = PortFontTable();
    const int32_t number = table != nullptr ? table->GetFontNumByName(CFontTable::kSideFirst, face) : -1;
    if (number >= 0) fontNum = number;
  }
  if (!CanDraw()) {
    fontInfo = PortFontInfo{12, 3, 8, 0, 15};  // a 10-point face until the pane can measure
    return;
  }
  FocusDraw();
  PortGetFontInfo(&fontInfo);
  UnfocusDraw();
  AdjustScrollBars();
}

void CDisplayList::FocusDraw() {
  CPane::FocusDraw();
  if (hwnd == nullptr) return;
  PortTextFont(fontNum);
  PortTextSize(fontSize);
}

void CDisplayList::SetTextStyle(int32_t mode, const TextStyleRec& style) {
  if (mode & 0x1) {
    fontNum = style.font;
    char name[32] = {};
    const CFontTable* table = PortFontTable();
    // ApplyFont works out fontNum from the face name again, so the name has to follow the new
    // number here.
    if (table != nullptr && table->GetFontByNum(CFontTable::kSideFirst, fontNum, name, nullptr, nullptr)) {
      SetFontFace(name);
    }
  }
  if (mode & 0x4) fontSize = style.size;
  if (mode & 0x8) fontColour = static_cast<int32_t>(style.color);
  // Bit 0x10 makes style.size a change instead of a size, with 1 as the floor: 9 with 2 gives 11,
  // and 9 with -12 gives 1.
  if (mode & 0x10) fontSize = static_cast<int16_t>(std::max(1, fontSize + style.size));
  ApplyFont();
  if (CanDraw()) InvalidateAll();
}

// --- Commands and status ---

void CDisplayList::UpdateMenus() {
  TextStyleRec style{static_cast<int16_t>(fontNum), 0, fontSize, static_cast<uint32_t>(fontColour)};
  EnableStdCommands(style);
  if (rowCount > 0) {
    if (gMenuBar != nullptr) {
      (void)gMenuBar->EnableItem(kCmdListSelectAll);
      if (displayMode != kDisplayList) (void)gMenuBar->EnableItem(kCmdLineUpIcons);
    }
  }
  // The window and the application behind the pane enable theirs (the window menu's
  // arranging commands among them).
  CPane::UpdateMenus();
}

int32_t CDisplayList::DoCommand(int32_t command) {
  switch (command) {
    case kCmdListSelectAll:
    case kCmdDeselectAll:
      if (rowCount > 0) {
        if (CanDraw()) FocusDraw();
        SetSelection(0, rowCount - 1, command == kCmdListSelectAll ? kSelectRange : kDeselectRange);
        if (CanDraw()) UnfocusDraw();
      }
      return 1;
    case kCmdLineUpIcons: {
      const bool both = gEventState.control && gEventState.shift;
      // Plain use snaps the icons to a grid (mode 2). With Control and Shift held, small icons are
      // packed into rows (0), otherwise columns are used (1).
      Arrange(!both ? 2 : (displayMode == kDisplaySmallIcons ? 0 : 1));
      return 1;
    }
    default:
      return CPane::DoCommand(command);
  }
}

int32_t CDisplayList::Idle() {
  // However many changes CountStatusChange has counted since the last idle call, the text is built
  // once.
  if (statusChanges != 0) {
    UpdateStatusText();
    statusChanges = 0;
  }
  return CPane::Idle();
}

// Uses string 1 with the row count or 2 for a single row when nothing is selected, and string 3
// for one selected row or 4 with the selected count. So 0 of 5 gives string 1 with "5", and 3 of 5
// gives string 4 with "3". A number of -1 means the string has nothing to fill in.
void CDisplayList::ItemCountText(int32_t selected, int32_t rows, char* text) {
  text[0] = 0;
  if (rows <= 0) return;
  int32_t item = 0;
  int32_t number = -1;
  if (selected == 0) {
    item = rows == 1 ? 2 : 1;
    if (rows != 1) number = rows;
  } else {
    item = selected == 1 ? 3 : 4;
    if (selected != 1) number = selected;
  }
  unsigned char string[256] = {};
  if (!KLGetIndString(string, kItemCountStrings, item)) return;
  if (number >= 0) {
    unsigned char p0[16];
    p0[0] = static_cast<unsigned char>(std::snprintf(reinterpret_cast<char*>(p0 + 1), sizeof p0 - 1, "%ld",
                                                     static_cast<long>(number)));
    KLExpandParamText(string, 255, p0, nullptr, nullptr, nullptr);
  }
  // The length byte in front is at most 255, so the characters and the terminator fit the caller's
  // 256 bytes.
  std::memcpy(text, string + 1, string[0]);
  text[string[0]] = 0;
}

void CDisplayList::UpdateStatusText() {
  char text[256];
  ItemCountText(CountSelected(), rowCount, text);
  // The window's status bar shows it; a window without one answers 0 and nothing shows.
  CView* top = this;
  while (top->parent != nullptr) top = top->parent;
  if (top != this && top->IsKindOf(kClassIdWin)) (void)static_cast<CWin*>(top)->SetStatusText(1, text);
}
