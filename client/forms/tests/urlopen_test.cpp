// What a URL button opens: web, mail and the system's own addresses after the user agreed,
// nothing else; and the font names the font picker offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/fontname.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/urlopen.h"
#include "client/objects/fonttable.h"
#include "platform/launch.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

// Asks twice about the same web address, answering Yes and then No, and expects a single launch. A
// return of 0 means opened and -1 not opened, whether the user or the address was the reason.
TEST(UrlOpenTest, AButtonsAddressLeavesOnlyForWebMailAndQvpAfterAYes) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  // Switched on before the first address is opened, so launches are recorded for TakeLaunches
  // below.
  vell::platform::SetLaunchCapture(true);
  const std::string web = "https://example.com/";
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    EXPECT_EQ(OpenButtonUrl(web.data(), static_cast<int32_t>(web.size())), 0);
    EXPECT_EQ(script.Log().size(), 1u);
  }
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDNO);
    EXPECT_EQ(OpenButtonUrl(web.data(), static_cast<int32_t>(web.size())), -1);
  }
  // Other schemes, files and paths are refused without a question.
  for (const std::string other : {"file:///etc/passwd", "gopher://example.com/", "nntp://example.com/", "/usr/bin/xterm"}) {
    // No message box is expected in this script, and the empty log shows that none came up.
    vell::testing::DialogScript script;
    EXPECT_EQ(OpenButtonUrl(other.data(), static_cast<int32_t>(other.size())), -1) << other;
    EXPECT_TRUE(script.Log().empty()) << other;
  }
  // An address of 256 characters is refused as well, and must add no launch.
  const std::string longer(256, 'h');
  EXPECT_EQ(OpenButtonUrl(longer.data(), 256), -1);
  // Taken after all the attempts, so one entry proves that neither the No answer nor a refused
  // address launched anything.
  const std::vector<vell::platform::Launch> launches = vell::platform::TakeLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].target, web);
  vell::platform::SetLaunchCapture(false);
}

// Rebuilds the expected list from the font table itself, so the test doesn't depend on which fonts
// are present.
TEST(FontNameTest, TheListHoldsEveryNameOfTheFontTable) {
  formtest::SetUpForms();
  KLHandle list = 0;
  ASSERT_EQ(BuildFontNameList(&list), kNoErr);
  // The lock is a temporary that lasts until the string has been copied. The length is the
  // handle's size, so a terminator or spare bytes in the list would make the comparison fail.
  const std::string text(reinterpret_cast<const char*>(KLHandleLock(list).bytes()), KLGetHandleSize(list));
  std::string expected;
  PortFontTable()->ForEach([](const FontEntry* e, int32_t, int32_t, int32_t, void* d) -> int32_t {
    // Names carry their length in byte 0 and their text from byte 1. The lambda captures nothing,
    // so the string comes in through the last argument.
    static_cast<std::string*>(d)->append(reinterpret_cast<const char*>(e->name + 1), e->name[0]).append(";");
    return 0;
  }, &expected);
  EXPECT_EQ(text, expected);
  // Without this, two empty strings would compare equal above, and back() below needs at least one
  // character.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), ';');
  // The list belongs to the caller, so the test disposes of it.
  KLDispose(&list);
}

}  // namespace
