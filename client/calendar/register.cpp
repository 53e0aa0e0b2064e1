/*
 * Hands list windows a maker that returns a calendar view already created in the window and
 * listening to its message list, or null when creation fails.
 */
#include "client/calendar/register.h"

#include "client/calendar/calendaritem.h"
#include "client/calendar/calendarview.h"
#include "client/listwin/messagelistwin.h"

namespace {

// Makes the calendar view of a list window (see SetCalendarViewMaker).
CPane* MakeCalendarView(CMessageListWindow* window, CMessageList* list, const RECT& area, int32_t viewCommand,
                        CListRowsListener** listener) {
  auto* view = new CCalendarView(list, list->source());
  if (view == nullptr) return nullptr;
  if (view->Create(window, area, viewCommand) != kNoErr) {
    CPropertyRoot::Dispose(view);
    return nullptr;
  }
  // Registered only after Create succeeds, so the view disposed above was not added here; on that
  // path *listener is left unwritten too.
  list->AddListener(view);
  *listener = view;
  return view;
}

}  // namespace

void RegisterCalendarClasses() {
  RegisterCalendarItemClass();
  RegisterCalendarViewClass();
  SetCalendarViewMaker(MakeCalendarView);
}
