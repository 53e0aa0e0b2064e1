// The runtime's two table-driven checksums.
//
// KLCrc16 is the CCITT CRC-16 (polynomial 0x1021, most significant bit first, no
// reflection, no final exclusive-or; from start value 0 the CRC known as XMODEM). It
// returns the register with its two bytes exchanged, and callers store and compare the
// value as returned: "123456789" from 0 gives 0xC331 (register 0x31C3).
//
// KLCrc32 is the standard CRC-32 of zip and zlib (reflected polynomial 0xEDB88320,
// initial and final value 0xFFFFFFFF): "123456789" gives 0xCBF43926. Its count is a
// signed 16-bit value, so one call covers at most 32,767 bytes; a negative count is
// the CRC of no bytes, 0.
#pragma once

#include <cstdint>

// The CRC-16 of `length` bytes continuing from `start` (callers pass 0 for a fresh CRC,
// or a previous result with its bytes exchanged back). Returns the register with its
// high and low bytes exchanged; no bytes give `start` exchanged.
uint16_t KLCrc16(const void* data, uint32_t length, uint16_t start);

// The CRC-32 of `length` bytes (0 to 32,767); a negative length gives 0.
uint32_t KLCrc32(const void* data, int16_t length);
