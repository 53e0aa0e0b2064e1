/*
 * Draws one calendar entry as a box, describes it in text and turns clicks on its left edge into
 * changes of the underlying item. The box keeps only a copy of the entry and an index, so each
 * operation looks the record up again and gives up quietly when it is gone. The same text helpers
 * feed the drawing, the tip and the exported text, which keeps the three in step. Changes follow
 * one path: ask the view for permission, alter a copy of the record, store it in the list, then
 * have the view send the single field.
 */
#include "client/calendar/calendaritem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/calendar/calendarview.h"
#include "client/lists/listsource.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "client/objects/textsink.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/gdi.h"
#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

// Colours here are 0xRRGGBBAA with a low byte of FF when set. Even black is therefore non-zero,
// which leaves 0 free to mean that no colour was chosen.
constexpr uint32_t kColourSet = 0xFF;
constexpr uint32_t kBlack = 0x000000FF;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kLightGrey = 0xE6E6E6FF;
constexpr uint32_t kHalfDay = 43200;
constexpr int32_t kTipMax = 255;

// Drops the low byte and hands the rest to GDI's own order: 0xFF0000FF becomes RGB(255, 0, 0).
COLORREF Colour(uint32_t rgba) { return RGB((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF); }

std::string ListText(int32_t list, int32_t item) {
  // Zeroed so that a call which writes nothing leaves a length byte of 0, read back as an empty
  // string. The helpers below rely on the same thing.
  unsigned char text[256] = {};
  (void)KLGetIndString(text, list, item);
  return KLPStrToString(text);
}

std::string TimeText(KLSeconds t) {
  unsigned char text[256] = {};
  (void)KLTimeString(t, 0, text);
  return KLPStrToString(text);
}

std::string DateText(KLSeconds t, int form) {
  unsigned char text[256] = {};
  (void)KLDateString(t, form, text);
  return KLPStrToString(text);
}

std::string FieldText(const MLItem* item, uint16_t id) {
  unsigned char text[256] = {};
  if (!GetMLItemPString(item, id, text)) return {};
  return KLPStrToString(text);
}

}  // namespace

CCalendarItem::CCalendarItem(CCalendarView* view, CMessageListSource* items, const OccurrenceEntry& entry, int32_t style)
    : view_(view), items_(items), entry_(entry), style_(style) {
  // The font size has to be set before drawing, since SetupFont and the line metrics in
  // DrawContent follow from it. The colours are worked out once, from the item as it stands now;
  // drawing only reads them.
  FontSize = static_cast<int16_t>(style == kCalStyleMonth ? 8 : 10);
  ChooseColours();
  MarkInitialised();
}

const PropertyEntry* CCalendarItem::GetDescriptor() {
  // Built on the first call and kept for the life of the program, so the pointer returned stays
  // valid.
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CBox::GetDescriptor(), "CCalendarItem", kClassIdCalendarItem, {});
  return d.data();
}

int32_t CCalendarItem::IsKindOf(int32_t classId) {
  return classId == kClassIdCalendarItem ? 1 : CBox::IsKindOf(classId);
}

const MLItem* CCalendarItem::Item() const { return items_ != nullptr ? items_->ItemAt(entry_.itemIndex) : nullptr; }

// A continued segment is refused because its start is not the start of the event, so a drag there
// would have no sensible origin.
bool CCalendarItem::IsMovableEvent() const {
  const MLItem* item = Item();
  return item != nullptr && !IsToDo() && entry_.continued == 0 && (item->info.flagsA & kMLStatusAFlagged);
}

// The item's own colour wins over the grey given to events longer than one day; exactly 86400
// seconds still counts as a single day and gets no grey.
void CCalendarItem::ChooseColours() {
  backColour = textColour = 0;
  const MLItem* item = Item();
  if (item == nullptr) return;
  CalendarRec rec{};
  (void)FillCalendarRec(item, &rec);
  if ((rec.colour & kColourSet) == kColourSet) {
    backColour = rec.colour;
    textColour = kBlack;
  } else if (!rec.isToDo && rec.duration > 86400) {
    backColour = kLightGrey;
    textColour = kBlack;
  }
  // Overdue changes only the text when the item already has a background. White is filled in
  // otherwise, so that the test below also marks the box as having its own colours.
  if (IsToDo() && entry_.overdue) {
    textColour = kRed;
    if (backColour == 0) backColour = kWhite;
  }
  if (backColour != 0) Attrs |= kBoxOwnColours;
}

// An empty result means the line does not apply or has no text; DrawContent leaves no gap for it
// and TipText adds nothing.
std::string CCalendarItem::DetailLine(int32_t n) const {
  const MLItem* item = Item();
  if (item == nullptr) return {};
  CalendarRec rec{};
  (void)FillCalendarRec(item, &rec);
  std::string label = ListText(kCalDetailLabels, n), text;
  switch (n) {
    case 1:
      if (!IsToDo()) return {};
      // List entries count from 1 while the status counts from 0, so status 1 reads entry 2. The
      // repeat names below are shifted in the same way.
      text = ListText(kToDoStateNames, rec.toDoStatus + 1);
      break;
    case 2:
      text = FieldText(item, kCalFieldType);
      break;
    case 3:
      if (!IsRepeating(rec.repeatKind)) return {};
      text = ListText(kRepeatKindNames, rec.repeatKind + 1);
      break;
    case 4:
      if (!IsRepeating(rec.repeatKind) || rec.repeatUntil == 0) return {};
      text = DateText(rec.repeatUntil, 1);
      break;
    case 5:
      text = FieldText(item, kCalFieldLocation);
      break;
    case 6:
      // Replaces the label fetched above: which of two captions fits the name depends on the
      // item's status flag.
      label = ListText(kCalTexts, (item->info.flagsA & kMLStatusAFlagged) ? 4 : 3);
      text = FieldText(item, kMLFieldName);
      break;
    case 7: {
      if (IsToDo() || rec.duration == 0) return {};
      char duration[64] = {};
      (void)KLDurationToString(rec.duration, duration, 63, kKLDurationShort,
                               kKLUnitDays | kKLUnitHours | kKLUnitMinutes);
      text = duration;
      break;
    }
    default:
      return {};
  }
  if (text.empty()) return {};
  // The trailing space separates the lines when TipText joins them into one run.
  return label + ": " + text + " ";
}

bool CCalendarItem::IsUntimed() const {
  const MLItem* item = Item();
  if (item == nullptr || IsToDo()) return false;
  CalendarRec rec{};
  (void)FillCalendarRec(item, &rec);
  // Times count in seconds from a midnight, so a remainder of 0 modulo 86400 is the start of a
  // day. A zero-length event at 09:00 leaves 32400 and keeps its time.
  return rec.duration == 0 && entry_.start % 86400 == 0;
}

std::string CCalendarItem::StartColumnText() const {
  if (IsToDo()) return {};
  if (entry_.continued) return ListText(kCalTexts, 2);
  if (IsUntimed()) return {};
  std::string start = TimeText(entry_.start);
  // The narrow month column has no room for a two-character suffix: "10:30am" is cut to "10:30",
  // while "14:30", at five characters, is left whole.
  if (style_ == kCalStyleMonth && start.size() > 5) start.resize(start.size() - 2);
  return start;
}

std::string CCalendarItem::TipText() const {
  const MLItem* item = Item();
  if (item == nullptr) return {};
  CalendarRec rec{};
  (void)FillCalendarRec(item, &rec);
  std::string tip;
  if (entry_.overdue) tip = ListText(kCalTexts, 1) + "\r";
  tip += DateText(entry_.start, 0);
  if (IsUntimed()) {
    // The day alone: an untimed event has no start or end time to show.
  } else {
    if (!IsToDo()) tip += " " + TimeText(entry_.start);
    tip += IsToDo() ? " " + ListText(kCalTexts, 8) + " " : std::string("-");
    // The end is taken from the occurrence, not the segment, and is one second short so that it
    // stays on the last day covered. An event of 86400 seconds from midnight ends at 23:59:59, not
    // on the next day.
    const KLSeconds end = entry_.occurrenceStart + rec.duration - (rec.duration > 0 ? 1 : 0);
    // Under twelve hours the end is a time alone, from twelve hours up to a day it is date and
    // time, and from a full day on it is the date alone.
    if (rec.duration < kHalfDay) {
      tip += TimeText(end);
    } else {
      tip += DateText(end, 0);
      if (rec.duration < 86400) tip += " " + TimeText(end);
    }
  }
  tip += "\r" + FieldText(item, kMLFieldSubject) + "\r";
  for (int32_t n = 1; n <= 7; ++n) {
    const std::string line = DetailLine(n);
    // Stops at the first line that would pass the limit, so details are dropped whole and from the
    // end; a shorter later line is not tried.
    if (tip.size() + line.size() > static_cast<size_t>(kTipMax)) break;
    tip += line;
  }
  return tip;
}

// Despite the name this writes a zero-terminated string with no length byte. The maximum includes
// the terminator: 256 allows 255 characters. The result is the length without it.
int32_t CCalendarItem::GetPString(char* buffer, int32_t maximum) {
  if (buffer == nullptr || maximum <= 0) return 0;
  const std::string tip = TipText();
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(tip.size()), maximum - 1);
  std::memcpy(buffer, tip.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// Cuts the tip at its carriage returns and puts a word break in place of each, so "a\rb" gives
// text, break, text. A non-zero answer from the sink ends the export at once and is passed back.
int32_t CCalendarItem::ExportValue(CTextSink* sink) {
  FillSinkAttributes(sink);
  const std::string tip = TipText();
  size_t from = 0;
  while (true) {
    const size_t end = tip.find('\r', from);
    const size_t length = (end == std::string::npos ? tip.size() : end) - from;
    int32_t answer = sink->AddText(tip.data() + from, static_cast<int32_t>(length));
    if (answer == 0 && end != std::string::npos) answer = sink->WordBreak();
    if (answer != 0 || end == std::string::npos) return answer;
    from = end + 1;
  }
}

void CCalendarItem::DrawContent(int32_t /*parts*/) {
  const MLItem* item = Item();
  if (item == nullptr) return;
  CalendarRec rec{};
  (void)FillCalendarRec(item, &rec);
  const RECT r = content;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // At a depth of one bit a colour fill is skipped and the box is erased instead.
  if (backColour != 0 && PortGetDepth() > 1) {
    const COLORREF old = PortSetForeColor(Colour(backColour));
    PortPaintRect(&r);
    (void)PortSetForeColor(old);
  } else {
    PortEraseRect(&r);
  }
  SetupFont();
  const int32_t ascent = gTextStyle.ascent, lineHeight = gTextStyle.lineHeight;
  const COLORREF oldText = PortSetForeColor(Colour(textColour != 0 ? textColour : kBlack));
  PortSetBackMode(TRANSPARENT);
  int32_t x = r.left + 2;
  const int32_t baseline = r.top + ascent + 1;
  // Both helpers advance the shared x, so the order of the calls below is the order on screen.
  // Text is begun whenever x is inside the box, even if it runs past the edge; an icon needs its
  // full 16 pixels and takes no space when it fails to plot.
  auto drawText = [&](const std::string& s) {
    if (s.empty() || x >= r.right) return;
    PortMoveTo(x, baseline);
    PortDrawText(s.data(), static_cast<int32_t>(s.size()));
    x += PortTextWidth(s.data(), static_cast<int32_t>(s.size())) + 3;
  };
  auto plotIcon = [&](int32_t id) {
    if (x + 16 > r.right) return;
    RECT icon{x, r.top, x + 16, r.top + 16};
    if (PortPlotIconID(&icon, -id, 0x200) != 0) x += 17;
  };
  // An untimed event draws no text here but still uses up the column, so its subject lines up with
  // those of timed events.
  if (!IsToDo()) {
    const std::string start = StartColumnText();
    const int32_t column = style_ == kCalStyleMonth ? 25 : 45;
    const int32_t width = PortTextWidth(start.data(), static_cast<int32_t>(start.size()));
    // Right-aligned in its column; a text wider than the column ("(Cntd.)" in the month's
    // small font) starts at the column's left edge instead of being cut at the box's.
    PortMoveTo(x + std::max(0, column - width), baseline);
    PortDrawText(start.data(), static_cast<int32_t>(start.size()));
    x += std::max(column, width) + 3;
  }
  if (style_ != kCalStyleMonth && item->info.iconId != 0) plotIcon(item->info.iconId);
  if ((item->info.flagsA & kMLStatusAUnread) && !(item->info.flagsA & kMLStatusAFlagged)) plotIcon(kIconUnread);
  drawText(FieldText(item, kMLFieldSubject));
  if (IsRepeating(rec.repeatKind)) plotIcon(kIconRepeats);
  if (GetMLItemLong(item, kCalFieldReminder) != 0) plotIcon(kIconReminder);
  if (style_ == kCalStyleDetailed) {
    int32_t y = baseline + lineHeight + 5;
    for (int32_t n = 1; n <= 7; ++n) {
      const std::string line = DetailLine(n);
      if (line.empty()) continue;
      // Stops once the descenders would reach the bottom row, which is kept for the separator
      // line.
      if (y + gTextStyle.descent > r.bottom - 1) break;
      PortMoveTo(r.left + 4, y);
      PortDrawText(line.data(), static_cast<int32_t>(line.size()));
      y += lineHeight + 5;
    }
  }
  (void)PortSetForeColor(oldText);
  if (entry_.overlapMark != kOverlapNone) {
    PortDrawLineRGB(r.left, r.top, r.left, r.bottom - 1, 0xFF000000, 2);
  }
  if (IsToDo() && rec.toDoStatus == 1) {
    const int32_t height = std::min<int32_t>(r.bottom - r.top, lineHeight + 2);
    const int32_t y = r.top + (style_ == kCalStyleDetailed ? height / 4 : height / 2);
    PortDrawLineRGB(r.left, y, r.right - 1, y, 0xFF000000, 1);
  }
  if (style_ == kCalStyleDetailed) PortDrawLineRGB(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, 0x80808000, 1);
  // Comes last so that the inversion covers text, icons and lines alike.
  if (IsSelected() || IsHilited()) PortInvertRect(&r);
}

void CCalendarItem::AdjustCursor() {
  // Where the pointer is now: the cursor is chosen between messages, so none is taken from
  // the queue (a press waiting behind a move would be lost).
  POINT p{};
  GetMouseScreen(&p);
  CBoxHostPane* pane = GetPane();
  if (pane == nullptr || pane->hwnd == nullptr) {
    CBox::AdjustCursor();
    return;
  }
  ScreenToClient(pane->hwnd, &p);
  // Box frames are in view coordinates, so the scrolled origin of the pane is added to the client
  // position before comparing.
  p.x += pane->viewRect.left;
  p.y += pane->viewRect.top;
  const int32_t dx = p.x - frame.left;
  if (dx >= 0 && dx < kCalClickStrip) {
    if (IsToDo() && dx < kCalTickStrip) {
      KLSetCursor(kCursorToDoTick);
      return;
    }
    if (IsMovableEvent()) {
      KLSetCursor(kCursorDragStart);
      return;
    }
  }
  CBox::AdjustCursor();
}

int32_t CCalendarItem::DragSteps(int32_t dx, int32_t dy) {
  if (std::abs(dx) > kCalDragReach) return 0;
  // Division truncates towards zero, so movements of up to 2 pixels either way give no step; 7
  // pixels down give 2 and 7 up give -2.
  return dy / kCalDragPixels;
}

bool CCalendarItem::ToggleToDo() {
  const MLItem* item = Item();
  if (item == nullptr || !IsToDo() || view_ == nullptr) return false;
  if (!view_->ChangesAllowed()) {
    KLSysBeep();
    return false;
  }
  MLItem copy = RowItem(item);
  // Any status other than 1 becomes 1, and 1 becomes 0.
  const uint32_t status = GetMLItemLong(&copy, kMLFieldCalStatus) == 1 ? 0 : 1;
  if (!SetMLItemLong(&copy, kMLFieldCalStatus, static_cast<int32_t>(status))) return false;
  (void)items_->StoreItem(copy);
  // The box shows the new state before the field is sent. The result reports the sending, so false
  // can also follow a change already stored in the list.
  Redraw(kDrawAll);
  return view_->SendItemField(kMLFieldCalStatus, entry_.itemIndex, status) == kNoErr;
}

bool CCalendarItem::MoveStartBy(int32_t steps) {
  const MLItem* item = Item();
  if (steps == 0 || item == nullptr || view_ == nullptr || !IsMovableEvent()) return false;
  if (!view_->ChangesAllowed()) {
    KLSysBeep();
    return false;
  }
  MLItem copy = RowItem(item);
  // The sum is unsigned, so a negative step wraps and comes out as a subtraction: -2 steps take
  // 1800 seconds off. It starts from the item's stored start, not from this entry's.
  const uint32_t start = static_cast<uint32_t>(GetMLItemLong(&copy, kMLFieldCalStart)) +
                         static_cast<uint32_t>(steps * static_cast<int32_t>(kCalDragStep));
  if (!SetMLItemLong(&copy, kMLFieldCalStart, static_cast<int32_t>(start))) return false;
  (void)items_->StoreItem(copy);
  // Redrawing this box would not do, as its entry still holds the old start; the view is marked
  // for redisplay instead.
  view_->redisplayPending = 1;
  return view_->SendItemField(kMLFieldCalStart, entry_.itemIndex, start) == kNoErr;
}

void CCalendarItem::Click(int32_t x, int32_t y) {
  const int32_t dx = x - frame.left;
  if (!(Attrs & kBoxEditable) || dx < 0 || dx >= kCalClickStrip) {
    CBox::Click(x, y);
    return;
  }
  if (IsToDo()) {
    // The rest of the strip, from 20 to 39 pixels, swallows the click on a to-do without doing
    // anything.
    if (dx < kCalTickStrip) (void)ToggleToDo();
    return;
  }
  if (!IsMovableEvent()) return;
  // The start follows the pointer in quarter hours while the button is held.
  POINT p{x, y};
  int32_t steps = 0;
  while (PollMouseInPane(&p)) steps = DragSteps(p.x - x, p.y - y);
  // Worked out again because the loop body does not run for the poll that ends it. Nothing is
  // stored until then: a release 12 pixels down gives 4 steps, one hour later, in a single change.
  steps = DragSteps(p.x - x, p.y - y);
  (void)MoveStartBy(steps);
}

// Boxes made through this factory have no view or item list, so Item() gives null and they draw
// nothing.
void RegisterCalendarItemClass() {
  (void)RegClassProc(kClassIdCalendarItem, []() -> CPropertyRoot* { return new CCalendarItem; });
}
