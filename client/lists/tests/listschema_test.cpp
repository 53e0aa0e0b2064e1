// List schemas: default columns and server schema elements.
#include "client/lists/listschema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "testing/console_capture.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

// Checks how a CSchema is filled from server elements and from default columns. Short and Title
// produce an element's bytes, a 16-bit kind followed by the value, and StoreElement applies them
// to the column at a position. Tests then read the column back by position with GetColumnAt or by
// id with GetSchemaColumn, and PStr turns its length-prefixed titles into strings. ConsoleCapture
// catches the messages that go to the console.
std::string PStr(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

std::vector<uint8_t> Short(int16_t v) {
  std::vector<uint8_t> b;
  KLByteWriter w(&b);
  (void)w.U16(7);
  (void)w.I16(v);
  return b;
}

std::vector<uint8_t> Title(const std::string& s, uint16_t kind = 0) {
  std::vector<uint8_t> b;
  KLByteWriter w(&b);
  (void)w.U16(kind);
  // Kind 0 carries a length byte before the text; for another kind, such as 100, the text runs to
  // the end of the value.
  if (kind == 0) (void)w.U8(static_cast<uint8_t>(s.size()));
  (void)w.Bytes(s.data(), s.size());
  return b;
}

class Schema : public ::testing::Test {
 protected:
  // As a fixture member it is set up before each test body and torn down after it.
  vell::testing::ProgramResourcesSlot program_;
};

TEST_F(Schema, LongTitleKeeps39AndFillsShortTitle) {
  CSchema schema;
  const std::string title(50, 'T');
  const auto v = Title(title);
  ASSERT_EQ(schema.StoreElement(3, 0, v.data(), v.size()), 0);
  SchemaColumn c;
  ASSERT_EQ(schema.GetColumnAt(0, &c), 0);
  // One 50-character title fills both fields, cut to 39 characters for the long title and 15 for
  // the short one.
  EXPECT_EQ(PStr(c.longTitle), std::string(39, 'T'));
  EXPECT_EQ(PStr(c.shortTitle), std::string(15, 'T'));
  EXPECT_TRUE(schema.changed());
  // A short title of kind 100 does not replace the long one.
  const auto s = Title("Short", 100);
  ASSERT_EQ(schema.StoreElement(2, 0, s.data(), s.size()), 0);
  ASSERT_EQ(schema.GetColumnAt(0, &c), 0);
  EXPECT_EQ(PStr(c.shortTitle), "Short");
  EXPECT_EQ(PStr(c.longTitle), std::string(39, 'T'));
}

TEST_F(Schema, ElementsForPositionsAndKinds) {
  CSchema schema;
  const auto id = Short(1001);
  ASSERT_EQ(schema.StoreElement(0, 4, id.data(), id.size()), 0);
  // Storing at position 4 also creates columns 0 to 3, left blank, so the count is 5.
  EXPECT_EQ(schema.columnCount(), 5);
  SchemaColumn c;
  for (int32_t p = 0; p < 4; ++p) {
    ASSERT_EQ(schema.GetColumnAt(p, &c), 0);
    EXPECT_EQ(c.id, 0);
    EXPECT_EQ(c.width, 0);
  }
  ASSERT_EQ(schema.GetSchemaColumn(1001, &c), 0);
  EXPECT_EQ(schema.GetColumnAt(5, &c), 7123);

  // A value of another kind is ignored; a value cut short is ignored.
  const auto wrongKind = Title("x");
  // Ignored values still return 0. This one is a string where element 7 takes a number, and the
  // next has 3 of the 4 bytes needed.
  ASSERT_EQ(schema.StoreElement(7, 4, wrongKind.data(), wrongKind.size()), 0);
  const uint8_t cut[] = {0, 7, 1};
  ASSERT_EQ(schema.StoreElement(7, 4, cut, sizeof cut), 0);
  const auto width = Short(90);
  ASSERT_EQ(schema.StoreElement(7, 4, width.data(), width.size()), 0);
  ASSERT_EQ(schema.GetColumnAt(4, &c), 0);
  EXPECT_EQ(c.width, 90);
  EXPECT_EQ(c.id, 1001);

  // A string whose length byte claims more than the value holds keeps what is there.
  const uint8_t longClaim[] = {0, 0, 200, 'a', 'b'};
  // The length byte says 200 but 2 bytes follow, so the title becomes those two.
  ASSERT_EQ(schema.StoreElement(2, 4, longClaim, sizeof longClaim), 0);
  ASSERT_EQ(schema.GetColumnAt(4, &c), 0);
  EXPECT_EQ(PStr(c.shortTitle), "ab");

  vell::testing::ConsoleCapture console;
  // An unknown element is reported on the console but does not count as an error.
  ASSERT_EQ(schema.StoreElement(42, 4, width.data(), width.size()), 0);
  EXPECT_EQ(console.Text(), "Unrecognized Schema Element\n");
}

TEST_F(Schema, FarPositionsAreRefused) {
  CSchema schema;
  const auto id = Short(9);
  vell::testing::ConsoleCapture console;
  // Valid positions run from 0 to kSchemaMaxColumns - 1. A refused one must not create columns on
  // the way, so the count is still 0 after the loop.
  for (int32_t position : {kSchemaMaxColumns, 32767, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(schema.StoreElement(0, position, id.data(), id.size()), 6001) << position;
  }
  EXPECT_EQ(schema.columnCount(), 0);
  EXPECT_TRUE(console.Contains("refused"));
  EXPECT_EQ(schema.FindColumn(-1, kSchemaMaxColumns, true), nullptr);
  EXPECT_EQ(schema.StoreElement(0, kSchemaMaxColumns - 1, id.data(), id.size()), 0);
  EXPECT_EQ(schema.columnCount(), kSchemaMaxColumns);
}

TEST_F(Schema, DefaultColumns) {
  CSchema plain;
  ASSERT_EQ(plain.CreateDefaultColumns(2, 0), 0);
  EXPECT_EQ(plain.columnCount(), 18);
  SchemaColumn c;
  ASSERT_EQ(plain.GetSchemaColumn(8, &c), 0);
  EXPECT_EQ(PStr(c.longTitle), "Subject");
  EXPECT_EQ(c.width, 220);
  EXPECT_EQ(c.attributes, 39);
  ASSERT_EQ(plain.GetSchemaColumn(5, &c), 0);
  EXPECT_EQ(c.iconId, 23032);
  ASSERT_EQ(plain.GetSchemaColumn(15, &c), 0);
  EXPECT_EQ(PStr(c.longTitle), "In Folder");
  EXPECT_EQ(PStr(c.shortTitle), "In Folder");

  CScheduleSchema schedule;
  ASSERT_EQ(schedule.CreateDefaultColumns(2, 20), 0);
  // The schedule's own columns follow the 18 common ones, so the first stands at position 18. Ids
  // 8 and 5 exist in both schemas but have another title and another icon here.
  ASSERT_EQ(schedule.GetColumnAt(18, &c), 0);
  EXPECT_EQ(c.id, 8200);
  EXPECT_EQ(PStr(c.longTitle), "Enabled");
  EXPECT_EQ(c.width, 16);
  EXPECT_EQ(c.flags & 4, 4u);
  ASSERT_EQ(schedule.GetSchemaColumn(8, &c), 0);
  EXPECT_EQ(PStr(c.longTitle), "Comments");
  ASSERT_EQ(schedule.GetSchemaColumn(5, &c), 0);
  EXPECT_EQ(c.iconId, 1054);

  CCalendarSchema calendar;
  ASSERT_EQ(calendar.CreateDefaultColumns(1, 21), 0);
  ASSERT_EQ(calendar.GetSchemaColumn(1007, &c), 0);
  EXPECT_EQ(c.stringList, 216);
  EXPECT_EQ(PStr(c.longTitle), "Repeat Interval");
}

TEST_F(Schema, DefaultColumnKeepsServerDefinitionAndRefusesUnknown) {
  CSchema schema;
  const auto id = Short(8);
  const auto width = Short(333);
  ASSERT_EQ(schema.StoreElement(0, 0, id.data(), id.size()), 0);
  ASSERT_EQ(schema.StoreElement(7, 0, width.data(), width.size()), 0);
  SchemaColumn out{};
  // Column 8 is already defined, so the server's width of 333 outlives the default. Further down,
  // id 18 is accepted without adding a column, while 19 and -1 are unknown.
  ASSERT_EQ(schema.CreateDefaultColumn(8, 2, 0, &out), 0);
  SchemaColumn c;
  ASSERT_EQ(schema.GetSchemaColumn(8, &c), 0);
  EXPECT_EQ(c.width, 333);
  EXPECT_EQ(schema.CreateDefaultColumn(18, 2, 0), 0);
  EXPECT_EQ(schema.columnCount(), 1);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(schema.CreateDefaultColumn(19, 2, 0), 7123);
  EXPECT_EQ(schema.CreateDefaultColumn(-1, 2, 0), 7123);
  EXPECT_EQ(console.Text(),
            "Unknown Column in CSchema::CreateDefaultColumn\nUnknown Column in CSchema::CreateDefaultColumn\n");
}

TEST_F(Schema, CompareAndDisplayKinds) {
  CSchema schema;
  ASSERT_EQ(schema.CreateDefaultColumns(2, 0), 0);
  int32_t kind = 0;
  ASSERT_TRUE(schema.GetColumnCompareKind(2, &kind));
  EXPECT_EQ(kind, 3);
  ASSERT_TRUE(schema.GetColumnCompareKind(9, &kind));
  EXPECT_EQ(kind, 2);
  ASSERT_TRUE(schema.GetColumnCompareKind(0, &kind));
  EXPECT_EQ(kind, 1);
  EXPECT_FALSE(schema.GetColumnCompareKind(999, &kind));
  uint16_t display = 0;
  ASSERT_TRUE(schema.GetColumnDisplayKind(16, &display));
  EXPECT_EQ(display, 16);
  int visited = 0;
  (void)schema.ForEachColumn(
      [](const SchemaColumn* c, void* arg) {
        ++*static_cast<int*>(arg);
        // A non-zero return stops the walk. Id 4 is the fifth column, so 5 of the 18 are visited.
        return c->id == 4 ? 1 : 0;
      },
      &visited);
  EXPECT_EQ(visited, 5);
  schema.ClearSchema();
  EXPECT_EQ(schema.columnCount(), 0);
}

}  // namespace
