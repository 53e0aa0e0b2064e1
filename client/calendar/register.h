// Start-up of the calendar views: the item box and view classes enter the class registry
// and the list windows learn to make calendar views.
#pragma once

void RegisterCalendarClasses();
