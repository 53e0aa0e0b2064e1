// CGrowingHandleWriter: the output of every exporter, a handle that grows as bytes come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klmemory.h"

class CGrowingHandleWriter {
 public:
  CGrowingHandleWriter() = default;
  ~CGrowingHandleWriter() { Close(); }
  CGrowingHandleWriter(const CGrowingHandleWriter&) = delete;
  CGrowingHandleWriter& operator=(const CGrowingHandleWriter&) = delete;

  // Creates and locks a 1024-byte handle: 0, or -1 when no handle could be had.
  int Open();
  // Appends; 1 after appending, 0 when the handle cannot grow (nothing appended).
  int Write(const void* bytes, size_t count);
  // Unlocks, cuts the handle to the bytes written and hands it over (0 when not open).
  KLHandle Detach();
  // Disposes of a handle not detached.
  void Close();
  size_t written() const { return written_; }

 private:
  KLHandle handle_ = 0;
  size_t capacity_ = 0;
  size_t written_ = 0;
  uint8_t* locked_ = nullptr;
};
