#include "runtime/klurl.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Records reports as "U start length text" / "M start length text" and, in pass-through
// mode, rebuilds the text from passed bytes and reported texts in the order they come.
class Recorder : public CUrlScanner {
 public:
  Recorder(int32_t pass_through, int32_t blank_ends, int16_t code_page = 1252)
      : CUrlScanner(pass_through, blank_ends), pass_through_(pass_through == 1) {
    SetCodePage(code_page);
  }

  std::vector<std::string> reports;
  std::string rebuilt;
  std::vector<int32_t> states;

  void PassChar(uint8_t c) override { rebuilt.push_back(static_cast<char>(c)); }
  void OnUrlRange(uint32_t start, uint32_t length) override { Range(start, length); }
  void OnUrl(const char* text) override { Text('U', text); }
  void OnMailAddressRange(uint32_t start, uint32_t length) override { Range(start, length); }
  void OnMailAddress(const char* text) override { Text('M', text); }
  void OnStateChange(int32_t state) override { states.push_back(state); }

 private:
  void Range(uint32_t start, uint32_t length) {
    start_ = start;
    length_ = length;
    // The range is where the reported text sits among the bytes handed on so far.
    if (pass_through_) {
      EXPECT_EQ(start, rebuilt.size());
    }
  }
  void Text(char kind, const char* text) {
    EXPECT_EQ(std::string(text).size(), length_);
    reports.push_back(std::string(1, kind) + " " + std::to_string(start_) + " " + std::to_string(length_) + " " +
                      text);
    rebuilt += text;
  }
  bool pass_through_;
  uint32_t start_ = 0;
  uint32_t length_ = 0;
};

std::vector<std::string> ScanWhole(const std::string& text, int32_t blank_ends = 1, int16_t code_page = 1252) {
  Recorder r(0, blank_ends, code_page);
  r.Scan(text.data(), text.size());
  r.Scan(nullptr, 0);
  return r.reports;
}

using Reports = std::vector<std::string>;

TEST(UrlScanTest, SchemeUrlInSentenceDropsTrailingComma) {
  EXPECT_EQ(ScanWhole("see http://www.example.com/docs/file.txt, more"),
            Reports{"U 4 36 http://www.example.com/docs/file.txt"});
}

TEST(UrlScanTest, BracketsAroundAndAfterUrl) {
  EXPECT_EQ(ScanWhole("(http://a.b/c) x"), Reports{"U 1 12 http://a.b/c"});
  EXPECT_EQ(ScanWhole("http://a.b/c(x) y"), Reports{"U 0 12 http://a.b/c"});
  // After an opening bracket, other brackets may stand inside the URL.
  EXPECT_EQ(ScanWhole("[http://a.b/c(1)]"), Reports{"U 1 15 http://a.b/c(1)"});
}

TEST(UrlScanTest, HostPrefixes) {
  struct Case {
    const char* text;
    Reports expected;
  } cases[] = {
      {"www.host.com.", {"U 0 12 www.host.com"}},
      {"www.", {}},
      {"go www. now", {}},
      {"ftp.x", {"U 0 5 ftp.x"}},
      {"QV.server", {"U 0 9 QV.server"}},
      {"at news.groups.org today", {"U 3 15 news.groups.org"}},
      {"awww.x.com", {}},  // not exactly a prefix: a word with periods, not an address
  };
  for (const auto& c : cases) EXPECT_EQ(ScanWhole(c.text), c.expected) << c.text;
}

TEST(UrlScanTest, MailtoAndNewsUrls) {
  EXPECT_EQ(ScanWhole("mailto:fred@x.com"), Reports{"U 0 17 mailto:fred@x.com"});
  EXPECT_EQ(ScanWhole("MailTo:fred@x.com;"), Reports{"U 0 17 MailTo:fred@x.com"});
  EXPECT_EQ(ScanWhole("news:comp.lang"), Reports{"U 0 14 news:comp.lang"});
  EXPECT_EQ(ScanWhole("other:comp.lang"), Reports{});
}

TEST(UrlScanTest, MailAddresses) {
  struct Case {
    const char* text;
    Reports expected;
  } cases[] = {
      {"mail fred.smith@x.com.", {"M 5 16 fred.smith@x.com"}},
      {"fred@localhost", {}},
      {"fred@x.com, or", {"M 0 10 fred@x.com"}},
      {"to x@[10.1.2.3] now", {"M 3 12 x@[10.1.2.3]"}},
      {"to x@[10.1.2] now", {}},
      {"\"Fred Smith\"@x.com", {"M 0 18 \"Fred Smith\"@x.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanWhole(c.text), c.expected) << c.text;
}

TEST(UrlScanTest, DoublePeriodEndsCandidateAndScanningRestarts) {
  EXPECT_EQ(ScanWhole("http://a..b"), Reports{});
  EXPECT_EQ(ScanWhole("http://a..www.b.c"), Reports{});
  EXPECT_EQ(ScanWhole("http://a.b..c.d/e"), Reports{"U 0 10 http://a.b"});
}

TEST(UrlScanTest, BlanksBeforeAtSignWhenAllowed) {
  EXPECT_EQ(ScanWhole("Fred Smith @x.com", 0), Reports{"M 5 12 Smith @x.com"});
  EXPECT_EQ(ScanWhole("Fred Smith @x.com", 1), Reports{});
}

TEST(UrlScanTest, LongMailAddressIsCut) {
  const std::string local(300, 'a');
  const Reports r = ScanWhole("x " + local + "@host.com");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], "M 2 256 " + local.substr(0, 256));
}

// A double-byte character whose second byte is '.' or '@' neither starts nor steers a
// candidate in code page 932; in 1252 the same bytes are single characters.
TEST(UrlScanTest, DoubleByteCharactersStayWhole) {
  const std::string start = "\x81.www.x.com";
  EXPECT_EQ(ScanWhole(start, 1, 932), Reports{"U 2 9 www.x.com"});
  EXPECT_EQ(ScanWhole(start, 1, 1252), Reports{});

  const std::string steer = "a.b\x82@c@d.com";
  EXPECT_EQ(ScanWhole(steer, 1, 932), Reports{"M 0 12 a.b\x82@c@d.com"});
  EXPECT_EQ(ScanWhole(steer, 1, 1252), Reports{"M 5 7 c@d.com"});
}

TEST(UrlScanTest, LeadByteRanges) {
  struct Case {
    int16_t code_page;
    uint8_t lead;
    uint8_t not_lead;
  } cases[] = {
      {932, 0x81, 0xA0}, {932, 0xEF, 0xF0}, {10001, 0xE0, 0x80}, {936, 0x8E, 0x8F},
      {949, 0xFE, 0xA0}, {20001, 0xA1, 0xFF}, {950, 0xA1, 0x8E}, {10002, 0xFE, 0x81},
  };
  for (const auto& c : cases) {
    Recorder r(0, 1, c.code_page);
    EXPECT_TRUE(r.IsLeadByte(c.lead)) << c.code_page;
    EXPECT_FALSE(r.IsLeadByte(c.not_lead)) << c.code_page;
    EXPECT_FALSE(r.IsLeadByte(0)) << c.code_page;
  }
  Recorder plain(0, 1, 1252);
  for (int c = 0; c < 256; ++c) EXPECT_FALSE(plain.IsLeadByte(static_cast<uint8_t>(c)));
}

TEST(UrlScanTest, EndingTheTextReportsAndRestartsPositions) {
  Recorder r(0, 1);
  const std::string first = "visit www.a.com";
  r.Scan(first.data(), first.size());
  EXPECT_TRUE(r.reports.empty());
  r.Scan(nullptr, 0);
  const std::string second = "www.b.com";
  r.Scan(second.data(), second.size());
  r.Scan(nullptr, 0);
  EXPECT_EQ(r.reports, (Reports{"U 6 9 www.a.com", "U 0 9 www.b.com"}));
}

// The in-quotes flag outlives the text that opened it; a later URL that does not begin
// with a quotation mark keeps its first byte.
TEST(UrlScanTest, StrayQuoteDoesNotCutALaterUrl) {
  Recorder r(0, 1);
  r.Scan("say \"hello", 10);
  r.Scan(nullptr, 0);
  r.Scan("http://x.y/z", 12);
  r.Scan(nullptr, 0);
  EXPECT_EQ(r.reports, Reports{"U 0 12 http://x.y/z"});
}

TEST(UrlScanTest, OverlongCandidateFreezesUntilTheTextEnds) {
  Recorder r(0, 1);
  const std::string text = std::string(1100, 'a') + " http://x.y/z";
  r.Scan(text.data(), text.size());
  EXPECT_EQ(r.position(), 1025u) << "bytes past the full candidate are not counted";
  r.Scan(nullptr, 0);
  const std::string next = "http://x.y/z";
  r.Scan(next.data(), next.size());
  r.Scan(nullptr, 0);
  EXPECT_EQ(r.reports, Reports{"U 0 12 http://x.y/z"});

  // A full candidate that is a URL is reported whole and terminated.
  Recorder u(0, 1);
  const std::string url = "http://a.b/" + std::string(2000, 'p');
  u.Scan(url.data(), url.size());
  u.Scan(nullptr, 0);
  ASSERT_EQ(u.reports.size(), 1u);
  EXPECT_EQ(u.reports[0], "U 0 1025 " + url.substr(0, 1025));
}

const char* const kCorpus[] = {
    "see http://www.example.com/docs/file.txt, more (http://a.b/c) and www.host.com.",
    "mail fred.smith@x.com. or \"Fred Smith\"@x.com, x@[10.1.2.3] and mailto:a@b.c;",
    "ftp.x www. http://a..b.c news:comp.lang \"quoted http://q.r/s\" tail",
    "Fred Smith @x.com\r\nnext line http://x.y/a\\b?c=d#e.",
    "mailto:\"odd name\"@host.org {http://c.d/e} [www.f.g]",
};

// Pieces of any size give the same reports as the whole text, and in pass-through mode
// every byte comes back exactly once, in order, as a passed byte or inside a report.
TEST(UrlScanTest, SameReportsWholeOrPiecewise) {
  std::mt19937 rng(11);
  for (const char* text : kCorpus) {
    const std::string s = text;
    for (int32_t blank_ends : {0, 1}) {
      Recorder whole(1, blank_ends);
      whole.Scan(s.data(), s.size());
      whole.Scan(nullptr, 0);
      EXPECT_EQ(whole.rebuilt, s);

      Recorder bytes(1, blank_ends);
      for (char c : s) bytes.Scan(&c, 1);
      bytes.Scan(nullptr, 0);
      EXPECT_EQ(bytes.reports, whole.reports) << s;
      EXPECT_EQ(bytes.states, whole.states);

      Recorder chunks(1, blank_ends);
      for (size_t i = 0; i < s.size();) {
        const size_t n = std::min<size_t>(s.size() - i, 1 + rng() % 7);
        chunks.Scan(s.data() + i, n);
        i += n;
      }
      chunks.Scan(nullptr, 0);
      EXPECT_EQ(chunks.reports, whole.reports) << s;

      Recorder quiet(0, blank_ends);
      quiet.Scan(s.data(), s.size());
      quiet.Scan(nullptr, 0);
      EXPECT_EQ(quiet.reports, whole.reports) << "pass-through does not change the reports";
    }
  }
}

TEST(UrlScanTest, StateChangesInPassThroughMode) {
  Recorder r(1, 1);
  r.Scan("a.b@c.d x", 9);
  r.Scan(nullptr, 0);
  ASSERT_EQ(r.reports, Reports{"M 0 7 a.b@c.d"});
  // One call per byte with the state before it, and a 0 when the candidate ends.
  EXPECT_EQ(r.states, (std::vector<int32_t>{0, 2, 8, 8, 10, 11, 11, 11, 0, 0, 0}));
}

}  // namespace
