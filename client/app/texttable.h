// A delimited text file shown as a table: one row a line (CR, LF or CR LF), the fields of a
// line split at a separator (tab or comma) outside double quotes. A text that begins with
// "$" names its columns on its first line, which is then no row of the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/lists/listsource.h"
#include "runtime/klerr.h"

class CKLFile;

// Answered for a row outside the table.
inline constexpr int32_t kTextTableNoRow = -3;

class CTextTableSource : public CListDataSource {
 public:
  // One line of the text: where it starts and the two values a caller may keep with it.
  struct Line {
    uint32_t start = 0;
    int32_t value1 = 0, value2 = 0;
  };

  CTextTableSource() : CListDataSource(0, 4) {}

  // Reads the whole file and builds the table: 0, the file's error, or 6001 when memory
  // runs out. `separator` 0 lets the text choose: the tab when it holds at least as many
  // tabs as commas, else the comma.
  KLErr Load(CKLFile* file, char separator = 0);
  // The same from bytes in memory.
  KLErr LoadText(std::string_view text, char separator = 0);

  char separator() const { return separator_; }
  bool hasHeader() const { return header_; }
  // Every line of the text, the header's included.
  int32_t LineCount() const { return static_cast<int32_t>(lines_.size()); }

  // Row `row`'s line entry and its length (without its line end): 0, or kTextTableNoRow.
  int32_t GetLine(int32_t row, Line* entry, int32_t* length) const;
  // The text of a field, at most `capacity` bytes into `out` (no terminator); the length
  // copied, or kTextTableNoRow. A column past the line's last field is empty.
  int32_t GetCell(int32_t row, int32_t column, char* out, int32_t capacity) const;
  // The column's name: its header field, or without a header the letter "A" + column (past
  // "Z" the names go on "AA", "AB", ...). A KLStr255 of at most `max` characters.
  void ColumnName(int32_t column, unsigned char* text, int32_t max) const;
  // Keeps two values with row `row`: 0, or kTextTableNoRow.
  int32_t SetLineValues(int32_t row, int32_t value1, int32_t value2);

  // The list source: rows without the header, text cells.
  int32_t GetRowCount() override;
  int32_t GetColumnCount() override { return columns_; }
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override { ColumnName(column, text, max); }
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;

 private:
  // The text of line `line` without its line end.
  std::string_view LineText(int32_t line) const;
  // Field `column` of a line into `out` (at most `capacity` bytes): the length copied.
  int32_t FieldOf(std::string_view line, int32_t column, char* out, int32_t capacity) const;

  std::string text_;
  std::vector<Line> lines_;
  int32_t columns_ = 0;
  char separator_ = '\t';
  bool header_ = false;
};
