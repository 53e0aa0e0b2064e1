// Global memory blocks (GlobalAlloc and friends), the carrier of clipboard data.
//
// A fixed block's handle is its address; a movable block's handle is a number from a range no
// heap address falls in, turned into the address by Lock. Every call checks the handle
// against the table of live blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/types.h"

namespace vell::user {

// Copies of a block's bytes, for the clipboard; false for a bad handle.
bool GlobalBytes(HGLOBAL block, std::vector<uint8_t>* bytes);
// A new movable block holding the bytes; null when out of memory.
HGLOBAL GlobalFromBytes(const std::vector<uint8_t>& bytes, unsigned flags = 0x0042);
// Whether the handle names a live block.
bool IsGlobalBlock(HGLOBAL block);
// Number of live blocks (tests check that the clipboard frees what it takes).
size_t GlobalBlockCount();

}  // namespace vell::user
