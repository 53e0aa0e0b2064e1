// Frame checks and the data scrambling of the QVP data link.
#include "protocol/qvp_datalink_checks.h"

#include <cstring>

#include "runtime/klcrc.h"

namespace {

void ScrambleData(uint8_t* frame, size_t frameLength, uint32_t* keyState) {
  if (frameLength > kQVPScrambleStart) QVPScramble(frame + kQVPScrambleStart, frameLength - kQVPScrambleStart, keyState);
}

}  // namespace

uint16_t QVPCheckCS(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

uint16_t QVPCheckCS4(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    sum += (static_cast<uint32_t>(bytes[i]) << 24) | (static_cast<uint32_t>(bytes[i + 1]) << 16) |
           (static_cast<uint32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
  }
  if (i < length) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < length ? bytes[i + k] : 0);
    sum += word;
  }
  return static_cast<uint16_t>((sum >> 16) + (sum & 0xFFFF));
}

uint16_t QVPCheckCRC(const uint8_t* bytes, size_t length) {
  // The runtime's CRC-16 answers the register with its bytes exchanged.
  const uint16_t swapped = KLCrc16(bytes, static_cast<uint32_t>(length), 0);
  return static_cast<uint16_t>((swapped >> 8) | (swapped << 8));
}

void QVPScramble(uint8_t* bytes, size_t length, uint32_t* state) {
  uint32_t s = *state;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    bytes[i] ^= static_cast<uint8_t>(s >> 24);
    bytes[i + 1] ^= static_cast<uint8_t>(s >> 16);
    bytes[i + 2] ^= static_cast<uint8_t>(s >> 8);
    bytes[i + 3] ^= static_cast<uint8_t>(s);
    s = QVPScrambleStep(s);
  }
  if (i < length) {
    for (size_t k = 0; i + k < length; ++k) bytes[i + k] ^= static_cast<uint8_t>(s >> (24 - 8 * k));
    s = QVPScrambleStep(s);
  }
  *state = s;
}

uint16_t QVPSendCS(uint8_t* frame, size_t frameLength, uint32_t*) { return QVPCheckCS(frame, frameLength); }
uint16_t QVPSendCS4(uint8_t* frame, size_t frameLength, uint32_t*) { return QVPCheckCS4(frame, frameLength); }
uint16_t QVPSendCRC(uint8_t* frame, size_t frameLength, uint32_t*) { return QVPCheckCRC(frame, frameLength); }

uint16_t QVPSendCS4Scrambled(uint8_t* frame, size_t frameLength, uint32_t* keyState) {
  ScrambleData(frame, frameLength, keyState);
  return QVPCheckCS4(frame, frameLength);
}

uint16_t QVPSendCRCScrambled(uint8_t* frame, size_t frameLength, uint32_t* keyState) {
  ScrambleData(frame, frameLength, keyState);
  return QVPCheckCRC(frame, frameLength);
}

void QVPCopyPlain(uint8_t* destination, const uint8_t* source, size_t length, uint32_t*) {
  if (length) std::memmove(destination, source, length);
}

void QVPCopyUnscrambled(uint8_t* destination, const uint8_t* source, size_t length, uint32_t* keyState) {
  if (!length) return;
  std::memmove(destination, source, length);
  QVPScramble(destination, length, keyState);
}

const char* QVPCheckName(QVPVerifyCheck check) {
  if (check == QVPCheckCS) return "CS";
  if (check == QVPCheckCS4) return "CS4";
  return "CRC";
}
