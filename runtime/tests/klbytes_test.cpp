/*
 * Checks the bounded byte cursors: a reader over a fixed block and a writer that appends to a
 * vector or fills a fixed buffer. Both take a byte order. An access that does not fit is refused
 * and leaves the cursor failed, so a caller can check ok() once after several accesses.
 */
#include "runtime/klbytes.h"

#include <gtest/gtest.h>

namespace {

TEST(KLBytes, ReadsBothOrdersAndStopsAtTheEnd) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  KLByteReader big(b, sizeof b);
  EXPECT_EQ(big.U16(), 0x0102);
  EXPECT_EQ(big.U32(), 0x03040506u);
  EXPECT_EQ(big.remaining(), 1u);
  EXPECT_EQ(big.U16(), 0) << "a field past the end reads as zero";
  EXPECT_FALSE(big.ok());
  // One byte is still unread here; the earlier failure alone makes this read zero.
  EXPECT_EQ(big.U8(), 0) << "a failed cursor stays failed";

  KLByteReader little(b, sizeof b, KLByteOrder::kLittle);
  EXPECT_EQ(little.U32(), 0x04030201u);
  // Reads bytes 5 and 6 by absolute position, leaving the cursor at 4.
  EXPECT_EQ(little.U16At(5), 0x0706);
  EXPECT_EQ(little.pos(), 4u);
  EXPECT_EQ(little.U16At(6), 0);
  EXPECT_FALSE(little.ok());
}

TEST(KLBytes, SeeksSkipsAndTextsAreBounded) {
  const uint8_t b[] = {3, 'a', 'b', 'c', 5, 'x'};
  KLByteReader r(b, sizeof b);
  unsigned char p[256];
  ASSERT_TRUE(r.PStr(p));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "abc");
  EXPECT_FALSE(r.PStr(p)) << "a length that runs past the end";
  EXPECT_EQ(p[0], 0);

  KLByteReader s(b, sizeof b);
  EXPECT_FALSE(s.Seek(7));
  KLByteReader t(b, sizeof b);
  EXPECT_TRUE(t.Skip(6));
  EXPECT_TRUE(t.AtEnd());
  EXPECT_FALSE(t.Skip(1));
  EXPECT_EQ(t.View(1), nullptr);

  const uint8_t field[] = {'h', 'i', 0, 'z'};
  char out[5];
  KLByteReader c(field, sizeof field);
  ASSERT_TRUE(c.CText(out, 4));
  EXPECT_STREQ(out, "hi");
}

TEST(KLBytes, WritersAppendPatchAndRefuseWhatDoesNotFit) {
  std::vector<uint8_t> v = {0xEE};
  KLByteWriter w(&v, KLByteOrder::kLittle);
  EXPECT_TRUE(w.U16(0));
  EXPECT_TRUE(w.U32(0x11223344));
  // Positions count from the start of the vector, so 1 is just after the 0xEE that was there
  // before the writer.
  EXPECT_TRUE(w.U16At(1, 0xBEEF));
  EXPECT_TRUE(w.CText("abcdef", 4));
  EXPECT_EQ(v, (std::vector<uint8_t>{0xEE, 0xEF, 0xBE, 0x44, 0x33, 0x22, 0x11, 'a', 'b', 'c', 0}));
  EXPECT_FALSE(w.U16At(10, 1)) << "a patch past what was written";

  uint8_t fixed[3] = {};
  KLByteWriter f(fixed, sizeof fixed);
  EXPECT_TRUE(f.U16(0x0102));
  EXPECT_FALSE(f.U16(0x0304));
  EXPECT_FALSE(f.ok());
  // Only one byte was left, and the refused write did not put its high byte 0x03 there.
  EXPECT_EQ(fixed[2], 0);
  // A one-byte length prefix holds at most 255.
  EXPECT_FALSE(KLByteWriter(&v).PStr(std::string(256, 'x')));
}

}  // namespace
