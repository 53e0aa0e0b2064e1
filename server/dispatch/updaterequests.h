// The requests that change an open object's data (9 update, 10 insert, 11 delete).
#pragma once

// Registers their handlers with the dispatcher (after ResetRequestHandlers).
void RegisterUpdateRequests();
