/*
 * Turns a string field into a label with a state mark beside it. A space reaches Activate through
 * KeyChar, and a click reaches the same change once TrackMouse agrees: Advance for a check box,
 * Select for a radio button. Both change State, redraw the mark and then hand the pane its
 * command, while SetLong changes State without sending any command. RecomputeFrame has to run
 * before drawing, because it sets the mark rectangles and moves content.left past the mark for the
 * label.
 */
#include "client/forms/checkbox.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tabgroup.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/textsink.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"

namespace {

// Colour icons are drawn with this transfer mode.
constexpr int32_t kMarkTransfer = 0x200;
// The largest default check-mark box.
constexpr int32_t kMarkBoxMax = 15;
// The label's gap after the icon.
constexpr int32_t kLabelGap = 3;
// Label bytes ExportValue hands on.
constexpr int32_t kExportLabelMax = 1000;
// A radio button without its own icons is laid out as 12 x 12.
constexpr int32_t kRadioDefaultSize = 12;

// The size of a colour icon: 1 when it exists.
int IconSize(int32_t id, int32_t* width, int32_t* height) {
  RECT b{};
  // On failure width and height are left as they were, so callers start them at 0 or test the
  // answer.
  if (id == 0 || !ColourIconExists(id) || !GetIconBounds(&b, id)) return 0;
  *width = b.right - b.left;
  *height = b.bottom - b.top;
  return 1;
}

// Runs `draw` with the box's pane focused; nothing without a pane window.
template <class Draw>
void DrawNow(CBox* box, Draw draw) {
  CBoxHostPane* pane = box->GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return;
  // Only the drawing is skipped here; the State the caller has just stored stays changed.
  if (box->IsInactiveInChain() && !box->IsFormMode2()) return;
  pane->FocusDraw();
  draw();
  pane->UnfocusDraw();
}

// Hands command 251 (the box's value changed) to the box's pane.
void ReportChange(CBox* box) {
  if (CBoxHostPane* pane = box->GetPane()) (void)pane->DoCommand(kCmdBoxChanged);
}

// The label drawn as a string field's text, never with an entry-field frame.
void DrawLabel(CStringField* box, int32_t parts) {
  const uint32_t attrs = box->Attrs;
  if (box->IsEditable() && !(attrs & kBoxDefaultLook)) box->Attrs &= ~kBoxEditable;
  // The class is named so that the call is not virtual: a plain DrawContent would come back to the
  // box's own override, which calls DrawLabel again without end.
  box->CStringField::DrawContent(parts);
  box->Attrs = attrs;
}

}  // namespace

// --- CCheckableField ---

KLErr CCheckableField::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  // SetData answers a negative number on failure and a length otherwise, so an empty label also
  // counts as success.
  if (key == kLabelTextKey) return SetData(bytes, length) < 0 ? kKLErrMemFull : kNoErr;
  return CStringField::SetExtraData(key, bytes, length);
}

int32_t CCheckableField::GetLong(int32_t* value) {
  *value = State;
  return 1;
}

// A space on a box that is not editable falls through to the string field like other keys.
int32_t CCheckableField::KeyChar(int32_t character, int32_t key) {
  if (character == ' ' && IsEditable()) {
    Activate();
    return 1;
  }
  return CStringField::KeyChar(character, key);
}

int32_t CCheckableField::WantsKey(int32_t character, int32_t key) {
  return GetFormMode() == 2 ? CStringField::WantsKey(character, key) : 0;
}

void CCheckableField::AdjustCursor() { (void)KLSetCursor(IsEditable() ? kCursorCheckable : kCursorArrow); }

void CCheckableField::UpdateMenus() {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(kCmdCopy);
  // Calls CField directly, so the string field's own UpdateMenus does not run.
  CField::UpdateMenus();
}

CPane* CCheckableField::CreateEditor() { return GetFormMode() == 2 ? CStringField::CreateEditor() : nullptr; }

// Only left and top of rect are read; right and bottom are the result. A 12 x 12 icon with a label
// 50 wide and a line height of 16 gives 65 x 16. When the answer is 0, rect is unchanged.
int32_t CCheckableField::GetNaturalSize(RECT* rect) {
  int32_t iconW = 0, iconH = 0;
  if (!IconSize(ResourceID != 0 ? ResourceID : DefaultIcon(), &iconW, &iconH)) return 0;
  const std::string label = Text(255);
  if (label.empty()) {
    *rect = RECT{rect->left, rect->top, rect->left + iconW, rect->top + iconH};
    return 1;
  }
  const int32_t width = BoxTextWidth(this, label.data(), static_cast<int32_t>(label.size()));
  const int32_t line = gTextStyle.lineHeight;
  rect->right = rect->left + width + kLabelGap + iconW;
  rect->bottom = rect->top + std::max(iconH, line);
  return 1;
}

// The focus mark: the small rectangle without a label, else the content up to the label's end.
void CCheckableField::DrawFocus() {
  if (!IsSelected()) return;
  const std::string label = Text(255);
  RECT r;
  if (label.empty()) {
    r = MarkBox();
    InflateRect(&r, -2, -2);
  } else {
    r = content;
    // Content already starts to the right of the mark, so its left edge is the label's start. The
    // frame ends 5 past the text, but never beyond the content; with kBoxOwnColours the whole
    // content is framed.
    if (!(Attrs & kBoxOwnColours)) {
      const int32_t width = BoxTextWidth(this, label.data(), static_cast<int32_t>(label.size()));
      r.right = std::min<int32_t>(r.right, r.left + width + 5);
    }
  }
  PortFrameRectGray(&r);
}

// --- CCheckBox ---

CCheckBox::CCheckBox() { NumberOfStates = 2; }

const PropertyEntry* CCheckBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CStringField::GetDescriptor(), "CCheckBox", kClassIdCheckBox,
                       {{"State", kPropTypeShort, &State, 85},
                        {"ResourceID", kPropTypeShort, &ResourceID, 12},
                        {"NumberOfStates", kPropTypeShort, &NumberOfStates, 22}});
  return d.data();
}

int32_t CCheckBox::IsKindOf(int32_t classId) {
  return classId == kClassIdCheckBox ? 1 : CStringField::IsKindOf(classId);
}

KLErr CCheckBox::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  // GetValueProperty names 11 as the value's id while the descriptor lists State under 85, so a
  // value set through 11 is redirected here.
  return CStringField::SetProperty(id == 11 ? 85 : id, source, sourceLength, sourceType);
}

KLErr CCheckBox::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CStringField::Attach(parent, source);
  // Checked after the base has attached, and only when source is 0. With two states, a State of 2
  // or -1 becomes 0.
  if (source == 0 && (State < 0 || State >= NumberOfStates)) State = 0;
  return err;
}

void CCheckBox::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeShort;
}

// The value is not checked against NumberOfStates; a State out of range is brought back to 0 by
// the next Advance.
int32_t CCheckBox::SetLong(int32_t value) {
  if (State == value) return 0;
  State = static_cast<int16_t>(value);
  Invalidate(kInvalContent);
  return 1;
}

void CCheckBox::Advance() {
  State = static_cast<int16_t>(State + 1);
  // Three states run 0, 1, 2, 0. The negative test also catches a 16-bit State that wrapped past
  // 32767.
  if (State >= NumberOfStates || State < 0) State = 0;
  DrawNow(this, [this] {
    DrawPressed(0);
    DrawFocus();
  });
  // Comes last, so the command finds the new State stored and the mark drawn. It is sent even when
  // DrawNow had no window to draw in.
  ReportChange(this);
}

void CCheckBox::Click(int32_t /*x*/, int32_t /*y*/) {
  if (IsEditable() && TrackMouse()) Advance();
}

int32_t CCheckBox::MarkIcon(int32_t pressed) const {
  const int32_t p = pressed ? 1 : 0;
  // Each state takes two ids, unpressed then pressed: own icon 500, state 1, pressed, with the 3-D
  // look gives 523. The 3-D set starts 20 higher, so the ids of an eleventh state would run into
  // it.
  if (ResourceID != 0) return ResourceID + 2 * State + p + (Port3DLook() ? kCheckIconsThreeD : 0);
  if (State == 0 && p == 0) return 0;
  // State 1 unpressed gives 15001; state 0 pressed gives 15000.
  return kIconCheckMarkBase + p + 2 * State;
}

void CCheckBox::RecomputeFrame() {
  CBox::RecomputeFrame();
  const RECT& f = frame;
  int32_t iconW = 0, iconH = 0;
  // The field itself is cleared, not just a local copy, so MarkIcon and DrawPressed also change to
  // the default look from here on.
  if (ResourceID != 0 && !IconSize(ResourceID, &iconW, &iconH)) ResourceID = 0;
  if (ResourceID != 0) {
    content.left += iconW + kLabelGap;
    // A wrapped label starts at the top, so the mark stays near its first line; otherwise the mark
    // is centred. An icon 12 high in a frame from 10 to 30 gets top 14.
    const int32_t top = (Attrs & kBoxWrapped) ? f.top + 2 : (f.top + f.bottom + 1 - iconH) / 2;
    iconRect = RECT{f.left, top, f.left + iconW, top + iconH};
    markRect = iconRect;
    return;
  }
  // The box is a square as high as the content, up to kMarkBoxMax, and has to be measured before
  // content.left moves.
  const int32_t s = std::min<int32_t>(content.bottom - content.top, kMarkBoxMax);
  const int32_t t = (Attrs & kBoxWrapped) ? f.top + 2 : (f.top - s + 1 + f.bottom) / 2;
  markRect = RECT{f.left, t, f.left + s, t + s};
  content.left += s + kLabelGap;
  RECT b{};
  (void)GetIconBounds(&b, kIconCheckMark);
  const int32_t iw = b.right - b.left, ih = b.bottom - b.top;
  const int32_t left = markRect.left + (s - iw) / 2, top = markRect.top + (s - ih) / 2;
  // The one rectangle serves the marks of all states; its size comes from kIconCheckMark alone. A
  // mark 11 wide in a box of 15 is set in by 2.
  iconRect = RECT{left, top, left + iw, top + ih};
}

void CCheckBox::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBevelFrame(&frame, 7, 0, Port3DLook(), (Attrs & kBoxNoFrame) ? 1 : 0);
  DrawLabel(this, parts);
  DrawPressed(0);
}

void CCheckBox::DrawPressed(int32_t pressed) {
  const int32_t threeD = Port3DLook();
  if (ResourceID != 0) {
    DrawBevelFrame(&iconRect, 7, 0, threeD, 0);
    (void)PortPlotIconID(&iconRect, MarkIcon(pressed), kMarkTransfer);
    return;
  }
  if (threeD) {
    DrawBevelFrame(&markRect, 4, IsEditable() && !pressed ? 1 : 0, 1, 0);
  } else {
    // State 0 unpressed plots no icon, so without this erase the previous mark would stay visible
    // after the box returns to state 0.
    PortEraseRect(&markRect);
    RECT r = markRect;
    InflateRect(&r, -1, -1);
    PortSysColor(kPortColorWindowText, 0);
    PortFrameRect(&r);
    // The shadow along the right and bottom outside edges.
    PortMoveTo(r.right, r.top + 1);
    PortLineTo(r.right, r.bottom);
    PortLineTo(r.left + 1, r.bottom);
  }
  const int32_t icon = MarkIcon(pressed);
  if (icon != 0) (void)PortPlotIconID(&iconRect, icon, kMarkTransfer);
}

int32_t CCheckBox::ExportValue(CTextSink* sink) {
  FillSinkAttributes(sink);
  int32_t value = 0;
  (void)GetLong(&value);
  // Each mark is exactly four bytes, the length passed to AddText. A state below 0 or above 2
  // gives the question mark.
  const char* mark = value == 0 ? "[ ] " : value == 1 ? "[x] " : value == 2 ? "[-] " : "[?] ";
  const int32_t answer = sink->AddText(mark, 4);
  if (answer != 0) return answer;
  const std::string label = Text(kExportLabelMax);
  return sink->AddText(label.data(), static_cast<int32_t>(label.size()));
}

// --- CRadioButton ---

CRadioButton::CRadioButton() { Value = kRadioNoValue; }

const PropertyEntry* CRadioButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CStringField::GetDescriptor(), "CRadioButton", kClassIdRadioButton,
                       {{"State", kPropTypeShort, &State, 85},
                        {"ResourceID", kPropTypeShort, &ResourceID, 12},
                        {"Value", kPropTypeLong, &Value, 81}});
  return d.data();
}

int32_t CRadioButton::IsKindOf(int32_t classId) {
  return classId == kClassIdRadioButton ? 1 : CStringField::IsKindOf(classId);
}

KLErr CRadioButton::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  if (id != 11) return CStringField::SetProperty(id, source, sourceLength, sourceType);
  if (source == nullptr) return kNoErr;
  int32_t v = 0;
  // A length of 0 means that the size follows from the type; a length too short for the type
  // leaves State alone. The bytes are copied with memcpy, so source needs no alignment.
  if (sourceType == kPropTypeShort && (sourceLength == 0 || sourceLength >= 2)) {
    int16_t s = 0;
    std::memcpy(&s, source, 2);
    v = s;
  } else if (sourceType == kPropTypeLong && (sourceLength == 0 || sourceLength >= 4)) {
    std::memcpy(&v, source, 4);
  } else {
    return kNoErr;
  }
  // Stores the flag only: nothing is redrawn and the other buttons of the group keep their state.
  State = v != 0 ? 1 : 0;
  return kNoErr;
}

KLErr CRadioButton::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CStringField::Attach(parent, source);
  if (source == 0 && Value == kRadioNoValue) {
    CBox* root = this;
    while (root->parentBox != nullptr) root = root->parentBox;
    // The topmost box is cast only after IsKindOf has confirmed its class; a button without a
    // parent takes the value 0.
    const bool older = root != this && root->IsKindOf(kClassIdPaneBox) && static_cast<CPaneBox*>(root)->FormVersion < 1;
    Value = older ? ID : 0;
  }
  return err;
}

void CRadioButton::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 85;
  *type = kPropTypeLong;
}

int32_t CRadioButton::SetLong(int32_t value) {
  if (State == value) return 1;
  State = static_cast<int16_t>(value);
  DrawNow(this, [this] { DrawPressed(0); });
  return 1;
}

void CRadioButton::Select() {
  if (parentBox == nullptr) return;
  if (parentBox->IsGroup()) {
    // The others go off before this button goes on, so two are never on together. Only direct
    // children are looked at, and under a parent that is not a group no other button changes.
    auto* group = static_cast<CGroup*>(parentBox);
    for (int32_t i = 0; i < group->CountChildren(); ++i) {
      CBox* other = group->ChildAt(i);
      if (other == this || other == nullptr || !other->IsKindOf(kClassIdRadioButton)) continue;
      int32_t on = 0;
      if (!other->GetLong(&on) || on == 0) continue;
      (void)other->SetLong(0);
      other->Invalidate(kInvalContent);
    }
  }
  (void)SetLong(1);
  Redraw(kDrawAll);
  // Sent once for the button chosen; the ones turned off send nothing, since SetLong does not
  // report.
  ReportChange(this);
}

void CRadioButton::Click(int32_t /*x*/, int32_t /*y*/) {
  // The mouse is tracked even on a button that is already on, but its release then changes
  // nothing.
  if (IsEditable() && TrackMouse() && State == 0) Select();
}

int32_t CRadioButton::MarkIcon(int32_t pressed) const {
  const int32_t base = ResourceID != 0 ? ResourceID : kIconRadioBase;
  // State 1 pressed with the 3-D look and the default icons gives 15060 + 2 + 1 + 4 = 15067.
  return base + 2 * State + (pressed ? 1 : 0) + (Port3DLook() ? kRadioIconsThreeD : 0);
}

void CRadioButton::RecomputeFrame() {
  CStringField::RecomputeFrame();
  RECT b{0, 0, kRadioDefaultSize, kRadioDefaultSize};
  if (ResourceID != 0) (void)GetIconBounds(&b, ResourceID);
  const int32_t iconW = b.right - b.left, iconH = b.bottom - b.top;
  content.left += iconW + kLabelGap;
  const RECT& f = frame;
  // Centres the icon in the frame with a small rounding shift: frame 10 to 30 and a 12-high icon
  // give 31 / 2 - 1 = 14.
  const int32_t top = ((f.top + b.top + f.bottom) - b.bottom + 3) / 2 - 1;
  iconRect = RECT{f.left, top, f.left + iconW, top + iconH};
}

void CRadioButton::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawLabel(this, parts);
  DrawPressed(0);
}

void CRadioButton::DrawPressed(int32_t pressed) {
  if (IsInactiveInChain() && !IsFormMode2()) return;
  (void)PortPlotIconID(&iconRect, MarkIcon(pressed), kMarkTransfer);
}

void RegisterCheckBoxClasses() {
  RegisterBoxClass<CCheckBox>(kClassIdCheckBox);
  RegisterBoxClass<CRadioButton>(kClassIdRadioButton);
}
