// CFontPicker: a combo field whose choices are the names of the font table. Its drop-down
// list is at least 150 pixels wide; on a toolbar a typed name goes to the window that had the
// focus as command 4000 + the font's number.
#pragma once

#include <cstdint>

#include "client/forms/enumfields.h"

inline constexpr int32_t kClassIdFontPicker = 81;
// The narrowest drop-down list of a font picker.
inline constexpr int32_t kFontPickerListWidth = 150;

class CFontPicker : public CComboBoxField {
 public:
  // Releases the font-name list.
  ~CFontPicker() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Both finish the combo field, then set Cmd 4000 and build the font-name list.
  void Init(uint32_t attrs, int32_t id, const PropRect& rect) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // "Font" (string list 1710, item 1).
  int32_t GetPString(char* buffer, int32_t maximum) override;
  // The font-name list.
  KLHandle GetChoicesHandle() override;
  int32_t GetPopupMinWidth() override { return kFontPickerListWidth; }
  // On a toolbar form a font-name pane; elsewhere the combo field's editor.
  CPane* CreateEditor() override;

  // Builds (again) the list of the font table's names, each followed by ";".
  void BuildFontList();

  KLHandle fontList = 0;  // owned; 0 when it could not be made
};

void RegisterFontPickerClasses();
