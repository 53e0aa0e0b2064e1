/*
 * Implements the boxes of a form that show or edit a run of bytes as text. Each class answers for
 * its own class id, passes other ids up to its parent, and overrides the steps where it differs.
 * For an editable field, CreateEditor opens a pane filled from Text(), and EndEdit later stores
 * the pane's text through SetData. The path picker chooses between editor and dialog by a
 * remembered point, so Click has to run before CreateEditor for its button to respond. Drawing
 * uses the rectangles left by RecomputeFrame, and text is measured after SetupFont.
 */
#include "client/forms/stringfields.h"

#include <algorithm>
#include <cstring>

#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kIdealTextMax = 255;
constexpr int32_t kBrowsePromptList = 445;
constexpr char kBrowsePrompt[] = "Browse";
constexpr size_t kPathMax = 255;

}  // namespace

// --- CStringField ---

const PropertyEntry* CStringField::GetDescriptor() {
  // The static vector is built on the first call and outlives it, so the pointer handed out stays
  // valid.
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CVariableDataField::GetDescriptor(), "CStringField", kClassIdStringField, {{"MaxChars", kPropTypeLong, &MaxChars, 26}});
  return d.data();
}

int32_t CStringField::IsKindOf(int32_t classId) {
  return classId == kClassIdStringField ? 1 : CVariableDataField::IsKindOf(classId);
}

std::string CStringField::Text(int32_t maximum) {
  // The clamp turns a negative size into 0 and cuts long data at `maximum`. The second resize
  // trims to what GetData really delivered; a negative result gives an empty string.
  std::string s(static_cast<size_t>(std::clamp(GetDataSize(), 0, maximum)), '\0');
  s.resize(static_cast<size_t>(std::max(0, CVariableDataField::GetData(s.data(), static_cast<int32_t>(s.size())))));
  return s;
}

KLErr CStringField::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  // SetData reports failure as a negative count, which becomes the out-of-memory code here; a
  // count of 0 or more is success.
  if (key == kStringTextKey) return SetData(bytes, length) < 0 ? kKLErrMemFull : kNoErr;
  return CVariableDataField::SetExtraData(key, bytes, length);
}

int32_t CStringField::GetNaturalSize(RECT* rect) {
  if (Attrs & kBoxWrapped) return 0;
  const std::string text = Text(kIdealTextMax);
  SetupFont();
  // A text 40 pixels wide gives 48 here and 54 after InflateRect has added 3 on both sides.
  // SetupFont must run first, as both the width and gTextStyle depend on the font.
  const int32_t w = PortTextWidth(text.data(), static_cast<int32_t>(text.size())) + 8;
  rect->bottom = rect->top + gTextStyle.ascent + gTextStyle.descent;
  // The centred flag outranks right alignment: such a field keeps its left edge and grows to the
  // right.
  if ((Attrs & kBoxAlignRight) && !(Attrs & kFieldTextCentred)) {
    rect->left = rect->right - w;
  } else {
    rect->right = rect->left + w;
  }
  InflateRect(rect, 3, 3);
  return 1;
}

void CStringField::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  // A request for the frame alone still repaints the background and the text.
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  const std::string text = Text();
  DrawLabelText(content, text.data(), static_cast<int32_t>(text.size()));
}

CPane* CStringField::CreateEditor() {
  RECT band;
  GetTextBand(&band);
  const std::string text = Text();
  // The wrapped flag decides both the pane's line mode and the set of keys that close it.
  const bool multi = (Attrs & kBoxWrapped) != 0;
  return OpenFieldEditor(this, new CEditPane, band, Attrs, multi, (Attrs & kBoxPassword) != 0, MaxChars,
                         multi ? kMultiLineClosingKeys : kOneLineClosingKeys, text.data(),
                         static_cast<int32_t>(text.size()));
}

int32_t CStringField::EndEdit(CPane* editor) {
  auto* e = static_cast<CEditPane*>(editor);
  const int32_t length = e->GetTextLength();
  if (length < 0) return kFieldErrMemory;
  std::string text;
  // The text is read in full before SetData is called, so a failed read leaves the stored value as
  // it was.
  if (!ReadEditorText(e, length, &text)) return kFieldErrMemory;
  if (SetData(text.data(), static_cast<int32_t>(text.size())) < 0) return kFieldErrMemory;
  return 0;
}

// --- CFloatRightString ---

const PropertyEntry* CFloatRightString::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CStringField::GetDescriptor(), "CFloatRightString", kClassIdFloatRightString, {});
  return d.data();
}

int32_t CFloatRightString::IsKindOf(int32_t classId) {
  return classId == kClassIdFloatRightString ? 1 : CStringField::IsKindOf(classId);
}

void CFloatRightString::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  const std::string text = Text();
  SetupFont();
  const int32_t w = PortTextWidth(text.data(), static_cast<int32_t>(text.size()));
  PortSysColor(kPortColorWindowText, 0);
  // Starting one text width left of the right edge makes the text end on it: content.right 200 and
  // a width of 60 start at 140. Text wider than the box begins left of content.left.
  PortMoveTo(content.right - w, content.top + gTextStyle.ascent);
  PortDrawText(text.data(), static_cast<int32_t>(text.size()));
}

// --- CPathPicker ---

const PropertyEntry* CPathPicker::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CStringField::GetDescriptor(), "CPathPicker", kClassIdPathPicker, {});
  return d.data();
}

int32_t CPathPicker::IsKindOf(int32_t classId) {
  return classId == kClassIdPathPicker ? 1 : CStringField::IsKindOf(classId);
}

KLErr CPathPicker::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CStringField::Attach(parent, source);
  // Set after the base has run, so nothing the base does to Attrs can undo it.
  Attrs |= kBoxDefaultLook;
  return err;
}

void CPathPicker::RecomputeFrame() {
  CStringField::RecomputeFrame();
  // The button is cut from the full content first, then content shrinks. With content.right at 200
  // the button spans 185 to 200 and the text area ends at 185.
  button = RECT{content.right - kBrowseButtonWidth, content.top, content.right, content.bottom};
  content.right -= kBrowseButtonWidth;
}

// Only remembers the point; CreateEditor reads it and clears it.
void CPathPicker::Click(int32_t x, int32_t y) { press = POINT{x, y}; }

void CPathPicker::DrawContent(int32_t parts) {
  CStringField::DrawContent(parts);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawFieldButtonFace(button, 0, InFixedList(this));
  SetupFont();
  PortSysColor(kPortColorWindowText, 0);
  PortDrawTextInRect("...", 3, &button, 1);
}

CPane* CPathPicker::CreateEditor() {
  const int32_t x = press.x;
  // A press counts once. After the reset, opening the field without a click finds x at -1, on the
  // text side, and gets the editor instead of the dialog.
  press = POINT{-1, -1};
  if (x <= content.right) return CStringField::CreateEditor();
  KLStr255 prompt;
  // A missing or empty list entry falls back to the built-in prompt.
  if (KLGetIndString(prompt, kBrowsePromptList, 1) == 0 || prompt[0] == 0) KLPStrSet(prompt, kBrowsePrompt);
  char path[256] = {};
  // When the dialog gives no file, the stored path stays untouched and nothing is notified.
  if (KLStandardFileDialog("", "", 0, kKLFileDialogCheck | kKLFileDialogMustExist, prompt, path) != kNoErr) {
    return nullptr;
  }
  (void)SetData(path, static_cast<int32_t>(std::min(std::strlen(path), kPathMax)));
  // No editor is returned on this path, so EndEdit has nothing to finish; the change notice and
  // the repaint are done here.
  NotifyBoxChanged(this);
  Redraw(kDrawAll);
  return nullptr;
}

// --- CTitledBox ---

const PropertyEntry* CTitledBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CVariableDataField::GetDescriptor(), "CTitledBox", kClassIdTitledBox, {});
  return d.data();
}

int32_t CTitledBox::IsKindOf(int32_t classId) {
  return classId == kClassIdTitledBox ? 1 : CVariableDataField::IsKindOf(classId);
}

KLErr CTitledBox::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CVariableDataField::Attach(parent, source);
  // Applied after the base Attach, so these flags hold whatever the base has set.
  Attrs = (Attrs | kBoxNoFocus) & ~(kBoxEditable | kBoxDefaultLook);
  return err;
}

void CTitledBox::RecomputeFrame() { CBox::RecomputeFrame(); }

void CTitledBox::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  SetupFont();
  const int32_t line = gTextStyle.lineHeight;
  RECT groove = frame;
  // The groove starts half a line down, so the title straddles its top edge. With frame.top 10 and
  // a line height of 16 the groove begins at 18 and the title covers 10 to 26.
  groove.top += line / 2;
  DrawBevelFrame(&groove, 5, 0, Port3DLook(), 1);
  std::string title(static_cast<size_t>(std::min(GetDataSize(), 255)), '\0');
  title.resize(static_cast<size_t>(std::max(0, GetData(title.data(), static_cast<int32_t>(title.size())))));
  if (title.empty()) return;
  SetupFont();
  const int32_t w = PortTextWidth(title.data(), static_cast<int32_t>(title.size()));
  // The label is drawn after the groove and over its top edge. With frame.left 20 and a title 50
  // wide it runs from 25 to 85.
  RECT label{frame.left + 5, frame.top, frame.left + 5 + w + 10, frame.top + line};
  DrawBevelFrame(&label, 7, 0, Port3DLook(), 0);
  PortSysColor(kPortColorWindowText, 0);
  PortMoveTo(label.left + 1, label.top + gTextStyle.ascent);
  PortDrawText(title.data(), static_cast<int32_t>(title.size()));
}

// --- COwnerDraw ---

const PropertyEntry* COwnerDraw::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CVariableDataField::GetDescriptor(), "COwnerDraw", kClassIdOwnerDraw, {});
  return d.data();
}

int32_t COwnerDraw::IsKindOf(int32_t classId) {
  return classId == kClassIdOwnerDraw ? 1 : CVariableDataField::IsKindOf(classId);
}

int32_t COwnerDraw::SetData(const void* /*bytes*/, int32_t /*length*/) { return 0; }
int32_t COwnerDraw::GetData(void* /*buffer*/, int32_t /*maximum*/) { return 0; }
// The qualified base calls reach the stored bytes; unqualified ones would land in the overrides
// above, which store nothing.
int32_t COwnerDraw::SetText(const void* bytes, int32_t length) { return CVariableDataField::SetData(bytes, length); }
int32_t COwnerDraw::GetText(void* buffer, int32_t maximum) { return CVariableDataField::GetData(buffer, maximum); }
int32_t COwnerDraw::GetTextSize() { return CVariableDataField::GetDataSize(); }

void COwnerDraw::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 28;
  *type = kPropTypeData;
}

void COwnerDraw::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  SetupFont();
  // The form gets the whole frame and the parts mask, with background and font already set. A box
  // without a form shows just its bevel and background.
  if (CForm* form = GetForm()) form->DrawOwnerDrawBox(this, parts, frame);
}

void RegisterStringFieldClasses() {
  RegisterBoxClass<CStringField>(kClassIdStringField);
  RegisterBoxClass<CFloatRightString>(kClassIdFloatRightString);
  RegisterBoxClass<CPathPicker>(kClassIdPathPicker);
  RegisterBoxClass<CTitledBox>(kClassIdTitledBox);
  RegisterBoxClass<COwnerDraw>(kClassIdOwnerDraw);
}
