/*
 * Checks KLCrc16 and KLCrc32 against known check values and against slow loops that work one bit
 * at a time. KLCrc16 takes a starting register and hands back the final one with its two bytes
 * exchanged, so comparisons go through Swap. KLCrc32 takes no register, which is why the
 * continuation test covers the 16-bit form alone.
 */
#include "runtime/klcrc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bit-at-a-time forms of the two CRCs, independent of the tables.
uint16_t BitwiseCrc16(const uint8_t* p, size_t n, uint16_t reg) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021) : static_cast<uint16_t>(reg << 1);
  }
  return reg;
}

uint32_t BitwiseCrc32(const uint8_t* p, size_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int b = 0; b < 8; ++b) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return ~reg;
}

uint16_t Swap(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

TEST(CrcTest, CheckValues) {
  const char* nine = "123456789";
  EXPECT_EQ(KLCrc16(nine, 9, 0), 0xC331);  // register 0x31C3, bytes exchanged
  EXPECT_EQ(KLCrc16("abc", 3, 0), 0xD69D);
  EXPECT_EQ(KLCrc32(nine, 9), 0xCBF43926u);
}

TEST(CrcTest, NoBytes) {
  EXPECT_EQ(KLCrc16("", 0, 0), 0);
  EXPECT_EQ(KLCrc16("", 0, 0x1234), 0x3412);
  EXPECT_EQ(KLCrc32("", 0), 0u);
  // A negative count is read as no bytes: the register stays 0xFFFFFFFF and its complement is 0.
  EXPECT_EQ(KLCrc32("abc", -1), 0u);
  EXPECT_EQ(KLCrc32("abc", INT16_MIN), 0u);
}

TEST(CrcTest, Crc16ContinuesFromTheRegister) {
  const char* nine = "123456789";
  const uint16_t first = KLCrc16(nine, 4, 0);
  // The first result is exchanged back before it serves as the next register; passed on as it
  // came, it would start the second part from the wrong value.
  EXPECT_EQ(KLCrc16(nine + 4, 5, Swap(first)), 0xC331);
}

// Every length from 0 to 40 and the largest count, at every alignment, against the
// bitwise forms: catches slips in the eight-byte steps and the tail loop.
TEST(CrcTest, MatchesBitwiseForm) {
  std::mt19937 rng(7);
  // 32767 is the largest int16_t count, and 8 spare bytes leave room for offsets up to 7.
  std::vector<uint8_t> data(32767 + 8);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (int16_t n = 0; n <= 40; ++n) {
      ASSERT_EQ(KLCrc32(data.data() + offset, n), BitwiseCrc32(data.data() + offset, static_cast<size_t>(n)))
          << "offset " << offset << " length " << n;
      ASSERT_EQ(KLCrc16(data.data() + offset, static_cast<uint32_t>(n), 0),
                Swap(BitwiseCrc16(data.data() + offset, static_cast<size_t>(n), 0)));
    }
  }
  EXPECT_EQ(KLCrc32(data.data() + 1, 32767), BitwiseCrc32(data.data() + 1, 32767));
  EXPECT_EQ(KLCrc16(data.data(), static_cast<uint32_t>(data.size()), 0xFFFF),
            Swap(BitwiseCrc16(data.data(), data.size(), 0xFFFF)));
}

}  // namespace
