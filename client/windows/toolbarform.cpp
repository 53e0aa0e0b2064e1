/*
 * Runs the client's toolbars: a ToolBarForm loads a template, sizes and lays out its boxes, and
 * turns clicks into commands or, while toolbars are edited, into drags. A ToolbarHolder creates a
 * form and changes its position and style, and each points at the other until one of them goes.
 * Layout works out width and height and Place then sets the frame, so they run in that order.
 * Changes are written to the preferences document, but only once the form is locked.
 */
#include "client/windows/toolbarform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/buttonfield.h"
#include "client/forms/choicefield.h"
#include "client/forms/enumfields.h"
#include "client/forms/fontname.h"
#include "client/forms/fontpicker.h"
#include "client/forms/panebox.h"
#include "client/forms/toolbarspacer.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/commandstates.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/globalprefs.h"
#include "client/objects/mouse.h"
#include "client/objects/propstream.h"
#include "client/objects/helptip.h"
#include "client/windows/customizetoolbar.h"
#include "client/windows/formwind.h"
#include "client/windows/statusbarform.h"
#include "runtime/klbytes.h"
#include "runtime/klres.h"
#include "runtime/klstrlist.h"

// Nonzero while toolbars are edited: Click then drags buttons instead of running their commands,
// and DropEffect accepts buttons.
int32_t gToolbarEditing = 0;
// Names the changed toolbar while kCmdToolbarsChanged is being handled; senders restore the
// earlier value afterwards.
int32_t gCurrentToolbarId = 0;
ToolBarForm* gChangedToolbar = nullptr;

namespace {

constexpr int32_t kPropPosition = 29;
constexpr int32_t kPropStyle = 31;
constexpr int32_t kToolbarView = 2000;
constexpr int32_t kPropButtonIcon = 12;
constexpr int32_t kColourShadow = 16;
constexpr int32_t kColourHighlight = 20;
constexpr uint32_t kBoxDisabled = 0x80;
constexpr int32_t kCmdSizeSelector = 75;
constexpr int32_t kCmdColourBox = 76;
constexpr int32_t kCmdMixedFonts = 3999;
// What the form posts its parameter to the application as (CForm::HandleCommand).
constexpr int32_t kCmdPostFont = 279;
constexpr int32_t kCmdPostSize = 280;
constexpr int32_t kSizeCommandBase = 5000;
constexpr int32_t kCmdSizeState = 54;
constexpr int32_t kCmdColourState = 57;
constexpr int32_t kDragOutline = 22;
constexpr int32_t kPropHelpText = 30;
constexpr int32_t kToolbarTipMax = 75;

// The window is the active one, or the active child of the MDI frame.
bool WindowActive(const CWin* window) {
  if (window == nullptr || window->hwnd == nullptr) return false;
  if (GetActiveWindow() == window->hwnd) return true;
  // GetActiveWindow does not report an MDI child, so the MDI client is asked which child is
  // active.
  return window->mdiChild && gMdiClientWindow != nullptr &&
         reinterpret_cast<HWND>(SendMessageA(gMdiClientWindow, WM_MDIGETACTIVE, 0, 0)) == window->hwnd;
}

void BringForward(CWin* window) {
  if (window != nullptr && !WindowActive(window)) window->Select();
}

// The size selector shows the current text size; the colour box the current colour (kept
// red-first, as the box posts it) unless the selection's colours are mixed.
bool ShowCurrentStyle(CBox* box, const CCommandStates& states) {
  int32_t shown = 0;
  if (box->Cmd == kCmdSizeSelector) {
    // A box that shows the right value already is left alone, so the regular state updates do not
    // set it again.
    if (box->GetLong(&shown) && shown == states.textSize) return false;
    return box->SetLong(states.textSize) != 0;
  }
  if (box->Cmd == kCmdColourBox && states.textColour != kMixedTextColour) {
    // The byte order is reversed: 0x00336699 becomes 0x99663300.
    const auto colour = static_cast<int32_t>(__builtin_bswap32(states.textColour));
    if (box->GetLong(&shown) && shown == colour) return false;
    return box->SetLong(colour) != 0;
  }
  return false;
}

bool Vertical(int32_t position) { return position == kToolbarLeft || position == kToolbarRight; }

constexpr int32_t kCmdLoginButton = 330;

// The font-name box shows the checked font: nothing for mixed fonts, else the font's name
// when it differs from what it shows.
void ShowCheckedFont(CBox* box, int32_t checked) {
  if (!box->IsKindOf(kClassIdFieldWithChoices)) return;
  auto* field = static_cast<CFieldWithChoices*>(box);
  char name[32] = {};
  if (checked != kCmdMixedFonts) {
    CFontTable* table = PortFontTable();
    // The checked font arrives as a command number, and subtracting kCmdFontBase gives the font's
    // number. If it is below the base or not in the table, the box keeps the name it shows.
    if (checked < kCmdFontBase || table == nullptr ||
        !table->GetFontByNum(CFontTable::kSideFirst, checked - kCmdFontBase, name, nullptr, nullptr)) {
      return;
    }
  }
  if (field->Text(255) == name) return;
  (void)field->SetTextBytes(name, static_cast<int32_t>(std::strlen(name)));
  field->Redraw(kDrawAll);
}

// Classes 44 and 46 are sized and hovered like buttons, but SizeBox does not set their icon.
bool IsButton(CBox* box) { return box->IsKindOf(kClassIdButton) || box->IsKindOf(44) || box->IsKindOf(46); }

struct Header {
  int32_t position = kToolbarPositionNotGiven;
  int32_t style = kToolbarStyleNotGiven;
  bool havePosition = false, haveStyle = false;
};

// Collects position and style from a template's items. The flags make the first item of each kind
// count, so a later item with the same ID cannot replace it. The result is 1 once both are known.
int32_t HeaderItem(int32_t id, const void* value, int32_t length, int32_t, void* data) {
  auto* h = static_cast<Header*>(data);
  if (id == kPropPosition && !h->havePosition) {
    h->position = FormLong(value, length);
    h->havePosition = true;
  } else if (id == kPropStyle && !h->haveStyle) {
    h->style = FormLong(value, length);
    h->haveStyle = true;
  }
  return h->havePosition && h->haveStyle ? 1 : 0;
}

void MoveBoxTo(CBox* box, int32_t left, int32_t top) {
  const PropRect b = box->Bounds;
  box->SetBounds(PropRect{left, top, left + (b.right - b.left), top + (b.bottom - b.top)});
}

void ResizeBox(CBox* box, int32_t width, int32_t height) {
  const PropRect b = box->Bounds;
  box->SetBounds(PropRect{b.left, b.top, b.left + width, b.top + height});
}

// The texts of old font pickers' and size selectors' replacements.
constexpr int32_t kCmdOldFontPicker = 74;
constexpr char kSizeChoices[] = "0=n/a;8=8;9=9;10=10;12=12;14=14;18=18;24=24;36=36;48=48;60=60;72=72";
constexpr uint32_t kPickerAttrs = 0x800;
constexpr int32_t kPropTitle = 9;
constexpr int32_t kTitleMax = 255;
constexpr int32_t kShortcutMax = 24;
constexpr int32_t kCmdExtensions = 10000;
constexpr int32_t kCmdExtensionsText = 472;

// Puts the data (taken: *data is cleared) into the file as the resource, replacing one there.
bool ReplaceResource(CResSource* file, KLOSType type, int32_t id, KLHandle* data) {
  // A negative size is taken to mean that there is no such resource; an empty one still counts as
  // present and is removed.
  if (file->GetResourceSize(type, id) >= 0) (void)file->RemoveResource(type, id);
  if (!file->AddResource(*data, type, id, nullptr).ok()) {
    KLDispose(data);
    return false;
  }
  *data = 0;  // the file has it
  return true;
}

}  // namespace

// Gives the corner where Layout puts the first box. The 10 pixels at the start of a docked bar
// leave room for the grip that DrawGrip paints.
void ToolbarMargins(int32_t position, int32_t* left, int32_t* top) {
  switch (position) {
    case kToolbarTop:
    case kToolbarBottom: *left = 10, *top = 3; return;
    case kToolbarLeft: *left = 3, *top = 10; return;
    case kToolbarRight: *left = 5, *top = 10; return;
    default: *left = 2, *top = 2; return;
  }
}

// Reads position and style without building the form. Both outputs are set to "not given" first,
// so they are defined even on failure. Success does not mean they were found: a template without
// these items also returns 0.
KLErr ReadToolbarHeader(int32_t id, int32_t* position, int32_t* style) {
  Header h;
  *position = h.position;
  *style = h.style;
  KLHandle data = KLGetResource(kTemplateTypeToolbar, id);
  if (data == 0) return -1;
  CPropStream stream;
  KL_TRY(stream.SetHandle(data));
  (void)stream.ReadItems(HeaderItem, &h);
  *position = h.position;
  *style = h.style;
  return 0;
}

ToolBarForm::~ToolBarForm() {
  // The holder may point at another form by now, so its link is cleared only if it still leads
  // here.
  if (holder != nullptr && holder->form == this) holder->form = nullptr;
  if (hwnd != nullptr) RevokeDropWindow(hwnd);
  if (gChangedToolbar == this) gChangedToolbar = nullptr;
}

const PropertyEntry* ToolBarForm::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CForm::GetDescriptor(), "ToolBarForm", kClassIdToolBarForm, {});
  return d.data();
}

int32_t ToolBarForm::IsKindOf(int32_t classId) {
  return classId == kClassIdToolBarForm ? 1 : CForm::IsKindOf(classId);
}

void ToolBarForm::GetRootBounds(RECT* rect) { GetFrameRect(rect); }

int32_t ToolBarForm::DoCommand(int32_t command) {
  // A bar never scrolls, not even when a drag rests near its edge.
  if (command >= kCmdLineUp && command <= kCmdScrollH) return 1;
  return CForm::DoCommand(command);
}

// Lowers the raised button. The remembered pointer is forgotten first and used only if the box is
// still one of the root's children, since boxes can be removed while the pointer rests on them.
void ToolBarForm::ClearHover() {
  CBox* was = hoverBox_;
  hoverBox_ = nullptr;
  if (was == nullptr || root == nullptr || root->IndexOf(was) < 0) return;
  if (IsButton(was) && (was->Attrs & kBoxHover)) {
    was->Attrs &= ~kBoxHover;
    was->Redraw(kDrawAll);
  }
}

void ToolBarForm::AdjustCursor(POINT local) {
  CForm::AdjustCursor(local);
  CBox* box = root != nullptr ? root->HitTest(local.x - root->Bounds.left, local.y - root->Bounds.top,
                                              [](CBox*, void*) -> int32_t { return 1; }, nullptr)
                              : nullptr;
  // The root itself is empty space, not something to raise or give a tip for.
  if (box == root) box = nullptr;
  if (box != hoverBox_) {
    ClearHover();
    hoverBox_ = box;
  }
  if (box == nullptr) {
    UpdateHelpTip(this, nullptr, nullptr, 0, local.x, local.y, 1);
    CustomizeToolbarHover(0);
    return;
  }
  char tip[kToolbarTipMax + 1] = {};
  int32_t length = kToolbarTipMax;
  if (!box->GetPropText(kPropHelpText, 0, tip, &length)) length = 0;
  // The length that comes back is held to the buffer's size before it is passed on with the text.
  length = std::clamp(length, 0, kToolbarTipMax);
  const RECT hot = box->frame;
  UpdateHelpTip(this, &hot, tip, length, local.x, local.y, 1);
  CustomizeToolbarHover(box->Cmd == kCmdSeparator ? 0 : box->Cmd);
}

void ToolBarForm::MouseLeave() {
  ClearHover();
  UpdateHelpTip(this, nullptr, nullptr, 0, 0, 0, 1);
  CForm::MouseLeave();
}

int32_t ToolBarForm::CreateBarPane(int32_t view, const RECT& rect, CWin* parentWindow) {
  mdiChild = 0;
  // A bar never scrolls: a child window without scroll bars. Nor does it take the keyboard
  // focus: a click on it leaves the window's pane the target, which its buttons and pickers
  // act on (a font-name pane opened on it takes the focus for itself).
  const int32_t made = CreateWithAttrs(&rect, view, kFrameChild, parentWindow, parentWindow, 0);
  acceptFocus = 0;
  // Registering for drops needs the window to exist; the destructor revokes it.
  if (made == 0 && hwnd != nullptr) RegisterDropWindow(hwnd);
  return made;
}

// The thickness of one row, or of one column on a vertical bar. Large is 50 high but 65 wide,
// medium 35 and 60, and small 22 both ways; an unknown style counts as large.
int32_t ToolBarForm::Extent() const {
  if (Vertical(position)) return style == kToolbarMedium ? 60 : style == kToolbarSmall ? 22 : 65;
  return style == kToolbarMedium ? 35 : style == kToolbarSmall ? 22 : 50;
}

// Fits one box to the bar's current position and style, both of which must be set before the call.
// It changes size, not place, so a layout has to follow.
void ToolBarForm::SizeBox(CBox* box) {
  const int32_t extent = Extent();
  if (box->Cmd == kCmdSeparator) {
    PropRect b = box->Bounds;
    if (Vertical(position)) {
      // A separator is 8 pixels along the bar and one less than the extent across it: 64 by 8 on a
      // large vertical bar, 8 by 49 on a large one at the top.
      b = PropRect{b.left, b.top, b.left + extent - 1, b.top + 8};
    } else {
      b = PropRect{b.left, b.top, b.left + 8, b.top + (position <= kToolbarBottom ? extent - 1 : 21)};
    }
    box->SetBounds(b);
    if (box->IsKindOf(kClassIdToolbarSpacer)) static_cast<CToolbarSpacer*>(box)->SetStyle(Vertical(position) ? 1 : 0);
    return;
  }
  if (IsButton(box)) {
    // The medium style matches neither branch, so its buttons keep the size and icon-only setting
    // they were loaded with.
    if (style == kToolbarLarge) {
      box->Attrs &= ~kBoxIconOnly;
      ResizeBox(box, 65, 50);
    } else if (style == kToolbarSmall) {
      box->Attrs |= kBoxIconOnly;
      ResizeBox(box, 22, 22);
    }
    if ((style == kToolbarLarge || style == kToolbarSmall) && !box->IsKindOf(44) && !box->IsKindOf(46)) {
      // The icon number follows from the command: command 330 gets icon 11330.
      const int16_t icon = int16_t(box->Cmd + 11000);
      (void)box->SetProperty(kPropButtonIcon, &icon, 2, kPropTypeShort);
    }
    return;
  }
  if (box->Cmd == 75 || box->Cmd == 76 || box->Cmd == 4000) {
    const int32_t h = box->Bounds.bottom - box->Bounds.top;
    // At the top or bottom the pickers have fixed widths, 100 for 4000 and 40 for the others. On a
    // vertical bar they fill the column, which is only 22 wide in the small style.
    if (position <= kToolbarBottom) ResizeBox(box, box->Cmd == 4000 ? 100 : 40, h);
    if (Vertical(position)) ResizeBox(box, extent, h);
  }
}

// Takes a button's title from the message text of its command, and its help text from that title
// and the shortcut. Without a message the loaded title and help text stay; without a shortcut the
// help text does.
void ToolBarForm::TitleFromCommand(CBox* box) {
  const int32_t command = box->Cmd == kCmdExtensions ? kCmdExtensionsText : box->Cmd;
  unsigned char title[kTitleMax + 1] = {};
  // Byte 0 holds the length and the text starts at byte 1. Trailing dots are dropped by lowering
  // the length, so "Print..." goes from 8 to 5 and becomes "Print".
  if (!KLGetMessagePart(title, kTitleMax, command, 0, 1) || title[0] == 0) return;
  while (title[0] > 0 && title[title[0]] == '.') --title[0];
  (void)box->SetProperty(kPropTitle, title + 1, title[0], kPropTypeText);
  unsigned char keys[kShortcutMax + 1] = {};
  KLGetShortcutText(keys, box->Cmd, kShortcutMax);
  if (keys[0] == 0) return;
  std::string tip(reinterpret_cast<const char*>(title + 1), title[0]);
  tip.append(reinterpret_cast<const char*>(keys + 1), keys[0]);
  (void)box->SetProperty(kPropHelpText, tip.data(), static_cast<int32_t>(tip.size()), kPropTypeText);
}

// Replaces the font picker and size selector of version 0 templates with boxes of the current
// classes, keeping their ID, corner and index. The colour box is only resized. Any change is
// offered to SaveToSettings, which does nothing while the form is unlocked, as it is when first
// created.
void ToolBarForm::ConvertOldPickers() {
  bool replaced = false;
  for (int32_t i = 0; i < root->CountChildren(); ++i) {
    CBox* box = root->ChildAt(i);
    const PropRect b = box->Bounds;
    CBox* fresh = nullptr;
    if (box->Cmd == kCmdOldFontPicker) {
      fresh = NewBoxByClassID(kClassIdFontPicker);
      if (fresh != nullptr) fresh->Init(kPickerAttrs, box->ID, PropRect{b.left, b.top, b.left + 100, b.top + 22});
    } else if (box->Cmd == kCmdSizeSelector) {
      fresh = NewBoxByClassID(kClassIdSizeSelector);
      if (fresh != nullptr) {
        fresh->Init(kPickerAttrs, box->ID, PropRect{b.left, b.top, b.left + 40, b.top + 22});
        (void)fresh->SetProperty(10, kSizeChoices, static_cast<int32_t>(sizeof kSizeChoices - 1), kPropTypeText);
        fresh->Cmd = kCmdSizeSelector;
      }
    } else if (box->Cmd == kCmdColourBox) {
      ResizeBox(box, 40, 22);
      replaced = true;
    }
    // Nothing to swap: an ordinary box, the colour box, or a class that could not be made. The old
    // box then stays.
    if (fresh == nullptr) continue;
    fresh->state |= kBoxStateToolbar;
    root->RemoveChild(box);
    if (!root->InsertChild(fresh, i)) {
      CPropertyRoot::Dispose(fresh);
      // The old box is gone and the new one was refused, so the following box now sits at this
      // index. Stepping back keeps the loop from skipping it.
      --i;
    }
    replaced = true;
  }
  if (replaced) (void)SaveToSettings();
}

// Prepares freshly loaded boxes for the toolbar and must run after each load. Hover bits that came
// with the template are cleared, since no pointer is over the buttons yet.
void ToolBarForm::ConvertBoxes() {
  if (root == nullptr) return;
  for (int32_t i = 0; i < root->CountChildren(); ++i) {
    CBox* box = root->ChildAt(i);
    box->state |= kBoxStateToolbar;
    if (IsButton(box)) {
      box->Attrs &= ~kBoxHover;
      TitleFromCommand(box);
    }
    SizeBox(box);
  }
  if (root->FormVersion == 0) ConvertOldPickers();
}

// Creates the pane if needed, loads the template into it, and converts and lays out the boxes. An
// existing pane is reused. The caller sets position and style beforehand, because sizing and
// layout read them.
KLErr ToolBarForm::LoadToolbar(CTBWind* owner, int32_t id, const RECT* rect, CWin* parentWindow) {
  window = owner;
  RECT area = rect != nullptr ? *rect : parentWindow->viewRect;
  // The view number uses the last three digits of the ID, so toolbar 1203 gets view 2203.
  if (hwnd == nullptr && CreateBarPane(kToolbarView + id % 1000, area, parentWindow) != 0) return -1;
  ShowWindow(hwnd, SW_SHOW);
  KL_TRY(IByResource(kTemplateTypeToolbar, id, 0, 0));
  // The ID is taken over only after the template has loaded; a failed load leaves the old one.
  toolbarId = id;
  ConvertBoxes();
  if (style == kToolbarStyleNotGiven) return 0;
  Layout(1, area);
  Place(area);
  return 0;
}

// Places the boxes one after another, each measured from the one before it, then takes the bar's
// size from the furthest edges reached. The boxes must have their final sizes already. With wrap
// on, a box that does not fit in the parent starts a new row, or a new column on a vertical bar.
void ToolBarForm::Layout(int32_t /*reset*/, const RECT& parentRect) {
  const int32_t extent = Extent();
  const bool vertical = Vertical(position);
  // An empty bar still gets a thickness of the extent plus 6, so there is something to see and to
  // drop on.
  if (root == nullptr || root->CountChildren() == 0) {
    width = vertical ? extent + 6 : parentRect.right - parentRect.left;
    height = vertical ? parentRect.bottom - parentRect.top : extent + 6;
    return;
  }
  int32_t left = 0, top = 0;
  ToolbarMargins(position, &left, &top);
  const int32_t room = vertical ? parentRect.bottom - parentRect.top : parentRect.right - parentRect.left;
  CBox* prevBox = nullptr;
  int32_t maxRight = 0, maxBottom = 0;
  for (int32_t i = 0; i < root->CountChildren(); ++i) {
    CBox* box = root->ChildAt(i);
    const int32_t w = box->Bounds.right - box->Bounds.left, h = box->Bounds.bottom - box->Bounds.top;
    if (prevBox == nullptr) {
      MoveBoxTo(box, left, top);
    } else if (!vertical) {
      int32_t x = prevBox->Bounds.right + 1, y = prevBox->Bounds.top;
      // In a room of 100, a box 22 wide after one ending at 80 would reach 81 + 22 = 103, so it
      // wraps to x = 4. If the previous box has top 3 and height 22 in the small style, the new
      // row starts at 3 + 22 + 1 = 26.
      if (wrap && x + w > room) {
        y = prevBox->Bounds.top + std::max(prevBox->Bounds.bottom - prevBox->Bounds.top, extent) + 1;
        x = 4;
      }
      MoveBoxTo(box, x, y);
    } else {
      int32_t x = prevBox->Bounds.left, y = prevBox->Bounds.bottom + 1;
      if (wrap && y + h > room) {
        // A new column begins one extent to the right, whatever the width of the boxes in the old
        // one.
        x = prevBox->Bounds.left + extent;
        y = 4;
      }
      MoveBoxTo(box, x, y);
    }
    maxRight = std::max(maxRight, box->Bounds.right);
    maxBottom = std::max(maxBottom, box->Bounds.bottom);
    prevBox = box;
  }
  const int32_t pad = position == kToolbarStatusBar ? 0 : 3;
  width = maxRight + pad;
  height = maxBottom + pad;
  // A docked bar covers at least the full side of its parent; a floating one is only as wide as
  // its boxes need.
  if (!vertical && position != kToolbarFloating) width = std::max(width, int32_t(parentRect.right - parentRect.left));
  if (vertical) height = std::max(height, int32_t(parentRect.bottom - parentRect.top));
  root->SetBounds(PropRect{0, 0, width, height});
}

void ToolBarForm::Place(const RECT& parentRect) {
  RECT r{};
  int32_t h = 0, v = 0;
  // Picks the frame from the size that Layout worked out, along with the sizing codes for the two
  // directions. In the four docked cases, 0 is the code for the direction in which the bar spans
  // its parent.
  switch (position) {
    case kToolbarTop: r = RECT{parentRect.left, parentRect.top, parentRect.right, parentRect.top + height}, h = 0, v = 3; break;
    case kToolbarBottom:
    case kToolbarStatusBar:
      r = RECT{parentRect.left, parentRect.bottom - height, parentRect.right, parentRect.bottom}, h = 0, v = 4;
      break;
    case kToolbarLeft: r = RECT{parentRect.left, parentRect.top, parentRect.left + width, parentRect.bottom}, h = 1, v = 0; break;
    case kToolbarRight: r = RECT{parentRect.right - width, parentRect.top, parentRect.right, parentRect.bottom}, h = 2, v = 0; break;
    case kToolbarFloating: r = RECT{0, 0, width, height}, h = 1, v = 3; break;
    default: r = parentRect, h = 1, v = 3; break;
  }
  SetFrameRect(r);
  SetSizing(int16_t(h), int16_t(v));
}

int32_t ToolBarForm::Relayout(const RECT& parentRect) {
  const int32_t oldWidth = width, oldHeight = height;
  Layout(0, parentRect);
  Place(parentRect);
  // Tells the caller what changed: 1 for the width, 2 for the height, 3 for both and 0 for
  // neither.
  return (width != oldWidth ? 1 : 0) | (height != oldHeight ? 2 : 0);
}

void ToolBarForm::Draw(const RECT& area) {
  const int32_t look = Port3DLook();
  PortSet3DLook(1);  // toolbars always draw in 3-D
  CForm::Draw(area);
  PortSet3DLook(look);
  // The grip and the drop feedback come after the boxes. The feedback inverts what is already
  // painted, so it has to be last.
  DrawGrip();
  DrawDropFeedback();
}

// Draws the edge line and two raised ridges at the start of a docked bar. On a top bar they lie
// between L + 2 and L + 8, inside the 10 pixels that ToolbarMargins keeps free. Positions after
// kToolbarRight have no grip.
void ToolBarForm::DrawGrip() {
  if (position > kToolbarRight) return;
  RECT f{};
  GetContentBounds(&f);
  const int32_t L = f.left, T = f.top, R = f.right, B = f.bottom, W = R - L, H = B - T;
  // These RECTs do not hold edges: the third and fourth numbers are a width and a height, as
  // PortPaintRectXYWH takes them.
  auto paint = [](int32_t colour, std::initializer_list<RECT> rects) {
    PortSysColor(colour, 0);
    for (const RECT& r : rects) PortPaintRectXYWH(r.left, r.top, r.right, r.bottom);
  };
  switch (position) {
    case kToolbarTop:
      paint(edgeColour, {{L, B - 1, W, 1}});
      paint(kColourShadow, {{L + 4, T + 2, 1, H - 4}, {L + 2, B - 3, 2, 1}, {L + 8, T + 2, 1, H - 4}, {L + 6, B - 3, 2, 1}});
      paint(kColourHighlight, {{L, T, W, 1}, {L + 2, T + 3, 1, H - 6}, {L + 2, T + 2, 2, 1}, {L + 6, T + 3, 1, H - 6},
                               {L + 6, T + 2, 2, 1}});
      break;
    case kToolbarBottom:
      paint(kColourShadow, {{L + 4, T + 3, 1, H - 4}, {L + 2, B - 2, 2, 1}, {L + 8, T + 3, 1, H - 4}, {L + 6, B - 2, 2, 1}});
      paint(kColourHighlight, {{L, T, W, 1}, {L + 2, T + 4, 1, H - 6}, {L + 2, T + 3, 2, 1}, {L + 6, T + 4, 1, H - 6},
                               {L + 6, T + 3, 2, 1}});
      break;
    case kToolbarLeft:
      paint(kColourHighlight, {{R - 2, T, 1, H}});
      paint(edgeColour, {{R - 1, T, 1, H}});
      paint(kColourShadow, {{L + 1, T + 4, W - 5, 1}, {L + 1, T + 8, W - 5, 1}, {R - 5, T + 2, 1, 2}, {R - 5, T + 6, 1, 2}});
      paint(kColourHighlight, {{L + 2, T + 2, W - 7, 1}, {L + 2, T + 6, W - 7, 1}, {L + 1, T + 2, 1, 2}, {L + 1, T + 6, 1, 2}});
      break;
    default:
      // On the right the two edge lines are on the bar's left side, so the ridges start at L + 3
      // instead of L + 1 to clear them.
      paint(kColourHighlight, {{L + 1, T, 1, H}});
      paint(edgeColour, {{L, T, 1, H}});
      paint(kColourShadow, {{L + 3, T + 4, W - 5, 1}, {L + 3, T + 8, W - 5, 1}, {R - 3, T + 2, 1, 2}, {R - 3, T + 6, 1, 2}});
      paint(kColourHighlight, {{L + 4, T + 2, W - 7, 1}, {L + 4, T + 6, W - 7, 1}, {L + 3, T + 2, 1, 2}, {L + 3, T + 6, 1, 2}});
      break;
  }
}

void ToolBarForm::DropHoverWhenAway() {
  if (hoverBox_ == nullptr || hwnd == nullptr) return;
  POINT p{};
  // The hover stays only while the pointer is over this very window. Checking during state updates
  // lowers a raised button even if no mouse message reports that the pointer has gone.
  if (GetCursorPos(&p) && WindowFromPoint(p) == hwnd) return;
  ClearHover();
}

// Brings the boxes in line with the given command states: enabled or disabled, held down or not,
// and the font, size and colour shown. Null states clear the disabled and checked bits of every
// box. The status bar is skipped, and so are updates while the application is in a modal state.
void ToolBarForm::UpdateCommandStates(CCommandStates* states) {
  DropHoverWhenAway();
  if (position == kToolbarStatusBar || root == nullptr || AppInModalState()) return;
  bool changed = false;
  // A docked bar in an inactive window has all its boxes disabled. A floating bar is exempt and
  // goes on following the states.
  if (states != nullptr && position != kToolbarFloating && window != nullptr && !WindowActive(window)) {
    for (int32_t i = 0; i < root->CountChildren(); ++i) {
      CBox* box = root->ChildAt(i);
      // Skipping boxes that are disabled already keeps an inactive bar from being repainted at
      // each update.
      if (box->Attrs & kBoxDisabled) continue;
      box->SetAttrs(box->Attrs | kBoxDisabled);
      changed = true;
    }
    if (changed) InvalidateAll();
    return;
  }
  const int32_t look = Port3DLook();
  // The redraws below do not go through Draw, so the 3-D look has to be set here as well and put
  // back at the end.
  PortSet3DLook(1);
  for (int32_t i = 0; i < root->CountChildren(); ++i) {
    CBox* box = root->ChildAt(i);
    uint32_t attrs = box->Attrs;
    if (states == nullptr) {
      attrs &= ~(kBoxDisabled | kBoxChecked);
    } else {
      // The colour box and the size selector send one command number but have their state under
      // another: 76 is looked up as 57, and 75 as 54.
      const int32_t command =
          box->Cmd == kCmdColourBox ? kCmdColourState : box->Cmd == kCmdSizeSelector ? kCmdSizeState : box->Cmd;
      if (box->Cmd == kCmdSeparator || states->IsCommandEnabled(command)) {
        attrs &= ~kBoxDisabled;
      } else {
        attrs |= kBoxDisabled;
      }
      // A checked command shows as a button held down; Login's check mark only says a
      // session is open, and its button stays a button to press.
      const bool held = command != kCmdLoginButton && states->IsCommandChecked(command);
      // Only buttons show a checked state; other boxes keep the bit as it was.
      if (IsButton(box)) attrs = held ? attrs | kBoxChecked : attrs & ~kBoxChecked;
      if (box->Cmd == kCmdFontBase) ShowCheckedFont(box, states->checkedFont);
      (void)ShowCurrentStyle(box, *states);
    }
    if (attrs != box->Attrs) {
      box->SetAttrs(attrs);
      box->Redraw(kDrawAll);
      changed = true;
    }
  }
  PortSet3DLook(look);
  if (changed && states == nullptr) InvalidateAll();
}

// Sorts a click by what it hits. Empty space can drag the whole bar, and a pane box only brings
// the window forward. A button runs its command normally and is dragged while toolbars are edited.
void ToolBarForm::Click(POINT local) {
  if (root == nullptr) return;
  CBox* box = root->HitTest(local.x - root->Bounds.left, local.y - root->Bounds.top,
                            [](CBox*, void*) -> int32_t { return 1; }, nullptr);
  if (box == nullptr || box == root) {
    BringForward(window);
    // The window moves the bar only if the mouse travels before it is released; a plain click just
    // brings the window forward.
    if (window != nullptr && WaitMouseMoved()) (void)window->DoCommand(kCmdDragToolbar);
    return;
  }
  if (box->IsKindOf(kClassIdPaneBox)) {
    BringForward(window);
    return;
  }
  if (!gToolbarEditing) {
    // Outside editing, a bar that is not locked ignores clicks on its buttons.
    if (!locked) return;
    const int32_t look = Port3DLook();
    PortSet3DLook(1);
    BringForward(window);
    CForm::Click(local);
    PortSet3DLook(look);
    // Clicked, the button lies flat again: the window or dialog its command opens takes the
    // pointer's attention, and a raised button under it would look held down. The next move
    // over it raises it again.
    ClearHover();
    return;
  }
  // While editing, a click without movement does nothing, so no command runs by accident.
  if (!WaitMouseMoved()) return;
  // If the drop lands on this same bar, InsertDroppedButton finds the real box through this field.
  draggedBox = box;
  std::unique_ptr<CTransferData> item = std::make_unique<CToolbarButtonDragItem>(this, box);
  // An unlocked bar offers its buttons as copies only, so the drag source does not lose them.
  const int32_t outcome = DoDragTransfer(&item, kDragAllowCopy | (locked ? kDragAllowMove : 0));
  // The field is read back because Reload clears it: if the bar was rebuilt during the drag, the
  // old box must not be touched.
  CBox* moved = draggedBox;
  draggedBox = nullptr;
  // A drop on this toolbar may have moved the button already; it is compared, not used,
  // until it is found among the boxes again.
  if (outcome != kDragMove || position == kToolbarEmbedded || moved == nullptr || root->IndexOf(moved) < 0) return;
  root->RemoveChild(moved);
  RECT area{};
  ParentArea(&area);
  (void)Relayout(area);
  InvalidateAll();
  (void)SaveToSettings();
  TellToolbarsChanged();
}

// Gives the area that the bar may be laid out in: the window's client area above the status bar. A
// client area 600 high with a status bar of 22 leaves 578. Without a window the area is empty.
void ToolBarForm::ParentArea(RECT* area) {
  *area = RECT{};
  if (position == kToolbarEmbedded) {
    GetFrameRect(area);  // it keeps the place it was given
    return;
  }
  if (window == nullptr || window->hwnd == nullptr) return;
  GetClientRect(window->hwnd, area);
  // The status bar's own form must not subtract its height from the area it is placed in.
  if (window->statusBar != nullptr && window->statusBar->form != nullptr && window->statusBar->form != this) {
    area->bottom -= window->statusBar->form->height;
  }
}

// Locked is the normal working state. It lets Click run commands, lets buttons be moved away and
// lets SaveToSettings write. The setting also goes to the root, so it has to be repeated when a
// load replaces the boxes.
void ToolBarForm::SetLocked(int32_t on) {
  SetRefCon(on != 0 ? 1 : 0);
  if (root != nullptr) root->SetEditable(on != 0 ? 1 : 0);
  locked = on;
}

int32_t ToolBarForm::OnBoxAction(CBox* box) {
  if (box == nullptr) return 1;
  int32_t value = 0;
  switch (box->Cmd) {
    case kCmdSizeSelector:
      // The size is sent as an offset from 5000, so a choice of 12 posts 5012.
      if (box->GetLong(&value)) (void)PostObjectCommand(this, kCmdPostSize, value + kSizeCommandBase);
      break;
    case kCmdColourBox:
      if (box->GetLong(&value)) (void)PostAppCommand(kCmdColourBox, value);
      break;
    case kCmdFontBase: {
      std::string name(static_cast<size_t>(std::max(box->GetDataSize(), 0)), '\0');
      // The buffer is cut to the number of bytes really delivered; negative answers count as none.
      name.resize(static_cast<size_t>(std::max(box->GetData(name.data(), static_cast<int32_t>(name.size())), 0)));
      CFontTable* table = PortFontTable();
      const int32_t number = table != nullptr ? table->GetFontNumByName(CFontTable::kSideFirst, name.c_str()) : -1;
      (void)PostObjectCommand(this, kCmdPostFont, kCmdFontBase + number);
      break;
    }
    default:
      break;
  }
  return 1;
}

// Writes the bar back as a template resource, with position and style ahead of the boxes. It
// returns 0 and writes nothing if the form is unlocked or there is no writable preferences
// document, and 1 only once the file has been compacted.
int32_t ToolBarForm::SaveToSettings() {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  CPrefsDocument* doc = prefs != nullptr ? prefs->document : nullptr;
  if (!locked || doc == nullptr || doc->resources == nullptr || doc->readOnly || root == nullptr) return 0;
  CPropStream stream;
  const int16_t pos = int16_t(position), sty = int16_t(style);
  if (!stream.WriteItem(kPropPosition, &pos, 2, kPropTypeShort).ok()) return 0;
  if (!stream.WriteItem(kPropStyle, &sty, 2, kPropTypeShort).ok()) return 0;
  if (!root->WriteToStream(&stream).ok() || !stream.WriteEnd().ok()) return 0;
  KLHandle h = 0;
  {
    KLHandleLock lock(stream.Data());
    // The resource file takes over the handle it is given, so it gets a copy and not the stream's
    // own data.
    if (!lock || !KLPtrToHand(lock.bytes(), &h, uint32_t(stream.Used())).ok()) return 0;
  }
  CResSource* file = doc->resources;
  if (!ReplaceResource(file, kTemplateTypeToolbar, toolbarId, &h)) return 0;
  if (position == kToolbarFloating && window != nullptr && window->hwnd != nullptr) {
    RECT r{};
    GetWindowRect(window->hwnd, &r);
    // The window's place is stored as two 16-bit numbers, top before left, always under ID 1.
    // Failing to store it does not make the save fail.
    uint8_t place[4] = {};
    KLByteWriter out(place, sizeof place);
    (void)out.I16(static_cast<int16_t>(r.top));
    (void)out.I16(static_cast<int16_t>(r.left));
    KLHandle where = 0;
    if (KLPtrToHand(place, &where, sizeof place).ok()) (void)ReplaceResource(file, kFloatingPlaceType, 1, &where);
  }
  return file->Compact().ok() ? 1 : 0;
}

// Stores a ready-made template under this toolbar's ID. The handle is copied, so it stays the
// caller's. The form is not reloaded here; its own window is told of the change even when the
// final write fails.
int32_t ToolBarForm::StoreTemplate(KLHandle handle) {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  CPrefsDocument* doc = prefs != nullptr ? prefs->document : nullptr;
  if (handle == 0 || doc == nullptr || doc->resources == nullptr || doc->readOnly) return 0;
  KLHandle copy = 0;
  {
    KLHandleLock lock(handle);
    if (!lock || !KLPtrToHand(lock.bytes(), &copy, static_cast<uint32_t>(lock.size())).ok()) return 0;
  }
  if (!ReplaceResource(doc->resources, kTemplateTypeToolbar, toolbarId, &copy)) return 0;
  const bool written = doc->resources->Compact().ok();
  if (window != nullptr) {
    const int32_t savedId = gCurrentToolbarId;
    gCurrentToolbarId = toolbarId;
    (void)window->DoCommand(kCmdToolbarsChanged);
    gCurrentToolbarId = savedId;
  }
  return written ? 1 : 0;
}

// Loads the template again, or another one, into the existing pane; -1 means the current ID. Boxes
// are then converted and laid out as on the first load.
KLErr ToolBarForm::Reload(int32_t id) {
  if (id == -1) id = toolbarId;
  // The load replaces the boxes, so the pointers to the hovered and the dragged one are dropped
  // while the old boxes still exist.
  ClearHover();
  draggedBox = nullptr;
  KL_TRY(IByResource(kTemplateTypeToolbar, id, 0, 0));
  toolbarId = id;
  ConvertBoxes();
  int32_t fromPosition = kToolbarPositionNotGiven, fromStyle = kToolbarStyleNotGiven;
  // The template's boxes were sized for the position stored with them. If the bar now stands
  // elsewhere, Reshape adapts them before the layout.
  if (ReadToolbarHeader(id, &fromPosition, &fromStyle).ok() && fromPosition != kToolbarPositionNotGiven &&
      fromPosition != position) {
    Reshape(fromPosition, position);
  }
  RECT area{};
  ParentArea(&area);
  // Without a window ParentArea gives an empty area, so the bar keeps its present frame.
  if (window == nullptr) GetFrameRect(&area);
  (void)Relayout(area);
  InvalidateAll();
  return 0;
}

// Resizes separators and pickers when a bar turns between horizontal and vertical; between two
// sides of the same direction there is nothing to do. In the large style a separator of 8 by 49
// becomes 64 by 8.
void ToolBarForm::Reshape(int32_t from, int32_t to) {
  if (root == nullptr || from == to || Vertical(from) == Vertical(to)) return;
  const int32_t kept = position;
  // SizeBox reads the position from the form, so the target is set for the loop and the old value
  // restored; changing it for good is the caller's task.
  position = to;
  for (int32_t i = 0; i < root->CountChildren(); ++i) {
    CBox* box = root->ChildAt(i);
    if (box->Cmd == kCmdSeparator || box->Cmd == kCmdSizeSelector || box->Cmd == kCmdColourBox || box->Cmd == kCmdFontBase) {
      SizeBox(box);
    }
  }
  position = kept;
}

// Supplies the dragged button as bytes that ReadDroppedBox can read. A null output only asks
// whether the type is offered. The box is written when the data is requested, so it must still
// exist then.
int32_t CToolbarButtonDragItem::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  if (type != dtQVToolBarPlace) return kTransferWrongType;
  if (box == nullptr) return kTransferNoMemory;
  if (out == nullptr) return 0;
  // The button as the one box of a list, as a group reads it.
  CPropStream stream;
  if (!stream.BeginList().ok() || !box->WriteToStream(&stream).ok() || !stream.EndList().ok() || !stream.WriteEnd().ok()) {
    return kTransferNoMemory;
  }
  KLHandleLock lock(stream.Data());
  if (!lock) return kTransferNoMemory;
  out->assign(lock.bytes(), lock.bytes() + stream.Used());
  return 0;
}

int32_t CToolbarButtonDragItem::GetItemInfo(int32_t index, TransferItemInfo* out) {
  // There is a single item, number 0. Its outline is a square of 22 pixels reaching 11 to each
  // side of the origin.
  if (index != 0) return kTransferNoItem;
  *out = TransferItemInfo{-kDragOutline / 2, -kDragOutline / 2, kDragOutline / 2, kDragOutline / 2, dtQVToolBarPlace};
  return 0;
}

ToolbarHolder::~ToolbarHolder() {
  if (form != nullptr) {
    ToolBarForm* doomed = form;
    // Both links are cut before the form is disposed of, so its destructor does not reach back
    // into a holder that is being destroyed.
    form = nullptr;
    doomed->holder = nullptr;
    CPropertyRoot::Dispose(doomed);
  }
}

// Reads the template's position and style, makes the form with them and loads it. It returns 1 on
// success; on failure it returns 0 and the holder has no form.
int32_t ToolbarHolder::Create(CTBWind* owner, int32_t id, int32_t edgeColour, const RECT& rect, int32_t requested) {
  window = owner;
  toolbarId = id;
  if (!ReadToolbarHeader(id, &position, &style).ok()) return 0;
  bool save = false;
  // The caller may ask for another position than the stored one, except for a status bar, which
  // stays where its template puts it. Only a real change is saved.
  if (requested != kToolbarPositionNotGiven && position != requested && position != kToolbarStatusBar) {
    position = requested;
    save = true;
  }
  auto* made = new ToolBarForm;
  if (made == nullptr) return 0;
  made->holder = this;
  made->edgeColour = edgeColour;
  // Missing values become top and large in the form, while the holder's own fields keep "not
  // given".
  made->position = position == kToolbarPositionNotGiven ? kToolbarTop : position;
  made->style = style == kToolbarStyleNotGiven ? kToolbarLarge : style;
  made->wrap = wrap;
  form = made;
  if (!made->LoadToolbar(owner, id, &rect, owner).ok()) {
    // The links are cut before disposal, so neither side is left with a pointer to the failed
    // form.
    form = nullptr;
    made->holder = nullptr;
    CPropertyRoot::Dispose(made);
    return 0;
  }
  // Locking comes before saving, because SaveToSettings refuses an unlocked form.
  made->SetLocked(1);
  if (save) (void)made->SaveToSettings();
  return 1;
}

int32_t ToolbarHolder::Relayout(const RECT& rect, int32_t invalidate) {
  if (form == nullptr) return 0;
  const int32_t changed = form->Relayout(rect);
  if (invalidate) form->InvalidateAll();
  return changed;
}

int32_t ToolbarHolder::Thickness() const {
  if (form == nullptr) return 0;
  // The size across the bar, which is what it takes from the window: 65 wide at the left is
  // counted by width, a top bar by height.
  return Vertical(form->position) ? form->width : form->height;
}

KLErr ToolbarHolder::Reload(int32_t id) {
  if (form == nullptr) return -1;
  KL_TRY(form->Reload(id));
  // The reload brought in new boxes, and these need the locked setting applied to them again.
  form->SetLocked(1);
  return 0;
}

// Moves the bar to another side without saving. Nothing happens if it is there already or is
// floating; Dock is the way out of floating.
void ToolbarHolder::SetPosition(int32_t newPosition, const RECT& rect) {
  if (form == nullptr || form->position == newPosition || form->position == kToolbarFloating) return;
  // Reshape compares the old position with the new one, so it must run before the position is
  // changed.
  form->Reshape(form->position, newPosition);
  form->position = newPosition;
  position = newPosition;
  (void)form->Relayout(rect);
  form->InvalidateAll();
}

// Docks the bar at one of the four sides and saves the result. Unlike SetPosition it accepts a
// floating bar, and it refuses any other target.
void ToolbarHolder::Dock(int32_t newPosition, const RECT& parentArea) {
  if (form == nullptr || newPosition < kToolbarTop || newPosition > kToolbarRight) return;
  form->Reshape(form->position, newPosition);
  form->position = newPosition;
  position = newPosition;
  (void)form->Relayout(parentArea);
  form->InvalidateAll();
  (void)form->SaveToSettings();
}

void ToolbarHolder::SetStyle(int32_t newStyle, const RECT& rect) {
  if (form == nullptr || form->style == newStyle) return;
  const int32_t oldExtent = form->Extent();
  form->style = newStyle;
  // The position does not change here, so Reshape would return at once if given the real one
  // twice. Passing the top position as the start makes it treat the bar as turning, and the
  // separators and pickers get the new column width.
  if (form->IsVertical() && form->Extent() != oldExtent) form->Reshape(kToolbarTop, form->position);
  style = newStyle;
  if (form->root != nullptr) {
    // Every box is sized again, since buttons change with the style too and Reshape leaves them
    // alone.
    for (int32_t i = 0; i < form->root->CountChildren(); ++i) form->SizeBox(form->root->ChildAt(i));
  }
  (void)form->Relayout(rect);
  form->InvalidateAll();
}

// Lets the form live on without this holder. With both links cut, the holder's destructor no
// longer disposes of it.
void ToolbarHolder::Detach() {
  if (form != nullptr) form->holder = nullptr;
  form = nullptr;
}

