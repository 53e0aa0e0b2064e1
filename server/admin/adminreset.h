// The one reset of this library's namespace-scope state: the configuration loaders and
// folders, the model jobs, the batch run with its hooks, the directory synchronisation hooks
// and the user form's closing action back to where a fresh process starts. Each part it calls
// (Reset...) sits beside the state it resets; tests call this entry between cases, start-up
// and shutdown where the whole library starts afresh. Call it on the main thread with no task
// running.
#pragma once

void ResetAdminState();
