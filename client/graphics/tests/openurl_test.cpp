// The one check of what leaves the client for the desktop's opener: http, https, ftp, mailto
// and qvp, each only after the user agreed; any other scheme, an address with a control
// character or over 1023 bytes is refused without a question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/graphics/openurl.h"
#include "platform/launch.h"
#include "runtime/klfile/klfile.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override { vell::platform::SetLaunchCapture(true); }
  void TearDown() override {
    (void)vell::platform::TakeLaunches();
    vell::platform::SetLaunchCapture(false);
  }
  vell::testing::UiTestEnvironment env_;
};

TEST_F(OpenURLTest, OnlyWebFtpMailAndQvpAddressesLeaveAndOnlyAfterAYes) {
  const struct {
    std::string address;
    bool asked;  // allowed: the user is asked, and a yes hands it over
  } cases[] = {
      {"http://example.com/a", true},
      {"HTTPS://example.com/", true},
      {"mailto:ann@example.com?subject=hi", true},
      {"qvp://ann@Harbour/Mail", true},
      {"ftp://ftp.example.com/pub", true},
      {"news:comp.lang.c", false},
      {"nntp://nntp.example.com/group", false},
      {"file:///etc/passwd", false},
      {"telnet://host.example.com", false},
      {"javascript:alert(1)", false},
      {"gopher://example.com/", false},
      {"/usr/bin/xterm", false},
      {"readme.txt", false},
      {"C:\\WINDOWS\\notepad.exe", false},
      {"http://example.com/\r\nEvil", false},
      {"http://example.com/\x7f", false},
      {"http://" + std::string(1017, 'x'), false},  // 1024 bytes
      {"", false},
  };
  for (const auto& c : cases) {
    {
      vell::testing::DialogScript script;
      script.ExpectMessageBox("").Press(IDYES);
      const int32_t e = KLOpenURL(c.address.c_str());
      EXPECT_EQ(e, c.asked ? 0 : kErrURLRefused) << c.address;
      EXPECT_EQ(script.Log().size(), c.asked ? 1u : 0u) << c.address;
    }
    const std::vector<vell::platform::Launch> launched = vell::platform::TakeLaunches();
    ASSERT_EQ(launched.size(), c.asked ? 1u : 0u) << c.address;
    if (c.asked) {
      EXPECT_EQ(launched[0].target, c.address);
    }
  }
  // The longest address taken is 1023 bytes.
  const std::string longest = "http://" + std::string(1016, 'x');
  vell::testing::DialogScript script;
  script.ExpectMessageBox("").Press(IDYES);
  EXPECT_EQ(KLOpenURL(longest.c_str()), 0);
  EXPECT_EQ(vell::platform::TakeLaunches().size(), 1u);
}

TEST_F(OpenURLTest, ANoOpensNothingAndATypedQvpAddressStaysInside) {
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDNO);
    EXPECT_EQ(KLOpenURL("https://example.com/"), kKLErrCanceled);
    EXPECT_EQ(script.Log().size(), 1u);
  }
  {
    vell::testing::DialogScript script;
    EXPECT_EQ(OpenURLAfterAsking("qvp://@Harbour/Mail", false), kErrURLRefused);
    EXPECT_TRUE(script.Log().empty());
  }
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
}

}  // namespace
