// Byte layouts of list items: the tagged item record of the object-data stream (record
// code 44), the tagged fields inside an item's field list and the older fixed record.
//
// Everything on the wire is big-endian and is read only through KLByteReader. The field
// list of an MLItem keeps the fields exactly as they arrived (big-endian headers and data).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mlformat {

// Tagged item record (object-data record code 44).
inline constexpr size_t kRecContainerRef = 0;  // i16: the listing reference
inline constexpr size_t kRecCode = 2;          // u16: 44
inline constexpr size_t kRecIndex = 4;         // i16: the item's index; negative = the container
inline constexpr size_t kRecFieldAreaLength = 8;  // u16, top bit masked: bytes from offset 10 on
inline constexpr uint16_t kRecFieldAreaMask = 0x7FFF;
inline constexpr size_t kRecFirstField = 10;   // the item information block as field id 2
inline constexpr size_t kRecMoreFields = 32;   // further fields

inline constexpr uint16_t kInfoFieldId = 2;
inline constexpr uint16_t kInfoFieldLength = 18;  // kind word + 16-byte information block
inline constexpr size_t kInfoFieldTotal = 4 + kInfoFieldLength;
static_assert(kRecFirstField + kInfoFieldTotal == kRecMoreFields);

// Item information block, 16 bytes.
inline constexpr size_t kInfoSize = 16;
inline constexpr size_t kInfoKind = 0;
inline constexpr size_t kInfoSubtype = 1;
inline constexpr size_t kInfoDate = 2;
inline constexpr size_t kInfoFlagsA = 6;
inline constexpr size_t kInfoFlagsB = 7;
inline constexpr size_t kInfoPosV = 8;
inline constexpr size_t kInfoPosH = 10;
inline constexpr size_t kInfoIcon = 12;
inline constexpr size_t kInfoSizeWord = 14;
static_assert(kInfoSizeWord + 2 == kInfoSize);

// A tagged field: id, length of what follows (kind word + data), kind, data.
inline constexpr size_t kFieldId = 0;
inline constexpr size_t kFieldLength = 2;
inline constexpr size_t kFieldKind = 4;
inline constexpr size_t kFieldData = 6;
inline constexpr size_t kFieldHeader = 4;  // id + length; the step is 4 + length

// Field kinds.
inline constexpr uint16_t kKindPString = 0;
inline constexpr uint16_t kKindShort6 = 6;
inline constexpr uint16_t kKindShort7 = 7;
inline constexpr uint16_t kKindLong = 14;
inline constexpr uint16_t kKindText = 100;

// Fixed record (object-data record code 1 carries it 8 bytes in), 70 bytes.
inline constexpr size_t kFixedSize = 70;
inline constexpr size_t kFixedInfo = 0;
inline constexpr size_t kFixedName = 16;     // KLStr255 of at most 23 characters
inline constexpr size_t kFixedNameSize = 24;
inline constexpr size_t kFixedSubject = 40;  // KLStr255 of at most 27 characters
inline constexpr size_t kFixedSubjectSize = 28;
inline constexpr size_t kFixedWord = 68;
static_assert(kFixedSubject + kFixedSubjectSize == kFixedWord);
static_assert(kFixedWord + 2 == kFixedSize);

}  // namespace mlformat
