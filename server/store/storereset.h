// The one reset of the store core's namespace-scope state: the post office's files and
// settings, the hooks of opening, closing, locking and item records, the privilege groups,
// the rights charges and the object file counter, back to where a fresh process starts.
// Each part it calls (Reset...) sits beside the state it resets; tests call this entry
// between cases. Call it on the main thread with no task running.
#pragma once

void ResetStoreState();
