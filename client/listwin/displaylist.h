// CDisplayList: the pane that shows the rows of a list data source through a row map (which
// data-source row each display row shows, with its selection and grouping flags) and lets
// the user select, open, drag, group and arrange them. By itself it draws each row as a
// free-standing item whose cells a subclass places (the icon views); CSatPane (satpane.h)
// is its table form.
//
// The pane never owns the data: sorting, grouping, filtering, selection and hit testing
// work on the row map; the data source is asked for the row count, cell values and row
// comparisons only.
#pragma once

#include <cstdint>

#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/wind.h"
#include "runtime/klerr.h"

class CListDataSource;

inline constexpr int32_t kClassIdDisplayList = 65;
inline constexpr int32_t kDisplayListWindowId = 9001;

// Column codes of the cell operations besides data-source columns (0 and up).
enum : int32_t { kCellWholeItem = -2, kCellGroupToggle = -3, kCellPosition = -4 };
// A column list ends at -1 (or any code below the special ones).
inline constexpr int32_t kColumnListEnd = -1;

// DisplayMode values.
enum : int16_t { kDisplayList = 0, kDisplaySmallIcons = 1, kDisplayLargeIcons = 2 };
// DisplayListAttrs bits.
inline constexpr int16_t kListAttrCollapsed = 0x2;   // groups start collapsed: only heads are mapped
inline constexpr int16_t kListAttrFontColour = 0x4;  // unselected text in FontColour

// A head's groupState.
enum : uint8_t { kGroupNone = 0, kGroupCollapsed = 1, kGroupExpanded = 2, kGroupChanging = 3 };

// HitTest results.
inline constexpr int32_t kHitCell = 0;
inline constexpr int32_t kHitEdge = 1;
inline constexpr int32_t kHitNothing = 3;

// Redraw methods of RedrawRowNow.
enum : int32_t { kRedrawNone = 0, kRedrawInvalidate = 1, kRedrawNow = 2 };

// SetSelection modes.
enum : int32_t {
  kSelectRange = 0,
  kDeselectRange = 1,
  kToggleRange = 2,
  kSelectExactly = 3,
  kSelectInRect = 4,
  kToggleInRect = 5,
  kSelectSameValue = 6,
};

// Commands of the pane.
inline constexpr int32_t kCmdDeselectAll = 15;
inline constexpr int32_t kCmdListSelectAll = 23;
inline constexpr int32_t kCmdLineUpIcons = 135;
// The string list of the item-count status texts.
inline constexpr int32_t kItemCountStrings = 608;

struct DisplayRow {
  int32_t dsRow;
  uint8_t selected;
  uint8_t member;      // 1: belongs to the group of the nearest head above
  uint8_t groupState;  // a head's state (kGroupNone for members and single rows)
  uint8_t unused;
};
static_assert(sizeof(DisplayRow) == 8);

class CDisplayList : public CPane {
 public:
  CDisplayList();
  ~CDisplayList() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // Makes the pane's child window (id 9001) under parent and applies the font: 0, or the
  // window creation's -1.
  int32_t Init(CWin* parent, const RECT& rect, CListDataSource* source, const int32_t* columns);

  // --- Operations the display list adds, in slot order. ---
  // The rectangle of a cell of an item in pane coordinates; false when it has none.
  virtual bool GetCellRect(int32_t dsRow, int32_t column, RECT* rect);
  virtual bool GetItemPosition(int32_t dsRow, POINT* point);
  virtual bool MoveItem(int32_t dsRow, int32_t h, int32_t v);
  // kHitCell with the row, column, cell and data-source row and column; kHitNothing.
  virtual int32_t HitTest(int32_t h, int32_t v, int32_t* row, int32_t* col, RECT* cell, int32_t* dsRow,
                          int32_t* dsCol);
  virtual bool GetRowRect(int32_t row, int32_t column, RECT* rect);
  virtual void DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                        int32_t displayColumn);
  virtual void RedrawRowNow(int32_t row, int32_t toEnd, int32_t method);
  virtual void SelectRow(int32_t row, int32_t select, int32_t setFocus, int32_t reveal);
  // 0, or 6001 when memory runs out (the row map then keeps its rows).
  virtual KLErr Resort();
  virtual int32_t MapColumn(int32_t displayColumn) { return displayColumn; }
  virtual int32_t DisplayColumnOf(int32_t dsColumn) { return dsColumn; }
  virtual void DragObjects(int32_t h, int32_t v);
  virtual void Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol);
  // True when the double click was taken.
  virtual bool DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol);
  virtual bool ClickAgain(int32_t /*row*/, int32_t /*col*/, int32_t /*dsRow*/, int32_t /*dsCol*/) { return false; }
  virtual void ApplyFont();
  virtual bool RowPassesFilter(int32_t /*dsRow*/) { return true; }
  virtual void EraseRect(const RECT& rect);
  virtual void DragColumn(int32_t /*column*/, int32_t /*h*/, int32_t /*v*/) {}
  // Negative, 0 or positive; by data-source row number here.
  virtual int32_t CompareRows(int32_t dsRow1, int32_t dsRow2);

  // --- Overrides of the pane. ---
  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  int32_t Idle() override;
  void SetTextStyle(int32_t mode, const TextStyleRec& style) override;
  void FocusDraw() override;
  void Click(POINT local) override;
  void Draw(const RECT& area) override;
  void GetContentBounds(RECT* rect) override;

  // --- The row map. ---
  // 0, or 6001 (the map unchanged) when memory runs out.
  KLErr SetRowCount(int32_t n);
  void SetRowCountAndRedraw(int32_t n);
  int32_t RowCount() const { return rowCount; }
  // -1 for a row outside the map.
  int32_t GetDSRow(int32_t row) const;
  // The first display row showing dsRow, or -1.
  int32_t FindRow(int32_t dsRow) const;
  // 0; -1 for a bad row; 6001 when the map cannot grow.
  KLErr InsertRow(int32_t row, int32_t dsRow, int32_t updateMethod);
  // As InsertRow; -1 without a data source or when dsRow heads a group already.
  KLErr AddRowToGroup(int32_t dsRow, int32_t updateMethod);
  // 0, or -1 for a row outside the map.
  KLErr DeleteRow(int32_t row, int32_t updateMethod);
  int32_t IsSelected(int32_t row) const;
  // The previous flag; 0 for a bad row.
  int32_t SetSelected(int32_t row, int32_t flag);
  int32_t IsMember(int32_t row) const;
  int32_t SetMember(int32_t row, int32_t flag);
  int32_t GroupState(int32_t row) const;
  int32_t SetGroupState(int32_t row, int32_t state);
  // The first selected row after *row (from row 0 with fromStart) into *row: true when found.
  bool NextSelectedRow(int32_t* row, bool fromStart) const;
  int32_t CountSelected() const;
  void MoveRowToTop(int32_t row);
  void SetSelection(int32_t from, int32_t to, int32_t mode, const RECT* rect = nullptr);
  void SelectOnly(int32_t from, int32_t to) { SetSelection(from, to, kSelectExactly); }
  void DeselectAll() { SetSelection(0, rowCount - 1, kDeselectRange); }
  void ToggleGroup(int32_t row);
  // Shows the rows of the group of a row that the map lacks, each at the place AddRowToGroup
  // would give it, in one pass over the map.
  void ExpandGroup(int32_t row);
  void CollapseGroup(int32_t row);
  // Regroups the map by GroupSortKeyDSCol. Built in temporaries: on 6001 the map is as it
  // was. 0 without a data source.
  KLErr GroupSortRowMap(bool keepMembers);
  const DisplayRow* RowAt(int32_t row) const { return row >= 0 && row < rowCount ? &rowMap[row] : nullptr; }

  // --- Display, arrangement, drawing, status. ---
  void SetDisplayMode(int32_t mode);
  void Arrange(int32_t mode);
  void InvalidateRow(int32_t row, int32_t toBottom);
  void DrawRow(const RECT* updateRect, int32_t row, int32_t erase);
  void UpdateStatusText();
  uint16_t PaneCodePage();
  // The status text for k selected of n rows (empty for no rows) into text (256 bytes).
  static void ItemCountText(int32_t selected, int32_t rows, char* text);
  bool TrackCell(int32_t row, int32_t col);
  void NavigateIcons(int32_t key);
  void NudgeSelected(int32_t key);
  // Draws a cell's text inset by a pixel, highlighted when selected, with a justification.
  void DrawCellText(const char* text, int32_t length, const RECT& rect, int32_t selected, int32_t justification);
  void CountStatusChange() { ++statusChanges; }
  // Whether the pane can draw now (it has a window).
  bool CanDraw() const { return hwnd != nullptr; }

  // Properties.
  int16_t displayMode = 0;
  int16_t displayListAttrs = 0;
  int32_t groupSortKeyDSCol = -1;
  KLHandle fontName = 0;  // the face name, owned
  int16_t fontSize = 0;
  int32_t fontColour = 0;

  CListDataSource* dataSource = nullptr;  // not owned
  DisplayRow* rowMap = nullptr;           // owned (KLNewPtr)
  int32_t rowCount = 0;
  int32_t lastClickRow = -2;
  int32_t lastClickCol = -2;
  PortFontInfo fontInfo = {};
  int32_t anchorRow = 0;
  int32_t focusRow = -1;
  int32_t cellPressed = 0;
  int32_t satWord = 0;
  int32_t fontNum = 1;
  int32_t statusChanges = 0;
  const int32_t* columnList = nullptr;  // not owned; ends at kColumnListEnd

  // Rows drawn by DrawRow since the pane was made (what a redraw cost).
  int64_t rowsDrawn = 0;
  // Ticks of the previous mouse-down on a row (double clicks).
  uint32_t lastClickTime = 0;

 protected:
  // The face name of FontName into name (at most 63 characters); false when none.
  bool FontFace(char* name, int32_t room) const;
  void SetFontFace(const char* name);
  // Adopts a new map block (freeing the old one).
  void AdoptMap(DisplayRow* map, int32_t count);
  // Puts count data-source rows of one group (none mapped yet) into the map in one new
  // block, each where AddRowToGroup would place it; sorts the rows in the pane's order.
  // 0; -1 without grouping or without the group's head in the map; 6001 when memory runs
  // out (the map unchanged).
  KLErr MergeIntoGroup(int32_t* adding, int32_t count);
};

// Registers CDisplayList (65) with the class registry.
void RegisterDisplayListClass();
// The number of entries of a column list (codes up to the end mark).
int32_t ColumnListLength(const int32_t* columns);
