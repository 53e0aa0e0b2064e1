/*
 * Keeps a number and its text in step through a list of labelled choices. A new Value is turned
 * into a label or a formatted number by FormatValue, and new text is turned back into a Value by
 * looking up its label. The list is the field's own or comes from its parent, and GetChoicesHandle
 * decides which. Click records where the press fell, CreateEditor uses it to open a text editor or
 * the popup, and EndEdit takes the result back. The flags popupUsed and editorUsed tell which kind
 * is open, so they have to match the editor that EndEdit receives.
 */
#include "client/forms/choicefield.h"

#include <algorithm>
#include <cstring>

#include "client/forms/choicelist.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/fixedlist.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/numericvalue.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kLabelMax = 255;
constexpr int32_t kEditorTextMax = 256;
constexpr COLORREF kGreyText = RGB(0x7F, 0x7F, 0x7F);

// The bytes are copied while the handle is locked. A handle that is 0 or cannot be locked gives an
// empty string, and a negative maximum counts as 0.
std::string HandleText(KLHandle h, int32_t maximum = INT32_MAX) {
  std::string s;
  if (h == 0) return s;
  KLHandleLock lock(h);
  if (lock) s.assign(lock.chars(), std::min<size_t>(lock.size(), static_cast<size_t>(std::max(maximum, 0))));
  return s;
}

}  // namespace

void CChoicePopupClient::Fill(CListPane* list) {
  const KLHandle choices = field->GetChoicesHandle();
  if (choices == 0) return;
  // The lock has to last through the whole loop, because cursor and end point into the handle's
  // bytes.
  KLHandleLock lock(choices);
  if (!lock) return;
  const unsigned char* cursor = lock.bytes();
  const unsigned char* end = cursor + lock.size();
  unsigned char label[256];
  int32_t value = -1;
  int32_t row = 0;
  while (NextChoiceEntry(&cursor, end, label, &value)) {
    // Labels carry their length in the first byte, so this is an entry holding only "-". It gets
    // no row and row does not advance: in A, -, B the entry B is row 1.
    if (label[0] == 1 && label[1] == '-') continue;
    (void)list->AddText(label);
    if (value == field->Value) list->Select(row, 1);
    ++row;
  }
}

CFieldWithChoices::CFieldWithChoices() { hText = KLNewHandle(0); }

// The field owns both handles. A list borrowed from the parent is never stored in hEnums, so it is
// not disposed of here.
CFieldWithChoices::~CFieldWithChoices() {
  KLDispose(&hText);
  KLDispose(&hEnums);
}

const PropertyEntry* CFieldWithChoices::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CLongField::GetDescriptor(), "CFieldWithChoices", kClassIdFieldWithChoices,
                       {{"hText", kPropTypeText, &hText, 9},
                        {"MaxChars", kPropTypeLong, &MaxChars, 26},
                        {"ChoiceAttrs", kPropTypeLong, &ChoiceAttrs, 86},
                        {"hEnums", kPropTypeText, &hEnums, 10},
                        {"ChoiceIconID", kPropTypeShort, &ChoiceIconID, 99}});
  return d.data();
}

int32_t CFieldWithChoices::IsKindOf(int32_t classId) {
  return classId == kClassIdFieldWithChoices ? 1 : CLongField::IsKindOf(classId);
}

std::string CFieldWithChoices::Text(int32_t maximum) { return HandleText(hText, maximum); }

int CFieldWithChoices::SetTextBytes(const void* bytes, int32_t length) {
  KLHandle copy = 0;
  // The copy is made before the old text goes, so a failed allocation leaves the field's text as
  // it was.
  if (KLPtrToHand(bytes, &copy, static_cast<uint32_t>(std::max(length, 0))) != kNoErr) return 0;
  KLDispose(&hText);
  hText = copy;
  return 1;
}

KLErr CFieldWithChoices::WriteToStream(CPropStream* stream) {
  if (!(ChoiceAttrs & kChoicesOnly)) return CLongField::WriteToStream(stream);
  // With kChoicesOnly the text follows from Value and the list, so the base writes the field with
  // no text handle. The handle has to be put back whatever the base answers, or the field would
  // lose its text.
  KLHandle kept = hText;
  hText = 0;
  const KLErr err = CLongField::WriteToStream(stream);
  hText = kept;
  return err;
}

void CFieldWithChoices::SetAttrs(uint32_t attrs) {
  const uint32_t previous = Attrs;
  CLongField::SetAttrs(attrs);
  // The arrow and the content width depend on kBoxEditable, so the geometry is rebuilt before the
  // redraw.
  if (IsInitialised() && (!(previous & kBoxNoFocus) || !(previous & kBoxEditable))) {
    RecomputeFrame();
    Redraw(kDrawAll);
  }
}

int32_t CFieldWithChoices::SetLong(int32_t value) {
  if (value == Value) return 0;
  // Stored first because FormatValue reads Value. An answer of 0 means either that the value was
  // already held or that no text could be made for it; neither case redraws.
  Value = value;
  if (!UpdateTextFromValue()) return 0;
  Redraw(kDrawContent);
  return 1;
}

int32_t CFieldWithChoices::SetData(const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  unsigned char label[256];
  // Only the first 255 bytes take part in the label lookup, but the whole text is stored below.
  // Text that matches no label leaves Value at kNoChoiceValue.
  KLPStrFromBytes(label, bytes, length, kLabelMax);
  int32_t value = kNoChoiceValue;
  (void)FindChoiceByLabel(label, &value);
  Value = value;
  if (!SetTextBytes(bytes, length)) return -1;
  Redraw(kDrawContent);
  return length;
}

// The buffer needs room for maximum bytes; no terminating zero is added, and the answer is the
// number of bytes copied.
int32_t CFieldWithChoices::GetData(void* buffer, int32_t maximum) {
  const std::string text = Text(maximum);
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

int32_t CFieldWithChoices::GetDataSize() { return static_cast<int32_t>(KLGetHandleSize(hText)); }

KLErr CFieldWithChoices::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  if (key != kChoiceListKey) return CLongField::SetExtraData(key, bytes, length);
  // A list from the server comes with its count word and the field's padding.
  const std::string_view list = ChoiceListText(bytes, length > 0 ? static_cast<size_t>(length) : 0);
  bytes = list.data();
  length = static_cast<int32_t>(list.size());
  if (length > 0) {
    const bool made = hEnums == 0;
    if (made) {
      hEnums = KLNewHandle(0);
      if (hEnums == 0) return kKLErrMemFull;
      if (IsInitialised()) RecomputeFrame();
    }
    KLHandle copy = 0;
    // Copied before the old list is disposed of, so a replacement that cannot be allocated keeps
    // the old list.
    if (KLPtrToHand(bytes, &copy, static_cast<uint32_t>(length)) != kNoErr) return kKLErrMemFull;
    KLDispose(&hEnums);
    hEnums = copy;
    // The field's first list of its own can bring the arrow into being and narrow the content;
    // replacing a list does not change that.
    if (made && IsInitialised()) RecomputeFrame();
    // With kNoChoiceValue the text is not tied to a number, so a new list leaves it alone.
    if (Value != kNoChoiceValue) (void)UpdateTextFromValue();
    Redraw(kDrawContent);
    return kNoErr;
  }
  // An empty list drops only the field's own one. GetChoicesHandle then falls back to the parent,
  // so the arrow may remain, and the frame is recomputed to find out.
  KLDispose(&hEnums);
  if (IsInitialised()) RecomputeFrame();
  return kNoErr;
}

void CFieldWithChoices::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 9;
  *type = kPropTypeText;
}

int32_t CFieldWithChoices::UpdateTextFromValue() {
  unsigned char text[256];
  const int32_t found = FormatValue(text);
  // A choices-only field takes no plain number as its text, so the old text stays when Value is
  // not in the list.
  if (!found && (ChoiceAttrs & kChoicesOnly)) return 0;
  return SetTextBytes(text + 1, text[0]);
}

// Needs 256 bytes for a length byte and up to 255 characters. The answer is 1 for a label from the
// list and 0 for a number, but text is filled either way, which lets EndEdit ignore the answer.
int32_t CFieldWithChoices::FormatValue(unsigned char* text) {
  text[0] = 0;
  if (const KLHandle choices = GetChoicesHandle()) {
    KLHandleLock lock(choices);
    if (lock && FindChoiceByValue(Value, lock.bytes(), lock.size(), text, nullptr)) return 1;
  }
  std::string format = DisplayFormat();
  // The field's own format goes first; side data under kChoiceFormatKey is asked only when that is
  // empty.
  if (format.empty()) {
    if (CKeyedNode* node = FindExtraData(kChoiceFormatKey)) {
      format = HandleText(static_cast<CBoxExtraData*>(node)->data);
    }
  }
  FormatDisplayNumber(Value, Multiplier, format, text);
  return 0;
}

int32_t CFieldWithChoices::FindChoiceByLabel(const unsigned char* text, int32_t* value) {
  *value = kNoChoiceValue;
  const KLHandle choices = GetChoicesHandle();
  if (choices == 0) return 0;
  KLHandleLock lock(choices);
  if (!lock) return 0;
  int32_t found = 0;
  // The leading :: reaches the free function, which this method's own name would otherwise hide.
  // The value was set to kNoChoiceValue beforehand, so callers such as SetData may ignore the
  // answer.
  if (!::FindChoiceByLabel(lock.bytes(), lock.size(), text, nullptr, &found)) return 0;
  *value = found;
  return 1;
}

// The handle is lent, and callers must not dispose of it. The field's own list wins, then that of
// a fixed list directly above it, then the parent's side data; boxes further up are not asked.
KLHandle CFieldWithChoices::GetChoicesHandle() {
  if (hEnums != 0) return hEnums;
  if (parentBox == nullptr) return 0;
  if (parentBox->IsKindOf(kClassIdFixedList)) {
    if (KLHandle h = static_cast<CFixedList*>(parentBox)->ChoiceList()) return h;
  }
  if (CKeyedNode* node = parentBox->FindExtraData(kChoiceListKey)) return static_cast<CBoxExtraData*>(node)->data;
  return 0;
}

int32_t CFieldWithChoices::HasChoices() { return GetChoicesHandle() != 0 ? 1 : 0; }

void CFieldWithChoices::RecomputeFrame() {
  CLongField::RecomputeFrame();
  arrow = RECT{};
  if (!(Attrs & kBoxEditable) || !HasChoices()) return;
  content.right -= kChoiceArrowWidth;
  // When the arrow leaves no room for text it takes the whole frame, and DrawContent then draws no
  // text because the content is empty.
  if (content.right - content.left < 1) {
    arrow = frame;
  } else {
    arrow = RECT{content.right, content.top, content.right + kChoiceArrowWidth, content.bottom};
  }
}

void CFieldWithChoices::DrawArrowBox() {
  const bool live = IsEditable() && !IsNoFocus();
  if (ChoiceIconID != 0) {
    // The icon after ChoiceIconID is the inactive form; where it does not exist, the normal icon
    // serves both states.
    const int32_t id = !live && ColourIconExists(ChoiceIconID + 1) ? ChoiceIconID + 1 : ChoiceIconID;
    (void)PortPlotIconID(&arrow, id, 0);
    return;
  }
  DrawFieldButtonFace(arrow, 0, InFixedList(this));
  if (!Port3DLook() && !InFixedList(this)) {
    PortSysColor(kPortColorWindowText, 0);
    PortMoveTo(arrow.left, arrow.top);
    PortLineTo(arrow.left, arrow.bottom - 1);
  }
  RECT square = arrow;
  // Brings the icon square to about 9 x 9 around the middle: 17 wide is cut by 4 on each side to
  // 9, 16 by 3 to 10. A side of 5 gives -2 and so grows to 9.
  const int32_t dw = (square.right - square.left - 9) / 2, dh = (square.bottom - square.top - 9) / 2;
  InflateRect(&square, -dw, -dh);
  (void)PortPlotIconID(&square, live ? kIconChoiceArrow : kIconChoiceArrowOff, 0);
}

void CFieldWithChoices::DrawContent(int32_t parts) {
  const bool hasContent = content.right - content.left > 0;
  if (parts & kDrawFrame) {
    if (hasContent) {
      const uint32_t attrs = Attrs;
      // The flag is added for the bevel alone and taken back at once, so the later drawing sees
      // the real attributes.
      if (IsEditable() && !(Attrs & kBoxDefaultLook)) Attrs |= kBoxDefaultLook;
      DrawBevel(nullptr);
      Attrs = attrs;
    }
    // The arrow belongs to the frame part, so the content-only redraws after a new value leave it
    // untouched.
    if ((Attrs & kBoxEditable) && HasChoices()) DrawArrowBox();
  }
  if (!(parts & (kDrawContent | kDrawFrame)) || !hasContent) return;
  DrawBackground();
  const std::string text = Text(kLabelMax);
  const bool grey = IsEditable() && IsNoFocus();
  COLORREF previous = 0;
  if (grey) previous = PortSetForeColor(kGreyText);
  DrawLabelText(content, text.data(), static_cast<int32_t>(text.size()));
  if (grey) {
    PortSetForeColor(previous);
    PortSysColor(kPortColorWindowText, 0);
  }
}

void CFieldWithChoices::Click(int32_t x, int32_t y) {
  // Recorded before the base handles the click, since CreateEditor reads the position to choose
  // between text and popup.
  press = POINT{x, y};
  CLongField::Click(x, y);
}

int32_t CFieldWithChoices::WantsKey(int32_t character, int32_t key) {
  if (!CLongField::WantsKey(character, key)) return 0;
  // There is no text to type into here, so only a space is taken; it can open the popup.
  if (ChoiceAttrs & kChoicesOnly) return character == ' ' ? 1 : 0;
  return 1;
}

CPane* CFieldWithChoices::CreateEditor() {
  if (!IsEditable()) return nullptr;
  const int32_t x = press.x;
  // The position is used once. At -1 the next opening counts as one without a click, and a field
  // that allows typing gets the text editor.
  press.x = -1;
  if (ChoiceAttrs & kChoicesOnly) {
    if (!HasChoices()) return nullptr;
    CPane* popup = PopUpChoices();
    if (popup != nullptr) {
      popupUsed = 1;
      editorUsed = 0;
    }
    return popup;
  }
  // Tested before the arrow, so a press exactly on content.right, where the arrow begins, opens
  // the text editor.
  if (x == -1 || (x >= content.left && x <= content.right)) {
    CPane* editor = CreateTextEditor();
    if (editor != nullptr) {
      editorUsed = 1;
      popupUsed = 0;
    }
    return editor;
  }
  if (x >= arrow.left && x <= arrow.right && HasChoices()) {
    CPane* popup = PopUpChoices();
    if (popup != nullptr) {
      popupUsed = 1;
      editorUsed = 0;
    }
    return popup;
  }
  return nullptr;
}

int32_t CFieldWithChoices::ClickInEditor(CForm* form, CPane** editor, int32_t x, int32_t y) {
  if (ChoiceAttrs & kChoicesOnly) return 0;
  const bool inContent = x >= content.left && x <= content.right;
  if (!inContent) {
    if (HasChoices() && x >= arrow.left && x <= arrow.right) {
      if (editorUsed) {
        // The text editor gives way to the popup.
        form->CloseEditPane();
        // Cleared only after the pane is closed, because EndEdit needs the flag to know which
        // editor it is given.
        editorUsed = 0;
        press = POINT{x, y};
        form->OpenEditor();
      } else if (popupUsed) {
        // A click on the arrow while the popup is open just closes it; nothing is opened in its
        // place.
        form->CloseEditPane();
        popupUsed = 0;
      }
    }
  } else if (popupUsed) {
    form->CloseEditPane();
    popupUsed = 0;
    press = POINT{x, y};
    form->OpenEditor();
    if (form->editor != nullptr) (void)form->editor->DoCommand(kCmdSelectAll);
  }
  *editor = form->editor;
  return *editor != nullptr ? 1 : 0;
}

CPane* CFieldWithChoices::CreateTextEditor() {
  RECT band;
  GetTextBand(&band);
  const std::string text = Text();
  return OpenFieldEditor(this, new CEditPane, band, Attrs & ~(kBoxWrapped | kBoxPassword), 0, 0, 0,
                         kOneLineClosingKeys, text.data(), static_cast<int32_t>(text.size()));
}

CListPane* CFieldWithChoices::OpenChoicePopup(CPopupClient* client) {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr) return nullptr;
  const KLHandle choices = GetChoicesHandle();
  int32_t count = 0;
  if (choices != 0) {
    KLHandleLock lock(choices);
    if (lock) count = CountChoices(lock.bytes(), lock.size());
  }
  if (count == 0) return nullptr;
  // Has to come before the line height and the font description are read, as both depend on the
  // current font.
  SetupFont();
  const int32_t line = gTextStyle.ascent + gTextStyle.descent;
  HFONT font = CreateFontIndirectA(&PortFontDescription());
  const int32_t rows = std::min(count, kChoicePopupRows);
  const int32_t width = std::max<int32_t>(frame.right - frame.left, GetPopupMinWidth());
  // The popup's one-pixel border lies outside the rows.
  const RECT r{frame.left, frame.bottom, frame.left + width, frame.bottom + rows * line + 2};
  auto* list = new CListPane;
  CForm* form = GetForm();
  CView* owner = form != nullptr ? static_cast<CView*>(form) : static_cast<CView*>(pane);
  const int32_t failed = list->OpenPopup(owner, kListTexts, r, nullptr, font, client, line, 0);
  // Released before the failure test, so both outcomes free the font.
  if (font != nullptr) DeleteObject(font);
  if (failed != 0) {
    CPropertyRoot::Dispose(list);
    return nullptr;
  }
  list->openValue = list->CurrentValue();
  if (list->popup != nullptr) list->popup->UpdateNow();
  (void)list->CanBeTarget();
  // Posted rather than sent, so the pane handles the button release after this call has returned.
  if (pane->hwnd != nullptr) (void)PostMessageA(pane->hwnd, WM_LBUTTONUP, 0, 0);
  return list;
}

CPane* CFieldWithChoices::PopUpChoices() { return OpenChoicePopup(&choiceClient_); }

int32_t CFieldWithChoices::EndEdit(CPane* editor) {
  if (popupUsed) {
    // Each branch clears its flag first, so the early returns cannot leave it set for the next
    // editor.
    popupUsed = 0;
    auto* list = static_cast<CListPane*>(editor);
    int32_t position = -1;
    // Without a full four-byte row number nothing was chosen, and Value and the text stay as they
    // were.
    if (list->GetData(&position, 4) != 4) return 0;
    const KLHandle choices = GetChoicesHandle();
    if (choices == 0) return 0;
    int32_t value = 0;
    {
      // The inner block ends the lock before FormatValue locks the same list again.
      KLHandleLock lock(choices);
      if (!lock || !ChoiceValueAt(position, lock.bytes(), lock.size(), &value)) return 0;
    }
    Value = value;
    unsigned char text[256];
    (void)FormatValue(text);
    (void)SetTextBytes(text + 1, text[0]);
    return 0;
  }
  if (editorUsed) {
    editorUsed = 0;
    auto* e = static_cast<CEditPane*>(editor);
    std::string text;
    if (!ReadEditorText(e, kEditorTextMax, &text)) return kFieldErrMemory;
    (void)SetData(text.data(), static_cast<int32_t>(text.size()));
    return 0;
  }
  return -1;
}

void RegisterChoiceFieldClasses() { RegisterBoxClass<CFieldWithChoices>(kClassIdFieldWithChoices); }
