// The server's settings forms kept on the administrator's desktop: the folders that hold them
// ("Privilege Groups", "Statistics & Billing", ...) and the forms part of a form document.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;

// The container item named `name` (length-prefixed) on the desktop of the administrator
// (AdminName). 0 and *out; 1003 without an administrator; 1081 when the desktop has no such
// container; the directory's, open's and scan's codes.
KLErr AdminFolder(const unsigned char* name, ObjectId* out);

// The forms part (tagged fields) of the open form document `block`. 0; 1007 for a part
// larger than any form; the read's code.
KLErr ReadFormPart(OCB* block, std::vector<uint8_t>* out);
