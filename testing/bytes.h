// Builds byte fixtures field by field: big-endian by default (wire and resources),
// little-endian where a stored format says so.
//
//   auto b = BeBytes().U16(1).U32(0x50000000).PStr("Mail").Zeros(3).Take();
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vell::testing {

class BeBytes {
 public:
  BeBytes& U8(uint8_t v) { b_.push_back(v); return *this; }
  BeBytes& U16(uint16_t v) { U8(static_cast<uint8_t>(v >> 8)); return U8(static_cast<uint8_t>(v)); }
  BeBytes& U32(uint32_t v) { U16(static_cast<uint16_t>(v >> 16)); return U16(static_cast<uint16_t>(v)); }
  BeBytes& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  BeBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  BeBytes& Le16(uint16_t v) { U8(static_cast<uint8_t>(v)); return U8(static_cast<uint8_t>(v >> 8)); }
  BeBytes& Le32(uint32_t v) { Le16(static_cast<uint16_t>(v)); return Le16(static_cast<uint16_t>(v >> 16)); }
  // A four-character code, first character most significant.
  BeBytes& OSType(std::string_view four) {
    for (size_t i = 0; i < 4; ++i) U8(i < four.size() ? static_cast<uint8_t>(four[i]) : ' ');
    return *this;
  }
  // Raw bytes of the text, no length and no terminator.
  BeBytes& Str(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
  // Zero-terminated text.
  BeBytes& CStr(std::string_view s) { Str(s); return U8(0); }
  // Length byte then the text (at most 255 bytes are taken).
  BeBytes& PStr(std::string_view s) {
    size_t n = s.size() > 255 ? 255 : s.size();
    U8(static_cast<uint8_t>(n));
    return Str(s.substr(0, n));
  }
  // Length-prefixed text padded with zeros to `field` bytes in all.
  BeBytes& PStrField(std::string_view s, size_t field) {
    size_t start = b_.size();
    PStr(s.substr(0, field ? field - 1 : 0));
    while (b_.size() - start < field) U8(0);
    return *this;
  }
  BeBytes& Zeros(size_t n) { b_.insert(b_.end(), n, 0); return *this; }
  BeBytes& Bytes(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  // Pads with zeros up to a multiple of `n` bytes.
  BeBytes& Align(size_t n) { while (b_.size() % n) U8(0); return *this; }
  // Overwrites a big-endian 16/32-bit value at `offset` (for lengths known only later).
  BeBytes& PatchU16(size_t offset, uint16_t v) { b_.at(offset) = v >> 8; b_.at(offset + 1) = v & 0xFF; return *this; }
  BeBytes& PatchU32(size_t offset, uint32_t v) {
    PatchU16(offset, static_cast<uint16_t>(v >> 16));
    return PatchU16(offset + 2, static_cast<uint16_t>(v));
  }

  size_t size() const { return b_.size(); }
  const std::vector<uint8_t>& bytes() const { return b_; }
  std::vector<uint8_t> Take() { return std::move(b_); }
  std::string AsString() const { return std::string(b_.begin(), b_.end()); }

 private:
  std::vector<uint8_t> b_;
};

// Reads big-endian values out of a byte vector in tests.
inline uint16_t BeU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BeU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace vell::testing
