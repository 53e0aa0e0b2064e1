// Frame checks and the data scrambling of the QVP data link.
//
// Checks are taken over a whole frame (header and data) with the two check bytes zero and
// stored big-endian at bytes 4-5:
//   CS   sum of the bytes modulo 65536;
//   CS4  the bytes as big-endian 32-bit words (a last partial word padded on the right with
//        zeros) summed modulo 2^32, then high half plus low half modulo 65536;
//   CRC  CRC-16/XMODEM: polynomial 0x1021, start 0, most significant bit first.
//
// Scrambling hides nothing from anyone who reads the line: it is an XOR keystream whose
// seeds cross the line in clear, kept because the peer expects it when QVPENCRYPT is
// agreed. Data from byte 8 of a frame on are XORed word by word with a 32-bit state
// written big-endian; the state takes one linear congruential step per word (a final
// partial word also takes one). Frames with 7-byte headers are never scrambled.
#pragma once

#include <cstddef>
#include <cstdint>

// The protocol's fixed scrambling constants: the same in every program of the system.
inline constexpr uint32_t kQVPScrambleMultiplier = 1664525u;
inline constexpr uint32_t kQVPScrambleAddend = 1013904223u;
// Both key states of a serial or stream framing start here, so the link parameter
// exchange can be scrambled before the ends have agreed on anything.
inline constexpr uint32_t kQVPScrambleStartSeed = 0x51A7E5EDu;
// Odd multiplier that turns the tick count into a link's own initial key state.
inline constexpr uint32_t kQVPScrambleTickMultiplier = 0x9E3779B1u;

// Offset of the first scrambled byte: data of an 8-byte-header frame.
inline constexpr size_t kQVPScrambleStart = 8;

uint16_t QVPCheckCS(const uint8_t* bytes, size_t length);
uint16_t QVPCheckCS4(const uint8_t* bytes, size_t length);
uint16_t QVPCheckCRC(const uint8_t* bytes, size_t length);

// The next state of a keystream.
inline uint32_t QVPScrambleStep(uint32_t state) { return state * kQVPScrambleMultiplier + kQVPScrambleAddend; }
// XORs `length` bytes with the keystream from *state, advancing it once per started word.
// The same call unscrambles.
void QVPScramble(uint8_t* bytes, size_t length, uint32_t* state);

// The check functions a framing installs in a data link.
//   send:   computes the check of a data frame (frameLength bytes, check bytes zero),
//           scrambling the data first when it is a scrambling variant;
//   verify: the check of received frames and of control frames;
//   copyOut: copies a received body, unscrambling it in the scrambling variant.
typedef uint16_t (*QVPSendCheck)(uint8_t* frame, size_t frameLength, uint32_t* keyState);
typedef uint16_t (*QVPVerifyCheck)(const uint8_t* frame, size_t frameLength);
typedef void (*QVPCopyOut)(uint8_t* destination, const uint8_t* source, size_t length, uint32_t* keyState);

uint16_t QVPSendCS(uint8_t* frame, size_t frameLength, uint32_t* keyState);
uint16_t QVPSendCS4(uint8_t* frame, size_t frameLength, uint32_t* keyState);
uint16_t QVPSendCRC(uint8_t* frame, size_t frameLength, uint32_t* keyState);
// Scramble the data of an 8-byte-header frame, then check.
uint16_t QVPSendCS4Scrambled(uint8_t* frame, size_t frameLength, uint32_t* keyState);
uint16_t QVPSendCRCScrambled(uint8_t* frame, size_t frameLength, uint32_t* keyState);
void QVPCopyPlain(uint8_t* destination, const uint8_t* source, size_t length, uint32_t* keyState);
void QVPCopyUnscrambled(uint8_t* destination, const uint8_t* source, size_t length, uint32_t* keyState);

// Name of a verify check for traces: "CS", "CS4" or "CRC".
const char* QVPCheckName(QVPVerifyCheck check);
