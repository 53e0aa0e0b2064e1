// Choice fields: CEnum, a pop-up menu whose value must be one of its choices; the combo box
// (type or pick, its list dropping down or always open under the text), the list box (a
// combo whose list fills the box) and the font-size selector; CFormsField, offering the
// form templates found among the resources; CColourField, a colour swatch with a picker.
#pragma once

#include <cstdint>

#include "client/forms/choicefield.h"

inline constexpr int32_t kClassIdEnum = 28;
inline constexpr int32_t kClassIdComboBox = 61;
inline constexpr int32_t kClassIdListBoxField = 84;
inline constexpr int32_t kClassIdSizeSelector = 87;
inline constexpr int32_t kClassIdFormsField = 60;
inline constexpr int32_t kClassIdColourField = 58;

// Combo types.
inline constexpr int16_t kComboOpenList = 1;
inline constexpr int16_t kComboDropDown = 2;
// Where a combo's open list lies in its box.
inline constexpr int32_t kComboListLeft = 10;
inline constexpr int32_t kComboListRight = 2;
inline constexpr int32_t kComboListTop = 19;
inline constexpr int32_t kComboListTopAfterMove = 18;
// The colour picker's template.
inline constexpr int16_t kColourPickerTemplate = 153;
// A size selector posts this plus the size to its owner.
inline constexpr int32_t kCmdFontSizeBase = 5000;

// The help-tip text of a toolbar field: item `item` of string list 1710, else the fallback;
// zero-terminated in at most maximum bytes. Answers its length.
int32_t TipText(int32_t item, const char* fallback, char* buffer, int32_t maximum);

class CEnum : public CFieldWithChoices {
 public:
  CEnum();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // Space or Return on an enabled field opens the popup.
  int32_t KeyChar(int32_t character, int32_t key) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  virtual void GetAnchorRect(RECT* rect) { *rect = frame; }
};

class CComboBoxField;

// The open list of a combo hands the picked label to its field.
class CComboListClient : public CPopupClient {
 public:
  explicit CComboListClient(CComboBoxField* f) : field(f) {}
  void Fill(CListPane* list) override;
  void Accept(CListPane* list) override;
  CComboBoxField* field;
};

class CComboBoxField : public CEnum {
 public:
  CComboBoxField();
  ~CComboBoxField() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  void SetBounds(const PropRect& rect) override;
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  void DrawContent(int32_t parts) override;
  // Down with an open list moves the focus into it.
  int32_t KeyDown(int32_t character, int32_t key) override;
  CPane* CreateEditor() override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  // Makes the open list over the box (from the top, or 19 pixels lower): 1 when made.
  int MakeOpenList(int32_t topOffset);
  void RefillOpenList();
  void DeleteOpenList();

  int16_t ComboType = kComboDropDown;
  CListPane* openList = nullptr;  // a subview of the form: owned through the view tree
  int32_t seen3D = 0;

 protected:
  CComboListClient listClient_{this};
};

class CListBoxField : public CComboBoxField {
 public:
  CListBoxField();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void SetBounds(const PropRect& rect) override;
  void Click(int32_t x, int32_t y) override;
  CPane* CreateEditor() override { return nullptr; }
  void DrawContent(int32_t parts) override;
};

class CSizeSelector : public CComboBoxField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t GetPString(char* buffer, int32_t maximum) override;
  int32_t GetPopupMinWidth() override { return 40; }
  CPane* CreateTextEditor() override;
  int32_t EndEdit(CPane* editor) override;
};

class CFormsField : public CEnum {
 public:
  ~CFormsField() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // A different FormTypes drops the list built from it.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // "name (id)=id;" for every template the FormTypes bits name, built once.
  KLHandle GetChoicesHandle() override;

  int32_t FormTypes = 0;
  KLHandle built = 0;  // owned
};

// Opens the colour picker for a field: the picker's pane (its editor) or null. Installed by
// the palette's owner; none until then.
typedef CPane* (*ColourPickerOpener)(CBox* field, int32_t templateId, uint32_t bigEndianColour, int32_t left,
                                     int32_t bottom);
// Reads the chosen colour (4 big-endian bytes) from the picker: 1 with it.
typedef int (*ColourPickerReader)(CPane* picker, uint32_t* bigEndianColour);
void SetColourPicker(ColourPickerOpener opener, ColourPickerReader reader);

class CColourField : public CFieldWithChoices {
 public:
  CColourField();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t SetLong(int32_t colour) override;
  int32_t GetPString(char* buffer, int32_t maximum) override;
  void DrawContent(int32_t parts) override;
  int32_t HasChoices() override { return 1; }
  CPane* PopUpChoices() override;
  int32_t EndEdit(CPane* editor) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  int16_t FormResID = kColourPickerTemplate;
};

void RegisterEnumFieldClasses();
