#include "runtime/klscramble.h"

void KLScrambleBytes(uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return;
  // A 32-bit xorshift generator seeded with the key; its top byte is the keystream.
  uint32_t state = kKLScrambleKey;
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] ^= static_cast<uint8_t>(state >> 24);
  }
}

void KLScramblePStr(unsigned char* text) {
  if (text == nullptr) return;
  KLScrambleBytes(text + 1, text[0]);
}
