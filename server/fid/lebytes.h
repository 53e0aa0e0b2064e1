// Little-endian fields of the post office's fixed-size records (the FID and mirror files),
// read and written by offset inside one record that knows its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lebytes {

// A reader over one fixed-size record: every field lies inside it, and a read past its end
// gives zeros instead of reading beyond.
class LeReader {
 public:
  LeReader(const uint8_t* bytes, size_t size) : p_(bytes), size_(size) {}
  uint8_t U8(size_t at) const { return at < size_ ? p_[at] : 0; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8)); }
  uint32_t U32(size_t at) const { return static_cast<uint32_t>(U16(at)) | (static_cast<uint32_t>(U16(at + 2)) << 16); }
  bool Tag(size_t at, const char* four) const {
    for (size_t i = 0; i < 4; ++i) {
      if (U8(at + i) != static_cast<uint8_t>(four[i])) return false;
    }
    return true;
  }
  // A zero-terminated text of a field of `field` bytes into out (field + 1 bytes); the
  // count of characters before the first zero (field when there is none).
  size_t Text(size_t at, size_t field, char* out) const {
    size_t n = 0;
    while (n < field && U8(at + n) != 0) {
      out[n] = static_cast<char>(U8(at + n));
      ++n;
    }
    out[n] = 0;
    return n;
  }

 private:
  const uint8_t* p_;
  size_t size_;
};

class LeWriter {
 public:
  LeWriter(uint8_t* bytes, size_t size) : p_(bytes), size_(size) { std::memset(p_, 0, size_); }
  void U8(size_t at, uint8_t v) {
    if (at < size_) p_[at] = v;
  }
  void U16(size_t at, uint16_t v) {
    U8(at, static_cast<uint8_t>(v));
    U8(at + 1, static_cast<uint8_t>(v >> 8));
  }
  void U32(size_t at, uint32_t v) {
    U16(at, static_cast<uint16_t>(v));
    U16(at + 2, static_cast<uint16_t>(v >> 16));
  }
  void Tag(size_t at, const char* four) {
    for (size_t i = 0; i < 4; ++i) U8(at + i, static_cast<uint8_t>(four[i]));
  }
  // At most field - 1 characters, so the field always holds a terminating zero.
  void Text(size_t at, size_t field, const char* text) {
    const size_t n = text != nullptr ? strnlen(text, field - 1) : 0;
    for (size_t i = 0; i < n; ++i) U8(at + i, static_cast<uint8_t>(text[i]));
  }

 private:
  uint8_t* p_;
  size_t size_;
};

}  // namespace lebytes
