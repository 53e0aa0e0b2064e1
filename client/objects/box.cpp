/*
 * Supplies the behaviour shared by the boxes of a form: properties, geometry, state, input,
 * drawing and text export. A box reaches its pane, and with it the window, by climbing its
 * parents; editability, inactivity, font and size are settled along the same chain. Bounds are
 * relative to the parent, and RecomputeFrame turns them into the pane coordinates that drawing and
 * hit tests use. State changes end in Redraw, which draws at once, or Invalidate, which mostly
 * leaves the area to a later paint; both do nothing until the pane has a window.
 */
#include "client/objects/box.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "client/objects/propstream.h"
#include "client/objects/textsink.h"
#include "runtime/klsys.h"

// Holds the metrics of the style last set through SetPortTextStyle. DrawLabelText reads them
// straight after SetupFont; a style set in between would shift its baseline.
CurrentTextStyle gTextStyle = {};
int32_t gReadingTemplate = 0;
int32_t gMarkedBoxesOnly = 0;

namespace {

BoxTrackIdleProc gTrackIdleProc = nullptr;
constexpr int32_t kSysHighlight = 13;
constexpr int32_t kSysHighlightText = 14;
constexpr int32_t kSysGreyText = 17;

// Stored colours are 0xRRGGBB00; the port takes red in the lowest byte.
COLORREF StoredToPort(int32_t stored) { return __builtin_bswap32(static_cast<uint32_t>(stored)); }

}  // namespace

void SetBoxTrackIdleProc(BoxTrackIdleProc proc) { gTrackIdleProc = proc; }

// A negative font or size leaves that setting alone, but the face is set on each call. Callers
// pass a box's whole Attrs as the face, so it is cut to its low seven bits. The metrics are read
// last because they depend on all three settings.
void SetPortTextStyle(int32_t font, int32_t size, int32_t face) {
  if (font >= 0) {
    PortTextFont(font);
    gTextStyle.font = static_cast<int16_t>(font);
  }
  if (size >= 0) {
    PortTextSize(size);
    gTextStyle.size = static_cast<int16_t>(size);
  }
  PortTextFace(face & 0x7F);
  gTextStyle.face = static_cast<int16_t>(face & 0x7F);
  PortFontInfo info{};
  PortGetFontInfo(&info);
  gTextStyle.ascent = info.ascent;
  gTextStyle.descent = info.descent;
  gTextStyle.widMax = info.widMax;
  gTextStyle.leading = info.leading;
  gTextStyle.lineHeight = static_cast<int16_t>(info.ascent + info.descent);
}

// The node goes to the head of the list and belongs to the box from then on; the box's destructor
// deletes it.
void CKeyedNode::Link(int32_t nodeKey, CBox* box) {
  key = nodeKey;
  next = box->extraData;
  box->extraData = this;
}

CBoxExtraData::~CBoxExtraData() { KLDispose(&data); }

KLErr CBoxExtraData::Set(int32_t nodeKey, CBox* box, const void* bytes, uint32_t length) {
  // Linked before the bytes are copied, so the box frees the node even if the copy fails.
  Link(nodeKey, box);
  return KLPtrToHand(bytes, &data, length);
}

CBox* NewBoxByClassID(int32_t classId) {
  CPropertyRoot* object = CreateObjectByClassID(classId);
  if (object == nullptr) return nullptr;
  // The class id may name an object that isn't a box. The check must precede the cast, and such an
  // object is disposed of here since the caller gets null.
  if (!object->IsKindOf(kClassIdBox)) {
    CPropertyRoot::Dispose(object);
    return nullptr;
  }
  return static_cast<CBox*>(object);
}

CBox::CBox() {
  // Swapping the bytes turns a port colour into the stored order: 0x00332211, with red 0x11 in the
  // lowest byte, becomes 0x11223300.
  ForeClr = static_cast<int32_t>(__builtin_bswap32(PortGetSysColor(kPortColorWindowText)));
  BackClr = static_cast<int32_t>(__builtin_bswap32(PortGetSysColor(kPortColorWindow)));
}

uint32_t gBoxTreeChanges = 0;

CBox::~CBox() {
  NoteBoxTreeChange();
  while (extraData != nullptr) {
    CKeyedNode* node = extraData;
    // The next pointer has to be taken before the node holding it is deleted.
    extraData = node->next;
    CKLObject::Delete(node);
  }
}

std::vector<PropertyEntry> CBox::MakeBoxDescriptor(const char* className, int32_t classId,
                                                   std::initializer_list<EntrySpec> entries) {
  return ExtendDescriptor(CBox::GetDescriptor(), className, classId, entries);
}

const PropertyEntry* CBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CBox", kClassIdBox,
      {{"ID", kPropTypeShort, &ID, 1}, {"Bounds", kPropTypeRect, &Bounds, 2}, {"Attrs", kPropTypeULong, &Attrs, 3},
       {"Cmd", kPropTypeLong, &Cmd, 14}, {"Font", kPropTypeShort, &Font, 15},
       {"FontSize", kPropTypeShort, &FontSize, 16}, {"ForeClr", kPropTypeLong, &ForeClr, 40},
       {"BackClr", kPropTypeLong, &BackClr, 41}, {"TabPos", kPropTypeShort, &TabPos, 102}});
  return d.data();
}

int32_t CBox::IsKindOf(int32_t classId) { return classId == kClassIdBox ? 1 : CPropertyRoot::IsKindOf(classId); }

KLErr CBox::WriteToStream(CPropStream* stream) {
  // A skipped box reports success, so leaving it out doesn't look like a write error to the
  // caller.
  if (gMarkedBoxesOnly && !(Attrs & kBoxFormData)) return kNoErr;
  return CPropertyRoot::WriteToStream(stream);
}

KLErr CBox::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CPropertyRoot::Attach(parent, source);
  // The colour defaults, the frame and the tab order below are settled just for source 0.
  if (source != 0) return err;
  if (!(Attrs & kBoxOwnColours)) {
    ForeClr = 0;
    BackClr = 0;
  } else if (ForeClr == 0 && BackClr == 0) {
    // Own colours that are both 0 would be black on black. Read as 0xRRGGBB00, this background is
    // red 0, green 0xA0 and blue 0xA0.
    BackClr = 0xA0A000;
  }
  RecomputeFrame();
  if (TabPos != 0) {
    if (CBoxHostPane* pane = GetPane()) pane->KeepTemplateOrder();
  }
  return err;
}

KLErr CBox::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  // These must stay equal to the numbers of ID and TabPos in GetDescriptor, or changes to them
  // would go unnoted.
  constexpr int32_t kPropIdBoxId = 1, kPropIdTabPos = 102;
  if (id == kPropIdBoxId || id == kPropIdTabPos) NoteBoxTreeChange();
  return CPropertyRoot::SetProperty(id, source, sourceLength, sourceType);
}

// Bounds is stored without computing the frame. That is left to Attach, SetBounds or SetParent, or
// to Invalidate when it meets an empty rectangle.
void CBox::Init(uint32_t attrs, int32_t id, const PropRect& rect) {
  // A fresh box is in no tree yet; one that is may be in a form's index.
  if (parentBox != nullptr && ID != id) NoteBoxTreeChange();
  ID = static_cast<int16_t>(id);
  Attrs = attrs;
  Bounds = rect;
  Font = 0;
  MarkInitialised();
}

void CBox::SetAttrs(uint32_t attrs) { Attrs = attrs; }

// Nothing is repainted here. A caller moving a visible box invalidates before and after, as
// ShiftIfBeyond does.
void CBox::SetBounds(const PropRect& rect) {
  Bounds = rect;
  if (IsInitialised()) RecomputeFrame();
}

CBox* CBox::GetParent() { return parentBox; }

void CBox::SetParent(CBox* parent) {
  const bool changed = parent != parentBox;
  parentBox = parent;
  if (changed && parent != nullptr && parent->IsGroup() && IsInitialised()) RecomputeFrame();
}

int32_t CBox::GetLong(int32_t* /*value*/) { return 0; }
int32_t CBox::SetLong(int32_t /*value*/) { return 0; }
int32_t CBox::SetData(const void* /*bytes*/, int32_t /*length*/) { return 0; }
int32_t CBox::GetData(void* /*buffer*/, int32_t /*maximum*/) { return 0; }
int32_t CBox::GetDataSize() { return 0; }
int32_t CBox::SetText(const void* /*bytes*/, int32_t /*length*/) { return 0; }
int32_t CBox::GetText(void* /*buffer*/, int32_t /*maximum*/) { return 0; }
int32_t CBox::GetTextSize() { return 0; }

int32_t CBox::GetPString(char* buffer, int32_t maximum) {
  // A single zero byte reads as empty both for a length-prefixed and for a zero-terminated string.
  if (buffer != nullptr && maximum > 0) buffer[0] = 0;
  return 0;
}

int32_t CBox::GetDataDefault(void* buffer, int32_t maximum) { return GetData(buffer, maximum); }

// A key that is already present is not replaced: the new node goes in front, so FindExtraData
// returns the newest, and the older ones stay until the box is destroyed. A negative length counts
// as 0.
KLErr CBox::SetExtraData(int32_t key, const void* bytes, int32_t length) {
  auto* node = new (std::nothrow) CBoxExtraData;
  if (node == nullptr) return kClassLibErrMemory;
  return node->Set(key, this, bytes, length < 0 ? 0 : static_cast<uint32_t>(length));
}

CKeyedNode* CBox::FindExtraData(int32_t key) const {
  for (CKeyedNode* n = extraData; n != nullptr; n = n->next) {
    if (n->key == key) return n;
  }
  return nullptr;
}

int32_t CBox::IsGroup() { return 0; }

// The box and all its ancestors must carry the flag, so one read-only group makes everything
// inside it read-only.
int32_t CBox::IsEditable() {
  for (CBox* b = this; b != nullptr; b = b->parentBox) {
    if (!(b->Attrs & kBoxEditable)) return 0;
  }
  return 1;
}

// The climb stops before the first pane box, whose own flag is not consulted.
int32_t CBox::IsNoFocus() {
  for (CBox* b = this; b != nullptr && !b->IsKindOf(kClassIdPaneBox); b = b->parentBox) {
    if (b->Attrs & kBoxNoFocus) return 1;
  }
  return 0;
}

void CBox::SetHilite(int32_t on) {
  const uint32_t before = Attrs;
  if (on) Attrs |= kBoxHighlighted; else Attrs &= ~kBoxHighlighted;
  if (Attrs != before) Redraw(kDrawAll);
}

int32_t CBox::IsHilited() { return (Attrs & kBoxHighlighted) != 0 ? 1 : 0; }

void CBox::SetEditable(int32_t on) {
  if (on) Attrs |= kBoxEditable; else Attrs &= ~kBoxEditable;
}

int32_t CBox::SetActive(int32_t on) {
  const int32_t was = IsActive();
  if (on) {
    // The flag is cleared first because Redraw skips an inactive box outside form mode 2.
    Attrs &= ~kBoxInactive;
    Redraw(kDrawAll);
  } else {
    // Marked for repainting while still active: an inactive box invalidates nothing.
    Invalidate(kInvalFrame);
    Attrs |= kBoxInactive;
  }
  return was;
}

void CBox::ShowControl(int32_t /*on*/) {}

CBoxHostPane* CBox::GetPane() { return parentBox != nullptr ? parentBox->GetPane() : nullptr; }

int32_t CBox::GetNaturalSize(RECT* /*rect*/) { return 0; }

void CBox::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 0;
  *type = 0;
}

void CBox::Invalidate(int32_t which) {
  if (IsInactiveInChain() && !IsFormMode2()) return;
  // Framed content is drawn at once instead of being marked. Redraw calls back here just for boxes
  // with kBoxNoFrame, which this test excludes, so the two can't call each other without end.
  if (which == kInvalContent && !(Attrs & kBoxNoFrame)) {
    Redraw(kDrawContent);
    return;
  }
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return;
  // A reference, not a copy: when the rectangle is empty, RecomputeFrame fills in the member it
  // names, and InvalRect then gets the new values.
  const RECT& chosen = which == kInvalContent ? content : frame;
  if (RectIsEmpty(&chosen)) RecomputeFrame();
  pane->InvalRect(chosen);
}

void CBox::DrawContent(int32_t /*parts*/) {}

void CBox::Click(int32_t /*x*/, int32_t /*y*/) {
  if (!(Attrs & kBoxToggle)) return;
  // A plain click can only switch the box on; switching it off takes Shift.
  SetHilite(gEventState.shift ? !IsHilited() : 1);
}

int32_t CBox::ClickInEditor(CForm* /*form*/, CPane** /*editor*/, int32_t /*x*/, int32_t /*y*/) { return 0; }
int32_t CBox::DoubleClick(int32_t /*x*/, int32_t /*y*/) { return 0; }

int32_t CBox::KeyChar(int32_t character, int32_t /*key*/) {
  if (!(Attrs & kBoxToggle)) return 0;
  switch (character) {
    case ' ': SetHilite(!IsHilited()); return 1;
    case '0': SetHilite(0); return 1;
    case '1': SetHilite(1); return 1;
    default: return 0;
  }
}

int32_t CBox::KeyDown(int32_t /*character*/, int32_t /*key*/) { return 0; }

void CBox::FormEvent(const FormEventRecord& record) {
  if (CBoxHostPane* pane = GetPane()) pane->OnFormEvent(this, record);
}

// Moves the box if it starts strictly beyond the given position, each axis on its own: with y =
// 100 and dy = 20 a top of 101 becomes 121, while a top of 100 stays. Returns 1 if the box moved.
int32_t CBox::ShiftIfBeyond(int32_t x, int32_t dx, int32_t y, int32_t dy) {
  PropRect b = Bounds;
  bool moved = false;
  if (dy != 0 && b.top > y) {
    b.top += dy;
    b.bottom += dy;
    moved = true;
  }
  if (dx != 0 && b.left > x) {
    b.left += dx;
    b.right += dx;
    moved = true;
  }
  if (!moved) return 0;
  // The old place is invalidated before the bounds change and the new place after, so both get
  // repainted.
  Invalidate(kInvalFrame);
  SetBounds(b);
  Invalidate(kInvalFrame);
  return 1;
}

int32_t CBox::WantsKey(int32_t /*character*/, int32_t /*key*/) { return 1; }
CPane* CBox::CreateEditor() { return nullptr; }
int32_t CBox::EndEdit(CPane* /*editor*/) { return -1; }
void CBox::AdjustCursor() { KLSetCursor(kCursorArrow); }
int32_t CBox::DoCommand(int32_t /*command*/) { return 0; }
void CBox::UpdateMenus() {}

// Adds the view's origin to the client position: 10 in a view scrolled to 50 gives 60, comparable
// with frame. When the window is gone it returns 0 and leaves local unwritten, so callers must
// initialise it.
int32_t CBox::PollMouseInPane(POINT* local) {
  CBoxHostPane* pane = GetPane();
  POINT p{};
  const int32_t held = PollHeldMouse(&p);
  if (pane == nullptr || pane->hwnd == nullptr || !IsWindow(pane->hwnd)) return 0;
  ScreenToClient(pane->hwnd, &p);
  local->x = p.x + pane->viewRect.left;
  local->y = p.y + pane->viewRect.top;
  return held;
}

// Follows the held button and returns 1 if it was released over the box, 0 if outside or if the
// window went away. With the button already up and no mouse input pending it returns 1 without
// tracking.
int32_t CBox::TrackMouse() {
  if (!MouseButtonDown() && !MouseInputPending()) return 1;
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return 0;
  // Kept in a local so that the window can be tested after the idle callback without touching the
  // box or the pane, which may have gone with it.
  HWND window = pane->hwnd;
  bool pressed = false;
  bool inside = false;
  for (;;) {
    POINT p{};
    const int32_t held = PollMouseInPane(&p);
    if (!IsWindow(window)) return 0;
    inside = p.x >= frame.left && p.x <= frame.right && p.y >= frame.top && p.y <= frame.bottom;
    // DrawPressed inverts by default, so it must be called once per change; pressed mirrors what
    // is on the screen. A second call with no change between would undo the first.
    if (inside != pressed) {
      pressed = inside;
      pane->FocusDraw();
      DrawPressed(pressed ? 1 : 0);
      pane->UnfocusDraw();
    }
    if (!held) break;
    if (gTrackIdleProc != nullptr) gTrackIdleProc();
    if (!IsWindow(window)) return 0;
    TrackStep(inside ? 1 : 0);
  }
  // Releasing over the box leaves it drawn pressed, so that has to be undone before returning.
  if (pressed) {
    pane->FocusDraw();
    DrawPressed(0);
    pane->UnfocusDraw();
  }
  return inside ? 1 : 0;
}

void CBox::TrackStep(int32_t /*inside*/) {}
void CBox::DrawPressed(int32_t /*pressed*/) { PortInvertRect(&frame); }

void CBox::FillSinkAttributes(CTextSink* sink) {
  int32_t font = 1, size = 10;
  ResolveFontAndSize(&font, &size, true, true);
  sink->attributes.font = font;
  // The whole Attrs word goes in here, not just the low seven bits that SetPortTextStyle keeps.
  sink->attributes.face = static_cast<int32_t>(Attrs);
  sink->attributes.size = size & 0x7F;
  sink->attributes.colour = __builtin_bswap32(static_cast<uint32_t>(ForeClr));
}

int32_t CBox::ExportValue(CTextSink* sink) {
  FillSinkAttributes(sink);
  const int32_t size_ = GetDataSize();
  if (size_ <= 0) return sink->AddText("", 0);
  if (Attrs & kBoxPassword) {
    // The value itself is never fetched for a password: 4 bytes give four stars, and 25 give ten,
    // the length of the literal.
    const int32_t n = size_ < 10 ? size_ : 10;
    return sink->AddText("**********", n);
  }
  constexpr int32_t kOnStack = 1000;
  if (size_ <= kOnStack) {
    char buffer[kOnStack];
    // The count GetData returns is passed on, not the size asked for, so a shorter result adds no
    // unset bytes.
    const int32_t got = GetData(buffer, size_);
    return sink->AddText(buffer, got);
  }
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(size_)));
  if (block == nullptr) return kClassLibErrMemory;
  const int32_t got = GetData(block, size_);
  const int32_t result = sink->AddText(block, got);
  std::free(block);
  return result;
}

// Adds up the origins of all ancestors: a box at 5 in a group at 20, itself in one at 100, gets
// its left edge at 125. An ancestor's move does not reach its descendants from here; each box's
// frame has to be computed again.
void CBox::RecomputeFrame() {
  int32_t dx = 0, dy = 0;
  for (CBox* p = parentBox; p != nullptr; p = p->parentBox) {
    dx += p->Bounds.left;
    dy += p->Bounds.top;
  }
  frame = RECT{Bounds.left + dx, Bounds.top + dy, Bounds.right + dx, Bounds.bottom + dy};
  content = frame;
}

void CBox::DrawFocus() {
  if (IsSelected()) PortFrameRectGray(&content);
}

void CBox::FrameBox() { PortFrameRect(&content); }

CForm* CBox::GetForm() {
  CBoxHostPane* pane = GetPane();
  return pane != nullptr ? pane->AsForm() : nullptr;
}

int32_t CBox::GetFormMode() {
  CBoxHostPane* pane = GetPane();
  return pane != nullptr ? pane->GetFormMode() : 0;
}

int32_t CBox::IsFormMode2() { return GetFormMode() == 2 ? 1 : 0; }

void CBox::Redraw(int32_t parts) {
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) return;
  if (IsInactiveInChain() && !IsFormMode2()) return;
  if (Attrs & kBoxNoFrame) {
    // What lies beneath shows through: the pane repaints the area.
    Invalidate(parts);
    pane->UpdateNow();
    return;
  }
  pane->FocusDraw();
  DrawParts(parts);
  pane->UnfocusDraw();
  // What was drawn needs no paint, unless a paint was waiting there: that paint draws what
  // lies beneath the box (its background, the edge around its content) first, and marked as
  // painted it would never come.
  const RECT& drawn = (parts & kDrawFrame) ? frame : content;
  if ((parts & (kDrawFrame | kDrawContent)) && !pane->AwaitsPaint(drawn)) pane->ValidRect(drawn);
}

void CBox::DrawParts(int32_t parts) {
  DrawContent(parts);
  if (parts & kDrawFocus) DrawFocus();
}

void CBox::SetSelected(int32_t on, int32_t redraw) {
  if (IsFormMode2()) return;
  if ((IsSelected() ? 1 : 0) == (on ? 1 : 0)) return;
  // The bit changes even for a box without a parent; just the drawing is left out.
  if (on) state |= 1; else state &= static_cast<uint16_t>(~1u);
  if (parentBox == nullptr) return;
  if (redraw) {
    Redraw(kDrawFrame | kDrawFocus);
  } else {
    Invalidate(kInvalFrame);
  }
}

// Highlight wins over the box's own colours. Otherwise style 7 fills the interior without a frame;
// in the 3-D look an editable box is erased to the background, while others get the tile or the
// face colour.
void CBox::DrawBackground() {
  if (Attrs & kBoxNoFrame) return;
  if (Attrs & kBoxHighlighted) {
    RECT r = content;
    r.left += 1;
    r.right -= 1;
    PortSysColor(kSysHighlight, 0);
    PortPaintRect(&r);
    PortSysColor(kPortColorWindowText, 0);
  } else if ((Attrs & kBoxOwnColours) && PortGetDepth() > 1) {
    const COLORREF previous = PortSetForeColor(StoredToPort(BackClr));
    PortPaintRect(&content);
    PortSetForeColor(previous);
  } else {
    DrawBevelFrame(&content, 7, IsEditable(), Port3DLook(), 0);
  }
}

// The last argument keeps the interior, so just edges are drawn and style 7 draws nothing at all.
// A box directly in a fixed list therefore shows an edge in form mode 2 alone.
void CBox::DrawBevel(const RECT* rect) {
  if (parentBox == nullptr) return;
  const RECT r = rect != nullptr ? *rect : frame;
  const int32_t threeD = Port3DLook();
  constexpr int32_t kClassIdFixedList = 37;
  if (parentBox->IsKindOf(kClassIdFixedList)) {
    DrawBevelFrame(&r, IsFormMode2() ? 4 : 7, IsEditable(), threeD, 1);
  } else if ((Attrs & kBoxDefaultLook) || ((Attrs & kBoxEditable) && threeD)) {
    DrawBevelFrame(&r, 4, IsEditable(), threeD, 1);
  } else {
    DrawBevelFrame(&r, 7, 0, threeD, 1);
  }
}

int32_t CBox::IsInactiveInChain() {
  for (CBox* b = this; b != nullptr; b = b->parentBox) {
    if (b->Attrs & kBoxInactive) return 1;
  }
  return 0;
}

// Zero in Font or FontSize means ask the parent, and a negative Font means font 0. If no box sets
// a font it is 1; if none sets a size, font 0 gets 10 and other fonts the port's setting. When
// just the size is wanted, the value passed in font decides that default.
void CBox::ResolveFontAndSize(int32_t* font, int32_t* size, bool wantFont, bool wantSize) {
  int32_t foundFont = 1, foundSize = 0;
  bool fontFound = false, sizeFound = false;
  // Both searches climb together, one level per step, until neither needs to go on.
  for (CBox* b = this; b != nullptr && ((wantFont && !fontFound) || (wantSize && !sizeFound)); b = b->parentBox) {
    if (wantFont && !fontFound && b->Font != 0) {
      foundFont = b->Font < 0 ? 0 : b->Font;
      fontFound = true;
    }
    if (wantSize && !sizeFound && b->FontSize != 0) {
      foundSize = b->FontSize;
      sizeFound = true;
    }
  }
  if (wantFont) *font = fontFound ? foundFont : 1;
  if (wantSize) {
    const int32_t resolved = font != nullptr ? *font : 1;
    *size = sizeFound ? foundSize : (resolved != 0 ? PortGetSettings().fontSize : 10);
  }
}

void CBox::SetupFont() {
  int32_t font = 1, size = 10;
  ResolveFontAndSize(&font, &size, true, true);
  SetPortTextStyle(font, size, static_cast<int32_t>(Attrs));
}

void CBox::DrawLabelText(const RECT& rect, const char* text, int32_t length) {
  // The length is cut to 16 bits: 40000 turns into -25536 and is then drawn as empty.
  length = static_cast<int16_t>(length);
  if (length < 0) length = 0;
  RECT r = rect;
  r.left += 1;
  const uint32_t attrs = Attrs;
  Attrs &= ~kBoxUnderline;  // a line is drawn instead of the font's underline
  SetupFont();
  // Attrs is put back at once; the rest of the method works from the saved copy, which still has
  // the underline bit.
  Attrs = attrs;

  bool coloured = false;
  COLORREF previousFore = 0, previousBack = 0;
  // Highlight comes first, and a greyed box ignores its own colours so that the grey set further
  // down can show.
  if (attrs & kBoxHighlighted) {
    previousFore = PortSetForeColor(PortGetSysColor(kSysHighlightText));
    coloured = true;
  } else if (!(attrs & kBoxGreyed) && (attrs & kBoxOwnColours) && PortGetDepth() > 1) {
    previousFore = PortSetForeColor(StoredToPort(ForeClr));
    coloured = true;
  }
  if (coloured) previousBack = PortSetBackColor(StoredToPort(BackClr));

  const int32_t ascent = gTextStyle.ascent, descent = gTextStyle.descent;
  // v is the baseline's distance from the top. With height 21, ascent 10 and descent 3 it is 14,
  // so the text fills 4 to 17 with 4 pixels free on each side.
  const int32_t v = (attrs & (kBoxBottomLine | kBoxTopBaseline)) ? ascent
                                                                : (r.bottom - r.top - descent + ascent) / 2;
  const bool greyed = (attrs & kBoxGreyed) != 0;
  if (attrs & kBoxPassword) {
    const std::string stars(static_cast<size_t>(length), '*');
    PortTextBox(&r, v, stars.data(), length, 0);
  } else if (attrs & kBoxWrapped) {
    // The two align bits give four values: neither 0, right -1, left 2, both 1.
    int32_t justification = (attrs & kBoxAlignRight) ? -1 : 0;
    if (attrs & kBoxAlignLeft) justification = (attrs & kBoxAlignRight) ? 1 : 2;
    if (greyed) PortSysColor(kSysGreyText, 0);
    PortDrawTextInRect(text, length, &r, justification);
    if (greyed) PortSysColor(kPortColorWindowText, 0);
  } else {
    const int32_t w = PortTextWidth(text, length);
    const int32_t width = r.right - r.left;
    if (attrs & kBoxAlignRight) {
      // Right-aligned text stops two pixels short of the edge. Text too wide for the rectangle
      // keeps the left edge, so its beginning stays visible.
      if (w < width) r.left = r.right - w - 2;
    } else if ((attrs & kBoxAlignCenter) && w < width) {
      r.left += (width - w) / 2;
    }
    // With v equal to the ascent, this top puts the baseline exactly one descent above the bottom
    // of the rectangle.
    if (attrs & kBoxBottomLine) r.top = r.bottom - ascent - descent;
    if (greyed) PortSysColor(kSysGreyText, 0);
    PortTextBox(&r, v, text, length, 0);
    if (greyed) PortSysColor(kPortColorWindowText, 0);
    if (attrs & kBoxUnderline) {
      // Across the whole rectangle, whatever the alignment.
      PortMoveTo(rect.left + 1, r.top + v + 2);
      PortLineTo(r.right - 1, r.top + v + 2);
    }
  }
  // The previous colours were saved under the same condition; restoring them otherwise would set
  // the port to black.
  if (coloured) {
    PortSetForeColor(previousFore);
    PortSetBackColor(previousBack);
  }
}
