// New calendar items: the calendar view's new-item commands make the item in the calendar's
// folder from its form and open that form, started at the view's time. deskclient's start-up
// installs it (InstallCalendarHooks).
#pragma once

#include <cstdint>

class CAppSession;
class CMessageList;
struct NewCalendarItem;

// Makes `item` in the folder from its form (through the folder's session) and opens the
// form with the item's start, duration and to-do flag: false when the folder has no
// session window or the request could not be made.
bool MakeCalendarItem(CMessageList* folder, const NewCalendarItem& item);

// Installs MakeCalendarItem as the calendar views' form opener.
void InstallCalendarHooks();
