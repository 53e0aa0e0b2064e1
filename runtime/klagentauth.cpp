/*
 * Chains two MD5 hashes: the 16-byte digest made by the first function is an input of the second,
 * so both ends must form it from identical bytes.
 */
#include "runtime/klagentauth.h"

#include <algorithm>
#include <cstring>

#include "runtime/klmd5.h"

void KLAgentPasswordDigest(const uint8_t* userId, size_t userIdLength, const uint8_t* password,
                           size_t passwordLength, uint8_t digest[16]) {
  uint8_t upper[kKLAgentPasswordMax] = {};
  const size_t n = std::min(passwordLength, kKLAgentPasswordMax);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = password[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
  }
  CMD5 md5;
  md5.Update(userId, userIdLength);
  // Hashes the n real bytes without the array's zeros: a 5-byte password adds 5 bytes, a 20-byte
  // one its first 12.
  md5.Update(upper, n);
  md5.Final();
  std::memcpy(digest, md5.Digest(), 16);
  std::memset(upper, 0, sizeof upper);
}

void KLAgentChallengeAnswer(const uint8_t* challenge, size_t challengeLength, const uint8_t digest[16],
                            uint8_t answer[16]) {
  CMD5 md5;
  md5.Update(challenge, challengeLength);
  md5.Update(digest, 16);
  md5.Final();
  std::memcpy(answer, md5.Digest(), 16);
}
