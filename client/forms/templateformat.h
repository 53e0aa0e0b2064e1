// Form template formats, told apart by their first bytes.
//
// Version 3 is a property-list stream (client/objects/propstream_format.h) that starts 04 FD
// (typed) or 03 FA (untyped): a root pane box with the form-level values, then the child
// boxes in a nested list.
//
// Version 2 is a list of elements, each a 16-bit kind, a 16-bit length and that many bytes,
// padded with one byte to an even length; every number big-endian. The first element is
// kind 0 holding "SRS!", so a version-2 template starts 00 00 00 04 53 52 53 21.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTemplateMinimumSize = 8;

// Element kinds of version 2 and the least length each needs.
inline constexpr uint16_t kV2Signature = 0;
inline constexpr uint16_t kV2Header = 1;
inline constexpr uint16_t kV2Box = 2;
inline constexpr uint16_t kV2Value = 3;
inline constexpr uint16_t kV2Text = 4;
inline constexpr uint16_t kV2Font = 5;
inline constexpr uint16_t kV2ExtraData = 6;
inline constexpr uint16_t kV2End = 0xFFFF;

inline constexpr size_t kV2ElementHead = 4;
inline constexpr size_t kV2SignatureLength = 4;
inline constexpr size_t kV2HeaderLength = 66;
inline constexpr size_t kV2BoxLength = 38;
inline constexpr size_t kV2ValueLength = 16;
inline constexpr size_t kV2ExtraDataMinimum = 6;
inline constexpr size_t kV2FontMinimum = 3;  // number and a length byte

// Header (kind 1) offsets.
inline constexpr size_t kV2HeaderTitle = 2;       // length-prefixed, 32 bytes
inline constexpr size_t kV2HeaderTitleSize = 32;
inline constexpr size_t kV2HeaderValue249 = 38;
inline constexpr size_t kV2HeaderRect = 52;       // top, left, bottom, right
inline constexpr size_t kV2HeaderSplit = 60;      // split position as percentage + 1
inline constexpr size_t kV2HeaderValue24 = 62;
static_assert(kV2HeaderValue24 + 2 <= kV2HeaderLength);
static_assert(kV2HeaderTitle + kV2HeaderTitleSize <= kV2HeaderValue249);

// Box (kind 2) offsets.
inline constexpr size_t kV2BoxId = 0;
inline constexpr size_t kV2BoxKindCode = 2;   // one byte
inline constexpr size_t kV2BoxRect = 4;       // top, left, bottom, right in 72-dpi units
inline constexpr size_t kV2BoxAttrsLow = 16;
inline constexpr size_t kV2BoxResourceId = 18;
inline constexpr size_t kV2BoxFont = 20;
inline constexpr size_t kV2BoxFontSize = 22;
inline constexpr size_t kV2BoxAttrsHigh = 32;
static_assert(kV2BoxAttrsHigh + 2 <= kV2BoxLength);

// Value (kind 3) offsets.
inline constexpr size_t kV2Value16 = 2;
inline constexpr size_t kV2Value32 = 4;
static_assert(kV2Value32 + 4 <= kV2ValueLength);

// Extra data (kind 6): the key at +4, the data from +6.
inline constexpr size_t kV2ExtraKey = 4;
inline constexpr size_t kV2ExtraDataAt = 6;
inline constexpr int32_t kV2ExtraKeyBase = 80;
// The key-83 record: a 16-bit value and four 32-bit values.
inline constexpr size_t kV2Extra83Size = 18;

// The default font size of a version-2 box, read as "inherit".
inline constexpr int16_t kV2DefaultFontSize = 9;

// Version-3 root items read for the form header.
inline constexpr int32_t kFormItemValue24 = 24;
inline constexpr int32_t kFormItemValue249 = 249;
inline constexpr int32_t kFormItemValue19 = 19;
inline constexpr int32_t kFormItemFrameAttrs = 77;
inline constexpr int32_t kFormItemTitle = 25;
inline constexpr int32_t kFormItemValue88 = 88;
inline constexpr int32_t kFormItemBounds = 2;
inline constexpr int32_t kFormItemFormVersion = 89;

inline constexpr uint16_t kFormDefaultFrameAttrs = 0x179;
inline constexpr uint16_t kFormDefaultCodePage = 10000;
