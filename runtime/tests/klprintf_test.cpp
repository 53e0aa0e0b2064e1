/*
 * Checks the formatter through its three outputs: a returned string, a bounded buffer and a C
 * stream. The expected texts pin down where it departs from C's printf: # on %s takes a
 * length-prefixed string, l means 32 bits, and a cut buffer reports what was written, not what was
 * wanted. Formats that the compile-time check would refuse are wrapped in KLRuntimeFormat. The two
 * global string buffers are refilled by the test that uses them.
 */
#include "runtime/klprintf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/klstring.h"

namespace {

KLStr255 gTen;
KLStr255 gEmpty;

std::string Pstr(std::string_view s, unsigned char* buf) {
  KLPStrSet(buf, s);
  return std::string(s);
}

TEST(Format, LengthPrefixedStrings) {
  Pstr("abcdefghij", gTen);
  Pstr("", gEmpty);
  const unsigned char* null_pstr = nullptr;
  const char* null_str = nullptr;
  EXPECT_EQ(KLStringPrintf("[%#s]", gEmpty), "[]");
  EXPECT_EQ(KLStringPrintf("[%#5s]", gEmpty), "[     ]");
  // The precision of 3 has no effect on a length-prefixed string; the length byte alone decides.
  EXPECT_EQ(KLStringPrintf("[%#.3s]", gTen), "[abcdefghij]");
  EXPECT_EQ(KLStringPrintf("[%#s]", null_pstr), "[(null)]");
  EXPECT_EQ(KLStringPrintf("[%s]", null_str), "[(null)]");
  EXPECT_EQ(KLStringPrintf("[%-#8s|%#-8s]", gEmpty, gEmpty), "[        |        ]");
  KLPStrSet(gTen, "ab");
  EXPECT_EQ(KLStringPrintf("[%-#5s][%#5s][%#S]", gTen, gTen, gTen), "[ab   ][   ab][ab]");

  // Zero bytes inside a length-prefixed string are printed.
  KLStr255 with_zero;
  KLPStrSet(with_zero, std::string_view("a\0b", 3));
  EXPECT_EQ(KLStringPrintf("%#s", with_zero), std::string("a\0b", 3));
}

TEST(Format, StandardConversions) {
  struct Case {
    std::string got;
    // A negative * width means left alignment, and a negative * precision counts as none. The h
    // and hh sizes cut the value: 70000 - 65536 = 4464 and 300 - 256 = 44.
    std::string expected;
  } cases[] = {
      {KLStringPrintf("%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42, 42), "42|   42|42   |00042|+42| 42"},
      {KLStringPrintf("%*d|%-*d|%.*d", 4, 7, 4, 7, 3, 7), "   7|7   |007"},
      {KLStringPrintf("%*d|", -4, 7), "7   |"},
      {KLStringPrintf("%.*s|", -1, "abc"), "abc|"},
      {KLStringPrintf("%x|%X|%#x|%#o|%o", 255u, 255u, 255u, 8u, 8u), "ff|FF|0xff|010|10"},
      {KLStringPrintf("%u|%i", 4000000000u, -5), "4000000000|-5"},
      {KLStringPrintf("%.2f|%e|%g|%G", 3.14159, 1500.0, 0.0001, 1e20), "3.14|1.500000e+03|0.0001|1E+20"},
      {KLStringPrintf("%c%c|%3c", 'o', 'k', 'x'), "ok|  x"},
      {KLStringPrintf("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |"},
      {KLStringPrintf("100%%"), "100%"},
      {KLStringPrintf("%hd|%hu|%hhd", 70000, 70000u, 300), "4464|4464|44"},
      {KLStringPrintf("%I64d|%lld|%zu", static_cast<long long>(1) << 40, -(static_cast<long long>(1) << 40),
                      static_cast<size_t>(1) << 33),
       "1099511627776|-1099511627776|8589934592"},
      // Plain decimals at the ends of their ranges (written without the C library).
      {KLStringPrintf("%d|%d|%d|%u", 0, INT32_MIN, INT32_MAX, 0xFFFFFFFFu), "0|-2147483648|2147483647|4294967295"},
      {KLStringPrintf("%lld|%llu", static_cast<long long>(INT64_MIN), static_cast<unsigned long long>(UINT64_MAX)),
       "-9223372036854775808|18446744073709551615"},
      // Not conversions: written as they stand (a checked format refuses them while compiling).
      {KLStringPrintf(KLRuntimeFormat("%y|%")), "%y|%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// 'l' is 32-bit, as on the original platform: a 32-bit argument prints correctly even
// with garbage in the upper half of its 64-bit slot.
TEST(Format, LongIs32Bit) {
  EXPECT_EQ(KLStringPrintf("%ld|%lu|%lx", -1, 0xFFFFFFFFu, 0xDEADBEEFu), "-1|4294967295|deadbeef");
  // Only the low half counts: 0x100000005 & 0xFFFFFFFF = 5.
  EXPECT_EQ(KLStringPrintf(KLRuntimeFormat("%ld"), static_cast<long>(0x100000005L)), "5");
}

TEST(Format, PointersAndWideAndCounted) {
  EXPECT_EQ(KLStringPrintf("%p", reinterpret_cast<void*>(0xABCDEF)), "00ABCDEF");
  EXPECT_EQ(KLStringPrintf("%p", reinterpret_cast<void*>(0x12345678ABCDull)), "12345678ABCD");
  // 0x263A has no counterpart in the narrow output and comes out as a question mark.
  const char16_t wide[] = {'h', 'i', 0x263A, 0};
  EXPECT_EQ(KLStringPrintf("%S|%ls|%.2S|%hS", wide, wide, wide, "narrow"), "hi?|hi?|hi|narrow");
  EXPECT_EQ(KLStringPrintf("%C%lc", 'a', 0x263A), "a?");
  // The first field limits the output: 3 of the six characters are printed.
  KLCountedString counted{3, 8, "abcdef"};
  const KLCountedString* null_counted = nullptr;
  EXPECT_EQ(KLStringPrintf("%Z|%Z", &counted, null_counted), "abc|(null)");
  int n = 0;
  short hn = 0;
  // Counts are only stored for formats known at run time; a checked format refuses %n.
  EXPECT_EQ(KLStringPrintf(KLRuntimeFormat("abc%n-%hn"), &n, &hn), "abc-");
  // Each count covers what was written before its %n: "abc" is 3 and "abc-" is 4.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(hn, 4);
}

TEST(Format, BufferIsCutAndTerminated) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Seven characters and the terminator fill the eight bytes. The result is 7 and not the 12 of
  // the full text, so it does not reveal how much was cut.
  EXPECT_EQ(KLsnprintf(buf, sizeof buf, "%s-%d", "abcdef", 12345), 7);
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(KLsnprintf(buf, 1, "abc"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(KLsnprintf(nullptr, 0, "abc"), 0);

  std::string wide = KLStringPrintf("%300d|", 1);
  EXPECT_EQ(wide.size(), 301u);
  // The field of 300 places ends with the 1 at index 299, and the bar follows at 300.
  EXPECT_EQ(wide.substr(297), "  1|");
}

TEST(Format, StreamCountsAndReportsErrors) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KLfprintf(f, "%s %d\n", "line", 7), 7);
  std::rewind(f);
  char back[16] = {0};
  ASSERT_NE(std::fgets(back, sizeof back, f), nullptr);
  EXPECT_STREQ(back, "line 7\n");
  std::fclose(f);

  // This device fails writes for lack of space; where it cannot be opened, the check is skipped.
  FILE* full = std::fopen("/dev/full", "w");
  if (full) {
    // Without buffering the write fails inside the call; a buffered one could fail as late as
    // fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(KLfprintf(full, "%s", "nowhere"), -1);
    std::fclose(full);
  }
}

}  // namespace
