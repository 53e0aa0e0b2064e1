/*
 * Implements small field classes that let tests drive the forms engine without the real fields.
 * RegisterTestBoxes binds them to class ids, after which templates carrying those ids can produce
 * them. The text box hands its stored data to an edit pane when editing starts and takes the text
 * back in EndEdit. Two static members, the draw count and the one-shot refusal, are shared by all
 * text boxes, and registering resets both.
 */
#include "client/forms/tests/testboxes.h"

#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"

namespace formtest {

namespace {

// The editor is given a pointer to this table, without a count, so it stays at namespace scope and
// outlives the editors that use it.
const int32_t kClosingKeys[] = {9, 13, 145, 27, 38, 40, 0};

}  // namespace

int32_t CTestText::draws = 0;
int32_t CTestText::refuseNext = 0;

const PropertyEntry* CTestText::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CVariableDataField::GetDescriptor(), "CTestText", 17, {});
  return d.data();
}

int32_t CTestText::IsKindOf(int32_t classId) { return classId == 17 ? 1 : CVariableDataField::IsKindOf(classId); }

// Makes room for the reported data size, then cuts the string to the length GetData returned, so
// no unused tail remains.
std::string CTestText::Text() {
  std::string s(static_cast<size_t>(GetDataSize()), 0);
  s.resize(static_cast<size_t>(GetData(s.data(), static_cast<int32_t>(s.size()))));
  return s;
}

void CTestText::DrawContent(int32_t parts) {
  // Counted before parts is looked at, so a call that draws nothing counts too.
  ++draws;
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & kDrawContent)) return;
  DrawBackground();
  const std::string text = Text();
  DrawLabelText(content, text.data(), static_cast<int32_t>(text.size()));
}

// Returns null when the box has no pane or the editor can't be created. Otherwise the editor
// starts with the box's current text.
CPane* CTestText::CreateEditor() {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr) return nullptr;
  auto* editor = new CTestEditor;
  editor->multiLine = 0;
  editor->refuse = refuseNext;
  // Used up by this one editor, even if Create then fails; later editors close normally until a
  // test sets it again.
  refuseNext = 0;
  if (editor->Create(pane, static_cast<int32_t>(Attrs), content, 32000, pane, -1) != 0) {
    CPropertyRoot::Dispose(editor);
    return nullptr;
  }
  editor->hostKeys = kClosingKeys;
  const std::string text = Text();
  (void)editor->SetText(text.data(), static_cast<int32_t>(text.size()));
  // Comes after SetText so that the editor is handed over with its state flag cleared, whatever
  // filling in the text did to it.
  editor->ClearStateFlag();
  return editor;
}

// Stores the editor's text as the field's data and returns 0; a negative length from GetText gives
// 6001 and leaves the data as it was.
int32_t CTestText::EndEdit(CPane* editor) {
  auto* e = static_cast<CEditPane*>(editor);
  char buffer[512];
  const int32_t n = e->GetText(buffer, sizeof buffer);
  if (n < 0) return 6001;
  (void)SetData(buffer, n);
  return 0;
}

const PropertyEntry* CTestButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CVariableDataField::GetDescriptor(), "CTestButton", 35, {});
  return d.data();
}

int32_t CTestButton::IsKindOf(int32_t classId) { return classId == 35 ? 1 : CVariableDataField::IsKindOf(classId); }

void CTestButton::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBevelFrame(&frame, (Attrs & kBoxDefaultLook) ? 4 : 8, 0, Port3DLook(), 0);
}

// Returns 1 for the two keys it counts and 0 for others, which are left uncounted.
int32_t CTestButton::KeyChar(int32_t character, int32_t /*key*/) {
  if (character == 13 || character == ' ') {
    ++presses;
    return 1;
  }
  return 0;
}

const PropertyEntry* CTestRect::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeBoxDescriptor("CTestRect", 24, {});
  return d.data();
}

int32_t CTestRect::IsKindOf(int32_t classId) { return classId == 24 ? 1 : CBox::IsKindOf(classId); }

void CTestRect::DrawContent(int32_t parts) {
  if (!(parts & kDrawContent)) return;
  // BackClr has red in its top byte and a COLORREF has it in the lowest, so the bytes are swapped:
  // 0x11223300 becomes 0x00332211.
  const COLORREF previous = PortSetForeColor(__builtin_bswap32(static_cast<uint32_t>(BackClr)));
  PortPaintRect(&frame);
  // Put back before the highlight frame, which is therefore drawn in the earlier colour and not in
  // the fill colour.
  PortSetForeColor(previous);
  if (IsHilited()) PortFrameRect(&frame);
}

const PropertyEntry* CTestColour::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CField::GetDescriptor(), "CTestColour", 58, {{"Value", kPropTypeLong, &Value, 11}});
  return d.data();
}

int32_t CTestColour::IsKindOf(int32_t classId) { return classId == 58 ? 1 : CField::IsKindOf(classId); }

// Call before building a form from a template with these class ids. The statics are cleared so
// that draws or a refusal left by an earlier test don't reach the next one.
void RegisterTestBoxes() {
  CTestText::draws = 0;
  CTestText::refuseNext = 0;
  RegisterBoxClass<CTestText>(17);
  RegisterBoxClass<CTestButton>(35);
  RegisterBoxClass<CTestRect>(24);
  RegisterBoxClass<CTestColour>(58);
}

}  // namespace formtest
