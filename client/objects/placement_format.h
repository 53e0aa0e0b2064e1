// The window placement table as stored in resource 'Wpla' 129: 100 entries of 18 bytes.
// Bytes 0-11 of an entry are big-endian, the 32-bit value too; the state word at 16 is
// stored little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace placement_format {
inline constexpr size_t kEntries = 100;
inline constexpr size_t kEntrySize = 18;
inline constexpr size_t kTableSize = kEntries * kEntrySize;
inline constexpr size_t kIdOffset = 0;
inline constexpr size_t kReservedOffset = 2;
inline constexpr size_t kRectOffset = 4;  // top, left, bottom, right: signed 16-bit each
inline constexpr size_t kValueOffset = 12;
inline constexpr size_t kStateOffset = 16;
static_assert(kStateOffset + 2 == kEntrySize);
static_assert(kTableSize == 1800);
inline constexpr uint16_t kFreeId = 0xFFFF;
inline constexpr uint16_t kStateOpen = 0x8000;
inline constexpr uint16_t kStateMinimised = 0x4000;
inline constexpr uint16_t kStateMaximised = 0x2000;
}  // namespace placement_format
