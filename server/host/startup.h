// deskserver's start on its post office.
#pragma once

#include "runtime/klerr.h"

// The server's start of its post office: mirroring off (it stays off in this server), the
// post office opened with OpenPostOffice(true, ...) and the outcome logged as server log
// lines: "Created a new post office in %s", then "Post office %s opened: volume #%04X, %lu
// folders"; on failure "Bad or missing FID information" with the code. Returns the code;
// 4105 (logged) when the post-office name is missing from the program's resources.
// Then the store opens its own files (OpenStoreFiles, server/store/postoffice/posetup.h): a new post
// office gets its system folders, system profile, statistics and volume table; a damaged
// system profile answers 1007. Last, the post office's "ServLock" record is written
// (server/host/servlock.h); a failure there is logged and the start goes on.
KLErr StartPostOffice();

// The end of the server on its post office: the store's files written with `crash` as the
// profile's running mark (0 after a clean stop), then the FID system closed. 0 or the
// first code of the store's writes (each is logged).
KLErr StopPostOffice(uint16_t crash);
