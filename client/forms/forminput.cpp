// How a form runs: keys, clicks, commands, the target's comings and goings, the cursor and
// the status help over boxes, and the form events it reports.
#include <cstdlib>

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kKeyTab = 9;
constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyEnter = 145;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kKeyPageUp = 33;
constexpr int32_t kKeyHome = 36;
constexpr int32_t kKeyLeft = 37;
constexpr int32_t kKeyUp = 38;
constexpr int32_t kKeyRight = 39;
constexpr int32_t kKeyDown = 40;
constexpr int32_t kPropHelpText = 30;
constexpr int32_t kHelpTextMax = 254;

// A click passes through inactive and no-focus boxes to what lies behind them. The cursor filter
// keeps no-focus boxes, so these still show their cursor and help.
int32_t ClickFilter(CBox* box, void*) { return (box->Attrs & (kBoxInactive | kBoxNoFocus)) ? 0 : 1; }
int32_t CursorFilter(CBox* box, void*) { return (box->Attrs & kBoxInactive) ? 0 : 1; }

bool ShiftDown() { return gEventState.shift != 0; }
bool ControlDown() { return gEventState.control != 0; }

}  // namespace

// Builds the record from what the form remembers, so a keyboard event carries the point of the
// last click and a click the last key. Without a box the form's own handler gets it.
void CForm::SendFormEvent(CBox* box, int32_t action) {
  FormEventRecord record;
  record.action = action;
  record.point = clickPoint;
  record.character = lastKey;
  record.virtualKey = lastVirtualKey;
  record.modifiers = EventModifiers();
  record.time = gEventState.time;
  if (box != nullptr) {
    box->FormEvent(record);
  } else {
    OnFormEvent(nullptr, record);
  }
}

// Accepts the change by default. An override that answers 0 keeps the editor open and stops the
// focus from moving, through CommitEditPane.
int32_t CForm::OnBoxAction(CBox* /*box*/) { return 1; }

void CForm::OnBoxDefault(int32_t /*x*/, int32_t /*y*/, CBox* /*box*/) {
  if (doubleClickCommand != 0) (void)PostAppCommand(doubleClickCommand, 0);
}

void CForm::BeginDrag(CBox* /*box*/) {}

int32_t CForm::SendFieldValue(CBox* /*box*/) { return 5005; }

// Answers 0 only when the editor refuses to close.
int32_t CForm::MoveFocus(int32_t backwards, int32_t key, int32_t shiftHeld) {
  if (editor != nullptr && !CommitEditPane()) return 0;
  // A form that does not take the focus gives the keys back to the target and moves nothing.
  if (!acceptFocus) {
    if (gTarget != nullptr) (void)gTarget->CanBeTarget();
    return 1;
  }
  int32_t wrapped = 0;
  CBox* next = FindNextBox(current, backwards, &wrapped, key);
  // With no next box the search starts over at the first empty field, and this counts as wrapping
  // round.
  if (next == nullptr) {
    (void)FocusFirstBox(1, nullptr);
    wrapped = 1;
  } else if (next != current) {
    // Shift with an arrow keeps the highlights, so the selection can grow. Shift with Tab only
    // means backwards and clears them.
    if (!shiftHeld || key == kKeyTab) ClearHighlights();
    SetCurrentBox(next, kFormEventKeyboardGotFocus);
    EditCurrentBox(0);
    if (current != nullptr && (current->Attrs & kBoxToggle)) {
      current->Attrs |= kBoxHighlighted;
      // An open editor covers the box, so the redraw is left out.
      if (editor == nullptr) current->Redraw(kDrawAll);
    }
  }
  // Past the last box the focus also goes on to the next view of the window.
  if (wrapped) {
    (void)PostAppCommand(kCmdNextView, 0);
    ClearHighlights();
  }
  return 1;
}

// The event goes out first, then the current box and its parents are offered the key, and only a
// key none of them takes gets the form's own meaning. The answer is 1 in each case.
int32_t CForm::HandleKey(int32_t character, int32_t key) {
  // A Return or Enter that arrives as a key press alone (no character) still counts as the
  // last key: the boxes that commit on it look at lastKey.
  lastKey = character == 0 && (key == kKeyReturn || key == kKeyEnter) ? key : character;
  lastVirtualKey = key;
  SendFormEvent(current, kFormEventKeystroke);
  for (CBox* b = current; b != nullptr; b = b->parentBox) {
    if (b->KeyDown(character, key)) return 1;
  }
  FocusDraw();
  const bool shift = ShiftDown();
  switch (key) {
    case kKeyTab:
      if (!ControlDown()) (void)MoveFocus(shift, kKeyTab, shift);
      break;
    case kKeyReturn:
    case kKeyEnter:
      // Return commits before it presses the default button, so the button's command works on the
      // new value; when the commit is refused, neither happens. Control stops only the move to the
      // next box.
      if (editor != nullptr && !CommitEditPane()) break;
      if (PressDefaultButton()) break;
      if (!ControlDown()) (void)MoveFocus(shift, kKeyTab, shift);
      break;
    case kKeyEscape:
      (void)CCommander::DoKey(character, key);
      break;
    case kKeyUp:
      (void)MoveFocus(1, kKeyUp, shift);
      break;
    case kKeyDown:
      (void)MoveFocus(0, kKeyDown, shift);
      break;
    default:
      // The codes 33 to 36 are not used by the form and go on to the commander.
      if (key >= kKeyPageUp && key <= kKeyHome) {
        (void)CCommander::DoKey(character, key);
        break;
      }
      // A Tab or Return character that comes with another key code is dropped, or it would be
      // typed into a field.
      if (character == kKeyTab || character == kKeyReturn) break;
      if (editor != nullptr) {
        KLSysBeep();
        break;
      }
      {
        const bool arrow = key == kKeyLeft || key == kKeyRight;
        if (current != nullptr && current->WantsKey(character, key)) {
          if (arrow && shift) {
            (void)MoveFocus(key == kKeyLeft, key, shift);
          } else if (!arrow) {
            // The first typed key opens the editor, selects the old text and is then passed on, so
            // it replaces the value instead of adding to it.
            OpenEditor();
            if (editor != nullptr) {
              SelectEditorText();
              (void)editor->DoKey(character, key);
            } else if (current != nullptr) {
              // A box that claims the key but makes no editor (a choices-only field with no
              // choices, a box without an editor of its own) takes it itself.
              (void)current->KeyChar(character, key);
            }
          } else {
            (void)MoveFocus(key == kKeyLeft, key, shift);
          }
        } else if (arrow) {
          (void)MoveFocus(key == kKeyLeft, key, shift);
        } else if (current != nullptr) {
          (void)current->KeyChar(character, key);
        }
      }
      break;
  }
  UnfocusDraw();
  return 1;
}

void CForm::ClickBox(CBox* box, int32_t x, int32_t y, bool doubleClick) {
  (void)doubleClick;
  HWND self = hwnd;
  if (box == current) {
    if (editor != nullptr) {
      CPane* ed = editor;
      // A click the editor does not take commits the edit first.
      if (!box->ClickInEditor(this, &ed, x, y)) {
        if (!CommitEditPane()) return;
        // The commit may have changed the boxes, so the click counts only if the same box is still
        // under the point.
        if (root->HitTest(x - root->Bounds.left, y - root->Bounds.top, ClickFilter, nullptr) != box) return;
      }
      UpdateNow();
      return;
    }
    if (gEventState.rightButton) return;
    box->Click(x, y);
    // The click may have moved the target away (or closed the window): then no editor. A
    // form that never takes the focus (a toolbar) opens it while its window stays open.
    if ((IsTarget() || !acceptFocus) && IsWindow(self) && current != nullptr) {
      OpenEditor();
      if (current != nullptr && !(current->Attrs & kBoxWrapped)) SelectEditorText();
    }
    return;
  }
  // A plain click on a box that is already highlighted keeps the others highlighted, so a multiple
  // selection is still there for a drag.
  if (!ShiftDown() && !box->IsHilited()) ClearHighlights();
  if (box->Attrs & kBoxNoFocus) return;
  if (editor != nullptr) {
    if (!CommitEditPane()) return;
    if (root->HitTest(x - root->Bounds.left, y - root->Bounds.top, ClickFilter, nullptr) != box) return;
  }
  SetCurrentBox(box, kFormEventMouseGotFocus);
  box->Click(x, y);
  // Click may have moved the focus, so current is read again here.
  if (current != nullptr && (current->Attrs & (kBoxToggle | kBoxEditable)) && !gEventState.rightButton) {
    // The value 1 opens even the editors that open only on request, and applies only if the
    // clicked box kept the focus.
    EditCurrentBox(current == box ? 1 : 3);
  }
}

// Sorts a click into background, plain group or box, reports it as a form event, and lets ClickBox
// handle focus and editing. A drag can start only after that, when the box has taken the click.
void CForm::HandleClick(int32_t x, int32_t y) {
  clickPoint = POINT{x, y};
  gNoDragFlag = 0;
  if (root == nullptr) return;
  // Handlers called below may close the window; the copy lets the test before the drag ask about
  // it.
  HWND self = hwnd;
  CBox* box = root->HitTest(x - root->Bounds.left, y - root->Bounds.top, ClickFilter, nullptr);
  if (ControlDown()) KLConsolePrintf("Hit Child %lx\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(box)));
  // Needs the same box and a press soon after the last release: with a release at 1000 and a limit
  // of 500, a press at 1400 is a double click. The press after a double click counts as a single
  // one, so three quick clicks do not make two doubles.
  const bool doubleClick = box == lastClicked_ && !doubleClicked && !gEventState.rightButton &&
                           gEventState.time - gEventState.releaseTime < GetDblTime();
  lastClicked_ = box;
  doubleClicked = doubleClick ? 1 : 0;
  // Hitting the root means no box was there: the form gets the event, and an open edit is
  // committed.
  if (box == root) {
    SendFormEvent(nullptr, doubleClick ? kFormEventFormDoubleClick : kFormEventFormSingleClick);
    if (!ShiftDown()) ClearHighlights();
    (void)CommitEditPane();
    return;
  }
  // Only the plain group class stops here; classes derived from it have other ids and go on as
  // boxes.
  if (box->GetClassID() == kClassIdGroup) {
    SendFormEvent(box, kFormEventSingleClick);
    return;
  }
  if (doubleClick) {
    SendFormEvent(box, kFormEventDoubleClick);
    // The default action is for boxes that open something and did not handle the double click
    // themselves. Otherwise the second click goes on as an ordinary one.
    if (!box->DoubleClick(x, y) && (box->Attrs & kBoxOpens)) {
      OnBoxDefault(x, y, box);
      return;
    }
  } else {
    SendFormEvent(box, kFormEventSingleClick);
  }
  ClickBox(box, x, y, doubleClick);
  if (!IsWindow(self) || gNoDragFlag || !IsTarget()) return;
  if (WaitMouseMoved()) BeginDrag(box);
}

// The current box and its parents see a command before the form does, innermost first, and the
// first that handles it ends the search.
int32_t CForm::HandleCommand(int32_t command) {
  for (CBox* b = current; b != nullptr; b = b->parentBox) {
    if (b->DoCommand(command)) return 1;
  }
  switch (command) {
    case kCmdClearHighlights:
      ClearHighlights();
      return 1;
    case kCmdCloseEditor:
    case kCmdCloseEditorOrPopup:
      CloseEditPane();
      return 1;
    case kCmdEditCut:
    case kCmdEditPaste:
      // These commands need text to work on, so the editor is opened first. A box that makes no
      // editor swallows the command.
      OpenEditor();
      if (editor != nullptr) return editor->DoCommand(command);
      return 1;
    case kCmdDuplicationAdd:
    case kCmdDuplicationDelete:
    case kCmdDuplicationInsert:
      DuplicationCommand(command, CurrentCommandParameter());
      return 1;
    case kCmdOpenEditor:
      OpenEditor();
      return 1;
    case kCmdBoxChanged:
      if (editor != nullptr) {
        (void)CommitEdit();
      } else if (current != nullptr) {
        CBoxHostPane::SetStateFlag();
        CBox* changed = current;
        // A radio button's value belongs to its group, so the group is reported as changed.
        if (changed->IsKindOf(kClassIdRadioButton) && changed->parentBox != nullptr) changed = changed->parentBox;
        (void)OnBoxAction(changed);
      }
      return 1;
    case kCmdBoxDefault:
      SendFormEvent(current, kFormEventDoubleClick);
      OnBoxDefault(clickPoint.x, clickPoint.y, current);
      return 1;
    case kCmdBoxClick: {
      POINT p{};
      // The command carries no point, so it is taken from the mouse: a client x of 20 in a view
      // scrolled to 100 gives 120.
      GetMouseScreen(&p);
      if (hwnd != nullptr) ScreenToClient(hwnd, &p);
      clickPoint = POINT{p.x + viewRect.left, p.y + viewRect.top};
      SendFormEvent(current, kFormEventSingleClick);
      // The click is only reported here; the command itself goes on to the next commander.
      return NextDoCommand(command);
    }
    case kCmdDeselect:
      if (current != nullptr) current->SetSelected(0, 0);
      return 1;
    case kCmdSelect:
      if (current != nullptr) current->SetSelected(1, 0);
      return 1;
    case kCmdPostParameter1:
    case kCmdPostParameter2:
      (void)PostAppCommand(CurrentCommandParameter(), 0);
      return 1;
    default:
      return CBoxHostPane::DoCommand(command);
  }
}

void CForm::UpdateMenus() {
  for (CBox* b = current; b != nullptr; b = b->parentBox) b->UpdateMenus();
  CBoxHostPane::UpdateMenus();
}

void CForm::BecomeTarget() {
  CBoxHostPane::BecomeTarget();
  if (current != nullptr) current->SetSelected(1, 1);
  // An open editor takes the keys over from the form, and no focus event is sent then.
  if (editor != nullptr) {
    (void)editor->CanBeTarget();
  } else {
    SendFormEvent(current, kFormEventWindowGotFocus);
  }
}

void CForm::ResignTarget() {
  // Sent before the mark is taken off and before the base class acts, so a handler still sees the
  // form as it was.
  SendFormEvent(current, kFormEventWindowLostFocus);
  if (current != nullptr) current->SetSelected(0, 1);
  CBoxHostPane::ResignTarget();
}

void CForm::AdjustCursor(POINT local) {
  CBox* box = root != nullptr ? root->HitTest(local.x - root->Bounds.left, local.y - root->Bounds.top, CursorFilter, nullptr)
                              : nullptr;
  // The root stands for empty ground, which has the arrow and no help.
  if (box == root) box = nullptr;
  if (box != nullptr) box->AdjustCursor(); else KLSetCursor(kCursorArrow);
  // This runs as the mouse moves; the help text is looked up only when another box comes under it.
  if (box == helpBox_) return;
  helpBox_ = box;
  char text[kHelpTextMax + 1] = {};
  int32_t length = 0;
  if (box != nullptr) {
    // Goes in as the room and comes back as the text's length. The limit below keeps the closing
    // zero inside the buffer, which has one byte more.
    length = kHelpTextMax;
    if (!box->GetPropText(kPropHelpText, 0, text, &length)) length = 0;
    if (length > kHelpTextMax) length = kHelpTextMax;
    text[length] = 0;
  }
  // A window with a help line of its own shows the box's text, or else its command's help;
  // any other window's text goes to the main frame's status bar (command help clears it).
  CWin* top = nullptr;
  for (CView* v = this; v != nullptr && top == nullptr; v = v->parent)
    if (static_cast<CWin*>(v)->IsTopWindow()) top = static_cast<CWin*>(v);
  if (top != nullptr) {
    const int32_t shown = length > 0 ? top->ShowHelpText(text) : top->ShowCommandHelp(box != nullptr ? box->Cmd : 0, nullptr);
    if (shown) return;
  }
  if (gApplication != nullptr) gApplication->SetStatusText(2, text);
}
