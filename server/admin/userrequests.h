// The user-maintenance requests: 33 password change, 64 user form and 65 user delete.
#pragma once

// Hands their handlers to the request table (before InstallRequestTable).
void ProvideUserRequests();
