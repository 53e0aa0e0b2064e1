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

// A short header is a 16-bit id and a 16-bit length. An extra value has no place in it and 70000
// does not fit, so either forces the 12-byte form: id, extra and length as 32-bit big-endian
// numbers. 70000 is 0x00011170, hence 0, 1, 0x11, 0x70.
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
  // The record is in host order, here low byte first: -2 stands as FE FF. Bytes no entry covers
  // stay zero, so the final comparison also catches stray writes.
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
  // An entry gives field id, kind, wire type, record offset and an argument that depends on the
  // kind: the longest text for 1, a bit number for 4 and 6, a byte count for 8. For 9, 0x0203
  // means a second word 2 bytes on and bit 3. Kind 0 ends the map.
  const FieldMapEntry map[] = {
      {100, 1, kWireText, 0, 7},  {101, 2, kWireLong, 8, 0},  {102, 3, kWireLong, 10, 0},
      {103, 4, kWireShort, 14, 5}, {104, 5, kWireShort, 16, 0}, {105, 6, kWireShort, 20, 9},
      {106, 8, 200, 10, 4},        {107, 9, kWireShort, 24, 0x0203}, {0, 0, 0, 0, 0},
  };
  // Each value opens with a 16-bit wire type, and numbers follow big-endian. The i16 -2 is widened
  // with its sign because its entry asks for the long type. Field 106 copies the bytes of field
  // 102 as they stand.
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
  // Field 3 wants 4 bytes at offset 6 of an 8-byte record, so it would end at 10.
  const FieldMapEntry map[] = {{1, 1, kWireText, 0, 3}, {2, 4, kWireShort, 4, 2}, {3, 8, 0, 6, 4}, {0, 0, 0, 0, 0}};
  const auto number = V({0, 6, 0, 5});
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 1), 0) << "a number for a text";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 2), 0) << "a bit takes 0 or 1 only";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 3), 0) << "the record ends first";
  EXPECT_EQ(FTI(record, sizeof record, map, number.data(), number.size(), 9), 0) << "not in the map";
  const auto text = V({0, 0, 200, 'a', 'b', 'c', 'd', 'e'});  // claims 200 characters, has 5
  // Of 200 characters claimed, 5 present and 3 allowed, the smallest wins, and the stored length
  // byte is 3.
  EXPECT_EQ(FTI(record, sizeof record, map, text.data(), text.size(), 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 4), V({3, 'a', 'b', 'c'})) << "cut to the field and the bytes";
  EXPECT_EQ(std::vector<uint8_t>(record + 4, record + 8), V({0, 0, 0, 0}));
  // A second entry of the same id is tried when the first cannot take the value.
  const FieldMapEntry two[] = {{5, 1, kWireText, 0, 3}, {5, 2, kWireShort, 4, 0}, {0, 0, 0, 0, 0}};
  EXPECT_EQ(FTI(record, sizeof record, two, number.data(), number.size(), 5), 1);
  EXPECT_EQ(record[4], 5);
}

// A tri-state (allow word, deny word 2 bytes on) takes 0 refused, 1 allowed, 2 as the groups
// give it, whether a check box's state, a 16-bit or a 32-bit number carries it.
TEST(FieldConversion, ATriStateTakesTheNumberOfAChoiceBox) {
  const FieldMapEntry map[] = {{7, 9, kWireShort, 0, 0x0203}, {0, 0, 0, 0, 0}};
  struct Case {
    std::vector<uint8_t> value;
    uint8_t allow, deny;
  };
  const Case cases[] = {
      {V({0, 6, 0, 1}), 0x08, 0}, {V({0, 7, 0, 0}), 0, 0x08}, {V({0, 14, 0, 0, 0, 1}), 0x08, 0},
      {V({0, 14, 0, 0, 0, 2}), 0, 0}, {V({0, 0, 1, 'x'}), 0xFF, 0xFF},  // a text is refused
  };
  for (const Case& c : cases) {
    // Both bits start set, a state none of the expected results has, so a conversion that sets one
    // bit without clearing the other fails.
    uint8_t record[4] = {0x08, 0, 0x08, 0};
    const bool taken = c.allow != 0xFF;
    EXPECT_EQ(FTI(record, sizeof record, map, c.value.data(), c.value.size(), 7), taken ? 1 : 0) << int(c.value[1]);
    if (!taken) continue;
    EXPECT_EQ(record[0], c.allow) << int(c.value[1]);
    EXPECT_EQ(record[2], c.deny) << int(c.value[1]);
  }
}

TEST(FormFields, PackedFieldsReadBackAndTruncatedBuffersStop) {
  uint8_t record[8] = {2, 'h', 'i', 0, 0x34, 0x12, 0, 0};
  const FieldMapEntry map[] = {{10, 1, kWireText, 0, 3}, {11, 2, kWireShort, 4, 0}, {0, 0, 0, 0, 0}};
  uint8_t buffer[64];
  size_t count = 0;
  // Field 10 takes 4 header bytes and 5 of value, field 11 takes 4 and 4: 9 + 8 = 17. The header's
  // length counts the wire type too.
  EXPECT_EQ(PackFormFields(buffer, sizeof buffer, record, sizeof record, map, &count), 17u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count),
            V({0, 10, 0, 5, 0, 0, 2, 'h', 'i', 0, 11, 0, 4, 0, 6, 0x12, 0x34}));
  size_t small = 0;
  // After 9 bytes only 3 of the 12 are left and the next field needs 8, so it is left out whole.
  // The read below still uses `count` bytes, so this call must leave the rest of the buffer as it
  // was.
  EXPECT_EQ(PackFormFields(buffer, 12, record, sizeof record, map, &small), 9u) << "only whole fields";

  uint8_t back[8] = {};
  EXPECT_EQ(ReadTaggedFields(buffer, count, back, sizeof back, map), 0);
  EXPECT_EQ(std::memcmp(record, back, sizeof back), 0);
  // A cut at 9 falls between the two fields and reads as a complete buffer; the other cuts leave a
  // header or a value incomplete.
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
  // Two bytes follow the header while it claims 0xFFFFFFF0. Read as a signed number that is -16,
  // which would pass a plain upper bound, so the length has to be compared unsigned.
  EXPECT_EQ(NextFormField(bad.data(), bad.size(), 0, &id, &extra, &value, &length, &next), 1050);
}

// The conversions' edge cases, each a named check.
TEST(FormFields, EdgeCases) {
  // A check returns false at its first failed condition; the loop at the end prints its name and
  // goes on.
  struct Case {
    const char* name;
    bool (*check)();
  };
  const Case cases[] = {
      {"a 65536-byte value gets the long header and reads back",
       [] {
         std::vector<uint8_t> buf(kLongFieldHeader + 65536, 0x5A);
         if (MakeFieldHeader(42, 0, 65536, buf.data()) != kLongFieldHeader) return false;
         uint16_t id = 0;
         uint32_t extra = 1, length = 0;
         const uint8_t* value = nullptr;
         size_t next = 0;
         return NextFormField(buf.data(), buf.size(), 0, &id, &extra, &value, &length, &next) == 0 && id == 42 &&
                extra == 0 && length == 65536 && next == buf.size() && FormFieldLength(buf.data()) == 65536 &&
                FormFieldID(buf.data()) == 42;
       }},
      {"an extra value gets the long header; its helpers read and rewrite it",
       [] {
         uint8_t h[12];
         size_t size = 0;
         uint8_t copy[12];
         // The order in this chain matters: the copy must exist before it is read and rewritten,
         // and the last call, given 11 of 12 bytes, must refuse and clear `size`.
         return MakeFieldHeader(9, 77, 3, h) == kLongFieldHeader && CopyFieldHeader(h, 12, copy, &size) &&
                size == 12 && FormFieldExtra(copy) == 77 && FormFieldID(copy) == 9 &&
                SetFieldHeaderLength(copy, 100000) && FormFieldLength(copy) == 100000 &&
                !CopyFieldHeader(h, 11, copy, &size) && size == 0;
       }},
      {"a short header cannot take a length past 65535",
       [] {
         uint8_t h[12];
         // The header is not widened in place: the refused 65536 leaves the length at 3.
         return MakeFieldHeader(9, 0, 3, h) == kShortFieldHeader && FormFieldExtra(h) == 0 &&
                !SetFieldHeaderLength(h, 65536) && FormFieldLength(h) == 3 && SetFieldHeaderLength(h, 65535) &&
                FormFieldLength(h) == 65535;
       }},
      {"-2 written as wire 14 reads back -2 through kinds 2 and 3",
       [] {
         uint8_t rec[8] = {0xFE, 0xFF};
         const FieldMapEntry out = {1, 2, kWireLong, 0, 0};
         uint8_t value[kFieldValueMax + 2];
         size_t n = 0;
         if (!FTO(rec, sizeof rec, out, value, &n)) return false;
         const FieldMapEntry in[] = {{1, 2, kWireLong, 2, 0}, {2, 3, kWireLong, 4, 0}, {0, 0, 0, 0, 0}};
         if (FTI(rec, sizeof rec, in, value, n, 1) != 1 || FTI(rec, sizeof rec, in, value, n, 2) != 1) return false;
         int16_t k2;
         int32_t k3;
         std::memcpy(&k2, rec + 2, 2);
         std::memcpy(&k3, rec + 4, 4);
         return k2 == -2 && k3 == -2;
       }},
      {"a switch pair written for neither reads 2; a 5 read in clears both bits",
       [] {
         uint8_t rec[4] = {};
         const FieldMapEntry map[] = {{3, 9, kWireShort, 0, 0x0204}, {0, 0, 0, 0, 0}};
         uint8_t value[kFieldValueMax + 2];
         size_t n = 0;
         // 0x0204 means bit 4 (0x10) in the words at 0 and 2; with both clear the number is 2, in
         // the low byte value[3] after the type.
         if (!FTO(rec, sizeof rec, map[0], value, &n) || n != 4 || value[3] != 2) return false;
         rec[0] = 0x10;
         rec[2] = 0x10;
         const auto five = V({0, 6, 0, 5});
         // Unlike the single bit of kind 4, which refuses a 5, the pair accepts it and treats it
         // like 2.
         return FTI(rec, sizeof rec, map, five.data(), five.size(), 3) == 1 && rec[0] == 0 && rec[2] == 0;
       }},
      {"a text past the entry's maximum is cut to it",
       [] {
         uint8_t rec[8] = {};
         const FieldMapEntry map[] = {{4, 1, kWireText, 0, 4}, {0, 0, 0, 0, 0}};
         const auto text = V({0, 0, 6, 'a', 'b', 'c', 'd', 'e', 'f'});
         // The count byte and four characters fill rec[0] to rec[4]; rec[5] is still 0, so nothing
         // went past the entry.
         return FTI(rec, sizeof rec, map, text.data(), text.size(), 4) == 1 && rec[0] == 4 && rec[4] == 'd' &&
                rec[5] == 0;
       }},
      {"kind 7 is written but never read back",
       [] {
         uint8_t rec[8] = {2, 0, 'x', 'y'};
         const FieldMapEntry map[] = {{5, 7, kWireCounted, 0, 0}, {0, 0, 0, 0, 0}};
         uint8_t value[kFieldValueMax + 2];
         size_t n = 0;
         // The 16-bit count 2 at the front of the record is not sent: two type bytes and "xy" make
         // the 4, with 'x' directly after the type.
         if (!FTO(rec, sizeof rec, map[0], value, &n) || n != 4 || value[2] != 'x') return false;
         uint8_t back[8] = {};
         return FTI(back, sizeof back, map, value, n, 5) == 0 && back[2] == 0;
       }},
      {"NextFormField with 3 bytes left finds no field",
       [] {
         // Even a short header needs 4 bytes.
         const auto three = V({0, 1, 0});
         uint16_t id;
         uint32_t extra, length;
         const uint8_t* value;
         size_t next;
         return NextFormField(three.data(), three.size(), 0, &id, &extra, &value, &length, &next) != 0 &&
                CheckTaggedFields(three.data(), three.size()) == 1050;
       }},
      {"the directory forms are 105, 106 and 118",
       [] {
         return IsDirectoryFormID(105) && IsDirectoryFormID(106) && IsDirectoryFormID(118) &&
                !IsDirectoryFormID(104) && !IsDirectoryFormID(-1) && !IsDirectoryFormID(7950);
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.check()) << c.name;
}

}  // namespace
