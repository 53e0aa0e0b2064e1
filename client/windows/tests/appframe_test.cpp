// The main frame's bars: the application's toolbar docks along the frame's edge (unless its
// resource floats it) and the status bar along its bottom, the MDI client gives them room,
// and the frame's items show and hide each.
#include "client/windows/appframe.h"

#include <gtest/gtest.h>

#include "client/forms/formclasses.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/commander.h"
#include "client/windows/floatingtoolbar.h"
#include "client/windows/statusbarform.h"
#include "client/windows/tests/windowtest.h"
#include "client/windows/toolbarform.h"
#include "testing/ui_capture.h"
#include "runtime/klmenu.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

FixtureForm AppToolbar(int16_t position) {
  FixtureForm form;
  form.bounds = {0, 0, 400, 30};
  form.values = {{29, position}, {31, 4}};
  for (int i = 0; i < 3; ++i)
    form.Add(Box(kClassIdButton, int16_t(1 + i), {0, 0, 22, 22}, 0x8800).Long(14, 19 + i).Text(9, "B"));
  return form;
}

FixtureForm AppStatusBar() {
  FixtureForm form;
  form.bounds = {0, 0, 400, 18};
  form.Add(Box(kClassIdStringField, 2, {5, 2, 200, 17}, 0x80).Long(14, 2).Text(9, "Ready"));
  form.Add(Box(kClassIdStringField, 4, {201, 2, 400, 17}, 0x80).Long(14, 4).Text(9, ""));
  return form;
}

class AppFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterFieldClasses(); }
  void TearDown() override {
    if (frame_ != nullptr) CPropertyRoot::Dispose(frame_);
    gTarget = nullptr;
  }
  CAppFrame* Open(int16_t toolbarPosition) {
    source_.Add(kTemplateTypeToolbar, kAppToolbarId, formtest::WriteVersion3(AppToolbar(toolbarPosition)));
    source_.Add(kTemplateTypeStatusBar, kAppStatusBarId, formtest::WriteVersion3(AppStatusBar()));
    frame_ = new CAppFrame;
    const RECT r{20, 20, 620, 420};
    EXPECT_EQ(frame_->Create("Velloridge", &r), 0);
    return frame_;
  }
  RECT ClientPane() {
    RECT r{};
    frame_->client->GetFrameRect(&r);
    return r;
  }
  RECT FrameClient() {
    RECT r{};
    GetClientRect(frame_->hwnd, &r);
    return r;
  }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
  CAppFrame* frame_ = nullptr;
};

TEST_F(AppFrameTest, TheToolbarDocksAndTheStatusBarSitsAtTheBottomOfTheFrame) {
  CAppFrame* f = Open(kToolbarTop);
  ASSERT_NE(f->client, nullptr);
  ASSERT_NE(f->toolbar, nullptr);
  ASSERT_NE(f->statusBar, nullptr);
  EXPECT_EQ(f->IsKindOf(kClassIdMdiFrame), 1);
  const int32_t bar = f->toolbar->Thickness();
  const int32_t status = f->statusBar->form->height;
  // The MDI client fills what the bars leave.
  EXPECT_EQ(ClientPane().top, bar);
  EXPECT_EQ(ClientPane().bottom, FrameClient().bottom - status);
  // A resize (the frame's default sizing would give the MDI client everything) and a show
  // keep the bars uncovered.
  RECT was{};
  GetWindowRect(f->hwnd, &was);
  MoveWindow(f->hwnd, was.left, was.top, 500, 360, TRUE);
  ShowWindow(f->hwnd, SW_SHOW);
  EXPECT_EQ(ClientPane().top, f->toolbar->Thickness());
  EXPECT_EQ(ClientPane().bottom, FrameClient().bottom - status);
  EXPECT_EQ(ClientPane().right, FrameClient().right);
  RECT placed{};
  f->statusBar->form->GetFrameRect(&placed);
  EXPECT_EQ(placed.top, FrameClient().bottom - status);
  MoveWindow(f->hwnd, was.left, was.top, was.right - was.left, was.bottom - was.top, TRUE);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(f->hwnd, wintest::PngFolder() + "/app-frame.png", false));
  // A resize (a menu bar attached, the user's drag) leaves the bars their room: the frame's
  // default handling alone would stretch the MDI client over the status bar.
  MoveWindow(f->hwnd, 20, 20, 640, 460, TRUE);
  EXPECT_EQ(ClientPane().top, f->toolbar->Thickness());
  EXPECT_EQ(ClientPane().bottom, FrameClient().bottom - status);
  RECT statusPlace{};
  f->statusBar->form->GetFrameRect(&statusPlace);
  EXPECT_EQ(statusPlace.bottom, FrameClient().bottom);

  // 658 hides the toolbar and 657 brings it back; the frame keeps its size (it fills the
  // screen) and the MDI client takes the room back.
  RECT frame{};
  GetWindowRect(f->hwnd, &frame);
  EXPECT_EQ(f->DoCommand(kCmdHideAppToolbar), 1);
  EXPECT_EQ(f->toolbar, nullptr);
  EXPECT_EQ(ClientPane().top, 0);
  EXPECT_EQ(ClientPane().bottom, FrameClient().bottom - status);
  RECT after{};
  GetWindowRect(f->hwnd, &after);
  EXPECT_EQ(after.bottom - after.top, frame.bottom - frame.top);
  EXPECT_EQ(f->DoCommand(kCmdShowAppToolbar), 1);
  ASSERT_NE(f->toolbar, nullptr);
  EXPECT_EQ(ClientPane().top, bar);
  // 660 and 659 are the status bar's hide and show.
  EXPECT_EQ(f->DoCommand(kCmdHideAppStatusBar), 1);
  EXPECT_EQ(f->statusBar, nullptr);
  EXPECT_EQ(ClientPane().bottom, FrameClient().bottom);
  EXPECT_EQ(f->DoCommand(kCmdShowAppStatusBar), 1);
  EXPECT_NE(f->statusBar, nullptr);
  // The help line of a menu item shows in the frame's own status bar.
  EXPECT_EQ(f->ShowHelpText("Opens a message"), 1);
  // Command 4 does not close the frame.
  EXPECT_EQ(f->DoCommand(4), 1);
  EXPECT_TRUE(IsWindow(f->hwnd));
}

// A floating application toolbar is the frame's too: it opens the toolbar's window at its
// start (the command is queued) and on 657, and closes it on 658, on the window's own Close
// (651 with the toolbar's id) and when the frame goes.
TEST_F(AppFrameTest, AFloatingApplicationToolbarIsTheFramesOwnWindow) {
  CAppFrame* f = Open(kToolbarFloating);
  EXPECT_TRUE(CAppFrame::AppToolbarFloats());
  EXPECT_EQ(f->toolbarId, 0);
  EXPECT_EQ(f->toolbar, nullptr);
  EXPECT_NE(f->statusBar, nullptr);
  ProcessCommandQueue();
  ASSERT_NE(AppToolbarWindow(), nullptr) << "opened at the frame's start";
  EXPECT_EQ(f->DoCommand(kCmdHideAppToolbar), 1);
  EXPECT_EQ(AppToolbarWindow(), nullptr);
  EXPECT_EQ(f->DoCommand(kCmdShowAppToolbar), 1);
  EXPECT_EQ(f->toolbar, nullptr) << "never docked";
  ASSERT_NE(AppToolbarWindow(), nullptr);
  EXPECT_EQ(PostObjectCommand(f, kCmdHideToolbar, kAppToolbarId), 0);
  ProcessCommandQueue();
  EXPECT_EQ(AppToolbarWindow(), nullptr);
  EXPECT_EQ(f->DoCommand(kCmdShowAppToolbar), 1);
  CPropertyRoot::Dispose(frame_);
  frame_ = nullptr;
  EXPECT_EQ(AppToolbarWindow(), nullptr) << "closed with the frame";
}

// The toggle item follows the floating toolbar's own window: "Hide" while it is open.
TEST_F(AppFrameTest, TheToolbarItemFollowsTheFloatingToolbarsWindow) {
  CAppFrame* f = Open(kToolbarFloating);
  CKLMenuBar bar;
  bar.BeginBuild(0);
  const unsigned char kView[] = "\x04View";
  const unsigned char kShow[] = "\x18Show Application Toolbar";
  ASSERT_EQ(bar.BeginSubmenu(kView), 1);
  ASSERT_EQ(bar.AppendItem(kShow, 0, 0, 0, kCmdShowAppToolbar), 1);
  (void)bar.EndSubmenu();
  (void)bar.EndBuild();
  CKLMenuBar* before = gMenuBar;
  gMenuBar = &bar;
  auto has = [&bar](int32_t command) {
    unsigned char text[256] = {};
    bar.GetItemText(command, text, 255);
    return text[0] != 0;
  };

  f->UpdateBarItems();
  EXPECT_TRUE(has(kCmdShowAppToolbar));
  EXPECT_FALSE(has(kCmdHideAppToolbar));

  ASSERT_EQ(OpenAppToolbarWindow(kAppToolbarId, "Velloridge"), 0);
  f->UpdateBarItems();
  EXPECT_TRUE(has(kCmdHideAppToolbar)) << "the floating toolbar is shown";
  EXPECT_FALSE(has(kCmdShowAppToolbar));

  CloseAppToolbarWindow();
  f->UpdateBarItems();
  EXPECT_TRUE(has(kCmdShowAppToolbar));
  EXPECT_FALSE(has(kCmdHideAppToolbar));
  gMenuBar = before;
}

}  // namespace
