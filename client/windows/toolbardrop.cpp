// Drops onto a toolbar: a URL becomes a URL button, and while toolbars are edited a button
// dragged from a toolbar (or the Customize Toolbar window) is inserted where it is dropped.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/forms/actionbuttons.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/drawport.h"
#include "client/objects/propstream.h"
#include "client/objects/wind.h"
#include "client/windows/toolbarform.h"

namespace {

constexpr int32_t kPropTitle = 9;
constexpr int32_t kPropButtonIcon = 12;
constexpr int32_t kPropUrl = 43;
constexpr int32_t kCmdOpenForm = 277;
constexpr int32_t kCmdOpenQvpURL = 606;
constexpr int32_t kMarkWidth = 6;
constexpr int32_t kIconBase = 11000;

// The insertion mark is shared by every toolbar: one drag at a time.
RECT gMark{};
ToolBarForm* gMarkOwner = nullptr;  // compared only

bool Vertical(int32_t position) { return position == kToolbarLeft || position == kToolbarRight; }

// Commands that a toolbar may hold several times. InsertDroppedButton removes an existing button
// with the same command unless the command is one of these.
bool Repeatable(int32_t command) {
  return command == kCmdSeparator || command == kCmdOpenForm || command == kCmdOpenURLButton || command == kCmdOpenQvpURL;
}

// The item offering a URL, searched from the last one down: its index, or -1.
int32_t UrlItem(CTransferData* data) {
  if (data == nullptr) return -1;
  for (int32_t i = data->GetCount() - 1; i >= 0; --i) {
    // A null output only asks whether the item offers the type; no bytes are fetched yet.
    if (data->GetData(i, nullptr, dtURL) == 0) return i;
  }
  return -1;
}

// The toolbar-button drag of this program under way, or null.
CToolbarButtonDragItem* ButtonDrag(CTransferData* data) {
  TransferItemInfo info{};
  if (data == nullptr || data->GetItemInfo(0, &info) != 0 || info.dataType != dtQVToolBarPlace) return nullptr;
  CTransferData* source = CurrentDragSource();
  TransferItemInfo sourceInfo{};
  // Both the dropped data and the current drag source must report the toolbar-button type, because
  // the cast below relies on it and has no check of its own.
  if (source == nullptr || source->GetItemInfo(0, &sourceInfo) != 0 || sourceInfo.dataType != dtQVToolBarPlace) {
    return nullptr;
  }
  // Only toolbar buttons make drags of this type.
  return static_cast<CToolbarButtonDragItem*>(source);
}

int32_t SendToolbarsChanged(CWin* window, void* /*data*/) {
  (void)window->DoCommand(kCmdToolbarsChanged);
  return 0;
}

CBox* BoxAt(CPaneBox* root, int32_t x, int32_t y) {
  // HitTest takes coordinates relative to the root's corner. The callback accepts whichever box is
  // hit, and a hit on the root itself counts as empty space.
  CBox* box = root->HitTest(x - root->Bounds.left, y - root->Bounds.top, [](CBox*, void*) -> int32_t { return 1; }, nullptr);
  return box == root ? nullptr : box;
}

}  // namespace

void ToolBarForm::TellToolbarsChanged() {
  // The two globals tell the windows which toolbar changed and who says so while they handle the
  // command. The old values are put back afterwards, so a call made from inside another broadcast
  // leaves the outer one's values intact.
  const int32_t savedId = gCurrentToolbarId;
  ToolBarForm* const sender = gChangedToolbar;
  gCurrentToolbarId = toolbarId;
  gChangedToolbar = this;
  (void)ForEachWindow(SendToolbarsChanged, nullptr);
  gChangedToolbar = sender;
  gCurrentToolbarId = savedId;
}

int32_t ToolBarForm::DropEffect(int32_t flags, CTransferData* data) {
  // URLs are tested first, so they are accepted even when toolbars are not being edited; buttons
  // need editing mode.
  if (UrlItem(data) >= 0) return kDragCopy;
  if (!gToolbarEditing) return kDragNone;
  CToolbarButtonDragItem* drag = ButtonDrag(data);
  if (drag == nullptr) return kDragNone;
  if (drag->source == this || position == kToolbarEmbedded) return kDragMove;
  // The same toolbar shown in another window: a button it has already.
  if (drag->source != nullptr && drag->source->toolbarId == toolbarId) return kDragNone;
  return FlagsToViewKind(flags);
}

void ToolBarForm::SetMark(const RECT* mark) {
  const RECT none{};
  const RECT want = mark != nullptr ? *mark : none;
  // While the pointer stays in the same half of a box the mark does not change, and returning here
  // saves a repaint for each mouse move.
  if (gMarkOwner == this && EqualRect(&gMark, &want)) return;
  // The mark is painted by inversion in DrawDropFeedback, so the old place must be repainted to
  // lose it and the new place to gain it.
  if (gMarkOwner != nullptr && gMarkOwner == this && !IsRectEmpty(&gMark)) InvalidateContentRect(gMark);
  gMark = want;
  gMarkOwner = mark != nullptr ? this : nullptr;
  if (mark != nullptr) InvalidateContentRect(gMark);
}

void ToolBarForm::InvalidateContentRect(const RECT& rect) {
  if (hwnd == nullptr) return;
  RECT r = rect;
  // Marks are kept in content coordinates; subtracting the view's origin gives window coordinates.
  OffsetRect(&r, -viewRect.left, -viewRect.top);
  InvalidateRect(hwnd, &r, FALSE);
}

void ToolBarForm::DrawDropFeedback() {
  if (dropHighlight) {
    RECT f{};
    GetContentBounds(&f);
    // The side edges start one pixel below the top edge and end one above the bottom edge. If they
    // overlapped at the corners, those pixels would be inverted twice and look untouched.
    RECT edges[4] = {{f.left, f.top, f.right, f.top + 1},
                     {f.left, f.bottom - 1, f.right, f.bottom},
                     {f.left, f.top + 1, f.left + 1, f.bottom - 1},
                     {f.right - 1, f.top + 1, f.right, f.bottom - 1}};
    for (const RECT& e : edges) PortInvertRect(&e);
  }
  if (gMarkOwner == this && !IsRectEmpty(&gMark)) PortInvertRect(&gMark);
}

// Works out the strip that shows where a drop would insert. The half of the box under the pointer
// picks the edge: for a frame from 100 to 122 in a horizontal bar, x = 108 lies left of the middle
// at 111 and gives a mark from 97 to 103, while x = 115 gives one from 119 to 125. An empty
// toolbar gives an empty mark.
RECT ToolBarForm::MarkAt(int32_t x, int32_t y) {
  RECT mark{};
  if (root == nullptr || root->CountChildren() == 0) return mark;
  CBox* box = BoxAt(root, x, y);
  // Over empty space the last box stands in, as it does in InsertBoxAt, so the mark and the
  // insertion agree.
  if (box == nullptr) box = root->ChildAt(root->CountChildren() - 1);
  const RECT& f = box->frame;
  if (Vertical(position)) {
    const int32_t edge = y < (f.top + f.bottom) / 2 ? f.top : f.bottom;
    mark = RECT{f.left, edge - kMarkWidth / 2, f.right, edge + kMarkWidth / 2};
  } else {
    const int32_t edge = x < (f.left + f.right) / 2 ? f.left : f.right;
    mark = RECT{edge - kMarkWidth / 2, f.top, edge + kMarkWidth / 2, f.bottom};
  }
  return mark;
}

// Handles one drag event and returns the effect. Phase 0 turns the highlight on, 1 moves the mark,
// 2 clears both, and other values carry out the drop. The effect is worked out anew each time,
// since the keys in flags can change during a drag.
int32_t ToolBarForm::DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) {
  const int32_t effect = DropEffect(flags, data);
  if (effect == kDragNone) {
    // The feedback is cleared only if this bar shows some, so a refused drag passing over does not
    // repaint it each time.
    if (dropHighlight || gMarkOwner == this) EndDropFeedback();
    return kDragNone;
  }
  switch (phase) {
    case 0:
      SetMark(nullptr);
      dropHighlight = 1;
      InvalidateAll();
      return effect;
    case 1:
      if (position != kToolbarEmbedded) {
        const RECT mark = MarkAt(x, y);
        SetMark(IsRectEmpty(&mark) ? nullptr : &mark);
      }
      return effect;
    case 2:
      EndDropFeedback();
      return kDragNone;
    default:
      break;
  }
  EndDropFeedback();
  // Nothing is inserted into an embedded bar, yet the answer is a move. Click on the source
  // toolbar then takes the button out, so dropping it here removes it from that toolbar.
  if (position == kToolbarEmbedded) return kDragMove;
  const POINT at{x, y};
  CToolbarButtonDragItem* drag = ButtonDrag(data);
  const bool fromHere = drag != nullptr && drag->source == this;
  const int32_t url = UrlItem(data);
  bool done = false;
  if (url >= 0) {
    done = AddURLButton(data, url, at);
  } else if (drag != nullptr) {
    done = InsertDroppedButton(data, drag, at);
  }
  if (!done) return kDragNone;
  (void)SaveToSettings();
  // A button that came from this bar has already been repositioned by InsertDroppedButton.
  // Answering move would make Click remove it, so the answer is copy.
  const int32_t answer = fromHere || url >= 0 || (flags & kDragCtrl) ? kDragCopy : kDragMove;
  TellToolbarsChanged();
  return answer;
}

void ToolBarForm::EndDropFeedback() {
  dropHighlight = 0;
  if (gMarkOwner == this) SetMark(nullptr);
  InvalidateAll();
}

// Gets the box to insert and hands it to InsertBoxAt. A button from this bar is the real box,
// taken out and put back elsewhere; one from another bar is rebuilt from its bytes. False means
// nothing was inserted, and DragAction then neither saves nor broadcasts.
bool ToolBarForm::InsertDroppedButton(CTransferData* data, CToolbarButtonDragItem* drag, POINT at) {
  CBox* box = nullptr;
  if (drag->source == this) {
    CBox* dragged = draggedBox;
    // The pointer is used only after it is found among the root's children.
    if (dragged == nullptr || root->IndexOf(dragged) < 0) return false;
    if (BoxAt(root, at.x, at.y) == dragged) return true;  // dropped on itself
    // Detaching keeps the box alive for the insertion below, where RemoveChild would be the wrong
    // call.
    root->DetachChild(dragged);
    box = dragged;
  } else {
    std::vector<uint8_t> bytes;
    if (data->GetData(0, &bytes, dtQVToolBarPlace) != 0 || bytes.empty()) return false;
    box = ReadDroppedBox(bytes);
    if (box == nullptr) return false;
    if (Repeatable(box->Cmd)) {
      box->Attrs &= ~kBoxHover;
    } else {
      // A toolbar holds each other command once: the button moves.
      for (int32_t i = root->CountChildren() - 1; i >= 0; --i) {
        // Going from the last index down keeps the indexes still to be visited valid after a
        // removal.
        CBox* same = root->ChildAt(i);
        if (same->Cmd == box->Cmd) root->RemoveChild(same);
      }
    }
  }
  InsertBoxAt(box, at);
  return true;
}

// Rebuilds a box from the bytes that CToolbarButtonDragItem::GetData writes, a list of one box. A
// temporary group reads the list, and anything other than exactly one child gives null. The caller
// owns the box returned.
CBox* ToolBarForm::ReadDroppedBox(const std::vector<uint8_t>& bytes) {
  KLHandle h = 0;
  if (!KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())).ok()) return nullptr;
  CPropStream stream;
  const KLErr set = stream.SetHandle(h);
  KLDispose(&h);
  if (!set.ok()) return nullptr;
  auto* holder = new CGroup;
  CBox* box = nullptr;
  if (stream.ReadObject(holder, 1).ok() && holder->CountChildren() == 1) {
    box = holder->ChildAt(0);
    // The box must leave the group before the group is disposed of, so that it outlives it.
    holder->DetachChild(box);
  }
  CPropertyRoot::Dispose(holder);
  return box;
}

// Takes ownership of the box and places it beside the one nearest the drop point, or disposes of
// it if the group refuses it. The index decides the order; the bounds set here are provisional, as
// Relayout then moves the boxes into line.
void ToolBarForm::InsertBoxAt(CBox* box, POINT at) {
  // The size has to be settled first, because the width and height used below are read from the
  // box.
  SizeBox(box);
  box->state |= kBoxStateToolbar;
  box->Attrs &= ~kBoxHover;  // the mouse is no longer over it where it lands
  int32_t left = 0, top = 0;
  ToolbarMargins(position, &left, &top);
  int32_t index = 0;
  const int32_t w = box->Bounds.right - box->Bounds.left, h = box->Bounds.bottom - box->Bounds.top;
  int32_t x = left, y = top;
  if (root->CountChildren() > 0) {
    // A drop beyond the bar is pulled back inside it: with left 10 and width 300, x = 350 becomes
    // 299. The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // does not allow.
    const int32_t px = std::clamp(at.x, left, std::max(left, width - 1));
    const int32_t py = std::clamp(at.y, top, std::max(top, height - 1));
    CBox* near = BoxAt(root, px, py);
    if (near == nullptr) near = root->ChildAt(root->CountChildren() - 1);
    const PropRect& b = near->Bounds;
    index = root->IndexOf(near);
    // With a neighbour from 34 to 56, px = 40 is left of the middle at 45, so a box 22 wide goes
    // before it at x = 34 - 22 - 1 = 11. At px = 50 it would take the next index and x = 57.
    const bool before = Vertical(position) ? py < (b.top + b.bottom) / 2 : px < (b.left + b.right) / 2;
    if (!before) ++index;
    if (Vertical(position)) {
      x = b.left;
      y = before ? b.top - h - 1 : b.bottom + 1;
    } else {
      x = before ? b.left - w - 1 : b.right + 1;
      y = b.top;
    }
  }
  box->SetBounds(PropRect{x, y, x + w, y + h});
  if (!AddBoxToGroup(root, index, box)) {
    CPropertyRoot::Dispose(box);
    return;
  }
  RECT area{};
  ParentArea(&area);
  (void)Relayout(area);
  InvalidateAll();
}

// Makes a URL button from one item of the drop. Only a URL that cannot be read makes it fail;
// trailing zero bytes are cut from the URL, and a missing name leaves the title empty.
bool ToolBarForm::AddURLButton(CTransferData* data, int32_t item, POINT at) {
  std::vector<uint8_t> url;
  if (data->GetData(item, &url, dtURL) != 0) return false;
  while (!url.empty() && url.back() == 0) url.pop_back();
  std::vector<uint8_t> name;
  if (data->GetData(item, &name, dtURLName) != 0) name.clear();
  if (!name.empty() && name.back() == 0) name.pop_back();
  auto* button = new URLButton;
  int32_t lastId = 0;
  // The new button gets the highest ID in use plus one, which is 1 on an empty toolbar.
  for (int32_t i = 0; i < root->CountChildren(); ++i) lastId = std::max<int32_t>(lastId, root->ChildAt(i)->ID);
  button->Init(0, lastId + 1, PropRect{0, 0, 22, 22});
  // The length is checked first because the bytes have lost their closing zero, and the comparison
  // must not run past their end.
  const bool qvp = url.size() >= 6 && strncasecmp(reinterpret_cast<const char*>(url.data()), "qvp://", 6) == 0;
  button->Cmd = qvp ? kCmdOpenQvpURL : kCmdOpenURLButton;
  const int16_t icon = static_cast<int16_t>(button->Cmd + kIconBase);
  (void)button->SetProperty(kPropButtonIcon, &icon, 2, kPropTypeShort);
  (void)button->SetProperty(kPropUrl, url.data(), static_cast<int32_t>(url.size()), kPropTypeText);
  (void)button->SetProperty(kPropTitle, name.data(), static_cast<int32_t>(name.size()), kPropTypeText);
  InsertBoxAt(button, at);
  return true;
}
