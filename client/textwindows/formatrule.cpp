// The "Format Horizontal Rule" window (template 307).
#include "client/text/editprop.h"
#include "client/text/stylearray.h"
#include "client/textwindows/formatwindows.h"
#include "client/objects/commander.h"
#include "runtime/klmenu.h"

// Keeps two copies of the rule's style: one for editing and one for Cancel. If the selection
// doesn't start in a rule, both stay as default styles.
CFormatRuleWindow::CFormatRuleWindow(CTextPane* pane) : CTextToolWindow(pane) {
  if (pane == nullptr) return;
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  CStyle* style = pane->Document().Styles().GetStyleAt(s, true);
  if (style != nullptr && style->IsKindOf(kClassRuleStyle) != 0) {
    original_.CopyFrom(style);
    working_.CopyFrom(style);
  }
}

void CFormatRuleWindow::Fill() {
  SetBoxLong(kRuleHeight, working_.height_);
  SetBoxLong(kRuleWidth, working_.width_);
  SetBoxLong(kRuleColour, int32_t(working_.foreColour_));
  // Visibility isn't stored; it is derived from the two colours being different.
  const bool visible = working_.foreColour_ != working_.backColour_;
  SetBoxLong(kRuleVisible, visible);
  SetBoxReadOnly(kRuleWidth, !visible);
  SetBoxReadOnly(kRuleColour, !visible);
}

int32_t CFormatRuleWindow::TransferData(int32_t flag) {
  Fill();
  return flag;
}

void CFormatRuleWindow::ShowVisible(bool visible) {
  // Hiding overwrites the foreground with the background colour, so the earlier colour is not
  // remembered: showing the rule again gives it colour 0.
  working_.foreColour_ = visible ? 0u : working_.backColour_;
  SetBoxLong(kRuleColour, int32_t(working_.foreColour_));
  SetBoxReadOnly(kRuleWidth, !visible);
  SetBoxReadOnly(kRuleColour, !visible);
}

int32_t CFormatRuleWindow::BoxChanged(CBox* box) {
  if (box == nullptr || Form() == nullptr) return 0;
  int32_t value = 0;
  if (Form()->GetBoxLong(box, &value) == 0) return 1;
  if (box->ID == kRuleColour) {
    // The low byte takes no part in the comparison, so 0x12345600 and 0x123456FF count as the same
    // colour. Picking the background's colour therefore clears the visible box too. Any other
    // colour just waits in its box until the rule is applied.
    if ((uint32_t(value) & 0xFFFFFF00u) == (working_.backColour_ & 0xFFFFFF00u)) {
      SetBoxLong(kRuleVisible, 0);
      ShowVisible(false);
    }
    return 1;
  }
  if (box->ID == kRuleVisible) {
    ShowVisible(value != 0);
    return 1;
  }
  return 0;
}

// Height and width (kind-specific 0x04, 0x08) and the colour go to the rule as one step.
void CFormatRuleWindow::Apply(CRuleStyle* style) {
  CTextPane* pane = Pane();
  if (pane == nullptr) return;
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  CStyle* at = pane->Document().Styles().GetStyleAt(s, true);
  if (at == nullptr || at->IsKindOf(kClassRuleStyle) == 0) return;  // no rule selected any more
  pane->ApplyStyleWithUndo(StyleChange{{0, 0, kChangeForeColour, kChangeRuleHeight | kChangeRuleWidth}}, style, true);
}

void CFormatRuleWindow::UpdateMenus() {
  if (gMenuBar != nullptr) {
    for (int32_t command : {99, 105, 101, 4, 100}) (void)gMenuBar->EnableItem(command);
  }
  CTextToolWindow::UpdateMenus();
}

int32_t CFormatRuleWindow::DoCommand(int32_t command) {
  switch (command) {
    case 101:
    case 4:
      // Cancel applies the opening style through the same undoable path as the other commands, so
      // it works however many applies came before.
      Apply(&original_);
      Close();
      return 0;
    case 99:
    case 100:
      // Height, width and colour are read from the boxes only now, since BoxChanged doesn't store
      // typed sizes. Command 99 leaves the window open and 100 closes it.
      working_.SetHeight(BoxLong(kRuleHeight, working_.height_));
      working_.SetWidth(BoxLong(kRuleWidth, working_.width_));
      working_.foreColour_ = uint32_t(BoxLong(kRuleColour, int32_t(working_.foreColour_))) & 0xFFFFFF00u;
      Apply(&working_);
      if (command == 100) Close();
      return command == 100 ? 0 : 1;
    // Resets the working style and applies it at once. The opening style is untouched, so Cancel
    // can still bring it back.
    case 105:
      working_.SetHeight(1);
      working_.SetWidth(990);
      working_.foreColour_ = 0;
      Fill();
      Apply(&working_);
      return 1;
    default: return CTextToolWindow::DoCommand(command);
  }
}
