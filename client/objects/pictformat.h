// QuickDraw picture data as deskclient meets it: a 10-byte header (16-bit size, frame as
// top, left, bottom, right), the version opcode, and the end opcode 0xFF as the last byte.
// A picture file starts with a 512-byte header of its own before the picture.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPictSizeOffset = 0;
inline constexpr uint32_t kPictFrameOffset = 2;
inline constexpr uint32_t kPictHeaderSize = 10;
inline constexpr uint32_t kPictVersionOffset = 10;
inline constexpr uint8_t kPictVersion1 = 0x11;
inline constexpr uint8_t kPictEndOpcode = 0xFF;
inline constexpr int32_t kPictMaxExtent = 4096;
inline constexpr uint32_t kPictFileHeaderSize = 512;
inline constexpr uint32_t kPictType = 0x50494354;  // 'PICT'
static_assert(kPictFrameOffset + 8 == kPictHeaderSize);
