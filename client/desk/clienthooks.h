// What deskclient puts in place at its start-up for the libraries below it: the clipboard
// object with the window layer's render hooks, the picture viewer of images in message
// bodies, the settings document a session's addresses name, the session pump that runs while
// the mouse tracks a box, the drawing port images draw into, and the form and window makers
// of the client's server objects.
#pragma once

#include <string>

class CAppSession;
class CDocImage;

// Installs every hook (once, at start-up).
void InstallClientHooks();
// Takes them out again and deletes the clipboard object (at exit).
void RemoveClientHooks();

// The pieces, reachable for their tests.
// Shows a ready image in a window of its own: 0, or -1 when it cannot be shown.
int32_t ViewDocImage(CDocImage* image);
// The file name of the settings document the session was opened from, when a file of that
// name is in the "Settings" folder or at the document's own path; empty otherwise.
std::string SessionSettingsName(CAppSession* session);
// Every session's event pump runs (nothing is connected or deleted meanwhile).
void PumpSessionsWhileTracking();
