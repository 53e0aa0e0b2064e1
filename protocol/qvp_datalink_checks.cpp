// Frame checks and the data scrambling of the QVP data link.
#include "protocol/qvp_datalink_checks.h"

#include <bit>
#include <cstring>

#include "runtime/klcrc.h"

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Big-endian words read and written whatever the machine's order, through memcpy (no alignment).
uint32_t LoadBig32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

void XorBig64(uint8_t* p, uint64_t key) {
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  v ^= key;
  std::memcpy(p, &v, sizeof v);
}

// Two steps of the keystream at once: s2 = M*(M*s + A) + A = M*M*s + (M + 1)*A.
constexpr uint32_t kTwoStepMultiplier = kQVPScrambleMultiplier * kQVPScrambleMultiplier;
constexpr uint32_t kTwoStepAddend = (kQVPScrambleMultiplier + 1u) * kQVPScrambleAddend;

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
  // Two words a step; the 64-bit total taken modulo 2^32 at the end is the 32-bit sum.
  uint64_t total = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t pair = LoadBig64(bytes + i);
    total += (pair >> 32) + (pair & 0xFFFFFFFFu);
  }
  for (; i + 4 <= length; i += 4) total += LoadBig32(bytes + i);
  if (i < length) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < length ? bytes[i + k] : 0);
    total += word;
  }
  const uint32_t sum = static_cast<uint32_t>(total);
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
  // Two words a step: the first takes the state, the second the state one step on.
  for (; i + 8 <= length; i += 8) {
    XorBig64(bytes + i, (static_cast<uint64_t>(s) << 32) | QVPScrambleStep(s));
    s = s * kTwoStepMultiplier + kTwoStepAddend;
  }
  if (i < length) {
    for (size_t k = 0; i + k < length && k < 4; ++k) bytes[i + k] ^= static_cast<uint8_t>(s >> (24 - 8 * k));
    i += 4;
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
