// CSatPane: the table form of the display list. In list mode it shows the mapped rows as
// lines of equal height under a strip of column titles, with optional row titles, grid
// lines, a sort indicator, a group toggle column and type-to-select; a title click sorts by
// its column, a Ctrl-click groups by it, and dragging a title edge or a title resizes or
// moves the column. In the icon modes the display list draws, hit-tests and scrolls.
//
// Each column is a CSatColumn naming the data-source column it shows, its width, title,
// justification and format. In list mode all scrolling is in whole rows and columns: the
// vertical position is topRow and the horizontal one firstCol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/listwin/displaylist.h"

inline constexpr int32_t kClassIdSatColumn = 55;
inline constexpr int32_t kClassIdSatPane = 56;

// TableAttrs bits.
inline constexpr int32_t kTableHGrid = 0x1;
inline constexpr int32_t kTableVGrid = 0x2;
inline constexpr int32_t kTableRowTitles = 0x4;
inline constexpr int32_t kTableColumnTitles = 0x8;
inline constexpr int32_t kTableLiveResize = 0x10;

// ColumnFormat values.
enum : int16_t { kColumnText = 0, kColumnIcon = 1, kColumnDate = 0x10, kColumnFlagIcon = 0x20 };

inline constexpr int32_t kNoSortColumn = 0x7FFFFFFF;
inline constexpr uint32_t kSortDescending = 0x80000000u;
// The data-source column of the group toggle column.
inline constexpr int32_t kToggleColumn = -3;
inline constexpr int32_t kToggleColumnWidth = 14;

// Icons and cursors of the table.
enum : int32_t {
  kIconSortAscending = 8000,
  kIconSortDescending = 8001,
  kIconFlag = 15001,
  kIconGroupCollapsed = 15030,
  kIconGroupExpanded = 15032,
  kIconGroupChanging = 15034,
};
// Draws a table icon: its colour icon, else the pane's own picture of it (sort arrows, group
// boxes, the flag).
void PlotTableIcon(const RECT& r, int32_t id, int32_t flags);
enum : int32_t { kCursorTitle = 132, kCursorListArrow = 137, kCursorColumnEdge = 141, kCursorMoveColumn = 142 };
// Commands that flip a TableAttrs bit: 601 + the bit's number.
inline constexpr int32_t kCmdShowHGrid = 601;
inline constexpr int32_t kCmdShowColumnTitles = 604;

class CSatColumn : public CPropertyRoot {
 public:
  CSatColumn() = default;
  CSatColumn(int32_t dsCol, int32_t width, const unsigned char* title, int16_t format, int16_t justification,
             int32_t descendingFirst, int16_t iconId);
  ~CSatColumn() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // A length-prefixed title, or none (null) to dispose of it.
  void SetTitle(const unsigned char* title);
  // The title as a length-prefixed string into 256 bytes (empty when none).
  void GetTitle(unsigned char* title) const;

  int32_t colWidth = 1;
  int32_t dataSourceCol = 0;
  KLHandle hTitle = 0;  // owned
  int16_t justification = 0;
  int16_t columnFormat = 0;
  int32_t sortDescendingFirst = 0;
  int16_t titleIconID = 0;
};

class CSatPane : public CDisplayList {
 public:
  CSatPane();
  ~CSatPane() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr WriteToStream(CPropStream* stream) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // Takes a CSatColumn as the last column; anything else 4804.
  KLErr AdoptChild(CPropertyRoot** child) override;

  // 0, or the window creation's -1.
  int32_t Init(CWin* parent, const RECT& rect, const int32_t* columns, CListDataSource* source, int32_t tableAttrs);

  // --- The display list's operations in table form. ---
  int32_t HitTest(int32_t h, int32_t v, int32_t* row, int32_t* col, RECT* cell, int32_t* dsRow,
                  int32_t* dsCol) override;
  bool GetRowRect(int32_t row, int32_t column, RECT* rect) override;
  void DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                int32_t displayColumn) override;
  void RedrawRowNow(int32_t row, int32_t toEnd, int32_t method) override;
  void SelectRow(int32_t row, int32_t select, int32_t setFocus, int32_t reveal) override;
  int32_t MapColumn(int32_t displayColumn) override;
  int32_t DisplayColumnOf(int32_t dsColumn) override;
  void Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  void ApplyFont() override;
  void DragColumn(int32_t column, int32_t h, int32_t v) override;
  int32_t CompareRows(int32_t dsRow1, int32_t dsRow2) override;
  virtual void SatReserved() {}

  // --- The view's operations. ---
  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  void AdjustScrollBars() override;
  void Draw(const RECT& area) override;
  void AdjustCursor(POINT local) override;
  void ScrollTo(int32_t h, int32_t v) override;
  POINT GetScrollOrigin() override;
  void GetScrollStep(int32_t vertical, int32_t* line, int32_t* page) override;
  void GetContentBounds(RECT* rect) override;
  void PrintView(CPrintJob* job) override;
  // The table as it shows (a window saved as text): the column titles when they show, then a
  // line a row, the texts of its cells apart by word breaks; icons write nothing. 0, or the
  // sink's error.
  int32_t CaptureText(CTextSink* sink) override;
  // What a cell shows before its data's text (a message's "To ", a subject's marks): empty
  // here.
  virtual std::string CellLead(int32_t /*dsRow*/, int32_t /*column*/) { return {}; }
  using CDisplayList::Click;

  // --- Columns. ---
  // 0, or 6001.
  KLErr SetColumnCount(int32_t n);
  void SetColumnCountAndRedraw(int32_t n);
  // Takes ownership (clears *column): 0, -1 for a bad position, 6001.
  KLErr InsertColumn(CSatColumn** column, int32_t at);
  // One column of a table that lays out a list window: the full constructor's values, the
  // title left to the data source.
  struct ColumnSpec {
    int32_t dsCol, width;
    int16_t format, justification;
    int32_t descendingFirst;
    int16_t titleIcon;
  };
  // Replaces the columns with count columns made from specs: 0, or 6001 when one cannot be
  // made or inserted (those before it stay).
  KLErr SetColumns(const ColumnSpec* specs, int32_t count);
  // Hands the column back to the caller; none out of range.
  CSatColumn* DeleteColumn(int32_t at);
  CSatColumn* GetColumn(int32_t at) const;
  void DisposeColumns(int32_t from, int32_t to);
  int32_t ColumnCount() const { return static_cast<int32_t>(columns.size()); }
  void GetSort(int32_t* column, int32_t* descending) const;
  void SetSort(int32_t column, int32_t descending);
  void SetTableAttrs(int32_t attrs) { tableAttrs = attrs; }
  void SetGroupColumn(int32_t dsCol);
  void InvalidateCell(int32_t row, int32_t column);
  // The display row whose cell equals text (case-blind), else the first it starts; -1.
  int32_t FindRowByPrefix(const char* text, int32_t dsCol);
  void TypeSelect(int32_t character, uint32_t time);
  // Every mapped row and every shown column's text to the writer (cells, then an end of
  // row): 0, or 6001 without a data source or when the writer fails.
  struct TextWriter {
    virtual ~TextWriter() = default;
    virtual KLErr Cell(const char* text, int32_t length) = 0;
    virtual KLErr CellSeparator() = 0;
    virtual KLErr EndOfRow() = 0;
  };
  KLErr WriteText(TextWriter* writer);
  void ResizeColumn(int32_t column, int32_t h, int32_t v);
  // Adds mapped rows that pass the filter and drops those that no longer do, then resorts
  // and redraws.
  void RefreshFilter();
  // Draws part of the table (see the .cpp).
  void DrawTable(const RECT& update, int32_t fromRow, int32_t toRow, int32_t fromCol, int32_t toCol, int32_t erase,
                 int32_t top, int32_t first, int32_t originV);
  // The rows that fit below the title strip (0 when rows have no height).
  int32_t VisibleRows() const;
  int32_t SortColumn() const { return sortOnDSCol & kNoSortColumn; }
  bool SortDescending() const { return (static_cast<uint32_t>(sortOnDSCol) & kSortDescending) != 0; }

  // Properties.
  int32_t tableAttrs = 0;
  int32_t sortOnDSCol = kNoSortColumn;
  int16_t rowHeight = 0;
  int16_t titleHeight = 0;
  int16_t rowTitleWidth = 0;

  int32_t treeColumn = -1;
  std::vector<CSatColumn*> columns;  // owned, in display order
  int32_t topRow = 0;
  int32_t firstCol = 0;
  int32_t maxFirstCol = 0;

 protected:
  // The x of a column's left edge (columns before firstCol to the left of the row titles).
  int32_t ColumnLeft(int32_t column) const;
  void DrawTitleCell(const RECT& rect, int32_t row, int32_t column);
  int32_t ToggleColumnIndex() const;
  void RemoveToggleColumn();
};

void RegisterSatPaneClasses();

// The type-to-select text and time shared by all table panes (tests).
void ResetTypeSelect();
