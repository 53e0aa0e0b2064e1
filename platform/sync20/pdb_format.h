// The handheld's record database file (.pdb), as a handheld's backup keeps it: every number
// big-endian, dates in seconds since 1904-01-01.
//
//   header (78 bytes)
//   record list: one 8-byte entry per record (data offset, attribute byte, 24-bit unique id)
//   two zero bytes
//   application-information block (optional), sort-information block (optional)
//   the records' data, in list order
//
// A record's size is the distance from its offset to the next record's (the last one's to the
// end of the file); the application-information block runs to the sort-information block, or
// to the first record, or to the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vell::sync20 {

inline constexpr size_t kPdbNameSize = 32;        // zero-terminated
inline constexpr size_t kPdbHeaderSize = 78;
inline constexpr size_t kPdbEntrySize = 8;
inline constexpr size_t kPdbGapSize = 2;          // after the record list

// Header offsets.
inline constexpr size_t kPdbName = 0;
inline constexpr size_t kPdbAttributes = 32;      // u16
inline constexpr size_t kPdbVersion = 34;         // u16
inline constexpr size_t kPdbCreated = 36;         // u32 seconds since 1904
inline constexpr size_t kPdbModified = 40;        // u32
inline constexpr size_t kPdbBackedUp = 44;        // u32
inline constexpr size_t kPdbModNumber = 48;       // u32
inline constexpr size_t kPdbAppInfo = 52;         // u32 offset, 0 for none
inline constexpr size_t kPdbSortInfo = 56;        // u32 offset, 0 for none
inline constexpr size_t kPdbType = 60;            // u32 four-character code
inline constexpr size_t kPdbCreator = 64;         // u32 four-character code
inline constexpr size_t kPdbIdSeed = 68;          // u32: the unique ids are given from it
inline constexpr size_t kPdbNextList = 72;        // u32, 0: the record list is whole here
inline constexpr size_t kPdbRecordCount = 76;     // u16
static_assert(kPdbRecordCount + 2 == kPdbHeaderSize);

// Record-list entry offsets.
inline constexpr size_t kPdbEntryOffset = 0;      // u32
inline constexpr size_t kPdbEntryAttributes = 4;  // u8
inline constexpr size_t kPdbEntryId = 5;          // u24
static_assert(kPdbEntryId + 3 == kPdbEntrySize);

// Database attribute: a resource database (.prc), whose list has another layout.
inline constexpr uint16_t kPdbAttrResource = 0x0001;

// Record attribute byte.
inline constexpr uint8_t kPdbRecDeleted = 0x80;
inline constexpr uint8_t kPdbRecDirty = 0x40;
inline constexpr uint8_t kPdbRecBusy = 0x20;
inline constexpr uint8_t kPdbRecSecret = 0x10;
inline constexpr uint8_t kPdbRecArchive = 0x08;   // a deleted record's: keep its data on the desktop
inline constexpr uint8_t kPdbRecCategory = 0x0F;  // a live record's category

// The categories at the start of an application's information block: a word of renamed flags,
// sixteen names of 16 bytes (zero-terminated), sixteen category ids, the last id given and a
// pad byte. Category 0 is "Unfiled".
inline constexpr size_t kPdbCategoryCount = 16;
inline constexpr size_t kPdbCategoryNameSize = 16;
inline constexpr size_t kPdbCategoryNames = 2;
inline constexpr size_t kPdbCategoryIds = kPdbCategoryNames + kPdbCategoryCount * kPdbCategoryNameSize;
inline constexpr size_t kPdbCategoryLastId = kPdbCategoryIds + kPdbCategoryCount;
inline constexpr size_t kPdbCategoryBlockSize = kPdbCategoryLastId + 2;
static_assert(kPdbCategoryBlockSize == 276);

inline constexpr uint32_t kPdbMaxRecords = 0xFFFF;
inline constexpr uint32_t kPdbMaxUniqueId = 0xFFFFFF;
// The largest record a handheld keeps (a chunk of its storage heap less its header).
inline constexpr uint32_t kPdbMaxRecordSize = 65505;

}  // namespace vell::sync20
