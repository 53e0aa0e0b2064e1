// Error texts through the shared texts of resources/errors.vrc, composed error texts and
// error logging.
#include <gtest/gtest.h>

#include <string>

#include "runtime/klerrtext.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/tests/klres_fixture.h"
#include "testing/console_capture.h"

namespace {

class ErrorTextTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a hook set by one test does not receive the lines of
  // the next.
  ~ErrorTextTest() override { KLSetErrorHook(nullptr); }
  vell::testing::ProgramResourcesSlot program_;
};

std::string ErrorText(int32_t code) {
  KLStr255 s;
  KLGetErrorText(code, s);
  return KLPStrToString(s);
}

// The buffer holds the longest composed text, 255 characters and the terminator.
std::string Compose(int32_t for_log, int32_t code1, int32_t code2, const char* message) {
  char out[256];
  KLFormatErrorTextC(for_log, code1, code2, message, out);
  return out;
}

// The ids fit 160 per hundred plus the last two digits minus 1: 4101 gives 41 * 160 + 1 - 1 =
// 6560, and 4702 gives 47 * 160 + 2 - 1 = 7521. With 4100 the minus 1 reaches one entry below the
// block, 6559.
TEST(ErrorTextId, FollowsTheHundredsRule) {
  EXPECT_EQ(KLErrorTextId(4101), 6560);
  EXPECT_EQ(KLErrorTextId(4702), 7521);
  EXPECT_EQ(KLErrorTextId(1001), 1600);
  EXPECT_EQ(KLErrorTextId(4100), 6559);
  EXPECT_EQ(KLErrorTextId(4199), 6658);
}

TEST_F(ErrorTextTest, FindsTheTextsOfTheRuntimesCodes) {
  EXPECT_EQ(ErrorText(4101), "File read error");
  EXPECT_EQ(ErrorText(4128), "Seek error");
  EXPECT_EQ(ErrorText(kKLErrDiskFull), "Disk full");
  EXPECT_EQ(ErrorText(kKLErrFileSync), "File sync error");
  EXPECT_EQ(ErrorText(kKLErrFileRename), "File rename error");
  EXPECT_EQ(ErrorText(kKLErrFileClose), "File close error");
  EXPECT_EQ(ErrorText(4702), "The file is corrupt or is not a Velloridge\xAE settings document!");
  EXPECT_EQ(ErrorText(4705), "The resource could not be found.");
  EXPECT_EQ(ErrorText(4100), "below the file codes");  // whatever the entry below the hundred holds
  // A code without a text gives an empty string and no error, and so do 0 and negative codes.
  EXPECT_EQ(ErrorText(4801), "");
  EXPECT_EQ(ErrorText(0), "");
  EXPECT_EQ(ErrorText(-4101), "");
}

TEST_F(ErrorTextTest, ComposesLogAndMessageBoxForms) {
  struct Case {
    int32_t for_log, code1, code2;
    const char* message;
    std::string text;
  };
  // The log form joins the parts with spaces, the message box form with blank lines. A single code
  // may come in either position. For a code without a text the space after the missing text stays,
  // hence " [4801]".
  const Case cases[] = {
      {1, 0, 0, "", ""},
      {1, 0, 0, "just this", "just this"},
      {1, 4105, 0, "", "File not found [4105]"},
      {0, 4105, 0, "", "File not found\n\n[4105]"},
      {1, 0, 4105, "", "File not found [4105]"},
      {1, 4101, 4128, "", "File read error Seek error [4101:4128]"},
      {0, 4101, 4128, "while saving", "File read error\n\nSeek error\n\nwhile saving\n\n[4101:4128]"},
      {1, 4801, 0, "", " [4801]"},
      {1, 4801, 0, "msg", " msg [4801]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compose(c.for_log, c.code1, c.code2, c.message), c.text) << c.text;

  KLStr255 p;
  KLPStrSet(p, "pascal");
  char out[256];
  KLFormatErrorText(1, 4105, 0, p, out);
  EXPECT_STREQ(out, "File not found pascal [4105]");
}

TEST_F(ErrorTextTest, CutsComposedTextsAt255Characters) {
  const std::string long_message(400, 'm');
  const std::string text = Compose(1, 4101, 4102, long_message.c_str());
  EXPECT_EQ(text.size(), 255u);
  // The two error texts with their spaces take 16 + 17 = 33 characters, which leaves 222 for the
  // message. The cut falls inside it, so the codes in brackets are lost.
  EXPECT_EQ(text.substr(0, 33), "File read error File write Error ");
}

TEST_F(ErrorTextTest, LogsToTheConsoleWithTheMessageTwice) {
  vell::testing::ConsoleCapture console;
  KLLogError(4105, 0, 0, "cannot open %s (%d)", "MAIL.DAT", 3);
  // The composed line comes first, with the message inside it, then a space and the message once
  // more.
  EXPECT_EQ(console.Text(), "File not found cannot open MAIL.DAT (3) [4105] cannot open MAIL.DAT (3)\n");

  // Outside text never acts as a format.
  console.Clear();
  KLLogErrorText(0, 4101, "100%s %n done");
  // The percent signs come out unchanged: the text is passed on as data, where %s or %n read as a
  // format would touch arguments that do not exist.
  EXPECT_EQ(console.Text(), "File read error 100%s %n done [4101] 100%s %n done\n");
}

TEST_F(ErrorTextTest, HandsTheLineToAnInstalledHook) {
  // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
  static std::string received;
  received.clear();
  KLErrorHook hook = [](const char* text) -> int32_t {
    received = text;
    return 77;
  };
  EXPECT_EQ(KLSetErrorHook(hook), nullptr);
  vell::testing::ConsoleCapture console;
  // The hook's 77 is handed through as the result of the logging call.
  EXPECT_EQ(KLLogErrorText(4105, 0, "msg"), 77);
  // Unlike the console line, the hook's text has no space between the bracket and the repeated
  // message.
  EXPECT_EQ(received, "File not found msg [4105]msg");
  EXPECT_EQ(console.Text(), "");

  // The formatted message is cut at 299 characters, the hook's text at 255.
  const std::string long_text(500, 'x');
  EXPECT_EQ(KLLogError(0, 0, 0, "%s", long_text.c_str()), 77);
  EXPECT_EQ(received, std::string(255, 'x'));
  // Setting a hook returns the one it replaces, so a caller can put the earlier hook back.
  EXPECT_EQ(KLSetErrorHook(nullptr), hook);
}

}  // namespace
