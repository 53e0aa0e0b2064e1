// The requests that change an open object's data (9 update, 10 insert, 11 delete) and an
// item's expiry (20).
#pragma once

// Registers their handlers with the dispatcher (after ResetRequestHandlers).
void RegisterUpdateRequests();
