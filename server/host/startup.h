// deskserver's start on its post office.
#pragma once

#include "runtime/klerr.h"

// The server's start of its post office: mirroring off (it stays off in this server), the
// post office opened with OpenPostOffice(true, ...) and the outcome logged as server log
// lines: "Created a new post office in %s", then "Post office %s opened: volume #%04X, %lu
// folders"; on failure "Bad or missing FID information" with the code. Returns the code;
// 4105 (logged) when the post-office name is missing from the program's resources.
KLErr StartPostOffice();
