// Character conversion and line-break tables.
//
// The program ships eight single-byte conversion tables (resource type 'CHST', ids 128-135)
// that the converter list (klcodepage.h) turns into table converters, and four line-break
// tables (resource type 'QVlb', ids 932, 936, 949, 950) that the line-break tests consult
// for the East Asian code pages. This file holds their contents, renders them in their
// resource form for the resource compiler and for tests, and reads a 'QVlb' resource.
//
// 'CHST' (260 bytes): big-endian source code page, big-endian destination code page, then
// the 256 destination bytes indexed by the source byte. 0x00-0x7F map to themselves;
// unmappable characters map to '?'.
// 'QVlb' (4 + 2 x (A + B) bytes): big-endian count A and A ascending big-endian character
// codes that may not end a line; count B and B ascending codes that may not begin one. A
// double-byte character is first byte x 256 + second byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "runtime/klrestypes.h"

inline constexpr KLOSType kCharTableResType = KLFourCC("CHST");
inline constexpr KLOSType kLineBreakResType = KLFourCC("QVlb");
inline constexpr size_t kCharTableSize = 260;

struct KLCharTable {
  int16_t id;
  uint16_t source;
  uint16_t dest;
  uint8_t high[128];  // entries 0x80-0xFF
};

// The eight tables: 128 10000->1252, 129 1252->10000, 130 10007->1251, 131 1251->10007,
// 132 10029->1250, 133 1250->10029, 134 10000->20005, 135 1252->20005.
std::span<const KLCharTable> KLCharTables();
// The 260 bytes of 'CHST' `id`; empty for an id that is not one of the eight.
std::vector<uint8_t> KLCharTableImage(int16_t id);
// The bytes of 'QVlb' `id` (932, 936, 949 or 950); empty for any other id.
std::vector<uint8_t> KLLineBreakImage(int16_t id);

// Whether `character` is in list `list` (0: may not end a line, 1: may not begin one) of the
// 'QVlb' resource in `data`: a binary search within the list's count. A count that runs past
// the end of the data is cut to the values present; a resource too short for the list: 0.
int32_t KLLineBreakListHas(const uint8_t* data, size_t size, int32_t list, uint16_t character);

// ---------------------------------------------------------------------------------------
// Reading the tables through the resource chain (klcodepage.cpp)

// Calls `use` with the bytes of resource (type, id) from the resource chain and returns its
// answer; `missing` when no source has the resource.
int32_t KLReadTableResource(KLOSType type, int16_t id, const std::function<int32_t(const uint8_t*, size_t)>& use,
                            int32_t missing = 0);
// The ids of every resource of the type in the chain, in the order the sources report them.
std::vector<int16_t> KLTableResourceIds(KLOSType type);
// The code page of the language resource file (slot 5 of the chain); 20000 when none is open.
uint16_t KLLanguageFileCodePage();
