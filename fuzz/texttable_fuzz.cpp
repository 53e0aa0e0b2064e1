// Feeds delimited text to the text table source. The first byte picks the separator (the
// text's own choice, tab, comma or ';') and the room given for a cell; the rest is the text.
// Rows count the lines less the header, every cell fits its room, a row past the table is
// refused, and the column names are no longer than asked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/app/texttable.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static const char kSeparators[] = {0, '\t', ',', ';'};
  const char separator = kSeparators[data[0] & 3];
  const int32_t room = 1 + (data[0] >> 2);  // 1..64
  CTextTableSource t;
  Check(t.LoadText(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), separator) == 0);
  const int32_t rows = t.GetRowCount();
  Check(rows == std::max(0, t.LineCount() - (t.hasHeader() ? 1 : 0)));
  Check(t.GetColumnCount() >= 1);
  const int32_t columns = std::min(t.GetColumnCount() + 1, 64);
  char cell[64];
  for (int32_t row = 0; row < std::min(rows, 64); ++row) {
    CTextTableSource::Line line;
    int32_t length = -1;
    Check(t.GetLine(row, &line, &length) == 0);
    Check(line.start < size && length >= 0 && line.start + static_cast<uint32_t>(length) <= size - 1);
    for (int32_t column = 0; column < columns; ++column) {
      const int32_t n = t.GetCell(row, column, cell, room);
      Check(n >= 0 && n <= room);
    }
    Check(t.SetLineValues(row, row, -row) == 0);
  }
  Check(t.GetCell(rows, 0, cell, room) == kTextTableNoRow);
  Check(t.GetCell(-1, 0, cell, room) == kTextTableNoRow);
  unsigned char name[256];
  for (int32_t column = 0; column < columns; ++column) {
    t.ColumnName(column, name, room);
    Check(name[0] <= room);
  }
  return 0;
}
