// The one reset of this library's namespace-scope state: the request table with its handlers
// and what was provided for it, the server's identity and the operator's login wait back to
// where a fresh process starts. Each part it calls (Reset...) sits beside the state it resets;
// tests call this entry between cases. The listener's start and
// stop reset only the request table (ResetRequestTable): the identity is set before it starts.
// Call it on the main thread with no task running.
#pragma once

void ResetDispatchState();
