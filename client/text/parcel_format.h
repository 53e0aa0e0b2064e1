// The native flat form of styled text: a 48-byte header, the record arrays (objects,
// fonts, revisions, sections, styles, runs) without gaps, the bin (length-prefixed items)
// and the text. Integers are little-endian with order mark 0 on the clipboard and between
// parcels; message bodies on the server hold the same form big-endian with a mark of 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace parcel {

inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kOrderMark = 0;
inline constexpr size_t kObjectCount = 2;
inline constexpr size_t kFontCount = 6;
inline constexpr size_t kRevisionCount = 10;
inline constexpr size_t kSectionCount = 14;
inline constexpr size_t kRunCount = 18;
inline constexpr size_t kStyleCount = 22;
inline constexpr size_t kBinCount = 26;
inline constexpr size_t kBinSize = 30;
inline constexpr size_t kTextSize = 34;
inline constexpr size_t kReserved = 38;
inline constexpr size_t kDescriptorIndex = 40;
inline constexpr size_t kReserved2 = 44;
static_assert(kReserved2 + 4 == kHeaderSize);

inline constexpr size_t kObjectRecord = 34;
inline constexpr size_t kFontRecord = 10;
inline constexpr size_t kRevisionRecord = 16;
inline constexpr size_t kSectionRecord = 6;
inline constexpr size_t kStyleRecord = 60;
inline constexpr size_t kRunRecord = 12;

// Style record offsets.
inline constexpr size_t kStyleClass = 0, kStyleAttrs = 4, kStyleSection = 8, kStyleRevision = 12, kStyleJust = 16,
                        kStyleLeftMargin = 18, kStyleRightMargin = 20, kStyleFore = 22, kStyleBack = 26,
                        kStyleSpacing = 30, kStyleLeftIndent = 32, kStyleRightIndent = 34, kStyleFirstIndent = 36,
                        kStyleTabs = 38, kStyleFace = 42, kStyleFont = 44, kStyleSize = 48, kStyleRuleHeight = 50,
                        kStyleRuleWidth = 52, kStyleAlign = 54, kStyleSpace = 56, kStyleMarker = 58;
static_assert(kStyleMarker + 2 == kStyleRecord);

// Object record offsets.
inline constexpr size_t kObjectClass = 0, kObjectDataType = 4, kObjectData = 6, kObjectReserved = 10,
                        kObjectHeight = 14, kObjectWidth = 18, kObjectValue = 22, kObjectName = 26, kObjectCrc = 30;
static_assert(kObjectCrc + 4 == kObjectRecord);

// Parcel descriptor: a bin item of 12 bytes.
inline constexpr size_t kDescriptorSize = 12;

}  // namespace parcel
