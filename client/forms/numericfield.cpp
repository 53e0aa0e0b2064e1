/*
 * Joins a choice field to a numeric editor and a stepper strip. RecomputeFrame carves the strip
 * from the content; drawing, hit tests and CreateEditor read that rectangle, so it has to run
 * first. A press starts RunStepper, which steps the field's own Value or, when ClickInEditor has
 * set stepperTarget, the open editor. CreateTextEditor loads Value into the editor, and EndEdit
 * brings the number back and rebuilds the text.
 */
#include "client/forms/numericfield.h"

#include <algorithm>
#include <cstring>

#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/numericeditpane.h"
#include "client/forms/numericvalue.h"
#include "client/forms/buttonlayout.h"
#include "client/objects/box.h"
#include "client/objects/drawport.h"
#include "runtime/klsys.h"

const PropertyEntry* CNumeric::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CFieldWithChoices::GetDescriptor(), "CNumeric", kClassIdNumeric, {{"HideChoices", kPropTypeShort, &HideChoices, 92}});
  return d.data();
}

int32_t CNumeric::IsKindOf(int32_t classId) {
  return classId == kClassIdNumeric ? 1 : CFieldWithChoices::IsKindOf(classId);
}

KLErr CNumeric::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CFieldWithChoices::Attach(parent, source);
  (void)UpdateTextFromValue();
  return err;
}

void CNumeric::RecomputeFrame() {
  CFieldWithChoices::RecomputeFrame();
  stepper = RECT{};
  if (!IsEditable()) return;
  // A content ending at 200 gives a strip from 187 to 200 and leaves the text 187 as its right
  // edge. A field that is not editable keeps the empty rectangle, which OnStepper rejects.
  stepper = RECT{content.right - kStepperWidth, content.top, content.right, content.bottom};
  content.right -= kStepperWidth;
}

bool CNumeric::OnStepper(int32_t x, int32_t y) const {
  return stepper.right > stepper.left && x >= stepper.left && x <= stepper.right && y >= stepper.top &&
         y <= stepper.bottom;
}

void CNumeric::DrawContent(int32_t parts) {
  CFieldWithChoices::DrawContent(parts);
  if (!IsEditable() || !(parts & kDrawFrame) || stepper.right <= stepper.left) return;
  DrawFieldButtonFace(stepper, 0, 0);
  const int32_t cx = (stepper.left + stepper.right) / 2, cy = (stepper.top + stepper.bottom) / 2;
  const RECT icon{cx - 5, cy - 7, cx - 5 + 11, cy - 7 + 15};
  (void)PortPlotIconID(&icon, kIconStepper, 0);
}

void CNumeric::Click(int32_t x, int32_t y) {
  CFieldWithChoices::Click(x, y);
  lastPressX_ = x;
  if (IsEditable() && OnStepper(x, y)) RunStepper();
}

CPane* CNumeric::CreateEditor() {
  // A press within the strip's columns must not open the editor as well. The stored position is
  // cleared here, so it refuses one call only and the next may open the editor.
  if (lastPressX_ != -1 && lastPressX_ >= stepper.left && lastPressX_ <= stepper.right && stepper.right > stepper.left) {
    lastPressX_ = -1;
    press.x = -1;
    return nullptr;
  }
  lastPressX_ = -1;
  return CFieldWithChoices::CreateEditor();
}

int32_t CNumeric::ClickInEditor(CForm* form, CPane** editor, int32_t x, int32_t y) {
  if (editorUsed && OnStepper(x, y) && *editor != nullptr) {
    stepperTarget = static_cast<CNumericEditPane*>(*editor);
    RunStepper();
    stepperTarget = nullptr;
    return 1;
  }
  return CFieldWithChoices::ClickInEditor(form, editor, x, y);
}

void CNumeric::RunStepper() {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return;
  HWND window = pane->hwnd;
  SetSelected(0, 1);
  int32_t delay = kStepperFirstGap;
  uint32_t due = KLTickCount();
  int half = 0;  // 1 up, -1 down, 0 outside
  for (;;) {
    POINT p{};
    const int32_t held = PollMouseInPane(&p);
    // The window is checked after each poll, before the field is used again, since it may have
    // gone meanwhile.
    if (!IsWindow(window)) return;
    if (!held) break;
    int now = 0;
    if (OnStepper(p.x, p.y)) now = p.y <= (stepper.top + stepper.bottom) / 2 ? 1 : -1;
    if (now != half) {
      half = now;
      if (half != 0) {
        const RECT icon{stepper.left + 1, stepper.top, stepper.right - 1, stepper.top + 15};
        pane->FocusDraw();
        (void)PortPlotIconID(&icon, half > 0 ? kIconStepperUp : kIconStepperDown, 0);
        pane->UnfocusDraw();
        // Entering a half makes a step due at once, while the delay reached so far carries over.
        due = KLTickCount();
      }
    }
    // The signed difference survives the wrap of the tick counter: with due at 0xFFFFFFF0 and a
    // count of 5 it is 21, so the step is due.
    if (half != 0 && static_cast<int32_t>(KLTickCount() - due) >= 0) {
      if (stepperTarget != nullptr) {
        (void)stepperTarget->DoCommand(half > 0 ? kCmdStepUp : kCmdStepDown);
      } else {
        int32_t next = 0;
        if (StepFieldValue(Value, Min, Max, Increment, half > 0, &next)) (void)SetLong(next);
      }
      due = KLTickCount() + static_cast<uint32_t>(delay);
      delay = NextStepperGap(delay);
    }
  }
  if (stepperTarget == nullptr) {
    CommitBoxValue(this);
    SetSelected(1, 0);
    Redraw(kDrawFrame | kDrawFocus);
  }
}

int32_t CNumeric::EndEdit(CPane* editor) {
  if (popupUsed || !editorUsed) return CFieldWithChoices::EndEdit(editor);
  editorUsed = 0;
  auto* e = static_cast<CNumericEditPane*>(editor);
  int32_t v = Value;
  (void)e->GetData(&v, 4);
  Value = v;
  unsigned char text[256];
  (void)FormatValue(text);
  // The first byte is the text's length; 0 is reported as an error, with Value already replaced.
  if (text[0] == 0) return kFieldErrMemory;
  (void)SetTextBytes(text + 1, text[0]);
  return 0;
}

int32_t CNumeric::FindChoiceByLabel(const unsigned char* text, int32_t* value) {
  if (CFieldWithChoices::FindChoiceByLabel(text, value)) return 1;
  // A number past 32 bits is cut to the nearest limit, so 9999999999 becomes 2147483647; a text
  // with no number at its start gives 0.
  const int64_t n = ReadTypedNumber(reinterpret_cast<const char*>(text + 1), text[0]);
  *value = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  return 1;
}

int32_t CNumeric::HasChoices() { return HideChoices != 0 ? 0 : CFieldWithChoices::HasChoices(); }

CPane* CNumeric::CreateTextEditor() {
  RECT band;
  GetTextBand(&band);
  auto* pane = new CNumericEditPane;
  // With both limits 0 the editor keeps its default, the whole 32-bit range; passing 0 and 0 on
  // would make it refuse every number but 0.
  if (Min != 0 || Max != 0) pane->SetRange(Min, Max);
  // A scale of 0 would make the editor show "!" in place of the number, so it goes in as 1.
  pane->SetScale(Multiplier == 0 ? 1 : Multiplier, Increment == 0 ? 1 : Increment);
  CEditPane* made = OpenFieldEditor(this, pane, band, Attrs & ~(kBoxWrapped | kBoxPassword), 0, 0, 0,
                                    kOneLineClosingKeys, "", 0, kNumericEditorPaneId);
  if (made == nullptr) return nullptr;
  (void)pane->SetData(&Value, 4);
  pane->ClearStateFlag();
  return pane;
}

void CNumeric::GetValueProperty(int32_t* id, int32_t* type) { CLongField::GetValueProperty(id, type); }

void RegisterNumericFieldClasses() { RegisterBoxClass<CNumeric>(kClassIdNumeric); }
