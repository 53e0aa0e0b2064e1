// A resource source without a file, put first in the resource chain for the life of the
// object, so the runtime's lookups find the resources a fuzz target adds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"

namespace fuzz_support {

class MemorySource {
 public:
  MemorySource() {
    (void)source_.NewEmptyMap();
    previous_ = KLSetResSource(1, &source_);
  }
  ~MemorySource() {
    KLSetResSource(1, previous_);
    source_.CloseResFile();
  }
  MemorySource(const MemorySource&) = delete;
  MemorySource& operator=(const MemorySource&) = delete;

  // Adds `size` bytes as resource (type, id); false when the source refused them.
  bool Add(KLOSType type, int32_t id, const uint8_t* data, size_t size) {
    KLHandle h = 0;
    if (KLPtrToHand(data, &h, static_cast<uint32_t>(size)) != 0) return false;
    if (source_.AddResource(h, type, id, nullptr) != 0) {
      KLDispose(&h);
      return false;
    }
    return true;
  }

 private:
  CRezFmt source_;
  CResSource* previous_ = nullptr;
};

}  // namespace fuzz_support
