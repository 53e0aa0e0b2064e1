/*
 * Tests byte scrambling, the digest and challenge answer used to log in an agent, and the equality
 * check on byte blocks. The scrambling tests compare results with each other, while the digest
 * tests compare against fixed hex text produced through Hex. The tests share no data, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klagentauth.h"
#include "runtime/klmd5.h"
#include "runtime/klscramble.h"

namespace {

std::string Hex(const uint8_t* b, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first, in lower case: 0x0D gives "0d", so expected strings must be lower case too.
    s += k[b[i] >> 4];
    s += k[b[i] & 15];
  }
  return s;
}

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(Scramble, IsItsOwnInverseAndHidesTheText) {
  // Exactly 15 characters with no terminator, hence memcmp rather than a string compare.
  uint8_t text[15];
  std::memcpy(text, "someone@example", 15);
  KLScrambleBytes(text, sizeof text);
  EXPECT_NE(0, std::memcmp(text, "someone@example", 15));
  KLScrambleBytes(text, sizeof text);
  EXPECT_EQ(0, std::memcmp(text, "someone@example", 15));
}

TEST(Scramble, ThePrefixOfAScrambledTextIsTheScrambledPrefix) {
  // Each byte depends on its position only: a user id cut to 15 characters scrambles to the
  // first 15 scrambled bytes of the longer text, as both ends need.
  uint8_t longer[20], shorter[15];
  std::memcpy(longer, "abcdefghijklmnopqrst", 20);
  std::memcpy(shorter, longer, 15);
  KLScrambleBytes(longer, 20);
  KLScrambleBytes(shorter, 15);
  EXPECT_EQ(0, std::memcmp(longer, shorter, 15));
}

TEST(Scramble, LengthPrefixedTextKeepsItsLengthByte) {
  unsigned char p[6] = {5, 'j', 'd', 'o', 'e', 'x'};
  KLScramblePStr(p);
  // The length must stay readable, because the second call needs it to restore the same five
  // bytes.
  EXPECT_EQ(5, p[0]);
  KLScramblePStr(p);
  EXPECT_EQ(0, std::memcmp(p + 1, "jdoex", 5));
}

TEST(AgentAuth, DigestUpperCasesAndCutsThePassword) {
  uint8_t digest[16];
  // "secretpassword" counts as "SECRETPASSWO" (values from an independent MD5).
  KLAgentPasswordDigest(U("jdoe"), 4, U("secretpassword"), 14, digest);
  EXPECT_EQ("0d2374bbd69062ebaa0b78c23df54906", Hex(digest, 16));
  uint8_t same[16];
  KLAgentPasswordDigest(U("jdoe"), 4, U("SECRETPASSWO"), 12, same);
  EXPECT_TRUE(KLSecureEqual(digest, same, 16));
  uint8_t answer[16];
  // The answer is computed from the 16 raw digest bytes, not their hex text.
  KLAgentChallengeAnswer(U("1A2B3C"), 6, digest, answer);
  EXPECT_EQ("57f8941854a97cf4df1e288d78de3e1b", Hex(answer, 16));
}

TEST(AgentAuth, EmptyPasswordStillGivesTheUserIdsDigest) {
  uint8_t digest[16];
  KLAgentPasswordDigest(U("B"), 1, nullptr, 0, digest);
  EXPECT_EQ("9d5ed678fe57bcca610140957afab571", Hex(digest, 16));
}

TEST(SecureEqual, TellsEqualFromDifferent) {
  EXPECT_TRUE(KLSecureEqual("abcdef", "abcdef", 6));
  // Only the last byte differs, and only in case, so the comparison must reach the end.
  EXPECT_FALSE(KLSecureEqual("abcdef", "abcdeF", 6));
  // With length 0 no byte is compared, so different texts count as equal.
  EXPECT_TRUE(KLSecureEqual("x", "y", 0));
}

}  // namespace
