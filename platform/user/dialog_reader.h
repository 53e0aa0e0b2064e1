// A bounds-checked little-endian reader over resource bytes (dialog and menu templates,
// accelerator tables, bitmaps and icons). Every read answers false instead of reading past
// the end, and leaves the position where it was then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/user/dialog_template.h"

namespace vell::user {

class LeReader {
 public:
  LeReader(const uint8_t* data, size_t size) : p_(data), n_(data ? size : 0) {}

  bool U8(uint8_t* v) {
    if (at_ + 1 > n_) return false;
    *v = p_[at_++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (at_ + 2 > n_) return false;
    *v = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (at_ + 4 > n_) return false;
    *v = p_[at_] | (p_[at_ + 1] << 8) | (p_[at_ + 2] << 16) | (static_cast<uint32_t>(p_[at_ + 3]) << 24);
    at_ += 4;
    return true;
  }
  bool S16(int* v) {
    uint16_t u;
    if (!U16(&u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
  }
  // A zero-terminated UTF-16 text, as code page 1252.
  bool Text(std::string* out) {
    std::u16string s;
    size_t start = at_;
    for (;;) {
      uint16_t c;
      if (!U16(&c)) {
        at_ = start;
        return false;
      }
      if (!c) break;
      s.push_back(static_cast<char16_t>(c));
    }
    *out = Utf16ToCp1252(s);
    return true;
  }
  bool Bytes(size_t count, std::vector<uint8_t>* out) {
    if (count > n_ - at_) return false;
    out->assign(p_ + at_, p_ + at_ + count);
    at_ += count;
    return true;
  }
  bool Skip(size_t count) {
    if (count > n_ - at_) return false;
    at_ += count;
    return true;
  }
  bool Align4() {
    size_t a = (at_ + 3) & ~static_cast<size_t>(3);
    if (a > n_) return false;
    at_ = a;
    return true;
  }
  bool Seek(size_t pos) {
    if (pos > n_) return false;
    at_ = pos;
    return true;
  }
  size_t pos() const { return at_; }
  size_t left() const { return n_ - at_; }
  bool AtEnd() const { return at_ >= n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// The bytes of resource `name` of `type` in `instance` (null: the program). False when it is
// missing (FindResourceA's error) or cannot be loaded (ERROR_INVALID_DATA).
bool ResourceBytes(HINSTANCE instance, LPCSTR name, LPCSTR type, const uint8_t** data, size_t* size);

}  // namespace vell::user
