// CFieldWithChoices: a number (CLongField) that also keeps the text it shows and may offer a
// list of named choices. The user types text into an in-place editor or picks a choice from
// a popup list opened by the small arrow at the field's right end; the number and the text
// are kept in step (a label gives its value, a value its label or a formatted number).
#pragma once

#include <cstdint>
#include <string>

#include "client/forms/listpane.h"
#include "client/forms/longfield.h"

class CEditPane;

inline constexpr int32_t kClassIdFieldWithChoices = 91;

// Side-data keys: the choice list of a field (also of a parent, for all its fields), and a
// default number format.
inline constexpr int32_t kChoiceListKey = 80;
inline constexpr int32_t kChoiceFormatKey = 81;
// ChoiceAttrs bit 0: the text must be one of the choices.
inline constexpr int32_t kChoicesOnly = 1;
// The arrow strip at a field's right end.
inline constexpr int32_t kChoiceArrowWidth = 13;
// A popup list shows at most this many rows; more scroll.
inline constexpr int32_t kChoicePopupRows = 20;
// The arrow icons (enabled, disabled or read-only).
inline constexpr int32_t kIconChoiceArrow = 135;
inline constexpr int32_t kIconChoiceArrowOff = 136;

class CFieldWithChoices;

// Fills a field's popup with its choices.
class CChoicePopupClient : public CPopupClient {
 public:
  explicit CChoicePopupClient(CFieldWithChoices* f) : field(f) {}
  void Fill(CListPane* list) override;
  CFieldWithChoices* field;
};

class CFieldWithChoices : public CLongField {
 public:
  CFieldWithChoices();
  ~CFieldWithChoices() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // A choices-only field is written without its text (rebuilt from Value).
  KLErr WriteToStream(CPropStream* stream) override;
  void SetAttrs(uint32_t attrs) override;
  int32_t SetLong(int32_t value) override;
  // Text in: looked up as a label (Value 0x7FFFFFFF when none), kept as given.
  int32_t SetData(const void* bytes, int32_t length) override;
  int32_t GetData(void* buffer, int32_t maximum) override;
  int32_t GetDataSize() override;
  // Key 80: the field's own choice list (length 0 removes it).
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  void Click(int32_t x, int32_t y) override;
  int32_t ClickInEditor(CForm* form, CPane** editor, int32_t x, int32_t y) override;
  int32_t WantsKey(int32_t character, int32_t key) override;
  CPane* CreateEditor() override;
  int32_t EndEdit(CPane* editor) override;
  void RecomputeFrame() override;

  // --- Operations fields with choices add. ---
  // Sets hText from Value: 1, or 0 when a choices-only field has no choice for it.
  virtual int32_t UpdateTextFromValue();
  // The label of Value's choice (answer 1), else Value / Multiplier through the field's
  // format (answer 0), into a KLStr255.
  virtual int32_t FormatValue(unsigned char* text);
  // The value of the first choice labelled (ignoring case) with the KLStr255: 1, or 0 with
  // 0x7FFFFFFF.
  virtual int32_t FindChoiceByLabel(const unsigned char* text, int32_t* value);
  // The field's choices: its own, its fixed list's for a cell, or its parent's (key 80).
  virtual KLHandle GetChoicesHandle();
  virtual int32_t HasChoices();
  virtual CPane* PopUpChoices();
  virtual CPane* CreateTextEditor();
  virtual int32_t GetPopupMinWidth() { return 0; }

  // The text (at most `maximum` bytes).
  std::string Text(int32_t maximum = INT32_MAX);
  // Replaces hText: 1, or 0 when memory fails (hText unchanged).
  int SetTextBytes(const void* bytes, int32_t length);
  // Draws the arrow box into the arrow rectangle.
  void DrawArrowBox();
  // Opens this field's popup list of choices under the box (pane coordinates), or null.
  CListPane* OpenChoicePopup(CPopupClient* client);

  KLHandle hText = 0;   // owned, never null
  int32_t MaxChars = 0;
  int32_t ChoiceAttrs = 0;
  KLHandle hEnums = 0;  // owned, or null
  int16_t ChoiceIconID = 0;

  int32_t popupUsed = 0;
  int32_t editorUsed = 0;
  POINT press{-1, -1};
  RECT arrow{};

 protected:
  CChoicePopupClient choiceClient_{this};
};

void RegisterChoiceFieldClasses();
