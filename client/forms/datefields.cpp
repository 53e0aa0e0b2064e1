/*
 * Handles times kept as seconds in Value, through three boxes: a date field changed by dragging or
 * from a calendar, a date that only builds its text on demand, and a period typed as text. All
 * three look Value up among the choices first, so a label wins over the formatted text. For the
 * date field, PopUpChoices tries a drag and otherwise opens a CDatePicker. The picker draws its
 * month from page, puts a choice in result and changed, and posts a command to the owner form.
 * EndEdit then copies the result into the field.
 */
#include "client/forms/datefields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/forms/choicelist.h"
#include "client/forms/datedrag.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/forms/periodtext.h"
#include "client/forms/timeofday.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "runtime/klalert.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kDateTextMax = 99;
constexpr int32_t kTimeTextMax = 14;
constexpr int32_t kPickerView = 32003;
// Used for the picker's title when the string list has no name for the month.
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

KLSeconds Now() {
  KLSeconds s = 0;
  return KLGetDateTime(&s);
}

// The label of a value among the field's choices, when there is one.
bool ChoiceLabel(CFieldWithChoices* field, int32_t value, std::string* label) {
  // Answers false with *label untouched, so callers can go on to format into the same string. The
  // label is copied out while the handle is still locked.
  const KLHandle choices = field->GetChoicesHandle();
  if (choices == 0) return false;
  KLHandleLock lock(choices);
  unsigned char text[256];
  if (!lock || !FindChoiceByValue(value, lock.bytes(), lock.size(), text, nullptr)) return false;
  *label = KLPStrToString(text);
  return true;
}

// Measuring callback handed to WritePeriodText; context must be the CBox whose text is measured.
int32_t MeasurePeriod(const char* text, int32_t length, void* context) {
  return BoxTextWidth(static_cast<CBox*>(context), text, length);
}

}  // namespace

// --- CDateField ---

CDateField::CDateField() { ChoiceAttrs = kChoicesOnly; }

const PropertyEntry* CDateField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CFieldWithChoices::GetDescriptor(), "CDateField", kClassIdDateField,
                       {{"Format", kPropTypeShort, &Format, 91},
                        {"IncludeTime", kPropTypeShort, &IncludeTime, 95},
                        {"AllowNoTime", kPropTypeShort, &AllowNoTime, 96}});
  return d.data();
}

int32_t CDateField::IsKindOf(int32_t classId) {
  return classId == kClassIdDateField ? 1 : CFieldWithChoices::IsKindOf(classId);
}

// The text is built after the base class has attached the field, because the choice list may come
// from the parent.
KLErr CDateField::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CFieldWithChoices::Attach(parent, source);
  RebuildText();
  return err;
}

// dateLength counts just the date part, which tells DrawContent where the time begins: a
// 10-character date and a 5-character time make 16 characters with dateLength 10. A choice label
// or an empty date leaves it at 0, and that turns off dragging.
void CDateField::RebuildText() {
  std::string text;
  dateLength = 0;
  if (!ChoiceLabel(this, Value, &text) && Value != 0) {
    const KLSeconds t = static_cast<KLSeconds>(Value);
    unsigned char date[256];
    (void)KLDateString(t, Format == 2 ? 1 : 0, date);
    text = KLPStrToString(date);
    dateLength = static_cast<int32_t>(text.size());
    if (IncludeTime) {
      unsigned char time[256];
      (void)KLTimeString(t, 0, time);
      text += " " + KLPStrToString(time);
    }
  }
  (void)SetTextBytes(text.data(), static_cast<int32_t>(text.size()));
}

// The comparison is unsigned because later dates are negative as an int32_t; -1 is 0xFFFFFFFF,
// beyond the limit, and is refused with 0. Setting the value already held answers 1 without a
// redraw.
int32_t CDateField::SetLong(int32_t seconds) {
  if (static_cast<uint32_t>(seconds) > kDateFieldMaxSeconds) return 0;
  if (seconds == Value) return 1;
  Value = seconds;
  RebuildText();
  Redraw(kDrawContent);
  return 1;
}

void CDateField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

// Also measures the date part in pixels. AdjustCursor and PopUpChoices split date from time with
// this width, so it describes the text as last drawn. The length is held to the text's size
// because Text cuts at 255 bytes.
void CDateField::DrawContent(int32_t parts) {
  CFieldWithChoices::DrawContent(parts);
  const std::string text = Text(255);
  dateWidth = text.empty() || dateLength == 0
                  ? 0
                  : BoxTextWidth(this, text.data(), std::min<int32_t>(dateLength, static_cast<int32_t>(text.size())));
}

// The editor must be a CDatePicker, since the cast is unchecked. Value changes only when the
// picker was marked changed, so leaving it with Escape keeps the old date.
int32_t CDateField::EndEdit(CPane* editor) {
  popupUsed = 0;
  editorUsed = 0;
  auto* picker = static_cast<CDatePicker*>(editor);
  if (picker->changed) {
    int32_t seconds = 0;
    if (picker->GetData(&seconds, 4) == 4) (void)SetLong(seconds);
  }
  return 0;
}

void CDateField::AdjustCursor() {
  // With no date part drawn there is nothing to drag, so the ordinary cursor applies.
  if (dateWidth == 0) {
    CFieldWithChoices::AdjustCursor();
    return;
  }
  if (!IsEditable() || IsNoFocus()) {
    KLSetCursor(kCursorArrow);
    return;
  }
  POINT p{};
  CBoxHostPane* pane = GetPane();
  if (pane != nullptr && pane->hwnd != nullptr) {
    GetCursorPos(&p);
    ScreenToClient(pane->hwnd, &p);
    // Only x is brought into pane coordinates, because the tests below don't look at y.
    p.x += pane->viewRect.left;
  }
  // Three zones from right to left: the arrow strip past the content, the time, and the date.
  if (p.x > content.right) {
    KLSetCursor(kCursorField);
  } else if (IncludeTime && p.x >= content.left + dateWidth) {
    KLSetCursor(kCursorDateTime);
  } else {
    KLSetCursor(kCursorDateDay);
  }
}

void CDateField::DrawFocus() {
  // A field with practically no content width shows its focus as a gray frame 2 pixels inside its
  // edge.
  if (IsSelected() && content.right - content.left < 2) {
    RECT r = frame;
    InflateRect(&r, -2, -2);
    PortFrameRectGray(&r);
    return;
  }
  CFieldWithChoices::DrawFocus();
}

// Runs from the press to the release. Each new value goes through SetLong, so the field shows it
// during the drag, but it's committed once, at the end. Answers 1 when the pointer moved by a
// step, even if it came back to the start.
int CDateField::Drag(uint32_t step, bool snap) {
  CDateDrag drag(static_cast<uint32_t>(Value), step, snap);
  const POINT origin = press;
  CBoxHostPane* pane = GetPane();
  HWND window = pane != nullptr ? pane->hwnd : nullptr;
  for (;;) {
    POINT p{};
    const int32_t held = PollMouseInPane(&p);
    // The window may have been destroyed while the mouse was polled, so the loop leaves here
    // without touching the field again.
    if (window == nullptr || !IsWindow(window)) return drag.moved() ? 1 : 0;
    uint32_t v = 0;
    // SetLong refuses values past the latest date; the field then keeps its last accepted value
    // while the drag goes on.
    if (drag.Track(p.x - origin.x, p.y - origin.y, &v)) (void)SetLong(static_cast<int32_t>(v));
    if (!held) break;
  }
  // A drag that ends on the starting value commits nothing.
  if (static_cast<uint32_t>(Value) != drag.start()) CommitBoxValue(this);
  return drag.moved() ? 1 : 0;
}

CPane* CDateField::PopUpChoices() {
  // The press point is the one CreateEditor saw (kept by Click), -1 after keys.
  const POINT at = lastClick;
  // Cleared at once, so that a later opening from the keyboard isn't taken for a press at the old
  // point.
  lastClick = POINT{-1, -1};
  // A press past content.right, on the arrow, skips the drag and opens the picker directly.
  if (dateWidth > 0 && at.x != -1 && at.x <= content.right) {
    const bool onTime = IncludeTime && at.x >= content.left + dateWidth;
    press = at;
    // Days aren't snapped, so the time of day survives: 7 pixels down is 7 / 3 = 2 steps and adds
    // 172800 seconds. Times move on the quarter-hour grid.
    const int moved = onTime ? Drag(kDateDragTimeStep, true) : Drag(kDateDragDayStep, false);
    press = POINT{-1, -1};
    // The drag was the whole edit, so no picker opens after it.
    if (moved) return nullptr;
  }
  CForm* form = GetForm();
  if (form == nullptr) return nullptr;
  return CDatePicker::Open(form, POINT{frame.left, frame.bottom}, static_cast<KLSeconds>(Value), IncludeTime != 0,
                           AllowNoTime != 0);
}

// --- CDatePicker ---

int32_t CDateField::DoCommand(int32_t command) {
  // Picker commands that reach the field are passed to the picker while it is the form's editor.
  // With another editor, or none, they go on to the base class.
  switch (command) {
    case kCmdPickerTakeShown:
    case kCmdPickerPrevMonth:
    case kCmdPickerNextMonth:
    case kCmdPickerChoose:
    case kCmdPickerNoDate: {
      CForm* form = GetForm();
      if (auto* picker = form != nullptr ? dynamic_cast<CDatePicker*>(form->editor) : nullptr)
        return picker->DoCommand(command);
      break;
    }
    default:
      break;
  }
  return CFieldWithChoices::DoCommand(command);
}

CDatePicker* CDatePicker::Open(CForm* ownerForm, const POINT& panePoint, KLSeconds value, int withTime,
                               int allowNoDate) {
  if (ownerForm == nullptr || ownerForm->hwnd == nullptr) return nullptr;
  const int32_t id = withTime ? kPickerTimeTemplate : kPickerTemplate;
  FormInfo info;
  if (GetFormInfo(kTemplateTypeForm, id, &info) != kNoErr) return nullptr;
  // Scrolled pane coordinates become client coordinates first, then screen coordinates for the
  // popup.
  POINT tl{panePoint.x - ownerForm->viewRect.left, panePoint.y - ownerForm->viewRect.top};
  ClientToScreen(ownerForm->hwnd, &tl);
  const int32_t width = std::max<int32_t>(info.bounds.right - info.bounds.left, 60);
  const int32_t height = std::max<int32_t>(info.bounds.bottom - info.bounds.top, 60);
  // The extra 2 pixels are the border, one on each side: a 200 by 180 form needs a 202 by 182
  // window. FitPopup takes the same 2 off again for the pane.
  const RECT outer{tl.x, tl.y, tl.x + width + 2, tl.y + height + 2};
  auto* window = new CWin;
  window->mdiChild = 0;
  window->acceptFocus = 0;
  if (window->Create(nullptr, "", WS_POPUP | WS_BORDER, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, nullptr, &outer, 0, 0,
                     nullptr, ownerForm, 0) != 0) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  auto* picker = new CDatePicker;
  // From here the picker's destructor releases the window, so the failure path below disposes of
  // the picker alone.
  picker->window = window;
  picker->owner = ownerForm;
  picker->includeTime = withTime ? 1 : 0;
  picker->guard_ = new PopupGuard(ownerForm);
  RECT client{};
  GetClientRect(window->hwnd, &client);
  picker->SetRefCon(1);
  if (picker->CreatePane(kPickerView, client, window, window) != kNoErr ||
      picker->IByResource(kTemplateTypeForm, id, 0, 0) != kNoErr) {
    CPropertyRoot::Dispose(picker);
    return nullptr;
  }
  picker->FitPopup();
  picker->whichView = kViewChoiceList;
  // The box for choosing no date is activated only when the caller allows an empty date.
  if (allowNoDate) picker->SetBoxActive(kPickerNoDateBox, 1);
  // GetData answers the opening value until a choice replaces it. For 0 the page shows the current
  // month, yet result stays 0.
  picker->result = value;
  picker->FillPage(value, 1, 1);
  window->Show();
  ShowWindow(picker->hwnd, SW_SHOW);
  picker->InvalidateAll();
  window->UpdateNow();
  picker->UpdateNow();
  (void)picker->CanBeTarget();
  // The button that opened the popup may still be down, so the user can slide to a day and let go.
  // If it's already up, the loop ends after one pass.
  picker->FollowMouse();
  return picker;
}

void CDatePicker::FitPopup() {
  if (window == nullptr || window->hwnd == nullptr || hwnd == nullptr) return;
  // The page shows whole: no scroll bars take its room, the popup grows to what the form
  // holds, and it stays on the screen (above the field when there is no room below it).
  windowFrameAttrs = static_cast<int16_t>(windowFrameAttrs & ~(kFrameHScroll | kFrameVScroll));
  (void)ShowScrollBar(hwnd, SB_BOTH, FALSE);
  RECT content{}, outer{};
  GetContentBounds(&content);
  GetWindowRect(window->hwnd, &outer);
  // The window only grows here; a form smaller than the popup leaves the size as it was.
  const int32_t width = std::max<int32_t>(outer.right - outer.left, content.right - content.left + 2);
  const int32_t height = std::max<int32_t>(outer.bottom - outer.top, content.bottom - content.top + 2);
  const int32_t screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  // The outer max wins when the popup is wider than the screen, keeping its left edge visible.
  // Otherwise it shifts just enough: left 900 and width 200 on a 1024-pixel screen give 824.
  const int32_t x = std::max<int32_t>(0, std::min<int32_t>(outer.left, screenW - width));
  int32_t y = outer.top;
  // Moved up by no more than it needs: top 650 and height 200 on a 768-pixel screen give 568.
  if (y + height > screenH) y = std::max<int32_t>(0, screenH - height);
  (void)MoveWindow(window->hwnd, x, y, width, height, TRUE);
  (void)MoveWindow(hwnd, 0, 0, width - 2, height - 2, TRUE);
}

CDatePicker::~CDatePicker() {
  delete guard_;
  guard_ = nullptr;
  if (window != nullptr) {
    CWin* w = window;
    // Cleared before the release, so that code run by the release finds no window to use.
    window = nullptr;
    ReleasePopupWindow(this, w);
  }
}

// Shows the month of t, or the current month when t is 0. With selection the day of t is
// highlighted, otherwise the day number highlighted before. setTime also fills the time box.
void CDatePicker::FillPage(KLSeconds t, int selection, int setTime) {
  if (t == 0) t = Now();
  const KLSeconds now = Now();
  KLDateTimeRec today;
  KLSecondsToDate(now, &today);
  todayDay = today.day;
  todayMonth = today.month;
  todayYear = today.year;
  // Read before FillPickerPage overwrites page: stepping a month from the 17th asks for the 17th
  // again.
  const int32_t previousDay =
      selectedCell != nullptr ? page.dayOfCell[selectedCell->ID - kPickerFirstCell] : 1;
  // A refused date returns before the title and the marks are touched.
  if (!FillPickerPage(t, now, &page)) return;
  // Title "Mon yyyy".
  KLStr255 month;
  std::string name = KLGetIndString(month, kMonthNameList, page.month) != 0 && month[0] != 0
                         ? KLPStrToString(month)
                         : kMonthNames[std::clamp(page.month, 1, 12) - 1];
  const std::string title = KLStringPrintf("%s %d", name.c_str(), page.year);
  (void)SetBoxData(GetBoxPtr(kPickerTitleBox, 0), title.data(), static_cast<int32_t>(title.size()));
  if (todayCell != nullptr) todayCell->Attrs &= ~kPickerTodayMark;
  if (selectedCell != nullptr) selectedCell->Attrs &= ~kBoxHighlighted;
  selectedCell = nullptr;
  KLDateTimeRec td;
  KLSecondsToDate(t, &td);
  const int32_t wantedCell = selection ? PickerCellOfDay(page, td.day) : PickerCellOfDay(page, previousDay);
  for (int32_t i = 0; i < kPickerCells; ++i) {
    CBox* cell = GetBoxPtr(kPickerFirstCell + i, 0);
    if (cell == nullptr) continue;
    const int32_t id = kPickerFirstCell + i;
    const bool inside = id >= page.firstMonthCell && id <= page.lastMonthCell;
    if (inside) cell->Attrs &= ~kPickerOtherMonthMark; else cell->Attrs |= kPickerOtherMonthMark;
    cell->Attrs &= ~(kPickerTodayMark | kBoxHighlighted);
    // The mark for today is set only inside the month shown, so a day of a neighbouring month
    // isn't marked even if it is today.
    if (inside && page.todayCell == id) {
      todayCell = cell;
      cell->Attrs |= kPickerTodayMark;
    }
    if (id == wantedCell) {
      selectedCell = cell;
      cell->Attrs |= kBoxHighlighted;
    }
    (void)cell->SetLong(page.dayOfCell[i]);
    cell->Redraw(kDrawAll);
  }
  // Stepping through months passes setTime 0, which keeps a time the user has already typed.
  if (includeTime && setTime) {
    unsigned char text[256] = {};
    int32_t hour = 0, minute = 0;
    // t's time of day (the seconds up to midnight would show 7:47 PM for 4:13 AM).
    (void)TimeOfDayText(text, &hour, &minute, 1, static_cast<int32_t>(t - KLStartOfDay(t)));
    (void)SetBoxData(GetBoxPtr(kPickerTimeBox, 0), text + 1, text[0]);
  }
}

CBox* CDatePicker::CellAt(int32_t x, int32_t y) {
  // Right and bottom edges are excluded, so a pixel on the line between two adjoining cells
  // belongs to just one of them.
  for (int32_t id = kPickerFirstCell; id <= kPickerLastCell; ++id) {
    CBox* cell = GetBoxPtr(id, 0);
    if (cell != nullptr && x >= cell->frame.left && x < cell->frame.right && y >= cell->frame.top &&
        y < cell->frame.bottom) {
      return cell;
    }
  }
  return nullptr;
}

// Moves the highlight and redraws only the two cells concerned. Null or the same cell changes
// nothing, so a highlight is not lost by pointing outside the cells.
void CDatePicker::SelectCell(CBox* cell) {
  if (cell == selectedCell || cell == nullptr) return;
  if (selectedCell != nullptr) {
    selectedCell->Attrs &= ~kBoxHighlighted;
    selectedCell->Redraw(kDrawAll);
  }
  selectedCell = cell;
  cell->Attrs |= kBoxHighlighted;
  cell->Redraw(kDrawAll);
}

void CDatePicker::FollowMouse() {
  if (hwnd == nullptr) return;
  // While this is set, ResignTarget doesn't treat a loss of focus as leaving the picker.
  tracking = 1;
  for (;;) {
    POINT p{};
    const int32_t held = PollHeldMouse(&p);
    // Polling can let the window go away, so it's checked before any coordinates are converted.
    if (hwnd == nullptr || !IsWindow(hwnd)) break;
    ScreenToClient(hwnd, &p);
    if (CBox* cell = CellAt(p.x + viewRect.left, p.y + viewRect.top)) SelectCell(cell);
    // Checked after the cell is selected, so the release point still counts.
    if (!held) break;
  }
  tracking = 0;
}

// Pressing a day only selects it; a double click, a command or Return makes it the choice.
void CDatePicker::Click(POINT local) {
  if (CBox* cell = CellAt(local.x, local.y)) {
    SelectCell(cell);
    FollowMouse();
    return;
  }
  CForm::Click(local);
}

void CDatePicker::OnFormEvent(CBox* box, const FormEventRecord& record) {
  CForm::OnFormEvent(box, record);
  if (record.action == kFormEventFormDoubleClick) (void)Choose(1, selectedCell != nullptr ? selectedCell->ID : 0);
}

// Turns a cell, plus the time box when there is one, into result and ends the picker: 1, or 0 when
// the date or time can't be used. A cell id outside the grid stands for the selected cell.
int CDatePicker::Choose(int explicitly, int32_t cellId) {
  if (cellId < kPickerFirstCell || cellId > kPickerLastCell) cellId = selectedCell != nullptr ? selectedCell->ID : 0;
  KLSeconds day = PickerCellDate(page, cellId);
  int ok = day != 0;
  int32_t seconds = 0;
  if (ok && includeTime) {
    unsigned char text[256] = {};
    int32_t length = kTimeTextMax;
    char raw[kTimeTextMax + 1] = {};
    (void)GetBoxData(GetBoxPtr(kPickerTimeBox, 0), raw, &length);
    text[0] = static_cast<unsigned char>(std::clamp(length, 0, kTimeTextMax));
    std::memcpy(text + 1, raw, text[0]);
    int32_t hour = 0, minute = 0;
    // An unreadable time refuses the whole choice. An accepted 14:30 gives 14 * 3600 + 30 * 60 =
    // 52200 seconds after midnight.
    ok = TimeOfDayText(text, &hour, &minute, 0, -1) == kTimeAccepted;
    seconds = hour * 3600 + minute * 60;
  }
  if (ok) {
    // Added in 64 bits so that a sum beyond the 32-bit range is refused rather than wrapped to an
    // early date. 0 is refused too, because it means no date.
    const uint64_t total = static_cast<uint64_t>(day) + static_cast<uint64_t>(seconds);
    ok = total > 0 && total <= 0xFFFFFFFFull;
    if (ok) day = static_cast<KLSeconds>(total);
  }
  if (!ok) {
    // A failed explicit choice clears validChoice, so a later loss of focus closes the picker
    // without trying the same choice again.
    if (explicitly) {
      validChoice = 0;
        }
    return 0;
  }
  validChoice = 1;
  // The result must be in place before End, because the owner reads it when it handles the
  // command.
  result = day;
  changed = 1;
  End(kCmdBoxChanged);
  return 1;
}

// Posts the closing command to the owner form at most once. Closing can itself cost the picker its
// focus, and the ended flag keeps ResignTarget from choosing again.
void CDatePicker::End(int32_t command) {
  if (ended) return;
  ended = 1;
  if (owner != nullptr) (void)PostObjectCommand(owner, command, 0);
}

void CDatePicker::StepMonth(int32_t step) {
  const KLSeconds next = PickerStepMonth(page, step);
  // 0 means there is no month to go to, and the page stays as it is.
  if (next == 0) return;
  FillPage(next, 0, 0);
}

int32_t CDatePicker::DoCommand(int32_t command) {
  switch (command) {
    case kCmdPickerPrevMonth:
      StepMonth(-1);
      return 1;
    case kCmdPickerNextMonth:
      StepMonth(1);
      return 1;
    case kCmdPickerChoose:
    case kCmdPickerTakeShown:
      (void)Choose(1, selectedCell != nullptr ? selectedCell->ID : 0);
      return 1;
    case kCmdPickerNoDate:
      // Set directly, as Choose would refuse a total of 0.
      result = 0;
      changed = 1;
      End(kCmdBoxChanged);
      return 1;
    default:
      return CForm::DoCommand(command);
  }
}

int32_t CDatePicker::DoKey(int32_t character, int32_t key) {
  if (key == VK_RETURN || character == 13 || key == kKeyEnterCode || character == kKeyEnterCode) {
    // A time still open in the editor is committed first, so that Choose reads what was just
    // typed.
    if (editor != nullptr) (void)CommitEdit();
    (void)Choose(1, selectedCell != nullptr ? selectedCell->ID : 0);
    return 1;
  }
  if (key == VK_ESCAPE || character == 27) {
    // Nothing is marked changed here, so EndEdit leaves the field's value alone.
    End(kCmdCloseEditorOrPopup);
    return 1;
  }
  return CForm::DoKey(character, key);
}

void CDatePicker::ResignTarget() {
  CForm::ResignTarget();
  // The picker's own time editor taking the focus is no leaving.
  if (tracking || ended || editor != nullptr) return;
  // Losing the focus commits what the picker shows.
  if (validChoice && Choose(0, selectedCell != nullptr ? selectedCell->ID : 0)) return;
  // Reached when the shown choice can't be used: the picker closes without a new value.
  KLSysBeep();
  End(kCmdCloseEditorOrPopup);
}

// Checks the time box as soon as it is edited. A refused text only beeps and stays for the user to
// correct, while a rewritten one replaces what was typed.
int32_t CDatePicker::OnBoxAction(CBox* box) {
  if (box != nullptr && box->ID == kPickerTimeBox) {
    char raw[kTimeTextMax + 1] = {};
    int32_t length = kTimeTextMax;
    (void)GetBoxData(box, raw, &length);
    unsigned char text[256] = {};
    text[0] = static_cast<unsigned char>(std::clamp(length, 0, kTimeTextMax));
    std::memcpy(text + 1, raw, text[0]);
    int32_t hour = 0, minute = 0;
    const int answer = TimeOfDayText(text, &hour, &minute, 1, -1);
    if (answer == kTimeRefused) {
      KLSysBeep();
    } else if (answer == kTimeRewritten) {
      (void)box->SetData(text + 1, text[0]);
    }
  }
  return CForm::OnBoxAction(box);
}

int32_t CDatePicker::GetData(void* buffer, int32_t length) {
  if (length != 4) return 0;
  std::memcpy(buffer, &result, 4);
  return 4;
}

// Counts as a change, so EndEdit will take the value over. Any length but 4 is refused with 0.
int32_t CDatePicker::SetData(const void* buffer, int32_t length) {
  if (length != 4) return 0;
  std::memcpy(&result, buffer, 4);
  changed = 1;
  return 4;
}

// --- CDate ---

const PropertyEntry* CDate::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CFieldWithChoices::GetDescriptor(), "CDate", kClassIdDate,
                                                               {{"Format", kPropTypeShort, &Format, 91}});
  return d.data();
}

int32_t CDate::IsKindOf(int32_t classId) { return classId == kClassIdDate ? 1 : CFieldWithChoices::IsKindOf(classId); }

KLErr CDate::Attach(CPropertyRoot* parent, int32_t source) {
  // A value read from a template is kept; a box attached at any other time starts empty.
  if (!gReadingTemplate) Value = 0;
  return CFieldWithChoices::Attach(parent, source);
}

int32_t CDate::SetLong(int32_t value) {
  // Unlike CDateField, setting the value already held answers 0 here.
  if (value == Value) return 0;
  Value = value;
  Redraw(kDrawContent);
  return 1;
}

std::string CDate::BuildText() {
  std::string text;
  // The choices are asked before the test for 0, so a list can name the empty date; without such a
  // label 0 gives an empty text.
  if (ChoiceLabel(this, Value, &text) || Value == 0) return text;
  unsigned char s[256];
  (void)KLDateTimeString(static_cast<KLSeconds>(Value), Format == 2 ? 1 : 0, 1, s, 255);
  return KLPStrToString(s);
}

// Copies at most maximum bytes and adds no closing zero. A negative maximum copies nothing.
int32_t CDate::GetData(void* buffer, int32_t maximum) {
  const std::string text = BuildText();
  const int32_t n = std::clamp<int32_t>(static_cast<int32_t>(text.size()), 0, std::max(maximum, 0));
  if (n > 0) std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  return n;
}

int32_t CDate::GetDataSize() { return static_cast<int32_t>(BuildText().size()); }

void CDate::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  std::string text = BuildText();
  // Cut for drawing only; GetData and GetDataSize work on the full text.
  if (static_cast<int32_t>(text.size()) > kDateTextMax) text.resize(kDateTextMax);
  DrawLabelText(content, text.data(), static_cast<int32_t>(text.size()));
}

// --- CPeriod ---

const PropertyEntry* CPeriod::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CFieldWithChoices::GetDescriptor(), "CPeriod", kClassIdPeriod,
                       {{"DefTimeUnits", kPropTypeByte, &DefTimeUnits, 97},
                        {"DisplayUnits", kPropTypeLong, &DisplayUnits, 98}});
  return d.data();
}

int32_t CPeriod::IsKindOf(int32_t classId) { return classId == kClassIdPeriod ? 1 : CFieldWithChoices::IsKindOf(classId); }

KLErr CPeriod::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CFieldWithChoices::Attach(parent, source);
  (void)UpdateTextFromValue();
  return err;
}

// Answers 0 when the text can't be stored, leaving the old text and skipping the redraw.
int32_t CPeriod::UpdateTextFromValue() {
  std::string text;
  if (!ChoiceLabel(this, Value, &text)) {
    unsigned char s[256];
    // The content width goes in with the measuring callback, so the text depends on the box's size
    // at the moment of this call.
    WritePeriodText(static_cast<uint32_t>(Value), DisplayUnits, content.right - content.left, MeasurePeriod, this, s);
    text = KLPStrToString(s);
  }
  if (!SetTextBytes(text.data(), static_cast<int32_t>(text.size()))) return 0;
  Redraw(kDrawContent);
  return 1;
}

// Reads typed text as a choice label first and as a period second. The full length is the answer
// even when the text is refused, so a caller can't tell a refusal from it.
int32_t CPeriod::SetData(const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  // The label's length is a single byte, so text past 255 bytes is ignored.
  const int32_t n = std::min(length, 255);
  unsigned char label[256];
  label[0] = static_cast<unsigned char>(n);
  std::memcpy(label + 1, bytes, static_cast<size_t>(n));
  int32_t value = 0;
  // Case is ignored, and the text is rebuilt from Value afterwards: typing "high" for a choice
  // "High" ends up showing "High".
  if (CFieldWithChoices::FindChoiceByLabel(label, &value)) {
    Value = value;
  } else {
    uint32_t seconds = 0;
    if (!ReadPeriodText(static_cast<const char*>(bytes), n, DefTimeUnits, &seconds)) {
      // Value is unchanged, and rebuilding the text from it removes what was typed.
      KLSysBeep();
      (void)UpdateTextFromValue();
      return length;
    }
    Value = static_cast<int32_t>(seconds);
  }
  (void)UpdateTextFromValue();
  return length;
}

void CPeriod::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

void RegisterDateFieldClasses() {
  RegisterBoxClass<CDateField>(kClassIdDateField);
  RegisterBoxClass<CDate>(kClassIdDate);
  RegisterBoxClass<CPeriod>(kClassIdPeriod);
}
