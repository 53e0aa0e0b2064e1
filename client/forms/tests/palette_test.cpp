// The colour palette popup under a colour field: a drag across the cells chooses the one
// released on, Return takes the highlighted cell, Escape and a release outside choose
// nothing, and a colour from the system's chooser is remembered as the custom colour (not
// when it is one of the cells), shown highlighted the next time.
#include <gtest/gtest.h>

#include <vector>

#include "client/forms/colourpalette.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "testing/manual_clock.h"
#include "testing/state_reset.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::FormWindow;

// Both globals outlive a popup and the fixture, while the cases compare them with fixed values:
// the custom colour must still be 0 after a chooser answer that matches a cell. A value left by an
// earlier case would break that.
const vell::testing::CaseStateReset kReset([] {
  gCustomColour = 0;
  gPopupOpen = 0;
});

// Holds a form with one colour box, id 7, which is handed to each palette as its owner. A choice
// is read back from that box's Value, and the cases run ProcessCommandQueue first, because a key
// press or mouse release alone does not complete the choice.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    formtest::SetUpForms();
    formtest::RegisterTestBoxes();
    FixtureForm f;
    f.bounds = PropRect{0, 0, 200, 100};
    f.Add(Box(58, 7, PropRect{10, 10, 60, 30}, 0x800));
    window_ = std::make_unique<FormWindow>(formtest::WriteVersion3(f));
    // The cast is unchecked, so class id 58 has to produce a CTestColour; RegisterTestBoxes
    // therefore runs before the form is built.
    owner_ = static_cast<formtest::CTestColour*>(window_->Box(7));
  }
  void TearDown() override {
    // Reset by hand because member destructors run only after TearDown, which would leave the
    // window alive while the class registry is cleared.
    window_.reset();
    ClearClassRegistry();
  }
  // Returns null if opening fails. It uses EXPECT because ASSERT macros cannot be used in a
  // function that returns a value. The popup closes itself once a choice or a cancel is processed,
  // so callers must not use the pointer after that.
  CColourPalettePopup* OpenPalette(int32_t id = kPaletteTemplate) {
    CColourPalettePopup* popup = nullptr;
    EXPECT_EQ(CColourPalettePopup::Open(id, POINT{300, 300}, 0x11223300, owner_, &popup), kNoErr);
    return popup;
  }
  // The result is in the popup's pane coordinates and goes through PanePointOf before it reaches
  // the input script. The id must exist, since the box pointer is not checked.
  POINT CellCentre(CColourPalettePopup* popup, int32_t id) {
    const RECT& f = popup->GetBoxPtr(id, 0)->frame;
    return POINT{(f.left + f.right) / 2, (f.top + f.bottom) / 2};
  }
  // Unsigned, so that shifting the top byte down brings in no sign bits and comparisons with
  // gCustomColour are like for like.
  uint32_t CellColour(CColourPalettePopup* popup, int32_t id) {
    return static_cast<uint32_t>(popup->GetBoxPtr(id, 0)->BackClr);
  }

  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  std::unique_ptr<FormWindow> window_;
  formtest::CTestColour* owner_ = nullptr;
};

TEST_F(PaletteTest, ADragChoosesTheCellReleasedOn) {
  CColourPalettePopup* popup = OpenPalette(9999);  // missing: the palette's own template
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(gPopupOpen, 1);
  // Copied before the drag, because the popup and its cells are gone by the time the owner's value
  // is compared.
  const uint32_t wanted = CellColour(popup, 1005);
  const POINT from = CellCentre(popup, 1000), over = CellCentre(popup, 1002), to = CellCentre(popup, 1005);
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(formtest::PanePointOf(popup, from.x, from.y))
                  .Wait(32).MoveTo(formtest::PanePointOf(popup, over.x, over.y))
                  .Wait(32).MoveTo(formtest::PanePointOf(popup, to.x, to.y))
                  .Wait(32).Release()
                  .Play());
  EXPECT_FALSE(popup->GetBoxPtr(1002, 0)->IsHilited());  // each cell in turn, then left
  EXPECT_TRUE(popup->GetBoxPtr(1005, 0)->IsHilited());
  // The highlight checks have to come before this call, which closes the popup.
  ProcessCommandQueue();
  EXPECT_EQ(static_cast<uint32_t>(owner_->Value), wanted);
  EXPECT_EQ(window_->form()->stateFlag, 1);
  EXPECT_EQ(gPopupOpen, 0);  // the popup closed with its window
}

TEST_F(PaletteTest, EscapeAReleaseOutsideAndAnEmptyReturnChooseNothing) {
  CColourPalettePopup* popup = OpenPalette();
  const POINT from = CellCentre(popup, 1000);
  // The release point lies 2 pixels inside the popup's bottom right corner: outside the cells, but
  // still within the popup.
  const RECT& root = popup->root->frame;
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(formtest::PanePointOf(popup, from.x, from.y))
                  .Wait(48).Release(formtest::PanePointOf(popup, root.right - 2, root.bottom - 2))
                  .Play());
  EXPECT_FALSE(popup->GetBoxPtr(1000, 0)->IsHilited());
  ProcessCommandQueue();
  EXPECT_EQ(gPopupOpen, 1);  // still open: nothing was chosen
  // The release left no cell highlighted, so Return has nothing to take: it closes the popup and
  // the owner keeps its initial 0.
  ASSERT_TRUE(vell::testing::PressKey(VK_RETURN));
  ProcessCommandQueue();
  EXPECT_EQ(gPopupOpen, 0);
  EXPECT_EQ(owner_->Value, 0);
  popup = OpenPalette();
  ASSERT_TRUE(vell::testing::PressKey(VK_ESCAPE));
  ProcessCommandQueue();
  EXPECT_EQ(gPopupOpen, 0);
  EXPECT_EQ(owner_->Value, 0);
}

TEST_F(PaletteTest, AChosenColourThatIsNoCellBecomesTheCustomCell) {
  CColourPalettePopup* popup = OpenPalette();
  const uint32_t cell5 = CellColour(popup, 1005);
  {
    // The chooser's answer equals cell 1005: nothing is remembered.
    vell::testing::DialogScript script;
    // The script must be in place before DoCommand, which does not return until the chooser is
    // answered. The colour is split into its top three bytes, so 0x0A141E00 would be typed as 10,
    // 20 and 30.
    script.Expect("Color")
        .SetText(706, std::to_string(cell5 >> 24))
        .SetText(707, std::to_string((cell5 >> 16) & 0xFF))
        .SetText(708, std::to_string((cell5 >> 8) & 0xFF))
        .Press(IDOK);
    EXPECT_EQ(popup->DoCommand(kCmdOtherColour), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_EQ(gCustomColour, 0u);
  ProcessCommandQueue();
  EXPECT_EQ(static_cast<uint32_t>(owner_->Value), cell5);
  popup = OpenPalette();
  {
    vell::testing::DialogScript script;
    script.Expect("Color").SetText(706, "10").SetText(707, "20").SetText(708, "30").Press(IDOK);
    EXPECT_EQ(popup->DoCommand(kCmdOtherColour), 1);
  }
  // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, packed from the top byte down with the lowest byte 0.
  EXPECT_EQ(gCustomColour, 0x0A141E00u);
  ProcessCommandQueue();
  // OpenPalette passes the same 0x11223300 as before, so the highlight on the custom cell cannot
  // come from that argument.
  popup = OpenPalette();
  CBox* custom = popup->GetBoxPtr(kPaletteCustomCell, 0);
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(custom->IsActive());
  EXPECT_TRUE(custom->IsHilited());
  EXPECT_EQ(static_cast<uint32_t>(custom->BackClr), 0x0A141E00u);
  // Return takes the highlighted cell.
  ASSERT_TRUE(vell::testing::PressKey(VK_RETURN));
  ProcessCommandQueue();
  EXPECT_EQ(static_cast<uint32_t>(owner_->Value), 0x0A141E00u);
}

}  // namespace
