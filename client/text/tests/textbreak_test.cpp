// Text break scanner and text utilities.
#include "client/text/textbreak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/klcodepage.h"
#include "testing/console_capture.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

// Checks the break scanner, import cleaning, word breaking, edits of handle bytes and rectangle
// helpers. The text calls take a pointer with an explicit length, so U lends a string's bytes
// without copying, and the string must outlive the call. The scanner and word breaker write their
// answer back through the length or position argument, so that variable is set again before each
// new case.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(TextBreak, Tokens) {
  const std::string text = "abc\tdef";
  // length goes in as the bytes left to scan and comes back as the bytes in the token: 7 in, 3 out
  // for abc.
  int32_t length = 7;
  EXPECT_EQ(NextBreakToken(U(text), &length), kTokenTextBeforeBreak);
  EXPECT_EQ(length, 3);
  length = 4;
  EXPECT_EQ(NextBreakToken(U(text) + 3, &length), kTokenTab);
  EXPECT_EQ(length, 1);
  length = 3;
  EXPECT_EQ(NextBreakToken(U(text) + 4, &length), kTokenTextToEnd);
  EXPECT_EQ(length, 3);
  const std::string cr = "\rx";
  length = 2;
  EXPECT_EQ(NextBreakToken(U(cr), &length), kTokenLineEnd);
  EXPECT_EQ(length, 1);
  length = 0;
  EXPECT_EQ(NextBreakToken(U(cr), &length), kTokenTextToEnd);
  EXPECT_EQ(NextBreakToken(nullptr, &length), kTokenTextToEnd);

  // The capture must start before the scans. Each of the two calls meets the form feed and writes
  // one line, hence the doubled text.
  vell::testing::ConsoleCapture console;
  const std::string ff = "ab\fcd";
  length = 5;
  EXPECT_EQ(NextBreakToken(U(ff), &length), kTokenTextBeforeBreak);
  EXPECT_EQ(length, 2);
  length = 3;
  EXPECT_EQ(NextBreakToken(U(ff) + 2, &length), kTokenTextToEnd);
  EXPECT_EQ(console.Text(), "Unconverted Form Feed encountered.\nUnconverted Form Feed encountered.\n");
}

TEST(TextBreak, CleanImportedText) {
  // LF and CR side by side in either order become one CR, but two LFs become two. One literal is
  // split before b because \x1eb would read b as another hex digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb", "a\rb"},   {"a\n\rb", "a\rb"},   {"a\n\nb", "a\r\rb"}, {"a\n", "a\r"},     {"a\r\n", "a\r"},
      {"t\tx\x1f", "t\tx\x1f"}, {"a\f\x01\x1e" "b", "ab"}, {"\xE9\x80", "\xE9\x80"}, {"", ""},
  };
  for (const auto& c : cases) {
    // The spare byte filled with 0xEE would show a write past the input's size.
    std::vector<uint8_t> out(c.in.size() + 1, 0xEE);
    const int32_t n = CleanImportedText(U(c.in), static_cast<int32_t>(c.in.size()), out.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)), c.out);
    EXPECT_EQ(out[c.in.size()], 0xEE);
  }
  // Nothing beyond the length is looked at: a CR there does not pair with the LF.
  const std::string tail = "a\n\r";
  uint8_t out[4];
  EXPECT_EQ(CleanImportedText(U(tail), 2, out), 2);
  EXPECT_EQ(out[1], '\r');
}

TEST(TextBreak, WordBreakSingleByte) {
  const std::string hello = "hello world";
  // Position 8 in hello world moves back to 6, just after the space at 5. A forced break at 7
  // gives 6, yet 0 and 1 both give 1, so it still takes at least one byte.
  const struct {
    std::string text;
    int32_t position;
    bool force;
    int32_t result, breakAt;
  } cases[] = {
      {hello, 8, false, kBreakAfterSpace, 6},
      {hello, 11, false, kBreakAfterSpace, 6},
      {"tab\there", 6, false, kBreakAfterSpace, 4},
      {"extraordinary", 7, false, kBreakNone, 0},
      {"extraordinary", 7, true, kBreakForced, 6},
      {"extraordinary", 1, true, kBreakForced, 1},
      {"extraordinary", 0, true, kBreakForced, 1},
      {hello, 12, false, kBreakBeyondText, 12},
      {hello, -1, false, kBreakBadArguments, -1},
  };
  for (const auto& c : cases) {
    int32_t position = c.position;
    EXPECT_EQ(FindWordBreak(U(c.text), static_cast<int32_t>(c.text.size()), &position, c.force, 1252), c.result)
        << c.text << " at " << c.position;
    EXPECT_EQ(position, c.breakAt) << c.text << " at " << c.position;
  }
  int32_t position = 0;
  EXPECT_EQ(FindWordBreak(nullptr, 3, &position, false, 1252), kBreakBadArguments);
}

TEST(TextBreak, WordBreakTwoByte) {
  vell::testing::ProgramResourcesSlot program;  // the line-break tables
  // Hiragana a, i, then the ideographic full stop, which may not begin a line.
  const std::string text = "\x82\xA0\x82\xA2\x81\x42";
  int32_t position = 6;
  // A break at 4 would put the full stop at a line start, so the search goes back to 2.
  EXPECT_EQ(FindWordBreak(U(text), 6, &position, false, 932), kBreakAfterSpace);
  EXPECT_EQ(position, 2);
  position = 4;  // the full stop keeps the i with it
  EXPECT_EQ(FindWordBreak(U(text), 6, &position, false, 932), kBreakAfterSpace);
  EXPECT_EQ(position, 2);
  const std::string three = " ¢¤";
  position = 4;
  EXPECT_EQ(FindWordBreak(U(three), 6, &position, false, 932), kBreakAfterSpace);
  EXPECT_EQ(position, 4);
  // A lead byte as the last byte: nothing past the text is read.
  const std::string cut = "\x82\xA0\x82";
  position = 3;
  EXPECT_EQ(FindWordBreak(U(cut), 3, &position, false, 932), kBreakAfterSpace);
  EXPECT_EQ(position, 2);
  const std::string one = "\x82\xA0";
  position = 2;
  // The forced break keeps the two-byte character whole: 2, not 1.
  EXPECT_EQ(FindWordBreak(U(one), 2, &position, true, 932), kBreakForced);
  EXPECT_EQ(position, 2);
}

std::string HandleText(KLHandle h) {
  uint32_t n = KLGetHandleSize(h);
  std::string s(n, '\0');
  (void)KLHandToPtr(h, s.data(), &n);
  return s;
}

TEST(TextBreak, HandleEdits) {
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand("one\rtwo\r", &h, 8), 0);
  // AddLineFeeds makes a new handle and leaves h as it was, so both need disposing.
  KLHandle lf = AddLineFeeds(h);
  ASSERT_NE(lf, 0u);
  EXPECT_EQ(HandleText(lf), "one\r\ntwo\r\n");
  KLDispose(&lf);

  EXPECT_EQ(InsertBytes(h, 3, "!!", 2), 1);
  EXPECT_EQ(HandleText(h), "one!!\rtwo\r");
  EXPECT_EQ(InsertBytes(h, 11, "x", 1), 0);
  EXPECT_EQ(DeleteBytes(h, 0, 3), 1);
  EXPECT_EQ(HandleText(h), "!!\rtwo\r");
  // 5 + 3 passes the 7 bytes left, so the delete is refused whole.
  EXPECT_EQ(DeleteBytes(h, 5, 3), 0);
  EXPECT_EQ(HandleText(h), "!!\rtwo\r");
  KLDispose(&h);
}

TEST(TextBreak, Rects) {
  const TextRect a{0, 0, 10, 10}, b{5, 5, 20, 20}, c{10, 0, 20, 10};
  TextRect out{};
  EXPECT_EQ(IntersectRects(&a, &b, &out), 1);
  const TextRect want{5, 5, 10, 10};
  EXPECT_EQ(RectsEqual(&out, &want), 1);
  // The two share only the edge at 10, which is no overlap; the output pointer may be null here.
  EXPECT_EQ(IntersectRects(&a, &c, nullptr), 0);
  EXPECT_EQ(RectsEqual(&a, &a), 1);
  EXPECT_EQ(RectsEqual(&a, &b), 0);
  EXPECT_EQ(RectsEqual(&a, nullptr), 0);
}

}  // namespace
