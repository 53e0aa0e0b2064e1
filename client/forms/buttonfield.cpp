/*
 * Implements push buttons and a text field with an icon, both built on the string field. A click,
 * or the Space or Return key, leads to Act, which opens help, posts the command or reports a
 * change; a click on an auto-repeat button instead fires through TrackStep and Repeat, at timed
 * gaps. Button drawing goes through DrawPressed, which picks one of four looks and then paints
 * caption, icon and focus mark. The default look is held twice, in DefaultBtn and in an Attrs
 * flag, and the property, attach and init code brings the two into step.
 */
#include "client/forms/buttonfield.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/buttondata.h"
#include "client/forms/buttonlayout.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"

int32_t gCurrentBoxID = 0;

namespace {

// One less than the size of helpTip, whose first byte holds the length.
constexpr int32_t kHelpTipMax = 49;
constexpr int32_t kDefaultIconSize = 16;
constexpr int32_t kIconMargin = 8;

// Measures without drawing: DT_CALCRECT only extends the rectangle's bottom to fit the wrapped
// text. When the port has no device context the screen's is borrowed, and only that one is
// released here.
int32_t WrappedHeight(const char* text, int32_t length, int32_t width, void* /*context*/) {
  RECT r{0, 0, width, 0};
  HDC dc = PortGetDC();
  bool own = false;
  if (dc == nullptr) {
    dc = GetDC(nullptr);
    own = true;
  }
  (void)DrawTextA(dc, text, length, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  if (own) ReleaseDC(nullptr, dc);
  return r.bottom - r.top;
}

// The icon's size, or 0 when the button shows none.
void IconSize(int32_t id, int32_t* width, int32_t* height) {
  *width = *height = 0;
  if (id == 0 || !ColourIconExists(id)) return;
  RECT b;
  // An icon that exists but gives no bounds is taken as 16 by 16, as in GetNaturalSize.
  if (!GetIconBounds(&b, id)) b = RECT{0, 0, kDefaultIconSize, kDefaultIconSize};
  *width = b.right - b.left;
  *height = b.bottom - b.top;
}

}  // namespace

void OpenHelpTopic(int32_t topic) {
  HWND window = gMainFrame != nullptr ? gMainFrame->hwnd : nullptr;
  (void)WinHelpA(window, kProgramHelpFile, HELP_CONTEXT, static_cast<ULONG_PTR>(topic));
}

// --- CButton ---

const PropertyEntry* CButton::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CStringField::GetDescriptor(), "CButton", kClassIdButton,
                       {{"ResourceID", kPropTypeShort, &ResourceID, 12},
                        {"HelpID", kPropTypeLong, &HelpID, 90},
                        {"AutoRepeat", kPropTypeShort, &AutoRepeat, 100},
                        {"DefaultBtn", kPropTypeShort, &DefaultBtn, 101}});
  return d.data();
}

int32_t CButton::IsKindOf(int32_t classId) { return classId == kClassIdButton ? 1 : CStringField::IsKindOf(classId); }

KLErr CButton::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const KLErr err = CStringField::SetProperty(id, source, sourceLength, sourceType);
  // The base call comes first so that the new value is in place before its twin is derived from
  // it. Only a DefaultBtn of exactly 1 sets the flag; another value clears it.
  if (id == 101) SyncAttrsFromDefault();
  if (id == 3) SyncDefaultFromAttrs();
  return err;
}

KLErr CButton::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CStringField::Attach(parent, source);
  // Unlike SetProperty, where one side overrides the other, this merges them: whichever of the two
  // is set turns the other on, so a button that arrives with only one of them ends up with both.
  if (Attrs & kBoxDefaultLook) DefaultBtn = 1;
  if (DefaultBtn == 1) Attrs |= kBoxDefaultLook;
  return err;
}

void CButton::Init(uint32_t attrs, int32_t id, const PropRect& rect) {
  PropRect r = rect;
  if (attrs & kBoxDefaultLook) {
    // The rectangle (10, 10, 60, 30) becomes (8, 8, 62, 32); the caller's copy is not changed.
    r = PropRect{r.left - 2, r.top - 2, r.right + 2, r.bottom + 2};
    DefaultBtn = 1;
  }
  CStringField::Init(attrs, id, r);
}

// The maximum includes the terminating zero, so 10 allows 9 characters, and the result counts the
// characters without it. A negative answer from GetData is treated as an empty caption.
int32_t CButton::GetPString(char* buffer, int32_t maximum) {
  if (maximum <= 0) return 0;
  int32_t n;
  if (helpTip[0] != 0) {
    n = std::min<int32_t>(helpTip[0], maximum - 1);
    std::memcpy(buffer, helpTip + 1, static_cast<size_t>(n));
  } else {
    n = std::max(0, GetData(buffer, maximum - 1));
  }
  buffer[n] = 0;
  return n;
}

// The text must not be null. Longer text is cut to 49 bytes and stored without a terminator; an
// empty text sets the length to 0, which makes GetPString fall back to the caption.
void CButton::SetHelpTipText(const char* text) {
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(kHelpTipMax));
  helpTip[0] = static_cast<unsigned char>(n);
  std::memcpy(helpTip + 1, text, n);
}

KLErr CButton::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  // A negative length counts as no data for the two readers, rather than turning into a huge
  // unsigned number; the base class still gets the length as passed.
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  if (key == kButtonCommandKey) {
    // Data of an unsupported length yields 0, which clears the command and makes Act report a
    // change instead.
    Cmd = ReadButtonCommandData(bytes, n);
  } else if (key == kButtonIconRecordKey) {
    int16_t icon = 0;
    if (ReadButtonIconRecord(bytes, n, &icon)) {
      ResourceID = icon;
      // The new icon has not been looked up yet; DrawPressed sets this again when it next draws
      // one.
      iconChecked = 0;
    }
  }
  return CStringField::SetExtraData(key, bytes, length);
}

int32_t CButton::GetNaturalSize(RECT* rect) {
  if (!CStringField::GetNaturalSize(rect)) return 0;
  if (ResourceID == 0) return 1;
  RECT b;
  if (!GetIconBounds(&b, ResourceID)) b = RECT{0, 0, kDefaultIconSize, kDefaultIconSize};
  const int32_t width = b.right - b.left, height = b.bottom - b.top;
  // A caption 60 wide with a 16-pixel icon asks for 60 + 16 + 8 = 84.
  rect->right += width + kIconMargin;
  if (rect->bottom - rect->top < height) rect->bottom += height + kIconMargin;
  return 1;
}

// Property 12 is ResourceID in the descriptor, so the value of a button is its icon, not its
// caption.
void CButton::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 12;
  *type = kPropTypeShort;
}

void CButton::DrawContent(int32_t parts) {
  // Frame and face are painted together, so a request for either part redraws the whole button.
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawPressed(0);
}

void CButton::DrawPressed(int32_t pressedArg) {
  // The argument can only add the pressed look: passing 0 still draws the button pressed while its
  // flag is set.
  const bool pressed = pressedArg == 1 || (Attrs & kBoxPressed) != 0;
  const bool toolbar = (state & kBoxStateToolbar) != 0;
  const bool isDefault = (Attrs & kBoxDefaultLook) != 0;
  RECT face = frame;
  if (toolbar) {
    DrawBevelFrame(&face, 7, 0, Port3DLook(), 0);
    if (isDefault) {
      DrawBevelFrame(&face, pressed ? 10 : 11, 1, Port3DLook(), 0);
    } else if (pressed) {
      PortSysColor(22, 0);
      PortPaintRect(&face);
      DrawBevelFrame(&face, 10, 1, Port3DLook(), 1);
    }
  } else if (Attrs & kBoxOwnColours) {
    DrawBevelFrameRGB(&face, pressed ? 4 : 3, StoredColour(BackClr), 0);
  } else if (!Port3DLook()) {
    if (isDefault) {
      PortSysColor(kPortColorWindowText, 0);
      PortFrameRoundRect(&face, 4, 4);
      // The ring occupies the outermost pixel, so the face moves in by one to keep later painting
      // off it.
      InflateRect(&face, -1, -1);
    }
    if (PortGetDepth() > 2) {
      PortSysColor(15, 0);
      PortPaintRoundRect(&face, 4, 4);
    } else {
      PortEraseRect(&face);
    }
    // A pressed button gets one colour along the left and top only; a released one gets a
    // different colour there and that same colour 16 along the bottom and right.
    if (pressed) {
      PortSysColor(16, 0);
      PortMoveTo(face.left + 1, face.bottom - 2);
      PortLineTo(face.left + 1, face.top + 1);
      PortLineTo(face.right - 2, face.top + 1);
    } else {
      PortSysColor(20, 0);
      PortMoveTo(face.left + 1, face.bottom - 3);
      PortLineTo(face.left + 1, face.top + 1);
      PortLineTo(face.right - 3, face.top + 1);
      PortSysColor(16, 0);
      PortMoveTo(face.left + 1, face.bottom - 2);
      PortLineTo(face.right - 2, face.bottom - 2);
      PortLineTo(face.right - 2, face.top);
    }
    PortSysColor(kPortColorWindowText, 0);
    PortFrameRoundRect(&face, 4, 4);
  } else {
    if (isDefault) {
      PortSysColor(kPortColorWindowText, 0);
      PortFrameRect(&face);
      InflateRect(&face, -1, -1);
    }
    DrawBevelFrame(&face, pressed ? 9 : 8, 1, 1, 0);
  }

  // Caption and icon.
  int32_t iconW = 0, iconH = 0;
  if (ResourceID != 0) {
    iconChecked = 1;
    IconSize(ResourceID, &iconW, &iconH);
  }
  const std::string caption = (Attrs & kBoxNoCaption) ? std::string() : Text();
  // The font is set up before the layout because WrappedHeight measures with whatever the port has
  // selected.
  SetupFont();
  ButtonLayout layout;
  LayOutButton(face, caption, iconW, iconH, WrappedHeight, nullptr, &layout);
  // Caption, icon and focus mark all move by this one pixel, so the contents shift as a unit when
  // pressed.
  const int32_t shift = pressed ? 1 : 0;
  if (layout.hasCaption && !layout.text.empty()) {
    RECT r = layout.caption;
    OffsetRect(&r, shift, shift);
    // This is the system's window-text colour, not the port's current one; the foreground is set
    // to it after the caption whatever it was before.
    const COLORREF previous = PortGetSysColor(kPortColorWindowText);
    // The caption is drawn twice, first one pixel down and right in colour 30, then in place in
    // colour 16. The order matters, as the second must lie on top. This case wins over the
    // button's own colours.
    if (Attrs & kBoxNoFocus) {
      RECT e = r;
      OffsetRect(&e, 1, 1);
      PortSysColor(30, 0);
      PortDrawTextInRect(layout.text.data(), static_cast<int32_t>(layout.text.size()), &e, 1);
      PortSysColor(16, 0);
    } else if (Attrs & kBoxOwnColours) {
      PortSetForeColor(StoredColour(ForeClr));
    } else {
      PortSysColor(18, 0);
    }
    PortDrawTextInRect(layout.text.data(), static_cast<int32_t>(layout.text.size()), &r, 1);
    PortSetForeColor(previous);
  }
  if (layout.hasIcon) {
    RECT r = layout.icon;
    OffsetRect(&r, shift, shift);
    (void)PortPlotIconID(&r, ResourceID, (Attrs & kBoxNoFocus) ? 4 : 0);
  }
  if (IsSelected() && !toolbar) {
    // The mark surrounds caption and icon together, or the face when there is no caption.
    // DrawFocusRect works by XOR, so a second call over the same pixels would remove it.
    RECT mark = layout.hasCaption ? layout.caption : face;
    if (layout.hasIcon) UnionRect(&mark, &mark, &layout.icon);
    InflateRect(&mark, -1, 0);
    OffsetRect(&mark, shift, shift);
    if (HDC dc = PortGetDC()) (void)DrawFocusRect(dc, &mark);
  }
  PortSysColor(kPortColorWindowText, 0);
}

void CButton::Act() {
  if (Cmd == kCmdButtonHelp) {
    OpenHelpTopic(HelpID);
  } else if (Cmd != 0) {
    (void)PostAppCommand(Cmd, ID);
  } else {
    NotifyBoxChanged(this);
  }
}

void CButton::Repeat() {
  CForm* form = GetForm();
  if (form == nullptr) return;
  if (Cmd == 0) {
    NotifyBoxChanged(this);
  } else {
    // The earlier value is put back rather than 0, so a repeat that runs inside another command's
    // handling leaves the outer id intact.
    const int32_t saved = gCurrentBoxID;
    gCurrentBoxID = ID;
    (void)form->DoCommand(Cmd);
    gCurrentBoxID = saved;
  }
}

void CButton::Click(int32_t /*x*/, int32_t /*y*/) {
  if (!IsEditable() || IsNoFocus()) return;
  if (AutoRepeat) {
    // Due at once, so the first TrackStep with the mouse inside fires without waiting. The result
    // of the tracking is ignored, since acting again on release would add an extra command.
    nextRepeat = KLTickCount();
    repeatInterval = kAutoRepeatFirst;
    (void)TrackMouse();
    return;
  }
  if (TrackMouse()) Act();
}

void CButton::TrackStep(int32_t inside) {
  if (!AutoRepeat || GetForm() == nullptr) return;
  if (!inside) {
    // Leaving the button drops any speed-up gained, so the repeat starts again from the first gap
    // after the mouse returns.
    repeatInterval = kAutoRepeatFirst;
    return;
  }
  const uint32_t now = KLTickCount();
  // The signed difference survives the tick counter wrapping: with nextRepeat at 0xFFFFFFFB and
  // now at 5 it is 10, so the repeat is due.
  if (static_cast<int32_t>(now - nextRepeat) < 0) return;
  Repeat();
  // Counted from this step, not from the missed due time, so a late step does not cause a burst of
  // catch-up repeats.
  nextRepeat = now + static_cast<uint32_t>(repeatInterval);
  repeatInterval = NextAutoRepeatGap(repeatInterval);
}

int32_t CButton::KeyChar(int32_t character, int32_t key) {
  if (character != ' ' && character != 13 && key != 13) return 0;
  if (!IsEditable() || IsNoFocus()) return 0;
  CBoxHostPane* pane = GetPane();
  if (pane != nullptr && pane->hwnd != nullptr) {
    // Each drawing is enclosed in its own focus pair, so the pane is not held for drawing during
    // the delay. Without a window only the visual press is skipped; Act still runs.
    pane->FocusDraw();
    DrawPressed(1);
    pane->UnfocusDraw();
    (void)KLDelayTicks(kButtonKeyPressTicks);
    pane->FocusDraw();
    DrawPressed(0);
    pane->UnfocusDraw();
  }
  Act();
  return 1;
}

int32_t CButton::WantsKey(int32_t character, int32_t key) {
  return GetFormMode() == 2 ? CStringField::WantsKey(character, key) : 0;
}

CPane* CButton::CreateEditor() {
  if (GetFormMode() != 2) return nullptr;
  const std::string text = Text();
  return OpenFieldEditor(this, new CEditPane, frame, Attrs, 1, 0, 0, kPopupClosingKeys, text.data(),
                         static_cast<int32_t>(text.size()));
}

void CButton::AdjustCursor() {
  CStringField::AdjustCursor();
  // Gives a toolbar button the default look when the cursor is over it. Testing the flag first
  // avoids a redraw on every further call, and DefaultBtn is left alone.
  if ((state & kBoxStateToolbar) && !IsNoFocus() && !(Attrs & kBoxDefaultLook)) {
    Attrs |= kBoxDefaultLook;
    Redraw(kDrawAll);
  }
}

void CButton::RecomputeFrame() { CBox::RecomputeFrame(); }

// --- CStringWithIcon ---

const PropertyEntry* CStringWithIcon::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CStringField::GetDescriptor(), "CStringWithIcon", kClassIdStringWithIcon, {{"ResourceID", kPropTypeShort, &ResourceID, 12}});
  return d.data();
}

int32_t CStringWithIcon::IsKindOf(int32_t classId) {
  return classId == kClassIdStringWithIcon ? 1 : CStringField::IsKindOf(classId);
}

int32_t CStringWithIcon::GetLong(int32_t* value) {
  *value = ResourceID;
  return 1;
}

int32_t CStringWithIcon::SetLong(int32_t value) {
  if (value == ResourceID) return 0;
  ResourceID = static_cast<int16_t>(value);
  iconChecked = 0;
  if (CBoxHostPane* pane = GetPane()) {
    // Only the icon's strip needs repainting, because the text starts to the right of it.
    const RECT strip{content.left, content.top, content.left + kStringIconStrip, content.bottom};
    pane->InvalRect(strip);
  }
  return 1;
}

int32_t CStringWithIcon::GetNaturalSize(RECT* rect) {
  if (!CStringField::GetNaturalSize(rect)) return 0;
  rect->right += kStringIconStrip;
  return 1;
}

void CStringWithIcon::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // Saved because the highlight is dropped while this field's own editor is open, so background
  // and icon are drawn plain. The flags are restored before the label is drawn.
  const uint32_t attrs = Attrs;
  CForm* form = GetForm();
  if ((Attrs & kBoxHighlighted) && form != nullptr && form->current == this && form->editor != nullptr) {
    Attrs &= ~kBoxHighlighted;
  }
  DrawBackground();
  if (ResourceID != 0) {
    // The icon gets 16 of the strip's 17 pixels, leaving one free before the text.
    const RECT strip{content.left, content.top, content.left + 16, content.bottom};
    (void)DrawFieldIcon(this, ResourceID, strip, (Attrs & kBoxHighlighted) ? 0x80 : 0, &iconChecked);
  }
  Attrs = attrs;
  const std::string text = Text();
  RECT r = content;
  r.left += kStringIconStrip;
  DrawLabelText(r, text.data(), static_cast<int32_t>(text.size()));
}

CPane* CStringWithIcon::CreateEditor() {
  // Moves the left edge for the base call only, so that an editor placed by the content rectangle
  // leaves the icon uncovered. The same amount must come off afterwards, or the text would creep
  // right with each edit.
  content.left += kStringIconStrip;
  CPane* editor = CStringField::CreateEditor();
  content.left -= kStringIconStrip;
  return editor;
}

void RegisterButtonClasses() {
  RegisterBoxClass<CButton>(kClassIdButton);
  RegisterBoxClass<CStringWithIcon>(kClassIdStringWithIcon);
}
