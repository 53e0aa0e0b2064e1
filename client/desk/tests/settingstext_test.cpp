// Settings texts: the default texts, the rewrite after the login window, and the refusal of
// values that would add keys of their own.
#include "client/desk/settingstext.h"

#include <gtest/gtest.h>

#include "client/desk/cmdline.h"
#include "protocol/qvp_settings.h"
#include "runtime/klstring.h"

namespace {

TEST(SettingsText, NewDocumentTextsAreTheClientsOwn) {
  std::string text;
  ASSERT_EQ(MakeServerSettingsText("mail.example", &text), 0);
  EXPECT_EQ(text, "GUEST = 0\rSERVER = \"mail.example\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  ASSERT_EQ(MakeURLSettingsText(true, "", "host", false, &text), 0);
  EXPECT_EQ(text,
            "GUEST = 1\rRETRYDELAY = 0\rRETRIES = 0\rAUTOLOGIN = 0\rUSERID = \"\"\rSERVER = \"host\"\r"
            "CONNVIA = \"TCP-IP.QVP\"\r");
  ASSERT_EQ(MakeURLSettingsText(false, "ann", "10.1.2.3", true, &text), 0);
  EXPECT_NE(text.find("GUEST = 0\r"), std::string::npos);
  EXPECT_NE(text.find("CONNVIA = \"IPX.QVP\"\r"), std::string::npos);
}

// A server name or user id out of a URL cannot carry a key of its own into the text.
TEST(SettingsText, InjectedKeysAreRefused) {
  std::string text = "unchanged";
  EXPECT_EQ(MakeServerSettingsText("x\" SCRIPT2 \"evil", &text), 0);  // a double quote alone is quoted with '
  ClientSettingsRecord r;
  (void)KLParseKeyValueLine(text.c_str(), kClientSettingsKeys, &r, 0, nullptr);
  EXPECT_EQ(KLPStrToString(r.server), "x\" SCRIPT2 \"evil");
  EXPECT_EQ(r.script2[0], 0);

  for (const char* bad : {"a\"b'c", "a\rCONNVIA = \"X\"", "a\nb", "a\tb", "a\x7f"}) {
    text = "unchanged";
    EXPECT_EQ(MakeServerSettingsText(bad, &text), 1204) << bad;
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(MakeURLSettingsText(false, bad, "host", false, &text), 1204) << bad;
  }
}

TEST(SettingsText, RewriteKeepsElevenKeysAndDropsTheRest) {
  const char* current =
      "SCRIPT = \"modem.mdm\"\rSERVER = \"srv\"\rCONNVIA = \"TCP-IP.QVP\"\rRETRIES = 3\rZONE = \"z\"\r"
      "GUIDEBUG = 1\rTCPREMPORT = 99\r";
  std::string out;
  ASSERT_EQ(RewriteSettingsString(current, "ann", "secret", 0, &out), 0);
  EXPECT_EQ(out,
            "GUEST = 0\rAUTOLOGIN = 0\rRETRYDELAY = 0\rRETRIES = 3\rUSERID = \"ann\"\rPASSWORD = \"secret\"\r"
            "URLPATH = \"\"\rSERVER = \"srv\"\rZONE = \"z\"\rPHONE = \"\"\rCONNVIA = \"TCP-IP.QVP\"\r");
  int keys = 0;
  for (char c : out) keys += c == '\r';
  EXPECT_EQ(keys, 11);
}

// One limit for passwords (12) and user ids (15): longer input is refused, never cut.
TEST(SettingsText, RewriteRefusesLongAndUnsafeInput) {
  std::string out = "x";
  EXPECT_EQ(RewriteSettingsString("", "ann", "1234567890123", 0, &out), 1204);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(RewriteSettingsString("", "1234567890123456", "pw", 0, &out), 1204);
  EXPECT_EQ(RewriteSettingsString("", "ann", "123456789012", 0, &out), 0);
  EXPECT_EQ(RewriteSettingsString("", "an\"n'", "pw", 0, &out), 1204);
  EXPECT_EQ(RewriteSettingsString("", "ann", "p\rSCRIPT2=x", 0, &out), 1204);
}

TEST(SettingsText, DocumentNames) {
  struct Case {
    const char* name;
    bool ext;
    bool bare;
  } cases[] = {
      {"Home.qv", true, true},    {"Home.QV", true, true},  {"Home.qvp", false, true}, {"qv", false, true},
      {"../x.qv", true, false},   {"a/b.qv", true, false},  {"a\\b.qv", true, false},  {"C:x.qv", true, false},
      {"/etc/x.qv", true, false}, {"..", false, false},     {"", false, false},        {"a\rb", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasSettingsExtension(c.name), c.ext) << c.name;
    EXPECT_EQ(IsBareSettingsName(c.name), c.bare) << c.name;
  }
  EXPECT_EQ(StripSettingsExtension("Home.QV"), "Home");
  EXPECT_EQ(StripSettingsExtension("Home"), "Home");
}

TEST(CommandLine, OnePathQuotedOrNot) {
  struct Case {
    std::string line;
    std::string path;
  } cases[] = {
      {"", ""},
      {"C:\\Settings\\Home.qv", "C:\\Settings\\Home.qv"},
      {"\"C:\\My Settings\\Home.qv\"", "C:\\My Settings\\Home.qv"},
      {"\"C:\\a b.qv\" more words", "C:\\a b.qv"},
      {"C:\\a b.qv", "C:\\a b.qv"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    KLStr255 path = {};
    CmdLineToPath(c.line.c_str(), path);
    EXPECT_EQ(KLPStrToString(path), c.path) << c.line;
  }
  KLStr255 path = {9};
  CmdLineToPath(nullptr, path);
  EXPECT_EQ(path[0], 0);
}

}  // namespace
