#include "runtime/klurlesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Escape(const char* source, uint32_t size = 256, char* stopped = nullptr) {
  char out[256];
  std::memset(out, 'Z', sizeof out);
  const char stop = KLUrlEscape(source, out, size);
  if (stopped) *stopped = stop;
  return std::string(out, strnlen(out, size));
}

std::string Unescape(const std::string& source, uint32_t maximum = 100, uint32_t* count = nullptr) {
  char out[2048];
  std::memset(out, 'Z', sizeof out);
  if (maximum >= sizeof out) maximum = sizeof out - 1;
  const uint32_t n = KLUrlUnescape(source.c_str(), out, maximum);
  if (count) *count = n;
  EXPECT_EQ(out[n], 0) << "terminated after the characters written";
  return std::string(out, n);
}

TEST(UrlEscapeTest, EscapesTheSetAndControlBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" ", "%20"},
      {"\xE9", "%E9"},
      {"+", "%2B"},
      {"~", "~"},
      {"%2F", "%2F"},
      {"%2f", "%252f"},
      {"%", "%25"},
      {"a<b>\"#{}|\\^[]`c", "a%3Cb%3E%22%23%7B%7D%7C%5C%5E%5B%5D%60c"},
      {"\x01\x7F\xFF", "%01%7F%FF"},
      {"Fred/x.y?q=1&r", "Fred/x.y?q=1&r"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.out) << c.in;
}

TEST(UrlEscapeTest, AnEscapeThatDoesNotFitIsLeftOut) {
  char stopped = 'x';
  EXPECT_EQ(Escape(" ab", 3, &stopped), "ab");
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(Escape(" ab", 4, &stopped), "%20");
  EXPECT_EQ(stopped, 'a');
  EXPECT_EQ(Escape("abcdef", 4, &stopped), "abc");
  EXPECT_EQ(stopped, 'd');
  // Size 0 writes nothing at all; size 1 only the terminator.
  char guard[2] = {'G', 'G'};
  EXPECT_EQ(KLUrlEscape("abc", guard, 0), 'a');
  EXPECT_EQ(guard[0], 'G');
  EXPECT_EQ(KLUrlEscape("abc", guard, 1), 'a');
  EXPECT_EQ(guard[0], 0);
  EXPECT_EQ(guard[1], 'G');
}

TEST(UrlUnescapeTest, DecodesPlusAndHexKeepingEscapedSlash) {
  EXPECT_EQ(Unescape("%41%2Fb+c"), "A%2Fb c");
  // The escaped slash is kept in either case, as written.
  EXPECT_EQ(Unescape("Q1%2fQ2/x%2F"), "Q1%2fQ2/x%2F");
  EXPECT_EQ(Unescape("%252f"), "%2f");
  EXPECT_EQ(Unescape("%e9%C3"), "\xE9\xC3");
  EXPECT_EQ(Unescape("plain"), "plain");
}

// Malformed escapes are dropped without reading past the terminator (the sanitizer
// build checks the reads: each source sits in an exact-size heap block).
TEST(UrlUnescapeTest, MalformedEscapesAreBounded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%", ""},
      {"ab%", "ab"},
      {"%4", ""},
      {"%4g", "g"},
      {"%g4", "g4"},
      {"%00", ""},
      {"a%00b", "ab"},
      {"%%41", "A"},
  };
  for (const auto& c : cases) {
    const size_t n = std::strlen(c.in) + 1;
    auto* heap = new char[n];
    std::memcpy(heap, c.in, n);
    uint32_t count = 99;
    EXPECT_EQ(Unescape(heap, 100, &count), c.out) << c.in;
    EXPECT_EQ(count, std::strlen(c.out)) << c.in;
    delete[] heap;
  }
}

TEST(UrlUnescapeTest, StopsAtTheMaximum) {
  uint32_t count = 0;
  EXPECT_EQ(Unescape("abcdef", 3, &count), "abc");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Unescape("%41%42%43", 2), "AB");
  EXPECT_EQ(Unescape("abc", 0), "");
  // A long text cut at the 1,023 bytes a URL parser hands over.
  std::string long_text(3000, 'x');
  char out[1024];
  EXPECT_EQ(KLUrlUnescape(long_text.c_str(), out, 1023), 1023u);
  EXPECT_EQ(out[1023], 0);
}

TEST(UrlEscapeTest, RoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) {
    if (c != '%') all.push_back(static_cast<char>(c));
  }
  char escaped[1024];
  EXPECT_EQ(KLUrlEscape(all.c_str(), escaped, sizeof escaped), 0);
  // '+' is escaped, so only blanks come back from '+'; every byte returns as itself.
  EXPECT_EQ(Unescape(escaped, 1000), all);
}

}  // namespace
