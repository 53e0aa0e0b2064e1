/*
 * Offers the font names as a combo box whose choices come from a list built for each picker. Init
 * and Attach both set the font command base and build that list, so a picker is ready whether made
 * in code or loaded. Typing goes through the combo's usual editor, except on a toolbar form.
 */
#include "client/forms/fontpicker.h"

#include <string>

#include "client/forms/fieldsupport.h"
#include "client/forms/fontname.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"

namespace {

constexpr int32_t kFontTipItem = 1;
constexpr char kFontTip[] = "Font";

}  // namespace

CFontPicker::~CFontPicker() { KLDispose(&fontList); }

const PropertyEntry* CFontPicker::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CComboBoxField::GetDescriptor(), "CFontPicker", kClassIdFontPicker, {});
  return d.data();
}

int32_t CFontPicker::IsKindOf(int32_t classId) {
  return classId == kClassIdFontPicker ? 1 : CComboBoxField::IsKindOf(classId);
}

// Can run more than once for a picker, since the existing handle is filled again. After a failure
// fontList is 0.
void CFontPicker::BuildFontList() {
  // A list that cannot be made leaves the picker without one.
  if (BuildFontNameList(&fontList) != kNoErr) KLDispose(&fontList);
}

void CFontPicker::Init(uint32_t attrs, int32_t id, const PropRect& rect) {
  CComboBoxField::Init(attrs, id, rect);
  Cmd = kCmdFontBase;
  BuildFontList();
}

KLErr CFontPicker::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CComboBoxField::Attach(parent, source);
  if (source == 0) {
    // Set after the base class has attached, so the font base replaces any command it loaded.
    Cmd = kCmdFontBase;
    BuildFontList();
  }
  return err;
}

int32_t CFontPicker::GetPString(char* buffer, int32_t maximum) { return TipText(kFontTipItem, kFontTip, buffer, maximum); }

// The handle stays the picker's, which disposes of it in its destructor; callers must not. It is 0
// when no list could be made.
KLHandle CFontPicker::GetChoicesHandle() { return fontList; }

// On a toolbar the name pane is opened over the text band, with the form as both parent and next
// commander. If it cannot be opened it is disposed of here and null is returned.
CPane* CFontPicker::CreateEditor() {
  CForm* form = GetForm();
  if (form == nullptr || !form->IsKindOf(kClassIdToolBarForm)) return CComboBoxField::CreateEditor();
  RECT band;
  GetTextBand(&band);
  const std::string text = Text();
  auto* pane = new CFontNameEditPane;
  if (pane->Open(form, band, form, text.data(), static_cast<int32_t>(text.size())) != 0) {
    CPropertyRoot::Dispose(pane);
    return nullptr;
  }
  return pane;
}

void RegisterFontPickerClasses() { RegisterBoxClass<CFontPicker>(kClassIdFontPicker); }
