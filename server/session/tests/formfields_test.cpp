// Tagged form fields: headers, record <-> value conversions by kind, packing and walking a
// buffer, and buffers whose lengths run past their end.
#include "server/session/formfields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> V(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(FieldHeader, ShortUnlessExtraOrLong) {
  uint8_t h[12];
  ASSERT_EQ(MakeFieldHeader(0x1234, 0, 5, h), 4u);
  EXPECT_EQ(std::vector<uint8_t>(h, h + 4), V({0x12, 0x34, 0, 5}));
  ASSERT_EQ(MakeFieldHeader(7, 9, 5, h), 12u);
  EXPECT_EQ(std::vector<uint8_t>(h, h + 12), V({0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 5}));
  ASSERT_EQ(MakeFieldHeader(7, 0, 70000, h), 12u);
  EXPECT_EQ(std::vector<uint8_t>(h + 8, h + 12), V({0, 1, 0x11, 0x70}));
}

// Every kind written out and read back into a cleared record gives the same record bytes.
TEST(FieldConversion, EveryKindRoundTripsAndWritesItsWireForm) {
  uint8_t record[32] = {};
  record[0] = 3;
  std::memcpy(record + 1, "abc", 3);
  record[8] = 0xFE;  // i16 -2
  record[9] = 0xFF;
  record[10] = 0x78;  // i32 0x12345678
  record[11] = 0x56;
  record[12] = 0x34;
  record[13] = 0x12;
  record[14] = 0x20;  // bit 5 of an i16
  record[16] = 200;   // u8
  record[20] = 0x00;  // bit 9 of a u32
  record[21] = 0x02;
  record[24] = 0x08;  // word A bit 3 set, word B (at +2) clear: value 1
  const FieldMapEntry map[] = {
      {100, 1, kWireText, 0, 7},  {101, 2, kWireLong, 8, 0},  {102, 3, kWireLong, 10, 0},
      {103, 4, kWireShort, 14, 5}, {104, 5, kWireShort, 16, 0}, {105, 6, kWireShort, 20, 9},
      {106, 8, 200, 10, 4},        {107, 9, kWireShort, 24, 0x0203}, {0, 0, 0, 0, 0},
  };
  const std::vector<std::vector<uint8_t>> wire = {
      V({0, 0, 3, 'a', 'b', 'c'}), V({0, 14, 0xFF, 0xFF, 0xFF, 0xFE}), V({0, 14, 0x12, 0x34, 0x56, 0x78}),
      V({0, 6, 0, 1}),             V({0, 6, 0, 200}),                   V({0, 6, 0, 1}),
      V({0, 200, 0x78, 0x56, 0x34, 0x12}), V({0, 6, 0, 1}),
  };
  uint8_t back[32] = {};
  for (size_t i = 0; map[i].kind != 0; ++i) {
    uint8_t value[kFieldValueMax + 2];
    size_t length = 0;
    ASSERT_EQ(FTO(record, sizeof record, map[i], value, &length), 1) << map[i].fieldId;
    EXPECT_EQ(std::vector<uint8_t>(value, value + length), wire[i]) << map[i].fieldId;
    EXPECT_EQ(FTI(back, sizeof back, map, value, length, static_cast<uint16_t>(map[i].fieldId)), 1) << map[i].fieldId;
  }
  EXPECT_EQ(std::memcmp(record, back, sizeof record), 0);
}

TEST(FieldConversion, MismatchesAndOutOfRangeValuesChangeNothing) {
  uint8_t record[8] = {};
  const FieldMapEntry map[] = {{1, 1, kWireText, 0, 3}, {2, 4, kWireShort, 4, 2}, {3, 8, 0, 6, 4}, {0, 0, 0, 0, 0}};
  const auto number = V({0, 6, 0, 5});
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 1), 0) << "a number for a text";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 2), 0) << "a bit takes 0 or 1 only";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 3), 0) << "the record ends first";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 9), 0) << "not in the map";
  const auto text = V({0, 0, 200, 'a', 'b', 'c', 'd', 'e'});  // claims 200 characters, has 5
  EXPECT_EQ(FTI(record, sizeof record, map, text.data(), text.size(), 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 4), V({3, 'a', 'b', 'c'})) << "cut to the field and the bytes";
  EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 8), V({0, 0, 0, 0}));
  // A second entry of the same id is tried when the first cannot take the value.
  const FieldMapEntry two[] = {{5, 1, kWireText, 0, 3}, {5, 2, kWireShort, 4, 0}, {0, 0, 0, 0, 0}};
  EXPECT_EQ(FTI(record, sizeof record, two, number.data(), number.size(), 5), 1);
  EXPECT_EQ(record[4], 5);
}

TEST(FormFields, PackedFieldsReadBackAndTruncatedBuffersStop) {
  uint8_t record[8] = {2, 'h', 'i', 0, 0x34, 0x12, 0, 0};
  const FieldMapEntry map[] = {{10, 1, kWireText, 0, 3}, {11, 2, kWireShort, 4, 0}, {0, 0, 0, 0, 0}};
  uint8_t buffer[64];
  size_t count = 0;
  EXPECT_EQ(PackFormFields(buffer, sizeof buffer, record, sizeof record, map, &count), 17u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
            V({0, 10, 0, 5, 0, 0, 2, 'h', 'i', 0, 11, 0, 4, 0, 6, 0x12, 0x34}));
  size_t small = 0;
  EXPECT_EQ(PackFormFields(buffer, 12, record, sizeof record, map, &small), 9u) << "only whole fields";

  uint8_t back[8] = {};
  EXPECT_EQ(ReadTaggedFields(buffer, count, back, sizeof back, map), 0);
  EXPECT_EQ(std::memcmp(record, back, sizeof back), 0);
  for (size_t cut = 1; cut < count; ++cut) {
    uint8_t partial[8] = {};
    const int32_t e = ReadTaggedFields(buffer, cut, partial, sizeof partial, map);
    EXPECT_EQ(e, cut == 9 ? 0 : 1050) << cut;
  }
  // A long header whose length runs past the buffer.
  const auto bad = V({0, 0, 0, 10, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0});
  uint16_t id;
  uint32_t extra, length;
  const uint8_t* value;
  size_t next;
  EXPECT_EQ(NextFormField(bad.data(), bad.size(), 0, &id, &extra, &value, &length, &next), 1050);
}

}  // namespace
