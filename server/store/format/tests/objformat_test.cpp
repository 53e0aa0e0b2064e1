// The object files' records: part offsets of documents, container headers checked against
// their file, typed field values swapped between the wire and the host.
#include "server/store/format/objformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/log/tests/srvlog_fixture.h"

namespace {

// The trailing numbers are the bytes each part takes: two entries of 58 make 116, two attachment
// records of 474 make 948, and three history entries of 74 make 222. The offsets expected below
// are running sums of these, so a change here shifts every later part.
DocHeader DocWithParts() {
  DocHeader h;
  h.SetU16(DocHeader::kToCount, 2);        // 116
  h.SetU16(DocHeader::kNames5Count, 1);    // 58
  h.SetU16(DocHeader::kNames34Count, 1);   // 58
  h.SetU16(DocHeader::kNames14Count, 1);   // 58
  h.SetU16(DocHeader::kExtCount, 1);       // 228
  h.SetU32(DocHeader::kPart32Length, 3);
  h.SetU32(DocHeader::kPart42Length, 5);
  h.SetU32(DocHeader::kBodyLength, 1000);
  h.SetU16(DocHeader::kAttachCount, 2);    // 948
  h.SetU32(DocHeader::kFormLength, 7);
  h.SetU32(DocHeader::kPart35Length, 11);
  h.SetU32(DocHeader::kPart36Length, 13);
  h.SetU16(DocHeader::kHistoryCount, 3);   // 222
  return h;
}

// A part begins where the sizes of the parts before it add up to, in the fixed order and not in
// the order of the type numbers. Type 6, for instance, starts at 116 + 3 * 58 + 228 + 3 + 5 = 526.
TEST(ObjFormat, DocumentPartsLieInTheirFixedOrder) {
  const DocHeader h = DocWithParts();
  struct Case {
    int type;
    int64_t offset;
  };
  for (const Case& c : {Case{4, 0}, Case{5, 116}, Case{34, 174}, Case{14, 232}, Case{28, 290}, Case{32, 518},
                        Case{42, 521}, Case{6, 526}, Case{7, 1526}, Case{20, 2474}, Case{35, 2481},
                        Case{36, 2492}, Case{21, 2505}}) {
    EXPECT_EQ(DataTypeOffset(h, c.type, false), c.offset) << c.type;
    // With the last argument true the offset counts from the start of the file, past the 668
    // header bytes.
    EXPECT_EQ(DataTypeOffset(h, c.type, true), c.offset + 668) << c.type;
  }
  // The history comes last, so the data ends 222 bytes after type 21 begins, at 2727, the header
  // not counted.
  EXPECT_EQ(DocDataLength(h), 2505u + 222u);
  EXPECT_EQ(DataTypeLength(h, 6), 1000u);
  EXPECT_EQ(DataTypeLength(h, 4), 0u) << "name lists have no stored length";

  // With all counts and lengths zero the parts are empty and share one offset.
  const DocHeader empty;
  for (const int type : kDocPartOrder) {
    EXPECT_EQ(DataTypeOffset(empty, type, false), 0) << type;
    EXPECT_EQ(DataTypeOffset(empty, type, true), 668) << type;
  }
}

class ObjFormatLog : public vell::testing::SrvLogTest {};

TEST_F(ObjFormatLog, TypesOutsideTheDocumentAreBad) {
  const DocHeader h = DocWithParts();
  // 3 and 43 lie just outside the range of part types and 8 lies inside it without being a part.
  // Failure has to be -1, since 0 is the valid offset of the first part.
  for (const int type : {3, 43, 0, -1, 8}) EXPECT_EQ(DataTypeOffset(h, type, true), -1) << type;
  EXPECT_NE(env_.console().Text().find("Bad data type"), std::string::npos);
}

TEST(ObjFormat, ANewContainerIsItsHeaderAlone) {
  const DirHeader h = DirHeader::New(2, 0);
  EXPECT_EQ(h.refCount(), 1);
  EXPECT_EQ(h.itemStart(), 966u);
  EXPECT_EQ(h.magic(), kObjMagic);
  EXPECT_EQ(h.records(), 0u);
  EXPECT_EQ(h.U16(DirHeader::kDirFlags), 0x0A00);
  // 966 bytes is the smallest sound file: the header, with no records behind it.
  EXPECT_EQ(CheckDirHeader(h, 966), 0);
  EXPECT_EQ(DirHeader::New(24, kItemExtraLarge).stride(), 512u);
}

TEST(ObjFormat, ContainerHeadersAreCheckedAgainstTheirFile) {
  struct Case {
    const char* what;
    size_t field;
    uint32_t value;
    int width;
  };
  // A sound header: 2 items of 184 bytes after a 10-byte forms area and one permission entry.
  DirHeader base = DirHeader::New(2, 0);
  base.SetU32(DirHeader::kPreIndexBytes, 10);
  base.SetU16(DirHeader::kIndexCount, 1);
  // The items start at 966 + 10 + 16 = 992, and two records of 184 bytes end at 1360, exactly the
  // file's length.
  base.SetU32(DirHeader::kItemStart, 966 + 10 + 16);
  base.SetU16(DirHeader::kItemCount, 2);
  const uint64_t length = 966 + 10 + 16 + 2 * 184;
  ASSERT_EQ(CheckDirHeader(base, length), 0);
  EXPECT_EQ(CheckDirHeader(base, length - 1), 1007) << "the last record runs past the end";
  // Each case spoils one field of the sound header, so the error can come from that field alone.
  // The forms area case guards against narrow sums: in 32 bits, 0xFFFFFFF0 + 966 + 16 wraps to
  // 966, which is below the item start of 992 and would pass.
  for (const Case& c : {Case{"magic", DirHeader::kMagic, 0x12345678, 4},
                        Case{"item extra over 328", DirHeader::kItemExtra, 329, 4},
                        Case{"items before the permission area", DirHeader::kItemStart, 966 + 10, 4},
                        Case{"counts beyond the file", DirHeader::kItemCount, 60000, 2},
                        Case{"forms area beyond 32 bits of items", DirHeader::kPreIndexBytes, 0xFFFFFFF0u, 4}}) {
    DirHeader h = base;
    if (c.width == 4) h.SetU32(c.field, c.value);
    else h.SetU16(c.field, static_cast<uint16_t>(c.value));
    EXPECT_EQ(CheckDirHeader(h, length), 1007) << c.what;
  }
}

TEST(ObjFormat, TextsAreCutToTheirFieldsAndUnknownBytesStay) {
  // The 0xAB filler makes a byte written outside a field show up.
  std::vector<uint8_t> file(668, 0xAB);
  DocHeader h;
  ASSERT_TRUE(h.FromBytes(file.data(), file.size()));
  EXPECT_FALSE(h.FromBytes(file.data(), 667));
  unsigned char subject[256];
  // The subject is a length byte and its characters. 81 characters do not fit, so 41 are kept and
  // the field ends at its byte 41.
  subject[0] = 81;
  for (int i = 1; i <= 81; ++i) subject[i] = static_cast<unsigned char>('a' + i % 26);
  h.SetSubject(subject);
  EXPECT_EQ(h.U8(DocHeader::kSubject), 41);
  EXPECT_EQ(h.U8(DocHeader::kSubject + 41), subject[41]);
  EXPECT_EQ(h.U8(DocHeader::kSubject + 42), 0xAB) << "bytes after the field are not the store's";
  EXPECT_EQ(h.U8(DocHeader::kUid - 1), 0xAB);

  ItemRec r;
  unsigned char bad[256] = {200, 'x', 'y'};  // a length byte beyond the field
  r.SetPStr(ItemRec::kName, ItemRec::kNameField, bad);
  unsigned char out[256];
  r.GetPStr(ItemRec::kName, ItemRec::kNameField, out);
  // The name field has 32 bytes, length byte included, so a claimed length of 200 must read back
  // as 31 at most.
  EXPECT_EQ(out[0], 31);
}

TEST(ObjFormat, TypedFieldsSwapByKind) {
  struct Case {
    std::vector<uint8_t> wire;
    std::vector<uint8_t> host;
  };
  // The first two bytes are the kind, and they are swapped for every row. Kind 0x06 holds a 2-byte
  // value and 0x0E a 4-byte one; 0x7C holds two 4-byte values that are reversed separately, not as
  // one of eight bytes; the bytes of 0x09 keep their order.
  for (const Case& c : {
           Case{{0x00, 0x06, 0x12, 0x34}, {0x06, 0x00, 0x34, 0x12}},
           Case{{0x00, 0x0E, 1, 2, 3, 4}, {0x0E, 0x00, 4, 3, 2, 1}},
           Case{{0x00, 0x7C, 1, 2, 3, 4, 5, 6, 7, 8}, {0x7C, 0x00, 4, 3, 2, 1, 8, 7, 6, 5}},
           Case{{0x00, 0x09, 1, 2, 3}, {0x09, 0x00, 1, 2, 3}},
       }) {
    std::vector<uint8_t> r = c.wire;
    ASSERT_TRUE(SwapFieldToHost(r.data(), r.size()));
    EXPECT_EQ(r, c.host);
    ASSERT_TRUE(SwapFieldToWire(r.data(), r.size()));
    EXPECT_EQ(r, c.wire);
  }
  std::vector<uint8_t> shortDate = {0x00, 0x75, 1, 2, 3, 4};  // kind 117 needs 14 bytes
  const std::vector<uint8_t> before = shortDate;
  EXPECT_FALSE(SwapFieldToHost(shortDate.data(), shortDate.size()));
  // A refused field keeps even its kind bytes unswapped, so the caller still holds it in wire
  // order.
  EXPECT_EQ(shortDate, before);
}

}  // namespace
