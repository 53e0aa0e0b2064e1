// The one reset of this library's namespace-scope state: the open directory's context, the
// default code page, the writer flag and the debug switch back to where a fresh process
// starts. Each part it calls (Reset...) sits beside the state it resets; tests call this entry
// between cases. Call it on the main thread with no task running.
#pragma once

void ResetDirectoryState();
