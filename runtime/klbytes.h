// The one bounds-checked byte cursor for every wire and file format: a reader that knows
// where its bytes end and a writer that appends or patches, each in either byte order.
//
// A reader never reads past its end. A read that does not fit fails, leaves the output at
// zero and marks the cursor failed; every later read fails too, so a parser may read a
// whole record and check ok() once at the end. Seek and Skip beyond the end fail the same
// way. A writer appends to a growing buffer, or writes into a fixed one and fails (and
// stays failed) when a field does not fit.
//
//   KLByteReader r(bytes, size, KLByteOrder::kLittle);
//   uint32_t count = r.U32();
//   if (!r.ok() || count > r.remaining() / 64) return kKLErrInvalidData;
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

enum class KLByteOrder : uint8_t { kBig, kLittle };

class KLByteReader {
 public:
  KLByteReader(const void* data, size_t size, KLByteOrder order = KLByteOrder::kBig)
      : p_(static_cast<const uint8_t*>(data)), size_(data == nullptr ? 0 : size), order_(order) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  KLByteOrder order() const { return order_; }
  void SetOrder(KLByteOrder order) { order_ = order; }
  const uint8_t* data() const { return p_; }

  // Moves to an absolute position (at most size()); false and failed otherwise.
  bool Seek(size_t at) {
    if (!ok_ || at > size_) return Fail();
    pos_ = at;
    return true;
  }
  bool Skip(size_t n) { return n <= remaining() ? Seek(pos_ + n) : Fail(); }
  // Whether n more bytes are there, without failing the cursor.
  bool Has(size_t n) const { return ok_ && n <= remaining(); }

  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  uint64_t U64() { return Take(8); }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }

  // The same reads at an absolute position, leaving pos() where it was; 0 and failed when
  // the field does not lie inside.
  uint8_t U8At(size_t at) { return static_cast<uint8_t>(TakeAt(at, 1)); }
  uint16_t U16At(size_t at) { return static_cast<uint16_t>(TakeAt(at, 2)); }
  uint32_t U32At(size_t at) { return static_cast<uint32_t>(TakeAt(at, 4)); }
  // Whether the n bytes at `at` equal `bytes` (a record's tag); false and failed when they
  // do not lie inside.
  bool EqualAt(size_t at, const void* bytes, size_t n) {
    if (!ok_ || at > size_ || n > size_ - at) return Fail();
    return n == 0 || std::memcmp(p_ + at, bytes, n) == 0;
  }

  // Copies n bytes; on failure out is zeroed.
  bool Bytes(void* out, size_t n) {
    if (!Has(n)) {
      if (n != 0 && out != nullptr) std::memset(out, 0, n);
      return Fail();
    }
    if (n != 0) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  // A view of the next n bytes (nullptr and failed when they are not all there).
  const uint8_t* View(size_t n) {
    if (!Has(n)) {
      Fail();
      return nullptr;
    }
    const uint8_t* v = p_ + pos_;
    pos_ += n;
    return v;
  }
  // A length-prefixed text (one length byte, then that many bytes) copied into out with its
  // length byte: out holds 256 bytes. Fails when the text runs past the end.
  bool PStr(unsigned char out[256]) {
    out[0] = 0;
    const uint8_t n = U8();
    if (!ok_) return false;
    if (!Bytes(out + 1, n)) {
      out[0] = 0;
      return false;
    }
    out[0] = n;
    return true;
  }
  // A fixed field of n bytes holding a zero-terminated text (no terminator when it fills
  // the field); out holds n + 1 bytes and is always terminated.
  bool CText(char* out, size_t n) {
    const uint8_t* v = View(n);
    if (v == nullptr) {
      out[0] = 0;
      return false;
    }
    size_t len = 0;
    while (len < n && v[len] != 0) ++len;
    std::memcpy(out, v, len);
    out[len] = 0;
    return true;
  }

  // Marks the cursor failed (for a value that is read whole but found wrong); returns false.
  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  uint64_t Decode(const uint8_t* b, size_t n) const {
    uint64_t v = 0;
    if (order_ == KLByteOrder::kBig) {
      for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
    } else {
      for (size_t i = n; i-- > 0;) v = (v << 8) | b[i];
    }
    return v;
  }
  uint64_t Take(size_t n) {
    if (!Has(n)) {
      Fail();
      return 0;
    }
    const uint64_t v = Decode(p_ + pos_, n);
    pos_ += n;
    return v;
  }
  uint64_t TakeAt(size_t at, size_t n) {
    if (!ok_ || at > size_ || n > size_ - at) {
      Fail();
      return 0;
    }
    return Decode(p_ + at, n);
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  KLByteOrder order_;
  bool ok_ = true;
};

class KLByteWriter {
 public:
  // Appends to `out` (which keeps what it held).
  explicit KLByteWriter(std::vector<uint8_t>* out, KLByteOrder order = KLByteOrder::kBig)
      : vec_(out), order_(order), pos_(out->size()) {}
  // Writes into a fixed buffer of `size` bytes from its start.
  KLByteWriter(void* buffer, size_t size, KLByteOrder order = KLByteOrder::kBig)
      : fixed_(static_cast<uint8_t*>(buffer)), cap_(size), order_(order) {}
  // Patches fields of a fixed buffer that already holds its bytes (every byte counts as
  // written, so the ...At writes reach all of it).
  static KLByteWriter Over(void* buffer, size_t size, KLByteOrder order = KLByteOrder::kBig) {
    KLByteWriter w(buffer, size, order);
    w.pos_ = size;
    return w;
  }

  bool ok() const { return ok_; }
  // Bytes written so far (into a vector: its size).
  size_t pos() const { return pos_; }
  KLByteOrder order() const { return order_; }
  void SetOrder(KLByteOrder order) { order_ = order; }

  bool U8(uint8_t v) { return Put(v, 1); }
  bool U16(uint16_t v) { return Put(v, 2); }
  bool U32(uint32_t v) { return Put(v, 4); }
  bool U64(uint64_t v) { return Put(v, 8); }
  bool I8(int8_t v) { return U8(static_cast<uint8_t>(v)); }
  bool I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  bool I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  bool I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }

  bool Bytes(const void* data, size_t n) {
    uint8_t* at = Room(n);
    if (at == nullptr) return false;
    if (n != 0) std::memcpy(at, data, n);
    return true;
  }
  bool Zeros(size_t n) {
    uint8_t* at = Room(n);
    if (at == nullptr) return false;
    if (n != 0) std::memset(at, 0, n);
    return true;
  }
  // A length byte and the text; fails (writing nothing) for a text over 255 bytes.
  bool PStr(std::string_view text) {
    if (text.size() > 255) return Fail();
    return U8(static_cast<uint8_t>(text.size())) && Bytes(text.data(), text.size());
  }
  // A fixed field of n bytes: the text cut to n - 1 bytes, then zeros to the field's end.
  bool CText(std::string_view text, size_t n) {
    if (n == 0) return true;
    const size_t len = text.size() < n - 1 ? text.size() : n - 1;
    return Bytes(text.data(), len) && Zeros(n - len);
  }

  // Overwrites already written bytes at an absolute position (for lengths known later).
  bool U16At(size_t at, uint16_t v) { return PutAt(at, v, 2); }
  bool U32At(size_t at, uint32_t v) { return PutAt(at, v, 4); }
  bool BytesAt(size_t at, const void* data, size_t n) {
    if (!ok_ || at > pos_ || n > pos_ - at) return Fail();
    if (n != 0) std::memcpy((vec_ != nullptr ? vec_->data() : fixed_) + at, data, n);
    return true;
  }

  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  void Encode(uint8_t* b, uint64_t v, size_t n) const {
    for (size_t i = 0; i < n; ++i) {
      const size_t shift = 8 * (order_ == KLByteOrder::kBig ? n - 1 - i : i);
      b[i] = static_cast<uint8_t>(v >> shift);
    }
  }
  uint8_t* Room(size_t n) {
    if (!ok_) return nullptr;
    if (vec_ != nullptr) {
      vec_->resize(pos_ + n);
      uint8_t* at = vec_->data() + pos_;
      pos_ += n;
      return at;
    }
    if (n > cap_ - pos_) {
      Fail();
      return nullptr;
    }
    uint8_t* at = fixed_ + pos_;
    pos_ += n;
    return at;
  }
  bool Put(uint64_t v, size_t n) {
    uint8_t* at = Room(n);
    if (at == nullptr) return false;
    Encode(at, v, n);
    return true;
  }
  bool PutAt(size_t at, uint64_t v, size_t n) {
    if (!ok_ || at > pos_ || n > pos_ - at) return Fail();
    Encode((vec_ != nullptr ? vec_->data() : fixed_) + at, v, n);
    return true;
  }

  std::vector<uint8_t>* vec_ = nullptr;
  uint8_t* fixed_ = nullptr;
  size_t cap_ = 0;
  KLByteOrder order_;
  size_t pos_ = 0;
  bool ok_ = true;
};
