/*
 * Implements the fields whose value is picked: pop-up choices, a combo with a drop-down or open
 * list, a font size, a form template, a colour. A list client copies the labels of the choices
 * into a combo's open list and writes the picked label back to the field. New choices refill that
 * list, and drawing makes one that is still missing. The colour field leaves its popup to an
 * installed opener, so RegisterEnumFieldClasses has to run before it can show the palette.
 */
#include "client/forms/enumfields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/choicelist.h"
#include "client/forms/colourpalette.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/numericeditpane.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "platform/win32/dialogs.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kTipList = 1710;
constexpr char kFontSizeTip[] = "Font Size";
constexpr char kColourTip[] = "Color";
constexpr int32_t kListStyle = kListTexts | kListBorder;
constexpr int32_t kCmdEditPaneCommit = 262;

ColourPickerOpener gPickerOpener = nullptr;
ColourPickerReader gPickerReader = nullptr;

// The numeric editor of the font-size selector: it works for the view that was the target
// when it opened and tells that view the size when it is left.
class CSizeEditPane : public CNumericEditPane {
 public:
  // A key from hostKeys, a list ended by 0, gives the target back to sizeOwner and counts as
  // handled. Just the low byte is compared, taken from key, or from character when key is 0.
  int32_t DoKey(int32_t character, int32_t key) override {
    if (hostKeys != nullptr) {
      const int32_t code = (key != 0 ? key : character) & 0xFF;
      for (const int32_t* k = hostKeys; *k != 0; ++k) {
        if ((*k & 0xFF) == code && sizeOwner != nullptr && IsViewOpen(sizeOwner)) {
          (void)sizeOwner->CanBeTarget();
          return 1;
        }
      }
    }
    return CNumericEditPane::DoKey(character, key);
  }
  // Leaving the pane is what applies the size: 12 posts 5000 + 12 = 5012 to the owner, 0 or less
  // posts no size. IsViewOpen is asked first because the view may have closed while this pane held
  // its pointer.
  void ResignTarget() override {
    CNumericEditPane::ResignTarget();
    const int32_t v = GetValue();
    if (v > 0 && sizeOwner != nullptr && IsViewOpen(sizeOwner)) (void)PostObjectCommand(sizeOwner, kCmdFontSizeBase + v, 0);
    if (parent != nullptr) (void)PostObjectCommand(parent, kCmdCloseEditorOrPopup, 0);
    (void)DoCommand(kCmdEditPaneCommit);
  }
  void UpdateMenus() override {
    if (sizeOwner != nullptr && IsViewOpen(sizeOwner)) {
      sizeOwner->UpdateMenus();
      return;
    }
    CNumericEditPane::UpdateMenus();
  }
  CView* sizeOwner = nullptr;  // not owned
};

}  // namespace

// One byte is kept back for the terminator: "Font Size" with maximum 5 gives "Font" and the answer
// 4. With maximum 0 or less the buffer is not even terminated.
int32_t TipText(int32_t item, const char* fallback, char* buffer, int32_t maximum) {
  if (maximum <= 0) return 0;
  KLStr255 text;
  std::string s = KLGetIndString(text, kTipList, item) != 0 && text[0] != 0 ? KLPStrToString(text) : fallback;
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(s.size()), maximum - 1);
  std::memcpy(buffer, s.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// --- CEnum ---

CEnum::CEnum() { ChoiceAttrs = kChoicesOnly; }

const PropertyEntry* CEnum::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CFieldWithChoices::GetDescriptor(), "CEnum", kClassIdEnum, {});
  return d.data();
}

int32_t CEnum::IsKindOf(int32_t classId) { return classId == kClassIdEnum ? 1 : CFieldWithChoices::IsKindOf(classId); }

// The text is worked out once the base has attached, and just where the value must be a choice;
// CComboBoxField clears that flag.
KLErr CEnum::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CFieldWithChoices::Attach(parent, source);
  if (ChoiceAttrs & kChoicesOnly) (void)UpdateTextFromValue();
  return err;
}

int32_t CEnum::KeyChar(int32_t character, int32_t key) {
  if (!IsEditable()) return 0;
  if (character != ' ' && character != 13 && key != 13) return 0;
  CForm* form = GetForm();
  if (form == nullptr) return 0;
  // (-1, -1) marks an opening by key, without a click. The box becomes current before OpenEditor,
  // which is given no box.
  press = POINT{-1, -1};
  form->SetCurrentBox(this, kFormEventKeyboardGotFocus);
  form->OpenEditor();
  return 1;
}

void CEnum::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

// --- CComboBoxField ---

void CComboListClient::Fill(CListPane* list) {
  const KLHandle choices = field->GetChoicesHandle();
  if (choices != 0) {
    KLHandleLock lock(choices);
    if (lock) {
      const unsigned char* cursor = lock.bytes();
      const unsigned char* end = cursor + lock.size();
      unsigned char label[256];
      int32_t value = -1;
      while (NextChoiceEntry(&cursor, end, label, &value)) {
        // A lone dash, the usual menu separator, is left out because it could be picked here like
        // a real item.
        if (label[0] == 1 && label[1] == '-') continue;
        (void)list->AddText(label);
      }
    }
  }
  // The item that reads as the field's text is marked.
  const std::string text = field->Text(255);
  // Starting at -1 searches from the top. Windows ignores case here, so the text "red" marks an
  // item "Red".
  const LRESULT found = list->Send(LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  list->Select(found == LB_ERR ? -1 : static_cast<int32_t>(found), found == LB_ERR ? 0 : 1);
}

void CComboListClient::Accept(CListPane* list) {
  int32_t index = -1;
  if (list->GetSelection(&index, 1) != 1) return;
  char label[256];
  const int32_t n = list->GetItem(index, label, 255);
  // The number of the former choice does not belong to the new label, so it is cleared.
  field->Value = -1;
  if (CForm* form = field->GetForm()) {
    // Another open editor is closed before the label is stored, so text it may write back on
    // closing cannot replace the pick.
    if (form->editor != nullptr && form->editor != list) form->CloseEditPane();
  }
  (void)field->SetTextBytes(label, n);
  field->Redraw(kDrawContent);
  NotifyBoxChanged(field);
}

CComboBoxField::CComboBoxField() {
  // Drops the kChoicesOnly set by the CEnum constructor, since a combo also takes text that is
  // none of its choices.
  ChoiceAttrs = 0;
  seen3D = Port3DLook();
}

CComboBoxField::~CComboBoxField() { DeleteOpenList(); }

const PropertyEntry* CComboBoxField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CEnum::GetDescriptor(), "CComboBoxField", kClassIdComboBox,
                                                               {{"ComboType", kPropTypeShort, &ComboType, 73}});
  return d.data();
}

int32_t CComboBoxField::IsKindOf(int32_t classId) { return classId == kClassIdComboBox ? 1 : CEnum::IsKindOf(classId); }

void CComboBoxField::DeleteOpenList() {
  if (openList == nullptr) return;
  CListPane* list = openList;
  // The member is cleared before Dispose, so code reached from there finds no list; the form's
  // editor pointer would otherwise be left at a deleted pane.
  openList = nullptr;
  if (CForm* form = GetForm(); form != nullptr && form->editor == list) form->editor = nullptr;
  CPropertyRoot::Dispose(list);
}

// Answers 0 while the pane has no window, so a caller can try again later. The rectangle goes from
// view to pane coordinates: a frame of 100,50 to 220,150 with offset 19 gives 110,69 to 218,150,
// and in a view scrolled down by 40 the list lands at 110,29 to 218,110.
int CComboBoxField::MakeOpenList(int32_t topOffset) {
  if (openList != nullptr) return 1;
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return 0;
  RECT r{frame.left + kComboListLeft, frame.top + topOffset, frame.right - kComboListRight, frame.bottom};
  OffsetRect(&r, -pane->viewRect.left, -pane->viewRect.top);
  auto* list = new CListPane;
  CForm* form = GetForm();
  CCommander* owner = form != nullptr ? static_cast<CCommander*>(form) : pane;
  if (list->Create(pane, kListStyle, r, &listClient_, owner) != 0) {
    CPropertyRoot::Dispose(list);
    return 0;
  }
  openList = list;
  listClient_.Fill(list);
  return 1;
}

void CComboBoxField::RefillOpenList() {
  if (openList == nullptr) return;
  openList->Clear();
  listClient_.Fill(openList);
}

KLErr CComboBoxField::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const KLErr err = CEnum::SetProperty(id, source, sourceLength, sourceType);
  // The base has stored the value by now, so ComboType is the new type. Switching to an open list
  // does nothing here; Attach or the next DrawContent makes the list.
  if (id == 73 && ComboType == kComboDropDown) DeleteOpenList();
  if (id == 10) RefillOpenList();
  return err;
}

KLErr CComboBoxField::Attach(CPropertyRoot* parent, int32_t source) {
  if (!gReadingTemplate && ComboType == kComboOpenList && openList == nullptr) (void)MakeOpenList(kComboListTop);
  return CEnum::Attach(parent, source);
}

void CComboBoxField::SetBounds(const PropRect& rect) {
  // The base goes first because the list is placed from the new frame. The list is a window of its
  // own and has to be moved separately.
  CEnum::SetBounds(rect);
  if (openList == nullptr) return;
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr) return;
  RECT r{frame.left + kComboListLeft, frame.top + kComboListTopAfterMove, frame.right - kComboListRight, frame.bottom};
  OffsetRect(&r, -pane->viewRect.left, -pane->viewRect.top);
  if (openList->hwnd != nullptr) MoveWindow(openList->hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

KLErr CComboBoxField::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  const KLErr err = CEnum::SetExtraData(key, bytes, length);
  if (key == kChoiceListKey) RefillOpenList();
  return err;
}

void CComboBoxField::DrawContent(int32_t parts) {
  // A list that could not be made earlier, for want of a window, gets another chance at each draw.
  if (ComboType == kComboOpenList && openList == nullptr) (void)MakeOpenList(kComboListTop);
  // The list paints in its own window, so a change of look must be passed on; seen3D limits this
  // to once per change.
  if (openList != nullptr && seen3D != Port3DLook()) {
    seen3D = Port3DLook();
    openList->InvalidateAll();
  }
  CEnum::DrawContent(parts);
}

int32_t CComboBoxField::KeyDown(int32_t /*character*/, int32_t key) {
  if (key == VK_DOWN && ComboType == kComboOpenList && openList != nullptr) {
    (void)openList->CanBeTarget();
    return 1;
  }
  return 0;
}

CPane* CComboBoxField::CreateEditor() {
  if (ComboType != kComboDropDown) return nullptr;
  return CEnum::CreateEditor();
}

void CComboBoxField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 9;
  *type = kPropTypeText;
}

// --- CListBoxField ---

CListBoxField::CListBoxField() { ComboType = kComboOpenList; }

const PropertyEntry* CListBoxField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CComboBoxField::GetDescriptor(), "CListBoxField", kClassIdListBoxField, {});
  return d.data();
}

int32_t CListBoxField::IsKindOf(int32_t classId) {
  return classId == kClassIdListBoxField ? 1 : CComboBoxField::IsKindOf(classId);
}

// Goes past the combo's version, which would place the list 18 pixels below the top of the box.
void CListBoxField::SetBounds(const PropRect& rect) { CEnum::SetBounds(rect); }

void CListBoxField::Click(int32_t x, int32_t y) { press = POINT{x, y}; }

void CListBoxField::DrawContent(int32_t parts) {
  // Offset 0 starts the list at the top of the box. The combo's DrawContent is skipped, as it
  // would make a missing list 19 pixels lower.
  if (openList == nullptr) (void)MakeOpenList(0);
  CEnum::DrawContent(parts);
}

// --- CSizeSelector ---

const PropertyEntry* CSizeSelector::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CComboBoxField::GetDescriptor(), "CSizeSelector", kClassIdSizeSelector, {});
  return d.data();
}

int32_t CSizeSelector::IsKindOf(int32_t classId) {
  return classId == kClassIdSizeSelector ? 1 : CComboBoxField::IsKindOf(classId);
}

int32_t CSizeSelector::GetPString(char* buffer, int32_t maximum) { return TipText(2, kFontSizeTip, buffer, maximum); }

CPane* CSizeSelector::CreateTextEditor() {
  RECT band;
  GetTextBand(&band);
  auto* pane = new CSizeEditPane;
  // Read before OpenFieldEditor, which may move the target to the new pane. The kind is tested
  // because the cast is unchecked; without a view no size is posted.
  if (gTarget != nullptr && gTarget->IsKindOf(kClassIdView)) pane->sizeOwner = static_cast<CView*>(gTarget);
  pane->SetScale(1, 1);
  CEditPane* made = OpenFieldEditor(this, pane, band, Attrs & ~(kBoxWrapped | kBoxPassword), 0, 0, 0,
                                    kOneLineClosingKeys, "", 0, kNumericEditorPaneId);
  if (made == nullptr) return nullptr;
  int32_t v = 0;
  (void)GetLong(&v);
  (void)pane->SetData(&v, 4);
  pane->ClearStateFlag();
  return pane;
}

int32_t CSizeSelector::EndEdit(CPane* editor) {
  // A popup pick, or a call with no editor in use, goes to the base. Past this line the editor
  // must be the numeric pane from CreateTextEditor, as the cast is unchecked.
  if (popupUsed || !editorUsed) return CComboBoxField::EndEdit(editor);
  editorUsed = 0;
  int32_t v = Value;
  (void)static_cast<CNumericEditPane*>(editor)->GetData(&v, 4);
  // Value is set before FormatValue, which gets just an output buffer and so works from the field.
  // Byte 0 of the text is its length; 0 counts as a failure.
  Value = v;
  unsigned char text[256];
  (void)FormatValue(text);
  if (text[0] == 0) return kFieldErrMemory;
  (void)SetTextBytes(text + 1, text[0]);
  return 0;
}

// --- CFormsField ---

CFormsField::~CFormsField() { KLDispose(&built); }

const PropertyEntry* CFormsField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CEnum::GetDescriptor(), "CFormsField", kClassIdFormsField,
                                                               {{"FormTypes", kPropTypeLong, &FormTypes, 72}});
  return d.data();
}

int32_t CFormsField::IsKindOf(int32_t classId) { return classId == kClassIdFormsField ? 1 : CEnum::IsKindOf(classId); }

KLErr CFormsField::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const int32_t before = FormTypes;
  const KLErr err = CEnum::SetProperty(id, source, sourceLength, sourceType);
  if (id == 72 && FormTypes != before) KLDispose(&built);
  return err;
}

namespace {

struct FormListBuild {
  std::string list;
  KLOSType type;
  CResSource* source;
};

// Adds one template, titled by its resource name or else by the title in its form data. Template
// 200 named Invoice becomes "Invoice (200)=200;"; without any title the entry is still added.
int32_t AddTemplateEntry(KLOSType type, int32_t id, const unsigned char* name, void* context) {
  auto* b = static_cast<FormListBuild*>(context);
  std::string title = name != nullptr ? KLPStrToString(name) : std::string();
  if (title.empty()) {
    FormInfo info;
    KLHandle h = b->source != nullptr ? b->source->GetResource(type, id) : KLGetResource(type, id);
    if (h != 0 && GetFormInfoByHandle(h, &info) == kNoErr) title = KLPStrToString(info.title);
  }
  AppendNamedIdChoice(&b->list, title, id);
  return 0;
}

}  // namespace

// Choices in hEnums win over the scan, and a list built earlier is reused. Bits 1 and 2 of
// FormTypes choose the source, bits 4, 8 and 16 the type: 6 = 2 + 4 scans slot 1 for
// kTemplateTypeForm, while 1 alone names no type and gives 0.
KLHandle CFormsField::GetChoicesHandle() {
  if (hEnums != 0) return hEnums;
  if (built != 0) return built;
  FormListBuild b;
  const int kSlots[] = {5, 1};           // the sixth and the second source
  const int32_t kSlotBits[] = {1, 2};
  const KLOSType kTypes[] = {kTemplateTypeForm, kTemplateTypeUserForm, kTemplateTypeFormSet};
  const int32_t kTypeBits[] = {4, 8, 16};
  for (int s = 0; s < 2; ++s) {
    if (!(FormTypes & kSlotBits[s])) continue;
    CResSource* source = KLGetResSource(kSlots[s]);
    if (source == nullptr) continue;
    b.source = source;
    for (int t = 0; t < 3; ++t) {
      if (!(FormTypes & kTypeBits[t])) continue;
      b.type = kTypes[t];
      (void)source->EnumResources(kTypes[t], AddTemplateEntry, &b);
    }
  }
  // An empty result is not remembered, so the next call scans the resources again.
  if (b.list.empty()) return 0;
  if (KLPtrToHand(b.list.data(), &built, static_cast<uint32_t>(b.list.size())) != kNoErr) built = 0;
  return built;
}

// --- CColourField ---

namespace {

// The program's colour picker: the palette popup under the field. It runs in a window of its
// own and sets the field's colour itself when a cell is chosen, so the field gets no editor.
CPane* OpenColourPalette(CBox* field, int32_t templateId, uint32_t bigEndianColour, int32_t left, int32_t bottom) {
  CBoxHostPane* pane = field->GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return nullptr;
  // Taking off the scroll position turns view coordinates into the pane's client point, as
  // ClientToScreen needs: a bottom of 120 in a view scrolled by 40 becomes 80.
  POINT screen{left - pane->viewRect.left, bottom - pane->viewRect.top};
  ClientToScreen(pane->hwnd, &screen);
  CColourPalettePopup* popup = nullptr;
  (void)CColourPalettePopup::Open(templateId, screen, __builtin_bswap32(bigEndianColour), field, &popup);
  return nullptr;
}

}  // namespace

void SetColourPicker(ColourPickerOpener opener, ColourPickerReader reader) {
  gPickerOpener = opener;
  gPickerReader = reader;
}

CColourField::CColourField() { ChoiceAttrs = kChoicesOnly; }

const PropertyEntry* CColourField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CFieldWithChoices::GetDescriptor(), "CColourField", kClassIdColourField, {{"FormResID", kPropTypeShort, &FormResID, 12}});
  return d.data();
}

int32_t CColourField::IsKindOf(int32_t classId) {
  return classId == kClassIdColourField ? 1 : CFieldWithChoices::IsKindOf(classId);
}

int32_t CColourField::SetLong(int32_t colour) {
  if (colour == Value) return 0;
  Value = colour;
  Redraw(kDrawContent);
  return 1;
}

int32_t CColourField::GetPString(char* buffer, int32_t maximum) { return TipText(3, kColourTip, buffer, maximum); }

void CColourField::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  if (IsNoFocus()) {
    PortSysColor(15, 0);
  } else {
    PortSetForeColor(StoredColour(Value));
  }
  PortPaintRect(&content);
  // Puts the drawing colour back, or the swatch colour would still be set for the arrow.
  PortSysColor(kPortColorWindowText, 0);
  if ((parts & kDrawFrame) && (Attrs & kBoxEditable) && arrow.right > arrow.left) {
    // The flat look draws the arrow from 11 to 27 instead of 10 to 28. Without the restore the
    // member would shrink further at each draw.
    const RECT kept = arrow;
    if (!Port3DLook()) {
      arrow.top += 1;
      arrow.bottom -= 1;
    }
    DrawArrowBox();
    arrow = kept;
  }
}

CPane* CColourField::PopUpChoices() {
  if (gPickerOpener == nullptr) return nullptr;
  // The opener expects big-endian bytes: Value 0x00112233 is passed as 0x33221100, and
  // OpenColourPalette swaps it back.
  return gPickerOpener(this, FormResID, __builtin_bswap32(static_cast<uint32_t>(Value)), frame.left, frame.bottom);
}

int32_t CColourField::EndEdit(CPane* editor) {
  popupUsed = 0;
  uint32_t colour = 0;
  // With no reader installed the value is left alone; a colour that is read is swapped back from
  // big-endian before it is stored.
  if (gPickerReader != nullptr && gPickerReader(editor, &colour)) (void)SetLong(static_cast<int32_t>(__builtin_bswap32(colour)));
  return 0;
}

void CColourField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

void RegisterEnumFieldClasses() {
  RegisterBoxClass<CEnum>(kClassIdEnum);
  RegisterBoxClass<CComboBoxField>(kClassIdComboBox);
  RegisterBoxClass<CListBoxField>(kClassIdListBoxField);
  RegisterBoxClass<CSizeSelector>(kClassIdSizeSelector);
  RegisterBoxClass<CFormsField>(kClassIdFormsField);
  RegisterBoxClass<CColourField>(kClassIdColourField);
  // The reader is null because OpenColourPalette gives back no pane to read from.
  SetColourPicker(OpenColourPalette, nullptr);
}
