// The tool windows on templates 200-203: which template a call picks (Shift makes the first
// number count as 0), one window for each template that comes forward when shown again and
// goes when hidden, templates missing from every resource source, and showing the first two
// or all four at once. The templates come from a resource source of the test's own.
#include "client/windows/toolwindows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/commander.h"
#include "client/windows/formwind.h"
#include "client/windows/tests/windowtest.h"
#include "testing/console_capture.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

constexpr int32_t kStringClass = 17;
constexpr int32_t kButtonClass = 35;

// A small palette: a caption and a row of buttons.
FixtureForm Palette(const std::string& title, const std::vector<std::string>& buttons) {
  FixtureForm form;
  form.bounds = {0, 0, int16_t(16 + 56 * int(buttons.size())), 64};
  form.title = title;
  form.Add(Box(kStringClass, 1, {8, 6, form.bounds.right - 8, 22}, 0x80).Text(9, title));
  int16_t left = 8;
  int16_t id = 10;
  for (const std::string& text : buttons) {
    form.Add(Box(kButtonClass, id++, {left, 28, int16_t(left + 50), 52}, 0x800).Text(9, text));
    left = int16_t(left + 56);
  }
  return form;
}

class ToolWindowsTest : public ::testing::Test {
 protected:
  // The program's own box classes, in place of the test boxes the template source registers.
  void SetUp() override { RegisterFormClasses(); }
  // The four sample templates, or those of `ids`.
  void AddTemplates(const std::vector<int32_t>& ids = {200, 201, 202, 203}) {
    for (int32_t id : ids) {
      const std::string name = "Tools " + std::to_string(id);
      source_.Add(kTemplateTypeForm, id, formtest::WriteVersion3(Palette(name, {"Bold", "Italic", "Plain"})));
    }
  }
  void TearDown() override {
    (void)vell::testing::KeyUp(VK_SHIFT);
    for (int32_t a = 0; a < 2; ++a)
      for (int32_t b = 0; b < 2; ++b) (void)ShowToolWindow(a, b, 0);
    gTarget = nullptr;
  }
  static bool Open(int32_t formId) {
    CFormWind* w = GetToolWindow(formId);
    return w != nullptr && w->hwnd != nullptr && IsWindow(w->hwnd);
  }
  static std::vector<int32_t> OpenForms() {
    std::vector<int32_t> open;
    for (int32_t id = kToolFormFirst; id < kToolFormFirst + kToolWindowCount; ++id)
      if (Open(id)) open.push_back(id);
    return open;
  }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
};

TEST_F(ToolWindowsTest, TheTemplateIsTwoHundredPlusTwiceAPlusBAndShiftMakesACountAsNothing) {
  AddTemplates();
  struct Case {
    int32_t a, b, form;
  } cases[] = {{0, 0, 200}, {0, 1, 201}, {1, 0, 202}, {1, 1, 203}};
  for (const Case& c : cases) {
    ASSERT_EQ(ShowToolWindow(c.a, c.b, 1), 0) << c.form;
    EXPECT_EQ(OpenForms(), std::vector<int32_t>{c.form});
    CFormWind* w = GetToolWindow(c.form);
    EXPECT_EQ(w->whichView, c.form + 1000);
    EXPECT_EQ(w->windowFrameAttrs, kToolWindowAttrs);
    ASSERT_NE(w->form, nullptr);
    EXPECT_NE(w->form->GetBoxPtr(10, 0, 1), nullptr) << "the template's buttons";
    char title[64] = {'x'};
    GetWindowTextA(w->hwnd, title, sizeof title);
    EXPECT_STREQ(title, "") << "tool windows have no title";
    ASSERT_EQ(ShowToolWindow(c.a, c.b, 0), 0);
  }
  // Shift held (pressed in 200, made active by showing it again): the first number counts as
  // 0, so (1, 1) is 201 and (1, 0) is 200.
  ASSERT_EQ(ShowToolWindow(0, 0, 1), 0);
  ASSERT_EQ(ShowToolWindow(0, 0, 1), 0);
  ASSERT_TRUE(vell::testing::KeyDown(VK_SHIFT));
  vell::testing::PumpPending();
  ASSERT_EQ(ShowToolWindow(1, 1, 1), 0);
  ASSERT_EQ(ShowToolWindow(1, 0, 1), 0);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201}));
  ASSERT_EQ(ShowToolWindow(1, 1, 0), 0);
  EXPECT_EQ(OpenForms(), std::vector<int32_t>{200});
  ASSERT_TRUE(vell::testing::KeyUp(VK_SHIFT));
  vell::testing::PumpPending();
  // Positions outside the four templates open nothing.
  for (auto [a, b] : std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {-1, 1}, {0, 2}, {0, -1}, {1, 2}})
    EXPECT_EQ(ShowToolWindow(a, b, 1), kErrToolWindowRange) << a << "," << b;
  EXPECT_EQ(OpenForms(), std::vector<int32_t>{200});
}

TEST_F(ToolWindowsTest, OneWindowATemplateThatComesForwardWhenShownAgainAndGoesWhenHidden) {
  AddTemplates();
  ASSERT_EQ(ShowToolWindow(0, 0, 1), 0);
  CFormWind* first = GetToolWindow(200);
  const HWND firstHwnd = first->hwnd;
  ASSERT_EQ(ShowToolWindow(0, 1, 1), 0);
  vell::testing::PumpPending();
  EXPECT_NE(GetActiveWindow(), firstHwnd) << "a new tool window does not take the activation";
  // Shown again: the same window, brought forward.
  ASSERT_EQ(ShowToolWindow(0, 0, 1), 0);
  vell::testing::PumpPending();
  EXPECT_EQ(GetToolWindow(200), first);
  EXPECT_EQ(GetActiveWindow(), firstHwnd);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201}));
  // Hidden: deleted; hiding it again, or one never shown, does nothing.
  ASSERT_EQ(ShowToolWindow(0, 0, 0), 0);
  EXPECT_FALSE(IsWindow(firstHwnd));
  EXPECT_EQ(GetToolWindow(200), nullptr);
  EXPECT_EQ(ShowToolWindow(0, 0, 0), 0);
  EXPECT_EQ(ShowToolWindow(1, 1, 0), 0);
  EXPECT_EQ(OpenForms(), std::vector<int32_t>{201});
  // Closed by the user (Escape): its entry goes with it, and showing it makes a new one.
  CFormWind* second = GetToolWindow(201);
  (void)second->DoCommand(kCmdFormCancel);
  EXPECT_EQ(GetToolWindow(201), nullptr);
  ASSERT_EQ(ShowToolWindow(0, 1, 1), 0);
  EXPECT_TRUE(Open(201));

  const std::string png = wintest::PngFolder() + "/tool-window-201.png";
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(GetToolWindow(201)->hwnd, png, false)) << png;
}

TEST_F(ToolWindowsTest, AMissingTemplateOpensNothingAndSaysSo) {
  AddTemplates({200, 201});
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(ShowToolWindow(1, 1, 1), kKLErrResNotFound);
  EXPECT_TRUE(console.Contains("Tool window form 203 not found")) << console.Text();
  EXPECT_TRUE(OpenForms().empty());
  // All four asked for: the two that are there open, the others are logged.
  ShowToolWindows(1);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201}));
  EXPECT_TRUE(console.Contains("Tool window form 202 not found"));
  // A template that is there but cannot be built keeps no window.
  source_.Add(kTemplateTypeForm, 202, {0x04, 0xFD, 0x00});
  EXPECT_NE(ShowToolWindow(1, 0, 1), 0);
  EXPECT_EQ(GetToolWindow(202), nullptr);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201}));
}

TEST_F(ToolWindowsTest, ShowToolWindowsShowsTheFirstTwoOrAllFour) {
  AddTemplates();
  ShowToolWindows(0);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201}));
  CFormWind* first = GetToolWindow(200);
  ShowToolWindows(1);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201, 202, 203}));
  EXPECT_EQ(GetToolWindow(200), first) << "an open one is only brought forward";
  // Without all, the other two stay as they are.
  ShowToolWindows(0);
  EXPECT_EQ(OpenForms(), (std::vector<int32_t>{200, 201, 202, 203}));
}

}  // namespace
