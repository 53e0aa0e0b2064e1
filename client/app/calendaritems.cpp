/*
 * Carries a new-item command from the calendar view to an open, pre-filled form. The folder's
 * window gives the session and the target folder, the session makes the item from its form, and a
 * callback hands the start, duration and to-do flag to the calendar pane of the document that
 * opens. InstallCalendarHooks must run first for calendar views to reach this.
 */
#include "client/app/calendaritems.h"

#include "client/app/appsession.h"
#include "client/app/calendarform.h"
#include "client/app/formdoc.h"
#include "client/app/serverobjwindow.h"
#include "client/calendar/calendarview.h"
#include "runtime/klconsole.h"

namespace {
constexpr uint8_t kKindFormItem = 12;
constexpr uint8_t kKindFormDoc = 17;
}  // namespace

bool MakeCalendarItem(CMessageList* folder, const NewCalendarItem& item) {
  auto* window = folder != nullptr ? dynamic_cast<CServerObjWindow*>(folder->hooks()) : nullptr;
  if (window == nullptr || window->appSession() == nullptr) return false;
  NewItemValues values;
  values.start = item.start;
  values.duration = item.duration;
  values.toDo = item.toDo;
  const uint8_t kind = item.objectType == kKindFormDoc ? kKindFormDoc : kKindFormItem;
  KLConsolePrintf("New calendar item of form %d\n", static_cast<int>(item.formId));
  // The callback holds its own copy of the values, so it does not depend on how long the caller's
  // item lives.
  const KLErr made = window->appSession()->NewFromFormInFolder(
      static_cast<int16_t>(item.formId), kind, window->objectId, [values](CServerObjWindow* opened) {
        auto* document = dynamic_cast<CFormDoc*>(opened);
        if (document == nullptr) return;
        if (auto* form = dynamic_cast<CCalendarForm*>(document->pane)) form->SetInitialValues(values);
      });
  if (made.code() != 0) {
    window->ReportError(0, made.code(), nullptr);
    return false;
  }
  return true;
}

void InstallCalendarHooks() { SetCalendarFormOpener(MakeCalendarItem); }
