// The directory's index files, as they lie on disk (little-endian). A directory folder
// ("OrgDir") holds three physical indexes, each a folder with a page index "Index" and page
// folders "PD0", "PD1", ... whose page files are named "0", "1", ...
//
//   "Index":   0 i16 page count n | 2 f32 version (2.7 = CD CC 2C 40) | 6 u16 code page |
//              8 98 zero | 106 n x PageEntry
//   PageEntry: 0 key 10 | 10 i16 volume | 12 u32 folder directory id | 16 i16 page number |
//              18 4 reserved (zero)
//   page file: entries back to back, no header. An entry:
//              0 u16 length L | 2 key 10 | 12 FixedCR 18 | 30 lastName, firstName, initials,
//              userId (length-prefixed) | pgList and extra (length-prefixed, when flags bit 9) |
//              varData (varLen bytes) | L-2 u16 L again
//
// In an entry's FixedCR flags: bits 4-7 the index kind, bit 9 groups and extra follow, bits
// 12-15 the word ordinal (modulo 16).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kODKeySize = 10;

inline constexpr size_t kODIndexHeaderSize = 106;
inline constexpr size_t kODIndexCount = 0;
inline constexpr size_t kODIndexVersion = 2;
inline constexpr size_t kODIndexCodePage = 6;
inline constexpr uint8_t kODVersionBytes[4] = {0xCD, 0xCC, 0x2C, 0x40};  // 2.7f
inline constexpr uint32_t kODVersionBits = 0x402CCCCDu;

inline constexpr size_t kODPageEntrySize = 22;
inline constexpr size_t kODPageKey = 0;
inline constexpr size_t kODPageVolume = 10;
inline constexpr size_t kODPageDirId = 12;
inline constexpr size_t kODPageNumber = 16;
inline constexpr size_t kODPageReserved = 18;

inline constexpr size_t kODEntryLength = 0;
inline constexpr size_t kODEntryKey = 2;
inline constexpr size_t kODEntryFixed = 12;
inline constexpr size_t kODEntryStrings = 30;
inline constexpr size_t kODEntryMax = 530;
inline constexpr size_t kODEntryMin = 36;       // the fixed fields, the two lengths, 4 string length bytes
inline constexpr size_t kODEntryOverhead = 38;  // the same and the length bytes of pgList and extra

inline constexpr uint16_t kODFlagKindShift = 4;
inline constexpr uint16_t kODFlagKindMask = 0x00F0;
inline constexpr uint16_t kODFlagUnlisted = 0x0100;
inline constexpr uint16_t kODFlagHasExtra = 0x0200;
inline constexpr uint16_t kODFlagOrdinalShift = 12;

static_assert(kODIndexCodePage + 2 + 98 == kODIndexHeaderSize);
static_assert(kODPageReserved + 4 == kODPageEntrySize && kODPageKey + kODKeySize == kODPageVolume);
static_assert(kODEntryKey + kODKeySize == kODEntryFixed && kODEntryFixed + 18 == kODEntryStrings);
static_assert(kODEntryStrings + 4 + 2 == kODEntryMin && kODEntryMin + 2 == kODEntryOverhead);
