// The system's byte scrambler: keeps a user id unreadable at a glance where it is stored (the
// notifier's settings) and where it travels (a notifier's registration over UDP).
//
// It is an obfuscation, not a cipher: the key is fixed and shared by every program, so anyone
// with the program can undo it. Nothing secret may rely on it. Scrambling is its own inverse:
// the same call on the scrambled bytes gives the text back.
#pragma once

#include <cstddef>
#include <cstdint>

// The fixed 32-bit key of the scrambler. Changing it breaks every stored setting and every
// peer, so it is a constant of the wire and the files, not a setting.
inline constexpr uint32_t kKLScrambleKey = 0x51A7C0DEu;

// Scrambles (or unscrambles) `length` bytes in place: each byte is XORed with the next byte
// of a keystream that starts afresh from the key at every call, so equal texts scramble to
// equal bytes and the i-th byte depends only on its position and value.
void KLScrambleBytes(uint8_t* bytes, size_t length);

// The same for the text bytes of a length-prefixed string (the length byte stays plain).
void KLScramblePStr(unsigned char* text);
