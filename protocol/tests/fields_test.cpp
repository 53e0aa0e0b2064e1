// The request field buffer: golden field bytes, the 528-byte limit and texts.
#include "protocol/qvp_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/bytes.h"

namespace {

using vell::testing::BeBytes;

std::vector<uint8_t> Used(const RequestFieldBuffer& b) { return std::vector<uint8_t>(b.data, b.data + b.used); }

TEST(RequestFieldBuffer, EachWriterAppendsItsField) {
  const unsigned char pstr[] = {3, 'a', 'b', 'c'};
  const uint8_t raw[] = {0xDE, 0xAD, 0xBE};
  RequestFieldBuffer b;
  ASSERT_EQ(PutFieldShort(b.data, &b.used, 0x1234, 0x0102), 0);
  ASSERT_EQ(b.used, 8u);
  ASSERT_EQ(PutFieldLong(b.data, &b.used, 2, -2), 0);
  ASSERT_EQ(PutFieldCString(b.data, &b.used, 3, "hi"), 0);
  ASSERT_EQ(PutFieldCString(b.data, &b.used, 4, ""), 0);
  ASSERT_EQ(PutFieldPString(b.data, &b.used, 5, pstr), 0);
  ASSERT_EQ(PutFieldBytes(b.data, &b.used, 6, raw, 3), 0);
  ASSERT_EQ(PutFieldBytes(b.data, &b.used, 7, nullptr, 0), 0);
  const auto expected = BeBytes()
                            .U8(0x12).U8(0x34).U8(0x00).U8(0x04).U8(0x00).U8(0x07).U8(0x01).U8(0x02)
                            .U16(2).U16(6).U16(14).U32(0xFFFFFFFE)
                            .U16(3).U16(5).U16(0).PStr("hi")
                            .U16(4).U16(3).U16(0).U8(0)  // an empty text: 7 bytes
                            .U16(5).U16(6).U16(0).PStr("abc")
                            .U16(6).U16(5).U16(122).U8(0xDE).U8(0xAD).U8(0xBE)
                            .U16(7).U16(2).U16(122)  // no bytes: 6 bytes, length word 2
                            .Take();
  EXPECT_EQ(Used(b), expected);
}

TEST(RequestFieldBuffer, AFieldMustEndWithin528Bytes) {
  RequestFieldBuffer b;
  std::memset(b.data, 0xAA, sizeof b.data);
  b.used = 520;
  EXPECT_EQ(PutFieldLong(b.data, &b.used, 1, 5), -1);
  EXPECT_EQ(b.used, 520u);
  EXPECT_EQ(b.data[520], 0xAA);
  EXPECT_EQ(PutFieldShort(b.data, &b.used, 1, 5), 0);
  EXPECT_EQ(b.used, 528u);
  EXPECT_EQ(PutFieldBytes(b.data, &b.used, 1, nullptr, 0), -1);

  uint32_t position = 0;
  const std::vector<uint8_t> big(523);
  EXPECT_EQ(PutFieldBytes(b.data, &position, 1, big.data(), 523), -1);
  EXPECT_EQ(PutFieldBytes(b.data, &position, 1, big.data(), 522), 0);
  EXPECT_EQ(position, 528u);

  // A position already past the end (a caller's mistake) writes nothing.
  position = 600;
  EXPECT_EQ(PutFieldShort(b.data, &position, 1, 5), -1);
  EXPECT_EQ(position, 600u);
}

// The length byte cannot say more than 255: a longer text is sent as its first 255
// characters, so the length byte, the length word and the bytes agree.
TEST(RequestFieldBuffer, LongTextsAreCutTo255Characters) {
  const std::string text(300, 't');
  RequestFieldBuffer b;
  ASSERT_EQ(PutFieldCString(b.data, &b.used, 9, text.c_str()), 0);
  EXPECT_EQ(b.used, 255u + 7);
  EXPECT_EQ(Used(b), BeBytes().U16(9).U16(258).U16(0).PStr(text).Take());
}

}  // namespace
