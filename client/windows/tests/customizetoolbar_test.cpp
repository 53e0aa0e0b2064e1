// The Customize Toolbar window: one for the program, on while toolbars are edited; it offers
// the toolbar categories (11000-11199 but the spacer) by their titles, shows the chosen one's
// buttons beside the spacer toolbar and describes the button under the mouse.
#include <gtest/gtest.h>

#include <string>

#include "client/forms/choicefield.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/objects/commander.h"
#include "client/windows/customizetoolbar.h"
#include "client/windows/tests/windowtest.h"
#include "client/windows/toolbarform.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

// Builds a toolbar template with one box per command, in the order given. Separators become narrow
// boxes of class 90 and the rest buttons, each carrying its command as long value 14.
FixtureForm Category(const std::string& title, std::initializer_list<int32_t> commands) {
  FixtureForm form;
  form.title = title;
  form.bounds = {0, 0, 400, 30};
  form.values = {{29, 0}, {31, 4}};
  // Ids count from 1, so the first command's box can later be fetched as box 1.
  int16_t id = 1;
  for (int32_t command : commands) {
    if (command == kCmdSeparator) {
      form.Add(Box(90, id++, {0, 0, 8, 22}, 0x800).Long(14, kCmdSeparator));
    } else {
      form.Add(Box(kClassIdButton, id++, {0, 0, 22, 22}, 0x8800).Long(14, command).Text(9, "B"));
    }
  }
  return form;
}

// Reads a box's length-prefixed text. The buffer starts zeroed, so a read that stores nothing
// gives an empty string.
std::string BoxText(CForm* form, int32_t id) {
  unsigned char text[256] = {};
  (void)form->GetBoxPString(form->GetBoxPtr(id, 0), text, 255);
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

class CustomizeToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFieldClasses();
    // Two real categories, the spacer and one toolbar outside the category range: the last two
    // must stay out of the choices, though the spacer is still shown in its own bar.
    source_.Add(kTemplateTypeToolbar, 11000, formtest::WriteVersion3(Category("Standard", {19, 20, 21})));
    source_.Add(kTemplateTypeToolbar, 11001, formtest::WriteVersion3(Category("Format; Text", {30, 31})));
    source_.Add(kTemplateTypeToolbar, kSpacerToolbarId, formtest::WriteVersion3(Category("Spacer", {kCmdSeparator})));
    source_.Add(kTemplateTypeToolbar, 700, formtest::WriteVersion3(Category("Not a category", {19})));
  }
  void TearDown() override {
    // A test may end with the window still open, and both the window and the current toolbar id
    // are global, so they are reset here to keep them from reaching the next test.
    if (CustomizeToolbarWindow() != nullptr) CPropertyRoot::Dispose(CustomizeToolbarWindow());
    gCurrentToolbarId = 0;
  }
  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
};

TEST_F(CustomizeToolbarTest, OpensOnceOffersTheCategoriesAndShowsTheChosenOnesButtons) {
  gCurrentToolbarId = 700;  // not a category: the first one found is shown
  ASSERT_EQ(OpenCustomizeToolbar(), 0);
  CCustomizeToolbarWind* window = CustomizeToolbarWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(gToolbarEditing, 1);
  CCustomizeToolbarForm* form = window->customize();
  EXPECT_EQ(form->hovered, -1);
  EXPECT_EQ(form->category, 11000);
  // The choices: each category once by its title, a ';' in a title no longer ends the entry.
  CBox* choice = form->GetBoxPtr(kBoxToolbarCategories, 0);
  ASSERT_NE(choice, nullptr);
  ASSERT_TRUE(choice->IsKindOf(kClassIdFieldWithChoices));
  KLHandleLock lock(static_cast<CFieldWithChoices*>(choice)->GetChoicesHandle());
  ASSERT_TRUE(lock);
  // The string takes its length from the handle's size, so surplus bytes at the end would fail the
  // comparison too.
  const std::string choices(reinterpret_cast<const char*>(lock.bytes()), lock.size());
  // The ';' in "Format; Text" becomes a space beside the one already there, hence the two spaces.
  // Toolbar 700 and the spacer are absent.
  EXPECT_EQ(choices, "Standard=11000;Format  Text=11001;");
  ASSERT_NE(form->buttons, nullptr);
  ASSERT_NE(form->spacer, nullptr);
  // Three children match the commands 19, 20 and 21 of category 11000, and the single one below is
  // the spacer's separator.
  EXPECT_EQ(form->buttons->root->CountChildren(), 3);
  EXPECT_EQ(form->buttons->position, kToolbarEmbedded);
  EXPECT_EQ(form->spacer->root->CountChildren(), 1);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, wintest::PngFolder() + "/customize-toolbar.png", false));

  // Opening again brings the one window forward.
  EXPECT_EQ(OpenCustomizeToolbar(), 0);
  // The same pointer shows that the second call made no new window.
  EXPECT_EQ(CustomizeToolbarWindow(), window);

  // Another category replaces the buttons.
  ASSERT_EQ(form->SetBoxLong(choice, 11001), 1);
  // The action is called by hand after the value is set, as the value alone is not relied on to
  // switch the category.
  EXPECT_EQ(form->OnBoxAction(choice), 1);
  EXPECT_EQ(form->category, 11001);
  // form->buttons is read again here, since the earlier toolbar has been replaced and a pointer
  // kept from before would be stale.
  ASSERT_NE(form->buttons, nullptr);
  EXPECT_EQ(form->buttons->toolbarId, 11001);
  EXPECT_EQ(form->buttons->root->CountChildren(), 2);

  // The window's close command ends toolbar editing.
  (void)PostObjectCommand(window, 4, 0);
  ProcessCommandQueue();
  vell::testing::PumpPending();
  EXPECT_EQ(CustomizeToolbarWindow(), nullptr);
  // Editing was 1 while the window was open; its end is tied to the window going away.
  EXPECT_EQ(gToolbarEditing, 0);
}

TEST_F(CustomizeToolbarTest, DescribesTheButtonUnderTheMouse) {
  // This time the current toolbar is itself a category, so its own buttons are the ones shown.
  gCurrentToolbarId = 11000;
  ASSERT_EQ(OpenCustomizeToolbar(), 0);
  CCustomizeToolbarForm* form = CustomizeToolbarWindow()->customize();
  form->ShowDescription(19, nullptr);
  EXPECT_EQ(form->hovered, 19);
  EXPECT_EQ(BoxText(form, kBoxToolbarDescription), "Copy the selection to the clipboard");
  // The first byte is the prefix's length: "Then: " is 6 characters, counting the trailing space.
  // The prefix goes in front of the command's help text.
  const unsigned char prefix[] = "\x06Then: ";
  form->ShowDescription(20, prefix);
  EXPECT_EQ(BoxText(form, kBoxToolbarDescription), "Then: Paste the clipboard's contents");
  // Command 0 empties the description, whereas ClearDescription also puts `hovered` back to -1,
  // the value for no button.
  form->ShowDescription(0, nullptr);
  EXPECT_EQ(BoxText(form, kBoxToolbarDescription), "");
  form->ClearDescription();
  EXPECT_EQ(form->hovered, -1);

  // The mouse resting on the buttons toolbar's first button (command 19) describes it.
  ToolBarForm* bar = form->buttons;
  ASSERT_NE(bar, nullptr);
  CBox* button = bar->GetBoxPtr(1, 0, 1);
  ASSERT_NE(button, nullptr);
  // Aims at the button's centre, converted from the form's coordinates to the point the input
  // script needs.
  const POINT at = formtest::PanePointOf(bar, (button->frame.left + button->frame.right) / 2,
                                         (button->frame.top + button->frame.bottom) / 2);
  ASSERT_TRUE(vell::testing::InputScript().MoveTo(at).Play());
  vell::testing::PumpPending();
  // `hovered` was -1 just before the move, so 19 can only come from the mouse and not from the
  // direct call at the start of the test.
  EXPECT_EQ(form->hovered, 19);
  EXPECT_EQ(BoxText(form, kBoxToolbarDescription), "Copy the selection to the clipboard");
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(CustomizeToolbarWindow()->hwnd,
                                           wintest::PngFolder() + "/customize-toolbar-described.png", false));
}

}  // namespace
