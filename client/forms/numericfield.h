// CNumeric: a field with choices whose text is a number, with a stepper (two small arrows)
// at its right end and a numeric in-place editor that checks the range.
#pragma once

#include <cstdint>

#include "client/forms/choicefield.h"

class CNumericEditPane;

inline constexpr int32_t kClassIdNumeric = 21;
inline constexpr int32_t kStepperWidth = 13;
// The stepper's icons: both arrows, the upper pressed, the lower pressed.
inline constexpr int32_t kIconStepper = 9160;
inline constexpr int32_t kIconStepperUp = 9161;
inline constexpr int32_t kIconStepperDown = 9162;

class CNumeric : public CFieldWithChoices {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  void DrawContent(int32_t parts) override;
  // A press on the stepper of an enabled field runs the stepper.
  void Click(int32_t x, int32_t y) override;
  // A press on the stepper while the editor is open steps the editor.
  int32_t ClickInEditor(CForm* form, CPane** editor, int32_t x, int32_t y) override;
  CPane* CreateEditor() override;
  int32_t EndEdit(CPane* editor) override;
  void RecomputeFrame() override;
  // The number travels (Value), not the text.
  void GetValueProperty(int32_t* id, int32_t* type) override;
  // A label gives its value; any other text is read as a number (answers 1 in both cases).
  int32_t FindChoiceByLabel(const unsigned char* text, int32_t* value) override;
  int32_t HasChoices() override;
  CPane* CreateTextEditor() override;

  // Steps while the button is held, the first step at once, then after 20, 19, ... 1 ticks.
  void RunStepper();

  int16_t HideChoices = 0;
  CNumericEditPane* stepperTarget = nullptr;  // not owned
  RECT stepper{};

 private:
  int32_t lastPressX_ = -1;
  bool OnStepper(int32_t x, int32_t y) const;
};

void RegisterNumericFieldClasses();
