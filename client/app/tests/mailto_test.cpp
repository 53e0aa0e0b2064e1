// mailto URLs: which values a URL carries into which boxes of a new message, and the name a
// document filled from one takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/newmsgdoc.h"
#include "client/app/tests/appsession_fixture.h"

namespace {

std::string Describe(const std::vector<MailtoValue>& values) {
  std::string out;
  for (const MailtoValue& v : values) out += std::to_string(v.box) + "=" + v.text + ";";
  return out;
}

TEST(Mailto, EachParameterGoesToItsBoxInTheOrderItStands) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      // The address, then subject, cc and body; escapes and "+" are undone first.
      {"mailto:ann@x.org?subject=Hi%20there&cc=bob@y.org&body=See+you", "9=mailto:ann@x.org;7=Hi there;11=bob@y.org;23=See you;"},
      // No "?": the whole text is the address (the name check drops the scheme).
      {"mailto:ann@x.org", "9=mailto:ann@x.org;"},
      // No address, or one without "@": only the parameters count.
      {"mailto:?subject=Only", "7=Only;"},
      {"mailto:ann?subject=Only", "7=Only;"},
      // "bcc=" is tried before "cc=", so a Bcc value never lands in Cc.
      {"mailto:a@b?bcc=c@d", "9=mailto:a@b;30=c@d;"},
      // A parameter with none of the keys ends the scan.
      {"mailto:a@b?subject=S&x=1&body=B", "9=mailto:a@b;7=S;"},
      // A key after the next "&" does not count for this parameter.
      {"mailto:a@b?subject=S&body=B", "9=mailto:a@b;7=S;23=B;"},
      // The first key of the list found in the parameter wins, wherever it stands.
      {"mailto:a@b?to=xsubject=y", "9=mailto:a@b;7=y;"},
      {"mailto:x@y?to=c&news=n1&newsgroup=n2", "9=mailto:x@y;9=c;9=n1;9=n2;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(ParseMailtoURL(c.url)), c.want) << c.url;
  EXPECT_TRUE(ParseMailtoURL(nullptr).empty());
}

TEST(Mailto, ValuesAreCutTo255CharactersAndTheURLTo1023) {
  const std::string longSubject(400, 's');
  auto values = ParseMailtoURL(("mailto:?subject=" + longSubject).c_str());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].text.size(), 255u);
  // Past 1023 characters nothing is read: the body after that point is lost, not run on.
  const std::string url = "mailto:?subject=" + std::string(1100, 'a') + "&body=late";
  values = ParseMailtoURL(url.c_str());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].box, 7);
  // The 1023 are the URL's own characters, escapes counted as written (found by fuzzing: a
  // value made of escapes let a parameter past them be read).
  const std::string escaped = "mailto:?subject=" + [] {
    std::string a;
    for (int i = 0; i < 340; ++i) a += "%41";
    return a;
  }() + "&cc=ann@example.com";
  values = ParseMailtoURL(escaped.c_str());
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].box, 7);
  EXPECT_EQ(values[0].text, std::string(255, 'A'));
}

class MailtoDoc : public AppSessionFixture {
 protected:
  void SetUp() override { SetUpApp(&services_); }
  CAppServices services_;
};

TEST_F(MailtoDoc, AFormDocumentIsNamedAfterTheAddressBeforeItsAt) {
  CAppSession* s = LoggedInApp();
  struct Case {
    const char* url;
    const char* name;
    const char* want;
  } cases[] = {
      {"MAILTO:ann.lee@x.org", nullptr, "ann.lee"},
      {"ann.lee@x.org", nullptr, "ann.lee"},
      {"mailto:nobody", nullptr, "nobody"},
      {"mailto:ann@x.org", "\x08" "Ann Lee!", "Ann Lee!"},
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    auto* doc = new CMailtoFormDoc(s, c.url, reinterpret_cast<const unsigned char*>(c.name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc->name() + 1), doc->name()[0]), c.want) << c.url;
    delete doc;  // the session's object list lets go of it
  }
}

}  // namespace
