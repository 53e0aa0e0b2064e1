// The user-maintenance requests: 33 password change, 64 user form and 65 user delete.
#pragma once

// Registers their handlers with the dispatcher (after ResetRequestHandlers).
void RegisterUserRequests();
