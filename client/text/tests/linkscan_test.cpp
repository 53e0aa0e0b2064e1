// The link scanner over document text, with a pane that records what it is asked.
#include "client/text/linkscan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Stands in for the text pane: it can refuse one web or mail range by its start, or turn mail
// addresses down, and it keeps the marks in the order they arrive.
class Pane : public CTextLinkTarget {
 public:
  bool CanChangeRange(uint32_t start, uint32_t, uint32_t flags) override {
    EXPECT_EQ(flags, kLinkChangeFlags);
    // A separate flag is needed because 0 is itself a valid start.
    return !(start == refuseStart && refuse);
  }
  void MarkRange(uint32_t start, uint32_t end, int32_t kind) override { marks.push_back({start, end, kind}); }
  bool AcceptMailCandidate(uint32_t) override { return acceptMail; }

  struct Mark {
    uint32_t start, end;
    int32_t kind;
  };
  std::vector<Mark> marks;
  bool refuse = false;
  uint32_t refuseStart = 0;
  bool acceptMail = true;
};

// The web address covers 4 to 24 and the mail address 34 to 49; the expectations below work these
// offsets out with find.
const std::string kText = "See http://example.com/a and mail bob@example.org soon";

TEST(LinkScanner, MarksEachAddress) {
  Pane pane;
  CTextLinkScanner scanner;
  // The result is the kind of the last address accepted, not a count: web comes first, mail
  // second, so it is mail.
  EXPECT_EQ(scanner.MakeLinks(kText.data(), kText.size(), &pane), kLinkMail);
  ASSERT_EQ(pane.marks.size(), 2u);
  const uint32_t web = static_cast<uint32_t>(kText.find("http"));
  const uint32_t mail = static_cast<uint32_t>(kText.find("bob"));
  EXPECT_EQ(pane.marks[0].start, web);
  // The end is exclusive, here the offset of the space after the address.
  EXPECT_EQ(pane.marks[0].end, web + std::string("http://example.com/a").size());
  EXPECT_EQ(pane.marks[0].kind, kLinkWeb);
  EXPECT_EQ(pane.marks[1].start, mail);
  EXPECT_EQ(pane.marks[1].end, mail + std::string("bob@example.org").size());
  EXPECT_EQ(pane.marks[1].kind, kLinkMail);

  const std::string one = "http://example.com/";
  // Marks add up in a pane, so each text gets a new one, while the scanner can be used again.
  Pane single;
  EXPECT_EQ(scanner.MakeLinks(one.data(), one.size(), &single), kLinkWeb);
  ASSERT_EQ(single.marks.size(), 1u);
  EXPECT_EQ(single.marks[0].start, 0u);
  EXPECT_EQ(single.marks[0].end, one.size());

  Pane none;
  EXPECT_EQ(scanner.MakeLinks("plain words", 11, &none), kLinkNone);
  EXPECT_TRUE(none.marks.empty());
}

TEST(LinkScanner, RefusedRangeIsLeftAlone) {
  Pane pane;
  pane.refuse = true;
  pane.refuseStart = static_cast<uint32_t>(kText.find("http"));
  CTextLinkScanner scanner;
  // Refusing one address does not stop the scan; the mail address after it is still marked.
  EXPECT_EQ(scanner.MakeLinks(kText.data(), kText.size(), &pane), kLinkMail);
  ASSERT_EQ(pane.marks.size(), 1u);
  EXPECT_EQ(pane.marks[0].kind, kLinkMail);
}

TEST(LinkScanner, FindsTheAddressUnderAnOffset) {
  Pane pane;
  CTextLinkScanner scanner;
  const uint32_t web = static_cast<uint32_t>(kText.find("http"));
  const uint32_t webEnd = web + static_cast<uint32_t>(std::string("http://example.com/a").size());
  // The end offset 24 still counts as on the link, though it lies just past its last character.
  // Offset 1 is on no link and gives 0, 0.
  const struct {
    uint32_t offset, start, end;
  } cases[] = {{web, web, webEnd}, {webEnd - 1, web, webEnd}, {webEnd, web, webEnd}, {1, 0, 0}};
  for (const auto& c : cases) {
    uint32_t start = 99, end = 99;
    // The result is mail for each offset, as the scan covers the whole text. Only start and end
    // tell which address was hit.
    EXPECT_EQ(scanner.FindLinkAt(c.offset, kText.data(), kText.size(), &start, &end, &pane), kLinkMail);
    EXPECT_EQ(start, c.start) << c.offset;
    EXPECT_EQ(end, c.end) << c.offset;
  }
  // Looking up an address must leave the text unmarked.
  EXPECT_TRUE(pane.marks.empty());
  // A pane that turns mail addresses down leaves the web address as the last one accepted.
  pane.acceptMail = false;
  uint32_t start = 0, end = 0;
  const uint32_t mail = static_cast<uint32_t>(kText.find("bob"));
  // The offset lies on the mail address, but a rejected address is no hit, so the range stays
  // empty.
  EXPECT_EQ(scanner.FindLinkAt(mail, kText.data(), kText.size(), &start, &end, &pane), kLinkWeb);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
}

}  // namespace
