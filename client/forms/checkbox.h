// Check boxes and radio buttons: labelled text fields (the label is the text h) that show
// their state with a colour icon at their left. A check box cycles through two or more states
// on each space or click; a radio button is turned on by the user and off only when another
// button of its radio group (CRadioGroup) is turned on. Both tell their form of each change
// the user makes with command 251.
#pragma once

#include <cstdint>

#include "client/forms/stringfields.h"

inline constexpr int32_t kClassIdCheckBox = 27;

// The check-mark icons: 14999 + pressed + 2 x state (nothing for state 0 unpressed).
inline constexpr int32_t kIconCheckMarkBase = 14999;
inline constexpr int32_t kIconCheckMark = 15000;
// A check box with its own icons uses 20 above them with the 3-D look.
inline constexpr int32_t kCheckIconsThreeD = 20;
// The radio button icons: 15060 + pressed + 2 x state, 4 above with the 3-D look.
inline constexpr int32_t kIconRadioBase = 15060;
inline constexpr int32_t kRadioIconsThreeD = 4;
// The side-data key whose bytes set the label.
inline constexpr int32_t kLabelTextKey = 85;
// The cursor over an editable check box or radio button.
inline constexpr int32_t kCursorCheckable = 133;

// What check boxes and radio buttons share: the state with its mark icon, the label as the
// text (key 85), keys and clicks taken only when editable, the label's editor only in
// design mode, the focus mark around the mark or the label. Not a class of its own: it has
// no class id and declares no properties.
class CCheckableField : public CStringField {
 public:
  // Key 85 sets the label; other keys are the string field's.
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  // State; always 1.
  int32_t GetLong(int32_t* value) override;
  // Space acts on an editable box (Activate, 1); other keys are the box's.
  int32_t KeyChar(int32_t character, int32_t key) override;
  // Keys never open an editor outside design mode: they go to KeyChar.
  int32_t WantsKey(int32_t character, int32_t key) override;
  void AdjustCursor() override;
  void UpdateMenus() override;
  // The label's editor, only in design mode (form mode 2).
  CPane* CreateEditor() override;
  // The icon alone, or the label beside it: 1, or 0 when the icon is missing.
  int32_t GetNaturalSize(RECT* rect) override;
  void DrawFocus() override;

  // What space or a click does to an editable box: a check box advances, a radio button
  // is selected.
  virtual void Activate() = 0;

  int16_t State = 0;
  int16_t ResourceID = 0;  // the box's own icons; 0: the default mark
  RECT iconRect{};

 protected:
  // The icon measured for the natural size when the box has none of its own.
  virtual int32_t DefaultIcon() const = 0;
  // The small rectangle the focus mark frames when there is no label.
  virtual const RECT& MarkBox() const = 0;
};

class CCheckBox : public CCheckableField {
 public:
  CCheckBox();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Id 11 is taken as State.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Finishing: a State outside 0 .. NumberOfStates - 1 becomes 0.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  // 0 when State already holds the value; otherwise it is stored, the content invalidated, 1.
  int32_t SetLong(int32_t value) override;
  // A release inside an editable box advances the state.
  void Click(int32_t x, int32_t y) override;
  void DrawContent(int32_t parts) override;
  // The state mark, pressed or not.
  void DrawPressed(int32_t pressed) override;
  // "[ ] ", "[x] ", "[-] " or "[?] ", then the label.
  int32_t ExportValue(CTextSink* sink) override;
  void RecomputeFrame() override;
  void Activate() override { Advance(); }

  // State + 1, back to 0 at NumberOfStates; the mark redrawn; the pane given command 251.
  void Advance();
  // The icon the state mark shows (0: none).
  int32_t MarkIcon(int32_t pressed) const;

  int16_t NumberOfStates = 2;
  RECT markRect{};  // the check-mark box of the default look

 protected:
  int32_t DefaultIcon() const override { return kIconCheckMark; }
  const RECT& MarkBox() const override { return markRect; }
};

class CRadioButton : public CCheckableField {
 public:
  CRadioButton();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Id 11: on for a non-zero 16- or 32-bit value, else off (other types are ignored); 0.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Finishing: without a Value, the button's ID in forms older than FormVersion 1, else 0.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  // State takes the value and the mark is redrawn; always 1.
  int32_t SetLong(int32_t value) override;
  // A release inside an editable button that is off selects it.
  void Click(int32_t x, int32_t y) override;
  void DrawContent(int32_t parts) override;
  void DrawPressed(int32_t pressed) override;
  void FrameBox() override {}
  void RecomputeFrame() override;
  void Activate() override { Select(); }

  // Turns every other button of the parent group off and this one on, then gives the pane
  // command 251; nothing without a parent.
  void Select();
  int32_t MarkIcon(int32_t pressed) const;

  int32_t Value = -32123;  // no value yet

 protected:
  int32_t DefaultIcon() const override { return kIconRadioBase; }
  const RECT& MarkBox() const override { return iconRect; }
};

void RegisterCheckBoxClasses();
