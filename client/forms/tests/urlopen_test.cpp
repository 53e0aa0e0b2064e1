// What a URL button opens: web, mail and the system's own addresses at once, other schemes
// after the user agreed, never a file or a path; and the font names the font picker offers.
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

TEST(UrlOpenTest, SchemesDecideWhatOpens) {
  struct Case {
    const char* text;
    UrlOpenKind kind;
  } cases[] = {
      {"http://example.com/a", UrlOpenKind::kOpen},   {"HTTPS://example.com", UrlOpenKind::kOpen},
      {"mailto:a@b.c", UrlOpenKind::kOpen},           {"qvp://user@site/MailBox", UrlOpenKind::kOpen},
      {"ftp://example.com/", UrlOpenKind::kAsk},      {"telnet:host", UrlOpenKind::kAsk},
      {"file:///etc/passwd", UrlOpenKind::kRefuse},   {"C:\\WINDOWS\\notepad.exe", UrlOpenKind::kRefuse},
      {"/usr/bin/xterm", UrlOpenKind::kRefuse},       {"readme.txt", UrlOpenKind::kRefuse},
      {"", UrlOpenKind::kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyButtonUrl(c.text, static_cast<int32_t>(std::string(c.text).size())), c.kind) << c.text;
  }
}

TEST(UrlOpenTest, OnlyWhatMayOpenReachesTheOpener) {
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  vell::platform::SetLaunchCapture(true);
  const std::string web = "https://example.com/";
  EXPECT_EQ(OpenButtonUrl(web.data(), static_cast<int32_t>(web.size())), 0);
  const std::string file = "file:///etc/passwd";
  EXPECT_EQ(OpenButtonUrl(file.data(), static_cast<int32_t>(file.size())), -1);
  const std::string longer(256, 'h');
  EXPECT_EQ(OpenButtonUrl(longer.data(), 256), -1);
  const std::string other = "gopher://example.com/";
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDNO);
    EXPECT_EQ(OpenButtonUrl(other.data(), static_cast<int32_t>(other.size())), -1);
  }
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    EXPECT_EQ(OpenButtonUrl(other.data(), static_cast<int32_t>(other.size())), 0);
  }
  const std::vector<vell::platform::Launch> launches = vell::platform::TakeLaunches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].target, web);
  EXPECT_EQ(launches[1].target, other);
  vell::platform::SetLaunchCapture(false);
}

TEST(FontNameTest, TheListHoldsEveryNameOfTheFontTable) {
  formtest::SetUpForms();
  KLHandle list = 0;
  ASSERT_EQ(BuildFontNameList(&list), kNoErr);
  const std::string text(reinterpret_cast<const char*>(KLHandleLock(list).bytes()), KLGetHandleSize(list));
  std::string expected;
  PortFontTable()->ForEach([](const FontEntry* e, int32_t, int32_t, int32_t, void* d) -> int32_t {
    static_cast<std::string*>(d)->append(reinterpret_cast<const char*>(e->name + 1), e->name[0]).append(";");
    return 0;
  }, &expected);
  EXPECT_EQ(text, expected);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), ';');
  KLDispose(&list);
}

}  // namespace
