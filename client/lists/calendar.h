// Calendar recurrence of a folder list's items: the recurrence view of a list item; the
// occurrences, their sorting and the view ranges are the runtime's (runtime/kloccurrence.h).
#pragma once

#include "client/lists/mlitem.h"
#include "runtime/kloccurrence.h"

// Fills the calendar view of a list item from fields 1001-1018 and 37; returns the start.
KLSeconds FillCalendarRec(const MLItem* item, CalendarRec* rec);
