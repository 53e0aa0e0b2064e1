/*
 * Shows a folder's calendar items in a month, week or day form, and turns clicks, keys and
 * commands into navigation, new items and actions on existing ones. OpenTemplate loads the form
 * for a view and fits it to the window. ShowDate then works out the visible range from viewFormId,
 * BuildHeadings relabels and empties the day cells, and Fill puts one box per occurrence into
 * them. A template must therefore be open before a date is shown. Navigation, refreshes and
 * preference changes come back to ShowDate with currentDate or a new date, while ItemChanged only
 * sets a flag that Idle acts on.
 */
#include "client/calendar/calendarview.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "client/calendar/calendaritem.h"
#include "client/forms/fixedlist.h"
#include "client/graphics/dragdrop.h"
#include "client/forms/panebox.h"
#include "client/objects/drawport.h"
#include "client/objects/commander.h"
#include "client/objects/mouse.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

// One opener serves every calendar view in the process. While it is null, CreateItem beeps and
// creates nothing.
CalendarFormOpener gFormOpener = nullptr;

constexpr int32_t kMonthNames = 604;
constexpr int32_t kWeekdayNames = 602;

// The buffer starts zeroed, so a call that writes nothing gives an empty string instead of stray
// bytes.
std::string LongDate(KLSeconds t) {
  unsigned char text[256] = {};
  (void)KLDateString(t, 1, text);
  return KLPStrToString(text);
}

std::string ListText(int32_t list, int32_t item) {
  unsigned char text[256] = {};
  (void)KLGetIndString(text, list, item);
  return KLPStrToString(text);
}

KLSeconds DayStart(KLSeconds t) { return KLStartOfDay(t); }

}  // namespace

void SetCalendarFormOpener(CalendarFormOpener opener) { gFormOpener = opener; }

// Reads the present preference values here, because PreferenceChanged hears only of later changes.
// The folder and the item source are kept as plain pointers and are not deleted by the view, so
// they must outlive it.
CCalendarView::CCalendarView(CMessageList* folder, CMessageListSource* items) : folder_(folder), items_(items) {
  if (folder_ != nullptr && folder_->hooks() != nullptr) clockOffset = folder_->hooks()->ServerClockOffset();
  // The week numbers and the first weekday follow the program's preferences.
  if (CGlobalPrefs* global = GetGlobalPrefs()) {
    int32_t value = 0;
    if (global->GetLong(kPrefShowWeekNumbers, 0, &value)) showWeekNumbers = value != 0;
    // A stored weekday outside 1 to 7 is ignored and the member keeps its default; the heading
    // arithmetic in BuildHeadings counts on that range.
    if (global->GetLong(kPrefFirstWeekday, 0, &value) && value >= 1 && value <= 7) firstWeekday = value;
    lowId = kPrefShowWeekNumbers;
    highId = kPrefFirstWeekday;
    global->AttachClient(this);
  }
}

// Unhooks the view from the preferences, the drop registration and the folder, each of which would
// otherwise keep a pointer or handle to a view that is gone.
CCalendarView::~CCalendarView() {
  if (prefs != nullptr) prefs->DetachClient(this);
  if (hwnd != nullptr) RevokeDropWindow(hwnd);
  if (folder_ != nullptr) folder_->RemoveListener(this);
}

void CCalendarView::PrefsChanged(int32_t id, int32_t value, int32_t type, const void*, int32_t) {
  if (type == kPropTypeLong) PreferenceChanged(id, value);
}

const PropertyEntry* CCalendarView::GetDescriptor() {
  // Built once on the first call and kept for the life of the program, so the returned pointer
  // stays valid for callers that hold on to it.
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CForm::GetDescriptor(), "CCalendarView", kClassIdCalendarView, {});
  return d.data();
}

int32_t CCalendarView::IsKindOf(int32_t classId) {
  return classId == kClassIdCalendarView ? 1 : CForm::IsKindOf(classId);
}

// Command 0 counts as the week view, so a caller with no preference gets that one. An unknown
// command gives -1, which Create turns into an error before it makes a window.
int32_t CCalendarView::FormForCommand(int32_t command) {
  switch (command) {
    case 0:
    case kCmdViewWeek: return kCalendarWeekView;
    case kCmdViewMonth: return kCalendarMonthView;
    case kCmdViewDay:
    case kCmdViewDay2: return kCalendarDayView;
    default: return -1;
  }
}

// The pane has to exist first: the drop registration needs hwnd, and OpenTemplate reads the client
// size from it. The first date is shown only once a form is open, since the range depends on
// viewFormId.
KLErr CCalendarView::Create(CWin* parentWin, const RECT& rect, int32_t viewCommand) {
  const int32_t formId = FormForCommand(viewCommand);
  if (formId < 0) return KLErr(-1);
  if (CreatePane(kCalendarViewNumber, rect, parentWin, parentWin) != 0) return KLErr(-1);
  RegisterDropWindow(hwnd);
  KL_TRY(OpenTemplate(formId));
  ShowNow();
  return kNoErr;
}

// Loads the form for one view and swaps it in. On failure the old form and viewFormId stay in
// force, so the view can go on showing what it had. The new form's cells are still empty on
// return; the caller must follow with ShowDate or ShowNow.
KLErr CCalendarView::OpenTemplate(int32_t formId) {
  // A fresh form replaces the old one only when its template opens.
  CPaneBox* old = root;
  // Clearing root first lets the check after the load tell a new form from the old one.
  root = nullptr;
  // These point at boxes of the old form, which is disposed of below when the load succeeds.
  current = previous = nullptr;
  const KLErr status = IByResource(KLFourCC("QVft"), formId, 0, 0x7000);
  if (status != kNoErr || root == nullptr) {
    if (root != nullptr) CPropertyRoot::Dispose(root);
    root = old;
    return status != kNoErr ? status : KLErr(-1);
  }
  if (old != nullptr) CPropertyRoot::Dispose(old);
  viewFormId = formId;
  KLConsolePrintf("Calendar view %d\n", static_cast<int>(formId));
  // The marked label and the leftover pixels belong to the old form. Kept, they would make
  // MarkToday recolour an unrelated label and skew the first layout.
  todayLabel = -1;
  widthCarry = heightCarry = 0;
  markerId = markerSide = 0;
  ReadLabelColours();
  // laidWidth and laidHeight hold the size the boxes are laid out for at present. They start at
  // the template's size, so the LayoutBy call below receives just the difference to the window.
  laidWidth = templateWidth = root->Bounds.right - root->Bounds.left;
  laidHeight = templateHeight = root->Bounds.bottom - root->Bounds.top;
  if (hwnd != nullptr) {
    RECT client{};
    GetClientRect(hwnd, &client);
    if (client.right > 0 && client.bottom > 0) LayoutBy(client.right - laidWidth, client.bottom - laidHeight);
  }
  InvalidateAll();
  return kNoErr;
}

// Passes on only the change since the last layout. A zero or negative size, as when a window is
// minimised, is skipped, so the boxes are not squeezed to nothing and the stored size stays
// correct.
void CCalendarView::Resized(int32_t width, int32_t height) {
  CForm::Resized(width, height);
  if (root == nullptr || width <= 0 || height <= 0) return;
  LayoutBy(width - laidWidth, height - laidHeight);
  InvalidateAll();
}

// Shifts a box by dx, dy and grows it by dw, dh. An id that the present form lacks is ignored,
// which lets LayoutBy name boxes without checking for them.
void CCalendarView::MoveBox(int32_t id, int32_t dx, int32_t dy, int32_t dw, int32_t dh) {
  // A list's id with sub-index 0 names its first row: lists are found as groups.
  CBox* box = GetBoxByID(id);
  if (box == nullptr) box = GetBoxPtr(id, 0, 1);
  if (box == nullptr || (dx == 0 && dy == 0 && dw == 0 && dh == 0)) return;
  PropRect r = box->Bounds;
  r.left += dx;
  r.right += dx + dw;
  r.top += dy;
  r.bottom += dy + dh;
  box->SetBounds(r);
  // A list places its rows from its own bounds, so they have to be laid out again after the bounds
  // change.
  if (box->IsKindOf(kClassIdFixedList)) static_cast<CFixedList*>(box)->LayoutRows(0);
}

// Spreads a change in window size over the boxes of the present form. The arguments are
// differences and may be negative. Each box is moved relative to where it stands, so applying the
// same change twice would shift the form twice.
void CCalendarView::LayoutBy(int32_t dh, int32_t dv) {
  if (root == nullptr || (dh == 0 && dv == 0)) return;
  laidWidth += dh;
  laidHeight += dv;
  PropRect bounds = root->Bounds;
  bounds.right += dh;
  bounds.bottom += dv;
  root->SetBounds(bounds);
  MoveBox(kCalTitle, 0, 0, dh, 0);
  MoveBox(kCalDateField, dh, 0, 0, 0);
  MoveBox(kCalYear, dh, 0, 0, 0);
  if (viewFormId == kCalendarMonthView) {
    // Integer shares of the change; what is left over waits for the next change.
    const int32_t w = dh + widthCarry, h = dv + heightCarry;
    // Widening by 10 gives column = 1 and a carry of 3; a further 5 makes w = 8, so column = 1
    // again with a carry of 1. Shrinking by 10 gives -1 and -3, as integer division rounds towards
    // zero. Without the carry, a slow drag of a pixel at a time would never widen the columns.
    const int32_t column = w / 7, row = h / 6;
    widthCarry = w - column * 7;
    heightCarry = h - row * 6;
    // A cell moves by the growth of the columns and rows before it and grows by one share itself.
    // With column = 2, the cell in column 3 moves 6 to the right and becomes 2 wider, so
    // neighbours keep their spacing.
    for (int32_t i = 0; i < kCalMaxDays; ++i) {
      const int32_t c = i % 7, r = i / 7;
      MoveBox(kCalDayLabel + i, c * column, r * row, column, 0);
      MoveBox(kCalDayCell + i, c * column, r * row, column, row);
    }
    for (int32_t d = 0; d < 7; ++d) MoveBox(kCalWeekdayHeading + d, d * column, 0, column, 0);
    for (int32_t r = 0; r < 6; ++r) MoveBox(kCalWeekNumber + r, 0, r * row, 0, 0);
  } else if (viewFormId == kCalendarWeekView) {
    const int32_t h = dv + heightCarry;
    const int32_t row = h / 7;
    heightCarry = h - row * 7;
    // The day column takes half of the extra width and the today pane the rest. For dh = 5 that is
    // 2 and 3, so the two sides always add up to dh and no carry is needed.
    const int32_t half = dh / 2;
    for (int32_t i = 0; i < 7; ++i) {
      MoveBox(kCalDayLabel + i, 0, i * row, half, 0);
      MoveBox(kCalDayCell + i, 0, i * row, half, row);
    }
    MoveBox(kCalTodayHeading, half, 0, dh - half, 0);
    MoveBox(kCalTodayPane, half, 0, dh - half, dv);
  } else {
    // The day form has a single day cell, which takes the whole change in height, so no vertical
    // carry is needed.
    const int32_t half = dh / 2;
    MoveBox(kCalDayLabel, 0, 0, half, 0);
    MoveBox(kCalDayCell, 0, 0, half, dv);
    MoveBox(kCalTodayHeading, half, 0, dh - half, 0);
    MoveBox(kCalTodayPane, half, 0, dh - half, dv);
  }
}

// The template must come first, because ShowDate picks its range by viewFormId. If the template
// fails to open, the old view keeps its form and date.
KLErr CCalendarView::SwitchView(int32_t formId, KLSeconds date) {
  KL_TRY(OpenTemplate(formId));
  (void)ShowDate(date);
  return kNoErr;
}

// Remembers the normal colours of the first day label, so that MarkToday can swap them for today
// and put them back later.
void CCalendarView::ReadLabelColours() {
  CBox* label = GetBoxPtr(kCalDayLabel, 0, 1);
  labelFore = label != nullptr ? static_cast<uint32_t>(label->ForeClr) : 0;
  labelBack = label != nullptr ? static_cast<uint32_t>(label->BackClr) : 0;
  // Both being zero covers a missing label as well as a template that sets no colours. Swapping
  // two equal colours would leave today unmarked, so the system's window colours are taken
  // instead.
  if (labelFore == 0 && labelBack == 0) {
    // The window's text on the window's colour, as 0xRRGGBB00.
    const COLORREF fore = PortGetSysColor(COLOR_WINDOWTEXT), back = PortGetSysColor(COLOR_WINDOW);
    // COLORREF keeps red in its lowest byte, so each channel is moved separately. RGB(16, 32, 48)
    // becomes 0x10203000.
    labelFore = (GetRValue(fore) << 24) | (GetGValue(fore) << 16) | (GetBValue(fore) << 8);
    labelBack = (GetRValue(back) << 24) | (GetGValue(back) << 16) | (GetBValue(back) << 8);
  }
}

// The local clock corrected by the server's offset, added in signed 64 bits before narrowing.
// Today's mark, the today pane and new items all use this time, so they agree on which day it is.
KLSeconds CCalendarView::Now() const {
  return static_cast<KLSeconds>(static_cast<int64_t>(KLGetDateTime(nullptr)) + clockOffset);
}

// Setting shown opens the gate for Refresh and PreferenceChanged, which do not redraw before a
// first date has been set.
void CCalendarView::ShowNow() {
  (void)ShowDate(Now());
  shown = 1;
}

void CCalendarView::Refresh() {
  if (shown) (void)ShowDate(currentDate);
}

// Rebuilds the whole view around t. The range and currentRec are stored before BuildHeadings and
// Fill run, since both read them.
bool CCalendarView::ShowDate(KLSeconds t) {
  KLSeconds start = 0, end = 0;
  // A date with no valid range is refused before any member changes, so the view stays as it was.
  if (CalendarViewRange(t, viewFormId, &start, &end, firstWeekday) == 0) return false;
  rangeStart = start;
  rangeEnd = end;
  currentDate = t;
  KLSecondsToDate(t, &currentRec);
  if (folder_ != nullptr && folder_->source() != nullptr) folder_->source()->SetCurrentTime(Now());
  // BuildHeadings also empties the cells, so it has to run before Fill; the other way round, the
  // new boxes would be removed again.
  BuildHeadings();
  Fill(rangeStart, rangeEnd, false);
  if (GetBoxByID(kCalTodayPane) != nullptr) {
    const KLSeconds today = DayStart(Now());
    // A second pass over today alone, whatever date is on display. The end is inclusive, hence the
    // one second taken off.
    Fill(today, today + kCalDay - 1, true);
  }
  LogEntries();
  InvalidateAll();
  return true;
}

// Writes the subjects in the day cells to the console, and only when they differ from the last
// listing, so repeated refreshes do not fill the log. The today pane is left out.
void CCalendarView::LogEntries() {
  std::string listed;
  for (int32_t i = 0; i < kCalMaxDays; ++i) {
    for (CCalendarItem* box : ItemBoxes(kCalDayCell + i)) {
      unsigned char name[256] = {};
      if (box->Item() != nullptr) (void)GetMLItemPString(box->Item(), kMLFieldSubject, name);
      listed += "\"" + KLPStrToString(name) + "\" ";
    }
  }
  if (listed == lastListed_) return;
  lastListed_ = listed;
  KLConsolePrintf("Calendar lists %s\n", listed.empty() ? "nothing" : listed.c_str());
}

// Sets the title, date controls and labels from currentRec and rangeStart, then clears the cells
// for Fill. Controls that the present form does not have are skipped.
void CCalendarView::BuildHeadings() {
  auto setText = [this](int32_t id, const std::string& s) {
    CBox* box = GetBoxPtr(id, 0, 1);
    if (box != nullptr) (void)SetBoxData(box, s.data(), static_cast<int32_t>(s.size()));
  };
  // The date passes through the field as a signed number. Navigate casts it back to KLSeconds, so
  // a time above 2^31 survives the round trip.
  if (CBox* field = GetBoxPtr(kCalDateField, 0, 1)) (void)SetBoxLong(field, static_cast<int32_t>(currentDate));
  if (CBox* month = GetBoxPtr(kCalMonthChoice, 0, 1)) (void)SetBoxLong(month, currentRec.month);
  if (CBox* year = GetBoxPtr(kCalYear, 0, 1)) (void)SetBoxLong(year, currentRec.year);
  std::string title;
  if (viewFormId == kCalendarMonthView) {
    title = ListText(kMonthNames, currentRec.month) + " " + std::to_string(currentRec.year);
    ShowWeekNumbers();
    // Weekdays are numbered 1 to 7 and wrap round. With firstWeekday = 2, d = 0 gives (1 + 0) % 7
    // + 1 = 2 and d = 6 gives 7 % 7 + 1 = 1.
    for (int32_t d = 0; d < 7; ++d) setText(kCalWeekdayHeading + d, ListText(kWeekdayNames, (firstWeekday - 1 + d) % 7 + 1));
  } else if (viewFormId == kCalendarWeekView) {
    // 518400 seconds are six days of 86400, which gives the seventh and last day of the week.
    const KLSeconds last = rangeStart + 518400;
    title = LongDate(rangeStart) + " - " + LongDate(last);
    if (showWeekNumbers) {
      // The week is taken from the last day shown and padded to two digits, so week 5 reads W05.
      const int32_t week = KLWeekOfYear(last);
      title += "  W" + std::string(week < 10 ? "0" : "") + std::to_string(week);
    }
  } else {
    title = LongDate(rangeStart);
    if (DayStart(Now()) == rangeStart) title = ListText(kCalTexts, 6) + title;
  }
  setText(kCalTitle, title);
  for (int32_t i = 0; i < kCalMaxDays; ++i) {
    CBox* label = GetBoxPtr(kCalDayLabel + i, 0, 1);
    // Labels are numbered without gaps from the first day, so the first one missing marks the end
    // of this form's days.
    if (label == nullptr) break;
    const KLSeconds day = rangeStart + static_cast<KLSeconds>(i) * kCalDay;
    KLDateTimeRec rec{};
    KLSecondsToDate(day, &rec);
    setText(kCalDayLabel + i, viewFormId == kCalendarMonthView ? std::to_string(rec.day) : LongDate(day));
    label->Attrs &= ~(0x80u | 0x800u);
    EmptyCell(kCalDayCell + i);
  }
  MarkToday();
  // The today pane has no day label, so the loop above does not reach it. Without this its entries
  // would pile up with each refresh.
  EmptyCell(kCalTodayPane);
}

// Called from BuildHeadings and again when the preference changes. When the numbers are off, the
// boxes are both blanked and made inactive, so no old number stays visible.
void CCalendarView::ShowWeekNumbers() {
  for (int32_t row = 0; row < 6; ++row) {
    CBox* box = GetBoxPtr(kCalWeekNumber + row, 0, 1);
    if (box == nullptr) continue;
    std::string text;
    // Numbers appear only when rows start on weekday 2, because the offset of 259200 seconds
    // below, three days, reaches Thursday only from a Monday.
    const bool on = viewFormId == kCalendarMonthView && firstWeekday == 2 && showWeekNumbers;
    if (on) {
      // The week of the row's Thursday.
      const KLSeconds thursday = rangeStart + 259200 + static_cast<KLSeconds>(row) * kCalWeek;
      text = std::to_string(KLWeekOfYear(thursday));
    }
    (void)SetBoxData(box, text.data(), static_cast<int32_t>(text.size()));
    (void)box->SetActive(on ? 1 : 0);
  }
}

// Swaps the text and background colours of today's label. The earlier mark is undone first, since
// after a move to another range the same label may stand for a different day.
void CCalendarView::MarkToday() {
  auto colour = [this](int32_t index, bool swapped) {
    CBox* label = GetBoxPtr(kCalDayLabel + index, 0, 1);
    if (label == nullptr) return;
    label->ForeClr = static_cast<int32_t>(swapped ? labelBack : labelFore);
    label->BackClr = static_cast<int32_t>(swapped ? labelFore : labelBack);
    label->Attrs |= kBoxOwnColours;
  };
  if (todayLabel >= 0) colour(todayLabel, false);
  todayLabel = -1;
  const KLSeconds today = DayStart(Now());
  if (today < rangeStart || today > rangeEnd) return;
  // Whole days since the start of the range. If the range began on the 1st and today is the 4th,
  // the index is 3.
  const int32_t index = static_cast<int32_t>((today - rangeStart) / kCalDay);
  if (GetBoxPtr(kCalDayLabel + index, 0, 1) == nullptr) return;
  colour(index, true);
  todayLabel = index;
}

// Removes the entries of one cell. A missing cell is ignored, so callers may name cells that the
// present form lacks.
void CCalendarView::EmptyCell(int32_t id) {
  CGroup* cell = GetBoxByID(id);
  if (cell == nullptr) return;
  // Focus and click pointers into this cell are dropped before its boxes go, or later input would
  // reach boxes that are no longer in the form. The cell itself survives, so a focus on it is
  // kept.
  if (current != nullptr && IsBoxInside(current, cell) && current != cell) current = nullptr;
  if (previous != nullptr && IsBoxInside(previous, cell) && previous != cell) previous = nullptr;
  if (lastClicked_ != nullptr && IsBoxInside(lastClicked_, cell)) lastClicked_ = nullptr;
  if (helpBox_ != nullptr && IsBoxInside(helpBox_, cell)) helpBox_ = nullptr;
  while (cell->CountChildren() > 0) cell->RemoveChild(cell->ChildAt(cell->CountChildren() - 1));
  // A list scrolled down would otherwise begin its new entries at the old scroll position.
  if (cell->IsKindOf(kClassIdFixedList)) static_cast<CFixedList*>(cell)->topIndex = 0;
}

// The entries take clicks and drags when the form is editable, or when the folder takes
// changes to its items (else every change would be refused).
bool CCalendarView::FormEditable() { return root != nullptr && ((root->Attrs & kBoxEditable) != 0 || ChangesAllowed()); }

// Collects the occurrences between start and end, sorts them, and adds a box for each one. With
// todayPane set they all go into the today pane; otherwise each goes into the cell of its day.
// Expects the target cells to be empty.
void CCalendarView::Fill(KLSeconds start, KLSeconds end, bool todayPane) {
  if (items_ == nullptr) return;
  OccurrenceList list(start, end, Now());
  for (int32_t row = 0; row < items_->slotCount(); ++row) {
    const MLItem* item = items_->ItemAt(row);
    // An item deleted (here or by another session) shows nowhere.
    if (item == nullptr || (item->info.flagsA & kMLStatusADeleted) != 0) continue;
    CalendarRec rec{};
    (void)FillCalendarRec(item, &rec);
    (void)AddItemOccurrences(&list, rec, static_cast<uint16_t>(row));
  }
  // Boxes are appended to their cells in list order, so sorting here decides the order on screen
  // and which entry ProposedTime takes as a day's last.
  SortAndMarkOccurrences(&list);
  const int32_t style = todayPane || viewFormId == kCalendarWeekView ? kCalStyleLine
                        : viewFormId == kCalendarMonthView        ? kCalStyleMonth
                                                                  : kCalStyleDetailed;
  CGroup* todayCell = GetBoxByID(kCalTodayPane);
  const bool hasTodayPane = todayCell != nullptr;
  const KLSeconds todayStart = list.todayStart();
  // Click tests kBoxNoFocus to learn that the form will not open an entry itself, so the two
  // places have to agree.
  const uint32_t editable = FormEditable() ? kBoxEditable : kBoxNoFocus;
  // Each cell is looked up once per fill, and the keyboard order is numbered once when the
  // boxes are in: neither costs a walk of the whole form for every box.
  std::array<CGroup*, kCalMaxDays> dayCells{};
  for (int32_t i = 0; i < kCalMaxDays; ++i) dayCells[static_cast<size_t>(i)] = GetBoxByID(kCalDayCell + i);
  CKeyOrderBatch batch(this);
  for (const OccurrenceEntry& entry : list.entries()) {
    if (items_->ItemAt(entry.itemIndex) == nullptr) continue;
    const bool toDoToday = entry.toDo && entry.displayTime >= todayStart && entry.displayTime <= todayStart + kCalDay - 1;
    if (!todayPane && hasTodayPane && toDoToday) continue;  // the today pane shows it
    CGroup* cell = todayCell;
    if (!todayPane) {
      // KLSeconds is unsigned, so an earlier time would wrap to a huge day number in the
      // subtraction below.
      if (entry.displayTime < rangeStart) continue;
      // A time 200000 seconds after the start gives 200000 / 86400 = 2, the third cell. Days
      // beyond the last cell get no cell.
      const KLSeconds day = (entry.displayTime - rangeStart) / kCalDay;
      cell = day < static_cast<KLSeconds>(kCalMaxDays) ? dayCells[static_cast<size_t>(day)] : nullptr;
    }
    auto* box = new CCalendarItem(this, items_, entry, style);
    if (box == nullptr) return;
    box->Attrs |= 0x1200u | editable | (entry.rank == 1 ? 0x01u : 0u);
    // A box that could not be added has no group to own it, so it is disposed of here.
    if (AddBoxToGroup(cell, -1, box) == 0) CPropertyRoot::Dispose(box);
  }
}

// Turns a control's id or a next/previous command into a new date for ShowDate. The general
// commands are first mapped to the month, week or day step of the present view. The value matters
// only for the month, year and date controls.
void CCalendarView::Navigate(int32_t id, int32_t value) {
  if (id == kCmdNextPeriod) id = viewFormId == kCalendarMonthView ? kCalNextMonth
                                : viewFormId == kCalendarWeekView   ? kCalNextWeek
                                                                    : kCalNextDay;
  if (id == kCmdPreviousPeriod) id = viewFormId == kCalendarMonthView ? kCalPrevMonth
                                    : viewFormId == kCalendarWeekView   ? kCalPrevWeek
                                                                        : kCalPrevDay;
  KLDateTimeRec rec = currentRec;
  auto showRec = [this](KLDateTimeRec* r) {
    // Keep the day inside the month it lands in.
    const int32_t days = KLDaysInMonth(r->month, r->year);
    // From 31 January, the next month would be 31 February; the day becomes 28, or 29 in a leap
    // year. The shortened day is kept afterwards, so a further step lands on 28 or 29 March.
    if (days > 0 && r->day > days) r->day = static_cast<int16_t>(days);
    KLSeconds t = 0;
    if (KLDateToSeconds(r, &t)) (void)ShowDate(t);
  };
  switch (id) {
    case kCalMonthChoice:
      // Other values name no month, so they are ignored instead of reaching the date conversion.
      if (value < 1 || value > 12) return;
      rec.month = static_cast<int16_t>(value);
      showRec(&rec);
      return;
    case kCalPrevMonth:
      if (rec.month == 1) {
        if (rec.year <= kCalFirstYear) return;
        rec.month = 12;
        --rec.year;
      } else {
        --rec.month;
      }
      showRec(&rec);
      return;
    case kCalNextMonth:
      if (rec.month == 12) {
        if (rec.year >= kCalLastYear) return;
        rec.month = 1;
        ++rec.year;
      } else {
        ++rec.month;
      }
      showRec(&rec);
      return;
    case kCalYear:
      rec.year = static_cast<int16_t>(std::clamp(value, kCalFirstYear, kCalLastYear));
      showRec(&rec);
      return;
    case kCalPrevYear:
      if (rec.year <= kCalFirstYear) return;
      --rec.year;
      showRec(&rec);
      return;
    case kCalNextYear:
      if (rec.year >= kCalLastYear) return;
      ++rec.year;
      showRec(&rec);
      return;
    case kCalPrevWeek:
    case kCalPrevDay: {
      const KLSeconds step = id == kCalPrevWeek ? kCalWeek : kCalDay;
      // Keeps the unsigned subtraction from wrapping. currentDate is not before rangeStart, so if
      // rangeStart exceeds the step, currentDate does too.
      if (rangeStart > step) (void)ShowDate(currentDate - step);
      return;
    }
    case kCalNextWeek:
    case kCalNextDay: {
      const KLSeconds step = id == kCalNextWeek ? kCalWeek : kCalDay;
      if (rangeStart < 0xFFFFFFFFu - step) (void)ShowDate(currentDate + step);
      return;
    }
    case kCalToday:
      ShowNow();
      return;
    case kCalDateField:
      (void)ShowDate(static_cast<KLSeconds>(value));
      return;
    default:
      return;
  }
}

// Maps a day's label or cell to its offset from rangeStart, or gives -1 for other boxes. A weekday
// heading counts as the day in its column of the first row.
int32_t CCalendarView::DayIndexOf(int32_t boxId) const {
  if (boxId >= kCalDayLabel && boxId < kCalDayLabel + kCalMaxDays) return boxId - kCalDayLabel;
  if (boxId >= kCalDayCell && boxId < kCalDayCell + kCalMaxDays) return boxId - kCalDayCell;
  if (boxId >= kCalWeekdayHeading && boxId < kCalWeekdayHeading + 7) return boxId - kCalWeekdayHeading;
  return -1;
}

int64_t CCalendarView::ProposedTime(int32_t boxId, bool* toDo) {
  *toDo = false;
  if (boxId == kCalTodayPane || boxId == kCalTodayHeading) {
    *toDo = true;
    return 0;
  }
  const int32_t index = DayIndexOf(boxId);
  if (index < 0) return -1;
  const KLSeconds dayStart = rangeStart + static_cast<KLSeconds>(index) * kCalDay;
  std::vector<CCalendarItem*> boxes = ItemBoxes(kCalDayCell + index);
  if (!boxes.empty()) {
    // Builds on the end of the last entry in the cell, so that a new event follows the ones
    // already there.
    const OccurrenceEntry& last = boxes.back()->entry();
    KLSeconds end = last.start + last.length;
    KLDateTimeRec rec{};
    KLSecondsToDate(end, &rec);
    if (rec.minute != 0 || rec.second != 0) {
      rec.minute = rec.second = 0;
      // An end that is not on the hour moves to a later full hour, but not before nine: 10:20
      // becomes 11:00 and 7:15 becomes 9:00. An end exactly on the hour, such as 7:00, is kept.
      if (rec.hour < 9) {
        rec.hour = 9;
      } else if (rec.hour < 23) {
        ++rec.hour;
      } else {
        rec.hour = 0;
      }
      KLSeconds t = 0;
      if (KLDateToSeconds(&rec, &t)) end = t;
    }
    // An entry that runs on into another day gives no usable time in this one, so the default of
    // nine o'clock applies.
    if (DayStart(end) == dayStart) return end;
  }
  return dayStart + kCalNineOClock;
}

NewCalendarItem CCalendarView::NewItemFor(int32_t command, KLSeconds start, uint32_t duration) {
  NewCalendarItem item;
  item.command = command;
  item.toDo = command == kCmdNewToDo;
  if (command == kCmdNewGreeting) {
    item.type = KLFourCC("QVft");
    item.formId = kFormNewGreeting;
    item.objectType = 17;
  } else {
    item.type = KLFourCC("QVuf");
    item.formId = item.toDo ? kFormNewToDo : kFormNewEvent;
    item.objectType = 12;
  }
  // A to-do belongs to a day and not to an hour, so its time of day is dropped.
  item.start = item.toDo ? DayStart(start) : start;
  item.duration = duration;
  return item;
}

// Hands the new item to the registered opener, and beeps if there is none or it declines. On
// success the view moves to the item's date, so the user sees the day it was made for.
bool CCalendarView::CreateItem(int32_t command, KLSeconds start, uint32_t duration) {
  const NewCalendarItem item = NewItemFor(command, start, duration);
  if (gFormOpener == nullptr || !gFormOpener(folder_, item)) {
    KLSysBeep();
    return false;
  }
  (void)ShowDate(item.start);
  return true;
}

// Starts from the current time and lets the focused box refine it. A focus in the today pane turns
// a new event into a to-do for today; a new greeting keeps its command.
void CCalendarView::NewItemCommand(int32_t command) {
  KLSeconds when = Now();
  int32_t id = -1, sub = 0;
  GetFocusBoxID(&id, &sub);
  if (id >= 0) {
    bool toDo = false;
    const int64_t proposed = ProposedTime(id, &toDo);
    if (toDo && command == kCmdNewEvent) command = kCmdNewToDo;
    // Both 0 and -1 carry no time of their own, so the current time stays.
    if (proposed > 0) when = static_cast<KLSeconds>(proposed);
    if (toDo) when = DayStart(Now());
  }
  (void)CreateItem(command, when, command == kCmdNewToDo ? 0 : kCalEventLength);
}

bool CCalendarView::ChangesAllowed() const {
  return folder_ != nullptr && folder_->hooks() != nullptr && (folder_->hooks()->DocumentFlags() & kDocAllowsChanges);
}

KLErr CCalendarView::SendItemField(uint16_t field, int32_t index, uint32_t value) {
  // Without the folder's leave a change would show as made and vanish at the next refresh:
  // it is refused instead.
  if (!ChangesAllowed()) {
    KLSysBeep();
    return KLErr(4);
  }
  // The value is sent with its highest byte first, whatever the machine's own order: 0x01020304
  // goes out as 01 02 03 04.
  uint8_t data[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return folder_->hooks()->SetItemField(field, index, data, 4, 14);
}

void CCalendarView::OpenSelected() {
  for (CCalendarItem* box : SelectedItemBoxes()) {
    const MLItem* item = box->Item();
    if (item == nullptr || (item->info.flagsA & kMLStatusADeleted)) continue;
    if (folder_ != nullptr && folder_->hooks() != nullptr) (void)folder_->hooks()->OpenItem(RowItem(item));
  }
}

// Handles the calendar's own commands first, then offers the rest to the shared list commands, and
// last to the form. Deleting is not in the switch, so it takes the second path.
int32_t CCalendarView::DoCommand(int32_t command) {
  int32_t result = 0;
  switch (command) {
    case kCmdCalNew:
      NewItemCommand(gEventState.shift ? kCmdNewToDo : kCmdNewEvent);
      return 1;
    case kCmdCalOpen:
      OpenSelected();
      return 1;
    case kCmdViewMonth:
    case kCmdViewWeek:
    case kCmdViewDay:
    case kCmdViewDay2: {
      int32_t id = -1, sub = 0;
      GetFocusBoxID(&id, &sub);
      bool toDo = false;
      const int64_t day = id >= 0 ? ProposedTime(id, &toDo) : -1;
      // The new view opens on the day of the focused box. The today pane proposes 0 and other
      // boxes -1, and in both cases the date on display is kept.
      const KLSeconds date = day > 0 ? static_cast<KLSeconds>(day) : currentDate;
      (void)SwitchView(FormForCommand(command), date);
      return 1;
    }
    case kCmdCommandStates:
      UpdateMenus();
      return 1;
    case kCmdNewToDo:
    case kCmdNewEvent:
    case kCmdNewGreeting:
      NewItemCommand(command);
      return 1;
    case kCmdNextPeriod:
    case kCmdPreviousPeriod:
      Navigate(command, 0);
      return 1;
    default:
      break;
  }
  if (command == kCmdCalPrint) return ::DispatchListCommand(this, 9, &result) ? 1 : CForm::DoCommand(command);
  if (::DispatchListCommand(this, command, &result)) return 1;
  return CForm::DoCommand(command);
}

int32_t CCalendarView::DoKey(int32_t character, int32_t key) {
  switch (key) {
    case VK_PRIOR: return DoCommand(kCmdPreviousPeriod);
    case VK_NEXT: return DoCommand(kCmdNextPeriod);
    case VK_HOME: Navigate(kCalToday, 0); return 1;
    case VK_RETURN: return DoCommand(kCmdCalOpen);
    case VK_BACK:
    case VK_DELETE: return DoCommand(kCmdCalDelete);
    default: return CForm::DoKey(character, key);
  }
}

int32_t CCalendarView::OnBoxAction(CBox* box) {
  // The navigation controls have consecutive ids from the month choice to the date field. A
  // control numbered outside that range would not reach Navigate; Click relies on the same range.
  if (box != nullptr && box->ID >= kCalMonthChoice && box->ID <= kCalDateField) {
    int32_t value = 0;
    (void)GetBoxLong(box, &value);
    Navigate(box->ID, value);
    return 1;
  }
  return CForm::OnBoxAction(box);
}

void CCalendarView::Click(POINT local) {
  CBox* hit = nullptr;
  if (root != nullptr)
    hit = root->HitTest(local.x - root->Bounds.left, local.y - root->Bounds.top,
                        [](CBox* b, void*) -> int32_t { return (b->Attrs & kBoxInactive) ? 0 : 1; }, nullptr);
  // The arrows and "This Week" step the view also where the calendar's form is not editable
  // (a button of a form that takes no changes ignores its click).
  if (hit != nullptr && hit->IsKindOf(kClassIdButton) && hit->ID >= kCalMonthChoice && hit->ID <= kCalDateField &&
      !hit->IsEditable()) {
    Navigate(hit->ID, 0);
    return;
  }
  CForm::Click(local);
  if (doubleClicked == 0 || hit == nullptr) return;
  // An event box that takes clicks was opened by the form already.
  if (hit->IsKindOf(kClassIdCalendarItem)) {
    // An entry marked kBoxNoFocus is not opened by the form, so it is opened here. The flag test
    // keeps an editable entry from being opened twice.
    if (hit == current && (hit->Attrs & kBoxNoFocus) != 0) OnBoxDefault(local.x, local.y, hit);
    return;
  }
  // Anywhere else in a day (its cell, its label, the today pane) a double click makes a new
  // item there; a box that opens on its own was handled by the form.
  if ((hit->Attrs & kBoxOpens) == 0) OnBoxDefault(local.x, local.y, hit);
}

// Opens an entry, or creates a new item in the day that was hit. Reached from Click, and also
// usable by the form for boxes that open by themselves.
void CCalendarView::OnBoxDefault(int32_t /*x*/, int32_t /*y*/, CBox* box) {
  if (box == nullptr) return;
  if (box->IsKindOf(kClassIdCalendarItem)) {
    const MLItem* item = static_cast<CCalendarItem*>(box)->Item();
    if (item == nullptr || (item->info.flagsA & kMLStatusADeleted)) return;
    if (folder_ != nullptr && folder_->hooks() != nullptr) (void)folder_->hooks()->OpenItem(RowItem(item));
    return;
  }
  CBox* owner = box;
  // The hit may be a box deep inside a cell, so the search climbs through the parents to the one
  // that stands for a day or the today pane. Reaching the top without one means no day was hit.
  while (owner != nullptr && DayIndexOf(owner->ID) < 0 && owner->ID != kCalTodayPane && owner->ID != kCalTodayHeading) {
    owner = owner->GetParent();
  }
  if (owner == nullptr) return;
  bool toDo = false;
  const int64_t proposed = ProposedTime(owner->ID, &toDo);
  if (proposed < 0) return;
  int32_t command = toDo ? kCmdNewToDo : kCmdNewEvent;
  if (folder_ != nullptr && folder_->objectType == 20) command = kCmdNewGreeting;
  const KLSeconds when = toDo ? DayStart(Now()) : static_cast<KLSeconds>(proposed);
  (void)CreateItem(command, when, command == kCmdNewToDo ? 0 : kCalEventLength);
}

void CCalendarView::UpdateMenus() {
  int32_t selected = 0;
  UpdateListCommandStates(this, false, &selected);
  if (gMenuBar != nullptr) {
    const int32_t checked = viewFormId == kCalendarMonthView ? kCmdViewMonth
                            : viewFormId == kCalendarWeekView ? kCmdViewWeek
                                                              : kCmdViewDay;
    (void)gMenuBar->CheckItem(checked);
  }
  CForm::UpdateMenus();
}

void CCalendarView::SetStatus(const std::string& text) {
  statusText = text;
  // Walks up the parents to the nearest top window, which owns the status bar. Without one, the
  // text is only kept in statusText.
  for (CView* v = parent; v != nullptr; v = v->parent) {
    if (static_cast<CWin*>(v)->IsTopWindow()) {
      (void)static_cast<CWin*>(v)->SetStatusText(0, text.c_str());
      break;
    }
  }
}

int32_t CCalendarView::Idle() {
  const KLSeconds now = Now();
  const int32_t minute = static_cast<int32_t>(now / 60);
  // Idle runs often, but the status text is rebuilt only when the minute changes.
  if (minute != lastMinute) {
    lastMinute = minute;
    unsigned char time[256] = {};
    (void)KLTimeString(now, 0, time);
    SetStatus(LongDate(now) + " " + KLPStrToString(time));
  }
  if (redisplayPending) {
    // Cleared before the rebuild, so that a change reported while it runs is picked up by the next
    // call instead of being lost.
    redisplayPending = 0;
    (void)ShowDate(currentDate);
  }
  return CForm::Idle();
}

// A new first weekday shifts the range, so everything is rebuilt. The week numbers do not affect
// the range, so their boxes alone are updated.
void CCalendarView::PreferenceChanged(int32_t id, int32_t value) {
  if (id == kPrefFirstWeekday) {
    if (value < 1 || value > 7) return;
    firstWeekday = value;
    if (shown) (void)ShowDate(currentDate);
  } else if (id == kPrefShowWeekNumbers) {
    showWeekNumbers = value != 0;
    if (shown) {
      ShowWeekNumbers();
      InvalidateAll();
    }
  }
}

void CCalendarView::RowsChanged(const int32_t* /*rows*/, int32_t count) {
  if (count > 0) Refresh();
}

void CCalendarView::RowChanged(int32_t /*row*/, int32_t /*how*/, const MLItem* /*old*/) { Refresh(); }

void CCalendarView::LoadingEnded() { Refresh(); }

// Only sets a flag, so that many changes in a row cost one rebuild at the next Idle.
void CCalendarView::ItemChanged(int32_t /*dsRow*/, int32_t /*redraw*/) { redisplayPending = 1; }

// Returns pointers to boxes the cell still holds. They are good only until the cell is next
// emptied, so callers use them at once and do not store them.
std::vector<CCalendarItem*> CCalendarView::ItemBoxes(int32_t cellId) {
  std::vector<CCalendarItem*> out;
  CGroup* cell = GetBoxByID(cellId);
  if (cell == nullptr) return out;
  for (int32_t i = 0; i < cell->CountChildren(); ++i) {
    CBox* box = cell->ChildAt(i);
    if (box != nullptr && box->IsKindOf(kClassIdCalendarItem)) out.push_back(static_cast<CCalendarItem*>(box));
  }
  return out;
}

// Gathers the selected, highlighted or current entries from the day cells and then the today pane.
// An item shown in several places can appear more than once, so callers that count items must drop
// the repeats.
std::vector<CCalendarItem*> CCalendarView::SelectedItemBoxes() {
  std::vector<CCalendarItem*> out;
  auto take = [&out, this](int32_t cellId) {
    for (CCalendarItem* box : ItemBoxes(cellId)) {
      if (box->IsSelected() || box->IsHilited() || box == current) out.push_back(box);
    }
  };
  for (int32_t i = 0; i < kCalMaxDays; ++i) take(kCalDayCell + i);
  take(kCalTodayPane);
  return out;
}

// Applies the action to the selected items for scope 0, or to every slot otherwise, and returns
// how many the action asked to count. The rows are gathered before the first call, so an action
// that alters the selection does not alter the walk.
int32_t CCalendarView::ForEachItem(CItemAction* action, int32_t scope, bool reverse) {
  if (items_ == nullptr) return 0;
  // Each item once, however many segments of it are selected.
  std::vector<int32_t> rows;
  if (scope == 0) {
    for (CCalendarItem* box : SelectedItemBoxes()) {
      const int32_t row = box->entry().itemIndex;
      if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    }
  } else {
    for (int32_t row = 0; row < items_->slotCount(); ++row) rows.push_back(row);
  }
  if (reverse) std::reverse(rows.begin(), rows.end());
  CServerObjHooks* hooks = folder_ != nullptr ? folder_->hooks() : nullptr;
  int32_t counted = 0;
  for (int32_t row : rows) {
    const MLItem* item = items_->ItemAt(row);
    if (item == nullptr) continue;
    const int32_t flags = action->Apply(RowItem(item));
    // Counted before the test for stopping, so the item that ends the walk is still included.
    if (flags & kWalkCount) ++counted;
    if (!(flags & kWalkContinue)) break;
    if (flags & kWalkRedraw) redisplayPending = 1;
    // Waits for room in the send buffer before the next item, unless the action says it sent
    // nothing that needs it. A failed wait ends the walk early with the count so far.
    if (!(flags & kWalkNoWait) && hooks != nullptr && !hooks->WaitForQVPBuffer()) break;
  }
  return counted;
}

// Passes every existing item to CountMLItem with a note of whether it is selected. Repeated rows
// in the selection do no harm, since each row is only looked up and is counted once.
void CCalendarView::GetSelectionInfo(SelectionInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (items_ == nullptr) return;
  std::vector<int32_t> selected;
  for (CCalendarItem* box : SelectedItemBoxes()) selected.push_back(box->entry().itemIndex);
  for (int32_t row = 0; row < items_->slotCount(); ++row) {
    const MLItem* item = items_->ItemAt(row);
    if (item == nullptr) continue;
    const bool isSelected = std::find(selected.begin(), selected.end(), row) != selected.end();
    CountMLItem(item, info, isSelected, true);
  }
}

int32_t CCalendarView::CountSelectedItems() {
  std::vector<int32_t> rows;
  for (CCalendarItem* box : SelectedItemBoxes()) {
    if (std::find(rows.begin(), rows.end(), box->entry().itemIndex) == rows.end()) rows.push_back(box->entry().itemIndex);
  }
  return static_cast<int32_t>(rows.size());
}

// Lets the property system create a view from its class id. The factory passes no folder and no
// items.
void RegisterCalendarViewClass() {
  (void)RegClassProc(kClassIdCalendarView, []() -> CPropertyRoot* { return new CCalendarView; });
}
