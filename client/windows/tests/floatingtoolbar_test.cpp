// Floating toolbar windows: the window fits its toolbar (frame on each side and the caption
// below it), keeps a 22 x 22 minimum, takes the docking commands without moving the toolbar;
// the first class refuses the system Close, the application's asks the main window to hide
// its toolbar (651 with the id), as its 654 does for the current toolbar only, and first
// floats at the top right of the main window's client area.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/commander.h"
#include "client/windows/floatingtoolbar.h"
#include "client/windows/tests/windowtest.h"
#include "client/windows/toolbarform.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

constexpr int32_t kFloating = 710;

FixtureForm FloatingTemplate() {
  FixtureForm form;
  form.bounds = {0, 0, 200, 30};
  form.values = {{29, kToolbarFloating}, {31, kToolbarSmall}};
  for (int i = 0; i < 4; ++i)
    form.Add(Box(kClassIdButton, int16_t(1 + i), {0, 0, 22, 22}, 0x8800).Long(14, 19 + i).Text(9, "B"));
  return form;
}

// The main window stand-in: keeps the commands posted to it with their parameters.
class CMainStandIn : public CTBWind {
 public:
  int32_t DoCommand(int32_t command) override {
    posted.emplace_back(command, CurrentCommandParameter());
    return 1;
  }
  std::vector<std::pair<int32_t, int32_t>> posted;
};

class FloatingToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFieldClasses();
    source_.Add(kTemplateTypeToolbar, kFloating, formtest::WriteVersion3(FloatingTemplate()));
    main_ = new CMainStandIn;
    RECT r{0, 0, 300, 200};
    ASSERT_EQ(main_->CreateTBWindow(kFrameCaption | kFrameOnDesktop, &r, nullptr, 3, 0, 0, 0), 0);
    gMainFrame = main_;
  }
  void TearDown() override {
    CloseAppToolbarWindow();
    gMainFrame = nullptr;
    gCurrentToolbarId = 0;
    CPropertyRoot::Dispose(main_);
  }
  static RECT Outer(CWin* w) {
    RECT r{};
    GetWindowRect(w->hwnd, &r);
    return r;
  }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
  CMainStandIn* main_ = nullptr;
};

TEST_F(FloatingToolbarTest, TheWindowFitsItsToolbarAndKeepsItWhateverTheDockingCommandsSay) {
  auto* w = new CFloatingToolbarWind;
  ASSERT_EQ(w->CreateFloating("Tools", RECT{40, 40, 400, 300}, kFloating), 0);
  ASSERT_NE(w->toolbar, nullptr);
  ToolBarForm* bar = w->toolbar->form;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->position, kToolbarFloating);
  RECT frame{};
  bar->GetFrameRect(&frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  const RECT outer = Outer(w);
  EXPECT_EQ(outer.right - outer.left, bar->width + 2 * GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(outer.bottom - outer.top, bar->height + 2 * GetSystemMetrics(SM_CYFRAME) + kFloatingCaptionHeight);

  MINMAXINFO info{};
  EXPECT_EQ(SendMessageA(w->hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMinTrackSize.x, kFloatingToolbarMinSize);
  EXPECT_EQ(info.ptMinTrackSize.y, kFloatingToolbarMinSize);

  for (int32_t command : {645, 646, 647, 648, 649, 656}) EXPECT_EQ(w->DoCommand(command), 1) << command;
  EXPECT_EQ(bar->position, kToolbarFloating);
  EXPECT_EQ(w->SetStatus(2, "\x02Hi"), 0) << "no status bar to forward to";

  // The system menu's Close leaves the first class open.
  SendMessageA(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_NE(w->hwnd, nullptr);
  w->Show();
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, wintest::PngFolder() + "/floating-toolbar.png", false));
  CPropertyRoot::Dispose(w);
}

TEST_F(FloatingToolbarTest, TheApplicationsToolbarWindowAsksTheMainWindowToHideIt) {
  ASSERT_EQ(OpenAppToolbarWindow(kFloating, "Velloridge"), 0);
  CAppToolbarWind* w = AppToolbarWindow();
  ASSERT_NE(w, nullptr);
  // With no place kept it first floats in the main window's client area, at its top right
  // corner: below the menu bar, over no menu title.
  RECT client{}, placed{};
  GetClientRect(main_->hwnd, &client);
  POINT corner{client.right, client.top};
  ClientToScreen(main_->hwnd, &corner);
  GetWindowRect(w->hwnd, &placed);
  EXPECT_GT(placed.top, corner.y);
  EXPECT_LT(placed.right, corner.x);
  EXPECT_GT(placed.right, corner.x - 20);
  EXPECT_EQ(OpenAppToolbarWindow(kFloating, "Velloridge"), 0);
  EXPECT_EQ(AppToolbarWindow(), w) << "one window, brought to the front";
  EXPECT_EQ(w->DoCommand(kCmdFloatToolbar), 1);

  // 654 concerns it only while its toolbar is the current one.
  EXPECT_EQ(w->DoCommand(kCmdHideToolbarOf), 1);
  ProcessCommandQueue();
  EXPECT_TRUE(main_->posted.empty());
  gCurrentToolbarId = kFloating;
  EXPECT_EQ(w->DoCommand(kCmdHideToolbarOf), 1);
  SendMessageA(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ProcessCommandQueue();
  const std::vector<std::pair<int32_t, int32_t>> hide{{kCmdHideToolbar, kFloating}, {kCmdHideToolbar, kFloating}};
  EXPECT_EQ(main_->posted, hide);
  EXPECT_EQ(AppToolbarWindow(), w) << "the main window decides";
  CloseAppToolbarWindow();
  EXPECT_EQ(AppToolbarWindow(), nullptr);
}

}  // namespace
