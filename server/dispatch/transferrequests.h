// The file-transfer and user-maintenance requests: 21 upload, 22 download, 27 attachment
// upload, 33 password change, 64 user form and 65 user delete. The data blocks of an upload
// (request 10 on the file) reach the transfer service through the update requests' handler.
#pragma once

// Registers their handlers with the dispatcher (after ResetRequestHandlers).
void RegisterTransferRequests();
