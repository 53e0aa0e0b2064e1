// qvp addresses: parsing into parts, making them again, and escaped separators that stay
// inside their part.
#include "client/app/qvpurl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* url;
  const char* user;
  const char* password;
  const char* site;
  const char* address;
  const char* port;
  int32_t number;
  const char* settings;
  const char* path;
  bool noUser, emptyUser;
  const char* again;  // what MakeQVPURL writes for the parts (null: the url itself)
};

TEST(QVPURL, PartsOfAddresses) {
  const Case cases[] = {
      {"qvp://Harbour/Mail/Inbox", "", "", "Harbour", "", "", 0, "", "Mail/Inbox", true, false, nullptr},
      {"qvp://ann:secret@Harbour,#1234;Office.qv/Projects/Plan", "ann", "secret", "Harbour", "", "", 1234,
       "Office.qv", "Projects/Plan", false, false, nullptr},
      // Parsing of the "," elements stops at the number: the address after it is not read.
      {"qvp://Harbour,#7,10.0.0.1:2000/x", "", "", "Harbour", "", "", 7, "", "x", true, false, "qvp://Harbour,#7/x"},
      // The second address follows the site, and is written back there.
      {"qvp://Harbour,10.0.0.1:2000,#9", "", "", "Harbour", "10.0.0.1", "2000", 9, "", "", true, false, nullptr},
      {"qvp://@Harbour", "", "", "Harbour", "", "", 0, "", "", false, false, nullptr},
      {"qvp://:pw@Harbour", "", "pw", "Harbour", "", "", 0, "", "", false, true, nullptr},
      {"QVP://Harbour", "", "", "Harbour", "", "", 0, "", "", true, false, "qvp://Harbour"},
      {"qvp:///Mail", "", "", "", "", "", 0, "", "Mail", true, false, nullptr},
      // Escaped separators stay inside their part; "%2F" stays escaped in a path element.
      {"qvp://a%40b%3Ac@Har%3Bbour/Plans%2F2027/x%2Cy", "a@b:c", "", "Har;bour", "", "", 0, "", "Plans%2F2027/x,y",
       false, false, nullptr},
      {"qvp://ann@Harbour/Two+words%20here", "ann", "", "Harbour", "", "", 0, "", "Two words here", false, false,
       "qvp://ann@Harbour/Two%20words%20here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    QVPURLParts p;
    ASSERT_EQ(ParseQVPURL(c.url, &p), QVPURLResult::kParsed);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    EXPECT_EQ(p.site, c.site);
    EXPECT_EQ(p.address, c.address);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.number, c.number);
    EXPECT_EQ(p.settings, c.settings);
    EXPECT_EQ(p.path, c.path);
    EXPECT_EQ(p.noUser, c.noUser);
    EXPECT_EQ(p.emptyUser, c.emptyUser);
    EXPECT_EQ(MakeQVPURL(p), c.again != nullptr ? c.again : c.url);
    // What MakeQVPURL writes parses to the same parts.
    QVPURLParts back;
    ASSERT_EQ(ParseQVPURL(MakeQVPURL(p), &back), QVPURLResult::kParsed);
    EXPECT_EQ(back.user, p.user);
    EXPECT_EQ(back.site, p.site);
    EXPECT_EQ(back.path, p.path);
    EXPECT_EQ(back.noUser, p.noUser);
  }
}

TEST(QVPURL, OtherSchemesAndOverlongTextsAreRefused) {
  QVPURLParts p;
  p.site = "left over";
  EXPECT_EQ(ParseQVPURL("http://example.com/", &p), QVPURLResult::kNotQVP);
  EXPECT_TRUE(p.site.empty()) << "every part is emptied first";
  EXPECT_EQ(ParseQVPURL("qvp:/Harbour", &p), QVPURLResult::kNotQVP);
  EXPECT_EQ(ParseQVPURL("qvp://Harbour", nullptr), QVPURLResult::kNotQVP);
  EXPECT_EQ(ParseQVPURL("qvp://Harbour/" + std::string(1024, 'x'), &p), QVPURLResult::kTooLong);
  // A part over its limit is refused whole, never cut: a password of 13 against 12.
  QVPURLLimits login;
  login.user = 15;
  login.password = 12;
  EXPECT_EQ(ParseQVPURL("qvp://ann:1234567890123@Harbour", &p, login), QVPURLResult::kTooLong);
  EXPECT_TRUE(p.user.empty());
  EXPECT_TRUE(p.password.empty());
  EXPECT_EQ(ParseQVPURL("qvp://ann:123456789012@Harbour", &p, login), QVPURLResult::kParsed);
  EXPECT_EQ(p.password, "123456789012");
}

// An address ends at a zero byte: what follows it is no part (found by fuzzing: the second
// address was read up to the zero byte and its port past it, and the address made of those
// parts parsed to others).
TEST(QVPURL, AnAddressEndsAtAZeroByte) {
  const char raw[] = "qvp://C%40b%3Ac@Har%3Bbgur,\0" "0.0.0>1:[000/Plans%2F2027/a%2Cy";
  const std::string url(raw, sizeof raw - 1);
  QVPURLParts p;
  ASSERT_EQ(ParseQVPURL(url, &p), QVPURLResult::kParsed);
  EXPECT_EQ(p.user, "C@b:c");
  EXPECT_EQ(p.site, "Har;bgur");
  EXPECT_EQ(p.address, "");
  EXPECT_EQ(p.port, "");
  EXPECT_EQ(p.path, "");
  QVPURLParts again;
  ASSERT_EQ(ParseQVPURL(MakeQVPURL(p), &again), QVPURLResult::kParsed);
  EXPECT_EQ(again.user, p.user);
  EXPECT_EQ(again.site, p.site);
  EXPECT_EQ(again.port, p.port);
  EXPECT_EQ(ParseQVPURL(std::string("qvp:/\0/Harbour", 14), &p), QVPURLResult::kNotQVP);
}

// A port given without a second address is written back (found by fuzzing: the builder left
// it out, so the address made of the parts parsed to others).
TEST(QVPURL, APortWithoutAnAddressIsKept) {
  QVPURLParts p;
  ASSERT_EQ(ParseQVPURL("qvp://@Ha&..0,1,:120:2/x/x", &p), QVPURLResult::kParsed);
  EXPECT_EQ(p.address, "");
  EXPECT_EQ(p.port, "120:2");
  const std::string made = MakeQVPURL(p);
  EXPECT_EQ(made, "qvp://@Ha&..0,:120%3A2/x/x");
  QVPURLParts again;
  ASSERT_EQ(ParseQVPURL(made, &again), QVPURLResult::kParsed);
  EXPECT_EQ(again.site, p.site);
  EXPECT_EQ(again.address, "");
  EXPECT_EQ(again.port, "120:2");
  EXPECT_EQ(again.path, "x/x");
  // A "/" in a part that is no path comes back as itself.
  ASSERT_EQ(ParseQVPURL("qvp://Harbour,10.0.0.1%2f1b/x", &p), QVPURLResult::kParsed);
  EXPECT_EQ(p.address, "10.0.0.1/1b");
  ASSERT_EQ(ParseQVPURL(MakeQVPURL(p), &again), QVPURLResult::kParsed);
  EXPECT_EQ(again.address, "10.0.0.1/1b");
}

TEST(QVPURL, SlashesInNames) {
  EXPECT_EQ(EscapeSlashes("Q1/Q2 plans"), "Q1%2FQ2 plans");
  EXPECT_EQ(UnescapeSlashes("Q1%2FQ2 plans"), "Q1/Q2 plans");
  QVPURLParts p;
  p.site = "Harbour";
  p.path = "Mail/" + EscapeSlashes("Q1/Q2");
  const std::string url = MakeQVPURL(p);
  EXPECT_EQ(url, "qvp://Harbour/Mail/Q1%2FQ2");
  QVPURLParts back;
  ASSERT_EQ(ParseQVPURL(url, &back), QVPURLResult::kParsed);
  EXPECT_EQ(back.path, "Mail/Q1%2FQ2") << "the name stays one element of the path";
  // The escape in lower case, as other programs write it, keeps the name whole too.
  ASSERT_EQ(ParseQVPURL("qvp://Harbour/Mail/Q1%2fQ2", &back), QVPURLResult::kParsed);
  EXPECT_EQ(back.path, "Mail/Q1%2fQ2");
  EXPECT_EQ(UnescapeSlashes("Q1%2fQ2"), "Q1/Q2");
  QVPURLParts again;
  ASSERT_EQ(ParseQVPURL(MakeQVPURL(back), &again), QVPURLResult::kParsed);
  EXPECT_EQ(again.path, back.path);
}

// Outside the path an escaped slash is a slash, in either case, and text that looks like one
// comes back as text.
TEST(QVPURL, EscapedSlashesOutsideThePathAreSlashes) {
  QVPURLParts p;
  for (const char* url : {"qvp://Harbour,10.0.0.1%2F1b/x", "qvp://Harbour,10.0.0.1%2f1b/x"}) {
    ASSERT_EQ(ParseQVPURL(url, &p), QVPURLResult::kParsed) << url;
    EXPECT_EQ(p.address, "10.0.0.1/1b") << url;
    EXPECT_EQ(p.path, "x");
  }
  p = QVPURLParts{};
  p.noUser = false;
  p.user = "a%2Fb";
  p.site = "Har/bour";
  const std::string made = MakeQVPURL(p);
  EXPECT_EQ(made, "qvp://a%252Fb@Har%2Fbour");
  QVPURLParts back;
  ASSERT_EQ(ParseQVPURL(made, &back), QVPURLResult::kParsed);
  EXPECT_EQ(back.user, "a%2Fb");
  EXPECT_EQ(back.site, "Har/bour");
}

}  // namespace
