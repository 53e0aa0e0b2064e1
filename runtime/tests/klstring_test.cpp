/*
 * Exercises the length-prefixed string routines, in which byte 0 holds the length and up to 255
 * characters follow, together with the conversions to and from zero-terminated text and the block
 * fill helpers. Typically a case wraps a text in a PStr, runs one routine on the raw buffer and
 * reads the result back through KLPStrToString. PStr itself is built with KLPStrSet, so an error
 * in either of those two disturbs nearly all the other results.
 */
#include "runtime/klstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A KLStr255 buffer with a guard region after byte 255, so a write past the end shows.
struct PStr {
  unsigned char bytes[256 + 16];
  explicit PStr(std::string_view text = "") {
    // The fill comes before the text, so unused bytes inside the string area hold 0xAB too. The
    // padding test relies on that at byte 7.
    std::memset(bytes, 0xAB, sizeof bytes);
    KLPStrSet(bytes, text);
  }
  unsigned char* p() { return bytes; }
  std::string str() const { return KLPStrToString(bytes); }
  bool guard_intact() const {
    for (size_t i = 256; i < sizeof bytes; ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
};

TEST(PStr, CopyAndNCopy) {
  PStr src("hello");
  PStr dst;
  // The result points just past the last byte written: one length byte and five characters give
  // dst + 6.
  EXPECT_EQ(KLPStrCopy(dst.p(), src.p()), dst.p() + 6);
  EXPECT_EQ(dst.str(), "hello");

  struct Case {
    int maximum;
    std::string expected;
  } cases[] = {{0, ""}, {3, "hel"}, {5, "hello"}, {255, "hello"}, {-4, ""}};
  for (const auto& c : cases) {
    // The old text is longer than the source, so leftovers of it would show in the result.
    PStr out("zzzzzzzz");
    KLPStrNCopy(out.p(), src.p(), c.maximum);
    EXPECT_EQ(out.str(), c.expected) << c.maximum;
  }
}

TEST(PStr, CatOverflowKeepsWholeSourceAtTheEnd) {
  // 254 + 3 is two more than fits. The destination gives up its last two characters, leaving 252,
  // and the source stays whole.
  PStr dst(std::string(254, 'a'));
  PStr xyz("XYZ");
  KLPStrCat(dst.p(), xyz.p());
  EXPECT_EQ(dst.str(), std::string(252, 'a') + "XYZ");
  EXPECT_TRUE(dst.guard_intact());

  PStr small("ab");
  KLPStrCat(small.p(), xyz.p());
  EXPECT_EQ(small.str(), "abXYZ");
}

TEST(PStr, NCat) {
  PStr abc("abc");
  PStr nine("123456789");
  // The maximum limits the total length, not the number of characters added: nine are there, so
  // one more fits. With 5, a destination that is already longer is itself cut.
  KLPStrNCat(nine.p(), abc.p(), 10);
  EXPECT_EQ(nine.str(), "123456789a");

  PStr longer("123456789");
  KLPStrNCat(longer.p(), abc.p(), 5);
  EXPECT_EQ(longer.str(), "12345");
}

TEST(PStr, InsertStaysWithin255) {
  // The position counts the characters that stay in front, and a negative one means the start. The
  // source is cut to the room left: with a maximum of 7 and "hello" in place, two characters of
  // "XYZ" go in.
  struct Case {
    std::string dst;
    int position;
    std::string src;
    int maximum;
    std::string expected;
  } cases[] = {
      {"hello", 2, "XY", 255, "heXYllo"},
      {"hello", -3, "XY", 255, "XYhello"},
      {"hello", 5, "XY", 255, "helloXY"},
      {"hello", 6, "XY", 255, "hello"},  // past the end: nothing
      {"hello", 1, "XYZ", 7, "hXYello"},
      {"hello", 1, "XYZ", 5, "hello"},  // nothing fits
  };
  for (const auto& c : cases) {
    PStr d(c.dst), s(c.src);
    KLPStrInsert(d.p(), c.position, s.p(), c.maximum);
    EXPECT_EQ(d.str(), c.expected) << c.dst << " @" << c.position;
  }
  PStr full(std::string(250, 'a'));
  PStr ten("0123456789");
  // A maximum of 1000 is still held to 255, so five of the ten digits fit and the old text keeps
  // all its characters.
  KLPStrInsert(full.p(), 0, ten.p(), 1000);
  EXPECT_EQ(full.str(), "01234" + std::string(250, 'a'));
  EXPECT_TRUE(full.guard_intact());
}

TEST(PStr, InsertChar) {
  PStr s("abc");
  KLPStrInsertChar(s.p(), 3, 'd');
  EXPECT_EQ(s.str(), "abcd");
  // The text is four characters long here, so position 5 lies beyond the end and nothing changes,
  // whereas position 3 on "abc" appended.
  KLPStrInsertChar(s.p(), 5, 'e');
  EXPECT_EQ(s.str(), "abcd");
  KLPStrInsertChar(s.p(), -1, '>');
  EXPECT_EQ(s.str(), ">abcd");

  PStr full(std::string(255, 'a'));
  KLPStrInsertChar(full.p(), 10, 'b');
  EXPECT_EQ(full.str(), std::string(255, 'a'));
  EXPECT_TRUE(full.guard_intact());
}

TEST(PStr, Delete) {
  // Positions count from 1 here, unlike those for inserting, and 0 acts as 1. A count that runs
  // past the end is cut: position 4 with count 10 removes just "lo".
  struct Case {
    int position;
    int count;
    std::string expected;
  } cases[] = {{4, 10, "hel"}, {0, 1, "ello"}, {2, 2, "hlo"}, {3, 0, "hello"}, {6, 1, "hello"}, {1, 5, ""}};
  for (const auto& c : cases) {
    PStr s("hello");
    EXPECT_EQ(KLPStrDelete(s.p(), c.position, c.count), s.p());
    EXPECT_EQ(s.str(), c.expected) << c.position << "," << c.count;
  }
}

TEST(PStr, EqualUpperBlanksTranslatePad) {
  PStr a("Mail"), b("Mail"), c("mail");
  EXPECT_EQ(KLPStrEqual(a.p(), b.p()), 1);
  EXPECT_EQ(KLPStrEqual(a.p(), c.p()), 0);
  // This comparison ignores case and returns 0 for equal texts, the reverse of the 1 from
  // KLPStrEqual.
  EXPECT_EQ(KLCompareStrings(a.p(), c.p()), 0);

  PStr u("abc-xyz{1}");
  KLPStrUpper(u.p());
  EXPECT_EQ(u.str(), "ABC-XYZ{1}");

  PStr blanks(" a b  c ");
  KLPStrRemoveBlanks(blanks.p());
  EXPECT_EQ(blanks.str(), "abc");

  // The slash occurs twice in the set; its first place decides, so it becomes an underscore and
  // not X.
  PStr t("a/b\\c:d"), set("/\\:/"), repl("__.X");
  KLPStrTranslate(t.p(), set.p(), repl.p());
  EXPECT_EQ(t.str(), "a_b_c.d");

  PStr pad("ab");
  KLPStrPadZero(pad.p(), 6);
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(pad.bytes[i], 0) << i;
  EXPECT_EQ(pad.bytes[7], 0xAB);
}

TEST(PStr, NumToString) {
  struct Case {
    int32_t value;
    std::string text;
  } cases[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    PStr s;
    KLNumToString(c.value, s.p());
    EXPECT_EQ(s.str(), c.text);
  }
}

TEST(PStr, GetWord) {
  EXPECT_STREQ(KLGetWord(0, "one two three"), "one");
  EXPECT_STREQ(KLGetWord(2, "one two three"), "three");
  EXPECT_STREQ(KLGetWord(3, "one two three"), "");
  // Each single space ends a word, so two in a row enclose an empty word 1 and "b" becomes word 2.
  EXPECT_STREQ(KLGetWord(1, "a  b"), "");
  EXPECT_STREQ(KLGetWord(2, "a  b"), "b");
  std::string long_word(80, 'w');
  // A word comes back cut to 51 characters.
  EXPECT_EQ(std::string(KLGetWord(1, ("x " + long_word).c_str())), std::string(51, 'w'));
}

TEST(PStr, Conversions) {
  char c[300];
  std::strcpy(c, "hello");
  unsigned char* p = KLC2PStr(c);
  EXPECT_EQ(KLPStrToString(p), "hello");
  EXPECT_STREQ(KLP2CStr(p), "hello");

  std::string long_text(300, 'x');
  std::vector<char> buf(long_text.begin(), long_text.end());
  buf.push_back(0);
  buf.push_back(0);
  EXPECT_EQ(KLC2PStr(buf.data())[0], 255);

  PStr d;
  KLCToPStrN(d.p(), long_text.c_str(), 400);
  EXPECT_EQ(d.str().size(), 255u);
  KLCToPStrN(d.p(), "abc", 0);
  EXPECT_EQ(d.str(), "");
  KLCToPStrN(d.p(), "abcdef", 4);
  EXPECT_EQ(d.str(), "abcd");
  KLCToPStr(d.p(), "xyz");
  EXPECT_EQ(d.str(), "xyz");

  char out[8];
  PStr src("abcdef");
  KLPToCStrN(out, src.p(), 3);
  EXPECT_STREQ(out, "abc");
  KLPToCStr(out, src.p());
  EXPECT_STREQ(out, "abcdef");

  // The source length is given, so zero bytes count as text: five bytes are offered and the
  // maximum keeps three. A negative length gives an empty string.
  KLPStrFromBytes(d.p(), "a\0b\0c", 5, 3);
  EXPECT_EQ(d.str(), std::string("a\0b", 3));
  KLPStrFromBytes(d.p(), "abc", -1, 3);
  EXPECT_EQ(d.str(), "");
}

TEST(Blocks, ZeroAndFill) {
  unsigned char b[8];
  KLFillBlock(b, 8, 0x5A);
  // Bytes 2 to 4 are cleared; their neighbours must keep the fill value.
  KLZeroBlock(b + 2, 3);
  const unsigned char expected[8] = {0x5A, 0x5A, 0, 0, 0, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(std::memcmp(b, expected, 8), 0);
}

}  // namespace
