// CRC-16 (CCITT, MSB first) and CRC-32 (reflected 0xEDB88320), table driven.
#include "runtime/klcrc.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i << 8;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
    table[i] = static_cast<uint16_t>(reg);
  }
  return table;
}

// Slice k of the CRC-32 tables advances the register over a byte followed by k zero
// bytes; slice 0 is the standard byte table. Eight slices let the loop take eight bytes
// per step with the same result as the byte-wise algorithm.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    t[0][i] = reg;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < t.size(); ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();
constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();

static_assert(kCrc16Table[1] == 0x1021 && kCrc16Table[2] == 0x2042);
static_assert(kCrc32Tables[0][1] == 0x77073096u && kCrc32Tables[0][255] == 0x2D02EF8Du);

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint16_t KLCrc16(const void* data, uint32_t length, uint16_t start) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t reg = start;
  for (uint32_t i = 0; i < length; ++i) {
    reg = static_cast<uint16_t>(kCrc16Table[((reg >> 8) ^ p[i]) & 0xFF] ^ (reg << 8));
  }
  return static_cast<uint16_t>((reg >> 8) | (reg << 8));
}

uint32_t KLCrc32(const void* data, int16_t length) {
  if (length <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t n = static_cast<size_t>(length);
  uint32_t reg = 0xFFFFFFFFu;
  const auto& t = kCrc32Tables;
  while (n >= 8) {
    const uint32_t lo = LoadLe32(p) ^ reg;
    const uint32_t hi = LoadLe32(p + 4);
    reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return ~reg;
}
