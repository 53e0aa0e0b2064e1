// CFixedArray: the client's growable array of fixed-size elements over one handle block,
// and CHandleStream: a read-only byte stream over a private copy of a handle's contents.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"

// The block stays locked for the array's life except while it is resized, so element
// addresses hold between resizes. The capacity moves in steps of 10 elements and never
// drops below 10. Elements are compared and copied as raw bytes.
class CFixedArray : public CKLObject {
 public:
  static constexpr int32_t kStep = 10;

  // *error receives 0, or 6001 when the first block cannot be had (capacity 0; the array
  // must then be deleted without further use).
  CFixedArray(int32_t elementSize, int32_t* error);
  ~CFixedArray() override;
  CFixedArray(const CFixedArray&) = delete;
  CFixedArray& operator=(const CFixedArray&) = delete;

  // 1 with the element copied out, 0 when index is outside 0 .. count - 1.
  int32_t Get(int32_t index, void* element) const;
  // 1 with the element copied in, 0 when index is outside 0 .. count - 1.
  int32_t Set(int32_t index, const void* element);
  // 1, or 0 (nothing changed) when index is past count or the block cannot grow. Index
  // count appends.
  int32_t InsertAt(int32_t index, const void* element);
  // 1 when the element was removed, 0 for an index outside 0 .. count - 1. A shrink of the
  // block that fails keeps the larger block; the element is removed all the same.
  int32_t RemoveAt(int32_t index);
  // The lowest index whose bytes equal the element's, or -1.
  int32_t Find(const void* element) const;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t ElementSize() const { return elementSize_; }
  // The address of element `index` (valid until the next insert or removal).
  void* At(int32_t index) const { return elements_ + static_cast<intptr_t>(index) * elementSize_; }

 private:
  bool Resize(int32_t newCapacity);

  KLHandle data_ = 0;
  int32_t elementSize_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  uint8_t savedLock_ = 0;
  uint8_t* elements_ = nullptr;
};

// The same array with 4-byte elements (pointers or 32-bit values kept as ids).
class CFixedArray4 : public CFixedArray {
 public:
  explicit CFixedArray4(int32_t* error) : CFixedArray(4, error) {}
  ~CFixedArray4() override;
};

// The stream base of the forms engine's readers: a status word and operations that answer
// 0 until a stream replaces them.
class CKLStream : public CKLObject {
 public:
  virtual void Flush() {}
  virtual int16_t Read(void* /*buffer*/, int32_t* /*length*/) { return 0; }
  virtual int16_t Write(const void* /*buffer*/, int32_t* /*length*/) { return 0; }
  virtual int32_t GetPos() { return 0; }
  virtual int32_t SetPos(int32_t /*offset*/, int32_t /*mode*/) { return 0; }
  virtual int32_t GetSize() { return 0; }
  virtual int32_t Truncate() { return 0; }
  int16_t Status() const { return status_; }

 protected:
  int16_t status_ = 0;
};

inline constexpr int16_t kStreamErrPosition = 4100;
inline constexpr int16_t kStreamErrReadOnly = 4102;

class CHandleStream : public CKLStream {
 public:
  enum { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };

  CHandleStream() = default;
  ~CHandleStream() override;

  // Copies the handle's bytes into the stream (the caller keeps its handle). 0, 6001 when
  // the handle cannot be locked, or the copy's error.
  KLErr SetData(KLHandle handle);
  // Copies up to *length bytes from the position; *length becomes the count (0 at the
  // end). Always 0.
  int16_t Read(void* buffer, int32_t* length) override;
  // 4102: the stream is read-only.
  int16_t Write(const void* buffer, int32_t* length) override;
  int32_t GetPos() override { return position_; }
  // Mode 0 (and unknown modes) from the start, 1 from the current position, 2 from the
  // end. The new position, or -1 with status 4100 when it falls outside 0 .. size.
  int32_t SetPos(int32_t offset, int32_t mode) override;
  int32_t GetSize() override { return static_cast<int32_t>(KLGetHandleSize(data_)); }

 private:
  KLHandle data_ = 0;
  int32_t position_ = 0;
};
