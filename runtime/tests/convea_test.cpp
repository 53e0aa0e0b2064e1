#include <gtest/gtest.h>

#include <string>

#include "runtime/klcodepage.h"
#include "runtime/klconvea.h"

namespace {

// Converts with a converter of the pair into `room` bytes; checks that nothing was written
// beyond the room.
std::string Conv(const std::string& text, uint16_t from, uint16_t to, int32_t mode = kConvertBytes,
                 uint16_t room = 1000, uint16_t* consumed = nullptr) {
  CEastAsianConverter conv;
  EXPECT_EQ(conv.SetCodePages(from, to), 0);
  std::string buf(room + 8, '\xAA');
  uint16_t len = room;
  const uint16_t used = conv.Convert(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()),
                                     reinterpret_cast<uint8_t*>(buf.data()), &len, mode);
  EXPECT_LE(len, room);
  EXPECT_EQ(buf.substr(room), std::string(8, '\xAA')) << "written beyond the destination";
  if (consumed) *consumed = used;
  return buf.substr(0, len);
}

const std::string ESC = "\x1B";

TEST(EastAsian, OnlyMultiByteCodePagesAreAccepted) {
  CEastAsianConverter conv;
  EXPECT_EQ(conv.SetCodePages(1252, 932), -1);
  EXPECT_EQ(conv.SetCodePages(932, 20005), -1);
  EXPECT_EQ(conv.SetCodePages(20001, 20002), 0);
}

TEST(EastAsian, ShiftJISAndJISArithmetic) {
  EXPECT_EQ(Conv("\x88\x9F", 932, 20002), ESC + "$B0!" + ESC + "(J");
  EXPECT_EQ(Conv(ESC + "$B0!" + ESC + "(J", 20002, 932), "\x88\x9F");
  // Every JIS X 0208 pair goes to Shift-JIS and back unchanged.
  for (int c1 = 0x21; c1 <= 0x7E; ++c1) {
    std::string jis = ESC + "$B";
    for (int c2 = 0x21; c2 <= 0x7E; ++c2) jis += {static_cast<char>(c1), static_cast<char>(c2)};
    jis += ESC + "(J";
    const std::string sjis = Conv(jis, 20002, 932);
    ASSERT_EQ(sjis.size(), 2u * 94) << std::hex << c1;
    EXPECT_EQ(Conv(sjis, 932, 20002), jis) << std::hex << c1;
    std::string euc;
    for (int c2 = 0x21; c2 <= 0x7E; ++c2) euc += {static_cast<char>(c1 + 0x80), static_cast<char>(c2 + 0x80)};
    EXPECT_EQ(Conv(euc, 20001, 932), sjis) << std::hex << c1;
    EXPECT_EQ(Conv(sjis, 10001, 20001), euc) << std::hex << c1;
  }
}

TEST(EastAsian, EucToSevenBitSwitchesSets) {
  EXPECT_EQ(Conv("a\xB0\xA1" "b", 20001, 20002), "a" + ESC + "$B0!" + ESC + "(Jb");
  EXPECT_EQ(Conv("\xB0\xA1", 936, 20004), ESC + "$(A0!" + ESC + "(T");
  EXPECT_EQ(Conv("\xB0\xA1", 949, 20003), ESC + "$(C0!" + ESC + "(B");
  EXPECT_EQ(Conv("\x8E\xB1", 20001, 20002), ESC + "(I1" + ESC + "(J");
  // A katakana prefix without a katakana byte after it is dropped; the next byte stays.
  EXPECT_EQ(Conv("\x8E" "A", 20001, 20002), "A");
  EXPECT_EQ(Conv("\x01\x80z", 20001, 20002), "z");
}

TEST(EastAsian, HalfWidthKatakana) {
  EXPECT_EQ(Conv(ESC + "(I1" + ESC + "(J", 20002, 932), "\xB1");
  EXPECT_EQ(Conv("\xB1\xB2", 932, 20002), ESC + "(I12" + ESC + "(J");
  // EUC-JP marks katakana with 0x8E, so the text reads back the same.
  EXPECT_EQ(Conv(ESC + "(I12", 20002, 20001), "\x8E\xB1\x8E\xB2");
  EXPECT_EQ(Conv("\xB1" "a\xB2", 932, 20001), "\x8E\xB1" "a\x8E\xB2");
  EXPECT_EQ(Conv("\x8E\xB1" "a\x8E\xB2", 20001, 932), "\xB1" "a\xB2");
  // Shift-out followed by a katakana byte.
  EXPECT_EQ(Conv(ESC + "(I\x0E\xB3", 20002, 932), "\xB3");
}

TEST(EastAsian, EucJapaneseToShiftJISEqualsTheTwoSteps) {
  const std::string euc = "Mail \xC6\xFC\xCB\xDC\r\n\x8E\xB6\x8E\xC5 ok\n\xA4\xA2";
  for (int32_t mode : {kConvertDestLineEnds, kConvertLineEndLF, kConvertBytes}) {
    // The line ends follow the final destination's convention in mode 0.
    const std::string jis = Conv(euc, 20001, 20002, KLLineEndKind(mode, 20001, 932));
    EXPECT_EQ(Conv(euc, 20001, 932, mode), Conv(jis, 20002, 932, kConvertBytes)) << mode;
  }
}

TEST(EastAsian, RoundTripsWithEveryLineEndMode) {
  // ASCII, kanji, katakana, and each kind of line end.
  const std::string sjis = "Re: \x93\xFA\x96\x7B\r\n\xB6\xC5\rtext\n\x82\xA0";
  struct Case {
    int32_t mode;
    const char* eol[3];  // what CR LF, CR and LF become in the Shift-JIS text at the end
  } cases[] = {
      {kConvertDestLineEnds, {"\r\n", "\r\n", "\r\n"}},
      {kConvertSourceLineEnds, {"\r\n", "\r\n", "\r\n"}},
      {kConvertLineEndCR, {"\r", "\r", "\r"}},
      {kConvertLineEndLF, {"\n", "\n", "\n"}},
      {kConvertLineEndCRLF, {"\r\n", "\r\n", "\r\n"}},
      {kConvertBytes, {"\r\n", "\r", "\n"}},
  };
  for (const Case& c : cases) {
    const std::string want =
        std::string("Re: \x93\xFA\x96\x7B") + c.eol[0] + "\xB6\xC5" + c.eol[1] + "text" + c.eol[2] + "\x82\xA0";
    for (uint16_t middle : {20002, 20001, 10001}) {
      const std::string there = Conv(sjis, 932, middle, c.mode);
      EXPECT_EQ(Conv(there, middle, 932, c.mode == kConvertSourceLineEnds ? kConvertLineEndCRLF : c.mode), want)
          << "mode " << c.mode << " via " << middle;
    }
  }
  // Chinese and Korean through their 7-bit forms.
  const std::string gb = "a\xD6\xD0\xCE\xC4\r\nb";
  EXPECT_EQ(Conv(Conv(gb, 936, 20004, kConvertLineEndLF), 20004, 10025, kConvertLineEndCRLF), gb);
  const std::string ks = "\xC7\xD1\xB1\xB9 x";
  EXPECT_EQ(Conv(Conv(ks, 10003, 20003), 20003, 949), ks);
}

TEST(EastAsian, ModeSixOnlyBetweenShiftJISForms) {
  EXPECT_EQ(Conv("a\r\nb\x82\xA0", 932, 10001, kConvertEastAsianRaw), "a\r\nb\x82\xA0");
  EXPECT_EQ(Conv("a\r\nb\x82\xA0", 932, 10001, kConvertLineEndCR), "a\rb\x82\xA0");
  EXPECT_EQ(Conv("a\r\nb", 932, 932, kConvertLineEndLF), "a\nb");
  // Elsewhere mode 6 is mode 5: CR and LF pass as bytes.
  EXPECT_EQ(Conv("a\r\nb", 20001, 20002, kConvertEastAsianRaw), "a\r\nb");
}

TEST(EastAsian, PairsWithoutWork) {
  uint16_t consumed = 9;
  EXPECT_EQ(Conv("\xB0\xA1", 949, 10003, kConvertLineEndCR, 100, &consumed), "");
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(Conv("\xB0\xA1", 936, 10025, kConvertBytes, 100, &consumed), "");
  // Through KLConvertText the mode-5 copy takes over.
  KLInitTextConverter();
  char out[8];
  uint16_t len = sizeof(out);
  EXPECT_EQ(KLConvertText("\xB0\xA1", 2, 949, out, &len, 10003, kConvertBytes), 2);
  EXPECT_EQ(std::string(out, len), "\xB0\xA1");
  len = sizeof(out);
  EXPECT_EQ(KLConvertText("\xB0\xA1", 2, 949, out, &len, 10003, kConvertLineEndCR), 0);
  EXPECT_EQ(len, 0);
  KLDisposeTextConverter();
}

TEST(EastAsian, BadInputGetsAClearResult) {
  struct Case {
    std::string text;
    uint16_t from, to;
    std::string want;
  } cases[] = {
      {"ab\x88", 932, 20002, "ab"},                          // dangling lead byte at the end
      {"a\x88" "\x20" "b", 932, 20002, "a b"},              // lead byte with an invalid trail
      {"ab\x88", 932, 20001, "ab"},
      {"ab\x88", 932, 10001, "ab\x88"},                    // copied singly between Shift-JIS forms
      {"ab" + ESC, 20002, 932, "ab"},                      // a lone ESC
      {"ab" + ESC + "$", 20002, 20001, "ab"},              // an escape sequence cut short
      {"ab" + ESC + "$(", 20002, 932, "ab"},
      {ESC + "&@x" + ESC + "Zy", 20002, 932, "xy"},        // ignored sequences
      {ESC + "$B0", 20002, 932, ""},                       // half a pair at the end
      {ESC + "$B0!0", 20002, 932, "\x88\x9F"},
      {"\xB0", 20001, 20002, ESC + "$B0" + ESC + "(J"},     // a lone EUC byte
      {ESC + "$B\x01\x7F", 20002, 20001, ""},               // bytes outside the set dropped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Conv(c.text, c.from, c.to), c.want) << c.from << "->" << c.to;
  }
}

TEST(EastAsian, DestinationRoomAndReserves) {
  // Into 7-bit text each step keeps 10 bytes in reserve; into Shift-JIS and EUC 5.
  uint16_t consumed = 0;
  EXPECT_EQ(Conv("abcdefghijklmnop", 932, 20002, kConvertBytes, 14, &consumed), "abcd");
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(Conv("abcdefghij", 20002, 932, kConvertBytes, 8, &consumed), "abc");
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(Conv("abcdef", 932, 932, kConvertBytes, 4, &consumed), "abcd");
  EXPECT_EQ(Conv("ab\x82\xA0", 932, 10001, kConvertLineEndCR, 3, &consumed), "ab");  // a pair is never cut
  EXPECT_EQ(consumed, 2);

  // Every room from 1 to 60 for every step: never beyond the room, and what was consumed
  // converts to exactly what was written.
  const std::string sjis = "x\x88\x9F\xB1\xB2\xB3\xB4\r\n\x93\xFA\xB5\xB6\xB7\xB8\xB9 end";
  const std::string euc = Conv(sjis, 932, 20001);
  for (uint16_t room = 1; room <= 60; ++room) {
    struct {
      const std::string& text;
      uint16_t from, to;
    } pairs[] = {{sjis, 932, 20002}, {sjis, 932, 20001}, {euc, 20001, 932}, {euc, 20001, 20002}};
    for (const auto& p : pairs) {
      const std::string out = Conv(p.text, p.from, p.to, kConvertBytes, room, &consumed);
      if (consumed) {
        EXPECT_EQ(out, Conv(p.text.substr(0, consumed), p.from, p.to)) << room << " " << p.from << "->" << p.to;
      }
    }
  }
}

}  // namespace
