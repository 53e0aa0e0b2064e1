// The users online as name matches: a name check of the online kind (3, or 5 for a chat's
// group) lists the logged-in sessions' users instead of searching the directory.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/klerr.h"

class CR;
struct Session;
struct OCB;
struct ListSearchSource;

// The first user online in *first: *count 1 (the only one), 2 (more follow from *source) or
// 0 (none). A session counts when it is logged in and is the caller's own (same user), or
// when its user is not hidden (directory flag 0x100; privilege bit 13 of the caller sees
// them), is not the Internet gateway and the session is not a service session (client kinds
// 14-19). Each user is listed once. 0.
KLErr OnlineNameSearch(Session* session, int32_t kind, const OCB* target, int32_t* count, CR* first,
                         std::unique_ptr<ListSearchSource>* source);
