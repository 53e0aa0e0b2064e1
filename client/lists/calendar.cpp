// Calendar items of a folder list as the occurrence lists see them.
#include "client/lists/calendar.h"

namespace {

// Copies a list item's calendar fields into a cleared CalendarRec, then works out the two
// long-event flags and the completion time from what was read.
constexpr uint64_t kDay = 86400;

}  // namespace

KLSeconds FillCalendarRec(const MLItem* item, CalendarRec* rec) {
  *rec = CalendarRec{};
  rec->start = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalStart));
  rec->duration = static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalDuration));
  rec->repeatKind = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalRepeat));
  rec->entryClass = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalClass));
  rec->repeatUntil = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalUntil));
  rec->colour = static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalColour));
  rec->isToDo = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalToDo));
  rec->toDoStatus = static_cast<uint8_t>(GetMLItemLong(item, kMLFieldCalStatus));
  // An event of exactly 86400 seconds is not long, one of 86401 is; a to-do is not, whatever its
  // duration.
  rec->longEvent = rec->isToDo == 0 && rec->duration > kDay ? 1 : 0;
  rec->longEvent2 = rec->longEvent;
  if (rec->toDoStatus == 1) {
    rec->completedAt = static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldCalCompleted));
    // With no stored completion time the item's own date stands in.
    if (rec->completedAt == 0) rec->completedAt = item->info.date;
  }
  uint16_t kind = 0;
  (void)GetMLItemData(item, kMLFieldOptions, &kind, rec->flagBytes, sizeof rec->flagBytes);
  return rec->start;
}
