// Delimited text shown as a table: the separator the text chooses, line ends, the header
// line, quoted fields, rows outside the table and a file read whole.
#include "client/app/texttable.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "testing/temp_folder.h"

namespace {

std::string Cell(const CTextTableSource& t, int32_t row, int32_t column, int32_t capacity = 255) {
  char text[256] = {};
  const int32_t n = t.GetCell(row, column, text, capacity);
  return n < 0 ? "<no row>" : std::string(text, static_cast<size_t>(n));
}

std::string Row(const CTextTableSource& t, int32_t row, int32_t columns) {
  std::string out;
  for (int32_t c = 0; c < columns; ++c) out += (c ? "|" : "") + Cell(t, row, c);
  return out;
}

std::string Name(const CTextTableSource& t, int32_t column) {
  unsigned char text[256] = {};
  t.ColumnName(column, text, 255);
  return KLPStrToString(text);
}

TEST(TextTable, SeparatorsLinesAndFields) {
  struct Case {
    const char* what;
    std::string text;
    char separator, chosen;
    int32_t rows, columns;
    std::string firstRow, lastRow;
  } const cases[] = {
      {"more tabs than commas", "a,b\tc\td\ne\tf", 0, '\t', 2, 3, "a,b|c|d", "e|f|"},
      {"more commas", "a,b,c\td\n", 0, ',', 1, 3, "a|b|c\td", "a|b|c\td"},
      {"as many of both: tabs", "a,b\tc", 0, '\t', 1, 2, "a,b|c", "a,b|c"},
      {"separator given", "a;b,c", ';', ';', 1, 2, "a|b,c", "a|b,c"},
      {"CR, LF and CR LF", "a\rb\nc\r\nd", 0, '\t', 4, 1, "a", "d"},
      {"an empty line is a row", "a\n\nb\n", 0, '\t', 3, 1, "a", "b"},
      {"quotes keep separators", "\"x, y\",z\n\"say \"\"hi\"\"\",w", ',', ',', 2, 3, "x, y|z|", "say \"hi\"|w|"},
      {"no text", "", 0, '\t', 0, 1, "<no row>", "<no row>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTextTableSource t;
    ASSERT_EQ(t.LoadText(c.text, c.separator), 0);
    EXPECT_EQ(t.separator(), c.chosen);
    EXPECT_EQ(t.GetRowCount(), c.rows);
    EXPECT_EQ(t.GetColumnCount(), c.columns);
    EXPECT_EQ(Row(t, 0, c.columns), c.firstRow);
    EXPECT_EQ(Row(t, c.rows - 1, c.columns), c.lastRow);
  }
}

TEST(TextTable, AHeaderNamesTheColumnsAndIsNoRow) {
  CTextTableSource t;
  ASSERT_EQ(t.LoadText("$Name\tRoom\nAnn\t12\nBob\t7\n"), 0);
  EXPECT_TRUE(t.hasHeader());
  EXPECT_EQ(t.LineCount(), 3);
  EXPECT_EQ(t.GetRowCount(), 2) << "one row fewer than lines";
  EXPECT_EQ(Name(t, 0), "Name");
  EXPECT_EQ(Name(t, 1), "Room");
  EXPECT_EQ(Row(t, 0, 2), "Ann|12");
  EXPECT_EQ(Cell(t, 2, 0), "<no row>");

  CTextTableSource plain;
  ASSERT_EQ(plain.LoadText("a\tb"), 0);
  EXPECT_EQ(Name(plain, 0), "A");
  EXPECT_EQ(Name(plain, 1), "B");
  EXPECT_EQ(Name(plain, 25), "Z");
  EXPECT_EQ(Name(plain, 26), "AA");
}

TEST(TextTable, RowsOutsideTheTableAndShortBuffers) {
  CTextTableSource t;
  ASSERT_EQ(t.LoadText("alpha,beta\r\ngamma"), 0);
  CTextTableSource::Line line;
  int32_t length = 0;
  ASSERT_EQ(t.GetLine(1, &line, &length), 0);
  EXPECT_EQ(line.start, 12u);
  EXPECT_EQ(length, 5);
  for (int32_t row : {-1, 2, 1000}) {
    EXPECT_EQ(t.GetLine(row, &line, &length), kTextTableNoRow) << row;
    EXPECT_EQ(t.SetLineValues(row, 1, 2), kTextTableNoRow) << row;
    EXPECT_EQ(Cell(t, row, 0), "<no row>") << row;
  }
  EXPECT_EQ(t.SetLineValues(0, 7, 8), 0);
  ASSERT_EQ(t.GetLine(0, &line, nullptr), 0);
  EXPECT_EQ(line.value1, 7);
  EXPECT_EQ(line.value2, 8);
  EXPECT_EQ(Cell(t, 0, 0, 3), "alp") << "a field is cut to the caller's room";
  EXPECT_EQ(Cell(t, 0, 5), "") << "a column past the line's fields is empty";
  char text[8] = {};
  CellValue cell{kCellText, static_cast<int32_t>(sizeof text), 0, text};
  EXPECT_EQ(t.GetCellData(0, 1, &cell), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(cell.length)), "beta");
}

TEST(TextTable, AFileIsReadWhole) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("Download/rooms.txt", "$Room,Seats\r\nNorth,12\r\nSouth,\"1,200\"\r\n"));
  CKLFile* f = KLNewFile();
  ASSERT_EQ(f->SetToAppFolder(), 0);
  ASSERT_EQ(f->EnterSubfolder("Download"), 0);
  ASSERT_EQ(f->SetName("rooms.txt", 0), 0);
  CTextTableSource t;
  ASSERT_EQ(t.Load(f), 0);
  EXPECT_EQ(t.GetRowCount(), 2);
  EXPECT_EQ(Row(t, 1, 2), "South|1,200");
  ASSERT_EQ(f->SetName("missing.txt", 0), 0);
  EXPECT_EQ(t.Load(f).code(), kKLErrFileNotFound);
  f->Delete();
}

}  // namespace
