// The numeric editor on a real EDIT control: the scaled value shown and typed back, only
// digits and '-' typed, arrow keys stepping within the range (Ctrl to its end), and a
// number outside the range refused with message 7008.
#include <gtest/gtest.h>

#include <string>

#include "client/forms/numericeditpane.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

class NumericEditPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    window_ = new CWind;
    RECT place{10, 10, 410, 310};
    ASSERT_EQ(window_->Create(kFrameCaption | kFrameBorder, &place, nullptr, 1, 0), 0);
    ShowWindow(window_->hwnd, SW_SHOW);
    host_ = new CBoxHostPane;
    ASSERT_EQ(host_->CreatePane(2, RECT{0, 0, 400, 300}, window_, window_), 0);
    edit_ = new CNumericEditPane;
    ASSERT_EQ(edit_->Create(host_, 0, RECT{10, 10, 110, 30}, 32001, host_, -1), 0);
  }
  void TearDown() override {
    CPropertyRoot::Dispose(window_);
    gTarget = nullptr;
    PortShutdown();
    PortDisposeFontTable();
  }
  std::string Text() {
    char buffer[64];
    const int32_t n = edit_->GetText(buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n < 0 ? 0 : n));
  }
  void Type(const char* keys) {
    for (const char* k = keys; *k; ++k) edit_->DoKey(static_cast<unsigned char>(*k), 0);
  }

  vell::testing::UiTestEnvironment env_;
  CWind* window_ = nullptr;
  CBoxHostPane* host_ = nullptr;
  CNumericEditPane* edit_ = nullptr;
};

TEST_F(NumericEditPaneTest, ShowsTheScaledValueAndTakesTypedDigitsBackScaled) {
  edit_->SetScale(100, 1);
  const int32_t v = 250;
  ASSERT_EQ(edit_->SetData(&v, 4), 4);
  EXPECT_EQ(Text(), "2");
  EXPECT_EQ(edit_->SetData(&v, 2), 0);
  edit_->DoCommand(kCmdSelectAll);
  Type("3x.");
  EXPECT_EQ(Text(), "3");  // only digits and '-' reach the text
  int32_t got = 0;
  ASSERT_EQ(edit_->GetData(&got, 4), 4);
  EXPECT_EQ(got, 300);
  EXPECT_EQ(edit_->Validate(), 1);

  edit_->SetScale(0, 1);
  edit_->SetValue(5);
  EXPECT_EQ(Text(), "!");
}

TEST_F(NumericEditPaneTest, ArrowKeysStepWithinTheRange) {
  edit_->SetRange(0, 1000);
  edit_->SetScale(1, 100);
  edit_->SetValue(500);
  edit_->DoKey(0, VK_UP);
  EXPECT_EQ(Text(), "600");
  EXPECT_EQ(edit_->GetValue(), 600);
  edit_->DoKey(0, VK_DOWN);
  edit_->DoKey(0, VK_DOWN);
  EXPECT_EQ(edit_->GetValue(), 400);
  edit_->SetValue(950);
  edit_->DoKey(0, VK_UP);  // 1050 is past the maximum: nothing happens
  EXPECT_EQ(edit_->GetValue(), 950);

  ASSERT_TRUE(vell::testing::KeyDown(VK_CONTROL));
  vell::testing::PumpPending();
  edit_->SetValue(10);
  edit_->DoKey(0, VK_UP);
  EXPECT_EQ(edit_->GetValue(), 1000);
  edit_->DoKey(0, VK_DOWN);
  EXPECT_EQ(edit_->GetValue(), 0);
  vell::testing::KeyUp(VK_CONTROL);
  vell::testing::PumpPending();
}

TEST_F(NumericEditPaneTest, ANumberOutsideTheRangeIsRefusedWithItsBounds) {
  vell::testing::DialogScript script;
  script.ExpectMessageBox("").Press(IDOK);
  script.ExpectMessageBox("").Press(IDOK);
  edit_->SetRange(0, 1000);
  edit_->SetScale(100, 1);
  edit_->SetValue(0);
  edit_->DoCommand(kCmdSelectAll);
  Type("11");
  EXPECT_EQ(edit_->Validate(), 0);
  // Without a range, a number past 32 bits once scaled is refused the same way.
  edit_->SetRange(INT32_MIN, INT32_MAX);
  edit_->DoCommand(kCmdSelectAll);
  Type("99999999999");
  EXPECT_EQ(edit_->Validate(), 0);
  EXPECT_EQ(edit_->GetValue(), 0);  // the scaled number does not fit: the value stays
  const auto& shown = script.Log();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "The value entered must be between 0 and 10, inclusive!");
  EXPECT_EQ(shown[1].text, "The value entered must be between -21474836 and 21474836, inclusive!");
}

}  // namespace
