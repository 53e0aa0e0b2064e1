// The one reset of this library's namespace-scope state: the loaded extensions (each told to
// terminate and unloaded), the built-in search and monitor entries, the registered answer
// objects, the callbacks' hooks, the document hooks, the search's contexts and the monitor's objects and hooks back
// to where a fresh process starts. Each part it calls (Reset...) sits beside the state it
// resets; tests call this entry between cases. Call it on the main thread with no task running.
#pragma once

void ResetDbExtState();
