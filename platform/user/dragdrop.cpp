// Global blocks for data handed between a program's parts and other programs
// (platform/win32/ole.h).
#include <cstring>

#include "platform/win32/ole.h"

HGLOBAL GlobalAllocBytes(const void* bytes, SIZE_T size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size > 0 ? size : 1);
  if (block == nullptr) return nullptr;
  if (size > 0) {
    void* p = GlobalLock(block);
    if (p == nullptr) {
      GlobalFree(block);
      return nullptr;
    }
    memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  return block;
}
