/*
 * Groups that carry a title or tabs: a framed radio group whose value is that of its switched-on
 * button, a tab page, and the tab control that holds pages and shows one at a time. The control's
 * currentIndex, currentPage and tabs_ have to agree with its child list; LayoutTabs restores that
 * after pages, titles or icons change. Clicks on tabs, Ctrl+Tab, SetLong and Reveal all switch
 * pages through SelectTab. For editing a tab's title, CreateEditor remembers the page and EndEdit
 * hands the pane's text to it. The CForm calls at the end find a tab control by box id.
 */
#include "client/forms/tabgroup.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/form.h"
#include "client/objects/boxhostpane.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "client/objects/propstream.h"

namespace {

constexpr int32_t kKeyTab = 9;
constexpr int32_t kTitleMax = 255;
constexpr int32_t kTitleEditLimit = 32000;
const int32_t kTitleClosingKeys[] = {9, 13, 145, 27, 0};

// Stored colours are 0xRRGGBB00; the port takes red in the lowest byte.
COLORREF PortColour(int32_t stored) { return __builtin_bswap32(static_cast<uint32_t>(stored)); }

// The bytes of a handle as a string of at most `maximum` bytes.
std::string HandleText(KLHandle h, int32_t maximum) {
  // A handle that cannot be locked reads as an empty string, which the drawing code treats as no
  // title.
  KLHandleLock lock(h);
  if (!lock) return std::string();
  return std::string(lock.chars(), std::min<size_t>(lock.size(), static_cast<size_t>(maximum)));
}

int32_t CopyOut(KLHandle h, void* buffer, int32_t maximum) {
  const int32_t size = static_cast<int32_t>(KLGetHandleSize(h));
  // Copies the smaller of the room and the stored size; a negative maximum counts as 0. With
  // nothing to copy, the buffer is not touched.
  const int32_t n = std::min(std::max(maximum, 0), size);
  if (n == 0) return 0;
  KLHandleLock lock(h);
  if (!lock) return 0;
  std::memcpy(buffer, lock.bytes(), static_cast<size_t>(n));
  return n;
}

// Replaces a handle's contents (making it when needed): the count taken, 0 when memory fails.
int32_t CopyIn(KLHandle* h, const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  // A missing handle is made and stored through h; an existing one is refilled in place. A result
  // of 0 can mean an empty source as well as a failure.
  if (*h == 0) {
    return KLPtrToHand(bytes, h, static_cast<uint32_t>(length)) == kNoErr ? length : 0;
  }
  return KLPtrToXHand(bytes, *h, static_cast<uint32_t>(length)) == kNoErr ? length : 0;
}

// A number given to SetProperty, by its source type or its length.
int32_t SourceNumber(const void* source, int32_t length, int32_t type) {
  // Bytes and shorts keep their sign, so a byte 0xFF becomes -1. Other types are judged by length:
  // 1, 2 or 4 bytes are read as a number, and any other length gives 0.
  switch (type) {
    case kPropTypeByte: return *static_cast<const int8_t*>(source);
    case kPropTypeShort: return *static_cast<const int16_t*>(source);
    case kPropTypeLong:
    case kPropTypeULong: {
      int32_t v = 0;
      std::memcpy(&v, source, 4);
      return v;
    }
    default:
      return length == 1 || length == 2 || length == 4 ? FormLong(source, length) : 0;
  }
}

// Writes a group and all its children even while only marked boxes are written, once the
// group itself is marked.
KLErr WriteWholeGroup(CGroup* group, CPropStream* stream) {
  // While only marked boxes are written, an unmarked group writes nothing and still reports
  // success.
  if (gMarkedBoxesOnly && !(group->Attrs & kBoxFormData)) return kNoErr;
  const int32_t saved = gMarkedBoxesOnly;
  // The global is cleared just for this call, so the children are not filtered, and is put back
  // even when the write fails. The qualified CGroup call matters: the virtual one would lead back
  // into the override that called this function and never end.
  gMarkedBoxesOnly = 0;
  const KLErr err = group->CGroup::WriteToStream(stream);
  gMarkedBoxesOnly = saved;
  return err;
}

void ShowControls(CGroup* page, int32_t on) {
  // The lambda captures nothing, so the flag reaches it through the data pointer.
  page->ForEachBox(-1, kWalkAll, [](CBox* b, void* data) -> int32_t {
    b->ShowControl(*static_cast<int32_t*>(data));
    return 0;
  }, &on);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CRadioGroup

CRadioGroup::CRadioGroup() { titleHeight = -1; }

// The group owns its title handle; CopyIn makes it on the first SetData.
CRadioGroup::~CRadioGroup() { KLDispose(&h); }

const PropertyEntry* CRadioGroup::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CGroup::GetDescriptor(), "CRadioGroup", kClassIdRadioGroup, {{"h", kPropTypeText, &h, 9}});
  return d.data();
}

int32_t CRadioGroup::IsKindOf(int32_t classId) { return classId == kClassIdRadioGroup ? 1 : CGroup::IsKindOf(classId); }

KLErr CRadioGroup::WriteToStream(CPropStream* stream) { return WriteWholeGroup(this, stream); }

// Searches from the last child back, so the last button that is on decides. A button without
// property 81, its number in the group, is passed over. With no match the result is 0 and *value
// is left alone.
int32_t CRadioGroup::GetLong(int32_t* value) {
  for (int32_t i = CountChildren() - 1; i >= 0; --i) {
    CBox* child = ChildAt(i);
    if (!child->IsKindOf(kClassIdRadioButton)) continue;
    int32_t on = 0;
    if (!child->GetLong(&on) || on != 1) continue;
    int32_t v = 0;
    if (!child->GetPropLong(81, 0, &v)) continue;
    *value = v;
    return 1;
  }
  return 0;
}

// Sets every radio button, not just the matching one, so the old choice goes off. A value that no
// button carries switches them all off.
int32_t CRadioGroup::SetLong(int32_t value) {
  for (int32_t i = 0; i < CountChildren(); ++i) {
    CBox* child = ChildAt(i);
    if (!child->IsKindOf(kClassIdRadioButton)) continue;
    int32_t v = 0;
    // Without this check a button that has no number would match a value of 0, since v starts at
    // 0.
    const bool has = child->GetPropLong(81, 0, &v) != 0;
    (void)child->SetLong(has && v == value ? 1 : 0);
  }
  Invalidate(kInvalContent);
  return 1;
}

// The data channel carries the title; the choice itself travels through GetLong and SetLong.
int32_t CRadioGroup::SetData(const void* bytes, int32_t length) { return CopyIn(&h, bytes, length); }
int32_t CRadioGroup::GetData(void* buffer, int32_t maximum) { return CopyOut(h, buffer, maximum); }
int32_t CRadioGroup::GetDataSize() { return static_cast<int32_t>(KLGetHandleSize(h)); }

void CRadioGroup::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

// Keeps the numbers of radio buttons distinct, so that SetLong switches on one button. A button
// that is not yet initialised goes in with the number it has.
int32_t CRadioGroup::InsertChild(CBox* box, int32_t index) {
  if (box->IsKindOf(kClassIdRadioButton) && box->IsInitialised()) {
    int32_t value = kRadioNoValue;
    (void)box->GetPropLong(81, 0, &value);
    // Starting at -1 gives the first button of an empty group the number 0.
    int32_t highest = -1;
    bool unique = value != kRadioNoValue;
    for (int32_t i = 0; i < CountChildren(); ++i) {
      CBox* other = ChildAt(i);
      if (other == box || !other->IsKindOf(kClassIdRadioButton)) continue;
      int32_t v = 0;
      if (!other->GetPropLong(81, 0, &v)) continue;
      if (v == value) unique = false;
      highest = std::max(highest, v);
    }
    if (!unique) {
      // One above the highest, without filling gaps: siblings 0, 1 and 4 and a newcomer numbered 1
      // give 5.
      const int32_t fresh = highest + 1;
      (void)box->SetProperty(81, &fresh, 4, kPropTypeLong);
    }
  }
  return CGroup::InsertChild(box, index);
}

void CRadioGroup::RecomputeFrame() {
  CGroup::RecomputeFrame();
  InflateRect(&content, -2, -2);
  // Until the first drawing titleHeight is -1 and nothing is taken off. Afterwards a title 14 high
  // lowers the top by 7, and the min stops it from passing the bottom of a very low box.
  if (titleHeight > 0) content.top = std::min(content.bottom, content.top + titleHeight / 2);
}

void CRadioGroup::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  SetupFont();
  // The first drawing measures the title and lowers the content by the half height that
  // RecomputeFrame could not yet know. Later layouts take it off themselves, so it is done here
  // just once.
  if (titleHeight < 0) {
    titleHeight = gTextStyle.ascent + gTextStyle.descent;
    content.top += titleHeight / 2;
  }
  const int32_t half = titleHeight / 2;
  const int32_t threeD = Port3DLook();
  const RECT& f = frame;
  const RECT strip{f.left, f.top, f.right, f.top + half};
  DrawBevelFrame(&strip, 7, 0, threeD, 0);
  // The frame's top edge runs through the middle of the title.
  RECT lower{f.left, f.top + half, f.right, f.bottom};
  DrawBevelFrame(&lower, 5, 0, threeD, (parts & kDrawContent) ? 0 : 1);
  if ((parts & kDrawContent) && (Attrs & kBoxOwnColours)) {
    // The fill stays 2 pixels inside, which leaves the border visible.
    InflateRect(&lower, -2, -2);
    const COLORREF previous = PortSetForeColor(PortColour(BackClr));
    PortPaintRect(&lower);
    PortSetForeColor(previous);
  }
  const std::string title = HandleText(h, kTitleMax);
  if (!title.empty()) {
    SetupFont();
    const int32_t width = PortTextWidth(title.data(), static_cast<int32_t>(title.size()));
    RECT label{f.left + 5, f.top, f.left + 5 + width + 5, f.top + titleHeight};
    DrawBevelFrame(&label, 7, 0, threeD, 0);
    OffsetRect(&label, 1, 0);
    DrawLabelText(label, title.data(), static_cast<int32_t>(title.size()));
  }
  // The children come last, so the fill does not cover them.
  if (parts & kDrawContent) DrawChildren();
}

// ---------------------------------------------------------------------------------------
// CSingleTabGroup

CSingleTabGroup::CSingleTabGroup() { hTabTitle = KLNewHandle(0); }

CSingleTabGroup::~CSingleTabGroup() { KLDispose(&hTabTitle); }

const PropertyEntry* CSingleTabGroup::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CGroup::GetDescriptor(), "CSingleTabGroup", kClassIdSingleTabGroup,
                       {{"hTabTitle", kPropTypeText, &hTabTitle, 25}, {"IconID", kPropTypeShort, &IconID, 12}});
  return d.data();
}

int32_t CSingleTabGroup::IsKindOf(int32_t classId) {
  return classId == kClassIdSingleTabGroup ? 1 : CGroup::IsKindOf(classId);
}

KLErr CSingleTabGroup::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const KLErr err = CGroup::SetProperty(id, source, sourceLength, sourceType);
  // Checked after the base call, when Attrs holds the new bits. A page with own colours loses its
  // frame; one without them gets the frame back and has both colours reset to 0.
  if ((id & 0xFFFF) == 3) {
    if (Attrs & kBoxOwnColours) {
      Attrs |= kBoxNoFrame;
    } else {
      ForeClr = 0;
      BackClr = 0;
      Attrs &= ~kBoxNoFrame;
    }
  }
  return err;
}

KLErr CSingleTabGroup::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CGroup::Attach(parent, source);
  // With source 0, a nonzero id below 1000 is cleared, and the changed id is reported to the box
  // tree. Ids from 1000 up are kept.
  if (source == 0 && ID < 1000 && ID != 0) {
    ID = 0;
    NoteBoxTreeChange();
  }
  return err;
}

int32_t CSingleTabGroup::SetData(const void* bytes, int32_t length) { return CopyIn(&hTabTitle, bytes, length); }
int32_t CSingleTabGroup::GetData(void* buffer, int32_t maximum) { return CopyOut(hTabTitle, buffer, maximum); }
int32_t CSingleTabGroup::GetDataSize() { return static_cast<int32_t>(KLGetHandleSize(hTabTitle)); }

void CSingleTabGroup::DrawContent(int32_t parts) {
  // Pages share the same area, so an inactive one must draw nothing, its children included.
  if (Attrs & kBoxInactive) return;
  if ((parts & kDrawContent) && (Attrs & kBoxOwnColours)) {
    const COLORREF previous = PortSetForeColor(PortColour(BackClr));
    PortPaintRect(&frame);
    PortSetForeColor(previous);
  }
  CGroup::DrawContent(parts);
}

void CSingleTabGroup::RecomputeFrame() {
  CGroup::RecomputeFrame();
  InflateRect(&content, -1, -1);
}

int32_t CSingleTabGroup::EndEdit(CPane* editor) {
  auto* edit = static_cast<CBoxHostPane*>(editor);
  const int32_t length = edit->GetTextLength();
  if (length < 0) return kClassLibErrMemory;
  // Resized before the lock is taken, so the copy below goes through a pointer to the resized
  // block.
  const KLErr err = KLSetHandleSize(hTabTitle, static_cast<uint32_t>(length));
  if (err != kNoErr) return err;
  KLHandleLock lock(hTabTitle);
  // An empty title may fail to lock, because nothing will be copied.
  if (!lock && length > 0) return kClassLibErrMemory;
  // GetText is offered one byte more than the text needs; the clamp below keeps the copy inside
  // the handle, which has no such extra byte.
  std::string text(static_cast<size_t>(length) + 1, 0);
  const int32_t got = edit->GetText(text.data(), length + 1);
  if (length > 0) std::memcpy(lock.bytes(), text.data(), static_cast<size_t>(std::clamp(got, 0, length)));
  return 0;
}

void CSingleTabGroup::Reveal() {
  if (parentBox == nullptr || !parentBox->IsKindOf(kClassIdMainTabGroup)) return;
  auto* tabs = static_cast<CMainTabGroup*>(parentBox);
  // Selecting the page again would redraw it and move the focus to its first box.
  if (tabs->currentPage == this) return;
  (void)tabs->SelectTab(tabs->IndexOf(this), 1);
}

void RevealTabPage(CBox* page) {
  if (page != nullptr && page->IsKindOf(kClassIdSingleTabGroup)) static_cast<CSingleTabGroup*>(page)->Reveal();
}

// ---------------------------------------------------------------------------------------
// CMainTabGroup

CMainTabGroup::CMainTabGroup() { currentIndex = -1; }

CMainTabGroup::~CMainTabGroup() = default;

const PropertyEntry* CMainTabGroup::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CGroup::GetDescriptor(), "CMainTabGroup", kClassIdMainTabGroup, {{"OriginalTab", kPropTypeShort, &OriginalTab, 11}});
  return d.data();
}

int32_t CMainTabGroup::IsKindOf(int32_t classId) {
  return classId == kClassIdMainTabGroup ? 1 : CGroup::IsKindOf(classId);
}

KLErr CMainTabGroup::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  // Some properties set on the control are meant for the page on show. Without a current page
  // everything goes to the group itself.
  if (currentPage != nullptr) {
    switch (id & 0xFFFF) {
      case 3: {
        const uint32_t value = static_cast<uint32_t>(SourceNumber(source, sourceLength, sourceType));
        // If the own-colours bit differs from the page's, the whole value goes to the page and the
        // group keeps its attributes. If it is the same, the value goes to the group.
        if ((value & kBoxOwnColours) != (currentPage->Attrs & kBoxOwnColours)) {
          Invalidate(kInvalFrame);
          return currentPage->SetProperty(id, source, sourceLength, sourceType);
        }
        break;
      }
      case 12: {
        const KLErr err = currentPage->SetProperty(id, source, sourceLength, sourceType);
        // Property 12 is the page's icon, and the icon's width is part of the tab's width, so the
        // row has to be laid out again.
        LayoutTabs();
        Invalidate(kInvalFrame);
        return err;
      }
      case 40:
      case 41:
        Invalidate(kInvalFrame);
        return currentPage->SetProperty(id, source, sourceLength, sourceType);
      default:
        break;
    }
  }
  return CGroup::SetProperty(id, source, sourceLength, sourceType);
}

KLErr CMainTabGroup::WriteToStream(CPropStream* stream) {
  // Stored before the write, so the stream records the tab that is open now.
  OriginalTab = currentIndex;
  return WriteWholeGroup(this, stream);
}

int32_t CMainTabGroup::GetLong(int32_t* value) {
  *value = currentIndex;
  return 1;
}

int32_t CMainTabGroup::SetLong(int32_t value) {
  (void)SelectTab(value, 1);
  return 1;
}

void CMainTabGroup::MeasureTabHeight() {
  BoxPaneFocus scope(this);
  SetupFont();
  // An ascent of 10 and a descent of 3 give tabs 17 high.
  tabHeight = gTextStyle.ascent + gTextStyle.descent + 4;
}

void CMainTabGroup::RecomputeFrame() {
  CGroup::RecomputeFrame();
  // Must come before the loop and LayoutTabs, which both use tabHeight.
  MeasureTabHeight();
  const int32_t width = Bounds.right - Bounds.left, height = Bounds.bottom - Bounds.top;
  for (int32_t i = 0; i < CountChildren(); ++i) {
    // Page bounds are relative to the group: they start at left 0, under the tab row.
    ChildAt(i)->SetBounds(PropRect{0, tabHeight + 3, width, height});
  }
  LayoutTabs();
}

void CMainTabGroup::SetBounds(const PropRect& rect) {
  const int32_t dx = rect.left - Bounds.left, dy = rect.top - Bounds.top;
  // The tab rectangles lie in the same coordinates as the frame, so they move along with the
  // group. The offsets have to be worked out before CBox::SetBounds replaces Bounds.
  for (RECT& r : tabs_) OffsetRect(&r, dx, dy);
  for (int32_t i = 0; i < CountChildren(); ++i) {
    ChildAt(i)->Bounds = PropRect{0, tabHeight, rect.right - rect.left, rect.bottom - rect.top};
  }
  CBox::SetBounds(rect);
}

// Rebuilds the tab rectangles, makes the page at currentIndex the only active one and sets
// currentPage to match. Call it after any change to the pages, their titles or their icons.
void CMainTabGroup::LayoutTabs() {
  const int32_t n = CountChildren();
  // RemoveChild lowers tabCount itself, so after a removal only the vector's size shows that the
  // array is out of date.
  if (n != tabCount || static_cast<int32_t>(tabs_.size()) != n) {
    tabs_.assign(static_cast<size_t>(n), RECT{});
    tabCount = n;
  }
  if (currentIndex == -1) currentIndex = 0;
  // Leaving here also protects tabs_.back() and tabs_.front() below, which need at least one tab.
  if (n == 0) {
    currentPage = nullptr;
    return;
  }
  BoxPaneFocus scope(this);
  if (scope.focused()) SetupFont();
  const RECT& f = frame;
  int32_t x = f.left + 2;
  for (int32_t i = 0; i < n; ++i) {
    CBox* page = ChildAt(i);
    const bool wantActive = i == currentIndex;
    if (page->IsActive() != (wantActive ? 1 : 0)) {
      if (wantActive) page->Attrs &= ~kBoxInactive; else page->Attrs |= kBoxInactive;
    }
    // Without the pane's focus the text is not measured, and the tab gets a fixed 70 pixels.
    int32_t right = x + 70;
    if (scope.focused()) {
      // The -3 takes back part of the 12 pixels of padding when there is no icon. A title 40 wide
      // gives a tab of 49, or 68 with an icon 16 wide.
      int32_t iconWidth = -3;
      if (page->IsKindOf(kClassIdSingleTabGroup)) {
        auto* single = static_cast<CSingleTabGroup*>(page);
        RECT icon{};
        if (single->IconID != 0 && GetIconBounds(&icon, single->IconID)) iconWidth = icon.right - icon.left;
        const std::string title = HandleText(single->hTabTitle, kTitleMax);
        right = x + PortTextWidth(title.data(), static_cast<int32_t>(title.size())) + iconWidth + 12;
      } else {
        right = x + iconWidth + 12;
      }
    }
    tabs_[static_cast<size_t>(i)] = RECT{x, f.top + 2, right, f.top + 3 + tabHeight};
    x = right + 1;
  }
  const int32_t lastRight = tabs_.back().right;
  // Squeezes the row when it runs past the frame; the second test keeps the divisor above 0. For a
  // frame 300 wide and tabs spanning 400, p is 75 - 1 = 74, so a tab of 100 shrinks to 74. The 1
  // percent taken off helps make room for the gaps between tabs.
  if (lastRight + 1 > f.right && lastRight > tabs_.front().left) {
    const int32_t p = ((f.right - f.left) * 100) / (lastRight - tabs_.front().left) - 1;
    int32_t previousRight = 0;
    for (size_t i = 0; i < tabs_.size(); ++i) {
      RECT& t = tabs_[i];
      const int32_t width = (t.right - t.left) * p / 100;
      // The first tab keeps its left edge; each later one starts a pixel after its shrunken
      // neighbour.
      if (i > 0) t.left = previousRight + 1;
      t.right = t.left + width;
      previousRight = t.right;
    }
  }
  CBox* page = ChildAt(currentIndex);
  currentPage = page != nullptr && page->IsKindOf(kClassIdSingleTabGroup) ? static_cast<CSingleTabGroup*>(page) : nullptr;
}

// Switches pages and returns the page that was current before. A missing, disabled or non-page
// child is refused with the same return value, so the result alone does not tell whether the
// switch took place.
CBox* CMainTabGroup::SelectTab(int32_t index, int32_t redrawNow) {
  CBox* before = currentPage;
  CBox* chosen = ChildAt(index);
  if (chosen == nullptr || !chosen->IsKindOf(kClassIdSingleTabGroup) || (chosen->Attrs & kBoxNoFocus)) return before;
  auto* page = static_cast<CSingleTabGroup*>(chosen);
  if (currentPage != nullptr) {
    // The old page's controls are hidden before currentPage changes; afterwards nothing here would
    // still point to them.
    ShowControls(currentPage, 0);
    currentPage->SetAttrs(currentPage->Attrs | kBoxInactive);
  }
  currentPage = page;
  // With redrawNow the controls wait until the page has been drawn and then come up over it;
  // otherwise they are shown at once.
  if (!redrawNow) ShowControls(page, 1);
  (void)page->SetActive(1);
  currentIndex = static_cast<int16_t>(index);
  if (redrawNow) {
    Redraw(kDrawAll);
    ShowControls(page, 1);
  }
  if (CForm* form = GetForm()) (void)form->FocusFirstBox(0, page);
  return before;
}

void CMainTabGroup::DisableTab(int32_t n) {
  if (n < 0 || n >= CountChildren()) return;
  // The selection moves on before the flag is set. The modulo wraps the last tab to the first:
  // with three tabs, disabling the current tab 2 asks for tab 0.
  if (n == currentIndex && CountChildren() > 1) (void)SelectTab((n + 1) % CountChildren(), 1);
  ChildAt(n)->Attrs |= kBoxNoFocus;
  Redraw(kDrawAll);
}

void CMainTabGroup::EnableTab(int32_t n) {
  if (n < 0 || n >= CountChildren()) return;
  ChildAt(n)->Attrs &= ~kBoxNoFocus;
  Redraw(kDrawAll);
}

void CMainTabGroup::Click(int32_t x, int32_t y) {
  if (currentPage == nullptr) {
    CGroup::Click(x, y);
    return;
  }
  // All four edges count as inside. Neighbouring tabs lie a pixel apart, so a point falls into one
  // tab at most. A press on the current tab, or beside the tabs, changes nothing.
  for (size_t i = 0; i < tabs_.size(); ++i) {
    const RECT& t = tabs_[i];
    if (x < t.left || x > t.right || y < t.top || y > t.bottom) continue;
    if (static_cast<int32_t>(i) != currentIndex) (void)SelectTab(static_cast<int32_t>(i), 1);
    return;
  }
}

void CMainTabGroup::StepPage(int32_t backwards) {
  const int32_t n = CountChildren();
  for (int32_t k = 1; k < n; ++k) {
    // Adding n before the second modulo keeps the index positive: from tab 0 of 3, one step back
    // is (-1 + 3) % 3 = 2. As k stops at n - 1, the search ends before it returns to the current
    // tab.
    const int32_t i = ((currentIndex + (backwards ? -k : k)) % n + n) % n;
    if (ChildAt(i)->Attrs & kBoxNoFocus) continue;
    (void)SelectTab(i, 1);
    return;
  }
}

int32_t CMainTabGroup::KeyDown(int32_t /*character*/, int32_t key) {
  if (key != kKeyTab || !gEventState.control || CountChildren() <= 1) return 0;
  CForm* form = GetForm();
  // An open editor must give up its text before its page is hidden; if the commit fails, the page
  // stays and the key counts as not handled.
  if (form == nullptr || !form->CommitEditPane()) return 0;
  StepPage(gEventState.shift);
  return 1;
}

CBox* CMainTabGroup::Sibling(CBox* box, int32_t before) {
  // With Control down, moving to the next box means moving to the next page and landing on its
  // first box.
  if (!gEventState.control) return CGroup::Sibling(box, before);
  StepPage(before);
  return currentPage != nullptr ? currentPage->FirstChild(0) : nullptr;
}

CBox* CMainTabGroup::FirstChild(int32_t last) {
  // Only the current page offers boxes for the focus, so it cannot land on a hidden page.
  return currentPage != nullptr ? currentPage->FirstChild(last) : nullptr;
}

int32_t CMainTabGroup::InsertChild(CBox* box, int32_t index) {
  if (box->IsKindOf(kClassIdSingleTabGroup)) {
    if (!CGroup::InsertChild(box, index)) return 0;
    // No layout while a template is being read or before the group is initialised; RecomputeFrame
    // lays the tabs out as well.
    if (IsInitialised() && !gReadingTemplate) LayoutTabs();
    return 1;
  }
  // Any other box goes into the current page, and with no current page it is refused. Its bounds
  // move up by the tab height, since the page starts below the tabs.
  if (currentPage == nullptr) return 0;
  box->Bounds.top -= tabHeight;
  box->Bounds.bottom -= tabHeight;
  return currentPage->InsertChild(box, index);
}

void CMainTabGroup::RemoveChild(CBox* box) {
  const int32_t i = IndexOf(box);
  // The last remaining page cannot be removed, and a box that is not a direct child is ignored.
  if (CountChildren() <= 1 || i < 0) return;
  // Pages after the removed one move down by one, so the index follows. With tab 2 current,
  // removing tab 1 leaves index 1, which is the same page as before. Removing tab 0 while it is
  // current gives -1, which LayoutTabs turns back into 0.
  if (i <= currentIndex) {
    --currentIndex;
    CBox* page = currentIndex >= 0 ? ChildAt(currentIndex) : nullptr;
    currentPage = page != nullptr && page->IsKindOf(kClassIdSingleTabGroup) ? static_cast<CSingleTabGroup*>(page) : nullptr;
  }
  // The lookup above ran while the box was still a child and may have found that very box;
  // LayoutTabs looks the page up again after the removal.
  if (box == currentPage) currentPage = nullptr;
  // An EndEdit that comes later then returns -1 instead of writing to the removed page.
  if (box == titlePage) titlePage = nullptr;
  CGroup::RemoveChild(box);
  --tabCount;
  LayoutTabs();
  Redraw(kDrawAll);
}

void CMainTabGroup::DrawTab(const RECT& rect, int32_t last, int32_t selected, CSingleTabGroup* page) {
  const int32_t threeD = Port3DLook();
  RECT r = rect;
  if (threeD) {
    // In the 3-D look the selected tab grows 2 pixels to each side and the others start 2 pixels
    // lower, so it stands out from the row.
    if (selected) InflateRect(&r, 2, 0); else r.top += 2;
  }
  int32_t style = selected ? 0 : 1;
  if (!threeD && !selected && last) style = 2;
  const bool filled = (page->Attrs & kBoxOwnColours) != 0;
  if (!filled) {
    DrawBevelFrame(&r, style, 0, threeD, 0);
  } else {
    // The page's colour goes on first and the frame over it. The bottom edge is not inset, so the
    // colour reaches down to the page area.
    const RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom};
    const COLORREF previous = PortSetForeColor(PortColour(page->BackClr));
    PortPaintRect(&inner);
    PortSetForeColor(previous);
    DrawBevelFrame(&r, style, 0, threeD, 1);
    // Covers the line under the selected tab with the page's colour, so tab and page look joined.
    if (selected) PortDrawLineRGB(r.left + 1, r.bottom, r.right - 1, r.bottom, static_cast<uint32_t>(page->BackClr), 1);
  }
  if (threeD) r.top += 2;
  const bool disabled = (page->Attrs & kBoxNoFocus) != 0;
  RECT icon{};
  if (page->IconID != 0 && GetIconBounds(&icon, page->IconID)) {
    const int32_t w = icon.right - icon.left, h = icon.bottom - icon.top;
    // Centres the icon in the height: r.top 2, r.bottom 22 and an icon 16 high give a top of 3.
    const int32_t top = (r.top + r.bottom - h - 1) / 2;
    const int32_t left = r.left + (selected ? 6 : 3);
    const RECT place{left, top, left + w, top + h};
    PortPlotIconID(&place, page->IconID, disabled ? 4 : 0);
    // The title is then placed in what is left to the right of the icon.
    r.left = place.right;
  }
  const std::string title = HandleText(page->hTabTitle, kTitleMax);
  if (title.empty()) return;
  const int32_t n = static_cast<int32_t>(title.size());
  if (disabled) {
    // A disabled title is drawn twice, first in the window colour a pixel down and to the right,
    // then in the shadow colour on top, which makes it look engraved.
    RECT shadow = r;
    OffsetRect(&shadow, 1, 1);
    PortSysColor(kPortColorWindow, 0);
    PortDrawTextInRect(title.data(), n, &shadow, 1);
    PortSysColor(kPortColorShadow, 0);
    PortDrawTextInRect(title.data(), n, &r, 1);
    PortSysColor(kPortColorWindowText, 0);
  } else {
    PortDrawTextInRect(title.data(), n, &r, 1);
  }
}

void CMainTabGroup::DrawContent(int32_t parts) {
  if (!(parts & kDrawContent)) return;
  // The page is drawn first, then the strip and the page's border, then the tabs over them.
  DrawChildren();
  const int32_t threeD = Port3DLook();
  const RECT& f = frame;
  const RECT strip{f.left, f.top, f.right, f.top + tabHeight + 3};
  DrawBevelFrame(&strip, 7, 0, threeD, 0);
  const RECT area{f.left, f.top + tabHeight + 3, f.right, f.bottom};
  DrawBevelFrame(&area, 8, 0, threeD, 1);
  SetupFont();
  // The child list and the rectangles can differ in length until the next layout, so the smaller
  // count is used.
  const int32_t n = std::min<int32_t>(CountChildren(), static_cast<int32_t>(tabs_.size()));
  for (int32_t i = 0; i < n; ++i) {
    CBox* page = ChildAt(i);
    // The selected tab is left for last because its widened edges overlap its neighbours.
    if (i == currentIndex || !page->IsKindOf(kClassIdSingleTabGroup)) continue;
    DrawTab(tabs_[static_cast<size_t>(i)], i == n - 1, 0, static_cast<CSingleTabGroup*>(page));
  }
  if (currentIndex >= 0 && currentIndex < n) {
    CBox* page = ChildAt(currentIndex);
    if (page->IsKindOf(kClassIdSingleTabGroup)) {
      currentPage = static_cast<CSingleTabGroup*>(page);
      DrawTab(tabs_[static_cast<size_t>(currentIndex)], currentIndex == n - 1, 1, currentPage);
    }
  }
}

CPane* CMainTabGroup::CreateEditor() {
  // The index is checked against tabs_ because the editor is placed in that tab's rectangle.
  if (!IsFormMode2() || currentPage == nullptr || currentIndex < 0 ||
      currentIndex >= static_cast<int32_t>(tabs_.size())) {
    return nullptr;
  }
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr) return nullptr;
  auto* editor = new CEditPane;
  editor->multiLine = 0;
  RECT r = tabs_[static_cast<size_t>(currentIndex)];
  InflateRect(&r, -3, -3);
  // A pane that could not be created is disposed of here, as the caller gets no pointer to it.
  if (editor->Create(pane, 0, r, 32000, pane, -1) != 0) {
    CPropertyRoot::Dispose(editor);
    return nullptr;
  }
  editor->SetLimit(kTitleEditLimit);
  const std::string title = HandleText(currentPage->hTabTitle, kTitleEditLimit);
  (void)editor->SetText(title.data(), static_cast<int32_t>(title.size()));
  editor->hostKeys = kTitleClosingKeys;
  // EndEdit writes to this page, so the title reaches the right tab even if another page has
  // become current by then.
  titlePage = currentPage;
  titleEditor = editor;
  return editor;
}

int32_t CMainTabGroup::EndEdit(CPane* editor) {
  // No title is being edited, or its page has been removed meanwhile.
  if (titlePage == nullptr) return -1;
  const int32_t result = titlePage->EndEdit(editor);
  titlePage = nullptr;
  titleEditor = nullptr;
  // The new title changes the tab's width and so the position of the tabs after it.
  LayoutTabs();
  return result;
}

// The three CForm calls look the box up by id; an unknown id or a box that is not a tab control is
// ignored without a report.
void CForm::DisableTab(int32_t id, int32_t page) {
  CGroup* group = GetBoxByID(id);
  if (group != nullptr && group->IsKindOf(kClassIdMainTabGroup)) static_cast<CMainTabGroup*>(group)->DisableTab(page);
}

void CForm::EnableTab(int32_t id, int32_t page) {
  CGroup* group = GetBoxByID(id);
  if (group != nullptr && group->IsKindOf(kClassIdMainTabGroup)) static_cast<CMainTabGroup*>(group)->EnableTab(page);
}

void CForm::SelectTab(int32_t id, int32_t page) {
  CGroup* group = GetBoxByID(id);
  if (group != nullptr && group->IsKindOf(kClassIdMainTabGroup)) (void)static_cast<CMainTabGroup*>(group)->SelectTab(page, 1);
}
