// The form pane in a window, run by injected keys and clicks: the keyboard order and its
// wrap, arrow moves, the default button, in-place editing with a commit the editor may
// refuse, form events, the box access functions' limits, and drawing to the pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formtest_fixture.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "testing/state_reset.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::CRecordingForm;
using formtest::CTestButton;
using formtest::CTestText;
using formtest::FixtureForm;
using formtest::FormWindow;
using formtest::Group;

constexpr int32_t kString = 17;
constexpr int32_t kButton = 35;

// Takes the commands that reach the application.
class CRecordingApp : public CApplication {
 public:
  int32_t DoCommand(int32_t command) override {
    commands.push_back(command);
    return 1;
  }
  std::vector<int32_t> commands;
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    formtest::RegisterTestBoxes();
  }
  void TearDown() override {
    window_.reset();
    gApplication = nullptr;
    ClearClassRegistry();
  }
  CRecordingForm* Open(const FixtureForm& f, int32_t editable = 1) {
    auto* form = new CRecordingForm;
    window_ = std::make_unique<FormWindow>(formtest::WriteVersion3(f), editable, form);
    EXPECT_EQ(window_->status(), kNoErr);
    return form;
  }
  // Runs the posted commands with the application as the target; what reached it.
  std::vector<int32_t> PostedCommands() {
    CRecordingApp app;
    gApplication = &app;
    CCommander* target = gTarget;
    gTarget = &app;
    ProcessCommandQueue();
    gTarget = target;
    gApplication = nullptr;
    return app.commands;
  }

  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<FormWindow> window_;
};

FixtureForm ThreeFields() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 240, 160};
  f.Add(Box(kString, 1, PropRect{10, 10, 110, 30}, 0x800).Text(9, "one"));
  f.Add(Box(kString, 2, PropRect{10, 40, 110, 60}, 0x800).Text(9, "two"));
  f.Add(Box(kString, 3, PropRect{10, 70, 110, 90}, 0x800).Text(9, "three"));
  return f;
}

TEST_F(FormTest, TabFollowsTheKeyboardOrderAndWrapsWithCommand110) {
  CRecordingForm* form = Open(ThreeFields());
  form->RevealBox(form->GetBoxPtr(1, 0));
  ASSERT_EQ(form->current->ID, 1);
  form->CloseEditPane();
  EXPECT_EQ(PostedCommands(), std::vector<int32_t>{});
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(form->current->ID, 2);
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(form->current->ID, 3);
  EXPECT_EQ(PostedCommands(), std::vector<int32_t>{});
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(form->current->ID, 1);
  EXPECT_EQ(PostedCommands(), std::vector<int32_t>{110});
  // Shift+Tab from the first wraps to the last.
  vell::testing::KeyDown(VK_SHIFT);
  ASSERT_TRUE(window_->Key(VK_TAB));
  vell::testing::KeyUp(VK_SHIFT);
  vell::testing::PumpPending();
  EXPECT_EQ(form->current->ID, 3);
  EXPECT_EQ(PostedCommands(), std::vector<int32_t>{110});
  // The keyboard focus arrived by key: event 0 for each new box.
  int keyboard = 0;
  for (const auto& e : form->events) keyboard += e.second == kFormEventKeyboardGotFocus;
  EXPECT_EQ(keyboard, 4);
}

TEST_F(FormTest, ArrowsChooseTheNearestBoxInTheirDirection) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 240, 160};
  f.Add(Box(kString, 1, PropRect{10, 10, 40, 20}, 0x800));
  f.Add(Box(kString, 2, PropRect{40, 20, 70, 25}, 0x800));  // 30 right, 10 down: distance 130
  f.Add(Box(kString, 3, PropRect{20, 30, 50, 40}, 0x800));  // 10 right, 20 down: distance 60
  f.Add(Box(kString, 4, PropRect{200, 5, 230, 15}, 0x80));  // no focus of its own
  CRecordingForm* form = Open(f);
  form->SetCurrentBox(form->GetBoxPtr(1, 0), 0);
  ASSERT_TRUE(window_->Key(VK_DOWN));
  EXPECT_EQ(form->current->ID, 3);
  ASSERT_TRUE(window_->Key(VK_UP));
  EXPECT_EQ(form->current->ID, 1);  // from 3: 1 weighs 20 + 4 x 10, 2 weighs 10 + 4 x 20
  form->SetCurrentBox(form->GetBoxPtr(1, 0), 0);
  ASSERT_TRUE(window_->Key(VK_RIGHT));
  EXPECT_NE(form->current->ID, 4);
}

TEST_F(FormTest, FocusingAButtonShowsItAsTheDefault) {
  FixtureForm f = ThreeFields();
  f.Add(Box(kButton, 8, PropRect{130, 10, 200, 30}, 0x8000));  // the form's default button
  f.Add(Box(kButton, 9, PropRect{130, 40, 200, 60}, 0));
  CRecordingForm* form = Open(f);
  EXPECT_EQ(form->defaultButton, 8);
  CBox* ok = form->GetBoxPtr(8, 0);
  CBox* other = form->GetBoxPtr(9, 0);
  form->SetCurrentBox(other, 0);
  EXPECT_TRUE(other->Attrs & kBoxDefaultLook);
  EXPECT_FALSE(ok->Attrs & kBoxDefaultLook);
  form->SetCurrentBox(form->GetBoxPtr(2, 0), 0);
  EXPECT_TRUE(ok->Attrs & kBoxDefaultLook);
  EXPECT_FALSE(other->Attrs & kBoxDefaultLook);
  // Return goes to the shown default button.
  form->CloseEditPane();
  ASSERT_TRUE(window_->Key(VK_RETURN));
  EXPECT_EQ(static_cast<CTestButton*>(ok)->presses, 1);
}

TEST_F(FormTest, AKeyClaimedByABoxThatMakesNoEditorGoesToTheBox) {
  FixtureForm f = ThreeFields();
  f.Add(Box(kButton, 9, PropRect{130, 40, 200, 60}, 0x800));
  CRecordingForm* form = Open(f);
  auto* box = static_cast<CTestButton*>(form->GetBoxPtr(9, 0));
  form->SetCurrentBox(box, 0);
  ASSERT_EQ(form->editor, nullptr);
  // Not claimed: straight to the box.
  ASSERT_TRUE(window_->Type(" "));
  EXPECT_EQ(box->presses, 1);
  // Claimed, but no editor opens: the box still gets the key, nothing else takes it.
  box->claimsKeys = 1;
  ASSERT_TRUE(window_->Type(" "));
  EXPECT_EQ(box->presses, 2);
  EXPECT_EQ(form->editor, nullptr);
  EXPECT_EQ(form->current, box);
}

TEST_F(FormTest, TypingEditsInPlaceAndACommitTellsTheOwner) {
  CRecordingForm* form = Open(ThreeFields());
  auto* second = static_cast<CTestText*>(form->GetBoxPtr(2, 0));
  ASSERT_TRUE(window_->ClickBox(2));
  EXPECT_EQ(form->current, second);
  ASSERT_NE(form->editor, nullptr);
  ASSERT_TRUE(window_->Type("x"));
  EXPECT_EQ(form->GetStateFlag(), 1);  // the editor's flag while it is open
  ASSERT_TRUE(window_->Key(VK_RETURN));  // commits and moves on like Tab
  EXPECT_EQ(second->Text(), "x");
  EXPECT_EQ(form->actions, std::vector<int32_t>{2});
  EXPECT_EQ(form->current->ID, 3);
  EXPECT_EQ(form->stateFlag, 1);  // the form's own flag: the next box's editor is open now
  form->CBoxHostPane::ClearStateFlag();

  // An editor that refuses to close keeps its text and the focus.
  CTestText::refuseNext = 1;
  ASSERT_TRUE(window_->ClickBox(1));
  ASSERT_NE(form->editor, nullptr);
  ASSERT_TRUE(window_->Type("y"));
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(form->current->ID, 1);
  EXPECT_NE(form->editor, nullptr);
  EXPECT_EQ(static_cast<CTestText*>(form->current)->Text(), "one");
  static_cast<formtest::CTestEditor*>(form->editor)->refuse = 0;
  ASSERT_TRUE(window_->Key(VK_TAB));
  EXPECT_EQ(form->current->ID, 2);
  EXPECT_EQ(static_cast<CTestText*>(form->GetBoxPtr(1, 0))->Text(), "y");
}

TEST_F(FormTest, ClicksReportEventsAndMakeBoxesCurrent) {
  FixtureForm f = ThreeFields();
  f.Add(Box(kString, 4, PropRect{10, 100, 110, 120}, 0x80));  // no focus: not current
  CRecordingForm* form = Open(f, 0);
  ASSERT_TRUE(window_->ClickBox(1));
  EXPECT_EQ(form->current->ID, 1);
  ASSERT_FALSE(form->events.empty());
  EXPECT_EQ(form->events.back(), (std::pair<int32_t, int32_t>{1, kFormEventMouseGotFocus}));
  EXPECT_EQ(form->editor, nullptr);  // a form that is not editable opens no editor
  form->events.clear();
  ASSERT_TRUE(window_->ClickAt(200, 140));  // no box there
  ASSERT_FALSE(form->events.empty());
  EXPECT_EQ(form->events.front(), (std::pair<int32_t, int32_t>{-1, kFormEventFormSingleClick}));
  ASSERT_TRUE(window_->ClickBox(4));
  EXPECT_EQ(form->current->ID, 1);
}

TEST_F(FormTest, BoxAccessReportsFailureForMissingBoxesAndKeepsToItsLimits) {
  FixtureForm f;
  f.Add(Box(kString, 1, PropRect{10, 10, 110, 30}, 0x800).Text(9, std::string(300, 'a')));
  f.Add(Group(37, 5, PropRect{10, 40, 110, 100}).Short(4, kString));
  CRecordingForm* form = Open(f);
  int32_t value = 7;
  EXPECT_EQ(form->GetBoxLong(form->GetBoxPtr(99, 0), &value), 0);
  EXPECT_EQ(value, static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(form->SetBoxLong(nullptr, 1), 0);
  // A 256-byte buffer takes 255 characters, never none.
  unsigned char s[256];
  EXPECT_EQ(form->GetBoxPString(form->GetBoxPtr(1, 0), s, 256), 1);
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(form->GetBoxPString(form->GetBoxPtr(1, 0), s, 20), 1);
  EXPECT_EQ(s[0], 20);
  // Rows past 1024 are refused.
  for (int i = 0; i < 1025; ++i) ASSERT_NE(form->AddRow(5, -1, nullptr), nullptr) << i;
  EXPECT_EQ(form->AddRow(5, -1, nullptr), nullptr);
  EXPECT_EQ(form->AddRow(77, -1, nullptr), nullptr);
  EXPECT_EQ(form->RemoveRow(5, 2000), -1);
}

TEST_F(FormTest, GroupsFillWithTheButtonFaceOnlyWithThe3DLook) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 200, 120};
  f.Add(Group(11, 1, PropRect{0, 0, 200, 120}).Add(Box(kString, 2, PropRect{20, 20, 120, 40}, 0x800).Text(9, "Text")));
  CRecordingForm* form = Open(f);
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t faceRgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
  EXPECT_EQ(window_->Pixel(150, 100), faceRgb);
  EXPECT_FALSE(window_->SavePng("group-3d").empty());
  PortSet3DLook(0);
  InvalidateRect(form->hwnd, nullptr, TRUE);
  EXPECT_EQ(window_->Pixel(150, 100), 0xFFFFFFu);
  EXPECT_FALSE(window_->SavePng("group-flat").empty());
  PortSet3DLook(1);
}

TEST_F(FormTest, ASmallInvalidAreaRedrawsOnlyTheBoxesMeetingIt) {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 300, 300};
  for (int i = 0; i < 10; ++i) {
    f.Add(Box(kString, static_cast<int16_t>(i + 1), PropRect{10, 10 + i * 25, 200, 30 + i * 25}, 0x800));
  }
  CRecordingForm* form = Open(f);
  vell::testing::PumpPending();
  CTestText::draws = 0;
  RECT small{20, 62, 70, 82};  // inside box 3 only (60-80)
  InvalidateRect(form->hwnd, &small, FALSE);
  vell::testing::PumpPending();
  EXPECT_EQ(CTestText::draws, 1);
  CTestText::draws = 0;
  InvalidateRect(form->hwnd, nullptr, FALSE);
  vell::testing::PumpPending();
  EXPECT_EQ(CTestText::draws, 10);
}

}  // namespace
