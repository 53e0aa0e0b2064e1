// The classes of the list panes and list windows, registered with the class registry at
// start-up.
#pragma once

void RegisterListWindowClasses();
